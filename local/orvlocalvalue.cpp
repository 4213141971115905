/*
 * Gives expression nodes the values they work with at run time. Constructors copy the type from a
 * node; reads and writes then go through GetValue, which finds the target again each time, either
 * in the declaration's FValue, which SourceValue has the evaluator fill when it is empty, or in a
 * row reached through the evaluator's context, a row variable or a cursor. Arrays create elements
 * on demand through MakeElement. Aggregates collect values per result row in a
 * TORVAggregateValues, and ordered lists stay registered with the evaluator until Complete writes
 * their text. Errors in user data raise ORV_VALUE_ERROR, while a node bound wrongly throws
 * std::logic_error.
 */
#include "local/orvlocalvalue.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "catalog/orvrowvalues.h"
#include "core/orvliteral.h"
#include "exec/orvexecvalue.h"
#include "local/orvlocaleval.h"
#include "sql/orvexprtoken.h"
#include "sql/orvroutineslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

// Includes the length, which TakeTypeFrom leaves out for references.
void TakeNodeType(TORVValue& Value, const TORVExprToken* Token) {
  Value.SetDataType(Token->FDataType);
  Value.SetSubType(Token->FSubType);
  Value.SetLength(Token->FLength);
  Value.SetScale(Token->FScale);
  Value.SetCollation(Token->FCollation);
}

namespace {

// Any other operator gives ptUnknown rather than an error, so a node without a direction can still
// get its value.
TORVParamType ParamTypeOf(const TORVExprToken* Token) {
  switch (Token->FTokenOperator) {
    case toINPUT:
      return ptInput;
    case toOUTPUT:
      return ptOutput;
    case toINPUTOUTPUT:
      return ptInputOutput;
    case toRESULT:
      return ptResult;
    default:
      return ptUnknown;
  }
}

// The item of Row at Index, or a broken contract: positions come from the
// compiler's binding, never from input.
TORVValue* RowItem(TORVRowValues* Row, int32_t Index) {
  if (Row == nullptr) throw std::logic_error("column reference read without a row");
  return Row->GetItems(Index);
}

// Turns a missing context into an exception, so callers can use the result without a null check.
TORVEvaluatorContext& ContextOf(TORVLocalExprEvaluator* Evaluator) {
  TORVEvaluatorContext* Context = Evaluator->GetContext();
  if (Context == nullptr) throw std::logic_error("row read outside an evaluation context");
  return *Context;
}

}  // namespace

TORVRoutineParamValue::TORVRoutineParamValue(int32_t CharacterSetToUse, TORVExprToken* Token)
    : TORVParamValue(CharacterSetToUse), FToken(Token) {
  TakeNodeType(*this, Token);
  SetParamType(ParamTypeOf(Token));
  SetName(Token->FName);
}

TORVVariableValue::TORVVariableValue(int32_t CharacterSetToUse, TORVExprToken* Token)
    : TORVContainedValue(CharacterSetToUse, true), FToken(Token) {
  TakeNodeType(*this, Token);
}

// An array element is built on the array's own node, so this error and the two below carry the
// array's name there, without the position.
void TORVVariableValue::TruncationError(const TORVString& Value, bool IncludeValue) {
  RaiseError(ORV_VALUE_ERROR, {u"variable", FToken->FName, TruncationDetail(Value, IncludeValue)});
}

void TORVVariableValue::RangeError(const TORVString& Value, bool IncludeValue) {
  RaiseError(ORV_VALUE_ERROR, {u"variable", FToken->FName, RangeDetail(Value, IncludeValue)});
}

void TORVVariableValue::ConversionError(const TORVString& Value, bool IncludeValue) {
  RaiseError(ORV_VALUE_ERROR, {u"variable", FToken->FName, ConversionDetail(Value, IncludeValue)});
}

TORVArrayValues::TORVArrayValues(int32_t CharacterSetToUse, TORVExprToken* Token)
    : FCharacterSet(CharacterSetToUse), FToken(Token) {}

TORVArrayValues::~TORVArrayValues() = default;

// Looks up without inserting. MakeElement relies on this to tell a new position from one already
// made, and an entry added here would also raise GetHighestPosition.
TORVVariableValue* TORVArrayValues::FindElement(int32_t Position) const {
  auto Found = FElements.find(Position);
  return Found == FElements.end() ? nullptr : Found->second.get();
}

