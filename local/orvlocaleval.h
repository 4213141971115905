// The evaluator of a local session. On top of the base evaluator it keeps
// the current evaluation context, binds every naming node to its run-time
// value (local/orvlocalvalue.h, exec/orvexecvalue.h), prepares routine calls
// and sub-queries once, passes parameters, keeps filters' cached bitmaps
// honest, saves declarations' values across recursion, and dispatches
// control, administration and DDL statements through tables.
//
// The road a call takes:
// 1. A caller (a table manager checking a row, a filter, a trigger, a statement
//    manager) owns a TORVEvaluatorContext and brackets its work in
//    TORVContextScope(Evaluator, Context): NewContext makes a copy current and
//    RestoreContext, at the scope's end, frees it and makes the previous
//    context current again, an exception included. What the evaluation changes
//    in the context (aborted flag, current exception, a USE's database) ends
//    with the copy.
// 2. Initialize(Root) visits the tree children first; InitializeValue binds
//    dynamic parameters, prepares stored routine calls and sub-queries once (a
//    derived table's query is left to its cursor), and runs a USE at once so
//    that what follows is prepared against its database.
// 3. Evaluate(Root) walks as the base evaluator does. GetValue binds each
//    naming node to its value class by node type on first use: contained values
//    for declarations, reference values for what they name, and query
//    execution's values (cursor, query, statement, routine) through virtual
//    factories over the query execution the session owns (GetExecution).
// 4. Control, administration and DDL statements go through DispatchControl and
//    DispatchStatement; the DDL verbs choose the routine of the node's object
//    kind (FTokenID) from their own table. An empty entry, an operator outside
//    its table, object kind 2 and kinds outside 1 .. 25 (a stored tree can
//    carry any byte) raise the statement error (900) naming the statement and
//    the kind.
//
// As the TORVTriggerEvaluator of eval/, a trigger's context copies the current
// one with the statement flags cleared, and binding a trigger's rows sets the
// row variables of its routine, which its WHEN condition reads too. A cached
// filter bitmap is freed when a dynamic parameter or outer-query column below
// it changed since it was built, and so is every bitmap above it; a NULL that
// stays NULL is no change.
//
// The evaluator owns the value stack (saved values of nodes, nil for a node
// that had none; empty between statements when every push has its pop) and the
// contexts NewContext made, innermost last; NewContext and RestoreContext nest
// like brackets. One evaluator per session, used on the session's thread under
// the session's request lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvtype.h"
#include "core/orvparam.h"
#include "core/orvvalues.h"
#include "eval/orveval.h"
#include "eval/orvtriggereval.h"
#include "exec/orvexecvalue.h"
#include "local/orvevalcontext.h"

namespace orv {

class TORVAggregateFunctionReferenceValue;
class TORVBaseTable;
class TORVColumn;
class TORVConstraint;
class TORVCursor;
class TORVDatabaseContainer;
class TORVFunction;
class TORVIndex;
class TORVJob;
class TORVLocalDatabaseManager;
class TORVLocalSessionManager;
class TORVModule;
class TORVModuleObject;
class TORVProcedure;
class TORVRole;
class TORVStatementValue;
class TORVStore;
class TORVTrigger;
class TORVUser;
class TORVView;
class TORVVirtualTable;

// Routine bodies a thread may run inside one another (a routine calling
// itself, triggers firing triggers) before the next is refused.
inline constexpr int32_t MaxRoutineNestingDepth = 256;

class TORVLocalExprEvaluator : public TORVExprEvaluator, public TORVTriggerEvaluator {
 public:
  using TORVStatementRoutine = void (TORVLocalExprEvaluator::*)(TORVExprToken* Token);
  // A control statement answers nil to carry on with the next statement,
  // or the ITERATE, LEAVE, RAISE or RETRY node that transfers control; the
  // blocks and loops pass it outward until the one it names (its
  // FSourceToken, compared by identity) consumes it.
  using TORVControlRoutine = TORVExprToken* (TORVLocalExprEvaluator::*)(TORVExprToken* Token);
  // Object kinds 1 .. ObjectKindCount (the statement node's FTokenID).
  static constexpr int32_t ObjectKindCount = 25;
  using TORVControlTable = std::array<TORVControlRoutine, ControlsTableCount>;
  using TORVStatementsTable = std::array<TORVStatementRoutine, StatementsTableCount>;
  using TORVObjectKindTable = std::array<TORVStatementRoutine, ObjectKindCount>;

  explicit TORVLocalExprEvaluator(int32_t CharacterSetToUse);
  ~TORVLocalExprEvaluator() override;

  std::unique_ptr<TORVExprEvaluator> Create(int32_t CharacterSetToUse) const override;

  // The session's side of query execution, which the sub-query values run
  // through; nil (the default) refuses them.
  void SetExecution(TORVExecutionEvaluator* Execution) { FExecution = Execution; }
  TORVExecutionEvaluator* GetExecution() const { return FExecution; }

