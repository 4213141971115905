// The status messages of a local session: one when an operation starts,
// one when it completes and one when it does not. Names and type names
// are read from the objects at the moment of the call, so a rename's
// completion names the new name.
#include <cstdint>
#include <vector>

#include "base/orverror.h"
#include "catalog/orvconfigobject.h"
#include "core/orvliteral.h"
#include "core/orvopstatus.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

namespace {

// This is a range test, so it relies on stStarted being the lowest and stCompleted the highest of
// the reported values. A status added between them would pass here and reach the fallback branches
// of FileStatus and ExecuteStatus, while PlainStatus, OnStatus and CompareStatus would drop it
// silently.
bool KnownStatus(TORVOperationStatus Status) { return Status >= stStarted && Status <= stCompleted; }

}  // namespace

// The other methods reach the listener through here. Args fills the %s placeholders of Format in
// order, so a list must follow the word order of its text, which differs between the started,
// failed and completed forms.
void TORVLocalSessionManager::SendStatus(const TORVString& Format, const std::vector<TORVString>& Args) {
  // Without a listener nothing is formatted or sent. The callers have already built their
  // arguments by then, so this check alone does not spare them the name lookups.
  if (!GetOnStatusMessage()) return;
  StatusMessage(FormatString(Format, Args), false);
}

// Verb, Noun and Participle serve one outcome each: the start, the failure and the success. For a
// type name "table" and a name "Orders", the words of CreateStatus give "Creating the table
// Orders...", "The creation of the table Orders did not complete" and "The table Orders was
// created successfully".
void TORVLocalSessionManager::PlainStatus(TORVOperationStatus Status, TORVConfigObject* Object, const TORVString& Verb,
                                          const TORVString& Noun, const TORVString& Participle,
                                          const TORVString& Detail) {
  // Both names are read before the status or the listener is looked at, so Object must be a live
  // object on every call, even one that ends up sending nothing.
  const TORVString TypeName = Object->GetTypeName();
  const TORVString Name = Object->GetName();
  switch (Status) {
    case stStarted:
      // Detail appears in the start message and nowhere else: the name "Orders" with the detail
      // "step 2" shows as "Orders - step 2", and an empty Detail leaves the bare name without the
      // dash.
      SendStatus(u"%s the %s %s...", {Verb, TypeName, Detail.empty() ? Name : Name + u" - " + Detail});
      break;
    case stNotCompleted:
      SendStatus(u"The %s of the %s %s did not complete", {Noun, TypeName, Name});
      break;
    case stCompleted:
      SendStatus(u"The %s %s was %s successfully", {TypeName, Name, Participle});
      break;
    // A status outside the three cases is ignored rather than reported as an error.
    default:
      break;
  }
}

// The two-object form of PlainStatus: TypeName and Name are what is acted with, OnTypeName and
// OnName what it is applied to. It takes texts instead of objects because a privilege has no
// object here, just a name.
void TORVLocalSessionManager::OnStatus(TORVOperationStatus Status, const TORVString& Verb, const TORVString& Noun,
                                       const TORVString& Participle, const TORVString& TypeName, const TORVString& Name,
                                       const TORVString& OnTypeName, const TORVString& OnName) {
  switch (Status) {
    case stStarted:
      SendStatus(u"%s the %s %s on the %s %s...", {Verb, TypeName, Name, OnTypeName, OnName});
      break;
    case stNotCompleted:
      SendStatus(u"The %s of the %s %s on the %s %s did not complete", {Noun, TypeName, Name, OnTypeName, OnName});
      break;
    case stCompleted:
      SendStatus(u"The %s %s was %s successfully on the %s %s", {TypeName, Name, Participle, OnTypeName, OnName});
      break;
    default:
      break;
  }
}

