/*
 * Deciphers a message with a register that starts from the key and is carried through Decrypt;
 * CalcMAC enciphers whatever the register then holds, so it gives the message's value only after
 * Decrypt has run.
 */
#include "core/orvcbcx.h"

#include <cstring>

#include "core/orvsecurewipe.h"

namespace orv {

TORVCBCx::TORVCBCx(const uint8_t* Key) : FCipher(Key) {
  FRegister.fill(FillerByte);
  FCipher.EncryptBlock(FRegister.data(), FRegister.data());
}

TORVCBCx::~TORVCBCx() { SecureWipe(FRegister); }

void TORVCBCx::Decrypt(const uint8_t* In, uint8_t* Out, std::size_t Size) {
  TBlock Work;
  const TORVWipeGuard WipeWork(Work);
  std::size_t Done = 0;
  for (; Size - Done >= BlockSize; Done += BlockSize) {
    FCipher.DecryptBlock(In + Done, Work.data());
    for (std::size_t I = 0; I < BlockSize; ++I) Out[Done + I] = static_cast<uint8_t>(Work[I] ^ FRegister[I]);
    std::memcpy(FRegister.data(), In + Done, BlockSize);
  }
  for (; Done < Size; ++Done) {
    FCipher.EncryptBlock(FRegister.data(), Work.data());
    Out[Done] = static_cast<uint8_t>(In[Done] ^ Work[0]);
    // The oldest byte drops out and the cipher byte just read enters at the end.
    std::memmove(FRegister.data(), FRegister.data() + 1, BlockSize - 1);
    FRegister[BlockSize - 1] = In[Done];
  }
}

void TORVCBCx::CalcMAC(TBlock& MAC) const { FCipher.EncryptBlock(FRegister.data(), MAC.data()); }

}  // namespace orv
