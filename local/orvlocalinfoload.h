// The rows of the Information schema's tables. One loader fills one table
// of a local database for the requester (the user the session works for
// while the load runs as System) and applies the rules every table shares:
// which objects the requester sees, which columns are written, and how a
// column's or parameter's type is described.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/orvtype.h"

namespace orv {

class TORVBaseTable;
class TORVColumn;
class TORVConfigObject;
class TORVConstraint;
class TORVIndex;
class TORVLocalDatabaseManager;
class TORVLocalSessionManager;
class TORVPrivilegedConfigObject;
class TORVPrivileges;
class TORVRoutine;
class TORVRowsetRow;
class TORVRowsetRowValues;
class TORVSchema;
class TORVTableManager;
class TORVTypedCatalogObject;
class TORVUser;
class TORVValue;
class TORVVirtualTable;
struct TORVConfigObjectsClass;

class TORVInformationLoader {
 public:
  TORVInformationLoader(TORVLocalDatabaseManager& Database, TORVTableManager& Manager);
  ~TORVInformationLoader();
  TORVInformationLoader(const TORVInformationLoader&) = delete;
  TORVInformationLoader& operator=(const TORVInformationLoader&) = delete;

  void LoadSchemaObjectsTable();
  void LoadSchemaDifferenceTable();
  void LoadDependenciesTable();
  void LoadTablesTable();
  void LoadTemporaryTablesTable();
  void LoadTablePrivilegesTable();
  void LoadTableColumnsTable();
  void LoadConstraintsTable();
  void LoadConstraintColumnsTable();
  void LoadIndexesTable();
  void LoadIndexColumnsTable();
  void LoadTriggersTable();
  void LoadTriggerColumnsTable();
  void LoadViewsTable();
  void LoadTemporaryViewsTable();
  void LoadViewPrivilegesTable();
  void LoadViewColumnsTable();
  void LoadViewIndexesTable();
  void LoadViewIndexColumnsTable();
  void LoadProceduresTable();
  void LoadProcedurePrivilegesTable();
  void LoadProcedureParamsTable();
  void LoadFunctionsTable();
  void LoadFunctionPrivilegesTable();
  void LoadFunctionParamsTable();
  void LoadODBCTablesTable();
  void LoadODBCTablePrivilegesTable();
  void LoadODBCColumnsTable();
  // SQLSpecialColumns and SQLColumnPrivileges are never filled.
  void LoadODBCSpecialColumnsTable() {}
  void LoadODBCColumnPrivilegesTable() {}
  void LoadODBCPrimaryKeysTable();
  void LoadODBCForeignKeysTable();
  void LoadODBCStatisticsTable();
  void LoadODBCProceduresTable();
  void LoadODBCProcedureColumnsTable();

 private:
  // The visibility rules. An object the requester may neither select
  // from nor execute is skipped unless the requester is an administrator;
  // a reported object is built first when it is built on use.
  bool Visible(TORVPrivilegedConfigObject* Object);
  // Definitions and scripts are shown to administrators and owners only.
  bool Privy(TORVPrivilegedConfigObject* Object);
  // A privilege row is shown to an administrator, or when it grants to
  // the requester or to a role granted directly to the requester.
  bool PrivilegeShown(const TORVString& GrantedToName);
  // The visible base tables (session-scoped temporary ones with Temporary)
  // and views of the default schema.
  std::vector<TORVBaseTable*> VisibleTables();
  std::vector<TORVVirtualTable*> VisibleViews(bool Temporary);
  // The non-hidden constraints of the visible tables, with their table.
  std::vector<std::pair<TORVBaseTable*, TORVConstraint*>> VisibleConstraints();
  std::vector<TORVRoutine*> VisibleRoutines(bool Procedures, bool Functions);

  // A row: Begin clears it, the setters fill named columns, Post inserts
  // it. Text writes nothing for an empty value.
  void Begin();
  void Post();
  TORVValue& Item(const char16_t* Column);
  void Text(const char16_t* Column, const TORVString& Value);
  void Int(const char16_t* Column, int32_t Value);
  void Bool(const char16_t* Column, bool Value);
  void Stamp(const char16_t* Column, int64_t Value);
  void Currency(const char16_t* Column, TORVCurrency Value);
  // The type rule of columns and parameters: Type, then Collation and
  // Length of character types, Length of byte types, Collation of CLOBs,
  // Scale of the integer types, Precision 16 of Float, Precision 19 and
  // Scale of Decimal.
  void TypeColumns(TORVTypedCatalogObject& Item);
  // The ODBC description of a column's or parameter's type.
  void ODBCTypeColumns(TORVTypedCatalogObject& Item, int32_t Nullable);
  void ScriptColumns(TORVConfigObject* Object);
  // The column columns of TableColumns and SQLColumns (generation,
  // identity, computation), under either naming.
  void ColumnExpressionColumns(TORVColumn* Column, bool ODBC);
  void TableRow(TORVBaseTable* Table, bool Temporary);
  void ColumnRows(const char16_t* OwnerColumn, TORVVirtualTable* Table, bool View);
  void IndexRows(const char16_t* OwnerColumn, TORVVirtualTable* Table, bool View);
  void IndexColumnRows(const char16_t* OwnerColumn, TORVVirtualTable* Table);
  void PrivilegeRows(const std::vector<TORVPrivilegedConfigObject*>& Objects, bool ODBC);
  void RoutineRows(bool Functions);
  void ParamRows(bool Functions);
  void DependencyRows(TORVConfigObject* Object);

  TORVLocalDatabaseManager& FDatabase;
  TORVLocalSessionManager& FSession;
  TORVTableManager& FManager;
  TORVSchema* FSchema;
  TORVUser* FRequester;
  bool FAdministrator;
  std::unique_ptr<TORVRowsetRow> FRow;
  std::unique_ptr<TORVRowsetRowValues> FValues;
  std::map<TORVString, int32_t> FColumnIndexes;
};

// The tables of the Information schema in the order they are made, each
// with its collection class and the loader member that fills it.
struct TORVInformationTableDef {
  using TLoad = void (TORVInformationLoader::*)();
  const TORVConfigObjectsClass* Class;
  TLoad Load;
};
const std::vector<TORVInformationTableDef>& InformationTableDefs();

}  // namespace orv
