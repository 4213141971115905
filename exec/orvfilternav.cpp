#include "exec/orvfilternav.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>
#include <vector>

#include "base/orvassert.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvbitmap.h"
#include "core/orvcollation.h"
#include "core/orvenv.h"
#include "core/orvsessionmgr.h"
#include "core/orvvalue.h"
#include "core/orvwords.h"
#include "eval/orvschemaobjmgr.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "sql/orvexprtoken.h"
#include "storage/orvindexmgr.h"

namespace orv {

namespace {

// A row scan reads the clock for its lock interval and the session's
// abort check once in this many rows: a clock read costs as much as the
// rest of a short row's visit, and the lock goes back, or an abort ends
// the scan, a few rows' time later at most.
constexpr int32_t ScanClockStride = 16;

TORVExprToken* ColumnSide(TORVExprToken* Token) {
  if (Token->FTokenType == ttBINARY) return Token->GetLeftToken();
  return Token->GetNumArguments() > 0 ? Token->GetArgument(0) : nullptr;
}

TORVExprToken* ArgumentOrNil(TORVExprToken* Token, int32_t Index) {
  return Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

bool ValueNull(TORVExprToken* Token) {
  return Token == nullptr || Token->FValue == nullptr || Token->FValue->GetAnyNull();
}

char16_t EscapeOf(TORVExprToken* Token) {
  TORVExprToken* Escape = ArgumentOrNil(Token, 2);
  if (ValueNull(Escape)) return 0;
  const TORVString Text = Escape->FValue->GetAsString();
  return Text.empty() ? char16_t{0} : Text[0];
}

// Splits a LIKE pattern into its literal text (escapes resolved) and
// whether a trailing run of "%" follows it. False when the pattern is no
// pure prefix or exact pattern: an unescaped "_", a "%" before the end, or
// an escape character with nothing after it.
bool SplitLikePattern(const TORVString& Pattern, char16_t Escape, TORVString& Literal, bool& Trailing) {
  Literal.clear();
  Trailing = false;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char16_t C = Pattern[I];
    if (Escape != 0 && C == Escape) {
      if (Trailing || I + 1 >= Pattern.size()) return false;
      Literal += Pattern[++I];
    } else if (C == u'%') {
      Trailing = true;
    } else if (C == u'_' || Trailing) {
      return false;
    } else {
      Literal += C;
    }
  }
  return true;
}

// Whether Token reads a computed or generated column of the cursor's
// Columns, which only a prepared cursor row holds.
bool ReadsResultColumn(TORVColumns& Columns, TORVExprToken* Token) {
  std::vector<TORVExprToken*> Pending{Token};
  while (!Pending.empty()) {
    TORVExprToken* Node = Pending.back();
    Pending.pop_back();
    if (Node == nullptr) continue;
    if (Node->FTokenType == ttCOLUMNREF && Node->FPosition >= 0 && Node->FPosition < Columns.GetCount()) {
      TORVColumn* Column = Columns.GetColumn(Node->FPosition);
      if (Column->GetComputed() || Column->GetGenerated()) return true;
    }
    Pending.push_back(Node->GetLeftToken());
    Pending.push_back(Node->GetRightToken());
    for (int32_t I = 0; I < Node->GetNumArguments(); ++I) Pending.push_back(Node->GetArgument(I));
  }
  return false;
}

// The set bits of a bitmap in ascending order, each with the read-ahead
// that NextBitsSet gives from it, reading the length of a run of set bits
// once instead of at each of its bits. Only the bit just returned may be
// cleared between calls, followed by Cleared.
class TFilterScanRuns {
 public:
  TFilterScanRuns(const TORVSparseBitmap& Bitmap, int32_t MaxReadAhead) : FWalker(Bitmap), FMax(MaxReadAhead) {}

  // The bit just returned left the bitmap: its leaf may have gone with it.
  void Cleared() { FWalker.Forget(); }

  // The next set bit after Number, and the rows to read from it.
  bool Next(int32_t& Number, int32_t& ReadAheadRows) {
    if (Number < FSetThrough)
      ++Number;
    else if (!FWalker.NextBitSet(Number))
      return false;
    // The set bits right after Number, at least 1, at most FMax.
    int32_t After = 0;
    if (Number < FSetThrough && (FExact || FSetThrough - Number >= FMax)) {
      After = std::min(FSetThrough - Number, FMax);
    } else {
      const int32_t Run = FWalker.NextBitsSet(Number, LongRun);
      After = std::min(Run, FMax);
      // A run of 1 reads as no run: nothing past Number is known.
      FSetThrough = Run >= 2 ? Number + Run : Number;
      FExact = Run < LongRun;
    }
    ReadAheadRows = std::min(After + 1, FMax);
    return true;
  }

 private:
  static constexpr int32_t LongRun = 1 << 16;
  // A sparse filter's scan asks for the member after the last one of the
  // same leaf most of the time.
  TORVSparseBitmapWalker FWalker;
  int32_t FMax;
  // Every bit after the last one returned up to FSetThrough is set; with
  // FExact the bit after FSetThrough is not.
  int32_t FSetThrough = 0;
  bool FExact = false;
};

class TORVLockProgressScope {
 public:
  explicit TORVLockProgressScope(TORVProgress& Progress) : FProgress(Progress) { FProgress.Start(); }
  ~TORVLockProgressScope() { FProgress.Finish(); }
  TORVLockProgressScope(const TORVLockProgressScope&) = delete;
  TORVLockProgressScope& operator=(const TORVLockProgressScope&) = delete;

 private:
  TORVProgress& FProgress;
};

}  // namespace

// ------------------------------------------- TORVFilterRowsetNavigatorLockProgress

TORVFilterRowsetNavigatorLockProgress::TORVFilterRowsetNavigatorLockProgress(
    TORVFilterRowsetNavigator* RowsetNavigator)
    : FRowsetNavigator(RowsetNavigator) {
  SetInterval(LockInterval);
}

// ------------------------------------------------------ TORVFilterRowsetNavigator

TORVFilterRowsetNavigator::TORVFilterRowsetNavigator(TORVLocalFilter* OwnerFilter)
    : TORVRowsetNavigator(OwnerFilter->GetCursor()->GetTableManager()->RowsetManager()), FFilter(OwnerFilter) {
  FFilterLockProgress = std::make_unique<TORVFilterRowsetNavigatorLockProgress>(this);
  FFilterLockProgress->AfterConstruction();
  FScanRowValues = std::make_unique<TORVRowsetRowValues>(
      OwnerFilter->GetCursor()->GetTableManager()->RowsetManager(), OwnerFilter->GetCursor()->GetCharacterSet());
  TORVLocalCursor* Cursor = OwnerFilter->GetCursor();
  if (Cursor->GetQueryManager() == nullptr) return;
  TORVColumns& Columns = *Cursor->GetColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
    if (!Columns.GetColumn(Index)->GetComputed() && !Columns.GetColumn(Index)->GetGenerated()) continue;
    FFilterCursorRow = Cursor->CreateRow(true);
    return;
  }
}

