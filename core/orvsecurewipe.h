// Overwrites secrets (keys, cipher registers, decrypted passwords) before
// their memory is released or reused. A plain memset of memory that is
// about to die is a dead store the optimiser may remove; these writes go
// through a volatile pointer and cannot be dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/orvtype.h"

namespace orv {

void SecureWipe(void* Data, std::size_t Size) noexcept;

// The bytes a container holds now, its length kept.
inline void SecureWipe(TORVBytes& Value) noexcept { SecureWipe(Value.data(), Value.size()); }
inline void SecureWipe(TORVString& Value) noexcept { SecureWipe(Value.data(), Value.size() * sizeof(char16_t)); }
inline void SecureWipe(TORVAnsiString& Value) noexcept { SecureWipe(Value.data(), Value.size()); }
template <std::size_t N>
void SecureWipe(std::array<uint8_t, N>& Value) noexcept {
  SecureWipe(Value.data(), N);
}

// Wipes the value it guards when it goes, however the scope is left.
template <typename T>
class TORVWipeGuard {
 public:
  explicit TORVWipeGuard(T& Value) noexcept : FValue(Value) {}
  ~TORVWipeGuard() { SecureWipe(FValue); }
  TORVWipeGuard(const TORVWipeGuard&) = delete;
  TORVWipeGuard& operator=(const TORVWipeGuard&) = delete;

 private:
  T& FValue;
};

}  // namespace orv
