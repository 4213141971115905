/*
 * Runs the event log through whole sessions, where several TLogSession objects open the same lock
 * file and log file, log events and read them back as pairs of session ID and error code. As the
 * tests use it, the log file is a 4-byte next-record number followed by records of one fixed size,
 * so offsets and file sizes can be worked out exactly. Writing puts down the record first and the
 * header after it, which is why a failed write loses just the event at hand. Other tests patch
 * bytes in the file, make file operations fail on request, or log from two processes at once.
 */
#include "storage/orvlogmgr.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvlog.h"
#include "tests/storage/orvlocktestobjects.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using test::NewConfiguration;
using test::NewLog;
using test::TLockObject;
using test::TTestLockManager;

using test::ErrorOf;

// One session's log manager on the configuration's lock file.
struct TLogSession {
  // The order of these members matters. Later ones are built from raw pointers to earlier ones,
  // and since members are destroyed in reverse, Events goes first, while the lock manager and log
  // it points to still exist.
  std::unique_ptr<TLockObject> Config;
  std::unique_ptr<TORVLog> Log;
  std::unique_ptr<TTestLockManager> Locks;
  std::unique_ptr<TORVLogManager> Events;

  TLogSession(TORVFileManager* Files, const TORVString& Folder, int32_t CharacterSet = 1)
      : Config(NewConfiguration(u"ORVConfig", CharacterSet)), Log(NewLog()),
        Locks(std::make_unique<TTestLockManager>(Config.get(), Files, Folder + u"orv.lock", 13316)),
        Events(std::make_unique<TORVLogManager>(Log.get(), Locks.get(), Files)) {
    // The lock manager is opened before the log manager that was handed it, so that locks can be
    // taken by the time Events is used.
    Locks->Open();
    Events->SetFileName(Folder + u"orv.ORVLog");
    Events->Open();
  }

  // An empty Description is replaced by one made from the number, so Write(5, 2) stores "event 2",
  // the text a later test expects. The date is left unset.
  void Write(int32_t SessionID, int32_t Number, const TORVString& Description = TORVString()) {
    TORVLogEvent Event(Events.get());
    Event.SetSessionID(SessionID);
    Event.SetErrorCode(Number);
    Event.SetDescription(Description.empty() ? u"event " + Utf8ToString(std::to_string(Number)) : Description);
    Events->LogEvent(Event);
  }

  // Every stored event, oldest first.
  std::vector<std::pair<int32_t, int32_t>> ReadAll() {
    // One event object serves the whole loop, with First and Next overwriting it, so the two
    // values are copied out before the next step. The reads must stay between BeginRead and
    // EndRead.
    std::vector<std::pair<int32_t, int32_t>> Result;
    TORVLogEvent Event(Events.get());
    Events->BeginRead();
    for (bool Found = Events->First(Event); Found; Found = Events->Next(Event))
      Result.emplace_back(Event.GetSessionID(), Event.GetErrorCode());
    Events->EndRead();
    return Result;
  }
};

class EventLog : public test::TempFolderTest {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    Files = test::NewSharedOSFileManager();
  }
  // Sessions made in one test share the fixture's file manager by raw pointer. They are locals of
  // the test body and so are gone before Files is destroyed.
  std::unique_ptr<TLogSession> NewSession(int32_t CharacterSet = 1) {
    return std::make_unique<TLogSession>(Files.get(), FolderName(), CharacterSet);
  }

  std::unique_ptr<test::TFaultOSFileManager> Files;
};

TEST_F(EventLog, AnEmptyLogHasNoFirstEvent) {
  auto A = NewSession();
  TORVLogEvent Event(A->Events.get());
  A->Events->BeginRead();
  EXPECT_FALSE(A->Events->First(Event));
  // Next after a First that found nothing returns false again instead of raising.
  EXPECT_FALSE(A->Events->Next(Event));
  A->Events->EndRead();
}

