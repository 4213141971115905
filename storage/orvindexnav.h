// The B+-tree of one index: descents to find, insert, delete and verify
// entries, the balancing that keeps the tree sound, movement in key order
// for cursors, positions by key or sequence number, and the optimizer's
// row-count estimates. Movement is in orvindexnav.cpp, the changes to the
// tree in orvindexnavchange.cpp, and what the two share in
// orvindexdescent.h.
//
// An insert descends the tree from the root, inserts into the external page
// where the descent's leaf search left it (the leaf is searched once), and
// splits and links pages as needed; keys that come in rising order append
// to the cached last page without a descent. A key slot compares number,
// date, time and decimal columns from its bytes; text and other types go
// through the values' own comparison.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcontainedvalue.h"
#include "core/orvnavigator.h"
#include "storage/orvindexkey.h"

namespace orv {

class TORVIndex;
class TORVIndexManager;
class TORVIndexPage;
class TORVKeyValues;
class TORVValues;

// A key value that holds its value in its own memory, limited to its
// defined length.
class TORVContainedIndexKeyValue : public TORVContainedValue {
 public:
  explicit TORVContainedIndexKeyValue(int32_t CharacterSetToUse) : TORVContainedValue(CharacterSetToUse, true) {}
};

// A key of an index that outlives the page it was read from (range ends,
// bookmarks, keys built from rows): one contained value per index column,
// typed as the column's source, which it owns. It may hold a prefix of the
// index columns after Assign.
class TORVContainedIndexKeyValues : public TORVIndexKeyValues {
 public:
  TORVContainedIndexKeyValues(int32_t CharacterSetToUse, TORVIndex* Owner);
  ~TORVContainedIndexKeyValues() override;

  // The count of FromValues, then its values and row ID.
  void Assign(TORVValues& FromValues) override;
  // Back to the state the constructor leaves: every column's value, NULL
  // and typed as the column, and no row ID.
  void Restart();
  // Every column's value shows: none hides past a prefix that Assign left.
  bool GetWhole() const { return GetCount() == FColumnCount; }

 private:
  // The value at Position typed as its index column's source.
  void ShapeValue(int32_t Position);

  int32_t FColumnCount;
};

// One step of a descent: a cached page (or nil) and a key cursor on it.
// HeldPages counts its navigator's levels that hold a page: the count
// rises and falls with each level's page, so that the release at the end
// of every operation sees at once that a step held none.
class TORVIndexLevel {
 public:
  TORVIndexLevel(int32_t CharacterSetToUse, TORVIndex* Index, int32_t& HeldPages)
      : FKey(CharacterSetToUse, Index), FHeldPages(HeldPages) {}

  TORVIndexPage* GetPage() const { return FPage; }
  // The key stands on the page and, for a page, on its first entry.
  void SetPage(TORVIndexPage* Value);
  TORVIndexKey& GetKey() { return FKey; }

 private:
  TORVIndexPage* FPage = nullptr;
  // Made with the level, in it: a navigator makes a level per depth.
  TORVIndexKey FKey;
  int32_t& FHeldPages;
};

// The current entry is a copy of its external page (FPage), so moving
// within a page fetches nothing; only crossing to a neighbour fetches one.
// Between operations the levels hold no cached page: every operation
// releases what it fetched, also when an exception passes. Each operation
// first makes this navigator's index the manager's active index, since
// the navigators of a table share the manager.
class TORVIndexNavigator : public TORVNavigator {
 public:
  TORVIndexNavigator(TORVIndexManager* Owner, int32_t Number);
  ~TORVIndexNavigator() override;

