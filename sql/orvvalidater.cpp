// The validater object, its dispatch tables, the error routines and the
// typing rules: which operand types each operator accepts, which values may
// be assigned to a target of a type, and which casts are possible.
#include "sql/orvvalidater.h"

#include <stdexcept>
#include <utility>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "sql/orvcompiledexpr.h"
#include "sql/orvtokenizer.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

// Both ends are included, so Range(0, 255) holds 256 codes. When First is greater than Last the
// loop does not run and the set stays empty.
TORVTypeCodeSet Range(int32_t First, int32_t Last) {
  TORVTypeCodeSet Set;
  for (int32_t Code = First; Code <= Last; ++Code) Set.Include(Code);
  return Set;
}

TORVTypeCodeSet Types(std::initializer_list<int32_t> Codes) { return TORVTypeCodeSet(Codes); }

// The sets a right operand must pass: one pair, or a second pair that
// applies when the right operand is a large object.
struct TRightSets {
  TORVTypeCodeSet Types;
  TORVTypeCodeSet SubTypes;
  // While this is false the two large object sets below are not consulted, and a large object on
  // the right is judged by Types and SubTypes like other operands.
  bool HasLargeObjectSets = false;
  TORVTypeCodeSet LargeObjectTypes;
  TORVTypeCodeSet LargeObjectSubTypes;
};

// Takes the sets by value and moves them in, so callers can pass shared sets or temporaries.
// HasLargeObjectSets stays false, which leaves one pair for all right operands.
TRightSets Plain(TORVTypeCodeSet TypeSet, TORVTypeCodeSet SubTypeSet) {
  TRightSets Sets;
  Sets.Types = std::move(TypeSet);
  Sets.SubTypes = std::move(SubTypeSet);
  return Sets;
}

// Character (or bytes), or CLOB (or BLOB) when the right operand is a large
// object.
TRightSets StringOrLargeObject(int32_t DataType, const TORVTypeCodeSet& SubTypeSet, int32_t LargeObjectSubType) {
  // Two pairs are needed because types and subtypes are tested independently of each other. One
  // merged pair of character and large object with all subtypes would let a BLOB pass beside text.
  // With two pairs, a large object on the right must have exactly LargeObjectSubType.
  TRightSets Sets = Plain(Types({DataType}), SubTypeSet);
  Sets.HasLargeObjectSets = true;
  Sets.LargeObjectTypes = Types({dtLargeObject});
  Sets.LargeObjectSubTypes = TORVTypeCodeSet{LargeObjectSubType};
  return Sets;
}

// Whether Left reads as text (character or CLOB) rather than bytes.
bool IsTextual(int32_t DataType, int32_t SubType) {
  return DataType == dtCharacter || (DataType == dtLargeObject && SubType == stClob);
}

// The right operand sets of an arithmetic operator for a left operand that
// passed the operator's left set. Pairs for which no result type exists
// (two intervals multiplied, divided or taken modulo; a Day interval added
// to a Time) are not admitted.
TRightSets ArithmeticRightSets(TORVTokenOperator Operator, int32_t LeftType, int32_t LeftSubType) {
  // Only the three string-like cases use this. A large object that is not a CLOB counts as bytes,
  // so its right operand must be bytes or a BLOB.
  const bool Text = IsTextual(LeftType, LeftSubType);
  switch (LeftType) {
    case dtCharacter:
    case dtBytes:
    case dtLargeObject:
      // Only ADD admits these on the left.
      return Text ? StringOrLargeObject(dtCharacter, AllSubTypeSet(), stClob)
                  : StringOrLargeObject(dtBytes, AllSubTypeSet(), stBlob);
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      switch (Operator) {
        case toADD:
        case toMUL:
          // The single-field set includes stNone, so operands without a subtype pass along with
          // one-field intervals. An integer times Interval Day is accepted, while an integer times
          // Interval Day To Hour fails on its subtype.
          return Plain(NumericTypeSet() + IntervalTypeSet(), SingleFieldSubTypeSet());
        case toMOD:
          return Plain(IntegerTypeSet(), AllSubTypeSet());
        default:
          // Reached for subtraction and division, where the order of operands matters: an integer
          // minus or divided by an interval is refused, although the interval may stand on the
          // left.
          return Plain(NumericTypeSet(), AllSubTypeSet());
      }
    case dtFloat:
    case dtDecimal:
      return Plain(NumericTypeSet(), AllSubTypeSet());
    case dtDate:
      // Subtraction also admits a second Date, whereas two dates cannot be added. A Timestamp is
      // refused on the right of a Date, but a Timestamp on the left accepts a Date.
      if (Operator == toSUB) return Plain(Types({dtDate}) + IntervalTypeSet(), AllSubTypeSet());
      return Plain(IntervalTypeSet(), AllSubTypeSet());
    case dtTime:
      // The two subtype sets are joined because one set serves both types: stNone is for the Time,
      // the others for the interval. Time minus Interval Hour passes and Time minus Interval Day
      // does not.
      if (Operator == toSUB) return Plain(Types({dtTime, dtDayTimeInterval}), NoSubTypeSet() + TimeOfDaySubTypeSet());
      return Plain(Types({dtDayTimeInterval}), TimeOfDaySubTypeSet());
    case dtTimeStamp:
      if (Operator == toSUB) return Plain(Types({dtDate, dtTimeStamp}) + IntervalTypeSet(), AllSubTypeSet());
      return Plain(IntervalTypeSet(), AllSubTypeSet());
    case dtYearMonthInterval:
    case dtDayTimeInterval: {
      const bool YearMonth = LeftType == dtYearMonthInterval;
      const TORVTypeCodeSet& KindSubTypes = YearMonth ? YearMonthSubTypeSet() : DayTimeSubTypeSet();
      // Only an interval of one field can be combined with a plain integer, since the integer is
      // then a count of that field.
      const bool Single = IsSingleFieldInterval(LeftType, LeftSubType);
      switch (Operator) {
        case toADD: {
          TORVTypeCodeSet Others = Single ? IntegerTypeSet() : TORVTypeCodeSet();
          TORVTypeCodeSet DateTimes = DateTimeTypeSet();
          // A Day interval added to a Time has no type.
          if (!YearMonth && !IsTimeOfDayInterval(LeftSubType)) DateTimes.Exclude(dtTime);
          // The one subtype set has to serve all the admitted types: stNone lets integers and
          // datetimes through, and KindSubTypes lets the interval through. The interval must be of
          // the left operand's own kind, so year-month and day-time intervals do not mix.
          return Plain(Others + DateTimes + Types({LeftType}), NoSubTypeSet() + KindSubTypes);
        }
        case toSUB: {
          TORVTypeCodeSet Others = Single ? IntegerTypeSet() : TORVTypeCodeSet();
          // No datetime is admitted here, as an interval minus a date has no meaning. Interval Day
          // minus 5 passes; Interval Day To Hour minus 5 does not, because Others is empty for it.
          return Plain(Others + Types({LeftType}), NoSubTypeSet() + KindSubTypes);
        }
        default:
          // A single-field interval multiplied, divided or taken modulo by
          // an integer; two intervals have no such result.
          return Plain(IntegerTypeSet(), AllSubTypeSet());
      }
    }
    default:
      // Empty sets match nothing, so CheckTypes refuses whatever stands on the right.
      return Plain(TORVTypeCodeSet(), TORVTypeCodeSet());
  }
}