// The log keeps the newest records that fit, oldest first, in both record
// sizes, across read blocks and after one or more wraps.
TEST_F(EventLog, AFullLogWrapsAndReadsTheNewestEventsOldestFirst) {
  // With room for 99 records, 3 events leave space, 99 fill the log exactly, 100 overwrite the
  // oldest one, and 250 wrap twice, since 250 = 2 * 99 + 52.
  struct TCase {
    int32_t CharacterSet;
    int32_t Written;
  };
  const TCase Cases[] = {{1, 3}, {1, 99}, {1, 100}, {0, 100}, {1, 250}, {0, 250}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE("character set " + std::to_string(Case.CharacterSet) + ", " + std::to_string(Case.Written) +
                 " events");
    // Memory files: every event flushes the header, which on disk would
    // make this slow without testing more.
    test::TFaultMemoryFileManager Memory;
    Memory.Initialize();
    auto A = std::make_unique<TLogSession>(&Memory, u"/mem/", Case.CharacterSet);
    EXPECT_EQ(A->Events->GetRecordSize(), Case.CharacterSet == 1 ? 1024 : 512);
    // The limit is the 4-byte header plus 99 whole records: 101380 bytes at 1024 a record, 50692
    // at 512.
    A->Events->SetMaximumFileSize(4 + 99 * A->Events->GetRecordSize());
    for (int32_t Number = 1; Number <= Case.Written; ++Number) A->Write(1, Number);
    std::vector<std::pair<int32_t, int32_t>> Expected;
    // The oldest survivor is 98 before the last. For 250 events that is 152, giving 152 to 250,
    // which is 99 events; for 3 events the max keeps the start at 1.
    for (int32_t Number = std::max(1, Case.Written - 98); Number <= Case.Written; ++Number)
      Expected.emplace_back(1, Number);
    EXPECT_EQ(A->ReadAll(), Expected);
    // An upper bound and not an exact size, because the case with 3 events never fills the log.
    EXPECT_LE(Memory.FileSize(u"/mem/orv.ORVLog", TORVFileOptions()), 4 + 99 * A->Events->GetRecordSize());
    // Another session reads the same.
    EXPECT_EQ(TLogSession(&Memory, u"/mem/", Case.CharacterSet).ReadAll(), Expected);
  }
}