  // A copy of ContextToAssign becomes current; returns the previous one.
  // Every NewContext is matched by RestoreContext(the answer), which frees
  // the copy and makes the saved one current again: use TORVContextScope.
  TORVEvaluatorContext* NewContext(const TORVEvaluatorContext& ContextToAssign);
  void RestoreContext(TORVEvaluatorContext* SavedContext) override;
  // Nil outside every bracketed call.
  TORVEvaluatorContext* GetContext() const { return FContext; }
  // The context stack (FContext, FContexts, FContextDepth), asserted in
  // the test build at the end of every NewContext and RestoreContext: the
  // current context is the innermost one made (nil when none is), each made
  // context saved the one made before it (the first saved nil), every slot
  // holds a context of its own, and no more than SpareContexts wait unused.
  // Raises std::logic_error when that is broken.
  void CheckInvariants() const;

  // Saves the node's value (possibly none) and clears it, so that the next
  // GetValue makes a fresh one; PopValue frees the fresh one and gives the
  // saved one back. Nothing happens on an empty stack.
  void PushValue(TORVExprToken* Token);
  void PopValue(TORVExprToken* Token);
  int32_t GetValueStackCount() const { return FValueStack.GetCount(); }

  // The context's notification event, when there is a context and an event.
  void Notify(TORVExprToken* Token, const EORVException* Exception);

  // The table a column-reference node belongs to: the context's current
  // table for a column without a source table node, else the table its
  // source node names in the current database's catalog (temporary ones
  // included; not found raises the catalog's error).
  TORVVirtualTable* GetTableRef(TORVExprToken* Token);

  // Every argument of a call node.
  void EvaluateParams(TORVExprToken* Token);
  // Before a call: input and input/output parameters from the node's
  // evaluated arguments (an untyped one takes its argument's type);
  // parameters beyond the arguments become NULL.
  void AssignInputParams(TORVExprToken* Token, TORVParamValues& Params);
  // After a call: the arguments of output, input/output and result
  // parameters from them (an untyped argument takes the parameter's type).
  void AssignOutputParams(TORVExprToken* Token, TORVParamValues& Params);

  // Frees the cached bitmaps of a condition whose dynamic parameters or
  // outer columns changed since the bitmap was built (every bitmap with
  // Force), and of every node above a changed one.
  void UpdateBitmapValues(TORVExprToken* Token, bool Force);
  // Whether anything under Token changed.
  bool UpdateNextTokenBitmapValue(TORVExprToken* Token, bool Force);
  // The copy of the node's value that its bitmap was built with.
  void CreateBitmapValue(TORVExprToken* Token);
  void FreeBitmapValue(TORVExprToken* Token);

  void GetValue(TORVExprToken* Token) override;
  // A row being inserted or checked answers for every column reference
  // instead of its table's active row (TORVColumnReferenceValue::GetValue).
  bool ReferencesReadTheirSources() override;
  void InitializeValue(TORVExprToken* Token) override;
  bool InitializesValue(const TORVExprToken* Token) const override;

  // Trigger execution. A trigger's context starts from the current one
  // (when there is one) with the flags of statements cleared.
  void InitializeCompiled(TORVExprToken* Token) override { Initialize(Token); }
  void ResetCompiled(TORVExprToken* Token) override { Reset(Token); }
  TORVEvaluatorContext* NewTriggerContext(const TORVTriggerContextSettings& Settings) override;
  bool GetContextAborted() override;
  bool GetContextRetryAfterException() override;
  void BindRowVariables(TORVTrigger& Trigger, TORVRowValues* OldRowValues, TORVRowValues* NewRowValues) override;
  void ReleaseRowVariables(TORVTrigger& Trigger) override;
  bool EvaluateCondition(TORVExprToken* Token) override;

  // Procedural blocks (orvlocalblock.cpp). EvaluateRoutine runs a routine
  // node's body in the current context, clearing its flags first; a
  // database that a USE in the body opened is closed however it ends.
  void EvaluateRoutine(TORVExprToken* Token) override;
  // Declares, runs the statements, assigns a RETURN, runs FINALLY, and
  // handles engine errors in an EXCEPTION clause; the declarations are
  // popped however the block ends. Answers the transfer leaving it.
  TORVExprToken* EvaluateBlock(TORVExprToken* Block);
  // The statements of one clause of a block, in order; ReRaise asks the
  // caller to raise the current exception again (a bare RAISE).
  TORVExprToken* EvaluateBlockStatements(TORVExprToken* Clause, bool& ReRaise);
  // A new engine error from the context's current exception; nothing
  // without one.
  void ReRaiseCurrentException();
  // After a procedure ran: the cursor of its WITH RETURN declaration
  // (Token is the routine's RoutineResultCursorSlot, nil for none). The
  // statement value leaves its node, which gets the value it had before
  // the call back. With Keep and an open result cursor the answer holds
  // the cursor and the statement value it needs, which has forgotten it
  // without closing it; otherwise the statement value is freed and the
  // answer is empty.
  struct TORVReturnedCursor {
    TORVCursor* Cursor = nullptr;
    std::unique_ptr<TORVStatementValue> StatementValue;
  };
  TORVReturnedCursor EvaluateReturnCursor(TORVExprToken* Token, bool Keep);

