// The index navigator's movement through its tree: descents from the root,
// steps in key order across the linked external pages (with a cursor's
// range, restricted key and excluded rows), positions by key or sequence
// number, and the optimizer's row-count estimates. Its changes to the tree
// (inserts, deletes and the balancing) are in orvindexnavchange.cpp.
#include "storage/orvindexnav.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "core/orvenv.h"
#include "core/orvkeyvalues.h"
#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "storage/orvenginesettings.h"
#include "storage/orvindexdescent.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexpage.h"

namespace orv {

namespace {

// Deeper than any tree of this file format can grow; a descent that goes
// further follows a cycle in a damaged file.
constexpr int32_t MaxTreeDepth = 64;
constexpr size_t UsualTreeDepth = 4;
constexpr int32_t MaxSequenceAttempts = 8;

bool OnLastEntry(TORVIndexKey& Key) {
  TORVIndexPage* Page = Key.GetIndexPage();
  return Key.GetKeyIndex() >= Page->GetKeyCount() - 1 && Key.GetRowIndex() >= Key.GetRowCount() - 1;
}

int32_t ClampToInteger(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ------------------------------------------------- TORVContainedIndexKeyValues

TORVContainedIndexKeyValues::TORVContainedIndexKeyValues(int32_t CharacterSetToUse, TORVIndex* Owner)
    : TORVIndexKeyValues(CharacterSetToUse, Owner, true), FColumnCount(Owner->GetIndexColumns()->GetCount()) {
  for (int32_t Position = 0; Position < FColumnCount; ++Position) {
    Add(new TORVContainedIndexKeyValue(CharacterSetToUse));
    ShapeValue(Position);
  }
}

void TORVContainedIndexKeyValues::Restart() {
  SetCount(FColumnCount);
  for (int32_t Position = 0; Position < FColumnCount; ++Position) {
    GetItems(Position)->SetAsNull(true);
    ShapeValue(Position);
  }
  SetRowID(0);
}

void TORVContainedIndexKeyValues::ShapeValue(int32_t Position) {
  TORVIndex* Owner = GetOwnerIndex();
  const bool TextIndex = Owner->GetIndexType() == itTextIndex;
  TORVIndexColumn* KeyColumn = Owner->GetIndexColumns()->GetIndexColumn(Position);
  auto* Value = static_cast<TORVContainedIndexKeyValue*>(GetItems(Position));
  if (TextIndex) {
    Value->SetDataType(dtCharacter);
    Value->SetSubType(stVarChar);
    Value->SetLength(Owner->GetTextWordLength());
  } else {
    TORVColumn* Column = KeyColumn->GetSourceColumn();
    Value->SetDataType(Column->GetDataType());
    Value->SetSubType(Column->GetSubType());
    Value->SetLength(Column->GetLength());
    Value->SetScale(Column->GetScale());
  }
  Value->SetCollation(KeyColumn->GetCollation());
  Value->SetRaiseTruncationErrors(false);
}

TORVContainedIndexKeyValues::~TORVContainedIndexKeyValues() {
  // A prefix key hides its later values; they are freed all the same.
  SetCount(FColumnCount);
}

void TORVContainedIndexKeyValues::Assign(TORVValues& FromValues) {
  SetCount(std::min(FromValues.GetCount(), FColumnCount));
  TORVIndexKeyValues::Assign(FromValues);
}

// ------------------------------------------------------------ TORVIndexLevel

void TORVIndexLevel::SetPage(TORVIndexPage* Value) {
  FHeldPages += static_cast<int32_t>(Value != nullptr) - static_cast<int32_t>(FPage != nullptr);
  FPage = Value;
  FKey.SetIndexPage(Value);
  if (Value != nullptr) FKey.First();
}

// -------------------------------------------------------- TORVIndexNavigator

#define ORV_HOLD_LEVELS TORVIndexLevelsHold LevelsHold([this]() { ClearLevels(); })

TORVIndexNavigator::TORVIndexNavigator(TORVIndexManager* Owner, int32_t Number)
    : FIndexManager(Owner), FIndexNumber(Number) {
  SetActiveIndex();
  FIndex = Owner->GetActiveIndex();
  if (FIndex == nullptr) throw std::out_of_range("index navigator for an index the table does not have");
  FCharacterSet = Owner->GetSettings().GetCharacterSet();
  // Room for the levels of the usual tree at once: a join's seek filter
  // makes a navigator at every execution, and its first descent would
  // grow the list level by level.
  FLevels.reserve(UsualTreeDepth);
  SetNumLevels(1);
}

TORVIndexPage& TORVIndexNavigator::MakeActiveRow() {
  // A new page takes the index the manager serves as its owner: this
  // navigator's, and the manager goes on serving the one it served, as
  // the read that asked for the page changes nothing there.
  const int32_t Served = FIndexManager->GetIndexNumber();
  SetActiveIndex();
  FPage = FIndexManager->CreateNewPage();
  FIndexManager->SetIndexNumber(Served);
  FKey.emplace(FCharacterSet, FIndex);
  FKey->SetIndexPage(FPage.get());
  FKey->First();
  return *FPage;
}

TORVIndexNavigator::~TORVIndexNavigator() {
  ClearLevels();
  FreeLevels();
}

void TORVIndexNavigator::SetActiveIndex() { FIndexManager->SetIndexNumber(FIndexNumber); }

void TORVIndexNavigator::FreeLevels() {
  FLevels.clear();
  FNumLevels = 0;
}

void TORVIndexNavigator::SetNumLevels(int32_t Value) {
  while (FNumLevels < Value) {
    FLevels.push_back(std::make_unique<TORVIndexLevel>(FCharacterSet, FIndex, FHeldLevelPages));
    ++FNumLevels;
  }
}

void TORVIndexNavigator::ClearLevels() {
  FLevel = 0;
  FHoldingAppendPage = false;
  // Most operations (every step within a page) hold no page here.
  if (FHeldLevelPages == 0) return;
  // A page held across a dropped cache is detached, not gone: it is always
  // released, and the last release frees it.
  auto Release = [this](TORVIndexLevel& Level) {
    if (Level.GetPage() == nullptr) return;
    FIndexManager->PutPage(Level.GetPage());
    Level.SetPage(nullptr);
  };
  for (int32_t Index = FNumLevels - 1; Index >= 0; --Index) Release(Level(Index));
  // The count tells when every held page is back, as after an append,
  // which holds the last page alone.
  if (FHeldLevelPages == 0) return;
  // Every step of a walk ends here: the spare levels are tested as they
  // stand, without a list made of them each time.
  if (FNavigateLevel != nullptr) Release(*FNavigateLevel);
  if (FRootLevel != nullptr) Release(*FRootLevel);
  if (FSplitLevel != nullptr) Release(*FSplitLevel);
  if (FMergeLevel != nullptr) Release(*FMergeLevel);
  ORV_ASSERT(FHeldLevelPages == 0);
}

void TORVIndexNavigator::IncLevel() {
  ++FLevel;
  if (FLevel >= MaxTreeDepth)
    FIndexManager->CorruptError(FormatString(u"The index %s pages form a cycle", {FIndex->GetName()}));
  SetNumLevels(FLevel + 1);
}

void TORVIndexNavigator::DecLevel() {
  if (FLevel > 0) --FLevel;
}

TORVIndexLevel& TORVIndexNavigator::SpareLevel(std::unique_ptr<TORVIndexLevel>& Slot) {
  if (Slot == nullptr) Slot = std::make_unique<TORVIndexLevel>(FCharacterSet, FIndex, FHeldLevelPages);
  return *Slot;
}

void TORVIndexNavigator::ClearNavigateLevel() {
  if (FNavigateLevel == nullptr || FNavigateLevel->GetPage() == nullptr) return;
  FIndexManager->PutPage(FNavigateLevel->GetPage());
  FNavigateLevel->SetPage(nullptr);
}

void TORVIndexNavigator::ClearActiveRow() {
  SetActiveIndex();
  ForgetStepVerdict();
  FChainDirection = 0;
  FChainSteps = 0;
  FChainLimit = 0;
  // A page not made yet is already empty, its key on the first slot.
  if (FPage == nullptr) return;
  FPage->Initialize();
  FKey->First();
}

void TORVIndexNavigator::Restart() {
  ClearLevels();
  ClearNavigateLevel();
  ClearActiveRow();
  FStepVerdict = 0;
  FStepVerdictPage = 0;
  FStepVerdictKey = 0;
  FAppendPage = 0;
  FBOF = false;
  FEOF = false;
  FValidating = false;
}

void TORVIndexNavigator::SetPage(TORVIndexPage* Value) {
  ForgetStepVerdict();
  if (Value == nullptr) {
    ClearActiveRow();
    return;
  }
  ActivePage().Assign(*Value);
}

int32_t TORVIndexNavigator::GetRowCount() {
  SetActiveIndex();
  return FIndexManager->GetExternalKeys();
}

int32_t TORVIndexNavigator::GetRowNumber() { return ActivePage().GetKeyCount() == 0 ? 0 : ActiveKey().GetNumber(); }

int32_t TORVIndexNavigator::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t Direction, int32_t MaxReadAhead) {
  if (ActivePage().GetKeyCount() == 0 || Direction == 0) return 1;
  if (!FReadAheadKey) {
    FReadAheadKey.emplace(FCharacterSet, FIndex);
    FReadAheadKey->SetIndexPage(&ActivePage());
  }
  FReadAheadKey->MoveToKey(ActiveKey());
  return std::max(ActivePage().GetReadAhead(*FReadAheadKey, Direction, MaxReadAhead), 1);
}

bool TORVIndexNavigator::RowValid(int32_t /*RowNumber*/, int32_t Direction, bool& StopScan) {
  StopScan = false;
  if (ActivePage().GetKeyCount() == 0) return false;
  auto Check = [&](int32_t Result) {
    if (Result == 0) return true;
    const bool Backward = Direction >= NavigateBackward;
    // Past the end in the moving direction: nothing further can be valid.
    if ((Result > 0 && !Backward) || (Result < 0 && Backward)) StopScan = true;
    return false;
  };
  if (GetRangeInEffect() && !Check(CurrentRangeVerdict())) return false;
  if (GetRestrictedKey() && !Check(CheckRestrictedKey(ActiveKey()))) return false;
  return true;
}

bool TORVIndexNavigator::StepLeaves(TORVValues& Values, bool Forward) {
  auto Beyond = [Forward](int32_t Result) { return Forward ? Result > 0 : Result < 0; };
  FStepVerdictKnown = false;
  if (GetRangeInEffect()) {
    FStepVerdict = CheckRange(Values);
    FStepVerdictKnown = true;
    if (Beyond(FStepVerdict)) return true;
  }
  return GetRestrictedKey() && Beyond(CheckRestrictedKey(Values));
}

bool TORVIndexNavigator::PassExcludedRows(bool Forward) {
  // A restricted key may compare without case in an index ordered with it:
  // its answers need not follow the entries' order, so each entry is asked.
  FStepEntryKept = false;
  if (GetRestrictedKey()) return false;
  int32_t Limit = 0;
  bool All = false;
  if (TORVSparseBitmapProbe* Kept = GetKeptRows(Limit, All)) {
    if (!ActiveKey().PassRowsNotKept(*Kept, Limit, Forward)) return true;
    KnowEntryKept();
    return false;
  }
  if (!All)
    while (RowExcluded(ActiveKey().GetNumber()))
      if (!(Forward ? ActiveKey().Next() : ActiveKey().Prior())) return true;
  KnowEntryKept();
  return false;
}

void TORVIndexNavigator::KnowEntryKept() {
  FStepEntryKept = true;
  FStepKeptPage = ActivePage().GetNumber();
  FStepKeptKey = ActiveKey().GetKeyIndex();
  FStepKeptRow = ActiveKey().GetRowIndex();
}

bool TORVIndexNavigator::StepEntryValid() {
  if (!FStepEntryKept || FStepKeptPage != ActivePage().GetNumber() || FStepKeptKey != ActiveKey().GetKeyIndex() ||
      FStepKeptRow != ActiveKey().GetRowIndex())
    return false;
  if (FStepVerdictKnown && FStepVerdictPage == ActivePage().GetNumber() &&
      FStepVerdictKey == ActiveKey().GetKeyIndex())
    return FStepVerdict == 0;
  return !GetRangeInEffect();
}

bool TORVIndexNavigator::StepEndsOnCurrentEntry() {
  // Past an entry equal to the range's end on a unique key every entry is
  // beyond it: the step past would only come back, and a range of many
  // entries reaches its last one this way as a range of one key does.
  if (ActivePage().GetKeyCount() == 0 || !KeyIsRangeEnd(ActiveKey())) return false;
  // The last entry of the index ends without a look back.
  if (OnLastEntry(ActiveKey()) && ActivePage().GetNextNumber() == 0) return false;
  if (CheckRange(ActiveKey()) != 0 || RowExcluded(ActiveKey().GetNumber())) return false;
  // The check of the end position the step stays on asks the same of this
  // entry.
  KnowInRange();
  return true;
}

void TORVIndexNavigator::KnowInRange() {
  FStepVerdict = 0;
  FStepVerdictKnown = true;
  RememberStepVerdict();
}

void TORVIndexNavigator::ValidateKnownPosition(int32_t Direction, bool& FoundChanges) {
  try {
    ValidatePosition(Direction, FoundChanges);
  } catch (...) {
    ForgetStepVerdict();
    throw;
  }
  ForgetStepVerdict();
}

void TORVIndexNavigator::RememberStepVerdict() {
  if (!FStepVerdictKnown) return;
  FStepVerdictPage = ActivePage().GetNumber();
  FStepVerdictKey = ActiveKey().GetKeyIndex();
}

int32_t TORVIndexNavigator::CurrentRangeVerdict() {
  const bool Known =
      FStepVerdictKnown && FStepVerdictPage == ActivePage().GetNumber() && FStepVerdictKey == ActiveKey().GetKeyIndex();
  FStepVerdictKnown = false;
  return Known ? FStepVerdict : CheckRange(ActiveKey());
}

int32_t TORVIndexNavigator::CompareCurrent(TORVValues& Values, int32_t PartialLength, bool CaseInsensitive) {
  if (ActivePage().GetKeyCount() == 0) return 1;
  return ActiveKey().Compare(Values, PartialLength, CaseInsensitive);
}

bool TORVIndexNavigator::EmptyIndex() {
  if (FIndexManager->GetRootNumber() != 0) return false;
  ClearActiveRow();
  FBOF = true;
  FEOF = true;
  return true;
}

TORVIndexPage* TORVIndexNavigator::FetchPage(int32_t PageNumber, bool DetectChanges, bool& FoundChanges) {
  FoundChanges = false;
  // A number the tree holds never names a page not yet made.
  if (PageNumber < 1 || PageNumber > FIndexManager->GetLastNumber())
    FIndexManager->CorruptError(FormatString(u"Invalid %s number specified for retrieval from cache",
                                             {FIndexManager->GetBufferName()}));
  // Below the file's next number, both ways of getting a page first take
  // it from the cache when it is there, and detect changes only on a read:
  // a descent finds its pages cached mostly, and takes them so directly.
  TORVIndexPage* Page = FIndexManager->GetCachedPage(PageNumber);
  if (Page == nullptr)
    Page = DetectChanges ? FIndexManager->GetPage(PageNumber, FoundChanges) : FIndexManager->GetPage(PageNumber);
  // A page is read under the index active at the time; one laid out for
  // another index would send this index's keys outside it.
  if (Page != nullptr && Page->GetOwnerIndex() != FIndexManager->GetActiveIndex()) {
    FIndexManager->PutPage(Page);
    FIndexManager->CorruptError(FormatString(u"The index %s page %s belongs to another index",
                                             {FIndex->GetName(), IntToString(PageNumber)}));
  }
  return Page;
}

bool TORVIndexNavigator::LinksBack(const TORVIndexPage& Page, int32_t FromNumber, bool Forward) {
  return Page.GetExternal() && (Forward ? Page.GetPriorNumber() : Page.GetNextNumber()) == FromNumber;
}

void TORVIndexNavigator::ChainError() {
  FIndexManager->CorruptError(FormatString(u"The index %s page chain is broken", {FIndex->GetName()}));
  throw std::logic_error("index corruption error returned");
}

TORVIndexPage* TORVIndexNavigator::FetchLinkedPage(int32_t PageNumber, int32_t FromNumber, bool Forward,
                                                   bool DetectChanges, bool& FoundChanges) {
  TORVIndexPage* Page = FetchPage(PageNumber, DetectChanges, FoundChanges);
  if (Page != nullptr && !LinksBack(*Page, FromNumber, Forward)) {
    FIndexManager->PutPage(Page);
    ChainError();
  }
  return Page;
}

void TORVIndexNavigator::CheckChainStep(TORVIndexPage& Page, bool Forward) {
  const int32_t Direction = Forward ? 1 : -1;
  if (FChainDirection != Direction) {
    FChainDirection = Direction;
    FChainSteps = 0;
    FChainLimit = 0;
  }
  // The file's page count is taken again only when the walk passes the one
  // last taken, not at every page: the file may have grown since.
  if (++FChainSteps > FChainLimit) {
    FChainLimit = FIndexManager->GetStoredLastNumber();
    if (FChainSteps > FChainLimit) ChainError();
  }
  const int32_t FromNumber = ActivePage().GetNumber();
  if (LinksBack(Page, FromNumber, Forward)) return;
  // The current entry is a copy: when this session changed the tree since
  // it was taken, its link may be older than the page it names. Only a
  // page whose own link names Page is a broken chain.
  bool FoundChanges = false;
  TORVIndexPage* From = FetchPage(FromNumber, false, FoundChanges);
  const int32_t Link = Forward ? From->GetNextNumber() : From->GetPriorNumber();
  FIndexManager->PutPage(From);
  if (Link == Page.GetNumber()) ChainError();
}

int32_t TORVIndexNavigator::SearchPage(TORVIndexPage& Page, TORVIndexKey& Key, TORVDescent& Descent) {
  const bool External = Page.GetExternal();
  switch (Descent.Kind) {
    case dkFirst:
      Key.First();
      return 0;
    case dkLast:
      Page.SearchLast(Key);
      return 0;
    case dkRangeStart:
      return Page.SearchRangeStartKey(*static_cast<TORVKeyValues*>(Descent.Values), Key);
    case dkRangeEnd:
      return Page.SearchRangeEndKey(*static_cast<TORVKeyValues*>(Descent.Values), Key);
    case dkKey:
      return Page.SearchKey(*static_cast<TORVKeyValues*>(Descent.Values), Key, false, Descent.ProbeFor(Key));
    case dkInsert:
      // The leaf's search gives the insert position itself, so that the
      // insert need not search the page again; an empty leaf still meets
      // the corruption check of the key search.
      if (External && Page.GetKeyCount() > 0)
        return Page.SearchKeyForInsert(*static_cast<TORVKeyValues*>(Descent.Values), Key, Descent.ProbeFor(Key));
      return Page.SearchKey(*static_cast<TORVKeyValues*>(Descent.Values), Key, true, Descent.ProbeFor(Key));
    case dkSearch:
      if (Descent.Exact) return Page.Search(*Descent.Values, Descent.CaseInsensitive, Key, Descent.ProbeFor(Key));
      // A branch compares over the prefix too: in a descending column the
      // longer keys that share a prefix sort before the prefix itself, and a
      // whole-key compare would go down past their pages. Under a locale
      // collation a branch's entries are searched one by one, as the leaf's
      // are, so that the descent takes the child before the first entry not
      // less over the prefix: a binary search over prefixes is not trusted
      // there at any level.
      return Page.SearchPartial(*Descent.Values, Descent.PartialLength, Descent.CaseInsensitive, Key,
                                Descent.Sequential);
    case dkSearchNext:
      if (Descent.Exact) return Page.SearchNext(*Descent.Values, Descent.CaseInsensitive, Key, Descent.ProbeFor(Key));
      return Page.SearchNextPartial(*Descent.Values, Descent.PartialLength, Descent.CaseInsensitive, Key,
                                    External && Descent.Sequential);
  }
  return 0;
}

bool TORVIndexNavigator::Descend(TORVDescent& Descent, bool DetectChanges, bool& FoundChanges) {
  FoundChanges = false;
  ClearLevels();
  FChainDirection = 0;
  FChainSteps = 0;
  FChainLimit = 0;
  Descent.ForgetProbe();
  int32_t Number = FIndexManager->GetRootNumber();
  for (;;) {
    TORVIndexPage* Page = FetchPage(Number, DetectChanges, FoundChanges);
    if (Page == nullptr) {
      ClearLevels();
      return false;
    }
    TORVIndexLevel& Current = CurrentLevel();
    Current.SetPage(Page);
    Descent.Result = SearchPage(*Page, Current.GetKey(), Descent);
    if (Descent.Estimate) {
      const int64_t Average =
          Page->GetExternal() ? FIndexManager->GetAverageExternalKeys() : FIndexManager->GetAverageInternalKeys();
      Descent.Position = Descent.Position * (1 + Average) + Page->GetRowCountForKey(Current.GetKey());
    }
    if (Page->GetExternal()) return true;
    Number = Current.GetKey().GetNumber();
    IncLevel();
  }
}

void TORVIndexNavigator::PositionOnLevel() {
  TORVIndexLevel& Current = CurrentLevel();
  ForgetStepVerdict();
  ActivePage().Assign(*Current.GetPage());
  ActiveKey().MoveToKey(Current.GetKey());
  FBOF = false;
  FEOF = false;
  ClearLevels();
}

int32_t TORVIndexNavigator::SearchNextHigherKey(TORVValues& SearchValues, int32_t PartialLength, bool& FoundChanges,
                                                bool CaseInsensitive) {
  FoundChanges = false;
  TORVIndexLevel& Current = CurrentLevel();
  TORVIndexKey& Key = Current.GetKey();
  if (!Key.Next()) {
    const int32_t NextNumber = Current.GetPage()->GetNextNumber();
    if (NextNumber != 0) {
      TORVIndexPage* Page = FetchLinkedPage(NextNumber, Current.GetPage()->GetNumber(), true, true, FoundChanges);
      if (Page == nullptr) {
        ClearLevels();
        return 0;
      }
      FIndexManager->PutPage(Current.GetPage());
      Current.SetPage(Page);
    }
  }
  return Key.Compare(SearchValues, PartialLength, CaseInsensitive);
}

int32_t TORVIndexNavigator::StepPastLess(TORVValues& Values, int32_t PartialLength, bool CaseInsensitive,
                                         int32_t Result, bool& FoundChanges) {
  if (Result >= 0) return Result;
  TORVIndexKey& Key = CurrentLevel().GetKey();
  if (OnLastEntry(Key)) return SearchNextHigherKey(Values, PartialLength, FoundChanges, CaseInsensitive);
  return Key.Compare(Values, PartialLength, CaseInsensitive);
}

void TORVIndexNavigator::SetupSearch(TORVDescent& Descent, TORVValues& Values, int32_t PartialLength,
                                     bool CaseInsensitive, bool Next) {
  Descent.Kind = Next ? dkSearchNext : dkSearch;
  Descent.Values = &Values;
  Descent.PartialLength = PartialLength;
  Descent.CaseInsensitive = CaseInsensitive;
  const int32_t ColumnCount = FIndex->GetIndexColumns()->GetCount();
  Descent.Exact = FIndex->GetUniqueKeys() && Values.GetCount() >= ColumnCount && PartialLength == 0;
  if (Descent.Exact) return;
  int32_t Collation = 0;
  if (Values.GetCount() > 0 && Values.GetCount() <= ColumnCount)
    Collation = FIndex->GetIndexColumns()->GetIndexColumn(Values.GetCount() - 1)->GetCollation();
  ClearLocaleFlags(Collation);
  Descent.Sequential = PartialLength > 0 && Collation != 0;
}

// ----------------------------------------------------------------- movement

bool TORVIndexNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  ForgetStepVerdict();
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (EmptyIndex()) return false;
  TORVDescent Descent;
  if (GetRangeInEffect()) {
    Descent.Kind = dkRangeStart;
    Descent.Values = GetRangeStartKeyValues();
  }
  // A range of one key that a probe just found stands on the probe's
  // entry, which is where the descent to the range's start ends. When the
  // entry equals the start and an end that names a whole primary key, the
  // two ends are one key: asked of the entry against the ends' kept
  // bounds, which the walk's next step asks again, instead of comparing
  // the entry and the two ends value by value.
  const bool Probed = Descent.Kind == dkRangeStart && Descent.Values != nullptr &&
                      ReachProbedEntry(*Descent.Values) && KeyIsRangeOfOne(CurrentLevel().GetKey(), *Descent.Values);
  if (!Probed) {
    if (!Descend(Descent, true, FoundChanges)) return false;
    if (Descent.Kind == dkRangeStart) {
      StepPastLess(*Descent.Values, 0, false, Descent.Result, FoundChanges);
      if (FoundChanges) return false;
    }
  }
  PositionOnLevel();
  FBOF = true;
  if (!Probed) {
    ValidatePosition(NavigateForward, FoundChanges);
    return !FoundChanges && !FEOF;
  }
  // The probed entry equals both ends of its range: the check of the
  // position asks no comparison of it.
  KnowInRange();
  ValidateKnownPosition(NavigateForward, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TORVIndexNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  ForgetStepVerdict();
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (EmptyIndex()) return false;
  TORVDescent Descent;
  Descent.Kind = dkLast;
  if (GetRangeInEffect()) {
    Descent.Kind = dkRangeEnd;
    Descent.Values = GetRangeEndKeyValues();
  }
  if (!Descend(Descent, true, FoundChanges)) return false;
  PositionOnLevel();
  FEOF = true;
  ValidatePosition(NavigateBackward, FoundChanges);
  return !FoundChanges && !FBOF;
}

bool TORVIndexNavigator::Next(bool& FoundChanges) {
  FoundChanges = false;
  FStepLandedKept = false;
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (EmptyIndex()) return false;
  // A walk that had no row finds none: its row went (another session
  // deleted it) and a step must not turn that into an end with a row.
  if (FBOF && FEOF) return false;
  FBOF = false;
  ForgetStepVerdict();
  // The walk would pass the entries the filter leaves out up to the first
  // one beyond the range and come back here; a point select's step past
  // its row would test the bitmap for the rest of the page.
  if (StepEndsOnCurrentEntry()) {
    FEOF = true;
    ValidateKnownPosition(NavigateBackward, FoundChanges);
    return false;
  }
  bool WithinPage = ActivePage().GetKeyCount() > 0 && ActiveKey().Next();
  if (WithinPage) {
    const bool Passed = PassExcludedRows(true);
    if (StepLeaves(ActiveKey(), true)) {
      ForgetStepVerdict();
      ActiveKey().Prior();
      FEOF = true;
      ValidatePosition(NavigateBackward, FoundChanges);
      return false;
    }
    RememberStepVerdict();
    FEOF = false;
    WithinPage = !Passed || !PassedPageEdge(true);
  }
  if (!WithinPage) {
    const int32_t NextNumber = ActivePage().GetKeyCount() > 0 ? ActivePage().GetNextNumber() : 0;
    if (NextNumber == 0) {
      FEOF = true;
      return false;
    }
    TORVIndexPage* Page = FetchPage(NextNumber, true, FoundChanges);
    if (Page == nullptr) return false;
    SpareLevel(FNavigateLevel).SetPage(Page);
    CheckChainStep(*Page, true);
    if (Page->GetKeyCount() == 0 || StepLeaves(SpareLevel(FNavigateLevel).GetKey(), true)) {
      ForgetStepVerdict();
      FEOF = true;
      ClearNavigateLevel();
      ValidatePosition(NavigateBackward, FoundChanges);
      return false;
    }
    const bool VerdictKnown = FStepVerdictKnown;
    SetPage(Page);
    ActiveKey().First();
    FStepVerdictKnown = VerdictKnown;
    RememberStepVerdict();
    FEOF = false;
    ClearNavigateLevel();
    if (PassEnteredPage(true, FoundChanges)) return false;
  }
  SettleStep(NavigateForward, FoundChanges);
  return !FoundChanges && !FEOF;
}

void TORVIndexNavigator::EndForwardStepHere() {
  ForgetStepVerdict();
  FBOF = false;
  FEOF = true;
}

bool TORVIndexNavigator::StepOnPage(bool Forward) {
  // The full step's end test, pass over excluded rows and range test all
  // answer "nothing" under the base hooks, and its settle check keeps the
  // entry reached when the index counts entries: what is left is the move.
  if (FValidating || (FBOF && FEOF) || ActivePage().GetKeyCount() == 0) return false;
  SetActiveIndex();
  if (FIndexManager->GetRootNumber() == 0 || GetRowCount() <= 0) return false;
  if (!(Forward ? ActiveKey().Next() : ActiveKey().Prior())) return false;
  ForgetStepVerdict();
  FBOF = false;
  FEOF = false;
  return true;
}

bool TORVIndexNavigator::Prior(bool& FoundChanges) {
  FoundChanges = false;
  FStepLandedKept = false;
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (EmptyIndex()) return false;
  if (FBOF && FEOF) return false;
  FEOF = false;
  ForgetStepVerdict();
  bool WithinPage = ActivePage().GetKeyCount() > 0 && ActiveKey().Prior();
  if (WithinPage) {
    const bool Passed = PassExcludedRows(false);
    if (StepLeaves(ActiveKey(), false)) {
      ForgetStepVerdict();
      ActiveKey().Next();
      FBOF = true;
      ValidatePosition(NavigateForward, FoundChanges);
      return false;
    }
    RememberStepVerdict();
    FBOF = false;
    WithinPage = !Passed || !PassedPageEdge(false);
  }
  if (!WithinPage) {
    const int32_t PriorNumber = ActivePage().GetKeyCount() > 0 ? ActivePage().GetPriorNumber() : 0;
    if (PriorNumber == 0) {
      FBOF = true;
      return false;
    }
    TORVIndexPage* Page = FetchPage(PriorNumber, true, FoundChanges);
    if (Page == nullptr) return false;
    SpareLevel(FNavigateLevel).SetPage(Page);
    CheckChainStep(*Page, false);
    SpareLevel(FNavigateLevel).GetKey().Last();
    if (Page->GetKeyCount() == 0 || StepLeaves(SpareLevel(FNavigateLevel).GetKey(), false)) {
      ForgetStepVerdict();
      FBOF = true;
      ClearNavigateLevel();
      ValidatePosition(NavigateForward, FoundChanges);
      return false;
    }
    const bool VerdictKnown = FStepVerdictKnown;
    SetPage(Page);
    ActiveKey().Last();
    FStepVerdictKnown = VerdictKnown;
    RememberStepVerdict();
    FBOF = false;
    ClearNavigateLevel();
    if (PassEnteredPage(false, FoundChanges)) return false;
  }
  SettleStep(NavigateBackward, FoundChanges);
  return !FoundChanges && !FBOF;
}

bool TORVIndexNavigator::PassedPageEdge(bool Forward) {
  // The pass stopped on the page's edge entry, left out like those before
  // it, with a page beyond: the step's check would reject the entry and
  // step on to that page, which is where the step goes at once. The entry
  // lies within the range (the step's end test said so), so that check
  // would not have ended the walk on it. Asked only after a pass that had
  // rows to leave out (no restricted key).
  TORVIndexKey& Key = ActiveKey();
  if (Forward ? !OnLastEntry(Key) : !OnFirstEntry(Key)) return false;
  if ((Forward ? ActivePage().GetNextNumber() : ActivePage().GetPriorNumber()) == 0) return false;
  return RowExcluded(Key.GetNumber());
}

bool TORVIndexNavigator::PassEnteredPage(bool Forward, bool& FoundChanges) {
  // A walk over a sparse filter mostly enters a page on an entry it leaves
  // out: the scan of the step's check would test it and step again, to
  // pass the page's excluded entries as a step within a page does. They
  // are passed here at once, with that step's end test of the entry
  // reached.
  const int32_t KeyIndex = ActiveKey().GetKeyIndex();
  const int32_t RowIndex = ActiveKey().GetRowIndex();
  PassExcludedRows(Forward);
  if (ActiveKey().GetKeyIndex() == KeyIndex && ActiveKey().GetRowIndex() == RowIndex) return false;
  if (!StepLeaves(ActiveKey(), Forward)) {
    RememberStepVerdict();
    return false;
  }
  ForgetStepVerdict();
  if (Forward) {
    ActiveKey().Prior();
    FEOF = true;
  } else {
    ActiveKey().Next();
    FBOF = true;
  }
  ValidatePosition(Forward ? NavigateBackward : NavigateForward, FoundChanges);
  return true;
}

void TORVIndexNavigator::SettleStep(int32_t Direction, bool& FoundChanges) {
  // A step mostly lands on a row the walk keeps: the scan would test it
  // first and stop there, moving nothing, so that row alone is tested,
  // without the scan's calls.
  const bool Ahead = Direction == NavigateForward ? !FEOF : !FBOF;
  bool StopScan = false;
  if (!FValidating && Ahead && GetRowCount() > 0) {
    // The pass that reached the entry tested the filter's bitmap for it,
    // and the step compared it with the range: RowValid's answer is known.
    if (StepEntryValid()) {
      ForgetStepVerdict();
      FStepLandedKept = true;
      return;
    }
    if (RowValid(GetRowNumber(), Direction, StopScan)) return;
  }
  ValidatePosition(Direction, FoundChanges);
}

int32_t TORVIndexNavigator::PositionBySearch(TORVDescent& Descent, TORVValues& Values, int32_t PartialLength,
                                             bool CaseInsensitive, bool& FoundChanges) {
  FoundChanges = false;
  ForgetStepVerdict();
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (EmptyIndex()) return 1;
  const int32_t InRange = GetRangeInEffect() ? CheckRange(Values) : 0;
  if (InRange < 0) {
    First(FoundChanges);
  } else if (InRange > 0) {
    Last(FoundChanges);
  } else {
    if (!Descend(Descent, true, FoundChanges)) return 0;
    StepPastLess(Values, PartialLength, CaseInsensitive, Descent.Result, FoundChanges);
    if (FoundChanges) return 0;
    PositionOnLevel();
    ValidatePosition(0, FoundChanges);
  }
  if (FoundChanges) return 0;
  return CompareCurrent(Values, PartialLength, CaseInsensitive);
}

int32_t TORVIndexNavigator::Search(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                   bool& FoundChanges) {
  TORVDescent Descent;
  SetupSearch(Descent, SearchValues, PartialLength, CaseInsensitive, false);
  return PositionBySearch(Descent, SearchValues, PartialLength, CaseInsensitive, FoundChanges);
}

int32_t TORVIndexNavigator::GotoKey(TORVKeyValues& NewKeyValues, bool& FoundChanges) {
  TORVDescent Descent;
  Descent.Kind = dkKey;
  Descent.Values = &NewKeyValues;
  return PositionBySearch(Descent, NewKeyValues, 0, false, FoundChanges);
}

bool TORVIndexNavigator::GotoNumber(int32_t /*NewNumber*/, int32_t /*Direction*/, bool& FoundChanges) {
  FoundChanges = false;
  return false;
}

void TORVIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  FoundChanges = false;
  ForgetStepVerdict();
  SetActiveIndex();
  if (EmptyIndex()) return;
  for (int32_t Attempt = 0; Attempt < MaxSequenceAttempts; ++Attempt) {
    SetActiveIndex();
    const int32_t Keys = FIndexManager->GetExternalKeys();
    if (NewSequenceNumber > Keys) {
      Last(FoundChanges);
    } else if (NewSequenceNumber > Keys / 2) {
      Last(FoundChanges);
      if (!FoundChanges) {
        FEOF = false;
        for (int32_t Step = 0; Step < Keys - NewSequenceNumber && !FBOF && !FoundChanges; ++Step)
          Prior(FoundChanges);
      }
    } else {
      First(FoundChanges);
      if (!FoundChanges) {
        FBOF = false;
        for (int32_t Step = 0; Step < NewSequenceNumber - 1 && !FEOF && !FoundChanges; ++Step) Next(FoundChanges);
      }
    }
    if (!FoundChanges) return;
  }
}

void TORVIndexNavigator::SetFlags(bool BookmarkBOF, bool BookmarkEOF, bool& FoundChanges) {
  FoundChanges = false;
  ForgetStepVerdict();
  SetActiveIndex();
  if (FIndexManager->GetRootNumber() == 0 || ActivePage().GetKeyCount() == 0 ||
      (GetRangeInEffect() && CheckRange(ActiveKey()) != 0)) {
    FBOF = true;
    FEOF = true;
    return;
  }
  if (!BookmarkBOF) {
    FBOF = false;
  } else if (!FBOF) {
    const bool OldEOF = FEOF;
    if (Prior(FoundChanges)) Next(FoundChanges);
    FEOF = OldEOF;
  }
  if (FBOF || FoundChanges) return;
  if (!BookmarkEOF) {
    FEOF = false;
  } else if (!FEOF) {
    const bool OldBOF = FBOF;
    if (Next(FoundChanges)) Prior(FoundChanges);
    FBOF = OldBOF;
  }
}

// ---------------------------------------------------------------- estimates

int32_t TORVIndexNavigator::GetNextHigherKeyRowCount(bool& FoundChanges) {
  FoundChanges = false;
  TORVIndexLevel& Current = CurrentLevel();
  TORVIndexKey& Key = Current.GetKey();
  int32_t Result = Key.GetRowCount() - 1 - Key.GetRowIndex();
  Key.LastRow();
  if (Key.Next()) return Result + 1;
  const int32_t NextNumber = Current.GetPage()->GetNextNumber();
  // Past the last entry the position is the number of entries, so that
  // "after v" counts nothing for a v beyond every key.
  if (NextNumber == 0) return Result + 1;
  TORVIndexPage* Page = FetchLinkedPage(NextNumber, Current.GetPage()->GetNumber(), true, true, FoundChanges);
  if (Page == nullptr) return 0;
  FIndexManager->PutPage(Current.GetPage());
  Current.SetPage(Page);
  return Result + 1;
}

int32_t TORVIndexNavigator::GetRowCountEstimate(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                                bool& FoundChanges) {
  FoundChanges = false;
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (FIndexManager->GetRootNumber() == 0) return 0;
  TORVDescent Descent;
  SetupSearch(Descent, SearchValues, PartialLength, CaseInsensitive, false);
  Descent.Estimate = true;
  if (!Descend(Descent, true, FoundChanges)) return 0;
  if (Descent.Result < 0) Descent.Position += GetNextHigherKeyRowCount(FoundChanges);
  return FoundChanges ? 0 : ClampToInteger(Descent.Position);
}

int32_t TORVIndexNavigator::ProbeUniqueRow(TORVValues& SearchValues, int32_t KeyCount, bool& FoundChanges,
                                           TORVValues* EntryValues) {
  FoundChanges = false;
  if (GetRangeInEffect() || GetRestrictedKey()) return -1;
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (FIndexManager->GetRootNumber() == 0) return 0;
  TORVDescent Descent;
  SetupSearch(Descent, SearchValues, 0, false, false);
  if (!Descent.Exact) return -1;
  if (!Descend(Descent, true, FoundChanges)) return 0;
  const int32_t Result = StepPastLess(SearchValues, 0, false, Descent.Result, FoundChanges);
  // Result is the comparison of the entry the descent stands on: 0 is a
  // match, and comparing that entry again would answer the same.
  if (FoundChanges || Result != 0 || CurrentLevel().GetPage()->GetKeyCount() == 0) return 0;
  TORVIndexKey& Key = CurrentLevel().GetKey();
  // A key with a NULL is passed over by a walk, which then reads on.
  if (Key.AnyNull(KeyCount)) return -1;
  const int32_t Number = Key.GetNumber();
  if (RowExcluded(Number)) return -1;
  if (EntryValues != nullptr)
    for (int32_t I = 0; I < EntryValues->GetCount() && I < Key.GetCount(); ++I)
      EntryValues->GetItems(I)->Assign(*Key.GetItems(I));
  FIndexManager->SetProbedEntry({FIndex, CurrentLevel().GetPage()->GetNumber(), Key.GetKeyIndex()});
  return Number;
}

bool TORVIndexNavigator::ReachProbedEntry(TORVValues& Values) {
  const TORVIndexManager::TORVProbedEntry Probed = FIndexManager->TakeProbedEntry(FIndex);
  if (Probed.Index == nullptr || !FIndex->GetUniqueKeys() ||
      Values.GetCount() < FIndex->GetIndexColumns()->GetCount() || Probed.PageNumber < 1 ||
      Probed.PageNumber > FIndexManager->GetLastNumber())
    return false;
  ClearLevels();
  FChainDirection = 0;
  FChainSteps = 0;
  FChainLimit = 0;
  // Only from the cache, where a descent would find it without a read: a
  // page read from the file takes the active index as its owner, and one
  // that another index took over since would read as a damaged page of
  // this one. A miss descends, and reading detects changes there.
  TORVIndexPage* Page = FIndexManager->GetCachedPage(Probed.PageNumber);
  if (Page == nullptr) return false;
  TORVIndexLevel& Current = CurrentLevel();
  Current.SetPage(Page);
  // A unique index holds the key once, on a live external page: a page
  // that was freed since is emptied, and one that was split or merged
  // holds the key elsewhere or not at that slot.
  if (Page->GetOwnerIndex() != FIndex || FIndexManager->GetActiveIndex() != FIndex || !Page->GetExternal() ||
      Probed.KeyIndex < 0 || Probed.KeyIndex >= Page->GetKeyCount()) {
    ClearLevels();
    return false;
  }
  Current.GetKey().MoveTo(Probed.KeyIndex);
  return true;
}

int32_t TORVIndexNavigator::GetNextRowCountEstimate(TORVValues& SearchValues, int32_t PartialLength,
                                                    bool CaseInsensitive, bool& FoundChanges) {
  FoundChanges = false;
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (FIndexManager->GetRootNumber() == 0) return 0;
  TORVDescent Descent;
  SetupSearch(Descent, SearchValues, PartialLength, CaseInsensitive, true);
  Descent.Estimate = true;
  if (!Descend(Descent, true, FoundChanges)) return 0;
  if (Descent.Result == 0)
    Descent.Position += 1;
  else if (Descent.Result < 0)
    Descent.Position += GetNextHigherKeyRowCount(FoundChanges);
  return FoundChanges ? 0 : ClampToInteger(Descent.Position);
}

int32_t TORVIndexNavigator::GetLastRowCountEstimate(bool& FoundChanges) {
  FoundChanges = false;
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (FIndexManager->GetRootNumber() == 0) return 0;
  TORVDescent Descent;
  Descent.Kind = dkLast;
  Descent.Estimate = true;
  if (!Descend(Descent, true, FoundChanges)) return 0;
  // The last entry's position counts the entries before it.
  return ClampToInteger(Descent.Position + 1);
}

bool TORVIndexNavigator::Verify(TORVKeyValues& ExistingValues, int32_t ExistingNumber) {
  SetActiveIndex();
  ORV_HOLD_LEVELS;
  if (FIndexManager->GetRootNumber() == 0) return false;
  TORVDescent Descent;
  Descent.Kind = dkKey;
  Descent.Values = &ExistingValues;
  bool FoundChanges = false;
  if (!Descend(Descent, false, FoundChanges)) return false;
  return Descent.Result == 0 && CurrentLevel().GetKey().GetNumber() == ExistingNumber;
}

#undef ORV_HOLD_LEVELS

}  // namespace orv