// Store provides the surrounding type and name, while FileName is the caller's text and is shown
// as given. The file leads each message, as in "Copying the file a.txt in the store Main...".
void TORVLocalSessionManager::FileStatus(TORVOperationStatus Status, TORVConfigObject* Store,
                                         const TORVString& FileName, const TORVString& Verb, const TORVString& Noun,
                                         const TORVString& Participle) {
  // Needed because the switch below has no case for stCompleted: its default sends the success
  // text, so an unknown status must be stopped here or it would be announced as a success. It also
  // keeps Store from being read for such a status.
  if (!KnownStatus(Status)) return;
  const TORVString TypeName = Store->GetTypeName();
  const TORVString Name = Store->GetName();
  switch (Status) {
    case stStarted:
      SendStatus(u"%s the file %s in the %s %s...", {Verb, FileName, TypeName, Name});
      break;
    case stNotCompleted:
      SendStatus(u"The %s of the file %s in the %s %s did not complete", {Noun, FileName, TypeName, Name});
      break;
    default:
      SendStatus(u"The file %s in the %s %s was %s successfully", {FileName, TypeName, Name, Participle});
      break;
  }
}

// For operations that report once. There is no status argument and the text always announces
// success, so the call belongs after the work has succeeded. The wording matches the completed
// message of PlainStatus.
void TORVLocalSessionManager::SingleStatus(const TORVString& TypeName, const TORVString& Name,
                                           const TORVString& Participle) {
  SendStatus(u"The %s %s was %s successfully", {TypeName, Name, Participle});
}

// This and the similar methods below just supply the three words for PlainStatus. All three have
// the same type, so a swapped pair would compile and show up only as a garbled message.
void TORVLocalSessionManager::CreateStatus(TORVOperationStatus Status, TORVConfigObject* Object) {
  PlainStatus(Status, Object, u"Creating", u"creation", u"created");
}

// Detail reaches the start message alone; the completed and failed messages name just the object.
void TORVLocalSessionManager::AlterStatus(TORVOperationStatus Status, TORVConfigObject* Object,
                                          const TORVString& Detail) {
  PlainStatus(Status, Object, u"Altering", u"alteration", u"altered", Detail);
}

void TORVLocalSessionManager::DropStatus(TORVOperationStatus Status, TORVConfigObject* Object) {
  PlainStatus(Status, Object, u"Dropping", u"drop", u"dropped");
}

void TORVLocalSessionManager::RenameStatus(TORVOperationStatus Status, TORVConfigObject* Object) {
  PlainStatus(Status, Object, u"Renaming", u"rename", u"renamed");
}

void TORVLocalSessionManager::EmptyStatus(TORVOperationStatus Status, TORVConfigObject* Table) {
  PlainStatus(Status, Table, u"Emptying", u"empty", u"emptied");
}

void TORVLocalSessionManager::VerifyStatus(TORVOperationStatus Status, TORVConfigObject* Object,
                                           const TORVString& Detail) {
  PlainStatus(Status, Object, u"Verifying", u"verify", u"verified", Detail);
}

void TORVLocalSessionManager::OptimizeStatus(TORVOperationStatus Status, TORVConfigObject* Table) {
  PlainStatus(Status, Table, u"Optimizing", u"optimization", u"optimized");
}

void TORVLocalSessionManager::ImportStatus(TORVOperationStatus Status, TORVConfigObject* Table) {
  PlainStatus(Status, Table, u"Importing", u"import", u"imported");
}

void TORVLocalSessionManager::ExportStatus(TORVOperationStatus Status, TORVConfigObject* Table) {
  PlainStatus(Status, Table, u"Exporting", u"export", u"exported");
}

void TORVLocalSessionManager::BackupStatus(TORVOperationStatus Status, TORVConfigObject* Database) {
  PlainStatus(Status, Database, u"Backing up", u"back up", u"backed up");
}

void TORVLocalSessionManager::RestoreStatus(TORVOperationStatus Status, TORVConfigObject* Database) {
  PlainStatus(Status, Database, u"Restoring", u"restore", u"restored");
}

void TORVLocalSessionManager::MigrateStatus(TORVOperationStatus Status, TORVConfigObject* Database) {
  PlainStatus(Status, Database, u"Migrating", u"migrate", u"migrated");
}

void TORVLocalSessionManager::PublishStatus(TORVOperationStatus Status, TORVConfigObject* Database) {
  PlainStatus(Status, Database, u"Publishing", u"publish", u"published");
}

