// Engine text in tests: as UTF-8, for comparing with literals and printing
// in a failure, and numbered names. One helper each for every test file,
// so that the files that use them declare no helper of that name of their
// own and may share a unity batch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/orvutf8.h"
#include "core/orvliteral.h"

namespace orv::test {

inline std::string Text(const TORVString& Value) { return StringToUtf8(Value); }

// Prefix followed by Number's digits ("U12"), appended piece by piece: GCC
// sees a false overlap in the copy that a literal plus a temporary string
// inlines (-Wrestrict in the Release build).
inline TORVString NumberedName(std::u16string_view Prefix, int64_t Number) {
  TORVString Result(Prefix);
  Result += IntToString(Number);
  return Result;
}

}  // namespace orv::test
