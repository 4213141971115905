// The rows of the "Configuration" database's tables: one load method per
// table, each writing through the table manager LoadConfigTable lends it
// while it runs as System. What a non-administrator may see is decided in
// one place (TConfigRequester), so that every table applies the same rule
// to the same kind of object.
//
// A column a rule leaves out stays NULL. Store listings open the set store
// shared and close it on every path; a store that cannot be opened fails the
// load with OpenStore's error.
#include <functional>
#include <vector>

#include "base/orverror.h"
#include "base/orvtype.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvjob.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvstore.h"
#include "catalog/orvtable.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "core/orvcommon.h"
#include "core/orvfilepath.h"
#include "core/orvparam.h"
#include "core/orvstoremgr.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "local/orvlocalconfigrowwriter.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvlogmgr.h"

namespace orv {

namespace {

// The user a table is loaded for and what that user may see. An
// administrator (the System user or a direct member of Administrators)
// sees everything; anyone else sees the objects it holds Select or Execute
// on, itself, the roles granted to it directly, and the privileges granted
// to it or to those roles. Without a requester nothing of anyone is shown.
class TConfigRequester {
 public:
  // User and administrator flag are read once, when a load method builds its requester, so every
  // row of that load is judged for the same user.
  explicit TConfigRequester(TORVLocalSessionManager& Session)
      : FUser(Session.GetLastCurrentUser()), FAdministrator(Session.GetConfig()->IsAdministrator(FUser)) {}

  bool Administrator() const { return FAdministrator; }
  // GetCreateSQL's Restricted: an administrator sees the whole text.
  bool Restricted() const { return !FAdministrator; }
  // The administrator flag is tested first, so ObjectVisible is asked just for ordinary users, and
  // the nil test in front of it turns a session without a user into "sees nothing" instead of a
  // call through nil.
  bool Sees(TORVPrivilegedConfigObject& Object) const {
    return FAdministrator || (FUser != nullptr && Object.ObjectVisible(FUser));
  }
  // Users carry no privileges of their own to test here, so visibility is a comparison of names:
  // an ordinary user finds its own row and no other.
  bool SeesUser(const TORVUser& User) const {
    return FAdministrator || (FUser != nullptr && SameString(User.GetName(), FUser->GetName()));
  }
  // Takes a pointer because HasBeenGrantedRole does; the role must be the object from the
  // configuration's list, not a copy made for the test.
  bool SeesRole(TORVRole* Role) const {
    return FAdministrator || (FUser != nullptr && FUser->HasBeenGrantedRole(Role));
  }
  // A privilege stores its grantee as a bare name that may be a user's or a role's, so the name is
  // compared with both. For a user Ann holding the role Sales, grants to Ann and to Sales pass,
  // while a grant to Support does not, even on a database Ann can see.
  bool SeesGrantee(const TORVString& GranteeName) const {
    if (FAdministrator) return true;
    if (FUser == nullptr) return false;
    if (SameString(GranteeName, FUser->GetName())) return true;
    TORVUserRoles& Roles = FUser->GetUserRoles();
    // Each entry is a grant whose name is the role's name. Just this one list is walked, so a role
    // reached through another role does not count.
    for (int32_t Index = 0; Index < Roles.GetCount(); ++Index)
      if (SameString(Roles.GetUserRole(Index)->GetName(), GranteeName)) return true;
    return false;
  }

 private:
  // Must stay declared before FAdministrator: members are initialised in declaration order, and
  // the administrator check in the constructor reads FUser.
  TORVUser* FUser;
  bool FAdministrator;
};

// A store of the session's settings opened shared for one listing; closed
// again however the listing ends.
class TConfigListedStore {
 public:
  // FStore is complete before the body runs. If RefreshFiles throws, the destructor of this class
  // does not run, but that of FStore does, and the store is released that way.
  TConfigListedStore(TORVLocalSessionManager& Session, const TORVString& StoreName, const TORVString& FilesToList)
      : FStore(Session, Session.OpenStore(StoreName, ltShared, false)) {
    // The list is filled here, once, with the names that match the pattern; callers then read it
    // through Files() without refreshing it.
    FStore->RefreshFiles(FilesToList);
  }

  // Hands out a reference, not a copy, so callers keep the TConfigListedStore in a local variable
  // until their loop over the files has ended.
  TORVStoreFilesList& Files() const { return FStore->GetFilesList(); }

