/*
 * Runs one SQL text many times over a single compiled token tree. Prepare compiles the text and,
 * for a query or data change, makes an execution manager bound to that tree; Execute freshens the
 * tree's per-run values and then lets the manager run, or has the evaluator run the root when
 * there is none. Reset releases what hangs on the tree but leaves the tree, and a flag tells the
 * next Execute to prepare again. The manager, the parameter list and the remembered node list all
 * point into the tree or its values, so they must be dropped or found anew whenever these are
 * replaced. Evaluation happens inside a scope that swaps in the statement's context.
 */
#include "exec/orvpreparedstmt.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/orvassert.h"
#include "base/orvmemocast.h"
#include "base/orvfunccode.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "core/orvhandle.h"
#include "core/orvdbmgr.h"
#include "core/orvopstatus.h"
#include "core/orvparam.h"
#include "core/orvsessionmgr.h"
#include "eval/orveval.h"
#include "eval/orvqueryexecvalue.h"
#include "exec/orvdmlmgr.h"
#include "exec/orvexeceval.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtreeutil.h"
#include "sql/orvtokenslots.h"

namespace orv {

TORVExprToken* TORVDatabaseStatement::Parse() {
  ResetCatalog();
  TORVExprParser& Parser = *Config()->GetParser();
  // The parser comes from the configuration and not from the statement, so it has to be pointed at
  // this text before it parses.
  Parser.Initialize(this);
  return Parser.ParseStatement({poAllowParameters, poAllowQueries, poAllowDatabaseQualifier, poAllowSchemaQualifier,
                                poAllowTableQualifier, poAllowInto});
}

namespace {

// What the session's status messages of a prepared statement name.
class TORVStatementStatusObject : public TORVConfigObject {
 public:
  TORVString GetTypeName() const override { return u"statement"; }
};

// A copy of the statement's context is the evaluator's for the scope's
// life; the statement result comes back into the original.
class TORVStatementContextScope {
 public:
  // The swap is done while the members are initialized: if it throws, no scope object exists and
  // the destructor does not try to restore.
  TORVStatementContextScope(TORVExecutionEvaluator& Execution, TORVEvaluatorContext& Context)
      : FExecution(Execution), FContext(Context), FSaved(Execution.NewStatementContext(Context)) {}
  ~TORVStatementContextScope() { FExecution.RestoreStatementContext(FContext, FSaved); }
  // A copied scope would restore the same context twice.
  TORVStatementContextScope(const TORVStatementContextScope&) = delete;
  TORVStatementContextScope& operator=(const TORVStatementContextScope&) = delete;

 private:
  TORVExecutionEvaluator& FExecution;
  TORVEvaluatorContext& FContext;
  TORVEvaluatorContext* FSaved;
};

// The catalog's read lock for the scope's life, so that no path out of a
// prepare leaves it held (another session's DDL would wait for it).
class TORVCatalogReadScope {
 public:
  TORVCatalogReadScope(TORVExecutionEvaluator& Execution, TORVDatabaseManager& DatabaseManager)
      : FExecution(Execution), FDatabaseManager(DatabaseManager) {
    // If this throws, the destructor does not run, so a lock that was never obtained is not given
    // back.
    FExecution.BeginCatalogRead(FDatabaseManager);
  }
  ~TORVCatalogReadScope() { FExecution.EndCatalogRead(FDatabaseManager); }
  TORVCatalogReadScope(const TORVCatalogReadScope&) = delete;
  TORVCatalogReadScope& operator=(const TORVCatalogReadScope&) = delete;

