// The ordered and plain builds of a query's static result: rows written
// in the order the walk makes them, or kept and written in the order of
// the result's ordering index (the frame of the build is
// orvquerystatic.cpp).
//
// Design notes:
// 1. An ordered build over integer sort keys keeps its rows in memory and
//    writes them in key order (TSortedRows): a row's identifier, which the
//    ordering index ranks equal keys by, then follows the key order, and
//    equal keys keep the order the walk met them in, as when each row is
//    written at once. The memory the rows are kept in passes from one
//    build to the next (TSpareSortMemory).
// 2. The bound of note 1 is the manager's TORVStaticBuildBounds.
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
#include "core/orvunzeroed.h"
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
  std::vector<uint32_t, TORVUnzeroedAllocator<uint32_t>> Order;
  std::vector<uint64_t, TORVUnzeroedAllocator<uint64_t>> Ranked;
  std::vector<uint64_t, TORVUnzeroedAllocator<uint64_t>> Passed;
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

}  // namespace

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
  // A result read only inside its RANGE (a sub-query's, an INSERT's)
  // holds only the rows up to the RANGE's end; a merge reads every row of
  // its inputs, and a named table shows every row. SELECT ... INTO keeps
  // every row: its affected-row count is the result's.
  if (Sorted.Active() && !Continuing && Shaped(rsRanged) && FEndRange >= 0 && FResultReadInRange &&
      FNamedResultTable == nullptr && !Shaped(rsMerged) &&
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

}  // namespace orv
