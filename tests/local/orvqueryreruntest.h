// What the tests of statements run again share: the fixture with the tables
// t and u filled by SetUp, a second session that writes, the file work the
// fault engine's file manager counts and models of the rows SetUp wrote; a
// live cursor described column by column and index by index; a query run
// through its manager alone, as an embedding caller runs it; and a run's
// answer or failure as text.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "eval/orvtablemgr.h"
#include "exec/orvindexcursor.h"
#include "exec/orvquerymgr.h"
#include "exec/orvrowfilter.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "platform/orvplatformfile.h"
#include "storage/orvindexnav.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvplangolden.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvparamstatement.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestaccess.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {

class QueryRerun : public test::LocalDatabaseTest {
 protected:
  void SetUp() override {
    test::LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    test::CreateDatabase(*Session, u"d", u"d");
    Database = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"d", ltShared));
    Run("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10))");
    Run("CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, w INTEGER)");
    for (int Id = 1; Id <= 40; ++Id) {
      Run("INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 7) + ", 's" +
          std::to_string(Id % 5) + "')");
      Run("INSERT INTO u VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * 3) + ")");
    }
  }

  void Run(const std::string& Sql) {
    TORVStatementManager* Statement = Database->PrepareStatement(Utf8ToString(Sql));
    std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
    Cursor.reset();
    Database->FreeStatementManager(Statement);
  }

  // d as a second session, Writer, opens it.
  TORVLocalDatabaseManager* WriterDatabase() {
    TORVLocalSessionManager* Writer = LoggedIn(u"Writer");
    return static_cast<TORVLocalDatabaseManager*>(Writer->OpenDatabase(u"d", ltShared));
  }

  // The rows of an execution, read to the end as a client reads them.
  static int ReadRows(TORVStatementManager& Statement) {
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    int Rows = 0;
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) ++Rows;
    return Rows;
  }

  struct TFileWork {
    int32_t Opens, Flushes, Deletes, Renames;
    bool operator==(const TFileWork&) const = default;
  };
  TFileWork FileWork() {
    test::TFaultPlan& Plan = Engine->Faults();
    return {Plan.GetCount(test::fkOpen), Plan.GetCount(test::fkFlush), Plan.GetCount(test::fkDelete),
            Plan.GetCount(test::fkRename)};
  }

  // A row of t beside its id, as a model holds it.
  struct TRow {
    int V;
    std::string S;
  };
  // The rows SetUp writes into t.
  static std::map<int, TRow> SetUpRows() {
    std::map<int, TRow> Rows;
    for (int Id = 1; Id <= 40; ++Id) Rows[Id] = {Id % 7, "s" + std::to_string(Id % 5)};
    return Rows;
  }
  // The rows SetUp writes into u: its id to w.
  static std::map<int, int> SetUpJoinedRows() {
    std::map<int, int> Rows;
    for (int Id = 1; Id <= 40; ++Id) Rows[Id] = Id * 3;
    return Rows;
  }
  // Other brings back a row of u that is gone from the model U, if the id
  // drawn is one, with its id as w.
  static void BringBackJoinedRow(TORVLocalDatabaseManager& Other, std::map<int, int>& U, std::mt19937& Random) {
    const int Back = static_cast<int>(Random() % 40) + 1;
    if (U.count(Back) != 0) return;
    U[Back] = Back;
    test::StatementText(Other, "INSERT INTO u VALUES (" + std::to_string(Back) + ", " + std::to_string(Back) + ")");
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
};

// What a live cursor describes (its cursor columns, the columns under them
// with their origins, layout and key flags, its indexes and active index)
// and its rows.
inline std::string DescribedCursor(TORVCursor& Cursor) {
  std::ostringstream Out;
  TORVCursorColumns& Shown = *Cursor.GetCursorColumns();
  for (int32_t Index = 0; Index < Shown.GetCount(); ++Index) {
    TORVCursorColumn& Column = *Shown.GetCursorColumn(Index);
    TORVColumn& Source = *Column.GetSourceColumn();
    Out << StringToUtf8(Column.GetName()) << "[" << StringToUtf8(Column.GetDescription()) << "]"
        << Column.GetReadOnly() << " " << StringToUtf8(Source.GetName()) << "[" << StringToUtf8(Source.GetDescription())
        << "] " << Source.GetDataType() << "/" << Source.GetLength() << "/" << Source.GetSize() << " @"
        << Source.GetRowOffset() << " " << StringToUtf8(Source.GetOrigin()) << " key " << Source.GetOriginKey()
        << Source.GetOriginUnique() << Source.GetRequired() << Source.GetReadOnly() << Source.GetHidden() << "\n";
  }
  TORVColumns& Columns = *Cursor.GetColumns();
  Out << "columns " << Columns.GetCount() << " row " << Columns.GetRowsetRowSize() << "\n";
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    Out << StringToUtf8(Columns.GetColumn(Index)->GetName()) << "#" << Columns.GetColumn(Index)->GetID() << " ";
  Out << "\nrequired " << Columns.GetRequiredColumns()->GetCount() << " computed "
      << Columns.GetComputedColumns()->GetCount() << " generated " << Columns.GetGeneratedColumns()->GetCount()
      << " defaulted " << Columns.GetDefaultColumns()->GetCount();
  Out << "\nindexes";
  for (int32_t Index = 0; Index < Cursor.GetIndexes()->GetCount(); ++Index) {
    TORVIndex& Described = *Cursor.GetIndexes()->GetIndex(Index);
    TORVIndexColumns& Keys = *Described.GetIndexColumns();
    Out << " " << StringToUtf8(Described.GetName()) << "[" << StringToUtf8(Described.GetDescription()) << "] key "
        << Keys.GetKeySize() << "/" << Keys.GetRequiredPageSize() << " (";
    // The copy took its sizes from the table's index: its members give the
    // same (the list is the cursor's own, so working them out again harms
    // nothing).
    const int32_t KeySize = Keys.GetKeySize();
    const int32_t PageSize = Keys.GetRequiredPageSize();
    Keys.SetupKeyInformation();
    EXPECT_EQ(KeySize, Keys.GetKeySize()) << StringToUtf8(Described.GetName());
    EXPECT_EQ(PageSize, Keys.GetRequiredPageSize()) << StringToUtf8(Described.GetName());
    for (int32_t Key = 0; Key < Keys.GetCount(); ++Key)
      Out << StringToUtf8(Keys.GetIndexColumn(Key)->GetSourceColumn()->GetName()) << " ";
    Out << ")";
  }
  TORVBookmarkColumns& Bookmark = *Cursor.GetBookmarkColumns();
  Out << ", bookmark " << Bookmark.GetKeySize() << " (";
  for (int32_t Key = 0; Key < Bookmark.GetCount(); ++Key)
    Out << StringToUtf8(Bookmark.GetIndexColumn(Key)->GetSourceColumn()->GetName()) << " ";
  Out << "), active " << Cursor.GetActiveIndex() << "\n" << test::CursorText(Cursor);
  return Out.str();
}

