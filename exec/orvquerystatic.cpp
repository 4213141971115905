// The static result of a query: the temporary result table filled row by
// row from the joined source cursors, one row per qualifying combination,
// per group, per distinct row, or a single aggregate row, and then combined
// with a merged query.
//
// Design notes:
// 1. Value 0 of a result row is the hidden row identifier, which differs
//    between any two rows by construction; select item i is value i + 1.
//    Rows compare equal on their select values alone.
// 2. The distinct index covers at most the first 128 select items; with a
//    wider select list a key match only narrows the search to the rows that
//    share the key, which are then compared in full.
// 3. Groups and duplicates are found through the result table's hidden
//    indexes, never by scanning the result.
// 4. During a build the evaluator's context reads and accumulates in the
//    result row under construction (aggregates and references to select
//    items), so the row is reset before each group or row is evaluated.
// 5. COUNT(*) and MIN or MAX are answered over an index without the row
//    walk only when the WHERE list is empty.
// 6. A grouped build whose grouping index holds integer columns alone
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
// 7. A distinct build keeps the keys it has seen, as bytes (a text's stored
//    characters), in front of the distinct index when every key column is
//    an integer or text column: a key whose bytes were seen is a duplicate
//    however the index compares (every comparison finds a value equal to
//    itself), so only a key never seen searches the index, which still
//    decides for keys that a collation makes equal.
// 8. An ordered build over integer sort keys keeps its rows in memory and
//    writes them in key order (TSortedRows): a row's identifier, which the
//    ordering index ranks equal keys by, then follows the key order, and
//    equal keys keep the order the walk met them in, as when each row is
//    written at once. The memory the rows are kept in passes from one
//    build to the next (TSpareSortMemory).
// 9. The bounds of notes 6 to 8 are the manager's TORVStaticBuildBounds;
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
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// The distinct index covers this many select items at most.
constexpr int32_t MaxDistinctItems = 128;
// A result table in a batch update is flushed after this many generated
// rows.
constexpr int32_t FlushRowInterval = 65536;
// The one-table fast paths' MIN or MAX filter: no cost optimization and
// never dropped for cost.
constexpr double FunctionFilterThreshhold = 2.0;
// A static build reads the clock for its progress once in this many rows.
constexpr int64_t ProgressRowStride = 16;

int32_t StaticItemCount(const TORVExprToken* Clause) { return Clause != nullptr ? Clause->GetNumArguments() : 0; }

TORVExprToken* StaticExpressionOf(TORVExprToken* Item) { return SlotOf(Item, ItemExpressionSlot); }

TORVTokenOperator StaticOperatorOf(const TORVExprToken* Token) {
  return Token != nullptr ? Token->FTokenOperator : toNONE;
}

bool ReferencesSelectItem(TORVExprToken* Item) { return ContainsSelectColumns(StaticExpressionOf(Item)); }

TORVTokenOperator OperatorOfSelect(const TORVExprToken* Query) {
  const TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  return Select != nullptr ? Select->FTokenOperator : toNONE;
}

int32_t ResultIndexNamed(TORVBaseTable& Table, const TORVString& Name) {
  TORVIndexes& Indexes = Table.GetIndexes();
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number)
    if (SameString(Indexes.GetIndex(Number)->GetName(), Name)) return Number;
  return -1;
}

// Values compared on the select items (1 to N); hidden items and the row
// identifier compare equal.
bool SameSelectValues(TORVRowValues& Row, TORVRowValues& Other) {
  const int32_t Count = std::min(Row.GetCount(), Other.GetCount());
  for (int32_t Index = 1; Index < Count; ++Index) {
    TORVRowValue& Value = *Row.GetRowValue(Index);
    if (Value.GetColumn()->GetHidden()) continue;
    if (Value.Compare(*Other.GetItems(Index), 0, false, Value.GetCollation()) != 0) return false;
  }
  return true;
}

// Whether the key of the compare row equals the searched key: the values
// of the index's source columns.
bool SameKey(TORVIndex& Index, TORVRowValues& Row, TORVRowValues& Searched) {
  TORVIndexColumns& Columns = *Index.GetIndexColumns();
  for (int32_t Key = 0; Key < Columns.GetCount(); ++Key) {
    const int32_t Position = Columns.GetIndexColumn(Key)->GetSourceColumn()->GetPosition();
    TORVValue& Value = *Row.GetItems(Position);
    if (Value.Compare(*Searched.GetItems(Position), 0, false, Columns.GetIndexColumn(Key)->GetCollation()) != 0)
      return false;
  }
  return true;
}

bool IsIntegerType(int32_t Type) { return Type == dtSmallInt || Type == dtInteger || Type == dtBigInt; }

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

// An allocator whose elements, grown by a resize without a value, are
// left as the memory holds them: for arrays every element of which the
// sort writes before it reads it, which value-initialized would be zeroed
// in a pass over memory as large as the rows' order, then written again.
template <typename T>
struct TUnzeroedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TUnzeroedAllocator<U>;
  };
  TUnzeroedAllocator() = default;
  template <typename U>
  TUnzeroedAllocator(const TUnzeroedAllocator<U>& /*Other*/) noexcept {}
  template <typename U>
  void construct(U* Place) noexcept {
    ::new (static_cast<void*>(Place)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* Place, TArgs&&... Args) {
    ::new (static_cast<void*>(Place)) U(std::forward<TArgs>(Args)...);
  }
};

// The memory an ordered build keeps its rows and keys in, handed on from
// one build to the next: on these machines each fresh page costs a fault
// when first touched, about as much as copying the rows into it.
struct TSortMemory {
  struct TKey {
    int64_t Value;
    bool Null;
  };
  std::vector<uint8_t> Bytes;
  std::vector<TKey> Keys;
  // Written whole by each sort before it is read.
  std::vector<uint32_t, TUnzeroedAllocator<uint32_t>> Order;
  std::vector<uint64_t, TUnzeroedAllocator<uint64_t>> Ranked;
  std::vector<uint64_t, TUnzeroedAllocator<uint64_t>> Passed;
  std::vector<uint8_t> Same;

  size_t Capacity() const {
    return Bytes.capacity() + Keys.capacity() * sizeof(TKey) + Order.capacity() * sizeof(uint32_t) +
           (Ranked.capacity() + Passed.capacity()) * sizeof(uint64_t) + Same.capacity();
  }
};

// One spare set for the process, kept up to SpareSortBytes: a build takes
// it and gives its own back when it ends. The bound holds a million rows
// of a few columns with their keys and orders (about 70 MB for rows of 32
// bytes): a set dropped at that size made every such build fault in each
// of its pages again, more than a fifth of its time.
class TSpareSortMemory {
 public:
  static constexpr size_t SpareSortBytes = size_t{128} << 20;
  static TSortMemory Take() {
    const std::lock_guard<std::mutex> Lock(Guard());
    TSortMemory Taken = std::move(Spare());
    Spare() = TSortMemory{};
    return Taken;
  }
  static void Give(TSortMemory&& Memory) noexcept {
    Memory.Bytes.clear();
    Memory.Keys.clear();
    Memory.Order.clear();
    Memory.Ranked.clear();
    Memory.Passed.clear();
    Memory.Same.clear();
    if (Memory.Capacity() > SpareSortBytes) return;
    const std::lock_guard<std::mutex> Lock(Guard());
    if (Spare().Capacity() < Memory.Capacity()) Spare() = std::move(Memory);
  }

 private:
  static std::mutex& Guard() {
    static std::mutex Mutex;
    return Mutex;
  }
  static TSortMemory& Spare() {
    static TSortMemory Kept;
    return Kept;
  }
};

// The rows of an ordered build whose sort key holds integer columns
// alone, kept as their bytes and written in key order once the walk ends
// (or a chunk fills): the result's rows then lie in the order a cursor on
// the ordering index reads them, which reads ahead instead of reading one
// scattered row at a time. Two integer keys compare as the index compares
// them: NULL before any value, a descending column reversed, NULL
// included. The sort is stable, so rows of equal keys keep the order they
// were met in, the order of the row identifiers the index ranks them by.
//
// Bounded to the best N rows (Bound), it keeps no more than N rows at any
// time: a heap whose top is the worst row kept, by key and then by the
// order the rows were met in, so that the rows kept are exactly the first
// N of the order every row would have made, ties at the edge included (a
// later row of an equal key sorts after the one kept). Nothing is written
// before the walk ends.
class TSortedRows {
 public:
  TSortedRows() = default;
  ~TSortedRows() { TSpareSortMemory::Give(std::move(FMemory)); }
  TSortedRows(const TSortedRows&) = delete;
  TSortedRows& operator=(const TSortedRows&) = delete;

