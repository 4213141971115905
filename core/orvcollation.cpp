/*
 * Compares, case-maps and pattern-matches text under a collation, a number that joins a locale
 * with flag bits. Comparison and case mapping strip the flags first: a locale other than 0 is
 * handed to the platform, while locale 0, or a platform that cannot do it, falls back to an
 * ordinal path over case tables. Those tables are built on first use, the 8-bit ones from the
 * character classes, and shared from then on. LikeString compares through CompareStrings and so
 * follows the collation, while MatchString takes no collation at all.
 */
#include "core/orvcollation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/orvenv.h"
#include "core/orvstrings.h"
#include "platform/orvplatformcodepage.h"
#include "platform/orvplatformlocale.h"

namespace orv {

// ---------------------------------------------------------------------------
// Character sets

TORVCharSet::TORVCharSet() : FBits(4, 0), FBitCount(256) {}

// Grows the set in steps of 256 codes, the new words starting at 0. Code 300 in a fresh set gives
// (300 / 256 + 1) * 256 = 512 codes in 8 words, and then bit 44 of word 4 is set.
void TORVCharSet::AddChar(char16_t Value) {
  const uint32_t Code = Value;
  if (Code >= FBitCount) {
    FBitCount = (Code / 256 + 1) * 256;
    FBits.resize(FBitCount / 64, 0);
  }
  FBits[Code >> 6] |= uint64_t{1} << (Code & 63);
}

void TORVCharSet::AddCharRange(char16_t FromValue, char16_t ToValue) {
  if (ToValue < FromValue) return;
  // The counter is wider than a character on purpose: with ToValue 0xFFFF a 16-bit counter would
  // wrap to 0 and the loop would never end.
  for (uint32_t C = FromValue; C <= ToValue; ++C) AddChar(static_cast<char16_t>(C));
}

void TORVCharSet::RemoveChar(char16_t Value) {
  const uint32_t Code = Value;
  // A code at or above FBitCount has no word behind it and is absent already, so it must not reach
  // the index.
  if (Code < FBitCount) FBits[Code >> 6] &= ~(uint64_t{1} << (Code & 63));
}

TORVString TORVCharSet::GetAsString() const {
  TORVString Result;
  for (uint32_t C = 0; C < FBitCount; ++C)
    if (Test(C)) Result.push_back(static_cast<char16_t>(C));
  return Result;
}

namespace {

void AddChars(TORVCharSet& Set, std::u16string_view Chars) {
  for (char16_t C : Chars) Set.AddChar(C);
}

// Windows-1252 letters above 127.
void AddL1(TORVCharSet& Set) {
  AddChars(Set, u"\u0083\u008A\u008C\u008E\u009A\u009C\u009E\u009F");
  // The gaps at 215 and 247 are the multiplication and division signs, which are not letters. The
  // codes are byte values of the code page, not Unicode positions, so 0x83 stands for the letter
  // that byte means there.
  Set.AddCharRange(192, 214);
  Set.AddCharRange(216, 246);
  Set.AddCharRange(248, 255);
}

void AddLetters(TORVCharSet& Set) {
  Set.AddCharRange(u'A', u'Z');
  Set.AddCharRange(u'a', u'z');
}

// The classes hold codes below 256 alone, so their sets keep the initial size. The constructor
// fills them in order, because Space is worked out from Numeric and Include.
struct TCharClasses {
  TORVCharSet DateFormat, TimeFormat, AMPM, NonPrintable, Identifier, SecurityIdentifier, Alpha, Lower, Upper,
      Hex, Numeric, Include, Space, LineFeed, Quote, Exponent, Sign, Format, CommaText, Tag;