TORVFilterRowsetNavigator::~TORVFilterRowsetNavigator() = default;

template <typename TVisit>
bool TORVFilterRowsetNavigator::Scan(TORVSparseBitmap& Bitmap, bool AndForm, TVisit Visit,
                                     std::vector<int32_t>* Dropped) {
  TORVLocalCursor* Cursor = FFilter->GetCursor();
  TORVVirtualTableManager* Manager = Cursor->GetTableManager();
  TORVRowsetManager* Rowsets = Manager->RowsetManager();
  TORVSessionManager& Session = Cursor->GetDatabaseManager()->GetSessionManager();
  TORVLockProgressScope Progress(*FFilterLockProgress);
  if (!AndForm) Bitmap.ClearBits();
  const int32_t LastNumber = Rowsets->GetLastNumber();
  const int32_t MaxReadAhead = std::max(Rowsets->GetMaxReadAheadBufferCount(), 1);
  int32_t Number = 0;
  TFilterScanRuns Runs(Bitmap, MaxReadAhead);
  // A progress interval of 0 asks for the abort check at every row.
  const bool EveryRow = Session.GetProgressInterval() == 0;
  int32_t Visited = 0;
  // The values let go of the rows once, as the scan ends however it ends:
  // the next row's SetRow resets them anyway, and nothing reads them
  // between rows while they still name the row put back (a reset per row
  // for the release was about 70 instructions of each row scanned).
  struct TRelease {
    TORVRowsetRowValues& Values;
    ~TRelease() { Values.SetRow(nullptr); }
  } Release{*FScanRowValues};
  for (;;) {
    int32_t ReadAheadRows = MaxReadAhead;
    if (AndForm) {
      if (!Runs.Next(Number, ReadAheadRows) || Number > LastNumber) break;
    } else {
      if (++Number > LastNumber) break;
    }
    TORVRowsetRow* Row = Rowsets->GetRow(Number, ReadAheadRows > 1, NavigateForward, ReadAheadRows);
    bool Keep = false;
    try {
      if (Row->GetStatus() != TORVRowsetRow::StatusDeleted) {
        FScanRowValues->SetRow(Row);
        Keep = Visit(Number, *FScanRowValues);
      }
    } catch (...) {
      Rowsets->PutRow(Row);
      throw;
    }
    Rowsets->PutRow(Row);
    // In AND form a kept row's bit is set already.
    if (Keep && !AndForm) {
      if (Number > Bitmap.GetBitCount()) Bitmap.SetBitCount(Number);
      Bitmap.SetBit(Number);
    } else if (!Keep && AndForm && Dropped != nullptr) {
      Dropped->push_back(Number);
    } else if (!Keep && AndForm) {
      Bitmap.ClearBit(Number, false);
      Runs.Cleared();
    }
    // Writers of other sessions wait for the read lock: a long scan lets
    // go of it every interval and takes it again with the next read.
    const bool ClockDue = ++Visited % ScanClockStride == 1;
    if (ClockDue && !FFilterLockProgress->CheckInterval()) Manager->UnlockObject(ltRead);
    if ((EveryRow || ClockDue) && !Session.CheckProgressInterval()) return false;
  }
  return true;
}

bool TORVFilterRowsetNavigator::BuildUnoptimizedBitmap(TORVSparseBitmap& Bitmap, int32_t UpperOperator,
                                                       TORVExprToken* Token, bool /*WantProgress*/) {
  TORVLocalCursor* Cursor = FFilter->GetCursor();
  // Preparing a row evaluates every generated column of it: a condition
  // that reads none of the result's own columns reads the stored row.
  const bool Prepared = FFilterCursorRow != nullptr && ReadsResultColumn(*Cursor->GetColumns(), Token);
  TORVRowConditionScope Condition(*Cursor->GetDatabaseManager());
  return Scan(Bitmap, UpperOperator == FilterUpperAND, [&](int32_t Number, TORVRowValues& Values) {
    if (!Prepared) return Condition.Holds(Values, Token);
    FFilterCursorRow->SetNumber(Number);
    FFilterCursorRow->SetVersion(FScanRowValues->GetRow()->GetVersion());
    FFilterCursorRow->GetValues()->Assign(Values);
    Cursor->PrepareRow(*FFilterCursorRow);
    return Condition.Holds(*FFilterCursorRow->GetValues(), Token);
  });
}

