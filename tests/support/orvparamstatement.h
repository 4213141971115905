// A catalog statement whose queries may hold dynamic parameters ("?"), as
// a prepared statement's may: the differential tests and the query
// benchmarks compile their queries with it.
#pragma once

#include "catalog/orvcatalogexpr.h"
#include "catalog/orvconfig.h"
#include "sql/orvparser.h"

namespace orv::test {

class TParameterStatement : public TORVCatalogStatement {
 public:
  using TORVCatalogStatement::TORVCatalogStatement;

  TORVExprToken* Parse() override {
    ResetCatalog();
    TORVExprParser& Parser = *Config()->GetParser();
    Parser.Initialize(this);
    return Parser.ParseStatement({poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier, poAllowParameters,
                                  poAllowQueryParameters});
  }
};

}  // namespace orv::test
