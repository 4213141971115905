/*
 * Exercises an index file of small pages end to end: rows go in through navigators, and the
 * results are checked by scans in index order, by record headers, by dumps, by verification and by
 * the file's bytes. The tests share a fixture whose open session supplies the table manager, the
 * index file and the catalog of indexes. A typical test opens with a list of index definitions,
 * fills rows whose keys follow from the row number, changes or damages something, writes, then
 * scans or verifies. The definitions held by the fixture must match the catalog position by
 * position, because entries are built from them.
 */
#include "storage/orvindexmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvliteral.h"
#include "storage/orvindexnav.h"
#include "storage/orvindexpage.h"
#include "tests/storage/orvindextestfiles.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvindexfakes.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TIndexDef;

// Key values are pure functions of the row number, so a test can insert, delete or predict the
// order of an entry from that number alone. The small default page size of 128 bytes makes a
// hundred or so rows spread over several pages.
class IndexFile : public test::IndexFileTest {
 protected:
  // IndexDefs is taken by value, so Open(Defs) works on a copy while Defs itself is replaced. Both
  // Defs and Size must be set before OpenSession is called. A second call within a test starts
  // again with new definitions.
  void Open(std::vector<TIndexDef> IndexDefs, int32_t PageSize = 128) {
    Defs = std::move(IndexDefs);
    Size = PageSize;
    OpenSession();
  }
  test::TTestTableManager& Manager() { return *Session->Manager; }

  // Row Row's entry of index Index: u = 3 x Row, d = Row mod 5, the name
  // of Row mod 40; row ID and number Row.
  void InsertEntry(int32_t Index, int32_t Row) {
    TTestKeyValues Values(CharacterSet(), Indexes().GetIndex(Index));
    SetEntry(Values, Index, Row);
    TORVIndexNavigator Navigator(&File(), Index);
    Navigator.Insert(Values.Key, Row);
  }
  // Rebuilds the same key that InsertEntry made, by way of SetEntry. The row ID matters here: d
  // has only five values and the name forty, so many rows share a column value and only the ID
  // tells their entries apart.
  void DeleteEntry(int32_t Index, int32_t Row) {
    TTestKeyValues Values(CharacterSet(), Indexes().GetIndex(Index));
    SetEntry(Values, Index, Row);
    TORVIndexNavigator Navigator(&File(), Index);
    Navigator.Delete(Values.Key, Row);
  }
  // The column is chosen by Defs[Index], not by the catalog, so Defs has to be kept in step when a
  // test adds an index by hand.
  void SetEntry(TTestKeyValues& Values, int32_t Index, int32_t Row) {
    const TIndexDef& Def = Defs[static_cast<size_t>(Index)];
    // Adding 100 keeps the names at three digits, w100 to w139, so text order equals the order of
    // Row mod 40. Row 40 gives w100 and sorts ahead of row 1 with w101.
    if (Def.Position == test::NameColumn)
      Values.Text(u"w" + IntToString(100 + Row % 40));
    else
      Values.Integer(Def.Position == test::UColumn ? Row * 3 : Row % 5);
    Values.RowID(Row);
  }
  // Adds each row to all the indexes before going on to the next row, so the pages of different
  // indexes are allocated interleaved instead of one index after another.
  void Fill(int32_t From, int32_t To) {
    for (int32_t Row = From; Row <= To; ++Row)
      for (int32_t Index = 0; Index < static_cast<int32_t>(Defs.size()); ++Index) InsertEntry(Index, Row);
  }
  // The row numbers of index Index in index order.
  std::vector<int32_t> Scan(int32_t Index) {
    TORVIndexNavigator Navigator(&File(), Index);
    std::vector<int32_t> Result;
    bool FoundChanges = false;
    // First and Next return false when there is no further entry, so an empty index yields an
    // empty vector.
    for (bool Valid = Navigator.First(FoundChanges); Valid; Valid = Navigator.Next(FoundChanges))
      Result.push_back(Navigator.GetRowNumber());
    return Result;
  }
  bool VerifyFile(bool Repair) {
    bool FoundErrors = false;
    // Clearing the log first means that Logged answers for the latest verification only, not for
    // an earlier one in the same test.
    Manager().LogLines.clear();
    File().Verify(FoundErrors, Repair);
    return FoundErrors;
  }
  // Matches a part of a line, so callers can look for the telling piece of a message without
  // spelling out all of it.
  bool Logged(const std::string& Text) {
    for (const TORVString& Line : Manager().LogLines)
      if (StringToUtf8(Line).find(Text) != std::string::npos) return true;
    return false;
  }
  // Reads what is on disk, not what the session holds in memory, so pending changes must be
  // written before the result means anything.
  std::string FileBytes() {
    std::ifstream Stream(Folder() / "Orders.ORVIdx", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(Stream), {});
  }
};

