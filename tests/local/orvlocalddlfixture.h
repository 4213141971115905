// A fixture for the DDL statements of a local database: a logged-in
// session on database d of a fault-injecting engine, SQL run through the
// session's evaluator, the status messages sent, and readers of the
// catalog, the rows and the files that the statements change.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "eval/orvtablemgr.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvjournal.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv::test {

namespace fs = std::filesystem;

using TFiles = std::map<std::string, std::string>;

// The rows MakeT inserts, as Rows reads them.
inline const std::vector<std::string> TRows = {"1,10", "2,20", "3,-30"};

class TLocalDDLTest : public LocalDatabaseTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    Session->SetOnStatusMessage([this](const TORVString& Msg) { Sent.push_back(StringToUtf8(Msg)); });
    Session->SetWantLogMessages(true);
    Session->SetOnLogMessage([this](const TORVString& Msg) { Logged.push_back(StringToUtf8(Msg)); });
    Database = Manager(*Session, u"d", u"d");
    // The database's creator may do anything with it.
    Database->GetDatabase()->GrantDefaultPrivileges();
    Database->Open(ltShared);
    Context.SetDatabaseManager(Database);
  }
  void TearDown() override {
    Database->Close(true);
    LocalDatabaseTest::TearDown();
  }

  // Sql compiled against d's catalog and run as the session runs a
  // statement; the error's code and message, or "no error". StatementResult,
  // when given, takes the statement's result flag (REPAIR and VERIFY TABLE).
  std::string Run(const std::string& Sql, bool* StatementResult = nullptr) {
    TORVCatalogStatement Statement(Database->GetDatabase());
    Statement.SetCatalog(Database->GetCatalog());
    Statement.SetExpression(Utf8ToString(Sql));
    const std::string Compiled = ErrorOf([&] { Statement.Compile(); });
    if (Compiled != "no error") return "not compiled: " + Compiled;
    const std::string Result = ErrorOf([&] {
      TORVContextScope Scope(Evaluator, Context);
      Evaluator.Initialize(Statement.FTokens);
      Evaluator.DispatchStatement(Statement.FTokens);
      if (StatementResult != nullptr) *StatementResult = Evaluator.GetContext()->FStatementResult;
    });
    Evaluator.Reset(Statement.FTokens);
    return Result;
  }
  void Ok(const std::string& Sql) { ASSERT_EQ(Run(Sql), "no error") << Sql; }

  TORVBaseTable* Table(const TORVString& Name) {
    return Database->GetCatalog()->FindTable(Database->GetCatalog()->GetDefaultSchema(), Name, nullptr, false, true);
  }
  std::vector<std::string> TableNames() {
    std::vector<std::string> Names;
    TORVBaseTables& Tables = Database->GetCatalog()->GetDefaultSchema()->GetBaseTables();
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index)
      Names.push_back(StringToUtf8(Tables.GetTable(Index)->GetName()));
    return Names;
  }

  // Integer rows (the visible columns after the row ID) inserted in order.
  void Insert(const TORVString& Name, const std::vector<std::vector<int32_t>>& Rows) {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", Name, false, false));
    for (const std::vector<int32_t>& Values : Rows) {
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      for (size_t At = 0; At < Values.size(); ++At)
        Row->GetValues()->GetItems(static_cast<int32_t>(At) + 1)->SetAsInteger(Values[At]);
      Cursor->Insert(*Row);
    }
  }
  // A view runs its query in the reader's session, on the reader's
  // database: the scope makes that the session's current context.
  class TReaderScope {
   public:
    explicit TReaderScope(TORVLocalDatabaseManager& Reader) : FContext(Made(Reader)),
        FScope(*Reader.GetLocalSessionManager()->GetEvaluator(), *FContext) {}

   private:
    static std::unique_ptr<TORVEvaluatorContext> Made(TORVLocalDatabaseManager& Reader) {
      auto Context = std::make_unique<TORVEvaluatorContext>();
      Context->SetDatabaseManager(&Reader);
      return Context;
    }
    std::unique_ptr<TORVEvaluatorContext> FContext;
    TORVContextScope FScope;
  };

  // Database d as a session of a forked process sees it: an engine, a
  // session logged in as the Administrator and d opened shared.
  class TProcessDatabase {
   public:
    TProcessDatabase(const TORVString& Folder, const TORVString& SessionName)
        : FEngine(NewFaultEngine(Folder)),
          FSession(CreateSessionManager<TORVLocalSessionManager>(FEngine.get(), false, true)) {
      FSession->Open(u"Tests", SessionName, u"");
      FSession->Login(AdminName, AdminPassword);
      FDatabase = FSession->GetDatabaseManager(AddDatabase(*FSession, u"d", u"d"));
      FDatabase->Open(ltShared);
    }
    ~TProcessDatabase() {
      FDatabase->Close(false);
      FreeSessionManager(FSession);
    }
    TProcessDatabase(const TProcessDatabase&) = delete;
    TProcessDatabase& operator=(const TProcessDatabase&) = delete;
    TORVLocalDatabaseManager& Database() const { return *FDatabase; }

   private:
    std::unique_ptr<TFaultEngine> FEngine;
    TORVLocalSessionManager* FSession;
    TORVLocalDatabaseManager* FDatabase = nullptr;
  };

  // Every row of a table or view as its columns after the row ID joined
  // by ",", NULL as "-", read through Reader (d by default).
  static std::vector<std::string> RowsOf(TORVLocalDatabaseManager& Reader, const TORVString& Name) {
    std::vector<std::string> Result;
    TReaderScope Scope(Reader);
    std::unique_ptr<TORVCursor> Cursor(Reader.OpenQueryTable(u"", Name, true));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    // The table's or view's own visible columns, by name: a live view's
    // cursor carries every column of the table it reads.
    TORVCatalog* Catalog = Reader.GetCatalog();
    TORVVirtualTable* Shape = Reader.FindTemporaryTable(Name);
    if (Shape == nullptr) Shape = Catalog->FindVirtualTable(Catalog->GetDefaultSchema(), Name, nullptr, true, true);
    std::vector<int32_t> Positions;
    for (int32_t Index = 1; Index < Shape->GetColumns().GetCount(); ++Index) {
      TORVColumn* Column = Shape->GetColumns().GetColumn(Index);
      if (!Column->GetHidden())
        Positions.push_back(Cursor->GetColumns()->FindByName(Column->GetName(), true)->GetPosition());
    }
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::string Line;
      for (const int32_t Position : Positions) {
        TORVValue* Value = Row->GetValues()->GetItems(Position);
        if (!Line.empty()) Line += ",";
        Line += Value->GetNull() ? "-" : std::to_string(Value->GetAsInteger());
      }
      Result.push_back(Line);
    }
    return Result;
  }
  std::vector<std::string> Rows(const TORVString& Name) { return RowsOf(*Database, Name); }

  fs::path DatabaseFolder() { return fs::path(StringToUtf8(Database->GetFullPath())); }
  // The files of table Name (its row, index, large-object and published
  // files and their backup copies) by name, with their bytes.
  TFiles FilesOf(const std::string& Name) {
    TFiles Found;
    for (const auto& Entry : fs::directory_iterator(DatabaseFolder())) {
      const std::string File = Entry.path().filename().string();
      if (!Name.empty() && File.rfind(Name + ".", 0) != 0) continue;
      // The commit journal keeps the bytes of its last record past the
      // header that marks it done: they are no file's contents.
      if (File == "orv.journal") continue;
      std::ifstream In(Entry.path(), std::ios::binary);
      Found[File] = std::string(std::istreambuf_iterator<char>(In), {});
    }
    return Found;
  }
  // The live files of the folder: no backup copies.
  TFiles LiveFiles() {
    TFiles Found;
    for (const auto& [Name, Bytes] : FilesOf("")) {
      if (Name.size() < 4 || Name.substr(Name.size() - 4) != ".Old") Found[Name] = Bytes;
    }
    return Found;
  }
  static std::vector<std::string> Names(const TFiles& Files) {
    std::vector<std::string> Result;
    for (const auto& [Name, Bytes] : Files) Result.push_back(Name);
    return Result;
  }
  std::string CatalogBytes() {
    std::ifstream In(StringToUtf8(Database->GetCatalogManager()->GetFullFileName()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }

  // Verification of the table's files and rows: "clean", or what failed.
  std::string Verified(const TORVString& Name) {
    std::string Result = "clean";
    const std::string Error = ErrorOf([&] {
      auto* Manager = static_cast<TORVTableManager*>(Database->OpenTableManager(u"", Name, true));
      bool FoundErrors = false;
      try {
        Manager->Verify(FoundErrors, false, false);
      } catch (...) {
        Manager->Close(false, true, true);
        throw;
      }
      Manager->Close(false, true, true);
      if (FoundErrors) Result = "errors found";
    });
    return Error == "no error" ? Result : Error;
  }

  // t (a INTEGER PRIMARY KEY, b INTEGER) with three rows.
  void MakeT() {
    Ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)");
    Insert(u"t", {{1, 10}, {2, 20}, {3, -30}});
  }

  // A statement and what undoes it; Table is the table it works on.
  struct TFaultStatement {
    std::string Sql;
    std::string Undo;
    std::string Table;
  };
  // Runs the statement with a failure of Kind injected at the first, the
  // second, ... such operation until it completes: each failed run must
  // leave the catalog file, the table names, the table's files and rows as
  // they were, with the failure status sent and the table verifying clean.
  // A run that completes although its failure fired (a write in place that
  // the commit journal put down again) must leave the table's rows and
  // State as a run without failure does, the table verifying clean; it is
  // undone and the next failure tried. A statement that cannot be undone
  // completes only past a failed done mark of the journal, after every
  // file held its commit. State, when given, describes more of what must
  // stay as it was.
  void ExpectEachFaultLeavesAllAsBefore(const TFaultStatement& Statement, TFaultKind Kind,
                                        const std::function<std::string()>& State = nullptr) {
    const TORVString Target = Utf8ToString(Statement.Table);
    // What a run without failure leaves, for a statement that can be undone.
    const bool CanUndo = !Statement.Undo.empty();
    std::string Completed;
    std::vector<std::string> CompletedRows;
    if (CanUndo) {
      Ok(Statement.Sql);
      if (State) Completed = State();
      if (Table(Target) != nullptr) CompletedRows = Rows(Target);
      Ok(Statement.Undo);
    }
    for (int32_t N = 1;; ++N) {
      SCOPED_TRACE(Statement.Sql + " fault kind " + std::to_string(Kind) + " at " + std::to_string(N));
      ASSERT_LT(N, 200) << "the statement never completed";
      const std::string Catalog = CatalogBytes();
      const std::vector<std::string> Tables = TableNames();
      const std::string Described = State ? State() : std::string();
      const TFiles Files = LiveFiles();
      const std::vector<std::string> Before = Table(Utf8ToString(Statement.Table)) != nullptr
                                                  ? Rows(Utf8ToString(Statement.Table))
                                                  : std::vector<std::string>{};
      Sent.clear();
      const int32_t Seen = Engine->Faults().GetCount(Kind);
      std::vector<bool> ToJournal;
      if (Kind == fkWrite)
        Engine->Faults().SetOnWrite([&ToJournal](const TORVString& FileName) {
          ToJournal.push_back(FileName.ends_with(TORVCommitJournal::JournalFileName));
        });
      Engine->Faults().FailNext(Kind, N);
      const std::string Error = Run(Statement.Sql);
      const bool Fired = Engine->Faults().GetCount(Kind) - Seen >= N;
      Engine->Faults().SetOnWrite({});
      Engine->Faults().Clear();
      EXPECT_FALSE(Database->GetCatalogManager()->GetUpdating());
      // A journal write right after a write in place marks a record done.
      const auto At = static_cast<size_t>(N - 1);
      const bool MarkFailed = Fired && N > 1 && ToJournal.size() > At && ToJournal[At] && !ToJournal[At - 1];
      if (Error == "no error") {
        if (!Fired) break;
        if (!CanUndo && MarkFailed) {
          if (Table(Target) != nullptr) {
            EXPECT_EQ(ErrorOf([&] { Rows(Target); }), "no error");
            EXPECT_EQ(Verified(Target), "clean");
          }
          continue;
        }
        ASSERT_TRUE(CanUndo) << "a failed write was reported as success";
        if (State) {
          EXPECT_EQ(State(), Completed);
        }
        std::vector<std::string> After;
        if (Table(Target) != nullptr) {
          EXPECT_EQ(ErrorOf([&] { After = Rows(Target); }), "no error");
          EXPECT_EQ(Verified(Target), "clean");
        }
        EXPECT_EQ(After, CompletedRows);
        Ok(Statement.Undo);
        continue;
      }
      ASSERT_TRUE(Fired) << Error;
      EXPECT_EQ(CatalogBytes(), Catalog) << Error;
      EXPECT_EQ(TableNames(), Tables) << Error;
      if (State) {
        EXPECT_EQ(State(), Described) << Error;
      }
      // The table's files hold the same bytes, and no file of a working
      // copy is left behind; stale backup copies may go.
      const TFiles After = LiveFiles();
      EXPECT_EQ(Names(After), Names(Files)) << Error;
      for (const auto& [Name, Bytes] : Files) {
        if (Name.rfind(Statement.Table + ".", 0) == 0) {
          EXPECT_TRUE(After.count(Name) && After.at(Name) == Bytes) << Name;
        }
      }
      ASSERT_FALSE(Sent.empty());
      EXPECT_NE(Sent.back().find("did not complete"), std::string::npos) << Sent.back();
      EXPECT_EQ(Database->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);
      if (Table(Utf8ToString(Statement.Table)) != nullptr) {
        std::vector<std::string> After;
        EXPECT_EQ(ErrorOf([&] { After = Rows(Utf8ToString(Statement.Table)); }), "no error") << Error;
        EXPECT_EQ(After, Before) << Error;
        EXPECT_EQ(Verified(Utf8ToString(Statement.Table)), "clean") << Error;
      }
    }
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
  TORVEvaluatorContext Context;
  test::TTestLocalEvaluator Evaluator;
  std::vector<std::string> Sent;
  std::vector<std::string> Logged;
};

}  // namespace orv::test