bool TORVFilterRowsetNavigator::BuildUnoptimizedRangeBitmap(TORVSparseBitmap& Bitmap, int32_t IndexNumber,
                                                            TORVKeyValues& StartKeyValues,
                                                            TORVKeyValues& EndKeyValues, bool /*WantProgress*/,
                                                            int32_t& LiveRows, std::vector<int32_t>* Dropped) {
  TORVLocalCursor* Cursor = FFilter->GetCursor();
  LiveRows = 0;
  TORVIndexKeyValues* CursorKey = Cursor->GetKeyValues(IndexNumber);
  if (CursorKey == nullptr) {
    return Scan(Bitmap, true, [&](int32_t, TORVRowValues&) {
      ++LiveRows;
      return true;
    }, Dropped);
  }
  TORVContainedIndexKeyValues Spare(Cursor->GetCharacterSet(), CursorKey->GetOwnerIndex());
  // Rows mostly come in key order, each past the end so far: copying each
  // into EndKeyValues would cost a copy per row. Buffers[Fill] takes each
  // row's key instead; the highest met so far stays in the other buffer
  // (End) and is copied into EndKeyValues once. That buffer compares as
  // EndKeyValues would only when EndKeyValues takes every value of a key:
  // a shorter end key compares over its own prefix and is copied each time.
  // The spare is made per scan, as a kept one could outlive its index.
  TORVIndexKeyValues* Buffers[2] = {CursorKey, &Spare};
  const bool Deferred = EndKeyValues.GetCount() >= CursorKey->GetCount() &&
                        Spare.GetCount() == CursorKey->GetCount();
  int32_t Fill = 0;
  TORVIndexKeyValues* End = nullptr;
  bool First = true;
  auto SettleEnd = [&] {
    if (End != nullptr) TORVLocalCursor::AssignKeyValues(EndKeyValues, *End);
    End = nullptr;
  };
  bool Finished;
  try {
    Finished = Scan(Bitmap, true, [&](int32_t /*Number*/, TORVRowValues& Values) {
      ++LiveRows;
      TORVIndexKeyValues& Key = *Buffers[Fill];
      TORVLocalCursor::SetKeyValues(Values, Key);
      TORVKeyValues& Highest = End != nullptr ? *End : EndKeyValues;
      if (First) {
        TORVLocalCursor::AssignKeyValues(StartKeyValues, Key);
        TORVLocalCursor::AssignKeyValues(EndKeyValues, Key);
        First = false;
      } else if (Highest.Compare(Key, 0, false) < 0) {
        // Start never passes End, so a key after End cannot be before Start:
        // rows met in key order cost one comparison each.
        if (Deferred) {
          End = &Key;
          Fill ^= 1;
        } else {
          TORVLocalCursor::AssignKeyValues(EndKeyValues, Key);
        }
      } else if (StartKeyValues.Compare(Key, 0, false) > 0) {
        TORVLocalCursor::AssignKeyValues(StartKeyValues, Key);
      }
      return true;
    }, Dropped);
  } catch (...) {
    SettleEnd();
    throw;
  }
  SettleEnd();
  return Finished;
}

bool TORVFilterRowsetNavigator::BuildNonDeletedBitmap(TORVSparseBitmap& Bitmap, int32_t Operator,
                                                      bool /*WantProgress*/) {
  return Scan(Bitmap, Operator == FilterUpperAND, [](int32_t, TORVRowValues&) { return true; });
}

bool TORVFilterRowsetNavigator::BuildNotNullBitmap(TORVSparseBitmap& Bitmap, TORVExprToken* Column) {
  const int32_t Position = Column->FPosition;
  return Scan(Bitmap, true, [Position](int32_t, TORVRowValues& Values) {
    return Position >= 0 && Position < Values.GetCount() && !Values.GetItems(Position)->GetNull();
  });
}

// ------------------------------------------------------- TORVFilterIndexNavigator

TORVFilterIndexNavigator::TORVFilterIndexNavigator(TORVLocalFilter* OwnerFilter, int32_t Number)
    : TORVIndexNavigator(OwnerFilter->GetCursor()->GetTableManager()->IndexManager(), Number),
      FFilter(OwnerFilter) {
  // Owning buffers serve every index kind: a text index's search word has
  // no row column to point into.
  FKeyValues = std::make_unique<TORVContainedIndexKeyValues>(OwnerFilter->GetCursor()->GetCharacterSet(), GetIndex());
}

TORVContainedIndexKeyValues& TORVFilterIndexNavigator::EndKeyValues() {
  if (FEndKeyValues == nullptr)
    FEndKeyValues = std::make_unique<TORVContainedIndexKeyValues>(FFilter->GetCursor()->GetCharacterSet(), GetIndex());
  return *FEndKeyValues;
}

TORVFilterIndexNavigator::~TORVFilterIndexNavigator() = default;

void TORVFilterIndexNavigator::MoveToFilter(TORVLocalFilter* OwnerFilter) {
  Restart();
  FFilter = OwnerFilter;
  FKeyValueCount = 1;
  // A search or an estimate may have reshaped a value by assigning another
  // of a different type.
  FKeyValues->Restart();
  if (FEndKeyValues != nullptr) FEndKeyValues->Restart();
}

bool TORVFilterIndexNavigator::FirstColumnDescending() { return FKeyValues->GetColumnDescending(0); }

bool TORVFilterIndexNavigator::CaseInsensitive(TORVExprToken* Token) const {
  TORVExprToken* Column = ColumnSide(Token);
  return Column != nullptr && Column->GetIgnoreCase();
}

int32_t TORVFilterIndexNavigator::KeyValueCountFor(TORVExprToken* Token, int32_t Columns) {
  TORVExprToken* Column = ColumnSide(Token);
  const int32_t Count = Column != nullptr && Column->FTokenType == ttROWVALUE ? Column->GetNumArguments() : 1;
  return std::clamp(Count, 1, std::max(Columns, 1));
}

void TORVFilterIndexNavigator::AssignKeyValueCount(TORVExprToken* Token) {
  FKeyValueCount = KeyValueCountFor(Token, GetIndex()->GetIndexColumns()->GetCount());
}

namespace {

bool AssignInto(TORVContainedIndexKeyValues& Key, int32_t Count, TORVExprToken* ValueToken) {
  Key.SetCount(Count);
  if (ValueToken == nullptr || ValueToken->FValue == nullptr) return false;
  if (ValueToken->FTokenType == ttROWVALUE) {
    for (int32_t I = 0; I < Count; ++I) {
      TORVExprToken* Item = ArgumentOrNil(ValueToken, I);
      if (ValueNull(Item)) return false;
      Key.GetItems(I)->Assign(*Item->FValue);
    }
    return true;
  }
  // The source, a column of the outer row at each step of a join, is
  // followed to the value that answers for it once for both its NULL test
  // and its copy. A key's items are contained values, whose Assign is the
  // plain one that AssignNotNull stands for once the NULL test is done.
  TORVValue& Source = *ValueToken->FValue;
  TORVValue& From = Source.Forwarded();
  if (From.GetNull()) return false;
  TORVValue& Item = *Key.GetItems(0);
  ORV_ASSERT(dynamic_cast<TORVContainedIndexKeyValue*>(&Item) != nullptr);
  Item.AssignNotNull(Source, From, Item.Forwarded());
  return true;
}

}  // namespace

bool TORVFilterIndexNavigator::AssignKeyValues(TORVExprToken* ValueToken) {
  return AssignInto(*FKeyValues, FKeyValueCount, ValueToken);
}

void TORVFilterIndexNavigator::NullKeyValues() {
  FKeyValues->SetCount(FKeyValueCount);
  for (int32_t I = 0; I < FKeyValueCount; ++I) FKeyValues->GetItems(I)->SetAsNull(true);
}

