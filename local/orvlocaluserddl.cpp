// Users, roles and the grants that tie them to roles, databases and stores.
//
// DROP USER and RENAME USER lock the user, so they fail while it is logged in
// anywhere; dropping a user or role first deletes what refers to it
// (memberships, grants, also inside every database's catalog).
#include <memory>

#include "base/orverror.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvstore.h"
#include "catalog/orvuser.h"
#include "core/orvcommon.h"
#include "core/orvopstatus.h"
#include "local/orvlocalconfigddl.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

namespace {

// A role's memberships are held by its members, whose dependency hooks
// only re-attribute the grantor: they go here, so that a role with members
// can be dropped.
void DropRoleDependencies(TORVLocalSessionManager& Session, TORVConfigObject* Object, bool KeepContents) {
  auto* Role = static_cast<TORVRole*>(Object);
  TORVUsers& Users = Session.GetConfig()->GetUsers();
  for (int32_t Index = 0; Index < Users.GetCount(); ++Index)
    static_cast<TORVUser*>(Users.GetObjects(Index))->RevokeRole(Role);
  DropReferencesAndCheck(Session, Object, KeepContents);
}

// The guards of a grant or revoke and its configuration update; Work runs
// inside the update, which it ends itself or leaves to the cancel here.
template <typename TWork>
void InGrantUpdate(TORVLocalSessionManager& Session, const TORVString& Text, TWork Work) {
  Session.CheckLoggedIn(Text);
  Session.CheckAdministrator(Text);
  Session.CheckNotReadOnly(Text);
  TORVConfigManager& Manager = *Session.GetConfigManager();
  Manager.BeginUpdate();
  try {
    Work();
  } catch (...) {
    WhileUnwinding([&] { Manager.CancelUpdate(); });
    throw;
  }
}

// Status 0, Change, the file written, status 2; a failure after status 0
// sends status 1 before the caller's cancel.
template <typename TStatus, typename TChange>
void WithStatus(TORVLocalSessionManager& Session, TStatus Status, TChange Change) {
  Status(stStarted);
  try {
    Change();
    Session.GetConfigManager()->EndUpdate();
  } catch (...) {
    WhileUnwinding([&] { Status(stNotCompleted); });
    throw;
  }
  Status(stCompleted);
}

void ChangeUserRole(TORVLocalSessionManager& Session, const TORVString& UserName, const TORVString& RoleName,
                bool Grant) {
  const TORVString Text =
      FormatString(Grant ? u"GRANT %s TO %s" : u"REVOKE %s FROM %s", {RoleName, UserName});
  InGrantUpdate(Session, Text, [&] {
    TORVConfig& Config = *Session.GetConfig();
    auto* User = static_cast<TORVUser*>(Config.GetUsers().FindByName(UserName, true));
    // The System user's roles are what makes it System.
    if (!Session.SystemUser(nullptr)) User->CheckSystemObject();
    auto* Role = static_cast<TORVRole*>(Config.GetRoles().FindByName(RoleName, true));
    WithStatus(
        Session,
        [&](TORVOperationStatus Status) {
          Grant ? Session.GrantRoleStatus(Status, User, Role) : Session.RevokeRoleStatus(Status, User, Role);
        },
        [&] {
          // Granting a role held or revoking one not held changes nothing.
          if (Grant)
            User->GrantRole(Session.GetCurrentUser(), Role);
          else
            User->RevokeRole(Role);
        });
  });
}

void ChangeConfigPrivilege(TORVLocalSessionManager& Session, const TORVString& AuthorizationName,
                           const TORVString& ObjectName, TORVPrivilegedConfigObjectType ObjectType,
                           TORVPrivilegeNumber Privilege, bool Grant) {
  const TORVString PrivilegeName = GetPrivilegeName(Privilege);
  const TORVString Text = FormatString(Grant ? u"GRANT %s ON %s TO %s" : u"REVOKE %s ON %s FROM %s",
                                       {PrivilegeName, ObjectName, AuthorizationName});
  InGrantUpdate(Session, Text, [&] {
    TORVConfig& Config = *Session.GetConfig();
    auto* Grantee = static_cast<TORVAuthorization*>(Config.GetAuthorizations().FindByName(AuthorizationName, true));
    TORVConfigObjects& Objects = ObjectType == otDatabase ? static_cast<TORVConfigObjects&>(Config.GetDatabases())
                                                          : static_cast<TORVConfigObjects&>(Config.GetStores());
    auto* Object = static_cast<TORVPrivilegedConfigObject*>(Objects.FindByName(ObjectName, true));
    WithStatus(
        Session,
        [&](TORVOperationStatus Status) {
          Grant ? Session.GrantPrivilegeStatus(Status, Object, PrivilegeName)
                : Session.RevokePrivilegeStatus(Status, Object, PrivilegeName);
        },
        [&] {
          // Privileges on the system databases and stores stay as built.
          if (!Session.SystemUser(nullptr)) Object->CheckSystemObject();
          if (Grant && Privilege == PrivilegeAll)
            Object->GrantAllPrivileges(Session.GetCurrentUser(), Grantee);
          else if (Grant)
            Object->GrantPrivilege(Session.GetCurrentUser(), Grantee, Privilege);
          else if (Privilege == PrivilegeAll)
            Object->RevokeAllPrivileges(Grantee);
          else
            Object->RevokePrivilege(Grantee, Privilege);
        });
  });
}

}  // namespace