TORVVariableValue* TORVArrayValues::GetElement(int32_t Position) {
  // The subscript inserts an empty pointer for a position not seen before, which the test below
  // recognises as an element still to be made. A new element starts as NULL.
  std::unique_ptr<TORVVariableValue>& Element = FElements[Position];
  if (Element == nullptr) {
    Element = std::make_unique<TORVVariableValue>(FCharacterSet, FToken);
    Element->Clear();
    Element->SetNull(true);
  }
  return Element.get();
}

// The map is ordered by position, so upper_bound gives the first one beyond Count: with 2, 5 and 9
// made and Count 5, only 9 is freed. Count 0 frees them all, since positions start at 1.
void TORVArrayValues::Truncate(int32_t Count) { FElements.erase(FElements.upper_bound(Count), FElements.end()); }

TORVArrayValuesValue::TORVArrayValuesValue(TORVLocalExprEvaluator* Evaluator, TORVExprToken* Token)
    : TORVContainedValue(Evaluator->GetCharacterSet()),
      FToken(Token),
      FArrayValues(std::make_unique<TORVArrayValues>(Evaluator->GetCharacterSet(), Token)) {
  TakeNodeType(*this, Token);
  // The array node sits in the names clause of its DECLARE.
  TORVExprToken* Names = Token->FUpperToken;
  // Either upper node or the size slot may be absent. The maximum cardinality then stays 0 and
  // GetValue refuses every index, until an assignment from another array brings its cardinality
  // along.
  TORVExprToken* Declare = Names != nullptr ? Names->FUpperToken : nullptr;
  TORVExprToken* Size = Declare != nullptr ? SlotOf(Declare, DeclareArraySizeSlot) : nullptr;
  if (Size != nullptr) {
    Evaluator->EvaluateNextToken(Size);
    // NULL is tested before the conversion to an integer, so that it is reported as NULL and not
    // as a number. A size of 0 is accepted and gives an array without valid positions.
    if (Size->FValue->GetNull()) IndexError(u"NULL");
    FMaxCardinality = Size->FValue->GetAsInteger();
    if (FMaxCardinality < 0) IndexError(IntToString(FMaxCardinality));
  }
}

TORVArrayValuesValue::~TORVArrayValuesValue() = default;

void TORVArrayValuesValue::IndexError(const TORVString& Index) {
  RaiseError(ORV_VALUE_ERROR, {u"array", FToken->FName, FormatString(ORV_ARRAY_INDEX_DETAIL, {Index})});
}

// The only range check on the way to an element, as MakeElement and GetElement take the position
// as it comes. With a maximum of 10, indexes 0 and 11 raise the error. Even a read makes the
// element, so without a fill value reading position 7 of an empty array raises its cardinality to
// 7.
TORVValue* TORVArrayValuesValue::GetValue(int32_t Index) {
  if (Index < 1 || Index > FMaxCardinality) IndexError(IntToString(Index));
  return MakeElement(Index);
}

// The fill value goes only into an element made by this call. One that exists already has its own
// value, which a later read must not overwrite.
TORVVariableValue* TORVArrayValuesValue::MakeElement(int32_t Position) {
  if (TORVVariableValue* Element = FArrayValues->FindElement(Position)) return Element;
  TORVVariableValue* Element = FArrayValues->GetElement(Position);
  if (FFillValue != nullptr) Element->Assign(*FFillValue);
  return Element;
}

int32_t TORVArrayValuesValue::GetCardinality() const {
  // Filled, every position counts as made; otherwise the highest position
  // made.
  return FFillValue != nullptr ? FMaxCardinality : FArrayValues->GetHighestPosition();
}