 private:
  TORVStoreScope FStore;
};

// The table names of a listed backup or update file, one per line. The
// listing keeps each table's size after a tab; the table shows names.
TORVString ConfigTableLines(const TORVStoreFile& File) {
  // The separator goes in front of every entry except the first, so the text has no trailing line
  // break, and a file with no tables gives an empty string.
  TORVString Lines;
  for (int32_t Index = 0; Index < File.GetNumTables(); ++Index) {
    const TORVString& Entry = File.GetTables(Index);
    if (Index > 0) Lines += u"\r\n";
    // An entry "customer", tab, "4096" gives "customer". Without a tab, find returns npos and
    // substr keeps the entire entry.
    Lines += Entry.substr(0, Entry.find(u'\t'));
  }
  return Lines;
}

// Backups and updates: the files of the store set for the session whose
// extension is Extension, a header's fields for each file of FileType; a
// file whose header could not be read is listed as a plain file.
void ConfigStoreHeaderRows(TORVLocalSessionManager& Session, TORVConfigRows& Rows, const TORVString& StoreName,
                     const TORVString& Extension, int32_t FileType) {
  // No store set for the session means an empty table, not an error; without this test OpenStore
  // would be called with an empty name.
  if (StoreName.empty()) return;
  // Lives to the end of the function, so the store stays open while its list is read and is
  // released when a row throws as well.
  TConfigListedStore Store(Session, StoreName, u"*" + Extension);
  TORVStoreFilesList& Files = Store.Files();
  for (int32_t Index = 0; Index < Files.GetNumStoreFiles(); ++Index) {
    const TORVStoreFile& File = *Files.GetStoreFiles(Index);
    Rows.Begin();
    // The new extension is empty, which strips the old one: a file "Nightly.bak" is listed as
    // "Nightly".
    Rows.Text(u"Name", ChangeFileExt(File.GetName(), TORVString()));
    Rows.TimeStamp(u"CreatedOn", File.GetCreatedOn());
    Rows.BigInt(u"Size", File.GetSize());
    // The extension brought the file into the listing, but the file type decides whether header
    // columns are written. On a mismatch the row keeps Name, CreatedOn and Size, and the rest stay
    // NULL.
    if (File.GetFileType() == FileType) {
      Rows.TextWhenSet(u"Description", File.GetDescription());
      Rows.Text(u"DatabaseName", File.GetDatabaseName());
      Rows.TextWhenSet(u"DatabasePath", File.GetDatabasePath());
      Rows.Text(u"Creator", File.GetCreatedBy());
      Rows.Integer(u"CompressionLevel", File.GetCompressionLevel());
      // Tests the type asked for, which inside this branch equals the file's own. A listing of
      // updates skips both catalog columns.
      if (FileType == StoreFileTypeBackup) {
        Rows.Boolean(u"IncludesCatalog", File.GetIncludesCatalog());
        Rows.Decimal(u"CatalogVersion", File.GetCatalogVersion());
      }
      Rows.Integer(u"NumTables", File.GetNumTables());
      Rows.Text(u"Tables", ConfigTableLines(File));
    }
    Rows.Post();
  }
}

// Whether Object has one of Names, in any letter case.
bool ConfigExcluded(const TORVConfigObject& Object, const std::vector<const char16_t*>& Names) {
  // An empty Names excludes nothing, which is how the store privileges use it.
  for (const char16_t* Name : Names)
    if (SameString(Object.GetName(), Name)) return true;
  return false;
}

// One row per member of Objects that Shown accepts, filled by Fill
// between the row's Begin and Post.
template <typename TObject, typename TShown, typename TFill>
void ConfigListRows(TORVConfigRows& Rows, TORVConfigObjects& Objects, TShown Shown, TFill Fill) {
  // Shown is asked before Begin, so a refused object never opens a row. An exception from Fill
  // leaves before Post and ends the whole load; a kind that must survive a failing object needs
  // its own loop, as the modules have.
  for (int32_t Index = 0; Index < Objects.GetCount(); ++Index) {
    // The cast is unchecked: the caller's TObject has to match what the list really holds, since
    // the compiler cannot notice a wrong pairing.
    auto& Object = static_cast<TObject&>(*Objects.GetObjects(Index));
    if (!Shown(Object)) continue;
    Rows.Begin();
    Fill(Object);
    Rows.Post();
  }
}

// Serves as Shown for tables without a rule per object. The jobs table uses it too, because it has
// already turned non-administrators away as a whole.
bool ConfigEveryRow(const TORVConfigObject&) { return true; }

// One row per privilege with a grantee of every object of Objects the
// requester may see, except those named Excluded; a non-administrator
// sees only what was granted to it or to its roles.
void ConfigPrivilegeRows(TORVConfigRows& Rows, const TConfigRequester& Requester, TORVConfigObjects& Objects,
                   const std::vector<const char16_t*>& Excluded) {
  for (int32_t Index = 0; Index < Objects.GetCount(); ++Index) {
    // Unchecked cast, so pass just lists whose members are privileged objects; the callers here
    // pass databases and stores.
    auto& Object = static_cast<TORVPrivilegedConfigObject&>(*Objects.GetObjects(Index));
    // Names in Excluded are dropped for administrators as well, because this test comes before the
    // requester's rule.
    if (ConfigExcluded(Object, Excluded) || !Requester.Sees(Object)) continue;
    TORVPrivileges& Privileges = Object.GetPrivileges();
    for (int32_t Number = 0; Number < Privileges.GetCount(); ++Number) {
      TORVPrivilege& Privilege = *Privileges.GetPrivilege(Number);
      // Two filters apply in turn: seeing the object is not enough, the grantee must be visible
      // too. Privileges without a grantee name give no row for anyone, administrators included.
      if (Privilege.GetGrantedToName().empty() || !Requester.SeesGrantee(Privilege.GetGrantedToName())) continue;
      Rows.Begin();
      Rows.Text(u"Name", Object.GetName());
      Rows.Text(u"Privilege", Privilege.GetName());
      Rows.Text(u"GrantedTo", Privilege.GetGrantedToName());
      Rows.Text(u"Grantor", Privilege.GetGrantorName());
      Rows.Post();
    }
  }
}

const std::vector<const char16_t*>& ConfigHiddenDatabases() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. The databases table and the database privileges table both use it, which keeps a hidden
  // database out of both.
  static const std::vector<const char16_t*> Names{ConfigurationDatabaseName, CursorCacheDatabaseName};
  return Names;
}

// Rows of the objects of a module family: Name, Description, the module
// unless the object is a system one (the built-in "Default" word generator
// has none), then the texts.
void ConfigModuleObjectRows(TORVConfigRows& Rows, TORVConfigObjects& Objects,
                      const std::function<void(TORVModuleObject&)>& Extra = {}) {
  ConfigListRows<TORVModuleObject>(Rows, Objects, ConfigEveryRow, [&](TORVModuleObject& Object) {
    Rows.Named(Object);
    // Extra may be empty, and calling an empty std::function throws std::bad_function_call, hence
    // the test. Word generators and migrators pass none.
    if (Extra) Extra(Object);
    if (!Object.GetSystemObject()) Rows.Text(u"ModuleName", Object.GetModuleName());
    Rows.SQL(Object, false);
  });
}

// The session's migrator, looked up by name (401 when it is gone), with
// its module opened for Work and closed again on every exit; nothing when
// the session has no migrator.
void WithConfigMigrator(TORVLocalSessionManager& Session, const std::function<void(TORVMigrator&)>& Work) {
  // Returns before Work is called, so the migrator tables of a session without a migrator are
  // simply empty.
  if (Session.GetMigrator().empty()) return;
  // With true as its second argument the lookup raises 401 instead of returning nil, which is why
  // Found is dereferenced below without a test.
  TORVConfigObject* Found = Session.GetConfig()->GetMigrators().FindByName(Session.GetMigrator(), true);
  auto& Migrator = static_cast<TORVMigrator&>(*Found);
  // Stands outside the try on purpose: when opening fails there is no open module for the handler
  // to close.
  Migrator.OpenModule();
  try {
    Work(Migrator);
  } catch (...) {
    Migrator.CloseModule();
    throw;
  }
  // The close on success is also outside the try. Inside it, an error raised by the close would
  // lead to the handler and a second CloseModule for one OpenModule.
  Migrator.CloseModule();
}

// The member pointer picks which names are asked for, so tables, views, functions and procedures
// share one loop.
void ConfigMigratorNameRows(TORVLocalSessionManager& Session, TORVConfigRows& Rows,
                      void (TORVMigrator::*GetNames)(TORVStringsList&)) {
  // The rows are written inside Work, while the module is still open; an error from GetNames or
  // from a row closes the module and then fails the load.
  WithConfigMigrator(Session, [&](TORVMigrator& Migrator) {
    TORVStringsList Names;
    (Migrator.*GetNames)(Names);
    for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
      Rows.Begin();
      Rows.Text(u"Name", Names.GetStrings(Index));
      Rows.Post();
    }
  });
}

