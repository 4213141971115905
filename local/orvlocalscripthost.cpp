/*
 * Runs a script on an evaluator and describes its variables from the values held in its token
 * tree. Preparing, resetting and running each enter the caller's context through a
 * TORVContextScope, and a run works in the evaluator's own copy of it. That copy is published in
 * FRunning under a lock for the length of the run, so that a stop from another thread can reach
 * it. The variable queries use no context: they walk the script's parameters and outermost
 * declarations and read what the tokens hold at that moment.
 */
#include "local/orvlocalscripthost.h"

#include <memory>
#include <stdexcept>

#include "catalog/orvconfigobject.h"
#include "catalog/orvcursor.h"
#include "core/orvliteral.h"
#include "core/orvopstatus.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "exec/orvexecvalue.h"
#include "exec/orvpreparedstmt.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalprochost.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalvalue.h"
#include "sql/orvexprtoken.h"
#include "sql/orvroutineslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

// What the session's status messages name: the script.
class TORVScriptStatusObject : public TORVConfigObject {
 public:
  TORVString GetTypeName() const override { return u"script"; }
};

// A missing clause counts as empty, so the loops over optional clauses need no null test of their
// own.
int32_t CountOf(const TORVExprToken* Clause) { return Clause != nullptr ? Clause->GetNumArguments() : 0; }

// A token without a value and a value that is SQL null both read as NULL.
TORVString ValueText(TORVValue* Value) {
  return Value == nullptr || Value->GetNull() ? TORVString(u"NULL") : Value->GetAsString();
}

TORVString DataTypeText(const TORVExprToken* Token) {
  return DataTypeToSQLString(Token->FDataType, Token->FSubType, Token->FLength, Token->FScale);
}

// Each name a DECLARE of the outermost block declares, in order: its
// variables, arrays and statements, or its cursor followed by the cursor's
// statement.
template <typename TVisit>
bool ForEachDeclared(TORVExprToken* Script, TVisit Visit) {
  TORVExprToken* Body = SlotOf(Script, RoutineBodySlot);
  // A script without a body, or a body without declarations, ends up as a null clause and the walk
  // makes no rounds.
  TORVExprToken* Declarations = Body != nullptr ? SlotOf(Body, BlockDeclarationsSlot) : nullptr;
  for (int32_t I = 0; I < CountOf(Declarations); ++I) {
    TORVExprToken* Names = SlotOf(Declarations->GetArgument(I), DeclareNamesSlot);
    for (int32_t J = 0; J < CountOf(Names); ++J) {
      TORVExprToken* Name = Names->GetArgument(J);
      if (Name == nullptr) continue;
      // Visit answers true to end the walk, which then answers true as well. GetVariableNames
      // keeps answering false to see all names, while GetVariableData stops at its first match.
      if (Visit(Name)) return true;
      if (Name->FTokenType == ttCURSOR) {
        TORVExprToken* Statement = SlotOf(Name, CursorStatementSlot);
        if (Statement != nullptr && Visit(Statement)) return true;
      }
    }
  }
  return false;
}

// Null comes back for a missing token, a token without a value and a value of another type alike;
// the callers show all three as not prepared.
TORVStatementValue* StatementOf(TORVExprToken* Token) {
  return Token != nullptr ? dynamic_cast<TORVStatementValue*>(Token->FValue.get()) : nullptr;
}

// The statement's text on one line: a client lists each variable on a line
// of its own.
TORVString OneLine(TORVString Text) {
  // The blank is filled in, not copied from a literal: GCC sees a false
  // overlap in the copy that the literal's replace inlines (-Wrestrict).
  for (size_t Pos = Text.find(u"\r\n"); Pos != TORVString::npos; Pos = Text.find(u"\r\n", Pos + 1))
    Text.replace(Pos, 2, 1, u' ');
  // A text of "a", CR LF, "b" is now "a b": the pair at position 1 became one blank and the search
  // went on at 2. A lone CR or LF stays as it was.
  return Text;
}

void CursorData(TORVStatementValue* Value, TORVVariableData& Data) {
  // The states are tested in the order a cursor passes through them: no statement manager, no
  // result cursor, then open. Count is set only for an open cursor.
  if (Value == nullptr || Value->FStatementManager == nullptr) {
    Data.Value = u"Not Prepared";
    return;
  }
  TORVCursor* Cursor = Value->FResultCursor;
  if (Cursor == nullptr) {
    Data.Value = u"Not Open";
    return;
  }
  Data.Value = u"Sensitive=" + BooleanToSQLStr(Value->FStatementManager->GetLiveResult()) + u", BOF=" +
               BooleanToSQLStr(Cursor->GetBOF()) + u", EOF=" + BooleanToSQLStr(Cursor->GetEOF());
  Data.Count = Cursor->GetRowCount();
}

