// The framed message transport of one client/server connection: a 32-byte
// header (signature digest, aligned size, unaligned size, compression code,
// request code) and an 8-byte-aligned body that may be compressed and
// encrypted; the request object that carries one message each way, its
// pool, the chunked send, the timed receive and the trace record.
//
// A message on its way through the transport:
// 1. The thread runs `ClientExecute` (the server thread overrides it). Its
//    transport (`TORVCommsManager`) waits for data up to the time-out,
//    reads the header until all 32 bytes are in (the first read takes up to
//    `ORVCommsReadAhead` bytes, so a small message comes whole in one call;
//    bytes past the message start the next one), checks the signature
//    (configured or default) and the sizes against the maximum message size
//    before reading the body in chunks of at most 64 KB; the buffer grows
//    only with the bytes that arrived. An owner may add a deadline for the
//    connection and a minimum receive rate: a message must then arrive whole
//    within the time-out plus its size at that rate from its first byte,
//    however its bytes trickle in. `StartReading` decrypts, cuts the
//    padding, picks the reply's compression level (adaptive) and inflates:
//    it first counts what the body inflates to (refusing one beyond the
//    maximum before allocating anything), then sizes the read stream once
//    and inflates straight into it, so the body is held once beside its
//    compressed bytes.
// 2. The reply is written into the same request (`StartWriting`,
//    `FinishWriting`: compression rule, header, encryption rule) and sent in
//    chunks; the request goes back to the pool, which gives back every
//    stream buffer above `ORVCommsKeptBufferSize` (64 KiB): neither an idle
//    connection nor an idle thread of the cache keeps the memory of a large
//    message.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvdigest.h"
#include "core/orvprogress.h"
#include "core/orvstream.h"

namespace orv {

class TORVCommsManager;
class TORVCompressionManager;
class TORVEngineManagerSettings;
class TORVSocketWrapper;
class TORVStream;

enum TORVCommsManagerState : uint8_t { cmWriting, cmReading };

// Header layout.
constexpr int32_t ORVCommsHeaderSize = 32;
constexpr int32_t ORVCommsSignatureOffset = 0;
constexpr int32_t ORVCommsAlignedSizeOffset = 16;
constexpr int32_t ORVCommsUnalignedSizeOffset = 20;
constexpr int32_t ORVCommsCompressionOffset = 24;
constexpr int32_t ORVCommsCodeOffset = 28;
constexpr int32_t ORVCommsAlignment = 8;
// Bytes of one socket call in either direction.
constexpr int32_t ORVCommsChunkSize = 65536;
// The largest message a transport sends or accepts unless its owner sets a
// smaller one (a server does before a login).
constexpr int32_t ORVMaxMessageSize = 256 * 1024 * 1024;
// A request's streams keep buffers up to this size between messages, so
// that the usual small exchanges reuse them; a larger buffer is given back
// as soon as its message is done, so that an idle connection (or an idle
// thread of the server's cache) never keeps the memory of its largest
// message.
constexpr int32_t ORVCommsKeptBufferSize = 64 * 1024;
// The first read of a message asks for this many bytes, so that a small
// message comes whole with its header in one socket call; what arrives
// beyond the message is kept for the next one.
constexpr int32_t ORVCommsReadAhead = 4096;

// The bytes of one message, header included. The header fields are kept
// apart from the bytes: WriteHeader stores them at offset 0, ReadHeader
// takes and checks them.
class TORVCommsMemoryStream : public TORVMemoryStream {
 public:
  static constexpr int32_t StreamBlockSize = 8192;

  explicit TORVCommsMemoryStream(TORVCommsManager* CommsManager);

  // Rounds the size up to the alignment (padding zeroed) and writes the
  // header.
  virtual void WriteHeader();
  // Reads the header from the first 32 bytes and checks it against the
  // settings' signatures and the manager's maximum message size: an unknown
  // digest gives "The stream signature received is invalid"; an
  // AlignedSize outside 32 .. maximum or an UnalignedSize outside
  // 32 .. AlignedSize gives "The stream size received is invalid". The
  // size of the stream does not change.
  virtual void ReadHeader();
  // Capacity back to one block, size 32, header fields cleared.
  void Reset();
  void Assign(const TORVCommsMemoryStream& StreamToAssign);
  void SaveSignature();
  void LoadSignature();
  void EncryptBody();
  void DecryptBody();