bool TORVFilterIndexNavigator::AssignPartialLikeString(TORVExprToken* Token, TORVString& Value) {
  TORVExprToken* Pattern = ArgumentOrNil(Token, 1);
  if (ValueNull(Pattern)) return false;
  const TORVString Text = Pattern->FValue->GetAsString();
  bool Trailing = false;
  if (!SplitLikePattern(Text, EscapeOf(Token), Value, Trailing)) Value = Text;
  Token->FPartialLength = Trailing ? static_cast<int32_t>(Value.size()) : 0;
  return true;
}

bool TORVFilterIndexNavigator::PrefixLikePattern(TORVExprToken* Token) {
  TORVExprToken* Column = ColumnSide(Token);
  TORVExprToken* Pattern = ArgumentOrNil(Token, 1);
  if (Column == nullptr || ValueNull(Pattern)) return false;
  if ((Column->FCollation & ~CollationFlagsMask) != 0) return false;
  const TORVString Text = Pattern->FValue->GetAsString();
  TORVString Literal;
  bool Trailing = false;
  return !Text.empty() && SplitLikePattern(Text, EscapeOf(Token), Literal, Trailing);
}

void TORVFilterIndexNavigator::AssignPartialContainsString(TORVExprToken* Token, TORVString& Value,
                                                           const TORVString& Word) {
  Value = Word;
  Token->FPartialLength = GetEndingWildCardLength(Value, u'*', 0);
}

bool TORVFilterIndexNavigator::PrefixContainsWords(const TORVWordList& SearchWordList) {
  if (SearchWordList.ContainsWildcardWords()) return false;
  const int32_t Collation = GetIndex()->GetIndexColumns()->GetIndexColumn(0)->GetCollation();
  return (Collation & ~CollationFlagsMask) == 0 || !SearchWordList.ContainsEndingWildcardWords();
}

// ------------------------------------------------------------------ counting

int32_t TORVFilterIndexNavigator::First(int32_t PartialLength, bool CaseInsensitive) {
  for (;;) {
    bool FoundChanges = false;
    const int32_t Result = GetRowCountEstimate(*FKeyValues, PartialLength, CaseInsensitive, FoundChanges);
    if (!FoundChanges) return Result;
  }
}

int32_t TORVFilterIndexNavigator::NextOf(int32_t PartialLength, bool CaseInsensitive) {
  for (;;) {
    bool FoundChanges = false;
    const int32_t Result = GetNextRowCountEstimate(*FKeyValues, PartialLength, CaseInsensitive, FoundChanges);
    if (!FoundChanges) return Result;
  }
}

int32_t TORVFilterIndexNavigator::LastCount() {
  for (;;) {
    bool FoundChanges = false;
    const int32_t Result = GetLastRowCountEstimate(FoundChanges);
    if (!FoundChanges) return Result;
  }
}

int32_t TORVFilterIndexNavigator::CountOptimized(TORVExprToken* Token) {
  AssignKeyValueCount(Token);
  const bool Descending = FirstColumnDescending();
  const bool CI = CaseInsensitive(Token);
  const int32_t Partial = Token->FPartialLength;
  int64_t Count = 0;
  // Above and below v by the first index column's order.
  auto Above = [&] { return Descending ? First(Partial, CI) : LastCount() - NextOf(Partial, CI); };
  auto AtOrAbove = [&] { return Descending ? NextOf(Partial, CI) : LastCount() - First(Partial, CI); };
  auto Below = [&] { return Descending ? LastCount() - NextOf(Partial, CI) : First(Partial, CI); };
  auto AtOrBelow = [&] { return Descending ? LastCount() - First(Partial, CI) : NextOf(Partial, CI); };
  auto NotNullCount = [&] {
    NullKeyValues();
    return First(0, false) + LastCount() - NextOf(0, false);
  };
  switch (Token->FTokenOperator) {
    case toEQ:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
    case toNE:
      if (!AssignKeyValues(Token->GetRightToken())) break;
      switch (Token->FTokenOperator) {
        case toEQ: Count = EqualCount(Partial, CI); break;
        case toGE: Count = AtOrAbove(); break;
        case toGT: Count = Above(); break;
        case toLE: Count = AtOrBelow(); break;
        case toLT: Count = Below(); break;
        default: Count = static_cast<int64_t>(First(Partial, CI)) + LastCount() - NextOf(Partial, CI); break;
      }
      break;
    case toBETWEEN:
    case toNOTBETWEEN: {
      if (!AssignInto(EndKeyValues(), FKeyValueCount, ArgumentOrNil(Token, 2))) break;
      if (!AssignKeyValues(ArgumentOrNil(Token, 1))) break;
      // Index order puts the lower end first on an ascending column.
      TORVExprToken* Low = ArgumentOrNil(Token, Descending ? 2 : 1);
      TORVExprToken* High = ArgumentOrNil(Token, Descending ? 1 : 2);
      AssignKeyValues(High);
      const int32_t NextHigh = NextOf(Partial, CI);
      AssignKeyValues(Low);
      const int32_t FirstLow = First(Partial, CI);
      Count = Token->FTokenOperator == toBETWEEN ? static_cast<int64_t>(NextHigh) - FirstLow
                                                 : static_cast<int64_t>(FirstLow) + LastCount() - NextHigh;
      break;
    }
    case toIN:
      for (int32_t I = 1; I < Token->GetNumArguments(); ++I)
        if (AssignKeyValues(Token->GetArgument(I))) Count += EqualCount(Partial, CI);
      break;
    case toISNULL:
      NullKeyValues();
      Count = EqualCount(0, false);
      break;
    case toISNOTNULL:
      Count = NotNullCount();
      break;
    case toLIKE:
    case toNOTLIKE: {
      TORVString Prefix;
      if (!AssignPartialLikeString(Token, Prefix)) break;
      const bool Pure = PrefixLikePattern(Token);
      if (Pure && Prefix.empty()) {
        Count = Token->FTokenOperator == toLIKE ? NotNullCount() : 0;
        break;
      }
      if (!Pure) {
        Count = CountUnoptimized(Token);
        break;
      }
      FKeyValues->SetCount(1);
      FKeyValues->GetItems(0)->SetAsString(Prefix);
      const int32_t Length = Token->FPartialLength;
      Count = Token->FTokenOperator == toLIKE
                  ? EqualCount(Length, CI)
                  : static_cast<int64_t>(First(Length, CI)) + LastCount() - NextOf(Length, CI);
      break;
    }
    default:
      Count = CountUnoptimized(Token);
      break;
  }
  FFilter->GetCursor()->GetTableManager()->EndReadStep();
  if (Count < 0) return GetIndexManager()->GetAverageExternalKeys();
  return static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
}

