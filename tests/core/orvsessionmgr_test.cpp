/*
 * Checks how a session manager copies files between a store and a stream, and how it treats event
 * handlers and row-lock settings. A fixture joins a session to an in-memory store: the session
 * asks for the store through OpenStoreFn, the store logs the calls it gets, and the session's
 * handlers log percentages and status messages. A copy test sets the contents and the stop or
 * failure point first, runs one copy, then compares the logs with the expected order of calls. The
 * other tests use a session without a store and count what its handlers, hook and overrides saw.
 */
#include "core/orvsessionmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"
#include "tests/support/orvfakesession.h"

namespace orv {
namespace {

// A store holding one file in memory that records the calls made on it.
class TMemoryStore : public TORVStoreManager {
 public:
  void RefreshFiles(const TORVString& /*FilesToList*/) override {}
  int64_t BeginReadFile(const TORVString& /*FileToRead*/) override {
    Calls.push_back("BeginReadFile");
    FReadPosition = 0;
    return static_cast<int64_t>(Contents.size());
  }
  int32_t ReadFile(TORVMemoryStream& DestStream, int32_t BytesToRead) override {
    // The size of Reads is the number of reads served so far. With ReadsBeforeFailure at 1 the
    // second read returns 0 bytes although the file has more to give, and the refused read is not
    // logged.
    if (static_cast<int32_t>(Reads.size()) == ReadsBeforeFailure) return 0;
    // The last piece is whatever is left: with 150000 bytes and requests of 65536, the third read
    // gives 150000 - 131072 = 18928.
    const int32_t Count = std::min(BytesToRead, static_cast<int32_t>(Contents.size()) - FReadPosition);
    DestStream.Write(Contents.data() + FReadPosition, Count);
    FReadPosition += Count;
    Reads.push_back(Count);
    return Count;
  }
  void CancelReadFile() override { Calls.push_back("CancelReadFile"); }
  void EndReadFile() override { Calls.push_back("EndReadFile"); }
  void BeginWriteFile(const TORVString& /*FileToWrite*/) override {
    Calls.push_back("BeginWriteFile");
    Contents.clear();
  }
  int32_t WriteFile(TORVMemoryStream& SourceStream, int32_t BytesToWrite) override {
    const size_t Old = Contents.size();
    // The buffer grows by the full request first, because the stream writes straight into it. It
    // is then cut back to what the stream really gave, so a short source leaves no zero bytes at
    // the end.
    Contents.resize(Old + static_cast<size_t>(BytesToWrite));
    const int32_t Count = SourceStream.Read(Contents.data() + Old, BytesToWrite);
    Contents.resize(Old + static_cast<size_t>(Count));
    return Count;
  }
  void CancelWriteFile() override { Calls.push_back("CancelWriteFile"); }
  void EndWriteFile() override { Calls.push_back("EndWriteFile"); }
  void CopyFile(const TORVString&, const TORVString&) override {}
  void RenameFile(const TORVString&, const TORVString&) override {}
  void DeleteFile(const TORVString&) override {}
  void Close(bool ForceClose) override {
    Calls.push_back("Close");
    // The base class must see the call too, so that GetOpened reports the store as closed
    // afterwards.
    TORVStoreManager::Close(ForceClose);
  }

  TORVBytes Contents;
  // The number of reads is never negative, so -1 means that no read is refused.
  int32_t ReadsBeforeFailure = -1;
  std::vector<int32_t> Reads;
  std::vector<std::string> Calls;

 private:
  int32_t FReadPosition = 0;
};

class TRecordingSession : public test::TFakeSession<TORVSessionManager> {
 public:
  // The locks do nothing and TryLock reports success, so the session never waits on another one.
  void Lock(uint32_t /*WaitTimeout*/) override {}
  bool TryLock(uint32_t /*WaitTimeout*/) override { return true; }
  void Unlock() override {}
  void RowLockingChanged() override { ++RowLockingChanges; }