void TORVLocalSessionManager::UnpublishStatus(TORVOperationStatus Status, TORVConfigObject* Database) {
  PlainStatus(Status, Database, u"Unpublishing", u"unpublish", u"unpublished");
}

// The verb carries its own "for" because PlainStatus continues with "the" and the type name:
// "Saving updates for the database Sales...". The noun likewise names the updates, giving "The
// updates save of the database Sales did not complete".
void TORVLocalSessionManager::SaveUpdatesStatus(TORVOperationStatus Status, TORVConfigObject* Database) {
  PlainStatus(Status, Database, u"Saving updates for", u"updates save", u"saved");
}

void TORVLocalSessionManager::LoadUpdatesStatus(TORVOperationStatus Status, TORVConfigObject* Database) {
  PlainStatus(Status, Database, u"Loading updates for", u"updates load", u"loaded");
}

// The texts are spelled out here because the two objects are joined by "to", where OnStatus has a
// fixed "on". Both databases are read before the switch, so neither pointer may be null, whatever
// the status.
void TORVLocalSessionManager::CompareStatus(TORVOperationStatus Status, TORVConfigObject* Database,
                                            TORVConfigObject* TargetDatabase) {
  const TORVString TypeName = Database->GetTypeName();
  const TORVString Name = Database->GetName();
  const TORVString TargetTypeName = TargetDatabase->GetTypeName();
  const TORVString TargetName = TargetDatabase->GetName();
  switch (Status) {
    case stStarted:
      SendStatus(u"%s the %s %s to the %s %s...", {u"Comparing", TypeName, Name, TargetTypeName, TargetName});
      break;
    case stNotCompleted:
      SendStatus(u"The %s of the %s %s to the %s %s did not complete",
                 {u"comparison", TypeName, Name, TargetTypeName, TargetName});
      break;
    case stCompleted:
      SendStatus(u"The %s %s was %s successfully to the %s %s",
                 {TypeName, Name, u"compared", TargetTypeName, TargetName});
      break;
    default:
      break;
  }
}

void TORVLocalSessionManager::CopyFileStatus(TORVOperationStatus Status, TORVConfigObject* Store,
                                             const TORVString& FileName) {
  FileStatus(Status, Store, FileName, u"Copying", u"copy", u"copied");
}

// Unlike an object's name, the file name is not looked up at the time of the call. Whether a
// message shows the old or the new name depends on which one the caller passes.
void TORVLocalSessionManager::RenameFileStatus(TORVOperationStatus Status, TORVConfigObject* Store,
                                               const TORVString& FileName) {
  FileStatus(Status, Store, FileName, u"Renaming", u"rename", u"renamed");
}

void TORVLocalSessionManager::DeleteFileStatus(TORVOperationStatus Status, TORVConfigObject* Store,
                                               const TORVString& FileName) {
  FileStatus(Status, Store, FileName, u"Deleting", u"deletion", u"deleted");
}

// The word "privilege" stands in for a type name, so the start reads "Granting the privilege
// Select on the table Orders...".
void TORVLocalSessionManager::GrantPrivilegeStatus(TORVOperationStatus Status, TORVConfigObject* Object,
                                                   const TORVString& PrivilegeName) {
  OnStatus(Status, u"Granting", u"grant", u"granted", u"privilege", PrivilegeName, Object->GetTypeName(),
           Object->GetName());
}

void TORVLocalSessionManager::RevokePrivilegeStatus(TORVOperationStatus Status, TORVConfigObject* Object,
                                                    const TORVString& PrivilegeName) {
  OnStatus(Status, u"Revoking", u"revoke", u"revoked", u"privilege", PrivilegeName, Object->GetTypeName(),
           Object->GetName());
}

// The message names the role first and the user second, the reverse of the parameters. Both are
// TORVConfigObject pointers, so the compiler would not notice swapped arguments.
void TORVLocalSessionManager::GrantRoleStatus(TORVOperationStatus Status, TORVConfigObject* User,
                                              TORVConfigObject* Role) {
  OnStatus(Status, u"Granting", u"grant", u"granted", Role->GetTypeName(), Role->GetName(), User->GetTypeName(),
           User->GetName());
}

