// The bytes a memory stream holds: one helper for every test file, so that
// the files that use it declare no helper of that name of their own and may
// share a unity batch.
#pragma once

#include "base/orvtype.h"
#include "core/orvstream.h"

namespace orv::test {

inline TORVBytes MemoryBytes(const TORVMemoryStream& Stream) {
  const uint8_t* Start = Stream.GetMemory();
  return Start == nullptr ? TORVBytes() : TORVBytes(Start, Start + Stream.GetSize());
}

}  // namespace orv::test