void TORVArrayValuesValue::Assign(TORVValue& FromValue) {
  TORVArrayValuesValue* Source = dynamic_cast<TORVArrayValuesValue*>(&FromValue);
  // A reference is resolved to the array it stands for, so both forms of source take the same path
  // and the self-assignment test below sees through the reference.
  if (auto* Reference = dynamic_cast<TORVArrayValuesReferenceValue*>(&FromValue)) Source = Reference->GetArray();
  if (Source == this) return;
  if (Source != nullptr) {
    FMaxCardinality = Source->FMaxCardinality;
    // Elements beyond the new maximum go first, so the loops below never leave one that GetValue
    // could not reach.
    FArrayValues->Truncate(FMaxCardinality);
    if (Source->FFillValue != nullptr) {
      // Every source position exists: the ones not made hold the fill.
      auto Fill = std::make_unique<TORVVariableValue>(GetCharacterSet(), FToken);
      Fill->Assign(*Source->FFillValue);
      // Elements already made do not look at FFillValue, so they are set here. If the source is
      // filled with 7 and has made only position 2, holding 9, then an existing position 1 here
      // becomes 7, and position 2 receives 9 in the last loop.
      for (auto& [Position, Element] : FArrayValues->GetElements()) {
        if (Source->FArrayValues->FindElement(Position) == nullptr) Element->Assign(*Fill);
      }
      // Moved only after the loop above, which still reads Fill. Positions that MakeElement
      // creates from here on start from the new fill.
      FFillValue = std::move(Fill);
    }
    // MakeElement may insert into this array's map while the source's map is being walked. The
    // self-assignment test above guarantees that these are two different maps.
    for (auto& [Position, Element] : Source->FArrayValues->GetElements()) MakeElement(Position)->Assign(*Element);
    return;
  }
  // Every element takes the value. The positions not made yet take it when
  // they are made, so that a large array costs nothing now; the value is
  // converted once, here, so that a refused value raises at once.
  auto Fill = std::make_unique<TORVVariableValue>(GetCharacterSet(), FToken);
  Fill->Assign(FromValue);
  // Assigning 0 to an array of 1000 with positions 1 and 500 made writes two elements here. The
  // other 998 get 0 from MakeElement when they are first used, and GetCardinality answers 1000.
  for (auto& [Position, Element] : FArrayValues->GetElements()) Element->Assign(*Fill);
  FFillValue = std::move(Fill);
}

TORVLocalReferenceValue::TORVLocalReferenceValue(TORVLocalExprEvaluator* Evaluator, TORVExprToken* Token)
    : TORVReferenceValue(Evaluator->GetCharacterSet()), FEvaluator(Evaluator), FToken(Token) {}

// A null Source falls back to the own node, so a reference can be constructed before its
// declaration is bound; the missing binding is reported at the first access. The length is not
// taken.
void TORVLocalReferenceValue::TakeTypeFrom(const TORVExprToken* Source, bool SourceCollation) {
  if (Source == nullptr) Source = FToken;
  SetDataType(Source->FDataType);
  SetSubType(Source->FSubType);
  SetScale(Source->FScale);
  SetCollation(SourceCollation ? Source->FCollation : FToken->FCollation);
}

// The evaluator is called for the value it leaves in the declaration node, and the pointer is then
// read from there. Callers must not keep the result beyond the current access, since the node's
// value can be swapped.
TORVValue* TORVLocalReferenceValue::SourceValue() {
  TORVExprToken* Source = FToken->FSourceToken;
  if (Source == nullptr) throw std::logic_error("reference without a declaration");
  if (Source->FValue == nullptr) FEvaluator->GetValue(Source);
  return Source->FValue.get();
}

TORVDeclarationReferenceValue::TORVDeclarationReferenceValue(TORVLocalExprEvaluator* Evaluator,
                                                             TORVExprToken* Token, bool SourceCollation)
    : TORVLocalReferenceValue(Evaluator, Token) {
  TakeTypeFrom(Token->FSourceToken, SourceCollation);
}

TORVVariableReferenceValue::TORVVariableReferenceValue(TORVLocalExprEvaluator* Evaluator, TORVExprToken* Token)
    : TORVDeclarationReferenceValue(Evaluator, Token, false) {}

TORVCursorReferenceValue::TORVCursorReferenceValue(TORVLocalExprEvaluator* Evaluator, TORVExprToken* Token)
    : TORVDeclarationReferenceValue(Evaluator, Token, true) {}

TORVStatementReferenceValue::TORVStatementReferenceValue(TORVLocalExprEvaluator* Evaluator, TORVExprToken* Token)
    : TORVDeclarationReferenceValue(Evaluator, Token, true) {}