  // Statements (orvlocalcontrol.cpp). EvaluateExpression evaluates a
  // condition or value on its own, telling the notification event before
  // and on an engine error; nothing under the stop state.
  void EvaluateExpression(TORVExprToken* Token);
  // A control statement through its table, with the notifications (IF,
  // CASE and WHILE notify per condition instead); nil under the stop
  // state.
  TORVExprToken* EvaluateControl(TORVExprToken* Token);
  // An administration or DDL statement, without notifications.
  void EvaluateStatement(TORVExprToken* Token) { DispatchStatement(Token); }

  // Runs a control statement (ttCONTROL) or an administration or DDL
  // statement (its ttDYNSTATEMENT node) through its table. An operator without a
  // routine raises the statement error (900) naming the statement.
  TORVExprToken* DispatchControl(TORVExprToken* Token);
  void DispatchStatement(TORVExprToken* Token);

  // The control statements.
  TORVExprToken* EvaluateABORT(TORVExprToken* Token);
  TORVExprToken* EvaluateCALL(TORVExprToken* Token);
  // IF and CASE: the block of the first true condition, or of ELSE.
  TORVExprToken* EvaluateIF(TORVExprToken* Token);
  TORVExprToken* EvaluateCASE(TORVExprToken* Token) { return EvaluateIF(Token); }
  TORVExprToken* EvaluateFOR(TORVExprToken* Token);
  TORVExprToken* EvaluateLOOP(TORVExprToken* Token);
  // After an ITERATE naming it, REPEAT evaluates its UNTIL condition for
  // that pass too, so the loop never tests a stale or unmade value.
  TORVExprToken* EvaluateREPEAT(TORVExprToken* Token);
  TORVExprToken* EvaluateWHILE(TORVExprToken* Token);
  // ITERATE, LEAVE, RAISE and RETRY answer their own node.
  TORVExprToken* EvaluateTransfer(TORVExprToken* Token) { return Token; }
  TORVExprToken* EvaluateSET(TORVExprToken* Token);
  // The dynamic statements and cursors (orvlocalcursorstmt.cpp), on the
  // statement value of the declaration their reference names.
  TORVExprToken* EvaluatePREPARE(TORVExprToken* Token);
  TORVExprToken* EvaluateUNPREPARE(TORVExprToken* Token);
  TORVExprToken* EvaluateEXECUTE(TORVExprToken* Token);
  // Prepares the text on the current database at the text expression's
  // line and column, runs it with the USING values and frees it again; a
  // query's rows are discarded. A failure is raised again at that line and
  // column (orvlocalcursorstmt.cpp).
  TORVExprToken* EvaluateEXECUTEIMMEDIATE(TORVExprToken* Token);
  TORVExprToken* EvaluateOPEN(TORVExprToken* Token);
  TORVExprToken* EvaluateCLOSE(TORVExprToken* Token);
  // FETCH and INSERT INTO a cursor refuse more targets or values than the
  // cursor has columns with the cursor columns error.
  TORVExprToken* EvaluateFETCH(TORVExprToken* Token);
  TORVExprToken* EvaluateREFRESH(TORVExprToken* Token);
  TORVExprToken* EvaluateINSERTCURSOR(TORVExprToken* Token);
  // A value that fails cancels the row edit before the error passes on.
  TORVExprToken* EvaluateUPDATECURSOR(TORVExprToken* Token);
  TORVExprToken* EvaluateDELETECURSOR(TORVExprToken* Token);

  // The aggregates of a query (orvlocalaggregate.cpp): each accumulates
  // in its column of the current result row, the group of the source row
  // being evaluated. NULL values are skipped; a DISTINCT form skips values
  // its group has already seen.
  void EvaluateCOUNT(TORVExprToken* Token) override;
  void EvaluateSUM(TORVExprToken* Token) override;
  void EvaluateMIN(TORVExprToken* Token) override;
  void EvaluateMAX(TORVExprToken* Token) override;
  void EvaluateSUMSQUARE(TORVExprToken* Token) override;
  void EvaluateLIST(TORVExprToken* Token) override;
  // LIST(ORDERED) sorts a group's values once its row is written, not at
  // every value: the accumulators that wait register here.
  void CompleteAggregates() override;
  void AddPendingAggregate(TORVAggregateFunctionReferenceValue* Accumulator);
  void ForgetPendingAggregate(TORVAggregateFunctionReferenceValue* Accumulator);

