/*
 * Manages the pages of a table's index file, where the indexes share one free chain and a header
 * holding one record per index. FIndexNumber selects the active index: header records, root and
 * counters are reached through it, so an operation sets it before touching pages. Altering or
 * dropping an index first walks its tree and puts the pages on the free chain, then adjusts the
 * header records and writes. Space figures and dumps share one walk from the root. Verification
 * checks the header roots, then the free chain, then the trees, and ends by correcting counters or
 * by marking the indexes for rebuild.
 */
#include "storage/orvindexmgr.h"

#include <algorithm>
#include <stdexcept>

#include "base/orverror.h"
#include "catalog/orvindexes.h"
#include "core/orvbitmap.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexpage.h"
#include "storage/orvtablefileowner.h"

namespace orv {

namespace {

// Releases a held page however the scope is left.
class TPageHold {
 public:
  TPageHold(TORVIndexManager& Manager, TORVIndexPage* Page) : FManager(Manager), FPage(Page) {}
  ~TPageHold() {
    if (FPage != nullptr) FManager.PutPage(FPage);
  }
  // A copy would put the same page back twice, so the hold can't be copied.
  TPageHold(const TPageHold&) = delete;
  TPageHold& operator=(const TPageHold&) = delete;

 private:
  TORVIndexManager& FManager;
  TORVIndexPage* FPage;
};

bool IsExternalPage(const TORVIndexPage& Page) { return Page.GetExternal(); }

// The numbers the entries of Page hold, in entry order.
std::vector<int32_t> EntryNumbers(TORVIndexPage& Page, TORVIndexKey& Key) {
  // On an internal page the numbers are child pages, on an external page they are rows. Returning
  // a copy lets callers go on to other pages without keeping a key positioned on this one.
  std::vector<int32_t> Result;
  // The loop below reads an entry before it tests for a next one, so an empty page has to leave
  // here.
  if (Page.GetKeyCount() == 0) return Result;
  Result.reserve(static_cast<size_t>(Page.GetRowCount()));
  Key.SetIndexPage(&Page);
  Key.First();
  do Result.push_back(Key.GetNumber());
  while (Key.Next());
  return Result;
}

// Whole percentage for progress, rounded down: 3 of 8 gives 300 / 8 = 37. A total of zero or less
// gives 0, and the cap of 100 covers stored totals that are lower than what the walk really finds.
// The 64-bit parameters keep Part * 100 from overflowing for 32-bit counts.
int32_t Percent(int64_t Part, int64_t Whole) {
  if (Whole <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(Part * 100 / Whole, 100));
}

}  // namespace

TORVIndexManager::TORVIndexManager(TORVTableFileOwner* Owner) : TORVTableFileManager(Owner) {}

const TORVString& TORVIndexManager::GetFileExtension() { return GetSettings().GetIndexExtension(); }

std::unique_ptr<TORVTableFileBuffer> TORVIndexManager::CreateBuffer() {
  // The buffer is tied to the index active at this moment, so FIndexNumber must be set before a
  // page is fetched. With a number outside the catalog list the index passed is null.
  return std::make_unique<TORVIndexPage>(this, GetActiveIndex());
}

// Builds a page the caller owns. Unlike GetNextFreePage it takes no number from the free chain and
// leaves the header counters alone.
std::unique_ptr<TORVIndexPage> TORVIndexManager::CreateNewPage() {
  auto Page = std::make_unique<TORVIndexPage>(this, GetActiveIndex(), false);
  Page->Initialize();
  return Page;
}

int32_t TORVIndexManager::GetBufferSize() { return FTableManager->GetIndexPageSize(); }

int32_t TORVIndexManager::GetAvailableHeaderSize() {
  return FTableManager->GetSystemTable() ? SystemAvailableHeaderBytes : AvailableHeaderBytes;
}

int32_t TORVIndexManager::GetActualHeaderSize() {
  // The header grows with the number of indexes in the catalog, and its size is rounded up to a
  // multiple of 8: 61 becomes 68 / 8 * 8 = 64, while 64 stays 64.
  const int32_t Size = CommonHeaderSize + IndexHeaderRecordSize * FTableManager->GetIndexCount();
  return (Size + 7) / 8 * 8;
}

int32_t TORVIndexManager::CalculateMaxBufferCount() {
  // The memory limit is turned into a number of pages, but a small limit or a large page size
  // can't push it below MinIndexBufferCount.
  return std::max(FTableManager->GetMaxIndexBufferSize() / GetBufferSize(), MinIndexBufferCount);
}

void TORVIndexManager::Initialize() {
  TORVTableFileManager::Initialize();
  FIndexHeaders.assign(static_cast<size_t>(FTableManager->GetIndexCount()), TORVIndexHeader());
}

void TORVIndexManager::ReadHeader() {
  TORVTableFileManager::ReadHeader();
  TORVMemoryStream& Stream = FHeaderStream;
  // The number of records comes from the catalog, not from the stream, so the catalog must already
  // list the indexes when the header is read.
  FIndexHeaders.assign(static_cast<size_t>(FTableManager->GetIndexCount()), TORVIndexHeader());
  for (TORVIndexHeader& Header : FIndexHeaders) {
    // The five integers have no tags: this order must stay the same as the one in WriteHeader, or
    // root and counters change places.
    Header.RootNumber = Stream.ReadInteger();
    Header.InternalPages = Stream.ReadInteger();
    Header.InternalKeys = Stream.ReadInteger();
    Header.ExternalPages = Stream.ReadInteger();
    Header.ExternalKeys = Stream.ReadInteger();
  }
}

void TORVIndexManager::WriteHeader(bool IncUpdateCounter) {
  TORVTableFileManager::WriteHeader(IncUpdateCounter);
  TORVMemoryStream& Stream = FHeaderStream;
  // The header holds as many records as the catalog lists indexes.
  const size_t Count = std::min(FIndexHeaders.size(), static_cast<size_t>(FTableManager->GetIndexCount()));
  for (size_t Index = 0; Index < Count; ++Index) {
    const TORVIndexHeader& Header = FIndexHeaders[Index];
    Stream.WriteInteger(Header.RootNumber);
    Stream.WriteInteger(Header.InternalPages);
    Stream.WriteInteger(Header.InternalKeys);
    Stream.WriteInteger(Header.ExternalPages);
    Stream.WriteInteger(Header.ExternalKeys);
  }
}

// ---------------------------------------------------------------- records

TORVIndex* TORVIndexManager::GetActiveIndex() const {
  // Gives null rather than throwing when the number is outside the catalog list, in contrast to
  // Active(), which looks in the header records.
  TORVIndexes& Indexes = FTableManager->GetIndexes();
  if (FIndexNumber < 0 || FIndexNumber >= Indexes.GetCount()) return nullptr;
  return Indexes.GetIndex(FIndexNumber);
}

const TORVIndexHeader& TORVIndexManager::GetIndexHeader(int32_t Index) const {
  return FIndexHeaders.at(static_cast<size_t>(Index));
}

// at() throws std::out_of_range for a number without a record; a negative number becomes a huge
// size_t and is caught the same way.
TORVIndexHeader& TORVIndexManager::Active() { return FIndexHeaders.at(static_cast<size_t>(FIndexNumber)); }

const TORVIndexHeader& TORVIndexManager::Active() const {
  return FIndexHeaders.at(static_cast<size_t>(FIndexNumber));
}

// Like the setters after it, changes the record of the active index in memory and sets FModified;
// nothing is written here.
void TORVIndexManager::SetRootNumber(int32_t Value) {
  Active().RootNumber = Value;
  FModified = true;
}

void TORVIndexManager::SetInternalPages(int32_t Value) {
  Active().InternalPages = Value;
  FModified = true;
}

void TORVIndexManager::SetInternalKeys(int32_t Value) {
  Active().InternalKeys = Value;
  FModified = true;
}

void TORVIndexManager::SetExternalPages(int32_t Value) {
  Active().ExternalPages = Value;
  FModified = true;
}

void TORVIndexManager::SetExternalKeys(int32_t Value) {
  Active().ExternalKeys = Value;
  FModified = true;
}

int32_t TORVIndexManager::GetAverageInternalKeys() const {
  // Integer division, so the average is rounded down: 250 keys on 4 pages give 62. Without pages
  // the result is 0, which GetCostForCount handles as a case of its own for the external average.
  return GetInternalPages() > 0 ? GetInternalKeys() / GetInternalPages() : 0;
}

int32_t TORVIndexManager::GetAverageExternalKeys() const {
  return GetExternalPages() > 0 ? GetExternalKeys() / GetExternalPages() : 0;
}

// Estimates the bytes read to fetch Value entries: the number of external pages they fill at the
// average load, rounded up, times the page size. With an average of 50 and a Value of 120 that is
// 2 full pages and a remainder, so 3 pages, or 12288 bytes at a page size of 4096. An unknown
// average, or a Value that fits on one page, costs one page.
int64_t TORVIndexManager::GetCostForCount(int64_t Value) {
  const int64_t PageSize = GetBufferSize();
  const int64_t Average = GetAverageExternalKeys();
  if (Average == 0 || Average >= Value) return PageSize;
  return PageSize * (Value / Average + (Value % Average != 0 ? 1 : 0));
}

// ------------------------------------------------------------------ pages

TORVIndexPage* TORVIndexManager::GetPage(int32_t PageNumber, bool& FoundChanges) {
  return static_cast<TORVIndexPage*>(GetBuffer(PageNumber, false, FoundChanges, 1, 0));
}

TORVIndexPage* TORVIndexManager::GetPage(int32_t PageNumber) {
  // The cast relies on CreateBuffer, which makes index pages and nothing else. A page fetched this
  // way is given back with PutPage, mostly through TPageHold.
  return static_cast<TORVIndexPage*>(GetSettledBuffer(PageNumber, false, 1, 0));
}

TORVIndexPage* TORVIndexManager::GetCachedPage(int32_t PageNumber) {
  return static_cast<TORVIndexPage*>(GetCachedBuffer(PageNumber));
}

void TORVIndexManager::PutPage(TORVIndexPage* Page) { PutBuffer(Page); }

// Takes the first page off the free chain and prepares it for the given type. The page is returned
// still held, so the caller has to put it back. A plain root page changes no counter, since the
// internal count leaves the root out; a root that is also external does count as an external page.
TORVIndexPage* TORVIndexManager::GetNextFreePage(uint8_t NewPageType) {
  TORVIndexPage* Page = GetPage(GetNextFreeNumber());
  // The link to the following free page is stored in the page itself, so it is read before
  // Initialize resets the page.
  SetNextFreeNumber(Page->GetNextNumber());
  Page->Initialize();
  Page->SetPageType(NewPageType);
  // Initialize leaves the page clean; the new page must reach the disk.
  Page->SetModified(true);
  if (NewPageType == ptExternal || NewPageType == ptRootExternal)
    SetExternalPages(GetExternalPages() + 1);
  else if (NewPageType == ptInternal)
    IncInternalPages();
  return Page;
}

// Puts a page at the head of the free chain. The counters are lowered first because they depend on
// the page type, which has to be read before Clear. The caller keeps its hold on the page.
void TORVIndexManager::SetNextFreePage(TORVIndexPage& FreePage) {
  if (FreePage.GetExternal())
    SetExternalPages(GetExternalPages() - 1);
  else if (FreePage.GetPageType() == ptInternal)
    DecInternalPages();
  FreePage.Clear();
  // 0 ends the chain. It is stored when the free number equals the next number, that is, when
  // there is no earlier freed page to link to. With page 7 at the head, freeing page 12 makes 12
  // the head with a link to 7.
  FreePage.SetNextNumber(GetNextFreeNumber() == GetNextNumber() ? 0 : GetNextFreeNumber());
  SetNextFreeNumber(FreePage.GetNumber());
}

// ------------------------------------------------------------- operations

void TORVIndexManager::CreateIndex(int32_t IndexNumberToCreate) {
  ForgetProbedEntry();
  const size_t Count = static_cast<size_t>(FTableManager->GetIndexCount());
  const size_t Position = static_cast<size_t>(IndexNumberToCreate);
  if (IndexNumberToCreate < 0 || Position >= Count) throw std::out_of_range("index number outside the index list");
  // An index that took its place before others pushes their records up
  // rather than taking over one of them.
  if (FIndexHeaders.size() < Count)
    FIndexHeaders.insert(FIndexHeaders.begin() + static_cast<std::ptrdiff_t>(std::min(Position, FIndexHeaders.size())),
                         TORVIndexHeader());
  FIndexHeaders.resize(Count);
  FIndexNumber = IndexNumberToCreate;
  FIndexHeaders[Position] = TORVIndexHeader();
  FModified = true;
  Write(true);
}

void TORVIndexManager::AlterIndex(int32_t IndexNumberToAlter) {
  ForgetProbedEntry();
  FIndexNumber = IndexNumberToAlter;
  // The caller rebuilds the index whatever the walk freed: pages a stop
  // left behind are only lost space.
  if (GetRootNumber() != 0) FreeIndexPages();
  // Also without a root: a repair that dropped a bad root pointer left the
  // counts of the lost keys behind.
  Active() = TORVIndexHeader();
  FModified = true;
  Write(true);
}

bool TORVIndexManager::DropIndex(int32_t IndexNumberToDrop) {
  ForgetProbedEntry();
  FIndexNumber = IndexNumberToDrop;
  if (GetRootNumber() != 0) {
    if (!FreeIndexPages()) {
      // The user stopped the walk, so the pending changes are given up and the header record stays
      // in place; the caller learns from false that the index was not dropped.
      CancelWrite();
      return false;
    }
    SetRootNumber(0);
  }
  // The records after this one move down by one, so the catalog numbers have to move in the same
  // way for the two to keep matching.
  FIndexHeaders.erase(FIndexHeaders.begin() + IndexNumberToDrop);
  FModified = true;
  Write(true);
  // The old number may now lie past the last record, so the selection goes back to the first.
  FIndexNumber = 0;
  return true;
}

bool TORVIndexManager::FreeIndexPages() {
  int32_t Count = 0;
  // The key total is read once before the walk and serves as the 100 percent mark for progress.
  // False means the walk was stopped.
  return DeleteNextIndexPage(GetRootNumber(), GetExternalKeys(), Count);
}

// Frees the subtree below PageNumber, children before parent, because a freed page is cleared and
// its child numbers are lost. Count collects the rows of the external pages for progress. False
// means the session asked to stop; pages freed up to then are already on the free chain, while the
// parents on the path are not. A number outside the file is skipped and counts as done.
bool TORVIndexManager::DeleteNextIndexPage(int32_t PageNumber, int32_t TotalKeys, int32_t& Count) {
  if (PageNumber < 1 || PageNumber > GetLastNumber()) return true;
  TORVIndexPage* Page = GetPage(PageNumber);
  TPageHold Hold(*this, Page);
  // Someone else holds the page at the moment: it is left alone.
  if (Page->GetUseCount() != 1) return true;
  if (IsExternalPage(*Page)) {
    Count += Page->GetRowCount();
    SetNextFreePage(*Page);
    return true;
  }
  TORVIndexKey Key(Page->GetCharacterSet(), Page->GetOwnerIndex());
  TORVSessionManager& Session = FTableManager->GetSessionManager();
  for (int32_t Child : EntryNumbers(*Page, Key)) {
    if (!DeleteNextIndexPage(Child, TotalKeys, Count)) return false;
    if (!Session.CheckProgressInterval(Percent(Count, TotalKeys))) return false;
  }
  SetNextFreePage(*Page);
  return true;
}

// Calls Visit for the pages of the active index, a parent before its children and the children in
// entry order. The caller sets FIndexNumber first; an index with root 0 has no pages and nothing
// is visited.
void TORVIndexManager::WalkIndex(const std::function<void(TORVIndexPage&)>& Visit) {
  if (GetRootNumber() == 0) return;
  // A damaged file may link pages into a cycle: each page is visited once.
  TORVSparseBitmap Visited;
  // Page numbers start at 1 and are used directly as bit numbers, so one more bit than the last
  // number is needed.
  Visited.SetBitCount(static_cast<int64_t>(GetLastNumber()) + 1);
  std::function<void(int32_t)> Walk = [&](int32_t PageNumber) {
    if (PageNumber < 1 || PageNumber > GetLastNumber() || Visited.BitSet(PageNumber)) return;
    Visited.SetBit(PageNumber);
    std::vector<int32_t> Children;
    {
      // The inner scope puts the page back before the children are walked, so the walk holds one
      // page at a time however deep the tree is. The child numbers are copied out for that reason.
      TORVIndexPage* Page = GetPage(PageNumber);
      TPageHold Hold(*this, Page);
      Visit(*Page);
      if (!IsExternalPage(*Page)) {
        TORVIndexKey Key(Page->GetCharacterSet(), Page->GetOwnerIndex());
        Children = EntryNumbers(*Page, Key);
      }
    }
    for (int32_t Child : Children) Walk(Child);
  };
  Walk(GetRootNumber());
}

int32_t TORVIndexManager::CalculateSpace(int32_t IndexNumberToCalculate) {
  FIndexNumber = IndexNumberToCalculate;
  int32_t Result = 0;
  WalkIndex([&](TORVIndexPage& Page) { Result += Page.GetTotalPageSize(); });
  return Result;
}

// Adds up the unused bytes of the pages: a page of 4096 bytes with 3000 in use contributes 1096.
// Like the other calculations it leaves FIndexNumber on the index it was given.
int32_t TORVIndexManager::CalculateSlackSpace(int32_t IndexNumberToCalculate) {
  FIndexNumber = IndexNumberToCalculate;
  int32_t Result = 0;
  WalkIndex([&](TORVIndexPage& Page) { Result += Page.GetPageSize() - Page.GetTotalPageSize(); });
  return Result;
}

int32_t TORVIndexManager::CalculateInternalPages(int32_t IndexNumberToCalculate) {
  FIndexNumber = IndexNumberToCalculate;
  int32_t Result = 0;
  WalkIndex([&](TORVIndexPage& Page) {
    // The root has a type of its own and is not counted, in line with the InternalPages counter in
    // the header.
    if (Page.GetPageType() == ptInternal) ++Result;
  });
  return Result;
}

TORVString TORVIndexManager::DumpIndex(int32_t IndexNumberToDump, bool RowIDs) {
  FIndexNumber = IndexNumberToDump;
  TORVString Result;
  WalkIndex([&](TORVIndexPage& Page) { DumpPage(Page, RowIDs, Result); });
  return Result;
}

void TORVIndexManager::DumpPage(TORVIndexPage& Page, bool RowIDs, TORVString& Text) {
  // The titles are picked by the numeric page type, so their order has to follow the values of the
  // page types.
  static constexpr const char16_t* Titles[] = {u"\r\n\r\nRoot Page # ", u"\r\n\r\nInternal Page # ",
                                               u"\r\n\r\nExternal Page # ", u"\r\n\r\nRoot/External Page # "};
  const TORVString Rule(30, u'=');
  Text += Titles[Page.GetPageType()] + IntToString(Page.GetNumber());
  Text += u"\r\n" + Rule;
  Text += u"\r\nPrior Page #: " + IntToString(Page.GetPriorNumber());
  Text += u"\r\nNext Page #: " + IntToString(Page.GetNextNumber());
  Text += u"\r\nKey Count: " + IntToString(Page.GetKeyCount());
  Text += u"\r\nRow Count: " + IntToString(Page.GetRowCount());
  Text += u"\r\nTotal Page Size: " + IntToString(Page.GetTotalPageSize());
  Text += u"\r\n" + Rule + u"\r\n";
  TORVIndexKey Key(Page.GetCharacterSet(), Page.GetOwnerIndex());
  Key.SetIndexPage(&Page);
  for (int32_t Slot = 0; Slot < Page.GetKeyCount(); ++Slot) {
    Key.MoveTo(Slot);
    Text += u"\r\n";
    for (int32_t Value = 0; Value < Key.GetCount(); ++Value) {
      if (Value > 0) Text += u"|";
      TORVValue* Item = Key.GetItems(Value);
      Text += Item->GetNull() ? TORVString(u"NULL") : Item->GetAsString();
    }
    Text += u"\r\n";
    // With unique keys a slot has one pointer. Otherwise a slot may stand for several rows, so the
    // row count and first row are shown, and with RowIDs the full list as ID and pointer pairs,
    // such as 7-12|9-15.
    if (Page.GetUniqueKeys()) {
      Text += u"\r\nRow/Page Pointer: " + IntToString(Key.GetNumber());
    } else {
      const int32_t Rows = Key.GetRowCount();
      Text += u"\r\nRow Count: " + IntToString(Rows);
      Text += u"\r\nFirst Row ID: " + IntToString(Key.GetRowID());
      Text += u"\r\nFirst Row/Page Pointer: " + IntToString(Key.GetNumber());
      if (RowIDs)
        for (int32_t Row = 0; Row < Rows; ++Row) {
          Key.MoveToRow(Row);
          Text += (Row == 0 ? u"\r\n" : u"|") + IntToString(Key.GetRowID()) + u"-" + IntToString(Key.GetNumber());
        }
    }
    Text += u"\r\n";
  }
}

// ------------------------------------------------------------ verification

bool TORVIndexManager::VerifyHeader(bool& FoundErrors, bool RepairErrors) {
  if (!TORVTableFileManager::VerifyHeader(FoundErrors, RepairErrors)) return false;
  for (TORVIndexHeader& Header : FIndexHeaders) {
    if (Header.RootNumber >= 0 && Header.RootNumber <= GetLastNumber()) continue;
    FoundErrors = true;
    LogVerifyMessage(FormatString(u"Invalid root %s pointer (%s)", {GetBufferName(), IntToString(Header.RootNumber)}),
                     nullptr, RepairErrors);
    if (RepairErrors) {
      Header.RootNumber = 0;
      FModified = true;
    }
  }
  return true;
}

// Totals collected over one index tree, later compared with its header record. One instance is
// passed through the whole recursion, so the chain fields carry over from one subtree to the next.
struct TORVIndexManager::TVerifyCounts {
  // Pages of type ptInternal, without the root, just as the header counts them.
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
  // The record's page total, for progress.
  int64_t TotalPages = 0;
  // The external pages are met in key order, which is the order of their
  // doubly linked chain: the last one met and the page it links to.
  int32_t LastExternal = 0;
  int32_t LastExternalNext = 0;
  // The two flags tell the caller why the walk ended early: a damaged tree leads to a rebuild, a
  // stop by the session does not.
  bool TreeError = false;
  bool Aborted = false;
};

// Walks the free chain and then the trees, marking pages in one shared bitmap, so that a page used
// in two places is noticed. Damage to the structure ends the walk and marks all indexes for
// rebuild; wrong counters in a sound tree are corrected in place when repairing. The result is
// false when the base check fails or the session stops the check; errors found are reported
// through FoundErrors.
bool TORVIndexManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  if (!TORVTableFileManager::VerifyBuffers(FoundErrors, RepairErrors)) return false;
  TORVSessionManager& Session = FTableManager->GetSessionManager();
  TORVIndexes& Indexes = FTableManager->GetIndexes();
  const TORVString Name = GetBufferName();
  // Pages past the file's end, which a damaged header may claim, are not
  // walked: the header check has reported them.
  const int32_t LastNumber = GetStoredLastNumber();
  // The walk needs both a header record and a catalog entry for a number, so the smaller count is
  // the limit.
  const int32_t IndexCount = std::min(GetIndexCount(), Indexes.GetCount());
  // Marks from an earlier check are cleared first. They are set again at the end if a rebuild is
  // needed; a stopped check leaves them cleared.
  for (int32_t Index = 0; Index < Indexes.GetCount(); ++Index) Indexes.GetIndex(Index)->SetRequiresRebuild(false);
  auto Found = [&](const TORVString& Message, TORVConfigObject* Obj) {
    FoundErrors = true;
    LogVerifyMessage(Message, Obj, RepairErrors);
  };