const char16_t* ConfigParamModeName(int32_t ParamType) {
  static constexpr const char16_t* Names[] = {u"Unknown", u"In", u"Out", u"InOut"};
  // The mode is the array index, so the order of Names matters: 2 gives "Out", while -1 or 4 is
  // out of range and gives "Unknown". A further mode needs both a name and a higher bound.
  return ParamType >= 0 && ParamType < 4 ? Names[ParamType] : Names[0];
}

const char16_t* ConfigJobTypeName(int32_t RunType) {
  static constexpr const char16_t* Names[] = {u"Once",          u"Daily",          u"Weekly",          u"Monthly",
                                              u"Every X Days",  u"Every X Weeks",  u"Hourly",          u"Every X Hours",
                                              u"Every X Minutes", u"At Server Start"};
  // RunType indexes Names directly, so the ten names must follow the order of the run type
  // constants, with jrOnce at 0. A run type outside the range gives an empty text, and a new one
  // needs its name added here.
  return RunType >= jrOnce && RunType <= jrAtServerStart ? Names[RunType] : u"";
}

// The columns of a job's run type.
void ConfigJobScheduleColumns(TORVConfigRows& Rows, TORVJob& Job) {
  Rows.Text(u"Type", ConfigJobTypeName(Job.GetRunType()));
  // Each run type fills the columns that have a meaning for it and leaves the others NULL. A job
  // that runs every X hours gets Interval and Days, for instance, but neither Months nor
  // DayOfMonth.
  switch (Job.GetRunType()) {
    case jrDaily:
    case jrWeekly:
    case jrHourly:
      Rows.Text(u"Days", Job.GetDayNames());
      break;
    case jrMonthly:
      // A monthly job is set by one of two columns, never both: a DayOfMonth other than 0 is
      // written as its name, and 0 means the plain DayNumber applies.
      if (Job.GetDayOfMonth() != 0)
        Rows.Text(u"DayOfMonth", Job.GetDayOfMonthName());
      else
        Rows.Integer(u"DayNumber", Job.GetDayNumber());
      Rows.Text(u"Months", Job.GetMonthNames());
      break;
    // Differs from the intervals below in writing no Days.
    case jrEveryDays:
      Rows.Integer(u"Interval", Job.GetInterval());
      break;
    case jrEveryWeeks:
    case jrEveryHours:
    case jrEveryMinutes:
      Rows.Integer(u"Interval", Job.GetInterval());
      Rows.Text(u"Days", Job.GetDayNames());
      break;
    // One-time jobs and jobs run at server start end up here: Type is all they have from this
    // function.
    default:
      break;
  }
}

