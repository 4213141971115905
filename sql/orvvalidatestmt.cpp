// Statements: the data changes bind their target table and check what they
// write against its columns; definitions and administration statements
// check that their settings are literal constants of the right type, and
// definitions of routines and views validate the routine or query they hold.
#include <initializer_list>
#include <memory>

#include "base/orverror.h"
#include "sql/orvcompiledexpr.h"
#include "sql/orvroutineslots.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "sql/orvvalidater.h"

namespace orv {

namespace {

// The lowest error code a user-defined error may carry; lower codes are
// the engine's own.
constexpr int64_t MinUserErrorCode = 10000;

// Restores the direction of new dynamic parameters however a validation
// ends.
class TParamOperatorScope {
 public:
  // The direction holds for the dynamic parameters declared while this object lives, so its place
  // in a function marks where the change of direction begins.
  TParamOperatorScope(TORVExprValidater& Validater, TORVTokenOperator Operator) : FValidater(Validater) {
    FValidater.SetParamOperator(Operator);
  }
  // Goes back to toINPUT, the direction Initialize sets, and not to a saved value; the scope
  // therefore fits only where the direction was toINPUT before it.
  ~TParamOperatorScope() { FValidater.SetParamOperator(toINPUT); }
  // A copy would reset the direction when it was destroyed, while the first scope was still meant
  // to hold.
  TParamOperatorScope(const TParamOperatorScope&) = delete;
  TParamOperatorScope& operator=(const TParamOperatorScope&) = delete;

