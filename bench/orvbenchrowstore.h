// The one filler of a benchmark table through its table manager, and a
// table of rows (a hidden row ID, an Integer ID, an Integer Value with one
// index on it, and an 80-character VarChar Label) in a table manager of a
// benchmark database, filled once with ValueOf(ID) and BenchText(ID).
// Cursors over it take one use of its manager each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchdatabase.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "eval/orvtablemgr.h"
#include "storage/orvindexmgr.h"
#include "storage/orvrowsfile.h"

namespace orv::bench {

inline constexpr int32_t StoreValueColumn = 2;
inline constexpr int32_t StoreLabelColumn = 3;

// Rows 1 .. RowCount of Table inserted through its Manager, the first
// column after the row ID holding the row's Id and SetValues filling the
// rest. The transaction is committed every RowsPerWrite rows, so that the
// buffers stay bounded; nothing is flushed.
inline void FillBenchRows(TORVBaseTable& Table, TORVTableManager& Manager, int32_t RowCount,
                          const std::function<void(TORVRowsetRowValues& Values, int32_t Id)>& SetValues) {
  constexpr int32_t RowsPerWrite = 16384;
  auto Row = Manager.CreateNewRow();
  TORVRowsetRowValues Values(Manager.RowsetManager(), CharacterSetAnsi);
  Table.StartTransaction();
  Manager.StartTransaction(true);
  for (int32_t Id = 1; Id <= RowCount; ++Id) {
    Row->Initialize();
    Values.SetRow(Row.get());
    Values.Clear();
    Values.GetItems(1)->SetAsInteger(Id);
    SetValues(Values, Id);
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    Manager.InsertRow(Values, Number, Version, Counter, false);
    if (Id % RowsPerWrite == 0) {
      Manager.Commit(false);
      Manager.StartTransaction(true);
    }
  }
  Manager.Commit(false);
  Table.EndTransaction();
}

template <typename TDatabase>
class TBenchRowStore {
 public:
  TBenchRowStore(const std::string& Prefix, const TORVString& ValueName, int32_t IndexType, int32_t RowCount,
                 const std::function<int32_t(int32_t Id)>& ValueOf)
      : FFolder(MakeBenchFolder(Prefix)) {
    FFiles = std::make_unique<TSharedFiles>();
    FFiles->Initialize();
    FTable.SetName(u"Bench");
    FTable.SetInternalName(u"Bench");
    FTable.SetLockSlot(1);
    TORVColumns& Columns = FTable.GetColumns();
    AddBenchColumn(Columns, u"__RowID", 1, dtInteger, 0, 0)->SetHidden(true);
    AddBenchColumn(Columns, u"ID", 2, dtInteger, 0, 0);
    AddBenchColumn(Columns, ValueName.c_str(), 3, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Label", 4, dtCharacter, stVarChar, TextLength);
    Columns.SetupColumnInformation();
    AddBenchIndex(FTable, u"By" + ValueName, IndexType, StoreValueColumn);
    Database = std::make_unique<TDatabase>(FFiles.get(), FFolder);
    FManager = std::make_unique<TORVTableManager>(Database.get(), &FTable);
    FManager->LockObject(ltShared);
    FManager->Open(false);
    FillBenchRows(FTable, *FManager, RowCount, [&](TORVRowsetRowValues& Values, int32_t Id) {
      Values.GetItems(StoreValueColumn)->SetAsInteger(ValueOf(Id));
      Values.GetItems(StoreLabelColumn)->SetAsString(Utf8ToString(BenchText(Id)));
    });
  }
  ~TBenchRowStore() {
    FManager->Close(true, false, false);
    FManager->UnlockObject(ltShared);
    FManager.reset();
    Database.reset();
    std::filesystem::remove_all(FFolder);
  }
  TBenchRowStore(const TBenchRowStore&) = delete;
  TBenchRowStore& operator=(const TBenchRowStore&) = delete;

  // The manager, opened once more for a cursor that takes over the use.
  TORVTableManager* ManagerForCursor() {
    FManager->Open(false);
    return FManager.get();
  }
  int64_t CacheBytes() const {
    TORVRowsetManager& Rows = *FManager->RowsetManager();
    TORVIndexManager& Index = *FManager->IndexManager();
    return static_cast<int64_t>(Rows.GetMaxBufferCount()) * Rows.GetBufferSize() +
           static_cast<int64_t>(Index.GetMaxBufferCount()) * Index.GetBufferSize();
  }

  std::unique_ptr<TDatabase> Database;

 private:
  std::filesystem::path FFolder;
  std::unique_ptr<TORVOSFileManager> FFiles;
  TORVBaseTable FTable;
  std::unique_ptr<TORVTableManager> FManager;
};

// The same rows in SQLite on the same disk, RowID the ID, with an index
// (unique when asked) on the value, loaded in one transaction with
// synchronous OFF; its page cache is CacheBytes.
class TBenchRowSQLite {
 public:
  TBenchRowSQLite(const std::string& Prefix, const std::string& ValueName, bool Unique, int64_t CacheBytes,
                  int32_t RowCount, const std::function<int32_t(int32_t Id)>& ValueOf)
      : FFolder(MakeBenchFolder(Prefix)), FDatabase((FFolder / "bench.db").string()) {
    FDatabase.Exec(("PRAGMA cache_size=-" + std::to_string(CacheBytes / 1024)).c_str());
    FDatabase.Exec("PRAGMA synchronous=OFF");
    FDatabase.Exec(("CREATE TABLE Bench (RowID INTEGER PRIMARY KEY, ID INTEGER, " + ValueName +
                    " INTEGER, Label VARCHAR(80))")
                       .c_str());
    FDatabase.Exec(("CREATE " + std::string(Unique ? "UNIQUE " : "") + "INDEX By" + ValueName + " ON Bench (" +
                    ValueName + ")")
                       .c_str());
    FDatabase.Exec("BEGIN");
    const std::string InsertSql = "INSERT INTO Bench (RowID, ID, " + ValueName + ", Label) VALUES (?, ?, ?, ?)";
    TBenchStatement Insert(FDatabase, InsertSql.c_str());
    for (int32_t Id = 1; Id <= RowCount; ++Id) {
      Insert.Bind(1, Id);
      Insert.Bind(2, Id);
      Insert.Bind(3, ValueOf(Id));
      Insert.Bind(4, BenchText(Id));
      Insert.Step();
      Insert.Reset();
    }
    FDatabase.Exec("COMMIT");
  }
  ~TBenchRowSQLite() { std::filesystem::remove_all(FFolder); }
  TBenchRowSQLite(const TBenchRowSQLite&) = delete;
  TBenchRowSQLite& operator=(const TBenchRowSQLite&) = delete;

  TBenchSQLite& Database() { return FDatabase; }

 private:
  std::filesystem::path FFolder;
  TBenchSQLite FDatabase;
};

}  // namespace orv::bench
