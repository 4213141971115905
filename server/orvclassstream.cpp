/*
 * Supplies the base stream's position arithmetic and its size found by seeking, and a memory
 * stream over one growable vector. Seeking moves only the position; the buffer grows in Write or
 * SetSize. The checks keep position and size between 0 and MaxMemoryStreamSize.
 */
#include "server/orvclassstream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "server/orvcompmsgs.h"
#include "server/orvdberror.h"

namespace orv {

namespace {

// One contiguous buffer, so its size stays within what a 32-bit count can
// address piecewise and what the allocator can be asked for.
constexpr int64_t MaxMemoryStreamSize = std::numeric_limits<int32_t>::max();

}  // namespace

int64_t TStream::SeekTarget(int64_t Base, int64_t Offset) {
  // The upper test subtracts rather than adds, so a huge Offset cannot overflow: from Base 10,
  // 2147483637 is accepted and 2147483638 raises.
  if ((Offset < 0 && Base + Offset < 0) || (Offset > 0 && Offset > MaxMemoryStreamSize - Base))
    throw EDatabaseError(ORV_STREAM_POSITION_MSG);
  return Base + Offset;
}

int64_t TStream::GetSize() {
  const int64_t Saved = Seek(0, soCurrent);
  const int64_t Result = Seek(0, soEnd);
  Seek(Saved, soBeginning);
  return Result;
}

int32_t TMemoryStream::Read(uint8_t* Buffer, int32_t Count) {
  const int64_t Size = GetSize();
  if (Count <= 0 || Buffer == nullptr || FPosition >= Size) return 0;
  // With 10 bytes, position 8 and Count 5, this gives 2.
  const auto Moved = static_cast<int32_t>(std::min<int64_t>(Count, Size - FPosition));
  std::memcpy(Buffer, FMemory.data() + FPosition, static_cast<std::size_t>(Moved));
  FPosition += Moved;
  return Moved;
}

int32_t TMemoryStream::Write(const uint8_t* Buffer, int32_t Count) {
  if (Count <= 0 || Buffer == nullptr) return 0;
  const int64_t End = FPosition + Count;
  if (End > MaxMemoryStreamSize) throw EDatabaseError(ORV_MEMORY_STREAM_TOO_LARGE_MSG);
  // The resize zeroes any gap: 3 bytes written at position 6 of a 4-byte stream make 9 bytes, with
  // bytes 4 and 5 zero.
  if (End > GetSize()) FMemory.resize(static_cast<std::size_t>(End));
  std::memcpy(FMemory.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = End;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = 0;
  if (Origin == soCurrent) {
    Base = FPosition;
  } else if (Origin == soEnd) {
    Base = GetSize();
  }
  FPosition = SeekTarget(Base, Offset);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize > MaxMemoryStreamSize) throw EDatabaseError(ORV_STREAM_SIZE_MSG);
  FMemory.resize(static_cast<std::size_t>(NewSize));
  FPosition = std::min(FPosition, NewSize);
}

void TMemoryStream::Clear() {
  FMemory.clear();
  // Clearing alone keeps the capacity; this asks for the memory back.
  FMemory.shrink_to_fit();
  FPosition = 0;
}

}  // namespace orv
