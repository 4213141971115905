// The stored-password reader: Base64 text of seed (16 bytes), ciphertext
// (the password as UTF-16LE) and authentication value (16 bytes), made
// with a key derived by KDFx over Whirlpool-0 from a key text and the seed,
// chained in CBCx over AES-256. Only the reading side lives here; whoever
// stores a value applies the inverse steps.
#pragma once

#include <cstdint>

#include "base/orvtype.h"

namespace orv {

inline constexpr int32_t StoredPasswordSeedSize = 16;
inline constexpr int32_t StoredPasswordMACSize = 16;
inline constexpr uint32_t StoredPasswordKeyIndex = 1;

// The password that Text holds, deciphered with the key derived from
// Password. Text is read in the engine's ANSI code page. A wrong
// authentication value, or a text too short to hold seed and value,
// raises ORV_TEXT_CHECKSUM_MSG filled with Text. The key, the seed, the
// ciphertext and the cipher's state are wiped before they are released;
// the caller wipes the result once used.
TORVString PELKDecryptRijndael(const TORVString& Text, const TORVString& Password);

}  // namespace orv
