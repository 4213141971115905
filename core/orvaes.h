// AES (FIPS-197) with a 256-bit key: 16-byte blocks, 14 rounds, one block
// enciphered or deciphered at a time. Chaining is left to the caller
// (core/orvcbcx.h); the round keys are wiped when the object goes.
#pragma once

#include <array>
#include <cstdint>

namespace orv {

class TORVAES256 {
 public:
  static constexpr int32_t BlockSize = 16;
  static constexpr int32_t KeySize = 32;
  static constexpr int32_t Rounds = 14;

  // Key holds KeySize bytes.
  explicit TORVAES256(const uint8_t* Key);
  ~TORVAES256();
  TORVAES256(const TORVAES256&) = delete;
  TORVAES256& operator=(const TORVAES256&) = delete;

  // In and Out hold BlockSize bytes each and may be the same buffer.
  void EncryptBlock(const uint8_t* In, uint8_t* Out) const;
  void DecryptBlock(const uint8_t* In, uint8_t* Out) const;

 private:
  std::array<uint8_t, BlockSize*(Rounds + 1)> FRoundKeys{};
};

}  // namespace orv
