#include "server/orvadminsetup.h"

#include <exception>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvuser.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvsecurewipe.h"
#include "core/orvsessionmgr.h"
#include "core/orvstmtmgr.h"
#include "core/orvstoredpassword.h"
#include "core/orvstrings.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvmixedsessionmgr.h"
#include "platform/orvplatformlog.h"
#include "platform/orvplatformservice.h"
#include "server/orvengine.h"
#include "server/orvserverhost.h"
#include "server/orvsession.h"
#include "storage/orvenginemgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

namespace {

// Runs one statement on the session's configuration database; the
// statement and the database are given back whatever happens.
void ExecuteOnConfiguration(TORVSession& Session, const TORVString& SQL) {
  TORVSessionManager& Manager = *Session.GetHandle();
  TORVDatabaseManager* Configuration = Manager.OpenDatabase(u"Configuration", ltShared);
  const TORVScopeExit CloseConfiguration([&] { Manager.CloseDatabase(Configuration); });
  TORVStatementManager* Statement = Configuration->PrepareStatement(SQL);
  const TORVScopeExit FreeStatement([&] { Configuration->FreeStatementManager(Statement); });
  // ALTER USER gives no result cursor.
  Statement->Execute();
}

TORVString SetupErrorText(const std::exception& E) {
  const auto* Engine = dynamic_cast<const EORVBaseException*>(&E);
  return u"Error Setup Database: " + (Engine != nullptr ? Engine->Message() : Utf8ToString(E.what()));
}

}  // namespace

TORVString GetORVPasswordAdministrator(const TORVRegistryStore& Store) {
  TORVString Stored = Store.ReadString(AdminPasswordKey, AdminPasswordValue);
  const TORVWipeGuard WipeStored(Stored);
  if (Stored.empty()) return AdminStartupKey;
  return PELKDecryptRijndael(Stored, AdminStartupKey);
}

void TServer::OnLoginServerHost(TORVBaseObject*, TORVString&, TORVString&, bool& Continue) { Continue = false; }

void TServer::SetupDatabase() {
  try {
    TORVString Password = GetORVPasswordAdministrator(FRegistryStore);
    const TORVWipeGuard WipePassword(Password);
    auto* Created = new TORVSession(nullptr);
    // Closed and freed however the set-up ends; a close that fails on the
    // way out of an error is not the error to report.
    const TORVScopeExit FreeSession([Created] {
      const TORVScopeExit Free([Created] { Created->Free(); });
      Created->Close();
    });
    TORVSession& Session = *Created;
    const TORVEngine& E = Engine();
    Session.SetSessionName(AdminSetupSessionName);
    Session.SetLoginUser(AdminUserName);
    Session.SetLoginPassword(Password);
    Session.SetLocalSignature(E.GetSignature());
    Session.SetLocalEncryptionPassword(E.GetEncryptionPassword());
    Session.SetSessionType(stLocal);
    Session.SetOnLogin([this](TORVBaseObject* Sender, TORVString& UserName, TORVString& Login, bool& Continue) {
      OnLoginServerHost(Sender, UserName, Login, Continue);
    });
    try {
      Session.Open();
    } catch (const std::exception&) {
      std::exception_ptr Failure = std::current_exception();
      // The stored password failed: the well-known ones, start-up key
      // first, so that a first start with a stored password still reaches
      // a new configuration's Administrator. The last failure is reported.
      const TORVString Fallbacks[] = {AdminStartupKey, DefaultAdminPassword};
      bool Opened = false;
      for (const TORVString& Fallback : Fallbacks) {
        if (Opened || Fallback == Password) continue;
        Session.SetLoginPassword(Fallback);
        try {
          Session.Open();
          Opened = true;
        } catch (const std::exception&) {
          Failure = std::current_exception();
        }
      }
      if (!Opened) std::rethrow_exception(Failure);
      // The password goes in as a literal, so that a quote in it can
      // neither end the text early nor add SQL of its own.
      TORVString Literal = ConvertToLiteral(Password);
      const TORVWipeGuard WipeLiteral(Literal);
      // Appended within a buffer already large enough, so that no copy of
      // the literal is left behind in a freed one.
      TORVString Statement = u"ALTER USER \"" + Session.GetLoginUser() + u"\" PASSWORD ";
      Statement.reserve(Statement.size() + Literal.size());
      const TORVWipeGuard WipeStatement(Statement);
      Statement += Literal;
      ExecuteOnConfiguration(Session, Statement);
    }
  } catch (const std::exception& E) {
    const TORVString Text = SetupErrorText(E);
    LogErorEvent(Text);
    // A service has no box: standard error, which its journal keeps,
    // unless the event log put it there already.
    const bool OnStandardError = EventLogger != nullptr && EventLogger->GetReachesStandardError();
    try {
      if (FInteractive && FOnErrorBox)
        FOnErrorBox(Text);
      else if (!OnStandardError)
        PlatformLogFallback(Text);
    } catch (...) {
      // The event log holds it already.
    }
  }
}

bool TServer::AdministratorPasswordWellKnown() {
  TORVEngine& E = Engine();
  // A bare session, never logged in: reading the user needs no login, and
  // a login refused here would fill the configuration's log.
  TORVLocalSessionManager* Session = CreateSessionManager<TORVMixedSessionManager>(&E.GetHandle(), false, true);
  const TORVScopeExit Free([&Session] {
    const TORVScopeExit Release([&Session] { FreeSessionManager(Session); });
    Session->Close();
  });
  const TORVEnvironment& Env = Environment();
  Session->Open(Env.GetComputerName() + u":" + IntToString(Env.GetProcessID()), AdminSetupSessionName,
                TORVString());
  TORVObjectReadScope ReadScope(*Session->GetConfigManager());
  auto* Admin = static_cast<TORVUser*>(Session->GetConfig()->GetUsers().FindByName(AdminUserName, false));
  return Admin != nullptr && (Admin->Login(AdminStartupKey) || Admin->Login(DefaultAdminPassword));
}

}  // namespace orv
