// The Information schema of a local database read through SQL: which rows
// each requester sees, when the rows are read again, and how keys appear
// in the ODBC-shaped tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvtabledesc.h"
#include "base/orverrors.h"
#include "eval/orvschemaobjmgr.h"
#include "core/orvtypefunc.h"
#include "tests/local/orvlocalinfoschematest.h"

namespace orv {
namespace {

using test::RowsOf;
using test::RunSql;

class InformationSchema : public test::InformationSchemaTest {
 protected:
  // The objects every case starts from, made by the Administrator: a
  // table, a view, a procedure and a function, and two users with access
  // to the database only, "seer" also with SELECT on the view.
  void MakeObjects() {
    RunSql(*Admin, "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    TORVUser* Owner = AdminSession()->GetCurrentUser();
    test::UpdateCatalog(*Admin, [&](TORVCatalog& Catalog) {
      test::AddView(Catalog, Owner, u"v", u"SELECT id, name FROM t");
      TORVSchema& Schema = *Catalog.GetDefaultSchema();
      test::AddRoutine(Catalog, Schema.GetProcedures(), u"p", u"BEGIN END", {});
      test::AddRoutine(Catalog, Schema.GetFunctions(), u"f", u"BEGIN RETURN 1; END", {}, dtInteger);
    });
    test::AddDatabaseUsers(*AdminSession(), u"d", {u"nobody", u"seer"});
    // Every user is in the Public role, to which new objects are granted.
    for (const char* Sql : {"REVOKE ALL PRIVILEGES ON TABLE t FROM Public", "REVOKE ALL PRIVILEGES ON VIEW v FROM Public",
                            "REVOKE ALL PRIVILEGES ON PROCEDURE p FROM Public", "REVOKE ALL PRIVILEGES ON FUNCTION f FROM Public",
                            "GRANT SELECT ON VIEW v TO seer"})
      RunSql(*Admin, Sql);
  }
};

// One case: what a requester reads from one information table after the
// statements of Steps ran (each as the session that names it).
struct TInformationCase {
  const char* Name;
  // The requester: "Administrator", "nobody" or "seer".
  const char16_t* Reader;
  std::vector<const char*> Steps;
  const char* Query;
  const char* Expected;
};

TEST_F(InformationSchema, EachRequesterSeesTheRowsItsPrivilegesAllow) {
  const std::vector<TInformationCase> Cases = {
      {"an administrator sees every table", u"Administrator", {}, "SELECT Name FROM Information.Tables", "t\n"},
      {"an administrator sees every view", u"Administrator", {}, "SELECT Name, Definition IS NOT NULL FROM Information.Views",
       "v|TRUE\n"},
      {"an administrator sees every procedure", u"Administrator", {}, "SELECT Name FROM Information.Procedures", "p\n"},
      {"an administrator sees every function", u"Administrator", {}, "SELECT Name, Type FROM Information.Functions",
       "f|Integer\n"},
      {"no privileges, no tables", u"nobody", {}, "SELECT Name FROM Information.Tables", ""},
      {"no privileges, no views", u"nobody", {}, "SELECT Name FROM Information.Views", ""},
      {"no privileges, no procedures", u"nobody", {}, "SELECT Name FROM Information.Procedures", ""},
      {"no privileges, no functions", u"nobody", {}, "SELECT Name FROM Information.Functions", ""},
      {"no privileges, no columns", u"nobody", {}, "SELECT Name FROM Information.TableColumns", ""},
      {"a view's reader sees it without its definition", u"seer", {},
       "SELECT Name, Definition, CreateSQL, DropSQL FROM Information.Views", "v|NULL|NULL|NULL\n"},
      {"a view's reader sees its own grant only", u"seer", {},
       "SELECT Name, Privilege, GrantedTo FROM Information.ViewPrivileges", "v|Select|seer\n"},
      {"special columns are never listed", u"Administrator", {}, "SELECT COUNT(*) FROM Information.SQLSpecialColumns",
       "0\n"},
      {"column privileges are never listed", u"Administrator", {},
       "SELECT COUNT(*) FROM Information.SQLColumnPrivileges", "0\n"},
      {"the session's temporary tables, not a query's result tables", u"Administrator",
       {"CREATE TEMPORARY TABLE tt (a INTEGER)", "SELECT name FROM t ORDER BY name DESC"},
       "SELECT Name FROM Information.TemporaryTables", "tt\n"},
      {"a dropped temporary table goes", u"Administrator",
       {"CREATE TEMPORARY TABLE tt (a INTEGER)", "SELECT Name FROM Information.TemporaryTables",
        "DROP TABLE tt"},
       "SELECT Name FROM Information.TemporaryTables", ""},
      {"a renamed temporary table shows its new name", u"Administrator",
       {"CREATE TEMPORARY TABLE tt (a INTEGER)", "SELECT Name FROM Information.TemporaryTables",
        "RENAME TABLE tt TO tu"},
       "SELECT Name FROM Information.TemporaryTables", "tu\n"},
      {"columns with their type rule, from the hidden column's place", u"Administrator", {},
       "SELECT Name, Type, \"Length\", Collation, Scale, Nullable, OrdinalPos FROM Information.TableColumns "
       "ORDER BY OrdinalPos",
       "id|Integer|NULL|NULL|0|FALSE|1\nname|VarChar|20|UNI|NULL|TRUE|2\n"},
      {"the collations follow SET INFORMATION COLLATE", u"Administrator",
       {"SELECT Collation FROM Information.TableColumns", "SET INFORMATION COLLATE TO ANSI"},
       "SELECT Name, Collation FROM Information.TableColumns WHERE Collation IS NOT NULL", "name|ANSI\n"},
      {"a table created since the last read shows", u"Administrator",
       {"SELECT Name FROM Information.Tables", "CREATE TABLE later (a INTEGER)"},
       "SELECT Name FROM Information.Tables ORDER BY Name", "later\nt\n"},
  };
  MakeObjects();
  for (const TInformationCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVDatabaseManager& Reader = SameString(Case.Reader, u"Administrator") ? Connect(u"Administrator", u"PlumeHaven")
                                                                            : Connect(Case.Reader, u"secret");
    for (const char* Step : Case.Steps) RunSql(Reader, Step);
    EXPECT_EQ(RowsOf(Reader, Case.Query), Case.Expected);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A foreign key shows in Constraints whatever it targets, and in the ODBC
// tables only when it targets a primary key, with the ODBC rule codes.
TEST_F(InformationSchema, KeysInTheODBCTablesFollowTheirTargets) {
  for (const char* Sql : {
           "CREATE TABLE p (k INTEGER NOT NULL, code VARCHAR(10) NOT NULL, CONSTRAINT pk PRIMARY KEY (k), "
           "CONSTRAINT uq UNIQUE (code))",
           "CREATE TABLE c (id INTEGER NOT NULL, pk_ref INTEGER, code_ref VARCHAR(10), CONSTRAINT cpk PRIMARY KEY (id), "
           "CONSTRAINT byk FOREIGN KEY (pk_ref) REFERENCES p (k), "
           "CONSTRAINT bycode FOREIGN KEY (code_ref) REFERENCES p (code))",
       })
    RunSql(*Admin, Sql);
  // The engine enforces only No Action and Restrict and refuses the other
  // actions in DDL; a catalog read from elsewhere may still carry them.
  TORVCatalog& Catalog = *static_cast<TORVLocalDatabaseManager*>(Admin)->GetCatalog();
  TORVBaseTable* Child = Catalog.GetDefaultSchema()->FindBaseTable(u"c", nullptr, true);
  auto* ByKey = static_cast<TORVConstraint*>(Child->GetConstraints().FindByName(u"byk", true));
  ByKey->SetUpdateAction(caCascade);
  ByKey->SetDeleteAction(caSetNull);
  const std::vector<std::pair<const char*, const char*>> Cases = {
      {"SELECT TableName, Name, Type, TargetTable, TargetTableConstraint, UpdateAction, DeleteAction "
       "FROM Information.Constraints WHERE Type = 'Foreign Key' ORDER BY Name",
       "c|bycode|Foreign Key|p|uq|No Action|No Action\n"
       "c|byk|Foreign Key|p|pk|Cascade|Set Null\n"},
      {"SELECT TableName, ConstraintName, \"ColumnName\", OrdinalPos FROM Information.ConstraintColumns "
       "WHERE TableName = 'c' ORDER BY ConstraintName",
       "c|bycode|code_ref|0\nc|byk|pk_ref|0\nc|cpk|id|0\n"},
      {"SELECT PKTABLE_NAME, PKCOLUMN_NAME, FKTABLE_NAME, FKCOLUMN_NAME, KEY_SEQ, UPDATE_RULE, DELETE_RULE, FK_NAME, "
       "PK_NAME, DEFERRABILITY FROM Information.SQLForeignKeys",
       "p|k|c|pk_ref|1|0|2|byk|pk|7\n"},
      {"SELECT TABLE_NAME, COLUMN_NAME, KEY_SEQ, PK_NAME FROM Information.SQLPrimaryKeys ORDER BY TABLE_NAME",
       "c|id|1|cpk\np|k|1|pk\n"},
      {"SELECT INDEX_NAME, NON_UNIQUE, ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC, OWNER_CONSTRAINT "
       "FROM Information.SQLStatistics WHERE TABLE_NAME = 'p' ORDER BY INDEX_NAME",
       "pk|0|1|k|A|pk\nuq|0|1|code|A|uq\n"},
      {"SELECT INDEX_NAME, NON_UNIQUE, OWNER_CONSTRAINT FROM Information.SQLStatistics "
       "WHERE TABLE_NAME = 'c' AND OWNER_CONSTRAINT = 'byk'",
       "byk|1|byk\n"},
  };
  for (const auto& [Query, Expected] : Cases) {
    SCOPED_TRACE(Query);
    EXPECT_EQ(RowsOf(*Admin, Query), Expected);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A database of the cache session has no Information tables; every other
// database has the thirty-five, in their order, each built on first use.
TEST_F(InformationSchema, OnlyTheCacheDatabaseHasNoInformationTables) {
  TORVLocalSessionManager& Session = *AdminSession();
  auto* CacheContainer =
      static_cast<TORVDatabaseContainer*>(Session.GetConfig()->GetDatabases().FindByName(u"__Cursor__Cache", true));
  auto* Cache = static_cast<TORVLocalDatabaseManager*>(Session.GetDatabaseManager(CacheContainer));
  Cache->Open(ltShared);
  EXPECT_FALSE(Cache->GetInformationSchemaCreated());
  EXPECT_EQ(Cache->GetCatalog()->GetInformationSchema()->GetBaseTables().GetCount(), 0);
  Cache->Close(false);

  TORVBaseTables& Tables = static_cast<TORVLocalDatabaseManager*>(Admin)->GetCatalog()->GetInformationSchema()->GetBaseTables();
  ASSERT_EQ(Tables.GetCount(), 35);
  EXPECT_EQ(Tables.GetTable(0)->GetName(), u"SchemaObjects");
  EXPECT_EQ(Tables.GetTable(3)->GetName(), u"Tables");
  EXPECT_EQ(Tables.GetTable(34)->GetName(), u"SQLProcedureColumns");
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    TORVBaseTable* Table = Tables.GetTable(Index);
    SCOPED_TRACE(StringToUtf8(Table->GetName()));
    EXPECT_TRUE(Table->GetSystemObject());
    EXPECT_TRUE(Table->GetReadOnly());
    EXPECT_FALSE(Table->GetAlwaysLoadTable());
    EXPECT_EQ(RowsOf(*Admin, "SELECT COUNT(*) FROM Information.\"" + StringToUtf8(Table->GetName()) + "\"").rfind("error", 0),
              std::string::npos);
    EXPECT_TRUE(Table->GetTableLoaded());
  }
}

// A load that fails leaves the table not loaded, its manager open, and the
// error with the statement; the next use loads it again.
TEST_F(InformationSchema, AFailedLoadIsTriedAgainAtTheNextUse) {
  static const TORVTableDescription Description{{TableText(u"Name", 20, true)}, {}};
  static const TORVConfigObjectsClass ProbeClass{nullptr, u"Probe", &Description};
  auto& Database = static_cast<TORVLocalDatabaseManager&>(*Admin);
  int32_t Calls = 0;
  TORVBaseTable* Probe = Database.CreateInformationTable(ProbeClass, false, false, [&](TORVBaseTable*) {
    if (++Calls == 1) throw EORVException(ORV_METADATA_ERROR.Code, u"the probe fails once");
  });
  EXPECT_EQ(RowsOf(Database, "SELECT COUNT(*) FROM Information.Probe"), "error 100 the probe fails once");
  EXPECT_FALSE(Probe->GetTableLoaded());
  TORVSchemaObjectManager* Manager = Database.GetTableManagers().Get(Probe, false);
  ASSERT_NE(Manager, nullptr);
  EXPECT_TRUE(Manager->GetOpened());
  EXPECT_EQ(Database.GetInformationTableManager(), nullptr);
  EXPECT_EQ(RowsOf(Database, "SELECT COUNT(*) FROM Information.Probe"), "0\n");
  EXPECT_TRUE(Probe->GetTableLoaded());
  EXPECT_EQ(Calls, 2);
  // Loaded, it is not loaded again until something marks it.
  EXPECT_EQ(RowsOf(Database, "SELECT COUNT(*) FROM Information.Probe"), "0\n");
  EXPECT_EQ(Calls, 2);
  Database.CatalogChanged();
  EXPECT_EQ(RowsOf(Database, "SELECT COUNT(*) FROM Information.Probe"), "0\n");
  EXPECT_EQ(Calls, 3);
}

}  // namespace
}  // namespace orv
