// A recording fake of the session's and a database's DDL operations over
// real configuration and catalog objects: every operation is written down
// with its arguments, any of them can be told to raise, Begin hands out
// real objects of the kind (which the fake owns), and the index Begin on a
// view asks the view whether it is indexable, as the real manager does.
// The DDL statement tests run the session's evaluator against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvindexes.h"
#include "catalog/orvjob.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvstore.h"
#include "catalog/orvtable.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvtrigger.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/support/orvtesttext.h"

namespace orv::test {

// The operations called, in order, each as "Name Arguments"; the objects
// Begin made; the operations that raise.
class TDDLRecorder {
 public:
  // A recorder starts with no calls, no failures and no objects, so by default each operation
  // succeeds and a test adds to FailOn what it wants to go wrong.
  TDDLRecorder() = default;
  // Owned holds the only owning pointers to objects whose raw addresses are handed to the
  // statements, and the evaluator keeps a reference to the recorder itself, so a second recorder
  // made from this one would make no sense.
  TDDLRecorder(const TDDLRecorder&) = delete;
  TDDLRecorder& operator=(const TDDLRecorder&) = delete;
  // Last made first: a trigger goes before the table it was made for.
  ~TDDLRecorder() { FreeObjects(); }
  // Pops from the back one at a time because a vector does not promise the order in which it
  // destroys its elements. The order matters for an object made from another's list:
  // BeginCreateTrigger makes the table first and the trigger second, so the trigger is freed while
  // its table still exists. Every pointer that Make returned or Keep took is dangling afterwards.
  void FreeObjects() {
    while (!Owned.empty()) Owned.pop_back();
  }
  // Records the call and raises the injected error (code 101, naming the
  // operation) when told to.
  void Call(const std::string& Operation, const std::string& Arguments = {}) {
    // The call is written down before the failure check, so an operation that raises still shows
    // up in Calls. Without arguments there is no trailing space: Call("Rollback") gives
    // "Rollback", Call("DropTable", "t") gives "DropTable t".
    Calls.push_back(Arguments.empty() ? Operation : Operation + " " + Arguments);
    // Only the bare operation name is compared here; an entry with arguments such as "DropTable t"
    // matches nothing in this check. The entry is not used up, so the operation raises on each
    // call until the test takes the name out of FailOn.
    if (FailOn.count(Operation) != 0)
      RaiseError(ORV_UPDATE_ERROR, {u"operation", Utf8ToString(Operation), u"injected"});
  }
  // A new object of List's kind, named Name when one is given.
  template <typename T>
  T* Make(TORVConfigObjects& List, const TORVString& Name = {}) {
    // The list decides the real class of the object and the cast below trusts it, so T must be the
    // class that List creates. The recorder owns the object from here on; the caller gets a
    // borrowed pointer that must not be deleted.
    Owned.emplace_back(List.CreateObject());
    // An empty Name leaves the object as the list created it, which is how the index and trigger
    // operations below get objects that the statement itself has still to name.
    if (!Name.empty()) Owned.back()->SetName(Name);
    return static_cast<T*>(Owned.back().get());
  }
  // Takes over an object that the recorder did not make, such as the copy a statement hands to
  // EndAlterDatabase, and passes the pointer through. The object must not be in Owned already,
  // since each entry there frees what it points to.
  template <typename T>
  T* Keep(T* Object) {
    // Null is let through without an entry, so a caller may pass on a copy that was never made or
    // that has been handed over before.
    if (Object != nullptr) Owned.emplace_back(Object);
    return Object;
  }
  // How many recorded calls start with Operation.
  int Count(const std::string& Operation) const {
    // A call counts when it is the bare name or the name followed by a space, so that one
    // operation is not taken for another that begins alike: Count("EnableTrigger") counts
    // "EnableTrigger t x" but not "EnableTriggers t".
    return static_cast<int>(std::count_if(Calls.begin(), Calls.end(), [&](const std::string& Call) {
      return Call == Operation || Call.rfind(Operation + " ", 0) == 0;
    }));
  }

  // In the order of the calls, with session, database and evaluator writing into the same list, so
  // a test can check the order across all three.
  std::vector<std::string> Calls;
  // Names of operations that raise. The operations that go through TRecordingSession::Record also
  // accept a name with its arguments.
  std::set<std::string> FailOn;
  // Oldest first; FreeObjects relies on that order when it frees from the back.
  std::vector<std::unique_ptr<TORVConfigObject>> Owned;
};

// The text of every boolean argument in the recorded calls, so expected strings in tests need
// exactly this capitalisation.
inline std::string Flag(bool Value) { return Value ? "True" : "False"; }

// The administration operations' arguments: strings quoted, lists in
// brackets, characters by their code.
inline std::string Quoted(const TORVString& Value) { return "'" + Text(Value) + "'"; }
// Keeps the order of the array and quotes each name: two tables t and u give "['t', 'u']", an
// empty array gives "[]", which is different from an array of one empty name, "['']".
inline std::string List(const TORVStringsArray& Values) {
  std::string Result = "[";
  for (size_t Index = 0; Index < Values.size(); ++Index) Result += (Index > 0 ? ", " : "") + Quoted(Values[Index]);
  return Result + "]";
}
// The numeric code keeps control characters and the zero character readable in the recorded text:
// a comma is written "#44", a tab "#9" and no character "#0".
inline std::string CharCode(char16_t Value) { return "#" + std::to_string(static_cast<int>(Value)); }
// A separator goes in as soon as something has been written. The callers pass strings through
// Quoted, so an empty string arrives as two quotes and keeps its place in the list instead of
// vanishing.
inline std::string Args(std::initializer_list<std::string> Values) {
  std::string Result;
  for (const std::string& Value : Values) Result += (Result.empty() ? "" : ", ") + Value;
  return Result;
}

// Writes out the overrides for one kind of configuration object; Kind is pasted into the method
// names and turned into text for the recorded call. With Kind User, BeginAlterUser(u"ann") records
// "BeginAlterUser ann". Both Begin methods record first, so one told to raise makes no object.
// BeginAlter does not look the name up: it hands out a fresh object that carries only the name.
// End and Cancel neither add the object to the configuration nor free it, as the recorder goes on
// owning it.
#define ORV_FAKE_CONFIG_KIND(Kind, Type, List)                                                  \
  Type* BeginCreate##Kind(const TORVString& Name) override {                                    \
    Recorder.Call("BeginCreate" #Kind, Text(Name));                                             \
    return Recorder.Make<Type>(GetConfig()->List(), Name);                                      \
  }                                                                                             \
  void EndCreate##Kind(Type*) override { Recorder.Call("EndCreate" #Kind); }                    \
  void CancelCreate##Kind(Type*) override { Recorder.Call("CancelCreate" #Kind); }              \
  Type* BeginAlter##Kind(const TORVString& Name) override {                                     \
    Recorder.Call("BeginAlter" #Kind, Text(Name));                                              \
    return Recorder.Make<Type>(GetConfig()->List(), Name);                                      \
  }                                                                                             \
  void EndAlter##Kind(Type*) override { Recorder.Call("EndAlter" #Kind); }                      \
  void CancelAlter##Kind(Type*) override { Recorder.Call("CancelAlter" #Kind); }                \
  void Drop##Kind(const TORVString& Name) override { Recorder.Call("Drop" #Kind, Text(Name)); } \
  void Rename##Kind(const TORVString& Old, const TORVString& New) override {                    \
    Recorder.Call("Rename" #Kind, Text(Old) + " " + Text(New));                                 \
  }

// A session manager whose administration operations are replaced by a line in Recorder. Most of
// the overrides stop there and change nothing; the server session operations and LogEvent go on to
// the real manager after the recorder had its chance to raise. The inherited constructors let it
// be created like the real one.
class TRecordingSession : public TORVLocalSessionManager {
 public:
  using TORVLocalSessionManager::TORVLocalSessionManager;