  bool Rebuild = false;
  bool Aborted = false;
  TORVSparseBitmap PageBitmap;
  PageBitmap.SetBitCount(static_cast<int64_t>(LastNumber) + 1);

  // The free chain, each page once.
  int32_t Number = GetNextFreeNumber();
  while (Number > 0 && Number <= LastNumber) {
    TORVIndexPage* Page = nullptr;
    try {
      Page = GetPage(Number);
    } catch (const EORVException&) {
      Found(FormatString(u"Error accessing %s (%s)", {Name, IntToString(Number)}), nullptr);
      Rebuild = true;
      break;
    }
    TPageHold Hold(*this, Page);
    PageBitmap.SetBit(Number);
    const int32_t Next = Page->GetNextNumber();
    bool Stop = false;
    bool Bad = false;
    // A link to LastNumber + 1 is accepted as an end of the chain: with 20 pages 21 passes and
    // ends the loop, while 22 is reported.
    if (Next < 0 || Next > LastNumber + 1) {
      Found(FormatString(u"Invalid next free %s pointer (%s)", {Name, IntToString(Next)}), nullptr);
      Bad = true;
    } else if (Next != 0 && PageBitmap.BitSet(Next)) {
      Found(FormatString(u"Recursive next %s pointer (%s)", {Name, IntToString(Next)}), nullptr);
      Bad = true;
      Stop = true;
    }
    if (Bad) {
      // The chain is no chain from here on: the whole file is rebuilt.
      Rebuild = true;
      if (RepairErrors) Page->SetNextNumber(0);
    }
    // A link back to a page already seen lies within the valid range and would keep the loop
    // running forever, so it is replaced by 0. An out-of-range link ends the loop through its
    // condition.
    Number = Stop ? 0 : Next;
    if (!Session.CheckProgressInterval(0)) {
      Aborted = true;
      break;
    }
  }

