// The writer of stored passwords, as whoever stores one outside the server
// does it: the same key derivation with a seed of its choice, full blocks
// enciphered in CBC and the tail in CFB-8 from the register that a 0xFF
// block enciphered once starts, the authentication value from the final
// register, and Base64 of seed, ciphertext and value.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/orvtype.h"
#include "core/orvaes.h"
#include "core/orvcbcx.h"
#include "core/orvkdfx.h"
#include "core/orvstoredpassword.h"

namespace orv::test {

// The key text that the host decrypts stored passwords with.
inline constexpr char16_t StartupKey[] = u"5$TgWe$5";

inline std::string EncodeBase64(const TORVBytes& Bytes) {
  static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Text;
  for (std::size_t I = 0; I < Bytes.size(); I += 3) {
    const std::size_t Left = Bytes.size() - I;
    const uint32_t Group = (static_cast<uint32_t>(Bytes[I]) << 16) |
                           (Left > 1 ? static_cast<uint32_t>(Bytes[I + 1]) << 8 : 0) |
                           (Left > 2 ? static_cast<uint32_t>(Bytes[I + 2]) : 0);
    Text += Alphabet[(Group >> 18) & 63];
    Text += Alphabet[(Group >> 12) & 63];
    Text += Left > 1 ? Alphabet[(Group >> 6) & 63] : '=';
    Text += Left > 2 ? Alphabet[Group & 63] : '=';
  }
  return Text;
}

inline TORVBytes Utf16LE(const TORVString& Text) {
  TORVBytes Bytes;
  for (const char16_t C : Text) {
    Bytes.push_back(static_cast<uint8_t>(C));
    Bytes.push_back(static_cast<uint8_t>(C >> 8));
  }
  return Bytes;
}

// Seed, ciphertext and authentication value of Plain under the key
// derived from KeyText and Seed (16 bytes), not yet in Base64.
inline TORVBytes SealBytes(const TORVBytes& Plain, const TORVString& KeyText,
                           const std::array<uint8_t, StoredPasswordSeedSize>& Seed) {
  const TORVBytes KeyData = Utf16LE(KeyText);
  std::array<uint8_t, TORVAES256::KeySize> Key{};
  KDFx(KeyData.data(), KeyData.size(), Seed.data(), Seed.size(), StoredPasswordKeyIndex, Key.data(), Key.size());
  const TORVAES256 Cipher(Key.data());
  std::array<uint8_t, 16> Register;
  Register.fill(0xFF);
  Cipher.EncryptBlock(Register.data(), Register.data());
  TORVBytes Out(Seed.begin(), Seed.end());
  std::size_t Done = 0;
  for (; Plain.size() - Done >= 16; Done += 16) {
    std::array<uint8_t, 16> Block;
    for (std::size_t I = 0; I < 16; ++I) Block[I] = static_cast<uint8_t>(Plain[Done + I] ^ Register[I]);
    Cipher.EncryptBlock(Block.data(), Register.data());
    Out.insert(Out.end(), Register.begin(), Register.end());
  }
  for (; Done < Plain.size(); ++Done) {
    std::array<uint8_t, 16> Stream;
    Cipher.EncryptBlock(Register.data(), Stream.data());
    const uint8_t Byte = static_cast<uint8_t>(Plain[Done] ^ Stream[0]);
    Out.push_back(Byte);
    std::memmove(Register.data(), Register.data() + 1, 15);
    Register[15] = Byte;
  }
  std::array<uint8_t, 16> MAC;
  Cipher.EncryptBlock(Register.data(), MAC.data());
  Out.insert(Out.end(), MAC.begin(), MAC.end());
  return Out;
}

inline std::array<uint8_t, StoredPasswordSeedSize> SeedOf(uint8_t First) {
  std::array<uint8_t, StoredPasswordSeedSize> Seed;
  for (std::size_t I = 0; I < Seed.size(); ++I) Seed[I] = static_cast<uint8_t>(First + 7 * I);
  return Seed;
}

// The stored text of Password, as the registry holds it.
inline TORVString StoredPassword(const TORVString& Password, const TORVString& KeyText = StartupKey,
                                 uint8_t SeedStart = 0x5A) {
  const std::string Text = EncodeBase64(SealBytes(Utf16LE(Password), KeyText, SeedOf(SeedStart)));
  return TORVString(Text.begin(), Text.end());
}

}  // namespace orv::test