TORVString ArrayText(TORVArrayValuesValue& Array) {
  TORVString Text = u"[";
  // Array values are numbered from 1, so the last index equals the cardinality. An empty array
  // gives "[]", and a null second element of two gives the first one's text followed by ", NULL".
  for (int32_t I = 1; I <= Array.GetCardinality(); ++I) {
    if (I > 1) Text += u", ";
    Text += ValueText(Array.GetValue(I));
  }
  return Text + u"]";
}

}  // namespace

TORVLocalScriptHost::TORVLocalScriptHost(TORVLocalDatabaseManager& DatabaseManager, TORVLocalExprEvaluator* Evaluator)
    : FDatabaseManager(DatabaseManager), FEvaluator(Evaluator) {}

TORVLocalSessionManager& TORVLocalScriptHost::Session() {
  TORVLocalSessionManager* Session = FDatabaseManager.GetLocalSessionManager();
  if (Session == nullptr) throw std::logic_error("a script reached outside an open session");
  return *Session;
}

TORVLocalExprEvaluator& TORVLocalScriptHost::Evaluator() {
  // An evaluator given to the constructor wins and has to outlive this host. The session's own is
  // looked up at each call, because the session makes a new one each time it is opened.
  TORVLocalExprEvaluator* Evaluator = FEvaluator != nullptr ? FEvaluator : Session().GetEvaluator();
  if (Evaluator == nullptr) throw std::logic_error("a script run without the session's evaluator");
  return *Evaluator;
}

TORVSessionManager& TORVLocalScriptHost::GetSessionManager() { return Session(); }

TORVUser* TORVLocalScriptHost::GetCurrentUser() { return Session().GetCurrentUser(); }

TORVCatalog* TORVLocalScriptHost::GetCatalog() { return FDatabaseManager.GetCatalog(); }

TORVConfigObjectManager* TORVLocalScriptHost::GetCatalogManager() { return FDatabaseManager.GetCatalogManager(); }

TORVEvaluatorContext* TORVLocalScriptHost::CreateContext() {
  return CreateRoutineContext(FDatabaseManager, Session());
}

void TORVLocalScriptHost::FreeContext(TORVEvaluatorContext* Context) { delete Context; }

void TORVLocalScriptHost::PrepareScript(TORVEvaluatorContext& Context, TORVExprToken* Script,
                                        TORVParamValues& Params) {
  TORVLocalExprEvaluator& Target = Evaluator();
  TORVContextScope Scope(Target, Context);
  Target.Initialize(Script);
  TORVExprToken* Clause = SlotOf(Script, RoutineParamsSlot);
  for (int32_t I = 0; I < CountOf(Clause); ++I) {
    TORVExprToken* Param = Clause->GetArgument(I);
    if (Param == nullptr) continue;
    // The value has to be made first, since FValue is filled by this call. Params is then handed
    // the token's own pointer, which stays owned by the script's tree.
    Target.GetValue(Param);
    Params.Add(Param->FValue.get());
  }
}

void TORVLocalScriptHost::ResetScript(TORVEvaluatorContext& Context, TORVExprToken* Script) {
  TORVLocalExprEvaluator& Target = Evaluator();
  TORVContextScope Scope(Target, Context);
  Target.Reset(Script);
}

bool TORVLocalScriptHost::RunScript(TORVEvaluatorContext& Context, TORVExprToken* Script,
                                    const TORVScriptNotification& Notification, TORVScriptResult& Result) {
  TORVLocalExprEvaluator& Target = Evaluator();
  TORVContextScope Scope(Target, Context);
  // Read after the scope has been entered, so this is the evaluator's copy and not the caller's
  // Context. The notification and the stop state only work when they are set here.
  TORVEvaluatorContext& Running = *Target.GetContext();
  Running.SetOnNotification(Notification);
  Running.FNotifyExceptions = static_cast<bool>(Notification);
  // Leaves before the scope frees the copy.
  {
    std::lock_guard<std::mutex> Lock(FRunLock);
    FRunning = &Running;
  }
  // Declared after Scope on purpose: C++ destroys locals in reverse order, so FRunning is cleared
  // before the scope ends, on a return and on an exception alike.
  const TORVScopeExit Run([this] {
    std::lock_guard<std::mutex> Lock(FRunLock);
    FRunning = nullptr;
  });
  Target.EvaluateRoutine(Script);
  // A stopped script answers false before its result cursor is evaluated, and Result is left
  // untouched.
  if (Running.FEvaluationState == esStop) return false;
  TORVLocalExprEvaluator::TORVReturnedCursor Returned =
      Target.EvaluateReturnCursor(SlotOf(Script, RoutineResultCursorSlot), true);
  Result.Cursor = Returned.Cursor;
  Result.StatementValue = std::move(Returned.StatementValue);
  return true;
}

