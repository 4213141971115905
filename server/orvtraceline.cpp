/*
 * Turns one trace record into a single line of text with a fixed order of fields. BuildLine passes
 * the record's text fields through TraceFieldText, which replaces characters that would break the
 * line's layout. The information field goes through WithoutPasswords first, a small SQL scan that
 * masks password literals.
 */
#include "server/orvtraceline.h"

#include "base/orverror.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"

namespace orv {

namespace {

constexpr std::u16string_view LineBreakTag = u"<#CR#><#LF#>";
constexpr std::u16string_view CarriageReturnTag = u"<#CR#>";
constexpr std::u16string_view PipeTag = u"<#PIPE#>";
constexpr char16_t FieldSeparator = u'|';

// CR and LF fall in this range too, so TraceFieldText must test for them first.
bool IsControlCharacter(char16_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }

// Everything from 0x80 up counts as part of a word, so PASSWORD with an accented letter attached
// is a longer word and not the keyword.
bool IsWordCharacter(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_' || C >= 0x80;
}

bool IsBlankOrBreak(char16_t C) { return C == u' ' || C == u'\t' || C == u'\r' || C == u'\n'; }

// The end of the quoted text that starts at Start (its closing quote
// included; a doubled quote stands for one inside); the text's end when it
// is not closed.
std::size_t QuotedEnd(std::u16string_view S, std::size_t Start) {
  // For 'a''b' from 0, the pair at 2 and 3 is skipped, the quote at 5 closes, and the result is 6.
  const char16_t Quote = S[Start];
  std::size_t I = Start + 1;
  while (I < S.size()) {
    if (S[I] != Quote) {
      ++I;
    } else if (I + 1 < S.size() && S[I + 1] == Quote) {
      I += 2;
    } else {
      return I + 1;
    }
  }
  return S.size();
}

}  // namespace

TORVString WithoutPasswords(std::u16string_view S) {
  constexpr std::u16string_view Keyword = u"PASSWORD";
  TORVString Text;
  Text.reserve(S.size());
  std::size_t I = 0;
  while (I < S.size()) {
    const char16_t C = S[I];
    std::size_t End = I + 1;
    if (C == u'\'' || C == u'"') {
      End = QuotedEnd(S, I);
    } else if (C == u'-' && I + 1 < S.size() && S[I + 1] == u'-') {
      // The line feed stays outside the comment and is copied on the next round.
      End = S.find(u'\n', I);
      if (End == std::u16string_view::npos) End = S.size();
    } else if (C == u'/' && I + 1 < S.size() && S[I + 1] == u'*') {
      End = S.find(u"*/", I + 2);
      End = End == std::u16string_view::npos ? S.size() : End + 2;
    } else if (IsWordCharacter(C)) {
      while (End < S.size() && IsWordCharacter(S[End])) ++End;
      const std::u16string_view Word = S.substr(I, End - I);
      bool IsKeyword = Word.size() == Keyword.size();
      // Clearing bit 0x20 turns a lower-case ASCII letter into its capital: p, 0x70, becomes P,
      // 0x50. The equal lengths checked above keep K inside Keyword.
      for (std::size_t K = 0; IsKeyword && K < Word.size(); ++K)
        IsKeyword = (Word[K] & ~0x20) == Keyword[K];
      if (IsKeyword) {
        std::size_t Next = End;
        while (Next < S.size() && IsBlankOrBreak(S[Next])) ++Next;
        // The word and the blanks are copied as written and the literal is replaced whole:
        // password 'x''y' becomes password '***'. A literal that is not closed is masked to the
        // end of the text.
        if (Next < S.size() && S[Next] == u'\'') {
          Text += S.substr(I, Next - I);
          Text += u"'***'";
          I = QuotedEnd(S, Next);
          continue;
        }
      }
    }
    Text += S.substr(I, End - I);
    I = End;
  }
  return Text;
}

TORVString TraceFieldText(std::u16string_view S) {
  TORVString Text;
  Text.reserve(S.size());
  for (std::size_t I = 0; I < S.size(); ++I) {
    const char16_t C = S[I];
    if (C == u'\r') {
      if (I + 1 < S.size() && S[I + 1] == u'\n') {
        Text += LineBreakTag;
        // Steps over the LF, which would otherwise add a second tag for the same break.
        ++I;
      } else {
        Text += CarriageReturnTag;
      }
    } else if (C == u'\n') {
      Text += LineBreakTag;
    } else if (C == FieldSeparator) {
      Text += PipeTag;
    } else if (IsControlCharacter(C)) {
      Text += u' ';
    } else {
      Text += C;
    }
  }
  return Text;
}

TORVString BuildLine(const TORVServerTrace& Trace) {
  TORVString Line;
  Line.reserve(160 + Trace.Info.size());
  // The first field is written without a separator; the 18 Field calls below each put one in
  // front.
  Line += DecimalToString(Trace.SessionVersion);
  const auto Field = [&Line](std::u16string_view Text) {
    Line += FieldSeparator;
    Line += Text;
  };
  Field(IntToString(Trace.SessionBuild));
  Field(TraceFieldText(Trace.SessionType));
  Field(TraceFieldText(Trace.SessionAddress));
  Field(TraceFieldText(Trace.SessionProcessName));
  Field(TraceFieldText(Trace.SessionName));
  Field(TraceFieldText(Trace.SessionDescription));
  Field(IntToString(Trace.SessionThreadID));
  Field(Trace.SessionEncrypted ? u"TRUE" : u"FALSE");
  // A result code of -1 marks a request; any other value, 0 included, is a response.
  Field(Trace.ResultCode == -1 ? u"Request" : u"Response");
  Field(DateTimeToSQLStrOrEmpty(Trace.DateTime));
  Field(IntToString(static_cast<int64_t>(Trace.ElapsedTime)));
  Field(IntToString(Trace.Compression));
  Field(IntToString(Trace.FunctionCode));
  Field(TraceFieldText(Trace.FunctionName));
  Field(IntToString(Trace.ResultCode));
  Field(IntToString(static_cast<int64_t>(Trace.ResultElapsedTime)));
  Field(IntToString(Trace.Size));
  // Passwords go first: once line breaks are tags, a literal on the line after PASSWORD would no
  // longer follow it across blanks alone, and a -- comment would have no end.
  Field(TraceFieldText(WithoutPasswords(Trace.Info)));
  return Line;
}

}  // namespace orv