int32_t TORVFilterIndexNavigator::CountUniqueEqual(TORVExprToken* Token, bool TableHasRows) {
  if (Token->FTokenOperator != toEQ || Token->FPartialLength != 0 || !GetIndex()->GetUniqueKeys()) return -1;
  AssignKeyValueCount(Token);
  if (FKeyValueCount < GetIndex()->GetIndexColumns()->GetCount()) return -1;
  const bool Keyed = AssignKeyValues(Token->GetRightToken());
  SetActiveIndex();
  const bool Entries = GetIndexManager()->GetRootNumber() != 0;
  // The read lock ends its step as after a counting search.
  FFilter->GetCursor()->GetTableManager()->EndReadStep();
  return Keyed && Entries && TableHasRows ? 1 : 0;
}

int32_t TORVFilterIndexNavigator::EqualRow(TORVExprToken* Token) {
  AssignKeyValueCount(Token);
  if (!AssignKeyValues(Token->GetRightToken())) return 0;
  const bool CI = CaseInsensitive(Token);
  const int32_t Count = FKeyValueCount;
  for (;;) {
    bool FoundChanges = false;
    // Compared with case, a unique index holds one equal key at most.
    if (!CI) {
      const int32_t Probed = ProbeUniqueRow(*FKeyValues, Count, FoundChanges);
      if (FoundChanges) continue;
      if (Probed >= 0) return Probed;
    }
    int32_t Row = 0;
    bool On = Search(*FKeyValues, 0, CI, FoundChanges) >= 0 && !FoundChanges && !GetEoF();
    while (!FoundChanges && On) {
      TORVIndexKey& Key = GetKey();
      if (Key.Compare(*FKeyValues, 0, CI) != 0) break;
      if (!Key.AnyNull(Count)) {
        if (Row != 0) return -1;
        Row = GetRowNumber();
      }
      On = Next(FoundChanges);
    }
    if (!FoundChanges) return Row;
  }
}

int32_t TORVFilterIndexNavigator::ProbeEqualRow(TORVIndexNavigator& Navigator, TORVContainedIndexKeyValues& Keys,
                                                int32_t Count, TORVExprToken* Token) {
  TORVExprToken* Column = ColumnSide(Token);
  if (Column != nullptr && Column->GetIgnoreCase()) return -1;
  if (!AssignInto(Keys, Count, Token->GetRightToken())) return 0;
  for (;;) {
    bool FoundChanges = false;
    const int32_t Probed = Navigator.ProbeUniqueRow(Keys, Count, FoundChanges);
    if (!FoundChanges) return Probed;
  }
}

int32_t TORVFilterIndexNavigator::CountOptimizedContains(TORVExprToken* Token, TORVWordList& SearchWordList) {
  int64_t Count = 0;
  FKeyValueCount = 1;
  for (int32_t I = 0; I < SearchWordList.GetNumWords(); ++I) {
    TORVString Prefix;
    AssignPartialContainsString(Token, Prefix, SearchWordList.GetWords(I).GetValue());
    FKeyValues->SetCount(1);
    FKeyValues->GetItems(0)->SetAsString(Prefix);
    Count += EqualCount(Token->FPartialLength, false);
  }
  FFilter->GetCursor()->GetTableManager()->EndReadStep();
  if (Count < 0) return GetIndexManager()->GetAverageExternalKeys();
  return static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
}

int32_t TORVFilterIndexNavigator::CountUnoptimized(TORVExprToken* /*Token*/) {
  SetActiveIndex();
  return GetIndexManager()->GetExternalKeys();
}

// ------------------------------------------------------------------- walking

void TORVFilterIndexNavigator::SetWalkedBits(TORVSparseBitmapFiller& Filler) {
  std::vector<int32_t>& Numbers = FWalkedBits;
  if (Numbers.empty()) return;
  // Rows written in key order come in order already, either way.
  if (std::is_sorted(Numbers.begin(), Numbers.end()) ||
      std::is_sorted(Numbers.begin(), Numbers.end(), std::greater<>())) {
    for (const int32_t Number : Numbers) Filler.SetBit(Number);
    Numbers.clear();
    return;
  }
  const auto [Lowest, Highest] = std::minmax_element(Numbers.begin(), Numbers.end());
  const int64_t Low = *Lowest;
  const int64_t Span = int64_t{*Highest} - Low + 1;
  // Rows that lie close enough together are put in order through a plain
  // bitmap of their span, read out word by word: a sort costs many times
  // more per row. Rows spread thinly over a large file are sorted.
  if (Span > static_cast<int64_t>(Numbers.size()) * 64) {
    std::sort(Numbers.begin(), Numbers.end());
    for (const int32_t Number : Numbers) Filler.SetBit(Number);
    Numbers.clear();
    return;
  }
  std::vector<uint64_t>& Words = FWalkedWords;
  Words.assign(static_cast<size_t>((Span + 63) / 64), 0);
  for (const int32_t Number : Numbers) {
    const int64_t Offset = Number - Low;
    Words[static_cast<size_t>(Offset / 64)] |= uint64_t{1} << (Offset % 64);
  }
  for (size_t Index = 0; Index < Words.size(); ++Index)
    for (uint64_t Word = Words[Index]; Word != 0; Word &= Word - 1)
      Filler.SetBit(static_cast<int32_t>(Low + static_cast<int64_t>(Index) * 64 + std::countr_zero(Word)));
  Numbers.clear();
}