  // The last argument is the getter of the configuration's list for the kind, and the second must
  // be the class which that list creates, because Make casts to it unchecked.
  ORV_FAKE_CONFIG_KIND(User, TORVUser, GetUsers)
  ORV_FAKE_CONFIG_KIND(Role, TORVRole, GetRoles)
  ORV_FAKE_CONFIG_KIND(Job, TORVJob, GetJobs)
  ORV_FAKE_CONFIG_KIND(TextFilter, TORVTextFilter, GetTextFilters)
  ORV_FAKE_CONFIG_KIND(WordGenerator, TORVWordGenerator, GetWordGenerators)
  ORV_FAKE_CONFIG_KIND(Migrator, TORVMigrator, GetMigrators)

  // The database administration, recorded with its exact arguments.
  void BackupDatabase(const TORVString& Database, const TORVString& Backup, const TORVString& Store,
                      const TORVStringsArray& Tables, const TORVString& Description, int32_t Compression,
                      bool Catalog, bool CatalogOnly, bool Updates) override {
    // The arguments are written in the order of the parameters, so the three flags at the end read
    // as Catalog, CatalogOnly, Updates; swapping two of them in the evaluator changes the recorded
    // text.
    Recorder.Call("BackupDatabase", Args({Quoted(Database), Quoted(Backup), Quoted(Store), List(Tables),
                                          Quoted(Description), std::to_string(Compression), Flag(Catalog),
                                          Flag(CatalogOnly), Flag(Updates)}));
  }
  void RestoreDatabase(const TORVString& Database, const TORVString& Backup, const TORVString& Store,
                       const TORVStringsArray& Tables, bool Catalog, bool CatalogOnly, bool ResetPublished) override {
    // Ends in the flags Catalog, CatalogOnly and ResetPublished. There is no description or
    // compression here, unlike the call for a backup.
    Recorder.Call("RestoreDatabase", Args({Quoted(Database), Quoted(Backup), Quoted(Store), List(Tables),
                                           Flag(Catalog), Flag(CatalogOnly), Flag(ResetPublished)}));
  }
  void PublishDatabase(const TORVString& Database, const TORVStringsArray& Tables, int32_t PublishBy) override {
    // PublishBy is written as its plain number, after the table list; an empty list shows as "[]".
    Recorder.Call("PublishDatabase", Args({Quoted(Database), List(Tables), std::to_string(PublishBy)}));
  }
  void UnpublishDatabase(const TORVString& Database, const TORVStringsArray& Tables) override {
    Recorder.Call("UnpublishDatabase", Args({Quoted(Database), List(Tables)}));
  }
  void SaveDatabaseUpdates(const TORVString& Database, const TORVString& Updates, const TORVString& Store,
                           const TORVStringsArray& Tables, bool RemoveUpdates, const TORVString& Description,
                           int32_t Compression, bool OnlyIfNotEmpty) override {
    // RemoveUpdates stands between the tables and the description, and OnlyIfNotEmpty comes last,
    // so the two flags cannot be mistaken for each other in the text.
    Recorder.Call("SaveDatabaseUpdates",
                  Args({Quoted(Database), Quoted(Updates), Quoted(Store), List(Tables), Flag(RemoveUpdates),
                        Quoted(Description), std::to_string(Compression), Flag(OnlyIfNotEmpty)}));
  }
  void LoadDatabaseUpdates(const TORVString& Database, const TORVString& Updates, const TORVString& Store,
                           const TORVStringsArray& Tables, TORVLoadUpdatesOptions Options) override {
    // Starts with the brace alone, so a size above 1 below means that a name has been written and
    // the next one needs a separator.
    std::string Set = "{";
    // Indexed by the value of the option, so the names must stand in the order of the enumeration,
    // beginning with the option whose value is 0. An option added to the enumeration needs its
    // name here and a new upper bound in the loop.
    const char* const Names[] = {"loMergeDuplicateInserts", "loIgnoreMissingUpdates", "loInsertMissingUpdates",
                                 "loDisableTriggers"};
    // Walks the enumeration rather than the set, which makes the text independent of the order in
    // which the statement named its options. With the first and the last one set the result is
    // "{loMergeDuplicateInserts, loDisableTriggers}"; with none it is "{}".
    for (int Option = loMergeDuplicateInserts; Option <= loDisableTriggers; ++Option)
      if (Options.Contains(static_cast<TORVLoadUpdatesOption>(Option)))
        Set += std::string(Set.size() > 1 ? ", " : "") + Names[Option];
    Recorder.Call("LoadDatabaseUpdates",
                  Args({Quoted(Database), Quoted(Updates), Quoted(Store), List(Tables), Set + "}"}));
  }
  void CompareDatabase(const TORVString& Database, const TORVString& Target, char16_t Terminator) override {
    // The terminator is recorded by its code, so a semicolon reads "#59".
    Recorder.Call("CompareDatabase", Args({Quoted(Database), Quoted(Target), CharCode(Terminator)}));
  }
  void CopyStoreFile(const TORVString& SourceStore, const TORVString& SourceFile, const TORVString& DestFile,
                     const TORVString& DestStore) override {
    // The order is source store, source file, destination file, destination store: for the
    // destination the file comes before the store, as in the parameters.
    Recorder.Call("CopyStoreFile", Args({Quoted(SourceStore), Quoted(SourceFile), Quoted(DestFile), Quoted(DestStore)}));
  }
  void RenameStoreFile(const TORVString& Store, const TORVString& File, const TORVString& NewFile) override {
    Recorder.Call("RenameStoreFile", Args({Quoted(Store), Quoted(File), Quoted(NewFile)}));
  }
  void DeleteStoreFile(const TORVString& Store, const TORVString& File) override {
    Recorder.Call("DeleteStoreFile", Args({Quoted(Store), Quoted(File)}));
  }
  // End of the database administration.

