// Helpers of the configuration tables' tests: a query of a session's
// "Configuration" database read back as rows of named texts, and changes
// to the configuration committed to its file the way configuration DDL
// commits them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvuser.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvobjmgr.h"

namespace orv::test {

// One row: column name -> the value as text, absent for NULL.
using TConfigRow = std::map<std::string, std::string>;

// What SQL gives on Session's "Configuration" database, opened for the
// query and closed again.
inline std::vector<TConfigRow> ConfigQuery(TORVLocalSessionManager& Session, const std::string& SQL) {
  std::vector<TConfigRow> Rows;
  TORVDatabaseManager* Database = Session.OpenDatabase(ConfigurationDatabaseName, ltShared);
  TORVStatementManager* Statement = nullptr;
  try {
    Statement = Database->PrepareStatement(Utf8ToString(SQL));
    std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
    TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    Cursor->First();
    for (int32_t Left = Cursor->GetRowCount(); Left > 0; --Left, Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      TConfigRow& Texts = Rows.emplace_back();
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
        TORVCursorColumn& Column = *Columns.GetCursorColumn(Index);
        TORVValue& Value = *Row->GetValues()->GetItems(Column.GetSourceColumn()->GetPosition());
        if (!Value.GetNull()) Texts[StringToUtf8(Column.GetName())] = StringToUtf8(Value.GetAsString());
      }
    }
    Cursor.reset();
    Database->FreeStatementManager(Statement);
  } catch (...) {
    if (Statement != nullptr) Database->FreeStatementManager(Statement);
    Session.CloseDatabase(Database);
    throw;
  }
  Session.CloseDatabase(Database);
  return Rows;
}

// Column of every row, "NULL" where the row has none.
inline std::vector<std::string> ColumnOf(const std::vector<TConfigRow>& Rows, const std::string& Column) {
  std::vector<std::string> Texts;
  for (const TConfigRow& Row : Rows) {
    auto Found = Row.find(Column);
    Texts.push_back(Found == Row.end() ? "NULL" : Found->second);
  }
  return Texts;
}

// Change made under the configuration update of Session and saved to the
// configuration file, so that other sessions and processes read it.
inline void CommitConfig(TORVLocalSessionManager& Session, const std::function<void(TORVConfig&)>& Change) {
  TORVConfigManager& Manager = *Session.GetConfigManager();
  Manager.BeginUpdate();
  try {
    Change(*Session.GetConfig());
    // A list's change alone leaves the configuration unmarked, and only a
    // marked configuration is written.
    Session.GetConfig()->SetModified(true);
    Manager.EndUpdate();
  } catch (...) {
    Manager.CancelUpdate();
    throw;
  }
}

// Removes and frees the user Name, which must exist.
inline void RemoveUser(TORVConfig& Config, const TORVString& Name) {
  auto* User = static_cast<TORVUser*>(Config.GetUsers().FindByName(Name, true));
  User->DropDependencies();
  Config.GetUsers().Remove(User);
  delete User;
}

}  // namespace orv::test
