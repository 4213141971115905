// The sessions of an end-to-end run through a server: a test server and a
// client engine, each on a folder of its own, and remote sessions over
// loopback. Both engines, and with them every thread, end with the
// factory.
#include <filesystem>
#include <memory>
#include <string>

#include "base/orvutf8.h"
#include "core/orvdbmgr.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "core/orvsessionmgr.h"
#include "core/orvstmtmgr.h"
#include "net/orvremotesession.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/e2e/orve2erunner.h"
#include "tests/support/orvtestserver.h"

namespace orv::test {

namespace {

// Sessions are handed out as raw pointers to the base type. Free and CountCursors cast them back
// to the remote type unchecked, so they may only be given sessions that came from Open.
class TRemoteE2ESessions : public TE2ESessions {
 public:
  // Both folders exist before either engine is pointed at them, and the client gets its
  // configuration path before it is opened.
  explicit TRemoteE2ESessions(const std::string& Folder) : FFolder(Folder) {
    std::filesystem::create_directories(Folder + "/server");
    std::filesystem::create_directories(Folder + "/client");
    FServer = std::make_unique<TTestServer>(Utf8ToString(Folder + "/server/"));
    FClient = CreateEngineManager<TORVEngineManager>();
    FClient->GetSettings().SetConfigPath(Utf8ToString(Folder + "/client/"));
    FClient->Open();
  }
  // The client engine goes first, so that it shuts down while the server it talks to is still
  // there.
  ~TRemoteE2ESessions() override {
    FClient.reset();
    FServer.reset();
  }

  // The caller owns the result and gives it back through Free. Number only makes the session's
  // description distinct: 3 gives "Session3".
  TORVSessionManager* Open(size_t Number) override {
    auto* Session = CreateSessionManager<TORVRemoteSessionManager>(FClient.get(), false);
    try {
      Session->SetPort(FServer->Port());
      Session->SetPing(false);
      Session->Open(u"E2E", u"Session" + Utf8ToString(std::to_string(Number)), u"");
      Session->Login(ServerAdminName, ServerAdminPassword);
    } catch (...) {
      // The caller never receives the pointer when a step throws, so the session is released here
      // before the error goes on.
      FreeSessionManager(Session);
      throw;
    }
    return Session;
  }

  // The statement is freed before its database is closed, on success and on failure alike. With a
  // folder /tmp/x the new database lies in /tmp/x/e2e/.
  void CreateDatabase(TORVSessionManager& Session) override {
    TORVDatabaseManager* Configuration = Session.OpenDatabase(u"Configuration", ltShared);
    try {
      TORVStatementManager* Statement =
          Configuration->PrepareStatement(u"CREATE DATABASE \"e2e\" PATH '" + Utf8ToString(FFolder + "/e2e/") + u"'");
      try {
        Statement->Execute();
      } catch (...) {
        Configuration->FreeStatementManager(Statement);
        throw;
      }
      Configuration->FreeStatementManager(Statement);
    } catch (...) {
      Session.CloseDatabase(Configuration);
      throw;
    }
    Session.CloseDatabase(Configuration);
  }

  void Free(TORVSessionManager* Session) override {
    auto* Remote = static_cast<TORVRemoteSessionManager*>(Session);
    Remote->Logout();
    FreeSessionManager(Remote);
  }

  // Counts on the server's side, in its own session object found by handle, over all databases
  // open there; the database argument is ignored. Two databases with 2 and 1 cursors give 3, and
  // -1 means the server has no such session.
  int32_t CountCursors(TORVSessionManager& Session, TORVDatabaseManager&) override {
    const int32_t Handle = static_cast<TORVRemoteSessionManager&>(Session).GetServerHandle();
    TORVServerUserSessionManager* Served = FServer->Engine().AcquireServerSession(Handle, true);
    if (Served == nullptr) return -1;
    int32_t Count = 0;
    int32_t DatabaseHandle = 0;
    TORVHandleObject* Database = nullptr;
    while (Served->GetDatabaseManagers().NextObject(DatabaseHandle, Database)) {
      // Starts at 0 again for each database, so that no walk resumes from the previous database's
      // last handle.
      int32_t CursorHandle = 0;
      TORVHandleObject* Cursor = nullptr;
      while (static_cast<TORVDatabaseManager*>(Database)->GetCursors().NextObject(CursorHandle, Cursor)) ++Count;
    }
    // Pairs with the acquisition above; the early return has no session to unlock.
    Served->Unlock();
    return Count;
  }

 private:
  std::string FFolder;
  std::unique_ptr<TTestServer> FServer;
  std::unique_ptr<TORVEngineManager> FClient;
};

}  // namespace

std::unique_ptr<TE2ESessions> RemoteE2ESessions(const std::string& Folder) {
  return std::make_unique<TRemoteE2ESessions>(Folder);
}

}  // namespace orv::test
