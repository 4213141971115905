// The one shape that every statement creating, altering, dropping or
// renaming an engine-wide object of the configuration takes, and the rows
// of data through which each kind of object fills it in.
//
// TORVConfigDDL checks 500, 502 and 403 in that order with the statement's
// text, holds the configuration update from Begin to End or Cancel, reports
// status 0, then 2 or 1, and reads the file back on every failure; a cancel
// that reads the file back frees the objects the list owns, so nothing touches
// them after it. A TORVConfigKind row says what a kind adds: the new object,
// system-object checks, the ALTER lock, what a drop does to files and managers,
// whether DROP and RENAME hold the object's exclusive lock (only a lock the
// statement took is released, so a job this session started stays started) and
// whether ALTER of one's own user skips the administrator check and the lock.
// OPEN DATABASE looks up with the current user, so an invisible database is
// 401. A session that closes with an update still open cancels it first.
#pragma once

#include <cstdint>
#include <functional>

#include "base/orvtype.h"
#include "core/orvopstatus.h"

namespace orv {

class TORVConfig;
class TORVConfigObject;
class TORVConfigObjects;
class TORVLocalSessionManager;

// Whom a step refuses system objects for.
enum TORVSystemObjectCheck : uint8_t {
  scNever,
  scAlways,
  // Internal work that runs as the System user may drop or rename them.
  scUnlessSystem
};

// When DROP holds the object's exclusive lock.
enum TORVDropLock : uint8_t {
  dlNone,
  // Over the kind's drop steps only; the object leaves its list unlocked.
  dlAroundSteps,
  // From after the kind's drop steps until the file is written and the
  // status sent, so that nobody starts what is being dropped.
  dlUntilEnd
};

// What one kind of configuration object gives the shape. Function
// pointers may be nil where the kind has no such step.
struct TORVConfigKind {
  // As the statements name the kind: "DATABASE", "WORD GENERATOR".
  const char16_t* Keyword;
  TORVConfigObjects& (*List)(TORVConfig& Config);
  // A member of List that List does not hold yet, with its owner, lock
  // slot and default privileges.
  TORVConfigObject* (*NewObject)(TORVLocalSessionManager& Session);
  // After the new member was added, before the file is written.
  void (*CreateExtra)(TORVLocalSessionManager& Session, TORVConfigObject* Object);
  TORVSystemObjectCheck AlterCheck;
  // ALTER holds the object's exclusive lock from its Begin to its End or
  // Cancel, so that no session uses what is being changed.
  bool AlterLocks;
  TORVSystemObjectCheck DropCheck;
  // What goes with the object before it leaves its list (its files, its
  // manager).
  void (*DropSteps)(TORVLocalSessionManager& Session, TORVConfigObject* Object, bool KeepContents);
  TORVSystemObjectCheck RenameCheck;
  // RENAME gives the internal name the new name as well.
  bool RenameInternalName;
  // ALTER of the current user's own object (names compared ignoring case)
  // needs no administrator and takes no lock, so that a user can change
  // its own password while logged in.
  bool OwnUserAlter;
  TORVDropLock DropLock;
  // RENAME holds the object's exclusive lock over RenameSteps and the new
  // name.
  bool RenameLocks;
  // What follows the object to its new name, before it takes it (the
  // references that others hold still match the old name).
  void (*RenameSteps)(TORVLocalSessionManager& Session, TORVConfigObject* Object, const TORVString& NewName);
};

// The shape, for one session and one kind.
//
// Every Begin, Drop and Rename checks login (500), administrator (502)
// and a writable configuration (403), in that order, with the statement's
// text, and then begins the configuration update. From there every
// failure ends in the update's cancel, which reads the file back, and
// success in its end, which writes it. Status 0 is sent once the object is
// known, and then exactly one of status 2 (done) or 1 (failed).
//
// The update does not nest: a Begin while this session's update is open
// joins it, and the first End or Cancel ends it for both.
//
// Ownership: a new object is the caller's until EndCreate added it to its
// list; CancelCreate frees it only when it never got there. A dropped
// object is freed by Drop, whether the drop completed or not.
class TORVConfigDDL {
 public:
  TORVConfigDDL(TORVLocalSessionManager& Session, const TORVConfigKind& Kind) : FSession(Session), FKind(Kind) {}

  // The update stays open while the caller fills the object in.
  TORVConfigObject* BeginCreate(const TORVString& NewName);
  // The list refuses a taken name (400) or a full list; the caller then
  // calls CancelCreate.
  void EndCreate(TORVConfigObject* NewObject);
  void CancelCreate(TORVConfigObject* NewObject);
  // The existing object, its lock taken where the kind locks. A failure
  // cleans up before it passes on.
  TORVConfigObject* BeginAlter(const TORVString& ExistingName);
  // Work is what the kind does between releasing the lock and writing the
  // file; a failure passes on for the caller's CancelAlter.
  void EndAlter(TORVConfigObject* ExistingObject, const std::function<void()>& Work = {});
  // ExistingObject is nil when BeginAlter did not find it.
  void CancelAlter(TORVConfigObject* ExistingObject);
  void Drop(const TORVString& Name, bool KeepContents);
  void Rename(const TORVString& ExistingName, const TORVString& NewName);

