/*
 * Keeps sorted word lists, cuts text into the words worth indexing, and tests or repairs names and
 * single characters. A word list places, removes and looks up words through one binary search
 * under its collation, so these all depend on the sorted order. The text scan drops stop words by
 * a similar search over a fixed list, which is sorted anew for a locale collation. The name checks
 * draw on shared character sets, with a separate one for the first character.
 */
#include "core/orvwords.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <stdexcept>

#include "core/orvcollation.h"
#include "core/orvenv.h"
#include "core/orvstrings.h"
#include "platform/orvplatformlocale.h"

namespace orv {

// ---------------------------------------------------------------------------
// Words and word lists

void TORVWord::SetValue(const TORVString& Value) {
  FValue = Value;
  FContainsEndingWildCard = !Value.empty() && Value.back() == u'*';
  // The first star decides: if anything follows it, the word has a star inside. CAT* sets just the
  // ending flag, C*T just the inner one, C*T* both, and a lone star counts as ending.
  const std::size_t First = Value.find(u'*');
  FContainsWildCard = First != TORVString::npos && First + 1 < Value.size();
}

void TORVWordList::CheckIndex(int32_t Index) const {
  // Indexes come from the engine's own code, never unchecked from input:
  // one outside the list is a broken internal contract.
  if (Index < 0 || Index >= GetNumWords()) throw std::out_of_range("word list index out of range");
}

const TORVWord& TORVWordList::GetWords(int32_t Index) const {
  CheckIndex(Index);
  // The list keeps ownership; the reference holds until that word is removed or the list goes.
  return *FWords[static_cast<std::size_t>(Index)];
}

void TORVWordList::SetWords(int32_t Index, const TORVString& Value) {
  CheckIndex(Index);
  // The word keeps its position whatever its new value, so until Sort has run the binary search
  // may miss words or insert at a wrong place.
  FWords[static_cast<std::size_t>(Index)]->SetValue(Value);
}

// Narrows the half-open range Low .. High. In CAR, CAT, DOG a search for CB looks at CAT, then
// DOG, and ends with Index 2, the place to insert. With a partial length several words may compare
// equal, and the one met first is given, not necessarily the lowest.
bool TORVWordList::Find(std::u16string_view Value, int32_t PartialLength, std::size_t& Index) const {
  std::size_t Low = 0, High = FWords.size();
  while (Low < High) {
    const std::size_t Middle = Low + (High - Low) / 2;
    const int32_t C = CompareStrings(FCollation, FWords[Middle]->GetValue(), Value, PartialLength, false);
    if (C == 0) {
      Index = Middle;
      return true;
    }
    if (C < 0)
      Low = Middle + 1;
    else
      High = Middle;
  }
  Index = Low;
  return false;
}

void TORVWordList::Add(const TORVString& Value) {
  std::size_t Index;
  if (Find(Value, 0, Index)) return;
  const int32_t Needed = GetNumWords() + 1;
  if (static_cast<std::size_t>(Needed) > FWords.capacity())
    FWords.reserve(static_cast<std::size_t>(BlockOffset(Needed, 64)));
  // Inserting moves the owning pointers, not the words, so references from GetWords survive it.
  FWords.insert(FWords.begin() + static_cast<std::ptrdiff_t>(Index), std::make_unique<TORVWord>(Value));
}

void TORVWordList::Remove(const TORVString& Value) {
  std::size_t Index;
  // An absent word leaves the list as it is.
  if (Find(Value, 0, Index)) FWords.erase(FWords.begin() + static_cast<std::ptrdiff_t>(Index));
}

bool TORVWordList::Search(const TORVString& Value, int32_t PartialLength) const {
  std::size_t Index;
  return Find(Value, PartialLength, Index);
}

bool TextSearchWordMatches(int32_t Collation, std::u16string_view Word, const TORVWord& SearchWord, bool Patterns) {
  if (Patterns) return LikeString(Collation, Word, SearchWord.GetValue(), 0, 0, u'*');
  TORVString Prefix = SearchWord.GetValue();
  // Here a search for CAT* is answered by CATTLE, while a search for CAT is not.
  const int32_t PartialLength = GetEndingWildCardLength(Prefix, u'*', 0);
  return CompareStrings(Collation, Word, Prefix, PartialLength, false) == 0;
}

std::unique_ptr<TORVWordList> TORVWordList::Difference(const TORVWordList& CompareWordList) const {
  auto Result = std::make_unique<TORVWordList>(FCollation);
  for (const auto& Word : FWords) {
    std::size_t Index;
    // Equality is judged under the other list's collation, whereas the result is ordered under
    // this one's. CAT, DOG against DOG, FOX leaves CAT.
    if (!CompareWordList.Find(Word->GetValue(), 0, Index)) Result->Add(Word->GetValue());
  }
  return Result;
}

void TORVWordList::Sort() {
  // Orders by the same comparison as Find, which the binary search needs. Equal words brought in
  // by SetWords are not merged.
  std::sort(FWords.begin(), FWords.end(), [this](const auto& A, const auto& B) {
    return CompareStrings(FCollation, A->GetValue(), B->GetValue(), 0, false) < 0;
  });
}

bool TORVWordList::ContainsWildcardWords() const {
  // Reads the flags SetValue stored, without scanning text; an empty list gives false.
  return std::any_of(FWords.begin(), FWords.end(), [](const auto& W) { return W->GetContainsWildCard(); });
}

bool TORVWordList::ContainsEndingWildcardWords() const {
  return std::any_of(FWords.begin(), FWords.end(), [](const auto& W) { return W->GetContainsEndingWildCard(); });
}

TORVString TORVWordList::ConvertToString(std::u16string_view Separator) const {
  TORVString Result;
  for (std::size_t I = 0; I < FWords.size(); ++I) {
    // The separator goes between words only, never before the first or after the last.
    if (I > 0) Result += Separator;
    Result += FWords[I]->GetValue();
  }
  return Result;
}

void TORVWordList::ConvertFromString(const TORVString& Value, std::u16string_view Separator) {
  // Adds to what the list already holds. DOG, CAT, DOG read into an empty list gives CAT, DOG.
  // Extract has to shorten Rest on every call, or the loop would not end.
  TORVString Rest = Value;
  while (!Rest.empty()) Add(Extract(Rest, Separator));
}

// ---------------------------------------------------------------------------
// Text-index words

namespace {

constexpr std::u16string_view KStopWords[] = {
    u"ABOUT",     u"ABOVE",      u"AFAIK",     u"ALL",       u"ALONG",     u"ALSO",      u"ALTHOUGH",
    u"AND",       u"ARE",        u"ARENT",     u"BECAUSE",   u"BEEN",      u"BTW",       u"BUT",
    u"CAN",       u"CANNOT",     u"CANT",      u"COULD",     u"COULDNT",   u"DID",       u"DIDNT",
    u"DOES",      u"DOESNT",     u"DUH",       u"EITHER",    u"ETC",       u"EVEN",      u"EVER",
    u"FOR",       u"FROM",       u"FURTHERMORE", u"FYI",     u"GET",       u"GETS",      u"GOT",
    u"GOTTEN",    u"HAD",        u"HADNT",     u"HARDLY",    u"HAS",       u"HASNT",     u"HAVING",
    u"HENCE",     u"HER",        u"HERE",      u"HEREBY",    u"HEREIN",    u"HEREOF",    u"HEREON",
    u"HERETO",    u"HEREWITH",   u"HERS",      u"HIM",       u"HIS",       u"HOW",       u"HOWEVER",
    u"IMHO",      u"IMO",        u"INTO",      u"ISNT",      u"ITS",       u"LOL",       u"MINE",
    u"NOR",       u"NOT",        u"ONTO",      u"OTHER",     u"OTOH",      u"OUR",       u"OURS",
    u"OUT",       u"OVER",       u"REALLY",    u"ROTFL",     u"SAID",      u"SAME",      u"SHE",
    u"SHOULD",    u"SHOULDNT",   u"SINCE",     u"SOMEWHAT",  u"SUCH",      u"THAN",      u"THAT",
    u"THATLL",    u"THATS",      u"THE",       u"THEIR",     u"THEIRS",    u"THEM",      u"THEN",
    u"THERE",     u"THEREBY",    u"THEREFORE", u"THEREFROM", u"THEREIN",   u"THEREOF",   u"THEREON",
    u"THERETO",   u"THEREWITH",  u"THESE",     u"THEY",      u"THEYLL",    u"THEYRE",    u"THIS",
    u"THOSE",     u"THROUGH",    u"THROUGHOUT", u"THUS",     u"TIA",       u"TOO",       u"UNDER",
    u"UNTIL",     u"UNTO",       u"UPON",      u"VERY",      u"WAS",       u"WASNT",     u"WERE",
    u"WERENT",    u"WHAT",       u"WHEN",      u"WHERE",     u"WHEREBY",   u"WHEREIN",   u"WHETHER",
    u"WHICH",     u"WHILE",      u"WHO",       u"WHOM",      u"WHOS",      u"WHOSE",     u"WHY",
    u"WITH",      u"WITHIN",     u"WITHOUT",   u"WONT",      u"WOULD",     u"WOULDNT",   u"YOU",
    u"YOULL",     u"YOUR",       u"YOURE",     u"YOURS"};

static_assert(std::size(KStopWords) == 144);
// The binary search for code order runs straight over this array, so a word put in at the wrong
// place must stop the build.
static_assert(std::is_sorted(std::begin(KStopWords), std::end(KStopWords)));

// Decodes the code point at I and the number of units it takes.
inline uint32_t CodePointAt(std::u16string_view Text, std::size_t I, std::size_t& Units) {
  const char16_t C = Text[I];
  if (IsHighSurrogate(C) && I + 1 < Text.size() && IsLowSurrogate(Text[I + 1])) {
    Units = 2;
    return SurrogatePairCodePoint(C, Text[I + 1]);
  }
  // A surrogate without its partner is returned as it stands and counts one unit, so a scan always
  // moves forward.
  Units = 1;
  return C;
}

}  // namespace

const std::vector<std::u16string_view>& StopWords() {
  // The views point into the static array, so they stay valid for the life of the program.
  static const std::vector<std::u16string_view> Words(std::begin(KStopWords), std::end(KStopWords));
  return Words;
}

namespace {

// The stop words in the order of a locale collation, which may differ from
// code order (digraphs, letters sorted apart). Built once per collation and
// never changed afterwards, so a returned list stays valid.
const std::vector<std::u16string_view>& StopWordsSortedFor(int32_t Collation) {
  static std::mutex Lock;
  static std::unordered_map<int32_t, std::unique_ptr<std::vector<std::u16string_view>>> Lists;
  // Held through the sort as well as the lookup, so a second thread asking for the same collation
  // waits and then finds the finished list.
  std::lock_guard<std::mutex> Guard(Lock);
  // A collation asked for the first time gets an empty pointer here, which marks its list as still
  // to be built.
  auto& List = Lists[Collation];
  if (!List) {
    List = std::make_unique<std::vector<std::u16string_view>>(std::begin(KStopWords), std::end(KStopWords));
    std::sort(List->begin(), List->end(), [Collation](std::u16string_view A, std::u16string_view B) {
      return CompareStrings(Collation, A, B, 0, false) < 0;
    });
  }
  return *List;
}

template <typename TIterator>
bool FindStopWord(int32_t Collation, TIterator Begin, TIterator End, std::u16string_view Word) {
  // Gives the first stop word not below Word, which may be a different word or the end; hence the
  // equality test. In code order CAT lands on COULD and is refused.
  const TIterator It = std::lower_bound(Begin, End, Word, [Collation](std::u16string_view Stop, std::u16string_view W) {
    return CompareStrings(Collation, Stop, W, 0, false) < 0;
  });
  return It != End && CompareStrings(Collation, *It, Word, 0, false) == 0;
}

}  // namespace

bool IsStopWord(int32_t Collation, std::u16string_view Word) {
  // The flags are cleared on a copy that serves to choose the list. The comparisons still get the
  // full Collation, so its flags count there.
  int32_t Locale = Collation;
  ClearLocaleFlags(Locale);
  // Code order, with or without the case map, is the order of the list.
  if (Locale == 0 || !PlatformLocaleKnown(Locale))
    return FindStopWord(Collation, std::begin(KStopWords), std::end(KStopWords), Word);
  const std::vector<std::u16string_view>& Sorted = StopWordsSortedFor(Collation);
  return FindStopWord(Collation, Sorted.begin(), Sorted.end(), Word);
}

// Collects letters until a separator, then lets Keep decide. Outside search mode, "of R2D2X, x"
// from position 1 drops "of" as too short, joins R, D and X across the digits, and returns RDX
// with Position 10, just after the comma. The next call drops the x and returns an empty text with
// Position 12.
TORVString GetNextTextIndexWord(int32_t Collation, std::u16string_view Text, int32_t& Position, bool SearchMode) {
  TORVString Word;
  bool Wildcard = false;
  std::size_t I = Position > 1 ? static_cast<std::size_t>(Position) - 1 : 0;
  // Decides at the end of a collected word whether it is returned.
  auto Keep = [&]() {
    if (Word.empty()) return false;
    // Comes before the length and stop word tests, so a short pattern such as A* is kept.
    if (SearchMode && Wildcard) return true;
    if (Word.size() >= 3 && !IsStopWord(Collation, Word)) return true;
    Word.clear();
    Wildcard = false;
    return false;
  };
  while (I < Text.size()) {
    std::size_t Units;
    const uint32_t Cp = CodePointAt(Text, I, Units);
    // Outside search mode a star falls through to the separator branch and ends the word.
    if (SearchMode && Cp == u'*') {
      Word.push_back(u'*');
      Wildcard = true;
    } else if (PlatformIsLetter(Cp) || PlatformIsMark(Cp)) {
      Word.append(Text.substr(I, Units));
    } else if (!PlatformIsDigit(Cp)) {
      // Steps past the separator first, so that Position points behind it when a word is returned.
      I += Units;
      if (Keep()) {
        Position = static_cast<int32_t>(I) + 1;
        return Word;
      }
      continue;
    }
    I += Units;
  }
  // Set even when a last word is still returned, so the following call finds nothing to scan and
  // gives the empty text that ends a caller's loop.
  Position = static_cast<int32_t>(Text.size()) + 1;
  return Keep() ? Word : TORVString();
}

// ---------------------------------------------------------------------------
// Identifiers and character checks

namespace {

// A letter or "_" first, then only characters of Rest.
bool ValidName(std::u16string_view S, const TORVCharSet& Rest) {
  // The empty test must come first: both S[0] and begin() + 1 need at least one character.
  if (S.empty() || !AlphaChars().CharInSet(S[0])) return false;
  return std::all_of(S.begin() + 1, S.end(), [&Rest](char16_t C) { return Rest.CharInSet(C); });
}

}  // namespace

bool ValidIdentifier(std::u16string_view S) { return ValidName(S, IdentifierChars()); }

bool ValidSecurityIdentifier(std::u16string_view S) { return ValidName(S, SecurityIdentifierChars()); }

TORVString MakeValidIdentifier(std::u16string_view S) {
  TORVString Result(S);
  MakeValidIdentifierInPlace(Result);
  return Result;
}

void MakeValidIdentifierInPlace(TORVString& S) {
  // Each class is asked for once: a temporary table's internal name runs to
  // some forty units, and every ask goes through the classes' guard.
  const TORVCharSet& Alpha = AlphaChars();
  const TORVCharSet& Rest = IdentifierChars();
  // Replaces unit by unit, so the length never changes: 2ND becomes _ND. An empty text stays
  // empty, which ValidIdentifier refuses.
  for (std::size_t I = 0; I < S.size(); ++I) {
    const TORVCharSet& Chars = I == 0 ? Alpha : Rest;
    if (!Chars.CharInSet(S[I])) S[I] = u'_';
  }
}

// Uses the same set as the first character of a name in ValidName, so the two tests agree.
bool IsAlpha(char16_t Value) { return AlphaChars().CharInSet(Value); }
bool IsNumeric(char16_t Value) { return NumericChars().CharInSet(Value); }
bool IsAlphaNumeric(char16_t Value) { return IsAlpha(Value) || IsNumeric(Value); }
bool IsNonPrintable(char16_t Value) { return NonPrintableChars().CharInSet(Value); }
// Line feed or carriage return; a CR LF pair therefore matches twice.
bool IsLineFeed(char16_t Value) { return Value == 10 || Value == 13; }
bool IsSign(char16_t Value) { return Value == u'+' || Value == u'-'; }
// Either case, as in 1E5 and 1e5.
bool IsExponent(char16_t Value) { return Value == u'E' || Value == u'e'; }

}  // namespace orv