  int32_t GetBodySize() const { return static_cast<int32_t>(GetSize()) - ORVCommsHeaderSize; }
  int32_t GetAlignedSize() const { return FAlignedSize; }
  void SetAlignedSize(int32_t Value) { FAlignedSize = Value; }
  int32_t GetUnalignedSize() const { return FUnalignedSize; }
  void SetUnalignedSize(int32_t Value) { FUnalignedSize = Value; }
  int32_t GetCompression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  int32_t GetCode() const { return FCode; }
  void SetCode(int32_t Value) { FCode = Value; }
  const TORVDigest& GetSignature() const { return FSignature; }

 private:
  TORVCommsManager* FCommsManager;
  int32_t FAlignedSize = ORVCommsHeaderSize;
  int32_t FUnalignedSize = ORVCommsHeaderSize;
  int32_t FCompression = 0;
  int32_t FCode = 0;
  TORVDigest FSignature;
};

// One request object, reused for the message sent and the one received on
// it. Stream is the write stream while writing, the read stream while
// reading.
class TORVCommsRequest : public TORVBaseObject {
 public:
  explicit TORVCommsRequest(TORVCommsManager* CommsManager);

  // Empties the write stream for a message with NewCode; the body is then
  // written from offset 32.
  void StartWriting(int32_t NewCode);
  // Compression, header and encryption. A message above the manager's
  // maximum size raises; a compression failure raises 1200.
  void FinishWriting();
  // Decryption, the cut to UnalignedSize, the adaptive level and
  // decompression (1201 on damaged data or data that would grow beyond the
  // maximum size); the stream is left at offset 32. A compressed body is
  // inflated straight into the read stream, sized once for it: the message
  // is held inflated once, beside its compressed bytes.
  void StartReading();
  // Gives back stream buffers above ORVCommsKeptBufferSize.
  void ReleaseBuffers();
  // The bytes the request's streams hold allocated.
  int64_t GetHeldBytes() const;
  TORVCommsManager* GetCommsManager() const { return FCommsManager; }

  TORVCommsMemoryStream& GetStream() { return FState == cmWriting ? *FWriteStream : *FReadStream; }
  TORVCommsMemoryStream& GetWriteStream() { return *FWriteStream; }
  TORVCommsMemoryStream& GetReadStream() { return *FReadStream; }
  TORVCommsManagerState GetState() const { return FState; }
  int32_t GetCompression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  uint32_t GetElapsedTime() const { return FElapsedTime; }
  void SetElapsedTime(uint32_t Value) { FElapsedTime = Value; }

 private:
  // Whether a message with Code travels encrypted on this connection.
  bool Encrypts(int32_t Code) const;

  TORVCommsManager* FCommsManager;
  TORVCommsManagerState FState = cmWriting;
  int32_t FCompression = 0;
  std::unique_ptr<TORVCommsMemoryStream> FWriteStream;
  std::unique_ptr<TORVCommsMemoryStream> FReadStream;
  std::unique_ptr<TORVMemoryStream> FCompressStream;
  uint32_t FElapsedTime = 0;
};

// Idle requests, last in first out; frees those it still holds.
class TORVCommsRequestStack : public TORVBaseObject {
 public:
  void Push(TORVCommsRequest* Value);
  // nil when empty.
  TORVCommsRequest* Pop();
  int32_t GetCount() const { return static_cast<int32_t>(FRequests.size()); }
  // The bytes the idle requests' read streams hold allocated.
  int64_t GetReceiveCapacity() const;
  // The bytes every stream of the idle requests holds allocated.
  int64_t GetHeldBytes() const;
  // Whether every idle request is one of Owner's.
  bool AllOf(const TORVCommsManager* Owner) const;

 private:
  std::vector<std::unique_ptr<TORVCommsRequest>> FRequests;
};

class TORVCommsProgressInfo : public TORVProgressInfo {
 public:
  void Start() override {
    TORVProgressInfo::Start();
    FNumBytes = 0;
  }
  int32_t GetNumBytes() const { return FNumBytes; }
  void SetNumBytes(int32_t Value) { FNumBytes = Value; }

 private:
  int32_t FNumBytes = 0;
};

// Progress of one direction of a transfer; never aborts it.
class TORVCommsProgress : public TORVProgress {
 public:
  explicit TORVCommsProgress(TORVCommsManager* CommsManager) : FCommsManager(CommsManager) {}

  std::unique_ptr<TORVProgressInfo> CreateProgressInfo() override { return std::make_unique<TORVCommsProgressInfo>(); }
  bool DoAbortCheck() override { return true; }
  void DoStatus(const TORVString&) override {}
  void DoLog(const TORVString&) override {}
  TORVCommsProgressInfo& Info() { return static_cast<TORVCommsProgressInfo&>(*GetProgressInfo()); }

