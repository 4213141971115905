// The component error rule around a cursor call, shared by the files of the
// dataset component.
#pragma once

#include "base/orverror.h"
#include "server/orvcomperror.h"

namespace orv {

// Call's result; an engine abort becomes the silent abort, any other
// failure EORVError.
template <typename TCall>
auto CursorCall(TCall&& Call) -> decltype(Call()) {
  try {
    return Call();
  } catch (...) {
    RaiseComponentError();
  }
}

// As CursorCall, except that an engine abort ends the call quietly.
template <typename TCall>
void CursorCallIgnoringAbort(TCall&& Call) {
  try {
    Call();
  } catch (const EORVAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
}

}  // namespace orv
