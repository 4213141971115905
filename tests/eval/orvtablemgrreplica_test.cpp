// Replication by logged updates as a whole: random changes on a published
// table, saved and loaded into a copy made from a backup, leave the copy
// equal to SQLite's table after the same changes; a session saving the
// updates while another changes the table reads only whole records; and a
// process killed while it changes a published table leaves no row without
// its record.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/orvtypefunc.h"
#include "eval/orvloadupdates.h"
#include "storage/orvenginesettings.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/eval/orvtablemgrtest.h"
#include "tests/eval/orvupdatestest.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {
namespace {

// Adds an index on n to what Keyed gives, so IndexesAgreeWithRows also walks an index over the
// column that nearly every update changes.
TTableShape PublishedKeyed(int32_t PublishType, int32_t Compression) {
  TTableShape Shape = UpdatesFolderTest::Keyed(true, PublishType, Compression);
  Shape.NIndex = true;
  return Shape;
}

// Uses the first three fields of each row, so each must have at least three. Both sides of a
// comparison go through here and are compared as text, so the order of the rows counts too.
std::string RowsText(const std::vector<std::vector<std::string>>& Rows) {
  std::string Text;
  for (const auto& Row : Rows) Text += "(" + Row[0] + "," + Row[1] + "," + Row[2] + ") ";
  return Text;
}

// Drops the row IDs and orders by key, so two tables compare equal when id, name and n agree,
// whatever row IDs they gave. An empty name prints as NULL because RowOf turns a null name into an
// empty string.
std::string ReplicaRows(const TModelRows& Rows) {
  std::map<int32_t, TModelRow> Keyed;
  for (const auto& [RowID, Row] : Rows) Keyed[Row.Id] = Row;
  std::vector<std::vector<std::string>> Listed;
  for (const auto& [Id, Row] : Keyed)
    Listed.push_back({std::to_string(Id), Row.Name.empty() ? "NULL" : StringToUtf8(Row.Name), std::to_string(Row.N)});
  return RowsText(Listed);
}

// Does not double quotes inside the text, so Text must hold none; the names made here are a v and
// a number.
std::string QuotedText(const TORVString& Text) { return "'" + StringToUtf8(Text) + "'"; }

using Replication = UpdatesFolderTest;

struct TReplicaCase {
  int32_t CharacterSet;
  int32_t PublishType;
  int32_t Compression;
  uint32_t Seed;
};

TEST_F(Replication, RandomChangesSavedAndLoadedIntoABackupCopyMatchSQLite) {
  // Both character sets meet both publish types, and the compression varies between 0, 3 and 6.
  const TReplicaCase Cases[] = {{1, 0, 0, 11}, {1, 1, 6, 12}, {0, 0, 3, 13}, {0, 1, 0, 14}};
  for (const TReplicaCase& Case : Cases) {
    const uint32_t Seed = TestSeed(Case.Seed);
    SCOPED_TRACE("seed " + std::to_string(Seed) + ", character set " + std::to_string(Case.CharacterSet) +
                 ", publish type " + std::to_string(Case.PublishType) + ", compression " +
                 std::to_string(Case.Compression));
    std::mt19937 Random(Seed);
    const TTableShape Shape = PublishedKeyed(Case.PublishType, Case.Compression);
    TORVSQLiteOracle Oracle;
    Oracle.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)");
    // Row IDs of the source by key.
    std::map<int32_t, int32_t> RowIDs;
    // Each call takes one number from Random, so adding or moving a call changes every later step
    // of the same seed.
    auto Name = [&] { return u"v" + IntToString(static_cast<int32_t>(Random() % 1000)); };
    {
      TTableConnection& Seeded = OpenIn("src", Shape, Case.CharacterSet);
      for (int32_t Id = 1; Id <= 10; ++Id) {
        const TORVString Text = Name();
        // Changes to the table go by row ID while the SQLite statements go by id; this map links
        // the two and must follow every insert, delete and key change.
        RowIDs[Id] = Seeded.Insert({Id, Text, Id});
        Oracle.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + "," + QuotedText(Text) + "," + std::to_string(Id) + ")");
      }
      // The ten inserts leave the log before the backup is taken. The copy already holds those
      // rows, so the stream saved later must start with the first change after them.
      Seeded.Manager->EmptyUpdates();
      CloseSessions();
    }
    // The backup: the closed table's files as they stand.
    std::filesystem::remove_all(Folder() / "dst");
    // Without the recursive option this copies the files directly in src and no subfolders.
    std::filesystem::copy(Folder() / "src", Folder() / "dst");

