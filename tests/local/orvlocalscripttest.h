// Scripts prepared by TORVLocalScriptManager on the query tests' database
// (table t), run by an evaluator whose declared statements prepare a
// stand-in statement manager and open t, and the debug events a run sends
// to the session, gathered from whichever thread sends them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvstrings.h"
#include "exec/orvpreparedscript.h"
#include "local/orvlocalscripthost.h"
#include "tests/local/orvlocaltest.h"
#include "tests/local/orvquerytest.h"

namespace orv::test {

// A prepared statement as far as the debugger reads one.
class TScriptStatementManager : public TORVStatementManager {
 public:
  explicit TScriptStatementManager(TORVString Text) : Text(std::move(Text)) {}

  std::unique_ptr<TORVParamValues> CreateParamValues() override {
    return std::make_unique<TORVParamValues>(CharacterSetUnicode);
  }
  uint32_t GetElapsedTime() override { return 0; }
  TORVCursor* Execute() override { return nullptr; }
  bool GetLiveResult() override { return GetWantLiveResult(); }
  TORVString GetExecutionPlan() override { return TORVString(); }
  int32_t GetAffectedRowCount() override { return AffectedRows; }
  bool GetStmtResult() override { return false; }

  TORVString Text;
  int32_t AffectedRows = 0;
};

// PREPARE makes a stand-in manager of the text; OPEN and EXECUTE open t
// and move to its first row.
class TScriptStatementValue : public TFakeStatementValue {
 public:
  TScriptStatementValue(TORVExprEvaluator* Evaluator, TORVExprToken* Token, TORVLocalDatabaseManager* Database)
      : TFakeStatementValue(Evaluator, Token), FDatabase(Database) {}
  ~TScriptStatementValue() override { FreeResultCursor(true); }

  void Prepare(const TORVString& StatementToPrepare, int32_t, int32_t) override {
    FManager = std::make_unique<TScriptStatementManager>(StatementToPrepare);
    FManager->AffectedRows = 7;
    FStatementManager = FManager.get();
  }
  void UnPrepare() override {
    FreeResultCursor(true);
    FStatementManager = nullptr;
    FManager.reset();
  }
  void Execute(TORVExprToken*, int32_t, int32_t) override {
    FreeResultCursor(true);
    FResultCursor = FDatabase->OpenTable(u"", u"t", true, false);
    FResultCursor->First();
    FResultCursor->Next();
  }
  void FreeResultCursor(bool FreeCursor) override {
    FResultCursorRow.reset();
    if (FreeCursor) delete FResultCursor;
    FResultCursor = nullptr;
  }

 private:
  TORVLocalDatabaseManager* FDatabase;
  std::unique_ptr<TScriptStatementManager> FManager;
};

// Reads the text of the stand-in managers.
class TScriptTestHost : public TORVLocalScriptHost {
 public:
  using TORVLocalScriptHost::TORVLocalScriptHost;

 protected:
  TORVString GetStatementText(TORVStatementManager& Manager) override {
    return static_cast<TScriptStatementManager&>(Manager).Text;
  }
};

class TScriptTestEvaluator : public TTestLocalEvaluator {
 public:
  TORVLocalDatabaseManager* Database = nullptr;

 protected:
  std::unique_ptr<TORVValue> CreateStatementValue(TORVExprToken* Token) override {
    return std::make_unique<TScriptStatementValue>(this, Token, Database);
  }
};

// The debug notifications, the completion and the status messages of the
// session, as the debug thread sends them; the waits give up after a
// bound rather than hang a test whose run never arrives.
class TDebugEvents {
 public:
  struct TStop {
    int32_t Line = 0;
    std::string Error;  // "code message", empty without an exception
    bool Pause = false;
  };

  static constexpr std::chrono::seconds Bound{30};

