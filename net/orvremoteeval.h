// Evaluation on the client over rows fetched from a server: a column
// reference reads the value at its position in the row values the
// evaluator was given.
#pragma once

#include <cstdint>

#include "core/orvreferencevalue.h"
#include "eval/orveval.h"

namespace orv {

class TORVRowValues;

class TORVRemoteExprEvaluator : public TORVExprEvaluator {
 public:
  using TORVExprEvaluator::TORVExprEvaluator;

  // Column references read the current row values; every other token is
  // the inherited evaluator's.
  void GetValue(TORVExprToken* Token) override;

  TORVRowValues* GetCurrentRowValues() const { return FCurrentRowValues; }
  // Not owned; nil when no row is there.
  void SetCurrentRowValues(TORVRowValues* Value) { FCurrentRowValues = Value; }

 private:
  TORVRowValues* FCurrentRowValues = nullptr;
};

class TORVRemoteColumnReferenceValue : public TORVReferenceValue {
 public:
  // Typed as Token, in the evaluator's character set.
  TORVRemoteColumnReferenceValue(TORVRemoteExprEvaluator* EvaluatorToUse, TORVExprToken* Token);

  // The value at the token's position in the current row; nil without one.
  TORVValue* GetValue() override;

 private:
  TORVRemoteExprEvaluator* FEvaluator;
  TORVExprToken* FToken;
};

}  // namespace orv
