// The engine's stream over a framework stream, so that engine operations
// (store files, checksums, cursor streams) read and write what an
// application hands to a component.
#pragma once

#include "core/orvstream.h"
#include "server/orvclassstream.h"

namespace orv {

// Every call goes straight to the wrapped stream, which is not owned and
// must outlive the wrapper. CalculateCRC32, the integer reads and writes
// and CopyFrom are the engine stream's own, built on these.
class TORVStreamWrapper : public TORVStream {
 public:
  explicit TORVStreamWrapper(TStream& Stream) : FStream(&Stream) {}

  int64_t GetPosition() const override { return FStream->GetPosition(); }
  void SetPosition(int64_t Value) override { FStream->SetPosition(Value); }
  int64_t GetSize() const override { return FStream->GetSize(); }
  void SetSize(int64_t Value) override { FStream->SetSize(Value); }
  // An origin the engine does not know returns 0 and leaves the stream.
  int64_t Seek(int64_t Offset, TORVStreamOrigin Origin) override;
  // Offset and Count must lie within Buffer.
  int32_t Read(TORVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(uint8_t* Buffer, int32_t Count) override { return FStream->Read(Buffer, Count); }
  int32_t Write(const TORVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Count) override { return FStream->Write(Buffer, Count); }

 private:
  TStream* FStream;
};

}  // namespace orv
