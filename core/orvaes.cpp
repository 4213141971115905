/*
 * Enciphers and deciphers single 16-byte blocks with AES-256. Both S-boxes are computed at compile
 * time, and the constructor expands the 32-byte key into 15 round keys that both directions read
 * and neither changes. Encryption applies them first to last, decryption last to first with the
 * inverse steps. The rounds work on a local copy of the block, so the output is written only after
 * the whole input was read.
 */
#include "core/orvaes.h"

#include <cstring>

#include "core/orvsecurewipe.h"

namespace orv {

namespace {

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t AesMul(uint8_t A, uint8_t B) {
  uint8_t Product = 0;
  while (B != 0) {
    if ((B & 1) != 0) Product = static_cast<uint8_t>(Product ^ A);
    // Doubling 0x80 would need a ninth bit; the cast drops it and 0x1B, its remainder, takes its
    // place, so 0x80 becomes 0x1B.
    A = static_cast<uint8_t>((A << 1) ^ ((A & 0x80) != 0 ? 0x1B : 0));
    B = static_cast<uint8_t>(B >> 1);
  }
  return Product;
}

constexpr uint8_t AesRotL(uint8_t X, int N) { return static_cast<uint8_t>((X << N) | (X >> (8 - N))); }

// The S-box as FIPS-197 defines it: the multiplicative inverse followed by
// the affine map, built here rather than typed in.
constexpr std::array<uint8_t, 256> MakeAesSBox() {
  std::array<uint8_t, 256> Box{};
  for (int X = 0; X < 256; ++X) {
    uint8_t Inverse = 0;
    // Zero has no inverse: the search is skipped for it and Inverse stays 0, which gives 0x63. For
    // 1 the inverse is 1, so the rotations give 0x1F and the result is 0x7C.
    for (int Y = 1; Y < 256 && X != 0; ++Y) {
      if (AesMul(static_cast<uint8_t>(X), static_cast<uint8_t>(Y)) == 1) {
        Inverse = static_cast<uint8_t>(Y);
        break;
      }
    }
    Box[static_cast<std::size_t>(X)] = static_cast<uint8_t>(Inverse ^ AesRotL(Inverse, 1) ^ AesRotL(Inverse, 2) ^
                                                            AesRotL(Inverse, 3) ^ AesRotL(Inverse, 4) ^ 0x63);
  }
  return Box;
}

constexpr std::array<uint8_t, 256> MakeAesInvSBox(const std::array<uint8_t, 256>& Box) {
  std::array<uint8_t, 256> Inverse{};
  // The S-box is a permutation, so every slot is written exactly once.
  for (int X = 0; X < 256; ++X) Inverse[Box[static_cast<std::size_t>(X)]] = static_cast<uint8_t>(X);
  return Inverse;
}

constexpr std::array<uint8_t, 256> AesSBox = MakeAesSBox();
constexpr std::array<uint8_t, 256> AesInvSBox = MakeAesInvSBox(AesSBox);
static_assert(AesSBox[0] == 0x63 && AesSBox[1] == 0x7C && AesSBox[0x53] == 0xED);

using TAesState = std::array<uint8_t, TORVAES256::BlockSize>;

// The state is column-major: byte r + 4c is row r of column c.
void AesAddRoundKey(TAesState& State, const uint8_t* Key) {
  for (int I = 0; I < TORVAES256::BlockSize; ++I) State[static_cast<std::size_t>(I)] ^= Key[I];
}

void AesSubBytes(TAesState& State, const std::array<uint8_t, 256>& Box) {
  for (uint8_t& B : State) B = Box[B];
}

// Row r moves r places to the left (to the right when deciphering).
void AesShiftRows(TAesState& State, bool Inverse) {
  // Moving bytes within one array would overwrite some before they are read.
  const TAesState Old = State;
  for (int R = 1; R < 4; ++R)
    for (int C = 0; C < 4; ++C) {
      // Adding 4 keeps the remainder from going negative: row 3, column 0 reads column 1 when
      // deciphering.
      const int From = Inverse ? (C + 4 - R) % 4 : (C + R) % 4;
      State[static_cast<std::size_t>(R + 4 * C)] = Old[static_cast<std::size_t>(R + 4 * From)];
    }
}

void AesMixColumns(TAesState& State, bool Inverse) {
  // Each matrix row is the one above rotated right by one, so the four coefficients of the first
  // row describe it all.
  const uint8_t M0 = Inverse ? 0x0E : 0x02;
  const uint8_t M1 = Inverse ? 0x0B : 0x03;
  const uint8_t M2 = Inverse ? 0x0D : 0x01;
  const uint8_t M3 = Inverse ? 0x09 : 0x01;
  for (int C = 0; C < 4; ++C) {
    uint8_t* Column = State.data() + 4 * C;
    const uint8_t A0 = Column[0], A1 = Column[1], A2 = Column[2], A3 = Column[3];
    Column[0] = static_cast<uint8_t>(AesMul(A0, M0) ^ AesMul(A1, M1) ^ AesMul(A2, M2) ^ AesMul(A3, M3));
    Column[1] = static_cast<uint8_t>(AesMul(A0, M3) ^ AesMul(A1, M0) ^ AesMul(A2, M1) ^ AesMul(A3, M2));
    Column[2] = static_cast<uint8_t>(AesMul(A0, M2) ^ AesMul(A1, M3) ^ AesMul(A2, M0) ^ AesMul(A3, M1));
    Column[3] = static_cast<uint8_t>(AesMul(A0, M1) ^ AesMul(A1, M2) ^ AesMul(A2, M3) ^ AesMul(A3, M0));
  }
}

}  // namespace

TORVAES256::TORVAES256(const uint8_t* Key) {
  constexpr int WordsInKey = KeySize / 4;
  // 4 words for each of 15 round keys: 60 words, or 240 bytes.
  constexpr int Words = BlockSize / 4 * (Rounds + 1);
  std::memcpy(FRoundKeys.data(), Key, KeySize);
  uint8_t RoundConstant = 1;
  for (int I = WordsInKey; I < Words; ++I) {
    uint8_t Temp[4];
    std::memcpy(Temp, FRoundKeys.data() + 4 * (I - 1), 4);
    if (I % WordsInKey == 0) {
      // Temp[0] is overwritten before the rotation needs it for the last byte.
      const uint8_t First = Temp[0];
      Temp[0] = static_cast<uint8_t>(AesSBox[Temp[1]] ^ RoundConstant);
      Temp[1] = AesSBox[Temp[2]];
      Temp[2] = AesSBox[Temp[3]];
      Temp[3] = AesSBox[First];
      // The constant runs 1, 2, 4 up to 0x40, used at words 8, 16 up to 56.
      RoundConstant = AesMul(RoundConstant, 2);
    } else if (I % WordsInKey == 4) {
      // A 256-bit key needs this extra substitution, without rotation or constant, at words 12, 20
      // and so on.
      for (uint8_t& B : Temp) B = AesSBox[B];
    }
    for (int J = 0; J < 4; ++J)
      FRoundKeys[static_cast<std::size_t>(4 * I + J)] =
          static_cast<uint8_t>(FRoundKeys[static_cast<std::size_t>(4 * (I - WordsInKey) + J)] ^ Temp[J]);
    SecureWipe(Temp, sizeof(Temp));
  }
}

TORVAES256::~TORVAES256() { SecureWipe(FRoundKeys); }

void TORVAES256::EncryptBlock(const uint8_t* In, uint8_t* Out) const {
  TAesState State;
  std::memcpy(State.data(), In, BlockSize);
  AesAddRoundKey(State, FRoundKeys.data());
  for (int Round = 1; Round <= Rounds; ++Round) {
    AesSubBytes(State, AesSBox);
    AesShiftRows(State, false);
    // The last round has no column mixing, and decryption relies on that.
    if (Round < Rounds) AesMixColumns(State, false);
    AesAddRoundKey(State, FRoundKeys.data() + BlockSize * Round);
  }
  std::memcpy(Out, State.data(), BlockSize);
  SecureWipe(State);
}

void TORVAES256::DecryptBlock(const uint8_t* In, uint8_t* Out) const {
  TAesState State;
  std::memcpy(State.data(), In, BlockSize);
  AesAddRoundKey(State, FRoundKeys.data() + BlockSize * Rounds);
  for (int Round = Rounds - 1; Round >= 0; --Round) {
    // This pass first undoes the substitution and shift of encryption round Round + 1, then the
    // key and mixing of round Round.
    AesShiftRows(State, true);
    AesSubBytes(State, AesInvSBox);
    AesAddRoundKey(State, FRoundKeys.data() + BlockSize * Round);
    // The key comes off before the mixing is undone, so the encryption round keys serve unchanged.
    // Key 0 was added before any mixing.
    if (Round > 0) AesMixColumns(State, true);
  }
  std::memcpy(Out, State.data(), BlockSize);
  SecureWipe(State);
}

}  // namespace orv
