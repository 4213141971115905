// The two readers of a filter: a scan of the rows file that evaluates a
// condition row by row, and a walk of one index that sets the bit of every
// key's row satisfying a condition, which also estimates from the index how
// many rows a condition selects. The scan gives up the table's read lock
// every 250 ms, so that other sessions' writes are not held off.
//
// Design notes:
// 1. A key whose first FKeyValueCount columns hold a NULL never satisfies a
//    comparison, BETWEEN, IN, NOT IN or LIKE: those walks step over it.
//    IS NULL and IS NOT NULL select by exactly those NULLs, and a key range
//    includes NULL keys.
// 2. "Before" and "after" are in index order: Compare of the key with the
//    search values already turns the sign for a descending column, so each
//    walk names its direction from the first index column's order only.
// 3. Every index walk runs in a retry loop: a change reported by the index
//    clears the bitmap and starts the walk again. A rows-file scan goes on
//    instead; the cursor notices the change by its update counters.
// 4. A LIKE takes the prefix walk only when its pattern, as evaluated now,
//    is a pure prefix pattern over a collation without locale; any other
//    pattern (a "_", a "%" before the end, an empty text) takes the full
//    walk that matches each key as the evaluator does. A decision taken
//    once would keep the prefix walk for a later parameter value that is
//    no prefix at all.
// 5. The want-progress argument of the builders is accepted and not
//    consulted: the session's progress check is what stops a scan.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvprogress.h"
#include "storage/orvindexnav.h"
#include "storage/orvrowsfile.h"

namespace orv {

class TORVCursorRow;
class TORVExprToken;
class TORVLocalFilter;
class TORVSparseBitmap;
class TORVSparseBitmapFiller;
class TORVValue;
class TORVWordList;

// The upper operator under which a builder restricts an existing bitmap.
inline constexpr int32_t FilterUpperAND = 2;

class TORVFilterRowsetNavigator;

// Tells a long scan when to give up the table's read lock: CheckInterval
// answers True until the interval has passed since the last one, then
// False once.
class TORVFilterRowsetNavigatorLockProgress : public TORVProgress {
 public:
  static constexpr uint32_t LockInterval = 250;

  explicit TORVFilterRowsetNavigatorLockProgress(TORVFilterRowsetNavigator* RowsetNavigator);

  bool DoProgress() override { return false; }
  bool DoAbortCheck() override { return true; }
  void DoStatus(const TORVString& /*Msg*/) override {}
  void DoLog(const TORVString& /*Msg*/) override {}

 private:
  TORVFilterRowsetNavigator* FRowsetNavigator;
};

class TORVFilterRowsetNavigator : public TORVRowsetNavigator {
 public:
  explicit TORVFilterRowsetNavigator(TORVLocalFilter* OwnerFilter);
  ~TORVFilterRowsetNavigator() override;

  // Token's Boolean on rows (NULL is false): with UpperOperator AND only on
  // the rows whose bits are set, clearing those that fail or are deleted;
  // otherwise on every row, Bitmap built from nothing. False when the
  // session's progress was aborted.
  bool BuildUnoptimizedBitmap(TORVSparseBitmap& Bitmap, int32_t UpperOperator, TORVExprToken* Token,
                              bool WantProgress);
  // The lowest and highest key of IndexNumber over the live rows whose
  // bits are set widen StartKeyValues and EndKeyValues (the first row sets
  // both); LiveRows counts those rows. The bits of deleted rows are
  // cleared, or with Dropped left set and their numbers added to Dropped.
  // False when aborted.
  bool BuildUnoptimizedRangeBitmap(TORVSparseBitmap& Bitmap, int32_t IndexNumber, TORVKeyValues& StartKeyValues,
                                   TORVKeyValues& EndKeyValues, bool WantProgress, int32_t& LiveRows,
                                   std::vector<int32_t>* Dropped = nullptr);
  // Operator AND: clears the bits of deleted rows among those set;
  // otherwise exactly the live rows. False when aborted.
  bool BuildNonDeletedBitmap(TORVSparseBitmap& Bitmap, int32_t Operator, bool WantProgress);
  // Among the rows whose bits are set, clears those deleted and those whose
  // Column (a column of the table's row) is NULL. False when aborted.
  bool BuildNotNullBitmap(TORVSparseBitmap& Bitmap, TORVExprToken* Column);

  TORVLocalFilter* GetFilter() const { return FFilter; }