TEST_F(IndexFile, CostForCountIsTheBytesOfTheExternalPagesThatHoldTheEntries) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  File().SetIndexNumber(0);
  // With no keys recorded there is no average to work from, and the cost is a single page of 128
  // bytes.
  EXPECT_EQ(File().GetCostForCount(25), 128);
  File().SetExternalPages(2);
  // Twenty keys on two pages average ten a page, and the needed pages are rounded up: 25 entries
  // take 3 pages, 11 take 2, and exactly 10 still take 1.
  File().SetExternalKeys(20);
  struct {
    int64_t Count;
    int64_t Cost;
  } Cases[] = {{25, 3 * 128}, {20, 2 * 128}, {5, 128}, {10, 128}, {11, 2 * 128}};
  for (const auto& Case : Cases) EXPECT_EQ(File().GetCostForCount(Case.Count), Case.Cost) << Case.Count;
}

TEST_F(IndexFile, DroppingAnIndexMovesTheLaterRecordsDownAndItsPagesServeTheOthers) {
  Open({{u"ByName", itIndex, test::NameColumn, false},
        {u"ByU", itPrimaryKey, test::UColumn, false},
        {u"ByD", itIndex, test::DColumn, false}});
  Fill(1, 150);
  File().Write(true);
  // These are copies, taken before the drop shifts the records: what was at 1 is expected at 0
  // afterwards, and what was at 2 at 1.
  const TORVIndexHeader Second = File().GetIndexHeader(1);
  const TORVIndexHeader Third = File().GetIndexHeader(2);
  // Three records give 120 bytes and two give 96 below, so a record takes 24 bytes on top of a
  // fixed 48.
  EXPECT_EQ(File().GetActualHeaderSize(), 120);
  ASSERT_TRUE(File().DropIndex(0));
  EXPECT_EQ(File().GetIndexNumber(), 0);
  ASSERT_EQ(File().GetIndexCount(), 2);
  EXPECT_EQ(File().GetIndexHeader(0).RootNumber, Second.RootNumber);
  EXPECT_EQ(File().GetIndexHeader(0).ExternalKeys, Second.ExternalKeys);
  EXPECT_EQ(File().GetIndexHeader(1).RootNumber, Third.RootNumber);
  EXPECT_EQ(File().GetIndexHeader(1).InternalPages, Third.InternalPages);
  const int32_t Pages = File().GetLastNumber();

  // Once the catalog lists two indexes, the header holds two records.
  std::unique_ptr<TORVConfigObject> Dropped(Indexes().GetIndex(0));
  // The file's record was dropped first, while the catalog still listed the index. Dropped owns
  // the object from here on and frees it at the end of the test, which relies on Delete only
  // unlinking it from the list.
  Indexes().Delete(0);
  EXPECT_EQ(File().GetActualHeaderSize(), 96);
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}});
  EXPECT_EQ(Scan(0).size(), 150u);
  EXPECT_EQ(Scan(1).size(), 150u);
  // The dropped index's pages come back from the free chain, read under
  // the other indexes' layout.
  Fill(151, 180);
  // An unchanged last page number shows that the thirty new rows in both indexes grew into freed
  // pages and appended none to the file.
  EXPECT_EQ(File().GetLastNumber(), Pages);
  EXPECT_EQ(Scan(0).size(), 180u);
  EXPECT_EQ(Scan(1).size(), 180u);
  EXPECT_FALSE(VerifyFile(false));
}