  int32_t RowLockingChanges = 0;
};

TORVBytes Pattern(size_t Size) {
  TORVBytes Bytes(Size);
  // The I / 251 term keeps the bytes from repeating every 256, which would hide pieces copied
  // twice or in the wrong order. Byte 0 is 0, but byte 65536, the first of the second piece, is 5:
  // 65536 * 7 ends in a zero byte and 65536 / 251 is 261, which wraps to 5.
  for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>(I * 7 + I / 251);
  return Bytes;
}

class SessionStoreCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expectations here apply to each copy made in this fixture. The store is a member of the
    // fixture, so the session gets a borrowed pointer to it, already opened, and must not free it.
    FSession.OpenStoreFn = [this](const TORVString& StoreName, TORVLockType LockType, bool LocalOnly) {
      EXPECT_EQ(StoreName, u"Backups");
      EXPECT_EQ(LockType, ltShared);
      EXPECT_FALSE(LocalOnly);
      FStore.Open(LockType);
      return &FStore;
    };
    FSession.SetProgressInterval(0);  // every check reports
    FSession.SetOnProgress([this](int32_t PercentDone, bool& Continue) {
      Percents.push_back(PercentDone);
      // The copy is told to stop once the percentage reaches the limit. With a limit of 43 the
      // report of 0 passes and the report of 43, made after the first of three pieces, stops it.
      Continue = PercentDone < StopAtPercent;
    });
    FSession.SetOnStatusMessage([this](const TORVString& Msg) { Statuses.push_back(StringToUtf8(Msg)); });
  }

  TRecordingSession FSession;
  TMemoryStore FStore;
  std::vector<int32_t> Percents;
  std::vector<std::string> Statuses;
  // Reports end at 100, so this default lets a copy run through.
  int32_t StopAtPercent = 1000;
};

TEST_F(SessionStoreCopy, StoreFileGoesToTheStreamInPiecesWithProgress) {
  FStore.Contents = Pattern(150000);
  TORVMemoryStream Dest(-1);
  FSession.SaveStoreFileToStream(u"Backups", u"Sales.ORVBkp", Dest);
  EXPECT_EQ(FStore.Reads, (std::vector<int32_t>{65536, 65536, 18928}));
  // Percentages are cut down, not rounded: 65536 of 150000 is 43.7 and gives 43, and 131072 is
  // 87.4 and gives 87. The end is reported twice.
  EXPECT_EQ(Percents, (std::vector<int32_t>{0, 43, 87, 100, 100}));
  EXPECT_EQ(FStore.Calls, (std::vector<std::string>{"BeginReadFile", "EndReadFile", "Close"}));
  EXPECT_EQ(Statuses, (std::vector<std::string>{"Copying the file Sales.ORVBkp in the store Backups...",
                                                "The file Sales.ORVBkp in the store Backups was copied successfully"}));
  // This is an assertion because the comparison below reads 150000 bytes from the stream's memory
  // and would run past the end of a shorter one.
  ASSERT_EQ(Dest.GetSize(), 150000);
  EXPECT_TRUE(std::equal(FStore.Contents.begin(), FStore.Contents.end(), Dest.GetMemory()));
  EXPECT_FALSE(FStore.GetOpened());
}