  TORVDatabaseContainer* BeginCreateDatabase(const TORVString& Name) override {
    // Databases are not covered by the macro because their End and Cancel for ALTER take a copy as
    // well, and Drop has an extra flag.
    Recorder.Call("BeginCreateDatabase", Text(Name));
    return Recorder.Make<TORVDatabaseContainer>(GetConfig()->GetDatabases(), Name);
  }
  void EndCreateDatabase(TORVDatabaseContainer*) override { Recorder.Call("EndCreateDatabase"); }
  void CancelCreateDatabase(TORVDatabaseContainer*) override { Recorder.Call("CancelCreateDatabase"); }
  TORVDatabaseContainer* BeginAlterDatabase(const TORVString& Name) override {
    Recorder.Call("BeginAlterDatabase", Text(Name));
    return Recorder.Make<TORVDatabaseContainer>(GetConfig()->GetDatabases(), Name);
  }
  // The copy is the manager's to free, here the recorder's.
  void EndAlterDatabase(TORVDatabaseContainer*, TORVDatabaseContainer*& Copy) override {
    // The copy is taken over before the call is recorded, since the recording may raise and the
    // copy would then have no owner.
    Recorder.Keep(Copy);
    // Clears the caller's own variable, as Copy is a reference. If EndAlterDatabase raises and
    // CancelAlterDatabase is then called with the same variable, it finds null and Keep does not
    // take the object a second time.
    Copy = nullptr;
    Recorder.Call("EndAlterDatabase");
  }
  void CancelAlterDatabase(TORVDatabaseContainer*, TORVDatabaseContainer*& Copy) override {
    // Works as in EndAlterDatabase, and accepts a copy that is already null.
    Recorder.Keep(Copy);
    Copy = nullptr;
    Recorder.Call("CancelAlterDatabase");
  }
  void DropDatabase(const TORVString& Name, bool KeepContents) override {
    // The flag follows the name after a space, without a comma: "DropDatabase d True" is a drop
    // that keeps the contents.
    Recorder.Call("DropDatabase", Text(Name) + " " + Flag(KeepContents));
  }
  void RenameDatabase(const TORVString& Old, const TORVString& New) override {
    Recorder.Call("RenameDatabase", Text(Old) + " " + Text(New));
  }

  TORVStore* BeginCreateStore(const TORVString& Name) override {
    // Stores are written out by hand because DropStore has the KeepContents flag that the macro's
    // Drop lacks; the rest behaves as the macro's methods do.
    Recorder.Call("BeginCreateStore", Text(Name));
    return Recorder.Make<TORVStore>(GetConfig()->GetStores(), Name);
  }
  void EndCreateStore(TORVStore*) override { Recorder.Call("EndCreateStore"); }
  void CancelCreateStore(TORVStore*) override { Recorder.Call("CancelCreateStore"); }
  TORVStore* BeginAlterStore(const TORVString& Name) override {
    Recorder.Call("BeginAlterStore", Text(Name));
    return Recorder.Make<TORVStore>(GetConfig()->GetStores(), Name);
  }
  void EndAlterStore(TORVStore*) override { Recorder.Call("EndAlterStore"); }
  void CancelAlterStore(TORVStore*) override { Recorder.Call("CancelAlterStore"); }
  void DropStore(const TORVString& Name, bool KeepContents) override {
    Recorder.Call("DropStore", Text(Name) + " " + Flag(KeepContents));
  }
  void RenameStore(const TORVString& Old, const TORVString& New) override {
    Recorder.Call("RenameStore", Text(Old) + " " + Text(New));
  }