 private:
  // Visits the live rows (of Bitmap's set bits with AND, else of every
  // slot); Visit answers whether the row's bit stays set. A deleted row's
  // bit is cleared. With AND and Dropped, the bits that would be cleared
  // stay set and their numbers are added to Dropped. False when aborted.
  template <typename TVisit>
  bool Scan(TORVSparseBitmap& Bitmap, bool AndForm, TVisit Visit, std::vector<int32_t>* Dropped = nullptr);

  TORVLocalFilter* FFilter;
  // The row a condition reads when the cursor shows a query result with
  // computed or generated columns: each scanned row is copied here and
  // prepared by the cursor, which gives those columns their values. Nil
  // otherwise, when the condition reads the scanned row as it is stored.
  std::unique_ptr<TORVCursorRow> FFilterCursorRow;
  std::unique_ptr<TORVFilterRowsetNavigatorLockProgress> FFilterLockProgress;
  std::unique_ptr<TORVRowsetRowValues> FScanRowValues;
};

class TORVFilterIndexNavigator final : public TORVIndexNavigator {
 public:
  TORVFilterIndexNavigator(TORVLocalFilter* OwnerFilter, int32_t Number);
  ~TORVFilterIndexNavigator() override;

  // Handed to OwnerFilter, a filter of a cursor on the same open index, in
  // the state a new navigator of it starts in, its buffers kept.
  void MoveToFilter(TORVLocalFilter* OwnerFilter);

  // The argument count of a row value on the column side, else 1.
  void AssignKeyValueCount(TORVExprToken* Token);
  // The count AssignKeyValueCount sets for Token over an index of Columns
  // columns.
  static int32_t KeyValueCountFor(TORVExprToken* Token, int32_t Columns);
  // The search key from ValueToken's value, or from each argument of a row
  // value; False when a compared value is NULL.
  bool AssignKeyValues(TORVExprToken* ValueToken);
  // The LIKE pattern of Token without its trailing unescaped "%" (escapes
  // resolved) into Value and its length into Token's FPartialLength; a
  // pattern without the ending wildcard keeps its text and length 0. False
  // for a NULL pattern.
  bool AssignPartialLikeString(TORVExprToken* Token, TORVString& Value);
  // Whether the pattern of Token, as evaluated now, can be answered by the
  // prefix walk: not NULL, not empty, no "_", "%" only as a trailing run,
  // and the column's collation has no locale.
  static bool PrefixLikePattern(TORVExprToken* Token);
  // One word of a text search without its trailing "*" into Value and its
  // length into Token's FPartialLength; a word without the wildcard keeps
  // its text and the length 0 (exact).
  void AssignPartialContainsString(TORVExprToken* Token, TORVString& Value, const TORVString& Word);
  // Whether the words can be answered by a walk over each word's keys: no
  // word holds a wildcard inside it, and a word ending in one needs an
  // index collation without locale, whose order keeps prefixes together.
  bool PrefixContainsWords(const TORVWordList& SearchWordList);

  // Estimated rows Token selects; never negative.
  int32_t CountOptimized(TORVExprToken* Token);
  // At most one entry of a unique index equals a value given for each of
  // its columns: 1 when the value is no NULL and the table has rows, else
  // 0, without a search; -1 when Token is no such equality.
  int32_t CountUniqueEqual(TORVExprToken* Token, bool TableHasRows);
  // The one row whose key equals Token's value (an equality on every
  // column of a unique index, as BuildOptimizedBitmap walks it): its
  // number, 0 when no key matches or the value is NULL, -1 when several
  // keys match (a comparison blind to case over an index that is not).
  int32_t EqualRow(TORVExprToken* Token);
  // EqualRow's unique-key probe through Navigator, another navigator of
  // the same index, with Keys (of Count values) as its search key: the
  // row, or 0 (no key matches or a compared value is NULL), where the
  // probe decides; -1 where only EqualRow's own walk does (a comparison
  // blind to case, a row the navigator passes over).
  static int32_t ProbeEqualRow(TORVIndexNavigator& Navigator, TORVContainedIndexKeyValues& Keys, int32_t Count,
                               TORVExprToken* Token);
  // The keys of each word of a text search (by its prefix when it ends in
  // the wildcard), summed; never negative.
  int32_t CountOptimizedContains(TORVExprToken* Token, TORVWordList& SearchWordList);
  // The number of keys in the index.
  int32_t CountUnoptimized(TORVExprToken* Token);