  // Sub-queries, table references and routine calls (orvlocalfunctions.cpp)
  // run through the values query execution binds to their nodes. A CALL
  // runs its procedure as EvaluateFuncRef runs a function.
  void EvaluateQuery(TORVExprToken* Token) override;
  void EvaluateTableRef(TORVExprToken* Token) override;
  void EvaluateFuncRef(TORVExprToken* Token) override;
  void EvaluateProcRef(TORVExprToken* Token);
  void EvaluateExistsQuery(TORVExprToken* QueryToken, TORVExprToken* ExistsToken) override;
  // x IN (sub-query): a search of the sub-query's result for x, each
  // element of a row value in its column; case-insensitive when x's
  // collation ignores case.
  void EvaluateInQuery(TORVExprToken* Left, int32_t PartialLength, TORVExprToken* InToken,
                       TORVExprToken* QueryToken) override;
  // The text searches decide each row on the words of the column's value,
  // built by the column's text index (orvlocaltext.cpp). A column without
  // a text index contains nothing.
  void EvaluateContainsText(TORVExprToken* Column, TORVExprToken* SearchText, TORVExprToken* Token) override;
  void EvaluateContainsAnyText(TORVExprToken* Column, TORVExprToken* SearchText, TORVExprToken* Token) override;
  // The attribute, error and session functions.
  void EvaluateError(TORVExprToken* Token) override;
  void EvaluateABORTED(TORVExprToken* Token) override;
  void EvaluateCursorAttribute(TORVExprToken* Token) override;
  void EvaluateStatementAttribute(TORVExprToken* Token) override;
  void EvaluateCARDINALITY(TORVExprToken* Token) override;
  void EvaluateCURCOMPUTER(TORVExprToken* Token) override;
  void EvaluateCURDATABASE(TORVExprToken* Token) override;
  void EvaluateCURSESSIONID(TORVExprToken* Token) override;
  void EvaluateCURUSER(TORVExprToken* Token) override;
  void EvaluateCURVERSION(TORVExprToken* Token) override;
  void EvaluateINTRANS(TORVExprToken* Token) override;
  void EvaluateLASTIDENTITY(TORVExprToken* Token) override;
  void EvaluateLOADINGUPDATES(TORVExprToken* Token) override;
  // NULL while rows are loaded or verified.
  void EvaluateOPERATION(TORVExprToken* Token) override;

  // The DDL verbs: the routine of the node's object kind in their table;
  // a kind without one (2, or outside 1 .. 25, a stored tree can carry any
  // number) raises the statement error naming statement and kind.
  void EvaluateCREATE(TORVExprToken* Token);
  void EvaluateALTER(TORVExprToken* Token);
  void EvaluateDROP(TORVExprToken* Token);
  void EvaluateRENAME(TORVExprToken* Token);
  void EvaluateENABLE(TORVExprToken* Token);
  void EvaluateDISABLE(TORVExprToken* Token);
  void EvaluateRESET(TORVExprToken* Token);
  void EvaluateSETDYN(TORVExprToken* Token);

