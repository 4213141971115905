// The dataset's update object link and its answers to a provider.
#include "catalog/orvcursor.h"
#include "server/orvcomperror.h"
#include "server/orvdataset.h"
#include "server/orvdberror.h"
#include "server/orvparamconv.h"
#include "server/orvparams.h"
#include "server/orvupdateobject.h"

namespace orv {

// ---------------------------------------------------------- update object

void TORVDataSetUpdateObject::Notification(TComponent* AComponent, TOperation Operation) {
  // The base class handles the notice first; the test below then adds this class's own part.
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent != nullptr && AComponent == GetDataSet()) SetDataSet(nullptr);
}

// Keeps the link the same from both ends, with one dataset to an update object. If dataset A holds
// U and B is given U, A's own SetUpdateObject(nullptr) runs first and clears both ends there, and
// only then does U point to B.
void TORVDataSet::SetUpdateObject(TORVDataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    // The object's link is cleared only while it still points here; one that already names another
    // dataset keeps that link.
    if (FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
    RemoveFreeNotification(FUpdateObject);
  }
  FUpdateObject = Value;
  if (Value == nullptr) return;
  TORVDataSet* Other = Value->GetDataSet();
  if (Other != nullptr && Other != this && Other->FUpdateObject == Value) Other->SetUpdateObject(nullptr);
  // Each hears of the other's end.
  FreeNotification(Value);
  Value->SetDataSet(this);
}

void TORVDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  // The object is on its way out, so the field is just cleared and nothing is called on it.
  if (Operation == opRemove && AComponent != nullptr && AComponent == FUpdateObject) FUpdateObject = nullptr;
}

// --------------------------------------------------------------- provider

std::unique_ptr<EUpdateError> TORVDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
  // Zero stands for no earlier error.
  const int32_t PrevCode = Prev != nullptr ? Prev->GetErrorCode() : 0;
  if (E) {
    try {
      // An exception_ptr does not tell its type, so it is thrown again here and sorted by the
      // handlers. Both engine kinds keep their own message and code, and E goes along as the
      // original.
      std::rethrow_exception(E);
    } catch (const EORVException& EngineError) {
      return std::make_unique<EUpdateError>(EngineError.Message(), TORVString(), EngineError.ErrorCode(), PrevCode, E);
    } catch (const EORVError& Component) {
      return std::make_unique<EUpdateError>(Component.Message(), TORVString(), Component.ErrorCode(), PrevCode, E);
    } catch (...) {
      // Another kind: the framework's answer.
    }
  }
  // Reached with no exception at all, or with one that neither handler above took.
  return TDataSet::PSGetUpdateException(E, Prev);
}

void TORVDataSet::PSReset() {
  TDataSet::PSReset();
  // A dataset without a cursor has no rows to refresh.
  if (FHandle == nullptr) return;
  try {
    FHandle->Refresh();
  } catch (...) {
    RaiseComponentError();
  }
}

bool TORVDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  // False tells the provider that the record was not handled here, so it applies the update
  // itself.
  if (!FOnUpdateRecord) return false;
  // Starts as a failure, so a handler that leaves Action alone does not count as having applied
  // the record.
  TUpdateAction Action = uaFail;
  FOnUpdateRecord(Delta, UpdateKind, Action);
  return Action == uaApplied;
}

// Only the name and direction are known at this point, so the data type stays ftUnknown.
void TORVDataSet::ParamFound(const TORVString& Name, int32_t ParamType, TParams& Params) {
  Params.CreateParam(ftUnknown, Name, TranslateParamType(ParamType));
}

}  // namespace orv
