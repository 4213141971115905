// The grouped and distinct builds of a query's static result: groups
// found through the result table's grouping index, or a map of their keys
// in front of it, and duplicates found through the distinct index, or the
// keys seen in front of it (the frame of the build is orvquerystatic.cpp).
//
// Design notes:
// 1. A grouped build whose grouping index holds integer columns alone
//    keeps a map from each group's key to its result row in front of the
//    index: two integer keys are one group exactly when their values are
//    equal, as the index compares them, so the map finds what the index
//    would and a row is read by its number instead of searched for. Past
//    a bound of mapped groups a key the map lacks is looked up in the index.
//    The first groups, up to a bound, wait in memory, each in a row of its
//    own that its aggregates accumulate in, and are written once the walk
//    ends, in the order they were met: each takes the number and row
//    identifier it would have taken if written at once, and a source row
//    costs no read and no rewrite of the result table. While groups wait,
//    a row whose grouping values are whole numbers of their columns' types
//    is keyed from the values themselves, which reach the group's row only
//    when they start it: an existing group's row already holds them. When
//    every other select item is COUNT, SUM, MIN or MAX over a whole-number
//    column (TNativeAggregate), a waiting group adds up in native numbers
//    that reach its row when it is written.
// 2. A distinct build keeps the keys it has seen, as bytes (a text's stored
//    characters), in front of the distinct index when every key column is
//    an integer or text column: a key whose bytes were seen is a duplicate
//    however the index compares (every comparison finds a value equal to
//    itself), so only a key never seen searches the index, which still
//    decides for keys that a collation makes equal.
// 3. The bounds of notes 1 and 2 are the manager's TORVStaticBuildBounds;
//    the maps are TKeyTable, an open-addressing table of key bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orvmemocast.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvindexes.h"
#include "catalog/orvrowvalues.h"
#include "core/orvcommon.h"
#include "core/orvreferencevalue.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvsessionmgr.h"
#include "core/orvstream.h"
#include "eval/orveval.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "exec/orvexeceval.h"
#include "exec/orvexecvalue.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "exec/orvquerymgr.h"
#include "exec/orvstaticbuild.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// The positions of an index's columns in a result row, when every one is
// an integer column (or, WithText, an integer or text column); empty
// otherwise.
std::vector<int32_t> KeyPositions(TORVIndex& Index, bool WithText) {
  std::vector<int32_t> Positions;
  TORVIndexColumns& Columns = *Index.GetIndexColumns();
  for (int32_t Key = 0; Key < Columns.GetCount(); ++Key) {
    TORVColumn* Source = Columns.GetIndexColumn(Key)->GetSourceColumn();
    const int32_t Type = Source != nullptr ? Source->GetDataType() : 0;
    if (!IsIntegerType(Type) && !(WithText && Type == dtCharacter)) return {};
    Positions.push_back(Source->GetPosition());
  }
  return Positions;
}

// A key's bytes, made anew at every row of a build: an append writes only
// the bytes appended, where a string's growth fills its room first, and
// the room stays from row to row. Named as a string's members, so that the
// key helpers below take either.
class TKeyBytes {
 public:
  void clear() { FSize = 0; }
  size_t size() const { return FSize; }
  const char* data() const { return FRoom.data(); }
  // Count more bytes at the end, for the caller to write.
  char* Extend(size_t Count) {
    if (FSize + Count > FRoom.size()) FRoom.resize(std::max(FRoom.size() * 2, FSize + Count + 64));
    char* At = FRoom.data() + FSize;
    FSize += Count;
    return At;
  }
  void append(const char* Bytes, size_t Count) {
    if (Count > 0) std::memcpy(Extend(Count), Bytes, Count);
  }
  void push_back(char Byte) { *Extend(1) = Byte; }
  operator std::string_view() const { return {FRoom.data(), FSize}; }

 private:
  std::vector<char> FRoom;
  size_t FSize = 0;
};

// A non-NULL text's key bytes: its mark, its length and its stored
// characters.
template <typename TKey>
void AppendStoredText(const uint8_t* Stored, int32_t Size, TKey& Key) {
  const uint64_t Length = Stored != nullptr && Size > 0 ? static_cast<uint64_t>(Size) : 0;
  char Head[1 + sizeof Length];
  Head[0] = '\2';
  std::memcpy(Head + 1, &Length, sizeof Length);
  Key.append(Head, sizeof Head);
  Key.append(reinterpret_cast<const char*>(Stored), Length);
}

