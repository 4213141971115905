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

bool IsControlCharacter(char16_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }

// The date-time as the SQL time stamp text. The server sets it from its own
// clock; a value no time stamp can hold is left empty rather than losing
// the batch it travels in.
TORVString DateTimeText(double DateTime) {
  try {
    return TimeStampToSQLStr(NativeDateTimeToTimeStamp(DateTime), true);
  } catch (const EORVException&) {
    return {};
  }
}

}  // namespace

TORVString TraceFieldText(std::u16string_view S) {
  TORVString Text;
  Text.reserve(S.size());
  for (std::size_t I = 0; I < S.size(); ++I) {
    const char16_t C = S[I];
    if (C == u'\r') {
      if (I + 1 < S.size() && S[I + 1] == u'\n') {
        Text += LineBreakTag;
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
  Field(Trace.ResultCode == -1 ? u"Request" : u"Response");
  Field(DateTimeText(Trace.DateTime));
  Field(IntToString(static_cast<int64_t>(Trace.ElapsedTime)));
  Field(IntToString(Trace.Compression));
  Field(IntToString(Trace.FunctionCode));
  Field(TraceFieldText(Trace.FunctionName));
  Field(IntToString(Trace.ResultCode));
  Field(IntToString(static_cast<int64_t>(Trace.ResultElapsedTime)));
  Field(IntToString(Trace.Size));
  Field(TraceFieldText(Trace.Info));
  return Line;
}

}  // namespace orv