 private:
  TORVString StatementText(const char16_t* Verb, const TORVString& Name) const;
  // The three guards, then the update's beginning. The administrator
  // check is skipped for ALTER of the kind's own-user object OwnName.
  void Begin(const TORVString& Text, const TORVString* OwnName = nullptr);
  bool IsOwnUser(const TORVString& Name) const;
  bool AlterLocks(TORVConfigObject* Object) const;
  void CheckSystemObject(TORVSystemObjectCheck Check, TORVConfigObject* Object);
  using TORVObjectStatus = void (TORVLocalSessionManager::*)(TORVOperationStatus Status, TORVConfigObject* Object);
  // Finds Name in the list (401 cancels the update), sends Status 0, runs
  // Steps and ends the update with Status 2; a failure after status 0
  // sends Status 1 and cancels. Finally runs after Status 2, or before
  // Status 1 (the cancel may read the file back and free the object). An
  // object Steps removed from its list is freed either way.
  void RunOnExisting(const TORVString& Name, TORVObjectStatus Status,
                     const std::function<void(TORVConfigObject*)>& Steps,
                     const std::function<void(TORVConfigObject*)>& Finally = {});
  TORVConfigObjects& List();
  void LockExclusive(TORVConfigObject* Object);
  void UnlockExclusive(TORVConfigObject* Object);

  TORVLocalSessionManager& FSession;
  const TORVConfigKind& FKind;
};

// Kind steps that several rows share.
// What refers to the object lets go of it (memberships, grants, also in
// every database's catalog); a reference still left then refuses the drop
// with 201.
void DropReferencesAndCheck(TORVLocalSessionManager& Session, TORVConfigObject* Object, bool KeepContents);
// Any reference refuses the drop with 201.
void CheckNotReferenced(TORVLocalSessionManager& Session, TORVConfigObject* Object, bool KeepContents);
// What refers to the object lets go of it; nothing refuses.
void DropReferences(TORVLocalSessionManager& Session, TORVConfigObject* Object, bool KeepContents);
// What refers to the object follows it to NewName.
void RenameReferences(TORVLocalSessionManager& Session, TORVConfigObject* Object, const TORVString& NewName);

// The eight members of a kind whose Drop keeps no contents and whose
// ALTER changes the existing object in place, each one call of the shape
// with the kind's row.
#define ORV_CONFIG_DDL_MEMBERS(Kind, TObject, KindRow)                                                  \
  TObject* TORVLocalSessionManager::BeginCreate##Kind(const TORVString& NewName) {                     \
    return static_cast<TObject*>(TORVConfigDDL(*this, KindRow()).BeginCreate(NewName));                 \
  }                                                                                                     \
  void TORVLocalSessionManager::EndCreate##Kind(TObject* NewObject) {                                   \
    TORVConfigDDL(*this, KindRow()).EndCreate(NewObject);                                               \
  }                                                                                                     \
  void TORVLocalSessionManager::CancelCreate##Kind(TObject* NewObject) {                                \
    TORVConfigDDL(*this, KindRow()).CancelCreate(NewObject);                                            \
  }                                                                                                     \
  TObject* TORVLocalSessionManager::BeginAlter##Kind(const TORVString& ExistingName) {                  \
    return static_cast<TObject*>(TORVConfigDDL(*this, KindRow()).BeginAlter(ExistingName));             \
  }                                                                                                     \
  void TORVLocalSessionManager::EndAlter##Kind(TObject* ExistingObject) {                               \
    TORVConfigDDL(*this, KindRow()).EndAlter(ExistingObject);                                           \
  }                                                                                                     \
  void TORVLocalSessionManager::CancelAlter##Kind(TObject* ExistingObject) {                            \
    TORVConfigDDL(*this, KindRow()).CancelAlter(ExistingObject);                                        \
  }                                                                                                     \
  void TORVLocalSessionManager::Drop##Kind(const TORVString& Name) {                                   \
    TORVConfigDDL(*this, KindRow()).Drop(Name, false);                                                  \
  }                                                                                                     \
  void TORVLocalSessionManager::Rename##Kind(const TORVString& ExistingName, const TORVString& NewName) { \
    TORVConfigDDL(*this, KindRow()).Rename(ExistingName, NewName);                                      \
  }

// The rows of the kinds.
const TORVConfigKind& DatabaseKind();
const TORVConfigKind& StoreKind();
const TORVConfigKind& UserKind();
const TORVConfigKind& RoleKind();
const TORVConfigKind& JobKind();
const TORVConfigKind& ModuleKind();
const TORVConfigKind& TextFilterKind();
const TORVConfigKind& WordGeneratorKind();
const TORVConfigKind& MigratorKind();

}  // namespace orv
