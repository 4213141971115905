// The dataset's record window, as its CheckInvariants asserts it: seeded
// moves and buffer counts keep the window's rules and land on the record a
// plain position model names; a record count beyond the window, set behind
// the dataset's back, is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "server/orvdatalink.h"
#include "server/orvdataset.h"
#include "tests/server/orvdatasettest.h"
#include "tests/support/orvtestaccess.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

class DataSetWindow : public test::DataSetTest {};

// Ids run from 1 to 40 without gaps, so the record at zero-based position p has id p + 1. The
// moves test asks for at most 9 buffers, so the window has to scroll.
constexpr int32_t WindowRows = 40;

// Fills the table before opening it; the dataset starts on id 1. Sales must outlive the returned
// table, which keeps a pointer to it.
test::TTablePtr OpenWindowTable(TORVDatabase& Sales) {
  test::StatementText(*Sales.GetHandle(), "CREATE TABLE w (id INTEGER PRIMARY KEY)");
  for (int32_t Id = 1; Id <= WindowRows; ++Id)
    test::StatementText(*Sales.GetHandle(), "INSERT INTO w VALUES (" + std::to_string(Id) + ")");
  test::TTablePtr Table(new test::TTestTable(&Sales, u"w"));
  Table->Open();
  return Table;
}

TEST_P(DataSetWindow, SeededMovesKeepTheWindowAndFollowThePositionModel) {
  const uint32_t Seed = test::TestSeed(9203);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  test::TTablePtr Table = OpenWindowTable(*Sales);
  TDataSource Source(nullptr);
  TDataLink Link;
  Source.SetDataSet(Table.get());
  Link.SetDataSource(&Source);
  int32_t Position = 0;
  for (int32_t Step = 0; Step < 120; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    switch (Random() % 4) {
      case 0:
        Table->First();
        Position = 0;
        break;
      case 1:
        Table->Last();
        Position = WindowRows - 1;
        break;
      case 2:
        // Gives 1 to 9 buffers. Position stays as it is, since resizing the window must not change
        // the current record.
        Link.SetBufferCount(static_cast<int32_t>(Random() % 9) + 1);
        break;
      default: {
        const int32_t Distance = static_cast<int32_t>(Random() % 25) - 12;
        // MoveBy stops at either end and returns the distance really moved. From position 35, a
        // distance of 12 is clamped to 39, so 4 is expected.
        const int32_t Target = std::clamp(Position + Distance, 0, WindowRows - 1);
        EXPECT_EQ(Table->MoveBy(Distance), Target - Position);
        Position = Target;
        break;
      }
    }
    Table->CheckInvariants();
    // Stops at the first mismatch, as every later step builds on Position.
    ASSERT_EQ(Table->FieldByName(u"id")->GetAsInteger(), Position + 1);
  }
  Link.SetDataSource(nullptr);
}

TEST_P(DataSetWindow, ARecordCountBeyondTheWindowIsCaught) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  test::TTablePtr Table = OpenWindowTable(*Sales);
  Table->MoveBy(3);
  Table->CheckInvariants();
  // A reference to the dataset's own count, so writing to it changes the dataset.
  int32_t& Count = TORVTestAccess::RecordCount(*Table);
  const int32_t Kept = Count;
  Count = Table->GetBufferCount() + 1;
  EXPECT_THROW(Table->CheckInvariants(), std::logic_error);
  // Put back before the table is closed and freed, which must not run on a false count; the check
  // after it confirms the window is whole again.
  Count = Kept;
  Table->CheckInvariants();
}

INSTANTIATE_TEST_SUITE_P(Local, DataSetWindow, ::testing::Values(false));

}  // namespace
}  // namespace orv