// The concise types whose scale ODBC reports.
bool ConfigHasODBCScale(int16_t ConciseType) {
  // Membership decides whether the ODBC types table fills MINIMUM_SCALE and MAXIMUM_SCALE: type 3
  // is in the list and gets both, type 12 is not and keeps them NULL.
  for (int16_t Type : {-7, -6, -5, 2, 3, 4, 5, 10, 11, 92, 93, 110, 112, 113})
    if (Type == ConciseType) return true;
  return false;
}

}  // namespace

// Rows are the same for every user: no requester is consulted for data types, nor for collations.
void TORVLocalSessionManager::LoadDataTypesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigListRows<TORVDataType>(Rows, FConfig->GetDataTypes(), ConfigEveryRow, [&](TORVDataType& Type) {
    Rows.Named(Type);
    Rows.Integer(u"BinarySize", Type.GetBinarySize());
  });
}

void TORVLocalSessionManager::LoadCollationsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigListRows<TORVCollation>(Rows, FConfig->GetCollations(), ConfigEveryRow,
                                [&](TORVCollation& Collation) { Rows.Named(Collation); });
}

void TORVLocalSessionManager::LoadModulesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  const TConfigRequester Requester(*this);
  TORVModules& Modules = FConfig->GetModules();
  // Written as its own loop because each module has to be loaded before its row and unloaded after
  // it, whether the row succeeds or not.
  for (int32_t Index = 0; Index < Modules.GetCount(); ++Index) {
    TORVModule& Module = *Modules.GetModule(Index);
    // A library that cannot be loaded still has its definition listed:
    // the row carries what could be read.
    bool Loaded = false;
    // Only the engine's own exceptions are swallowed; anything else, such as std::bad_alloc, still
    // ends the load. Loaded is set after LoadModule returns, so a failed load is not followed by
    // an unload.
    try {
      Module.LoadModule(0);
      Loaded = true;
    } catch (const EORVBaseException&) {
    }
    try {
      Rows.Begin();
      Rows.Named(Module);
      if (Requester.Administrator()) Rows.Text(u"FilePath", Module.GetPath());
      // The getters run in order and the first engine error skips the rest. If the type name
      // fails, version and description stay in the row, while Type, CharacterSet and the SQL texts
      // are left out, and the row is still posted. Moving a getter changes what survives a
      // failure.
      try {
        Rows.TextWhenSet(u"FileVersion", Module.GetModuleVersion());
        Rows.TextWhenSet(u"FileDescription", Module.GetModuleDescription());
        Rows.Text(u"Type", Module.GetModuleTypeName());
        Rows.Text(u"CharacterSet", Module.GetModuleCharSetName());
        Rows.SQL(Module, Requester.Restricted());
      } catch (const EORVBaseException&) {
      }
      Rows.Post();
    } catch (...) {
      // Unloads before the error passes on, so a library loaded just for this row does not stay
      // loaded when the row fails.
      if (Loaded) WhileUnwinding([&] { Module.UnloadModule(); });
      throw;
    }
    // Kept outside the try: an error from this unload must not reach the handler above, which
    // would unload the same module again.
    if (Loaded) Module.UnloadModule();
  }
}

