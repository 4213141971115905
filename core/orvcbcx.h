// The chaining mode CBCx over AES-256, deciphering side, with the message
// authentication value taken from its final register. Full 16-byte blocks
// chain as CBC; a tail shorter than a block is deciphered byte by byte in
// CFB-8 (NIST SP 800-38A, 8-bit segments), which moves the register on one
// byte at a time. The register starts as a block of 0xFF bytes enciphered
// once with the key. Key schedule and register are wiped when it goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/orvaes.h"

namespace orv {

class TORVCBCx {
 public:
  static constexpr int32_t BlockSize = TORVAES256::BlockSize;
  static constexpr int32_t MACSize = TORVAES256::BlockSize;
  static constexpr uint8_t FillerByte = 0xFF;
  using TBlock = std::array<uint8_t, BlockSize>;

  // Key holds TORVAES256::KeySize bytes.
  explicit TORVCBCx(const uint8_t* Key);
  ~TORVCBCx();
  TORVCBCx(const TORVCBCx&) = delete;
  TORVCBCx& operator=(const TORVCBCx&) = delete;

  // Deciphers one whole message of Size bytes from In into Out (not the
  // same buffer): its full blocks in CBC, then its tail in CFB-8.
  void Decrypt(const uint8_t* In, uint8_t* Out, std::size_t Size);
  // The authentication value: the register as the message left it,
  // enciphered.
  void CalcMAC(TBlock& MAC) const;

 private:
  TORVAES256 FCipher;
  TBlock FRegister{};
};

}  // namespace orv