  TCharClasses() {
    AddChars(DateFormat, u"dDmMyY");
    AddChars(TimeFormat, u"hHmMsSzZnN");
    AddChars(AMPM, u"aAmMpP");
    NonPrintable.AddCharRange(0, 32);
    // The blank counts as an identifier character in both identifier classes. They differ in one
    // character each: '#' is allowed here, '.' in SecurityIdentifier.
    AddChars(Identifier, u" _-()#");
    AddLetters(Identifier);
    Identifier.AddCharRange(u'0', u'9');
    AddL1(Identifier);
    AddChars(SecurityIdentifier, u" ._-()");
    AddLetters(SecurityIdentifier);
    SecurityIdentifier.AddCharRange(u'0', u'9');
    AddL1(SecurityIdentifier);
    AddChars(Alpha, u"_");
    AddLetters(Alpha);
    AddL1(Alpha);
    Lower.AddCharRange(u'a', u'z');
    // 223 has no capital in the code page and is left out. 255 is left out too, because its
    // capital is 159 and not 255 - 32; TCaseMaps enters that pair by hand.
    Lower.AddCharRange(224, 246);
    Lower.AddCharRange(248, 254);
    Upper.AddCharRange(u'A', u'Z');
    Upper.AddCharRange(192, 214);
    Upper.AddCharRange(216, 222);
    Hex.AddCharRange(u'0', u'9');
    Hex.AddCharRange(u'A', u'F');
    Hex.AddCharRange(u'a', u'f');
    Numeric.AddCharRange(u'0', u'9');
    // Include must be complete before the loop below tests it. It lacks the underscore, unlike
    // Alpha, so '_' ends up in Space together with punctuation and control codes.
    AddLetters(Include);
    AddL1(Include);
    // Every code below 256 that is neither a digit nor a letter.
    for (char16_t C = 0; C < 256; ++C)
      if (!Numeric.CharInSet(C) && !Include.CharInSet(C)) Space.AddChar(C);
    AddChars(LineFeed, u"\n\r");
    AddChars(Quote, u"\"'");
    AddChars(Exponent, u"Ee");
    AddChars(Sign, u"+-");
    AddChars(Format, u"sS");
    CommaText.AddCharRange(0, 32);
    CommaText.AddChar(u',');
    AddChars(Tag, u"<>/");
  }
};

const TCharClasses& CharClasses() {
  static const TCharClasses Classes;
  return Classes;
}

struct TCaseMaps {
  std::array<uint8_t, 256> AnsiLower{}, AnsiUpper{};
  std::array<char16_t, 65536> UnicodeLower{}, UnicodeUpper{};