void TORVLocalSessionManager::LoadTextFiltersTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigModuleObjectRows(Rows, FConfig->GetTextFilters(), [&](TORVModuleObject& Object) {
    // The cast holds because the list passed in is that of the text filters. Type is written
    // between the name columns and ModuleName.
    Rows.Text(u"Type", static_cast<TORVTextFilter&>(Object).GetFilterType());
  });
}

void TORVLocalSessionManager::LoadWordGeneratorsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigModuleObjectRows(Rows, FConfig->GetWordGenerators());
}

void TORVLocalSessionManager::LoadMigratorsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigModuleObjectRows(Rows, FConfig->GetMigrators());
}

void TORVLocalSessionManager::LoadMigratorParamsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  WithConfigMigrator(*this, [&](TORVMigrator& Migrator) {
    // Called with the module open and before the parameter list is taken; its own result is not
    // used, so the call looks removable but is there for its effect.
    Migrator.GetParams();
    TORVParamValues& Params = Migrator.GetParamValues();
    for (int32_t Index = 0; Index < Params.GetCount(); ++Index) {
      TORVParamValue& Param = *Params.GetParams(Index);
      Rows.Begin();
      Rows.Text(u"Name", Param.GetName());
      Rows.Text(u"Mode", ConfigParamModeName(Param.GetParamType()));
      Rows.Text(u"Type", DataTypeToString(Param.GetDataType(), Param.GetSubType()));
      // The columns depend on the data type. A character parameter of length 30 gets Collation and
      // Length 30, an integer just Scale, and a type not named here none of them.
      switch (Param.GetDataType()) {
        case dtCharacter:
          Rows.Text(u"Collation", GetCollationName(Param.GetCollation()));
          Rows.Integer(u"Length", Param.GetLength());
          break;
        case dtBytes:
          Rows.Integer(u"Length", Param.GetLength());
          break;
        case dtLargeObject:
          // Of the large objects, just character ones have a collation; neither kind reports a
          // length.
          if (Param.GetSubType() == stClob) Rows.Text(u"Collation", GetCollationName(Param.GetCollation()));
          break;
        case dtSmallInt:
        case dtInteger:
        case dtBigInt:
          Rows.Integer(u"Scale", Param.GetScale());
          break;
        case dtFloat:
          // Fixed at 16 for every float parameter, as 19 is for decimals below; the parameter
          // itself is asked just for the scale of a decimal.
          Rows.Integer(u"Precision", 16);
          break;
        case dtDecimal:
          Rows.Integer(u"Precision", 19);
          Rows.Integer(u"Scale", Param.GetScale());
          break;
        default:
          break;
      }
      // A parameter whose value is NULL keeps DefaultValue NULL.
      if (!Param.GetNull()) Rows.Text(u"DefaultValue", Param.GetAsString());
      Rows.Post();
    }
  });
}

void TORVLocalSessionManager::LoadMigratorTablesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigMigratorNameRows(*this, Rows, &TORVMigrator::GetTableNames);
}

void TORVLocalSessionManager::LoadMigratorViewsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigMigratorNameRows(*this, Rows, &TORVMigrator::GetViewNames);
}

void TORVLocalSessionManager::LoadMigratorFunctionsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigMigratorNameRows(*this, Rows, &TORVMigrator::GetFunctionNames);
}

void TORVLocalSessionManager::LoadMigratorProceduresTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigMigratorNameRows(*this, Rows, &TORVMigrator::GetProcedureNames);
}

void TORVLocalSessionManager::LoadLogEventsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  // Anyone but an administrator gets an empty table rather than an error. The test comes before
  // BeginRead, so the log is not touched for them.
  if (!TConfigRequester(*this).Administrator()) return;
  TORVLogManager& Log = *FLogManager;
  // One event object serves the whole loop: First and Next fill it anew, so the row must be posted
  // before Next runs.
  TORVLogEvent Event(&Log);
  // Before the try, so that EndRead is called just for a read that really began.
  Log.BeginRead();
  try {
    for (bool Found = Log.First(Event); Found; Found = Log.Next(Event)) {
      Rows.Begin();
      Rows.Text(u"Category", Event.GetCategoryName());
      Rows.Text(u"Function", Event.GetFunctionName());
      // Both conditions are needed: an event of another category, or one with code 0, keeps
      // ErrorCode NULL.
      if (Event.GetCategory() == 2 && Event.GetErrorCode() != 0) Rows.Integer(u"ErrorCode", Event.GetErrorCode());
      Rows.TextWhenSet(u"Description", Event.GetDescription());
      Rows.TimeStamp(u"LogTimeStamp", Event.GetDateTime());
      Rows.Decimal(u"Version", Event.GetVersion());
      Rows.Integer(u"Build", Event.GetBuild());
      Rows.Text(u"ProductType", Event.GetProductType());
      Rows.TextWhenSet(u"User", Event.GetUserName());
      Rows.Text(u"Process", Event.GetProcessName());
      Rows.Integer(u"ThreadID", Event.GetThreadID());
      Rows.Integer(u"SessionID", Event.GetSessionID());
      Rows.TextWhenSet(u"SessionName", Event.GetSessionName());
      Rows.TextWhenSet(u"SessionDescription", Event.GetSessionDescription());
      Rows.TextWhenSet(u"IPAddress", Event.GetAddress());
      Rows.Boolean(u"Encrypted", Event.GetEncrypted());
      Rows.Post();
    }
  } catch (...) {
    // Ends the read before the error passes on; otherwise a failing row would leave the log in its
    // reading state.
    WhileUnwinding([&] { Log.EndRead(); });
    throw;
  }
  Log.EndRead();
}