// The right operand sets of a comparison.
TRightSets ComparisonRightSets(TORVTokenOperator Operator, int32_t LeftType, int32_t LeftSubType) {
  switch (LeftType) {
    case dtCharacter:
      return StringOrLargeObject(dtCharacter, CharacterSubTypeSet(), stClob);
    case dtBytes:
      return StringOrLargeObject(dtBytes, AllSubTypeSet(), stBlob);
    case dtLargeObject:
      if (LeftSubType == stClob) return StringOrLargeObject(dtCharacter, AllSubTypeSet(), stClob);
      // A BLOB equals bytes or a BLOB, never a CLOB.
      if (Operator == toEQ || Operator == toNE) {
        return Plain(Types({dtBytes, dtLargeObject}), TORVTypeCodeSet{stVarByte, stByte, stGUID});
      }
      return StringOrLargeObject(dtBytes, AllSubTypeSet(), stBlob);
    case dtBoolean:
      // Integers may be compared with a Boolean on the left. Only equality and inequality get here
      // with such an operand, because CheckBinaryTypes excludes Boolean from the left set of the
      // ordering operators.
      return Plain(Types({dtBoolean}) + IntegerTypeSet(), AllSubTypeSet());
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      return Plain(Types({dtBoolean}) + NumericTypeSet() + IntervalTypeSet(), SingleFieldSubTypeSet());
    case dtFloat:
    case dtDecimal:
      return Plain(NumericTypeSet(), AllSubTypeSet());
    case dtDate:
    case dtTimeStamp:
      // Date and Timestamp compare with each other in either order, while a Time compares only
      // with a Time.
      return Plain(Types({dtDate, dtTimeStamp}), AllSubTypeSet());
    case dtTime:
      return Plain(Types({dtTime}), AllSubTypeSet());
    case dtYearMonthInterval:
    case dtDayTimeInterval: {
      TORVTypeCodeSet Others = IsSingleFieldInterval(LeftType, LeftSubType) ? IntegerTypeSet() : TORVTypeCodeSet();
      // The subtypes must match exactly, so Interval Day against Interval Hour is refused even
      // though both are day-time intervals. stNone is there for the integers that a single-field
      // interval accepts.
      return Plain(Others + Types({LeftType}), TORVTypeCodeSet{stNone, LeftSubType});
    }
    default:
      return Plain(TORVTypeCodeSet(), TORVTypeCodeSet());
  }
}

}  // namespace

// Codes come from tokens as plain integers, so one outside 0 to 255 is answered with false before
// it reaches the set.
bool TypeSetContains(const TORVTypeCodeSet& Set, int32_t Code) {
  return Code >= 0 && Code <= 255 && Set.Contains(Code);
}

// Type sets.
const TORVTypeCodeSet& AllTypeSet() {  // 1 to 14
  // The range starts above dtUnknown, so an operand that has no type yet, such as NULL, fails a
  // check against this set. The set functions here build their set on first use and return a
  // reference to that shared constant; callers that need a variation work on a copy.
  static const TORVTypeCodeSet Set = Range(dtCharacter, dtDayTimeInterval);
  return Set;
}
const TORVTypeCodeSet& IntegerTypeSet() {
  static const TORVTypeCodeSet Set{dtSmallInt, dtInteger, dtBigInt};
  return Set;
}
const TORVTypeCodeSet& NumericTypeSet() {
  // This relies on SmallInt, Integer, BigInt, Float and Decimal having consecutive type codes. A
  // code inserted between them would become numeric as well.
  static const TORVTypeCodeSet Set = Range(dtSmallInt, dtDecimal);
  return Set;
}
const TORVTypeCodeSet& DateTimeTypeSet() {
  static const TORVTypeCodeSet Set{dtDate, dtTime, dtTimeStamp};
  return Set;
}
const TORVTypeCodeSet& IntervalTypeSet() {
  static const TORVTypeCodeSet Set{dtYearMonthInterval, dtDayTimeInterval};
  return Set;
}