// The bytes of a row's key: per column a NULL mark, then the value (text
// as its length and its stored characters, or its code units). Text is
// read into Text, kept by the caller across rows, so that a row costs no
// allocation. Null and Type are the value's, which the caller has read.
template <typename TKey>
void AppendKeyBytes(TORVValue& Value, bool Null, int32_t Type, TKey& Key, TORVString& Text) {
  auto Append = [&Key](const void* Bytes, size_t Size) { Key.append(static_cast<const char*>(Bytes), Size); };
  // The tag and the eight bytes after it (a number or a length) go in one
  // append: a build makes a key at every row.
  char Head[1 + sizeof(uint64_t)];
  auto AppendHead = [&](uint64_t Word) {
    std::memcpy(Head + 1, &Word, sizeof Word);
    Append(Head, sizeof Head);
  };
  // A text's stored characters, not a copy of its text: a key position of
  // a build reads them through one value, in one character set, at every
  // row, so equal characters are equal text.
  Head[0] = Null ? '\0' : Type == dtCharacter ? '\2' : '\1';
  if (Null) {
    Key.push_back(Head[0]);
    return;
  }
  if (IsIntegerType(Type)) {
    AppendHead(static_cast<uint64_t>(Value.GetAsLargeInt()));
    return;
  }
  if (Type == dtCharacter) {
    int32_t Size = 0;
    const uint8_t* Stored = Value.GetRawBytes(Size);
    AppendStoredText(Stored, Size, Key);
    return;
  }
  Text = Value.GetAsString();
  AppendHead(Text.size());
  Append(Text.data(), Text.size() * sizeof(char16_t));
}

// A text value's key bytes, as AppendKeyBytes makes them: a row value of
// a slot gives its null mark and its characters in one read of the slot,
// where the generic reads look the slot up once each.
template <typename TKey>
void AppendTextKeyBytes(TORVValue& Value, TKey& Key, TORVString& Text) {
  if (typeid(Value) == typeid(TORVStaticRowValue)) {
    const uint8_t* Stored = nullptr;
    int32_t Size = 0;
    if (static_cast<TORVStaticRowValue&>(Value).ReadNullOrRawBytes(Stored, Size))
      Key.push_back('\0');
    else
      AppendStoredText(Stored, Size, Key);
    return;
  }
  AppendKeyBytes(Value, Value.GetNull(), dtCharacter, Key, Text);
}

template <typename TKey>
void KeyBytes(TORVRowValues& Values, const std::vector<int32_t>& Positions, TKey& Key, TORVString& Text) {
  Key.clear();
  for (const int32_t Position : Positions) {
    TORVValue& Value = *Values.GetItems(Position);
    AppendKeyBytes(Value, Value.GetNull(), Value.GetDataType(), Key, Text);
  }
}

// The keys a build has met, as their bytes, each numbered in the order it
// was added. Open addressing over a power-of-two table of numbers, each
// key's hash kept beside its bytes: a row's lookup costs a hash of its key
// and, mostly, one comparison, where a node map divides by a prime and
// follows a pointer per key.
class TKeyTable {
 public:
  // The number of Key, or -1.
  int32_t Find(std::string_view Key, uint64_t Hash) const {
    if (FSlots.empty()) return -1;
    const size_t Mask = FSlots.size() - 1;
    for (size_t Slot = static_cast<size_t>(Hash) & Mask;; Slot = (Slot + 1) & Mask) {
      const uint32_t Entry = FSlots[Slot];
      if (Entry == 0) return -1;
      if (FHashes[Entry - 1] == Hash && Same(Entry - 1, Key)) return static_cast<int32_t>(Entry - 1);
    }
  }

  // Adds Key, which Find did not find; its number.
  int32_t Add(std::string_view Key, uint64_t Hash) {
    // At most half full, so that a probe ends soon on an empty slot.
    if ((FHashes.size() + 1) * 2 > FSlots.size()) Grow();
    const auto Number = static_cast<uint32_t>(FHashes.size());
    FHashes.push_back(Hash);
    FBytes.append(Key);
    FEnds.push_back(FBytes.size());
    Place(Number, Hash);
    return static_cast<int32_t>(Number);
  }

