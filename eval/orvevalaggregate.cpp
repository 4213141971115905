// The aggregates the base evaluator derives from others: AVG, STDDEV and
// RUNSUM read the SUM, SUMSQUARE and COUNT copies that query validation
// puts behind their first argument.
#include "eval/orvevalaggregate.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "eval/orveval.h"
#include "eval/orvevalnumeric.h"
#include "sql/orvexprtoken.h"

namespace orv {

namespace {

// Works out averages, standard deviations and running totals for expression nodes, and supplies
// the overflow-checked addition that running totals use. Each evaluator method fetches the copies
// it needs by position, evaluates them, and only then reads their values and writes its own node's
// value. AVG and STDDEV compute their result afresh from the copies, while RUNSUM adds to what its
// node already holds. Whole-number, decimal and interval totals are formed in 128 bits or in a
// type wider than the total, so the range is tested on the true sum before it is narrowed.
TORVString Int128Text(TORVInt128 Value) {
  const bool Negative = Value < 0;
  TORVString Digits;
  do {
    const auto Digit = static_cast<int32_t>(Value % 10);
    Digits.insert(Digits.begin(), static_cast<char16_t>(u'0' + (Digit < 0 ? -Digit : Digit)));
    Value /= 10;
  } while (Value != 0);
  if (Negative) Digits.insert(Digits.begin(), u'-');
  return Digits;
}

// A whole total of at most 64 bits, refused by Sum's own range error beyond
// Low .. High.
void StoreWhole(TORVValue& Sum, TORVInt128 Total, int64_t Low, int64_t High) {
  // Two 64-bit operands cannot overflow 128 bits, so the error text shows the real total: the
  // largest BigInt plus 1 is reported as 9223372036854775808. The cast below relies on this test.
  if (Total < Low || Total > High) Sum.RangeError(Int128Text(Total), true);
  Sum.SetAsLargeInt(static_cast<int64_t>(Total));
}

long double ValueAsReal(TORVValue& Value) {
  if (Value.GetDataType() == dtDecimal) return CurrencyToFloat(Value.GetAsCurrency());
  return Value.GetAsDouble();
}

// Brings whole numbers to the decimal's ten-thousandths, so 3 becomes 30000. Widening comes before
// the multiplication because a large BigInt times the scale does not fit 64 bits.
TORVInt128 ValueAsScaled(TORVValue& Value) {
  if (Value.GetDataType() == dtDecimal) return Value.GetAsCurrency().Scaled();
  return static_cast<TORVInt128>(Value.GetAsLargeInt()) * TORVCurrency::Scale;
}

// The copies behind an aggregate's first argument; a tree without them was
// not made by query validation.
TORVExprToken* Copy(TORVExprToken* Token, int32_t Index) {
  // Index 0 is the visible argument, so callers count the copies from 1. A missing position and a
  // null entry are refused alike.
  TORVExprToken* Argument = Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
  if (Argument == nullptr) throw std::logic_error("aggregate without its hidden copies");
  return Argument;
}

}  // namespace

// The type of the total, not of the value, picks the arithmetic, and the total is updated in
// place.
void AddToSum(TORVValue& Sum, TORVValue& Value) {
  switch (Sum.GetDataType()) {
    case dtSmallInt:
    case dtInteger:
      // The setter refuses a total beyond the total's own type.
      Sum.SetAsLargeInt(static_cast<int64_t>(Sum.GetAsInteger()) + Value.GetAsInteger());
      break;
    case dtBigInt:
      StoreWhole(Sum, static_cast<TORVInt128>(Sum.GetAsLargeInt()) + Value.GetAsLargeInt(),
                 std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
      break;
    case dtFloat:
      Sum.SetAsDouble(CheckedFloat(static_cast<long double>(Sum.GetAsDouble()) + ValueAsReal(Value)));
      break;
    case dtDecimal:
      // A Decimal total of 1.5 plus the integer 2 is 15000 + 20000 = 35000, which is 3.5.
      Sum.SetAsCurrency(CheckedCurrency(static_cast<TORVInt128>(Sum.GetAsCurrency().Scaled()) + ValueAsScaled(Value)));
      break;
    case dtYearMonthInterval: {
      const TORVInt128 Total = static_cast<TORVInt128>(Sum.GetAsYearMonthInterval()) + Value.GetAsYearMonthInterval();
      if (Total < std::numeric_limits<int32_t>::min() || Total > std::numeric_limits<int32_t>::max()) {
        Sum.RangeError(Int128Text(Total), true);
      }
      Sum.SetAsYearMonthInterval(static_cast<int32_t>(Total));
      break;
    }
    case dtDayTimeInterval: {
      const TORVInt128 Total = static_cast<TORVInt128>(Sum.GetAsDayTimeInterval()) + Value.GetAsDayTimeInterval();
      if (Total < std::numeric_limits<int64_t>::min() || Total > std::numeric_limits<int64_t>::max()) {
        Sum.RangeError(Int128Text(Total), true);
      }
      Sum.SetAsDayTimeInterval(static_cast<int64_t>(Total));
      break;
    }
    default:
      break;
  }
}

void TORVExprEvaluator::EvaluateAVG(TORVExprToken* Token) {
  TORVExprToken* SumToken = Copy(Token, 1);
  TORVExprToken* CountToken = Copy(Token, 2);
  EvaluateNextToken(SumToken);
  EvaluateNextToken(CountToken);
  TORVValue& Result = *Token->FValue;
  TORVValue& Sum = *SumToken->FValue;
  // A NULL sum makes the average NULL before the count is looked at.
  if (Sum.GetNull()) {
    Result.SetAsNull(true);
    return;
  }
  // COUNT is never below 0, and 0 only when nothing was summed.
  const int64_t Count = CountToken->FValue->GetAsInteger();
  switch (SumToken->FDataType) {
    case dtSmallInt:
    case dtInteger:
      // Whole-number division drops the fraction toward zero, so a sum of -7 over 2 rows gives -3.
      Result.SetAsLargeInt(Count == 0 ? 0 : Sum.GetAsInteger() / Count);
      break;
    case dtBigInt:
      Result.SetAsLargeInt(Count == 0 ? 0 : Sum.GetAsLargeInt() / Count);
      break;
    case dtFloat:
      Result.SetAsDouble(Count == 0 ? 0 : CheckedFloat(static_cast<long double>(Sum.GetAsDouble()) / Count));
      break;
    case dtDecimal:
      // Unlike the whole-number cases this one rounds: 2.0000 over 3 rows is 20000 / 3, stored as
      // 6667, or 0.6667.
      Result.SetAsCurrency(Count == 0 ? TORVCurrency() : CheckedCurrency(DivideRoundEven(Sum.GetAsCurrency().Scaled(), Count)));
      break;
    case dtYearMonthInterval:
      // Dividing by a count of at least 1 cannot enlarge the months, so the cast back to 32 bits
      // loses nothing.
      Result.SetAsYearMonthInterval(Count == 0 ? 0 : static_cast<int32_t>(Sum.GetAsYearMonthInterval() / Count));
      break;
    case dtDayTimeInterval:
      Result.SetAsDayTimeInterval(Count == 0 ? 0 : Sum.GetAsDayTimeInterval() / Count);
      break;
    default:
      break;
  }
}

// Computes the sample standard deviation from totals alone, without revisiting rows. For 2, 4 and
// 6 the sum is 12, the squares 56 and the count 3: 56 - 144 / 3 = 8, divided by 2 is 4, and the
// root is 2.
void TORVExprEvaluator::EvaluateSTDDEV(TORVExprToken* Token) {
  TORVExprToken* SumToken = Copy(Token, 1);
  TORVExprToken* SquaresToken = Copy(Token, 2);
  TORVExprToken* CountToken = Copy(Token, 3);
  EvaluateNextToken(SumToken);
  EvaluateNextToken(SquaresToken);
  EvaluateNextToken(CountToken);
  TORVValue& Result = *Token->FValue;
  if (SumToken->FValue->GetNull() || SquaresToken->FValue->GetNull()) {
    Result.SetAsNull(true);
    return;
  }
  const int64_t Count = CountToken->FValue->GetAsInteger();
  // A single row would make the divisor Count - 1 zero.
  if (Count == 1) {
    Result.SetAsDouble(0);
    return;
  }
  const long double Sum = ValueAsReal(*SumToken->FValue);
  const long double Squares = SquaresToken->FValue->GetAsDouble();
  // Holds the squared sum over the count, not the average itself.
  const long double Mean = Count == 0 ? 0 : Sum * Sum / Count;
  // Equal values leave a rounding residue either side of 0; below it the
  // square root would be NaN, which is the floating-point error.
  const long double Variance = (Squares - Mean) / (Count - 1);
  Result.SetAsDouble(CheckedFloat(Variance > 0 ? std::sqrt(Variance) : 0));
}

// The node's own value is the running total, so it must survive from one evaluation to the next. A
// NULL input returns early and leaves the total as it was.
void TORVExprEvaluator::EvaluateRUNSUM(TORVExprToken* Token) {
  TORVExprToken* SumToken = Copy(Token, 1);
  EvaluateNextToken(SumToken);
  if (SumToken->FValue->GetNull()) return;
  AddToSum(*Token->FValue, *SumToken->FValue);
}

}  // namespace orv