    TTableConnection& Source = OpenIn("src", Shape, Case.CharacterSet);
    for (int32_t Step = 0; Step < 120; ++Step) {
      // Missing keys are inserted and present ones changed or deleted. Keys drawn here are 1 to 30
      // and new keys below are 31 to 60, so a row given a new key is not picked again.
      const int32_t Id = 1 + static_cast<int32_t>(Random() % 30);
      const bool Present = RowIDs.count(Id) != 0;
      const uint32_t Kind = Random() % 4;
      if (!Present) {
        const TORVString Text = Name();
        const int32_t N = static_cast<int32_t>(Random() % 100);
        RowIDs[Id] = Source.Insert({Id, Text, N});
        Oracle.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + "," + QuotedText(Text) + "," + std::to_string(N) + ")");
      } else if (Kind == 0) {
        Source.Delete(RowIDs[Id]);
        RowIDs.erase(Id);
        Oracle.Exec("DELETE FROM t WHERE id = " + std::to_string(Id));
      } else if (Kind == 1) {
        // A new key: the logged key is the one stored before.
        int32_t NewId = 31 + static_cast<int32_t>(Random() % 30);
        // A key already taken would violate the primary key. The step is dropped before either
        // side has changed, so table and oracle stay equal.
        if (RowIDs.count(NewId) != 0) continue;
        const int32_t RowID = RowIDs[Id];
        // Find also loads the stored row into Source.Row and Source.Values, so the counter and
        // version must be read after it. The sequence is written out here because
        // TTableConnection::Update can change only name and n.
        const int32_t Number = Source.Find(RowID);
        int32_t Counter = Source.Row->GetUpdateCounter();
        const int32_t Version = Source.Row->GetVersion();
        // The values are set only after the lock and refresh, as in TTableConnection::Update, so
        // the update starts from the row as it is under the lock.
        Source.Manager->LockAndRefresh(&Source.User, Number, Version, Counter, RowID, false, false, true);
        Source.Values->GetItems(IdColumn)->SetAsInteger(NewId);
        Source.Manager->UpdateRow(*Source.Values, Number, Version, Counter);
        Source.Manager->Unlock(Number);
        // The row keeps its row ID when its key changes; only the entry in the map moves.
        RowIDs.erase(Id);
        RowIDs[NewId] = RowID;
        Oracle.Exec("UPDATE t SET id = " + std::to_string(NewId) + " WHERE id = " + std::to_string(Id));
      } else {
        // Kind 2 sets a new name and n, kind 3 only n: Update takes an empty name as leave it
        // alone, and the SQL then omits the column as well.
        const TORVString Text = Kind == 2 ? Name() : TORVString();
        const int32_t N = static_cast<int32_t>(Random() % 100);
        Source.Update(RowIDs[Id], Text, N);
        Oracle.Exec("UPDATE t SET n = " + std::to_string(N) + (Text.empty() ? "" : ", name = " + QuotedText(Text)) +
                    " WHERE id = " + std::to_string(Id));
      }
    }
    const std::string Expected = RowsText(Oracle.Query("SELECT id, name, n FROM t ORDER BY id"));
    // Checks the source first, so a difference found after the load comes from saving or loading
    // and not from the changes themselves.
    ASSERT_EQ(ReplicaRows(Source.Scan()), Expected);

    TORVMemoryStream Saved(Case.CharacterSet);
    Source.Manager->SaveUpdatesToStream(Saved, true);
    TTableConnection& Copy = OpenIn("dst", Shape, Case.CharacterSet);
    // The copy was made from the source's files, yet once opened it must have a publish ID of its
    // own, since logged records carry such IDs.
    ASSERT_NE(Copy.Table->GetPublishID(), Source.Table->GetPublishID());
    Saved.SetPosition(0);
    // The stream begins with the number of bytes that follow it. It is read off here, so the load
    // starts at the first entry.
    const int32_t Total = Saved.ReadInteger();
    UpdatesFolderTest::InLoad(Copy, false, [&] { Copy.Manager->LoadUpdatesFromStream(Saved, Total, {}); });
    EXPECT_EQ(ReplicaRows(Copy.Scan()), Expected);
    // The loaded changes must have reached the copy's indexes too, not just its rows.
    EXPECT_EQ(Copy.IndexesAgreeWithRows(), "");
    CloseSessions();
    // The next case has another publish type and compression, so it must make its table anew and
    // not open these files.
    std::filesystem::remove_all(Folder() / "src");
    std::filesystem::remove_all(Folder() / "dst");
  }
}