  // Keeps rows for Index when every one of its columns is an integer, up
  // to MaxBytes of them at a time; ExpectedRows, when known, sizes the
  // store once instead of by doubling.
  void Start(TORVIndex& Index, size_t MaxBytes, int64_t ExpectedRows) {
    FMaxBytes = MaxBytes;
    FExpectedRows = ExpectedRows;
    TORVIndexColumns& Columns = *Index.GetIndexColumns();
    for (int32_t Key = 0; Key < Columns.GetCount(); ++Key) {
      TORVIndexColumn& Column = *Columns.GetIndexColumn(Key);
      TORVColumn* Source = Column.GetSourceColumn();
      if (Source == nullptr || !IsIntegerType(Source->GetDataType())) {
        FPositions.clear();
        return;
      }
      FPositions.push_back(Source->GetPosition());
      FDescending.push_back(Column.GetDescending());
    }
    FMemory = TSpareSortMemory::Take();
  }
  bool Active() const { return !FPositions.empty(); }

  // Keeps only the first Best rows of the order from now on (before the
  // first row).
  void Bound(size_t Best) {
    FBounded = true;
    FBest = Best;
  }
  bool Bounded() const { return FBounded; }
  // Whether a bounded build met more rows than it keeps.
  bool Dropped() const { return FDropped; }

  // Keeps a row; True when the chunk is full and should be written.
  bool Add(TORVRowValues& Values, const uint8_t* Bytes, size_t Size) {
    if (FBounded) {
      if (&Values != FBoundValues || Size != FBoundSize) Bind(Values, Size);
      const TORVMemoryStream* Stream = Values.GetBufferStream();
      FCandidate.clear();
      if (!FSlots.empty() && Stream != nullptr && Stream->GetMemory() == Bytes) {
        SlotKeys(Bytes, FCandidate);
      } else {
        for (const int32_t Position : FPositions) {
          TORVValue& Value = *Values.GetItems(Position);
          const bool Null = Value.GetNull();
          FCandidate.push_back({Null ? 0 : Value.GetAsLargeInt(), Null});
        }
      }
      Offer(Bytes, Size);
      return false;
    }
    Reserve(Size);
    FBytes.insert(FBytes.end(), Bytes, Bytes + Size);
    if (&Values != FBoundValues || Size != FBoundSize) Bind(Values, Size);
    // The key columns' slots are read in the bytes kept, when they are the
    // bytes the values read: two virtual reads a column less at every row.
    const TORVMemoryStream* Stream = Values.GetBufferStream();
    if (!FSlots.empty() && Stream != nullptr && Stream->GetMemory() == Bytes) {
      KeepSlotKeys(Bytes);
    } else {
      for (const int32_t Position : FPositions) {
        TORVValue& Value = *Values.GetItems(Position);
        const bool Null = Value.GetNull();
        FKeys.push_back({Null ? 0 : Value.GetAsLargeInt(), Null});
      }
    }
    return FBytes.size() >= FMaxBytes;
  }

  // Keeps a row of Size bytes that Fill writes over zeros where it is kept,
  // when the key columns' slots in rows of Values of that size are known:
  // the bytes and keys Add keeps for the same row made in Values' buffer,
  // without making it there first. False, nothing kept, otherwise; Full
  // then says whether the chunk should be written.
  template <typename TFill>
  bool AddInPlace(TORVRowValues& Values, size_t Size, TFill&& Fill, bool& Full) {
    if (&Values != FBoundValues || Size != FBoundSize) Bind(Values, Size);
    if (FSlots.empty()) return false;
    if (FBounded) {
      // Made aside first: most rows of a long walk are worse than every
      // row kept and go no further than their key.
      FScratch.assign(Size, 0);
      Fill(FScratch.data());
      FCandidate.clear();
      SlotKeys(FScratch.data(), FCandidate);
      Offer(FScratch.data(), Size);
      Full = false;
      return true;
    }
    Reserve(Size);
    const size_t At = FBytes.size();
    FBytes.resize(At + Size);
    uint8_t* Bytes = FBytes.data() + At;
    Fill(Bytes);
    KeepSlotKeys(Bytes);
    Full = FBytes.size() >= FMaxBytes;
    return true;
  }

  // Hands the kept rows to Write(Bytes, RowSize, Order, Same), Order
  // giving the rows' places in Bytes in key order and Same, for each place
  // after the first, whether its key equals the one before, and forgets
  // them.
  template <typename TWrite>
  void Drain(TWrite&& Write) {
    if (FBytes.empty()) return;
    const size_t Count = FBytes.size() / FRowSize;
    const size_t Width = FPositions.size();
    TOrder& Order = FMemory.Order;
    Order.resize(Count);
    std::vector<uint8_t>& Same = FMemory.Same;
    if (FBounded) {
      // The kept rows lie in the order the heap left them: by key, then by
      // the order they were met in.
      for (size_t Row = 0; Row < Count; ++Row) Order[Row] = static_cast<uint32_t>(Row);
      std::sort(Order.begin(), Order.end(), [&](uint32_t Left, uint32_t Right) { return Before(Left, Right); });
      Same.assign(Count, 0);
      for (size_t Place = 1; Place < Count; ++Place)
        Same[Place] = CompareKeys(&FKeys[Order[Place - 1] * Width], &FKeys[Order[Place] * Width]) == 0 ? 1 : 0;
      FMet.clear();
      FHeap.clear();
    } else if (!RadixOrder(Order, Same)) {
      for (size_t Row = 0; Row < Count; ++Row) Order[Row] = static_cast<uint32_t>(Row);
      SortOrder(Order, Width);
      Same.assign(Count, 0);
      for (size_t Place = 1; Place < Count; ++Place) {
        const TKey* A = &FKeys[Order[Place - 1] * Width];
        const TKey* B = &FKeys[Order[Place] * Width];
        bool Equal = true;
        for (size_t Column = 0; Equal && Column < Width; ++Column)
          Equal = A[Column].Null == B[Column].Null && (A[Column].Null || A[Column].Value == B[Column].Value);
        Same[Place] = Equal ? 1 : 0;
      }
    }
    // Forgotten before the writes, so that a failing write leaves none to
    // write twice; their memory serves the next chunk.
    std::vector<uint8_t> Bytes = std::move(FBytes);
    FBytes.clear();
    FKeys.clear();
    Write(Bytes.data(), FRowSize, Order, Same);
    Bytes.clear();
    FBytes = std::move(Bytes);
  }

 private:
  using TKey = TSortMemory::TKey;
  using TOrder = decltype(TSortMemory::Order);

  // A key column's slot in a row's bytes.
  struct TKeySlot {
    size_t Offset;
    int32_t Size;
  };

  // Rows of Size bytes from now on; the first row of a chunk sizes its
  // store.
  void Reserve(size_t Size) {
    FRowSize = Size;
    if (FBytes.empty() && FExpectedRows > 0) {
      const size_t Rows =
          std::min(static_cast<size_t>(FExpectedRows), std::max(FMaxBytes / std::max(Size, size_t{1}), size_t{1}));
      FBytes.reserve(Rows * Size);
      FKeys.reserve(Rows * FPositions.size());
    }
  }

  // The row's keys, read at the bound slots of its kept bytes.
  void KeepSlotKeys(const uint8_t* Bytes) { SlotKeys(Bytes, FKeys); }
  void SlotKeys(const uint8_t* Bytes, std::vector<TKey>& Keys) const {
    for (const TKeySlot& Slot : FSlots) {
      const uint8_t* At = Bytes + Slot.Offset;
      const bool Null = At[0] == 0;
      Keys.push_back({Null ? 0 : ReadWholeNumber(At + 1, Slot.Size), Null});
    }
  }