// Subtype sets.
const TORVTypeCodeSet& AllSubTypeSet() {
  // Passing this set amounts to not testing the subtype, except that a code outside 0 to 255 still
  // fails in TypeSetContains.
  static const TORVTypeCodeSet Set = Range(0, 255);
  return Set;
}
const TORVTypeCodeSet& NoSubTypeSet() {
  // The set is not empty: it holds stNone, the code of an operand without a subtype. An empty set
  // would refuse such operands too.
  static const TORVTypeCodeSet Set{stNone};
  return Set;
}
const TORVTypeCodeSet& YearMonthSubTypeSet() {
  static const TORVTypeCodeSet Set{stYear, stYearToMonth, stMonth};
  return Set;
}
const TORVTypeCodeSet& DayTimeSubTypeSet() {
  static const TORVTypeCodeSet Set{stDay,           stDayToHour,       stDayToMinute,  stDayToSecond,
                                   stDayToMSecond,  stHour,            stHourToMinute, stHourToSecond,
                                   stHourToMSecond, stMinute,          stMinuteToSecond, stMinuteToMSecond,
                                   stSecond,        stSecondToMSecond, stMSecond};
  return Set;
}
// Day-time intervals leading with Hour, Minute, Second or MSecond.
const TORVTypeCodeSet& TimeOfDaySubTypeSet() {
  static const TORVTypeCodeSet Set{stHour,   stHourToMinute,   stHourToSecond,    stHourToMSecond, stMinute,
                                   stMinuteToSecond, stMinuteToMSecond, stSecond, stSecondToMSecond, stMSecond};
  return Set;
}
const TORVTypeCodeSet& SingleFieldSubTypeSet() {
  // It mixes year-month and day-time fields and includes stNone so that numbers can pass the same
  // check as intervals. IsSingleFieldInterval differs: it requires an interval type and answers
  // false for stNone.
  static const TORVTypeCodeSet Set{stNone, stYear, stMonth, stDay, stHour, stMinute, stSecond, stMSecond};
  return Set;
}
const TORVTypeCodeSet& CharacterSubTypeSet() {
  static const TORVTypeCodeSet Set{stVarChar, stChar, stGUID};
  return Set;
}

// The subtype is judged together with its type, so stYear on a day-time interval gives false, as
// does every type that is not an interval.
bool IsSingleFieldInterval(int32_t DataType, int32_t SubType) {
  if (DataType == dtYearMonthInterval) return SubType == stYear || SubType == stMonth;
  if (DataType == dtDayTimeInterval) {
    return SubType == stDay || SubType == stHour || SubType == stMinute || SubType == stSecond ||
           SubType == stMSecond;
  }
  return false;
}

bool IsTimeOfDayInterval(int32_t SubType) { return TypeSetContains(TimeOfDaySubTypeSet(), SubType); }


// ---------------------------------------------------------------------------
// The object and its dispatch tables

TORVExprValidater::TORVExprValidater() : FTables(&SharedTables()) {}

const TORVExprValidater::TTables& TORVExprValidater::SharedTables() {
  // The lambda fills the tables once, on the first call, and the language guarantees that
  // concurrent first calls wait for it. Afterwards the tables are constant, and the validaters
  // only hold a pointer to them, so creating another one costs no rebuilding.
  static const TTables Tables = [] {
    TTables Built;
    BuildFunctionsTable(Built);
    BuildStatementsTable(Built);
    BuildControlsTable(Built);
    return Built;
  }();
  return Tables;
}

// Returns null for an operator outside the function range, so callers must test the result. The
// guard also keeps the subtraction below from producing an index outside the table. It names
// toUPPER as the last function operator, so an operator added after that one is not found until
// the bound moves.
TORVValidateMethod TORVExprValidater::GetFunctionValidator(TORVTokenOperator Operator) const {
  if (Operator < FirstFunctionOperator || Operator > toUPPER) return nullptr;
  return FTables->Functions[static_cast<size_t>(Operator - FirstFunctionOperator)];
}

TORVValidateMethod TORVExprValidater::GetStatementValidator(TORVTokenOperator Operator) const {
  // The upper bound is the last statement operator by name and has to follow the enumeration when
  // statements are added behind it.
  if (Operator < FirstStatementOperator || Operator > toVERIFYTABLE) return nullptr;
  return FTables->Statements[static_cast<size_t>(Operator - FirstStatementOperator)];
}

TORVValidateMethod TORVExprValidater::GetControlValidator(TORVTokenOperator Operator) const {
  // Control operators run from FirstControlOperator to toWHILE inclusive, and the table slot is
  // the distance from the first one.
  if (Operator < FirstControlOperator || Operator > toWHILE) return nullptr;
  return FTables->Controls[static_cast<size_t>(Operator - FirstControlOperator)];
}

TORVCompiledExpr& TORVExprValidater::Expr() const {
  // Every validation runs between Initialize and the end of Validate or
  // Unlock; a call outside that is a broken internal contract.
  if (FExpr == nullptr) throw std::logic_error("the validater has no expression to validate");
  return *FExpr;
}

// ---------------------------------------------------------------------------
// Type literals and error routines

void TORVExprValidater::AddLiteral(TORVString& Builder, const TORVString& Literal) {
  // The separator is written only from the second literal on. JoinTypeLiterals depends on its
  // exact form, a comma followed by one space.
  if (!Builder.empty()) Builder += u", ";
  Builder += Literal;
}