template <typename TContinue, typename TTake>
bool TORVFilterIndexNavigator::Walk(TORVSparseBitmap& Bitmap, TORVWalkFrom From, int32_t PartialLength,
                                    bool CaseInsensitive, TContinue Continue, TTake Take, bool OneKey) {
  bool FoundChanges = false;
  bool On = false;
  switch (From) {
    case wfFirst: On = TORVIndexNavigator::First(FoundChanges); break;
    case wfLast: On = TORVIndexNavigator::Last(FoundChanges); break;
    case wfSearch:
      On = Search(*FKeyValues, PartialLength, CaseInsensitive, FoundChanges) >= 0 && !FoundChanges && !GetEoF();
      break;
  }
  const bool Forward = From != wfLast;
  TORVLocalCursor& Cursor = *FFilter->GetCursor();
  Cursor.BeginWalkedRows(GetIndexNumber(), Forward);
  // Only the walk adds to Bitmap while it runs; SetWalkedBits puts its
  // rows' bits in.
  TORVSparseBitmapFiller Filler(Bitmap);
  FWalkedBits.clear();
  try {
    while (!FoundChanges && On) {
      TORVIndexKey& Key = GetKey();
      if (!Continue(Key)) break;
      if (Take(Key)) {
        const int32_t Number = GetRowNumber();
        if (Number > Bitmap.GetBitCount()) Bitmap.SetBitCount(Number);
        FWalkedBits.push_back(Number);
        if (FWalkedBits.size() >= WalkedBitsChunk) SetWalkedBits(Filler);
        Cursor.TakeWalkedRow(Number);
        if (OneKey) break;
      }
      // Its hooks are the base class's (it has no subclass), so a step
      // within the page is the move alone.
      On = StepOnPage(Forward) || (Forward ? Next(FoundChanges) : Prior(FoundChanges));
    }
  } catch (...) {
    // A walk that fails still leaves the bits of the rows it took set.
    SetWalkedBits(Filler);
    throw;
  }
  SetWalkedBits(Filler);
  return !FoundChanges;
}

template <typename TBuild>
void TORVFilterIndexNavigator::Settled(TORVSparseBitmap& Bitmap, TBuild Build) {
  for (;;) {
    Bitmap.ClearBits();
    if (Build()) return;
  }
}

bool TORVFilterIndexNavigator::AbortRequested() {
  return !FFilter->GetCursor()->GetDatabaseManager()->GetSessionManager().CheckProgressInterval();
}

template <typename TTake>
bool TORVFilterIndexNavigator::WalkAll(TORVSparseBitmap& Bitmap, TTake Take) {
  bool Aborted = false;
  Settled(Bitmap, [&] {
    Aborted = false;
    return Walk(
        Bitmap, wfFirst, 0, false,
        [&](TORVIndexKey&) {
          if (AbortRequested()) Aborted = true;
          return !Aborted;
        },
        Take);
  });
  return !Aborted;
}