 private:
  TORVExprValidater& FValidater;
};

// The target table of a data change, or nil.
TORVExprToken* DmlTable(const TORVExprToken* Query) { return SlotOf(SlotOf(Query, DmlTableSlot), FirstItemSlot); }

}  // namespace

// Operators left out here keep a null entry, which ValidateStatement takes to mean that there is
// nothing to check.
void TORVExprValidater::BuildStatementsTable(TTables& Tables) {
  Tables.Statements.fill(nullptr);
  // The index is not checked: Operator must belong to the statement group, at or after
  // FirstStatementOperator and within the table.
  auto Set = [&Tables](TORVTokenOperator Operator, TORVValidateMethod Method) {
    Tables.Statements[static_cast<size_t>(Operator - FirstStatementOperator)] = Method;
  };
  Set(toINSERT, &TORVExprValidater::ValidateINSERT);
  Set(toUPDATE, &TORVExprValidater::ValidateUPDATE);
  Set(toDELETE, &TORVExprValidater::ValidateDELETE);
  Set(toCREATE, &TORVExprValidater::ValidateCREATE);
  Set(toALTER, &TORVExprValidater::ValidateALTER);
  Set(toENABLE, &TORVExprValidater::ValidateENABLE);
  Set(toBACKUPDB, &TORVExprValidater::ValidateBACKUPDB);
  // SAVE UPDATES can share this validator because its description and compression sit in the same
  // slots; a static_assert in ValidateBACKUPDB holds that.
  Set(toSAVEDBUPDATES, &TORVExprValidater::ValidateBACKUPDB);
  Set(toCOMPAREDB, &TORVExprValidater::ValidateCOMPAREDB);
  Set(toMIGRATEDB, &TORVExprValidater::ValidateMIGRATEDB);
  Set(toIMPORTTABLE, &TORVExprValidater::ValidateIMPORTTABLE);
  Set(toEXPORTTABLE, &TORVExprValidater::ValidateIMPORTTABLE);
  Set(toRESET, &TORVExprValidater::ValidateRESET);
  Set(toDISCONNECTSESSION, &TORVExprValidater::ValidateDISCONNECTSESSION);
  Set(toREMOVESESSION, &TORVExprValidater::ValidateDISCONNECTSESSION);
}

// Finds the validator by the statement's operator and runs it on this object; a statement without
// one passes unchanged.
void TORVExprValidater::ValidateStatement(TORVExprToken* Statement) {
  if (TORVValidateMethod Validator = GetStatementValidator(Statement->FTokenOperator)) {
    (this->*Validator)(Statement);
  }
}

// Releases what the matching validator acquired. It may run after a validation that stopped
// halfway, so each part is looked up again and skipped when it is absent.
void TORVExprValidater::UnlockStatement(TORVExprToken* Statement) {
  switch (Statement->FTokenOperator) {
    case toCREATE:
    case toALTER:
      switch (Statement->FTokenID) {
        case dokFunction:
        case dokJob:
        case dokProcedure:
        case dokTrigger:
          // The routine itself stands in the name slot. A node there that is no routine was not
          // validated as one either, so there is nothing to unlock.
          if (TORVExprToken* Routine = SlotOf(Statement, ObjectNameSlot); IsRoutineNode(Routine)) {
            UnlockRoutine(Routine);
          }
          return;
        case dokTable:
          // A table has something to release only when it is defined from a query, the one form
          // for which ValidateCREATE calls ValidateQuery.
          if (TORVExprToken* Query = SlotOf(SlotOf(Statement, TableAsSlot), TableAsQuerySlot)) UnlockQuery(Query);
          return;
        case dokView:
          if (TORVExprToken* Query = SlotOf(Statement, ViewQuerySlot)) UnlockQuery(Query);
          return;
        default:
          return;
      }
    case toINSERT:
    case toUPDATE:
    case toDELETE: {
      TORVExprToken* Query = SlotOf(Statement, DmlQuerySlot);
      if (TORVExprToken* Table = DmlTable(Query)) {
        // ReduceWhere may have moved conditions out of WHERE into the target table's own clause,
        // so unlocking the WHERE clause alone would miss them.
        for (int32_t Slot : {TableRefConditionsSlot, TableRefJoinsSlot}) {
          TORVExprToken* Clause = SlotOf(Table, Slot);
          for (int32_t I = 0; Clause != nullptr && I < Clause->GetNumArguments(); ++I) {
            UnlockNextToken(Clause->GetArgument(I));
          }
        }
        // Ends the catalog read that ValidateINSERT or BindDmlTable began on this same table node.
        EndReadTokenCatalog(Table);
      }
      if (TORVExprToken* Source = SlotOf(Query, DmlSourceQuerySlot)) UnlockQuery(Source);
      // What is left is an INSERT's rows or an UPDATE's values, and the part of WHERE that stayed
      // in place.
      for (int32_t Slot : {DmlValuesSlot, DmlWhereSlot}) {
        TORVExprToken* Clause = SlotOf(Query, Slot);
        for (int32_t I = 0; Clause != nullptr && I < Clause->GetNumArguments(); ++I) {
          UnlockNextToken(Clause->GetArgument(I));
        }
      }
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Data changes

namespace {

// The parameters of a data change are declared from its start.
void StartParameters(TORVExprToken* Query) {
  TORVExprToken* Params = SlotOf(Query, DmlParametersSlot);
  // A position of -1 marks a parameter list that has not been started; any other position is kept.
  if (Params != nullptr && Params->FPosition == -1) Params->FPosition = 0;
}

}  // namespace

// Settles the column list first, since it fixes both the number and the types of the values, then
// checks either the source query or the VALUES rows against it, position by position.
void TORVExprValidater::ValidateINSERT(TORVExprToken* Statement) {
  TORVExprToken* Query = SlotOf(Statement, DmlQuerySlot);
  TORVExprToken* Table = DmlTable(Query);
  if (Table == nullptr) return;
  StartParameters(Query);
  // The read begins before the name is bound, so the lookup in BindReference falls within it;
  // UnlockStatement ends it.
  BeginReadTokenCatalog(Table);
  BindReference(Table, ttTABLEREF, true);
  TORVExprToken* Columns = SlotOf(Query, DmlColumnsSlot);
  // An INSERT without a column list gets an empty clause, so that the code below has one place to
  // read columns from and ExpandAllInsertColumns has a node to fill. The unique_ptr frees the
  // clause if a step before the hand-over raises; afterwards the query holds it and Columns still
  // points to it.
  if (Columns == nullptr) {
    std::unique_ptr<TORVExprToken> Clause(Query->Create());
    Clause->FTokenType = ttCLAUSE;
    Clause->AssignPos(Table);
    Columns = Clause.get();
    Query->SetArgument(DmlColumnsSlot, Clause.release());
  }
  // Listed columns are validated before the empty case is handled, so the columns that
  // ExpandAllInsertColumns adds are not walked by this loop.
  for (int32_t I = 0; I < Columns->GetNumArguments(); ++I) ValidateNextToken(Columns->GetArgument(I));
  if (Columns->GetNumArguments() == 0) ExpandAllInsertColumns(Table, Columns);
  // Must be read after the expansion: for an INSERT without a list the count would otherwise be 0
  // and a row of values would be refused.
  const int32_t ColumnCount = Columns->GetNumArguments();
  const TORVString Mismatch = u"the number of INSERT values does not match the number of columns";
  if (TORVExprToken* Source = SlotOf(Query, DmlSourceQuerySlot)) {
    ValidateQuery(Source, true);
    TORVExprToken* Select = SlotOf(Source, QuerySelectSlot);
    // Hidden columns that validation added to the query do not count. With three target columns, a
    // query showing three columns and carrying a hidden one for its ordering passes, while one
    // showing two is refused at its select clause.
    if (Select == nullptr || GetSelectColumnCount(Select) != ColumnCount)
      InvalidToken(Select ? Select : Source, Mismatch);
    // Pairing by index relies on AddSelectColumn appending hidden columns, which leaves the
    // visible ones at the front.
    for (int32_t I = 0; I < ColumnCount; ++I) CheckArgumentTypes(Select->GetArgument(I), Columns->GetArgument(I));
    return;
  }
  // Starts after the branch for a source query, so parameters inside such a query keep the
  // direction they had, while those in the VALUES rows are declared as input and output.
  TParamOperatorScope Direction(*this, toINPUTOUTPUT);
  TORVExprToken* Rows = SlotOf(Query, DmlValuesSlot);
  for (int32_t I = 0; Rows != nullptr && I < Rows->GetNumArguments(); ++I) {
    TORVExprToken* Row = Rows->GetArgument(I);
    if (Row == nullptr) continue;
    CheckTokenType(Row, {ttROWVALUE});
    ValidateNextToken(Row);
    // The count is compared before the types, which keeps J inside both lists below. With two
    // target columns, VALUES (1, 2), (3) passes its first row and is refused at the second.
    if (Row->GetNumArguments() != ColumnCount) InvalidToken(Row, Mismatch);
    for (int32_t J = 0; J < ColumnCount; ++J) CheckArgumentTypes(Row->GetArgument(J), Columns->GetArgument(J));
  }
}

namespace {

// Binds the target table of an UPDATE or DELETE.
void BindDmlTable(TORVExprValidater& Validater, TORVExprToken* Table) {
  // The same order as in ValidateINSERT: the catalog read is open before the name is looked up,
  // and UnlockStatement closes it.
  Validater.BeginReadTokenCatalog(Table);
  Validater.BindReference(Table, ttTABLEREF, true);
}

}  // namespace

// Binds the table, checks each assignment, then leaves the WHERE clause to ValidateDELETE. The
// table must be bound first because the column references are resolved against it.
void TORVExprValidater::ValidateUPDATE(TORVExprToken* Statement) {
  TORVExprToken* Query = SlotOf(Statement, DmlQuerySlot);
  TORVExprToken* Table = DmlTable(Query);
  if (Table == nullptr) return;
  StartParameters(Query);
  BindDmlTable(*this, Table);
  TORVExprToken* Columns = SlotOf(Query, DmlColumnsSlot);
  TORVExprToken* Values = SlotOf(Query, DmlValuesSlot);
  for (int32_t I = 0; Columns != nullptr && I < Columns->GetNumArguments(); ++I) {
    TORVExprToken* Column = Columns->GetArgument(I);
    if (Column == nullptr) continue;
    ValidateNextToken(Column);
    // The target may be a row, as in (A, B) = (1, 2). It counts as one position in both lists, and
    // each of its members must be a column.
    if (Column->FTokenType == ttROWVALUE) {
      CheckRowValueTokenTypes(Column, {ttCOLUMNREF});
    } else {
      CheckTokenType(Column, {ttCOLUMNREF});
    }
    TORVExprToken* Value = SlotOf(Values, I);
    if (Value == nullptr) continue;
    ValidateNextToken(Value);
    CheckArgumentTypes(Value, Column);
  }
  // The operator is still toUPDATE, which makes ValidateDELETE skip the binding done above.
  ValidateDELETE(Statement);
}

// Also handles the WHERE clause of an UPDATE, so the part before the condition runs for a DELETE
// alone.
void TORVExprValidater::ValidateDELETE(TORVExprToken* Statement) {
  TORVExprToken* Query = SlotOf(Statement, DmlQuerySlot);
  TORVExprToken* Table = DmlTable(Query);
  if (Table == nullptr) return;
  // For an UPDATE the table is bound already; doing it again would begin a second catalog read,
  // while UnlockStatement ends one.
  if (Statement->FTokenOperator == toDELETE) {
    StartParameters(Query);
    BindDmlTable(*this, Table);
  }
  TORVExprToken* Where = SlotOf(Query, DmlWhereSlot);
  if (TORVExprToken* Condition = SlotOf(Where, ClauseValueSlot)) {
    // The condition is a filter: its Boolean operands become comparisons.
    const bool Transform = FTransformBooleans;
    // The setting belongs to the whole validater, and it is put back on both ways out so that it
    // does not leak into whatever is validated next. With it on, WHERE Flag becomes WHERE Flag =
    // TRUE.
    FTransformBooleans = true;
    try {
      ValidateNextToken(Condition);
    } catch (...) {
      FTransformBooleans = Transform;
      throw;
    }
    FTransformBooleans = Transform;
    // Checked after the walk, because only then does the condition have its final type, rewritten
    // operands included.
    CheckBooleanTypes(Condition);
    // The result is stored back as the clause's value since it need not be the node passed in;
    // Condition is not used after this line.
    Where->SetArgument(0, RemoveNots(Condition, false));
    // As in a query: what concerns the target table alone becomes its own
    // condition, which its navigator can serve.
    ReduceWhere(Query);
  }
  // Runs after ReduceWhere, which can leave several conditions in the table's list: A = 1 and B =
  // 2 moved there one by one end up as a single AND. An UPDATE or DELETE without WHERE passes
  // through here too.
  ConsolidateWhere(Query);
}

// ---------------------------------------------------------------------------
// Definitions

namespace {

// The slots of a definition that must hold constants of one kind.
struct TConstantSlots {
  // These lists do not own their numbers, which live until the call that was given the braces
  // ends; a copy of this struct kept longer would dangle.
  std::initializer_list<int32_t> Strings;
  std::initializer_list<int32_t> Integers;
  std::initializer_list<int32_t> Numerics;
  std::initializer_list<int32_t> Dates;
  std::initializer_list<int32_t> Times;
};

}  // namespace

// Chooses the checks by the kind of object, for CREATE and ALTER alike. Most kinds just name the
// slots whose constants need a type; routines, views, triggers and tables also validate the code,
// query or definitions they hold.
void TORVExprValidater::ValidateCREATE(TORVExprToken* Statement) {
  // The braces at each call are read in the order of the struct: strings, integers, numerics,
  // dates, times. A number in the wrong group compiles and checks the setting against the wrong
  // type. Slots that are empty pass.
  auto Constants = [this, Statement](const TConstantSlots& Slots) {
    for (int32_t Slot : Slots.Strings)
      CheckConstantTypes(SlotOf(Statement, Slot), &TORVExprValidater::CheckStringTypes);
    for (int32_t Slot : Slots.Integers) {
      CheckConstantTypes(SlotOf(Statement, Slot), &TORVExprValidater::CheckIntegerTypes);
    }
    for (int32_t Slot : Slots.Numerics) {
      CheckConstantTypes(SlotOf(Statement, Slot), &TORVExprValidater::CheckNumericTypes);
    }
    for (int32_t Slot : Slots.Dates) CheckConstantTypes(SlotOf(Statement, Slot), &TORVExprValidater::CheckDateTypes);
    for (int32_t Slot : Slots.Times) CheckConstantTypes(SlotOf(Statement, Slot), &TORVExprValidater::CheckTimeTypes);
  };
  // When the name slot holds no routine, the definition's settings are still checked but there is
  // no body to validate.
  auto Routine = [this, Statement] {
    if (TORVExprToken* Name = SlotOf(Statement, ObjectNameSlot); IsRoutineNode(Name)) ValidateRoutine(Name);
  };
  switch (Statement->FTokenID) {
    case dokDatabase:
      Constants({{DatabasePathSlot, DatabaseDescriptionSlot, DatabaseAttributesSlot}, {}, {}, {}, {}});
      return;
    case dokFunction:
    case dokProcedure:
      Routine();
      // Versions go in the numeric group, not the integer one, so 2 and 1.05 are both accepted.
      Constants({{StoredRoutineDescriptionSlot, StoredRoutineAttributesSlot}, {}, {StoredRoutineVersionSlot}, {}, {}});
      return;
    case dokIndex:
      Constants({{IndexDescriptionSlot}, {}, {}, {}, {}});
      return;
    case dokTextIndex:
      Constants({{IndexDescriptionSlot}, {IndexWordLengthSlot}, {}, {}, {}});
      return;
    case dokJob:
      Routine();
      Constants({{JobCategorySlot, JobDescriptionSlot, JobAttributesSlot},
                 {JobDayOfMonthSlot, JobIntervalSlot},
                 {JobVersionSlot},
                 {JobFromSlot, JobToSlot},
                 {JobBetweenSlot, JobAndSlot}});
      return;
    case dokStore:
      Constants({{StorePathSlot, StoreAddressSlot, StoreHostSlot, StoreServiceSlot, StorePasswordSlot,
                  StoreSignatureSlot, StoreEncryptionPasswordSlot, StoreDescriptionSlot, StoreAttributesSlot},
                 {},
                 {},
                 {},
                 {}});
      return;
    case dokMigrator:
    case dokWordGenerator:
      Constants({{ModuleDescriptionSlot}, {}, {}, {}, {}});
      return;
    case dokModule:
      Constants({{ModulePathSlot, ModuleDescriptionSlot}, {}, {}, {}, {}});
      return;
    case dokRole:
      Constants({{RoleDescriptionSlot, RoleAttributesSlot}, {}, {}, {}, {}});
      return;
    case dokUser:
      Constants({{UserPasswordSlot, UserDescriptionSlot, UserAttributesSlot}, {}, {}, {}, {}});
      return;
    case dokTextFilter:
      // The filter's type is checked for CREATE alone; ALTER goes straight to the description.
      if (Statement->FTokenOperator == toCREATE) Constants({{TextFilterTypeSlot}, {}, {}, {}, {}});
      Constants({{TextFilterDescriptionSlot}, {}, {}, {}, {}});
      return;
    case dokTrigger:
      // A trigger's condition is a full expression, not a constant. Unlike the WHERE of a DELETE,
      // it is walked here without turning FTransformBooleans on.
      if (TORVExprToken* Condition = SlotOf(SlotOf(Statement, TriggerConditionSlot), ClauseValueSlot)) {
        ValidateNextToken(Condition);
        CheckBooleanTypes(Condition);
      }
      Routine();
      Constants({{TriggerDescriptionSlot}, {}, {}, {}, {}});
      return;
    case dokView:
      // False keeps the session's temporary tables and views out of the FROM clause of a view.
      if (TORVExprToken* Query = SlotOf(Statement, ViewQuerySlot)) ValidateQuery(Query, false);
      Constants({{ViewDescriptionSlot, ViewAttributesSlot}, {}, {ViewVersionSlot}, {}, {}});
      return;
    case dokTable:
      if (TORVExprToken* Query = SlotOf(SlotOf(Statement, TableAsSlot), TableAsQuerySlot)) {
        ValidateQuery(Query, true);
        const TORVExprToken* Items = SlotOf(Statement, TableDefinitionsSlot);
        TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
        // Column definitions beside the query are optional, but when given they must match its
        // visible columns in number: two definitions over a query of three columns are refused at
        // the first select column.
        if (Items != nullptr && Items->GetNumArguments() > 0 && Select != nullptr &&
            Items->GetNumArguments() != GetSelectColumnCount(Select)) {
          TORVExprToken* First = SlotOf(Select, FirstItemSlot);
          InvalidToken(First != nullptr ? First : Query,
                       u"the number of query columns does not match the number "
                       u"of defined columns for the table");
        }
        return;
      }
      ValidateTableOperations(Statement);
      ValidateTableExtensions(Statement);
      return;
    default:
      return;
  }
}

// Both statements keep their settings in the same slots; where they differ, the code looks at the
// operator of the statement or of the single definition item.
void TORVExprValidater::ValidateALTER(TORVExprToken* Statement) { ValidateCREATE(Statement); }

namespace {

// An absent value is no identity, so callers need not test for null.
bool IsIdentity(const TORVExprToken* Value) {
  return Value != nullptr && (Value->FTokenOperator == toIDENTITY || Value->FTokenOperator == toDEFAULTIDENTITY);
}

}  // namespace

// Walks the definition items of a CREATE or ALTER TABLE. A full column or constraint goes through
// the helpers below, while an item that changes one property has just that property checked.
void TORVExprValidater::ValidateTableOperations(TORVExprToken* Statement) {
  // ERROR CODE and MESSAGE of NOT NULL and of constraints.
  auto ErrorClause = [this](TORVExprToken* Clause) {
    TORVExprToken* Code = SlotOf(Clause, ErrorCodeSlot);
    CheckConstantTypes(Code, &TORVExprValidater::CheckIntegerTypes);
    int64_t Value = 0;
    // The type check above lets any integer constant through, so the value is tested here: 9999 is
    // refused and 10000 passes. A constant that does not read as a 64-bit integer is refused as
    // well.
    if (Code != nullptr && (!ConstantInteger(Code, Value) || Value < MinUserErrorCode)) {
      // The message spells the limit out as text, so it has to be changed together with
      // MinUserErrorCode.
      InvalidToken(Code, FormatString(u"an invalid error code was specified, the "
                                      u"error code must be greater than or equal "
                                      u"to %s",
                                      {u"10000"}));
    }
    CheckConstantTypes(SlotOf(Clause, ErrorMessageSlot), &TORVExprValidater::CheckStringTypes);
  };
  auto Constraint = [&](TORVExprToken* Item) {
    ErrorClause(SlotOf(Item, ConstraintErrorSlot));
    CheckConstantTypes(SlotOf(Item, ConstraintDescriptionSlot), &TORVExprValidater::CheckStringTypes);
  };
  auto Column = [&](TORVExprToken* Item) {
    TORVExprToken* DataType = SlotOf(Item, ColumnDataTypeSlot);
    if (DataType != nullptr) {
      // ValidateDataType completes the length, scale and collation, so it must come before the
      // column takes the type over; the identity check below then reads the type from the column.
      ValidateDataType(DataType);
      Item->AssignType(DataType);
    }
    CheckConstantTypes(SlotOf(SlotOf(Item, ColumnCompressionSlot), ClauseValueSlot),
                       &TORVExprValidater::CheckIntegerTypes);
    TORVExprToken* Value = SlotOf(Item, ColumnValueSlot);
    // Another kind of value is left alone here: default and computed expressions are validated as
    // expressions of their own, with the column's type as the required one.
    if (IsIdentity(Value)) {
      // Tests the column itself, so an identity on a VARCHAR column is refused before its start
      // and increment are looked at.
      CheckIntegerTypes(Item);
      CheckConstantTypes(SlotOf(Value, IdentityStartSlot), &TORVExprValidater::CheckIntegerTypes);
      CheckConstantTypes(SlotOf(Value, IdentityIncrementSlot), &TORVExprValidater::CheckIntegerTypes);
    }
    ErrorClause(SlotOf(Item, ColumnRequiredSlot));
    TORVExprToken* Constraints = SlotOf(Item, ColumnConstraintsSlot);
    for (int32_t I = 0; Constraints != nullptr && I < Constraints->GetNumArguments(); ++I) {
      if (TORVExprToken* Each = Constraints->GetArgument(I)) Constraint(Each);
    }
    CheckConstantTypes(SlotOf(Item, ColumnDescriptionSlot), &TORVExprValidater::CheckStringTypes);
    CheckConstantTypes(SlotOf(Item, ColumnPositionSlot), &TORVExprValidater::CheckIntegerTypes);
  };
  TORVExprToken* Items = SlotOf(Statement, TableDefinitionsSlot);
  for (int32_t I = 0; Items != nullptr && I < Items->GetNumArguments(); ++I) {
    TORVExprToken* Item = Items->GetArgument(I);
    TORVExprToken* Element = SlotOf(Item, DefinitionItemSlot);
    if (Element == nullptr) continue;
    // A full definition is either an added element that is not a table, or an altered element with
    // no operator of its own. ADD of a column therefore goes to Column, while ALTER with
    // toMOVECOLUMN falls through to the switch.
    const bool Definition = (Item->FTokenOperator == toADD && Element->FTokenType != ttTABLE) ||
                            (Item->FTokenOperator == toALTER && Element->FTokenOperator == toNONE);
    if (Definition) {
      if (Element->FTokenType == ttCOLUMN) Column(Element);
      if (Element->FTokenType == ttCONSTRAINT) Constraint(Element);
      continue;
    }
    // Items that are neither added nor altered hold nothing to check here.
    if (Item->FTokenOperator != toALTER) continue;
    switch (Element->FTokenOperator) {
      case toMOVECOLUMN:
        CheckConstantTypes(SlotOf(Element, ColumnPositionSlot), &TORVExprValidater::CheckIntegerTypes);
        break;
      case toRESTARTIDENTITY:
        CheckConstantTypes(SlotOf(Element, ColumnRestartSlot), &TORVExprValidater::CheckIntegerTypes);
        break;
      case toSETDESC:
        // The description of a constraint and that of a column sit in different slots, so the kind
        // of element decides which one is read.
        CheckConstantTypes(
            SlotOf(Element, Element->FTokenType == ttCONSTRAINT ? ConstraintSetDescriptionSlot : ColumnDescriptionSlot),
            &TORVExprValidater::CheckStringTypes);
        break;
      default:
        break;
    }
  }
}

// Checks the types of the table's settings, not their ranges: a size has to be an integer
// constant, but its value is not judged here.
void TORVExprValidater::ValidateTableExtensions(TORVExprToken* Statement) {
  for (int32_t Slot : {TableDescriptionSlot, TableAttributesSlot}) {
    CheckConstantTypes(SlotOf(Statement, Slot), &TORVExprValidater::CheckStringTypes);
  }
  CheckConstantTypes(SlotOf(Statement, TableVersionSlot), &TORVExprValidater::CheckNumericTypes);
  for (int32_t Slot :
       {TableIndexPageSizeSlot, TableBlobBlockSizeSlot, TablePublishBlockSizeSlot, TablePublishCompressionSlot,
        TableMaxRowBufferSlot, TableMaxIndexBufferSlot, TableMaxBlobBufferSlot, TableMaxPublishBufferSlot}) {
    CheckConstantTypes(SlotOf(Statement, Slot), &TORVExprValidater::CheckIntegerTypes);
  }
}

// ---------------------------------------------------------------------------
// Administration

void TORVExprValidater::ValidateENABLE(TORVExprToken* Statement) {
  if (Statement->FTokenID != dokStatementLogging) return;
  // Either bound may be left out, and the two are not compared with each other.
  for (int32_t Slot : {EnableLoggingMinimumSlot, EnableLoggingMaximumSlot}) {
    TORVExprToken* Value = SlotOf(Statement, Slot);
    if (Value == nullptr) continue;
    ValidateNextToken(Value);
    CheckConstantTypes(Value, &TORVExprValidater::CheckIntegerTypes);
  }
}

void TORVExprValidater::ValidateBACKUPDB(TORVExprToken* Statement) {
  // Both statements are read through the Backup slot numbers below; should the two layouts drift
  // apart, the build stops here.
  static_assert(BackupDescriptionSlot == SaveUpdatesDescriptionSlot &&
                BackupCompressionSlot == SaveUpdatesCompressionSlot);
  CheckConstantTypes(SlotOf(Statement, BackupDescriptionSlot), &TORVExprValidater::CheckStringTypes);
  CheckConstantTypes(SlotOf(Statement, BackupCompressionSlot), &TORVExprValidater::CheckIntegerTypes);
}

namespace {

// A constant string that must hold at least one character.
void CheckNonEmptyString(TORVExprValidater& Validater, TORVExprToken* Value, const TORVString& Reason) {
  // An absent value passes, so the rule concerns a setting that was written but left empty.
  if (Value == nullptr) return;
  Validater.CheckConstantTypes(Value, &TORVExprValidater::CheckStringTypes);
  // Tested after the type check, when the node is known to be a string constant and its text can
  // be judged.
  if (Value->FTokenConstant.empty()) Validater.InvalidToken(Value, Reason);
}

}  // namespace

void TORVExprValidater::ValidateCOMPAREDB(TORVExprToken* Statement) {
  CheckNonEmptyString(*this, SlotOf(Statement, CompareTermCharSlot),
                      u"the statement termination character cannot be empty");
}

void TORVExprValidater::ValidateMIGRATEDB(TORVExprToken* Statement) {
  TORVExprToken* Params = SlotOf(Statement, MigrateParamsSlot);
  for (int32_t I = 0; Params != nullptr && I < Params->GetNumArguments(); ++I) {
    const TORVExprToken* Param = Params->GetArgument(I);
    if (Param == nullptr) continue;
    // A parameter's value stands on its right side and may be a constant of any type, so only the
    // kind of token is checked.
    if (TORVExprToken* Value = Param->GetRightToken()) CheckTokenType(Value, {ttCONST});
  }
}

void TORVExprValidater::ValidateIMPORTTABLE(TORVExprToken* Statement) {
  CheckNonEmptyString(*this, SlotOf(Statement, ImportDelimiterSlot), u"the delimiter character cannot be empty");
  CheckNonEmptyString(*this, SlotOf(Statement, ImportQuoteSlot), u"the quote character cannot be empty");
  // The formatting slots: DATE FORMAT, TIME FORMAT (its AM and PM literals
  // as its slots), DECIMAL CHAR, and the clause of the Boolean literals.
  TORVExprToken* DateFormat = SlotOf(Statement, ImportDateFormatSlot);
  TORVExprToken* TimeFormat = SlotOf(Statement, ImportTimeFormatSlot);
  TORVExprToken* DecimalChar = SlotOf(Statement, ImportDecimalCharSlot);
  TORVExprToken* Booleans = SlotOf(Statement, ImportBooleanSlot);
  // The AM and PM literals hang under TIME FORMAT and the Boolean ones under their own clause;
  // without the parent their slots come back null and pass. Unlike the delimiter, quote and
  // decimal characters, these strings may be empty.
  for (TORVExprToken* Value :
       {DateFormat, TimeFormat, SlotOf(TimeFormat, TimeFormatAmSlot), SlotOf(TimeFormat, TimeFormatPmSlot),
        SlotOf(Booleans, BooleanTrueSlot), SlotOf(Booleans, BooleanFalseSlot)}) {
    CheckConstantTypes(Value, &TORVExprValidater::CheckStringTypes);
  }
  CheckNonEmptyString(*this, DecimalChar, u"the decimal character cannot be empty");
  if (TORVExprToken* MaxRows = SlotOf(Statement, ImportMaxRowsSlot)) {
    // The row limit may carry a sign: -1 is a unary node over a constant, which CheckConstantTypes
    // would refuse. Such a node gets its type from the walk, so that must come before the integer
    // check.
    CheckTokenType(MaxRows, {ttCONST, ttUNARY});
    if (MaxRows->FTokenType == ttUNARY) ValidateNextToken(MaxRows);
    CheckIntegerTypes(MaxRows);
  }
}

void TORVExprValidater::ValidateRESET(TORVExprToken* Statement) {
  // Session statistics keep their session value in the slot DISCONNECT uses; a reset of another
  // kind has nothing to check.
  if (Statement->FTokenID == dokServerSessionStatistics) ValidateDISCONNECTSESSION(Statement);
}

void TORVExprValidater::ValidateDISCONNECTSESSION(TORVExprToken* Statement) {
  CheckConstantTypes(SlotOf(Statement, SessionValueSlot), &TORVExprValidater::CheckIntegerTypes);
}

}  // namespace orv
