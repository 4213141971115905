/*
 * Computes a hash over a message fed in pieces. Update gathers bytes into a 64-byte buffer and
 * runs Transform on each full block; Final pads what is left, runs the last one or two blocks and
 * hands out the chaining value as the digest. Transform acts as a block cipher keyed with that
 * chaining value, and both its key schedule and its data path go through WhirlpoolRound.
 */
#include "core/orvwhirlpool.h"

#include <algorithm>
#include <cstring>

#include "core/orvsecurewipe.h"

namespace orv {

namespace {

// The S-box of Whirlpool-0; row i holds entries 16i .. 16i+15.
constexpr std::array<uint8_t, 256> WhirlpoolSBox = {
    0x68, 0xD0, 0xEB, 0x2B, 0x48, 0x9D, 0x6A, 0xE4, 0xE3, 0xA3, 0x56, 0x81, 0x7D, 0xF1, 0x85, 0x9E,  //
    0x2C, 0x8E, 0x78, 0xCA, 0x17, 0xA9, 0x61, 0xD5, 0x5D, 0x0B, 0x8C, 0x3C, 0x77, 0x51, 0x22, 0x42,  //
    0x3F, 0x54, 0x41, 0x80, 0xCC, 0x86, 0xB3, 0x18, 0x2E, 0x57, 0x06, 0x62, 0xF4, 0x36, 0xD1, 0x6B,  //
    0x1B, 0x65, 0x75, 0x10, 0xDA, 0x49, 0x26, 0xF9, 0xCB, 0x66, 0xE7, 0xBA, 0xAE, 0x50, 0x52, 0xAB,  //
    0x05, 0xF0, 0x0D, 0x73, 0x3B, 0x04, 0x20, 0xFE, 0xDD, 0xF5, 0xB4, 0x5F, 0x0A, 0xB5, 0xC0, 0xA0,  //
    0x71, 0xA5, 0x2D, 0x60, 0x72, 0x93, 0x39, 0x08, 0x83, 0x21, 0x5C, 0x87, 0xB1, 0xE0, 0x00, 0xC3,  //
    0x12, 0x91, 0x8A, 0x02, 0x1C, 0xE6, 0x45, 0xC2, 0xC4, 0xFD, 0xBF, 0x44, 0xA1, 0x4C, 0x33, 0xC5,  //
    0x84, 0x23, 0x7C, 0xB0, 0x25, 0x15, 0x35, 0x69, 0xFF, 0x94, 0x4D, 0x70, 0xA2, 0xAF, 0xCD, 0xD6,  //
    0x6C, 0xB7, 0xF8, 0x09, 0xF3, 0x67, 0xA4, 0xEA, 0xEC, 0xB6, 0xD4, 0xD2, 0x14, 0x1E, 0xE1, 0x24,  //
    0x38, 0xC6, 0xDB, 0x4B, 0x7A, 0x3A, 0xDE, 0x5E, 0xDF, 0x95, 0xFC, 0xAA, 0xD7, 0xCE, 0x07, 0x0F,  //
    0x3D, 0x58, 0x9A, 0x98, 0x9C, 0xF2, 0xA7, 0x11, 0x7E, 0x8B, 0x43, 0x03, 0xE2, 0xDC, 0xE5, 0xB2,  //
    0x4E, 0xC7, 0x6D, 0xE9, 0x27, 0x40, 0xD8, 0x37, 0x92, 0x8F, 0x01, 0x1D, 0x53, 0x3E, 0x59, 0xC1,  //
    0x4F, 0x32, 0x16, 0xFA, 0x74, 0xFB, 0x63, 0x9F, 0x34, 0x1A, 0x2A, 0x5A, 0x8D, 0xC9, 0xCF, 0xF6,  //
    0x90, 0x28, 0x88, 0x9B, 0x31, 0x0E, 0xBD, 0x4A, 0xE8, 0x96, 0xA6, 0x0C, 0xC8, 0x79, 0xBC, 0xBE,  //
    0xEF, 0x6E, 0x46, 0x97, 0x5B, 0xED, 0x19, 0xD9, 0xAC, 0x99, 0xA8, 0x29, 0x64, 0x1F, 0xAD, 0x55,  //
    0x13, 0xBB, 0xF7, 0x6F, 0xB9, 0x47, 0x2F, 0xEE, 0xB8, 0x7B, 0x89, 0x30, 0xD3, 0x7F, 0x76, 0x82,  //
};

// The first row of the circulant diffusion matrix; row t is it moved t
// places to the right.
constexpr std::array<uint8_t, 8> WhirlpoolMatrixRow = {1, 1, 3, 1, 5, 8, 9, 5};

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1 (0x11D).
constexpr uint8_t WhirlpoolMul(uint8_t A, uint8_t B) {
  // Shift and add: for each set bit of B the matching doubling of A is XORed in. With A = 0x80 and
  // B = 2, A doubles to 0x1D after reduction, and that is the product.
  uint8_t Product = 0;
  while (B != 0) {
    if ((B & 1) != 0) Product = static_cast<uint8_t>(Product ^ A);
    A = static_cast<uint8_t>((A << 1) ^ ((A & 0x80) != 0 ? 0x1D : 0));
    B = static_cast<uint8_t>(B >> 1);
  }
  return Product;
}

// Substitution and diffusion of one byte at once: entry [x][j] is S(x)
// times the matrix row's coefficient j.
using TWhirlpoolTable = std::array<std::array<uint8_t, 8>, 256>;
constexpr TWhirlpoolTable MakeWhirlpoolTable() {
  TWhirlpoolTable Table{};
  for (std::size_t X = 0; X < 256; ++X)
    for (std::size_t J = 0; J < 8; ++J) Table[X][J] = WhirlpoolMul(WhirlpoolSBox[X], WhirlpoolMatrixRow[J]);
  return Table;
}
// Built at compile time, so a round needs just lookups and XORs.
constexpr TWhirlpoolTable WhirlpoolTable = MakeWhirlpoolTable();

using TWhirlpoolState = std::array<uint8_t, TORVWhirlpool0::BlockSize>;

// One round on the row-major 8x8 state: substitution, column j moved j
// rows down, the matrix product, then the round key added.
void WhirlpoolRound(const TWhirlpoolState& In, const TWhirlpoolState& Key, TWhirlpoolState& Out) {
  for (std::size_t I = 0; I < 8; ++I)
    for (std::size_t J = 0; J < 8; ++J) {
      uint8_t Value = Key[8 * I + J];
      for (std::size_t T = 0; T < 8; ++T) Value ^= WhirlpoolTable[In[8 * ((I - T) & 7) + T]][(J - T) & 7];
      Out[8 * I + J] = Value;
    }
}

}  // namespace

TORVWhirlpool0::~TORVWhirlpool0() {
  SecureWipe(FHash);
  SecureWipe(FBuffer);
}

void TORVWhirlpool0::Update(const uint8_t* Data, std::size_t Length) {
  FLength += Length;
  while (Length > 0) {
    const std::size_t Take = std::min(Length, static_cast<std::size_t>(BlockSize) - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, Data, Take);
    FBuffered += Take;
    Data += Take;
    Length -= Take;
    // A full block is consumed at once, so FBuffered stays below 64 between calls; Final relies on
    // that to have room for its 0x80 byte.
    if (FBuffered == BlockSize) {
      Transform(FBuffer.data());
      FBuffered = 0;
    }
  }
}

void TORVWhirlpool0::Final(TDigest& Digest) {
  constexpr std::size_t LengthSize = 32;
  const uint64_t Bits = FLength * 8;
  FBuffer[FBuffered++] = 0x80;
  // The last 32 bytes are kept for the length. With 31 bytes buffered the marker makes 32 and one
  // block is enough; with 32 it makes 33, and the length moves to a block of its own.
  if (FBuffered > BlockSize - LengthSize) {
    std::memset(FBuffer.data() + FBuffered, 0, BlockSize - FBuffered);
    Transform(FBuffer.data());
    FBuffered = 0;
  }
  std::memset(FBuffer.data() + FBuffered, 0, BlockSize - FBuffered);
  // Big-endian in the last 8 bytes; a 3-byte message puts 24 in byte 63.
  for (std::size_t I = 0; I < 8; ++I) FBuffer[BlockSize - 1 - I] = static_cast<uint8_t>(Bits >> (8 * I));
  Transform(FBuffer.data());
  Digest = FHash;
  SecureWipe(FHash);
  SecureWipe(FBuffer);
  FBuffered = 0;
  FLength = 0;
}

void TORVWhirlpool0::Transform(const uint8_t* Block) {
  TWhirlpoolState Key = FHash;
  TWhirlpoolState State;
  TWhirlpoolState Next;
  TWhirlpoolState Constant{};
  for (std::size_t I = 0; I < BlockSize; ++I) State[I] = static_cast<uint8_t>(Block[I] ^ Key[I]);
  for (std::size_t Round = 1; Round <= Rounds; ++Round) {
    // Only the first row of the constant is filled; round 1 takes S-box entries 0 .. 7, round 10
    // entries 72 .. 79.
    std::memcpy(Constant.data(), WhirlpoolSBox.data() + 8 * (Round - 1), 8);
    // The key advances first, because the state round below uses the new key. Next is a separate
    // buffer since a round reads its whole input while writing its output.
    WhirlpoolRound(Key, Constant, Next);
    Key = Next;
    WhirlpoolRound(State, Key, Next);
    State = Next;
  }
  // The rounds worked on a copy of FHash, so it still holds the old chaining value here, and the
  // XOR joins old value, cipher output and message block.
  for (std::size_t I = 0; I < BlockSize; ++I) FHash[I] ^= static_cast<uint8_t>(State[I] ^ Block[I]);
  SecureWipe(Key);
  SecureWipe(State);
  SecureWipe(Next);
}

}  // namespace orv