  // The DDL object builders. Each fills an object that a manager created
  // (CREATE) or found or copied (ALTER) from a statement node or one of its
  // sub-nodes; it only sets properties, leaving validation, storage and
  // locking to the managers and the objects. An object a builder made and
  // has not yet added to its list is freed when a later step fails, and
  // the error passes on unchanged. ALTER TABLE builders add what changed
  // to the table's alter states. Triggers and indexes take any table, so
  // that a view's INSTEAD OF triggers and a read-only view's indexes are
  // built alike.
  void EvaluateDatabase(TORVDatabaseContainer* Database, TORVExprToken* Token);
  void EvaluateUser(TORVUser* User, TORVExprToken* Token);
  void EvaluateRole(TORVRole* Role, TORVExprToken* Token);
  void EvaluateJob(TORVJob* Job, TORVExprToken* Token);
  // The ON days and OF months of a job statement: every day or month when
  // the clause is absent, else those its list fills.
  void EvaluateDays(TORVJob* Job, TORVExprToken* Token);
  void EvaluateMonths(TORVJob* Job, TORVExprToken* Token);
  void EvaluateStore(TORVStore* Store, TORVExprToken* Token);
  // Splits a COLLATE node's name into the base collation and its ignore
  // options and stores both on the node.
  void EvaluateCollation(TORVExprToken* Token);
  void EvaluateColumn(TORVColumn* Column, TORVExprToken* ColumnToken);
  void EvaluateTableColumnAdd(TORVBaseTable* Table, TORVExprToken* ColumnToken, bool Altering);
  void EvaluateTableColumnConstraintAdd(TORVBaseTable* Table, TORVColumn* Column, bool Altering,
                                        TORVExprToken* ColumnToken);
  // Every ALTER COLUMN form: MOVE TO, SET and DROP DEFAULT, DESCRIPTION and
  // RESTART WITH by the column node's operator, else a new definition.
  void EvaluateTableColumnAlter(TORVBaseTable* Table, TORVColumn* Column, TORVExprToken* ColumnToken);
  void EvaluateTableColumnRename(TORVBaseTable* Table, TORVExprToken* Token);
  void EvaluateTableColumnDrop(TORVBaseTable* Table, TORVExprToken* Token);
  void EvaluateConstraint(TORVBaseTable* Table, TORVConstraint* Constraint, TORVExprToken* ConstraintToken);
  void SetConstraintIndexProperties(TORVBaseTable* Table, TORVConstraint* Constraint,
                                    TORVExprToken* ConstraintToken, TORVIndex* Index);
  void SetConstraintTargetProperties(TORVBaseTable* Table, TORVConstraint* Constraint,
                                     TORVExprToken* ConstraintToken);
  void EvaluateTableConstraintAdd(TORVBaseTable* Table, TORVExprToken* ConstraintToken, bool Altering);
  // A new definition of the same kind, or (ALTER CONSTRAINT ... DESCRIPTION)
  // the description alone.
  void EvaluateTableConstraintAlter(TORVBaseTable* Table, TORVConstraint* Constraint,
                                    TORVExprToken* ConstraintToken);
  void EvaluateTableConstraintRename(TORVBaseTable* Table, TORVExprToken* Token);
  void EvaluateTableConstraintDrop(TORVBaseTable* Table, TORVExprToken* Token);
  void EvaluateTableLike(TORVBaseTable* Table, TORVExprToken* LikeToken);
  void EvaluateTrigger(TORVVirtualTable* Table, TORVTrigger* Trigger, TORVExprToken* Token);
  void EvaluateTriggerColumn(TORVVirtualTable* Table, TORVTrigger* Trigger, TORVExprToken* ColumnToken);
  void EvaluateIndex(TORVVirtualTable* Table, TORVIndex* Index, TORVExprToken* Token);
  void EvaluateIndexColumn(TORVVirtualTable* Table, TORVIndex* Index, TORVExprToken* ColumnToken);
  void EvaluateTextIndex(TORVVirtualTable* Table, TORVIndex* Index, TORVExprToken* Token);
  void EvaluateView(TORVView* View, TORVExprToken* Token);
  void EvaluateFunction(TORVFunction* Function, TORVExprToken* Token);
  void EvaluateProcedure(TORVProcedure* Procedure, TORVExprToken* Token);
  // The DDL statements (orvlocalddl.cpp), one routine per verb and object
  // kind. CREATE and ALTER run the manager's Begin, the kind's builder, then
  // End, or Cancel when the builder or End fails (never when Begin fails);
  // DROP, RENAME, ENABLE, DISABLE and EMPTY TABLE call the one manager
  // operation. Every failure is logged once through the session's
  // HandleException with the statement's function code and passes on
  // unchanged.
  void EvaluateCREATEDATABASE(TORVExprToken* Token);
  void EvaluateCREATEFUNC(TORVExprToken* Token);
  void EvaluateCREATEINDEX(TORVExprToken* Token);
  void EvaluateCREATEJOB(TORVExprToken* Token);
  void EvaluateCREATESTORE(TORVExprToken* Token);
  void EvaluateCREATEMIGRATOR(TORVExprToken* Token);
  void EvaluateCREATEPROC(TORVExprToken* Token);
  void EvaluateCREATEROLE(TORVExprToken* Token);
  void EvaluateCREATETABLE(TORVExprToken* Token);
  void EvaluateCREATETEXTFILTER(TORVExprToken* Token);
  void EvaluateCREATETEXTINDEX(TORVExprToken* Token);
  void EvaluateCREATETRIGGER(TORVExprToken* Token);
  void EvaluateCREATEUSER(TORVExprToken* Token);
  void EvaluateCREATEVIEW(TORVExprToken* Token);
  void EvaluateCREATEWORDGEN(TORVExprToken* Token);
  void EvaluateCREATEMODULE(TORVExprToken* Token);
  void EvaluateALTERDATABASE(TORVExprToken* Token);
  void EvaluateALTERFUNC(TORVExprToken* Token);
  void EvaluateALTERINDEX(TORVExprToken* Token);
  void EvaluateALTERJOB(TORVExprToken* Token);
  void EvaluateALTERSTORE(TORVExprToken* Token);
  void EvaluateALTERMIGRATOR(TORVExprToken* Token);
  void EvaluateALTERPROC(TORVExprToken* Token);
  void EvaluateALTERROLE(TORVExprToken* Token);
  void EvaluateALTERTABLE(TORVExprToken* Token);
  void EvaluateALTERTEXTFILTER(TORVExprToken* Token);
  void EvaluateALTERTEXTINDEX(TORVExprToken* Token);
  void EvaluateALTERTRIGGER(TORVExprToken* Token);
  void EvaluateALTERUSER(TORVExprToken* Token);
  void EvaluateALTERVIEW(TORVExprToken* Token);
  void EvaluateALTERWORDGEN(TORVExprToken* Token);
  void EvaluateALTERMODULE(TORVExprToken* Token);
  void EvaluateDROPDATABASE(TORVExprToken* Token);
  void EvaluateDROPFUNC(TORVExprToken* Token);
  void EvaluateDROPINDEX(TORVExprToken* Token);
  void EvaluateDROPJOB(TORVExprToken* Token);
  void EvaluateDROPSTORE(TORVExprToken* Token);
  void EvaluateDROPMIGRATOR(TORVExprToken* Token);
  void EvaluateDROPPROC(TORVExprToken* Token);
  void EvaluateDROPROLE(TORVExprToken* Token);
  void EvaluateDROPTABLE(TORVExprToken* Token);
  void EvaluateDROPTEXTFILTER(TORVExprToken* Token);
  void EvaluateDROPTRIGGER(TORVExprToken* Token);
  void EvaluateDROPUSER(TORVExprToken* Token);
  void EvaluateDROPVIEW(TORVExprToken* Token);
  void EvaluateDROPWORDGEN(TORVExprToken* Token);
  void EvaluateDROPMODULE(TORVExprToken* Token);
  void EvaluateRENAMEDATABASE(TORVExprToken* Token);
  void EvaluateRENAMEFUNC(TORVExprToken* Token);
  void EvaluateRENAMEINDEX(TORVExprToken* Token);
  void EvaluateRENAMEJOB(TORVExprToken* Token);
  void EvaluateRENAMESTORE(TORVExprToken* Token);
  void EvaluateRENAMEMIGRATOR(TORVExprToken* Token);
  void EvaluateRENAMEPROC(TORVExprToken* Token);
  void EvaluateRENAMEROLE(TORVExprToken* Token);
  void EvaluateRENAMETABLE(TORVExprToken* Token);
  void EvaluateRENAMETEXTFILTER(TORVExprToken* Token);
  void EvaluateRENAMETRIGGER(TORVExprToken* Token);
  void EvaluateRENAMEUSER(TORVExprToken* Token);
  void EvaluateRENAMEVIEW(TORVExprToken* Token);
  void EvaluateRENAMEWORDGEN(TORVExprToken* Token);
  void EvaluateRENAMEMODULE(TORVExprToken* Token);
  void EvaluateENABLETRIGGER(TORVExprToken* Token);
  void EvaluateENABLEJOB(TORVExprToken* Token);
  void EvaluateENABLEDEFAULTS(TORVExprToken* Token);
  void EvaluateENABLEGENERATED(TORVExprToken* Token);
  void EvaluateENABLESTMTLOGGING(TORVExprToken* Token);
  void EvaluateDISABLETRIGGER(TORVExprToken* Token);
  void EvaluateDISABLEJOB(TORVExprToken* Token);
  void EvaluateDISABLEDEFAULTS(TORVExprToken* Token);
  void EvaluateDISABLEGENERATED(TORVExprToken* Token);
  void EvaluateDISABLESTMTLOGGING(TORVExprToken* Token);
  void EvaluateEMPTYTABLE(TORVExprToken* Token);