// ------------------------------------------------------------ concurrency

// A saved stream checked record by record: each entry holds exactly one
// whole record of one ID, a known operation and the sections it needs.
// The time stamps in order and the inserted keys; empty Problems when
// every record is whole.
struct TSavedRecords {
  std::vector<int64_t> TimeStamps;
  std::vector<int32_t> InsertedIds;
  std::string Problems;
};

// Reads the total, then for each entry its length, ID count, ID, operation, time stamp and
// sections. The first problem ends the loop, as positions after it mean nothing. An empty log, a
// total of 0 in a stream of 4 bytes, has no problems.
TSavedRecords CheckRecords(TORVMemoryStream& Stream) {
  TSavedRecords Result;
  Stream.SetPosition(0);
  const int32_t Total = Stream.ReadInteger();
  if (Total != Stream.GetSize() - 4) Result.Problems += "total " + std::to_string(Total) + "; ";
  while (Result.Problems.empty() && Stream.GetPosition() < Stream.GetSize()) {
    const int32_t Length = Stream.ReadInteger();
    // The length does not count its own 4 bytes. An entry starting at 4 with length 100 has its
    // content from 8 up to 108, where the next entry starts.
    const int64_t End = Stream.GetPosition() + Length;
    // Checked before anything else is read, so a wrong length cannot lead the reads past the end
    // of the stream.
    if (Length <= 0 || End > Stream.GetSize()) {
      Result.Problems += "entry length " + std::to_string(Length) + "; ";
      break;
    }
    TORVString ID;
    const int32_t IDs = Stream.ReadInteger();
    Stream.ReadString(ID);
    const int32_t Operation = Stream.ReadInteger();
    Result.TimeStamps.push_back(Stream.ReadLargeInt());
    // Reads one section, a column count and then the columns, and returns the value of id, or 0
    // when id is absent or null. A wrong count is noted and its columns are not read.
    auto Section = [&](int32_t Expected) {
      const int32_t Count = Stream.ReadInteger();
      if (Count != Expected) Result.Problems += "section of " + std::to_string(Count) + "; ";
      int32_t Id = 0;
      for (int32_t Column = 0; Column < Count && Result.Problems.empty(); ++Column) {
        TORVString Name;
        Stream.ReadString(Name);
        const int32_t DataType = Stream.ReadInteger();
        // Not checked, but it must be read to reach the null flag behind it.
        Stream.ReadInteger();
        // A null column has no value after its flag, so the next column follows at once.
        if (Stream.ReadBoolean()) continue;
        if (DataType == dtInteger) {
          const int32_t Value = Stream.ReadInteger();
          if (Name == u"id") Id = Value;
        } else {
          // Whatever is not an integer is read as a string, which holds for t with its integer and
          // VARCHAR columns only.
          TORVString Text;
          Stream.ReadString(Text);
        }
      }
      return Id;
    };
    if (IDs != 1 || ID.empty()) Result.Problems += "publish IDs; ";
    // An insert has one section with all three columns.
    if (Operation == 1) {
      Result.InsertedIds.push_back(Section(3));
    } else if (Operation == 2) {
      // An update has two sections of one column each. This fits callers that change n alone; an
      // update of name and n together would be reported as a problem, and so would a delete.
      Section(1);
      Section(1);
    } else {
      Result.Problems += "operation " + std::to_string(Operation) + "; ";
    }
    // The sections must use up exactly the entry's length; a record cut short or two run together
    // would end elsewhere.
    if (Stream.GetPosition() != End) Result.Problems += "record ends early or late; ";
    Stream.SetPosition(End);
  }
  return Result;
}