TEST_F(EventLog, LongTextsAreCutAndEveryRecordKeepsItsSize) {
  struct TCase {
    int32_t CharacterSet;
    size_t Description;  // characters that come back
  };
  // In ANSI the other texts at their limits leave the description 267 of
  // the 512 bytes.
  const TCase Cases[] = {{1, 300}, {0, 267}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE("character set " + std::to_string(Case.CharacterSet));
    // The two cases use different record sizes, and the size check below counts just this case's
    // two records, so the log of the case before must go.
    std::filesystem::remove(Folder() / "orv.ORVLog");
    auto A = NewSession(Case.CharacterSet);
    TORVLogEvent Event(A->Events.get());
    Event.SetCategory(2);
    Event.SetFunctionCode(123);
    // Each text from here on is longer than its field, so what comes back shows where it is cut:
    // 400 characters here, 40 for a product type that keeps 10, 80 for a session description that
    // keeps 60.
    Event.SetDescription(TORVString(400, u'd'));
    Event.SetDateTime(63000000000000);
    Event.SetVersion(TORVCurrency::FromScaled(20500));
    Event.SetBuild(7);
    Event.SetProductType(TORVString(40, u'p'));
    Event.SetUserName(TORVString(40, u'u'));
    Event.SetProcessName(TORVString(40, u'r'));
    Event.SetThreadID(11);
    Event.SetSessionID(12);
    Event.SetSessionName(TORVString(40, u'n'));
    Event.SetSessionDescription(TORVString(80, u's'));
    Event.SetAddress(TORVString(40, u'a'));
    Event.SetEncrypted(true);
    A->Events->LogEvent(Event);
    // The short event follows the long one on purpose: bytes left in a reused record buffer would
    // end up in its record and show in the comparison at the end.
    A->Write(5, 2);
    EXPECT_EQ(std::filesystem::file_size(Folder() / "orv.ORVLog"), 4u + 2u * A->Events->GetRecordSize());

    TORVLogEvent Read(A->Events.get());
    A->Events->BeginRead();
    ASSERT_TRUE(A->Events->First(Read));
    EXPECT_EQ(Read.GetDescription(), TORVString(Case.Description, u'd'));
    EXPECT_EQ(Read.GetProductType(), TORVString(10, u'p'));
    EXPECT_EQ(Read.GetUserName(), TORVString(30, u'u'));
    EXPECT_EQ(Read.GetProcessName(), TORVString(30, u'r'));
    EXPECT_EQ(Read.GetSessionName(), TORVString(30, u'n'));
    EXPECT_EQ(Read.GetSessionDescription(), TORVString(60, u's'));
    EXPECT_EQ(Read.GetAddress(), TORVString(16, u'a'));
    EXPECT_EQ(Read.GetCategory(), 2);
    EXPECT_EQ(Read.GetFunctionCode(), 123);
    EXPECT_EQ(Read.GetDateTime(), 63000000000000);
    EXPECT_EQ(Read.GetVersion(), TORVCurrency::FromScaled(20500));
    EXPECT_EQ(Read.GetBuild(), 7);
    EXPECT_EQ(Read.GetThreadID(), 11);
    EXPECT_EQ(Read.GetSessionID(), 12);
    EXPECT_TRUE(Read.GetEncrypted());
    // Read still holds the long event here, so this also shows that Next replaces the earlier
    // texts.
    ASSERT_TRUE(A->Events->Next(Read));
    EXPECT_EQ(Read.GetSessionID(), 5);
    EXPECT_EQ(Read.GetDescription(), u"event 2");
    EXPECT_FALSE(A->Events->Next(Read));
    A->Events->EndRead();

    // The short record holds nothing of the long one before it: its bytes
    // are those of the same event alone in a fresh log.
    const std::filesystem::path Fresh = Folder() / ("fresh" + std::to_string(Case.CharacterSet));
    std::filesystem::create_directories(Fresh);
    // The temporary session ends with this statement, before the file is read. As Write sets no
    // date, the two records can match byte for byte although they were logged at different
    // moments.
    TLogSession(Files.get(), Utf8ToString(Fresh.string() + "/"), Case.CharacterSet).Write(5, 2);
    const auto Record = static_cast<size_t>(A->Events->GetRecordSize());
    const auto Bytes = [](const std::filesystem::path& Path) {
      std::ifstream In(Path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    };
    // The same event is the second record here and the first in the fresh log, so with 1024-byte
    // records the slices start at 1028 and at 4.
    EXPECT_EQ(Bytes(Folder() / "orv.ORVLog").substr(4 + Record, Record), Bytes(Fresh / "orv.ORVLog").substr(4, Record));
  }
}

TEST_F(EventLog, CategoryNames) {
  auto A = NewSession();
  TORVLogEvent Event(A->Events.get());
  // Numbers outside the known categories, on either side, give an empty name and no error.
  const std::pair<int32_t, const char16_t*> Cases[] = {
      {0, u"Information"}, {1, u"Warning"}, {2, u"Error"}, {5, u""}, {-1, u""}};
  for (const auto& [Category, Name] : Cases) {
    Event.SetCategory(Category);
    EXPECT_EQ(Event.GetCategoryName(), Name) << Category;
  }
}

TEST_F(EventLog, LengthsReadFromTheFileAreCheckedBeforeUse) {
  {
    auto A = NewSession();
    A->Write(1, 1);
    A->Write(1, 2);
  }
  // Opening for both input and output keeps the existing contents; output alone would truncate the
  // file. The first call below changes offset 4 + 1024 + 12 = 1040, twelve bytes into the second
  // record, and the later one the header at offset 0.
  auto Patch = [&](std::streamoff Offset, int32_t Value) {
    std::fstream File(Folder() / "orv.ORVLog", std::ios::binary | std::ios::in | std::ios::out);
    File.seekp(Offset);
    File.write(reinterpret_cast<const char*>(&Value), 4);
  };
  // The description's count of the second record.
  Patch(4 + 1024 + 12, 5000);
  auto B = NewSession();
  TORVLogEvent Event(B->Events.get());
  B->Events->BeginRead();
  // The first record is undamaged and still reads; the error comes when Next reaches the second.
  // The read is still open after that, so EndRead has to follow.
  ASSERT_TRUE(B->Events->First(Event));
  EXPECT_EQ(ErrorOf([&] { B->Events->Next(Event); }),
            "601 The log Events is corrupt (A text of 5000 characters is longer than its field)");
  B->Events->EndRead();
  // A next-record number beyond the records in the file.
  Patch(0, 40);
  // Opening the session does not raise even with the bad header. The number is checked when a read
  // begins and when an event is written.
  auto C = NewSession();
  EXPECT_EQ(ErrorOf([&] { C->Events->BeginRead(); }),
            "601 The log Events is corrupt (The next event number 40 lies outside the file)");
  EXPECT_EQ(ErrorOf([&] { C->Write(1, 3); }),
            "601 The log Events is corrupt (The next event number 40 lies outside the file)");
  // The failed write let go of the log's transaction lock.
  EXPECT_EQ(C->Log->GetTransactionLockCount(), 0);
}

TEST_F(EventLog, AReadOnlyLogRefusesEvents) {
  NewSession()->Write(1, 1);
  std::filesystem::permissions(Folder() / "orv.ORVLog", std::filesystem::perms::owner_read);
  // A read-only log still opens and reads; it is the write that is refused.
  auto A = NewSession();
  EXPECT_EQ(ErrorOf([&] { A->Write(1, 2); }),
            "101 There was an error updating the log Events (The file is read-only)");
  EXPECT_EQ(A->ReadAll().size(), 1u);
}

TEST_F(EventLog, AFailedWriteLeavesTheHeaderSoTheNextEventTakesItsPlace) {
  auto A = NewSession();
  A->Write(1, 1);
  // The first write of an event is its record, so the header write is never reached and the
  // next-record number still points at the torn record. Event 3 then overwrites it.
  Files->Faults().FailNext(test::fkWrite, 1, test::fmTorn);
  EXPECT_EQ(ErrorOf([&] { A->Write(1, 2); }).substr(0, 4), "600 ");
  A->Write(1, 3);
  std::vector<std::pair<int32_t, int32_t>> Expected{{1, 1}, {1, 3}};
  EXPECT_EQ(NewSession()->ReadAll(), Expected);
}

// Events logged together go down in their order behind one sync that
// follows every write of them; a write that fails ends the call there, and
// what was written whole before it stays, synced.
TEST_F(EventLog, EventsLoggedTogetherShareOneSyncAfterAllTheirWrites) {
  struct TCase {
    int32_t FailingWrite;  // 0: none; else the Nth of record, header, record, header
    std::vector<std::pair<int32_t, int32_t>> Kept;
    int32_t Syncs;
  };
  // Logging two events makes four writes. If the 2nd fails, event 2's record is in the file but
  // not counted, so nothing is kept or synced. If the 3rd fails, event 2 already has its header,
  // so it stays and needs the one sync.
  const TCase Cases[] = {{0, {{1, 1}, {1, 2}, {1, 3}, {1, 9}}, 1},
                         {1, {{1, 1}, {1, 9}}, 0},
                         {2, {{1, 1}, {1, 9}}, 0},
                         {3, {{1, 1}, {1, 2}, {1, 9}}, 1},
                         {4, {{1, 1}, {1, 2}, {1, 9}}, 1}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE("failing write " + std::to_string(Case.FailingWrite));
    std::filesystem::remove(Folder() / "orv.ORVLog");
    auto A = NewSession();
    A->Write(1, 1);
    TORVLogEvent Second(A->Events.get());
    Second.SetSessionID(1);
    Second.SetErrorCode(2);
    TORVLogEvent Third(A->Events.get());
    Third.SetSessionID(1);
    Third.SetErrorCode(3);
    const TORVLogEvent* const Events[] = {&Second, &Third};
    // Taken after the first event was logged, so that event's own sync is not counted.
    const int32_t SyncsBefore = Files->Faults().GetCount(test::fkFlush);
    bool SyncedBeforeAWrite = false;
    Files->Faults().SetOnWrite([&](const TORVString&) {
      SyncedBeforeAWrite = SyncedBeforeAWrite || Files->Faults().GetCount(test::fkFlush) != SyncsBefore;
    });
    if (Case.FailingWrite > 0) Files->Faults().FailNext(test::fkWrite, Case.FailingWrite);
    const std::string Error = ErrorOf([&] { A->Events->LogEvents(Events); });
    // The hook refers to locals of this pass of the loop, while Files lives on, so it has to be
    // removed before the pass ends.
    Files->Faults().SetOnWrite(nullptr);
    Files->Faults().Clear();
    EXPECT_EQ(Error == "no error", Case.FailingWrite == 0) << Error;
    EXPECT_FALSE(SyncedBeforeAWrite);
    // This difference relies on Clear dropping the faults but not resetting the counters.
    EXPECT_EQ(Files->Faults().GetCount(test::fkFlush) - SyncsBefore, Case.Syncs);
    // The next event takes the place of any record whose header failed.
    A->Write(1, 9);
    EXPECT_EQ(NewSession()->ReadAll(), Case.Kept);
  }
}

TEST_F(EventLog, TwoProcessesLoggingAtOnceLoseNoEvent) {
  // The 300 events together must fit the default maximum size, or the log would wrap and drop the
  // oldest.
  constexpr int32_t PerProcess = 150;
  NewSession();  // creates the files before the processes race
  pid_t Child = ::fork();
  // The child builds its own file manager and turns exceptions into status 2. It leaves through
  // _exit, so neither the rest of the test run nor the fixture's cleanup happens a second time in
  // the child.
  if (Child == 0) {
    int Status = 0;
    try {
      auto ChildFiles = test::NewSharedOSFileManager();
      TLogSession Mine(ChildFiles.get(), FolderName());
      for (int32_t Number = 1; Number <= PerProcess; ++Number) Mine.Write(2, Number);
    } catch (...) {
      Status = 2;
    }
    ::_exit(Status);
  }
  auto A = NewSession();
  for (int32_t Number = 1; Number <= PerProcess; ++Number) A->Write(1, Number);
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  // The exit status has a meaning only if the child ended by exiting, so this is checked first.
  ASSERT_TRUE(WIFEXITED(Raw));
  ASSERT_EQ(WEXITSTATUS(Raw), 0);
  // How the two processes interleave is not fixed, but each one's own events must be complete and
  // in order, so they are compared by session.
  std::map<int32_t, std::vector<int32_t>> BySession;
  for (const auto& [Session, Number] : NewSession()->ReadAll()) BySession[Session].push_back(Number);
  std::vector<int32_t> Expected;
  for (int32_t Number = 1; Number <= PerProcess; ++Number) Expected.push_back(Number);
  EXPECT_EQ(BySession[1], Expected);
  EXPECT_EQ(BySession[2], Expected);
  // The lookups above would have added a missing key 1 or 2, so a size of 2 here means that no
  // other session ID was read.
  EXPECT_EQ(BySession.size(), 2u);
}

}  // namespace
}  // namespace orv
