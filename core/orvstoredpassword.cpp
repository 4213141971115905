/*
 * Turns a stored Base64 text back into the password it holds. The decoded bytes are split into
 * seed, ciphertext and authentication value, the key is derived from Password and the seed, and
 * the result is built only after the computed value equals the stored one. Working buffers get a
 * wipe guard as soon as they exist, because a failed check leaves by exception.
 */
#include "core/orvstoredpassword.h"

#include <array>
#include <cstring>

#include "base/orverrors.h"
#include "core/orvaes.h"
#include "core/orvbase64.h"
#include "core/orvcbcx.h"
#include "core/orvkdfx.h"
#include "core/orvsecurewipe.h"
#include "platform/orvplatformcodepage.h"

namespace orv {

namespace {

[[noreturn]] void RaiseChecksumError(const TORVString& Text) {
  throw EORVBaseException(FormatString(ORV_TEXT_CHECKSUM_MSG, {Text}));
}

// Compares every byte whatever the first difference, so that the time
// taken tells nothing of where the values part.
bool SameBytes(const uint8_t* A, const uint8_t* B, std::size_t Size) {
  uint8_t Difference = 0;
  for (std::size_t I = 0; I < Size; ++I) Difference |= static_cast<uint8_t>(A[I] ^ B[I]);
  return Difference == 0;
}

// Writes the low byte first whatever the machine's byte order, so the derived key is the same
// everywhere.
TORVBytes Utf16LEBytes(const TORVString& Value) {
  TORVBytes Bytes(Value.size() * 2);
  for (std::size_t I = 0; I < Value.size(); ++I) {
    Bytes[2 * I] = static_cast<uint8_t>(Value[I]);
    Bytes[2 * I + 1] = static_cast<uint8_t>(Value[I] >> 8);
  }
  return Bytes;
}

}  // namespace

TORVString PELKDecryptRijndael(const TORVString& Text, const TORVString& Password) {
  TORVAnsiString Ansi = MapStringToAnsi(Text, DefaultAnsiCodePage);
  const TORVWipeGuard WipeAnsi(Ansi);
  TORVBytes Decoded = DecodeBase64(Ansi);
  const TORVWipeGuard WipeDecoded(Decoded);
  // Must precede the subtraction below, which would wrap around for a shorter text. 52 decoded
  // bytes leave 20 of ciphertext, or 10 characters.
  if (Decoded.size() < static_cast<std::size_t>(StoredPasswordSeedSize + StoredPasswordMACSize))
    RaiseChecksumError(Text);
  const std::size_t CipherSize = Decoded.size() - StoredPasswordSeedSize - StoredPasswordMACSize;
  const uint8_t* Seed = Decoded.data();
  const uint8_t* Cipher = Seed + StoredPasswordSeedSize;
  const uint8_t* StoredMAC = Cipher + CipherSize;

  TORVBytes KeyData = Utf16LEBytes(Password);
  const TORVWipeGuard WipeKeyData(KeyData);
  std::array<uint8_t, TORVAES256::KeySize> Key;
  const TORVWipeGuard WipeKey(Key);
  KDFx(KeyData.data(), KeyData.size(), Seed, StoredPasswordSeedSize, StoredPasswordKeyIndex, Key.data(), Key.size());

  TORVCBCx Chain(Key.data());
  TORVBytes Plain(CipherSize);
  const TORVWipeGuard WipePlain(Plain);
  Chain.Decrypt(Cipher, Plain.data(), CipherSize);
  TORVCBCx::TBlock MAC;
  const TORVWipeGuard WipeMAC(MAC);
  // Works from the state Decrypt left in Chain, so it has to come after it.
  Chain.CalcMAC(MAC);
  if (!SameBytes(MAC.data(), StoredMAC, MAC.size())) RaiseChecksumError(Text);

  TORVString Result(CipherSize / 2, u'\0');
  for (std::size_t I = 0; I < Result.size(); ++I)
    Result[I] = static_cast<char16_t>(Plain[2 * I] | (Plain[2 * I + 1] << 8));
  return Result;
}

}  // namespace orv
