#include "storage/orvindexpage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "storage/orvindexkey.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"
#include "tests/storage/orvindextestfiles.h"
#include "tests/support/orvindexfakes.h"

namespace orv {
namespace {

// One entry: key value, row ID and number.
struct TPageEntry {
  int32_t N;
  int32_t RowID;
  int32_t Number;
  bool operator==(const TPageEntry&) const = default;
};

// A page that counts the statistics changes it reports.
class TCountingPage : public TORVIndexPage {
 public:
  using TORVIndexPage::TORVIndexPage;
  using TORVIndexPage::Load;
  using TORVIndexPage::Save;
  void Load() {
    GetBufferStream().SetPosition(0);
    Load(GetBufferStream());
  }
  void Save() {
    GetBufferStream().SetPosition(0);
    Save(GetBufferStream());
  }
  int32_t ExternalKeys = 0;
  int32_t InternalKeys = 0;

 protected:
  void AdjustExternalKeys(int32_t Delta) override { ExternalKeys += Delta; }
  void AdjustInternalKeys(int32_t Delta) override { InternalKeys += Delta; }
};

// Pages of one integer index.
class IndexPageTest : public ::testing::Test {
 protected:
  void Use(int32_t IndexType, int32_t PageSize = 512) {
    Index = Columns.MakeIndex(IndexType, {0});
    Session = std::make_unique<test::TIndexFileSession>(CharacterSetAnsi, PageSize);
    Page = NewPage();
    Key = std::make_unique<TORVIndexKey>(CharacterSetAnsi, Index.get());
    Key->SetIndexPage(Page.get());
  }
  // An external page of an index on the number column at Position.
  void UseNumberColumn(int32_t IndexType, int32_t Position, bool Descending, int32_t PageSize) {
    Index = Columns.MakeIndex(IndexType, {Position}, {Descending});
    Session = std::make_unique<test::TIndexFileSession>(CharacterSetAnsi, PageSize);
    Page = NewPage();
    Page->SetPageType(ptExternal);
    Key = std::make_unique<TORVIndexKey>(CharacterSetAnsi, Index.get());
    Key->SetIndexPage(Page.get());
  }
  // Values as the entry of row RowID (numbered RowID x 10), RowID then
  // moving on to the next row.
  void InsertValues(TTestKeyValues& Values, int32_t& RowID) {
    Values.RowID(RowID);
    TORVIndexKey InsertKey(CharacterSetAnsi, Index.get());
    Page->InsertKey(Values.Key, RowID * 10, InsertKey);
    ++RowID;
  }
  std::unique_ptr<TCountingPage> NewPage() {
    return std::make_unique<TCountingPage>(Session->File.get(), Index.get());
  }
  void Insert(TORVIndexPage& Into, int32_t N, int32_t RowID, int32_t Number) {
    TTestKeyValues Values(CharacterSetAnsi, Index.get());
    Values.Integer(N).RowID(RowID);
    TORVIndexKey InsertKey(CharacterSetAnsi, Index.get());
    Into.InsertKey(Values.Key, Number, InsertKey);
    Into.CheckInvariants();
  }
  void Insert(int32_t N, int32_t RowID) { Insert(*Page, N, RowID, RowID * 10); }
  std::vector<TPageEntry> Entries(TORVIndexPage& Of) {
    std::vector<TPageEntry> Result;
    TORVIndexKey Walk(CharacterSetAnsi, Index.get());
    Walk.SetIndexPage(&Of);
    if (Of.GetKeyCount() == 0) return Result;
    Walk.First();
    do Result.push_back({Walk.GetItems(0)->GetAsInteger(), Walk.GetRowID(), Walk.GetNumber()});
    while (Walk.Next());
    return Result;
  }
  std::unique_ptr<TTestKeyValues> Search(int32_t N, int32_t RowID = 0) {
    auto Values = std::make_unique<TTestKeyValues>(CharacterSetAnsi, Index.get());
    Values->Integer(N).RowID(RowID);
    return Values;
  }

