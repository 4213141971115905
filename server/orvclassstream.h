// The data-access framework's byte stream and its memory stream. They are
// what an application hands to the components; the engine's own streams
// (core/orvstream.h) reach them through TORVStreamWrapper.
#pragma once

#include <cstdint>
#include <vector>

#include "core/orvcommon.h"

namespace orv {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// Position and size are reached through Seek, so a subclass supplies Read,
// Write, Seek and SetSize only.
class TStream : public TORVBaseObject {
 public:
  // Read and Write move at most Count bytes and return how many moved.
  virtual int32_t Read(uint8_t* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const uint8_t* Buffer, int32_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
  // The end's position; the position is kept.
  virtual int64_t GetSize();

 protected:
  // Base + Offset, refused ("Invalid stream position") before the start and
  // past what one buffer can address.
  static int64_t SeekTarget(int64_t Base, int64_t Offset);
};

// A growable stream over one buffer. A position may lie beyond the end:
// reads there give nothing and a write there fills the gap with zeros.
// Positions before the start are refused.
class TMemoryStream : public TStream {
 public:
  int32_t Read(uint8_t* Buffer, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Shrinking moves the position back to the new end.
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override { return static_cast<int64_t>(FMemory.size()); }

  const uint8_t* GetMemory() const { return FMemory.data(); }
  void Clear();

 private:
  std::vector<uint8_t> FMemory;
  int64_t FPosition = 0;
};

}  // namespace orv