void TORVLocalSessionManager::RevokeRoleStatus(TORVOperationStatus Status, TORVConfigObject* User,
                                               TORVConfigObject* Role) {
  OnStatus(Status, u"Revoking", u"revoke", u"revoked", Role->GetTypeName(), Role->GetName(), User->GetTypeName(),
           User->GetName());
}

// What takes the place of the type name and the word "setting" that of the object's name: for
// "timeout" the text is "The timeout setting was set successfully".
void TORVLocalSessionManager::SetStatus(const TORVString& What) { SingleStatus(What, u"setting", u"set"); }

void TORVLocalSessionManager::ResetStatus(TORVConfigObject* Object) {
  SingleStatus(Object->GetTypeName(), Object->GetName(), u"reset");
}

void TORVLocalSessionManager::EnableStatus(TORVConfigObject* Object) {
  SingleStatus(Object->GetTypeName(), Object->GetName(), u"enabled");
}

void TORVLocalSessionManager::DisableStatus(TORVConfigObject* Object) {
  SingleStatus(Object->GetTypeName(), Object->GetName(), u"disabled");
}

// What is placed inside the participle, in front of "enabled", so that the table remains the
// subject of the message and SingleStatus can be used unchanged.
void TORVLocalSessionManager::EnableTableStatus(TORVConfigObject* Object, const TORVString& What) {
  SingleStatus(Object->GetTypeName(), Object->GetName(), FormatString(u"%s enabled", {What}));
}

void TORVLocalSessionManager::DisableTableStatus(TORVConfigObject* Object, const TORVString& What) {
  SingleStatus(Object->GetTypeName(), Object->GetName(), FormatString(u"%s disabled", {What}));
}

// The start message uses neither the row count nor the time. For an ended execution, ShowTime
// decides first: without it the row count is left out even when ShowRows is set.
void TORVLocalSessionManager::ExecuteStatus(TORVOperationStatus Status, TORVConfigObject* Statement,
                                            int32_t AffectedRows, bool ShowRows, uint32_t ElapsedTime, bool ShowTime) {
  // Every execution reports twice: the texts are made only for a listener.
  if (!KnownStatus(Status) || !GetOnStatusMessage()) return;
  const TORVString TypeName = Statement->GetTypeName();
  if (Status == stStarted) {
    SendStatus(u"Executing the %s...", {TypeName});
    return;
  }
  // The started and unknown statuses have already returned, so whatever is not stCompleted gets
  // the failure text. Each pair of texts below takes the same arguments in the same order, which
  // lets one list serve both outcomes.
  const bool Completed = Status == stCompleted;
  if (!ShowTime) {
    SendStatus(Completed ? u"The %s was executed successfully" : u"The execution of the %s did not complete",
               {TypeName});
    return;
  }
  // ElapsedTime is in milliseconds. Dividing as double keeps the fraction: 250 becomes 0.25
  // seconds, where an integer division would give 0.
  const TORVString Seconds = FloatToString(static_cast<double>(ElapsedTime) / 1000.0);
  if (ShowRows) {
    SendStatus(Completed ? u"The %s was executed successfully, %s rows were affected in %s seconds"
                         : u"The execution of the %s did not complete, %s rows were affected in %s seconds",
               {TypeName, IntToString(AffectedRows), Seconds});
    return;
  }
  // Reached with ShowTime set and ShowRows not set. The failure text gives the time as the point
  // at which the statement stopped.
  SendStatus(Completed ? u"The %s was executed successfully in %s seconds"
                       : u"The execution of the %s did not complete and was stopped at %s seconds",
             {TypeName, Seconds});
}

// Returns the word for a repair's outcome and sends nothing itself; putting it into a message is
// left to the caller.
TORVString TORVLocalSessionManager::RepairResult(bool Fixed) { return Fixed ? u"Fixed" : u"Not Fixed"; }

}  // namespace orv