 private:
  TORVExecutionEvaluator& FExecution;
  TORVDatabaseManager& FDatabaseManager;
};

// Every node under Root, parents first, with an explicit stack so that
// trees of any depth are safe. Stack is room lent by the caller, empty
// again afterwards.
template <typename TVisit>
void VisitStatementTree(TORVExprToken* Root, std::vector<TORVExprToken*>& Stack, TVisit&& Visit) {
  // Only the capacity of the lent vector is wanted; entries left in it would be visited as if they
  // stood under Root.
  Stack.clear();
  // Room for a statement's usual depth at once, not a growth step at a
  // time.
  Stack.reserve(64);
  // A null Root visits nothing, and null children are filtered out before they are pushed, so
  // Visit never receives null.
  if (Root != nullptr) Stack.push_back(Root);
  while (!Stack.empty()) {
    TORVExprToken* Token = Stack.back();
    Stack.pop_back();
    // The children are read only after Visit returns, so a visit sees its node before anything
    // below it.
    Visit(Token);
    // Pushed in reverse, because the last one pushed is visited first. A node with left L, right R
    // and arguments A0 and A1 pushes A1, A0, R, L, and so visits L with its subtree, then R, A0
    // and A1.
    for (int32_t I = Token->GetNumArguments() - 1; I >= 0; --I)
      if (TORVExprToken* Argument = Token->GetArgument(I)) Stack.push_back(Argument);
    if (TORVExprToken* Right = Token->GetRightToken()) Stack.push_back(Right);
    if (TORVExprToken* Left = Token->GetLeftToken()) Stack.push_back(Left);
  }
}

// PrepareManagers relies on this admitting exactly these three: its switch takes whatever is
// neither DELETE nor INSERT for an UPDATE.
bool IsDataChangeOperator(TORVTokenOperator Operator) {
  return Operator == toDELETE || Operator == toINSERT || Operator == toUPDATE;
}

}  // namespace

TORVLocalStatementManager* TORVLocalStatementManager::Create(TORVExecutionEvaluator& Execution,
                                                             TORVDatabaseManager& DatabaseManager) {
  // Held by a unique_ptr until set up: if AfterConstruction throws, the destructor runs on a
  // half-made object, a case covered by the null tests on FStatement in GetTokens and on FContext
  // in the destructor.
  auto Manager = std::make_unique<TORVLocalStatementManager>(Execution, DatabaseManager);
  Manager->AfterConstruction();
  return Manager.release();
}

TORVLocalStatementManager::TORVLocalStatementManager(TORVExecutionEvaluator& Execution,
                                                     TORVDatabaseManager& DatabaseManager)
    : FExecution(&Execution), FDatabaseManager(&DatabaseManager) {}

void TORVLocalStatementManager::AfterConstruction() {
  TORVStatementManager::AfterConstruction();
  FStatusObject = std::make_unique<TORVStatementStatusObject>();
  FStatement = std::make_unique<TORVDatabaseStatement>(nullptr);
  FStatement->SetCatalog(FExecution->GetDatabaseCatalog(*FDatabaseManager));
  FStatement->SetEffectiveUser(FExecution->GetCurrentUser());
  FContext = FExecution->CreateStatementContext(*FDatabaseManager);
  // Last, so that the statement tables do not list an object whose statement and context are still
  // missing.
  Register();
}

TORVLocalStatementManager::~TORVLocalStatementManager() {
  // First, so that a lookup by handle cannot find the object while it is being taken apart.
  Unregister();
  try {
    Reset();
  } catch (const std::exception& Exception) {
    // A destructor never throws: the failure is logged and ends here.
    FExecution->HandleException(Exception, fcFreeStatement);
  }
  // Needed even after Reset, which returns early for an unprepared statement and may have failed
  // before it got to the managers. They go before FStatement, whose tokens they use.
  FreeManagers();
  FStatement.reset();
  if (FContext != nullptr) FExecution->FreeContext(FContext);
}

TORVQueryExecuteOptions TORVLocalStatementManager::QueryOptions() {
  TORVQueryExecuteOptions Options;
  Options.ResultCursorName = u"Query";
  // This makes the query manager hand out a TORVIndexedLocalCursor for a table's live result, the
  // one cursor class it can park and restart on the next run.
  Options.IndexedCursor = true;
  // The query's stopwatch then shares the clock of the session's progress instead of reading its
  // own.
  Options.ShowProgress = true;
  return Options;
}

void TORVLocalStatementManager::Register() {
  FRegistration.Register(this, FExecution->GetSessionManager().GetStatementManagers(),
                         FDatabaseManager->GetStatementManagers(), "statement");
}

void TORVLocalStatementManager::Unregister() noexcept { FRegistration.Unregister(this); }

// Null means that nothing is compiled. Reset does not discard the tree, and Execute depends on
// that: it refuses a null root before it looks at FManagersReset.
TORVExprToken* TORVLocalStatementManager::GetTokens() const {
  return FStatement != nullptr && FStatement->GetCompiled() ? FStatement->FTokens : nullptr;
}

bool TORVLocalStatementManager::IsQuery() const {
  const TORVExprToken* Root = GetTokens();
  return Root != nullptr && Root->FTokenType == ttQUERY;
}

// The token type alone does not decide: CREATE TABLE is a ttDYNSTATEMENT as well.
bool TORVLocalStatementManager::IsDataChange() const {
  const TORVExprToken* Root = GetTokens();
  return Root != nullptr && Root->FTokenType == ttDYNSTATEMENT && IsDataChangeOperator(Root->FTokenOperator);
}

TORVQueryManager* TORVLocalStatementManager::GetQueryManager() const {
  return IsQuery() ? MemoCast<TORVQueryManager>(FExecutionManager.get()) : nullptr;
}

void TORVLocalStatementManager::CheckInvariants() const {
  if (FRegistration.GetRegistered()) {
    ORV_ASSERT(FExecution->GetSessionManager().GetStatementManagers().FindObject(GetHandle()) == this);
    ORV_ASSERT(FDatabaseManager->GetStatementManagers().FindObject(GetHandle()) == this);
  }
  const TORVExecutionManager* Manager = FExecutionManager.get();
  if (Manager == nullptr) return;
  ORV_ASSERT(!FManagersReset && GetTokens() != nullptr);
  ORV_ASSERT(Manager->GetTokens() == GetTokens());
  if (IsQuery())
    ORV_ASSERT(dynamic_cast<const TORVQueryManager*>(Manager) != nullptr);
  else
    ORV_ASSERT(IsDataChange() && dynamic_cast<const TORVDataChangeManager*>(Manager) != nullptr);
}

void TORVLocalStatementManager::Prepare(const TORVString& StatementToPrepare) {
  // Works on the tree of the previous text, so it has to run before SetExpression replaces that
  // text.
  Reset();
  // Cleared before compiling, so that after a compile error Execute reports an unprepared
  // statement instead of trying the bad text again.
  FManagersReset = false;
  FStatement->SetExpression(StatementToPrepare);
  PrepareLocked();
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

void TORVLocalStatementManager::PrepareLocked() {
  TORVCatalogReadScope Locked(*FExecution, *FDatabaseManager);
  // Stands outside the try: when compiling fails there are no managers to free and Unlock is not
  // called; only the catalog scope cleans up.
  FStatement->Compile();
  try {
    PrepareManagers();
  } catch (...) {
    FreeManagers();
    FStatement->Unlock();
    throw;
  }
  FStatement->Unlock();
  FindExecutionNodes();
}

void TORVLocalStatementManager::FindExecutionNodes() {
  FExecutionNodes.clear();
  // Cleared first, so that each early return below leaves executions on the full walk.
  FExecutionNodesKnown = false;
  TORVExprToken* Root = GetTokens();
  // Only an INSERT of listed rows or a query without sub-queries: a query
  // below the statement's own (the source of the rows, a sub-query among
  // the values or in a condition, a derived table, a merged query) builds
  // its own nodes and values as it runs, so those trees are walked at
  // every execution. The filters made for a WHERE clause rewrite only its
  // condition, which then holds no table reference.
  const bool Insert = IsDataChange() && Root->FTokenOperator == toINSERT;
  if (Root == nullptr || !(Insert || IsQuery())) return;
  // The statement's own query node only holds its clauses.
  TORVExprToken* Statement = Insert ? SlotOf(Root, DmlQuerySlot) : Root;
  bool HasQuery = false;
  std::vector<TORVExprToken*> Nodes;
  std::vector<TORVExprToken*> Stack = std::move(FWalkStack);
  VisitStatementTree(Root, Stack, [&](TORVExprToken* Node) {
    // For INSERT ... VALUES (1) the only query node is the statement's own, so the list is kept.
    // With a sub-query among the values, a second query node is met and the whole list is dropped.
    if (Node->FTokenType == ttQUERY && Node != Statement) HasQuery = true;
    // Of the values that keep state between executions, a statement
    // without queries can hold only the cursors of its table references
    // (and its own query node's value, should it have one).
    if (Node->FTokenType == ttTABLEREF || Node == Statement) Nodes.push_back(Node);
  });
  FWalkStack = std::move(Stack);
  if (HasQuery) return;
  FExecutionNodes = std::move(Nodes);
  FExecutionNodesKnown = true;
}

void TORVLocalStatementManager::PrepareParams(TORVExprToken* Clause) {
  TORVParamValues& Params = *GetParamValues();
  Params.DeleteAll();
  if (Clause == nullptr) return;
  TORVExprEvaluator& Evaluator = FExecution->GetExprEvaluator();
  // Clause order gives the position of each parameter in the list; RebuildQueryManager matches old
  // and new values by that position.
  for (int32_t I = 0; I < Clause->GetNumArguments(); ++I) {
    TORVExprToken* Param = Clause->GetArgument(I);
    Evaluator.Evaluate(Param);
    Params.Add(Param->FValue.get());
  }
}

void TORVLocalStatementManager::PrepareManagers() {
  TORVStatementContextScope InContext(*FExecution, *FContext);
  TORVExprToken* Root = GetTokens();
  // Done for every kind of statement, since the branches that never reach PrepareParams would
  // otherwise keep the previous entries.
  GetParamValues()->DeleteAll();
  if (Root->FTokenType == ttQUERY) {
    // Before the manager is made, so that whatever its Prepare evaluates finds the parameters'
    // values in place.
    PrepareParams(SlotOf(Root, QueryParametersSlot));
    FExecutionManager = std::make_unique<TORVQueryManager>(FExecution, Root);
    FExecutionManager->Prepare();
    return;
  }
  // No manager is made here; ExecuteInContext then has the evaluator run the root.
  if (Root->FTokenType != ttDYNSTATEMENT) return;
  if (IsDataChangeOperator(Root->FTokenOperator)) {
    PrepareParams(SlotOf(SlotOf(Root, DmlQuerySlot), DmlParametersSlot));
    switch (Root->FTokenOperator) {
      case toDELETE:
        FExecutionManager = std::make_unique<TORVDeleteManager>(FExecution, Root);
        break;
      case toINSERT:
        FExecutionManager = std::make_unique<TORVInsertManager>(FExecution, Root);
        break;
      default:
        FExecutionManager = std::make_unique<TORVUpdateManager>(FExecution, Root);
        break;
    }
    FExecutionManager->Prepare();
    return;
  }
  // CREATE TABLE ... AS takes the parameters of its query.
  if (Root->FTokenOperator == toCREATE && Root->FTokenID == dokTable) {
    // Only the parameter list is filled for this statement. It still gets no execution manager and
    // is evaluated as a whole.
    TORVExprToken* Query = SlotOf(SlotOf(Root, TableAsSlot), TableAsQuerySlot);
    if (Query != nullptr) PrepareParams(SlotOf(Query, QueryParametersSlot));
  }
}

// Opens no context scope of its own, unlike PrepareManagers: the caller must already have the
// statement's context in place, as ExecuteInContext does.
void TORVLocalStatementManager::RebuildQueryManager() {
  // The client's values, with their types, outlive the parameter values
  // that the rebuild makes afresh.
  TORVParamValues& Params = *GetParamValues();
  // A real copy is needed, because PrepareParams empties the list and evaluates the parameter
  // nodes again.
  TORVParamValues Saved(FExecution->GetSessionManager().GetCharacterSet());
  for (int32_t I = 0; I < Params.GetCount(); ++I) {
    TORVValue& From = *Params.GetItems(I);
    TORVParamValue& Copy = *Saved.CreateNew();
    Copy.SetDataType(From.GetDataType());
    Copy.SetSubType(From.GetSubType());
    Copy.SetLength(From.GetLength());
    Copy.SetScale(From.GetScale());
    Copy.SetCollation(From.GetCollation());
    Copy.Assign(From);
  }
  // Takes the old manager's filters off the tokens before a new manager uses the same tree. It is
  // called apart from the destructor because Reset passes a failure on, while the query manager's
  // destructor drops it.
  FExecutionManager->Reset();
  FExecutionManager.reset();
  TORVExprToken* Root = GetTokens();
  PrepareParams(SlotOf(Root, QueryParametersSlot));
  // Pairs the values by position. In both loops the type, length, scale and collation are set
  // first and the content is assigned last.
  for (int32_t I = 0; I < Params.GetCount() && I < Saved.GetCount(); ++I) {
    TORVValue& To = *Params.GetItems(I);
    TORVValue& From = *Saved.GetItems(I);
    To.SetDataType(From.GetDataType());
    To.SetSubType(From.GetSubType());
    To.SetLength(From.GetLength());
    To.SetScale(From.GetScale());
    To.SetCollation(From.GetCollation());
    To.Assign(From);
  }
  FExecutionManager = std::make_unique<TORVQueryManager>(FExecution, Root);
  FExecutionManager->Prepare();
  FindExecutionNodes();
}

void TORVLocalStatementManager::InitializeQueryExecution(TORVExprToken* Token) {
  // The remembered nodes describe the whole statement only, so any other starting token takes the
  // full walk below.
  if (FExecutionNodesKnown && Token == GetTokens()) {
    if constexpr (ORV_ASSERTIONS_ACTIVE) CheckExecutionNodes();
    // The node's value is read afresh: a reopened table has a new one.
    for (TORVExprToken* Node : FExecutionNodes) {
      // A listed node may have no value, such as the statement's own query node, which is listed
      // whether it has one or not.
      if (Node->FValue == nullptr) continue;
      if (TORVQueryExecutionValue* Value = Node->FValue->GetQueryExecution()) Value->Initialize();
    }
    return;
  }
  // Taken out while it is walked: a visit that walks this statement again
  // makes its own.
  std::vector<TORVExprToken*> Stack = std::move(FWalkStack);
  VisitStatementTree(Token, Stack, [](TORVExprToken* Node) {
    if (Node->FValue == nullptr) return;
    if (TORVQueryExecutionValue* Value = Node->FValue->GetQueryExecution()) Value->Initialize();
  });
  // Gives the room back for the next walk. If a visit throws, this is skipped and the next walk
  // simply allocates again.
  FWalkStack = std::move(Stack);
}

// Checks one direction only: each node with a query execution value must be listed, while a listed
// node without such a value is allowed.
void TORVLocalStatementManager::CheckExecutionNodes() {
  std::vector<TORVExprToken*> Stack = std::move(FWalkStack);
  VisitStatementTree(GetTokens(), Stack, [this](TORVExprToken* Node) {
    if (Node->FValue == nullptr || Node->FValue->GetQueryExecution() == nullptr) return;
    ORV_ASSERT(std::find(FExecutionNodes.begin(), FExecutionNodes.end(), Node) != FExecutionNodes.end());
  });
  FWalkStack = std::move(Stack);
}

// Walks the whole tree even when FExecutionNodes is known, so it does not depend on that list.
void TORVLocalStatementManager::ResetQueryExecution(TORVExprToken* Token) {
  std::vector<TORVExprToken*> Stack = std::move(FWalkStack);
  VisitStatementTree(Token, Stack, [](TORVExprToken* Node) {
    if (Node->FValue == nullptr) return;
    if (TORVQueryExecutionValue* Value = Node->FValue->GetQueryExecution()) Value->Reset();
  });
  FWalkStack = std::move(Stack);
}

TORVCursor* TORVLocalStatementManager::Execute() {
  // Thrown outside the try, so this misuse sends no status message and does not reach
  // HandleException.
  if (GetTokens() == nullptr) throw std::logic_error("a statement executed before it was prepared");
  const bool IsQueryOrDML = IsQuery() || IsDataChange();
  // Cleared up front, so that a query, a data change or a failed run does not show the result of
  // an earlier statement.
  FStmtResult = false;
  // Counted before the run, so failed executions count too, and ExecuteInContext sees 1 during the
  // first one.
  ++FExecutionCount;
  // Only the manager paths overwrite this; a statement run by the evaluator counts as completed
  // unless it throws.
  bool Completed = true;
  TORVCursor* ResultCursor = nullptr;
  try {
    if (FManagersReset) {
      PrepareLocked();
      // Cleared only after success: if preparing throws, the flag stays set and the managers still
      // count as given back.
      FManagersReset = false;
    }
    if (IsQueryOrDML && FExecution->GetStatusHeard())
      FExecution->ExecuteStatus(stStarted, FStatusObject.get(), 0, true, 0, true);
    ResultCursor = ExecuteInContext(Completed);
    const bool Logged = FExecution->GetStatementLogged();
    const bool Heard = IsQueryOrDML && FExecution->GetStatusHeard();
    if (Logged || Heard) {
      // Read once for the log and the status: neither changes them.
      const uint32_t ElapsedTime = GetElapsedTime();
      const int32_t AffectedRows = GetAffectedRowCount();
      if (Logged) FExecution->LogStatement(*FDatabaseManager, FStatement->GetExpression(), ElapsedTime, AffectedRows);
      if (Heard)
        FExecution->ExecuteStatus(Completed ? stCompleted : stNotCompleted, FStatusObject.get(), AffectedRows, true,
                                  ElapsedTime, true);
    }
  } catch (const std::exception& Exception) {
    // Also reached when the preparation above fails, before stStarted was sent. No manager exists
    // then, so the affected row count is 0.
    if (IsQueryOrDML && FExecution->GetStatusHeard())
      FExecution->ExecuteStatus(stNotCompleted, FStatusObject.get(), GetAffectedRowCount(), true, GetElapsedTime(),
                                true);
    FExecution->HandleException(Exception, fcExecuteStatement);
    throw;
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  return ResultCursor;
}

TORVCursor* TORVLocalStatementManager::ExecuteInContext(bool& Completed) {
  TORVExprToken* Root = GetTokens();
  if (IsQuery() && FExecutionManager != nullptr) {
    TORVStatementContextScope InContext(*FExecution, *FContext);
    // A query's statement made a query's manager (CheckInvariants).
    auto* Manager = AssertedCast<TORVQueryManager>(FExecutionManager.get());
    // On the first execution the manager simply takes the wish set below. Later, a query last run
    // with a live result and now asked for a static one is rebuilt, since its result was opened
    // for the other kind.
    if (FExecutionCount > 1 && GetWantLiveResult() != Manager->GetWantLiveResult()) {
      RebuildQueryManager();
      Manager = AssertedCast<TORVQueryManager>(FExecutionManager.get());
    }
    // After a possible rebuild, so that the new manager's values get the fresh start and not those
    // just replaced.
    InitializeQueryExecution(Root);
    TORVQueryManager& Query = *Manager;
    // Passed on at each run, which also records the wish that the comparison above reads next
    // time.
    Query.SetWantLiveResult(GetWantLiveResult());
    Query.SetWantConstrained(GetWantConstrained());
    Query.SetWantExecutionPlan(GetWantExecutionPlan());
    const TORVQueryExecuteResult Executed = Query.Execute(FQueryOptions);
    Completed = Executed.Completed;
    return Executed.Cursor;
  }
  if (FExecutionManager != nullptr) {
    // Not a query: the statement's kind made a data change's manager.
    ORV_ASSERT(IsDataChange());
    auto* Change = AssertedCast<TORVDataChangeManager>(FExecutionManager.get());
    TORVStatementContextScope InContext(*FExecution, *FContext);
    InitializeQueryExecution(Root);
    Change->SetWantExecutionPlan(GetWantExecutionPlan());
    Completed = Change->Execute();
    return nullptr;
  }
  {
    // The inner block ends this scope before GetStatementResult is called: the result reaches
    // FContext only when the scope restores it.
    TORVStatementContextScope InContext(*FExecution, *FContext);
    InitializeQueryExecution(Root);
    FExecution->EvaluateStatement(Root);
    // Kept because there is no manager to ask for the time later.
    FElapsedTime = FExecution->GetTotalProgressTime();
  }
  FStmtResult = FExecution->GetStatementResult(*FContext);
  return nullptr;
}

std::unique_ptr<TORVParamValues> TORVLocalStatementManager::CreateParamValues() {
  return std::make_unique<TORVReferencedParamValues>(FExecution->GetSessionManager().GetCharacterSet());
}

uint32_t TORVLocalStatementManager::GetElapsedTime() {
  const TORVExecutionManager* Manager = GetExecutionManager();
  // After a Reset there is no manager either, so this falls back to the time of the last statement
  // that the evaluator ran, or 0 if there was none.
  return Manager != nullptr ? Manager->GetElapsedTime() : FElapsedTime;
}

bool TORVLocalStatementManager::GetLiveResult() {
  const TORVQueryManager* Query = GetQueryManager();
  return Query != nullptr && Query->GetLiveResult();
}

TORVString TORVLocalStatementManager::GetExecutionPlan() {
  const TORVExecutionManager* Manager = GetExecutionManager();
  return Manager != nullptr ? Manager->GetExecutionPlan() : TORVString();
}

int32_t TORVLocalStatementManager::GetAffectedRowCount() {
  const TORVExecutionManager* Manager = GetExecutionManager();
  // Reads 0 for evaluated statements and after a Reset, since the count lives in the manager.
  return Manager != nullptr ? Manager->GetAffectedRowCount() : 0;
}

bool TORVLocalStatementManager::GetStmtResult() { return FStmtResult; }

void TORVLocalStatementManager::Reset() {
  TORVExprToken* Root = GetTokens();
  // A second Reset in a row does nothing, and neither does one on a statement that was never
  // compiled.
  if (Root == nullptr || FManagersReset) return;
  if (FExecutionManager != nullptr) FExecutionManager->Reset();
  // Runs while the execution manager still exists, before anything the tree's values may refer to
  // is freed.
  ResetQueryExecution(Root);
  FExecutionNodes.clear();
  FExecutionNodesKnown = false;
  // The managers hold on to values the evaluator's reset frees: they go
  // first, and the next Execute makes them again.
  FreeManagers();
  // The list refers to the parameter nodes' values, so it is emptied before the evaluator resets
  // them. Unlike RebuildQueryManager, this saves no copy of the client's values.
  GetParamValues()->DeleteAll();
  // Set before the evaluator's reset: if that throws, the statement already counts as reset and
  // the next Execute prepares again.
  FManagersReset = true;
  {
    TORVStatementContextScope InContext(*FExecution, *FContext);
    FExecution->GetExprEvaluator().Reset(Root);
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

// Does nothing when no manager exists, which lets the failure path of PrepareLocked and the
// destructor call it without asking.
void TORVLocalStatementManager::FreeManagers() { FExecutionManager.reset(); }

}  // namespace orv