void TORVLocalSessionManager::LoadBackupsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  // Store and extension must belong together with the file type: the extension selects the files
  // and the type decides whether their header columns appear.
  ConfigStoreHeaderRows(*this, Rows, FBackupsStore, FSettings->GetBackupExtension(), StoreFileTypeBackup);
}

void TORVLocalSessionManager::LoadUpdatesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigStoreHeaderRows(*this, Rows, FUpdatesStore, FSettings->GetUpdateExtension(), StoreFileTypeUpdate);
}

void TORVLocalSessionManager::LoadUsersTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  const TConfigRequester Requester(*this);
  // An ordinary user gets a table of at most its own row; with no user at all the table is empty.
  auto Shown = [&](TORVUser& User) { return Requester.SeesUser(User); };
  ConfigListRows<TORVUser>(Rows, FConfig->GetUsers(), Shown, [&](TORVUser& User) {
    Rows.Text(u"Name", User.GetName());
    if (FSettings->GetShowPasswords()) Rows.Text(u"Password", User.GetPassword());
    Rows.TimeStampWhenSet(u"PasswordLastChanged", User.GetPasswordChanged());
    Rows.TextWhenSet(u"Description", User.GetDescription());
    Rows.Attributes(User);
    Rows.SQL(User, false);
  });
}

void TORVLocalSessionManager::LoadRolesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  const TConfigRequester Requester(*this);
  auto Shown = [&](TORVRole& Role) { return Requester.SeesRole(&Role); };
  ConfigListRows<TORVRole>(Rows, FConfig->GetRoles(), Shown, [&](TORVRole& Role) {
    Rows.Named(Role);
    Rows.Attributes(Role);
    Rows.SQL(Role, false);
  });
}

void TORVLocalSessionManager::LoadUserRolesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  const TConfigRequester Requester(*this);
  TORVUsers& Users = FConfig->GetUsers();
  for (int32_t Index = 0; Index < Users.GetCount(); ++Index) {
    TORVUser& User = *Users.GetUser(Index);
    // Filters whole users, not single grants: an ordinary user lists the roles granted to itself
    // and nobody else's memberships.
    if (!Requester.SeesUser(User)) continue;
    TORVUserRoles& Grants = User.GetUserRoles();
    // One row per pair of user and role. Two users with 2 and 3 roles give 5 rows, and a user
    // without roles gives none.
    for (int32_t Number = 0; Number < Grants.GetCount(); ++Number) {
      TORVUserRole& Grant = *Grants.GetUserRole(Number);
      Rows.Begin();
      Rows.Text(u"Name", Grant.GetName());
      Rows.Text(u"GrantedTo", User.GetName());
      Rows.Text(u"Grantor", Grant.GetGrantorName());
      Rows.SQL(Grant, false);
      Rows.Post();
    }
  }
}

void TORVLocalSessionManager::LoadDatabasesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  const TConfigRequester Requester(*this);
  auto Shown = [&](TORVDatabaseContainer& Database) {
    // The hidden databases are ruled out first and for administrators too; the requester's rule
    // applies to what remains.
    return !ConfigExcluded(Database, ConfigHiddenDatabases()) && Requester.Sees(Database);
  };
  ConfigListRows<TORVDatabaseContainer>(Rows, FConfig->GetDatabases(), Shown, [&](TORVDatabaseContainer& Database) {
    Rows.Named(Database);
    Rows.Attributes(Database);
    // Two conditions: the requester is an administrator and the database is not a system one.
    // Otherwise the row is still listed, with Path NULL.
    if (Requester.Administrator() && !Database.GetSystemObject()) Rows.Text(u"Path", Database.GetPath());
    Rows.Boolean(u"InMemory", Database.GetInMemory());
    Rows.Boolean(u"EncryptedCatalog", Database.GetEncryptedCatalog());
    Rows.Text(u"DefaultCollation", GetCollationName(Database.GetDefaultCollation()));
    // With the setting off, both catalog columns stay NULL and no manager is created for the
    // listing.
    if (FSettings->GetShowCatalogInfo()) {
      // Reading the catalog's header needs the database's manager; one
      // made only for this row goes again with it.
      const bool HadManager = Database.GetManagerHandle() != 0;
      try {
        // May create the manager, which is why HadManager had to be read before this call; read
        // afterwards it would be true in either case.
        TORVLocalDatabaseManager* Manager = GetDatabaseManager(&Database);
        Rows.Text(u"CatalogCharacterSet", TranslateCharSet(Manager->GetCatalogCharacterSet()));
        Rows.Decimal(u"CatalogVersion", Manager->GetCatalogVersion());
      } catch (...) {
        // A manager that was there before is left alone on this path too. The error is then passed
        // on, so a catalog that cannot be read fails the whole listing, unlike a module that
        // cannot be loaded.
        if (!HadManager) WhileUnwinding([&] { RemoveDatabaseManager(&Database); });
        throw;
      }
      // Removes just what this row brought in: taking away a manager that already existed would
      // pull it from whoever was using it.
      if (!HadManager) RemoveDatabaseManager(&Database);
    }
    Rows.SQL(Database, Requester.Restricted());
  });
}