  // Every index from its root, when the free chain was sound.
  const int32_t RowsLastNumber = FTableManager->GetRowsetLastNumber();
  for (int32_t Index = 0; !Rebuild && !Aborted && Index < IndexCount; ++Index) {
    FIndexNumber = Index;
    TORVIndex* CatalogIndex = Indexes.GetIndex(Index);
    TORVIndexHeader& Header = FIndexHeaders[static_cast<size_t>(Index)];
    FTableManager->VerifyStatus(
        FormatString(u"Verifying %s %s (structure-only)", {CatalogIndex->GetTypeName(), CatalogIndex->GetName()}));
    TORVProgressScope Progress(Session);
    if (Header.RootNumber == 0) continue;
    // A root already marked belongs to the free chain or to the tree of an index checked before.
    if (PageBitmap.BitSet(Header.RootNumber)) {
      Found(FormatString(u"Invalid recursive root %s pointer (%s)", {Name, IntToString(Header.RootNumber)}), nullptr);
      Rebuild = true;
      continue;
    }
    TVerifyCounts Counts;
    Counts.TotalPages = static_cast<int64_t>(Header.InternalPages) + Header.ExternalPages;
    TORVSparseBitmap RowBitmap;
    // The row bitmap starts empty for each index, because the same row normally appears once in
    // every index; the page bitmap is kept across indexes.
    RowBitmap.SetBitCount(static_cast<int64_t>(std::max(RowsLastNumber, 0)) + 1);
    try {
      // The result is not needed here: Counts tells a damaged tree from a stopped walk. The root
      // has no parent key to match.
      VerifyNextIndexPage(Header.RootNumber, nullptr, RowBitmap, PageBitmap, Counts, RepairErrors);
    } catch (const EORVException&) {
      Found(FormatString(u"Error accessing %s (%s)", {Name, IntToString(Header.RootNumber)}), nullptr);
      Counts.TreeError = true;
    }
    // The last external page must end the chain with 0. The walk can't see this itself, since it
    // checks a link when it meets the following external page.
    if (!Counts.TreeError && !Counts.Aborted && Counts.LastExternalNext != 0) {
      Found(FormatString(u"Invalid next %s %s pointer (%s)",
                         {Name, IntToString(Counts.LastExternal), IntToString(Counts.LastExternalNext)}),
            CatalogIndex);
      Counts.TreeError = true;
    }
    if (Counts.TreeError) FoundErrors = true;
    if (Counts.Aborted) {
      Aborted = true;
      break;
    }
    if (Counts.TreeError) {
      Rebuild = true;
      continue;
    }
    // Stored is a reference into the header record, so a repair replaces it directly. A stored 12
    // against 11 counted pages is reported as 12 and becomes 11.
    auto Compare = [&](const char16_t* Message, int32_t& Stored, int32_t Counted) {
      if (Stored == Counted) return;
      Found(FormatString(Message, {Name, IntToString(Stored)}), CatalogIndex);
      if (RepairErrors) {
        Stored = Counted;
        FModified = true;
      }
    };
    Compare(u"Invalid internal %s count (%s)", Header.InternalPages, Counts.InternalPages);
    Compare(u"Invalid internal %s key count (%s)", Header.InternalKeys, Counts.InternalKeys);
    Compare(u"Invalid external %s count (%s)", Header.ExternalPages, Counts.ExternalPages);
    Compare(u"Invalid external %s key count (%s)", Header.ExternalKeys, Counts.ExternalKeys);
  }