TEST_F(SessionStoreCopy, ShortStoreFileRaisesCancelsTheReadAndSaysItDidNotComplete) {
  FStore.Contents = Pattern(150000);
  FStore.ReadsBeforeFailure = 1;
  TORVMemoryStream Dest(-1);
  try {
    FSession.SaveStoreFileToStream(u"Backups", u"Sales.ORVBkp", Dest);
    FAIL() << "expected 1306";
  } catch (const EORVException& E) {
    EXPECT_EQ(E.ErrorCode(), 1306);
    EXPECT_EQ(StringToUtf8(E.ErrorMsg()),
              "Error with the store Backups (Error reading the file Sales.ORVBkp from the input stream)");
  }
  // A short file cancels the read instead of ending it, and the store is closed even though an
  // exception is on its way out.
  EXPECT_EQ(FStore.Calls, (std::vector<std::string>{"BeginReadFile", "CancelReadFile", "Close"}));
  ASSERT_FALSE(Statuses.empty());
  EXPECT_EQ(Statuses.back(), "The copy of the file Sales.ORVBkp in the store Backups did not complete");
  EXPECT_EQ(FSession.GetProgress().GetUseCount(), 0) << "the progress bracket is closed on failure";
}

TEST_F(SessionStoreCopy, StreamGoesToTheStoreFromItsPosition) {
  const TORVBytes Source = Pattern(1000);
  TORVMemoryStream Stream(-1);
  Stream.Write(Source.data(), 1000);
  Stream.SetPosition(100);
  FSession.SaveStreamToStoreFile(u"Backups", u"Sales.ORVBkp", Stream);
  // The copy takes the stream from where it stands and does not rewind it, so position 100 of 1000
  // bytes puts 900 bytes in the store.
  EXPECT_EQ(FStore.Contents, TORVBytes(Source.begin() + 100, Source.end()));
  EXPECT_EQ(FStore.Calls, (std::vector<std::string>{"BeginWriteFile", "EndWriteFile", "Close"}));
  EXPECT_EQ(Statuses.back(), "The file Sales.ORVBkp in the store Backups was copied successfully");
}

TEST_F(SessionStoreCopy, StoppedCopyCancelsTheWriteSoNoPartFileLooksComplete) {
  const TORVBytes Source = Pattern(150000);
  TORVMemoryStream Stream(-1);
  Stream.Write(Source.data(), static_cast<int32_t>(Source.size()));
  // Since a copy begins at the stream's position, the stream must go back to its start after being
  // filled.
  Stream.SetPosition(0);
  StopAtPercent = 43;
  FSession.SaveStreamToStoreFile(u"Backups", u"Sales.ORVBkp", Stream);
  EXPECT_EQ(FStore.Calls, (std::vector<std::string>{"BeginWriteFile", "CancelWriteFile", "Close"}));
  EXPECT_EQ(Statuses.back(), "The copy of the file Sales.ORVBkp in the store Backups did not complete");
}

TEST_F(SessionStoreCopy, StoppedReadEndsTheReadAndSaysItDidNotComplete) {
  FStore.Contents = Pattern(150000);
  StopAtPercent = 43;
  TORVMemoryStream Dest(-1);
  FSession.SaveStoreFileToStream(u"Backups", u"Sales.ORVBkp", Dest);
  EXPECT_EQ(FStore.Reads, (std::vector<int32_t>{65536}));
  // A stop asked for by the handler ends the read in the normal way, unlike the short file, which
  // cancels it. A stopped write is cancelled, because there the store holds the unfinished file.
  EXPECT_EQ(FStore.Calls, (std::vector<std::string>{"BeginReadFile", "EndReadFile", "Close"}));
  EXPECT_EQ(Statuses.back(), "The copy of the file Sales.ORVBkp in the store Backups did not complete");
}

TEST(SessionManager, DebugNotificationRunsWithEveryOtherHandlerPutAside) {
  TRecordingSession Session;
  int32_t Progressed = 0;
  Session.SetOnProgress([&](int32_t, bool&) { ++Progressed; });
  int32_t Line = 0;
  Session.SetOnDebugNotification([&](int32_t SourceLine, const std::exception* Exception, bool Pause) {
    Line = SourceLine;
    EXPECT_EQ(Exception, nullptr);
    EXPECT_TRUE(Pause);
    // With the progress handler put aside there is nothing to call, and DoProgress answers true,
    // which means carry on.
    EXPECT_TRUE(Session.DoProgress(50));
    // The source line chooses the path, so one handler serves both the normal call with 7 and the
    // raising call with 9.
    if (SourceLine == 9) throw std::runtime_error("debugger gone");
  });
  Session.DebugNotification(7, nullptr, true);
  EXPECT_EQ(Line, 7);
  EXPECT_EQ(Progressed, 0) << "no other event fires inside the debugger's handler";
  EXPECT_THROW(Session.DebugNotification(9, nullptr, true), std::runtime_error);
  ASSERT_TRUE(Session.GetOnDebugNotification()) << "handlers come back also when the handler raised";
  Session.DoProgress(10);
  EXPECT_EQ(Progressed, 1);
}

