// What a query's result lives in: the database manager that holds the
// result (the source table's for a live result, the session's for a
// temporary result table) and the table manager of a temporary result
// table, whose update counter follows the query's source tables.
#pragma once

#include <cstdint>

#include "base/orvtype.h"
#include "eval/orvtablemgr.h"

namespace orv {

class TORVBaseTable;
class TORVCatalog;
class TORVHandleObject;
class TORVQueryManager;
class TORVVirtualTableManager;

// What a query manager reaches of a local database manager, which
// implements it; query execution lives below the local database. The
// session opens and closes the database for the query (use count).
class TORVQueryResultDatabase {
 public:
  virtual ~TORVQueryResultDatabase() = default;

  virtual TORVString GetDatabaseName() = 0;
  virtual TORVCatalog* GetCatalog() const = 0;
  // The table's or view's manager, opened; the caller closes it.
  virtual TORVVirtualTableManager* OpenTableManager(const TORVString& SchemaName, const TORVString& TableName,
                                                    bool OpenExclusive) = 0;
  // The manager of a temporary table this session listed, opened
  // exclusive; the caller closes it.
  virtual TORVVirtualTableManager* OpenTemporaryTableManager(TORVBaseTable* Table) = 0;
  // Whether Manager, kept by its address, handle and serial across a time
  // in which another session's change may have freed it, is still a table
  // or view manager of this database; Manager is not read unless it is.
  virtual bool HoldsTableManager(const TORVHandleObject* Manager, int32_t Handle, uint64_t Serial) = 0;
  virtual TORVBaseTable* BeginCreateTemporaryTable(const TORVString& TableName, bool SessionScope) = 0;
  // Lists NewTable, validated whole as the list takes it.
  virtual void EndCreateTemporaryTable(TORVBaseTable* NewTable) = 0;
  virtual void CancelCreateTemporaryTable(TORVBaseTable* NewTable) = 0;
  virtual void RemoveTemporaryTable(TORVBaseTable*& ExistingTable) = 0;
};

// The manager of a temporary result table. While its query is building
// the result it reports the table's own counter; afterwards the sum of the
// query's source tables' counters, so that a cursor on the result sees a
// change of any source table as a change of the result.
class TORVQueryResultTableManager : public TORVTableManager {
 public:
  TORVQueryResultTableManager(TORVSchemaObjectOwner* OwnerDatabaseManager, TORVBaseTable* TableToManage);

  int32_t GetUpdateCounter() override;
  // Runs the query again (no cursor) when asked by hand: True when the
  // result was rebuilt.
  bool CheckForChanges(bool ManualRefresh) override;

  TORVQueryManager* FQueryManager = nullptr;
};

// Makes the table managers of every database build result-set tables as
// TORVQueryResultTableManager; query managers call it before their first
// result table exists.
void RegisterQueryResultTableManagers();

}  // namespace orv
