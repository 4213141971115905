// A manager that logs under numbers: once at a plain call, once in a
// choice written across lines, once through a constant of its own. The
// function code check must refuse each.
#include "base/orvfunccode.h"

namespace orv {

constexpr int32_t OpenFunctionCode = 33;

void TORVDatabaseSample::Open() {
  try {
    Work();
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, 34);
    throw;
  }
}

void TORVCursorSample::First(bool Forward) {
  RunOperation(Forward
                   ? 210
                   : 211,
               [&] { Step(); });
}

}  // namespace orv
