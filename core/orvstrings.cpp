/*
 * Keeps lists of strings and supplies the text helpers they and other code use: comparing,
 * quoting, replacing, padding, trimming and wrapping. The list methods that change the strings
 * finish by calling StringsModified, and SetCommaText and Load first build a vector of their own
 * and then hand it to Assign, so the list is replaced in one step with one notification. Look-ups
 * by text or by name go through CompareStrings and so through SameString, which ignores case and
 * trailing blanks. The free functions keep no state and, except for AppendString and Extract,
 * leave their arguments as they were. Positions they take or return as int32_t count from 1, with
 * 0 for not found.
 */
#include "core/orvstrings.h"

#include <algorithm>
#include <stdexcept>

#include "core/orvcollation.h"
#include "core/orvstream.h"

namespace orv {

// ---------------------------------------------------------------------------
// TORVStringsList

void TORVStringsList::CheckIndex(int32_t Index) const {
  // Indexes come from the engine's own code, never unchecked from input:
  // one outside the list is a broken internal contract.
  if (Index < 0 || Index >= GetCount()) throw std::out_of_range("string list index out of range");
}

// Count is the total number of strings wanted, not the number to add. The step handed to
// BlockOffset is at least 1, whatever GetExpandCount returns. Capacity only goes up here; a
// smaller Count returns at once.
void TORVStringsList::Grow(std::size_t Count) {
  if (Count <= FStrings.capacity()) return;
  FStrings.reserve(static_cast<std::size_t>(BlockOffset(static_cast<int32_t>(Count), std::max(GetExpandCount(), 1))));
}

const TORVString& TORVStringsList::GetStrings(int32_t Index) const {
  CheckIndex(Index);
  return FStrings[static_cast<std::size_t>(Index)];
}

// Notifies even when Value equals the string it replaces; nothing compares them first.
void TORVStringsList::SetStrings(int32_t Index, const TORVString& Value) {
  CheckIndex(Index);
  FStrings[static_cast<std::size_t>(Index)] = Value;
  StringsModified();
}

void TORVStringsList::Add(const TORVString& Value) {
  Grow(FStrings.size() + 1);
  FStrings.push_back(Value);
  StringsModified();
}

void TORVStringsList::Delete(int32_t Index) {
  CheckIndex(Index);
  FStrings.erase(FStrings.begin() + Index);
  StringsModified();
}

// Takes out only the first match: removing "a" from "A", "b", "a" leaves "b", "a". When nothing
// matches, StringsModified is not called.
bool TORVStringsList::Remove(const TORVString& Value) {
  const int32_t Index = IndexOf(Value);
  if (Index < 0) return false;
  Delete(Index);
  return true;
}

int32_t TORVStringsList::IndexOf(const TORVString& Value) const {
  for (std::size_t I = 0; I < FStrings.size(); ++I)
    if (CompareStrings(FStrings[I], Value)) return static_cast<int32_t>(I);
  return -1;
}

void TORVStringsList::Clear() {
  FStrings.clear();
  StringsModified();
}

// Assigning a list to itself returns before StringsModified, since nothing changes.
void TORVStringsList::Assign(const TORVStringsList& Source) {
  if (&Source == this) return;
  Assign(Source.FStrings);
}

void TORVStringsList::Assign(const std::vector<TORVString>& Source) {
  std::vector<TORVString> Copy(Source);  // Source may alias this list
  FStrings.clear();
  // Clearing a vector keeps its capacity, so this allocates only when the new list needs more room
  // than the old one had.
  Grow(Copy.size());
  for (auto& Item : Copy) FStrings.push_back(std::move(Item));
  StringsModified();
}

void TORVStringsList::AssignTo(std::vector<TORVString>& Dest) const {
  Dest.clear();
  // Gives Dest this list's capacity and not just its count, so strings can be appended to it
  // without an immediate reallocation when the list has room to spare.
  Dest.reserve(FStrings.capacity());
  Dest.insert(Dest.end(), FStrings.begin(), FStrings.end());
}

// The one test of equality behind IndexOf, GetValue and SetValue; a change here changes how
// strings and names are found in all three.
bool TORVStringsList::CompareStrings(const TORVString& S1, const TORVString& S2) const {
  return SameString(S1, S2);
}

// The first equals sign divides name from value, so "a=b=c" has the name "a" and the value "b=c".
// A string without one has both an empty name and an empty value.
TORVString TORVStringsList::ParseName(const TORVString& S) const {
  const std::size_t Pos = S.find(u'=');
  return Pos == TORVString::npos ? TORVString() : S.substr(0, Pos);
}

TORVString TORVStringsList::ParseValue(const TORVString& S) const {
  const std::size_t Pos = S.find(u'=');
  return Pos == TORVString::npos ? TORVString() : S.substr(Pos + 1);
}

TORVString TORVStringsList::GetName(int32_t Index) const { return ParseName(GetStrings(Index)); }

TORVString TORVStringsList::GetValueFromIndex(int32_t Index) const { return ParseValue(GetStrings(Index)); }

// The first matching name wins. An empty result means either that no name matched or that the
// value is empty; callers that must tell these apart need another test.
TORVString TORVStringsList::GetValue(const TORVString& Name) const {
  for (const TORVString& Item : FStrings)
    if (CompareStrings(ParseName(Item), Name)) return ParseValue(Item);
  return {};
}

// Changes the first string with that name and never adds one: for an unknown name the list stays
// as it is and StringsModified is not called.
void TORVStringsList::SetValue(const TORVString& Name, const TORVString& Value) {
  for (TORVString& Item : FStrings) {
    TORVString ItemName = ParseName(Item);
    if (CompareStrings(ItemName, Name)) {
      // The name keeps the spelling it has in the list, not the one asked for: setting "PATH" to
      // "x" turns "Path=y" into "Path=x".
      Item = ItemName + u"=" + Value;
      StringsModified();
      return;
    }
  }
}

TORVString TORVStringsList::GetText() const { return StringsArrayToString(FStrings, GetCount()); }

// Quotes each string, needed or not, so that commas, blanks, quotes and empty strings come back
// unchanged from SetCommaText: the strings a and b"c give "a","b""c".
TORVString TORVStringsList::GetCommaText() const {
  TORVString Result;
  for (std::size_t I = 0; I < FStrings.size(); ++I) {
    if (I > 0) Result.push_back(u',');
    Result += QuotedString(FStrings[I], u'"');
  }
  return Result;
}

// Accepts quoted and bare items mixed. For "a""b",c the quoted scan stops at offset 5, the raw
// item is a""b, the comma at 6 is skipped and c is read from 7; ConvertQuotes then makes the first
// item a"b. Blanks around bare items are kept. Empty text gives an empty list, and a comma at the
// very end adds no empty item.
void TORVStringsList::SetCommaText(const TORVString& Value) {
  std::vector<TORVString> Items;
  const std::size_t Length = Value.size();
  std::size_t Pos = 0;
  while (Pos < Length) {
    TORVString Item;
    if (Value[Pos] == u'"') {
      // Runs to the next double quote that is not one of a doubled pair.
      std::size_t End = Pos + 1;
      while (End < Length) {
        if (Value[End] == u'"') {
          if (End + 1 < Length && Value[End + 1] == u'"') {
            // Both quotes of the pair are passed together, or the second would be taken for the
            // closing quote. The pair stays in the item until ConvertQuotes reduces it.
            End += 2;
            continue;
          }
          break;
        }
        ++End;
      }
      // Without a closing quote End has reached Length, and the item is the rest of the text.
      Item = Value.substr(Pos + 1, End - Pos - 1);
      Pos = End + 1;  // past the closing quote (or the end)
      if (Pos < Length && Value[Pos] == u',') ++Pos;
    } else {
      std::size_t End = Value.find(u',', Pos);
      if (End == TORVString::npos) End = Length;
      Item = Value.substr(Pos, End - Pos);
      // May land one past Length after the last item; the loop condition accepts that and ends.
      Pos = End + 1;
    }
    Items.push_back(ConvertQuotes(u'"', Item));
  }
  Assign(Items);
}

// Puts quotes around the value only when it holds a double quote, a comma, or a blank or control
// character. Without a double quote ExpandQuotes changes nothing, so an unquoted result equals
// Value; an empty value stays empty.
TORVString TORVStringsList::GetCommaString(const TORVString& Value) const {
  bool Quote = false;
  for (char16_t C : Value)
    if (C == u'"' || C == u',' || C <= 32) {
      Quote = true;
      break;
    }
  TORVString Expanded = ExpandQuotes(u'"', Value);
  return Quote ? u"\"" + Expanded + u"\"" : Expanded;
}

void TORVStringsList::Save(TORVMemoryStream& Stream) const {
  // The string count comes first because Load reads it to know how many strings follow. In a
  // Unicode stream a list holding just "ab" takes 12 bytes: 4 for the count, 4 for the length
  // prefix and 4 for two UTF-16 units.
  Stream.WriteInteger(GetCount());
  for (const TORVString& Item : FStrings) Stream.WriteString(Item, 0, false, 0);
}

// Replaces the list with what could be read, even if that is fewer strings than the count
// promises. A zero or negative count empties it. No memory is reserved from the count, so a wrong
// one costs nothing by itself.
void TORVStringsList::Load(TORVMemoryStream& Stream) {
  std::vector<TORVString> Items;
  const int32_t Count = Stream.ReadInteger();
  for (int32_t I = 0; I < Count; ++I) {
    // Every string has at least its count prefix; a stream that ends early
    // or cannot hold strings gives no further items.
    const int64_t Before = Stream.GetPosition();
    if (Stream.GetAvailable() < 4) break;
    TORVString Item;
    Stream.ReadString(Item, false, 0);
    // A stream whose character set is neither ANSI nor Unicode leaves the position where it was;
    // without this test the loop would add empty strings up to Count.
    if (Stream.GetPosition() == Before) break;
    Items.push_back(std::move(Item));
  }
  Assign(Items);
}

// ---------------------------------------------------------------------------
// Lengths, positions and comparisons

int32_t TrimmedStringLength(std::u16string_view S) {
  return TrimmedStringLength(S.data(), static_cast<int32_t>(S.size()));
}

namespace {

// Only the blank, code 32, is trimmed; tabs and line breaks count as text. A text of blanks alone
// gives 0.
template <typename TChar>
int32_t TrimmedLength(const TChar* S, int32_t Length) {
  while (Length > 0 && S[Length - 1] == 32) --Length;
  return Length;
}

}  // namespace

int32_t TrimmedStringLength(const uint8_t* S, int32_t Length) { return TrimmedLength(S, Length); }

int32_t TrimmedStringLength(const char16_t* S, int32_t Length) { return TrimmedLength(S, Length); }

int32_t StringPos(std::u16string_view SubStr, std::u16string_view S) {
  // A search for an empty text would succeed at offset 0 and give 1; here it counts as not found.
  if (SubStr.empty()) return 0;
  const std::size_t Pos = S.find(SubStr);
  return Pos == std::u16string_view::npos ? 0 : static_cast<int32_t>(Pos) + 1;
}

// Finds the last occurrence but still counts from the front: "a" in "aba" gives 3.
int32_t RPos(std::u16string_view SubStr, std::u16string_view S) {
  if (SubStr.empty()) return 0;
  const std::size_t Pos = S.rfind(SubStr);
  return Pos == std::u16string_view::npos ? 0 : static_cast<int32_t>(Pos) + 1;
}

bool SameString(std::u16string_view S1, std::u16string_view S2) {
  // Case mapping keeps every unit in its place, so texts of other lengths
  // (without their trailing blanks) never match: most names that a look-up
  // passes over are told apart here without mapping a character. Texts of
  // one length compare whole: where one has a trailing blank the other has
  // a unit that no case maps to a blank, or a blank as well.
  std::size_t Length = S1.size();
  if (Length != S2.size()) {
    // Decides whether only blanks make the lengths differ: "abc" and "abc  " both trim to 3 and go
    // on, while "abc" and "abd e" stop here with 3 against 5.
    const int32_t Trimmed = TrimmedLength(S1.data(), static_cast<int32_t>(S1.size()));
    if (Trimmed != TrimmedLength(S2.data(), static_cast<int32_t>(S2.size()))) return false;
    Length = static_cast<std::size_t>(Trimmed);
  }
  // Equal units map equally, and a unit outside a surrogate pair maps through
  // the table alone (ASCII to its ASCII capital); a pair maps as a whole, so
  // a difference next to a surrogate is left to the full comparison, which
  // maps unit by unit in place as well and so fails wherever a unit here
  // does: the order of the units asked does not change the answer. Names
  // made from a prefix and a number (temporary tables, their files,
  // generated constraint names) differ at their ends, so the ends go first.
  const char16_t* Map = nullptr;
  for (std::size_t I = Length; I-- > 0;) {
    const char16_t C1 = S1[I];
    const char16_t C2 = S2[I];
    if (C1 == C2) continue;
    if (C1 < 128 && C2 < 128) {
      // Setting bit 32 folds ASCII capitals onto small letters, but also pairs signs such as @
      // with the backquote. The range test turns those away, so only letters may differ in that
      // bit.
      if ((C1 | 32) != (C2 | 32) || (C1 | 32) < u'a' || (C1 | 32) > u'z') return false;
      continue;
    }
    if (IsSurrogate(C1) || IsSurrogate(C2)) return CompareStringsOrdinal(S1, S2, 0, true) == 0;
    // Fetched only at the first differing pair with a unit beyond ASCII, so plain ASCII names
    // never need the map.
    if (Map == nullptr) Map = UnicodeUpperCharMap();
    if (Map[C1] != Map[C2]) return false;
  }
  return true;
}

// Texts that SameString holds equal get the same key, so unequal keys rule a match out. Equal keys
// prove nothing and still need SameString. A change to what SameString ignores must be made here
// too.
uint32_t SameStringKey(std::u16string_view S) {
  // Made of what SameString holds equal place by place: the length without
  // trailing blanks and each unit's capital from the one map; a unit of a
  // surrogate pair counts as one value, since a pair maps only to a pair
  // and the comparison of pairs is left to the full comparison.
  const int32_t Length = TrimmedLength(S.data(), static_cast<int32_t>(S.size()));
  const char16_t* Map = UnicodeUpperCharMap();
  uint32_t Key = 2166136261U ^ static_cast<uint32_t>(Length);
  for (int32_t I = 0; I < Length; ++I) {
    const char16_t C = S[static_cast<std::size_t>(I)];
    Key = (Key ^ (IsSurrogate(C) ? 0xD800U : static_cast<uint32_t>(Map[C]))) * 16777619U;
  }
  // Zero is never returned, which leaves it free to mean that no key has been computed.
  return Key == 0 ? 1 : Key;
}

bool SameStringSensitive(std::u16string_view S1, std::u16string_view S2) {
  return CompareStringsOrdinal(S1, S2, 0, false) == 0;
}

int32_t CompareString(std::u16string_view S1, std::u16string_view S2) { return CompareStringsOrdinal(S1, S2, 0, true); }

int32_t CompareStringSensitive(std::u16string_view S1, std::u16string_view S2) {
  return CompareStringsOrdinal(S1, S2, 0, false);
}

// ---------------------------------------------------------------------------
// Quoting

TORVString QuotedString(std::u16string_view S, char16_t QuoteChar) {
  TORVString Result(1, QuoteChar);
  Result += ExpandQuotes(QuoteChar, S);
  Result.push_back(QuoteChar);
  return Result;
}

// ConvertQuotes undoes this: a"b becomes a""b and back again. The closing and opening quotes are
// not added here; QuotedString does that.
TORVString ExpandQuotes(char16_t QuoteChar, std::u16string_view S) {
  TORVString Result;
  Result.reserve(S.size() + 2);
  for (char16_t C : S) {
    Result.push_back(C);
    if (C == QuoteChar) Result.push_back(C);
  }
  return Result;
}

TORVString ConvertQuotes(char16_t QuoteChar, std::u16string_view S) {
  // Each doubled quote becomes one: a run of three leaves two.
  TORVString Result;
  Result.reserve(S.size());
  for (std::size_t I = 0; I < S.size(); ++I) {
    Result.push_back(S[I]);
    // Skips the second quote of a pair so it cannot start another pair. A single quote is kept as
    // it is.
    if (S[I] == QuoteChar && I + 1 < S.size() && S[I + 1] == QuoteChar) ++I;
  }
  return Result;
}

// Makes a quoted literal in which control characters other than line feed and carriage return
// stand outside the quotes as decimal codes: a, tab, b becomes 'a'+#9+'b'. Single quotes inside
// are doubled.
TORVString ConvertToLiteral(std::u16string_view S) {
  TORVString Result(1, u'\'');
  for (char16_t C : S) {
    if (C == u'\'') {
      Result += u"''";
    } else if (C < 32 && C != 10 && C != 13) {
      Result += u"'+#";
      for (char Ch : std::to_string(static_cast<int>(C))) Result.push_back(static_cast<char16_t>(Ch));
      Result += u"+'";
    } else {
      Result.push_back(C);
    }
  }
  Result.push_back(u'\'');
  return Result;
}

TORVString EscapeXMLString(std::u16string_view S) {
  TORVString Result;
  Result.reserve(S.size());
  for (char16_t C : S) {
    switch (C) {
      case u'"': Result += u"&quot;"; break;
      case u'&': Result += u"&amp;"; break;
      case u'\'': Result += u"&apos;"; break;
      case u'<': Result += u"&lt;"; break;
      case u'>': Result += u"&gt;"; break;
      default: Result.push_back(C);
    }
  }
  return Result;
}

// Goes through the text once and does not look again at what it has produced, so &amp;lt; gives
// &lt; and not a bare less-than sign. An ampersand that starts none of the five names, as in a
// numeric reference, is copied unchanged.
TORVString UnEscapeXMLString(std::u16string_view S) {
  struct TEntity {
    std::u16string_view Name;
    char16_t Char;
  };
  static constexpr TEntity Entities[] = {
      {u"amp", u'&'}, {u"apos", u'\''}, {u"gt", u'>'}, {u"lt", u'<'}, {u"quot", u'"'}};
  TORVString Result;
  Result.reserve(S.size());
  std::size_t I = 0;
  while (I < S.size()) {
    if (S[I] == u'&') {
      bool Replaced = false;
      for (const TEntity& Entity : Entities) {
        if (S.substr(I + 1, Entity.Name.size()) == Entity.Name) {
          Result.push_back(Entity.Char);
          // The entity and the one character after it (its semicolon).
          I = std::min(S.size(), I + 1 + Entity.Name.size() + 1);
          Replaced = true;
          break;
        }
      }
      if (Replaced) continue;
    }
    Result.push_back(S[I]);
    ++I;
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Case, building and replacing

TORVString UpperCaseString(std::u16string_view S) { return UpperString(0, S); }

// Capitalizes the first character and those that follow a character in SpaceChars. The others are
// kept, not lowered, so "mcDONALD" becomes "McDONALD".
TORVString ProperCaseString(std::u16string_view S) {
  const char16_t* Map = UpperCharMap();
  const TORVCharSet& Spaces = SpaceChars();
  TORVString Result(S);
  for (std::size_t I = 0; I < Result.size(); ++I)
    if (I == 0 || Spaces.CharInSet(S[I - 1])) Result[I] = Map[Result[I]];
  return Result;
}

void AppendString(std::u16string_view Value, TORVString& Builder, std::u16string_view Separator) {
  // The separator depends on Builder, not on Value: an empty first value leaves no leading
  // separator behind, while an empty later value still adds one.
  if (!Builder.empty()) Builder += Separator;
  Builder += Value;
}

TORVString ReplaceString(std::u16string_view S, std::u16string_view OldPattern, std::u16string_view NewPattern,
                         bool IgnoreCase) {
  // An empty pattern would be found at Start again and again without moving it, and the loop would
  // never end.
  if (OldPattern.empty()) return TORVString(S);
  // Case maps keep lengths, so positions found in the mapped text hold in S.
  TORVString MappedText, MappedPattern;
  std::u16string_view Text = S, Pattern = OldPattern;
  if (IgnoreCase) {
    MappedText = UpperStringOrdinal(S);
    MappedPattern = UpperStringOrdinal(OldPattern);
    Text = MappedText;
    Pattern = MappedPattern;
  }
  TORVString Result;
  std::size_t Start = 0;
  for (;;) {
    const std::size_t Pos = Text.find(Pattern, Start);
    if (Pos == std::u16string_view::npos) break;
    // The search runs on the mapped text but the copy is taken from S, so the parts between
    // matches keep their case.
    Result += S.substr(Start, Pos - Start);
    Result += NewPattern;
    // Continues after the match in the source, so the new text is never searched itself. Replacing
    // "aa" by "b" in "aaa" gives "ba".
    Start = Pos + Pattern.size();
  }
  Result += S.substr(Start);
  return Result;
}

TORVString ReplaceWord(std::u16string_view S, std::u16string_view Word, int32_t Position,
                       std::u16string_view NewWord) {
  TORVString Result(S);
  // Position counts from 1, and one past the end is allowed and appends NewWord. Other positions
  // return S unchanged.
  if (Position < 1 || static_cast<std::size_t>(Position) > Result.size() + 1) return Result;
  const std::size_t At = static_cast<std::size_t>(Position) - 1;
  // Only the length of Word matters; whether it really stands at this place is not checked. The
  // erase stops at the end of the text.
  Result.erase(At, Word.size());
  Result.insert(At, NewWord);
  return Result;
}

// ---------------------------------------------------------------------------
// Padding and trimming

TORVString PadL(std::u16string_view S, int32_t Width, char16_t PadChar) {
  const std::size_t Target = static_cast<std::size_t>(std::max(Width, 0));
  // A text longer than Width is cut to its first Width characters, so the result has exactly that
  // length. PadInteger differs here: it returns a longer text whole.
  if (S.size() >= Target) return TORVString(S.substr(0, Target));
  return TORVString(Target - S.size(), PadChar) + TORVString(S);
}

TORVString PadInteger(std::u16string_view S, int32_t Width) {
  const std::size_t Target = static_cast<std::size_t>(std::max(Width, 0));
  if (S.size() >= Target) return TORVString(S);
  return TORVString(Target - S.size(), u'0') + TORVString(S);
}

// Only adds zeros and never cuts or rounds. With two decimals and a point as separator, "7"
// becomes "7.00", "1.5" becomes "1.50" and "1.234" stays.
TORVString PadDecimal(std::u16string_view S, int32_t Decimals, char16_t Separator) {
  TORVString Result(S);
  std::size_t Pos = Result.rfind(Separator);
  if (Pos == TORVString::npos) {
    Result.push_back(Separator);
    Pos = Result.size() - 1;
  }
  const std::size_t Wanted = static_cast<std::size_t>(std::max(Decimals, 0));
  const std::size_t Have = Result.size() - Pos - 1;
  if (Have < Wanted) Result.append(Wanted - Have, u'0');
  return Result;
}

// The last Count characters, or all of S when it is shorter; a negative Count gives an empty text.
TORVString RCopy(std::u16string_view S, int32_t Count) {
  const std::size_t Taken = std::min(S.size(), static_cast<std::size_t>(std::max(Count, 0)));
  return TORVString(S.substr(S.size() - Taken));
}

TORVString LTrimString(std::u16string_view S, char16_t Char) {
  std::size_t I = 0;
  while (I < S.size() && S[I] == Char) ++I;
  return TORVString(S.substr(I));
}

TORVString RTrimString(std::u16string_view S, char16_t Char) {
  std::size_t N = S.size();
  while (N > 0 && S[N - 1] == Char) --N;
  return TORVString(S.substr(0, N));
}

TORVString AllTrimString(std::u16string_view S, char16_t Char) { return RTrimString(LTrimString(S, Char), Char); }

TORVString LTrimString(std::u16string_view S, std::u16string_view SubStr) {
  // An empty SubStr matches any text and removes nothing, so the loop below would not end.
  // RTrimString needs the same test.
  if (SubStr.empty()) return TORVString(S);
  while (S.substr(0, SubStr.size()) == SubStr) S.remove_prefix(SubStr.size());
  return TORVString(S);
}

TORVString RTrimString(std::u16string_view S, std::u16string_view SubStr) {
  if (SubStr.empty()) return TORVString(S);
  while (S.size() >= SubStr.size() && S.substr(S.size() - SubStr.size()) == SubStr)
    S.remove_suffix(SubStr.size());
  return TORVString(S);
}

TORVString AllTrimString(std::u16string_view S, std::u16string_view SubStr) {
  return RTrimString(LTrimString(S, SubStr), SubStr);
}

// Blanks go first and whole CR LF pairs second, with no second round: blanks that lay inside the
// line breaks stay. The result points into the memory of S and is valid only as long as that is;
// TrimString returns a copy instead.
std::u16string_view TrimStringView(std::u16string_view S) {
  std::u16string_view T = S;
  while (!T.empty() && T.front() == u' ') T.remove_prefix(1);
  while (!T.empty() && T.back() == u' ') T.remove_suffix(1);
  while (T.substr(0, 2) == u"\r\n") T.remove_prefix(2);
  while (T.size() >= 2 && T.substr(T.size() - 2) == u"\r\n") T.remove_suffix(2);
  return T;
}

TORVString TrimString(std::u16string_view S) { return TORVString(TrimStringView(S)); }

// The last character is never removed, so "000" gives "0" and "007" gives "7".
TORVString TrimInteger(std::u16string_view S) {
  std::size_t I = 0;
  while (I + 1 < S.size() && S[I] == u'0') ++I;
  return TORVString(S.substr(I));
}

TORVString Replicate(std::u16string_view S, int32_t Count) {
  TORVString Result;
  if (Count <= 0) return Result;
  Result.reserve(S.size() * static_cast<std::size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) Result += S;
  return Result;
}

// ---------------------------------------------------------------------------
// Wrapping, counting and extracting

TORVString WrapString(std::u16string_view S, std::u16string_view LineBreak, std::u16string_view BreakChars,
                      int32_t MaxLineLength, bool ForceBreak) {
  TORVString Result;
  Result.reserve(S.size() + S.size() / 16 + LineBreak.size());
  int32_t LineLength = 0;
  bool HaveBreak = false;
  std::size_t BreakPos = 0;  // position of the remembered break character in Result
  for (char16_t C : S) {
    if (C == 10 || C == 13) LineLength = 0;
    const std::size_t Current = Result.size();  // where C goes
    if (BreakChars.find(C) != std::u16string_view::npos) {
      HaveBreak = true;
      BreakPos = Current;
    }
    // A full line alone does not break. With no break character remembered and ForceBreak off, the
    // line runs on until a break character comes.
    if (LineLength >= MaxLineLength && (HaveBreak || ForceBreak)) {
      if (HaveBreak && BreakPos != Current) {
        Result.push_back(C);
        // The remembered character is replaced, not kept: with a limit of 5 and the blank as break
        // character, "ab cdef" breaks at the blank once e arrives.
        Result.replace(BreakPos, 1, LineBreak);
        LineLength = static_cast<int32_t>(Current - BreakPos);
      } else if (HaveBreak && !ForceBreak) {
        Result += LineBreak;  // the break character gives way to the line break
        LineLength = 0;
      } else {
        Result.push_back(C);
        Result += LineBreak;
        LineLength = 0;
      }
      // BreakPos is used up: its character is gone, and a LineBreak of another length has shifted
      // what follows it.
      HaveBreak = false;
    } else {
      Result.push_back(C);
    }
    ++LineLength;
  }
  return Result;
}

int32_t Occurs(std::u16string_view SubStr, std::u16string_view S) {
  // Besides having no useful count, an empty SubStr would be found at the same place forever.
  if (SubStr.empty()) return 0;
  int32_t Count = 0;
  std::size_t Pos = S.find(SubStr);
  while (Pos != std::u16string_view::npos) {
    ++Count;
    // Continues behind the match, so overlaps are not counted: "aa" occurs once in "aaa".
    Pos = S.find(SubStr, Pos + SubStr.size());
  }
  return Count;
}

// Takes the first piece off S, so repeated calls walk through a list: "a,b,c" returns "a" and
// leaves "b,c". Both "a" and "a," leave S empty, so a trailing delimiter cannot be told from none.
TORVString Extract(TORVString& S, std::u16string_view Delimiter) {
  const std::size_t Pos = Delimiter.empty() ? TORVString::npos : S.find(Delimiter);
  TORVString Result;
  if (Pos == TORVString::npos) {
    // No delimiter, or an empty one: the whole text is the last piece, and the swap leaves S
    // empty.
    Result.swap(S);
    return Result;
  }
  Result = S.substr(0, Pos);
  S.erase(0, Pos + Delimiter.size());
  return Result;
}

TORVString StringsArrayToString(const std::vector<TORVString>& Strings, int32_t Count) {
  TORVString Result;
  // Count is limited to the strings there are, and a negative one counts as 0. Line breaks stand
  // only between strings, so none follows the last.
  const auto N = std::min<std::size_t>(Strings.size(), static_cast<std::size_t>(std::max(Count, 0)));
  for (std::size_t K = 0; K < N; ++K) {
    if (K > 0) Result += u"\r\n";
    Result += Strings[K];
  }
  return Result;
}

}  // namespace orv