  // Two rows' keys as the index compares them: below 0 when A sorts first.
  int32_t CompareKeys(const TKey* A, const TKey* B) const {
    for (size_t Column = 0; Column < FPositions.size(); ++Column) {
      int32_t Result = 0;
      if (A[Column].Null || B[Column].Null)
        Result = A[Column].Null == B[Column].Null ? 0 : (A[Column].Null ? -1 : 1);
      else if (A[Column].Value != B[Column].Value)
        Result = A[Column].Value < B[Column].Value ? -1 : 1;
      if (Result != 0) return FDescending[Column] ? -Result : Result;
    }
    return 0;
  }

  // Whether the kept row at place Left sorts before the one at Right, its
  // key first, then the order the two were met in.
  bool Before(uint32_t Left, uint32_t Right) const {
    const size_t Width = FPositions.size();
    const int32_t Keys = CompareKeys(&FKeys[Left * Width], &FKeys[Right * Width]);
    return Keys != 0 ? Keys < 0 : FMet[Left] < FMet[Right];
  }

  // A bounded build's row of Size bytes, its keys in FCandidate: kept
  // while fewer than the best are, else in the place of the worst row kept
  // when it sorts before that row.
  void Offer(const uint8_t* Bytes, size_t Size) {
    const size_t Width = FPositions.size();
    if (!FBytes.empty() && Size != FRowSize) throw std::logic_error("static result: a kept row's size");
    FRowSize = Size;
    const uint64_t Met = FMetCount++;
    auto Worse = [this](uint32_t Left, uint32_t Right) { return Before(Left, Right); };
    if (FMet.size() < FBest) {
      if (FBytes.empty()) {
        FBytes.reserve(FBest * Size);
        FKeys.reserve(FBest * Width);
      }
      const auto Place = static_cast<uint32_t>(FMet.size());
      FBytes.insert(FBytes.end(), Bytes, Bytes + Size);
      FKeys.insert(FKeys.end(), FCandidate.begin(), FCandidate.end());
      FMet.push_back(Met);
      FHeap.push_back(Place);
      std::push_heap(FHeap.begin(), FHeap.end(), Worse);
      return;
    }
    FDropped = true;
    if (FHeap.empty()) return;
    const uint32_t Worst = FHeap.front();
    // An equal key met later sorts after the row kept.
    if (CompareKeys(FCandidate.data(), &FKeys[Worst * Width]) >= 0) return;
    std::pop_heap(FHeap.begin(), FHeap.end(), Worse);
    std::memcpy(FBytes.data() + Worst * Size, Bytes, Size);
    std::copy(FCandidate.begin(), FCandidate.end(), FKeys.begin() + static_cast<std::ptrdiff_t>(Worst * Width));
    FMet[Worst] = Met;
    std::push_heap(FHeap.begin(), FHeap.end(), Worse);
  }

  // The key columns' slots when every one is a whole number's slot that
  // lies inside Size bytes; none otherwise, and the values are read.
  void Bind(TORVRowValues& Values, size_t Size) {
    FBoundValues = &Values;
    FBoundSize = Size;
    FSlots.clear();
    for (const int32_t Position : FPositions) {
      TORVValue* Value = Values.GetItems(Position);
      int64_t Offset = 0;
      int32_t ImageSize = 0;
      if (Value == nullptr || typeid(*Value) != typeid(TORVStaticRowValue) ||
          !static_cast<TORVStaticRowValue*>(Value)->WholeNumberSlot(Offset, ImageSize) || Offset < 0 ||
          static_cast<uint64_t>(Offset) + 1 + static_cast<uint64_t>(ImageSize) > Size) {
        FSlots.clear();
        return;
      }
      FSlots.push_back({static_cast<size_t>(Offset), ImageSize});
    }
  }

  // A whole number's native image of Size bytes, as the value reads it.
  static int64_t ReadWholeNumber(const uint8_t* Image, int32_t Size) {
    switch (Size) {
      case 2: {
        int16_t Number = 0;
        std::memcpy(&Number, Image, sizeof(Number));
        return Number;
      }
      case 4: {
        int32_t Number = 0;
        std::memcpy(&Number, Image, sizeof(Number));
        return Number;
      }
      default: {
        int64_t Number = 0;
        std::memcpy(&Number, Image, sizeof(Number));
        return Number;
      }
    }
  }

  // Order sorted by the kept keys, stably, by comparison.
  void SortOrder(TOrder& Order, size_t Width) {
    std::stable_sort(Order.begin(), Order.end(), [&](uint32_t Left, uint32_t Right) {
      return CompareKeys(&FKeys[Left * Width], &FKeys[Right * Width]) < 0;
    });
  }

