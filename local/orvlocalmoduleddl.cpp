// Modules and the objects that name one: text filters, word generators and
// migrators; and the session's choice of migrator.
//
// A session with a module's library loaded holds a shared lock on it, so ALTER,
// DROP and RENAME MODULE fail while any session has it loaded; system objects
// of these kinds are refused even to System.
#include <memory>

#include "base/orverrors.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvwordgen.h"
#include "local/orvlocalconfigddl.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

void TORVLocalSessionManager::ModuleError(TORVModule* Module, const TORVString& Text) {
  RaiseError(ORV_MODULE_ERROR, {Module->GetTypeName(), Module->GetName(), Text});
}

// System modules, filters, generators and migrators are refused to every
// user, System included: the engine relies on them.

const TORVConfigKind& ModuleKind() {
  static const TORVConfigKind Kind{
      u"MODULE",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetModules(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        TORVConfig& Config = *Session.GetConfig();
        std::unique_ptr<TORVModule> Made(static_cast<TORVModule*>(Config.GetModules().GetNewObject()));
        Made->SetLockSlot(Config.GetNewModuleLockSlot());
        return Made.release();
      },
      nullptr,
      scNever,
      // A session with the library loaded holds a shared lock on the
      // module, so ALTER, DROP and RENAME wait for no one and are refused.
      true,
      scAlways,
      DropReferencesAndCheck,
      scAlways,
      false,
      false,
      dlAroundSteps,
      true,
      RenameReferences};
  return Kind;
}

const TORVConfigKind& TextFilterKind() {
  static const TORVConfigKind Kind{
      u"TEXT FILTER",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetTextFilters(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        return Session.GetConfig()->GetTextFilters().GetNewObject();
      },
      nullptr,
      scNever,
      false,
      scAlways,
      CheckNotReferenced,
      scAlways,
      false,
      false,
      dlNone,
      false,
      nullptr};
  return Kind;
}

const TORVConfigKind& WordGeneratorKind() {
  static const TORVConfigKind Kind{
      u"WORD GENERATOR",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetWordGenerators(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        return Session.GetConfig()->GetWordGenerators().GetNewObject();
      },
      nullptr,
      scNever,
      false,
      scAlways,
      // The text indexes that use it go back to the default generator.
      DropReferences,
      scAlways,
      false,
      false,
      dlNone,
      false,
      RenameReferences};
  return Kind;
}

const TORVConfigKind& MigratorKind() {
  static const TORVConfigKind Kind{
      u"MIGRATOR",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetMigrators(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        return Session.GetConfig()->GetMigrators().GetNewObject();
      },
      nullptr,
      scNever,
      false,
      scAlways,
      CheckNotReferenced,
      scAlways,
      false,
      false,
      dlNone,
      false,
      nullptr};
  return Kind;
}

ORV_CONFIG_DDL_MEMBERS(Module, TORVModule, ModuleKind)
ORV_CONFIG_DDL_MEMBERS(TextFilter, TORVTextFilter, TextFilterKind)
ORV_CONFIG_DDL_MEMBERS(WordGenerator, TORVWordGenerator, WordGeneratorKind)
ORV_CONFIG_DDL_MEMBERS(Migrator, TORVMigrator, MigratorKind)

void TORVLocalSessionManager::SetMigrator(const TORVString& MigratorName) {
  {
    TORVObjectReadScope Read(*FConfigManager);
    // An empty name clears the setting.
    if (!MigratorName.empty()) FConfig->GetMigrators().FindByName(MigratorName, true);
  }
  FMigrator = MigratorName;
  // Their next use reads them through the new migrator.
  for (const char16_t* Table :
       {u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"})
    ConfigTableChanged(Table);
  SetStatus(u"migrator");
}

}  // namespace orv