  // Token's bitmap from the index (see the header's notes). False only
  // when the session's progress was aborted.
  bool BuildOptimizedBitmap(TORVSparseBitmap& Bitmap, TORVExprToken* Token, bool WantProgress);
  // The keys from StartKeyValues to EndKeyValues, NULL keys included.
  bool BuildOptimizedRangeBitmap(TORVSparseBitmap& Bitmap, TORVKeyValues& StartKeyValues,
                                 TORVKeyValues& EndKeyValues, bool WantProgress);
  // LIKE, NOT LIKE and NOT IN over every key, and the single row of MIN or
  // MAX (with UpperOperator AND among the rows set in Bitmap on entry).
  // Other operators leave Bitmap alone.
  bool BuildUnoptimizedBitmap(TORVSparseBitmap& Bitmap, int32_t UpperOperator, TORVExprToken* Token,
                              bool WantProgress);
  // The row of every key.
  bool BuildNonDeletedBitmap(TORVSparseBitmap& Bitmap, bool WantProgress);
  // A text search on a text index: the rows of each word's keys, found by
  // a walk over that word's keys only (the optimised form, for words that
  // PrefixContainsWords accepts) or by matching every key of the index
  // against it; all words (CONTAINS and its negation) or any word (the ANY
  // forms). The negation is the caller's. No words: the optimised form
  // gives no row, the other leaves Bitmap alone. False when aborted.
  bool BuildOptimizedContainsBitmap(TORVSparseBitmap& Bitmap, TORVExprToken* Token, TORVWordList& SearchWordList,
                                    bool WantProgress);
  bool BuildUnoptimizedContainsBitmap(TORVSparseBitmap& Bitmap, TORVExprToken* Token, TORVWordList& SearchWordList,
                                      bool WantProgress);

  int32_t GetKeyValueCount() const { return FKeyValueCount; }
  TORVLocalFilter* GetFilter() const { return FFilter; }

 private:
  enum TORVWalkFrom : uint8_t { wfFirst, wfLast, wfSearch };

  bool FirstColumnDescending();
  bool CaseInsensitive(TORVExprToken* Token) const;
  // Walks from one end (or from the search of FKeyValues) while Continue
  // holds for the current key, setting the bit of each key that Take
  // accepts; with OneKey it stops at the first key taken. False when the
  // walk found a change.
  template <typename TContinue, typename TTake>
  bool Walk(TORVSparseBitmap& Bitmap, TORVWalkFrom From, int32_t PartialLength, bool CaseInsensitive,
            TContinue Continue, TTake Take, bool OneKey = false);
  // Runs Build in the retry loop: Bitmap cleared before each round.
  template <typename TBuild>
  void Settled(TORVSparseBitmap& Bitmap, TBuild Build);
  // The index walk over every key; Take decides each bit. False when the
  // session's progress was aborted.
  template <typename TTake>
  bool WalkAll(TORVSparseBitmap& Bitmap, TTake Take);
  bool AbortRequested();
  // The estimate functions, each repeated until the index is settled.
  int32_t First(int32_t PartialLength, bool CaseInsensitive);
  int32_t NextOf(int32_t PartialLength, bool CaseInsensitive);
  int32_t LastCount();
  int32_t EqualCount(int32_t PartialLength, bool CaseInsensitive) {
    return NextOf(PartialLength, CaseInsensitive) - First(PartialLength, CaseInsensitive);
  }
  void NullKeyValues();
  bool KeyEqualsAny(TORVExprToken* Token, bool CaseInsensitive);

  TORVLocalFilter* FFilter;
  std::unique_ptr<TORVContainedIndexKeyValues> FKeyValues;
  // The other end of BETWEEN and NOT BETWEEN, made by EndKeyValues at the
  // first such search: most filters (a join's equality) never need it.
  TORVContainedIndexKeyValues& EndKeyValues();
  std::unique_ptr<TORVContainedIndexKeyValues> FEndKeyValues;
  int32_t FKeyValueCount = 1;
  // Sets the bits of FWalkedBits through Filler in row order and empties
  // it. Rows in key order lie anywhere in the file: set in that order,
  // nearly every bit of a range walk would land in another leaf of the
  // bitmap than the one before, and descend its tree from the root.
  void SetWalkedBits(TORVSparseBitmapFiller& Filler);
  // The row numbers a walk took and has not yet set in its bitmap (at most
  // WalkedBitsChunk), and SetWalkedBits' plain bitmap; both kept between
  // walks for their room.
  static constexpr size_t WalkedBitsChunk = 4096;
  std::vector<int32_t> FWalkedBits;
  std::vector<uint64_t> FWalkedWords;
};

}  // namespace orv