  size_t Size() const { return FHashes.size(); }

  static uint64_t HashOf(std::string_view Key) {
    // Sixteen bytes at a time, folded by one wide multiply; a long key (a
    // text) runs two such chains side by side, so that their multiplies
    // overlap instead of each waiting on the one before.
    constexpr uint64_t First = 0xa0761d6478bd642fULL;
    constexpr uint64_t Second = 0xe7037ed1a0b428dbULL;
    constexpr uint64_t Third = 0x8ebc6af09c88c6e3ULL;
    const auto Fold = [](uint64_t Left, uint64_t Right) {
      __extension__ using TWide = unsigned __int128;
      const TWide Product = static_cast<TWide>(Left) * Right;
      return static_cast<uint64_t>(Product) ^ static_cast<uint64_t>(Product >> 64);
    };
    const char* Bytes = Key.data();
    const size_t Size = Key.size();
    const auto Word = [Bytes](size_t At, size_t Count) {
      uint64_t Value = 0;
      std::memcpy(&Value, Bytes + At, Count);
      return Value;
    };
    uint64_t Hash = First ^ (Size * Second);
    size_t At = 0;
    if (Size > 16) {
      uint64_t Other = Hash ^ Third;
      for (; At + 32 <= Size; At += 32) {
        Hash = Fold(Word(At, 8) ^ Second, Word(At + 8, 8) ^ Hash);
        Other = Fold(Word(At + 16, 8) ^ Third, Word(At + 24, 8) ^ Other);
      }
      Hash ^= Other;
      for (; At + 16 < Size; At += 16) Hash = Fold(Word(At, 8) ^ Second, Word(At + 8, 8) ^ Hash);
    }
    // The last 1 to 16 bytes (none for an empty key); past 16 bytes, the
    // last 16 whole, overlapping bytes already folded: two fixed-size reads
    // instead of two copies of a length known only at run time.
    uint64_t Low = 0;
    uint64_t High = 0;
    if (Size > 16) {
      Low = Word(Size - 16, 8);
      High = Word(Size - 8, 8);
    } else {
      const size_t Rest = Size - At;
      Low = Word(At, std::min<size_t>(Rest, 8));
      High = Rest > 8 ? Word(At + 8, Rest - 8) : 0;
    }
    return Fold(Second ^ Size, Fold(Low ^ Second, High ^ Hash ^ Third));
  }

 private:
  bool Same(uint32_t Number, std::string_view Key) const {
    const size_t Begin = Number == 0 ? 0 : FEnds[Number - 1];
    const size_t Size = FEnds[Number] - Begin;
    return Size == Key.size() && std::memcmp(FBytes.data() + Begin, Key.data(), Size) == 0;
  }

  void Place(uint32_t Number, uint64_t Hash) {
    const size_t Mask = FSlots.size() - 1;
    size_t Slot = static_cast<size_t>(Hash) & Mask;
    while (FSlots[Slot] != 0) Slot = (Slot + 1) & Mask;
    FSlots[Slot] = Number + 1;
  }

  void Grow() {
    FSlots.assign(FSlots.empty() ? 64 : FSlots.size() * 2, 0);
    for (uint32_t Number = 0; Number < FHashes.size(); ++Number) Place(Number, FHashes[Number]);
  }

  // 0 for an empty slot, else a key's number plus 1.
  std::vector<uint32_t> FSlots;
  std::vector<uint64_t> FHashes;
  std::string FBytes;
  // Where each key's bytes end in FBytes.
  std::vector<size_t> FEnds;
};

// An aggregate of a waiting group kept as a whole number beside the
// group's row, instead of in the row's value through the evaluator: COUNT,
// SUM, MIN or MAX, not DISTINCT, over a column of a whole-number type (or
// COUNT(*)) into a whole-number item. It is written into the row when the
// group is, as the evaluator would have left it: a total beyond the
// item's type is never kept, and the row that would make one goes through
// the evaluator, which refuses it as it always does.
struct TNativeAggregate : TORVSeenReference {
  int32_t Item = 0;
  TORVTokenOperator Operator = toNONE;
  // Nil for COUNT(*).
  TORVExprToken* Argument = nullptr;
  int32_t ArgumentType = 0;
  int64_t Low = 0;
  int64_t High = 0;
};

// One running value: NULL until the first value that counts.
struct TNativeValue {
  int64_t Value = 0;
  bool Null = true;
};