// A table closed and opened again gets a new index file manager, which
// adopts the last one's spare pages and map pages: they must serve indexes
// whose keys differ from those they last held (the old index objects are
// gone, new ones may sit at their addresses), pages evicted and read back
// included.
TEST_F(IndexFile, SparePagesOfAClosedFileServeTheIndexesOfTheNextOpening) {
  Open({{u"ByName", itIndex, test::NameColumn, false}, {u"ByU", itPrimaryKey, test::UColumn, false}});
  Fill(1, 150);
  File().Write(true);
  File().Close();
  // The spares are collected after Close and before the session goes away; from here the test owns
  // them until the next file adopts them.
  std::vector<std::unique_ptr<TORVTableFileBuffer>> Spares = File().TakeSpareBuffers();
  TORVBufferMap<TORVTableFileBuffer>::TSparePages MapPages = File().TakeSpareMapPages();
  ASSERT_FALSE(Spares.empty());
  ASSERT_FALSE(MapPages.empty());
  Session.reset();
  // Removing the file makes the next opening start with empty indexes, so whatever the spares
  // still hold can only come from memory.
  std::filesystem::remove(Folder() / "Orders.ORVIdx");

  // The order of the definitions changes too: position 0 held the name key before and now holds
  // the integer d.
  Open({{u"ByD", itIndex, test::DColumn, false},
        {u"ByU", itPrimaryKey, test::UColumn, false},
        {u"ByName", itIndex, test::NameColumn, false}});
  File().AdoptSpareBuffers(std::move(Spares));
  File().AdoptSpareMapPages(std::move(MapPages));
  Fill(1, 200);
  File().Write(true);
  ASSERT_NO_THROW(File().CheckInvariants());
  // By d, then row; by u; by name, then row.
  std::vector<int32_t> ByD(200);
  std::vector<int32_t> ByU(200);
  std::vector<int32_t> ByName(200);
  // The rows start in ascending order and the sorts are stable, so equal keys stay in row order,
  // as the row ID orders them in the index. By d the scan begins 5, 10, 15; by name it begins 40,
  // 80, 120, 160, 200, then 1, 41. ByU needs no sort because u grows with the row.
  for (int32_t Row = 1; Row <= 200; ++Row) ByD[Row - 1] = ByU[Row - 1] = ByName[Row - 1] = Row;
  std::stable_sort(ByD.begin(), ByD.end(), [](int32_t A, int32_t B) { return A % 5 < B % 5; });
  std::stable_sort(ByName.begin(), ByName.end(), [](int32_t A, int32_t B) { return A % 40 < B % 40; });
  EXPECT_EQ(Scan(0), ByD);
  EXPECT_EQ(Scan(1), ByU);
  EXPECT_EQ(Scan(2), ByName);
  EXPECT_FALSE(VerifyFile(false));
  // And again from disk, through pages the cache gives up and takes back.
  File().DropCache();
  EXPECT_EQ(Scan(0), ByD);
  EXPECT_EQ(Scan(2), ByName);
  ASSERT_NO_THROW(File().CheckInvariants());
}

// A new page made from a spare holds zeros only, whatever the spare last
// held: entries added, split off, deleted or merged away, or the page's
// bytes read back from the file.
TEST_F(IndexFile, NewPagesMadeFromSparesHoldOnlyZeros) {
  // The seed is printed with each failure so that the same shuffle can be run again.
  const uint32_t Seed = test::TestSeed(5113);
  std::mt19937 Random(Seed);
  const std::vector<TIndexDef> IndexDefs = {{u"ByName", itIndex, test::NameColumn, false},
                                            {u"ByU", itPrimaryKey, test::UColumn, false}};
  Open(IndexDefs);
  Fill(1, 120);
  File().Write(true);
  // Some pages come back from the file, then change again.
  File().DropCache();
  ASSERT_EQ(Scan(0).size(), 120u) << "seed " << Seed;
  std::vector<int32_t> Rows(120);
  for (int32_t Row = 1; Row <= 120; ++Row) Rows[static_cast<size_t>(Row - 1)] = Row;
  std::shuffle(Rows.begin(), Rows.end(), Random);
  // Deleting 70 of the 120 rows in random order empties pages unevenly, which leaves old entry
  // bytes behind in varied places before the buffers become spares.
  for (size_t Gone = 0; Gone < 70; ++Gone)
    for (int32_t Index = 0; Index < 2; ++Index) DeleteEntry(Index, Rows[Gone]);
  Fill(121, 130);
  File().Write(true);
  File().Close();
  std::vector<std::unique_ptr<TORVTableFileBuffer>> Spares = File().TakeSpareBuffers();
  ASSERT_GT(Spares.size(), 2u);
  const size_t Count = Spares.size();
  Session.reset();
  std::filesystem::remove(Folder() / "Orders.ORVIdx");

  Open(IndexDefs);
  File().AdoptSpareBuffers(std::move(Spares));
  File().SetIndexNumber(1);
  // Takes two more pages than there are spares, so the check goes on past the point where that
  // many pages have been handed out.
  for (size_t Taken = 0; Taken < Count + 2; ++Taken) {
    TORVIndexPage* Page = File().GetNextFreePage(ptRootExternal);
    const TORVMemoryStream& Bytes = Page->GetBufferStream();
    const uint8_t* Memory = Bytes.GetMemory();
    // For a page of zeros find_if stops at the end, so the distance equals the size. Otherwise the
    // failure message shows the offset of the first byte left over.
    const auto Stale = std::find_if(Memory, Memory + Bytes.GetSize(), [](uint8_t Byte) { return Byte != 0; });
    EXPECT_EQ(Stale - Memory, Bytes.GetSize()) << "seed " << Seed << " page " << Taken;
    File().PutPage(Page);
  }
}