// Turns a comma list into a phrase for an error message. Literals must not contain commas
// themselves, since the last comma is taken as the last separator, and Count must be the number of
// literals in the list. One literal is left as it is before the closing word.
TORVString TORVExprValidater::JoinTypeLiterals(const TORVString& Literals, int32_t Count) {
  TORVString Text = Literals;
  const size_t Comma = Text.rfind(u',');
  if (Count > 1 && Comma != TORVString::npos && Comma > 0) {
    // The last literal follows the ", " after the last comma.
    const TORVString Last = Text.substr(Comma + 2);
    // Three or more literals keep the comma and two drop it. "Date, Time" has its comma at 4 and
    // becomes "Date or Time expression"; "Date, Time, Timestamp" has its last comma at 10, is cut
    // to 11 characters and becomes "Date, Time, or Timestamp expression".
    Text.resize(Count > 2 ? Comma + 1 : Comma);
    Text += u" or " + Last;
  }
  return Text + u" expression";
}

// Describes in words what a pair of sets accepts. Strings, large objects and intervals are named
// by subtype, so a type whose subtypes are all missing from SubTypeSet adds nothing. The remaining
// types are named without looking at the subtype.
TORVString TORVExprValidater::GetTypeLiterals(const TORVTypeCodeSet& TypeSet, const TORVTypeCodeSet& SubTypeSet) {
  TORVString Text;
  int32_t Count = 0;
  // Text and Count change together here, which keeps the count that JoinTypeLiterals needs in step
  // with the list.
  auto Add = [&](bool Condition, const char16_t* Literal) {
    if (!Condition) return;
    AddLiteral(Text, Literal);
    ++Count;
  };
  auto Sub = [&](int32_t SubType) { return TypeSetContains(SubTypeSet, SubType); };
  auto Type = [&](int32_t DataType) { return TypeSetContains(TypeSet, DataType); };

  Add(Type(dtUnknown), u"NULL");
  if (Type(dtCharacter)) {
    Add(Sub(stChar), u"Char");
    Add(Sub(stGUID), u"GUID");
    Add(Sub(stVarChar), u"VarChar");
  }
  if (Type(dtBytes)) {
    Add(Sub(stByte), u"Byte");
    Add(Sub(stGUID), u"GUID");
    Add(Sub(stVarByte), u"VarByte");
  }
  if (Type(dtLargeObject)) {
    Add(Sub(stClob), u"CLOB");
    Add(Sub(stBlob), u"BLOB");
  }
  static const char16_t* const PlainNames[] = {u"Boolean", u"SmallInt", u"Integer", u"BigInt", u"Float",
                                               u"Decimal", u"Date",     u"Time",    u"Timestamp"};
  // The names are found by distance from dtBoolean, so PlainNames must follow the order of the
  // type codes and have one entry for each code up to dtTimeStamp.
  for (int32_t DataType = dtBoolean; DataType <= dtTimeStamp; ++DataType) {
    Add(Type(DataType), PlainNames[DataType - dtBoolean]);
  }
  if (Type(dtYearMonthInterval)) {
    Add(Sub(stYear), u"Interval Year");
    Add(Sub(stYearToMonth), u"Interval Year To Month");
    Add(Sub(stMonth), u"Interval Month");
  }
  if (Type(dtDayTimeInterval)) {
    static const struct {
      int32_t SubType;
      const char16_t* Name;
    } DayTimeNames[] = {
        {stDay, u"Interval Day"},
        {stDayToHour, u"Interval Day To Hour"},
        {stDayToMinute, u"Interval Day To Minute"},
        {stDayToSecond, u"Interval Day To Second"},
        {stDayToMSecond, u"Interval Day To MSecond"},
        {stHour, u"Interval Hour"},
        {stHourToMinute, u"Interval Hour To Minute"},
        {stHourToSecond, u"Interval Hour To Second"},
        {stHourToMSecond, u"Interval Hour To MSecond"},
        {stMinute, u"Interval Minute"},
        {stMinuteToSecond, u"Interval Minute To Second"},
        {stMinuteToMSecond, u"Interval Minute To MSecond"},
        {stSecond, u"Interval Second"},
        {stSecondToMSecond, u"Interval Second To MSecond"},
        {stMSecond, u"Interval MSecond"},
    };
    for (const auto& Entry : DayTimeNames) Add(Sub(Entry.SubType), Entry.Name);
  }
  return JoinTypeLiterals(Text, Count);
}

TORVString TORVExprValidater::TokenText(TORVExprToken* Token) { return Expr().Build(Token, false, false, false); }

void TORVExprValidater::RaiseTokenError(TORVExprToken* Token, const TORVString& Message) {
  TORVExprToken* At = GetLeftMostToken(Token);
  if (At == nullptr) At = Token;
  const int32_t Line = At != nullptr ? At->FLine : 0;
  const int32_t Column = At != nullptr ? At->FCol : 0;
  Expr().ExpressionError(Message, Line, Column);
  // An ExpressionError override must raise; one that returns still stops
  // the validation here.
  throw MakeError(ORV_SQL_ERROR, {Expr().GetTypeName(), IntToString(Line), IntToString(Column), Message}, Line,
                  Column);
}

void TORVExprValidater::ExpectedTypes(TORVExprToken* Token, const TORVTypeCodeSet& TypeSet,
                                      const TORVTypeCodeSet& SubTypeSet) {
  RaiseTokenError(Token, FormatString(TORVString(SQL_EXPECTED_FOUND),
                                      {GetTypeLiterals(TypeSet, SubTypeSet), TokenText(Token)}));
}

void TORVExprValidater::ExpectedExpression(TORVExprToken* Token, const TORVString& Expected) {
  RaiseTokenError(Token, FormatString(TORVString(SQL_EXPECTED_FOUND), {Expected, TokenText(Token)}));
}

void TORVExprValidater::ExpectedTokenTypes(TORVExprToken* Token, const std::vector<TORVTokenType>& TokenTypes) {
  RaiseTokenError(Token, FormatString(TORVString(SQL_EXPECTED_FOUND),
                                      {GetTokenTypeLiterals(TokenTypes), TokenText(Token)}));
}

