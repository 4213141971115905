// The index navigator's changes to its tree: an entry inserted (by a
// descent, or appended at the end of the last page for keys that come in
// rising order), an entry deleted (by a descent, or on the leaf the last
// deletes took theirs from), and the splits, merges and new roots that keep
// the tree balanced and its internal entries equal to their children's
// first entries. Movement, searches and estimates are in orvindexnav.cpp.
#include <optional>
#include <utility>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "catalog/orvindexes.h"
#include "storage/orvindexdescent.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
#include "storage/orvindexpage.h"

namespace orv {

#define ORV_HOLD_LEVELS TORVIndexLevelsHold LevelsHold([this]() { ClearLevels(); })
// As ORV_HOLD_LEVELS, but the last page stays held for the next call when
// the operation sets Keep.
#define ORV_HOLD_LEVELS_UNLESS_KEPT(Keep)           \
  TORVIndexLevelsHold LevelsHold([this, &Keep]() { \
    if (Keep)                                      \
      FHoldingAppendPage = true;                   \
    else                                           \
      ClearLevels();                               \
  })

void TORVIndexNavigator::Update(TORVKeyValues& /*ExistingValues*/, int32_t /*ExistingNumber*/) { SetActiveIndex(); }

void TORVIndexNavigator::Insert(TORVKeyValues& NewValues, int32_t NewNumber) {
  FFollowedPage = 0;
  ReleaseAppendPage();
  FIndexManager->ForgetProbedEntry();
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (FIndexManager->GetRootNumber() == 0) {
    TORVIndexPage* Root = FIndexManager->GetNextFreePage(ptRootExternal);
    SpareLevel(FRootLevel).SetPage(Root);
    FIndexManager->SetRootNumber(Root->GetNumber());
    Root->InsertKey(NewValues, NewNumber, SpareLevel(FRootLevel).GetKey());
    return;
  }
  if (AppendToLastPage(NewValues, NewNumber)) return;
  TORVDescent Descent;
  Descent.Kind = dkInsert;
  Descent.Values = &NewValues;
  bool FoundChanges = false;
  Descend(Descent, false, FoundChanges);
  TORVIndexLevel& Current = CurrentLevel();
  // A split below moves the end of the index to a new page; the next
  // append finds this one linked onwards and descends again.
  FAppendPage = Current.GetPage()->GetNextNumber() == 0 ? Current.GetPage()->GetNumber() : 0;
  Current.GetPage()->InsertKeyAt(NewValues, NewNumber, Current.GetKey(), Descent.Result);
  UpdateUpperIndexPages();
}

TORVIndexPage* TORVIndexNavigator::CachedLastPage() {
  if (FAppendPage == 0 || FAppendPage > FIndexManager->GetLastNumber()) return nullptr;
  // Only a cached page: one read from disk would be laid out for this
  // index although the page may since have gone to another one.
  TORVIndexPage* Page = FIndexManager->GetCachedPage(FAppendPage);
  if (Page == nullptr) return nullptr;
  CurrentLevel().SetPage(Page);
  return IsLastPage(*Page) ? Page : nullptr;
}

bool TORVIndexNavigator::IsLastPage(TORVIndexPage& Page) {
  // The page is the index's last external page exactly when it is external,
  // belongs to this index, holds entries and links to no next page: a freed
  // page is emptied, and every external page but the last links onwards.
  return Page.GetNumber() == FAppendPage && Page.GetOwnerIndex() == FIndexManager->GetActiveIndex() &&
         Page.GetExternal() && Page.GetKeyCount() > 0 && Page.GetNextNumber() == 0;
}

void TORVIndexNavigator::ReleaseAppendPage() {
  if (FHoldingAppendPage) ClearLevels();
}

bool TORVIndexNavigator::FollowsLastKey(TORVKeyValues& Values, bool KeepPage) {
  FFollowedPage = 0;
  ReleaseAppendPage();
  SetActiveIndex();
  bool Keep = false;
  ORV_HOLD_LEVELS_UNLESS_KEPT(Keep);
  if (FIndexManager->GetRootNumber() == 0) return false;
  TORVIndexPage* Page = CachedLastPage();
  if (Page == nullptr) return false;
  TORVIndexKey& Key = CurrentLevel().GetKey();
  // A one-column number key of a unique index is told by its last slot's
  // number alone, and the entry's image is known for AppendFollowing.
  FFollowedFixed = Page->GetUniqueKeys() && Key.PrepareAppendProbe(Values, FFollowedProbe);
  const std::optional<bool> Fixed =
      FFollowedFixed ? Page->NumberKeyFollowsLast(FFollowedProbe, Key) : std::optional<bool>();
  FFollowedFixed = Fixed.has_value();
  if (Fixed.has_value()) {
    ORV_ASSERT(*Fixed == (Page->SearchKeyForInsert(Values, Key) < 0 && Key.GetKeyIndex() == Page->GetKeyCount()));
    if (!*Fixed) return false;
  } else if (Page->SearchKeyForInsert(Values, Key) >= 0 || Key.GetKeyIndex() != Page->GetKeyCount()) {
    return false;
  }
  FFollowedPage = Page->GetNumber();
  FFollowedKeyCount = Page->GetKeyCount();
  Keep = KeepPage;
  return true;
}

namespace {

// Inserts the entry where Key stands at the end of the last page, a new
// last key (Result -1) or a new last row of the last key (Result 0), when
// the page has room for it; False leaves the page as it was.
bool InsertAtPageEnd(TORVIndexPage& Page, TORVKeyValues& NewValues, int32_t NewNumber, TORVIndexKey& Key,
                     int32_t Result) {
  const int32_t Growth = Result == 0 ? Page.GetRowStreamSize()
                                     : Page.GetKeyStreamSize() + (Page.GetUniqueKeys() ? 0 : Page.GetRowStreamSize());
  if (Page.GetTotalPageSize() + Growth > Page.GetPageSize()) return false;
  Page.InsertKeyAt(NewValues, NewNumber, Key, Result);
  return true;
}

}  // namespace

bool TORVIndexNavigator::AppendToLastPage(TORVKeyValues& NewValues, int32_t NewNumber) {
  TORVIndexPage* Page = CachedLastPage();
  if (Page == nullptr) return false;
  TORVIndexLevel& Current = CurrentLevel();
  TORVIndexKey& Key = Current.GetKey();
  TORVIndexKey::TORVFixedProbe Probe;
  if (Page->GetUniqueKeys() && Key.PrepareAppendProbe(NewValues, Probe))
    return Page->AppendNumberKey(Probe, NewNumber, Key);
  const int32_t Result = Page->SearchKeyForInsert(NewValues, Key);
  const int32_t Last = Page->GetKeyCount() - 1;
  const bool NewLastKey = Result < 0 && Key.GetKeyIndex() == Last + 1;
  // Else the values of the last key, with a row ID above its rows'.
  const bool NewLastRow = Result == 0 && !Page->GetUniqueKeys() && Key.GetKeyIndex() == Last &&
                          Key.GetRowIndex() == Key.GetRowCount();
  return (NewLastKey || NewLastRow) && InsertAtPageEnd(*Page, NewValues, NewNumber, Key, Result);
}

bool TORVIndexNavigator::AppendFollowing(TORVKeyValues& NewValues, int32_t NewNumber) {
  const int32_t Followed = std::exchange(FFollowedPage, 0);
  if (Followed == 0) {
    ReleaseAppendPage();
    return false;
  }
  // The page the check kept is the one a look-up would give while the
  // cache still holds it; the checks below hold for either.
  const bool Held = std::exchange(FHoldingAppendPage, false) && !CurrentLevel().GetPage()->GetDetached();
  if (!Held) ClearLevels();
  FIndexManager->ForgetProbedEntry();
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (FIndexManager->GetRootNumber() == 0) return false;
  TORVIndexPage* Page = nullptr;
  if (!Held) {
    Page = CachedLastPage();
  } else {
    // Cached since the check, the page is still this index's last while
    // nothing split it or freed it for another index meanwhile; the key
    // count below tells any other change.
    TORVIndexPage* Kept = CurrentLevel().GetPage();
    if (Kept->GetOwnerIndex() == FIndex && Kept->GetExternal() && Kept->GetNextNumber() == 0) Page = Kept;
  }
  if (Page == nullptr || Page->GetNumber() != Followed || Page->GetKeyCount() != FFollowedKeyCount) return false;
  ORV_ASSERT(IsLastPage(*Page));
  // Where AppendToLastPage's search would end: past the page's last key.
  TORVIndexKey& Key = CurrentLevel().GetKey();
  Key.MoveTo(FFollowedKeyCount);
  ORV_ASSERT(SameInsertPlace(*Page, NewValues, Key, -1));
  if (std::exchange(FFollowedFixed, false)) {
    if constexpr (ORV_ASSERTIONS_ACTIVE) {
      TORVIndexKey::TORVFixedProbe Fresh;
      ORV_ASSERT(Key.PrepareAppendProbe(NewValues, Fresh) && Fresh.Value == FFollowedProbe.Value &&
                 Fresh.Offset == FFollowedProbe.Offset && Fresh.Width == FFollowedProbe.Width);
    }
    // The image AppendToLastPage would write, from the probe the check made.
    return Page->AppendNumberKey(FFollowedProbe, NewNumber, Key);
  }
  return InsertAtPageEnd(*Page, NewValues, NewNumber, Key, -1);
}

bool TORVIndexNavigator::AppendAfterPrior(TORVKeyValues& NewValues, int32_t NewNumber, int32_t PriorNumber,
                                          bool SameKey, bool KeepPage) {
  FFollowedPage = 0;
  FIndexManager->ForgetProbedEntry();
  SetActiveIndex();
  // A page kept by the call before is still the last one: its caller let
  // nothing else work on the index in between.
  const bool Held = FHoldingAppendPage;
  FHoldingAppendPage = false;
  bool Keep = false;
  ORV_HOLD_LEVELS_UNLESS_KEPT(Keep);
  if (FIndexManager->GetRootNumber() == 0) return false;
  TORVIndexPage* Page = Held ? CurrentLevel().GetPage() : CachedLastPage();
  if (Page == nullptr) return false;
  ORV_ASSERT(IsLastPage(*Page));
  const bool Unique = Page->GetUniqueKeys();
  // Equal keys of a unique index are refused by Insert; without row IDs
  // equal keys are not ranked by them.
  if (SameKey && (Unique || NewValues.GetRowID() == 0)) return false;
  TORVIndexKey& Key = CurrentLevel().GetKey();
  if (!Unique) {
    if (!Page->CanAppendLastEntry(NewValues, PriorNumber, SameKey)) return false;
    if constexpr (ORV_ASSERTIONS_ACTIVE) {
      Key.MoveTo(Page->GetKeyCount() - (SameKey ? 1 : 0));
      if (SameKey) Key.MoveToRow(Key.GetRowCount());
      ORV_ASSERT(SameInsertPlace(*Page, NewValues, Key, SameKey ? 0 : -1));
    }
    Page->AppendLastEntry(NewValues, NewNumber, SameKey, Key);
    Keep = KeepPage;
    return true;
  }
  const int32_t Last = Page->GetKeyCount() - 1;
  Key.MoveTo(Last);
  Key.LastRow();
  if (Key.GetNumber() != PriorNumber) return false;
  int32_t Result = -1;
  if (SameKey) {
    // After the key's last row, where a search for a higher row ID ends;
    // a row ID handed out again after wrapping would rank lower.
    if (Key.GetRowID() >= NewValues.GetRowID()) return false;
    Key.MoveToRow(Key.GetRowCount());
    Result = 0;
  } else {
    Key.MoveTo(Last + 1);
  }
  ORV_ASSERT(SameInsertPlace(*Page, NewValues, Key, Result));
  if (!InsertAtPageEnd(*Page, NewValues, NewNumber, Key, Result)) return false;
  Keep = KeepPage;
  return true;
}

bool TORVIndexNavigator::AppendHeldSameKey(int32_t RowID, int32_t NewNumber, int32_t PriorNumber) {
  if (!FHoldingAppendPage) return false;
  FFollowedPage = 0;
  FIndexManager->ForgetProbedEntry();
  SetActiveIndex();
  TORVIndexPage* Page = CurrentLevel().GetPage();
  ORV_ASSERT(Page != nullptr && IsLastPage(*Page));
  if constexpr (ORV_ASSERTIONS_ACTIVE) {
    // Where a search for the entry ends, when the page takes it.
    TORVIndexKey& Key = CurrentLevel().GetKey();
    const int32_t KeyIndex = Key.GetKeyIndex();
    const int32_t RowIndex = Key.GetRowIndex();
    if (Page->AppendLastKeyRow(RowID, NewNumber, PriorNumber)) {
      Key.MoveTo(Page->GetKeyCount() - 1);
      const int32_t Rows = Key.GetRowCount();
      Key.MoveToRow(Rows - 1);
      ORV_ASSERT(Key.GetRowID() == RowID && Key.GetNumber() == NewNumber);
      if (Rows > 1) {
        Key.MoveToRow(Rows - 2);
        ORV_ASSERT(Key.GetNumber() == PriorNumber && Key.GetRowID() < RowID);
      }
      Key.MoveTo(KeyIndex);
      Key.MoveToRow(RowIndex);
      return true;
    }
    return false;
  }
  return Page->AppendLastKeyRow(RowID, NewNumber, PriorNumber);
}

int32_t TORVIndexNavigator::AppendHeldSameKeys(const int32_t* RowIDs, const int32_t* Numbers, int32_t Count,
                                               int32_t PriorNumber) {
  if (!FHoldingAppendPage || Count <= 0) return 0;
  FFollowedPage = 0;
  FIndexManager->ForgetProbedEntry();
  SetActiveIndex();
  TORVIndexPage* Page = CurrentLevel().GetPage();
  ORV_ASSERT(Page != nullptr && IsLastPage(*Page));
  const int32_t Taken = Page->AppendLastKeyRows(RowIDs, Numbers, Count, PriorNumber);
  if constexpr (ORV_ASSERTIONS_ACTIVE) {
    // The rows taken end the page's last key, in their order, after the
    // row before them.
    if (Taken > 0) {
      TORVIndexKey& Key = CurrentLevel().GetKey();
      const int32_t KeyIndex = Key.GetKeyIndex();
      const int32_t RowIndex = Key.GetRowIndex();
      Key.MoveTo(Page->GetKeyCount() - 1);
      const int32_t Rows = Key.GetRowCount();
      ORV_ASSERT(Rows >= Taken);
      for (int32_t Row = 0; Row < Taken; ++Row) {
        Key.MoveToRow(Rows - Taken + Row);
        ORV_ASSERT(Key.GetRowID() == RowIDs[Row] && Key.GetNumber() == Numbers[Row]);
      }
      if (Rows > Taken) {
        Key.MoveToRow(Rows - Taken - 1);
        ORV_ASSERT(Key.GetNumber() == PriorNumber && Key.GetRowID() < RowIDs[0]);
      }
      Key.MoveTo(KeyIndex);
      Key.MoveToRow(RowIndex);
    }
  }
  return Taken;
}

bool TORVIndexNavigator::SameInsertPlace(TORVIndexPage& Page, TORVKeyValues& NewValues, const TORVIndexKey& Placed,
                                         int32_t Result) {
  TORVIndexKey& Key = CurrentLevel().GetKey();
  const int32_t KeyIndex = Placed.GetKeyIndex();
  const int32_t RowIndex = Placed.GetRowIndex();
  const int32_t Searched = Page.SearchKeyForInsert(NewValues, Key);
  const bool Same = (Searched == 0) == (Result == 0) && Searched <= 0 && Key.GetKeyIndex() == KeyIndex &&
                    (Result != 0 || Key.GetRowIndex() == RowIndex);
  // Back where the caller placed it.
  Key.MoveTo(KeyIndex);
  if (Result == 0) Key.MoveToRow(RowIndex);
  return Same;
}

void TORVIndexNavigator::UpdateUpperIndexPages() {
  for (;;) {
    TORVIndexLevel& Current = CurrentLevel();
    TORVIndexPage& Page = *Current.GetPage();
    TORVIndexKey& Key = Current.GetKey();
    if (!Page.GetOverflowed()) {
      if (FLevel == 0 || !OnFirstEntry(Key)) return;
      // The page has a new first entry: so must its parent's entry.
      Key.First();
      DecLevel();
      TORVIndexLevel& Parent = CurrentLevel();
      TORVIndexPage& ParentPage = *Parent.GetPage();
      ParentPage.DeleteKey(Parent.GetKey());
      ParentPage.InsertKey(Key, Page.GetNumber(), Parent.GetKey());
      continue;
    }
    const bool NewFirst = OnFirstEntry(Key);
    const bool External = Page.GetExternal();
    TORVIndexPage* NewPage = FIndexManager->GetNextFreePage(External ? ptExternal : ptInternal);
    SpareLevel(FSplitLevel).SetPage(NewPage);
    if (External) {
      const int32_t OldNext = Page.GetNextNumber();
      NewPage->SetPriorNumber(Page.GetNumber());
      NewPage->SetNextNumber(OldNext);
      Page.SetNextNumber(NewPage->GetNumber());
      if (OldNext != 0) {
        bool FoundChanges = false;
        TORVIndexPage* Following = FetchLinkedPage(OldNext, Page.GetNumber(), true, false, FoundChanges);
        Following->SetPriorNumber(NewPage->GetNumber());
        FIndexManager->PutPage(Following);
      }
    }
    Page.Split(*NewPage);
    SpareLevel(FSplitLevel).GetKey().First();
    if (Page.GetPageType() == ptRootInternal || Page.GetPageType() == ptRootExternal) {
      SplitRoot(Page, *NewPage);
      return;
    }
    DecLevel();
    TORVIndexLevel& Parent = CurrentLevel();
    TORVIndexPage& ParentPage = *Parent.GetPage();
    if (NewFirst) {
      ParentPage.DeleteKey(Parent.GetKey());
      ParentPage.InsertKey(SpareLevel(FSplitLevel).GetKey(), NewPage->GetNumber(), Parent.GetKey());
      Key.First();
      ParentPage.InsertKey(Key, Page.GetNumber(), Parent.GetKey());
    } else {
      ParentPage.InsertKey(SpareLevel(FSplitLevel).GetKey(), NewPage->GetNumber(), Parent.GetKey());
    }
    FIndexManager->PutPage(NewPage);
    SpareLevel(FSplitLevel).SetPage(nullptr);
  }
}

void TORVIndexNavigator::SplitRoot(TORVIndexPage& OldRoot, TORVIndexPage& NewPage) {
  if (OldRoot.GetPageType() == ptRootExternal) {
    OldRoot.SetPageType(ptExternal);
  } else {
    // The root's entries were not counted; as an internal page they are.
    OldRoot.SetPageType(ptInternal);
    FIndexManager->IncInternalPages();
    FIndexManager->SetInternalKeys(FIndexManager->GetInternalKeys() + OldRoot.GetRowCount() + NewPage.GetRowCount());
  }
  TORVIndexPage* Root = FIndexManager->GetNextFreePage(ptRootInternal);
  SpareLevel(FRootLevel).SetPage(Root);
  FIndexManager->SetRootNumber(Root->GetNumber());
  TORVIndexKey& OldFirst = Level(0).GetKey();
  OldFirst.First();
  Root->InsertKey(OldFirst, OldRoot.GetNumber(), SpareLevel(FRootLevel).GetKey());
  SpareLevel(FSplitLevel).GetKey().First();
  Root->InsertKey(SpareLevel(FSplitLevel).GetKey(), NewPage.GetNumber(), SpareLevel(FRootLevel).GetKey());
}

void TORVIndexNavigator::MissingKeyError() {
  FIndexManager->CorruptError(FormatString(u"The index %s is missing a required key", {FIndex->GetName()}));
}

bool TORVIndexNavigator::DeleteOnLastLeaf(TORVKeyValues& Values, int32_t Number) {
  // Tried only after two deletes in a row took the same leaf: in an index
  // whose deletes land anywhere, a try would mostly look at a leaf for
  // nothing.
  const int32_t PageNumber = FDeleteLeaf;
  if (!FDeleteLeafRepeated || PageNumber < 1 || PageNumber > FIndexManager->GetLastNumber()) return false;
  // Only from the cache, as ReachProbedEntry takes its page: a page read
  // from the file takes the active index as its owner whatever it holds.
  TORVIndexPage* Page = FIndexManager->GetCachedPage(PageNumber);
  if (Page == nullptr) return false;
  // Every operation leaves its levels released and on the root's.
  ORV_ASSERT(FLevel == 0 && Level(0).GetPage() == nullptr);
  TORVIndexLevel& Current = CurrentLevel();
  Current.SetPage(Page);
  // The leaves of a sound tree hold disjoint runs of entries in key order,
  // so an entry found on a live leaf past its first one is where a descent
  // ends; a freed leaf is emptied. A leaf whose first entry goes, or that
  // would be emptied or merged into its neighbour, changes its parents:
  // those take the descent.
  if (Page->GetOwnerIndex() != FIndex || !Page->GetExternal()) return false;
  // A leaf that underflows keeps its parents when it keeps entries and
  // cannot merge: a leaf filled by appends sits at the minimum, so every
  // delete from it underflows. The root's underflow is the descent's.
  const bool Underflows = Page->GetRowCount() <= Page->GetMinKeyCount();
  if (Underflows && (Page->GetPageType() != ptExternal || Page->GetKeyCount() < 2)) return false;
  TORVIndexKey& Key = Current.GetKey();
  // Keys outside the leaf's first and last are turned away before a
  // search, which then takes the values as the bounds read them: a try is
  // paid for on every delete, taken or not.
  TORVIndexKey::TORVFixedProbe Probe;
  bool Fixed = false;
  // Keys deleted in ascending order lie from the slot the last delete
  // closed (or kept, while its key has rows left) on, mostly close to it:
  // the search starts there.
  if (!Page->FindKeyFromSlot(Values, Key, FDeleteSlot, Probe, Fixed)) {
    if (Page->CompareWithBounds(Values, Key, Probe, Fixed) != 0) return false;
    if (Page->SearchKey(Values, Key, false, Fixed ? &Probe : nullptr) != 0) return false;
  }
  if (Key.GetNumber() != Number || OnFirstEntry(Key)) return false;
  if (Underflows && Page->GetPriorNumber() != 0) {
    // The descent's own test, before the delete here: the neighbour is
    // read as the descent reads it and held until the operation ends.
    bool FoundChanges = false;
    TORVIndexPage* Previous =
        FetchLinkedPage(Page->GetPriorNumber(), Page->GetNumber(), false, false, FoundChanges);
    SpareLevel(FMergeLevel).SetPage(Previous);
    if (Page->CanMergeAfterDelete(Key, *Previous)) return false;
  }
  FChainDirection = 0;
  FChainSteps = 0;
  FChainLimit = 0;
  FDeleteSlot = Key.GetKeyIndex();
  Page->DeleteKey(Key);
  return true;
}

void TORVIndexNavigator::Delete(TORVKeyValues& ExistingValues, int32_t ExistingNumber) {
  FFollowedPage = 0;
  ReleaseAppendPage();
  FIndexManager->ForgetProbedEntry();
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  const bool TextIndex = FIndex->GetIndexType() == itTextIndex;
  if (FIndexManager->GetRootNumber() == 0) {
    if (!TextIndex) MissingKeyError();
    return;
  }
  if (DeleteOnLastLeaf(ExistingValues, ExistingNumber)) return;
  TORVDescent Descent;
  Descent.Kind = dkKey;
  Descent.Values = &ExistingValues;
  bool FoundChanges = false;
  Descend(Descent, false, FoundChanges);
  {
    TORVIndexLevel& Current = CurrentLevel();
    // The entry of another row under the same key is not this row's.
    if (Descent.Result != 0 || Current.GetKey().GetNumber() != ExistingNumber) {
      if (!TextIndex) MissingKeyError();
      return;
    }
    FDeleteSlot = Current.GetKey().GetKeyIndex();
    Current.GetPage()->DeleteKey(Current.GetKey());
    FDeleteLeafRepeated = Current.GetPage()->GetNumber() == FDeleteLeaf;
    FDeleteLeaf = Current.GetPage()->GetNumber();
  }
  for (;;) {
    TORVIndexLevel& Current = CurrentLevel();
    TORVIndexPage& Page = *Current.GetPage();
    if (!Page.GetUnderflowed()) break;
    const uint8_t Type = Page.GetPageType();
    if (Type == ptRootExternal) {
      if (Page.GetKeyCount() > 0) break;
      FIndexManager->SetNextFreePage(Page);
      FIndexManager->SetRootNumber(0);
      break;
    }
    if (Type == ptRootInternal) {
      if (Page.GetRowCount() == 0) {
        FIndexManager->SetNextFreePage(Page);
        FIndexManager->SetRootNumber(0);
      } else if (Page.GetRowCount() == 1) {
        // The only child becomes the root.
        Current.GetKey().First();
        const int32_t ChildNumber = Current.GetKey().GetNumber();
        FIndexManager->SetNextFreePage(Page);
        TORVIndexPage* Child = FetchPage(ChildNumber, false, FoundChanges);
        SpareLevel(FRootLevel).SetPage(Child);
        if (Child->GetExternal()) {
          Child->SetPageType(ptRootExternal);
        } else {
          Child->SetPageType(ptRootInternal);
          FIndexManager->DecInternalPages();
          FIndexManager->SetInternalKeys(FIndexManager->GetInternalKeys() - Child->GetRowCount());
        }
        FIndexManager->SetRootNumber(ChildNumber);
        Child->SetNextNumber(0);
        Child->SetPriorNumber(0);
      }
      break;
    }
    if (Page.GetKeyCount() == 0) {
      if (Page.GetExternal()) {
        if (Page.GetPriorNumber() != 0) {
          TORVIndexPage* Previous =
              FetchLinkedPage(Page.GetPriorNumber(), Page.GetNumber(), false, false, FoundChanges);
          Previous->SetNextNumber(Page.GetNextNumber());
          FIndexManager->PutPage(Previous);
        }
        if (Page.GetNextNumber() != 0) {
          TORVIndexPage* Following = FetchLinkedPage(Page.GetNextNumber(), Page.GetNumber(), true, false, FoundChanges);
          Following->SetPriorNumber(Page.GetPriorNumber());
          FIndexManager->PutPage(Following);
        }
      }
      FIndexManager->SetNextFreePage(Page);
      DecLevel();
      TORVIndexLevel& Parent = CurrentLevel();
      Parent.GetPage()->DeleteKey(Parent.GetKey());
      continue;
    }
    if (!Page.GetExternal() || Page.GetPriorNumber() == 0) break;
    TORVIndexPage* Previous = FetchLinkedPage(Page.GetPriorNumber(), Page.GetNumber(), false, false, FoundChanges);
    SpareLevel(FMergeLevel).SetPage(Previous);
    if (!Page.CanMerge(*Previous)) break;
    int32_t Adjust = 0;
    if (!Page.GetUniqueKeys()) {
      TORVIndexKey& PreviousLast = SpareLevel(FMergeLevel).GetKey();
      PreviousLast.Last();
      TORVIndexKey& First = Current.GetKey();
      First.First();
      if (First.Compare(PreviousLast, 0, false) == 0) {
        Adjust = 1;
        PreviousLast.IncRowCount(First.GetRowCount());
      }
    }
    Page.Merge(*Previous, Adjust);
    Previous->SetNextNumber(Page.GetNextNumber());
    if (Page.GetNextNumber() != 0) {
      TORVIndexPage* Following = FetchLinkedPage(Page.GetNextNumber(), Page.GetNumber(), true, false, FoundChanges);
      Following->SetPriorNumber(Page.GetPriorNumber());
      FIndexManager->PutPage(Following);
    }
    FIndexManager->SetNextFreePage(Page);
    FIndexManager->PutPage(Previous);
    SpareLevel(FMergeLevel).SetPage(nullptr);
    DecLevel();
    TORVIndexLevel& Parent = CurrentLevel();
    Parent.GetPage()->DeleteKey(Parent.GetKey());
  }
  UpdateUpperIndexPages();
}

#undef ORV_HOLD_LEVELS
#undef ORV_HOLD_LEVELS_UNLESS_KEPT

}  // namespace orv