TEST_F(IndexFile, AnIndexCreatedBeforeOthersGetsAnEmptyRecordAndKeepsTheirs) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}});
  Fill(1, 40);
  const TORVIndexHeader Second = File().GetIndexHeader(1);
  std::unique_ptr<TORVIndex> Added(static_cast<TORVIndex*>(Indexes().GetNewObject()));
  Added->SetName(u"ByName");
  std::unique_ptr<TORVIndexColumn> Key(static_cast<TORVIndexColumn*>(Added->GetIndexColumns()->GetNewObject()));
  Key->SetSourceColumn(Manager().Table().GetColumns().GetColumn(test::NameColumn));
  // The releases hand ownership over, first of the key column to the new index and then of the
  // index to the catalog.
  Added->GetIndexColumns()->Add(Key.release());
  Indexes().Insert(1, Added.release());
  // Keeps Defs aligned with the catalog. Without it InsertEntry(1, ...) would take position 1 for
  // ByD and set an integer on a text key.
  Defs.insert(Defs.begin() + 1, TIndexDef{u"ByName", itIndex, test::NameColumn, false});
  // The catalog must already list the new index at position 1. CreateIndex only makes room for its
  // record: the root is 0, meaning no pages yet, and the rows are inserted one by one further
  // down.
  File().CreateIndex(1);
  ASSERT_EQ(File().GetIndexCount(), 3);
  EXPECT_EQ(File().GetIndexHeader(1).RootNumber, 0);
  EXPECT_EQ(File().GetIndexHeader(2).RootNumber, Second.RootNumber);
  EXPECT_EQ(File().GetIndexHeader(2).ExternalKeys, 40);
  for (int32_t Row = 1; Row <= 40; ++Row) InsertEntry(1, Row);
  File().Write(true);
  Open(Defs);
  for (int32_t Index = 0; Index < 3; ++Index) EXPECT_EQ(Scan(Index).size(), 40u) << Index;
  EXPECT_FALSE(VerifyFile(false));
}

