// A table opened for a client walks in its primary key's order; one
// without a primary key keeps physical order and answers every search by
// key with False.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "exec/orvindexcursor.h"
#include "tests/local/orvlocaltabletest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using IdList = std::vector<int32_t>;

class LocalTableOpen : public test::LocalTableTest {
 protected:
  // Ids 1 .. 40 in a shuffled insertion order, printed with its seed.
  IdList FillShuffled(const TORVString& Name) {
    IdList Ids(40);
    for (int32_t At = 0; At < 40; ++At) Ids[At] = At + 1;
    const uint32_t Seed = test::TestSeed(73106);
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::shuffle(Ids.begin(), Ids.end(), std::mt19937(Seed));
    std::vector<test::TIntRow> Rows;
    for (int32_t Id : Ids) Rows.push_back({Id, Id * 3});
    Fill(Name, Rows);
    return Ids;
  }
};

TEST_F(LocalTableOpen, ATableWithAPrimaryKeyWalksInKeyOrder) {
  AddTable(u"t", {u"id", u"n"}, true);
  IdList Inserted = FillShuffled(u"t");
  std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"t", false, false));
  auto* Indexed = dynamic_cast<TORVIndexedLocalCursor*>(Cursor.get());
  ASSERT_NE(Indexed, nullptr);
  EXPECT_EQ(Indexed->GetActiveIndex(), Indexed->GetIndexes()->GetIndexNumberForType(itPrimaryKey));
  std::sort(Inserted.begin(), Inserted.end());
  EXPECT_EQ(Walk(*Cursor), Inserted);

  // The key of row 17 finds it.
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  Cursor->InitializeRow(*Row);
  Row->GetValues()->GetItems(1)->SetAsInteger(17);
  Cursor->PopulateKey(*Row, -1);
  EXPECT_TRUE(Cursor->Find(*Row->GetKeyValues(), false, false));
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->GetValues()->GetItems(2)->GetAsInteger(), 51);
}

TEST_F(LocalTableOpen, ATableWithoutPrimaryKeyKeepsPhysicalOrder) {
  AddTable(u"heap", {u"id", u"n"}, false);
  const IdList Inserted = FillShuffled(u"heap");
  std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"heap", false, false));
  auto* Indexed = dynamic_cast<TORVIndexedLocalCursor*>(Cursor.get());
  ASSERT_NE(Indexed, nullptr);
  EXPECT_EQ(Indexed->GetActiveIndex(), -1);
  EXPECT_EQ(Walk(*Cursor), Inserted);

  // Stand on the fifth row; a search by its values finds nothing and a
  // synchronization with its bookmark neither moves nor fails.
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  Cursor->First();
  for (int32_t Step = 1; Step < 5; ++Step) Cursor->Next();
  Cursor->GetCurrentRow(*Row, false);
  ASSERT_EQ(Row->GetValues()->GetItems(1)->GetAsInteger(), Inserted[4]);
  EXPECT_FALSE(Cursor->Find(*Row->GetBookmarkValues(), true, false));
  Cursor->First();
  for (int32_t Step = 1; Step < 5; ++Step) Cursor->Next();
  Indexed->SetSynchronized(false);
  EXPECT_NO_THROW(Indexed->SynchronizeToBookmark(*Row->GetBookmarkValues(), false, false));
  EXPECT_TRUE(Indexed->GetSynchronized());
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->GetValues()->GetItems(1)->GetAsInteger(), Inserted[4]);
  EXPECT_EQ(Walk(*Cursor), Inserted);
}

}  // namespace
}  // namespace orv