  // A module of the configuration is altered in place; Cancel gives it
  // back its path and description, as the configuration's cancelled
  // update does.
  TORVModule* BeginCreateModule(const TORVString& Name) override {
    Recorder.Call("BeginCreateModule", Text(Name));
    TORVModule* Module = Recorder.Make<TORVModule>(GetConfig()->GetModules());
    Module->SetName(Name);
    return Module;
  }
  void EndCreateModule(TORVModule*) override { Recorder.Call("EndCreateModule"); }
  void CancelCreateModule(TORVModule*) override { Recorder.Call("CancelCreateModule"); }
  TORVModule* BeginAlterModule(const TORVString& Name) override {
    Recorder.Call("BeginAlterModule", Text(Name));
    // Unlike the macro's kinds, the module is looked up, so the statement changes the very object
    // that the configuration holds and a test can read the result there.
    auto* Module = static_cast<TORVModule*>(GetConfig()->GetModules().FindByName(Name, false));
    // Nothing of that name in the configuration: an unnamed module owned by the recorder takes its
    // place, and nothing is saved for a cancel.
    if (Module == nullptr) return Recorder.Make<TORVModule>(GetConfig()->GetModules());
    // Saved before the statement gets the module, as it is altered in place and the old values
    // would otherwise be lost. There is room for one module, so a second BeginAlterModule replaces
    // what the first one saved.
    FSavedModule = {Module->GetPath(), Module->GetDescription()};
    return Module;
  }
  void EndAlterModule(TORVModule*) override { Recorder.Call("EndAlterModule"); }
  void CancelAlterModule(TORVModule* Module) override {
    // Recorded before the values are put back, so a cancel told to raise leaves the module with
    // what the statement had set.
    Recorder.Call("CancelAlterModule");
    Module->SetPath(FSavedModule.first);
    Module->SetDescription(FSavedModule.second);
  }
  void DropModule(const TORVString& Name) override { Recorder.Call("DropModule", Text(Name)); }
  void RenameModule(const TORVString& Old, const TORVString& New) override {
    Recorder.Call("RenameModule", Text(Old) + " " + Text(New));
  }

  void EnableStatementLogging(int32_t Minimum, int32_t Maximum) override {
    // The two bounds are written minimum first, separated by a space.
    Recorder.Call("EnableStatementLogging", std::to_string(Minimum) + " " + std::to_string(Maximum));
  }
  void DisableStatementLogging() override { Recorder.Call("DisableStatementLogging"); }
  void ResetJobsTable() override { Recorder.Call("ResetJobsTable"); }

  // Grants, roles, jobs, server sessions and the session's settings.
  // Beside an operation's name, FailOn may name one call with its
  // arguments, which raises as the operation would.
  void Record(const std::string& Operation, const std::string& Arguments) {
    // The call is recorded once, here, and raises for the bare name. The check below only adds the
    // narrower case: with "GrantRole ann editors" in FailOn, a statement that grants several roles
    // gets through the others and fails at that one, which shows what it does with the grants
    // already made.
    Recorder.Call(Operation, Arguments);
    if (Recorder.FailOn.count(Operation + " " + Arguments) != 0)
      RaiseError(ORV_UPDATE_ERROR, {u"operation", Utf8ToString(Operation), u"injected"});
  }
  void GrantPrivilege(const TORVString& To, const TORVString& Object, TORVPrivilegedConfigObjectType Type,
                      TORVPrivilegeNumber Privilege) override {
    // Goes through Record so that a single privilege out of several can be made to fail.
    Record("GrantPrivilege", PrivilegeArguments(To, Object, Type, Privilege));
  }
  void RevokePrivilege(const TORVString& From, const TORVString& Object, TORVPrivilegedConfigObjectType Type,
                       TORVPrivilegeNumber Privilege) override {
    Record("RevokePrivilege", PrivilegeArguments(From, Object, Type, Privilege));
  }
  void GrantRole(const TORVString& User, const TORVString& Role) override {
    // The user comes before the role in both GrantRole and RevokeRole, which matters when a full
    // call is put into FailOn.
    Record("GrantRole", Text(User) + " " + Text(Role));
  }
  void RevokeRole(const TORVString& User, const TORVString& Role) override {
    Record("RevokeRole", Text(User) + " " + Text(Role));
  }
  // Uses Call directly, so only the bare name "ResetJob" in FailOn makes it raise.
  void ResetJob(const TORVString& Job) override { Recorder.Call("ResetJob", Text(Job)); }
  void SetInformationCollation(const TORVString& Name) override {
    // Quoted, so that an empty collation name stays visible as two quotes. The settings below are
    // not: an empty name there leaves only the operation, for instance "SetMigrator".
    Recorder.Call("SetInformationCollation", "'" + Text(Name) + "'");
  }
  void SetMigrator(const TORVString& Name) override { Recorder.Call("SetMigrator", Text(Name)); }
  void SetBackupsStore(const TORVString& Name) override { Recorder.Call("SetBackupsStore", Text(Name)); }
  void SetUpdatesStore(const TORVString& Name) override { Recorder.Call("SetUpdatesStore", Text(Name)); }
  void SetFilesStore(const TORVString& Name) override { Recorder.Call("SetFilesStore", Text(Name)); }
  void DisconnectServerSession(int32_t ID) override {
    Recorder.Call("DisconnectServerSession", std::to_string(ID));
    // Reached only when the recorder did not raise, so an injected failure leaves the server
    // session untouched. The same goes for the two operations that follow.
    TORVLocalSessionManager::DisconnectServerSession(ID);
  }
  void RemoveServerSession(int32_t ID) override {
    Recorder.Call("RemoveServerSession", std::to_string(ID));
    TORVLocalSessionManager::RemoveServerSession(ID);
  }
  void ResetServerSessionStatistics(int32_t ID) override {
    Recorder.Call("ResetServerSessionStatistics", std::to_string(ID));
    TORVLocalSessionManager::ResetServerSessionStatistics(ID);
  }
  // Events reach the session's log, where the tests read them. Told to
  // fail (FailOn "LogEvent"), an information or warning event is recorded
  // and raises instead; the error events HandleException writes always
  // reach the log.
  void LogEvent(int32_t Category, int32_t Code, int32_t ErrorCode, const TORVString& Description) override {
    // An event is written to the recorder only when it is meant to fail, so ordinary events do not
    // appear among the recorded calls. Category 2 is left out of the failure: the errors that are
    // logged while an injected one is being handled would otherwise raise again.
    if (Category != 2 && Recorder.FailOn.count("LogEvent") != 0)
      Recorder.Call("LogEvent", std::to_string(Category) + " " + std::to_string(Code) + " " +
                                    std::to_string(ErrorCode) + " " + Text(Description));
    // Not reached by an event that was told to fail, as the recorder's call has raised before.
    TORVLocalSessionManager::LogEvent(Category, Code, ErrorCode, Description);
  }
  static std::string PrivilegeArguments(const TORVString& Name, const TORVString& Object,
                                        TORVPrivilegedConfigObjectType Type, int32_t Privilege) {
    // Every type other than otDatabase is written as a store. Privilege 3 for ann on database d
    // gives "ann d Database 3".
    return Text(Name) + " " + Text(Object) + (Type == otDatabase ? " Database " : " Store ") +
           std::to_string(Privilege);
  }