TORVRoutineParamReferenceValue::TORVRoutineParamReferenceValue(TORVLocalExprEvaluator* Evaluator,
                                                               TORVExprToken* Token)
    : TORVDeclarationReferenceValue(Evaluator, Token, false) {}

// Gives ptUnknown when the declaration's value is not a parameter.
TORVParamType TORVRoutineParamReferenceValue::GetParamType() {
  auto* Param = dynamic_cast<TORVParamValue*>(SourceValue());
  return Param != nullptr ? Param->GetParamType() : ptUnknown;
}

// Length and collation stay as they are.
void TORVDynamicParamReferenceValue::UpdateTypeInformation() {
  TORVValue* Param = SourceValue();
  SetDataType(Param->GetDataType());
  SetSubType(Param->GetSubType());
  SetScale(Param->GetScale());
}

TORVArrayValuesReferenceValue::TORVArrayValuesReferenceValue(TORVLocalExprEvaluator* Evaluator,
                                                             TORVExprToken* Token)
    : TORVDeclarationReferenceValue(Evaluator, Token, false) {}

TORVArrayValuesValue* TORVArrayValuesReferenceValue::GetArray() {
  auto* Array = dynamic_cast<TORVArrayValuesValue*>(SourceValue());
  if (Array == nullptr) throw std::logic_error("array reference bound to no array");
  return Array;
}

// Passes FromValue on whole, so that the array's own Assign can tell an array, which is copied by
// position, from a scalar, which fills every position.
void TORVArrayValuesReferenceValue::Assign(TORVValue& FromValue) { GetArray()->Assign(FromValue); }

TORVArrayElementReferenceValue::TORVArrayElementReferenceValue(TORVLocalExprEvaluator* Evaluator,
                                                               TORVExprToken* Token)
    : TORVLocalReferenceValue(Evaluator, Token) {
  // The index slot holds a clause around the index, or the index itself.
  TORVExprToken* Index = SlotOf(Token, RefIndexSlot);
  // Only the node is settled here, once. Its value is computed again in GetValue, so a[i] follows
  // later changes of i.
  if (Index != nullptr && Index->FTokenType == ttCLAUSE) Index = SlotOf(Index, IndexValueSlot);
  if (Index == nullptr) throw std::logic_error("array element reference without an index");
  FIndexToken = Index;
  TakeTypeFrom(Token->FSourceToken, false);
}

TORVValue* TORVArrayElementReferenceValue::GetValue() {
  auto* Array = dynamic_cast<TORVArrayValuesValue*>(SourceValue());
  if (Array == nullptr) throw std::logic_error("array element reference bound to no array");
  FEvaluator->EvaluateNextToken(FIndexToken);
  TORVValue& Index = *FIndexToken->FValue;
  // Tested before the conversion, so that a NULL index is reported as NULL. The range is checked
  // by the array's GetValue.
  if (Index.GetNull()) Array->IndexError(u"NULL");
  return Array->GetValue(Index.GetAsInteger());
}

TORVRowVariableValue::TORVRowVariableValue(TORVLocalExprEvaluator* Evaluator, TORVExprToken* Token)
    : TORVLocalReferenceValue(Evaluator, Token) {
  TakeTypeFrom(Token, false);
}

TORVColumnReferenceValue::TORVColumnReferenceValue(TORVLocalExprEvaluator* Evaluator, TORVExprToken* Token)
    : TORVLocalReferenceValue(Evaluator, Token) {
  TakeTypeFrom(Token, false);
}

// Names the row variable and the row operation in progress; outside the three operations listed
// the text says All. It needs an evaluation context, because ContextOf throws without one.
void TORVColumnReferenceValue::RowValueError(const TORVString& RowName) {
  TORVString Operation = u"All";
  switch (ContextOf(FEvaluator).FOperationType) {
    case toInsertRow:
      Operation = u"INSERT";
      break;
    case toUpdateRow:
      Operation = u"UPDATE";
      break;
    case toDeleteRow:
      Operation = u"DELETE";
      break;
    default:
      break;
  }
  RaiseError(ORV_VALUE_ERROR, {u"row", RowName, FormatString(ORV_ROW_VALUE_DETAIL, {Operation})});
}

