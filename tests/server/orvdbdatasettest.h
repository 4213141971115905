// A database-bound dataset over one table, used as an application uses a
// dataset: it names its database and session, and its cursor is the table.
#pragma once

#include <memory>

#include "catalog/orvcursor.h"
#include "core/orvdbmgr.h"
#include "server/orvdbdataset.h"
#include "tests/server/orvdatasettest.h"

namespace orv::test {

class TTestDBTable : public TORVDBDataSet {
 public:
  TTestDBTable(TComponent* AOwner, const TORVString& ATableName) : TORVDBDataSet(AOwner), FTableName(ATableName) {}

  using TORVDBDataSet::AutoOpenCursor;
  using TORVDBDataSet::ParamFound;
  // Times a name change asked a prepared statement to go.
  int Unprepares = 0;

 protected:
  TORVCursor* CreateHandle() override {
    if (FUseExistingHandle) return TORVDBDataSet::CreateHandle();
    return GetDBHandle()->OpenTable(u"", FTableName, GetReadOnly(), false);
  }
  void UnprepareForNameChange() override { ++Unprepares; }

 private:
  TORVString FTableName;
};

using TDBTablePtr = std::unique_ptr<TTestDBTable, TComponentFree>;

// Dataset Table of database DatabaseName in session SessionName, closed.
inline TDBTablePtr NewDBTable(const TORVString& SessionName, const TORVString& DatabaseName, const TORVString& Table) {
  TDBTablePtr Result(new TTestDBTable(nullptr, Table));
  Result->SetSessionName(SessionName);
  Result->SetDatabaseName(DatabaseName);
  return Result;
}

}  // namespace orv::test