 protected:
  TORVCommsManager* FCommsManager;
};

class TORVCommsSendProgress : public TORVCommsProgress {
 public:
  using TORVCommsProgress::TORVCommsProgress;
  bool DoProgress() override;
};

class TORVCommsReceiveProgress : public TORVCommsProgress {
 public:
  using TORVCommsProgress::TORVCommsProgress;
  bool DoProgress() override;
};

// The record of one traced request or reply.
class TORVCommsTrace : public TORVBaseObject {
 public:
  virtual void Assign(const TORVCommsTrace& Trace);
  // Every field but Info.
  virtual bool Compare(const TORVCommsTrace& Trace) const;
  virtual void Save(TORVMemoryStream& Stream) const;
  virtual void Load(TORVMemoryStream& Stream);
  TORVString GetFunctionName() const;

  int64_t DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  int32_t ResultCode = 0;
  uint32_t ResultElapsedTime = 0;
  int32_t Size = 0;
  TORVString Info;
};

// A point in time on the tick counter, or none.
class TORVCommsDeadline {
 public:
  // Milliseconds from now (clamped to the counter's half range).
  void Start(int64_t Milliseconds);
  void Extend(int64_t Milliseconds);
  void Clear() { FSet = false; }
  bool GetSet() const { return FSet; }
  // Milliseconds left, 0 once passed.
  int32_t Remaining() const;

 private:
  bool FSet = false;
  uint32_t FTick = 0;
};

// The transport of one connection, used by one thread at a time. The
// socket wrapper serialises its own calls; the request pool has no lock.
//
// Time limits: every wait for data lasts at most the time-out, after which
// DoTimeout decides. An owner may also set a deadline for the connection
// (a server does until its client logged in) and a minimum receive rate: a
// message must then arrive whole within the time-out plus the time its
// size takes at that rate, counted from its first byte, however its bytes
// trickle in. A passed deadline or message limit ends the receive (or the
// send, for the connection's deadline) without asking DoTimeout.
class TORVCommsManager : public TORVBaseObject {
 public:
  TORVCommsManager(TORVEngineManagerSettings* EngineManagerSettingsToUse,
                   TORVCompressionManager* CompressionManagerToUse);
  ~TORVCommsManager() override;

  void Open(TORVSocketWrapper* SocketWrapperToUse);
  void Close();

  TORVCommsRequest* GetNewRequest();
  void PutRequest(TORVCommsRequest* Value);

  void Send(TORVCommsRequest& Request);
  // Waits for one message and receives it whole into the request's read
  // stream. A nil Request is taken from the pool; when no complete message
  // came, StayConnected is False and such a request is back in the pool
  // with Request nil.
  void Receive(TORVCommsRequest*& Request, bool& StayConnected);

  void TraceRequest(TORVCommsRequest& Request, const TORVString& TraceInfo);
  void TraceReply(TORVCommsRequest& Request, uint32_t ElapsedTime, const TORVString& TraceInfo);

  TORVEngineManagerSettings* GetEngineManagerSettings() const { return FEngineManagerSettings; }
  TORVCompressionManager* GetCompressionManager() const { return FCompressionManager; }
  TORVSocketWrapper* GetSocketWrapper() const { return FSocketWrapper; }
  bool GetOpened() const { return FOpened; }
  bool GetInitializingConnection() const { return FInitializingConnection; }
  void SetInitializingConnection(bool Value) { FInitializingConnection = Value; }
  bool GetAdaptiveCompression() const { return FAdaptiveCompression; }
  void SetAdaptiveCompression(bool Value) { FAdaptiveCompression = Value; }
  int32_t GetCompression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  bool GetEncrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value) { FEncrypted = Value; }
  int32_t GetTimeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  // Milliseconds of a wait for data; the owner may shorten a wait below a
  // second (tests do).
  int32_t GetTimeoutMilliseconds() const { return FTimeoutMilliseconds >= 0 ? FTimeoutMilliseconds : FTimeout * 1000; }
  void SetTimeoutMilliseconds(int32_t Value) { FTimeoutMilliseconds = Value; }
  // The largest message, header included, sent or accepted; at most
  // ORVMaxMessageSize.
  int32_t GetMaxMessageSize() const { return FMaxMessageSize; }
  void SetMaxMessageSize(int32_t Value);
  // The connection's deadline, Milliseconds from now; ClearDeadline lifts it.
  void SetDeadline(int64_t Milliseconds) { FDeadline.Start(Milliseconds); }
  void ClearDeadline() { FDeadline.Clear(); }
  bool GetDeadlineSet() const { return FDeadline.GetSet(); }
  // Bytes per second a message must at least arrive at once its first byte
  // came; 0: no limit but the time-out of each wait.
  int32_t GetMinReceiveRate() const { return FMinReceiveRate; }
  void SetMinReceiveRate(int32_t Value) { FMinReceiveRate = Value; }
  TORVCommsTrace& GetTrace() { return *FTrace; }
  // The most bytes a receive has held at once so far, decompression
  // included (a test hook).
  int64_t GetLargestReceiveBuffer() const { return FLargestReceiveBuffer; }
  void ResetLargestReceiveBuffer() { FLargestReceiveBuffer = 0; }
  // Records Value when it exceeds the largest so far.
  void NoteReceiveBuffer(int64_t Value) { FLargestReceiveBuffer = std::max(FLargestReceiveBuffer, Value); }
  // The receive buffers the idle requests keep between exchanges (a test
  // hook: what a client holds once its reply was read).
  int64_t GetIdleReceiveBytes() const { return FRequestStack->GetReceiveCapacity(); }
  // Every buffer the idle requests keep between exchanges.
  int64_t GetIdleBytes() const { return FRequestStack->GetHeldBytes(); }