bool WholeRange(int32_t Type, int64_t& Low, int64_t& High) {
  switch (Type) {
    case dtSmallInt:
      Low = std::numeric_limits<int16_t>::min();
      High = std::numeric_limits<int16_t>::max();
      return true;
    case dtInteger:
      Low = std::numeric_limits<int32_t>::min();
      High = std::numeric_limits<int32_t>::max();
      return true;
    case dtBigInt:
      Low = std::numeric_limits<int64_t>::min();
      High = std::numeric_limits<int64_t>::max();
      return true;
    default:
      return false;
  }
}

// The next running value of Aggregate after Value (nil for COUNT(*));
// False when it leaves the item's range or the value is not of the
// column's type, which the evaluator is left to answer.
bool NextNativeValue(const TNativeAggregate& Aggregate, TORVValue* Value, TNativeValue& Running) {
  if (Value == nullptr) {
    if (Running.Null) Running = {0, false};
    if (Running.Value >= Aggregate.High) return false;
    ++Running.Value;
    return true;
  }
  if (Value->GetNull()) {
    // COUNT of a NULL turns a NULL count into 0.
    if (Aggregate.Operator == toCOUNT && Running.Null) Running = {0, false};
    return true;
  }
  if (Aggregate.Operator == toCOUNT) return NextNativeValue(Aggregate, nullptr, Running);
  if (Value->GetDataType() != Aggregate.ArgumentType) return false;
  const int64_t Number = Value->GetAsLargeInt();
  switch (Aggregate.Operator) {
    case toSUM: {
      int64_t Total = 0;
      if (__builtin_add_overflow(Running.Null ? 0 : Running.Value, Number, &Total)) return false;
      if (Total < Aggregate.Low || Total > Aggregate.High) return false;
      Running = {Total, false};
      return true;
    }
    case toMIN:
      if (Running.Null || Number < Running.Value) Running = {Number, false};
      return true;
    case toMAX:
      if (Running.Null || Number > Running.Value) Running = {Number, false};
      return true;
    default:
      return false;
  }
}

}  // namespace

void TORVQueryManager::GetGroupedKeyValues(TORVRowValues* Into, bool Evaluate) {
  TORVRowValues& Values = Into != nullptr ? *Into : *FResultRowValues;
  TORVExprToken* GroupBy = SlotOf(FTokens, QueryGroupBySlot);
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  for (int32_t Number = 0; Number < StaticItemCount(GroupBy); ++Number) {
    TORVExprToken* Item = GroupedItem(GroupBy, Number);
    TORVExprToken* Expression = StaticExpressionOf(Item);
    if (Evaluate) EvaluateItem(Evaluator, Expression);
    Values.GetItems(Item->FPosition + 1)->Assign(*Expression->FValue);
  }
}

// A grouping item as a build's row loop reads it, found once for the
// walk: its expression, its result column's type, and the value its
// reference reads.
struct TGroupedKeyItem : TORVSeenReference {
  TORVExprToken* Expression = nullptr;
  int32_t ColumnType = 0;
};

// The grouping items evaluated, their values' key bytes into Key (as
// KeyBytes gives them from a result row's integer columns) when each is
// NULL or a whole number of its column's type; False, Key undefined,
// otherwise.
static bool GroupedKeyFromItems(TORVExprEvaluator& Evaluator, std::vector<TGroupedKeyItem>& Items, TKeyBytes& Key,
                                TORVString& Unused) {
  Key.clear();
  bool Keyed = true;
  for (TGroupedKeyItem& Item : Items) {
    EvaluateItem(Evaluator, Item.Expression);
    TORVValue& Value = ReadableValue(Item, *Item.Expression->FValue);
    // A value of another type than its column's becomes the column's on
    // assignment, which may round or cut it: only the column's value says
    // the key then.
    const int32_t Type = Value.GetDataType();
    const bool Null = Value.GetNull();
    Keyed = Keyed && (Null || (IsIntegerType(Type) && Type == Item.ColumnType));
    if (Keyed) AppendKeyBytes(Value, Null, Type, Key, Unused);
  }
  return Keyed;
}

