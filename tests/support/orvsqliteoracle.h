// SQLite as a differential oracle: an in-memory database that answers
// statements as text, so that a test can hold the engine's answers against
// another engine's. Header-only, so that only the test programs that use it
// link SQLite (see tests/CMakeLists.txt).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace orv::test {

// The rows of an answer, each column as text or "NULL".
using TORVSQLiteRows = std::vector<std::vector<std::string>>;
// A value bound to a "?" of a statement: an integer, a text, or NULL.
using TORVSQLiteParam = std::optional<std::variant<int64_t, std::string>>;

class TORVSQLiteOracle {
 public:
  TORVSQLiteOracle() {
    if (sqlite3_open(":memory:", &FDatabase) != SQLITE_OK) {
      const std::string Message = FDatabase != nullptr ? sqlite3_errmsg(FDatabase) : "no database";
      sqlite3_close(FDatabase);
      throw std::runtime_error("SQLite: open: " + Message);
    }
  }
  ~TORVSQLiteOracle() { sqlite3_close(FDatabase); }
  TORVSQLiteOracle(const TORVSQLiteOracle&) = delete;
  TORVSQLiteOracle& operator=(const TORVSQLiteOracle&) = delete;

  // Runs statements that answer nothing (CREATE, INSERT, ...).
  void Exec(const std::string& Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(FDatabase, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
      const std::string Message = Error != nullptr ? Error : "unknown error";
      sqlite3_free(Error);
      throw std::runtime_error("SQLite: " + Sql + ": " + Message);
    }
  }

  // Every row of a query, each column as SQLite's text of it or "NULL";
  // Params are bound to its "?" in order.
  TORVSQLiteRows Query(const std::string& Sql, const std::vector<TORVSQLiteParam>& Params = {}) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(FDatabase, Sql.c_str(), -1, &Statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error("SQLite: " + Sql + ": " + sqlite3_errmsg(FDatabase));
    }
    for (size_t At = 0; At < Params.size(); ++At) {
      const int Position = static_cast<int>(At) + 1;
      int Bound = SQLITE_OK;
      if (!Params[At]) {
        Bound = sqlite3_bind_null(Statement, Position);
      } else if (const auto* Number = std::get_if<int64_t>(&*Params[At])) {
        Bound = sqlite3_bind_int64(Statement, Position, *Number);
      } else {
        const std::string& Text = std::get<std::string>(*Params[At]);
        Bound = sqlite3_bind_text(Statement, Position, Text.c_str(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
      }
      if (Bound != SQLITE_OK) {
        sqlite3_finalize(Statement);
        throw std::runtime_error("SQLite: " + Sql + ": cannot bind parameter " + std::to_string(Position));
      }
    }
    TORVSQLiteRows Rows;
    int Result = SQLITE_OK;
    while ((Result = sqlite3_step(Statement)) == SQLITE_ROW) {
      std::vector<std::string>& Row = Rows.emplace_back();
      for (int Column = 0; Column < sqlite3_column_count(Statement); ++Column) {
        const auto* Text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, Column));
        Row.push_back(sqlite3_column_type(Statement, Column) == SQLITE_NULL || Text == nullptr ? "NULL" : Text);
      }
    }
    sqlite3_finalize(Statement);
    if (Result != SQLITE_DONE) throw std::runtime_error("SQLite: " + Sql + ": " + sqlite3_errmsg(FDatabase));
    return Rows;
  }

  // Empty when Theirs (SQLite's) and Ours hold the same rows, in the same
  // order with InOrder, else as multisets; otherwise the first row where
  // they part (after sorting both when order does not count).
  static std::string FirstDifference(TORVSQLiteRows Theirs, TORVSQLiteRows Ours, bool InOrder) {
    if (!InOrder) {
      std::sort(Theirs.begin(), Theirs.end());
      std::sort(Ours.begin(), Ours.end());
    }
    auto Text = [](const TORVSQLiteRows& Rows, size_t At) {
      if (At >= Rows.size()) return std::string("no row");
      std::string Result = "(";
      for (size_t Column = 0; Column < Rows[At].size(); ++Column) Result += (Column > 0 ? ", " : "") + Rows[At][Column];
      return Result + ")";
    };
    for (size_t At = 0; At < std::max(Theirs.size(), Ours.size()); ++At) {
      if (At < Theirs.size() && At < Ours.size() && Theirs[At] == Ours[At]) continue;
      return "row " + std::to_string(At + 1) + (InOrder ? "" : " of the sorted rows") + ": SQLite " + Text(Theirs, At) +
             ", engine " + Text(Ours, At) + " (" + std::to_string(Theirs.size()) + " against " +
             std::to_string(Ours.size()) + " rows)";
    }
    return {};
  }

  // Rows ordered by their first KeyColumns columns, with the rows of each
  // run of equal keys sorted, so that two answers that differ only in the
  // order of ties compare equal in order.
  static TORVSQLiteRows SortedWithinEqualKeys(TORVSQLiteRows Rows, size_t KeyColumns) {
    auto SameKey = [&](const std::vector<std::string>& Left, const std::vector<std::string>& Right) {
      for (size_t Column = 0; Column < KeyColumns; ++Column)
        if (Column >= Left.size() || Column >= Right.size() || Left[Column] != Right[Column]) return false;
      return true;
    };
    for (size_t Start = 0; Start < Rows.size();) {
      size_t End = Start + 1;
      while (End < Rows.size() && SameKey(Rows[Start], Rows[End])) ++End;
      std::sort(Rows.begin() + static_cast<std::ptrdiff_t>(Start), Rows.begin() + static_cast<std::ptrdiff_t>(End));
      Start = End;
    }
    return Rows;
  }

  // Every row on a line of its own, columns joined by ", ".
  static std::string RowsText(const TORVSQLiteRows& Rows) {
    std::string Text;
    for (const std::vector<std::string>& Row : Rows) {
      for (size_t Column = 0; Column < Row.size(); ++Column) Text += (Column > 0 ? ", " : "") + Row[Column];
      Text += "\n";
    }
    return Text;
  }

  // The one value of SELECT Expression.
  std::string SelectValue(const std::string& Expression) {
    const std::vector<std::vector<std::string>> Rows = Query("SELECT " + Expression);
    if (Rows.size() != 1 || Rows[0].size() != 1) throw std::runtime_error("SQLite: not one value: " + Expression);
    return Rows[0][0];
  }

 private:
  sqlite3* FDatabase = nullptr;
};

}  // namespace orv::test