  if (!Aborted && Rebuild) {
    // Without repair the file is left as it is, yet the indexes are still marked as needing a
    // rebuild.
    if (RepairErrors) Empty();
    for (int32_t Index = 0; Index < Indexes.GetCount(); ++Index) Indexes.GetIndex(Index)->SetRequiresRebuild(true);
  }
  FIndexNumber = 0;
  return !Aborted;
}

// Checks one page and, for an internal page, the subtrees below it in key order. ParentKey stands
// on the parent's entry that points here and stays usable because the parent is held during the
// descent. The first problem is logged, sets TreeError and unwinds the recursion with false.
bool TORVIndexManager::VerifyNextIndexPage(int32_t PageNumber, TORVIndexKey* ParentKey,
                                           TORVSparseBitmap& RowBitmap, TORVSparseBitmap& PageBitmap,
                                           TVerifyCounts& Counts, bool RepairErrors) {
  const TORVString Name = GetBufferName();
  const TORVString Number = IntToString(PageNumber);
  const int32_t LastNumber = GetStoredLastNumber();
  TORVIndex* CatalogIndex = GetActiveIndex();
  auto Fail = [&](const TORVString& Message) {
    LogVerifyMessage(Message, CatalogIndex, RepairErrors);
    Counts.TreeError = true;
    return false;
  };
  TORVIndexPage* Page = nullptr;
  try {
    Page = GetPage(PageNumber);
  } catch (const EORVException&) {
    LogVerifyMessage(FormatString(u"Error accessing %s (%s)", {Name, Number}), nullptr, RepairErrors);
    Counts.TreeError = true;
    return false;
  }
  TPageHold Hold(*this, Page);
  // Marked before the links are checked, so a page that names itself as next is caught too.
  PageBitmap.SetBit(PageNumber);
  try {
    const int32_t Next = Page->GetNextNumber();
    if (Next < 0 || Next > LastNumber)
      return Fail(FormatString(u"Invalid next %s %s pointer (%s)", {Name, Number, IntToString(Next)}));
    if (Next != 0 && PageBitmap.BitSet(Next))
      return Fail(FormatString(u"Recursive next %s pointer (%s)", {Name, IntToString(Next)}));
    const bool External = Page->GetExternal();
    if (External && (Page->GetPriorNumber() < 0 || Page->GetPriorNumber() > LastNumber))
      return Fail(
          FormatString(u"Invalid prior %s %s pointer (%s)", {Name, Number, IntToString(Page->GetPriorNumber())}));
    if (External) {
      // Cursors walk the chain: it must list the external pages in key
      // order, each linking back to the one before.
      if (Counts.LastExternal != 0 && Counts.LastExternalNext != PageNumber)
        return Fail(FormatString(u"Invalid next %s %s pointer (%s)", {Name, IntToString(Counts.LastExternal),
                                                                       IntToString(Counts.LastExternalNext)}));
      // For the first external page LastExternal is still 0, so its prior link must be 0. If key
      // order gives pages 5, 9 and 3, then 9 must have prior 5 and next 3, and 3 must have prior 9
      // and next 0.
      if (Page->GetPriorNumber() != Counts.LastExternal)
        return Fail(
            FormatString(u"Invalid prior %s %s pointer (%s)", {Name, Number, IntToString(Page->GetPriorNumber())}));
      Counts.LastExternal = PageNumber;
      Counts.LastExternalNext = Next;
    }
    if (Page->GetOwnerIndex() != CatalogIndex)
      return Fail(FormatString(u"Error accessing %s (%s)", {Name, Number}));
    // A page reachable from the root must have at least one key; the loops below also read an
    // entry before asking for the next.
    if (Page->GetKeyCount() == 0)
      return Fail(FormatString(u"Invalid %s %s key count (%s)", {Name, Number, IntToString(Page->GetKeyCount())}));
    TORVIndexKey Key(Page->GetCharacterSet(), Page->GetOwnerIndex());
    Key.SetIndexPage(Page);
    Key.First();
    // The entry in the parent repeats the first key of the child page, so the two must compare as
    // equal.
    if (ParentKey != nullptr && Key.Compare(*ParentKey, 0, false) != 0)
      return Fail(FormatString(u"Invalid %s %s key value (%s)", {Name, Number, KeyValuesAsString(Key)}));
    if (External) {
      const bool TextIndex = CatalogIndex != nullptr && CatalogIndex->GetIndexType() == itTextIndex;
      const int32_t RowsLastNumber = FTableManager->GetRowsetLastNumber();
      do {
        const int32_t Row = Key.GetNumber();
        if (Row < 1 || Row > RowsLastNumber)
          return Fail(FormatString(u"Invalid %s %s key row pointer (%s)", {Name, Number, IntToString(Row)}));
        // A text index may list one row under several keys, so a repeated row is an error only for
        // the other index types.
        if (!TextIndex && RowBitmap.BitSet(Row))
          return Fail(FormatString(u"Duplicate %s %s key row pointer (%s)", {Name, Number, IntToString(Row)}));
        RowBitmap.SetBit(Row);
      } while (Key.Next());
      ++Counts.ExternalPages;
      Counts.ExternalKeys += Page->GetRowCount();
      return true;
    }
    TORVSessionManager& Session = FTableManager->GetSessionManager();
    do {
      const int32_t Child = Key.GetNumber();
      if (Child < 1 || Child > LastNumber)
        return Fail(FormatString(u"Invalid %s %s key page pointer (%s)", {Name, Number, IntToString(Child)}));
      if (PageBitmap.BitSet(Child))
        return Fail(
            FormatString(u"Invalid recursive %s %s key page pointer (%s)", {Name, Number, IntToString(Child)}));
      // The child marks itself in the bitmap, so a second entry pointing to it is caught by the
      // check above.
      if (!VerifyNextIndexPage(Child, &Key, RowBitmap, PageBitmap, Counts, RepairErrors)) return false;
      const int64_t Done = static_cast<int64_t>(Counts.InternalPages) + Counts.ExternalPages;
      if (!Session.CheckProgressInterval(Percent(Done, Counts.TotalPages))) {
        Counts.Aborted = true;
        return false;
      }
    } while (Key.Next());
    // Reached by internal pages and by a root with children; the root is left out so that the
    // totals match the header counters.
    if (Page->GetPageType() == ptInternal) {
      ++Counts.InternalPages;
      Counts.InternalKeys += Page->GetRowCount();
    }
    return true;
  } catch (const EORVException&) {
    LogVerifyMessage(FormatString(u"Error accessing %s (%s)", {Name, Number}), nullptr, RepairErrors);
    Counts.TreeError = true;
    return false;
  }
}

}  // namespace orv