TEST_F(IndexFile, DumpListsEveryPageAndEachRowEntryOnceInRowIDOrder) {
  Open({{u"ByD", itIndex, test::DColumn, false}}, 512);
  // Rows arrive out of order and their numbers are ten times their IDs, so the dump shows both
  // that entries are sorted by ID and which half of a pair is which. Key 0 collects rows 2, 4 and
  // 6, and key 1 collects 1, 3 and 5, hence two keys and six rows.
  for (int32_t Row : {5, 2, 6, 1, 4, 3}) {
    TTestKeyValues Values(CharacterSet(), Indexes().GetIndex(0));
    Values.Integer(Row % 2).RowID(Row);
    TORVIndexNavigator(&File(), 0).Insert(Values.Key, Row * 10);
  }
  const TORVString Rule(30, u'=');
  const TORVString Want = u"\r\n\r\nRoot/External Page # 1\r\n" + Rule +
                          u"\r\nPrior Page #: 0\r\nNext Page #: 0\r\nKey Count: 2\r\nRow Count: 6\r\n"
                          u"Total Page Size: 73\r\n" +
                          Rule +
                          u"\r\n"
                          u"\r\n0\r\n\r\nRow Count: 3\r\nFirst Row ID: 2\r\nFirst Row/Page Pointer: 20"
                          u"\r\n2-20|4-40|6-60\r\n"
                          u"\r\n1\r\n\r\nRow Count: 3\r\nFirst Row ID: 1\r\nFirst Row/Page Pointer: 10"
                          u"\r\n1-10|3-30|5-50\r\n";
  EXPECT_EQ(StringToUtf8(File().DumpIndex(0, true)), StringToUtf8(Want));
  const std::string Short = StringToUtf8(File().DumpIndex(0, false));
  EXPECT_EQ(Short.find("2-20"), std::string::npos);

  // Many pages: the root first, then its children, every row once.
  Open({{u"ByD", itIndex, test::DColumn, false}});
  Fill(1, 120);
  File().SetIndexNumber(0);
  const std::string Text = StringToUtf8(File().DumpIndex(0, true));
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // dump begins with the root page.
  EXPECT_EQ(Text.rfind("\r\n\r\nRoot Page # " + std::to_string(File().GetRootNumber()), 0), 0u);
  // The external pages' entries name rows; the internal ones name pages.
  std::string Leaves;
  // Cuts the dump at each page title and keeps the pieces whose title has "External " just before
  // it. Lines such as "Prior Page #: 0" do not match, since a colon follows the number sign.
  for (size_t At = Text.find("Page # "); At != std::string::npos;) {
    const size_t Next = Text.find("Page # ", At + 1);
    if (At >= 9 && Text.compare(At - 9, 9, "External ") == 0)
      Leaves += Text.substr(At, Next == std::string::npos ? std::string::npos : Next - At);
    At = Next;
  }
  for (int32_t Row = 1; Row <= 120; ++Row) {
    const std::string Entry = std::to_string(Row) + "-" + std::to_string(Row);
    size_t Count = 0;
    // The characters on both sides must be separators, because a plain search for "1-1" would also
    // hit inside "11-11". Leaves starts with a page title, so an entry is never at position 0 and
    // At - 1 stays in range.
    for (size_t At = Leaves.find(Entry); At != std::string::npos; At = Leaves.find(Entry, At + 1))
      if ((Leaves[At - 1] == '|' || Leaves[At - 1] == '\n') &&
          (Leaves[At + Entry.size()] == '|' || Leaves[At + Entry.size()] == '\r'))
        ++Count;
    EXPECT_EQ(Count, 1u) << Row;
  }
}

TEST_F(IndexFile, StatisticsOnSpaceMatchTheTree) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  EXPECT_EQ(File().CalculateSpace(0), 0);
  Fill(1, 200);
  File().SetIndexNumber(0);
  // The total takes in one page beyond the internal and external counters. Used and slack bytes
  // together must fill all these pages exactly.
  const int32_t Pages = File().GetInternalPages() + File().GetExternalPages() + 1;
  EXPECT_EQ(File().CalculateSpace(0) + File().CalculateSlackSpace(0), Pages * 128);
  EXPECT_EQ(File().CalculateInternalPages(0), File().GetInternalPages());
  // Guards the comparison above from passing on a tree so small that both sides are zero.
  EXPECT_GT(File().GetInternalPages(), 0);
}

TEST_F(IndexFile, VerifyRepairsWrongCountsWithoutAskingForARebuild) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}});
  Fill(1, 80);
  File().SetIndexNumber(1);
  const TORVIndexHeader Right = File().GetIndexHeader(1);
  // Only the counters in the record are made wrong; the tree stays intact. That is why repair can
  // correct them by counting and neither index has to be marked for rebuild.
  File().SetExternalKeys(Right.ExternalKeys + 5);
  File().SetInternalPages(Right.InternalPages + 2);
  File().Write(true);
  EXPECT_TRUE(VerifyFile(true));
  EXPECT_TRUE(Logged("Invalid external index page key count (" + std::to_string(Right.ExternalKeys + 5) + ")"));
  EXPECT_TRUE(Logged("Invalid internal index page count (" + std::to_string(Right.InternalPages + 2) + ")"));
  EXPECT_TRUE(Logged("Verification error for the index ByD in the Orders table file"));
  EXPECT_FALSE(Indexes().GetIndex(0)->GetRequiresRebuild());
  EXPECT_FALSE(Indexes().GetIndex(1)->GetRequiresRebuild());
  EXPECT_EQ(File().GetIndexHeader(1).ExternalKeys, Right.ExternalKeys);
  EXPECT_EQ(File().GetIndexHeader(1).InternalPages, Right.InternalPages);
  File().Write(true);
  EXPECT_FALSE(VerifyFile(false));
  EXPECT_EQ(Scan(1).size(), 80u);
}