bool TORVQueryManager::ExecuteStaticGrouped(bool WantProgress) {
  SetGroupBy();
  if (!SetupStaticExecution(WantProgress)) return false;
  NeedResultCompareRow();
  TORVTableManager& Manager = GetStaticResultTableManager();
  const std::vector<int32_t> Positions = KeyPositions(*FResultTable->GetIndexes().GetIndex(FResultIndex), false);
  // A mapped group's value, by its key's number: its row number in the
  // result table, or, while it waits in memory, -(1 + its place among the
  // waiting groups).
  TKeyTable Groups;
  std::vector<int32_t> Mapped;
  struct TWaitingGroup {
    int32_t Key;
    std::unique_ptr<TORVRowsetRow> Row;
  };
  std::vector<TWaitingGroup> Waiting;
  // A large object's value lives in its row value, not in the row's bytes:
  // such rows are written as they are made.
  bool Waits = !Positions.empty() && !FResultTable->GetColumns().GetHasBlobColumns();
  // The row values never stay on a waiting row, which goes with this call.
  struct TRebind {
    TORVRowsetRowValues& Values;
    TORVRowsetRow& Row;
    ~TRebind() { Values.SetRow(&Row); }
  } Rebind{*FResultRowValuesOwner, *FResultRow};
  // In the order they were met, so that each takes the number and row
  // identifier it would have taken if written at once.
  // The native aggregates of waiting group Place into its row.
  std::vector<TNativeAggregate> Natives;
  std::vector<TNativeValue> NativeValues;
  std::vector<TNativeValue> NextValues;
  bool Native = false;
  auto StoreNatives = [&](size_t Place) {
    FResultRowValuesOwner->SetRow(Waiting[Place].Row.get());
    for (size_t Number = 0; Number < Natives.size(); ++Number) {
      const TNativeValue& Running = NativeValues[Place * Natives.size() + Number];
      if (!Running.Null) FResultRowValues->GetItems(Natives[Number].Item + 1)->SetAsLargeInt(Running.Value);
    }
  };
  // From here on the groups' rows hold their aggregates themselves.
  auto EndNatives = [&] {
    if (!Native) return;
    Native = false;
    for (size_t Place = 0; Place < Waiting.size(); ++Place) StoreNatives(Place);
    NativeValues.clear();
  };
  auto WriteWaiting = [&] {
    EndNatives();
    for (TWaitingGroup& Group : Waiting) {
      Group.Row->SetNumber(0);
      FResultRowValuesOwner->SetRow(Group.Row.get());
      Mapped[static_cast<size_t>(Group.Key)] = InsertResultRow();
    }
    FResultRowValuesOwner->SetRow(FResultRow.get());
    FResultCompareRowValuesOwner->SetRow(FResultCompareRow.get());
    Waiting.clear();
    Waits = false;
  };
  // While groups wait, the result row holds NULL but in the grouping
  // items' places, which each row sets through the compare row's values
  // (the result row values stay on the groups' rows): a new group starts
  // as its copy.
  if (Waits) {
    ResetResultRow(*FResultRow, *FResultRowValues);
    FResultCompareRowValuesOwner->SetRow(FResultRow.get());
  }
  TKeyBytes Key;
  TORVString KeyText;
  // The grouping items' values give a key laid out as the index's columns
  // give it when the items are those columns in their order.
  std::vector<int32_t> ItemPositions;
  TORVExprToken* GroupBy = SlotOf(FTokens, QueryGroupBySlot);
  for (int32_t Number = 0; Number < StaticItemCount(GroupBy); ++Number)
    ItemPositions.push_back(GroupedItem(GroupBy, Number)->FPosition + 1);
  const bool KeyFromItems = ItemPositions == Positions;
  std::vector<TGroupedKeyItem> KeyItems;
  for (int32_t Number = 0; KeyFromItems && Number < StaticItemCount(GroupBy); ++Number) {
    TORVExprToken* Item = GroupedItem(GroupBy, Number);
    TGroupedKeyItem KeyItem;
    KeyItem.Expression = StaticExpressionOf(Item);
    KeyItem.ColumnType = FResultRowValues->GetItems(Item->FPosition + 1)->GetDataType();
    KeyItems.push_back(KeyItem);
  }
  // Native when every select item is a grouping column or such an
  // aggregate, which then adds up outside the row's values. Decided after
  // the first row, whose evaluation gives each node its value; the running
  // values start from what that row left in the groups' rows.
  bool NativesPlanned = !Waits;
  auto PlanNatives = [&] {
    NativesPlanned = true;
    if (!Waits) return;
    PrepareStaticItems();
    TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
    Native = true;
    for (int32_t Number = 0; Native && Number < StaticItemCount(Select); ++Number) {
      const TStaticItem& Known = FStaticItems[static_cast<size_t>(Number)];
      if (Known.GroupColumn) continue;
      TORVExprToken* Expression = StaticExpressionOf(Select->GetArgument(Number));
      TNativeAggregate Aggregate;
      Aggregate.Item = Number;
      Aggregate.Operator = StaticOperatorOf(Expression);
      TORVValue* Target = FResultRowValues->GetItems(Number + 1);
      auto* Reference = Expression != nullptr ? dynamic_cast<TORVReferenceValue*>(Expression->FValue.get()) : nullptr;
      Native = !Known.ReferencesSelect && Expression != nullptr && Expression->FTokenType == ttFUNCREF &&
               Expression->FTokenID == 0 &&
               (Aggregate.Operator == toCOUNT || Aggregate.Operator == toSUM || Aggregate.Operator == toMIN ||
                Aggregate.Operator == toMAX) &&
               Expression->GetNumArguments() == 1 && Reference != nullptr && Reference->GetValue() == Target &&
               WholeRange(Target->GetDataType(), Aggregate.Low, Aggregate.High);
      if (!Native) break;
      TORVExprToken* Argument = Expression->GetArgument(0);
      Native = Argument != nullptr && Argument->FTokenType == ttCOLUMNREF;
      if (!Native) break;
      if (Aggregate.Operator == toCOUNT) {
        // COUNT reads of its argument only whether it is NULL.
        if (Argument->FName != u"*") Aggregate.Argument = Argument;
      } else {
        Aggregate.Argument = Argument;
        Aggregate.ArgumentType = Argument->FDataType;
        int64_t Low = 0;
        int64_t High = 0;
        Native = WholeRange(Aggregate.ArgumentType, Low, High);
        // A SmallInt or Integer total adds the values as Integers, MIN and
        // MAX copy the value: both only for the types the native path
        // gives the same answer for.
        if (Aggregate.Operator == toSUM && Target->GetDataType() != dtBigInt)
          Native = Native && Aggregate.ArgumentType != dtBigInt;
        if (Aggregate.Operator == toMIN || Aggregate.Operator == toMAX)
          Native = Native && Aggregate.ArgumentType == Target->GetDataType();
      }
      if (Native) Natives.push_back(Aggregate);
    }
    if (!Native) return;
    NextValues.resize(Natives.size());
    NativeValues.resize(Waiting.size() * Natives.size());
    for (size_t Place = 0; Place < Waiting.size(); ++Place) {
      FResultRowValuesOwner->SetRow(Waiting[Place].Row.get());
      for (size_t Number = 0; Number < Natives.size(); ++Number) {
        TORVValue& Value = *FResultRowValues->GetItems(Natives[Number].Item + 1);
        TNativeValue& Running = NativeValues[Place * Natives.size() + Number];
        Running.Null = Value.GetNull();
        if (!Running.Null) Running.Value = Value.GetAsLargeInt();
      }
    }
  };
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  const bool Result = WalkStaticRows(
      WantProgress, false,
      [&] {
        if (Waits) {
          // Whole numbers of the columns' types say their key as they are;
          // the template row gets them only when they start a group.
          const bool FromItems = KeyFromItems && GroupedKeyFromItems(Evaluator, KeyItems, Key, KeyText);
          if (!FromItems) {
            GetGroupedKeyValues(FResultCompareRowValues, !KeyFromItems);
            KeyBytes(*FResultCompareRowValues, Positions, Key, KeyText);
          }
          const uint64_t Hash = TKeyTable::HashOf(Key);
          int32_t Group = Groups.Find(Key, Hash);
          const bool New = Group < 0;
          if (New) {
            if (FromItems) GetGroupedKeyValues(FResultCompareRowValues, false);
            std::unique_ptr<TORVRowsetRow> Row = Manager.CreateNewRow();
            Row->Assign(*FResultRow);
            // The number it will be written at, by which aggregates key
            // their sets of values.
            Row->SetNumber(Manager.RowsetManager()->GetLastNumber() + 1 + static_cast<int32_t>(Waiting.size()));
            Group = Groups.Add(Key, Hash);
            Waiting.push_back({Group, std::move(Row)});
            Mapped.push_back(-static_cast<int32_t>(Waiting.size()));
            if (Native) NativeValues.resize(NativeValues.size() + Natives.size());
          }
          const auto Place = static_cast<size_t>(-Mapped[static_cast<size_t>(Group)] - 1);
          if (Native) {
            // Every value first, so that a row the evaluator must answer
            // leaves the running values as they were.
            bool Kept = true;
            for (size_t Number = 0; Kept && Number < Natives.size(); ++Number) {
              TNativeAggregate& Aggregate = Natives[Number];
              TORVValue* Value = nullptr;
              if (Aggregate.Argument != nullptr) {
                EvaluateItem(Evaluator, Aggregate.Argument);
                Value = &ReadableValue(Aggregate, *Aggregate.Argument->FValue);
              }
              NextValues[Number] = NativeValues[Place * Natives.size() + Number];
              Kept = NextNativeValue(Aggregate, Value, NextValues[Number]);
            }
            if (Kept) {
              std::copy(NextValues.begin(), NextValues.end(),
                        NativeValues.begin() + static_cast<std::ptrdiff_t>(Place * Natives.size()));
              if (Waiting.size() >= FStaticBounds.WaitingGroups) WriteWaiting();
              return true;
            }
            EndNatives();
          }
          TORVRowsetRow* Row = Waiting[Place].Row.get();
          if (FResultRowValuesOwner->GetRow() != Row) FResultRowValuesOwner->SetRow(Row);
          // A group's row holds the value of each grouping column from its
          // first row, equal to this row's by the key.
          PopulateGroupedResultRow(false, !New);
          FEvaluator->GetExprEvaluator().CompleteAggregates();
          if (Waiting.size() >= FStaticBounds.WaitingGroups) WriteWaiting();
          if (!NativesPlanned) PlanNatives();
          return true;
        }
        ResetResultRow(*FResultRow, *FResultRowValues);
        GetGroupedKeyValues();
        bool Found = false;
        bool Keyed = false;
        uint64_t Hash = 0;
        if (!Positions.empty()) {
          KeyBytes(*FResultRowValues, Positions, Key, KeyText);
          Hash = TKeyTable::HashOf(Key);
          if (const int32_t Group = Groups.Find(Key, Hash); Group >= 0) {
            Found = Manager.GetRowByNumber(Mapped[static_cast<size_t>(Group)], *FResultRow);
            if (!Found) throw std::logic_error("static result: a mapped group's row is gone");
            Keyed = true;
          } else {
            Keyed = Groups.Size() < FStaticBounds.MappedKeys;
          }
        }
        if (!Keyed) Found = Manager.GetRowForKey(*FResultRow, *FResultRowValues, true, FResultIndex);
        FResultRowValuesOwner->SetRow(FResultRow.get());
        PopulateGroupedResultRow(false);
        if (Found) {
          UpdateLoadedResultRow();
        } else {
          const int32_t Number = InsertResultRow();
          if (Keyed) {
            Groups.Add(Key, Hash);
            Mapped.push_back(Number);
          }
        }
        return true;
      },
      nullptr);
  // A cancelled build keeps the groups it made, as one that wrote them at
  // once would.
  WriteWaiting();
  if (!Result) return false;
  SetOrderBy();
  EvaluateResultRows();
  DropDuplicateGroups();
  return true;
}

