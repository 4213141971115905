// One SELECT over a table of a local database, compiled once and run as a
// prepared statement runs it: a query manager over the compiled tree, its
// live result's WHERE filter on an indexed cursor of the table, the rows
// read back as text. Differential tests hold its answers against SQLite's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvtypefunc.h"
#include "exec/orvlocalcursor.h"
#include "exec/orvquerymgr.h"
#include "local/orvlocaldbmgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "tests/exec/orvstubexeceval.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvsqliteoracle.h"

namespace orv::test {

// A statement whose queries may hold dynamic parameters ("?").
class TParameterStatement : public TORVCatalogStatement {
 public:
  using TORVCatalogStatement::TORVCatalogStatement;

  TORVExprToken* Parse() override {
    ResetCatalog();
    TORVExprParser& Parser = *Config()->GetParser();
    Parser.Initialize(this);
    return Parser.ParseStatement(
        {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier, poAllowParameters, poAllowQueryParameters});
  }
};

class TQueryRun {
 public:
  // Compiles Sql, a single-table SELECT of columns, against Database's
  // catalog.
  TQueryRun(TORVLocalDatabaseManager& Database, const std::string& Sql) : FDatabase(Database), FStatement(nullptr) {
    FStatement.SetCatalog(Database.GetCatalog());
    FStatement.SetExpression(Utf8ToString(Sql));
    FStatement.Compile();
    FManager = std::make_unique<TORVQueryManager>(&FEvaluator, FStatement.FTokens);
  }
  ~TQueryRun() {
    // The result cursor takes its filter with it; the manager first lets
    // go of the tokens.
    FManager->Reset();
    FManager.reset();
    FCursor.reset();
  }
  TQueryRun(const TQueryRun&) = delete;
  TQueryRun& operator=(const TQueryRun&) = delete;

  // The rows for Params, bound to the "?" in order. The first run makes
  // the result cursor; later runs execute the query again for it.
  TORVSQLiteRows Run(const std::vector<TORVSQLiteParam>& Params) {
    AssignParams(Params);
    TORVExprToken* Query = FStatement.FTokens;
    TORVExprToken* Table = SlotOf(SlotOf(Query, QueryFromSlot), FirstItemSlot);
    if (FCursor == nullptr) {
      FCursor.reset(FDatabase.OpenTable(u"", Table->FName, true, false));
      UseOrderIndex(SlotOf(Query, QueryOrderBySlot));
      EXPECT_TRUE(FManager->ExecuteLive(FCursor.get()));
    } else {
      EXPECT_TRUE(FManager->ExecuteLiveWhereTableFilter(static_cast<TORVLocalCursor*>(FCursor.get()), false));
    }
    return ReadRows(*SlotOf(Query, QuerySelectSlot));
  }

 private:
  void AssignParams(const std::vector<TORVSQLiteParam>& Params) {
    TORVExprToken* Clause = SlotOf(FStatement.FTokens, QueryParametersSlot);
    const int32_t Count = Clause != nullptr ? Clause->GetNumArguments() : 0;
    ASSERT_EQ(static_cast<size_t>(Count), Params.size());
    for (int32_t I = 0; I < Count; ++I) {
      TORVExprToken* Param = Clause->GetArgument(I);
      FEvaluator.Evaluator.Evaluate(Param);
      TORVValue& Value = *Param->FValue;
      const TORVSQLiteParam& Given = Params[static_cast<size_t>(I)];
      if (!Given) {
        Value.SetNull(true);
      } else if (const auto* Number = std::get_if<int64_t>(&*Given)) {
        Value.SetAsInteger(static_cast<int32_t>(*Number));
      } else {
        Value.SetAsString(Utf8ToString(std::get<std::string>(*Given)));
      }
    }
  }

  // ORDER BY one column: the cursor walks the first index led by it.
  void UseOrderIndex(TORVExprToken* OrderBy) {
    if (OrderBy == nullptr || OrderBy->GetNumArguments() == 0) return;
    const TORVString Column = SlotOf(OrderBy->GetArgument(0), ItemExpressionSlot)->FName;
    TORVCursorIndexes& Indexes = *FCursor->GetIndexes();
    for (int32_t I = 0; I < Indexes.GetCount(); ++I) {
      TORVIndex* Index = Indexes.GetIndex(I);
      const TORVIndexColumns& Keys = *Index->GetIndexColumns();
      if (Index->GetIndexType() == itTextIndex || Keys.GetCount() == 0) continue;
      if (SameString(Keys.GetIndexColumn(0)->GetName(), Column)) {
        FCursor->SetActiveIndex(I);
        return;
      }
    }
    ADD_FAILURE() << "no index leads with the ORDER BY column " << StringToUtf8(Column);
  }

  TORVSQLiteRows ReadRows(TORVExprToken& Select) {
    TORVSQLiteRows Rows;
    std::unique_ptr<TORVCursorRow> Row = FCursor->CreateRow(true);
    for (FCursor->First(); !FCursor->GetEOF(); FCursor->Next()) {
      FCursor->GetCurrentRow(*Row, false);
      std::vector<std::string>& Texts = Rows.emplace_back();
      for (int32_t I = 0; I < Select.GetNumArguments(); ++I) {
        if (Select.GetArgument(I)->FHidden) continue;
        const TORVExprToken* Column = SlotOf(Select.GetArgument(I), ItemExpressionSlot);
        TORVValue& Value = *Row->GetValues()->GetItems(Column->FPosition);
        Texts.push_back(Value.GetNull() ? "NULL" : StringToUtf8(Value.GetAsString()));
      }
    }
    return Rows;
  }

  class TRunEvaluator : public TStubExecutionEvaluator {
   public:
    TORVExprEvaluator& GetExprEvaluator() override { return Evaluator; }
    TTestLocalEvaluator Evaluator;
  };

  TORVLocalDatabaseManager& FDatabase;
  TParameterStatement FStatement;
  TRunEvaluator FEvaluator;
  std::unique_ptr<TORVQueryManager> FManager;
  std::unique_ptr<TORVCursor> FCursor;
};

}  // namespace orv::test