TEST_F(IndexFile, VerifyOfALoopingFreeChainMarksEveryIndexForRebuild) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}});
  Fill(1, 120);
  // The drop supplies the free chain that the test then bends into a loop.
  ASSERT_TRUE(File().DropIndex(0));
  std::unique_ptr<TORVConfigObject> Dropped(Indexes().GetIndex(0));
  Indexes().Delete(0);
  Open({{u"ByD", itIndex, test::DColumn, false}});
  // The head's successor points back at the head.
  const int32_t Head = File().GetNextFreeNumber();
  TORVIndexPage* First = File().GetPage(Head);
  const int32_t Second = First->GetNextNumber();
  File().PutPage(First);
  // A next number of 0 ends the chain, so the loop needs at least two free pages.
  ASSERT_NE(Second, 0);
  TORVIndexPage* Loop = File().GetPage(Second);
  Loop->SetNextNumber(Head);
  File().PutPage(Loop);
  File().Write(true);

  EXPECT_TRUE(VerifyFile(false));
  EXPECT_TRUE(Logged("Recursive next index page pointer (" + std::to_string(Head) + ")"));
  EXPECT_TRUE(Indexes().GetIndex(0)->GetRequiresRebuild());
  File().SetIndexNumber(0);
  // Without repair the index is marked for rebuild but its root is left in place. The repairing
  // run below also clears the root, and after the write the file has no pages left.
  EXPECT_NE(File().GetRootNumber(), 0);

  EXPECT_TRUE(VerifyFile(true));
  EXPECT_TRUE(Indexes().GetIndex(0)->GetRequiresRebuild());
  EXPECT_EQ(File().GetRootNumber(), 0);
  File().Write(true);
  EXPECT_EQ(File().GetLastNumber(), 0);
}

TEST_F(IndexFile, VerifyReportsATreeThatLostAnEntryOfItsParent) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  Fill(1, 100);
  File().SetIndexNumber(0);
  // An internal entry that no longer repeats its child's first entry.
  TORVIndexPage* Root = File().GetPage(File().GetRootNumber());
  TORVIndexKey Key(CharacterSet(), Indexes().GetIndex(0));
  Key.SetIndexPage(Root);
  Key.MoveTo(1);
  // Values of u are multiples of 3, so adding 1 gives a key that no row has, yet one still below
  // the next entry. The order within the root holds, and only the match with the child breaks.
  Key.GetItems(0)->SetAsInteger(Key.GetItems(0)->GetAsInteger() + 1);
  // The value was changed through the key object and not through the page, so the page is marked
  // as modified by hand for Write to store it.
  Root->SetModified(true);
  File().PutPage(Root);
  File().Write(true);
  EXPECT_TRUE(VerifyFile(false));
  EXPECT_TRUE(Logged("key value ("));
  EXPECT_TRUE(Indexes().GetIndex(0)->GetRequiresRebuild());
}

TEST_F(IndexFile, AStoppedDropLeavesTheFileAsItWas) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}});
  Fill(1, 300);
  // Everything is written before the snapshot, so a later difference in the bytes could only come
  // from the stopped drop.
  File().Write(true);
  const std::string Before = FileBytes();
  const TORVIndexHeader Header = File().GetIndexHeader(1);
  int32_t Calls = 0;
  // The first two progress calls let the drop go on and the third stops it, so it is interrupted
  // after work has begun and not at its first report.
  Manager().Session().SetOnProgress([&](int32_t /*PercentDone*/, bool& Continue) { Continue = ++Calls < 3; });
  Manager().Session().StartProgress();
  EXPECT_FALSE(File().DropIndex(1));
  Manager().Session().EndProgress();
  EXPECT_GE(Calls, 3);
  // Writing again after the stop would bring out any page or header change the drop had left
  // behind in memory.
  File().Write(true);
  EXPECT_EQ(FileBytes(), Before);
  ASSERT_EQ(File().GetIndexCount(), 2);
  EXPECT_EQ(File().GetIndexHeader(1).RootNumber, Header.RootNumber);
  EXPECT_EQ(File().GetIndexHeader(1).ExternalKeys, 300);
  EXPECT_EQ(Scan(1).size(), 300u);
  EXPECT_FALSE(VerifyFile(false));
}

}  // namespace
}  // namespace orv
