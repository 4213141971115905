// The session as execution tests see it: a builder, a stand-in database
// and the cursors a test hands out by table name. Nothing else is reached.
#pragma once

#include <map>
#include <stdexcept>

#include "base/orvtype.h"
#include "exec/orvexeceval.h"
#include "sql/orvbuilder.h"
#include "tests/support/orvstubdbmgr.h"

namespace orv::test {

class TFakeExecutionEvaluator : public TORVExecutionEvaluator {
 public:
  TORVExprEvaluator& GetExprEvaluator() override { throw std::logic_error("no evaluator in execution tests"); }
  TORVSessionManager& GetSessionManager() override { throw std::logic_error("no session in execution tests"); }
  TORVExprBuilder& GetBuilder() override { return Builder; }
  TORVEvaluatorContext* CreateContext() override { return nullptr; }
  void FreeContext(TORVEvaluatorContext*) override {}
  TORVCatalog* GetCatalog(TORVEvaluatorContext&) override { return nullptr; }
  TORVDatabaseManager* OpenDatabase(const TORVString&) override {
    ++OpenDatabases;
    return &Database;
  }
  void CloseDatabase(TORVDatabaseManager*) override { --OpenDatabases; }
  // The test keeps the cursors it hands out.
  TORVCursor* OpenQueryTable(TORVDatabaseManager&, const TORVString&, const TORVString& TableName, bool) override {
    auto Found = Cursors.find(TableName);
    if (Found == Cursors.end()) throw std::logic_error("no cursor for the table");
    return Found->second;
  }
  void FreeCursor(TORVDatabaseManager&, TORVCursor*) override {}

  TORVExprBuilder Builder;
  TStubDatabaseManager<> Database;
  std::map<TORVString, TORVCursor*> Cursors;
  int32_t OpenDatabases = 0;
};

}  // namespace orv::test
