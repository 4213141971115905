#include "core/orvsecurewipe.h"

namespace orv {

void SecureWipe(void* Data, std::size_t Size) noexcept {
  volatile uint8_t* Bytes = static_cast<volatile uint8_t*>(Data);
  for (std::size_t I = 0; I < Size; ++I) Bytes[I] = 0;
  // Keeps the compiler from treating the memory as unused after the writes.
  __asm__ __volatile__("" : : "r"(Data) : "memory");
}

}  // namespace orv
