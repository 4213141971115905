/*
 * Translates the engine's seek origins into the framework's and forwards array reads and writes to
 * the wrapped stream, checking the range first so that a bad offset raises before any byte moves.
 */
#include "server/orvstreamwrapper.h"

#include "server/orvdberror.h"

namespace orv {

namespace {

void CheckRange(const TORVBytes& Buffer, int32_t Offset, int32_t Count) {
  // Added in 64 bits, since offset 2147483647 plus count 1 would overflow 32.
  if (Offset < 0 || Count < 0 || static_cast<int64_t>(Offset) + Count > static_cast<int64_t>(Buffer.size())) {
    throw EDatabaseError(u"Stream transfer outside the buffer");
  }
}

}  // namespace

int64_t TORVStreamWrapper::Seek(int64_t Offset, TORVStreamOrigin Origin) {
  switch (Origin) {
    case orBeginning:
      return FStream->Seek(Offset, soBeginning);
    case orCurrent:
      return FStream->Seek(Offset, soCurrent);
    case orEnd:
      return FStream->Seek(Offset, soEnd);
  }
  return 0;
}

int32_t TORVStreamWrapper::Read(TORVBytes& Buffer, int32_t Offset, int32_t Count) {
  // A count of zero or less returns before the check, whatever the offset.
  if (Count <= 0) return 0;
  CheckRange(Buffer, Offset, Count);
  return FStream->Read(Buffer.data() + Offset, Count);
}

int32_t TORVStreamWrapper::Write(const TORVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  CheckRange(Buffer, Offset, Count);
  return FStream->Write(Buffer.data() + Offset, Count);
}

}  // namespace orv
