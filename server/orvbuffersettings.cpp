#include "server/orvbuffersettings.h"

#include <vector>

#include "base/orverror.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "server/orvcompmsgs.h"
#include "server/orvdberror.h"

namespace orv {

namespace {

constexpr int32_t BufferedFileIOItems = 5;

// Items separated by commas, and by blanks outside double quotes; a quoted
// item runs to its closing quote, doubled quotes standing for one.
std::vector<TORVString> SplitCommaText(const TORVString& Text) {
  std::vector<TORVString> Items;
  const std::size_t Length = Text.size();
  std::size_t Pos = 0;
  auto SkipBlanks = [&] {
    while (Pos < Length && Text[Pos] >= 1 && Text[Pos] <= u' ') ++Pos;
  };
  SkipBlanks();
  while (Pos < Length) {
    TORVString Item;
    if (Text[Pos] == u'"') {
      ++Pos;
      while (Pos < Length) {
        if (Text[Pos] == u'"') {
          if (Pos + 1 < Length && Text[Pos + 1] == u'"') {
            Item += u'"';
            Pos += 2;
            continue;
          }
          ++Pos;
          break;
        }
        Item += Text[Pos++];
      }
    } else {
      const std::size_t Start = Pos;
      while (Pos < Length && Text[Pos] > u' ' && Text[Pos] != u',') ++Pos;
      Item = Text.substr(Start, Pos - Start);
    }
    Items.push_back(std::move(Item));
    SkipBlanks();
    if (Pos < Length && Text[Pos] == u',') {
      if (Pos + 1 == Length) Items.emplace_back();
      ++Pos;
      SkipBlanks();
    }
  }
  return Items;
}

TORVString JoinLines(const std::vector<TORVString>& Items) {
  TORVString Result;
  for (const TORVString& Item : Items) {
    Result += Item;
    Result += u"\r\n";
  }
  return Result;
}

}  // namespace

TORVBufferSettingsEntry ParseBufferedFileIOSetting(const TORVString& Line) {
  std::vector<TORVString> Items = SplitCommaText(Line);
  auto Invalid = [&Items] { DatabaseError(FormatString(ORV_BUFFERED_SETTINGS_MSG, {JoinLines(Items)})); };
  if (static_cast<int32_t>(Items.size()) != BufferedFileIOItems) Invalid();
  for (TORVString& Item : Items) Item = TrimString(Item);
  TORVBufferSettingsEntry Setting;
  Setting.FilePattern = Items[0];
  try {
    Setting.BlockSize = StringToInt(Items[1]);
    Setting.MaximumMemory = StringToInt(Items[2]);
    Setting.FlushAge = StringToInt(Items[3]);
    Setting.FlushToDisk = StringToBool(Items[4]);
  } catch (const EORVException&) {
    Invalid();
  }
  return Setting;
}

TORVString BufferedFileIOSettingLine(const TORVBufferSettingsEntry& Setting) {
  // Appended piece by piece: GCC 12's Release build reads a literal put in
  // front of a temporary string as a copy that may overlap itself
  // (-Wrestrict), which it cannot.
  TORVString Line(1, u'"');
  Line += ExpandQuotes(u'"', Setting.FilePattern);
  Line += u"\",";
  Line += IntToString(Setting.BlockSize);
  Line += u',';
  Line += IntToString(Setting.MaximumMemory);
  Line += u',';
  Line += IntToString(Setting.FlushAge);
  Line += u',';
  Line += Setting.FlushToDisk ? u'1' : u'0';
  return Line;
}

}  // namespace orv