  TCaseMaps() {
    const TORVCharSet& Upper = CharClasses().Upper;
    const TORVCharSet& Lower = CharClasses().Lower;
    for (int C = 0; C < 256; ++C) {
      const auto Code = static_cast<uint8_t>(C);
      // The ranges in Upper and Lower lie exactly 32 apart (65 and 97, 192 and 224, 216 and 248),
      // so one offset serves them all; other codes map to themselves.
      AnsiLower[C] = Upper.CharInSet(Code) ? static_cast<uint8_t>(C + 32) : Code;
      AnsiUpper[C] = Lower.CharInSet(Code) ? static_cast<uint8_t>(C - 32) : Code;
    }
    // These pairs break the offset of 32: the first three lie 16 apart, and 159 and 255 lie 96
    // apart. They are not in Upper or Lower, so the loop above left them mapped to themselves.
    AnsiLower[138] = 154;
    AnsiLower[140] = 156;
    AnsiLower[142] = 158;
    AnsiLower[159] = 255;
    AnsiUpper[154] = 138;
    AnsiUpper[156] = 140;
    AnsiUpper[158] = 142;
    AnsiUpper[255] = 159;
    for (uint32_t C = 0; C < 65536; ++C) {
      // Half of a pair says nothing about its character without the other half, so the tables keep
      // surrogates as they are and MappedUnit handles pairs.
      const bool Surrogate = IsSurrogate(C);
      UnicodeLower[C] = static_cast<char16_t>(Surrogate ? C : PlatformLowerCodePoint(C));
      UnicodeUpper[C] = static_cast<char16_t>(Surrogate ? C : PlatformUpperCodePoint(C));
    }
  }
};

const TCaseMaps& CaseMaps() {
  // Two tables of 65536 two-byte units take 256 KB, so they live on the heap. The static is
  // initialised once, even when several threads make the first call together.
  static const auto Maps = std::make_unique<TCaseMaps>();
  return *Maps;
}

// Unit I of S case-mapped: through the table, or, inside a surrogate pair,
// the matching unit of the mapped code point. Simple mappings keep a code
// point in its plane, so a mapped text has the length of the original.
inline char16_t MappedUnit(const char16_t* S, int32_t Length, int32_t I, const char16_t* Map, bool Upper) {
  const char16_t C = S[I];
  if (!IsSurrogate(C)) return Map[C];
  uint32_t Cp;
  bool Low;
  // The pair is found from either half, so a caller can ask for one unit at a time. For D801 DC28
  // (U+10428), whose capital is U+10400, the high half yields D801 and the low half DC00. A half
  // without its partner falls through and is returned unchanged.
  if (IsHighSurrogate(C) && I + 1 < Length && IsLowSurrogate(S[I + 1])) {
    Cp = SurrogatePairCodePoint(C, S[I + 1]);
    Low = false;
  } else if (IsLowSurrogate(C) && I > 0 && IsHighSurrogate(S[I - 1])) {
    Cp = SurrogatePairCodePoint(S[I - 1], C);
    Low = true;
  } else {
    return C;
  }
  const uint32_t M = Upper ? PlatformUpperCodePoint(Cp) : PlatformLowerCodePoint(Cp);
  // A result in the basic plane needs one unit and cannot fill the two of a pair, so the original
  // half is kept and the length stays the same.
  if (M <= 0xFFFF) return C;
  return Low ? LowSurrogateOf(M) : HighSurrogateOf(M);
}

// The lengths an ordinal comparison looks at: trailing blanks dropped
// without a partial length; the count of leading units compared.
template <typename TChar>
int32_t OrdinalLengths(const TChar* S1, int32_t& Length1, const TChar* S2, int32_t& Length2,
                       int32_t PartialLength) {
  // Both lengths are changed in the caller as well, which then passes the trimmed values to
  // FinishOrdinal. That is why "ab" and "ab  " compare equal here, but not under a partial length
  // of 5.
  if (PartialLength <= 0) {
    Length1 = TrimmedStringLength(S1, Length1);
    Length2 = TrimmedStringLength(S2, Length2);
    return std::min(Length1, Length2);
  }
  return std::min({Length1, Length2, PartialLength});
}

// The result once the first N units compared equal.
int32_t FinishOrdinal(int32_t N, int32_t Length1, int32_t Length2, int32_t PartialLength) {
  // Texts that agree over the whole partial length are equal whatever follows. With a partial
  // length of 3, "abc" equals "abcdef"; with 5, only 3 units could be compared, so the shorter
  // text sorts first and the result is -1.
  if (PartialLength > 0 && N >= PartialLength) return 0;
  return Length1 > Length2 ? 1 : (Length1 < Length2 ? -1 : 0);
}

// The lengths a collated comparison looks at: the partial length, or the
// texts without trailing blanks.
template <typename TChar>
void CollatedLengths(const TChar* S1, int32_t& Length1, const TChar* S2, int32_t& Length2, int32_t PartialLength) {
  if (PartialLength > 0) {
    Length1 = std::min(Length1, PartialLength);
    Length2 = std::min(Length2, PartialLength);
  } else {
    Length1 = TrimmedStringLength(S1, Length1);
    Length2 = TrimmedStringLength(S2, Length2);
  }
}

// Case comes from the argument and not from the collation, because CompareStrings has already
// merged the collation's own case bit into it. Collation must still carry its flag bits here, so
// it is passed before they are cleared, not the bare locale.
uint32_t PlatformFlags(int32_t Collation, bool CaseInsensitive) {
  uint32_t Flags = 0;
  if (CaseInsensitive) Flags |= pcfIgnoreCase;
  if (GetLocaleFlag(Collation, CollationAccentInsensitiveBit)) Flags |= pcfIgnoreNonSpace;
  if (GetLocaleFlag(Collation, CollationKanaInsensitiveBit)) Flags |= pcfIgnoreKanaType;
  if (GetLocaleFlag(Collation, CollationWidthInsensitiveBit)) Flags |= pcfIgnoreWidth;
  return Flags;
}

TORVString MapOrdinal(std::u16string_view S, bool Upper) {
  const char16_t* Map = Upper ? CaseMaps().UnicodeUpper.data() : CaseMaps().UnicodeLower.data();
  TORVString Result(S.size(), u'\0');
  const auto Length = static_cast<int32_t>(S.size());
  // Neighbours are read from S and not from Result, so units that are already mapped cannot
  // disturb the second half of a pair.
  for (int32_t I = 0; I < Length; ++I) Result[static_cast<std::size_t>(I)] = MappedUnit(S.data(), Length, I, Map, Upper);
  return Result;
}

TORVString MapCase(int32_t Collation, std::u16string_view S, bool Upper) {
  int32_t Locale = Collation;
  ClearLocaleFlags(Locale);
  if (Locale != 0) {
    TORVString Result(S);
    if (PlatformMapCase(Locale, Upper, Result)) return Result;
  }
  // Maps from S again, so whatever a failed platform call left in its working copy has no effect.
  return MapOrdinal(S, Upper);
}

}  // namespace

// These accessors return references into one shared object that lives until the program ends, so
// callers may keep them.
const TORVCharSet& DateFormatChars() { return CharClasses().DateFormat; }
const TORVCharSet& TimeFormatChars() { return CharClasses().TimeFormat; }
const TORVCharSet& AMPMChars() { return CharClasses().AMPM; }
const TORVCharSet& NonPrintableChars() { return CharClasses().NonPrintable; }
const TORVCharSet& IdentifierChars() { return CharClasses().Identifier; }
const TORVCharSet& SecurityIdentifierChars() { return CharClasses().SecurityIdentifier; }
const TORVCharSet& AlphaChars() { return CharClasses().Alpha; }
const TORVCharSet& LowerChars() { return CharClasses().Lower; }
const TORVCharSet& UpperChars() { return CharClasses().Upper; }
const TORVCharSet& HexChars() { return CharClasses().Hex; }
const TORVCharSet& NumericChars() { return CharClasses().Numeric; }
const TORVCharSet& IncludeChars() { return CharClasses().Include; }
const TORVCharSet& SpaceChars() { return CharClasses().Space; }
const TORVCharSet& LineFeedChars() { return CharClasses().LineFeed; }
const TORVCharSet& QuoteChars() { return CharClasses().Quote; }
const TORVCharSet& ExponentChars() { return CharClasses().Exponent; }
const TORVCharSet& SignChars() { return CharClasses().Sign; }
const TORVCharSet& FormatChars() { return CharClasses().Format; }
const TORVCharSet& CommaTextChars() { return CharClasses().CommaText; }
const TORVCharSet& TagChars() { return CharClasses().Tag; }

const uint8_t* AnsiLowerCharMap() { return CaseMaps().AnsiLower.data(); }
const uint8_t* AnsiUpperCharMap() { return CaseMaps().AnsiUpper.data(); }
// The Unicode tables have 65536 entries and leave surrogates unchanged. Text that may hold
// surrogate pairs needs UpperStringOrdinal or LowerStringOrdinal instead of a bare lookup.
const char16_t* UnicodeLowerCharMap() { return CaseMaps().UnicodeLower.data(); }
const char16_t* UnicodeUpperCharMap() { return CaseMaps().UnicodeUpper.data(); }

void SetDecimalSeparator() {
  // The two relaxed stores are atomic one by one but not ordered together: another thread may
  // briefly see one changed and the other not.
  CurrencyDecimalChar.store(u'.', std::memory_order_relaxed);
  NumberDecimalChar.store(u'.', std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Comparison

int32_t CompareStringsOrdinal(const uint8_t* S1, int32_t S1Length, const uint8_t* S2, int32_t S2Length,
                              int32_t PartialLength, bool CaseInsensitive) {
  const int32_t N = OrdinalLengths(S1, S1Length, S2, S2Length, PartialLength);
  // Ignoring case means comparing capitals, which also decides the order of the signs between the
  // two alphabets: '_' (95) sorts before 'a' (97) as it stands, but after it once 'a' has become
  // 'A' (65).
  const uint8_t* Map = CaseInsensitive ? CaseMaps().AnsiUpper.data() : nullptr;
  for (int32_t I = 0; I < N; ++I) {
    const uint8_t C1 = Map != nullptr ? Map[S1[I]] : S1[I];
    const uint8_t C2 = Map != nullptr ? Map[S2[I]] : S2[I];
    if (C1 != C2) return C1 > C2 ? 1 : -1;
  }
  return FinishOrdinal(N, S1Length, S2Length, PartialLength);
}

int32_t CompareStringsOrdinal(const char16_t* S1, int32_t S1Length, const char16_t* S2, int32_t S2Length,
                              int32_t PartialLength, bool CaseInsensitive) {
  const int32_t N = OrdinalLengths(S1, S1Length, S2, S2Length, PartialLength);
  // Only the first difference can decide a case-sensitive comparison, so the equal start is
  // skipped in one go.
  const int32_t Shared = SharedUnits(S1, S2, N);
  if (CaseInsensitive) {
    const char16_t* Map = CaseMaps().UnicodeUpper.data();
    // A shared unit maps alike unless it is half of a surrogate pair whose
    // other half is the first unit that differs: map from the one before.
    for (int32_t I = Shared > 0 ? Shared - 1 : 0; I < N; ++I) {
      const char16_t C1 = MappedUnit(S1, S1Length, I, Map, true);
      const char16_t C2 = MappedUnit(S2, S2Length, I, Map, true);
      if (C1 != C2) return C1 > C2 ? 1 : -1;
    }
  } else if (Shared < N) {
    return S1[Shared] > S2[Shared] ? 1 : -1;
  }
  return FinishOrdinal(N, S1Length, S2Length, PartialLength);
}

int32_t CompareStringsOrdinal(std::u16string_view S1, std::u16string_view S2, int32_t PartialLength,
                              bool CaseInsensitive) {
  return CompareStringsOrdinal(S1.data(), static_cast<int32_t>(S1.size()), S2.data(),
                               static_cast<int32_t>(S2.size()), PartialLength, CaseInsensitive);
}

// Known goes in as the number of leading units the caller knows to compare equal, and is not
// checked beyond being clamped to the compared length. It comes out as the position that decided,
// or the whole compared length when none did. "ABCD" against "ABXD" with Known 1 returns -1 and
// sets Known to 2.
int32_t CompareStringsOrdinalFrom(std::u16string_view S1, std::u16string_view S2, bool CaseInsensitive,
                                  int32_t& Known) {
  auto Length1 = static_cast<int32_t>(S1.size());
  auto Length2 = static_cast<int32_t>(S2.size());
  const int32_t N = OrdinalLengths(S1.data(), Length1, S2.data(), Length2, 0);
  int32_t I = std::clamp(Known, 0, N);
  if (!CaseInsensitive) {
    I += SharedUnits(S1.data() + I, S2.data() + I, N - I);
    Known = I;
    if (I < N) return S1[static_cast<std::size_t>(I)] > S2[static_cast<std::size_t>(I)] ? 1 : -1;
    return FinishOrdinal(N, Length1, Length2, 0);
  }
  const char16_t* Map = CaseMaps().UnicodeUpper.data();
  // The compared form of a unit comes from the unit and, for a surrogate
  // half, its neighbours: inside a run of equal units only a half at either
  // end, whose other half lies outside the run, may map otherwise.
  auto Differs = [&](int32_t At) {
    const char16_t C1 = MappedUnit(S1.data(), Length1, At, Map, true);
    const char16_t C2 = MappedUnit(S2.data(), Length2, At, Map, true);
    if (C1 == C2) return 0;
    Known = At;
    return C1 > C2 ? 1 : -1;
  };
  // Each turn skips a run of identical units, then maps the first pair that differs as stored.
  // "abC" against "aBc" skips 'a', finds 'b' and 'B' alike, then 'C' and 'c' alike, and ends with
  // Known 3.
  while (I < N) {
    const int32_t Run = SharedUnits(S1.data() + I, S2.data() + I, N - I);
    if (Run > 0) {
      if (IsSurrogate(S1[static_cast<std::size_t>(I)]))
        if (const int32_t Result = Differs(I)) return Result;
      const int32_t Last = I + Run - 1;
      if (Last > I && IsSurrogate(S1[static_cast<std::size_t>(Last)]))
        if (const int32_t Result = Differs(Last)) return Result;
      I += Run;
      if (I >= N) break;
    }
    if (const int32_t Result = Differs(I)) return Result;
    ++I;
  }
  Known = N;
  return FinishOrdinal(N, Length1, Length2, 0);
}

int32_t CompareStrings(int32_t Collation, const char16_t* S1, int32_t S1Length, const char16_t* S2,
                       int32_t S2Length, int32_t PartialLength, bool CaseInsensitive) {
  // The collation's bit can only switch case-insensitivity on: passing false does not make such a
  // collation case-sensitive.
  if (GetLocaleFlag(Collation, CollationCaseInsensitiveBit)) CaseInsensitive = true;
  int32_t Locale = Collation;
  ClearLocaleFlags(Locale);
  if (Locale != 0) {
    // Works on copies of the lengths, because the ordinal fallback below must start from the full
    // ones and do its own trimming. That fallback honours case-insensitivity but not the accent,
    // kana or width bits.
    int32_t Length1 = S1Length, Length2 = S2Length;
    CollatedLengths(S1, Length1, S2, Length2, PartialLength);
    int32_t Result = 0;
    if (PlatformCompareStrings(Locale, PlatformFlags(Collation, CaseInsensitive),
                               std::u16string_view(S1, static_cast<std::size_t>(Length1)),
                               std::u16string_view(S2, static_cast<std::size_t>(Length2)), Result))
      return Result;
  }
  return CompareStringsOrdinal(S1, S1Length, S2, S2Length, PartialLength, CaseInsensitive);
}

int32_t CompareStrings(int32_t Collation, std::u16string_view S1, std::u16string_view S2, int32_t PartialLength,
                       bool CaseInsensitive) {
  return CompareStrings(Collation, S1.data(), static_cast<int32_t>(S1.size()), S2.data(),
                        static_cast<int32_t>(S2.size()), PartialLength, CaseInsensitive);
}

int32_t CompareStrings(int32_t Collation, const uint8_t* S1, int32_t S1Length, const uint8_t* S2,
                       int32_t S2Length, int32_t PartialLength, bool CaseInsensitive) {
  if (GetLocaleFlag(Collation, CollationCaseInsensitiveBit)) CaseInsensitive = true;
  int32_t Locale = Collation;
  ClearLocaleFlags(Locale);
  // The locale is checked first so that texts the platform could not compare are not converted for
  // nothing. The partial length is applied before conversion and therefore counts bytes, not
  // characters.
  if (Locale != 0 && PlatformLocaleKnown(Locale)) {
    int32_t Length1 = S1Length, Length2 = S2Length;
    CollatedLengths(S1, Length1, S2, Length2, PartialLength);
    // 8-bit text is in the code page of the collation's locale.
    const int32_t CodePage = Environment().LocaleToCodePage(Locale);
    const TORVString Text1 = MapStringToUnicode(
        std::string_view(reinterpret_cast<const char*>(S1), static_cast<std::size_t>(Length1)), CodePage);
    const TORVString Text2 = MapStringToUnicode(
        std::string_view(reinterpret_cast<const char*>(S2), static_cast<std::size_t>(Length2)), CodePage);
    int32_t Result = 0;
    if (PlatformCompareStrings(Locale, PlatformFlags(Collation, CaseInsensitive), Text1, Text2, Result))
      return Result;
  }
  return CompareStringsOrdinal(S1, S1Length, S2, S2Length, PartialLength, CaseInsensitive);
}

TORVString UpperString(int32_t Collation, std::u16string_view S) { return MapCase(Collation, S, true); }
TORVString LowerString(int32_t Collation, std::u16string_view S) { return MapCase(Collation, S, false); }
TORVString UpperStringOrdinal(std::u16string_view S) { return MapOrdinal(S, true); }
TORVString LowerStringOrdinal(std::u16string_view S) { return MapOrdinal(S, false); }

// ---------------------------------------------------------------------------
// Pattern matching

bool LikeString(int32_t Collation, std::u16string_view Value, std::u16string_view Pattern, char16_t EscapeChar,
                char16_t SingleWildcard, char16_t MultiWildcard) {
  const std::size_t ValueLength = Value.size(), PatternLength = Pattern.size();
  // An empty pattern matches nothing, not even an empty value, while a lone multi-character
  // wildcard matches both empty and filled values.
  if (PatternLength == 0) return false;
  const bool HasEscape = EscapeChar != 0;
  // The one backtracking point: the last multi-character wildcard seen, and
  // the value position from which it absorbs one more character.
  bool Saved = false;
  std::size_t SavedValue = 0, SavedPattern = 0;
  std::size_t V = 0, P = 0;
  for (;;) {
    bool Failed = false;
    while (P < PatternLength) {
      const char16_t C = Pattern[P];
      if (C == MultiWildcard) {
        // This has to come before the test for an exhausted value: a trailing wildcard may stand
        // for nothing, so "a%" matches "a".
        if (P + 1 == PatternLength) return true;
        if (Pattern[P + 1] == MultiWildcard) {
          // Neighbouring multi-character wildcards mean the same as one, so all but the last are
          // skipped and a run at the end of the pattern still reaches the return above.
          ++P;
          continue;
        }
      }
      // A single wildcard that ends the pattern must take exactly the last character. If more are
      // left, an earlier multi-character wildcard may still absorb the surplus, hence a failure to
      // retry and not an immediate false.
      if (C == SingleWildcard && P + 1 == PatternLength && V < ValueLength) {
        if (V + 1 == ValueLength) return true;
        Failed = true;
        break;
      }
      if (V >= ValueLength) {
        Failed = true;
        break;
      }
      if (HasEscape && C == EscapeChar && P + 1 < PatternLength) {
        // The false leaves case to the collation, whose own bit still applies. The test for an
        // exhausted value above guarantees that a unit is there to read.
        if (CompareStrings(Collation, Pattern.data() + P + 1, 1, Value.data() + V, 1, 0, false) != 0) {
          Failed = true;
          break;
        }
        P += 2;
        ++V;
        if (V == ValueLength && P == PatternLength) return true;
        continue;
      }
      if (C == MultiWildcard) {
        // The wildcard first stands for nothing, and each retry lets it take one more character.
        // Overwriting an earlier point loses no match, since this wildcard can absorb whatever the
        // earlier one would have taken. "%ab" against "aab" fails at position 0, resumes at 1 and
        // matches.
        Saved = true;
        SavedValue = V + 1;
        SavedPattern = P;
        ++P;
        continue;
      }
      if (C == SingleWildcard) {
        ++P;
        ++V;
        continue;
      }
      // A literal run up to the next wildcard or escape character; a
      // trailing escape character with nothing to escape is a literal.
      std::size_t End = P + 1;
      while (End < PatternLength && Pattern[End] != SingleWildcard && Pattern[End] != MultiWildcard &&
             !(HasEscape && Pattern[End] == EscapeChar))
        ++End;
      const std::size_t Run = End - P;
      // The value may have fewer units left than the run. The two can still be equal, because
      // CompareStrings ignores trailing blanks without a partial length: pattern "a " matches
      // value "a". P and V therefore move by different amounts below.
      const std::size_t Compared = std::min(Run, ValueLength - V);
      if (CompareStrings(Collation, Pattern.data() + P, static_cast<int32_t>(Run), Value.data() + V,
                         static_cast<int32_t>(Compared), 0, false) != 0) {
        Failed = true;
        break;
      }
      P += Run;
      V += Compared;
      if (V == ValueLength && P == PatternLength) return true;
    }
    // A pattern used up while part of the value remains is no match yet. "a%b" against "abb" first
    // stops after "ab", then goes back, lets the wildcard take the first 'b' and succeeds.
    if (!Failed && V == ValueLength) return true;
    if (!Saved) return false;
    // Resume at the wildcard, which saves the next point itself.
    Saved = false;
    V = SavedValue;
    P = SavedPattern;
  }
}

// Works like LikeString with '*' as its one wildcard and no collation: '?' is an ordinary
// character, and literals are compared one unit at a time.
bool MatchString(std::u16string_view Value, std::u16string_view Pattern, char16_t EscapeChar, bool CaseSensitive) {
  const std::size_t ValueLength = Value.size(), PatternLength = Pattern.size();
  if (PatternLength == 0) return false;
  const bool HasEscape = EscapeChar != 0;
  auto Same = [&](std::size_t P, std::size_t V) {
    const std::u16string_view A = Pattern.substr(P, 1), B = Value.substr(V, 1);
    return (CaseSensitive ? CompareStringSensitive(A, B) : CompareString(A, B)) == 0;
  };
  bool Saved = false;
  std::size_t SavedValue = 0, SavedPattern = 0;
  std::size_t V = 0, P = 0;
  for (;;) {
    bool Failed = false;
    while (P < PatternLength) {
      const char16_t C = Pattern[P];
      if (C == u'*') {
        if (P + 1 == PatternLength) return true;
        if (Pattern[P + 1] == u'*') {
          ++P;
          continue;
        }
      }
      if (V >= ValueLength) {
        Failed = true;
        break;
      }
      if (HasEscape && C == EscapeChar && P + 1 < PatternLength) {
        if (!Same(P + 1, V)) {
          Failed = true;
          break;
        }
        P += 2;
        ++V;
        continue;
      }
      if (C == u'*') {
        // As in LikeString, one saved point is enough. "*.txt" against "a.b.txt" fails after the
        // first dot, and the retries move on until '*' has taken "a.b".
        Saved = true;
        SavedValue = V + 1;
        SavedPattern = P;
        ++P;
        continue;
      }
      if (!Same(P, V)) {
        Failed = true;
        break;
      }
      ++P;
      ++V;
    }
    // Apart from a trailing '*', this is the one way to succeed: both the pattern and the value
    // must be used up.
    if (!Failed && V == ValueLength) return true;
    if (!Saved) return false;
    // Cleared so that the search ends: a retry that starts past the last character fails before it
    // can save a new point, and the next test returns false.
    Saved = false;
    V = SavedValue;
    P = SavedPattern;
  }
}

// True when the wildcards at the end are the only ones, so that the rest is a plain prefix: "abc%"
// and "abc%%" qualify, "a%b%" does not. A text made of wildcards alone qualifies too, with an
// empty prefix.
bool EndsWithWildCard(std::u16string_view S, char16_t WildCard, char16_t EscapeChar) {
  if (S.empty() || S.back() != WildCard) return false;
  std::size_t I = S.size();
  while (I > 0 && S[I - 1] == WildCard) --I;
  if (I == 0) return true;
  if (EscapeChar != 0 && S[I - 1] == EscapeChar) return false;
  return S.substr(0, I).find(WildCard) == std::u16string_view::npos;
}

// Turns S into the literal text before its trailing wildcards, escapes resolved, and returns its
// length. With '\' as escape, "abc\%%" drops the last '%', keeps the escaped one and becomes
// "abc%", length 4. The result is 0 both for a text without a trailing wildcard, which stays as it
// was, and for one of wildcards alone, which becomes empty.
int32_t GetEndingWildCardLength(TORVString& S, char16_t WildCard, char16_t EscapeChar) {
  if (S.empty() || S.back() != WildCard) return 0;
  const bool HasEscape = EscapeChar != 0;
  // Walk left over the trailing wildcards; escaped ones stay as literals.
  TORVString Tail;
  std::size_t I = S.size();
  while (I > 0 && S[I - 1] == WildCard) {
    if (HasEscape && I >= 2 && S[I - 2] == EscapeChar) {
      Tail.insert(Tail.begin(), WildCard);
      I -= 2;
    } else {
      --I;
    }
  }
  TORVString Prefix;
  Prefix.reserve(I + Tail.size());
  for (std::size_t K = 0; K < I; ++K) {
    // Drops the escape and takes the next unit as it is, so "a\_b" becomes "a_b". An escape in the
    // last place has nothing to escape and stays. Wildcards inside the prefix are copied without a
    // mark, so they can no longer be told from literals.
    if (HasEscape && S[K] == EscapeChar && K + 1 < I) ++K;
    Prefix.push_back(S[K]);
  }
  Prefix += Tail;
  S = std::move(Prefix);
  return static_cast<int32_t>(S.size());
}

// ---------------------------------------------------------------------------
// Names

void ParseCollation(const TORVString& Name, TORVString& BaseName, bool& CaseInsensitive, bool& AccentInsensitive,
                    bool& KanaInsensitive, bool& WidthInsensitive) {
  BaseName = Name;
  auto Take = [&BaseName](const char16_t* Suffix) {
    // The suffix is looked for in a capitalised copy, so its case in the name does not matter, and
    // it is found wherever it stands, not just at the end. Each call searches what the calls
    // before it left, so "Latin1_AI_CI" sets the same flags as "Latin1_CI_AI".
    if (UpperStringOrdinal(BaseName).find(Suffix) == TORVString::npos) return false;
    BaseName = ReplaceString(BaseName, Suffix, u"", true);
    return true;
  };
  CaseInsensitive = Take(u"_CI");
  AccentInsensitive = Take(u"_AI");
  KanaInsensitive = Take(u"_KI");
  WidthInsensitive = Take(u"_WI");
}

}  // namespace orv