  // Public, for the tests and for TRecordingDatabase, which has no recorder of its own. Being a
  // member of the derived class it is destroyed before the base session, so the objects it owns go
  // first.
  TDDLRecorder Recorder;

 private:
  // The path and the description, in that order, of the module that BeginAlterModule last found.
  std::pair<TORVString, TORVString> FSavedModule;
};

#undef ORV_FAKE_CONFIG_KIND

// The catalog's counterpart of the configuration macro: the objects come from the lists of the
// default schema, and the recorder is reached through the session. BeginAlter again makes a fresh,
// named object and does not search the schema, so a statement that alters a view starts from an
// empty one.
#define ORV_FAKE_CATALOG_KIND(Kind, Type, List)                                                   \
  Type* BeginCreate##Kind(const TORVString& Name) override {                                      \
    Recorder().Call("BeginCreate" #Kind, Text(Name));                                             \
    return Recorder().Make<Type>(FCatalog->GetDefaultSchema()->List(), Name);                     \
  }                                                                                               \
  void EndCreate##Kind(Type*) override { Recorder().Call("EndCreate" #Kind); }                    \
  void CancelCreate##Kind(Type*) override { Recorder().Call("CancelCreate" #Kind); }              \
  Type* BeginAlter##Kind(const TORVString& Name) override {                                       \
    Recorder().Call("BeginAlter" #Kind, Text(Name));                                              \
    return Recorder().Make<Type>(FCatalog->GetDefaultSchema()->List(), Name);                     \
  }                                                                                               \
  void EndAlter##Kind(Type*) override { Recorder().Call("EndAlter" #Kind); }                      \
  void CancelAlter##Kind(Type*) override { Recorder().Call("CancelAlter" #Kind); }                \
  void Drop##Kind(const TORVString& Name) override { Recorder().Call("Drop" #Kind, Text(Name)); } \
  void Rename##Kind(const TORVString& Old, const TORVString& New) override {                      \
    Recorder().Call("Rename" #Kind, Text(Old) + " " + Text(New));                                 \
  }

// The database side, recording into its session's recorder. Tables and
// views the statements name are looked up in the real catalog (a temporary
// table first); a fresh object stands in for one that is not there.
class TRecordingDatabase : public TORVLocalDatabaseManager {
 public:
  // The session is passed to the base class and also kept under its recording type, because
  // Recorder() needs the member that only TRecordingSession has. It is borrowed and must outlive
  // this object.
  TRecordingDatabase(TORVDatabaseContainer* Database, TORVFileManager* Files, TRecordingSession* Session)
      : TORVLocalDatabaseManager(Database, Files, Session, false), FSession(Session) {}

  // Hands out the session's recorder, so calls on the session and on all its databases fall into
  // one sequence, and one FailOn serves them both.
  TDDLRecorder& Recorder() { return FSession->Recorder; }

  // The copy from the latest CreateMaintenanceTable, null before the first. The recorder owns it,
  // so a test may still inspect it after the statement has ended, but not after FreeObjects.
  TORVBaseTable* LastCopy = nullptr;

  // These kinds share the plain signatures of the macro. Indexes, triggers and tables need more
  // arguments or a table to belong to and are written out below.
  ORV_FAKE_CATALOG_KIND(Function, TORVFunction, GetFunctions)
  ORV_FAKE_CATALOG_KIND(Procedure, TORVProcedure, GetProcedures)
  ORV_FAKE_CATALOG_KIND(View, TORVView, GetViews)