TEST_F(Replication, ASessionSavingWhileAnotherChangesReadsWholeRecordsAndFinallyAllInOrder) {
  const TTableShape Shape = PublishedKeyed(0, 0);
  TTableConnection& Writer = OpenSession(Shape);
  // Sessions are held by pointer, so Writer stays valid when this one is added. From here on the
  // thread uses only Writer and the main thread only Saver until the join.
  TTableConnection& Saver = OpenSession(Shape);
  constexpr int32_t Rows = 60;
  std::atomic<bool> Done{false};
  std::string WriterFailure;
  std::thread Changes([&] {
    try {
      for (int32_t Id = 1; Id <= Rows; ++Id) {
        const int32_t RowID = Writer.Insert({Id, u"w" + IntToString(Id), Id});
        Writer.Update(RowID, TORVString(), Id + 1000);
      }
    } catch (const std::exception& Error) {
      // An exception leaving a thread's function would end the whole test program, so its text is
      // kept and checked after the join.
      WriterFailure = Error.what();
    }
    // Set after a failure as well, or the saving loop would not end.
    Done = true;
  });
  int32_t Saves = 0;
  std::string SaverProblems;
  size_t LastSeen = 0;
  // Saves at least once even when the writer is done before the loop starts.
  while (!Done || Saves == 0) {
    TORVMemoryStream Saved(1);
    try {
      Saver.Manager->SaveUpdatesToStream(Saved, true);
    } catch (const std::exception& Error) {
      // Problems are collected and the loop left, with no ASSERT in it: returning before the join
      // would destroy a running thread object, which terminates the program.
      SaverProblems += std::string(Error.what()) + "; ";
      break;
    }
    const TSavedRecords Seen = CheckRecords(Saved);
    SaverProblems += Seen.Problems;
    // The log only grows while nobody empties it.
    if (Seen.TimeStamps.size() < LastSeen) SaverProblems += "fewer records than before; ";
    LastSeen = Seen.TimeStamps.size();
    ++Saves;
    if (!SaverProblems.empty()) break;
  }
  Changes.join();
  EXPECT_EQ(WriterFailure, "");
  EXPECT_EQ(SaverProblems, "");
  TORVMemoryStream Final(1);
  Saver.Manager->SaveUpdatesToStream(Final, true);
  const TSavedRecords All = CheckRecords(Final);
  EXPECT_EQ(All.Problems, "");
  // One record for each insert and one for each update: 120 for 60 rows.
  ASSERT_EQ(All.TimeStamps.size(), static_cast<size_t>(2 * Rows));
  // Strictly rising, so no two records may share a time stamp.
  for (size_t At = 1; At < All.TimeStamps.size(); ++At) EXPECT_LT(All.TimeStamps[At - 1], All.TimeStamps[At]);
  std::vector<int32_t> InOrder;
  for (int32_t Id = 1; Id <= Rows; ++Id) InOrder.push_back(Id);
  EXPECT_EQ(All.InsertedIds, InOrder);
}