// Like the Expected routines, this ends in RaiseTokenError and does not return. Here the message
// carries a reason instead of a list of what was expected.
void TORVExprValidater::InvalidToken(TORVExprToken* Token, const TORVString& Reason) {
  RaiseTokenError(Token, FormatString(TORVString(SQL_INVALID_EXPR), {TokenText(Token), Reason}));
}

// ---------------------------------------------------------------------------
// Operand checks

void TORVExprValidater::CheckTypes(TORVExprToken* Token, const TORVTypeCodeSet& TypeSet,
                                   const TORVTypeCodeSet& SubTypeSet) {
  // Type and subtype are looked up separately, so a pair of sets accepts every combination of the
  // two. With types Integer and day-time interval and subtypes stNone and stDay, an Integer
  // without subtype and an Interval Day pass, and an Interval Hour fails. A subtype added for one
  // type is thereby accepted for the others in the set.
  if (TypeSetContains(TypeSet, Token->FDataType) && TypeSetContains(SubTypeSet, Token->FSubType)) return;
  ExpectedTypes(Token, TypeSet, SubTypeSet);
}

void TORVExprValidater::CheckUnaryTypes(TORVTokenOperator Operator, TORVExprToken* Operand) {
  // Negation takes intervals of several fields too. NOT insists on a real Boolean, unlike
  // CheckBooleanTypes, which also takes integers. Other operators pass unchecked.
  if (Operator == toNEGATE) {
    CheckTypes(Operand, NumericTypeSet() + IntervalTypeSet(), AllSubTypeSet());
  } else if (Operator == toNOT) {
    CheckTypes(Operand, Types({dtBoolean}), AllSubTypeSet());
  }
}

// Works in two stages: the first switch settles row values and dynamic parameters, the second
// picks the left set, and the right sets then follow from the left operand's type. A parameter has
// to get its type in the first stage because an unknown type is in none of the left sets. The
// interval arguments matter only to toSUBINTERVAL and are otherwise just passed on to row members.
void TORVExprValidater::CheckBinaryTypes(TORVTokenOperator Operator, int32_t IntervalType, int32_t IntervalSubType,
                                         TORVExprToken* Left, TORVExprToken* Right) {
  switch (Operator) {
    case toADD:
    case toSUB:
    case toMUL:
    case toDIV:
    case toAND:
    case toOR:
      CheckNotRowValue(Left);
      CheckNotRowValue(Right);
      CheckBinaryParamTypes(Left, Right);
      break;
    case toMOD:
      // A dynamic parameter stays untyped here and fails the operand sets.
      CheckNotRowValue(Left);
      CheckNotRowValue(Right);
      break;
    case toEQ:
    case toNE:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
      // Row values have been checked member by member when this returns true, and the rows
      // themselves have no type to test below.
      if (CheckBinaryRowValueTypes(Operator, IntervalType, IntervalSubType, Left, Right)) return;
      CheckBinaryParamTypes(Left, Right);
      break;
    case toSUBINTERVAL: {
      // A difference of two datetimes read as an interval: the qualifier
      // says which datetimes may be subtracted.
      const bool DateLed = IntervalType == dtYearMonthInterval || !IsTimeOfDayInterval(IntervalSubType);
      const TORVTypeCodeSet LeftTypes = DateLed ? Types({dtDate, dtTimeStamp}) : DateTimeTypeSet();
      CheckTypes(Left, LeftTypes, AllSubTypeSet());
      TORVTypeCodeSet RightTypes;
      // Left has passed its check by now, so its type can decide the right side: a Date requires a
      // Date and a Time requires a Time.
      if (Left->FDataType == dtDate) {
        RightTypes = Types({dtDate});
      } else if (Left->FDataType == dtTime) {
        RightTypes = Types({dtTime});
      } else {
        RightTypes = LeftTypes;
      }
      CheckTypes(Right, RightTypes, AllSubTypeSet());
      return;
    }
    // Operators not listed above are not judged here. Returning now also means that the default of
    // the next switch sees only the four ordering comparisons.
    default:
      return;
  }

  TORVTypeCodeSet LeftTypes;
  // All subtypes are allowed unless a case narrows them. Multiplication, division and modulo do
  // so, which refuses an Interval Day To Hour times 2 but accepts an Interval Day times 2.
  TORVTypeCodeSet LeftSubTypes = AllSubTypeSet();
  switch (Operator) {
    case toADD:
      LeftTypes = AllTypeSet();
      LeftTypes.Exclude(dtBoolean);
      break;
    case toSUB:
      LeftTypes = NumericTypeSet() + DateTimeTypeSet() + IntervalTypeSet();
      break;
    case toMUL:
    case toDIV:
      LeftTypes = NumericTypeSet() + IntervalTypeSet();
      LeftSubTypes = SingleFieldSubTypeSet();
      break;
    case toMOD:
      LeftTypes = IntegerTypeSet() + IntervalTypeSet();
      LeftSubTypes = SingleFieldSubTypeSet();
      break;
    case toAND:
    case toOR:
      LeftTypes = Types({dtBoolean});
      break;
    case toEQ:
    case toNE:
      LeftTypes = AllTypeSet();
      break;
    default:  // GE, GT, LE, LT
      LeftTypes = AllTypeSet();
      LeftTypes.Exclude(dtBoolean);
      break;
  }
  // The left operand has to be checked first, since the right sets are chosen by its type. In the
  // other order a bad left operand would be reported as a fault of the right one.
  CheckTypes(Left, LeftTypes, LeftSubTypes);

  TRightSets Sets;
  if (Operator == toAND || Operator == toOR) {
    Sets = Plain(Types({dtBoolean}), AllSubTypeSet());
  } else if (IsComparisonOperator(Operator)) {
    Sets = ComparisonRightSets(Operator, Left->FDataType, Left->FSubType);
  } else {
    Sets = ArithmeticRightSets(Operator, Left->FDataType, Left->FSubType);
  }
  // Choosing the pair by the right operand also shapes the message: a BLOB beside text is told
  // that a CLOB expression is expected.
  if (Sets.HasLargeObjectSets && Right->FDataType == dtLargeObject) {
    CheckTypes(Right, Sets.LargeObjectTypes, Sets.LargeObjectSubTypes);
  } else {
    CheckTypes(Right, Sets.Types, Sets.SubTypes);
  }
}