// SELECT DISTINCT with GROUP BY: the groups' rows, once complete, are made
// distinct. Walking the distinct index puts equal rows side by side; each
// row equal to the last one kept goes.
void TORVQueryManager::DropDuplicateGroups() {
  if (OperatorOfSelect(FTokens) != toDISTINCT) return;
  const int32_t Distinct = ResultIndexNamed(*FResultTable, u"__Distinct");
  if (Distinct < 0) throw std::logic_error("static result: no distinct index");
  NeedResultCompareRow();
  TORVTableManager& Manager = GetStaticResultTableManager();
  std::vector<int32_t> Duplicates;
  bool Kept = false;
  for (bool On = Manager.GetRowForFirstKey(*FResultRow, Distinct); On;
       On = Manager.GetRowForNextKey(*FResultRow, Distinct)) {
    FResultRowValuesOwner->SetRow(FResultRow.get());
    if (Kept && SameSelectValues(*FResultRowValues, *FResultCompareRowValues)) {
      Duplicates.push_back(FResultRow->GetNumber());
      continue;
    }
    FResultCompareRow->Assign(*FResultRow);
    FResultCompareRowValuesOwner->SetRow(FResultCompareRow.get());
    Kept = true;
  }
  for (const int32_t Number : Duplicates) {
    if (!Manager.GetRowByNumber(Number, *FResultRow)) continue;
    FResultRowValuesOwner->SetRow(FResultRow.get());
    DeleteLoadedResultRow(*FResultRow, *FResultRowValues);
  }
}

