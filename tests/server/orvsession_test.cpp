/*
 * Checks the session component against a local engine, from constructor defaults through
 * connecting and naming to the temporary databases it opens. Most tests configure the engine or a
 * closed session first, open it, then compare the component's getters with the session manager
 * behind GetHandle. Refused calls go through ErrorOf and are compared as message text, so the
 * wording of an error is part of the contract here. Sessions made without an owner are freed by
 * the test itself.
 */
#include "server/orvsession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "server/orvdatabase.h"
#include "server/orvdberror.h"
#include "tests/local/orvcursortext.h"
#include "tests/server/orvsessiontest.h"

namespace orv {
namespace {

using SessionComponent = test::SessionComponentTest;

// The engine gets its values before the session is constructed, because the session's getters must
// show them right after construction, with no setter called on the session.
TEST_F(SessionComponent, DefaultsAndClamps) {
  Engine().SetSignature(u"sig");
  Engine().SetEncryptionPassword(u"secret");
  Engine().SetCharacterSet(csAnsi);
  Engine().SetTableExtension(u".tbl");
  auto* Session = new TORVSession(nullptr);
  EXPECT_EQ(Session->GetRemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(Session->GetRemotePort(), 12010);
  EXPECT_EQ(Session->GetRecordLockRetryCount(), 15);
  EXPECT_EQ(Session->GetRecordLockWaitTime(), 100);
  EXPECT_EQ(Session->GetProgressTimeInterval(), 1000);
  EXPECT_TRUE(Session->GetKeepConnections());
  EXPECT_EQ(Session->GetLocalSignature(), u"sig");
  EXPECT_EQ(Session->GetRemoteSignature(), u"sig");
  EXPECT_EQ(Session->GetLocalConfigPath(), FolderName());
  EXPECT_EQ(Session->GetLocalTableExtension(), u".tbl");
  EXPECT_EQ(Session->GetLocalEncryptionPassword(), u"secret");
  EXPECT_EQ(Session->GetRemoteEncryptionPassword(), u"secret");
  EXPECT_EQ(Session->GetCharacterSet(), csAnsi);
  EXPECT_EQ(Session->GetEngineVersion(), u"2.38 Build 2");

  // Given is a value outside the accepted range and Stored is the nearest bound the getter must
  // return. A setter therefore corrects bad input silently instead of raising an error.
  struct TClamp {
    const char* Name;
    std::function<void(int32_t)> Set;
    std::function<int32_t()> Get;
    int32_t Given;
    int32_t Stored;
  };
  // RemoteCompression has two rows to pin both ends of its range: 12 comes back as 9 and -1 as 0.
  // The other rows test a lower bound, such as a RemoteTimeout of 10 that is raised to 60.
  const std::vector<TClamp> Clamps = {
      {"ProgressTimeInterval", [&](int32_t V) { Session->SetProgressTimeInterval(V); },
       [&] { return Session->GetProgressTimeInterval(); }, 50, 100},
      {"RemoteCompression", [&](int32_t V) { Session->SetRemoteCompression(V); },
       [&] { return Session->GetRemoteCompression(); }, 12, 9},
      {"RemoteCompression", [&](int32_t V) { Session->SetRemoteCompression(V); },
       [&] { return Session->GetRemoteCompression(); }, -1, 0},
      {"RemotePingInterval", [&](int32_t V) { Session->SetRemotePingInterval(V); },
       [&] { return Session->GetRemotePingInterval(); }, 5, 10},
      {"RemoteTimeout", [&](int32_t V) { Session->SetRemoteTimeout(V); }, [&] { return Session->GetRemoteTimeout(); },
       10, 60},
      {"RemoteConnectionTimeout", [&](int32_t V) { Session->SetRemoteConnectionTimeout(V); },
       [&] { return Session->GetRemoteConnectionTimeout(); }, 0, 1},
      {"RecordLockRetryCount", [&](int32_t V) { Session->SetRecordLockRetryCount(V); },
       [&] { return Session->GetRecordLockRetryCount(); }, -3, 0},
      {"RecordLockWaitTime", [&](int32_t V) { Session->SetRecordLockWaitTime(V); },
       [&] { return Session->GetRecordLockWaitTime(); }, -3, 0},
  };
  for (const TClamp& C : Clamps) {
    C.Set(C.Given);
    // The rows share this one assertion, so the name and the given value are streamed to tell
    // which row failed.
    EXPECT_EQ(C.Get(), C.Stored) << C.Name << " := " << C.Given;
  }

  // A missing leading dot is added, so "X" is stored as ".X". An empty extension is ignored and
  // the previous one stays.
  Session->SetLocalTableExtension(u"X");
  EXPECT_EQ(Session->GetLocalTableExtension(), u".X");
  Session->SetLocalTableExtension(u"");
  EXPECT_EQ(Session->GetLocalTableExtension(), u".X");
  Session->Free();
}

// Settings fall into two groups once a session is open: those that shape the connection raise an
// error, while the lock and change-detection settings are passed on to the live session manager.
TEST_F(SessionComponent, ConnectedSessionRefusesDisconnectedOnlySettingsAndTakesLiveOnes) {
  TORVSession* Session = NewSession(u"Work");
  Session->Open();
  ASSERT_TRUE(Session->GetConnected());
  EXPECT_EQ(Session->GetCurrentUser(), u"Administrator");
  const std::string Open = "Cannot perform this operation on an open session";
  EXPECT_EQ(ErrorOf([&] { Session->SetLoginUser(u"x"); }), Open);
  EXPECT_EQ(ErrorOf([&] { Session->SetRemotePort(1); }), Open);
  EXPECT_EQ(ErrorOf([&] { Session->SetLocalConfigPath(u"elsewhere"); }), Open);
  EXPECT_EQ(ErrorOf([&] { Session->SetSessionName(u"Other"); }), Open);
  EXPECT_EQ(ErrorOf([&] { Session->SetProgressTimeInterval(5000); }), Open);
  // The refused 5000 must leave the old value in place, so the state check has to come before the
  // assignment.
  EXPECT_EQ(Session->GetProgressTimeInterval(), 1000);
  // An unchanged value is no change.
  Session->SetRemotePort(12010);

  Session->SetRecordLockRetryCount(3);
  Session->SetRecordLockWaitTime(7);
  Session->SetRecordChangeDetection(true);
  EXPECT_EQ(Session->GetHandle()->GetRowLockRetries(), 3);
  EXPECT_EQ(Session->GetHandle()->GetRowLockWait(), 7);
  EXPECT_TRUE(Session->GetHandle()->GetDetectRowChanges());

  // An open local session has no server and answers with an empty version. The same getter raises
  // an error once the session is closed, as the end of this test shows.
  EXPECT_EQ(Session->GetRemoteServerVersion(), u"");
  EXPECT_EQ(ErrorOf([&] { Session->CallRemoteProcedure(u"p"); }), "This method requires a remote session");
  Session->Close();
  EXPECT_FALSE(Session->GetConnected());
  EXPECT_EQ(Session->GetCurrentUser(), u"");
  EXPECT_EQ(ErrorOf([&] { Session->FreeCachedSQLStmts(u"d"); }), "Cannot perform this operation on a closed session");
  EXPECT_EQ(ErrorOf([&] { Session->GetRemoteServerVersion(); }), "Cannot perform this operation on a closed session");
}

TEST_F(SessionComponent, ConnectFailuresLeaveTheSessionDisconnected) {
  std::vector<std::string> Log;
  auto* Session = new TORVSession(nullptr);
  Session->SetBeforeConnect([&](TORVBaseObject*) { Log.push_back("before"); });
  Session->SetAfterConnect([&](TORVBaseObject*) { Log.push_back("after"); });
  EXPECT_EQ(ErrorOf([&] { Session->Open(); }), "Session name is missing");
  // BeforeConnect fires ahead of the check for a session name, so the log holds "before" although
  // the connect fails, and "after" is absent.
  EXPECT_EQ(Log, std::vector<std::string>{"before"});
  EXPECT_FALSE(Session->GetConnected());

  // OnLogin supplies the credentials the session asks for; the login hook
  // is asked only without it.
  Session->SetSessionName(u"Asking");
  int HookAsked = 0;
  // The hook counts its calls and returns false, since the incremented count is 1 or more. It
  // refers to a local counter, which is why it is removed again right after Open.
  SetRemoteLoginDialogProc([&](TORVString&, TORVString&) { return ++HookAsked < 0; });
  int Asked = 0;
  Session->SetOnLogin([&](TORVBaseObject*, TORVString& User, TORVString& Password, bool& Continue) {
    ++Asked;
    User = u"Administrator";
    Password = u"PlumeHaven";
    Continue = true;
  });
  Session->Open();
  SetRemoteLoginDialogProc(nullptr);
  EXPECT_GE(Asked, 1);
  EXPECT_EQ(HookAsked, 0);
  EXPECT_EQ(Session->GetCurrentUser(), u"Administrator");
  Session->Free();

  // A remote session with the server engine fails before BeforeConnect.
  Engine().Close();
  Engine().SetEngineType(etServer);
  auto* Remote = new TORVSession(nullptr);
  Remote->SetSessionName(u"R");
  Remote->SetSessionType(stRemote);
  bool Before = false;
  // With the nameless session above, this fixes the order of the steps in Open: engine type check,
  // BeforeConnect, then the name check.
  Remote->SetBeforeConnect([&](TORVBaseObject*) { Before = true; });
  EXPECT_EQ(ErrorOf([&] { Remote->Open(); }), "Cannot connect a remote session with the server engine");
  EXPECT_FALSE(Before);
  Remote->Free();
}

TEST_F(SessionComponent, LocalEngineSettingsApplyOnlyWhenAsked) {
  const TORVString Other = FolderName() + u"/other";
  ASSERT_TRUE(std::filesystem::create_directories(StringToUtf8(Other)));
  TORVSession* Session = NewSession(u"Own");
  Session->SetLocalConfigPath(Other);
  Session->Open();
  // The settings belong to the concrete local manager, so the handle is cast down to reach them.
  auto* Local = dynamic_cast<TORVLocalSessionManager*>(Session->GetHandle());
  ASSERT_NE(Local, nullptr);
  EXPECT_EQ(Local->GetSettings().GetConfigPath(), FolderName());
  EXPECT_TRUE(std::filesystem::is_empty(StringToUtf8(Other)));
  // Closing the engine disconnects its sessions too. The manager pointer from the first connection
  // is therefore fetched anew after the second Open.
  Engine().Close();
  EXPECT_FALSE(Session->GetConnected());
  Engine().SetUseLocalSessionEngineSettings(true);
  Session->Open();
  Local = dynamic_cast<TORVLocalSessionManager*>(Session->GetHandle());
  EXPECT_EQ(Local->GetSettings().GetConfigPath(), Other);
  // Its configuration lives there: the administrator logged in on it.
  EXPECT_FALSE(std::filesystem::is_empty(StringToUtf8(Other)));
  EXPECT_EQ(Session->GetCurrentUser(), u"Administrator");
  Session->Close();
}

TEST_F(SessionComponent, NamesAreUniqueAndAutoNamesNumbered) {
  TORVSession* First = NewSession(u"Alpha");
  auto* Second = new TORVSession(nullptr);
  // Names are compared without regard to case, so "ALPHA" collides with "Alpha".
  EXPECT_EQ(ErrorOf([&] { Second->SetSessionName(u"ALPHA"); }), "Session name 'ALPHA' already exists");
  Second->Free();
  First->Free();

  TComponent Owner(nullptr);
  auto* Session = new TORVSession(&Owner);
  Session->SetName(u"Session1");
  Session->SetAutoSessionName(true);
  EXPECT_EQ(Session->GetSessionNumber(), 0);
  // The automatic name is the component name plus a numbered suffix: number 0 shows up as "_1".
  // Renaming the component below rebuilds the name and keeps the suffix.
  EXPECT_EQ(Session->GetSessionName(), u"Session1_1");
  EXPECT_EQ(ErrorOf([&] { Session->SetSessionName(u"x"); }), "Cannot perform this operation on the open auto-session");
  Session->SetName(u"Renamed");
  EXPECT_EQ(Session->GetSessionName(), u"Renamed_1");
  // An owner that holds an auto-named session accepts no second session, and the constructor
  // itself raises the error. Switching the automatic name off lifts the ban, so Sibling can be
  // made.
  EXPECT_EQ(ErrorOf([&] { new TORVSession(&Owner); }), "This auto-session already exists");
  Session->SetAutoSessionName(false);

  auto* Sibling = new TORVSession(&Owner);
  // The same rule from the other side: with a sibling under the owner, the automatic name cannot
  // be switched on.
  EXPECT_EQ(ErrorOf([&] { Session->SetAutoSessionName(true); }), "The open auto-session can be the only open session");
  Sibling->Free();

  Session->SetLoginUser(u"Administrator");
  Session->SetLoginPassword(u"PlumeHaven");
  Session->Open();
  EXPECT_EQ(ErrorOf([&] { Session->SetAutoSessionName(true); }), "Cannot perform this operation on an open session");
}

TEST_F(SessionComponent, ConcurrentAutoNamedSessionsNeverShareANumber) {
  // Reaches the engine on this thread first, so that its first use is not left to four racing
  // workers.
  Engine();
  std::mutex Guard;
  // Numbers of the sessions alive at this moment. A failed insert means that two live sessions got
  // the same number.
  std::set<int32_t> Held;
  std::atomic<int> Clashes{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([&, T] {
      // Each thread needs an owner of its own, because an owner with an auto-named session takes
      // no other session.
      TComponent Owner(nullptr);
      for (int I = 0; I < 100; ++I) {
        auto* Session = new TORVSession(&Owner);
        Session->SetName(u"S" + IntToString(T));
        Session->SetAutoSessionName(true);
        const int32_t Number = Session->GetSessionNumber();
        {
          std::lock_guard Lock(Guard);
          if (!Held.insert(Number).second) ++Clashes;
        }
        // Gives the other threads a chance to draw a number while this one is still held.
        std::this_thread::yield();
        {
          std::lock_guard Lock(Guard);
          // The number leaves the set before the session is freed. In the reverse order another
          // thread could receive the released number while it was still listed, and a correct
          // reuse would count as a clash.
          Held.erase(Number);
        }
        Session->Free();
      }
    });
  }
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Clashes, 0);
}

TEST_F(SessionComponent, TemporaryDatabasesAreCountedAndFreedByKeepConnections) {
  for (const bool Keep : {false, true}) {
    SCOPED_TRACE(Keep ? "KeepConnections" : "no KeepConnections");
    TORVSession* Session = NewSession(Keep ? u"Keep" : u"Drop");
    Session->SetKeepConnections(Keep);
    TORVDatabase* Database = Session->OpenDatabase(u"Configuration");
    // The second open finds the first component, ignoring case, and raises its count to 2. Each
    // CloseDatabase takes one off, so the first close must leave the database in place.
    EXPECT_EQ(Session->OpenDatabase(u"configuration"), Database);
    EXPECT_TRUE(Database->GetTemporary());
    EXPECT_EQ(Database->GetRefCount(), 2);
    EXPECT_TRUE(Database->GetConnected());
    Session->CloseDatabase(Database);
    EXPECT_EQ(Session->GetDatabaseCount(), 1);
    Session->CloseDatabase(Database);
    if (Keep) {
      // At a count of zero KeepConnections decides: without it the component is gone at once, with
      // it the database stays connected until DropConnections. The assertion stops the test before
      // a freed Database could be touched.
      ASSERT_EQ(Session->GetDatabaseCount(), 1);
      EXPECT_TRUE(Database->GetConnected());
      Session->DropConnections();
    }
    EXPECT_EQ(Session->GetDatabaseCount(), 0);
    Session->Free();
  }
}

}  // namespace
}  // namespace orv