// Returns false when neither side is a row, leaving the operands to the ordinary rules, and true
// once all members have been checked. A row facing a single value raises an error, so both sides
// are known to be rows after the first three tests.
bool TORVExprValidater::CheckBinaryRowValueTypes(TORVTokenOperator Operator, int32_t IntervalType,
                                                 int32_t IntervalSubType, TORVExprToken* Left,
                                                 TORVExprToken* Right) {
  const bool LeftRow = RowValueTokenType(Left);
  const bool RightRow = RowValueTokenType(Right);
  if (!LeftRow && !RightRow) return false;
  if (!RightRow) ExpectedExpression(Right, u"row value");
  if (!LeftRow) ExpectedExpression(Left, u"row value");
  TORVExprToken* LeftMembers = GetArgumentsToken(Left);
  TORVExprToken* RightMembers = GetArgumentsToken(Right);
  const int32_t Count = GetNumArguments(Left);
  if (Count != GetNumArguments(Right)) InvalidToken(RightMembers, u"invalid number of row value members specified");
  for (int32_t I = 0; I < Count; ++I) {
    // Each pair goes through the full binary check, so a nested row is compared in turn, and a
    // parameter inside a row takes its type from the member at the same position on the other
    // side.
    CheckBinaryTypes(Operator, IntervalType, IntervalSubType, LeftMembers->GetArgument(I),
                     RightMembers->GetArgument(I));
  }
  return true;
}

void TORVExprValidater::CheckBinaryParamTypes(TORVExprToken* Left, TORVExprToken* Right) {
  // A parameter that has been typed already (by the model of an IN list,
  // say) is an ordinary operand.
  const bool LeftParam = Left->FTokenType == ttDYNPARAMREF && Left->FDataType == dtUnknown;
  const bool RightParam = Right->FTokenType == ttDYNPARAMREF && Right->FDataType == dtUnknown;
  // With two untyped parameters, as in ? + ?, neither side can supply a type for the other.
  if (LeftParam && RightParam) InvalidToken(Left, u"dynamic parameter type cannot be inferred");
  if (LeftParam) {
    SetDynamicParamTypeFrom(Left, Right);
  } else if (RightParam) {
    SetDynamicParamTypeFrom(Right, Left);
  }
}

// Checks an assignment, which has a direction: a Timestamp target takes a Date, but a Date target
// does not take a Timestamp. Rows are handled first, and a parameter is offered the target's type
// before the compatible sets are computed, because those depend on the type of Value.
void TORVExprValidater::CheckArgumentTypes(TORVExprToken* Value, TORVExprToken* Target) {
  if (CheckArgumentRowValueTypes(Value, Target)) return;
  CheckArgumentParamTypes(Value, Target);
  TORVTypeCodeSet TypeSet;
  TORVTypeCodeSet SubTypeSet;
  GetCompatibleTypeInfo(Value, Target->FDataType, Target->FSubType, TypeSet, SubTypeSet);
  CheckTypes(Value, TypeSet, SubTypeSet);
}

bool TORVExprValidater::CheckArgumentRowValueTypes(TORVExprToken* Value, TORVExprToken* Target) {
  const bool ValueRow = RowValueTokenType(Value);
  const bool TargetRow = RowValueTokenType(Target);
  if (TargetRow && !ValueRow) ExpectedExpression(Value, u"row value");
  if (ValueRow && !TargetRow) ExpectedExpression(Value, u"expression");
  // The two tests above raise for a mixed pair, so either both sides are rows here or neither is.
  if (!TargetRow) return false;
  TORVExprToken* ValueMembers = GetArgumentsToken(Value);
  TORVExprToken* TargetMembers = GetArgumentsToken(Target);
  const int32_t Count = GetNumArguments(Value);
  if (Count != GetNumArguments(Target)) InvalidToken(ValueMembers, u"invalid number of row value members specified");
  // The members go back through CheckArgumentTypes, so nested rows and parameters within a row
  // follow the same rules as single values.
  for (int32_t I = 0; I < Count; ++I) CheckArgumentTypes(ValueMembers->GetArgument(I), TargetMembers->GetArgument(I));
  return true;
}

void TORVExprValidater::CheckArgumentParamTypes(TORVExprToken* Value, TORVExprToken* Target) {
  // Unlike in CheckBinaryParamTypes, a parameter that already has a type is handed over as well.
  if (Value->FTokenType == ttDYNPARAMREF) SetDynamicParamTypeFrom(Value, Target);
}