bool TORVQueryManager::ExecuteStaticDistinct(bool WantProgress) {
  SetDistinct();
  if (!SetupStaticExecution(WantProgress)) return false;
  // Only a key that covers every select item says alone that a row is a
  // duplicate.
  const std::vector<int32_t> Positions =
      StaticItemCount(SlotOf(FTokens, QuerySelectSlot)) <= MaxDistinctItems
          ? KeyPositions(*FResultTable->GetIndexes().GetIndex(FResultIndex), true)
          : std::vector<int32_t>();
  TKeyTable Seen;
  TKeyBytes Key;
  uint64_t Hash = 0;
  TORVString KeyText;
  // Without an item that reads another one from the result row, each
  // item's value is its node's once evaluated: the keys seen are then taken
  // from those values, and a duplicate row is never written into the
  // result row. Equal values assign equal result values, so a key seen
  // this way is a duplicate as well.
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  bool FromItems = !Positions.empty();
  for (int32_t Item = 0; FromItems && Item < StaticItemCount(Select); ++Item)
    FromItems = !ReferencesSelectItem(Select->GetArgument(Item));
  // The key items' expressions, in key order, found once for the walk,
  // each with the value its reference reads.
  std::vector<TORVExprToken*> KeyExpressions;
  for (const int32_t Position : Positions)
    KeyExpressions.push_back(StaticExpressionOf(Select->GetArgument(Position - 1)));
  std::vector<TORVSeenReference> KeyTargets(KeyExpressions.size());
  // Every select item's expression, found once for the walk: a row then
  // evaluates them without looking each up again.
  std::vector<TORVExprToken*> ItemExpressions;
  for (int32_t Item = 0; Item < StaticItemCount(Select); ++Item)
    ItemExpressions.push_back(StaticExpressionOf(Select->GetArgument(Item)));
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  const bool Result = WalkStaticRows(
      WantProgress, false,
      [&] {
        bool Mapped = false;
        if (FromItems) {
          for (TORVExprToken* Expression : ItemExpressions) EvaluateItem(Evaluator, Expression);
          // A value of another type than the column's (whose text may stand
          // for several values) leaves the row to the index.
          bool Keyed = true;
          Key.clear();
          for (size_t Number = 0; Keyed && Number < KeyExpressions.size(); ++Number) {
            TORVValue& Value = *KeyExpressions[Number]->FValue;
            const int32_t Type = Value.GetDataType();
            TORVValue& Target = ReadableValue(KeyTargets[Number], Value);
            if (Type == dtCharacter) {
              AppendTextKeyBytes(Target, Key, KeyText);
              continue;
            }
            const bool Null = Target.GetNull();
            Keyed = Null || IsIntegerType(Type) || Type == dtCharacter;
            if (Keyed) AppendKeyBytes(Target, Null, Type, Key, KeyText);
          }
          if (Keyed) {
            Hash = TKeyTable::HashOf(Key);
            if (Seen.Find(Key, Hash) >= 0) return false;
          }
          Mapped = Keyed && Seen.Size() < FStaticBounds.MappedKeys;
          AssignSelectItems();
        } else {
          PopulateResultRow();
          if (!Positions.empty()) {
            KeyBytes(*FResultRowValues, Positions, Key, KeyText);
            Hash = TKeyTable::HashOf(Key);
            if (Seen.Find(Key, Hash) >= 0) return false;
            Mapped = Seen.Size() < FStaticBounds.MappedKeys;
          }
        }
        const bool Distinct = DistinctRow(false);
        if (Distinct) InsertResultRow();
        if (Mapped) Seen.Add(Key, Hash);
        return Distinct;
      },
      nullptr);
  if (Result) SetOrderBy();
  return Result;
}
}  // namespace orv
