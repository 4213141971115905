#include "core/orvguid.h"

#include <cstdint>

#include "core/orvliteral.h"
#include "platform/orvplatformos.h"

namespace orv {

TORVString GUIDAsString() {
  // Session ids made from these must not be predictable from earlier ones,
  // which any seeded generator's outputs are.
  uint8_t Bytes[16];
  PlatformRandomBytes(Bytes, sizeof Bytes);
  Bytes[6] = static_cast<uint8_t>((Bytes[6] & 0x0F) | 0x40);  // version 4
  Bytes[8] = static_cast<uint8_t>((Bytes[8] & 0x3F) | 0x80);  // variant 1
  TORVString Result = u"{";
  for (int K = 0; K < 16; ++K) {
    if (K == 4 || K == 6 || K == 8 || K == 10) Result.push_back(u'-');
    Result += ByteToHexString(Bytes[K]);
  }
  Result.push_back(u'}');
  return Result;
}

}  // namespace orv