// Tries the sources in a fixed order. A row column reads only its row variable. A ttCOLUMNREF
// prefers the context's current row and falls through to the cursor when there is none. Other
// column nodes go straight to the cursor's active row, even while a current row is set. FPosition
// is used as it stands, without the shift that select columns need.
TORVValue* TORVColumnReferenceValue::GetValue() {
  TORVExprToken* Source = FToken->FSourceToken;
  if (FToken->FTokenType == ttROWCOLUMNREF) {
    if (Source == nullptr) throw std::logic_error("row column without its row variable");
    if (Source->FValue == nullptr) FEvaluator->GetValue(Source);
    auto* Row = dynamic_cast<TORVRowVariableValue*>(Source->FValue.get());
    // A row variable without a row is an error of the running statement, so it raises a value
    // error instead of a logic_error. RowValueError does not return, so Row is valid below.
    if (Row == nullptr || Row->FRowValues == nullptr) RowValueError(Source->FName);
    return RowItem(Row->FRowValues, FToken->FPosition);
  }
  if (FToken->FTokenType == ttCOLUMNREF) {
    if (TORVRowValues* Current = ContextOf(FEvaluator).FCurrentRowValues) return RowItem(Current, FToken->FPosition);
  }
  // Unlike a row variable, a cursor is not created on demand here; its value must already be on
  // the source node.
  if (Source == nullptr || Source->FValue == nullptr) throw std::logic_error("column read without its cursor");
  auto* Cursor = ExactFirstCast<TORVCursorValue>(Source->FValue.get());
  if (Cursor == nullptr) throw std::logic_error("column bound to no cursor");
  return RowItem(Cursor->FActiveRow, FToken->FPosition);
}

TORVSelectColumnReferenceValue::TORVSelectColumnReferenceValue(TORVLocalExprEvaluator* Evaluator,
                                                               TORVExprToken* Token)
    : TORVLocalReferenceValue(Evaluator, Token) {
  TakeTypeFrom(Token->FSourceToken, true);
}

// The select column at position 0 reads item 1 of the result row.
TORVValue* TORVSelectColumnReferenceValue::GetValue() {
  TORVExprToken* Column = FToken->FSourceToken;
  if (Column == nullptr) throw std::logic_error("select column reference without its column");
  // Item 0 of a result row is not a select column.
  return RowItem(ContextOf(FEvaluator).FResultRowValues, Column->FPosition + 1);
}

