// A test row's values that may be NULL, given as optionals: set into an
// engine value, or written as a SQL literal for the oracle's INSERT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/orvutf8.h"
#include "core/orvvalue.h"

namespace orv::test {

inline std::string SqlValue(const std::optional<int32_t>& Value) { return Value ? std::to_string(*Value) : "NULL"; }

inline std::string SqlText(const std::optional<std::string>& Value) {
  return Value ? "'" + *Value + "'" : std::string("NULL");
}

inline void SetInt(TORVValue& Value, const std::optional<int32_t>& Given) {
  if (Given)
    Value.SetAsInteger(*Given);
  else
    Value.SetNull(true);
}

inline void SetText(TORVValue& Value, const std::optional<std::string>& Given) {
  if (Given)
    Value.SetAsString(Utf8ToString(*Given));
  else
    Value.SetNull(true);
}

}  // namespace orv::test
