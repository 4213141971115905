/*
 * Answers a request to decipher by copying plain bytes kept from an earlier decipher, so that
 * unchanged parts cost a comparison instead. Decipher searches the entries that Remember stores,
 * and a False answer leaves the deciphering to its caller. Both reduce the password to bytes
 * before they take FLock.
 */
#include "storage/orvdeciphercache.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orv {

std::array<uint8_t, TORVDigest::DigestSize> TORVDecipherCache::PasswordBytes(const TORVDigest& Password) {
  std::array<uint8_t, TORVDigest::DigestSize> Bytes{};
  Password.Write(Bytes.data());
  return Bytes;
}

bool TORVDecipherCache::Decipher(const TORVFileManager* Files, const TORVString& FileName, TORVDecipherPart Part,
                                 const TORVDigest& Password, uint8_t* Bytes, int32_t Count) {
  if (Count <= 0) return false;
  const auto Key = PasswordBytes(Password);
  const std::lock_guard<std::mutex> Guard(FLock);
  for (const TEntry& Entry : FEntries) {
    if (Entry.Files != Files || Entry.Part != Part || Entry.FileName != FileName) continue;
    // Remember keeps one entry per manager, name and part, so a mismatch here ends the search.
    // Bytes is still enciphered on False. The length is compared first, which bounds the memcmp.
    if (Entry.Cipher.size() != static_cast<size_t>(Count) || Entry.Password != Key ||
        std::memcmp(Entry.Cipher.data(), Bytes, Entry.Cipher.size()) != 0)
      return false;
    std::memcpy(Bytes, Entry.Plain.data(), Entry.Plain.size());
    return true;
  }
  return false;
}

void TORVDecipherCache::Remember(const TORVFileManager* Files, const TORVString& FileName, TORVDecipherPart Part,
                                 const TORVDigest& Password, TORVBytes Cipher, const uint8_t* Plain) {
  if (Cipher.empty()) return;
  TORVBytes PlainBytes(Plain, Plain + Cipher.size());
  const auto Key = PasswordBytes(Password);
  const std::lock_guard<std::mutex> Guard(FLock);
  auto Found = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& Entry) {
    return Entry.Files == Files && Entry.Part == Part && Entry.FileName == FileName;
  });
  if (Found == FEntries.end()) {
    // Entries are refreshed in place, so the front is the first added, not the least recently
    // used: with 16 held, a 17th drops it.
    if (FEntries.size() >= MaximumEntries) FEntries.erase(FEntries.begin());
    FEntries.push_back({Files, FileName, Part, Key, TORVBytes(), TORVBytes()});
    Found = FEntries.end() - 1;
  }
  Found->Password = Key;
  Found->Cipher = std::move(Cipher);
  Found->Plain = std::move(PlainBytes);
}

void TORVDecipherCache::Clear() {
  const std::lock_guard<std::mutex> Guard(FLock);
  FEntries.clear();
}

}  // namespace orv