  TTestIndexColumns Columns{CharacterSetAnsi};
  std::unique_ptr<TORVIndex> Index;
  std::unique_ptr<TCountingPage> Page;
  std::unique_ptr<TORVIndexKey> Key;
  std::unique_ptr<test::TIndexFileSession> Session;
};

TEST_F(IndexPageTest, InsertKeepsEntriesInKeyThenRowOrder) {
  for (int32_t IndexType : {itIndex, itPrimaryKey}) {
    SCOPED_TRACE(IndexType);
    Use(IndexType);
    const bool Unique = IndexType == itPrimaryKey;
    std::vector<TPageEntry> Expected;
    std::mt19937 Random(7);
    std::vector<std::pair<int32_t, int32_t>> Keys;
    for (int32_t N = 0; N < 12; ++N)
      for (int32_t RowID = 1; RowID <= (Unique ? 1 : 3); ++RowID) Keys.emplace_back(N * 2, N * 10 + RowID);
    std::shuffle(Keys.begin(), Keys.end(), Random);
    for (auto [N, RowID] : Keys) Insert(N, RowID);
    std::sort(Keys.begin(), Keys.end());
    for (auto [N, RowID] : Keys) Expected.push_back({N, Unique ? 0 : RowID, RowID * 10});
    EXPECT_EQ(Entries(*Page), Expected);
    EXPECT_EQ(Page->GetRowCount(), static_cast<int32_t>(Keys.size()));
    EXPECT_EQ(Page->GetKeyCount(), 12);
    EXPECT_EQ(Page->ExternalKeys, static_cast<int32_t>(Keys.size()));
    EXPECT_TRUE(Page->GetModified());

    // Deleting every entry in another random order empties the page.
    std::shuffle(Keys.begin(), Keys.end(), Random);
    for (auto [N, RowID] : Keys) {
      auto Values = Search(N, RowID);
      ASSERT_EQ(Page->SearchKey(Values->Key, *Key), 0);
      Page->DeleteKey(*Key);
      Page->CheckInvariants();
      Expected.erase(std::find(Expected.begin(), Expected.end(), TPageEntry{N, Unique ? 0 : RowID, RowID * 10}));
      EXPECT_EQ(Entries(*Page), Expected);
    }
    EXPECT_EQ(Page->GetTotalPageSize(), Page->GetHeaderSize());
    EXPECT_EQ(Page->ExternalKeys, 0);
  }
}

TEST_F(IndexPageTest, NewSmallestEntryGoesToSlotZeroRowZero) {
  Use(itIndex);
  Insert(5, 50);
  Insert(5, 40);
  Insert(1, 99);
  TORVIndexKey InsertKey(CharacterSetAnsi, Index.get());
  auto Values = Search(0, 7);
  Page->InsertKey(Values->Key, 70, InsertKey);
  EXPECT_EQ(InsertKey.GetKeyIndex(), 0);
  EXPECT_EQ(InsertKey.GetRowIndex(), 0);
  EXPECT_EQ(Entries(*Page), (std::vector<TPageEntry>{{0, 7, 70}, {1, 99, 990}, {5, 40, 400}, {5, 50, 500}}));
}

// A slot opened between two keys held the bytes of its neighbour; a key
// built from fewer values than the index has must not inherit them.
TEST_F(IndexPageTest, InsertedSlotKeepsNothingOfItsNeighbour) {
  for (int32_t IndexType : {itIndex, itPrimaryKey}) {
    SCOPED_TRACE(IndexType);
    Use(IndexType);
    Index = Columns.MakeIndex(IndexType, {0, 1});
    Page = NewPage();
    TORVIndexKey InsertKey(CharacterSetAnsi, Index.get());
    for (int32_t N : {1, 3}) {
      TTestKeyValues Full(CharacterSetAnsi, Index.get());
      Full.Integer(N).Text(u"name").RowID(N);
      Page->InsertKey(Full.Key, N, InsertKey);
    }
    TTestKeyValues Short(CharacterSetAnsi, Index.get());
    Short.Integer(2).RowID(2);
    Page->InsertKey(Short.Key, 2, InsertKey);
    InsertKey.MoveTo(1);
    EXPECT_EQ(InsertKey.GetItems(0)->GetAsInteger(), 2);
    EXPECT_TRUE(InsertKey.GetItems(1)->GetNull());
    Page->CheckInvariants();
  }
}

TEST_F(IndexPageTest, DuplicatesRaiseTheCorruptionErrorExceptInATextIndex) {
  Use(itPrimaryKey);
  Insert(3, 1);
  EXPECT_EQ(test::ErrorOf([&] { Insert(3, 2); }),
            "601 The table Orders is corrupt (The index idx contains duplicate keys)");
  EXPECT_EQ(Page->GetRowCount(), 1);

  Use(itIndex);
  Insert(3, 1);
  Insert(3, 2);
  EXPECT_EQ(test::ErrorOf([&] { Insert(3, 1); }),
            "601 The table Orders is corrupt (The index idx contains duplicate keys)");
  EXPECT_EQ(Page->GetRowCount(), 2);
  // Builds that remove duplicate rows tell the refusal apart by its kind,
  // since a damaged page raises the same code.
  EXPECT_THROW(Insert(3, 1), EORVDuplicateKeyException);

  // A word that occurs twice in one row is indexed once.
  Index = Columns.MakeIndex(itTextIndex, {1});
  Page = NewPage();
  TORVIndexKey WordKey(CharacterSetAnsi, Index.get());
  for (int32_t Time = 0; Time < 2; ++Time) {
    TTestKeyValues Word(CharacterSetAnsi, Index.get());
    Word.Text(u"fox").RowID(4);
    Page->InsertKey(Word.Key, 4, WordKey);
  }
  EXPECT_EQ(Page->GetRowCount(), 1);
  EXPECT_EQ(Page->ExternalKeys, 1);
}

// Keys 10, 20 (rows 1, 2), 30; the searches of a leaf end on the first
// entry not less than the values, those of an internal page one entry
// back.
TEST_F(IndexPageTest, SearchesEndWhereTheTreeNeedsThem) {
  Use(itIndex);
  auto Internal = NewPage();
  Internal->SetPageType(ptInternal);
  Page->SetPageType(ptExternal);
  for (TORVIndexPage* Of : {static_cast<TORVIndexPage*>(Page.get()), static_cast<TORVIndexPage*>(Internal.get())}) {
    Insert(*Of, 10, 1, 10);
    Insert(*Of, 20, 1, 10);
    Insert(*Of, 20, 2, 20);
    Insert(*Of, 30, 1, 10);
  }
  enum TSearch { sSearch, sSearchNext, sPartial, sNextPartial, sRangeStart, sRangeEnd, sKey };
  struct TCase {
    TSearch Kind;
    bool External;
    int32_t N;
    int32_t RowID;
    int32_t Result;
    int32_t KeyIndex;
    int32_t RowIndex;
  };
  const TCase Cases[] = {
      {sSearch, true, 20, 0, 0, 1, 0},       {sSearch, true, 15, 0, 1, 1, 0},     {sSearch, true, 35, 0, -1, 2, 0},
      {sSearch, false, 15, 0, -1, 0, 0},      {sSearch, false, 20, 0, 0, 1, 0},    {sSearchNext, true, 20, 0, 1, 2, 0},
      {sSearchNext, false, 25, 0, 1, 1, 1},  {sPartial, true, 20, 0, 0, 1, 0},    {sPartial, false, 20, 0, -1, 0, 0},
      {sNextPartial, true, 20, 0, 1, 2, 0},  {sRangeStart, true, 20, 0, 0, 1, 0}, {sRangeStart, false, 20, 0, -1, 0, 0},
      {sRangeEnd, true, 20, 0, 1, 1, 1},     {sRangeEnd, true, 5, 0, 1, 0, 0},    {sKey, true, 20, 2, 0, 1, 1},
      {sKey, true, 20, 3, -1, 2, 0},         {sKey, false, 25, 0, 1, 1, 1},       {sKey, true, 30, 1, 0, 2, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "search " << Case.Kind << " of " << Case.N << "/" << Case.RowID
                                    << (Case.External ? " external" : " internal"));
    TORVIndexPage* Of = Case.External ? static_cast<TORVIndexPage*>(Page.get()) : Internal.get();
    Key->SetIndexPage(Of);
    auto Values = Search(Case.N, Case.RowID);
    int32_t Result = 0;
    switch (Case.Kind) {
      case sSearch: Result = Of->Search(Values->Key, false, *Key); break;
      case sSearchNext: Result = Of->SearchNext(Values->Key, false, *Key); break;
      case sPartial: Result = Of->SearchPartial(Values->Key, 0, false, *Key, false); break;
      case sNextPartial: Result = Of->SearchNextPartial(Values->Key, 0, false, *Key, false); break;
      case sRangeStart: Result = Of->SearchRangeStartKey(Values->Key, *Key); break;
      case sRangeEnd: Result = Of->SearchRangeEndKey(Values->Key, *Key); break;
      case sKey: Result = Of->SearchKey(Values->Key, *Key); break;
    }
    EXPECT_EQ(Result, Case.Result);
    EXPECT_EQ(Key->GetKeyIndex(), Case.KeyIndex);
    EXPECT_EQ(Key->GetRowIndex(), Case.RowIndex);
  }
}

TEST_F(IndexPageTest, SequentialAndBinaryPartialSearchesAgree) {
  Use(itIndex);
  for (int32_t N = 0; N < 20; N += 2) Insert(N, 1);
  for (int32_t N = -1; N <= 20; ++N) {
    auto Values = Search(N);
    TORVIndexKey Sequential(CharacterSetAnsi, Index.get());
    Sequential.SetIndexPage(Page.get());
    EXPECT_EQ(Page->SearchPartial(Values->Key, 0, false, *Key, false),
              Page->SearchPartial(Values->Key, 0, false, Sequential, true));
    EXPECT_EQ(Key->GetKeyIndex(), Sequential.GetKeyIndex()) << N;
  }
}

// A binary search over one number column reads the search value once and
// compares the slots' images: at every slot it must answer as the key's
// own comparison does, for each number width, either direction, NULLs on
// either side and values beyond the smaller types' ranges; and the searches
// must end where the slot-by-slot search ends.
TEST_F(IndexPageTest, NumberColumnSearchesAnswerAsTheKeysComparison) {
  struct TColumn {
    int32_t Position;
    int32_t DataType;
    std::vector<int64_t> Stored;
  };
  const TColumn Columns[] = {
      {0, dtInteger, {-2147483647 - 1, -70000, -3, 0, 5, 70000, 2147483647}},
      {3, dtBigInt, {-(int64_t{1} << 40), -4294967296, -1, 0, 2, 4294967297, int64_t{1} << 40}},
      {4, dtSmallInt, {-32768, -300, -1, 0, 7, 300, 32767}},
  };
  for (const TColumn& Column : Columns)
    for (bool Descending : {false, true})
      for (int32_t IndexType : {itIndex, itUnique}) {
        SCOPED_TRACE(testing::Message() << "type " << Column.DataType << (Descending ? " descending" : "")
                                        << " index type " << IndexType);
        UseNumberColumn(IndexType, Column.Position, Descending, 512);
        int32_t RowID = 1;
        if (IndexType == itIndex) {
          TTestKeyValues Null(CharacterSetAnsi, Index.get());
          InsertValues(Null.Null(Column.DataType), RowID);
          Page->CheckInvariants();
        }
        for (int64_t Stored : Column.Stored) {
          TTestKeyValues Values(CharacterSetAnsi, Index.get());
          InsertValues(Values.Number(Column.DataType, Stored), RowID);
          Page->CheckInvariants();
        }
        std::vector<std::unique_ptr<TTestKeyValues>> Searches;
        Searches.push_back(std::make_unique<TTestKeyValues>(CharacterSetAnsi, Index.get()));
        Searches.back()->Null(Column.DataType);
        for (int64_t Stored : Column.Stored)
          for (int64_t Near : {Stored - 1, Stored, Stored + 1}) {
            if (Column.DataType == dtSmallInt && (Near < -32768 || Near > 32767)) continue;
            if (Column.DataType == dtInteger && (Near < INT32_MIN || Near > INT32_MAX)) continue;
            Searches.push_back(std::make_unique<TTestKeyValues>(CharacterSetAnsi, Index.get()));
            Searches.back()->Number(Column.DataType, Near);
          }
        // NULL sorts first, then the numbers; a descending column reverses
        // both.
        auto Expected = [&](TORVValue& Stored, TORVValue& Sought) {
          int32_t Result = 0;
          if (Stored.GetNull() || Sought.GetNull())
            Result = Stored.GetNull() == Sought.GetNull() ? 0 : (Stored.GetNull() ? -1 : 1);
          else if (Stored.GetAsLargeInt() != Sought.GetAsLargeInt())
            Result = Stored.GetAsLargeInt() < Sought.GetAsLargeInt() ? -1 : 1;
          return Descending ? -Result : Result;
        };
        for (int32_t Slot = 1; Slot < Page->GetKeyCount(); ++Slot) {
          TORVIndexKey Before(CharacterSetAnsi, Index.get());
          Before.SetIndexPage(Page.get());
          Before.MoveTo(Slot - 1);
          Key->MoveTo(Slot);
          EXPECT_LE(Expected(*Before.GetItems(0), *Key->GetItems(0)), 0) << "slot " << Slot;
        }
        for (auto& Search : Searches) {
          TORVIndexKey::TORVFixedProbe Probe;
          ASSERT_TRUE(Key->PrepareFixedProbe(Search->Key, Probe));
          for (int32_t Slot = 0; Slot < Page->GetKeyCount(); ++Slot) {
            Key->MoveTo(Slot);
            const int32_t Answer = Expected(*Key->GetItems(0), *Search->Key.GetItems(0));
            EXPECT_EQ(Probe.Compare(Key->PageData(Key->GetPageOffset(), Key->GetKeySize())), Answer) << "slot " << Slot;
            EXPECT_EQ(Key->Compare(Search->Key, 0, false), Answer) << "slot " << Slot;
          }
          TORVIndexKey Sequential(CharacterSetAnsi, Index.get());
          Sequential.SetIndexPage(Page.get());
          EXPECT_EQ(Page->SearchPartial(Search->Key, 0, false, *Key, false),
                    Page->SearchPartial(Search->Key, 0, false, Sequential, true));
          EXPECT_EQ(Key->GetKeyIndex(), Sequential.GetKeyIndex());
          EXPECT_EQ(Page->SearchNextPartial(Search->Key, 0, false, *Key, false),
                    Page->SearchNextPartial(Search->Key, 0, false, Sequential, true));
          EXPECT_EQ(Key->GetKeyIndex(), Sequential.GetKeyIndex());
          // An exact search stops on the equal slot, or beside where the
          // values would go.
          const int32_t Found = Page->Search(Search->Key, false, *Key);
          const int32_t Partial = Page->SearchPartial(Search->Key, 0, false, Sequential, true);
          EXPECT_EQ(Found == 0, Partial == 0);
          if (Found == 0) {
            EXPECT_EQ(Key->GetKeyIndex(), Sequential.GetKeyIndex());
          }
        }
      }
}

// Exact searches of one number column on pages of seeded keys, a slot
// by slot reading of the page as the model: a key present is found on its
// slot (and a row of it on its entry), an absent one leaves the leaf's
// search on the first slot above it, or on the last slot when none is
// above; for both widths the binary search reads straight from the slots,
// either direction, with a NULL key below every number.
TEST_F(IndexPageTest, SeededExactNumberSearchesEndOnTheModelsSlot) {
  const uint32_t Seed = test::TestSeed(30517);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  struct TColumn {
    int32_t Position;
    int32_t DataType;
    int64_t Low;
    int64_t High;
  };
  const TColumn Columns[] = {{0, dtInteger, INT32_MIN, INT32_MAX},
                             {3, dtBigInt, -(int64_t{1} << 40), int64_t{1} << 40},
                             {4, dtSmallInt, INT16_MIN, INT16_MAX}};
  for (const TColumn& Column : Columns)
    for (bool Descending : {false, true})
      for (int32_t IndexType : {itIndex, itUnique})
        for (int32_t Round = 0; Round < 4; ++Round) {
          SCOPED_TRACE(testing::Message() << "type " << Column.DataType << (Descending ? " descending" : "")
                                          << " index type " << IndexType << " round " << Round);
          UseNumberColumn(IndexType, Column.Position, Descending, 4096);
          // Small gaps between keys, so that the values beside them are
          // searched too; every key count from none to many slots.
          std::uniform_int_distribution<int64_t> Start(Column.Low / 2, Column.High / 2);
          std::uniform_int_distribution<int32_t> Gap(2, 9);
          std::uniform_int_distribution<int32_t> Count(0, 70);
          std::vector<int64_t> Stored;
          for (int64_t Value = Start(Random), Left = Count(Random); Left > 0; --Left, Value += Gap(Random))
            Stored.push_back(Value);
          const bool WithNull = IndexType == itIndex && Random() % 2 == 0;
          int32_t RowID = 1;
          if (WithNull) {
            TTestKeyValues Null(CharacterSetAnsi, Index.get());
            InsertValues(Null.Null(Column.DataType), RowID);
          }
          for (int64_t Value : Stored) {
            const int32_t Rows = IndexType == itIndex ? 1 + static_cast<int32_t>(Random() % 3) : 1;
            for (int32_t Row = 0; Row < Rows; ++Row) {
              TTestKeyValues Values(CharacterSetAnsi, Index.get());
              InsertValues(Values.Number(Column.DataType, Value), RowID);
            }
          }
          Page->CheckInvariants();
          if (Page->GetKeyCount() == 0) continue;
          // The model: each slot's value read slot by slot, in page order.
          std::vector<std::pair<bool, int64_t>> Slots;
          TORVIndexKey Walk(CharacterSetAnsi, Index.get());
          Walk.SetIndexPage(Page.get());
          for (int32_t Slot = 0; Slot < Page->GetKeyCount(); ++Slot) {
            Walk.MoveTo(Slot);
            TORVValue& Item = *Walk.GetItems(0);
            Slots.emplace_back(Item.GetNull(), Item.GetNull() ? 0 : Item.GetAsLargeInt());
          }
          auto Above = [&](const std::pair<bool, int64_t>& Slot, int64_t Sought) {
            if (Slot.first) return Descending;
            return Descending ? Slot.second < Sought : Slot.second > Sought;
          };
          std::vector<int64_t> Sought;
          for (int64_t Value : Stored)
            for (int64_t Near : {Value - 1, Value, Value + 1}) Sought.push_back(Near);
          Sought.push_back(Column.Low);
          Sought.push_back(Column.High);
          for (int64_t Value : Sought) {
            SCOPED_TRACE(testing::Message() << "sought " << Value);
            TTestKeyValues Values(CharacterSetAnsi, Index.get());
            Values.Number(Column.DataType, Value);
            const bool Present = std::find(Stored.begin(), Stored.end(), Value) != Stored.end();
            const int32_t Result = Page->Search(Values.Key, false, *Key);
            const int32_t At = Key->GetKeyIndex();
            ASSERT_GE(At, 0);
            ASSERT_LT(At, Page->GetKeyCount());
            if (Present) {
              EXPECT_EQ(Result, 0);
              EXPECT_EQ(Slots[static_cast<size_t>(At)], std::make_pair(false, Value));
              continue;
            }
            EXPECT_NE(Result, 0);
            int32_t FirstAbove = 0;
            while (FirstAbove < Page->GetKeyCount() && !Above(Slots[static_cast<size_t>(FirstAbove)], Value))
              ++FirstAbove;
            if (FirstAbove == Page->GetKeyCount()) {
              EXPECT_LT(Result, 0);
              EXPECT_EQ(At, Page->GetKeyCount() - 1);
            } else {
              EXPECT_GT(Result, 0);
              EXPECT_EQ(At, FirstAbove);
            }
          }
          // The searches for the first slot not below and the first slot
          // above the values end where a slot by slot search ends, on pages
          // long enough that the binary search prefetches.
          for (int64_t Value : Sought) {
            SCOPED_TRACE(testing::Message() << "bounded " << Value);
            TTestKeyValues Values(CharacterSetAnsi, Index.get());
            Values.Number(Column.DataType, Value);
            TORVIndexKey Sequential(CharacterSetAnsi, Index.get());
            Sequential.SetIndexPage(Page.get());
            EXPECT_EQ(Page->SearchPartial(Values.Key, 0, false, *Key, false),
                      Page->SearchPartial(Values.Key, 0, false, Sequential, true));
            EXPECT_EQ(Key->GetKeyIndex(), Sequential.GetKeyIndex());
            EXPECT_EQ(Page->SearchNextPartial(Values.Key, 0, false, *Key, false),
                      Page->SearchNextPartial(Values.Key, 0, false, Sequential, true));
            EXPECT_EQ(Key->GetKeyIndex(), Sequential.GetKeyIndex());
          }
          // The search for an insert's place, which tries the last slot
          // first: an equal key is found on its slot, any other value's
          // place is the first slot above it, past the last when none is.
          for (int64_t Value : Sought) {
            SCOPED_TRACE(testing::Message() << "inserting " << Value);
            TTestKeyValues Values(CharacterSetAnsi, Index.get());
            Values.Number(Column.DataType, Value);
            Values.RowID(RowID + 1);
            const int32_t Result = Page->SearchKeyForInsert(Values.Key, *Key);
            const int32_t At = Key->GetKeyIndex();
            if (std::find(Stored.begin(), Stored.end(), Value) != Stored.end()) {
              EXPECT_EQ(Result, 0);
              ASSERT_LT(At, Page->GetKeyCount());
              EXPECT_EQ(Slots[static_cast<size_t>(At)], std::make_pair(false, Value));
              continue;
            }
            int32_t FirstAbove = 0;
            while (FirstAbove < Page->GetKeyCount() && !Above(Slots[static_cast<size_t>(FirstAbove)], Value))
              ++FirstAbove;
            EXPECT_NE(Result, 0);
            EXPECT_EQ(At, FirstAbove);
          }
          // A NULL sorts below every value: its insert goes on the NULL
          // slot, else before every slot, or past them all when the column
          // descends.
          {
            TTestKeyValues Values(CharacterSetAnsi, Index.get());
            Values.Null(Column.DataType);
            Values.RowID(RowID + 1);
            const int32_t Result = Page->SearchKeyForInsert(Values.Key, *Key);
            const int32_t At = Key->GetKeyIndex();
            if (WithNull) {
              EXPECT_EQ(Result, 0);
              ASSERT_LT(At, Page->GetKeyCount());
              EXPECT_TRUE(Slots[static_cast<size_t>(At)].first);
            } else {
              EXPECT_NE(Result, 0);
              EXPECT_EQ(At, Descending ? Page->GetKeyCount() : 0);
            }
          }
          // Every entry found by its key and row ID, as a delete finds it.
          for (int32_t Slot = 0; Slot < Page->GetKeyCount(); ++Slot) {
            Walk.MoveTo(Slot);
            do {
              TTestKeyValues Values(CharacterSetAnsi, Index.get());
              if (Slots[static_cast<size_t>(Slot)].first)
                Values.Null(Column.DataType);
              else
                Values.Number(Column.DataType, Slots[static_cast<size_t>(Slot)].second);
              Values.RowID(Walk.GetRowID());
              EXPECT_EQ(Page->SearchKey(Values.Key, *Key), 0);
              EXPECT_EQ(Key->GetNumber(), Walk.GetNumber());
            } while (Walk.Next() && Walk.GetKeyIndex() == Slot);
          }
        }
}

TEST_F(IndexPageTest, EmptyPageSearchRaisesTheCorruptionError) {
  Use(itIndex);
  auto Values = Search(1);
  EXPECT_EQ(test::ErrorOf([&] { Page->Search(Values->Key, false, *Key); }),
            "601 The table Orders is corrupt (The index page is empty)");
  try {
    Page->Search(Values->Key, false, *Key);
  } catch (const EORVDuplicateKeyException&) {
    ADD_FAILURE() << "a damaged page raised the duplicate refusal";
  } catch (const EORVException&) {
  }
  EXPECT_THROW(Page->GetReadAhead(*Key, 1, 4), EORVException);
  EXPECT_EQ(Page->SearchKeyForInsert(Values->Key, *Key), 0);
}

TEST_F(IndexPageTest, ReadAheadCountsConsecutiveNumbers) {
  Use(itPrimaryKey);
  // Numbers 10, 20, 30, 40, 60 on keys 1 .. 5.
  const int32_t Numbers[] = {1, 2, 3, 4, 6};
  for (int32_t N = 1; N <= 5; ++N) Insert(*Page, N, 1, Numbers[N - 1]);
  Key->MoveTo(0);
  EXPECT_EQ(Page->GetReadAhead(*Key, 1, 10), 4);
  Key->MoveTo(1);
  EXPECT_EQ(Page->GetReadAhead(*Key, 1, 2), 2);
  Key->MoveTo(3);
  EXPECT_EQ(Page->GetReadAhead(*Key, -1, 10), 4);
}

// Seeded pages whose entries carry runs of consecutive numbers broken at
// random, in a unique index and in one whose keys share rows: from every
// entry, in both directions and for several limits, the read-ahead is the
// length of the run the model's entry order gives, however a run crosses
// from one key's rows to the next.
TEST_F(IndexPageTest, SeededReadAheadFollowsTheRunsOfTheEntryOrder) {
  const uint32_t Seed = test::TestSeed(7919);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  for (int32_t IndexType : {itIndex, itPrimaryKey}) {
    SCOPED_TRACE(IndexType);
    for (int32_t Round = 0; Round < 4; ++Round) {
      Use(IndexType, 4096);
      const bool Shared = IndexType == itIndex;
      std::vector<TPageEntry> Model;
      int32_t RowID = 0;
      for (int32_t N = 0; N < 60; ++N) {
        // The last key holds several rows, so that runs reach the page's
        // end through a shared key.
        const int32_t Rows =
            Shared && (N == 59 || Random() % 3 == 0) ? 2 + static_cast<int32_t>(Random() % 3) : 1;
        for (int32_t Row = 0; Row < Rows; ++Row) Model.push_back({N, ++RowID, 0});
      }
      // Entry order is key then row ID; numbers follow it with breaks,
      // none in the first round, whose one run ends at the page's end.
      int32_t Number = 1 + static_cast<int32_t>(Random() % 50);
      for (TPageEntry& Entry : Model) {
        if (Round > 0 && Random() % 5 == 0) Number += Random() % 2 == 0 ? 2 + static_cast<int32_t>(Random() % 9) : -30;
        Entry.Number = Number++;
      }
      std::vector<TPageEntry> Order = Model;
      std::shuffle(Order.begin(), Order.end(), Random);
      for (const TPageEntry& Entry : Order) Insert(*Page, Entry.N, Entry.RowID, Entry.Number);
      // A unique page keeps no row IDs.
      if (!Shared)
        for (TPageEntry& Entry : Model) Entry.RowID = 0;
      ASSERT_EQ(Entries(*Page), Model);
      const int32_t Count = static_cast<int32_t>(Model.size());
      auto Run = [&](int32_t From, int32_t Step, int32_t Max) {
        int32_t Length = 0;
        while (Length < Max && From + Step * Length >= 0 && From + Step * Length < Count &&
               Model[static_cast<size_t>(From + Step * Length)].Number == Model[static_cast<size_t>(From)].Number + Step * Length)
          ++Length;
        return Length;
      };
      Key->First();
      for (int32_t Place = 0; Place < Count; ++Place) {
        for (int32_t Direction : {1, -1})
          for (int32_t Max : {0, 1, 3, 17, 1000}) {
            TORVIndexKey Probe(CharacterSetAnsi, Index.get());
            Probe.SetIndexPage(Page.get());
            Probe.MoveToKey(*Key);
            ASSERT_EQ(Page->GetReadAhead(Probe, Direction, Max), Run(Place, Direction, Max))
                << "entry " << Place << " direction " << Direction << " limit " << Max;
          }
        if (Place + 1 < Count) {
          ASSERT_TRUE(Key->Next());
        }
      }
    }
  }
}

TEST_F(IndexPageTest, UniqueSplitOfAnOddCountKeepsTheLargerHalf) {
  Use(itPrimaryKey);
  for (int32_t N = 1; N <= 5; ++N) Insert(N, N);
  auto Right = NewPage();
  Right->SetPageType(ptExternal);
  Page->SetPageType(ptExternal);
  Page->Split(*Right);
  Page->CheckInvariants();
  Right->CheckInvariants();
  EXPECT_EQ(Entries(*Page), (std::vector<TPageEntry>{{1, 0, 10}, {2, 0, 20}, {3, 0, 30}}));
  EXPECT_EQ(Entries(*Right), (std::vector<TPageEntry>{{4, 0, 40}, {5, 0, 50}}));
  EXPECT_TRUE(Right->GetModified());
}

// One page takes copies of unique and non-unique pages in turn, as a
// navigator's position copies the pages it stands on: each copy walks,
// counts and positions as its source, whatever the page held before.
TEST_F(IndexPageTest, ACopyAnswersAsItsSourceAfterCopiesOfTheOtherKind) {
  Use(itIndex);
  std::unique_ptr<TORVIndex> UniqueIndex = Columns.MakeIndex(itPrimaryKey, {0});
  auto Fill = [&](TORVIndex* Of, int32_t Keys, int32_t RowsPerKey) {
    auto Made = std::make_unique<TCountingPage>(Session->File.get(), Of);
    TORVIndexKey InsertKey(CharacterSetAnsi, Of);
    for (int32_t N = 1; N <= Keys; ++N)
      for (int32_t RowID = 1; RowID <= RowsPerKey; ++RowID) {
        TTestKeyValues Values(CharacterSetAnsi, Of);
        Values.Integer(N * 3).RowID(RowID);
        Made->InsertKey(Values.Key, N * 100 + RowID, InsertKey);
      }
    return Made;
  };
  // Every entry with its slot, row position and the position read back.
  auto Walk = [](TORVIndexPage& Of) {
    std::vector<std::vector<int32_t>> Result;
    TORVIndexKey Key(CharacterSetAnsi, Of.GetOwnerIndex());
    Key.SetIndexPage(&Of);
    if (Of.GetKeyCount() == 0) return Result;
    Key.First();
    do {
      const int32_t Position = Of.GetRowCountForKey(Key);
      int32_t KeyIndex = -1;
      int32_t RowIndex = -1;
      Of.GetPositionForRowCount(Position, KeyIndex, RowIndex);
      Result.push_back({Key.GetItems(0)->GetAsInteger(), Key.GetRowID(), Key.GetNumber(), Key.GetKeyIndex(),
                        Key.GetRowIndex(), Position, KeyIndex, RowIndex});
    } while (Key.Next());
    return Result;
  };
  const std::unique_ptr<TCountingPage> Sources[] = {Fill(Index.get(), 5, 3), Fill(UniqueIndex.get(), 9, 1),
                                                    Fill(Index.get(), 2, 4), Fill(UniqueIndex.get(), 3, 1),
                                                    Fill(Index.get(), 7, 2)};
  auto Target = NewPage();
  for (size_t Step = 0; Step < std::size(Sources); ++Step) {
    SCOPED_TRACE(Step);
    TCountingPage& Source = *Sources[Step];
    Target->Assign(Source);
    Target->CheckInvariants();
    EXPECT_TRUE(Target->Compare(Source));
    EXPECT_EQ(Target->GetUniqueKeys(), Source.GetUniqueKeys());
    EXPECT_EQ(Target->GetTotalPageSize(), Source.GetTotalPageSize());
    EXPECT_EQ(Walk(*Target), Walk(Source));
  }
}

// Row entries decide a non-unique split; a key whose rows straddle the
// point is in both pages with its rows divided.
TEST_F(IndexPageTest, NonUniqueSplitDividesAStraddlingKey) {
  Use(itIndex);
  Insert(1, 1);
  for (int32_t RowID = 1; RowID <= 4; ++RowID) Insert(2, RowID);
  Insert(3, 1);
  auto Right = NewPage();
  Page->Split(*Right);
  Page->CheckInvariants();
  Right->CheckInvariants();
  EXPECT_EQ(Entries(*Page), (std::vector<TPageEntry>{{1, 1, 10}, {2, 1, 10}, {2, 2, 20}}));
  EXPECT_EQ(Entries(*Right), (std::vector<TPageEntry>{{2, 3, 30}, {2, 4, 40}, {3, 1, 10}}));
  EXPECT_EQ(Page->GetKeyCount(), 2);
  EXPECT_EQ(Right->GetKeyCount(), 2);
  // Statistics move with neither: the entries stay on one level.
  EXPECT_EQ(Right->ExternalKeys, 0);
}

TEST_F(IndexPageTest, SplitOfAFullPageMovesThePointUntilBothHalvesFit) {
  // Key slots of 7 bytes and rows of 8 in 72 bytes: four entries of one
  // key each fit, the fifth overflows.
  Use(itIndex, 72);
  for (int32_t N = 1; N <= 5; ++N) Insert(N, 1);
  EXPECT_TRUE(Page->GetOverflowed());
  auto Right = NewPage();
  Right->SetPageType(ptExternal);
  Page->Split(*Right);
  EXPECT_FALSE(Page->GetOverflowed());
  EXPECT_FALSE(Right->GetOverflowed());
  EXPECT_EQ(Page->GetRowCount() + Right->GetRowCount(), 5);
  EXPECT_EQ(Page->GetRowCount(), 3);
}

// Entries too large for the page size (below what the catalog allows) have
// no split point; the split is refused instead of searching forever.
TEST_F(IndexPageTest, SplitWithoutAPointWhereBothHalvesFitIsRefused) {
  Use(itIndex, 24);
  Insert(1, 1);
  Insert(2, 1);
  auto Right = NewPage();
  EXPECT_EQ(test::ErrorOf([&] { Page->Split(*Right); }),
            "601 The table Orders is corrupt (The index idx page cannot be split)");
  Page->CheckInvariants();
  EXPECT_EQ(Page->GetRowCount(), 2);
}

TEST_F(IndexPageTest, MergeWithAnEqualBoundaryKeyLeavesOneSlot) {
  Use(itIndex);
  Insert(1, 1);
  Insert(2, 1);
  Insert(2, 2);
  auto Right = NewPage();
  Insert(*Right, 2, 3, 30);
  Insert(*Right, 2, 4, 40);
  Insert(*Right, 5, 1, 10);
  // The caller adds the right page's rows of the boundary key to the left.
  Key->MoveTo(1);
  Key->IncRowCount(2);
  Right->Merge(*Page, 1);
  Page->CheckInvariants();
  Right->CheckInvariants();
  EXPECT_EQ(Entries(*Page),
            (std::vector<TPageEntry>{{1, 1, 10}, {2, 1, 10}, {2, 2, 20}, {2, 3, 30}, {2, 4, 40}, {5, 1, 10}}));
  EXPECT_EQ(Page->GetKeyCount(), 3);
  EXPECT_EQ(Right->GetKeyCount(), 0);
  EXPECT_TRUE(Right->GetModified());
}

TEST_F(IndexPageTest, UniqueMergeAppendsTheSlots) {
  Use(itPrimaryKey);
  Insert(1, 1);
  auto Right = NewPage();
  Insert(*Right, 7, 7, 70);
  Insert(*Right, 8, 8, 80);
  ASSERT_TRUE(Page->CanMerge(*Right));
  Right->Merge(*Page, 0);
  Page->CheckInvariants();
  EXPECT_EQ(Entries(*Page), (std::vector<TPageEntry>{{1, 0, 10}, {7, 0, 70}, {8, 0, 80}}));
}

TEST_F(IndexPageTest, DeletingTheOnlyRowOfTheLastKeyRemovesItsSlot) {
  Use(itIndex);
  Insert(1, 1);
  Insert(1, 2);
  Insert(9, 5);
  const int32_t Total = Page->GetTotalPageSize();
  Key->Last();
  Page->DeleteKey(*Key);
  Page->CheckInvariants();
  EXPECT_EQ(Page->GetTotalPageSize(), Total - Page->GetKeyStreamSize() - Page->GetRowStreamSize());
  EXPECT_EQ(Entries(*Page), (std::vector<TPageEntry>{{1, 1, 10}, {1, 2, 20}}));
}

// Many keys, some with one row and some with several, deleted in a seeded
// order: after every delete the page, and a copy loaded from its saved
// bytes, hold exactly the model's entries. Lone-row keys lose their slot and
// row together, the others only a row, so both ways of closing are walked
// at every slot and row position.
TEST_F(IndexPageTest, SeededDeletesOfLoneAndSharedKeysKeepThePageAsTheModel) {
  constexpr int32_t PageBytes = 4096;
  for (uint32_t Seed : {3u, 11u, 29u}) {
    SCOPED_TRACE(Seed);
    Use(itIndex, PageBytes);
    std::mt19937 Random(Seed);
    std::vector<TPageEntry> Model;
    int32_t RowID = 0;
    for (int32_t N = 0; N < 70; ++N) {
      const int32_t Rows = N % 3 == 0 ? 1 + static_cast<int32_t>(Random() % 3) : 1;
      for (int32_t Row = 0; Row < Rows; ++Row) {
        ++RowID;
        Insert(N, RowID);
        Model.push_back({N, RowID, RowID * 10});
      }
    }
    std::sort(Model.begin(), Model.end(), [](const TPageEntry& A, const TPageEntry& B) {
      return A.N != B.N ? A.N < B.N : A.RowID < B.RowID;
    });
    ASSERT_EQ(Entries(*Page), Model);
    std::vector<TPageEntry> Order = Model;
    std::shuffle(Order.begin(), Order.end(), Random);
    for (const TPageEntry& Gone : Order) {
      auto Values = Search(Gone.N, Gone.RowID);
      ASSERT_EQ(Page->SearchKey(Values->Key, *Key), 0);
      Page->DeleteKey(*Key);
      Page->CheckInvariants();
      Model.erase(std::find(Model.begin(), Model.end(), Gone));
      ASSERT_EQ(Entries(*Page), Model);
      Page->Save();
      auto Copy = NewPage();
      std::memcpy(Copy->GetBufferStream().GetMemory(), Page->GetBufferStream().GetMemory(), PageBytes);
      Copy->Load();
      Copy->CheckInvariants();
      ASSERT_EQ(Entries(*Copy), Model);
    }
    EXPECT_EQ(Page->GetTotalPageSize(), Page->GetHeaderSize());
  }
}

// Seeded inserts and deletes over keys that mostly hold one row: the page
// keeps passing between every key holding one row and some holding
// several, and after each change its row counts agree with its slots
// (CheckInvariants) and its entries with the model's.
TEST_F(IndexPageTest, SeededChangesBetweenLoneAndSharedKeysKeepTheCounts) {
  constexpr int32_t PageBytes = 4096;
  for (uint32_t Seed : {5u, 17u, 43u}) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    Use(itIndex, PageBytes);
    std::mt19937 Random(Seed);
    std::vector<TPageEntry> Model;
    int32_t RowID = 0;
    auto InsertEntry = [&](int32_t N) {
      ++RowID;
      Insert(N, RowID);
      Model.push_back({N, RowID, RowID * 10});
      std::sort(Model.begin(), Model.end(), [](const TPageEntry& A, const TPageEntry& B) {
        return A.N != B.N ? A.N < B.N : A.RowID < B.RowID;
      });
    };
    for (int32_t N = 0; N < 60; ++N) InsertEntry(N * 2);
    for (int32_t Step = 0; Step < 400; ++Step) {
      SCOPED_TRACE("step " + std::to_string(Step));
      const uint32_t Choice = Random() % 10;
      if (Model.empty() || (Choice < 4 && Model.size() < 90)) {
        // A new lone key, or now and then a second row under a key held.
        const bool Shared = !Model.empty() && Choice == 0;
        InsertEntry(Shared ? Model[Random() % Model.size()].N : static_cast<int32_t>(Random() % 200));
      } else {
        const TPageEntry Gone = Model[Random() % Model.size()];
        auto Values = Search(Gone.N, Gone.RowID);
        ASSERT_EQ(Page->SearchKey(Values->Key, *Key), 0);
        Page->DeleteKey(*Key);
        Model.erase(std::find(Model.begin(), Model.end(), Gone));
      }
      Page->CheckInvariants();
      ASSERT_EQ(Entries(*Page), Model);
    }
  }
}

TEST_F(IndexPageTest, SaveAndLoadRestoreTheHeaderAndCounts) {
  for (uint8_t PageType : {ptRootInternal, ptInternal, ptExternal, ptRootExternal}) {
    SCOPED_TRACE(static_cast<int>(PageType));
    Use(itIndex);
    Page->SetPageType(PageType);
    Page->SetNextNumber(12);
    if (PageType > ptInternal) Page->SetPriorNumber(11);
    Insert(4, 1);
    Insert(4, 2);
    Insert(6, 3);
    Page->Save();
    auto Copy = NewPage();
    std::memcpy(Copy->GetBufferStream().GetMemory(), Page->GetBufferStream().GetMemory(), 512);
    Copy->Load();
    Copy->CheckInvariants();
    EXPECT_TRUE(Copy->Compare(*Page));
    EXPECT_EQ(Copy->GetTotalPageSize(), Page->GetTotalPageSize());
    EXPECT_EQ(Entries(*Copy), Entries(*Page));
  }
}

class IndexPageFile : public test::TempFolderTest {};

// Pages are buffers of the index file: what one session writes, another
// reads back with its counts derived again.
TEST_F(IndexPageFile, PagesRoundTripThroughTheFile) {
  auto Files = test::NewSharedOSFileManager();
  TTestIndexColumns Columns(CharacterSetUnicode);
  auto Index = Columns.MakeIndex(itIndex, {1, 0});
  {
    test::TIndexFileSession Writer(CharacterSetUnicode, 256, Files.get(), FolderName());
    Writer.File->ActiveIndex = Index.get();
    Writer.File->CreateAndOpen();
    TORVIndexPage* Page = Writer.File->Get(1);
    TORVIndexKey Key(CharacterSetUnicode, Index.get());
    for (auto [Name, RowID] : {std::pair{u"pear", 3}, {u"apple", 9}, {u"pear", 1}}) {
      TTestKeyValues Values(CharacterSetUnicode, Index.get());
      Values.Text(Name).Integer(RowID).RowID(RowID);
      Page->InsertKey(Values.Key, RowID * 10, Key);
    }
    Page->SetNextNumber(0);
    Writer.File->Release(Page);
    ASSERT_TRUE(Writer.File->Write(true));
    Writer.File->Close();
  }
  test::TIndexFileSession Reader(CharacterSetUnicode, 256, Files.get(), FolderName());
  Reader.File->ActiveIndex = Index.get();
  Reader.File->Open();
  TORVIndexPage* Page = Reader.File->Get(1);
  Page->CheckInvariants();
  EXPECT_EQ(Page->GetKeyCount(), 3);
  EXPECT_EQ(Page->GetRowCount(), 3);
  TORVIndexKey Key(CharacterSetUnicode, Index.get());
  Key.SetIndexPage(Page);
  Key.First();
  std::vector<std::pair<TORVString, int32_t>> Read;
  do Read.emplace_back(Key.GetItems(0)->GetAsString(), Key.GetNumber());
  while (Key.Next());
  EXPECT_EQ(Read, (std::vector<std::pair<TORVString, int32_t>>{{u"apple", 90}, {u"pear", 10}, {u"pear", 30}}));
  Reader.File->Release(Page);
  Reader.File->Close();
}

// A damaged page is refused on load, before any slot or row beyond the
// page could be read.
TEST_F(IndexPageTest, LoadRefusesCountsBeyondThePage) {
  struct TCase {
    const char* Name;
    int32_t IndexType;
    int32_t Offset;
    std::vector<uint8_t> Bytes;
    const char* Detail;
  };
  // External page: key count at 9, first slot at 11, its row count at 16.
  const TCase Cases[] = {
      {"page type", itIndex, 4, {9}, "type 9 is invalid"},
      {"unique key count", itPrimaryKey, 9, {0xFF, 0x00}, "key count 255 exceeds"},
      {"non-unique key count", itIndex, 9, {0x20, 0x00}, "key count 32 exceeds"},
      {"row count", itIndex, 16, {0xF0, 0x00}, "row count 241 exceeds"},
      {"key without rows", itIndex, 16, {0x00, 0x00}, "has no rows"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Use(Case.IndexType, 256);
    Page->SetPageType(ptExternal);
    Insert(1, 1);
    Insert(2, 1);
    Page->Save();
    auto Damaged = NewPage();
    uint8_t* Memory = Damaged->GetBufferStream().GetMemory();
    std::memcpy(Memory, Page->GetBufferStream().GetMemory(), 256);
    std::memcpy(Memory + Case.Offset, Case.Bytes.data(), Case.Bytes.size());
    const std::string Text = test::ErrorOf([&] { Damaged->Load(); });
    EXPECT_EQ(Text.rfind("601 The table Orders is corrupt (", 0), 0u) << Text;
    EXPECT_NE(Text.find(Case.Detail), std::string::npos) << Text;
  }
}

TEST_F(IndexPageTest, StatisticsCountExternalAndInternalPagesButNotTheRoot) {
  Use(itIndex);
  Page->SetPageType(ptInternal);
  Insert(1, 1);
  // The root keeps no count of its own.
  Page->SetPageType(ptRootInternal);
  Insert(2, 1);
  EXPECT_EQ(Page->InternalKeys, 1);
  EXPECT_EQ(Page->ExternalKeys, 0);
  Key->First();
  Page->DeleteKey(*Key);
  EXPECT_EQ(Page->InternalKeys, 1);
}

// Entries added after the last one, as an appended run of rows adds them
// (a new last row of the last key or a new last key, over a two-column
// key whose text is sometimes absent, so that a new slot must not keep
// its neighbour's bytes), leave the page byte for byte as inserting them
// does, with the same counts, until the page has no room for the next.
TEST_F(IndexPageTest, AnEntryAppendedAfterTheLastIsStoredAsAnInsertStoresIt) {
  const uint32_t Seed = test::TestSeed(1215);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  Use(itIndex);
  Index = Columns.MakeIndex(itIndex, {0, 1});
  std::unique_ptr<TCountingPage> Appended = NewPage();
  std::unique_ptr<TCountingPage> Inserted = NewPage();
  for (TCountingPage* Made : {Appended.get(), Inserted.get()}) Made->SetPageType(ptExternal);
  TORVIndexKey AppendKey(CharacterSetAnsi, Index.get());
  TORVIndexKey InsertKey(CharacterSetAnsi, Index.get());
  auto ValuesOf = [&](int32_t N, bool Named, int32_t RowID) {
    auto Values = std::make_unique<TTestKeyValues>(CharacterSetAnsi, Index.get());
    Values->Integer(N);
    if (Named) Values->Text(u"name" + IntToString(N));
    Values->RowID(RowID);
    return Values;
  };
  int32_t N = 5;
  bool Named = true;
  int32_t RowID = 1;
  for (TCountingPage* Made : {Appended.get(), Inserted.get()})
    Made->InsertKey(ValuesOf(N, Named, RowID)->Key, RowID * 10, *(Made == Appended.get() ? &AppendKey : &InsertKey));
  int32_t Added = 1;
  for (;;) {
    const bool SameKey = Random() % 3 != 0;
    if (!SameKey) {
      N += 1 + static_cast<int32_t>(Random() % 4);
      Named = Random() % 2 == 0;
    }
    RowID += 1 + static_cast<int32_t>(Random() % 3);
    auto Values = ValuesOf(N, Named, RowID);
    const int32_t Growth = Inserted->GetRowStreamSize() + (SameKey ? 0 : Inserted->GetKeyStreamSize());
    const bool Fits = Inserted->GetTotalPageSize() + Growth <= Inserted->GetPageSize();
    const int32_t Last = Entries(*Inserted).back().Number;
    ASSERT_FALSE(Appended->CanAppendLastEntry(Values->Key, Last + 1, SameKey)) << "a prior number not the last's";
    ASSERT_EQ(Appended->CanAppendLastEntry(Values->Key, Last, SameKey), Fits) << "entry " << Added;
    if (!Fits) break;
    Appended->AppendLastEntry(Values->Key, RowID * 10, SameKey, AppendKey);
    Inserted->InsertKey(Values->Key, RowID * 10, InsertKey);
    ++Added;
    Appended->CheckInvariants();
    ASSERT_EQ(Appended->GetTotalPageSize(), Inserted->GetTotalPageSize()) << "entry " << Added;
    ASSERT_EQ(Appended->GetKeyCount(), Inserted->GetKeyCount());
    ASSERT_EQ(Appended->ExternalKeys, Inserted->ExternalKeys);
    ASSERT_EQ(Appended->GetModified(), Inserted->GetModified());
    ASSERT_EQ(0, std::memcmp(Appended->GetBufferStream().GetMemory(), Inserted->GetBufferStream().GetMemory(),
                             static_cast<size_t>(Inserted->GetTotalPageSize())))
        << "entry " << Added;
    ASSERT_EQ(Entries(*Appended), Entries(*Inserted));
  }
  EXPECT_GT(Added, 20);
  EXPECT_GT(Appended->GetKeyCount(), 3);
  // A row ID that does not rank after the last row's, and none at all,
  // join the last key only through a search.
  const TPageEntry Last = Entries(*Appended).back();
  for (const int32_t Below : {Last.RowID, Last.RowID - 1, 0}) {
    auto Values = ValuesOf(N, Named, Below);
    EXPECT_FALSE(Appended->CanAppendLastEntry(Values->Key, Last.Number, true)) << "row ID " << Below;
  }
}


}  // namespace
}  // namespace orv
