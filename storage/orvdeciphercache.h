// The plain form of a configuration file's enciphered parts as the engine
// last deciphered them, shared by the engine's sessions: each session
// builds its own configuration from the file at open, and the file mostly
// holds the same bytes as at the last open.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/orvtype.h"
#include "core/orvdigest.h"

namespace orv {

class TORVFileManager;

// A part is given back only when the enciphered bytes just read from the
// file equal, byte for byte and at the same length, those that were
// deciphered before under the same password: a change by any session of
// any process, a file put back from a copy or a changed password all
// decipher afresh. Deciphering depends on nothing but the password and the
// bytes, so the plain bytes given back are those a fresh decipher makes.
//
// One entry per file manager, file name and part; the oldest entry goes
// when MaximumEntries are held. FLock guards FEntries.
class TORVDecipherCache {
 public:
  enum TORVDecipherPart : uint8_t { dpHeader, dpObject };
  static constexpr size_t MaximumEntries = 16;

  // True when Bytes (Count enciphered bytes read from the file) were
  // deciphered before under Password; Bytes then hold their plain form.
  bool Decipher(const TORVFileManager* Files, const TORVString& FileName, TORVDecipherPart Part,
                const TORVDigest& Password, uint8_t* Bytes, int32_t Count);
  // Cipher deciphered under Password to Plain, both Cipher.size() bytes.
  void Remember(const TORVFileManager* Files, const TORVString& FileName, TORVDecipherPart Part,
                const TORVDigest& Password, TORVBytes Cipher, const uint8_t* Plain);
  // Forgets every part.
  void Clear();

 private:
  struct TEntry {
    const TORVFileManager* Files;
    TORVString FileName;
    TORVDecipherPart Part;
    std::array<uint8_t, TORVDigest::DigestSize> Password;
    TORVBytes Cipher;
    TORVBytes Plain;
  };

  static std::array<uint8_t, TORVDigest::DigestSize> PasswordBytes(const TORVDigest& Password);

  std::mutex FLock;
  std::vector<TEntry> FEntries;
};

}  // namespace orv
