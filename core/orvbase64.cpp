/*
 * Decodes Base64 in one pass: each alphabet character shifts six bits into an accumulator, and
 * every fourth one releases three bytes, highest first. What remains at the end is a partial
 * group.
 */
#include "core/orvbase64.h"

#include <cstdint>

namespace orv {

namespace {

// The six-bit value of an alphabet character, -1 for any other.
int Base64Value(char C) {
  if (C >= 'A' && C <= 'Z') return C - 'A';
  if (C >= 'a' && C <= 'z') return C - 'a' + 26;
  if (C >= '0' && C <= '9') return C - '0' + 52;
  if (C == '+') return 62;
  if (C == '/') return 63;
  return -1;
}

}  // namespace

TORVBytes DecodeBase64(std::string_view Text) {
  TORVBytes Result;
  Result.reserve(Text.size() / 4 * 3 + 2);
  uint32_t Group = 0;
  int Count = 0;
  for (const char C : Text) {
    if (C == '=') break;
    const int Value = Base64Value(C);
    if (Value < 0) continue;
    Group = (Group << 6) | static_cast<uint32_t>(Value);
    if (++Count == 4) {
      Result.push_back(static_cast<uint8_t>(Group >> 16));
      Result.push_back(static_cast<uint8_t>(Group >> 8));
      Result.push_back(static_cast<uint8_t>(Group));
      Group = 0;
      Count = 0;
    }
  }
  if (Count == 2) {
    // Two characters carry 12 bits, of which the low 4 are padding: "QQ" gives 1040, and shifted
    // by 4 that is 0x41.
    Result.push_back(static_cast<uint8_t>(Group >> 4));
  } else if (Count == 3) {
    // Three characters carry 18 bits: two bytes and 2 padding bits.
    Result.push_back(static_cast<uint8_t>(Group >> 10));
    Result.push_back(static_cast<uint8_t>(Group >> 2));
  }
  Group = 0;
  return Result;
}

}  // namespace orv