void TORVLocalScriptHost::StopEvaluation(TORVEvaluatorContext& /*Context*/) {
  std::lock_guard<std::mutex> Lock(FRunLock);
  // Only marks the running copy; the thread that runs the script has to notice the mark. The
  // context passed in is ignored because the run works in a copy, and a stop between runs does
  // nothing.
  if (FRunning != nullptr) FRunning->FEvaluationState = esStop;
}

TORVString TORVLocalScriptHost::GetStatementText(TORVStatementManager& Manager) {
  auto* Local = dynamic_cast<TORVLocalStatementManager*>(&Manager);
  // A manager of another kind, or one without a statement, gives an empty text.
  return Local != nullptr && Local->GetStatement() != nullptr ? Local->GetStatement()->GetExpression() : TORVString();
}

void TORVLocalScriptHost::StatementData(TORVStatementValue* Value, TORVVariableData& Data) {
  if (Value == nullptr || Value->FStatementManager == nullptr) {
    Data.Value = u"Not Prepared";
    return;
  }
  // The affected row count goes into Count, where a cursor shows its rows and an array its
  // cardinality.
  Data.Count = Value->FStatementManager->GetAffectedRowCount();
  Data.Value = OneLine(GetStatementText(*Value->FStatementManager));
}

void TORVLocalScriptHost::GetVariableNames(TORVExprToken* Script, TORVStringsList& VariableNames) {
  // The list is rebuilt in declaration order: parameters first, then the declared names with a
  // cursor's statement right after the cursor. Equal names are not filtered out.
  VariableNames.Clear();
  TORVExprToken* Params = SlotOf(Script, RoutineParamsSlot);
  for (int32_t I = 0; I < CountOf(Params); ++I)
    if (TORVExprToken* Param = Params->GetArgument(I)) VariableNames.Add(Param->FName);
  ForEachDeclared(Script, [&VariableNames](TORVExprToken* Name) {
    VariableNames.Add(Name->FName);
    return false;
  });
}

TORVVariableData TORVLocalScriptHost::GetVariableData(TORVExprToken* Script, const TORVString& VariableName) {
  TORVVariableData Data;
  // Fills what all kinds have in common. The type codes used below are 0 for a parameter or plain
  // variable, 1 for an array, 2 for a row variable, 3 for a cursor and 4 for a statement.
  auto Start = [&Data](TORVExprToken* Token, int32_t VariableType) {
    Data.Name = Token->FName;
    Data.VariableType = VariableType;
    Data.Line = Token->FLine;
    Data.Column = Token->FCol;
  };
  // Parameters are searched before declarations, so a parameter is reported in preference to a
  // declared name that equals it. A name found in neither place returns Data as it was
  // constructed.
  TORVExprToken* Params = SlotOf(Script, RoutineParamsSlot);
  for (int32_t I = 0; I < CountOf(Params); ++I) {
    TORVExprToken* Param = Params->GetArgument(I);
    if (Param == nullptr || !SameString(Param->FName, VariableName)) continue;
    Start(Param, 0);
    Data.DataType = DataTypeText(Param);
    Data.Value = ValueText(Param->FValue.get());
    return Data;
  }
  ForEachDeclared(Script, [&](TORVExprToken* Name) {
    if (!SameString(Name->FName, VariableName)) return false;
    switch (Name->FTokenType) {
      case ttARRAY: {
        Start(Name, 1);
        Data.DataType = DataTypeText(Name);
        auto* Array = dynamic_cast<TORVArrayValuesValue*>(Name->FValue.get());
        if (Array != nullptr) {
          Data.Count = Array->GetCardinality();
          Data.Value = ArrayText(*Array);
        } else {
          Data.Value = u"[]";
        }
        break;
      }
      case ttCURSOR:
        Start(Name, 3);
        // A cursor has no value of its own here; its state is read from the statement it was
        // declared for, and a missing statement shows as not prepared.
        CursorData(StatementOf(SlotOf(Name, CursorStatementSlot)), Data);
        break;
      case ttSTATEMENT:
        Start(Name, 4);
        StatementData(StatementOf(Name), Data);
        break;
      case ttROWVARIABLE:
        // A row variable reports its name, kind and position only, with no data type or value.
        Start(Name, 2);
        break;
      default:
        Start(Name, 0);
        Data.DataType = DataTypeText(Name);
        Data.Value = ValueText(Name->FValue.get());
        break;
    }
    // Reached only for the matching name; true ends the walk, so a later declaration of the same
    // name is not looked at.
    return true;
  });
  return Data;
}

void TORVLocalScriptHost::ExecuteStatus(TORVOperationStatus Status, uint32_t ElapsedTime) {
  // Exists for this one call, to give the session an object whose type name is "script".
  TORVScriptStatusObject Script;
  Session().ExecuteStatus(Status, &Script, 0, false, ElapsedTime, Status != 0);
}

void TORVLocalScriptHost::HandleException(const std::exception& Exception, int32_t FunctionCode) {
  Session().HandleException(Exception, FunctionCode);
}

}  // namespace orv
