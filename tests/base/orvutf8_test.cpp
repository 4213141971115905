#include "base/orvutf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace orv {
namespace {

TEST(PlatformText, Utf8RoundTripIncludingSurrogatePairs) {
  const std::u16string text = u"a\u00e9\u20ac\U0001F600z";
  EXPECT_EQ(StringToUtf8(text), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");
  EXPECT_EQ(Utf8ToString(StringToUtf8(text)), text);
}

TEST(PlatformText, IllFormedInputBecomesReplacementCharacter) {
  EXPECT_EQ(StringToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  EXPECT_EQ(Utf8ToString("\xc3"), u"\ufffd");
  EXPECT_EQ(Utf8ToString("\xc0\x80"), u"\ufffd");  // overlong
  EXPECT_EQ(Utf8ToString("\xff" "a"), u"\ufffd" u"a");
}

// Where the first non-ASCII unit falls, in short and long strings: the
// bytes are the encoding of each unit whatever the ASCII run before it.
TEST(PlatformText, Utf8OfNonAsciiAfterAnyAsciiRun) {
  const std::string Long(40, 'p');
  const std::u16string Long16(40, u'p');
  const struct {
    std::u16string Text;
    std::string Utf8;
  } Cases[] = {
      {u"", ""},
      {u"/tmp/a.cfg", "/tmp/a.cfg"},
      {Long16, Long},
      {u"\u00e9" + Long16, "\xc3\xa9" + Long},
      {Long16 + u"\u00e9", Long + "\xc3\xa9"},
      {Long16 + u"\u20ac/x", Long + "\xe2\x82\xac/x"},
      {Long16 + u"\U0001F600", Long + "\xf0\x9f\x98\x80"},
      {Long16 + std::u16string(1, char16_t(0xDC00)) + u"q", Long + "\xef\xbf\xbdq"},
      {u"ab" + std::u16string(1, char16_t(0xD83D)), "ab\xef\xbf\xbd"},
      {std::u16string(1, char16_t(0x7F)) + u"\u0080", "\x7f\xc2\x80"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(StringToUtf8(Case.Text), Case.Utf8) << Case.Utf8;
}

// Random UTF-16 with ASCII runs of any length, pairs and lone surrogates:
// decoding the encoding gives the text back with each lone surrogate as
// U+FFFD.
TEST(PlatformText, Utf8RoundTripOfRandomText) {
  for (uint32_t Seed = 1; Seed <= 300; ++Seed) {
    std::mt19937 Random(Seed);
    std::u16string Text;
    std::u16string Expected;
    const int Units = static_cast<int>(Random() % 60);
    for (int I = 0; I < Units; ++I) {
      const uint32_t Kind = Random() % 10;
      if (Kind < 6) {
        const auto Unit = static_cast<char16_t>(Random() % 0x80);
        Text += Unit;
        Expected += Unit;
      } else if (Kind < 8) {
        auto Unit = static_cast<char16_t>(0x80 + Random() % (0xD800 - 0x80));
        if (Random() % 2 == 0) Unit = static_cast<char16_t>(0xE000 + Random() % 0x2000);
        Text += Unit;
        Expected += Unit;
      } else if (Kind == 8) {
        const std::u16string Pair{static_cast<char16_t>(0xD800 + Random() % 0x400),
                                  static_cast<char16_t>(0xDC00 + Random() % 0x400)};
        Text += Pair;
        Expected += Pair;
      } else {
        // A lone high surrogate is followed by ASCII, so that it stays lone.
        Text += static_cast<char16_t>(Random() % 2 == 0 ? 0xD800 + Random() % 0x400 : 0xDC00 + Random() % 0x400);
        Text += u'x';
        Expected += u"\ufffdx";
      }
    }
    EXPECT_EQ(Utf8ToString(StringToUtf8(Text)), Expected) << "seed " << Seed;
  }
}

}  // namespace
}  // namespace orv
