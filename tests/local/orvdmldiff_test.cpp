// Generated INSERT, UPDATE and DELETE statements run by the engine, as SQL
// text a client prepares through its database and executes, and by SQLite
// on the same tables, compared by affected-row count and then by the
// tables' contents (the run is tests/support/orvsqldiff.h's, shared with
// the remote session's).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/local/orvdmltest.h"
#include "tests/support/orvsqldiff.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

class DataChangeDifferentialTest : public test::DataChangeTest, public test::TSQLDiffTarget {
 protected:
  TORVDatabaseManager& Database() override { return *DataChangeTest::Database; }
  // t and w are the fixture's.
  void DefineTable(const std::string& Name) override { FAIL() << "no table " << Name << " is made here"; }
  void InOtherSession(const std::function<void(TORVDatabaseManager&)>&) override {
    FAIL() << "the data changes run in one session";
  }
};

TEST_F(DataChangeDifferentialTest, GeneratedChangesCountAndLeaveTheTablesAsSQLiteDoes) {
  std::vector<uint32_t> Seeds;
  for (const uint32_t Default : {57201u, 57202u, 57203u, 57204u}) Seeds.push_back(test::TestSeed(Default));
  test::TSQLDifferential(*this).DataChanges(Seeds);
}

TEST_F(DataChangeDifferentialTest, WideUpdatesAndDeletesKeepEveryKeyAsSQLiteDoes) {
  std::vector<uint32_t> Seeds;
  for (const uint32_t Default : {61301u, 61302u}) Seeds.push_back(test::TestSeed(Default));
  test::TSQLDifferential(*this).BulkDataChanges(Seeds);
}

}  // namespace
}  // namespace orv