// Fills both output sets, replacing their contents, with what may be assigned to a target of the
// given type. The supported targets accept dtUnknown, which is how NULL can be assigned. A target
// type or interval subtype that is not recognised gets an empty type set, which refuses even NULL.
void TORVExprValidater::GetCompatibleTypeInfo(const TORVExprToken* Value, int32_t TargetDataType,
                                              int32_t TargetSubType, TORVTypeCodeSet& TypeSet,
                                              TORVTypeCodeSet& SubTypeSet) {
  const bool LargeValue = Value->FDataType == dtLargeObject;
  const TORVTypeCodeSet Null = Types({dtUnknown});
  SubTypeSet = AllSubTypeSet();
  switch (TargetDataType) {
    case dtCharacter:
      if (LargeValue) {
        TypeSet = Null + Types({dtLargeObject});
        SubTypeSet = TORVTypeCodeSet{stClob};
      } else {
        TypeSet = Null + Types({dtCharacter});
      }
      return;
    case dtBytes:
      if (LargeValue) {
        TypeSet = Null + Types({dtLargeObject});
        SubTypeSet = TORVTypeCodeSet{stBlob};
      } else {
        TypeSet = Null + Types({dtBytes});
      }
      return;
    case dtLargeObject: {
      const bool Clob = TargetSubType == stClob;
      // Text may go into a CLOB and bytes into a BLOB, and a large object must have the target's
      // own subtype. Bytes aimed at a CLOB reach the last branch, where only NULL is allowed. A
      // NULL value also takes that branch and passes.
      if (Value->FDataType == (Clob ? dtCharacter : dtBytes)) {
        TypeSet = Null + Types({Clob ? dtCharacter : dtBytes});
      } else if (LargeValue) {
        TypeSet = Null + Types({dtLargeObject});
        SubTypeSet = TORVTypeCodeSet{Clob ? stClob : stBlob};
      } else {
        TypeSet = Null;
      }
      return;
    }
    case dtBoolean:
      // The conversion goes one way: integers may be assigned to a Boolean, but the integer
      // targets below do not list Boolean.
      TypeSet = Null + Types({dtBoolean}) + IntegerTypeSet();
      return;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      TypeSet = Null + NumericTypeSet() + IntervalTypeSet();
      SubTypeSet = SingleFieldSubTypeSet();
      return;
    case dtFloat:
    case dtDecimal:
      TypeSet = Null + NumericTypeSet();
      return;
    case dtDate:
      TypeSet = Null + Types({dtDate});
      return;
    case dtTime:
      TypeSet = Null + Types({dtTime});
      return;
    case dtTimeStamp:
      TypeSet = Null + Types({dtDate, dtTimeStamp});
      return;
    case dtYearMonthInterval:
      if (IsSingleFieldInterval(TargetDataType, TargetSubType)) {
        TypeSet = Null + IntegerTypeSet() + Types({dtYearMonthInterval});
        // Only the same field is accepted, so an Interval Month cannot be assigned to an Interval
        // Year. stNone admits integers and NULL.
        SubTypeSet = TORVTypeCodeSet{stNone, TargetSubType};
      } else if (TargetSubType == stYearToMonth) {
        TypeSet = Null + Types({dtYearMonthInterval});
        SubTypeSet = NoSubTypeSet() + YearMonthSubTypeSet();
      } else {
        TypeSet = TORVTypeCodeSet();
      }
      return;
    case dtDayTimeInterval:
      TypeSet = Null + Types({dtDayTimeInterval});
      // A one-field target takes integers and its own field. A target of several fields takes
      // intervals with the same leading field, whatever field they end in: Interval Day To Hour
      // accepts Interval Day To MSecond but refuses Interval Hour.
      switch (TargetSubType) {
        case stDay:
        case stHour:
        case stMinute:
        case stSecond:
        case stMSecond:
          TypeSet += IntegerTypeSet();
          SubTypeSet = TORVTypeCodeSet{stNone, TargetSubType};
          return;
        case stSecondToMSecond:
          SubTypeSet = TORVTypeCodeSet{stNone, stSecond, stSecondToMSecond};
          return;
        case stMinuteToSecond:
        case stMinuteToMSecond:
          SubTypeSet = TORVTypeCodeSet{stNone, stMinute, stMinuteToSecond, stMinuteToMSecond};
          return;
        case stHourToMinute:
        case stHourToSecond:
        case stHourToMSecond:
          SubTypeSet = TORVTypeCodeSet{stNone, stHour, stHourToMinute, stHourToSecond, stHourToMSecond};
          return;
        case stDayToHour:
        case stDayToMinute:
        case stDayToSecond:
        case stDayToMSecond:
          SubTypeSet = TORVTypeCodeSet{stNone, stDay, stDayToHour, stDayToMinute, stDayToSecond, stDayToMSecond};
          return;
        default:
          TypeSet = TORVTypeCodeSet();
          return;
      }
    default:
      TypeSet = TORVTypeCodeSet();
      return;
  }
}

// ---------------------------------------------------------------------------
// Row values and categories

void TORVExprValidater::CheckNotRowValue(TORVExprToken* Token) {
  if (Token->FTokenType == ttROWVALUE) InvalidToken(Token, u"row values not allowed");
}

// Finds the token whose arguments are the row members: the row value itself or the select clause
// of a query. It gives null for other tokens, so callers first make sure that RowValueTokenType is
// true; for a query that implies a select clause with at least two visible columns.
TORVExprToken* TORVExprValidater::GetArgumentsToken(TORVExprToken* Token) {
  if (Token->FTokenType == ttROWVALUE) return Token;
  if (Token->FTokenType == ttQUERY && Token->GetNumArguments() > QuerySelectSlot) {
    return Token->GetArgument(QuerySelectSlot);
  }
  return nullptr;
}

// For a query this counts the visible select columns, not the clauses that are the query token's
// own arguments. A query without a select slot counts as 0.
int32_t TORVExprValidater::GetNumArguments(const TORVExprToken* Token) {
  if (Token->FTokenType == ttQUERY) {
    return Token->GetNumArguments() > QuerySelectSlot ? GetSelectColumnCount(Token->GetArgument(QuerySelectSlot))
                                                      : 0;
  }
  return Token->GetNumArguments();
}