const TORVConfigKind& UserKind() {
  static const TORVConfigKind Kind{
      u"USER",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetUsers(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        // The slot is the user's for life: logins lock it, renames keep it.
        TORVConfig& Config = *Session.GetConfig();
        std::unique_ptr<TORVUser> Made(static_cast<TORVUser*>(Config.GetUsers().GetNewObject()));
        Made->SetLockSlot(Config.GetNewUserLockSlot());
        return Made.release();
      },
      [](TORVLocalSessionManager& Session, TORVConfigObject* Object) {
        static_cast<TORVUser*>(Object)->GrantRole(Session.GetCurrentUser(), Session.GetConfig()->GetPublicRole());
      },
      scAlways,
      true,
      scUnlessSystem,
      DropReferencesAndCheck,
      scUnlessSystem,
      false,
      true,
      dlAroundSteps,
      true,
      RenameReferences};
  return Kind;
}

const TORVConfigKind& RoleKind() {
  static const TORVConfigKind Kind{
      u"ROLE",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetRoles(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        return Session.GetConfig()->GetRoles().GetNewObject();
      },
      nullptr,
      scAlways,
      false,
      scUnlessSystem,
      DropRoleDependencies,
      scUnlessSystem,
      false,
      false,
      dlNone,
      false,
      RenameReferences};
  return Kind;
}

ORV_CONFIG_DDL_MEMBERS(User, TORVUser, UserKind)
ORV_CONFIG_DDL_MEMBERS(Role, TORVRole, RoleKind)

void TORVLocalSessionManager::GrantRole(const TORVString& UserName, const TORVString& RoleName) {
  ChangeUserRole(*this, UserName, RoleName, true);
}

void TORVLocalSessionManager::RevokeRole(const TORVString& UserName, const TORVString& RoleName) {
  ChangeUserRole(*this, UserName, RoleName, false);
}

void TORVLocalSessionManager::GrantPrivilege(const TORVString& AuthorizationName, const TORVString& ObjectName,
                                             TORVPrivilegedConfigObjectType ObjectType,
                                             TORVPrivilegeNumber PrivilegeToGrant) {
  ChangeConfigPrivilege(*this, AuthorizationName, ObjectName, ObjectType, PrivilegeToGrant, true);
}

void TORVLocalSessionManager::RevokePrivilege(const TORVString& AuthorizationName, const TORVString& ObjectName,
                                              TORVPrivilegedConfigObjectType ObjectType,
                                              TORVPrivilegeNumber PrivilegeToRevoke) {
  ChangeConfigPrivilege(*this, AuthorizationName, ObjectName, ObjectType, PrivilegeToRevoke, false);
}

}  // namespace orv