  // The administration statements (orvlocaladminstmt.cpp): each evaluates
  // its clauses, applies its defaults and makes one call to the session or
  // database manager; a failure is logged once through the session's
  // HandleException with the statement's function code and passes on
  // unchanged. A clause that does not convert fails before any call.
  void EvaluateBACKUPDB(TORVExprToken* Token);
  void EvaluateRESTOREDATABASE(TORVExprToken* Token);
  void EvaluatePUBLISH(TORVExprToken* Token);
  void EvaluateUNPUBLISH(TORVExprToken* Token);
  void EvaluateSAVEDATABASEUPDATES(TORVExprToken* Token);
  void EvaluateLOADDBUPDATES(TORVExprToken* Token);
  void EvaluateCOMPAREDATABASE(TORVExprToken* Token);
  void EvaluateMIGRATEDATABASE(TORVExprToken* Token);
  // IMPORT and EXPORT of a table that names another database open it for
  // the statement only: the database current before stays current.
  void EvaluateIMPORTTABLE(TORVExprToken* Token);
  void EvaluateEXPORTTABLE(TORVExprToken* Token);
  void EvaluateOPTIMIZETABLE(TORVExprToken* Token);
  // REPAIR and VERIFY store whether errors were found in the context's
  // FStatementResult.
  void EvaluateREPAIRTABLE(TORVExprToken* Token);
  void EvaluateVERIFYTABLE(TORVExprToken* Token);
  void EvaluateCOPYFILE(TORVExprToken* Token);
  void EvaluateRENAMEFILE(TORVExprToken* Token);
  void EvaluateDELETEFILE(TORVExprToken* Token);
  // The privilege, role and session statements (orvlocalsessionstmt.cpp).
  void EvaluateGRANTPRIVILEGES(TORVExprToken* Token);
  void EvaluateREVOKEPRIVILEGES(TORVExprToken* Token);
  void EvaluateGRANTROLES(TORVExprToken* Token);
  void EvaluateREVOKEROLES(TORVExprToken* Token);
  void EvaluateDISCONNECTSESSION(TORVExprToken* Token);
  void EvaluateREMOVESESSION(TORVExprToken* Token);
  void EvaluateRESETSESSIONSTATS(TORVExprToken* Token);
  void EvaluateRESETJOB(TORVExprToken* Token);
  void EvaluateSETBACKUPSSTORE(TORVExprToken* Token);
  void EvaluateSETFILESSTORE(TORVExprToken* Token);
  void EvaluateSETUPDATESSTORE(TORVExprToken* Token);
  void EvaluateSETINFOCOLLATE(TORVExprToken* Token);
  void EvaluateSETMIGRATOR(TORVExprToken* Token);
  // The transaction and session control statements (orvlocalsessionstmt.cpp).
  TORVExprToken* EvaluateLOGEVENT(TORVExprToken* Token);
  TORVExprToken* EvaluateSTARTTRANS(TORVExprToken* Token);
  TORVExprToken* EvaluateCOMMIT(TORVExprToken* Token);
  TORVExprToken* EvaluateROLLBACK(TORVExprToken* Token);
  TORVExprToken* EvaluateSETCACHE(TORVExprToken* Token);
  TORVExprToken* EvaluateSETLOGMSG(TORVExprToken* Token);
  TORVExprToken* EvaluateSETSTATUSMSG(TORVExprToken* Token);
  TORVExprToken* EvaluateSETPROGRESS(TORVExprToken* Token);
  TORVExprToken* EvaluateUSEDATABASE(TORVExprToken* Token);

