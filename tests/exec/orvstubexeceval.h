// A session as an execution manager sees it, for tests that need only part
// of it: a builder, no contexts, and every other service refused with a
// logic error; a test overrides what it gives.
#pragma once

#include <stdexcept>

#include "exec/orvexeceval.h"
#include "sql/orvbuilder.h"

namespace orv::test {

class TStubExecutionEvaluator : public TORVExecutionEvaluator {
 public:
  TORVExprEvaluator& GetExprEvaluator() override { throw std::logic_error("no evaluator in this test"); }
  TORVSessionManager& GetSessionManager() override { throw std::logic_error("no session in this test"); }
  TORVExprBuilder& GetBuilder() override { return Builder; }
  TORVEvaluatorContext* CreateContext() override { return nullptr; }
  void FreeContext(TORVEvaluatorContext* /*Context*/) override {}
  TORVCatalog* GetCatalog(TORVEvaluatorContext& /*Context*/) override { return nullptr; }
  TORVDatabaseManager* OpenDatabase(const TORVString& /*DatabaseName*/) override {
    throw std::logic_error("no database in this test");
  }
  void CloseDatabase(TORVDatabaseManager* /*DatabaseManager*/) override {}
  TORVCursor* OpenQueryTable(TORVDatabaseManager& /*DatabaseManager*/, const TORVString& /*SchemaName*/,
                             const TORVString& /*TableName*/, bool /*OpenReadOnly*/) override {
    throw std::logic_error("no tables in this test");
  }
  void FreeCursor(TORVDatabaseManager& /*DatabaseManager*/, TORVCursor* /*Cursor*/) override {}

  TORVExprBuilder Builder;
};

}  // namespace orv::test
