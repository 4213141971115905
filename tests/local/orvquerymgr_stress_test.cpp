// One session executes a live query again and again while another session
// of another thread inserts into the query's table: the query never fails
// (the writer never waits past its lock timeout on the reader), each run
// sees a whole prefix of the inserted rows, and no run sees fewer rows than
// the one before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orvutf8.h"
#include "tests/local/orvquerytest.h"

namespace orv {
namespace {

using test::LocalQueryTest;

class LocalQueryThreads : public LocalQueryTest {};

TEST_F(LocalQueryThreads, LiveQueryRunsWhileAnotherSessionInserts) {
  constexpr int32_t Inserts = 300;
  InsertRows(*Database, {{1, 1}});
  TORVLocalSessionManager* Other = LoggedIn(u"Writer");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  test::TCompiledQuery& Query = Compile(u"SELECT a FROM t WHERE b >= 0");

  std::string WriterError;
  std::thread Writer([&] {
    try {
      for (int32_t A = 2; A <= Inserts + 1; ++A) InsertRows(*OtherDatabase, {{A, A}});
    } catch (const std::exception& Failure) {
      WriterError = Failure.what();
    }
  });
  std::string ReaderError;
  int32_t Previous = 0;
  int32_t Runs = 0;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  try {
    for (bool Done = false; !Done && std::chrono::steady_clock::now() < Deadline; ++Runs) {
      bool FoundChanges = false;
      std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges));
      const std::vector<std::string> Seen = Rows(*Cursor);
      const int32_t Count = static_cast<int32_t>(Seen.size());
      // Rows go in by increasing a, one at a time: a run shows 1 to Count.
      for (int32_t Index = 0; Index < Count; ++Index)
        if (Seen[static_cast<size_t>(Index)] != std::to_string(Index + 1))
          throw std::logic_error("run " + std::to_string(Runs) + " shows " + Seen[static_cast<size_t>(Index)] +
                                 " at " + std::to_string(Index + 1));
      if (Count < Previous)
        throw std::logic_error("run " + std::to_string(Runs) + " shows " + std::to_string(Count) +
                               " rows after " + std::to_string(Previous));
      Previous = Count;
      Done = Count == Inserts + 1;
    }
  } catch (const std::exception& Failure) {
    ReaderError = Failure.what();
  }
  Writer.join();
  EXPECT_EQ(WriterError, "");
  EXPECT_EQ(ReaderError, "");
  EXPECT_EQ(Previous, Inserts + 1) << "after " << Runs << " runs";
  OtherDatabase->Close(false);
}

}  // namespace
}  // namespace orv
