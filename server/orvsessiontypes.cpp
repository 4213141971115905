/*
 * Keeps one login hook for the whole process in a function-local static, made empty on first use.
 */
#include "server/orvsessiontypes.h"

namespace orv {

namespace {

TRemoteLoginDialogProc& LoginDialogProc() {
  static TRemoteLoginDialogProc Value;
  return Value;
}

}  // namespace

void SetRemoteLoginDialogProc(TRemoteLoginDialogProc Value) { LoginDialogProc() = std::move(Value); }

const TRemoteLoginDialogProc& GetRemoteLoginDialogProc() { return LoginDialogProc(); }

}  // namespace orv