  // The table administration, recorded with its exact arguments. The
  // migrator's parameters are written name=value, a value by its text.
  // Repair and Verify answer Found.
  bool Found = false;
  void Migrate(const TORVString& Migrator, TORVExprToken* Parameters, bool MigrateData,
               const TORVString& StartTable) override {
    // Null Parameters and a token without arguments both end up as "[]".
    std::string Pairs = "[";
    for (int32_t Index = 0; Parameters != nullptr && Index < Parameters->GetNumArguments(); ++Index) {
      // Each argument is itself a token with the parameter's name on its left and the value on its
      // right.
      TORVExprToken* Pair = Parameters->GetArgument(Index);
      TORVExprToken* Value = Pair->GetRightToken();
      // A value without constant text is written by its name instead, so a parameter given as a
      // name rather than a literal still shows up. Two parameters read "[Folder=abc, Count=5]".
      Pairs += (Index > 0 ? ", " : "") + Text(Pair->GetLeftToken()->FName) + "=" +
               Text(Value->FTokenConstant.empty() ? Value->FName : Value->FTokenConstant);
    }
    Recorder().Call("Migrate", Args({Quoted(Migrator), Pairs + "]", Flag(MigrateData), Quoted(StartTable)}));
  }
  void ImportTable(const TORVString& Schema, const TORVString& Table, const TORVString& File, const TORVString& Store,
                   const TORVStringsArray& Columns, int32_t Format, int32_t Encoding, char16_t Delimiter,
                   char16_t Quote, const TORVString& DateFormat, const TORVString& TimeFormat, const TORVString& AM,
                   const TORVString& PM, char16_t Decimal, const TORVString& True, const TORVString& False,
                   bool Headers, int32_t MaxRows) override {
    // Import and export take the same arguments and differ only in the recorded name, so both
    // leave the formatting to RecordTransfer.
    RecordTransfer("ImportTable", Schema, Table, File, Store, Columns, Format, Encoding, Delimiter, Quote, DateFormat,
                   TimeFormat, AM, PM, Decimal, True, False, Headers, MaxRows);
  }
  void ExportTable(const TORVString& Schema, const TORVString& Table, const TORVString& File, const TORVString& Store,
                   const TORVStringsArray& Columns, int32_t Format, int32_t Encoding, char16_t Delimiter,
                   char16_t Quote, const TORVString& DateFormat, const TORVString& TimeFormat, const TORVString& AM,
                   const TORVString& PM, char16_t Decimal, const TORVString& True, const TORVString& False,
                   bool Headers, int32_t MaxRows) override {
    RecordTransfer("ExportTable", Schema, Table, File, Store, Columns, Format, Encoding, Delimiter, Quote, DateFormat,
                   TimeFormat, AM, PM, Decimal, True, False, Headers, MaxRows);
  }
  // Import and export also write down the database they ran on.
  void RecordTransfer(const std::string& Operation, const TORVString& Schema, const TORVString& Table,
                      const TORVString& File, const TORVString& Store, const TORVStringsArray& Columns,
                      int32_t Format, int32_t Encoding, char16_t Delimiter, char16_t Quote,
                      const TORVString& DateFormat, const TORVString& TimeFormat, const TORVString& AM,
                      const TORVString& PM, char16_t Decimal, const TORVString& True, const TORVString& False,
                      bool Headers, int32_t MaxRows) {
    // The database name is appended after the whole argument list. A call with headers, no row
    // limit given as 0 and database d ends in "True, 0 on d". The four separator characters are
    // written by code, so a comma as delimiter and a double quote as quote read "#44, #34".
    Recorder().Call(Operation, Args({Quoted(Schema), Quoted(Table), Quoted(File), Quoted(Store), List(Columns),
                                     std::to_string(Format), std::to_string(Encoding), CharCode(Delimiter),
                                     CharCode(Quote), Quoted(DateFormat), Quoted(TimeFormat), Quoted(AM), Quoted(PM),
                                     CharCode(Decimal), Quoted(True), Quoted(False), Flag(Headers),
                                     std::to_string(MaxRows)}) +
                                   " on " + Text(GetDatabase()->GetName()));
  }
  void OptimizeTable(const TORVString& Table, const TORVString& Index, bool BackupFiles) override {
    // An empty index name is kept as two quotes, so a statement that names no index can be told
    // from one that does.
    Recorder().Call("OptimizeTable", Args({Quoted(Table), Quoted(Index), Flag(BackupFiles)}));
  }
  bool RepairTable(const TORVString& Table, bool StructureOnly) override {
    Recorder().Call("RepairTable", Args({Quoted(Table), Flag(StructureOnly)}));
    // The answer is whatever the test put into Found, false at first, which lets it check how the
    // statement passes the result on. A call told to raise gives no answer.
    return Found;
  }
  bool VerifyTable(const TORVString& Table, bool StructureOnly) override {
    Recorder().Call("VerifyTable", Args({Quoted(Table), Flag(StructureOnly)}));
    return Found;
  }
  // End of the table administration.

  TORVVirtualTable* FindOrMakeTable(const TORVString& Name) {
    // The session's temporary table hides a view or table of the same name; after it views are
    // searched before base tables.
    if (TORVBaseTable* Temporary = FindTemporaryTable(Name)) return Temporary;
    TORVSchema* Schema = FCatalog->GetDefaultSchema();
    if (auto* View = static_cast<TORVView*>(Schema->GetViews().FindByName(Name, false))) return View;
    if (auto* Table = static_cast<TORVBaseTable*>(Schema->GetBaseTables().FindByName(Name, false))) return Table;
    return Recorder().Make<TORVBaseTable>(Schema->GetBaseTables());
  }

  TORVIndex* BeginCreateIndex(const TORVString& TableName, TORVVirtualTable*& Table, const TORVString& Name) override {
    Recorder().Call("BeginCreateIndex", Text(TableName) + " " + Text(Name));
    // Table is set before the check, so it already points to the view when CheckIndexable raises;
    // no index has been made at that point.
    Table = FindOrMakeTable(TableName);
    Table->CheckIndexable();
    return Recorder().Make<TORVIndex>(Table->GetIndexes());
  }
  void EndCreateIndex(TORVVirtualTable*, TORVIndex*, bool BackupFile) override {
    // Table and index are not recorded here; the test knows them from the Begin call. Only the
    // backup flag is new.
    Recorder().Call("EndCreateIndex", Flag(BackupFile));
  }
  void CancelCreateIndex(TORVVirtualTable*, TORVIndex*) override { Recorder().Call("CancelCreateIndex"); }
  TORVIndex* BeginAlterIndex(const TORVString& TableName, TORVVirtualTable*& Table, const TORVString& Name) override {
    Recorder().Call("BeginAlterIndex", Text(TableName) + " " + Text(Name));
    // The table is found as for CREATE INDEX, but not asked whether it is indexable, and the index
    // returned is a fresh, unnamed one even if the table has an index of that name.
    Table = FindOrMakeTable(TableName);
    return Recorder().Make<TORVIndex>(Table->GetIndexes());
  }
  void EndAlterIndex(TORVVirtualTable*, TORVIndex*, TORVIndex* New, bool BackupFile) override {
    Recorder().Keep(New);
    Recorder().Call("EndAlterIndex", Flag(BackupFile));
  }
  void CancelAlterIndex(TORVVirtualTable*, TORVIndex*, TORVIndex* New) override {
    Recorder().Keep(New);
    Recorder().Call("CancelAlterIndex");
  }
  void DropIndex(const TORVString& TableName, const TORVString& Name, bool BackupFile) override {
    // The table comes first, then the index, then the backup flag: "DropIndex t i False".
    Recorder().Call("DropIndex", Text(TableName) + " " + Text(Name) + " " + Flag(BackupFile));
  }
  void RenameIndex(const TORVString& TableName, const TORVString& Old, const TORVString& New) override {
    Recorder().Call("RenameIndex", Text(TableName) + " " + Text(Old) + " " + Text(New));
  }

