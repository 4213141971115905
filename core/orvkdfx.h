// KDFx: a byte-at-a-time key derivation over Whirlpool-0. Key byte i is the
// exclusive-or of all bytes of the digest of i, the key bytes made so far,
// the index, the seed and the data, each number a 32-bit big-endian value
// and the seed and data preceded by their lengths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// Fills the KeySize bytes of Key. Every intermediate digest is wiped.
void KDFx(const uint8_t* Data, std::size_t DataSize, const uint8_t* Seed, std::size_t SeedSize, uint32_t Index,
          uint8_t* Key, std::size_t KeySize);

}  // namespace orv