  // Order, the rows' places in key order, by a stable radix sort when the
  // key is one column whose values lie within 2^32 of each other: each
  // row's key becomes its rank among the possible values (NULL the lowest,
  // all of them reversed for a descending column), and passes over its
  // digits from the lowest, each keeping the order of the last, leave
  // equal keys in the order they were met, as the comparison sort does.
  // Two keys are equal exactly when their ranks are, so Same comes from
  // the ranks side by side instead of a second look at the keys. False,
  // Order and Same untouched, for another key.
  bool RadixOrder(TOrder& Order, std::vector<uint8_t>& Same) {
    if (FPositions.size() != 1) return false;
    const size_t Count = Order.size();
    bool Any = false;
    int64_t Low = 0;
    int64_t High = 0;
    for (const TKey& Key : FKeys) {
      if (Key.Null) continue;
      Low = Any ? std::min(Low, Key.Value) : Key.Value;
      High = Any ? std::max(High, Key.Value) : Key.Value;
      Any = true;
    }
    const uint64_t Span = Any ? static_cast<uint64_t>(High) - static_cast<uint64_t>(Low) : 0;
    // Ranks 0 (NULL) to Span + 1 must fit in 32 bits.
    if (Span >= (uint64_t{1} << 32) - 1) return false;
    const uint64_t Top = Any ? Span + 1 : 0;
    const bool Descending = FDescending[0];
    // A rank above the row's place, so that one word sorts by the rank.
    auto& Ranked = FMemory.Ranked;
    Ranked.resize(Count);
    for (size_t Row = 0; Row < Count; ++Row) {
      const TKey& Key = FKeys[Row];
      uint64_t Rank = Key.Null ? 0 : static_cast<uint64_t>(Key.Value) - static_cast<uint64_t>(Low) + 1;
      if (Descending) Rank = Top - Rank;
      Ranked[Row] = Rank << 32 | Row;
    }
    constexpr int32_t DigitBits = 11;
    constexpr size_t Digits = size_t{1} << DigitBits;
    int32_t Bits = 0;
    while (Bits < 32 && (Top >> Bits) != 0) ++Bits;
    auto& Passed = FMemory.Passed;
    Passed.resize(Bits > 0 ? Count : 0);
    for (int32_t Shift = 32; Shift < 32 + Bits; Shift += DigitBits) {
      std::vector<size_t> Starts(Digits + 1, 0);
      for (const uint64_t Entry : Ranked) ++Starts[((Entry >> Shift) & (Digits - 1)) + 1];
      for (size_t Digit = 1; Digit <= Digits; ++Digit) Starts[Digit] += Starts[Digit - 1];
      for (const uint64_t Entry : Ranked) Passed[Starts[(Entry >> Shift) & (Digits - 1)]++] = Entry;
      Ranked.swap(Passed);
    }
    Same.resize(Count);
    uint64_t PriorRank = Count > 0 ? (Ranked[0] >> 32) + 1 : 0;
    for (size_t Place = 0; Place < Count; ++Place) {
      const uint64_t Entry = Ranked[Place];
      Order[Place] = static_cast<uint32_t>(Entry);
      Same[Place] = (Entry >> 32) == PriorRank ? 1 : 0;
      PriorRank = Entry >> 32;
    }
    return true;
  }
  // A chunk's bytes at most, past which its rows are written.
  size_t FMaxBytes = 0;
  int64_t FExpectedRows = 0;
  std::vector<int32_t> FPositions;
  std::vector<bool> FDescending;
  TSortMemory FMemory;
  std::vector<uint8_t>& FBytes = FMemory.Bytes;
  std::vector<TKey>& FKeys = FMemory.Keys;
  size_t FRowSize = 0;
  // The values and row size FSlots were found for.
  const TORVRowValues* FBoundValues = nullptr;
  size_t FBoundSize = 0;
  std::vector<TKeySlot> FSlots;
  // A bounded build: the best rows it keeps at most; for each place kept,
  // when its row was met; the places as a heap, the worst on top; the keys
  // of the row offered, and its bytes when made aside.
  bool FBounded = false;
  bool FDropped = false;
  size_t FBest = 0;
  uint64_t FMetCount = 0;
  std::vector<uint64_t> FMet;
  std::vector<uint32_t> FHeap;
  std::vector<TKey> FCandidate;
  std::vector<uint8_t> FScratch;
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

TORVTableManager& TORVQueryManager::GetStaticResultTableManager() const {
  // Asked at every row of a build: the cast is made once per manager.
  if (FResultTableManager == nullptr || FResultTableManager != FStaticManagerOf) {
    FStaticManager = MemoCast<TORVTableManager>(FResultTableManager);
    FStaticManagerOf = FResultTableManager;
  }
  if (FStaticManager == nullptr) throw std::logic_error("static result: no result table manager");
  return *FStaticManager;
}

// ------------------------------------------------------------ work rows

void TORVQueryManager::CreateResultRow() {
  TORVTableManager& Manager = GetStaticResultTableManager();
  const int32_t CharacterSet = FEvaluator->GetExprEvaluator().GetCharacterSet();
  FResultRow = Manager.CreateNewRow();
  FResultRow->Initialize();
  FResultRowValuesOwner = std::make_unique<TORVRowsetRowValues>(Manager.RowsetManager(), CharacterSet);
  FResultRowValuesOwner->SetRaiseTruncationErrors(false);
  FResultRowValuesOwner->SetRow(FResultRow.get());
  FResultRowValuesOwner->Clear();
  FResultRowValues = FResultRowValuesOwner.get();
  // A build that compares rows makes its compare row when it starts
  // (NeedResultCompareRow): a plain one, most joins among them, never
  // reads it, and made it and its values at every run.
  FResultCompareRowValues = nullptr;
  FResultCompareRowValuesOwner.reset();
  FResultCompareRow.reset();
}

void TORVQueryManager::NeedResultCompareRow() {
  if (FResultCompareRowValuesOwner != nullptr) return;
  TORVTableManager& Manager = GetStaticResultTableManager();
  std::unique_ptr<TORVRowsetRow> Row = Manager.CreateNewRow();
  Row->Initialize();
  auto Values = std::make_unique<TORVRowsetRowValues>(Manager.RowsetManager(),
                                                      FEvaluator->GetExprEvaluator().GetCharacterSet());
  Values->SetRaiseTruncationErrors(false);
  Values->SetRow(Row.get());
  FResultCompareRow = std::move(Row);
  FResultCompareRowValuesOwner = std::move(Values);
  FResultCompareRowValues = FResultCompareRowValuesOwner.get();
}

void TORVQueryManager::FreeResultRow() {
  FResultRowValues = nullptr;
  FResultCompareRowValues = nullptr;
  FResultRowValuesOwner.reset();
  FResultCompareRowValuesOwner.reset();
  FResultRow.reset();
  FResultCompareRow.reset();
}

void TORVQueryManager::SetGroupBy() {
  FResultIndex = ResultIndexNamed(*FResultTable, u"__GroupBy");
  if (FResultIndex < 0) throw std::logic_error("static result: no grouping index");
}

void TORVQueryManager::SetDistinct() {
  FResultIndex = ResultIndexNamed(*FResultTable, u"__Distinct");
  if (FResultIndex < 0) throw std::logic_error("static result: no distinct index");
}

void TORVQueryManager::SetOrderBy() {
  if (const int32_t Index = ResultIndexNamed(*FResultTable, u"__OrderBy"); Index >= 0) FResultIndex = Index;
}

// Known, learning Source's value and class: out of line, so that the
// check made at every row stays as small as it was.
[[gnu::noinline]] static void SeeReference(TORVSeenReference& Known, TORVValue* Source) {
  Known.Seen = Source;
  Known.SeenClass = &typeid(*Source);
  Known.Reference = MemoCast<TORVReferenceValue>(Source);
}

// The value Source reads: a reference's target, else Source itself. The
// cast is made again only when the item's value or its class changed.
[[gnu::always_inline]] static inline TORVValue* ReferencedValue(TORVSeenReference& Known, TORVValue* Source) {
  if (Source != Known.Seen || typeid(*Source) != *Known.SeenClass) SeeReference(Known, Source);
  return Known.Reference != nullptr ? Known.Reference->GetValue() : Source;
}

// The value Value's reads reach: its reference's target when that has
// Value's own type, read there without a forwarding call per read; else
// Value itself, whose reads convert.
static TORVValue& ReadableValue(TORVSeenReference& Known, TORVValue& Value) {
  TORVValue* Referenced = ReferencedValue(Known, &Value);
  return Referenced->GetDataType() == Value.GetDataType() ? *Referenced : Value;
}

// Evaluates a select item's expression for the current source row. A
// column reference whose value exists is bound to its column for good:
// its evaluation would only find the value in place, so the call is
// spared in the row loop.
static void EvaluateItem(TORVExprEvaluator& Evaluator, TORVExprToken* Expression) {
  if (Expression != nullptr && Expression->FTokenType == ttCOLUMNREF && Expression->FValue != nullptr) return;
  Evaluator.Evaluate(Expression);
}

// Size bytes (2, 4 or 8: a whole number's native image) from From to To,
// each size a move of its own rather than a call.
static void CopyWholeNumberImage(void* To, const void* From, int32_t Size) {
  if (Size == 2)
    std::memcpy(To, From, 2);
  else if (Size == 4)
    std::memcpy(To, From, 4);
  else
    std::memcpy(To, From, 8);
}

// A fresh row: number 0, initialized, every value NULL.
static void ResetResultRow(TORVRowsetRow& Row, TORVRowValues& Values) {
  Row.Initialize();
  Row.SetNumber(0);
  Values.Clear();
}

void TORVQueryManager::PopulateResultRow() {
  ResetResultRow(*FResultRow, *FResultRowValues);
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  PrepareStaticItems();
  for (int32_t Item = 0; Item < StaticItemCount(Select); ++Item) {
    TORVExprToken* Expression = StaticExpressionOf(Select->GetArgument(Item));
    EvaluateItem(Evaluator, Expression);
    TORVValue& Target = *FResultRowValues->GetItems(Item + 1);
    // A column read into a result column of its own whole-number type is
    // copied as its slot's bytes: the generic assignment's conversions
    // and virtual reads cost more than the rest of the row's work.
    TORVValue* From = ReferencedValue(FStaticItems[static_cast<size_t>(Item)], Expression->FValue.get());
    if (From != nullptr && typeid(*From) == typeid(TORVStaticRowValue) && typeid(Target) == typeid(TORVStaticRowValue) &&
        static_cast<TORVStaticRowValue&>(Target).AssignSlot(static_cast<TORVStaticRowValue&>(*From)))
      continue;
    Target.Assign(*Expression->FValue);
  }
}

void TORVQueryManager::AssignSelectItems() {
  ResetResultRow(*FResultRow, *FResultRowValues);
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  for (int32_t Item = 0; Item < StaticItemCount(Select); ++Item)
    FResultRowValues->GetItems(Item + 1)->Assign(*StaticExpressionOf(Select->GetArgument(Item))->FValue);
}

bool TORVQueryManager::DistinctRow(bool LoadRow) {
  TORVTableManager& Manager = GetStaticResultTableManager();
  const int32_t SelectCount = StaticItemCount(SlotOf(FTokens, QuerySelectSlot));
  if (SelectCount <= MaxDistinctItems) {
    const bool Found = Manager.GetRowForKey(*FResultRow, *FResultRowValues, LoadRow, FResultIndex);
    if (Found && LoadRow) FResultRowValuesOwner->SetRow(FResultRow.get());
    return !Found;
  }
  // The key covers only the first items: the rows that share it are
  // compared in full, and the search row stays as it is until one equals
  // it.
  NeedResultCompareRow();
  if (!Manager.GetRowForKey(*FResultCompareRow, *FResultRowValues, false, FResultIndex)) return true;
  TORVIndex& Index = *FResultTable->GetIndexes().GetIndex(FResultIndex);
  Manager.GetRowForCurrentKey(*FResultCompareRow, FResultIndex);
  for (;;) {
    FResultCompareRowValuesOwner->SetRow(FResultCompareRow.get());
    if (!SameKey(Index, *FResultCompareRowValues, *FResultRowValues)) return true;
    if (SameSelectValues(*FResultRowValues, *FResultCompareRowValues)) {
      if (LoadRow) {
        FResultRow->Assign(*FResultCompareRow);
        FResultRowValuesOwner->SetRow(FResultRow.get());
      }
      return false;
    }
    if (!Manager.GetRowForNextKey(*FResultCompareRow, FResultIndex)) return true;
  }
}

// The select item a grouping item names.
static TORVExprToken* GroupedItem(TORVExprToken* GroupBy, int32_t Number) {
  TORVExprToken* Reference = StaticExpressionOf(GroupBy->GetArgument(Number));
  TORVExprToken* Item = Reference != nullptr ? Reference->FSourceToken : nullptr;
  if (Item == nullptr) throw std::logic_error("static result: a grouping item names no select item");
  return Item;
}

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

void TORVQueryManager::PrepareStaticItems() {
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  const int32_t Count = StaticItemCount(Select);
  if (FStaticItems.size() != static_cast<size_t>(Count)) {
    FStaticItems.assign(static_cast<size_t>(Count), TStaticItem{});
    for (int32_t Number = 0; Number < Count; ++Number)
      FStaticItems[static_cast<size_t>(Number)].ReferencesSelect = ReferencesSelectItem(Select->GetArgument(Number));
    TORVExprToken* GroupBy = SlotOf(FTokens, QueryGroupBySlot);
    for (int32_t Number = 0; Number < StaticItemCount(GroupBy); ++Number) {
      TORVExprToken* Item = GroupedItem(GroupBy, Number);
      if (Item->FPosition < 0 || Item->FPosition >= Count) continue;
      FStaticItems[static_cast<size_t>(Item->FPosition)].GroupColumn =
          StaticExpressionOf(Item) != nullptr && StaticExpressionOf(Item)->FTokenType == ttCOLUMNREF;
    }
  }
}

void TORVQueryManager::PopulateGroupedResultRow(bool NoColumnsOnly, bool SkipGroupColumns) {
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  const int32_t Count = StaticItemCount(Select);
  PrepareStaticItems();
  for (int32_t Number = 0; Number < Count; ++Number) {
    TStaticItem& Known = FStaticItems[static_cast<size_t>(Number)];
    if (Known.ReferencesSelect || (SkipGroupColumns && Known.GroupColumn)) continue;
    TORVExprToken* Expression = StaticExpressionOf(Select->GetArgument(Number));
    if (NoColumnsOnly && ContainsColumns(Expression)) continue;
    EvaluateItem(Evaluator, Expression);
    // An aggregate's value is the result row's own value: assigning it to
    // itself would read what it writes.
    TORVValue* Target = FResultRowValues->GetItems(Number + 1);
    if (ReferencedValue(Known, Expression->FValue.get()) != Target) Target->Assign(*Expression->FValue);
  }
}

void TORVQueryManager::EvaluateResultRow() {
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  for (int32_t Number = StaticItemCount(Select) - 1; Number >= 0; --Number) {
    TORVExprToken* Item = Select->GetArgument(Number);
    if (!ReferencesSelectItem(Item)) continue;
    TORVExprToken* Expression = StaticExpressionOf(Item);
    Evaluator.Evaluate(Expression);
    FResultRowValues->GetItems(Number + 1)->Assign(*Expression->FValue);
  }
}

void TORVQueryManager::EvaluateResultRows() {
  TORVTableManager& Manager = GetStaticResultTableManager();
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  bool AnyReference = false;
  for (int32_t Number = 0; Number < StaticItemCount(Select); ++Number)
    AnyReference = AnyReference || ReferencesSelectItem(Select->GetArgument(Number));
  if (AnyReference && FResultIndex >= 0) {
    for (bool On = Manager.GetRowForFirstKey(*FResultRow, FResultIndex); On;
         On = Manager.GetRowForNextKey(*FResultRow, FResultIndex)) {
      FResultRowValuesOwner->SetRow(FResultRow.get());
      EvaluateResultRow();
      UpdateLoadedResultRow();
    }
  } else if (AnyReference) {
    // A result without a grouping or ordering index (one row of
    // aggregates) is walked in row order.
    const int32_t Count = Manager.RowsetManager()->GetLastNumber();
    for (int32_t Number = 1; Number <= Count; ++Number) {
      if (!Manager.GetRowByNumber(Number, *FResultRow) || FResultRow->GetStatus() == TORVRowsetRow::StatusDeleted)
        continue;
      FResultRowValuesOwner->SetRow(FResultRow.get());
      EvaluateResultRow();
      UpdateLoadedResultRow();
    }
  }
  TORVExprToken* Having = SlotOf(FTokens, QueryHavingSlot);
  if (Having == nullptr) return;
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  const int32_t Count = Manager.RowsetManager()->GetLastNumber();
  for (int32_t Number = 1; Number <= Count; ++Number) {
    // A slot deleted before (or freed by the merge) is no group: deleting
    // it again would raise.
    if (!Manager.GetRowByNumber(Number, *FResultRow) || FResultRow->GetStatus() == TORVRowsetRow::StatusDeleted)
      continue;
    FResultRowValuesOwner->SetRow(FResultRow.get());
    Evaluator.Evaluate(Having);
    if (!Having->FValue->GetNull() && Having->FValue->GetAsBoolean()) continue;
    DeleteLoadedResultRow(*FResultRow, *FResultRowValues);
  }
}

void TORVQueryManager::AssignMergeRow(TORVRowValues& Values, bool Limited) {
  ResetResultRow(*FResultRow, *FResultRowValues);
  int32_t Count = std::min(FResultRowValues->GetCount(), Values.GetCount());
  // The index compares only the first items; a wider row is copied whole,
  // so that the full comparison behind the index sees every item.
  if (Limited && StaticItemCount(SlotOf(FTokens, QuerySelectSlot)) <= MaxDistinctItems)
    Count = std::min(Count, MaxDistinctItems + 1);
  for (int32_t Index = 0; Index < Count; ++Index) {
    TORVRowValue& Target = *FResultRowValues->GetRowValue(Index);
    auto* Source = dynamic_cast<TORVRowValue*>(Values.GetItems(Index));
    if (Target.GetColumn()->GetHidden() || (Source != nullptr && Source->GetColumn()->GetHidden())) continue;
    Target.Assign(*Values.GetItems(Index));
  }
}

// ------------------------------------------------------------ writes

int32_t TORVQueryManager::InsertResultRow() {
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t Counter = 0;
  FEvaluator->GetExprEvaluator().CompleteAggregates();
  GetStaticResultTableManager().InsertRow(*FResultRowValues, Number, Version, Counter, false);
  return Number;
}

void TORVQueryManager::UpdateLoadedResultRow() {
  TORVTableManager& Manager = GetStaticResultTableManager();
  int32_t Counter = FResultRow->GetUpdateCounter();
  FEvaluator->GetExprEvaluator().CompleteAggregates();
  Manager.GotoRowNumber(FResultRow->GetNumber());
  Manager.UpdateRow(*FResultRowValues, FResultRow->GetNumber(), FResultRow->GetVersion(), Counter);
}

void TORVQueryManager::DeleteLoadedResultRow(TORVRowsetRow& Row, TORVRowValues& Values) {
  TORVTableManager& Manager = GetStaticResultTableManager();
  int32_t Counter = Row.GetUpdateCounter();
  Manager.GotoRowNumber(Row.GetNumber());
  Manager.DeleteRow(Values, Row.GetNumber(), Row.GetVersion(), Counter);
}

// ------------------------------------------------------------ the build

bool TORVQueryManager::ExecuteStatic(bool WantProgress) {
  TORVTableManager& Manager = GetStaticResultTableManager();
  Manager.BeginBatchUpdate();
  bool Result = false;
  FResultHeldTo = -1;
  try {
    FStaticItems.clear();
    CreateResultRow();
    FEvaluator->NewResultContext(FResultRowValues);
    try {
      if (Shaped(rsNoTable))
        Result = ExecuteStaticNoTable(WantProgress);
      else if (Shaped(rsGrouped))
        Result = ExecuteStaticGrouped(WantProgress);
      else if (Shaped(rsDistinct))
        Result = ExecuteStaticDistinct(WantProgress);
      else if (Shaped(rsSingleRow))
        Result = ExecuteStaticSingleRow(WantProgress);
      else
        Result = ExecuteStaticPlain(WantProgress);
      if (Result) {
        FResultCreated = true;
        FLastMaxRows = FEndRange;
        ExecuteStaticMerge(Result);
      }
    } catch (...) {
      WhileUnwinding([&] { FEvaluator->RestoreResultContext(); });
      throw;
    }
    FEvaluator->RestoreResultContext();
  } catch (...) {
    FreeResultRow();
    WhileUnwinding([&] { Manager.EndBatchUpdate(); });
    throw;
  }
  FreeResultRow();
  Manager.EndBatchUpdate();
  return Result;
}

bool TORVQueryManager::WalkStaticRows(bool WantProgress, bool FromCurrent, const std::function<bool()>& Qualified,
                                      const std::function<bool()>& Stop) {
  TORVCursorValue* Driver = GetCursorValue(0);
  if (Driver == nullptr || Driver->GetCursor() == nullptr) throw std::logic_error("static result: no driver cursor");
  TORVCursor& DriverCursor = *Driver->GetCursor();
  TORVSessionManager& Session = FEvaluator->GetSessionManager();
  TORVTableManager& Manager = GetStaticResultTableManager();
  const int64_t DriverRows = DriverCursor.GetRowCount();
  int64_t Visited = 1;
  int64_t Generated = 1;
  bool Continue = true;
  const bool EveryRow = Session.GetProgressInterval() == 0;
  bool On = FromCurrent ? FStaticDriverOnRow : Driver->FirstRow(WantProgress, Continue);
  int32_t DriverRow = DriverCursor.GetRowNumber();
  FStaticDriverOnRow = false;
  while (Continue && On) {
    if (Stop && Stop()) {
      FStaticDriverOnRow = true;
      break;
    }
    if (EvaluateWhereCondition() && Qualified() && Generated % FlushRowInterval == 0) Manager.FlushBatchUpdate();
    // A progress interval of 0 asks for every row; otherwise the clock is
    // read every ProgressRowStride rows, which delays a report or an abort
    // by a few rows' time at most.
    if (WantProgress && (EveryRow || Generated % ProgressRowStride == 1)) {
      const int32_t Percent =
          DriverRows <= 0 ? 100 : static_cast<int32_t>(std::lround(static_cast<double>(Visited) * 100.0 / DriverRows));
      Continue = Session.CheckProgressInterval(std::min(Percent, 100));
    }
    if (!Continue) break;
    On = Driver->NextRow(WantProgress, Continue);
    ++Generated;
    if (On && DriverCursor.GetRowNumber() != DriverRow) {
      DriverRow = DriverCursor.GetRowNumber();
      ++Visited;
    }
  }
  return Continue;
}

bool TORVQueryManager::ExecuteStaticNoTable(bool WantProgress) {
  if (!SetupStaticExecution(WantProgress)) return false;
  if (Shaped(rsSingleRow)) {
    ResetResultRow(*FResultRow, *FResultRowValues);
    // A query without FROM is one row: its aggregates see that row, COUNT(*)
    // included, whose "*" reads as a column reference.
    PopulateGroupedResultRow(false);
    InsertResultRow();
    EvaluateResultRows();
  } else {
    PopulateResultRow();
    InsertResultRow();
  }
  return true;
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

bool TORVQueryManager::ExecuteStaticFunction() {
  ResetResultRow(*FResultRow, *FResultRowValues);
  TORVCursorValue* Driver = GetCursorValue(0);
  auto* Cursor = dynamic_cast<TORVLocalCursor*>(Driver != nullptr ? Driver->GetCursor() : nullptr);
  if (Cursor == nullptr) throw std::logic_error("static result: no driver cursor");
  TORVExprToken* Call = StaticExpressionOf(SlotOf(SlotOf(FTokens, QuerySelectSlot), FirstItemSlot));
  if (Call->FTokenOperator == toCOUNT) {
    FResultRowValues->GetItems(1)->SetAsInteger(Cursor->GetRowCount());
  } else {
    TORVQueryFilter* Filter = Cursor->CreateQueryFilter(Call, false, false, false, FunctionFilterThreshhold, false,
                                                        nullptr, false);
    const int32_t Handle = Filter->GetHandle();
    try {
      Cursor->ActivateQueryFilter(Handle, false);
      bool Continue = true;
      if (Driver->FirstRow(false, Continue) && Continue) {
        TORVExprToken* Argument = SlotOf(Call, AggregateArgumentSlot);
        FEvaluator->GetExprEvaluator().Evaluate(Argument);
        FResultRowValues->GetItems(1)->Assign(*Argument->FValue);
      }
    } catch (...) {
      WhileUnwinding([&] { Cursor->DropQueryFilter(Handle); });
      throw;
    }
    Cursor->DropQueryFilter(Handle);
  }
  InsertResultRow();
  return true;
}

bool TORVQueryManager::ExecuteStaticSingleRow(bool WantProgress) {
  if (!SetupStaticExecution(WantProgress)) return false;
  // The fast paths read only the filters pushed down to the table: a
  // condition left in the WHERE list would go untested.
  if (Shaped(rsFunction) && SlotOf(SlotOf(FTokens, QueryWhereSlot), ClauseValueSlot) == nullptr)
    return ExecuteStaticFunction();
  ResetResultRow(*FResultRow, *FResultRowValues);
  bool Qualified = false;
  if (!WalkStaticRows(
          WantProgress, false,
          [&] {
            PopulateGroupedResultRow(false);
            Qualified = true;
            return false;
          },
          nullptr))
    return false;
  if (!Qualified) {
    // Over no row an aggregate never sees its argument: it stays NULL and
    // COUNT is 0. Items without columns or aggregates still show.
    TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
    TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
    for (int32_t Number = 0; Number < StaticItemCount(Select); ++Number) {
      TORVExprToken* Item = Select->GetArgument(Number);
      TORVExprToken* Expression = StaticExpressionOf(Item);
      if (StaticOperatorOf(Expression) == toCOUNT) FResultRowValues->GetItems(Number + 1)->SetAsInteger(0);
      if (ReferencesSelectItem(Item) || ContainsColumns(Expression) || ContainsAggregates(Expression)) continue;
      Evaluator.Evaluate(Expression);
      FResultRowValues->GetItems(Number + 1)->Assign(*Expression->FValue);
    }
  }
  InsertResultRow();
  SetOrderBy();
  EvaluateResultRows();
  return true;
}

bool TORVQueryManager::ExecuteStaticPlain(bool WantProgress) {
  const bool Continuing = FContinuingResult;
  if (!Continuing && !SetupStaticExecution(WantProgress)) return false;
  const bool Ordered = SlotOf(FTokens, QueryOrderBySlot) != nullptr;
  TORVTableManager& Manager = GetStaticResultTableManager();
  // The rows of an unordered build kept for one append, their bytes one
  // after another: as rows of the result they count toward its range.
  std::vector<uint8_t> Kept;
  size_t KeptSize = 0;
  auto KeptRows = [&] { return KeptSize == 0 ? int64_t{0} : static_cast<int64_t>(Kept.size() / KeptSize); };
  std::function<bool()> Stop;
  if (!Ordered) Stop = [&] { return FEndRange != -1 && Manager.GetRowCount() + KeptRows() >= FEndRange; };
  TSortedRows Sorted;
  int32_t OrderIndex = -1;
  if (Ordered && !FResultTable->GetColumns().GetHasBlobColumns())
    if (const int32_t Index = ResultIndexNamed(*FResultTable, u"__OrderBy"); Index >= 0)
      if (TORVCursorValue* Driver = GetCursorValue(0); Driver != nullptr && Driver->GetCursor() != nullptr) {
        Sorted.Start(*FResultTable->GetIndexes().GetIndex(Index), FStaticBounds.SortedBytes,
                     Driver->GetCursor()->GetRowCount());
        OrderIndex = Index;
      }
  // A result read only inside its RANGE (a sub-query's, an INSERT's, one
  // that SELECT ... INTO reads the first row of) holds only the rows up to
  // the RANGE's end; a merge reads every row of its inputs, and a named
  // table shows every row.
  if (Sorted.Active() && !Continuing && Shaped(rsRanged) && FEndRange >= 0 &&
      (FResultReadInRange || Shaped(rsParams)) && FNamedResultTable == nullptr && !Shaped(rsMerged) &&
      !Shaped(rsMergedInput) && SlotOf(FTokens, QueryMergedQuerySlot) == nullptr &&
      static_cast<size_t>(FEndRange) * static_cast<size_t>(std::max(FResultTable->GetRowsetRowSize(), 1)) <=
          FStaticBounds.SortedBytes)
    Sorted.Bound(static_cast<size_t>(FEndRange));
  // The rows written in a row stay in the cache, changed, until a flush:
  // flushed at half the cache's rows, the cache never grows past its size
  // and takes its buffers back for the rows that follow instead of making
  // one for each.
  const int32_t CachedRows = FResultTable->GetMaxRowBufferSize() / std::max(FResultTable->GetRowsetRowSize(), 1);
  const int32_t SortedFlushInterval = std::clamp(CachedRows / 2, 1024, FlushRowInterval);
  // Rows in their key order, each chunk in the order it was met among
  // equal keys, which is the order of the row identifiers the index breaks
  // ties by.
  // A temporary result takes the rows in large writes past the end of its
  // rows file, without a cached buffer for each: an ordered build's rows
  // in key order, an unordered build's in the order they were made, kept a
  // chunk at a time. Each row then skips an insert's checks for what such
  // a table cannot have (identity, generated or default values,
  // constraints, a published file) and its place in the rows cache.
  const bool Appending = Manager.CanAppendRows();
  const bool Keeping = Appending && !Sorted.Active();
  // Whether a result value may load a contents stream (text or bytes).
  bool Streamed = false;
  for (int32_t Column = 0; Column < FResultTable->GetColumns().GetCount(); ++Column) {
    const int32_t Type = FResultTable->GetColumns().GetColumn(Column)->GetDataType();
    Streamed = Streamed || Type == dtCharacter || Type == dtBytes || Type == dtLargeObject;
  }
  const size_t KeptBytes = static_cast<size_t>(std::max(FResultTable->GetMaxRowBufferSize() / 2, 1));
  // Writes Count kept rows of Size bytes each, the row at place P being
  // the one at Order[P] in Bytes (the one at P without an order); Same,
  // for an ordered build, tells whether a place's key equals the one
  // before it. Written counts the rows written since the count's start,
  // which the flushes fall by.
  auto WriteRows = [&](const uint8_t* Bytes, size_t Size, size_t Count, const uint32_t* Order, const uint8_t* Same,
                       int32_t OrderedIndex, int32_t& Written) {
    TORVMemoryStream& Stream = FResultRow->GetBufferStream();
    if (static_cast<size_t>(Stream.GetSize()) != Size) throw std::logic_error("static result: a kept row's size");
    size_t Next = 0;
    // The values stay bound to the result row throughout; they forget
    // what they read of the row before (Reset) when its bytes change.
    // Within one AppendRows call each row's values are left with their
    // flags cleared and computed values forgotten, all that a Reset does
    // to values without a contents stream to unload: only the call's
    // first row then needs it.
    bool Rebind = true;
    // Rows taken in key order lie scattered over the kept bytes: the row
    // some places ahead is asked for early, so that its bytes are in the
    // cache by the time it is copied.
    constexpr size_t PrefetchAhead = 24;
    auto Load = [&] {
      if (Order != nullptr && Next + PrefetchAhead < Count) {
        // Every line the row touches, the last one too when the row
        // straddles a line boundary.
        const uint8_t* Ahead = Bytes + Order[Next + PrefetchAhead] * Size;
        const auto First = reinterpret_cast<uintptr_t>(Ahead) & ~uintptr_t{63};
        const auto End = reinterpret_cast<uintptr_t>(Ahead) + Size;
        for (uintptr_t Line = First; Line < End; Line += 64)
          __builtin_prefetch(reinterpret_cast<const uint8_t*>(Line));
      }
      const size_t Place = Order != nullptr ? Order[Next] : Next;
      ++Next;
      std::memcpy(Stream.GetMemory(), Bytes + Place * Size, Size);
      if (Rebind) FResultRowValuesOwner->SetRow(FResultRow.get());
      Rebind = !Appending || Streamed;
    };
    while (Next < Count) {
      if (!Appending) {
        ResetResultRow(*FResultRow, *FResultRowValues);
        Load();
        InsertResultRow();
        ++Written;
      } else {
        const auto Run =
            static_cast<int32_t>(std::min<size_t>(Count - Next, SortedFlushInterval - Written % SortedFlushInterval));
        Rebind = true;
        // In the ordering index each row follows the one before it,
        // which Same compares it with from the run's first place on.
        Manager.AppendRows(
            *FResultRow, *FResultRowValues, Run,
            [&] {
              Load();
              FEvaluator->GetExprEvaluator().CompleteAggregates();
            },
            OrderedIndex, Same != nullptr ? Same + Next : nullptr);
        Written += Run;
      }
      if (Written % SortedFlushInterval == 0) Manager.FlushBatchUpdate();
    }
  };
  // Under a RANGE every row is still written, not only the rows up to its
  // end, unless the build is bounded: a client's cursor may move or cancel
  // its sequence range, or read through another index, and so show rows
  // past it, and a rerun with a larger end reuses the result as it stands.
  auto WriteSorted = [&] {
    int32_t Written = 0;
    Sorted.Drain([&](const uint8_t* Bytes, size_t Size, const auto& Order,
                     const std::vector<uint8_t>& Same) {
      WriteRows(Bytes, Size, Order.size(), Order.data(), Same.data(), OrderIndex, Written);
    });
  };
  // Rows that are only kept as bytes until they are written take a quicker
  // fill when every select item is a column of a whole-number type read
  // into a result column of that type: the row's bytes become what
  // PopulateResultRow writes (all zero, then each item's flag and native
  // image), without the values' flags, which no one reads before WriteRows
  // binds the values to the row again (SetRow, which resets them). A row
  // with a NULL or another type among its items takes the general fill.
  struct TSlotItem {
    TORVExprToken* Expression;
    int32_t Type;
    size_t Offset;
    int32_t Size;
  };
  std::vector<TSlotItem> SlotItems;
  std::vector<uint64_t> SlotImages;
  TORVMemoryStream* SlotStream = FResultRowValues->GetBufferStream();
  const int64_t SlotRowSize = SlotStream != nullptr ? SlotStream->GetSize() : 0;
  if ((Sorted.Active() || Keeping) && SlotStream == &FResultRow->GetBufferStream()) {
    TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
    PrepareStaticItems();
    for (int32_t Item = 0; Item < StaticItemCount(Select); ++Item) {
      TORVExprToken* Expression = StaticExpressionOf(Select->GetArgument(Item));
      TORVValue* Target = FResultRowValues->GetItems(Item + 1);
      int64_t Offset = 0;
      int32_t Size = 0;
      if (Expression == nullptr || Expression->FTokenType != ttCOLUMNREF || Target == nullptr ||
          typeid(*Target) != typeid(TORVStaticRowValue) ||
          !static_cast<TORVStaticRowValue*>(Target)->WholeNumberSlot(Offset, Size) || Offset < 0 ||
          Offset + 1 + Size > SlotRowSize) {
        SlotItems.clear();
        break;
      }
      SlotItems.push_back({Expression, Target->GetDataType(), static_cast<size_t>(Offset), Size});
    }
    SlotImages.resize(SlotItems.size());
  }
  // Every image is read before any byte of the row is written.
  auto ReadSlots = [&] {
    if (SlotItems.empty() || FResultRowValues->GetBufferStream() != SlotStream || SlotStream->GetSize() != SlotRowSize)
      return false;
    for (size_t Item = 0; Item < SlotItems.size(); ++Item) {
      const TSlotItem& Slot = SlotItems[Item];
      TORVValue* Value = Slot.Expression->FValue.get();
      if (Value == nullptr) return false;
      TORVValue* Source = ReferencedValue(FStaticItems[Item], Value);
      if (Source == nullptr || typeid(*Source) != typeid(TORVStaticRowValue)) return false;
      const uint8_t* From = static_cast<TORVStaticRowValue*>(Source)->WholeNumberSlotOf(Slot.Type);
      if (From == nullptr) return false;
      CopyWholeNumberImage(&SlotImages[Item], From + 1, Slot.Size);
    }
    return true;
  };
  // Over zeroed bytes.
  auto WriteSlots = [&](uint8_t* Bytes) {
    for (size_t Item = 0; Item < SlotItems.size(); ++Item) {
      uint8_t* To = Bytes + SlotItems[Item].Offset;
      To[0] = 1;
      CopyWholeNumberImage(To + 1, &SlotImages[Item], SlotItems[Item].Size);
    }
  };
  // The result row from the images read.
  auto FillSlots = [&] {
    FResultRow->Initialize();
    FResultRow->SetNumber(0);
    uint8_t* Bytes = SlotStream->GetMemory();
    std::memset(Bytes, 0, static_cast<size_t>(SlotRowSize));
    WriteSlots(Bytes);
  };
  int32_t KeptWritten = 0;
  auto WriteKept = [&] {
    if (Kept.empty()) return;
    // Forgotten before the writes, so that a failing write leaves none to
    // write twice.
    std::vector<uint8_t> Rows = std::move(Kept);
    Kept.clear();
    WriteRows(Rows.data(), KeptSize, Rows.size() / KeptSize, nullptr, nullptr, -1, KeptWritten);
    Rows.clear();
    Kept = std::move(Rows);
  };
  const bool Result = WalkStaticRows(
      WantProgress, Continuing,
      [&] {
        // A row whose bytes are only kept is made where it is kept: no one
        // reads the result row before WriteRows loads it.
        const bool Slots = ReadSlots();
        if (Slots && Sorted.Active()) {
          bool Full = false;
          if (Sorted.AddInPlace(*FResultRowValues, static_cast<size_t>(SlotRowSize), WriteSlots, Full)) {
            if (Full) WriteSorted();
            return true;
          }
        }
        if (!Slots)
          PopulateResultRow();
        else if (!Keeping)
          FillSlots();
        if (!Sorted.Active() && !Keeping) {
          InsertResultRow();
          return true;
        }
        TORVMemoryStream& Stream = FResultRow->GetBufferStream();
        if (Sorted.Active()) {
          if (Sorted.Add(*FResultRowValues, Stream.GetMemory(), static_cast<size_t>(Stream.GetSize()))) WriteSorted();
          return true;
        }
        KeptSize = static_cast<size_t>(Stream.GetSize());
        if (Slots) {
          const size_t At = Kept.size();
          Kept.resize(At + KeptSize);
          WriteSlots(Kept.data() + At);
        } else {
          Kept.insert(Kept.end(), Stream.GetMemory(), Stream.GetMemory() + KeptSize);
        }
        // A chunk ends where the rows are flushed, or when it holds as many
        // bytes as half the rows cache, which the rows it holds would
        // otherwise have filled.
        if (KeptRows() >= SortedFlushInterval - KeptWritten % SortedFlushInterval || Kept.size() >= KeptBytes)
          WriteKept();
        return true;
      },
      Stop);
  // A cancelled build keeps the rows it made, as one that wrote them at
  // once would.
  WriteSorted();
  WriteKept();
  // Appended rows never passed through the rows cache, and a reader takes
  // them in their order: a cache of a few read-ahead runs then serves it,
  // its buffers taken back for the rows read next instead of a new one
  // made for each row up to the cache's full size.
  if (Sorted.Active() ? Appending : Keeping && KeptWritten > 0) Manager.RowsetManager()->LimitCache(0);
  if (Result && Sorted.Bounded() && Sorted.Dropped()) FResultHeldTo = FEndRange;
  if (Result) SetOrderBy();
  return Result;
}

// ------------------------------------------------------------ merge

void TORVQueryManager::ExecuteStaticMerge(bool& Result) {
  TORVExprToken* Merged = SlotOf(FTokens, QueryMergedQuerySlot);
  if (Merged == nullptr) return;
  auto* Value = dynamic_cast<TORVQueryManagerValue*>(Merged->FValue.get());
  TORVQueryManager* Other = QueryManagerOfValue(Merged->FValue.get());
  if (Value == nullptr || Other == nullptr) throw std::logic_error("static result: merged query without its manager");
  Other->FWantExecutionPlan = FGenerateExecutionPlan;
  // The merged query's answer is this build's: a cancelled one leaves
  // nothing to merge and no plan to frame.
  Value->Execute();
  Result = Value->GetCompleted();
  if (!Result) return;
  if (FGenerateExecutionPlan) AddPlanMergedQuery(Other->GetExecutionPlan());
  EvaluateMerge(StaticOperatorOf(SlotOf(Merged, QueryMergeWordSlot)), *Other);
}

void TORVQueryManager::EvaluateMerge(TORVTokenOperator MergeOperator, TORVQueryManager& Other) {
  TORVTableManager& Own = GetStaticResultTableManager();
  TORVTableManager& Theirs = Other.GetStaticResultTableManager();
  const int32_t CharacterSet = FEvaluator->GetExprEvaluator().GetCharacterSet();
  // Every live row of Manager by number; deleted slots are skipped.
  auto ForEachRow = [&](TORVTableManager& Manager, const std::function<void(TORVRowsetRow&, TORVRowValues&)>& Body) {
    TORVRowsetRowValues Values(Manager.RowsetManager(), CharacterSet);
    const int32_t Count = Manager.RowsetManager()->GetLastNumber();
    for (int32_t Number = 1; Number <= Count; ++Number) {
      Manager.WithStoredRow(Number, [&](TORVRowsetRow& Row) {
        if (Row.GetStatus() == TORVRowsetRow::StatusDeleted) return;
        Values.SetRow(&Row);
        Body(Row, Values);
        Values.SetRow(nullptr);
      });
    }
  };
  switch (MergeOperator) {
    case toEXCEPT:
    case toEXCEPTALL:
      SetDistinct();
      ForEachRow(Theirs, [&](TORVRowsetRow&, TORVRowValues& Values) {
        AssignMergeRow(Values, true);
        if (!DistinctRow(true)) DeleteLoadedResultRow(*FResultRow, *FResultRowValues);
      });
      SetOrderBy();
      return;
    case toINTERSECT:
    case toINTERSECTALL: {
      Other.CreateResultRow();
      try {
        Other.SetDistinct();
        // This result's rows are read into a row of their own, since a
        // deletion rewrites the slot being read.
        std::unique_ptr<TORVRowsetRow> Row = Own.CreateNewRow();
        TORVRowsetRowValues Values(Own.RowsetManager(), CharacterSet);
        const int32_t Count = Own.RowsetManager()->GetLastNumber();
        for (int32_t Number = 1; Number <= Count; ++Number) {
          if (!Own.GetRowByNumber(Number, *Row) || Row->GetStatus() == TORVRowsetRow::StatusDeleted) continue;
          Values.SetRow(Row.get());
          Other.AssignMergeRow(Values, true);
          if (Other.DistinctRow(true)) DeleteLoadedResultRow(*Row, Values);
        }
        Other.SetOrderBy();
      } catch (...) {
        Other.FreeResultRow();
        throw;
      }
      Other.FreeResultRow();
      return;
    }
    case toUNION:
      SetDistinct();
      ForEachRow(Theirs, [&](TORVRowsetRow&, TORVRowValues& Values) {
        AssignMergeRow(Values, false);
        if (DistinctRow(false)) InsertResultRow();
      });
      SetOrderBy();
      return;
    case toUNIONALL:
      ForEachRow(Theirs, [&](TORVRowsetRow&, TORVRowValues& Values) {
        AssignMergeRow(Values, false);
        InsertResultRow();
      });
      return;
    default:
      return;
  }
}

}  // namespace orv