void TORVLocalSessionManager::LoadDatabasePrivilegesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigPrivilegeRows(Rows, TConfigRequester(*this), FConfig->GetDatabases(), ConfigHiddenDatabases());
}

void TORVLocalSessionManager::LoadJobsTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  // The check covers the table as a whole, so the list below needs no rule per job.
  if (!TConfigRequester(*this).Administrator()) return;
  ConfigListRows<TORVJob>(Rows, FConfig->GetJobs(), ConfigEveryRow, [&](TORVJob& Job) {
    Rows.Named(Job);
    Rows.Attributes(Job);
    Rows.Decimal(u"Version", Job.GetUserVersion());
    Rows.Text(u"Category", Job.GetRunCategory());
    Rows.Text(u"UserName", Job.GetRunUserName());
    Rows.Date(u"StartDate", Job.GetStartDate());
    Rows.Date(u"EndDate", Job.GetEndDate());
    ConfigJobScheduleColumns(Rows, Job);
    Rows.Time(u"StartTime", Job.GetStartTime());
    Rows.Time(u"EndTime", Job.GetEndTime());
    Rows.Text(u"Definition", Job.GetDefinition().GetExpression());
    Rows.TimeStampWhenSet(u"LastRun", Job.GetLastRun());
    // A server schedules on a session of its own: whether the job is
    // enabled (by ENABLE and DISABLE, or after too many failures) lives
    // in memory in that session's copy, not in this one.
    TORVEngineManager& Engine = *GetEngineManager();
    const bool Enabled = Engine.IsServerEngineManager() ? Engine.JobEnabled(Job.GetName()) : Job.GetEnabled();
    // A disabled job keeps NextRun NULL, whatever time its definition would give; Enabled must
    // therefore be known before this column is written.
    if (Enabled) Rows.TimeStampWhenSet(u"NextRun", Job.GetNextRun());
    Rows.Boolean(u"Enabled", Enabled);
    Rows.SQL(Job, false);
  });
}

void TORVLocalSessionManager::LoadStoresTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  const TConfigRequester Requester(*this);
  // The temporary store is recognised by its address, not its name, and is left out for
  // administrators as well.
  auto Shown = [&](TORVStore& Store) { return &Store != FConfig->GetTemporaryStore() && Requester.Sees(Store); };
  ConfigListRows<TORVStore>(Rows, FConfig->GetStores(), Shown, [&](TORVStore& Store) {
    Rows.Named(Store);
    Rows.Attributes(Store);
    // The store type selects the columns. Local stores can have a Path, remote ones the connection
    // columns, and those of the other type stay NULL.
    if (Store.GetStoreType() == LocalStoreType) {
      Rows.Text(u"Type", u"Local");
      if (Requester.Administrator() && !Store.GetSystemObject()) Rows.Text(u"Path", Store.GetPath());
    } else if (Store.GetStoreType() == RemoteStoreType) {
      Rows.Text(u"Type", u"Remote");
      // An ordinary user who may see a remote store learns its Type here and nothing about its
      // connection.
      if (Requester.Administrator()) {
        Rows.Text(u"Address", Store.GetAddress());
        Rows.Text(u"Host", Store.GetHostName());
        Rows.Integer(u"Port", Store.GetPort());
        Rows.Text(u"Service", Store.GetService());
        Rows.Text(u"UserName", Store.GetUserName());
        Rows.Text(u"Password", Store.GetPassword());
        Rows.Text(u"RemoteStore", Store.GetRemoteStore());
        Rows.Text(u"Signature", Store.GetSignature());
        Rows.Boolean(u"Encrypted", Store.GetEncrypted());
        Rows.Text(u"EncryptionPassword", Store.GetEncryptionPassword());
        Rows.Integer(u"Compression", Store.GetCompression());
        Rows.Integer(u"Timeout", Store.GetTimeout());
        Rows.Boolean(u"Ping", Store.GetPing());
        Rows.Integer(u"PingInterval", Store.GetPingInterval());
      }
    }
    Rows.SQL(Store, Requester.Restricted());
  });
}