TORVAggregateValues::TORVAggregateValues(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

TORVAggregateValues::~TORVAggregateValues() = default;

// Rounds up to whole steps: a count of 1 gives 256 slots and 257 gives 512. The vector is as long
// as the capacity, so FNumValues, not its size, tells how many values there are.
void TORVAggregateValues::SetValuesCapacity(int32_t Count) {
  if (Count <= FValuesCapacity) return;
  FValuesCapacity = (Count + CapacityStep - 1) / CapacityStep * CapacityStep;
  FValues.resize(static_cast<size_t>(FValuesCapacity));
}

// Correct only while all values are in order, so AddValue sorts first. Searching 10, 20, 30 for 25
// ends with Low at 2, the place where 25 belongs. Among equal values Index may point to any of
// them. The stored value's collation decides the comparison.
bool TORVAggregateValues::FindValue(TORVValue& Value, int32_t& Index) {
  int32_t Low = 0;
  int32_t High = FNumValues - 1;
  while (Low <= High) {
    const int32_t Middle = Low + (High - Low) / 2;
    TORVValue& Stored = *FValues[static_cast<size_t>(Middle)];
    const int32_t Result = Stored.Compare(Value, 0, false, Stored.GetCollation());
    if (Result < 0) {
      Low = Middle + 1;
    } else if (Result > 0) {
      High = Middle - 1;
    } else {
      Index = Middle;
      return true;
    }
  }
  Index = Low;
  return false;
}

// Shifts from the end downwards, so that each slot has been emptied before it receives its
// neighbour. FSortedCount is left to the caller.
void TORVAggregateValues::InsertValue(int32_t Index, std::unique_ptr<TORVValue> Value) {
  SetValuesCapacity(FNumValues + 1);
  for (int32_t I = FNumValues; I > Index; --I) FValues[static_cast<size_t>(I)] = std::move(FValues[I - 1]);
  FValues[static_cast<size_t>(Index)] = std::move(Value);
  ++FNumValues;
}

// The type is set before Assign, so the copy already has the source's type when the value arrives.
std::unique_ptr<TORVValue> TORVAggregateValues::CopyOf(TORVValue& ValueToAdd) const {
  auto Value = std::make_unique<TORVContainedValue>(FCharacterSet);
  Value->SetDataType(ValueToAdd.GetDataType());
  Value->SetSubType(ValueToAdd.GetSubType());
  Value->SetLength(ValueToAdd.GetLength());
  Value->SetScale(ValueToAdd.GetScale());
  Value->SetCollation(ValueToAdd.GetCollation());
  Value->Assign(ValueToAdd);
  return Value;
}

// Sorting first makes FSortedCount equal to FNumValues, and raising both by one keeps the whole
// set in order. Adding 5 twice with Distinct answers true, then false, and stores one value;
// without Distinct the answers are the same but two are stored.
bool TORVAggregateValues::AddValue(TORVValue& ValueToAdd, bool Distinct) {
  SortValues(Distinct);
  int32_t Index = 0;
  const bool Found = FindValue(ValueToAdd, Index);
  if (!Found || !Distinct) {
    InsertValue(Index, CopyOf(ValueToAdd));
    ++FSortedCount;
  }
  return !Found;
}

// FSortedCount is not raised, which marks the value as part of the unsorted tail.
void TORVAggregateValues::AppendValue(TORVValue& ValueToAdd) {
  SetValuesCapacity(FNumValues + 1);
  FValues[static_cast<size_t>(FNumValues)] = CopyOf(ValueToAdd);
  ++FNumValues;
}

// With 1, 4 in order and 3, 1 appended, the tail becomes 1, 3, the merge gives 1, 1, 3, 4, and
// Distinct leaves 1, 3, 4. When nothing was appended it returns at once, without looking for
// duplicates.
void TORVAggregateValues::SortValues(bool Distinct) {
  if (FSortedCount == FNumValues) return;
  auto Less = [](const std::unique_ptr<TORVValue>& Left, const std::unique_ptr<TORVValue>& Right) {
    return Left->Compare(*Right, 0, false, Left->GetCollation()) < 0;
  };
  const auto Begin = FValues.begin();
  const auto Sorted = Begin + FSortedCount;
  const auto End = Begin + FNumValues;
  std::stable_sort(Sorted, End, Less);
  // Both the sort and the merge are stable, and the merge puts equal values of the earlier part
  // first, so arrival order survives.
  std::inplace_merge(Begin, Sorted, End, Less);
  if (Distinct) {
    auto Kept = std::unique(Begin, End, [&Less](const std::unique_ptr<TORVValue>& Left,
                                                const std::unique_ptr<TORVValue>& Right) {
      return !Less(Left, Right) && !Less(Right, Left);
    });
    // std::unique leaves the slots after Kept in an unspecified state. They are reset so that no
    // value remains beyond FNumValues.
    for (auto It = Kept; It != End; ++It) It->reset();
    FNumValues = static_cast<int32_t>(Kept - Begin);
  }
  FSortedCount = FNumValues;
}

// The capacity stays, so the next group on this row reuses the slots.
void TORVAggregateValues::FreeValues() {
  for (int32_t I = 0; I < FNumValues; ++I) FValues[static_cast<size_t>(I)].reset();
  FNumValues = 0;
  FSortedCount = 0;
}

// Joins the values in the order they are stored; a caller that wants them sorted runs SortValues
// first. An empty set gives an empty text, and a single value has no delimiter.
TORVString TORVAggregateValues::GetValuesAsString(const TORVString& Delimiter) {
  TORVString Result;
  for (int32_t I = 0; I < FNumValues; ++I) {
    if (I > 0) Result += Delimiter;
    Result += FValues[static_cast<size_t>(I)]->GetAsString();
  }
  return Result;
}

TORVAggregateFunctionReferenceValue::TORVAggregateFunctionReferenceValue(TORVLocalExprEvaluator* Evaluator,
                                                                         TORVExprToken* Token)
    : TORVLocalReferenceValue(Evaluator, Token), FRowValues(std::make_unique<TORVSparseBitmap>(true, true)) {
  TakeTypeFrom(Token, false);
}

// The evaluator was handed a pointer to this object when the wait began, so it must be told before
// the object goes.
TORVAggregateFunctionReferenceValue::~TORVAggregateFunctionReferenceValue() {
  if (GetPending()) FEvaluator->ForgetPendingAggregate(this);
}

// The node above the aggregate is its select column, so the accumulator is the same item that a
// select column reference reads: position 0 is item 1.
TORVValue* TORVAggregateFunctionReferenceValue::GetValue() {
  TORVExprToken* Column = FToken->FUpperToken;
  if (Column == nullptr) throw std::logic_error("aggregate outside a select column");
  return RowItem(ContextOf(FEvaluator).FResultRowValues, Column->FPosition + 1);
}

TORVAggregateValues* TORVAggregateFunctionReferenceValue::GetValues(int32_t RowNumber) {
  TORVBaseObject* Stored = nullptr;
  if (FRowValues->BitSet(RowNumber, Stored) && Stored != nullptr) return static_cast<TORVAggregateValues*>(Stored);
  auto Values = std::make_unique<TORVAggregateValues>(GetCharacterSet());
  // The set is released only after SetBit has taken the pointer, so that an exception from SetBit
  // still frees it.
  FRowValues->SetBit(RowNumber, Values.get(), true);
  return Values.release();
}

// As long as the accumulator is NULL, each call empties the set first. The caller must therefore
// give it a value after the first one added, or the earlier values of the group are lost.
bool TORVAggregateFunctionReferenceValue::AddValue(int32_t RowNumber, TORVValue& ValueToAdd, bool Distinct) {
  TORVAggregateValues* Values = GetValues(RowNumber);
  if (GetNull() && Values->GetNumValues() > 0) Values->FreeValues();
  return Values->AddValue(ValueToAdd, Distinct);
}

void TORVAggregateFunctionReferenceValue::FreeValues(int32_t RowNumber) {
  TORVBaseObject* Stored = nullptr;
  if (FRowValues->BitSet(RowNumber, Stored) && Stored != nullptr) static_cast<TORVAggregateValues*>(Stored)->FreeValues();
}

// A row without a set gets an empty one here and yields an empty text.
TORVString TORVAggregateFunctionReferenceValue::GetValuesAsString(int32_t RowNumber, const TORVString& Delimiter) {
  return GetValues(RowNumber)->GetValuesAsString(Delimiter);
}

// For b, a, b with Distinct and a comma as delimiter, the accumulator holds b from the first call
// on, and Complete replaces it with a,b. Delimiter, row number and Distinct are those of the
// latest call.
void TORVAggregateFunctionReferenceValue::AppendOrdered(int32_t RowNumber, TORVValue& ValueToAdd,
                                                        const TORVString& Delimiter, bool Distinct) {
  TORVAggregateValues* Values = GetValues(RowNumber);
  if (GetNull() && Values->GetNumValues() > 0) Values->FreeValues();
  Values->AppendValue(ValueToAdd);
  if (GetNull()) SetAsString(ValueToAdd.GetAsString());
  // Must come before FPendingRowValues is set, because GetPending tests that field; in this order
  // the aggregate is registered once per wait.
  if (!GetPending()) FEvaluator->AddPendingAggregate(this);
  FPendingRowValues = ContextOf(FEvaluator).FResultRowValues;
  FPendingRowNumber = RowNumber;
  FPendingDelimiter = Delimiter;
  FPendingDistinct = Distinct;
}

void TORVAggregateFunctionReferenceValue::Complete() {
  TORVRowValues* RowValues = FPendingRowValues;
  // Cleared before anything else, so the wait is over even when the row no longer matches or a
  // later step throws.
  FPendingRowValues = nullptr;
  if (RowValues == nullptr || RowValues != ContextOf(FEvaluator).FResultRowValues) return;
  TORVAggregateValues* Values = GetValues(FPendingRowNumber);
  // Sorting has to precede the join, which takes the values in stored order.
  Values->SortValues(FPendingDistinct);
  SetAsString(Values->GetValuesAsString(FPendingDelimiter));
}

}  // namespace orv