  // Ranges and restricted keys of cursors and filters: none here.
  // CheckRange and CheckRestrictedKey give -1 for values before, 1 after
  // and 0 inside.
  virtual bool GetRangeInEffect() { return false; }
  virtual TORVKeyValues* GetRangeStartKeyValues() { return nullptr; }
  virtual TORVKeyValues* GetRangeEndKeyValues() { return nullptr; }
  virtual int32_t CheckRange(TORVValues& /*KeyValues*/) { return 0; }
  virtual bool GetRestrictedKey() { return false; }
  virtual int32_t CheckRestrictedKey(TORVValues& /*KeyValues*/) { return 0; }
  // Whether RowValid rejects the row whatever its key is (a cursor's
  // filter bitmap leaves it out). A step passes over such entries of the
  // page it is on without comparing their keys: the walk would skip them
  // anyway, and a range compares like the entries are ordered, so the
  // first entry kept answers for those passed.
  // RowValid answers exactly "within the range, the restricted key, and
  // not RowExcluded": a step that tested all three of its entry need not
  // ask RowValid again.
  virtual bool RowExcluded(int32_t /*RowNumber*/) { return false; }
  // Where RowExcluded(N) is exactly "N above Limit or not held by the
  // probe's set": the probe, so that a step tests the entries it passes in
  // one loop over the page. Nil where each entry must be asked, or (All
  // set) where no row is excluded, as here, where RowExcluded excludes
  // none: a class that excludes rows answers both.
  virtual TORVSparseBitmapProbe* GetKeptRows(int32_t& /*Limit*/, bool& All) {
    All = true;
    return nullptr;
  }
  // Whether Key equals the end of the range in effect on every column of
  // the primary key (none null): no later entry can then lie in the range.
  // Asked at every step of a walk, so it compares Key with the end alone.
  virtual bool KeyIsRangeEnd(TORVIndexKey& /*Key*/) { return false; }
  // Whether Key equals Start, the start of the range in effect, and
  // KeyIsRangeEnd holds for it: the range is that one entry. A class that
  // keeps its range's ends read for its steps answers from them.
  virtual bool KeyIsRangeOfOne(TORVIndexKey& Key, TORVValues& Start) {
    return Key.Compare(Start, 0, false) == 0 && KeyIsRangeEnd(Key);
  }

  // Adds the entry (NewValues with its row ID, NewNumber the row's slot).
  virtual void Insert(TORVKeyValues& NewValues, int32_t NewNumber);
  // Insert's entry for a caller that knows how the new entry sorts against
  // the one it added just before, the entry of row PriorNumber: after it,
  // under the same key when SameKey (its row ID then above that entry's),
  // else under a greater key. When that entry is still the index's last
  // one, on its cached last page, and the new one fits there, the entry
  // goes to the end without a search and True comes back; else False,
  // nothing changed, and the caller inserts as usual. The page then holds
  // exactly what Insert would have left.
  //
  // With KeepPage a successful append keeps the last page held for the
  // next call, which then neither looks it up nor puts it back: for a
  // caller appending a run of rows to an index nothing else touches
  // meanwhile. Such a caller ends the run with ReleaseAppendPage before
  // any other use of the navigator (Insert releases it itself).
  bool AppendAfterPrior(TORVKeyValues& NewValues, int32_t NewNumber, int32_t PriorNumber, bool SameKey,
                        bool KeepPage = false);
  void ReleaseAppendPage();
  // AppendAfterPrior's SameKey entry (row ID RowID) for a caller whose
  // last call there or here appended row PriorNumber's entry and kept the
  // page: the new row goes after it on the held page, which stays held,
  // without the page looked up again or the key values read. False,
  // nothing changed, where it cannot go so; the caller then takes
  // AppendAfterPrior.
  bool AppendHeldSameKey(int32_t RowID, int32_t NewNumber, int32_t PriorNumber);
  // AppendHeldSameKey for each of Count rows in turn (row IDs RowIDs[i],
  // slots Numbers[i], the row before the first being PriorNumber), up to
  // the first it would refuse: the count taken, the page left held and
  // exactly as the calls one by one would have left it.
  int32_t AppendHeldSameKeys(const int32_t* RowIDs, const int32_t* Numbers, int32_t Count, int32_t PriorNumber);
  // Only makes the index active: a key changes by Delete and Insert.
  virtual void Update(TORVKeyValues& ExistingValues, int32_t ExistingNumber);
  // Removes the entry; one that is not there raises the corruption error
  // (except in a text index).
  virtual void Delete(TORVKeyValues& ExistingValues, int32_t ExistingNumber);

