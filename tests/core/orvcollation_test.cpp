/*
 * Checks text comparison, case mapping, LIKE and file-name matching, collation-name parsing and
 * character sets, partly against fixed results and partly against slower reference computations. A
 * collation number joins a locale with option bits; number 0 compares by code unit. The randomized
 * tests draw their texts from one generator of folder-like names. They first hold the comparison
 * that starts from a known shared length to the whole comparison, then use it inside a binary
 * search whose result std::lower_bound confirms.
 */
#include "core/orvcollation.h"


#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/orvenv.h"
#include "base/orvutf8.h"

namespace orv {
namespace {

// The option bits lie above the locale number and are ORed into it: ENU | CI is 1033 + 1048576 =
// 1049609. DEP is 65536 + 1031, the German locale with sort order 1 in bits 16 to 19, so it stays
// clear of CI at bit 20.
constexpr int32_t CI = 1 << 20, AI = 1 << 21, KI = 1 << 22, WI = 1 << 23;
constexpr int32_t ENU = 1033, DEU = 1031, DEP = 66567, JPN = 1041;

// Partial is the number of leading units to compare, and 0 means the whole texts with trailing
// blanks ignored. The false passed on is the separate switch for ignoring case, so here only the
// CI bit can ask for that.
int32_t Compare(int32_t Collation, std::u16string_view A, std::u16string_view B, int32_t Partial = 0) {
  return CompareStrings(Collation, A, B, Partial, false);
}

TEST(Collation, OrdinalComparisonLengthsAndTrailingBlanks) {
  EXPECT_EQ(Compare(0, u"abc  ", u"abc"), 0);
  // A partial length makes blanks count: five units stand against three, so the longer text is
  // greater.
  EXPECT_EQ(Compare(0, u"abc  ", u"abc", 5), 1);
  EXPECT_EQ(Compare(0, u"ab", u"abc"), -1);
  EXPECT_EQ(Compare(0, u"abc", u"abd", 2), 0);
  // Two units cover just the shared "ab"; at three the first text has run out and sorts lower.
  EXPECT_EQ(Compare(0, u"ab", u"abc", 2), 0);
  EXPECT_EQ(Compare(0, u"ab", u"abc", 3), -1);
  EXPECT_EQ(Compare(0, u"B", u"a"), -1);  // code order
  EXPECT_EQ(Compare(0, u"a\t", u"a"), 1);  // only blanks are trailing blanks
  EXPECT_EQ(Compare(0, u"", u"   "), 0);
}

TEST(Collation, OrdinalCaseMapsWorkOnTheirCharacterSet) {
  // No expansion of the sharp s.
  EXPECT_NE(CompareStringsOrdinal(u"Straße", u"STRASSE", 0, true), 0);
  // 8-bit text is Windows-1252: codes 138 and 154 are a case pair.
  const uint8_t s1[] = {138, 'a'}, s2[] = {154, 'A'};
  EXPECT_EQ(CompareStringsOrdinal(s1, 2, s2, 2, 0, true), 0);
  EXPECT_NE(CompareStringsOrdinal(s1, 2, s2, 2, 0, false), 0);
  // Code 255 is ÿ, whose capital Ÿ is 159 in Windows-1252, while 247 is the division sign and maps
  // to itself.
  EXPECT_EQ(AnsiUpperCharMap()[255], 159);
  EXPECT_EQ(AnsiLowerCharMap()[192], 224);
  EXPECT_EQ(AnsiUpperCharMap()[247], 247);
  // 16-bit text is Unicode: U+0160/U+0161 are the pair, U+00FF's capital is U+0178.
  EXPECT_EQ(CompareStringsOrdinal(u"\u0160", u"\u0161", 0, true), 0);
  EXPECT_EQ(UpperCharMap()[0xFF], 0x178);
  // 0x9A is š in Windows-1252 but a control code in Unicode, so the 16-bit map must leave it
  // alone.
  EXPECT_EQ(UpperCharMap()[0x9A], 0x9A);
  EXPECT_EQ(LowerCharMap()[0x178], 0xFF);
  EXPECT_EQ(UpperStringOrdinal(u"ÿaéß"), u"ŸAÉß");
  // The mapping goes letter by letter: the last sigma becomes σ, not the word-final ς.
  EXPECT_EQ(LowerStringOrdinal(u"ΣΑΣ"), u"σασ");
  // Letters outside the basic plane map by code point.
  EXPECT_EQ(UpperStringOrdinal(u"\U00010428"), u"\U00010400");
  EXPECT_EQ(CompareStringsOrdinal(u"x\U00010428", u"X\U00010400", 0, true), 0);
  EXPECT_EQ(UpperStringOrdinal(u"\xD801z"), u"\xD801Z");  // a lone surrogate stays
}

// std::u16string::compare promises only a sign, not a size, so its result is reduced to -1, 0 or 1
// before it is matched with the comparison under test.
int32_t Sign(int32_t Value) { return Value > 0 ? 1 : (Value < 0 ? -1 : 0); }

// Texts that share prefixes of every length around the four-unit steps,
// then differ in case, in a letter, in length or inside a surrogate pair,
// compare as their unit-by-unit case mappings do.
TEST(Collation, OrdinalComparisonAfterLongSharedPrefixes) {
  const std::u16string Letters = u"aBcDeFgHiJkLmNoPqR";
  // U+10428, U+10400 and U+10401 are D801 followed by DC28, DC00 and DC01, so they differ only in
  // their second unit. The tails with a bare D801 put a lone half before a letter and before a
  // whole pair, where reading units in the wrong pairing would show.
  const std::u16string Tails[] = {u"",        u"a",           u"A",           u"b",
                                  u"\u00FF",  u"\u0178",      u"\U00010428",  u"\U00010400",
                                  u"\U00010401", u"\xD801z",    u"\xD801Z",     u"\xD801\U00010428"};
  // Lengths 0 to 13 put the start of the tails at each position within a four-unit step, several
  // steps deep.
  for (size_t Length = 0; Length <= 13; ++Length) {
    const std::u16string Prefix = Letters.substr(0, Length);
    const std::u16string Folded = UpperStringOrdinal(Prefix);
    for (size_t First = 0; First < std::size(Tails); ++First) {
      for (size_t Second = 0; Second < std::size(Tails); ++Second) {
        const std::u16string A = Prefix + Tails[First];
        // The second form of B shares the prefix only after case mapping, so from length 1 on the
        // case-sensitive check already differs at the first letter, a against A.
        for (const std::u16string& B : {Prefix + Tails[Second], Folded + Tails[Second]}) {
          SCOPED_TRACE(testing::Message() << "prefix " << Length << " tails " << First << " / " << Second);
          // No text here ends in a blank, so a plain compare of the mapped texts can serve as
          // reference without trimming.
          EXPECT_EQ(CompareStringsOrdinal(A, B, 0, true),
                    Sign(UpperStringOrdinal(A).compare(UpperStringOrdinal(B))));
          EXPECT_EQ(CompareStringsOrdinal(A, B, 0, false), Sign(A.compare(B)));
          // A partial length that ends inside the shared prefix sees equal texts.
          if (Length > 0) {
            // Length 0 is left out because a partial length of 0 would ask for the whole texts.
            EXPECT_EQ(CompareStringsOrdinal(A, B, static_cast<int32_t>(Length), true), 0);
          }
        }
      }
    }
  }
}

// Texts alike over a long start, then differing by case, surrogate halves
// (a pair whose capital is another pair, lone halves) and trailing blanks:
// where a comparison that skips a known start could go wrong.
std::u16string RandomFolderName(std::mt19937& Random) {
  // Pieces can join across their borders: D801 followed by DC28 becomes the pair U+10428, while
  // either half without its partner stays alone.
  static const std::u16string Pieces[] = {u"a",          u"A",          u"b",     u"B",     u"z",
                                          u" ",          u"\u00FF",     u"\u0178", u"\xD801", u"\xDC28",
                                          u"\U00010428", u"\U00010400", u"\U00010401", u"_"};
  // The two starts are equal only when case is ignored. They then share all 16 units, but differ
  // at the second unit when case counts.
  std::u16string Text = (Random() % 2 == 0) ? u"/tmp/Orv/Folder/" : u"/TMP/orv/folder/";
  const size_t Count = Random() % 7;
  for (size_t Index = 0; Index < Count; ++Index) Text += Pieces[Random() % std::size(Pieces)];
  return Text;
}

TEST(Collation, OrdinalComparisonFromAKnownStartAgreesWithTheWholeComparison) {
  // Each run draws a new seed. To repeat a failure, set Seed to the number shown in the trace.
  const uint32_t Seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  for (int32_t Round = 0; Round < 20000; ++Round) {
    const std::u16string A = RandomFolderName(Random);
    // About a quarter of the pairs differ only by two trailing blanks and must compare equal,
    // which independently drawn names would seldom do.
    const std::u16string B = Random() % 4 == 0 ? A + u"  " : RandomFolderName(Random);
    for (const bool Insensitive : {true, false}) {
      const int32_t Expected = CompareStringsOrdinal(A, B, 0, Insensitive);
      // This argument goes in as a count of units known to be shared and comes back as the count
      // found. Zero claims nothing, so it is a valid start for any two texts.
      int32_t Shared = 0;
      ASSERT_EQ(CompareStringsOrdinalFrom(A, B, Insensitive, Shared), Expected) << Round;
      // Any smaller count is as true a start: the result and the count
      // found stay the same.
      int32_t Known = static_cast<int32_t>(Random() % static_cast<uint32_t>(Shared + 1));
      ASSERT_EQ(CompareStringsOrdinalFrom(A, B, Insensitive, Known), Expected) << Round;
      ASSERT_EQ(Known, Shared) << Round;
      // The count is a start the two texts' compared forms share, and no
      // more: the texts cut after it compare alike.
      const std::u16string AForm = Insensitive ? UpperStringOrdinal(A) : A;
      const std::u16string BForm = Insensitive ? UpperStringOrdinal(B) : B;
      ASSERT_EQ(AForm.compare(0, static_cast<size_t>(Shared), BForm, 0, static_cast<size_t>(Shared)), 0) << Round;
    }
  }
}

// A sorted search that carries its bounds' shared counts finds what a
// search comparing whole texts finds.
TEST(Collation, SortedSearchWithKnownStartsFindsEachPlace) {
  const uint32_t Seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  for (int32_t Round = 0; Round < 200; ++Round) {
    std::vector<std::u16string> Names;
    for (int32_t Index = 0; Index < 40; ++Index) Names.push_back(RandomFolderName(Random));
    const bool Insensitive = Random() % 2 == 0;
    // The list must be sorted with the same case rule as the search, or the halving below would
    // discard the wrong side.
    auto Less = [Insensitive](const std::u16string& X, const std::u16string& Y) {
      return CompareStringsOrdinal(X, Y, 0, Insensitive) < 0;
    };
    std::sort(Names.begin(), Names.end(), Less);
    for (int32_t Probe = 0; Probe < 40; ++Probe) {
      const std::u16string Sought = RandomFolderName(Random);
      int32_t Lo = 0;
      int32_t Hi = static_cast<int32_t>(Names.size()) - 1;
      // LoKnown is the count the sought text shares with the name just below Lo, and HiKnown with
      // the name just above Hi. Both begin at 0 because no name has been compared yet.
      int32_t LoKnown = 0;
      int32_t HiKnown = 0;
      bool Found = false;
      while (Lo <= Hi) {
        const int32_t Mid = Lo + (Hi - Lo) / 2;
        // Names between the two bounds share with the sought text at least what both bounds share
        // with it, so the smaller count is a true start for Mid. With 16 on one side and 18 on the
        // other, the comparison may skip 16 units; taking 18 could skip a difference.
        int32_t Known = std::min(LoKnown, HiKnown);
        const int32_t Compared =
            CompareStringsOrdinalFrom(Names[static_cast<size_t>(Mid)], Sought, Insensitive, Known);
        if (Compared == 0) {
          Found = true;
          Lo = Mid;
          break;
        }
        // Known now holds the count found for Mid, and Mid becomes the bound on one side, so the
        // count must be stored on that same side.
        if (Compared < 0) {
          Lo = Mid + 1;
          LoKnown = Known;
        } else {
          Hi = Mid - 1;
          HiKnown = Known;
        }
      }
      const auto Place = std::lower_bound(Names.begin(), Names.end(), Sought, Less);
      const bool Present = Place != Names.end() && CompareStringsOrdinal(*Place, Sought, 0, Insensitive) == 0;
      // Equal names may occur more than once, and the search can stop at a different one than
      // lower_bound does, so a hit is compared only by presence. A text that is absent has a
      // single place, and Lo must end there.
      ASSERT_EQ(Found, Present) << Round << " " << Probe;
      if (!Found) {
        ASSERT_EQ(Lo, Place - Names.begin()) << Round << " " << Probe;
      }
    }
  }
}

TEST(Collation, OrdinalCollationOptionBits) {
  EXPECT_EQ(Compare(CI, u"abc", u"ABC"), 0);
  EXPECT_NE(Compare(AI, u"abc", u"ABC"), 0);
  // Collation 0 obeys the CI bit but not AI, so the accents still count.
  EXPECT_NE(Compare(AI, u"resume", u"résumé"), 0);
  EXPECT_EQ(CompareStrings(0, u"abc", u"ABC", 0, true), 0);
}

TEST(Collation, LocaleCollationsWithIndependentOptions) {
  // The locale puts a before B, the reverse of collation 0, where B is 66 and a is 97.
  EXPECT_EQ(Compare(ENU, u"a", u"B"), -1);
  EXPECT_EQ(Compare(ENU, u"abc  ", u"abc"), 0);
  EXPECT_EQ(Compare(ENU, u"abc  ", u"abc", 5), 1);
  EXPECT_NE(Compare(ENU, u"abc", u"ABC"), 0);
  EXPECT_EQ(Compare(ENU | CI, u"abc", u"ABC"), 0);
  EXPECT_EQ(CompareStrings(ENU, u"abc", u"ABC", 0, true), 0);
  EXPECT_NE(Compare(ENU, u"resume", u"résumé"), 0);
  EXPECT_EQ(Compare(ENU | AI, u"resume", u"résumé"), 0);
  // Each option lifts only its own kind of difference: with AI alone, R against r still counts.
  EXPECT_NE(Compare(ENU | AI, u"Resume", u"résumé"), 0);
  EXPECT_EQ(Compare(ENU | CI | AI, u"RESUME", u"résumé"), 0);
  EXPECT_NE(Compare(JPN, u"\u30AB", u"\u304B"), 0);  // katakana / hiragana KA
  EXPECT_EQ(Compare(JPN | KI, u"\u30AB", u"\u304B"), 0);
  EXPECT_NE(Compare(ENU | CI, u"\uFF21\uFF22", u"ab"), 0);  // full-width letters
  EXPECT_EQ(Compare(ENU | WI, u"\uFF21\uFF22", u"AB"), 0);
  EXPECT_EQ(Compare(ENU | CI | WI, u"\uFF21\uFF22", u"ab"), 0);
  EXPECT_EQ(Compare(JPN | WI, u"\uFF76", u"\u30AB"), 0);  // half-width KA
  // Canonically equivalent texts are equal.
  EXPECT_EQ(Compare(ENU, u"e\u0301", u"\u00E9"), 0);
  // The phone-book sort reads u-umlaut as "ue".
  EXPECT_EQ(Compare(DEU, u"Müller", u"Muff"), 1);
  // Read as "Mueller", the name is decided at its third letter, e before f. Under DEU the ü sorts
  // with u, so l against f decides and the result is 1.
  EXPECT_EQ(Compare(DEP, u"Müller", u"Muff"), -1);
}

TEST(Collation, UnknownLocaleComparesOrdinally) {
  // The fallback keeps code order, B (66) before a (97), in 16-bit and 8-bit text alike, and it
  // still obeys the CI bit.
  const int32_t unknown = 0x7777;
  EXPECT_EQ(Compare(unknown, u"B", u"a"), -1);
  EXPECT_EQ(Compare(unknown, u"a", u"B"), 1);
  EXPECT_EQ(Compare(unknown, u"x", u"x"), 0);
  EXPECT_EQ(Compare(unknown | CI, u"abc", u"ABC"), 0);
  EXPECT_EQ(UpperString(unknown, u"ÿa"), u"ŸA");
  const uint8_t a[] = {'a'}, b[] = {'B'};
  EXPECT_EQ(CompareStrings(unknown, a, 1, b, 1, 0, false), 1);
  EXPECT_EQ(CompareStrings(unknown, b, 1, a, 1, 0, false), -1);
}

TEST(Collation, EightBitTextUnderALocaleUsesItsCodePage) {
  // 0xE9 is é in this code page, so AI can match it with E only if the bytes are read as letters.
  // The two blanks at the end are ignored as in 16-bit text.
  const uint8_t accented[] = {'r', 0xE9, 's', 'u', 'm', 0xE9, ' ', ' '};  // Windows-1252
  const uint8_t plain[] = {'R', 'E', 'S', 'U', 'M', 'E'};
  EXPECT_EQ(CompareStrings(ENU | CI | AI, accented, 8, plain, 6, 0, false), 0);
  EXPECT_NE(CompareStrings(ENU | CI, accented, 8, plain, 6, 0, false), 0);
  const uint8_t ab[] = {'a'}, bb[] = {'B'};
  EXPECT_EQ(CompareStrings(ENU, ab, 1, bb, 1, 0, false), -1);
  // Collation 0 compares the same two bytes by code, so 97 against 66 gives 1.
  EXPECT_EQ(CompareStrings(0, ab, 1, bb, 1, 0, false), 1);
}

TEST(Collation, CaseMappingUnderACollation) {
  EXPECT_EQ(UpperString(0, u"straße ÿ"), u"STRAßE Ÿ");
  EXPECT_EQ(UpperString(ENU | CI, u"straße"), u"STRAßE");
  EXPECT_EQ(UpperString(1055, u"istanbul"), u"\u0130STANBUL");  // Turkish
  EXPECT_EQ(LowerString(1055, u"I"), u"\u0131");
  EXPECT_EQ(LowerString(ENU, u"ÀB"), u"àb");
}

// One row of the LIKE table. The loop passes the same backslash escape, the one-character wildcard
// _ and the any-length wildcard % for each row.
struct LikeCase {
  int32_t Collation;
  const char16_t* Value;
  const char16_t* Pattern;
  bool Matches;
};

// Some rows need a wildcard to be tried again: for a%b_ on "abcbd", an empty % lets b_ take "bc"
// and leaves "bd" over, so % must grow to "bc" before b_ can take "bd".
TEST(Collation, LikeMatchesWildcardsEscapesAndCollations) {
  // Rows that are easy to break: an empty value fails against an empty pattern yet matches %,
  // blanks at the end of the pattern are ignored but those at the end of the value are not, and a
  // backslash that ends the pattern stands for itself.
  const LikeCase cases[] = {
      {0, u"abc", u"a%", true},      {0, u"abc", u"%c", true},       {0, u"abc", u"a_c", true},
      {0, u"abc", u"%%", true},      {0, u"abc", u"%", true},        {0, u"ab", u"abc", false},
      {0, u"ab", u"ab_", false},     {0, u"a%c", u"a\\%c", true},    {0, u"abc", u"a\\%c", false},
      {0, u"", u"", false},          {0, u"", u"%", true},           {0, u"c", u"%_", true},
      {0, u"abc", u"%_", true},      {0, u"", u"%_", false},         {0, u"abc", u"ABC", false},
      {CI, u"abc", u"A%C", true},    {ENU | CI, u"Abc", u"a_C", true}, {ENU, u"Abc", u"a_C", false},
      {ENU | CI | AI, u"Résumé", u"res%", true},
      {0, u"abc", u"abc  ", true},   {0, u"abc  ", u"abc", false},    {0, u"ab", u"a%b%", true},
      {0, u"abcbd", u"a%b_", true},  {0, u"mississippi", u"%iss%pi", true},
      {0, u"mississippi", u"m%s%s%z", false}, {0, u"a_b", u"a\\_b", true}, {0, u"axb", u"a\\_b", false},
      {0, u"a\\", u"a\\", true},     {0, u"ab", u"a\\", false},     {0, u"xyz", u"x%%%z", true},
      {0, u"abc", u"_%_", true},     {0, u"a", u"_%_", false},
  };
  for (const LikeCase& c : cases)
    EXPECT_EQ(LikeString(c.Collation, c.Value, c.Pattern, u'\\', u'_', u'%'), c.Matches)
        << StringToUtf8(c.Value) << " LIKE " << StringToUtf8(c.Pattern);
  // Escape character 0 means there is none.
  const std::u16string_view withNull(u"a\0b", 3);
  // The view was given its length of 3, so the null in the middle is part of the text. It must
  // match as an ordinary character even though the escape argument is 0 too.
  EXPECT_TRUE(LikeString(0, withNull, withNull, 0, u'_', u'%'));
  EXPECT_FALSE(LikeString(0, u"a%c", u"a\\%c", 0, u'_', u'%'));
  // Without an escape the backslash is plain text and % remains a wildcard, which here takes the
  // x.
  EXPECT_TRUE(LikeString(0, u"a\\xc", u"a\\%c", 0, u'_', u'%'));
}

// The folding buffers are reused from one comparison to the next: a text
// longer than they keep is compared right, and the next comparison still
// sees its own texts. (bench/bench_collation.cpp counts their allocations.)
TEST(Collation, InsensitiveLocaleComparisonOfTextsLongerThanItsBuffers) {
  // The three-way match below needs all of these options: AI for é, WI for the full-width letters
  // and CI for the case.
  const int32_t collation = ENU | CI | AI | WI;
  const std::u16string value = u"Résumé of the \uFF21\uFF22 quick brown fox";
  const std::u16string other = u"RESUME OF THE ab QUICK BROWN FOX";
  // The deciding letter comes last, after 5000 equal ones. If the text were cut short, the
  // comparison with F would give 0 instead of -1.
  const std::u16string longValue = std::u16string(5000, u'x') + u"é";
  EXPECT_EQ(Compare(collation, longValue, std::u16string(5000, u'X') + u"E"), 0);
  EXPECT_EQ(Compare(collation, longValue, std::u16string(5000, u'X') + u"F"), -1);
  EXPECT_EQ(Compare(collation, value, other), 0);
  // A short pair straight after longer ones: anything left over from them would disturb the d
  // against C that decides here.
  EXPECT_EQ(Compare(collation, u"abd", u"ABC"), 1);
}

TEST(Collation, MatchStringIsAFileNameMatch) {
  // The third argument is the escape character, 0 for none, and the last one makes case count when
  // true.
  EXPECT_TRUE(MatchString(u"log.txt", u"*.TXT", 0, false));
  EXPECT_FALSE(MatchString(u"log.txt", u"*.TXT", 0, true));
  EXPECT_TRUE(MatchString(u"ab*", u"ab\\*", u'\\', true));
  EXPECT_FALSE(MatchString(u"abc", u"ab\\*", u'\\', true));
  // Dots are ordinary characters and * runs across them, here taking "0.12".
  EXPECT_TRUE(MatchString(u"192.168.0.12", u"192.168.*", 0, true));
  EXPECT_TRUE(MatchString(u"a.b.c", u"*.*.c", 0, true));
  EXPECT_FALSE(MatchString(u"abc", u"", 0, true));
  EXPECT_FALSE(MatchString(u"abc", u"a*d", 0, true));
  EXPECT_TRUE(MatchString(u"abc", u"**", 0, true));
  EXPECT_FALSE(MatchString(u"", u"a", 0, true));
}

TEST(Collation, EndingWildcards) {
  // In these rows a text qualifies only when its % signs form one unescaped run at the end. An
  // earlier one, as in a%b%%, or an escaped one, as in abc\%%, gives false.
  struct {
    const char16_t* S;
    bool Ends;
  } cases[] = {{u"abc%", true},  {u"abc%%", true},  {u"a%b%%", false}, {u"%a%%", false},
               {u"abc\\%", false}, {u"abc\\%%", false}, {u"%", true},     {u"", false}, {u"abc", false}};
  for (const auto& c : cases) EXPECT_EQ(EndsWithWildCard(c.S, u'%', u'\\'), c.Ends) << StringToUtf8(c.S);

  // The call rewrites its argument, dropping the wildcards at the end and the escape characters,
  // and returns the length left. In abc\%% the first % is escaped and stays, so the text becomes
  // "abc%" with length 4.
  TORVString s = u"abc\\%%";
  EXPECT_EQ(GetEndingWildCardLength(s, u'%', u'\\'), 4);
  EXPECT_EQ(s, u"abc%");
  s = u"a\\_b%%";
  EXPECT_EQ(GetEndingWildCardLength(s, u'%', u'\\'), 3);
  EXPECT_EQ(s, u"a_b");
  s = u"abc";
  // A result of 0 has two meanings: here no wildcard ends the text, which stays as it was, while a
  // text of wildcards alone also gives 0 but becomes empty.
  EXPECT_EQ(GetEndingWildCardLength(s, u'%', u'\\'), 0);
  EXPECT_EQ(s, u"abc");
  // Filled in, not copied from a literal: GCC sees a false overlap in the
  // copy that the literal's assignment inlines (-Wrestrict in Release).
  s.assign(1, u'%');
  EXPECT_EQ(GetEndingWildCardLength(s, u'%', u'\\'), 0);
  EXPECT_EQ(s, u"");
}

TEST(Collation, ParseCollationRemovesEverySuffixOccurrence) {
  TORVString base;
  // The flags are deliberately left unset, as they are pure outputs: each call must write all
  // four, or ai would still be true from the first call when the second is checked.
  bool ci, ai, ki, wi;
  ParseCollation(u"enu_ci_ai", base, ci, ai, ki, wi);
  EXPECT_EQ(base, u"enu");
  EXPECT_TRUE(ci && ai);
  EXPECT_FALSE(ki || wi);
  // Suffixes are recognised in any order and in either case, while the base name keeps the case it
  // came in.
  ParseCollation(u"JPN_WI_KI_Ci", base, ci, ai, ki, wi);
  EXPECT_EQ(base, u"JPN");
  EXPECT_TRUE(ci && ki && wi);
  EXPECT_FALSE(ai);
  ParseCollation(u"UNI", base, ci, ai, ki, wi);
  EXPECT_EQ(base, u"UNI");
  EXPECT_FALSE(ci || ai || ki || wi);
}

TEST(Collation, CharacterClasses) {
  EXPECT_TRUE(SpaceChars().CharInSet(char16_t{'-'}));
  EXPECT_FALSE(SpaceChars().CharInSet(char16_t{'a'}));
  // In Windows-1252 code 138 is the letter Š, so it is no separator, while 215 is the
  // multiplication sign and is one.
  EXPECT_FALSE(SpaceChars().CharInSet(uint8_t{138}));
  EXPECT_TRUE(SpaceChars().CharInSet(uint8_t{215}));
  EXPECT_FALSE(SpaceChars().CharInSet(char16_t{0x100}));
  // SpaceChars is the complement of digits and letters within 0..255.
  for (int c = 0; c < 256; ++c) {
    // The loop counts in an int because a uint8_t would wrap from 255 to 0 and never reach 256.
    const auto code = static_cast<uint8_t>(c);
    // Unequal truth values mean that each code is on exactly one side, so a code in both or in
    // neither fails.
    EXPECT_NE(SpaceChars().CharInSet(code), NumericChars().CharInSet(code) || IncludeChars().CharInSet(code)) << c;
  }
  // Members are listed in code order: digits, then capitals, then small letters.
  EXPECT_EQ(HexChars().GetAsString(), u"0123456789ABCDEFabcdef");
  EXPECT_EQ(TagChars().GetAsString(), u"/<>");
  TORVCharSet set;
  // A range whose first character lies above its last adds nothing; the ends are not swapped.
  set.AddCharRange(u'c', u'a');
  EXPECT_EQ(set.GetAsString(), u"");
  set.AddChar(0x4E2D);
  set.AddChar(u'x');
  EXPECT_TRUE(set.CharInSet(char16_t{0x4E2D}));
  set.RemoveChar(u'x');
  // Removing a character that was not in the set leaves the set unchanged.
  set.RemoveChar(0xFFFF);
  EXPECT_EQ(set.GetAsString(), u"\u4E2D");
}

}  // namespace
}  // namespace orv