TEST_F(Replication, ASavingProcessBesideAWriterReadsWholeRecordsOnly) {
  // Compressed records, as a log usually holds them.
  const TTableShape Shape = PublishedKeyed(0, 6);
  // Opened before the fork, so the table's files exist when the child opens them.
  TTableConnection& Writer = OpenSession(Shape);
  int Ready[2];
  ASSERT_EQ(::pipe(Ready), 0);
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Ready[0]);
    // A failed expectation in the child would not reach the parent's test result, so the child
    // reports through its exit status alone.
    int Status = 0;
    try {
      // A process opens files of its own: the parent's handles, shared after
      // the fork, would share the parent's region locks too.
      auto ChildFiles = test::NewSharedOSFileManager();
      TTableConnection Saver(ChildFiles.get(), PathName("db"), PathName("orv.lock"), Shape);
      Saver.Open();
      const char Started = 's';
      // Sent once the table is open, so the parent's changes do not start before the child is
      // ready to save. Status 4 means this write failed.
      if (::write(Ready[1], &Started, 1) != 1) Status = 4;
      size_t LastSeen = 0;
      for (int32_t Save = 0; Status == 0 && Save < 40; ++Save) {
        TORVMemoryStream Saved(1);
        Saver.Manager->SaveUpdatesToStream(Saved, true);
        const TSavedRecords Seen = CheckRecords(Saved);
        if (!Seen.Problems.empty() || Seen.TimeStamps.size() < LastSeen) Status = 3;
        LastSeen = Seen.TimeStamps.size();
      }
    } catch (...) {
      Status = 2;
    }
    ::_exit(Status);
  }
  ::close(Ready[1]);
  char Started = 0;
  // Waits for the child's table to be open. If the child ends without writing, the read returns 0,
  // since the parent has closed its own write end, and the test fails here and does not hang.
  ASSERT_EQ(::read(Ready[0], &Started, 1), 1);
  ::close(Ready[0]);
  constexpr int32_t Rows = 60;
  for (int32_t Id = 1; Id <= Rows; ++Id) {
    const int32_t RowID = Writer.Insert({Id, u"w" + IntToString(Id), Id});
    Writer.Update(RowID, TORVString(), Id + 1000);
  }
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  ASSERT_TRUE(WIFEXITED(Raw));
  // 3: a record not whole or records lost between saves; 2: a failure.
  EXPECT_EQ(WEXITSTATUS(Raw), 0);
  // Saved after the child has ended and all changes are made, so this must hold every record
  // whatever the child got to see.
  TORVMemoryStream Final(1);
  Writer.Manager->SaveUpdatesToStream(Final, true);
  const TSavedRecords All = CheckRecords(Final);
  EXPECT_EQ(All.Problems, "");
  EXPECT_EQ(All.TimeStamps.size(), static_cast<size_t>(2 * Rows));
}

// ------------------------------------------------------------ a killed writer