bool TORVFilterIndexNavigator::BuildOptimizedBitmap(TORVSparseBitmap& Bitmap, TORVExprToken* Token,
                                                    bool /*WantProgress*/) {
  AssignKeyValueCount(Token);
  const bool Descending = FirstColumnDescending();
  const bool CI = CaseInsensitive(Token);
  const int32_t Partial = Token->FPartialLength;
  const int32_t Count = FKeyValueCount;
  auto NoNull = [Count](TORVIndexKey& Key) { return !Key.AnyNull(Count); };
  auto Cmp = [&](TORVIndexKey& Key, int32_t Length) { return Key.Compare(*FKeyValues, Length, CI); };
  // The end of a range walk, compared at every step: a number end compared
  // as the index orders it is read once, at the first step, when the walk's
  // ends are set, and held against each entry's slot.
  TORVIndexKey::TORVFixedProbe EndProbe;
  bool EndRead = false;
  bool EndFixed = false;
  auto CmpEnd = [&](TORVIndexKey& Key) {
    if (!EndRead) {
      EndRead = true;
      EndFixed = Partial == 0 && !CI && Key.PrepareFixedProbe(EndKeyValues(), EndProbe);
    }
    return EndFixed ? Key.CompareFixed(EndProbe) : Key.Compare(EndKeyValues(), Partial, CI);
  };
  const TORVWalkFrom Front = wfFirst;
  const TORVWalkFrom Back = wfLast;
  // A search on every column of a unique index, compared as the index
  // compares its keys, can match one key only (NULL keys are not taken):
  // the walk ends there instead of reading the key after it.
  const bool UniqueKey = Partial == 0 && !CI && GetIndex()->GetUniqueKeys() &&
                         Count >= GetIndex()->GetIndexColumns()->GetCount();
  // The keys equal to the search key over Length.
  auto Equal = [&](int32_t Length) {
    return Walk(
        Bitmap, wfSearch, Length, CI, [&](TORVIndexKey& Key) { return Cmp(Key, Length) == 0; }, NoNull,
        UniqueKey && Length == 0);
  };
  switch (Token->FTokenOperator) {
    case toEQ:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
    case toNE: {
      if (!AssignKeyValues(Token->GetRightToken())) {
        Bitmap.ClearBits();
        return true;
      }
      const TORVTokenOperator Operator = Token->FTokenOperator;
      // Under a locale collation the keys whose leading characters compare
      // equal to a prefix need not lie in one run of the index (a
      // case-sensitive one puts "Ab" between "ab" and "abc", one that tells
      // accents apart an accented "ab" likewise): every key is compared, as
      // a row scan compares every row.
      if (Partial > 0 && (Operator == toEQ || Operator == toNE)) {
        TORVIndexColumns& Columns = *GetIndex()->GetIndexColumns();
        int32_t Collation = Count <= Columns.GetCount() ? Columns.GetIndexColumn(Count - 1)->GetCollation() : 0;
        ClearLocaleFlags(Collation);
        if (Collation != 0)
          return WalkAll(Bitmap, [&](TORVIndexKey& Key) {
            return !Key.AnyNull(Count) && (Cmp(Key, Partial) == 0) == (Operator == toEQ);
          });
      }
      // In value terms >= and > read the high end of the values, which is
      // the back of an ascending index and the front of a descending one.
      const bool HighEnd = Operator == toGE || Operator == toGT;
      Settled(Bitmap, [&] {
        switch (Operator) {
          case toEQ: {
            // A key lookup needs no position to walk on from.
            if (UniqueKey) {
              bool FoundChanges = false;
              TORVLocalCursor& Cursor = *FFilter->GetCursor();
              TORVIndexKeyValues* Entry = Cursor.ProbedRowKeys(GetIndexNumber());
              const int32_t Number = ProbeUniqueRow(*FKeyValues, Count, FoundChanges, Entry);
              if (FoundChanges) return false;
              if (Number > 0 && Entry != nullptr) Cursor.TakeProbedRow(Number);
              if (Number >= 0) {
                if (Number > 0) {
                  if (Number > Bitmap.GetBitCount()) Bitmap.SetBitCount(Number);
                  Bitmap.SetBit(Number);
                }
                return true;
              }
            }
            return Equal(Partial);
          }
          case toNE:
            return Walk(Bitmap, Front, 0, CI, [&](TORVIndexKey& Key) { return Cmp(Key, Partial) < 0; }, NoNull) &&
                   Walk(Bitmap, Back, 0, CI, [&](TORVIndexKey& Key) { return Cmp(Key, Partial) > 0; }, NoNull);
          default: {
            const bool Inclusive = Operator == toGE || Operator == toLE;
            // Ascending >= v walks from the back while the key is not before
            // v; the descending form walks from the front while not after.
            const bool FromBack = HighEnd != Descending;
            return Walk(
                Bitmap, FromBack ? Back : Front, 0, CI,
                [&](TORVIndexKey& Key) {
                  const int32_t C = Cmp(Key, Partial);
                  if (FromBack) return Inclusive ? C >= 0 : C > 0;
                  return Inclusive ? C <= 0 : C < 0;
                },
                NoNull);
          }
        }
      });
      return true;
    }
    case toBETWEEN:
    case toNOTBETWEEN: {
      if (!AssignKeyValues(ArgumentOrNil(Token, 1)) ||
          !AssignInto(EndKeyValues(), FKeyValueCount, ArgumentOrNil(Token, 2))) {
        Bitmap.ClearBits();
        return true;
      }
      // In index order the walk starts at the first end and stops past the
      // second: a and b on an ascending column, b and a on a descending one.
      if (Descending) {
        TORVContainedIndexKeyValues Swap(FFilter->GetCursor()->GetCharacterSet(), GetIndex());
        Swap.Assign(*FKeyValues);
        FKeyValues->Assign(EndKeyValues());
        EndKeyValues().Assign(Swap);
      }
      if (Token->FTokenOperator == toBETWEEN) {
        Settled(Bitmap, [&] {
          return Walk(Bitmap, wfSearch, Partial, CI, [&](TORVIndexKey& Key) { return CmpEnd(Key) <= 0; }, NoNull);
        });
      } else {
        Settled(Bitmap, [&] {
          return Walk(Bitmap, Front, 0, CI, [&](TORVIndexKey& Key) { return Cmp(Key, Partial) < 0; }, NoNull) &&
                 Walk(Bitmap, Back, 0, CI, [&](TORVIndexKey& Key) { return CmpEnd(Key) > 0; }, NoNull);
        });
      }
      return true;
    }
    case toIN: {
      Settled(Bitmap, [&] {
        for (int32_t I = 1; I < Token->GetNumArguments(); ++I)
          if (AssignKeyValues(Token->GetArgument(I)) && !Equal(Partial)) return false;
        return true;
      });
      return true;
    }
    case toISNULL:
    case toISNOTNULL: {
      const bool Null = Token->FTokenOperator == toISNULL;
      // NULL sorts first: at the front of an ascending index, at the back
      // of a descending one.
      const bool FromFront = Null != Descending;
      Settled(Bitmap, [&] {
        return Walk(
            Bitmap, FromFront ? Front : Back, 0, false,
            [&](TORVIndexKey& Key) { return Null ? Key.AllNull(Count) : !Key.AnyNull(Count); },
            [](TORVIndexKey&) { return true; });
      });
      return true;
    }
    case toLIKE:
    case toNOTLIKE: {
      TORVString Prefix;
      if (!AssignPartialLikeString(Token, Prefix)) {
        Bitmap.ClearBits();
        return true;
      }
      if (!PrefixLikePattern(Token)) return BuildUnoptimizedBitmap(Bitmap, 0, Token, false);
      const bool Like = Token->FTokenOperator == toLIKE;
      if (Prefix.empty()) {
        // A pattern of wildcards only: every non-NULL value, or none.
        if (!Like) {
          Bitmap.ClearBits();
          return true;
        }
        Settled(Bitmap, [&] {
          return Walk(
              Bitmap, Descending ? Front : Back, 0, false, [&](TORVIndexKey& Key) { return !Key.AnyNull(1); },
              [](TORVIndexKey&) { return true; });
        });
        return true;
      }
      FKeyValueCount = 1;
      FKeyValues->SetCount(1);
      FKeyValues->GetItems(0)->SetAsString(Prefix);
      const int32_t Length = Token->FPartialLength;
      if (Like) {
        Settled(Bitmap, [&] { return Equal(Length); });
      } else {
        Settled(Bitmap, [&] {
          return Walk(Bitmap, Front, 0, CI, [&](TORVIndexKey& Key) { return Cmp(Key, Length) < 0; }, NoNull) &&
                 Walk(Bitmap, Back, 0, CI, [&](TORVIndexKey& Key) { return Cmp(Key, Length) > 0; }, NoNull);
        });
      }
      return true;
    }
    default:
      return BuildUnoptimizedBitmap(Bitmap, 0, Token, false);
  }
}

bool TORVFilterIndexNavigator::BuildOptimizedRangeBitmap(TORVSparseBitmap& Bitmap, TORVKeyValues& StartKeyValues,
                                                         TORVKeyValues& EndKeyValues, bool /*WantProgress*/) {
  FKeyValues->Assign(StartKeyValues);
  Settled(Bitmap, [&] {
    return Walk(
        Bitmap, wfSearch, 0, false, [&](TORVIndexKey& Key) { return Key.Compare(EndKeyValues, 0, false) <= 0; },
        [](TORVIndexKey&) { return true; });
  });
  return true;
}

bool TORVFilterIndexNavigator::KeyEqualsAny(TORVExprToken* Token, bool CaseInsensitive) {
  TORVIndexKey& Key = GetKey();
  for (int32_t I = 1; I < Token->GetNumArguments(); ++I)
    if (AssignKeyValues(Token->GetArgument(I)) && Key.Compare(*FKeyValues, Token->FPartialLength, CaseInsensitive) == 0)
      return true;
  return false;
}