// What the hook of a progress check did, in order with the handlers.
std::vector<std::string> GHookEvents;
// The hook is passed as a plain function, which can capture nothing, so its log is a global that
// each case has to clear.
void RecordHook() { GHookEvents.push_back("hook"); }

// A progress check's hook runs just before a progress or abort-check
// handler that the check runs, once: not without a handler, not for the
// handler's own nested checks, and not for later checks without it.
TEST(SessionManager, AProgressChecksHookRunsOnceJustBeforeAHandler) {
  struct TCase {
    const char* Name;
    bool Started;  // an outermost operation runs: the progress channel
    bool Handler;
    std::vector<std::string> Expected;
  };
  const TCase Cases[] = {
      {"progress handler", true, true, {"hook", "handler", "nested", "handler"}},
      {"abort-check handler", false, true, {"hook", "handler", "nested", "handler"}},
      {"no handler", true, false, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    GHookEvents.clear();
    TRecordingSession Session;
    Session.SetProgressInterval(0);
    bool Nested = false;
    auto Handle = [&] {
      GHookEvents.push_back("handler");
      // With an interval of 0 the nested check calls the handler again. The exchange lets the
      // first call go on and turns the second back, which ends the recursion.
      if (std::exchange(Nested, true)) return;
      GHookEvents.push_back("nested");
      EXPECT_TRUE(Session.CheckProgressInterval(50));
    };
    if (Case.Handler) {
      Session.SetOnProgress([&](int32_t, bool&) { Handle(); });
      Session.SetOnAbortCheck([&](bool&) { Handle(); });
    }
    if (Case.Started) {
      // The handler is off while progress starts, so a report made by StartProgress itself can't
      // enter the log ahead of the check under test.
      Session.SetOnProgress({});
      Session.StartProgress();
      if (Case.Handler) Session.SetOnProgress([&](int32_t, bool&) { Handle(); });
    }
    EXPECT_TRUE(Session.CheckProgressInterval(40, &RecordHook));
    EXPECT_EQ(GHookEvents, Case.Expected);
    // Counting starts here, so the hook logged by the check at 40 is left out.
    const size_t Before = GHookEvents.size();
    Session.CheckProgressInterval(60);
    EXPECT_EQ(std::count(GHookEvents.begin() + static_cast<std::ptrdiff_t>(Before), GHookEvents.end(), "hook"), 0)
        << "a later check without the hook";
    if (Case.Started) Session.EndProgress();
  }
}

TEST(SessionManager, RowLockSettersReportOnlyChanges) {
  TRecordingSession Session;
  Session.SetRowLockProtocol(rpPessimistic);
  Session.SetRowLockRetries(15);
  Session.SetRowLockWait(100);
  Session.SetDetectRowChanges(false);
  EXPECT_EQ(Session.RowLockingChanges, 0) << "the defaults";
  // Each value now differs from the one in force, so each setter adds one notification, four in
  // all.
  Session.SetRowLockProtocol(rpOptimistic);
  Session.SetRowLockRetries(3);
  Session.SetRowLockWait(50);
  Session.SetDetectRowChanges(true);
  EXPECT_EQ(Session.RowLockingChanges, 4);
}

}  // namespace
}  // namespace orv