 protected:
  // The run-time values of query execution, made for their nodes: table
  // references open their tables, sub-queries and merged queries run
  // through their own query managers, declared statements and routine
  // calls prepare their managers. Without query execution (SetExecution)
  // they raise the statement error: no node is bound to a value that
  // cannot run.
  virtual std::unique_ptr<TORVValue> CreateCursorValue(TORVExprToken* Token);
  virtual std::unique_ptr<TORVValue> CreateQueryValue(TORVExprToken* Token);
  virtual std::unique_ptr<TORVValue> CreateQueryManagerValue(TORVExprToken* Token);
  virtual std::unique_ptr<TORVValue> CreateStatementValue(TORVExprToken* Token);
  virtual std::unique_ptr<TORVValue> CreateRoutineValue(TORVExprToken* Token);

  // Calls Table's routine of the node's object kind.
  void DispatchObjectKind(const TORVObjectKindTable& Table, TORVExprToken* Token);

  // The fill step of CREATE and ALTER: runs Fill, the kind's builder with
  // what the statement sets beside it, for the statement Token.
  virtual void FillObject(TORVExprToken* Token, const std::function<void()>& Fill);
  // CREATE TABLE ... AS: runs Query with Table, already added, as its named
  // result table, keeping the result rows only WithData. Query execution's
  // query manager does that; until it exists this raises the statement
  // error.
  virtual void FillTableFromQuery(TORVBaseTable* Table, TORVExprToken* Query, bool WithData);

  // The routine tables never change: every evaluator shares one copy,
  // made at the first evaluator.
  struct TTables {
    TORVControlTable FControlTable{};
    TORVStatementsTable FStatementsTable{};
    TORVObjectKindTable FCreateStatementsTable{};
    TORVObjectKindTable FAlterStatementsTable{};
    TORVObjectKindTable FDropStatementsTable{};
    TORVObjectKindTable FRenameStatementsTable{};
    TORVObjectKindTable FEnableStatementsTable{};
    TORVObjectKindTable FDisableStatementsTable{};
    TORVObjectKindTable FResetStatementsTable{};
    TORVObjectKindTable FSetStatementsTable{};
  };
  const TTables* FTables;