bool TORVFilterIndexNavigator::BuildUnoptimizedBitmap(TORVSparseBitmap& Bitmap, int32_t UpperOperator,
                                                      TORVExprToken* Token, bool /*WantProgress*/) {
  AssignKeyValueCount(Token);
  const int32_t Count = FKeyValueCount;
  switch (Token->FTokenOperator) {
    case toLIKE:
    case toNOTLIKE: {
      TORVExprToken* Column = ColumnSide(Token);
      TORVExprToken* Pattern = ArgumentOrNil(Token, 1);
      if (ValueNull(Pattern)) {
        Bitmap.ClearBits();
        return true;
      }
      const TORVString Text = Pattern->FValue->GetAsString();
      const char16_t Escape = EscapeOf(Token);
      const int32_t Collation = Column != nullptr ? Column->FCollation : 0;
      const bool Like = Token->FTokenOperator == toLIKE;
      return WalkAll(Bitmap, [&](TORVIndexKey& Key) {
        if (Key.AnyNull(1)) return false;
        return LikeString(Collation, Key.GetItems(0)->GetAsString(), Text, Escape, u'_', u'%') == Like;
      });
    }
    case toNOTIN: {
      bool AnyValue = false;
      for (int32_t I = 1; I < Token->GetNumArguments() && !AnyValue; ++I)
        AnyValue = !ValueNull(Token->GetArgument(I));
      // A list of NULLs only answers False for every row, as the
      // evaluator's NOT IN does.
      if (!AnyValue) {
        Bitmap.ClearBits();
        return true;
      }
      const bool CI = CaseInsensitive(Token);
      return WalkAll(Bitmap, [&](TORVIndexKey& Key) { return !Key.AnyNull(Count) && !KeyEqualsAny(Token, CI); });
    }
    case toMIN:
    case toMAX: {
      const bool Descending = FirstColumnDescending();
      const bool FromFront = (Token->FTokenOperator == toMIN) != Descending;
      const bool Restricted = UpperOperator == FilterUpperAND;
      TORVSparseBitmap Allowed;
      if (Restricted) Allowed.Assign(Bitmap);
      const int32_t BitCount = Bitmap.GetBitCount();
      int32_t Found = 0;
      bool Aborted = false;
      for (bool Settle = false; !Settle;) {
        Found = 0;
        Aborted = false;
        Settle = Walk(
            Bitmap, FromFront ? wfFirst : wfLast, 0, false,
            [&](TORVIndexKey& Key) {
              if (AbortRequested()) {
                Aborted = true;
                return false;
              }
              const int32_t Number = GetRowNumber();
              if ((Restricted && !Allowed.BitSet(Number)) || Key.AnyNull(1)) return true;
              Found = Number;
              return false;
            },
            [](TORVIndexKey&) { return false; });
      }
      if (Aborted) return false;
      Bitmap.ClearBits();
      Bitmap.SetBitCount(BitCount);
      if (Found != 0) Bitmap.SetBit(Found);
      return true;
    }
    default:
      return true;
  }
}

bool TORVFilterIndexNavigator::BuildNonDeletedBitmap(TORVSparseBitmap& Bitmap, bool /*WantProgress*/) {
  return WalkAll(Bitmap, [](TORVIndexKey&) { return true; });
}

namespace {

bool AllContainsWords(const TORVExprToken* Token) {
  return Token->FTokenOperator == toCONTAINS || Token->FTokenOperator == toNOTCONTAINS;
}

// Folds one word's rows into the search's: the first word's are copied,
// later ones AND-ed (all words) or OR-ed (any word) over the larger of the
// two bit counts, so that no row past either end is lost.
void CombineWordRows(TORVSparseBitmap& Bitmap, TORVSparseBitmap& Word, bool FirstWord, bool AllWords) {
  const int32_t BitCount = std::max(Bitmap.GetBitCount(), Word.GetBitCount());
  if (FirstWord) {
    Bitmap.Assign(Word);
  } else {
    Bitmap.SetBitCount(BitCount);
    Word.SetBitCount(BitCount);
    if (AllWords)
      Bitmap.AndBits(Word);
    else
      Bitmap.OrBits(Word);
  }
  Bitmap.SetBitCount(BitCount);
}

}  // namespace

bool TORVFilterIndexNavigator::BuildOptimizedContainsBitmap(TORVSparseBitmap& Bitmap, TORVExprToken* Token,
                                                            TORVWordList& SearchWordList, bool /*WantProgress*/) {
  const int32_t BitCount = Bitmap.GetBitCount();
  Bitmap.ClearBits();
  FKeyValueCount = 1;
  TORVSparseBitmap Word;
  for (int32_t I = 0; I < SearchWordList.GetNumWords(); ++I) {
    TORVString Prefix;
    AssignPartialContainsString(Token, Prefix, SearchWordList.GetWords(I).GetValue());
    FKeyValues->SetCount(1);
    FKeyValues->GetItems(0)->SetAsString(Prefix);
    const int32_t Length = Token->FPartialLength;
    Word.SetBitCount(BitCount);
    Settled(Word, [&] {
      return Walk(
          Word, wfSearch, Length, false, [&](TORVIndexKey& Key) { return Key.Compare(*FKeyValues, Length, false) == 0; },
          [](TORVIndexKey& Key) { return !Key.AnyNull(1); });
    });
    CombineWordRows(Bitmap, Word, I == 0, AllContainsWords(Token));
  }
  return true;
}

bool TORVFilterIndexNavigator::BuildUnoptimizedContainsBitmap(TORVSparseBitmap& Bitmap, TORVExprToken* Token,
                                                              TORVWordList& SearchWordList, bool /*WantProgress*/) {
  if (SearchWordList.GetNumWords() == 0) return true;
  const int32_t BitCount = Bitmap.GetBitCount();
  const bool Patterns = SearchWordList.ContainsWildcardWords();
  const int32_t Collation = GetIndex()->GetIndexColumns()->GetIndexColumn(0)->GetCollation();
  std::vector<TORVSparseBitmap> Words(static_cast<size_t>(SearchWordList.GetNumWords()));
  for (int32_t I = 0; I < SearchWordList.GetNumWords(); ++I) {
    const TORVWord& SearchWord = SearchWordList.GetWords(I);
    TORVSparseBitmap& Word = Words[static_cast<size_t>(I)];
    Word.SetBitCount(BitCount);
    const bool Completed = WalkAll(Word, [&](TORVIndexKey& Key) {
      return !Key.AnyNull(1) && TextSearchWordMatches(Collation, Key.GetItems(0)->GetAsString(), SearchWord, Patterns);
    });
    if (!Completed) return false;
  }
  Bitmap.ClearBits();
  for (size_t I = 0; I < Words.size(); ++I) CombineWordRows(Bitmap, Words[I], I == 0, AllContainsWords(Token));
  return true;
}

}  // namespace orv