  void Listen(TORVSessionManager& Session) {
    Session.SetOnDebugNotification([this](int32_t Line, const std::exception* E, bool Pause) {
      TStop Stop{Line, {}, Pause};
      if (const auto* Engine = dynamic_cast<const EORVException*>(E))
        Stop.Error = std::to_string(Engine->ErrorCode()) + " " + StringToUtf8(Engine->ErrorMsg());
      std::function<void()> Action;
      {
        std::lock_guard<std::mutex> Lock(FMutex);
        FStops.push_back(Stop);
        Action = OnStop;
      }
      FChanged.notify_all();
      if (Action) Action();
    });
    Session.SetOnDebugCompletion([this](bool Stopped) {
      {
        std::lock_guard<std::mutex> Lock(FMutex);
        FCompletion = Stopped;
        ++FCompletions;
      }
      FChanged.notify_all();
    });
    Session.SetOnStatusMessage([this](const TORVString& Msg) {
      std::lock_guard<std::mutex> Lock(FMutex);
      FStatus.push_back(StringToUtf8(Msg));
    });
  }

  // Whether Count notifications arrived within the bound.
  bool WaitForStops(size_t Count) {
    std::unique_lock<std::mutex> Lock(FMutex);
    return FChanged.wait_for(Lock, Bound, [&] { return FStops.size() >= Count; });
  }
  bool WaitForCompletion() { return WaitForCompletions(1); }
  // Whether Count runs have ended within the bound.
  bool WaitForCompletions(size_t Count) {
    std::unique_lock<std::mutex> Lock(FMutex);
    return FChanged.wait_for(Lock, Bound, [&] { return FCompletions >= Count; });
  }

  std::vector<TStop> Stops() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FStops;
  }
  std::optional<bool> Completion() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FCompletion;
  }
  std::vector<std::string> Status() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FStatus;
  }
  // Runs on the debug thread after each notification is recorded.
  void SetOnStop(std::function<void()> Action) {
    std::lock_guard<std::mutex> Lock(FMutex);
    OnStop = std::move(Action);
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TStop> FStops;
  std::optional<bool> FCompletion;
  size_t FCompletions = 0;
  std::vector<std::string> FStatus;
  std::function<void()> OnStop;
};

// A script that RETURNs a cursor over t (opened on line 5).
inline const std::vector<std::string> ReturningScript = {
    "SCRIPT",                                 // 1
    "BEGIN",                                  // 2
    "  DECLARE c CURSOR WITH RETURN FOR s;",  // 3
    "  PREPARE s FROM 'SELECT * FROM t';",    // 4
    "  OPEN c;",                              // 5
    "END",                                    // 6
};

class LocalScriptTest : public LocalQueryTest {
 protected:
  void SetUp() override {
    LocalQueryTest::SetUp();
    InsertRows(*Database, {{1, 10}, {2, 20}, {3, 30}});
    ScriptEvaluator.Database = Database;
    Events.Listen(*Session);
  }
  void TearDown() override {
    // The database's script table owns the managers; closing frees them,
    // and with them any debug thread still running.
    if (Database != nullptr) Database->Close(true);
    Database = nullptr;
    LocalQueryTest::TearDown();
  }

  // Text (lines joined by CR LF) prepared by a new manager.
  TORVLocalScriptManager& Prepare(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines) Text += (Text.empty() ? "" : "\r\n") + Line;
    TORVLocalScriptManager* Manager = TORVLocalScriptManager::Create(
        Database, std::make_unique<TScriptTestHost>(*Database, &ScriptEvaluator));
    Manager->Prepare(Utf8ToString(Text));
    return *Manager;
  }

  // "type line:column datatype count value" of a variable.
  static std::string Describe(const TORVVariableData& Data) {
    return std::to_string(Data.VariableType) + " " + std::to_string(Data.Line) + ":" + std::to_string(Data.Column) +
           " " + StringToUtf8(Data.DataType) + " " + std::to_string(Data.Count) + " " + StringToUtf8(Data.Value);
  }
  static std::string ValueOf(TORVLocalScriptManager& Script, const char16_t* Name) {
    return StringToUtf8(Script.GetVariableData(Name).Value);
  }

  TScriptTestEvaluator ScriptEvaluator;
  TDebugEvents Events;
};

}  // namespace orv::test
