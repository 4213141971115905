// The catalogue itself spells the numbers: the function code check must
// pass it.
#pragma once

#include <cstdint>

namespace orv {

enum TORVFunctionCode : int32_t { fcNone = 0, fcOpenDatabase = 33, fcFirstRow = 210, fcLastRow = 211 };

}  // namespace orv