  TORVTrigger* BeginCreateTrigger(const TORVString& TableName, TORVBaseTable*& Table, const TORVString& Name) override {
    Recorder().Call("BeginCreateTrigger", Text(TableName) + " " + Text(Name));
    // Always a new table, even when the catalog has one called TableName; the name only reaches
    // the recorded call. It has to be made before the trigger, whose list belongs to it, so that
    // FreeObjects frees the trigger first.
    Table = Recorder().Make<TORVBaseTable>(FCatalog->GetDefaultSchema()->GetBaseTables());
    return Recorder().Make<TORVTrigger>(Table->GetTriggers());
  }
  void EndCreateTrigger(TORVBaseTable*, TORVTrigger*) override { Recorder().Call("EndCreateTrigger"); }
  void CancelCreateTrigger(TORVBaseTable*, TORVTrigger*) override { Recorder().Call("CancelCreateTrigger"); }
  TORVTrigger* BeginAlterTrigger(const TORVString& TableName, TORVBaseTable*& Table, const TORVString& Name) override {
    Recorder().Call("BeginAlterTrigger", Text(TableName) + " " + Text(Name));
    // Altering starts from a new table and an empty trigger too, so what the trigger holds
    // afterwards was put there by the statement alone.
    Table = Recorder().Make<TORVBaseTable>(FCatalog->GetDefaultSchema()->GetBaseTables());
    return Recorder().Make<TORVTrigger>(Table->GetTriggers());
  }
  void EndAlterTrigger(TORVBaseTable*, TORVTrigger*) override { Recorder().Call("EndAlterTrigger"); }
  void CancelAlterTrigger(TORVBaseTable*, TORVTrigger*) override { Recorder().Call("CancelAlterTrigger"); }
  void DropTrigger(const TORVString& TableName, const TORVString& Name) override {
    Recorder().Call("DropTrigger", Text(TableName) + " " + Text(Name));
  }
  void RenameTrigger(const TORVString& TableName, const TORVString& Old, const TORVString& New) override {
    Recorder().Call("RenameTrigger", Text(TableName) + " " + Text(Old) + " " + Text(New));
  }

  TORVBaseTable* BeginCreateTable(const TORVString& Name) override {
    Recorder().Call("BeginCreateTable", Text(Name));
    // The table carries its name from the start but belongs to the recorder, and EndCreateTable
    // does not add it to the schema.
    return Recorder().Make<TORVBaseTable>(FCatalog->GetDefaultSchema()->GetBaseTables(), Name);
  }
  void EndCreateTable(TORVBaseTable*) override { Recorder().Call("EndCreateTable"); }
  void CancelCreateTable(TORVBaseTable*) override { Recorder().Call("CancelCreateTable"); }
  // ALTER TABLE works on the catalog's table of that name when there is
  // one; its maintenance copy is an assigned copy, kept in LastCopy.
  TORVBaseTable* BeginAlterTable(const TORVString& Name) override {
    Recorder().Call("BeginAlterTable", Text(Name));
    TORVBaseTables& Tables = FCatalog->GetDefaultSchema()->GetBaseTables();
    if (auto* Table = static_cast<TORVBaseTable*>(Tables.FindByName(Name, false))) return Table;
    return Recorder().Make<TORVBaseTable>(Tables, Name);
  }
  TORVBaseTable* CreateMaintenanceTable(TORVBaseTable* Existing) override {
    Recorder().Call("CreateMaintenanceTable");
    // Set only after the call was recorded, so a CreateMaintenanceTable told to raise leaves the
    // previous LastCopy in place.
    LastCopy = Recorder().Make<TORVBaseTable>(FCatalog->GetDefaultSchema()->GetBaseTables());
    // The copy takes its contents from Existing, which lets a test compare the two after the
    // statement: the original must be unchanged where the statement is meant to work on the copy.
    LastCopy->Assign(Existing, true);
    return LastCopy;
  }
  // Neither replaces the catalog's table by the copy nor frees the copy, so both can still be read
  // afterwards. Cancelling does the same under its own name.
  void EndAlterTable(TORVBaseTable*, TORVBaseTable*) override { Recorder().Call("EndAlterTable"); }
  void CancelAlterTable(TORVBaseTable*, TORVBaseTable*) override { Recorder().Call("CancelAlterTable"); }
  // A session's temporary table goes with its entry; others are recorded.
  void DropTable(const TORVString& Name) override {
    // Recorded before the temporary table is touched, so a drop told to raise leaves it in the
    // session.
    Recorder().Call("DropTable", Text(Name));
    TORVBaseTable* Temporary = FindTemporaryTable(Name);
    RemoveTemporaryTable(Temporary);
  }
  void RenameTable(const TORVString& Old, const TORVString& New) override {
    Recorder().Call("RenameTable", Text(Old) + " " + Text(New));
  }
  void EmptyTable(const TORVString& Name, bool IgnoreConstraints) override {
    // The flag tells whether constraints are ignored: "EmptyTable t True".
    Recorder().Call("EmptyTable", Text(Name) + " " + Flag(IgnoreConstraints));
  }

  // The temporary operations are the real ones, recorded.
  TORVBaseTable* BeginCreateTemporaryTable(const TORVString& Name, bool SessionScope) override {
    // Recorded first in all three temporary operations, so an injected failure stops the real one
    // from running. If the End call raises, the table is still in the state that Begin left it in.
    Recorder().Call("BeginCreateTemporaryTable", Text(Name) + " " + Flag(SessionScope));
    return TORVLocalDatabaseManager::BeginCreateTemporaryTable(Name, SessionScope);
  }
  void EndCreateTemporaryTable(TORVBaseTable* Table) override {
    Recorder().Call("EndCreateTemporaryTable");
    TORVLocalDatabaseManager::EndCreateTemporaryTable(Table);
  }
  void CancelCreateTemporaryTable(TORVBaseTable* Table) override {
    Recorder().Call("CancelCreateTemporaryTable");
    TORVLocalDatabaseManager::CancelCreateTemporaryTable(Table);
  }

