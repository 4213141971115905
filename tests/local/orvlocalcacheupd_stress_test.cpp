// Sessions on threads of their own cache cursors of one name at once: each
// cache is private to its session.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "local/orvlocaldbmgr.h"
#include "tests/local/orvlocalcacheupdtest.h"
#include "tests/local/orvlocaltest.h"

namespace orv {
namespace {

using test::TKeyedRows;

class CachedUpdatesThreads : public test::CachedUpdatesTest {};

TEST_F(CachedUpdatesThreads, SessionsCachingCursorsOfOneNameDoNotMeet) {
  const TKeyedRows Original{{1, 10}, {2, 20}};
  Fill(u"t", Original);
  constexpr int32_t Workers = 2;
  std::vector<TORVLocalDatabaseManager*> Databases;
  for (int32_t Worker = 0; Worker < Workers; ++Worker)
    Databases.push_back(OtherDatabase(Utf8ToString("Worker" + std::to_string(Worker))));
  std::vector<std::unique_ptr<TORVCursor>> Cursors(Workers);
  std::vector<std::thread> Threads;
  for (int32_t Worker = 0; Worker < Workers; ++Worker) {
    Threads.emplace_back([&, Worker] {
      auto& Real = Cursors[static_cast<size_t>(Worker)];
      Real.reset(Databases[static_cast<size_t>(Worker)]->OpenTable(u"", u"t", false, false));
      TORVCursor* Caching = Real->StartCachedUpdates();
      TKeyedRows Expected = Original;
      for (int32_t Step = 0; Step < 20; ++Step) {
        const int32_t Id = 100 * (Worker + 1) + Step;
        InsertRow(*Caching, Id, Worker);
        Expected[Id] = Worker;
        if (Step % 5 == 4) {
          UpdateRow(*Caching, 1, 1000 + Step + Worker);
          Expected[1] = 1000 + Step + Worker;
        }
      }
      EXPECT_EQ(RowsOf(*Caching), Expected) << "worker " << Worker;
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  // Nothing reached the table before an apply.
  EXPECT_EQ(TableRows(*Database, u"t"), Original);

  // The first apply wins row 1; the second worker's cache still holds the
  // row as it was loaded, so its apply is refused whole.
  Cursors[0]->ApplyCachedUpdates({});
  const std::string Error = test::ErrorOf([&] { Cursors[1]->ApplyCachedUpdates({}); });
  EXPECT_EQ(Error.substr(0, 5), std::to_string(ORV_ROW_MODIFIED_ERROR.Code) + " ") << Error;
  TKeyedRows Expected = Original;
  for (int32_t Step = 0; Step < 20; ++Step) Expected[100 + Step] = 0;
  Expected[1] = 1000 + 19;
  EXPECT_EQ(TableRows(*Database, u"t"), Expected);
  for (auto& Cursor : Cursors) Cursor.reset();
}

}  // namespace
}  // namespace orv