TEST_F(Replication, AProcessKilledWhileChangingAPublishedTableLeavesNoRowWithoutItsRecord) {
  const uint32_t Seed = TestSeed(5012);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const TTableShape Shape = UpdatesFolderTest::Keyed(true, 1, 0);
  int32_t Repairs = 0;
  for (int32_t Kill = 0; Kill < 12; ++Kill) {
    SCOPED_TRACE("kill " + std::to_string(Kill));
    // Each kill has a table of its own, so damage from one round cannot reach the next.
    const std::string Subfolder = "kill" + std::to_string(Kill);
    { OpenIn(Subfolder, Shape); }
    CloseSessions();
    int Report[2];
    ASSERT_EQ(::pipe(Report), 0);
    const pid_t Child = ::fork();
    if (Child == 0) {
      ::close(Report[0]);
      int Status = 0;
      try {
        // A process opens files of its own: the parent's handles, shared after
        // the fork, would share the parent's region locks too.
        auto ChildFiles = test::NewSharedOSFileManager();
        TTableConnection Session(ChildFiles.get(), PathName(Subfolder), PathName(Subfolder + ".lock"), Shape);
        // Must come before Open, which builds the session's row values with the character set in
        // force at that time.
        Session.Database.GetSessionSettings().SetCharacterSet(1);
        Session.Open();
        for (int32_t Step = 1;; ++Step) {
          // Each step adds exactly one row, so the number of rows tells how many steps reached the
          // table. The update in every third step adds a record but no row.
          const int32_t RowID = Session.Insert({Step, u"k" + IntToString(Step), Step});
          if (Step % 3 == 0) Session.Update(RowID, u"u" + IntToString(Step), -Step);
          // Reported only after the step's changes have returned, so every reported step must be
          // found later. A write this small goes into a pipe whole, so the parent never reads part
          // of a number.
          if (::write(Report[1], &Step, sizeof Step) != sizeof Step) break;
        }
      } catch (...) {
        Status = 2;
      }
      ::_exit(Status);
    }
    ::close(Report[1]);
    int32_t Reported = 0;
    // Blocks until the first step is done, so the random delay is counted from real work and not
    // from the fork.
    if (::read(Report[0], &Reported, sizeof Reported) != sizeof Reported) Reported = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 200));
    ::kill(Child, SIGKILL);
    int Raw = 0;
    ::waitpid(Child, &Raw, 0);
    // Reads what the child had still left in the pipe. With the child dead and the parent's write
    // end closed, the read ends at the last reported step.
    for (int32_t Step = 0; ::read(Report[0], &Step, sizeof Step) == sizeof Step;) Reported = Step;
    ::close(Report[0]);
    ASSERT_TRUE(WIFSIGNALED(Raw)) << "the child ended on its own with " << WEXITSTATUS(Raw);
    TTableConnection* Check = nullptr;
    try {
      Check = &OpenIn(Subfolder, Shape);
    } catch (const EORVException& Error) {
      // The one error accepted on opening is the call for a repair; such a round is counted and
      // left without a look at its log.
      EXPECT_NE(std::string(Error.what()).find(RepairRequired), std::string::npos) << Error.what();
      ++Repairs;
      CloseSessions();
      continue;
    }
    // Its log, loaded into an empty table, gives back exactly its rows:
    // every record is whole and no row lacks its record.
    TORVMemoryStream Saved(1);
    Check->Manager->SaveUpdatesToStream(Saved, true);
    // Nothing has emptied this log since the table was made, so an empty table is enough as the
    // start, where the first test needs a backup.
    TTableConnection& Copy = OpenIn("copy" + std::to_string(Kill), UpdatesFolderTest::Keyed(false));
    Saved.SetPosition(0);
    const int32_t Total = Saved.ReadInteger();
    UpdatesFolderTest::InLoad(Copy, false, [&] { Copy.Manager->LoadUpdatesFromStream(Saved, Total, {}); });
    const TModelRows Rows = Check->Scan();
    // Compared with the rows found and not with the child's steps, as the kill may fall between
    // the insert and the update of one step.
    EXPECT_EQ(ReplicaRows(Copy.Scan()), ReplicaRows(Rows));
    EXPECT_GE(static_cast<int32_t>(Rows.size()), Reported);
    // With 7 steps reported, the child may have inserted row 8 and died before reporting it, so 7
    // or 8 rows are right.
    EXPECT_LE(static_cast<int32_t>(Rows.size()), Reported + 1);
    EXPECT_EQ(Check->IndexesAgreeWithRows(), "");
    CloseSessions();
  }
  // Most kills land between writes.
  EXPECT_LT(Repairs, 12);
}

}  // namespace
}  // namespace orv::test