  void EnableTrigger(const TORVString& Table, const TORVString& Name) override {
    // The table comes before the trigger. The operations below that take only a table act on all
    // its triggers, defaults or generated columns and have names of their own.
    Recorder().Call("EnableTrigger", Text(Table) + " " + Text(Name));
  }
  void DisableTrigger(const TORVString& Table, const TORVString& Name) override {
    Recorder().Call("DisableTrigger", Text(Table) + " " + Text(Name));
  }
  void EnableTriggers(const TORVString& Table) override { Recorder().Call("EnableTriggers", Text(Table)); }
  void DisableTriggers(const TORVString& Table) override { Recorder().Call("DisableTriggers", Text(Table)); }
  void EnableDefaults(const TORVString& Table) override { Recorder().Call("EnableDefaults", Text(Table)); }
  void DisableDefaults(const TORVString& Table) override { Recorder().Call("DisableDefaults", Text(Table)); }
  void EnableGenerated(const TORVString& Table) override { Recorder().Call("EnableGenerated", Text(Table)); }
  void DisableGenerated(const TORVString& Table) override { Recorder().Call("DisableGenerated", Text(Table)); }
  void LoadUpdatesIntoTable(const TORVString& Updates, const TORVString& Store, const TORVStringsArray&,
                            TORVBaseTable*) override {
    // Only the name of the updates and their store are written; the table list and the target
    // table are not part of the text.
    Recorder().Call("LoadUpdatesIntoTable", Text(Updates) + " " + Text(Store));
  }
  void LoadPublishedUpdatesIntoTable(const TORVStringsArray& Tables, TORVBaseTable*) override {
    // Records how many tables were named, not which: two tables give
    // "LoadPublishedUpdatesIntoTable 2".
    Recorder().Call("LoadPublishedUpdatesIntoTable", std::to_string(Tables.size()));
  }

  // Grants and transactions.
  void GrantPrivilege(const TORVString& To, const TORVString& Object, TORVPrivilegedCatalogObjectType Type,
                      TORVPrivilegeNumber Privilege) override {
    // Uses the session's Record, so one catalog grant can be made to fail by its arguments, for
    // instance with "GrantPrivilege ann t Table 1" in FailOn.
    FSession->Record("GrantPrivilege", PrivilegeArguments(To, Object, Type, Privilege));
  }
  void RevokePrivilege(const TORVString& From, const TORVString& Object, TORVPrivilegedCatalogObjectType Type,
                       TORVPrivilegeNumber Privilege) override {
    FSession->Record("RevokePrivilege", PrivilegeArguments(From, Object, Type, Privilege));
  }
  void StartTransaction(const TORVStringsArray& Tables, int32_t LockTimeout) override {
    std::string Names = "[";
    // The names are joined by a comma without a space, unlike in List: tables t and u with a
    // timeout of 5 give "[t,u] 5", no tables give "[] 5".
    for (const TORVString& Table : Tables) Names += (Names.size() > 1 ? "," : "") + Text(Table);
    Recorder().Call("StartTransaction", Names + "] " + std::to_string(LockTimeout));
  }
  // Flush is written before KeepLocks. No real transaction is begun, committed or rolled back by
  // these three operations; the tests see only that they were asked for.
  void Commit(bool Flush, bool KeepLocks) override { Recorder().Call("Commit", Flag(Flush) + " " + Flag(KeepLocks)); }
  void Rollback() override { Recorder().Call("Rollback"); }
  static std::string PrivilegeArguments(const TORVString& Name, const TORVString& Object,
                                        TORVPrivilegedCatalogObjectType Type, int32_t Privilege) {
    // Indexed by the value of the type, so the words must stand in the order of the enumeration,
    // and only these four types may be passed.
    static const char* const Types[] = {"Table", "View", "Procedure", "Function"};
    return Text(Name) + " " + Text(Object) + " " + Types[Type] + " " + std::to_string(Privilege);
  }

 private:
  // Borrowed; Recorder() and the grants depend on it for as long as the database is used.
  TRecordingSession* FSession;
};

#undef ORV_FAKE_CATALOG_KIND

// The session's evaluator with the two steps the statements cannot reach
// yet made observable: the fill step (recorded, raising when told) and
// CREATE TABLE ... AS's query, which adds one result row to Rows.
class TDDLTestEvaluator : public TORVLocalExprEvaluator {
 public:
  // The recorder is held by reference, so it must outlive the evaluator. Giving it the recorder of
  // the session under test puts the fill steps into the same sequence as the Begin and End calls.
  explicit TDDLTestEvaluator(TDDLRecorder& Recorder)
      : TORVLocalExprEvaluator(CharacterSetUnicode), FRecorder(Recorder) {}

  // Whether the builders run in the fill step (else only "Fill" is
  // recorded).
  bool RunBuilders = false;
  // One entry for each query step reached, with the table it was to fill and whether data was
  // asked for. The tables are borrowed pointers, good for comparing with the one that Begin
  // returned.
  std::vector<std::pair<TORVBaseTable*, bool>> QueriesRun;

 protected:
  void FillObject(TORVExprToken* Token, const std::function<void()>& Fill) override {
    // Comes before the builders, so a failure set for "Fill" strikes between Begin and End while
    // the object is still as Begin made it. That is the point where a statement has to cancel.
    FRecorder.Call("Fill");
    // With RunBuilders off the callback is dropped and the object stays unfilled, which is enough
    // for tests that only look at the order of the calls.
    if (RunBuilders) TORVLocalExprEvaluator::FillObject(Token, Fill);
  }
  void FillTableFromQuery(TORVBaseTable* Table, TORVExprToken*, bool WithData) override {
    // Added before the call is recorded, so the entry is there even when FillTableFromQuery is
    // told to raise. The query itself is not run and no rows reach the table.
    QueriesRun.emplace_back(Table, WithData);
    FRecorder.Call("FillTableFromQuery", Flag(WithData));
  }

 private:
  TDDLRecorder& FRecorder;
};

}  // namespace orv::test
