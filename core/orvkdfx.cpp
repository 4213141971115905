/*
 * Derives the key with a single hash object, one digest per key byte. KeySize itself is not
 * hashed, so a longer key begins with the bytes of a shorter one made from the same inputs.
 */
#include "core/orvkdfx.h"

#include "core/orvsecurewipe.h"
#include "core/orvwhirlpool.h"

namespace orv {

namespace {

void UpdateBigEndian32(TORVWhirlpool0& Hash, uint32_t Value) {
  const uint8_t Bytes[4] = {static_cast<uint8_t>(Value >> 24), static_cast<uint8_t>(Value >> 16),
                            static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
  Hash.Update(Bytes, sizeof(Bytes));
}

}  // namespace

void KDFx(const uint8_t* Data, std::size_t DataSize, const uint8_t* Seed, std::size_t SeedSize, uint32_t Index,
          uint8_t* Key, std::size_t KeySize) {
  TORVWhirlpool0 Hash;
  TORVWhirlpool0::TDigest Digest;
  const TORVWipeGuard WipeDigest(Digest);
  for (std::size_t I = 0; I < KeySize; ++I) {
    UpdateBigEndian32(Hash, static_cast<uint32_t>(I));
    // Round 0 hashes no key bytes and round 2 hashes Key[0] and Key[1]. Key must not overlap Seed
    // or Data, which are read again in each round.
    Hash.Update(Key, I);
    UpdateBigEndian32(Hash, Index);
    UpdateBigEndian32(Hash, static_cast<uint32_t>(SeedSize));
    Hash.Update(Seed, SeedSize);
    UpdateBigEndian32(Hash, static_cast<uint32_t>(DataSize));
    Hash.Update(Data, DataSize);
    Hash.Final(Digest);
    uint8_t Folded = 0;
    for (const uint8_t B : Digest) Folded ^= B;
    Key[I] = Folded;
  }
}

}  // namespace orv
