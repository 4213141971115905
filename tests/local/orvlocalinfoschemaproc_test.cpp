// Two processes read a table and the Information tables while a session of
// a third creates, alters and drops another table over and over: every
// read answers the schema before or after a change, nothing fails but for
// a refused lock, and nobody waits for ever.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/local/orvlocalinfoschematest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orvwatchdog.h"

namespace orv {
namespace {

using test::RowsOf;
using test::RunSql;

constexpr int32_t Rounds = 100;

class InformationSchemaProcesses : public test::InformationSchemaTest {
 protected:
  // Made once the changes are over: the readers then read once more.
  std::filesystem::path StopFile() const { return Folder() / "stop"; }
};

// The reads of a reader and the answers each may give: the schema before
// and after each change. A lock refusal (300) is allowed too.
struct TRead {
  const char* Query;
  std::set<std::string> Answers;
};

const std::vector<TRead>& Reads() {
  static const std::vector<TRead> Value = {
      {"SELECT Name FROM Information.TableColumns WHERE TableName = 'x' ORDER BY OrdinalPos",
       {"", "a\n", "a\nextra\n"}},
      {"SELECT Name FROM Information.Tables ORDER BY Name", {"t\n", "t\nx\n"}},
      {"SELECT COUNT(*) FROM Information.SQLColumns WHERE TABLE_NAME = 'x'", {"0\n", "1\n", "2\n"}},
      {"SELECT Name FROM Information.Indexes WHERE TableName = 'x'", {"", "xk\n"}},
      {"SELECT id, name FROM t ORDER BY id", {"1|one\n"}},
  };
  return Value;
}

bool Allowed(const TRead& Read, const std::string& Answer) {
  return Read.Answers.count(Answer) > 0 || Answer.rfind("error 300 ", 0) == 0;
}

TEST_F(InformationSchemaProcesses, ReadersSeeTheSchemaBeforeOrAfterEachChange) {
  RunSql(*Admin, "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
  RunSql(*Admin, "INSERT INTO t (id, name) VALUES (1, 'one')");
  std::vector<std::unique_ptr<test::ChildProcess>> Readers;
  for (int32_t Number = 0; Number < 2; ++Number)
    Readers.push_back(std::make_unique<test::ChildProcess>([this](test::ChildProcess& Self) {
      ::alarm(300);
      try {
        auto Engine = CreateEngineManager();
        Engine->GetSettings().SetConfigPath(FolderName() + u"/");
        Engine->Open();
        TORVLocalSessionManager* Session = CreateSessionManager<TORVLocalSessionManager>(Engine.get(), false, true);
        Session->Open(u"Reader", u"Reader", u"");
        Session->Login(u"Administrator", u"PlumeHaven");
        TORVDatabaseManager* Database = Session->OpenDatabase(u"d", ltShared);
        Self.Tell('r');
        Self.Await();
        bool Failed = false;
        // The answers to each read: a reader that never sees a change
        // never reloaded.
        std::vector<std::set<std::string>> Seen(Reads().size());
        // Reads until the parent's changes are over, at least once after.
        for (bool Last = false; !Failed;) {
          Last = std::filesystem::exists(StopFile());
          for (size_t Index = 0; Index < Reads().size(); ++Index) {
            const TRead& Read = Reads()[Index];
            const std::string Answer = RowsOf(*Database, Read.Query);
            Seen[Index].insert(Answer);
            if (!Allowed(Read, Answer)) {
              std::fprintf(stderr, "%s answered %s\n", Read.Query, Answer.c_str());
              Failed = true;
            }
          }
          if (Last) break;
          // A reader that never pauses keeps the catalog read-locked
          // between its reads, and a change waits for a gap.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Session->CloseDatabase(Database);
        FreeSessionManager(Session);
        if (Seen[1].count("t\n") == 0 || Seen[1].count("t\nx\n") == 0) {
          std::fprintf(stderr, "a reader never saw the table list change\n");
          Failed = true;
        }
        Self.Tell(Failed ? 'f' : 'd');
      } catch (const std::exception& E) {
        std::fprintf(stderr, "reader: %s\n", E.what());
        Self.Tell('f');
      }
    }));
  for (auto& Reader : Readers) ASSERT_EQ(Reader->Expect(), 'r');
  {
    test::TWatchdog Watchdog("the schema changes", std::chrono::seconds(240));
    for (auto& Reader : Readers) Reader->Go();
    for (int32_t Round = 0; Round < Rounds; ++Round) {
      for (const char* Sql : {"CREATE TABLE x (a INTEGER NOT NULL, CONSTRAINT xk PRIMARY KEY (a))",
                              "ALTER TABLE x ADD COLUMN extra INTEGER", "ALTER TABLE x DROP COLUMN extra",
                              "DROP TABLE x"}) {
        // The readers' shared locks may refuse a change for a moment.
        std::string Answer;
        for (int32_t Try = 0; Try < 1000; ++Try) {
          Answer = RowsOf(*Admin, Sql);
          if (Answer.rfind("error 300 ", 0) != 0) break;
        }
        ASSERT_EQ(Answer, "") << Sql << " in round " << Round;
      }
    }
    std::ofstream(StopFile()).put('s');
    for (auto& Reader : Readers) EXPECT_EQ(Reader->Expect(), 'd') << "a reader saw a broken schema";
  }
  for (auto& Reader : Readers) EXPECT_EQ(Reader->Finish(), 0);
}

}  // namespace
}  // namespace orv
