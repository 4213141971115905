/*
 * Binds a column reference token to a value object that asks the evaluator for the current row at
 * each read, so an expression bound once serves row after row as the row values are exchanged.
 */
#include "net/orvremoteeval.h"

#include <memory>

#include "catalog/orvrowvalues.h"

namespace orv {

void TORVRemoteExprEvaluator::GetValue(TORVExprToken* Token) {
  // A token that has its value already keeps it, which makes the binding happen once.
  if (Token->FValue != nullptr) return;
  if (Token->FTokenType == ttCOLUMNREF) {
    Token->FValue = std::make_unique<TORVRemoteColumnReferenceValue>(this, Token);
    return;
  }
  TORVExprEvaluator::GetValue(Token);
}

TORVRemoteColumnReferenceValue::TORVRemoteColumnReferenceValue(TORVRemoteExprEvaluator* EvaluatorToUse,
                                                               TORVExprToken* Token)
    : TORVReferenceValue(EvaluatorToUse->GetCharacterSet()), FEvaluator(EvaluatorToUse), FToken(Token) {
  SetDataType(Token->FDataType);
  SetSubType(Token->FSubType);
  SetScale(Token->FScale);
  SetCollation(Token->FCollation);
}

TORVValue* TORVRemoteColumnReferenceValue::GetValue() {
  TORVRowValues* Row = FEvaluator->GetCurrentRowValues();
  if (Row == nullptr) return nullptr;
  return Row->GetItems(FToken->FPosition);
}

}  // namespace orv