void TORVLocalSessionManager::LoadStoreFilesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  // As with backups and updates, no store set means an empty table.
  if (FFilesStore.empty()) return;
  // The store stays open until the method returns, so the list is still there for the loop below.
  TConfigListedStore Store(*this, FFilesStore, u"*.*");
  TORVStoreFilesList& Files = Store.Files();
  for (int32_t Index = 0; Index < Files.GetNumStoreFiles(); ++Index) {
    const TORVStoreFile& File = *Files.GetStoreFiles(Index);
    Rows.Begin();
    Rows.Text(u"Name", File.GetName());
    Rows.TimeStamp(u"CreatedOn", File.GetCreatedOn());
    Rows.TimeStamp(u"ModifiedOn", File.GetModifiedOn());
    Rows.BigInt(u"Size", File.GetSize());
    Rows.Post();
  }
}

void TORVLocalSessionManager::LoadStorePrivilegesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  ConfigPrivilegeRows(Rows, TConfigRequester(*this), FConfig->GetStores(), {});
}

void TORVLocalSessionManager::LoadODBCTypesTable() {
  TORVConfigRows Rows(FConfigTableManager, GetCharacterSet());
  const int32_t CharacterSet = GetCharacterSet();
  ConfigListRows<TORVDataType>(Rows, FConfig->GetDataTypes(), ConfigEveryRow, [&](TORVDataType& Type) {
    const int32_t DataType = Type.GetDataType();
    const int32_t SubType = Type.GetSubType();
    // The concise type depends on the ODBC version of the session as well as on the character set,
    // so the same data type can be reported differently to two sessions. The scale and column size
    // below are derived from this value, not from the engine's own type.
    const int16_t Concise = DataTypeToConciseType(CharacterSet, DataType, SubType, GetODBCVersion());
    const TORVString SQLName = DataTypeToSQLString(DataType, SubType, 0, 0);
    // True for character columns and character large objects; every other type reports 0.
    const bool CaseSensitive = DataType == dtCharacter || (DataType == dtLargeObject && SubType == stClob);
    Rows.Text(u"TYPE_NAME", SQLName);
    Rows.Integer(u"DATA_TYPE", Concise);
    Rows.Integer(u"COLUMN_SIZE", GetConciseTypeColumnSize(Concise, 0));
    Rows.TextWhenSet(u"LITERAL_PREFIX", DataTypeLiteralPrefix(DataType, SubType));
    Rows.TextWhenSet(u"LITERAL_SUFFIX", DataTypeLiteralSuffix(DataType, SubType));
    Rows.TextWhenSet(u"CREATE_PARAMS", DataTypeCreateParams(DataType, SubType));
    Rows.Integer(u"NULLABLE", 1);
    Rows.Integer(u"CASE_SENSITIVE", CaseSensitive ? 1 : 0);
    Rows.Integer(u"SEARCHABLE", 3);
    Rows.Integer(u"UNSIGNED_ATTRIBUTE", 0);
    Rows.Integer(u"FIXED_PREC_SCALE", DataType == dtDecimal ? 1 : 0);
    Rows.Integer(u"AUTO_UNIQUE_VALUE", 0);
    Rows.Text(u"LOCAL_TYPE_NAME", SQLName);
    if (ConfigHasODBCScale(Concise)) {
      // Minimum and maximum come from one function, called with scale 0 here and with 4 on the
      // next line, so 4 is the largest scale offered to it.
      Rows.Integer(u"MINIMUM_SCALE", GetConciseTypeDecimalDigits(Concise, 0));
      Rows.Integer(u"MAXIMUM_SCALE", GetConciseTypeDecimalDigits(Concise, 4));
    }
    // Unlike DATA_TYPE, this value is computed without the ODBC version.
    Rows.Integer(u"SQL_DATA_TYPE", DataTypeToSQLType(CharacterSet, DataType, SubType));
    Rows.Integer(u"SQL_DATETIME_SUB", DataTypeToSubTypeCode(DataType, SubType));
    // Radix is written for the five numeric types and stays NULL for the rest, just as
    // INTERVAL_PRECISION below is written for the two interval types alone.
    if (DataType == dtSmallInt || DataType == dtInteger || DataType == dtBigInt || DataType == dtFloat ||
        DataType == dtDecimal)
      Rows.Integer(u"NUM_PREC_RADIX", DataTypeRadix(DataType, SubType));
    if (DataType == dtYearMonthInterval || DataType == dtDayTimeInterval)
      Rows.Integer(u"INTERVAL_PRECISION", DataTypeIntervalPrecision(DataType, SubType));
    Rows.TextWhenSet(u"REMARKS", Type.GetDescription());
  });
}

}  // namespace orv