  // The transport belongs to one thread at a time and takes no lock: it is
  // opened exactly while it has a socket wrapper, its largest message lies
  // in the header's size .. ORVMaxMessageSize, and every idle request in
  // its pool is one of its own. Asserted in the test build at the end of
  // Open, Close, SetMaxMessageSize and PutRequest; raises
  // std::logic_error when broken.
  void CheckInvariants() const;

 protected:
  friend class TORVCommsSendProgress;
  friend class TORVCommsReceiveProgress;
  friend struct TORVTestAccess;

  virtual void DoTimeout(bool& StayConnected) = 0;
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  // Reports a failure of the connection; every implementation raises.
  virtual void DoError(const TORVString& ErrorMsg) = 0;
  virtual void DoTrace(TORVCommsTrace& Trace) = 0;

 private:
  // One message once data is there; True when it came whole.
  bool ReceiveMessage(TORVCommsRequest& Request, bool& StayConnected);
  // Waits for data within the time-out, the connection's deadline and
  // Message (when given and set); False when none came: after DoTimeout
  // for the time-out, with StayConnected False for a deadline.
  bool WaitForData(bool& StayConnected, bool& Failed, const TORVCommsDeadline* Message = nullptr);
  // WaitForData for a new message, taking what came into FAhead in the
  // same system call; True also when the wait ended on a close, with
  // FAhead empty.
  bool WaitAndReadAhead(bool& StayConnected, bool& Failed);
  // The longest wait the time-out, the connection's deadline and Message
  // (when given and set) allow; Bounded when a deadline set it.
  int64_t WaitLimit(const TORVCommsDeadline* Message, bool& Bounded) const;
  // One socket read into Stream at Position; -1 after a reported failure.
  // Now: without waiting, NothingYet (of the socket wrapper) when no byte
  // has arrived.
  int32_t ReadChunk(TORVCommsMemoryStream& Stream, int32_t Position, int32_t Count, bool Now = false);
  void FillTrace(TORVCommsRequest& Request, const TORVString& TraceInfo);

  TORVEngineManagerSettings* FEngineManagerSettings;
  TORVCompressionManager* FCompressionManager;
  TORVSocketWrapper* FSocketWrapper = nullptr;
  bool FOpened = false;
  bool FInitializingConnection = false;
  bool FAdaptiveCompression = false;
  int32_t FCompression = 0;
  bool FEncrypted = false;
  int32_t FTimeout = 180;
  int32_t FTimeoutMilliseconds = -1;
  int32_t FMaxMessageSize = ORVMaxMessageSize;
  TORVCommsDeadline FDeadline;
  int32_t FMinReceiveRate = 0;
  // Bytes that came behind the last message received: the start of the
  // next one (a peer that sends before it reads the reply). Emptied with
  // every socket the transport is given.
  TORVBytes FAhead;
  // Where a wait for a new message receives (ORVCommsReadAhead bytes).
  std::unique_ptr<uint8_t[]> FWaitBuffer;
  int64_t FLargestReceiveBuffer = 0;
  std::unique_ptr<TORVCommsSendProgress> FSendProgress;
  std::unique_ptr<TORVCommsReceiveProgress> FReceiveProgress;
  std::unique_ptr<TORVCommsRequestStack> FRequestStack;
  std::unique_ptr<TORVCommsTrace> FTrace;
};

}  // namespace orv