int32_t TORVExprValidater::GetSelectColumnCount(const TORVExprToken* SelectClause) {
  if (SelectClause == nullptr) return 0;
  int32_t Count = 0;
  for (int32_t I = 0; I < SelectClause->GetNumArguments(); ++I) {
    const TORVExprToken* Column = SelectClause->GetArgument(I);
    // Hidden columns are not part of the row the query yields, so they must not affect whether it
    // counts as a row or how many members it has. Empty slots are passed over.
    if (Column != nullptr && !Column->FHidden) ++Count;
  }
  return Count;
}

bool TORVExprValidater::RowValueTokenType(const TORVExprToken* Token) {
  if (Token->FTokenType == ttROWVALUE) return true;
  // A query with one visible column acts as a single value and is typed like other operands. A row
  // value token is a row even with one member.
  return Token->FTokenType == ttQUERY && GetNumArguments(Token) > 1;
}

void TORVExprValidater::CheckStringTypes(TORVExprToken* Token) {
  // The pair is chosen by type so that a CLOB passes and a BLOB does not, while character values
  // keep all their subtypes.
  if (Token->FDataType == dtLargeObject) {
    CheckTypes(Token, Types({dtLargeObject}), TORVTypeCodeSet{stClob});
  } else {
    CheckTypes(Token, Types({dtCharacter}), AllSubTypeSet());
  }
}

void TORVExprValidater::CheckStringBlobTypes(TORVExprToken* Token) {
  // One pair of sets cannot hold character of any subtype and CLOB without
  // BLOB (subtype 0 of the large objects), so the test is spelled out.
  if (Token->FDataType == dtCharacter || (Token->FDataType == dtLargeObject && Token->FSubType == stClob)) return;
  ExpectedExpression(Token, u"Char, GUID, VarChar, or CLOB expression");
}

void TORVExprValidater::CheckNonBlobTypes(TORVExprToken* Token) {
  if (Token->FDataType == dtLargeObject) InvalidToken(Token, u"BLOB expressions not allowed");
}

void TORVExprValidater::CheckBooleanTypes(TORVExprToken* Token) {
  // Integers are accepted wherever this check stands for a condition.
  CheckTypes(Token, Types({dtBoolean}) + IntegerTypeSet(), AllSubTypeSet());
}

// The numeric set does not contain dtUnknown, so an untyped NULL or a parameter that has not been
// given a type fails. The same holds for the similar checks that follow.
void TORVExprValidater::CheckNumericTypes(TORVExprToken* Token) {
  CheckTypes(Token, NumericTypeSet(), AllSubTypeSet());
}

void TORVExprValidater::CheckNumericIntervalTypes(TORVExprToken* Token) {
  // All subtypes are allowed, so intervals of several fields pass here, in contrast to
  // multiplication and division.
  CheckTypes(Token, NumericTypeSet() + IntervalTypeSet(), AllSubTypeSet());
}

void TORVExprValidater::CheckNumericDateTimeIntervalTypes(TORVExprToken* Token) {
  CheckTypes(Token, NumericTypeSet() + DateTimeTypeSet() + IntervalTypeSet(), AllSubTypeSet());
}

void TORVExprValidater::CheckIntegerTypes(TORVExprToken* Token) {
  CheckTypes(Token, IntegerTypeSet(), AllSubTypeSet());
}

void TORVExprValidater::CheckDateTypes(TORVExprToken* Token) { CheckTypes(Token, Types({dtDate}), AllSubTypeSet()); }

void TORVExprValidater::CheckTimeTypes(TORVExprToken* Token) { CheckTypes(Token, Types({dtTime}), AllSubTypeSet()); }

void TORVExprValidater::CheckCastTypes(TORVExprToken* Value, TORVExprToken* TargetType) {
  // This rejects a value without a type for all targets. It matters most for the targets in the
  // default branch, which make no further test.
  CheckTypes(Value, AllTypeSet(), AllSubTypeSet());
  // Large objects are absent from this set and from the sets added to it below, so a CLOB or BLOB
  // can be cast only to the character, bytes and large object targets.
  const TORVTypeCodeSet Strings = Types({dtCharacter, dtBytes});
  const TORVTypeCodeSet FixedOrVarying{stNone, stChar};
  switch (TargetType->FDataType) {
    case dtBoolean:
    case dtFloat:
    case dtDecimal:
      CheckTypes(Value, Strings + Types({dtBoolean}) + NumericTypeSet(), FixedOrVarying);
      return;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      // Integers are the only numeric targets that accept intervals, and then only those of one
      // field: Interval Day converts to an Integer, Interval Day To Hour does not.
      CheckTypes(Value, Strings + Types({dtBoolean}) + NumericTypeSet() + IntervalTypeSet(),
                 FixedOrVarying + SingleFieldSubTypeSet());
      return;
    case dtDate:
      CheckTypes(Value, Strings + Types({dtDate, dtTimeStamp}), FixedOrVarying);
      return;
    case dtTime:
      // A Timestamp can be cast to a Time or a Date, but Date and Time do not convert into each
      // other. The Timestamp target below accepts all three.
      CheckTypes(Value, Strings + Types({dtTime, dtTimeStamp}), FixedOrVarying);
      return;
    case dtTimeStamp:
      CheckTypes(Value, Strings + DateTimeTypeSet(), FixedOrVarying);
      return;
    case dtYearMonthInterval:
    case dtDayTimeInterval: {
      // An interval of one field converts from an integer too.
      TORVTypeCodeSet Accepted = Strings + Types({TargetType->FDataType});
      if (IsSingleFieldInterval(TargetType->FDataType, TargetType->FSubType)) Accepted += IntegerTypeSet();
      CheckTypes(Value, Accepted,
                 FixedOrVarying +
                     (TargetType->FDataType == dtYearMonthInterval ? YearMonthSubTypeSet() : DayTimeSubTypeSet()));
      return;
    }
    default:
      // Character, bytes and large objects take any typed value.
      return;
  }
}

}  // namespace orv