  int32_t GetRowCount() override;
  void ClearActiveRow() override;
  // Back to the state a new navigator of the same index starts in, its
  // buffers kept: for a navigator handed from one user to the next.
  void Restart();
  bool RowValid(int32_t RowNumber, int32_t Direction, bool& StopScan) override;
  int32_t GetRowNumber() override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  // 0 on a matching entry, 1 on the first greater one, -1 when every entry
  // is less.
  int32_t Search(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  // True when Values sorts after every key of the index, as the cached last
  // page that rising inserts append to tells without a descent; false also
  // when that page cannot tell. For a caller whose table's caches are
  // checked for changes, as Insert's own use of that page is. With
  // KeepPage a True answer keeps that page held for AppendFollowing, which
  // then neither looks it up again nor fetches it anew; the caller ends
  // the hold with AppendFollowing or ReleaseAppendPage before any other use
  // of the navigator (Insert and Delete release it themselves).
  bool FollowsLastKey(TORVKeyValues& Values, bool KeepPage = false);
  // Insert's entry for a caller whose last call here was FollowsLastKey,
  // answered True for the same key values (the row ID aside), with
  // nothing done to the index since: when the page it looked at is still
  // the cached last page with the same keys and the entry fits there, the
  // entry goes to its end without searching it again, and True comes
  // back; else False, nothing changed, and the caller inserts as usual.
  // A page the check kept is given back either way.
  bool AppendFollowing(TORVKeyValues& NewValues, int32_t NewNumber);
  // As Search, by key values and row ID.
  int32_t GotoKey(TORVKeyValues& NewKeyValues, bool& FoundChanges);
  // Index order has no position by row number: False.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // The entry at 1-based position NewSequenceNumber in index order.
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  // BOF and EOF after moving to a bookmark: set only when no entry lies
  // before or after it.
  void SetFlags(bool BookmarkBOF, bool BookmarkEOF, bool& FoundChanges);
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  // Next as it ends for a caller that knows no entry after the current one
  // is valid (its filter keeps only this entry's row, validated and
  // unchanged since): at EOF on this entry, with no walk and no checks.
  void EndForwardStepHere();
  bool Prior(bool& FoundChanges) override;
  // Whether the Next or Prior just ended stood on an entry whose row its
  // own pass found kept (RowExcluded False) and within the range, answered
  // once: a caller that places its rows by that row then need not ask the
  // filter of it again.
  bool TakeStepLandedKept() {
    const bool Landed = FStepLandedKept;
    FStepLandedKept = false;
    return Landed;
  }
  bool Last(bool& FoundChanges) override;
  // Next (Forward) or Prior when the step stays on the page it stands on,
  // for a navigator whose range, restricted-key, excluded-row and row-count
  // hooks are this class's own: True, the navigator as that step leaves
  // it; False, nothing moved, where the step would leave the page or find
  // no entry, for the caller to take the full step. A walk over many
  // entries then pays the full step's checks, which answer nothing for
  // such a navigator, only at page crossings.
  bool StepOnPage(bool Forward);

  // Estimated positions in index order (entries before), from one page per
  // level: of the first entry at or after SearchValues, just after the last
  // one equal to them, and the number of entries. A value beyond every key
  // stands at the number of entries.
  int32_t GetRowCountEstimate(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                              bool& FoundChanges);
  // A point lookup on a unique index: the row of the entry equal to
  // SearchValues (a value on every column, compared with case) whose first
  // KeyCount columns hold no NULL; 0 when the index holds no such entry.
  // It reads the pages of one descent in place and leaves the current
  // entry where it was. -1 when it cannot answer so (the values name no
  // single entry, or a range, restricted key or excluded row has a say):
  // the caller searches.
  // A found entry is left to the index manager as the hint a cursor's
  // First over that one key takes. EntryValues, when given, takes the
  // found entry's values, read while its page is still held.
  int32_t ProbeUniqueRow(TORVValues& SearchValues, int32_t KeyCount, bool& FoundChanges,
                         TORVValues* EntryValues = nullptr);
  int32_t GetNextRowCountEstimate(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                  bool& FoundChanges);
  int32_t GetLastRowCountEstimate(bool& FoundChanges);
  // True when the exact entry (values, row ID) is there with ExistingNumber.
  bool Verify(TORVKeyValues& ExistingValues, int32_t ExistingNumber);

  // The private copy of the current entry's page and the entry.
  TORVIndexPage& GetPage() { return ActivePage(); }
  TORVIndexKey& GetKey() { return ActiveKey(); }
  // nil clears the current entry; else the private page becomes a copy.
  void SetPage(TORVIndexPage* Value);
  TORVIndexManager* GetIndexManager() const { return FIndexManager; }
  int32_t GetIndexNumber() const { return FIndexNumber; }
  // The index keeps its navigator when an earlier index of the table is
  // dropped and its position moves down.
  void SetIndexNumber(int32_t Value) { FIndexNumber = Value; }
  TORVIndex* GetIndex() const { return FIndex; }

 protected:
  void SetActiveIndex();

 private:
  enum TORVDescentKind : uint8_t { dkFirst, dkLast, dkRangeStart, dkRangeEnd, dkSearch, dkSearchNext, dkKey, dkInsert };
  struct TORVDescent;

  void FreeLevels();
  void SetNumLevels(int32_t Value);
  // Releases every level's page, deepest first; FLevel := 0.
  void ClearLevels();
  void IncLevel();
  void DecLevel();
  void ClearNavigateLevel();
  TORVIndexLevel& Level(int32_t Index) { return *FLevels[static_cast<size_t>(Index)]; }
  TORVIndexLevel& CurrentLevel() { return Level(FLevel); }
  // A page of this index: a number outside the file or a page another
  // index owns raises the corruption error.
  TORVIndexPage* FetchPage(int32_t PageNumber, bool DetectChanges, bool& FoundChanges);
  // The external page that FromNumber links to, forward or backward; it
  // must link back to FromNumber, since the chain is doubly linked.
  TORVIndexPage* FetchLinkedPage(int32_t PageNumber, int32_t FromNumber, bool Forward, bool DetectChanges,
                                 bool& FoundChanges);
  static bool LinksBack(const TORVIndexPage& Page, int32_t FromNumber, bool Forward);
  // A cursor's step from the current entry's page to Page, held by the
  // navigate level: the link must hold both ways, and a walk in one
  // direction never takes more steps than the file has pages.
  void CheckChainStep(TORVIndexPage& Page, bool Forward);
  [[noreturn]] void ChainError();
  // From the root to an external page, each page searched as Descent says;
  // False on FoundChanges (levels released).
  bool Descend(TORVDescent& Descent, bool DetectChanges, bool& FoundChanges);
  // The current level on the entry the index manager's probe hint names,
  // when that page still holds an entry there and Values give a unique
  // index's full key; False with the levels released otherwise (the page
  // not cached among them). The entry is not compared with Values: the
  // caller asks that of it.
  bool ReachProbedEntry(TORVValues& Values);
  int32_t SearchPage(TORVIndexPage& Page, TORVIndexKey& Key, TORVDescent& Descent);
  // On the external level after a search ended below the values: the next
  // entry, on the next page when needed; the comparison there.
  int32_t SearchNextHigherKey(TORVValues& SearchValues, int32_t PartialLength, bool& FoundChanges,
                              bool CaseInsensitive);
  // As above when the key is on the page's last entry, else the comparison
  // where it stands.
  int32_t StepPastLess(TORVValues& Values, int32_t PartialLength, bool CaseInsensitive, int32_t Result,
                       bool& FoundChanges);
  // The external level's entry becomes the current entry.
  void PositionOnLevel();
  // Search and GotoKey: the range's end for values outside it, else the
  // descent's entry; the comparison of the entry reached with Values.
  int32_t PositionBySearch(TORVDescent& Descent, TORVValues& Values, int32_t PartialLength, bool CaseInsensitive,
                           bool& FoundChanges);
  bool EmptyIndex();
  // Whether a step in the direction given reaches an entry with Values
  // beyond the range or the restricted key; the range's answer is kept in
  // FStepVerdict for RememberStepVerdict.
  bool StepLeaves(TORVValues& Values, bool Forward);
  // Moves the current entry on over excluded rows (RowExcluded), stopping
  // on the first entry kept or on the page's edge entry in the direction;
  // True when it stopped on the edge entry without knowing it kept (False
  // too where no row is left out or a restricted key asks each entry).
  bool PassExcludedRows(bool Forward);
  // Whether a step's pass over excluded rows ended on the page's edge
  // entry, itself excluded, with a page beyond it in the direction.
  bool PassedPageEdge(bool Forward);
  // After a step onto a new page's edge entry: passes its excluded rows
  // as a step within the page does; True when the entry reached leaves the
  // range, the walk then ended on the entry before it.
  bool PassEnteredPage(bool Forward, bool& FoundChanges);
  // Whether a forward step from the current entry must leave the range:
  // the entry is in the range, equals its end (as the range's one entry
  // does), is kept, and is not the index's last.
  bool StepEndsOnCurrentEntry();
  // The end of a step that may stand on an entry: ValidatePosition's
  // answer, reached without its scan when the entry itself is valid.
  void SettleStep(int32_t Direction, bool& FoundChanges);
  // The current entry takes the range answer of the step that reached it.
  void RememberStepVerdict();
  void ForgetStepVerdict() {
    FStepVerdictKnown = false;
    FStepEntryKept = false;
  }
  // The pass over excluded rows stopped on the current entry knowing it
  // kept (not RowExcluded, no restricted key).
  void KnowEntryKept();
  // Whether the step's own tests answered RowValid for the current entry:
  // kept by the pass, and within the range by the step's verdict.
  bool StepEntryValid();
  // The active entry lies within the range: the next check of it takes
  // that answer (CurrentRangeVerdict).
  void KnowInRange();
  // ValidatePosition, forgetting the answer KnowInRange gave however it
  // ends.
  void ValidateKnownPosition(int32_t Direction, bool& FoundChanges);
  // CheckRange of the current entry; the step's answer when it is for
  // this entry, read once.
  int32_t CurrentRangeVerdict();
  int32_t CompareCurrent(TORVValues& Values, int32_t PartialLength, bool CaseInsensitive);
  void SetupSearch(TORVDescent& Descent, TORVValues& Values, int32_t PartialLength, bool CaseInsensitive,
                   bool Next);
  int32_t GetNextHigherKeyRowCount(bool& FoundChanges);
  // Restores the tree upward from the current level after a change there.
  void UpdateUpperIndexPages();
  void SplitRoot(TORVIndexPage& OldRoot, TORVIndexPage& NewPage);
  void MissingKeyError();
  // Delete's short road for entries that go in key order: the entry is on
  // the leaf the last two Deletes took theirs from, past its first entry,
  // and that leaf keeps enough entries. True when it went; else False with
  // the levels left for ClearLevels, and Delete descends.
  bool DeleteOnLastLeaf(TORVKeyValues& Values, int32_t Number);
  // Insert's short road for keys that come in rising order: the entry
  // goes to the end of FAppendPage without a descent when that page is
  // cached, is still this index's last external page, the entry sorts
  // after every entry on it and fits without a split. False, with nothing
  // changed, sends Insert down the tree.
  bool AppendToLastPage(TORVKeyValues& NewValues, int32_t NewNumber);
  // FAppendPage on the current level when it is cached and still this
  // index's last external page; else nil.
  TORVIndexPage* CachedLastPage();
  // Whether Page is this index's last external page, FAppendPage.
  bool IsLastPage(TORVIndexPage& Page);
  // Whether a search of Page for NewValues ends where Placed stands, with
  // Result: AppendAfterPrior's claim, checked in the test build.
  bool SameInsertPlace(TORVIndexPage& Page, TORVKeyValues& NewValues, const TORVIndexKey& Placed, int32_t Result);
  // The level in Slot, made at its first use.
  TORVIndexLevel& SpareLevel(std::unique_ptr<TORVIndexLevel>& Slot);

  TORVIndexManager* FIndexManager;
  int32_t FIndexNumber;
  TORVIndex* FIndex;
  int32_t FCharacterSet;
  // The current entry's page and key, made at their first use: a join's
  // seek by a unique key descends the levels alone, and its filter makes
  // its navigator at each execution. Until made they stand for an empty
  // page with its key on the first slot.
  std::unique_ptr<TORVIndexPage> FPage;
  std::optional<TORVIndexKey> FKey;
  TORVIndexPage& ActivePage() { return FPage != nullptr ? *FPage : MakeActiveRow(); }
  TORVIndexKey& ActiveKey() {
    if (FPage == nullptr) MakeActiveRow();
    return *FKey;
  }
  TORVIndexPage& MakeActiveRow();
  // Made at their first use: most navigators only read, and a read never
  // needs the levels of a split, a merge or a new root.
  std::optional<TORVIndexKey> FReadAheadKey;
  std::unique_ptr<TORVIndexLevel> FNavigateLevel;
  std::unique_ptr<TORVIndexLevel> FRootLevel;
  std::unique_ptr<TORVIndexLevel> FSplitLevel;
  std::unique_ptr<TORVIndexLevel> FMergeLevel;
  int32_t FLevel = 0;
  int32_t FNumLevels = 0;
  // How many of the levels above (numbered and spare) hold a page; kept by
  // the levels themselves.
  int32_t FHeldLevelPages = 0;
  // Pages crossed by Next (direction 1) or Prior (-1) since the last
  // descent; a damaged chain that loops is caught by the count.
  int32_t FChainDirection = 0;
  int32_t FChainSteps = 0;
  int32_t FChainLimit = 0;
  // The range answer Next or Prior computed for the entry it stepped to,
  // so that the scan validating that entry does not compare it with both
  // range ends again. It names its entry by page and key index and is
  // read at most once; every operation forgets it before it moves, so a
  // range that changes between operations never meets an old answer.
  int32_t FStepVerdict = 0;
  bool FStepVerdictKnown = false;
  int32_t FStepVerdictPage = 0;
  int32_t FStepVerdictKey = 0;
  // The entry the step's pass over excluded rows found kept, by page, key
  // and row index (a key of a non-unique index has many rows, each kept or
  // not); forgotten with the verdict.
  bool FStepEntryKept = false;
  // Set only where SettleStep ends a step on such an entry; every Next and
  // Prior clears it first, so that it never outlives the step it tells of.
  bool FStepLandedKept = false;
  int32_t FStepKeptPage = 0;
  int32_t FStepKeptKey = 0;
  int32_t FStepKeptRow = 0;
  std::vector<std::unique_ptr<TORVIndexLevel>> FLevels;
  // The page the last descending insert ended on when it was the last
  // external page; only a hint, checked at each use.
  int32_t FAppendPage = 0;
  // AppendAfterPrior or FollowsLastKey kept FAppendPage held on level 0.
  bool FHoldingAppendPage = false;
  // The last page and its key count when FollowsLastKey last answered
  // True, for AppendFollowing alone; 0 once any other change or that
  // append came.
  int32_t FFollowedPage = 0;
  int32_t FFollowedKeyCount = 0;
  // With FFollowedPage, when the check answered from a one-column number
  // key's probe: the probe, whose image AppendFollowing stores.
  bool FFollowedFixed = false;
  TORVIndexKey::TORVFixedProbe FFollowedProbe;
  // The external page the last Delete took its entry from; only a hint,
  // checked at each use.
  int32_t FDeleteLeaf = 0;
  // The Delete before the last one took its entry from FDeleteLeaf too.
  bool FDeleteLeafRepeated = false;
  // The slot of FDeleteLeaf the last Delete took its entry from.
  int32_t FDeleteSlot = 0;
};

}  // namespace orv