// A query run through its manager alone, as an embedding caller runs it:
// each run opens the table for its cursor, and the cursor's close is the
// table's last, so what the cursor gives up waits with the closed table.
class TBareQuery {
 public:
  TBareQuery(TORVLocalSessionManager& Session, TORVLocalDatabaseManager& Database, const std::string& Sql)
      : FEvaluator(Session, Database), FStatement(nullptr) {
    FEvaluator.SetOpensTables(false);
    FStatement.SetCatalog(Database.GetCatalog());
    FStatement.SetExpression(Utf8ToString(Sql));
    FStatement.Compile();
    FManager = std::make_unique<TORVQueryManager>(&FEvaluator, FStatement.FTokens);
    FManager->SetWantLiveResult(true);
    FManager->Prepare();
  }
  ~TBareQuery() { FManager->Reset(); }
  TORVQueryManager& Manager() { return *FManager; }
  TBareQuery(const TBareQuery&) = delete;
  TBareQuery& operator=(const TBareQuery&) = delete;

  // The rows of one run, read both ways; Table names the result's table.
  std::string Rows(TORVTableManager** Table = nullptr) {
    TORVQueryExecuteOptions Options;
    Options.ReadOnlyCursor = true;
    Options.IndexedCursor = true;
    std::unique_ptr<TORVCursor> Cursor(FManager->Execute(Options).Cursor);
    if (Table != nullptr)
      *Table = dynamic_cast<TORVTableManager*>(dynamic_cast<TORVLocalCursor&>(*Cursor).GetTableManager());
    std::string Text = test::CursorText(*Cursor);
    // What a client learns of the cursor's indexes and columns besides.
    TORVCursorIndexes& Indexes = *Cursor->ReadIndexes();
    for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number)
      Text += StringToUtf8(u"[" + Indexes.GetIndex(Number)->GetName() + u":" +
                           Indexes.GetIndex(Number)->GetDescription() + u"]");
    TORVColumns& Columns = *Cursor->GetColumns();
    for (int32_t Number = 0; Number < Columns.GetCount(); ++Number)
      Text += StringToUtf8(u"(" + Columns.GetColumn(Number)->GetName() + u":" +
                           Columns.GetColumn(Number)->GetDescription() + u")");
    Cursor->Last();
    for (; !Cursor->GetBOF(); Cursor->Prior()) Text += "<" + CurrentId(*Cursor);
    return Text;
  }

 private:
  static std::string CurrentId(TORVCursor& Cursor) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.GetCurrentRow(*Row, false);
    return StringToUtf8(Row->GetValues()->GetItems(1)->GetAsString());
  }

  test::TTestExecutionEvaluator FEvaluator;
  test::TParameterStatement FStatement;
  std::unique_ptr<TORVQueryManager> FManager;
};

// What a run answers: its text, or "error: " and the failure's.
inline std::string RunAnswer(const std::function<std::string()>& Read) {
  try {
    return Read();
  } catch (const std::exception& Error) {
    return std::string("error: ") + Error.what();
  }
}

// Kept bare queries, each run twice, so that their table's close kept
// what it keeps for the next run.
inline std::vector<std::unique_ptr<TBareQuery>> RunKeptBareQueries(TORVLocalSessionManager& Session,
                                                                   TORVLocalDatabaseManager& Database,
                                                                   const std::vector<const char*>& Queries) {
  std::vector<std::unique_ptr<TBareQuery>> Kept;
  for (const char* Sql : Queries) {
    Kept.push_back(std::make_unique<TBareQuery>(Session, Database, Sql));
    Kept.back()->Rows();
    Kept.back()->Rows();
  }
  return Kept;
}

}  // namespace orv::test
