// Whirlpool-0, the first published form (2000) of the Whirlpool hash:
// 64-byte blocks and digest, 10 rounds of an 8x8-byte state, Miyaguchi-
// Preneel chaining from an all-zero value. Only the stored-password key
// derivation uses it; the buffered message bytes are wiped at Final and
// when the object goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orv {

class TORVWhirlpool0 {
 public:
  static constexpr int32_t BlockSize = 64;
  static constexpr int32_t DigestSize = 64;
  static constexpr int32_t Rounds = 10;
  using TDigest = std::array<uint8_t, DigestSize>;

  TORVWhirlpool0() = default;
  ~TORVWhirlpool0();
  TORVWhirlpool0(const TORVWhirlpool0&) = delete;
  TORVWhirlpool0& operator=(const TORVWhirlpool0&) = delete;

  void Update(const uint8_t* Data, std::size_t Length);
  // Pads, gives the digest and starts over with an empty message.
  void Final(TDigest& Digest);

 private:
  void Transform(const uint8_t* Block);

  TDigest FHash{};
  std::array<uint8_t, BlockSize> FBuffer{};
  std::size_t FBuffered = 0;
  // The message length in bytes; the padding writes it in bits as a
  // 256-bit number, whose high bits are then zero.
  uint64_t FLength = 0;
};

}  // namespace orv
