// Routines and the procedural language: parameters, blocks with their
// declarations, data types, assignment targets and every control
// statement. A routine is validated from its parameters inward, so that
// the names a statement uses are bound and typed before it is checked.
#include <memory>

#include "base/orverror.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "sql/orvcompiledexpr.h"
#include "sql/orvroutineslots.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "sql/orvvalidater.h"

namespace orv {

namespace {

// The trigger whose code holds Token, or nil.
const TORVExprToken* GetParentTriggerToken(const TORVExprToken* Token) {
  // The walk starts at Token itself and climbs the FUpperToken links, so a trigger token passed in
  // is its own answer and a null Token gives null.
  for (const TORVExprToken* Node = Token; Node != nullptr; Node = Node->FUpperToken) {
    if (Node->FTokenType == ttTRIGGER) return Node;
  }
  return nullptr;
}

// The array size of the declaration that declares Name, or -1 when it
// gives none.
int64_t DeclaredArraySize(const TORVExprToken* Name) {
  // Only a declared array can have a size here. A source token of another type, such as a
  // parameter, gives -1, which callers read as "size not known" and not as an error.
  if (Name == nullptr || Name->FTokenType != ttARRAY || Name->FUpperToken == nullptr) return -1;
  // Two steps up from the name: the first parent is the list of names, the second the declaration
  // that holds both that list and the size.
  const TORVExprToken* Size = SlotOf(Name->FUpperToken->FUpperToken, DeclareArraySizeSlot);
  int64_t Value = -1;
  if (Size == nullptr || !TORVExprValidater::ConstantInteger(Size, Value)) return -1;
  return Value;
}

// Variables and arrays share one set of names, so an array and a plain variable with the same name
// count as duplicates, while a cursor or a statement may use that name too.
bool IsVariableDeclaration(const TORVExprToken* Name) {
  return Name->FTokenType == ttVARIABLE || Name->FTokenType == ttARRAY;
}

// Calls Visit with every name declared in Declarations before Stop, in
// order; ends early when Visit returns True.
template <typename F>
void ForEachEarlierName(TORVExprToken* Declarations, const TORVExprToken* Stop, F&& Visit) {
  // Every name of an earlier declaration is visited as well as the names to the left of Stop in
  // its own declaration. With the declarations "A, B" and "C, A", a search that stops at the
  // second A visits A, B and C.
  for (int32_t I = 0; Declarations != nullptr && I < Declarations->GetNumArguments(); ++I) {
    TORVExprToken* Names = SlotOf(Declarations->GetArgument(I), DeclareNamesSlot);
    for (int32_t J = 0; Names != nullptr && J < Names->GetNumArguments(); ++J) {
      TORVExprToken* Name = Names->GetArgument(J);
      // Stop is found by its address and not by its name, so a duplicate with the same text does
      // not end the search. If Stop is not in any list of names, the walk runs to the end unless
      // Visit stops it.
      if (Name == Stop) return;
      if (Name != nullptr && Visit(Name)) return;
    }
  }
}

}  // namespace

// Fills the dispatch table that takes a control operator to the method that validates it.
// Operators that need the same checks on the same slots share a method, so a change to such a
// method affects each statement registered for it.
void TORVExprValidater::BuildControlsTable(TTables& Tables) {
  // The table has to be cleared before the entries are set. An operator without an entry stays
  // null, and ValidateControl then accepts the statement without a check.
  Tables.Controls.fill(nullptr);
  auto Set = [&Tables](TORVTokenOperator Operator, TORVValidateMethod Method) {
    // The index is the distance from FirstControlOperator, which itself takes entry 0. An operator
    // registered here must therefore not come before it in the enumeration.
    Tables.Controls[static_cast<size_t>(Operator - FirstControlOperator)] = Method;
  };
  Set(toRAISE, &TORVExprValidater::ValidateRAISE);
  Set(toLOGEVENT, &TORVExprValidater::ValidateLOGEVENT);
  Set(toSETLOGMSG, &TORVExprValidater::ValidateLOGEVENT);
  Set(toSETSTATUSMSG, &TORVExprValidater::ValidateLOGEVENT);
  Set(toSETPROGRESS, &TORVExprValidater::ValidateSETPROGRESS);
  Set(toSETCACHE, &TORVExprValidater::ValidateSETCACHE);
  Set(toSET, &TORVExprValidater::ValidateSET);
  Set(toIF, &TORVExprValidater::ValidateIF);
  Set(toCASE, &TORVExprValidater::ValidateCASE);
  Set(toLOOP, &TORVExprValidater::ValidateLOOP);
  Set(toREPEAT, &TORVExprValidater::ValidateREPEAT);
  Set(toWHILE, &TORVExprValidater::ValidateWHILE);
  Set(toITERATE, &TORVExprValidater::SetJumpSourceToken);
  Set(toLEAVE, &TORVExprValidater::SetJumpSourceToken);
  Set(toRETRY, &TORVExprValidater::SetJumpSourceToken);
  Set(toRETURN, &TORVExprValidater::ValidateRETURN);
  Set(toSTARTTRANS, &TORVExprValidater::ValidateSTARTTRANS);
  Set(toUSEDB, &TORVExprValidater::ValidateUSEDB);
  Set(toCALL, &TORVExprValidater::ValidateCALL);
  Set(toEXECUTEIMMEDIATE, &TORVExprValidater::ValidateEXECUTEIMMEDIATE);
  Set(toPREPARE, &TORVExprValidater::ValidatePREPARE);
  Set(toEXECUTE, &TORVExprValidater::ValidateEXECUTE);
  // OPEN can share the method of EXECUTE because both keep their reference and their USING list in
  // the same slots, which ValidateEXECUTE asserts when it is compiled.
  Set(toOPEN, &TORVExprValidater::ValidateEXECUTE);
  // The four statements from here to DELETECURSOR need no more than their single reference
  // validated, which is all that ValidateCLOSE does.
  Set(toUNPREPARE, &TORVExprValidater::ValidateCLOSE);
  Set(toCLOSE, &TORVExprValidater::ValidateCLOSE);
  Set(toREFRESH, &TORVExprValidater::ValidateCLOSE);
  Set(toDELETECURSOR, &TORVExprValidater::ValidateCLOSE);
  Set(toFETCH, &TORVExprValidater::ValidateFETCH);
  Set(toINSERTCURSOR, &TORVExprValidater::ValidateINSERTCURSOR);
  Set(toUPDATECURSOR, &TORVExprValidater::ValidateUPDATECURSOR);
}

// ---------------------------------------------------------------------------
// Constants

void TORVExprValidater::CheckConstantTypes(TORVExprToken* Value, TORVValidateMethod TypeCheck) {
  // An absent value passes, so callers can hand over an optional slot without a test of their own.
  // A value that is present must be a constant first and only then of the type that TypeCheck
  // accepts.
  if (Value == nullptr) return;
  CheckTokenType(Value, {ttCONST});
  (this->*TypeCheck)(Value);
}

// ---------------------------------------------------------------------------
// Routines

void TORVExprValidater::ValidateRoutine(TORVExprToken* Routine) {
  // Parameters come first because the body may refer to them, and their types must be assigned
  // before an expression that uses them is checked.
  ValidateParams(SlotOf(Routine, RoutineParamsSlot));
  TORVExprToken* Result = nullptr;
  if (TORVExprToken* Returns = SlotOf(Routine, RoutineReturnsSlot)) {
    Result = SlotOf(Returns, ClauseValueSlot);
    if (Result != nullptr) {
      TORVExprToken* DataType = SlotOf(Result, ParamDataTypeSlot);
      if (DataType != nullptr) {
        ValidateDataType(DataType);
        // The result token takes on the declared type, so that it can stand as the target in the
        // comparison with the RETURN value at the end.
        Result->AssignType(DataType);
      }
    }
  }
  // A routine with a module has no body to validate here. Its parameters and its result type have
  // already been checked at this point.
  if (SlotOf(Routine, RoutineModuleSlot) != nullptr) return;
  TORVExprToken* Body = SlotOf(Routine, RoutineBodySlot);
  if (Body == nullptr) return;
  ValidateBlock(Body);
  // ValidateRETURN only validates the value, as it does not look at the declared result. The
  // comparison is made here, after ValidateBlock, because the value has no type to compare before
  // that.
  TORVExprToken* Return = SlotOf(Body, BlockReturnSlot);
  TORVExprToken* Value = SlotOf(Return, ReturnValueSlot);
  if (Result != nullptr && Value != nullptr) CheckArgumentTypes(Value, Result);
}

void TORVExprValidater::UnlockRoutine(TORVExprToken* Routine) {
  // The same test as in ValidateRoutine: where a module kept the body from being validated, there
  // is nothing in it to unlock.
  if (SlotOf(Routine, RoutineModuleSlot) != nullptr) return;
  if (TORVExprToken* Body = SlotOf(Routine, RoutineBodySlot)) UnlockBlock(Body);
}

void TORVExprValidater::ValidateParams(TORVExprToken* Params) {
  for (int32_t I = 0; Params != nullptr && I < Params->GetNumArguments(); ++I) {
    TORVExprToken* Param = Params->GetArgument(I);
    if (Param == nullptr) continue;
    if (TORVExprToken* DataType = SlotOf(Param, ParamDataTypeSlot)) {
      ValidateDataType(DataType);
      Param->AssignType(DataType);
    }
    // Called with the list itself, so the search ends at this parameter and compares it only with
    // those before it. The later of two equal names is the one reported.
    CheckForDuplicateParam(Params, Param);
  }
}

// Checks that Target may be written to and, when Value is given, that the two agree on being an
// array. Target must be validated before the call, since the rules depend on its FSourceToken.
// Comparing the types is left to the caller.
void TORVExprValidater::ValidateTarget(TORVExprToken* Target, TORVExprToken* Value) {
  CheckTokenType(Target, {ttPARAMREF, ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF, ttROWCOLUMNREF});
  if (Target->FTokenType == ttPARAMREF) {
    const TORVExprToken* Param = Target->FSourceToken;
    // Only OUTPUT and INPUTOUTPUT parameters can be written to. A reference without a source
    // parameter is refused as well.
    if (Param == nullptr || (Param->FTokenOperator != toINPUTOUTPUT && Param->FTokenOperator != toOUTPUT)) {
      InvalidToken(Target, u"a value cannot be assigned to an INPUT parameter");
    }
  } else if (Target->FTokenType == ttROWCOLUMNREF) {
    const TORVExprToken* Trigger = GetParentTriggerToken(Target);
    // The target may not sit below a trigger token in its own tree. The trigger is then looked for
    // from the object name of the expression as a whole. If neither search finds one, the column
    // reference is not restricted here.
    if (Trigger == nullptr) Trigger = GetParentTriggerToken(SlotOf(Expr().FTokens, ObjectNameSlot));
    if (Trigger != nullptr && Trigger->FTokenOperator != toNONE) {
      // An ERROR trigger follows the rules of a BEFORE trigger. For other times, such as after the
      // operation, Before is false and no row column can be assigned.
      const bool Before = Trigger->FTokenOperator == toBEFORE || Trigger->FTokenOperator == toERROR;
      const int32_t Operation = Trigger->FTokenID;
      const TORVExprToken* Row = Target->FSourceToken;
      bool Allowed = false;
      // The old row can be changed only before a load update. Any other row variable can be
      // changed before an insert, an update, a load update or in a trigger for all operations. For
      // example, assigning to an old column in a BEFORE UPDATE trigger is refused, while a new
      // column there is accepted.
      if (Row != nullptr && Row->FTokenID == OldRowVariableID) {
        Allowed = Before && Operation == TriggerLoadUpdateID;
      } else if (Row != nullptr) {
        Allowed = Before && (Operation == TriggerInsertID || Operation == TriggerUpdateID ||
                             Operation == TriggerAllID || Operation == TriggerLoadUpdateID);
      }
      if (!Allowed) InvalidToken(Target, u"a value cannot be assigned to this column reference");
    }
  }
  // FETCH passes no value when a pair has no column. The target has then been checked for being
  // assignable, and there is nothing to compare it with.
  if (Value == nullptr) return;
  const bool ArrayTarget = Target->FTokenType == ttARRAYREF;
  const bool ArrayValue = Value->FTokenType == ttARRAYREF;
  // Whole arrays go only to whole arrays. An element reference has a token type of its own and
  // counts as a single value here. The error is placed on the side that is not an array.
  if (ArrayTarget != ArrayValue) InvalidToken(ArrayTarget ? Value : Target, u"invalid array assignment");
  if (!ArrayTarget) return;
  const int64_t TargetSize = DeclaredArraySize(Target->FSourceToken);
  const int64_t ValueSize = DeclaredArraySize(Value->FSourceToken);
  // Both sizes must be known, as -1 stands for an unknown one. A target declared with 5 elements
  // refuses a value declared with 10, but accepts one of 5 or fewer, or one whose size cannot be
  // determined.
  if (TargetSize >= 0 && ValueSize >= 0 && TargetSize < ValueSize) {
    InvalidToken(Value, u"maximum array cardinality exceeded");
  }
}

// ---------------------------------------------------------------------------
// Blocks and declarations

namespace {

// Calls OnBlock with every nested block and OnControl with every other
// statement of Block, in the order they run: the statements, the RETURN,
// then the FINALLY or EXCEPTION section.
template <typename B, typename C>
void ForEachBlockStatement(TORVExprToken* Block, B&& OnBlock, C&& OnControl) {
  auto Visit = [&](TORVExprToken* Statement) {
    if (Statement == nullptr) return;
    if (Statement->FTokenType == ttBLOCK) {
      OnBlock(Statement);
    } else {
      OnControl(Statement);
    }
  };
  // Validation and unlocking both use this walk, so they reach the same statements in the same
  // order. A new section of a block that holds statements has to be added to this list to be seen
  // by either.
  for (int32_t Slot : {BlockStatementsSlot, BlockReturnSlot, BlockHandlerSlot}) {
    TORVExprToken* Node = SlotOf(Block, Slot);
    // The RETURN slot holds the statement itself, whereas the other two hold lists. Looping over
    // its arguments would visit the value returned and miss the statement.
    if (Slot == BlockReturnSlot) {
      Visit(Node);
      continue;
    }
    for (int32_t I = 0; Node != nullptr && I < Node->GetNumArguments(); ++I) Visit(Node->GetArgument(I));
  }
}

}  // namespace

void TORVExprValidater::ValidateBlock(TORVExprToken* Block) {
  // Declarations must be done before the statements, which refer to the declared names and need
  // their types.
  ValidateDeclarations(SlotOf(Block, BlockDeclarationsSlot));
  ForEachBlockStatement(
      Block, [this](TORVExprToken* Nested) { ValidateBlock(Nested); },
      [this](TORVExprToken* Control) { ValidateControl(Control); });
}

void TORVExprValidater::UnlockBlock(TORVExprToken* Block) {
  ForEachBlockStatement(
      Block, [this](TORVExprToken* Nested) { UnlockBlock(Nested); },
      [this](TORVExprToken* Control) { UnlockControl(Control); });
}

void TORVExprValidater::ValidateDeclarations(TORVExprToken* Declarations) {
  if (Declarations == nullptr) return;
  const int32_t Count = Declarations->GetNumArguments();
  // Types first, so that a default may use any earlier declaration.
  for (int32_t I = 0; I < Count; ++I) {
    TORVExprToken* Declare = Declarations->GetArgument(I);
    TORVExprToken* Names = SlotOf(Declare, DeclareNamesSlot);
    TORVExprToken* First = SlotOf(Names, FirstItemSlot);
    // The first name decides for the whole declaration. Cursors and statements have no type or
    // default to handle and wait for the second pass. A non-null First also proves that Names is
    // not null, which the loop below depends on.
    if (First == nullptr || !IsVariableDeclaration(First)) continue;
    TORVExprToken* DataType = SlotOf(Declare, DeclareDataTypeSlot);
    if (DataType != nullptr) ValidateDataType(DataType);
    if (First->FTokenType == ttARRAY) {
      // The size must be an integer constant, as DeclaredArraySize evaluates it while validating
      // in order to compare two arrays.
      CheckConstantTypes(SlotOf(Declare, DeclareArraySizeSlot), &TORVExprValidater::CheckIntegerTypes);
    }
    TORVExprToken* Default = SlotOf(Declare, DeclareDefaultSlot);
    // The default is validated once, before the names of its own declaration receive their type,
    // and is then compared with each of those names.
    if (Default != nullptr) ValidateNextToken(Default);
    for (int32_t J = 0; J < Names->GetNumArguments(); ++J) {
      TORVExprToken* Name = Names->GetArgument(J);
      if (Name == nullptr) continue;
      if (DataType != nullptr) Name->AssignType(DataType);
      if (Default != nullptr) CheckArgumentTypes(Default, Name);
    }
  }
  // The second pass looks for duplicates and records the result cursor. Each name is compared only
  // with those declared before it, so of two equal names the second is reported.
  for (int32_t I = 0; I < Count; ++I) {
    TORVExprToken* Declare = Declarations->GetArgument(I);
    TORVExprToken* Names = SlotOf(Declare, DeclareNamesSlot);
    for (int32_t J = 0; Names != nullptr && J < Names->GetNumArguments(); ++J) {
      TORVExprToken* Name = Names->GetArgument(J);
      if (Name == nullptr) continue;
      switch (Name->FTokenType) {
        case ttVARIABLE:
        case ttARRAY:
          CheckForDuplicateVariable(Declarations, Name);
          // A null list makes the check use the parameters of the enclosing routine. The name is
          // not in that list, so it is compared with all of them. A variable in a nested block
          // therefore cannot repeat a parameter, even though it may repeat a variable of an outer
          // block.
          CheckForDuplicateParam(nullptr, Name);
          break;
        case ttCURSOR: {
          CheckForDuplicateCursor(Declarations, Name);
          CheckForDuplicateCursorReturn(Declarations, Name);
          TORVExprToken* Statement = SlotOf(Name, CursorStatementSlot);
          // The statement name belongs to the cursor token and is not in the list of names itself,
          // so it has to be checked from here.
          if (Statement != nullptr) CheckForDuplicateStatement(Declarations, Statement);
          TORVExprToken* Routine = GetParentRoutineToken(Name);
          if (SlotOf(Name, CursorReturnSlot) != nullptr && IsRoutineNode(Routine)) {
            // CheckForDuplicateCursorReturn sees only one list of declarations. This slot belongs
            // to the routine, so it also catches a second result cursor in another block. It must
            // be empty when validation of the routine begins.
            if (SlotOf(Routine, RoutineResultCursorSlot) != nullptr) {
              InvalidToken(Name, FormatString(u"duplicate result cursor declaration %s found", {Name->FName}));
            }
            // The routine is given a new token that refers to the cursor's statement and carries
            // its name, with the cursor's position for messages. The unique_ptr holds it until
            // SetArgument takes it over, so an exception in between does not leak it.
            std::unique_ptr<TORVExprToken> Result(Name->Create());
            Result->FTokenType = ttSTATEMENTREF;
            Result->FSourceToken = Statement;
            Result->AssignPos(Name);
            if (Statement != nullptr) Result->FName = Statement->FName;
            Routine->SetArgument(RoutineResultCursorSlot, Result.release());
          }
          break;
        }
        case ttSTATEMENT:
          CheckForDuplicateStatement(Declarations, Name);
          break;
        default:
          break;
      }
    }
  }
}

void TORVExprValidater::CheckForDuplicateVariable(TORVExprToken* Declarations, TORVExprToken* Name) {
  ForEachEarlierName(Declarations, Name, [&](TORVExprToken* Earlier) {
    if (IsVariableDeclaration(Earlier) && SameString(Earlier->FName, Name->FName)) {
      InvalidToken(Name, FormatString(u"duplicate variable declaration %s found", {Name->FName}));
    }
    return false;
  });
}

void TORVExprValidater::CheckForDuplicateParam(TORVExprToken* Params, TORVExprToken* Param) {
  // ValidateParams passes its own list, ValidateDeclarations passes null. Outside a routine there
  // may be no parameters at all, and the loop then does nothing.
  if (Params == nullptr) Params = SlotOf(GetParentRoutineToken(Param), RoutineParamsSlot);
  for (int32_t I = 0; Params != nullptr && I < Params->GetNumArguments(); ++I) {
    const TORVExprToken* Earlier = Params->GetArgument(I);
    if (Earlier == Param) return;
    if (Earlier != nullptr && SameString(Earlier->FName, Param->FName)) {
      InvalidToken(Param, FormatString(u"duplicate variable declaration %s found", {Param->FName}));
    }
  }
}

void TORVExprValidater::CheckForDuplicateCursor(TORVExprToken* Declarations, TORVExprToken* Cursor) {
  ForEachEarlierName(Declarations, Cursor, [&](TORVExprToken* Earlier) {
    if (Earlier->FTokenType == ttCURSOR && SameString(Earlier->FName, Cursor->FName)) {
      InvalidToken(Cursor, FormatString(u"duplicate cursor declaration %s found", {Cursor->FName}));
    }
    return false;
  });
}

void TORVExprValidater::CheckForDuplicateCursorReturn(TORVExprToken* Declarations, TORVExprToken* Cursor) {
  // A cursor that returns no result cannot conflict, however many others there are.
  if (SlotOf(Cursor, CursorReturnSlot) == nullptr) return;
  ForEachEarlierName(Declarations, Cursor, [&](TORVExprToken* Earlier) {
    if (Earlier->FTokenType == ttCURSOR && SlotOf(Earlier, CursorReturnSlot) != nullptr) {
      InvalidToken(Cursor, FormatString(u"duplicate result cursor declaration %s found", {Cursor->FName}));
    }
    return false;
  });
}

void TORVExprValidater::CheckForDuplicateStatement(TORVExprToken* Declarations, TORVExprToken* StatementName) {
  ForEachEarlierName(Declarations, StatementName, [&](TORVExprToken* Earlier) {
    // A statement name can be declared on its own or as part of a cursor, and both forms share one
    // set of names. A cursor is therefore represented by its statement, which is null when it has
    // none.
    const TORVExprToken* Named = Earlier->FTokenType == ttCURSOR ? SlotOf(Earlier, CursorStatementSlot) : Earlier;
    // A statement held by a cursor is never met as Stop, because only the cursor is in the list.
    // Returning True here ends the search at the owning cursor, so the name is not reported as a
    // duplicate of itself.
    if (Named == StatementName) return true;
    if (Named != nullptr && Named->FTokenType == ttSTATEMENT && SameString(Named->FName, StatementName->FName)) {
      InvalidToken(StatementName, FormatString(u"duplicate statement declaration %s found", {StatementName->FName}));
    }
    return false;
  });
}

// ---------------------------------------------------------------------------
// Control statements

void TORVExprValidater::ValidateControl(TORVExprToken* Control) {
  if (Control->FTokenType != ttCONTROL) return;
  if (TORVValidateMethod Validator = GetControlValidator(Control->FTokenOperator)) (this->*Validator)(Control);
}

// The counterpart of ValidateControl for statements that hold nested blocks, a procedure or a
// database. The nested blocks go back through UnlockBlock, so the whole body is covered by
// recursion. Operators not named here release nothing.
void TORVExprValidater::UnlockControl(TORVExprToken* Control) {
  if (Control->FTokenType != ttCONTROL) return;
  switch (Control->FTokenOperator) {
    case toCALL: {
      TORVExprToken* Procedure = SlotOf(Control, CallProcedureSlot);
      if (Procedure == nullptr) return;
      for (int32_t I = 0; I < Procedure->GetNumArguments(); ++I) UnlockNextToken(Procedure->GetArgument(I));
      EndReadTokenCatalog(Procedure);
      return;
    }
    case toIF:
    case toCASE: {
      // CASE can use the slot of IF because ValidateCASE asserts that the two layouts match.
      TORVExprToken* Lists = SlotOf(Control, IfListsSlot);
      for (int32_t I = 0; Lists != nullptr && I < Lists->GetNumArguments(); ++I) {
        if (TORVExprToken* List = Lists->GetArgument(I)) UnlockBlock(List);
      }
      return;
    }
    case toLOOP:
    case toREPEAT:
      if (TORVExprToken* List = SlotOf(Control, LoopListSlot)) UnlockBlock(List);
      return;
    case toWHILE:
      if (TORVExprToken* List = SlotOf(Control, WhileListSlot)) UnlockBlock(List);
      return;
    case toUSEDB:
      // Releases what UseDatabase took in ValidateUSEDB, through the same slot.
      UnlockDatabase(SlotOf(Control, UseDatabaseSlot));
      return;
    default:
      return;
  }
}

void TORVExprValidater::ValidateRAISE(TORVExprToken* Control) {
  TORVExprToken* Code = SlotOf(Control, RaiseCodeSlot);
  TORVExprToken* Message = SlotOf(Control, RaiseMessageSlot);
  // Both parts are optional, and a RAISE without either of them is accepted as it stands.
  if (Code == nullptr && Message == nullptr) return;
  ValidateNextToken(Code);
  ValidateNextToken(Message);
  if (Code != nullptr) CheckIntegerTypes(Code);
  if (Message != nullptr) CheckStringTypes(Message);
}

void TORVExprValidater::ValidateLOGEVENT(TORVExprToken* Control) {
  TORVExprToken* Value = SlotOf(Control, SetValueSlot);
  if (Value == nullptr) return;
  ValidateNextToken(Value);
  // Shared by the event, log message and status message statements, which accept a BLOB as well as
  // a string.
  CheckStringBlobTypes(Value);
}

void TORVExprValidater::ValidateSETPROGRESS(TORVExprToken* Control) {
  TORVExprToken* Value = SlotOf(Control, SetValueSlot);
  if (Value == nullptr) return;
  ValidateNextToken(Value);
  CheckNumericTypes(Value);
}

void TORVExprValidater::ValidateSETCACHE(TORVExprToken* Control) {
  TORVExprToken* Value = SlotOf(Control, SetValueSlot);
  ValidateNextToken(Value);
  CheckConstantTypes(Value, &TORVExprValidater::CheckIntegerTypes);
}

void TORVExprValidater::ValidateSET(TORVExprToken* Control) {
  for (int32_t I = 0; I < Control->GetNumArguments(); ++I) {
    TORVExprToken* Assignment = Control->GetArgument(I);
    if (Assignment == nullptr) continue;
    TORVExprToken* Target = Assignment->GetLeftToken();
    TORVExprToken* Value = Assignment->GetRightToken();
    if (Target == nullptr || Value == nullptr) continue;
    ValidateNextToken(Target);
    ValidateNextToken(Value);
    // Both sides are validated first, as the comparison needs their types. ValidateTarget comes
    // last and adds the rules that types alone don't express, such as INPUT parameters and array
    // sizes.
    CheckArgumentTypes(Value, Target);
    ValidateTarget(Target, Value);
  }
}

void TORVExprValidater::ValidateIF(TORVExprToken* Control) {
  TORVExprToken* Conditions = SlotOf(Control, IfConditionsSlot);
  for (int32_t I = 0; Conditions != nullptr && I < Conditions->GetNumArguments(); ++I) {
    TORVExprToken* Condition = Conditions->GetArgument(I);
    if (Condition == nullptr) continue;
    ValidateNextToken(Condition);
    CheckBooleanTypes(Condition);
  }
  // Conditions and lists are walked separately and their numbers are not compared, so there can be
  // a list without a condition. An IF with one ELSEIF and an ELSE has two conditions and three
  // lists.
  TORVExprToken* Lists = SlotOf(Control, IfListsSlot);
  for (int32_t I = 0; Lists != nullptr && I < Lists->GetNumArguments(); ++I) {
    if (TORVExprToken* List = Lists->GetArgument(I)) ValidateBlock(List);
  }
}

void TORVExprValidater::ValidateCASE(TORVExprToken* Control) {
  // The options and lists stand where IF keeps its conditions and lists.
  static_assert(CaseOptionsSlot == IfConditionsSlot && CaseListsSlot == IfListsSlot);
  // The options go through the same Boolean check as the conditions of an IF, so each one must be
  // a Boolean expression when it arrives here.
  ValidateIF(Control);
}

void TORVExprValidater::ValidateLOOP(TORVExprToken* Control) {
  if (TORVExprToken* List = SlotOf(Control, LoopListSlot)) ValidateBlock(List);
}

void TORVExprValidater::ValidateREPEAT(TORVExprToken* Control) {
  // The list is validated before the condition, the order in which they run. ValidateWHILE does
  // the reverse for the same reason.
  if (TORVExprToken* List = SlotOf(Control, RepeatListSlot)) ValidateBlock(List);
  if (TORVExprToken* Condition = SlotOf(Control, RepeatConditionSlot)) {
    ValidateNextToken(Condition);
    CheckBooleanTypes(Condition);
  }
}

void TORVExprValidater::ValidateWHILE(TORVExprToken* Control) {
  if (TORVExprToken* Condition = SlotOf(Control, WhileConditionSlot)) {
    ValidateNextToken(Condition);
    CheckBooleanTypes(Condition);
  }
  if (TORVExprToken* List = SlotOf(Control, WhileListSlot)) ValidateBlock(List);
}

void TORVExprValidater::ValidateRETURN(TORVExprToken* Control) { ValidateNextToken(SlotOf(Control, ReturnValueSlot)); }

void TORVExprValidater::ValidateSTARTTRANS(TORVExprToken* Control) {
  TORVExprToken* Tables = SlotOf(Control, StartTransTablesSlot);
  for (int32_t I = 0; Tables != nullptr && I < Tables->GetNumArguments(); ++I) {
    TORVExprToken* Table = Tables->GetArgument(I);
    if (Table == nullptr) continue;
    ValidateNextToken(Table);
    // The tables are given as string expressions and not as references, so only their type is
    // checked here.
    CheckStringTypes(Table);
  }
}

void TORVExprValidater::ValidateUSEDB(TORVExprToken* Control) { UseDatabase(SlotOf(Control, UseDatabaseSlot)); }

void TORVExprValidater::ValidateCALL(TORVExprToken* Control) {
  TORVExprToken* Procedure = SlotOf(Control, CallProcedureSlot);
  if (Procedure == nullptr) return;
  // A routine that calls itself takes its own parameters: it is not in the
  // catalog while it is being defined.
  TORVExprToken* Routine = GetParentRoutineToken(Control);
  // The comparison is by name with the routine that encloses the statement. A match means that the
  // procedure is neither read from the catalog nor bound as a reference.
  const bool Recursive = Routine != nullptr && SameString(Routine->FName, Procedure->FName);
  if (!Recursive) {
    BeginReadTokenCatalog(Procedure);
    BindReference(Procedure, ttPROCREF, true);
  }
  for (int32_t I = 0; I < Procedure->GetNumArguments(); ++I) {
    TORVExprToken* Argument = Procedure->GetArgument(I);
    if (Argument == nullptr) continue;
    ValidateNextToken(Argument);
    // A parameter from the catalog is a new token that this loop must free, whereas one from the
    // enclosing routine still belongs to its tree. Owned is filled only in the first case, and
    // Param serves both.
    std::unique_ptr<TORVExprToken> Owned;
    TORVExprToken* Param = nullptr;
    if (Recursive) {
      Param = GetRoutineParamToken(Routine, I);
    } else {
      Owned.reset(GetProcedureParamToken(Procedure->FName, I));
      Param = Owned.get();
    }
    // Finds surplus arguments: for a procedure with two parameters, the third argument asks for
    // index 2, gets null and is reported. InvalidToken must not return here, as the comparison
    // below needs a parameter.
    if (Param == nullptr) InvalidToken(Argument, u"invalid number of parameters specified");
    CheckArgumentTypes(Argument, Param);
  }
  ProcedureFound(Procedure);
}

void TORVExprValidater::ValidateEXECUTEIMMEDIATE(TORVExprToken* Control) {
  TORVExprToken* Text = SlotOf(Control, ExecuteStatementSlot);
  if (Text != nullptr) {
    ValidateNextToken(Text);
    CheckStringTypes(Text);
  }
  TORVExprToken* Using = SlotOf(Control, ExecuteUsingSlot);
  // The statement is an expression whose text need not be known yet, so there are no parameter
  // types to compare the USING values with.
  for (int32_t I = 0; Using != nullptr && I < Using->GetNumArguments(); ++I) ValidateNextToken(Using->GetArgument(I));
}

void TORVExprValidater::ValidatePREPARE(TORVExprToken* Control) {
  ValidateNextToken(SlotOf(Control, PrepareStatementSlot));
  if (TORVExprToken* Text = SlotOf(Control, PrepareTextSlot)) {
    ValidateNextToken(Text);
    CheckStringTypes(Text);
  }
}

void TORVExprValidater::ValidateEXECUTE(TORVExprToken* Control) {
  // EXECUTE names its slots after a statement and OPEN after a cursor. The assertion stops the
  // build if the two layouts ever drift apart, since this method reads both through the names of
  // EXECUTE.
  static_assert(ExecuteStatementSlot == CursorRefSlot && ExecuteUsingSlot == OpenUsingSlot);
  ValidateNextToken(SlotOf(Control, ExecuteStatementSlot));
  TORVExprToken* Using = SlotOf(Control, ExecuteUsingSlot);
  for (int32_t I = 0; Using != nullptr && I < Using->GetNumArguments(); ++I) ValidateNextToken(Using->GetArgument(I));
}

void TORVExprValidater::ValidateCLOSE(TORVExprToken* Control) { ValidateNextToken(SlotOf(Control, CursorRefSlot)); }

void TORVExprValidater::ValidateFETCH(TORVExprToken* Control) {
  TORVExprToken* Orientation = SlotOf(Control, FetchOrientationSlot);
  // Only ABSOLUTE and RELATIVE have their value checked, which must be an integer. Other
  // orientations are passed over.
  if (Orientation != nullptr &&
      (Orientation->FTokenID == FetchAbsoluteID || Orientation->FTokenID == FetchRelativeID)) {
    if (TORVExprToken* Value = SlotOf(Orientation, FetchOrientationValueSlot)) {
      ValidateNextToken(Value);
      CheckIntegerTypes(Value);
    }
  }
  ValidateNextToken(SlotOf(Control, FetchCursorSlot));
  TORVExprToken* Pairs = SlotOf(Control, FetchPairsSlot);
  for (int32_t I = 0; Pairs != nullptr && I < Pairs->GetNumArguments(); ++I) {
    TORVExprToken* Pair = Pairs->GetArgument(I);
    if (Pair == nullptr) continue;
    TORVExprToken* Column = Pair->GetLeftToken();
    TORVExprToken* Target = Pair->GetRightToken();
    if (Column != nullptr) {
      ValidateNextToken(Column);
      CheckStringTypes(Column);
    }
    // The error is placed on the column when there is one, otherwise on the pair. InvalidToken has
    // to leave the method here, because ValidateTarget reads the target without a null test.
    if (Target == nullptr) {
      InvalidToken(Column != nullptr ? Column : Pair,
                   u"the number of FETCH target variables does not match the "
                   u"number of columns");
    }
    ValidateNextToken(Target);
    // Column is a string that names the column, so its type says nothing about the value fetched,
    // and CheckArgumentTypes is not used as it is in SET. Passing it as the value still makes
    // ValidateTarget refuse a whole array as the target.
    ValidateTarget(Target, Column);
  }
}

void TORVExprValidater::ValidateINSERTCURSOR(TORVExprToken* Control) {
  ValidateNextToken(SlotOf(Control, CursorRefSlot));
  TORVExprToken* Pairs = SlotOf(Control, CursorPairsSlot);
  for (int32_t I = 0; Pairs != nullptr && I < Pairs->GetNumArguments(); ++I) {
    TORVExprToken* Pair = Pairs->GetArgument(I);
    if (Pair == nullptr) continue;
    TORVExprToken* Column = Pair->GetLeftToken();
    TORVExprToken* Value = Pair->GetRightToken();
    if (Column != nullptr) {
      ValidateNextToken(Column);
      CheckStringTypes(Column);
    }
    // A column without a value means that the two lists differ in length: three columns with two
    // values leave the third pair without its right side.
    if (Value == nullptr) {
      InvalidToken(Column != nullptr ? Column : Pair,
                   u"the number of INSERT values does not match the number of columns");
    }
    // The value is validated but not compared with a type, since the column is known only by a
    // string expression.
    ValidateNextToken(Value);
  }
}

void TORVExprValidater::ValidateUPDATECURSOR(TORVExprToken* Control) {
  ValidateNextToken(SlotOf(Control, CursorRefSlot));
  TORVExprToken* Pairs = SlotOf(Control, CursorPairsSlot);
  for (int32_t I = 0; Pairs != nullptr && I < Pairs->GetNumArguments(); ++I) {
    TORVExprToken* Pair = Pairs->GetArgument(I);
    if (Pair == nullptr) continue;
    if (TORVExprToken* Column = Pair->GetLeftToken()) {
      // As for an insert, the column is a string expression, so the value is validated without
      // comparing it with the column's type.
      ValidateNextToken(Column);
      CheckStringTypes(Column);
    }
    ValidateNextToken(Pair->GetRightToken());
  }
}

}  // namespace orv