 private:
  TORVExecutionEvaluator* FExecution = nullptr;
  static const TTables& SharedTables();
  static void BuildControlTable(TTables& Tables);
  static void BuildStatementsTable(TTables& Tables);
  // The per-kind tables are filled as their routines are built; until then
  // every entry is empty.
  static void BuildCreateStatementsTable(TTables& Tables);
  static void BuildAlterStatementsTable(TTables& Tables);
  static void BuildDropStatementsTable(TTables& Tables);
  static void BuildRenameStatementsTable(TTables& Tables);
  static void BuildEnableStatementsTable(TTables& Tables);
  static void BuildDisableStatementsTable(TTables& Tables);
  static void BuildResetStatementsTable(TTables& Tables);
  static void BuildSetStatementsTable(TTables& Tables);
  void CallStatementRoutine(TORVStatementRoutine Routine, TORVExprToken* Token);
  // DDL statements (orvlocalddl.cpp). The session of the context's current
  // database, which the configuration's DDL goes through.
  TORVLocalSessionManager& DDLSession() const;
  // Work, with a failure logged once under FunctionCode.
  template <typename TWork>
  void RunLogged(TORVFunctionCode FunctionCode, TWork Work);
  // PATH and DESCRIPTION, then the module type check (error 202).
  void FillModule(TORVLocalSessionManager& Session, TORVModule* Module, TORVExprToken* Token);
  // The module (a slot below 0 has none) and the description.
  void FillModuleObject(TORVModuleObject* Object, TORVExprToken* Token, int32_t ModuleSlot, int32_t DescriptionSlot);
  void EvaluateCreateIndexKind(TORVExprToken* Token, bool Text);
  void EvaluateAlterIndexKind(TORVExprToken* Token, bool Text);
  // The table-level slots of CREATE and ALTER TABLE, those given.
  void SetTableExtensions(TORVBaseTable* Table, TORVExprToken* Token);
  // CREATE TABLE's definition, before the table is added; the rows of AS
  // and FROM come after (FillCreatedTable).
  void BuildCreatedTable(TORVBaseTable* Table, TORVExprToken* Token);
  void FillCreatedTable(TORVBaseTable* Table, TORVExprToken* Token);
  // ALTER TABLE's items on the maintenance copy.
  void AlterTableItems(TORVBaseTable* Existing, TORVBaseTable* Copy, TORVExprToken* Token);
  void AlterTableColumn(TORVBaseTable* Table, TORVExprToken* ColumnToken);
  void AlterTableConstraint(TORVBaseTable* Table, TORVExprToken* ConstraintToken);
  void EnableTriggerKind(TORVExprToken* Token, bool Enable);
  void EnableJobKind(TORVExprToken* Token, bool Enable);
  // IMPORT and EXPORT (orvlocaladminstmt.cpp): the clauses, then Call on
  // the database the table names for the statement, else the current one.
  using TORVTransferCall = void (TORVLocalDatabaseManager::*)(
      const TORVString&, const TORVString&, const TORVString&, const TORVString&, const std::vector<TORVString>&,
      int32_t, int32_t, char16_t, char16_t, const TORVString&, const TORVString&, const TORVString&,
      const TORVString&, char16_t, const TORVString&, const TORVString&, bool, int32_t);
  void EvaluateTransfer(TORVExprToken* Token, TORVFunctionCode FunctionCode, TORVTransferCall Call);
  // Blocks (orvlocalblock.cpp).
  TORVExprToken* EvaluateBlockBody(TORVExprToken* Block);
  TORVExprToken* EvaluateHandler(TORVExprToken* Handler, const EORVException& Exception);
  void EvaluateReturn(TORVExprToken* Return);
  void EvaluateDeclarations(TORVExprToken* Clause);
  void EvaluateDeclaration(TORVExprToken* Declare);
  void PopDeclarations(TORVExprToken* Clause, int32_t Count);
  void PopDeclaration(TORVExprToken* Declare);
  // Pops the first Count names of a clause of declared names, last first.
  void PopNames(TORVExprToken* Names, int32_t Count);
  // Whether the stop state is set.
  bool Stopped() const { return FContext != nullptr && FContext->FEvaluationState == esStop; }
  // A condition's Boolean; NULL is not true.
  bool ConditionHolds(TORVExprToken* Condition);
  // The statement value of the declaration a cursor or statement
  // reference names (evaluation does not open it).
  TORVStatementValue& ReferencedStatement(TORVExprToken* Reference);
  // Opened cursor of a cursor reference, with its row when NeedRow.
  TORVStatementValue& OpenCursor(TORVExprToken* Reference, bool NeedRow);
  // The number that keys the current result row's value sets.
  int32_t GetResultRowNumber() const;
  // MIN (Sign -1) and MAX (Sign 1).
  void EvaluateExtreme(TORVExprToken* Token, int32_t Sign);
  // Every search word in the column's words (AnyWord False), or one.
  bool SearchText(TORVExprToken* Column, TORVExprToken* SearchText, bool AnyWord);
  // The context, which every session function needs.
  TORVEvaluatorContext& CurrentContext() const;
  // The current database, with its catalog.
  TORVLocalDatabaseManager& CurrentDatabase() const;
  // The table argument 0 names in the current database's default schema.
  TORVBaseTable* EvaluateTableArgument(TORVExprToken* Token);
  // The statement value behind the cursor or statement reference in
  // argument 0, evaluated; nil when it has none.
  TORVStatementValue* EvaluateStatementArgument(TORVExprToken* Token);
  // Evaluates argument 0 of an aggregate; False for NULL.
  bool EvaluateAggregated(TORVExprToken* Token);

  // The accumulators whose text waits for CompleteAggregates; each
  // forgets itself when freed first.
  std::vector<TORVAggregateFunctionReferenceValue*> FPendingAggregates;
  // Saved node values; owned, nil entries stand for nodes that had none.
  TORVValues FValueStack;
  TORVEvaluatorContext* FContext = nullptr;
  // The contexts NewContext made, outermost first: FContexts[0 ..
  // FContextDepth) are in use, each with the context it replaced and each
  // current until its RestoreContext; the rest, cleared, wait for the next
  // NewContext, which takes the slot above the innermost without moving
  // anything (a join's seek brackets every probe in a context of its own,
  // and each statement execution one more). Above the ones in use at most
  // SpareContexts stay: a deep nesting gives the rest back as it unwinds.
  struct TOwnedContext {
    std::unique_ptr<TORVEvaluatorContext> Context;
    TORVEvaluatorContext* Saved;
  };
  static constexpr size_t SpareContexts = 4;
  std::vector<TOwnedContext> FContexts;
  size_t FContextDepth = 0;
  // The EXCEPTION clauses running, innermost last: a nested clause that
  // ends gives its context back the exception of the enclosing one.
  int32_t FHandlerDepth = 0;
  // The values a WITH RETURN cursor's statement node had before its block,
  // taken off the value stack at the block's end and given back when
  // EvaluateReturnCursor detaches the returned value; innermost last.
  std::vector<std::pair<TORVExprToken*, std::unique_ptr<TORVValue>>> FReturnCursorSaved;

  friend struct TORVTestAccess;
};

// Brackets one evaluation in a copy of a caller's context: the copy is
// current for the scope's life and the saved context comes back on every
// path, an exception included.
class TORVContextScope {
 public:
  TORVContextScope(TORVLocalExprEvaluator& Evaluator, const TORVEvaluatorContext& Context)
      : FEvaluator(Evaluator), FSaved(Evaluator.NewContext(Context)) {}
  ~TORVContextScope() { FEvaluator.RestoreContext(FSaved); }
  TORVContextScope(const TORVContextScope&) = delete;
  TORVContextScope& operator=(const TORVContextScope&) = delete;

 private:
  TORVLocalExprEvaluator& FEvaluator;
  TORVEvaluatorContext* FSaved;
};

}  // namespace orv
