// Engine text as UTF-8, for comparing with literals and printing in a
// failure: one helper for every test file, so that the files that use it
// declare no helper of that name of their own and may share a unity batch.
#pragma once

#include <string>

#include "base/orvutf8.h"

namespace orv::test {

inline std::string Text(const TORVString& Value) { return StringToUtf8(Value); }

}  // namespace orv::test
