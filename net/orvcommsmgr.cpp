/*
 * Turns requests and replies into framed messages and moves them across a socket. A message is a
 * clear header with signature, sizes, compression code and function or result code, then a body
 * that may be compressed and after that encrypted. A sender calls StartWriting, fills the body,
 * calls FinishWriting and hands the request to Send; a receiver calls Receive and then
 * StartReading, which undoes the two body steps in reverse order. The manager pools requests,
 * bounds its waits by the time-out and any deadlines, and keeps bytes read past one message's end
 * in FAhead for the next Receive.
 */
#include "net/orvcommsmgr.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "core/orvcompressmgr.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "net/orvsocket.h"
#include "platform/orvplatformtime.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfunc.h"

namespace orv {

namespace {

// Builds the value from the highest byte down, so the wire order is least significant byte first
// on every host and Data needs no alignment: 2C 01 00 00 reads as 300.
int32_t ReadInt32(const uint8_t* Data) {
  uint32_t Value = 0;
  for (int I = 3; I >= 0; --I) Value = (Value << 8) | Data[I];
  return static_cast<int32_t>(Value);
}

void WriteInt32(uint8_t* Data, int32_t Value) {
  const auto Bits = static_cast<uint32_t>(Value);
  for (int I = 0; I < 4; ++I) Data[I] = static_cast<uint8_t>(Bits >> (8 * I));
}

[[noreturn]] void RaiseTransport(const char16_t* Msg) { throw EORVBaseException(Msg); }

// Call it only inside a catch handler: the fallback reads std::current_exception().
TORVString ExceptionMessage(const std::exception& E) {
  if (const auto* Engine = dynamic_cast<const EORVBaseException*>(&E)) return Engine->Message();
  return ExceptionText(std::current_exception());
}

// Level of the header's compression code: V itself below 10, else its last
// digit (a body the sender compressed at another level than asked).
int32_t CompressedLevel(int32_t Code) { return Code < 10 ? Code : Code % 10; }

}  // namespace

// ---------------------------------------------------------------------------
// TORVCommsMemoryStream

TORVCommsMemoryStream::TORVCommsMemoryStream(TORVCommsManager* CommsManager)
    : TORVMemoryStream(CommsManager->GetEngineManagerSettings()->GetCharacterSet()), FCommsManager(CommsManager) {
  const TORVEngineManagerSettings& Settings = *CommsManager->GetEngineManagerSettings();
  // Reset leaves FSignature alone, so a write stream keeps sending this one. On a read stream
  // LoadSignature overwrites it with the peer's.
  FSignature.Assign(Settings.GetSignatureDigest());
  InitEncryption(Settings.GetCommsEncryptionPasswordDigest());
  SetBlockSize(StreamBlockSize);
}

// Allows shrinking for the one capacity change only, so a buffer grown by a large message falls
// back to a single block. The size starts at the header's length, which makes the body empty until
// something is written behind it.
void TORVCommsMemoryStream::Reset() {
  SetShrinkAllowed(true);
  SetCapacity(StreamBlockSize);
  SetShrinkAllowed(false);
  SetSize(ORVCommsHeaderSize);
  SetPosition(0);
  FAlignedSize = ORVCommsHeaderSize;
  FUnalignedSize = ORVCommsHeaderSize;
  FCode = 0;
  FCompression = 0;
}

void TORVCommsMemoryStream::Assign(const TORVCommsMemoryStream& StreamToAssign) {
  Reset();
  SetSize(StreamToAssign.GetSize());
  if (GetSize() > 0) std::memcpy(GetMemory(), StreamToAssign.GetMemory(), static_cast<size_t>(GetSize()));
  FSignature.Assign(StreamToAssign.FSignature);
  FAlignedSize = StreamToAssign.FAlignedSize;
  FUnalignedSize = StreamToAssign.FUnalignedSize;
  FCompression = StreamToAssign.FCompression;
  FCode = StreamToAssign.FCode;
}

void TORVCommsMemoryStream::SaveSignature() { FSignature.Write(GetMemory() + ORVCommsSignatureOffset); }

void TORVCommsMemoryStream::LoadSignature() { FSignature.Read(GetMemory() + ORVCommsSignatureOffset); }

// The header stays in clear because the receiver needs its sizes to read the message and its code
// to decide whether to decrypt. WriteHeader must have run before, so that the padding is encrypted
// along with the body.
void TORVCommsMemoryStream::EncryptBody() {
  SetPosition(ORVCommsHeaderSize);
  if (GetBodySize() > 0) Encrypt(GetBodySize());
}

void TORVCommsMemoryStream::DecryptBody() {
  SetPosition(ORVCommsHeaderSize);
  if (GetBodySize() > 0) Decrypt(GetBodySize());
}

// Rounds the size up to the alignment and keeps the exact size beside it, so the receiver can drop
// the padding. With an alignment of 8, a 45-byte stream would go out as 48 bytes with an unaligned
// size of 45. For a compressed body both sizes count the compressed bytes.
void TORVCommsMemoryStream::WriteHeader() {
  const int32_t Size = static_cast<int32_t>(GetSize());
  FUnalignedSize = Size;
  FAlignedSize = (Size + ORVCommsAlignment - 1) / ORVCommsAlignment * ORVCommsAlignment;
  SetSize(FAlignedSize);
  // The padding carries no meaning; zeros keep a message's bytes a
  // function of its content.
  std::memset(GetMemory() + FUnalignedSize, 0, static_cast<size_t>(FAlignedSize - FUnalignedSize));
  // Fetched after SetSize, since growing the stream can move its buffer.
  uint8_t* Header = GetMemory();
  SaveSignature();
  WriteInt32(Header + ORVCommsAlignedSizeOffset, FAlignedSize);
  WriteInt32(Header + ORVCommsUnalignedSizeOffset, FUnalignedSize);
  WriteInt32(Header + ORVCommsCompressionOffset, FCompression);
  WriteInt32(Header + ORVCommsCodeOffset, FCode);
}

// Checks the signature before it reads the sizes, and stores the fields only once both sizes have
// passed. It raises on a bad header; ReceiveMessage turns that into DoError.
void TORVCommsMemoryStream::ReadHeader() {
  if (GetSize() < ORVCommsHeaderSize) RaiseTransport(ORV_STREAM_SIGNATURE_MISSING_MSG);
  LoadSignature();
  if (!FCommsManager->GetEngineManagerSettings()->ValidateSignature(FSignature))
    RaiseTransport(ORV_STREAM_SIGNATURE_INVALID_MSG);
  const uint8_t* Header = GetMemory();
  const int32_t Aligned = ReadInt32(Header + ORVCommsAlignedSizeOffset);
  const int32_t Unaligned = ReadInt32(Header + ORVCommsUnalignedSizeOffset);
  if (Aligned < ORVCommsHeaderSize || Aligned > FCommsManager->GetMaxMessageSize())
    RaiseTransport(ORV_STREAM_SIZE_INVALID_MSG);
  // Reading the body must stay inside the bytes received.
  if (Unaligned < ORVCommsHeaderSize || Unaligned > Aligned) RaiseTransport(ORV_STREAM_SIZE_INVALID_MSG);
  FAlignedSize = Aligned;
  FUnalignedSize = Unaligned;
  FCompression = ReadInt32(Header + ORVCommsCompressionOffset);
  FCode = ReadInt32(Header + ORVCommsCodeOffset);
}

// ---------------------------------------------------------------------------
// TORVCommsRequest

TORVCommsRequest::TORVCommsRequest(TORVCommsManager* CommsManager)
    : FCommsManager(CommsManager),
      FWriteStream(std::make_unique<TORVCommsMemoryStream>(CommsManager)),
      FReadStream(std::make_unique<TORVCommsMemoryStream>(CommsManager)),
      FCompressStream(std::make_unique<TORVMemoryStream>(-1)) {
  FCompressStream->SetBlockSize(TORVCommsMemoryStream::StreamBlockSize);
  // Every receive sizes the stream for a whole read-ahead and cuts it back
  // to the bytes that came: zeroing the room first would cost more than
  // the receive's copy, and no read reaches past the size.
  FReadStream->SetZeroFill(false);
  FWriteStream->Reset();
  FReadStream->Reset();
}

// Sender and receiver each ask this with the code from the clear header, so both ends must give
// the same answer or the body becomes unreadable. The connection-opening phase is tested first and
// overrides even the login codes.
bool TORVCommsRequest::Encrypts(int32_t Code) const {
  if (FCommsManager->GetInitializingConnection()) return false;
  // User names and passwords never travel in clear after the first
  // exchange, whatever the connection's setting.
  return FCommsManager->GetEncrypted() || Code == fcLoginToSession || Code == fcLoginCallback ||
         Code == fcLoginCallbackResponse;
}

// Leaves the position just behind the header, so the caller's writes form the body and
// FinishWriting can fill the header in afterwards.
void TORVCommsRequest::StartWriting(int32_t NewCode) {
  FState = cmWriting;
  FWriteStream->Reset();
  FWriteStream->SetCode(NewCode);
  FWriteStream->SetPosition(ORVCommsHeaderSize);
}

// The order of steps is fixed: compression changes the size, the header records that final size
// and adds the padding, and encryption then covers the padded body.
void TORVCommsRequest::FinishWriting() {
  TORVCommsMemoryStream& Stream = *FWriteStream;
  const int32_t Asked = FCompression;
  const int32_t BodySize = Stream.GetBodySize();
  int32_t Level = 0;
  // Very small bodies are sent as they are and small ones at level 1. With 6 asked, a 16-byte body
  // gets level 0, a 500-byte body level 1 and a 5000-byte body level 6.
  if (Asked != 0) Level = BodySize <= 16 ? 0 : (BodySize <= 1024 ? 1 : Asked);
  // The code carries the level used and, if it differs, the level asked for as tens. With 6 asked,
  // levels 0, 1 and 6 give codes 60, 61 and 6. StartReading needs the last digit to inflate the
  // body and the tens to choose its reply's level.
  Stream.SetCompression(Level == Asked ? Level : Level + 10 * Asked);
  if (Level > 0) {
    TORVStreamEmptier Emptier(*FCompressStream);
    FCompressStream->SetSize(0);
    TORVCompressionManager& Compressor = *FCommsManager->GetCompressionManager();
    Compressor.SetCompressionLevel(Level);
    // Compression starts behind the header. The stream is then cut back to the header and the
    // compressed bytes take the old body's place.
    Stream.SetPosition(ORVCommsHeaderSize);
    Compressor.Compress(Stream, *FCompressStream);
    Stream.SetSize(ORVCommsHeaderSize);
    Stream.SetPosition(ORVCommsHeaderSize);
    Stream.Write(FCompressStream->GetMemory(), static_cast<int32_t>(FCompressStream->GetSize()));
  }
  // Rounds as WriteHeader will, so the limit applies to the size the header is going to declare,
  // which is the one the receiver's ReadHeader tests. Checking here refuses the message before any
  // byte is sent.
  const int64_t Aligned = (Stream.GetSize() + ORVCommsAlignment - 1) / ORVCommsAlignment * ORVCommsAlignment;
  if (Aligned > FCommsManager->GetMaxMessageSize())
    throw EORVBaseException(FormatString(ORV_STREAM_TOO_LARGE_MSG, {IntToString(Aligned),
                                                                     IntToString(FCommsManager->GetMaxMessageSize())}));
  Stream.WriteHeader();
  if (Encrypts(Stream.GetCode())) Stream.EncryptBody();
  Stream.SetPosition(0);
}

// Expects a message that ReceiveMessage completed, with its header fields loaded. Decryption comes
// first, over the padded body as it was encrypted; only then can the padding be cut off and the
// rest inflated.
void TORVCommsRequest::StartReading() {
  FState = cmReading;
  TORVCommsMemoryStream& Stream = *FReadStream;
  if (Encrypts(Stream.GetCode())) Stream.DecryptBody();
  // ReadHeader held UnalignedSize inside the bytes received.
  Stream.SetSize(Stream.GetUnalignedSize());
  const int32_t Code = Stream.GetCompression();
  if (FCommsManager->GetAdaptiveCompression()) {
    // Takes the level the peer asked for, not the one this body happened to use: codes 60, 61 and
    // 6 all give 6. FinishWriting then applies it to the reply sent with this request.
    const int32_t Peer = Code < 10 ? Code : Code / 10;
    // A level no sender can ask for answers uncompressed.
    FCompression = Peer >= 0 && Peer <= 9 ? Peer : 0;
  }
  // A code such as 60 names a level but carries an uncompressed body, because its last digit is 0.
  if (CompressedLevel(Code) > 0) {
    TORVCompressionManager& Decompressor = *FCommsManager->GetCompressionManager();
    // A body that would inflate beyond what the transport accepts is
    // refused before anything is allocated for it.
    const int64_t Limit = FCommsManager->GetMaxMessageSize() - ORVCommsHeaderSize;
    Stream.SetPosition(ORVCommsHeaderSize);
    const int64_t Inflated = Decompressor.DecompressedSize(Stream, Limit);
    // The compressed bytes move aside and the read stream is sized once
    // for the inflated body, which is written straight into it: no second
    // copy of the body, and no buffer grown by doubling past it.
    TORVStreamEmptier Emptier(*FCompressStream);
    FCompressStream->SetSize(0);
    FCompressStream->Write(Stream.GetMemory() + ORVCommsHeaderSize, Stream.GetBodySize());
    FCompressStream->SetPosition(0);
    // The compressed bytes are already in the scratch stream, so the read buffer may shrink as
    // well as grow to exactly the header plus the inflated body.
    Stream.SetShrinkAllowed(true);
    Stream.SetCapacity(static_cast<int32_t>(ORVCommsHeaderSize + Inflated));
    Stream.SetShrinkAllowed(false);
    Stream.SetSize(ORVCommsHeaderSize);
    Stream.SetPosition(ORVCommsHeaderSize);
    Decompressor.Decompress(*FCompressStream, Stream, Inflated);
    // Both buffers are held at this moment, so the figure noted is their sum.
    FCommsManager->NoteReceiveBuffer(int64_t{Stream.GetCapacity()} + FCompressStream->GetCapacity());
  }
  Stream.SetPosition(ORVCommsHeaderSize);
}

// ---------------------------------------------------------------------------
// Pool, progress and trace

void TORVCommsRequestStack::Push(TORVCommsRequest* Value) { FRequests.emplace_back(Value); }

// Also fails on a null entry, which the byte counts below rely on not meeting. An empty stack
// passes.
bool TORVCommsRequestStack::AllOf(const TORVCommsManager* Owner) const {
  return std::all_of(FRequests.begin(), FRequests.end(), [Owner](const std::unique_ptr<TORVCommsRequest>& Request) {
    return Request != nullptr && Request->GetCommsManager() == Owner;
  });
}

// Hands ownership to the caller, or returns nullptr when the pool is empty.
TORVCommsRequest* TORVCommsRequestStack::Pop() {
  if (FRequests.empty()) return nullptr;
  TORVCommsRequest* Result = FRequests.back().release();
  FRequests.pop_back();
  return Result;
}

// PutRequest calls this so that one large message does not keep its memory in the pool. Buffers up
// to the kept size stay allocated for the next use.
void TORVCommsRequest::ReleaseBuffers() {
  // Reset gives a stream back its first block; the compression scratch is
  // emptied by every use.
  if (FWriteStream->GetCapacity() > ORVCommsKeptBufferSize) FWriteStream->Reset();
  if (FReadStream->GetCapacity() > ORVCommsKeptBufferSize) FReadStream->Reset();
  if (FCompressStream->GetCapacity() > ORVCommsKeptBufferSize) FCompressStream->SetSize(0);
}

int64_t TORVCommsRequest::GetHeldBytes() const {
  return int64_t{FWriteStream->GetCapacity()} + FReadStream->GetCapacity() + FCompressStream->GetCapacity();
}

// Counts pooled requests only; one handed out by Pop is missing from the total until it is pushed
// back.
int64_t TORVCommsRequestStack::GetHeldBytes() const {
  int64_t Total = 0;
  for (const std::unique_ptr<TORVCommsRequest>& Request : FRequests) Total += Request->GetHeldBytes();
  return Total;
}

int64_t TORVCommsRequestStack::GetReceiveCapacity() const {
  int64_t Total = 0;
  for (const std::unique_ptr<TORVCommsRequest>& Request : FRequests) Total += Request->GetReadStream().GetCapacity();
  return Total;
}

bool TORVCommsSendProgress::DoProgress() {
  FCommsManager->DoSendProgress(Info().GetNumBytes(), Info().GetPercentDone());
  return true;
}

bool TORVCommsReceiveProgress::DoProgress() {
  FCommsManager->DoReceiveProgress(Info().GetNumBytes(), Info().GetPercentDone());
  return true;
}

void TORVCommsTrace::Assign(const TORVCommsTrace& Trace) {
  DateTime = Trace.DateTime;
  ElapsedTime = Trace.ElapsedTime;
  Compression = Trace.Compression;
  FunctionCode = Trace.FunctionCode;
  ResultCode = Trace.ResultCode;
  ResultElapsedTime = Trace.ResultElapsedTime;
  Size = Trace.Size;
  Info = Trace.Info;
}

// Info takes no part, so traces that differ only in that text compare equal.
bool TORVCommsTrace::Compare(const TORVCommsTrace& Trace) const {
  return DateTime == Trace.DateTime && ElapsedTime == Trace.ElapsedTime && Compression == Trace.Compression &&
         FunctionCode == Trace.FunctionCode && ResultCode == Trace.ResultCode &&
         ResultElapsedTime == Trace.ResultElapsedTime && Size == Trace.Size;
}

// The order and widths of these fields are the stored format, and Load must read them in the same
// sequence. The unsigned times travel as signed 32-bit values and Load casts them back: 3000000000
// is written as -1294967296 and returns as 3000000000.
void TORVCommsTrace::Save(TORVMemoryStream& Stream) const {
  Stream.WriteLargeInt(DateTime);
  Stream.WriteInteger(static_cast<int32_t>(ElapsedTime));
  Stream.WriteInteger(Compression);
  Stream.WriteInteger(FunctionCode);
  Stream.WriteInteger(ResultCode);
  Stream.WriteInteger(static_cast<int32_t>(ResultElapsedTime));
  Stream.WriteInteger(Size);
  Stream.WriteString(Info);
}

void TORVCommsTrace::Load(TORVMemoryStream& Stream) {
  DateTime = Stream.ReadLargeInt();
  ElapsedTime = static_cast<uint32_t>(Stream.ReadInteger());
  Compression = Stream.ReadInteger();
  FunctionCode = Stream.ReadInteger();
  ResultCode = Stream.ReadInteger();
  ResultElapsedTime = static_cast<uint32_t>(Stream.ReadInteger());
  Size = Stream.ReadInteger();
  Stream.ReadString(Info);
}

TORVString TORVCommsTrace::GetFunctionName() const { return GetFunctionNameForCode(FunctionCode); }

// ---------------------------------------------------------------------------
// TORVCommsDeadline

namespace {

// Differences of tick readings carry meaning modulo 2^32: a deadline stays
// within half that range.
constexpr int64_t LongestDeadline = 0x7FFFFFFF;

}  // namespace

// FSet must be true before Extend, which otherwise returns at once. With FTick at the current
// reading nothing remains, so Extend counts the whole period from now.
void TORVCommsDeadline::Start(int64_t Milliseconds) {
  FTick = GetTickCount();
  FSet = true;
  Extend(Milliseconds);
}

// Adds to what is left, and an expired deadline has 0 left. With 200 ms remaining, 500 more end
// 700 ms from now; if the deadline passed 300 ms ago, they end 500 ms from now. Negative
// extensions count as 0, and the 64-bit sum cannot overflow before it is clamped.
void TORVCommsDeadline::Extend(int64_t Milliseconds) {
  if (!FSet) return;
  const int64_t Left = std::clamp<int64_t>(int64_t{Remaining()} + std::max<int64_t>(Milliseconds, 0), 0,
                                           LongestDeadline);
  FTick = GetTickCount() + static_cast<uint32_t>(Left);
}

// The unsigned difference survives the tick counter's wrap: a deadline at 0x00000010 read at
// 0xFFFFFFF0 leaves 0x20, which is 32 ms. An expired deadline gives 0 and an unset one the longest
// period.
int32_t TORVCommsDeadline::Remaining() const {
  if (!FSet) return static_cast<int32_t>(LongestDeadline);
  const auto Left = static_cast<int32_t>(FTick - GetTickCount());
  return std::max(Left, 0);
}

// ---------------------------------------------------------------------------
// TORVCommsManager

TORVCommsManager::TORVCommsManager(TORVEngineManagerSettings* EngineManagerSettingsToUse,
                                   TORVCompressionManager* CompressionManagerToUse)
    : FEngineManagerSettings(EngineManagerSettingsToUse),
      FCompressionManager(CompressionManagerToUse),
      FSendProgress(std::make_unique<TORVCommsSendProgress>(this)),
      FReceiveProgress(std::make_unique<TORVCommsReceiveProgress>(this)),
      FRequestStack(std::make_unique<TORVCommsRequestStack>()),
      FTrace(std::make_unique<TORVCommsTrace>()) {
  FSendProgress->AfterConstruction();
  FReceiveProgress->AfterConstruction();
}

TORVCommsManager::~TORVCommsManager() = default;

// A second Open without a Close is ignored and the first socket stays in use. Clearing FAhead
// keeps bytes of an earlier connection out of the new one's first message.
void TORVCommsManager::Open(TORVSocketWrapper* SocketWrapperToUse) {
  if (FOpened) return;
  FSocketWrapper = SocketWrapperToUse;
  FOpened = true;
  FAhead.clear();
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

// Only drops the socket pointer; the wrapper is not destroyed here. The loops of Send and Receive
// test FOpened before they use FSocketWrapper, so a Close between two passes ends them instead of
// leaving them with a null pointer.
void TORVCommsManager::Close() {
  FSocketWrapper = nullptr;
  FOpened = false;
  FAhead.clear();
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

// Applies in both directions, to FinishWriting and to ReadHeader. The lower bound also keeps
// StartReading's limit for an inflated body, this size less the header, from going negative.
void TORVCommsManager::SetMaxMessageSize(int32_t Value) {
  FMaxMessageSize = std::clamp(Value, ORVCommsHeaderSize, ORVMaxMessageSize);
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

void TORVCommsManager::CheckInvariants() const {
  ORV_ASSERT(FOpened == (FSocketWrapper != nullptr));
  ORV_ASSERT(FOpened || FAhead.empty());
  // Both places that fill FAhead keep to this: WaitAndReadAhead receives at most that many bytes,
  // and the header reads in ReceiveMessage stop at the same total.
  ORV_ASSERT(FAhead.size() <= static_cast<size_t>(ORVCommsReadAhead));
  ORV_ASSERT(FMaxMessageSize >= ORVCommsHeaderSize && FMaxMessageSize <= ORVMaxMessageSize);
  ORV_ASSERT(FRequestStack->AllOf(this));
}

// The caller owns the request until it passes it to PutRequest. The level is set on pooled
// requests too, because StartReading may have replaced it with an earlier peer's.
TORVCommsRequest* TORVCommsManager::GetNewRequest() {
  TORVCommsRequest* Request = FRequestStack->Pop();
  if (Request == nullptr) Request = new TORVCommsRequest(this);
  Request->SetCompression(FCompression);
  return Request;
}

// Takes ownership back, so the caller must drop its pointer, as Receive does by setting it to
// null. Null is accepted and ignored.
void TORVCommsManager::PutRequest(TORVCommsRequest* Value) {
  if (Value == nullptr) return;
  Value->ReleaseBuffers();
  FRequestStack->Push(Value);
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

// Expects a stream completed by FinishWriting and does nothing while the manager is closed.
// Failures go through DoError, which may return instead of throwing, so the code after each call
// still has to leave the loop in good order.
void TORVCommsManager::Send(TORVCommsRequest& Request) {
  if (!FOpened) return;
  TORVCommsMemoryStream& Stream = Request.GetWriteStream();
  const int32_t Size = static_cast<int32_t>(Stream.GetSize());
  const uint32_t StartTicks = GetTickCount();
  TORVCommsProgressInfo& Info = FSendProgress->Info();
  FSendProgress->Start();
  Request.SetElapsedTime(0);
  Stream.SetPosition(0);
  // Pairs with FSendProgress->Start() and runs on the normal and the throwing path alike.
  auto Finish = [&] {
    Info.SetNumBytes(Size);
    Request.SetElapsedTime(GetTickCount() - StartTicks);
    FSendProgress->Finish();
  };
  try {
    // Progress is measured by the stream's position, so a send that takes only part of a chunk is
    // resumed from there on the next pass.
    while (FOpened && FSocketWrapper->GetConnected() && Stream.GetPosition() < Size) {
      const int32_t Chunk = std::min<int32_t>(ORVCommsChunkSize, Size - static_cast<int32_t>(Stream.GetPosition()));
      int32_t Sent;
      try {
        // Before its deadline a peer that stops reading cannot hold the
        // send for longer than the deadline leaves.
        Sent = FDeadline.GetSet() ? FSocketWrapper->SendStream(Stream, Chunk, FDeadline.Remaining())
                                  : FSocketWrapper->SendStream(Stream, Chunk);
      } catch (const std::exception& E) {
        DoError(ExceptionMessage(E));
        break;
      }
      if (Sent <= 0) break;
      const int64_t Position = Stream.GetPosition();
      Info.SetNumBytes(static_cast<int32_t>(Position));
      Info.SetPercentDone(static_cast<int32_t>(Position * 100 / Size));
      FSendProgress->CheckInterval();
    }
    // Also reached after a socket error whose DoError returned, in which case this is a second
    // report.
    if (Stream.GetPosition() < Size) DoError(ORV_STREAM_SEND_MSG);
  } catch (...) {
    try {
      Finish();
    } catch (...) {
      // The send's own failure is the one to report.
    }
    throw;
  }
  Finish();
}

// Gives the shortest of the time-out, the manager's deadline and the message's; a negative result
// means no limit. Bounded tells that a deadline decided, also on a tie. With a time-out of 30000,
// 5000 left on FDeadline and 8000 on Message, the result is 5000 and Bounded is true.
int64_t TORVCommsManager::WaitLimit(const TORVCommsDeadline* Message, bool& Bounded) const {
  int64_t Limit = GetTimeoutMilliseconds();
  Bounded = false;
  for (const TORVCommsDeadline* Deadline : {static_cast<const TORVCommsDeadline*>(&FDeadline), Message}) {
    if (Deadline == nullptr || !Deadline->GetSet()) continue;
    const int32_t Left = Deadline->Remaining();
    if (Limit < 0 || Left <= Limit) {
      Limit = Left;
      Bounded = true;
    }
  }
  return Limit;
}

// Returns true when bytes came or the peer closed. Otherwise Failed marks a socket error, and a
// plain time-out leaves the decision in StayConnected. FAhead must be empty on entry, as its
// content is replaced.
bool TORVCommsManager::WaitAndReadAhead(bool& StayConnected, bool& Failed) {
  Failed = false;
  bool Bounded = false;
  const int64_t Limit = WaitLimit(nullptr, Bounded);
  // This start value sends an already expired deadline straight to the time-out branch without
  // touching the socket.
  int32_t Read = TORVSocketWrapper::NothingYet;
  if (!Bounded || Limit > 0) {
    if (FWaitBuffer == nullptr) FWaitBuffer = std::make_unique<uint8_t[]>(ORVCommsReadAhead);
    try {
      Read = FSocketWrapper->WaitAndReceive(FWaitBuffer.get(), ORVCommsReadAhead, static_cast<int32_t>(Limit));
    } catch (const std::exception& E) {
      Failed = true;
      DoError(ExceptionMessage(E));
      return false;
    }
  }
  if (Read > 0) FAhead.assign(FWaitBuffer.get(), FWaitBuffer.get() + Read);
  // A close is read again by the message's own first read, which reports
  // it as it did after a wait that found it.
  if (Read >= 0) return true;
  // A failure whose exception an error handler suppressed.
  if (Read != TORVSocketWrapper::NothingYet) {
    Failed = true;
    return false;
  }
  if (Bounded)
    StayConnected = false;
  else
    DoTimeout(StayConnected);
  return false;
}

// Used in the middle of a message, so it only waits and leaves the reading to ReadChunk. When it
// returns false with StayConnected still true and Failed false, the owner chose to go on and the
// caller should wait again.
bool TORVCommsManager::WaitForData(bool& StayConnected, bool& Failed, const TORVCommsDeadline* Message) {
  Failed = false;
  bool Bounded = false;
  const int64_t Limit = WaitLimit(Message, Bounded);
  bool Ready = false;
  if (!Bounded || Limit > 0) {
    try {
      Ready = FSocketWrapper->WaitForData(static_cast<int32_t>(Limit));
    } catch (const std::exception& E) {
      Failed = true;
      DoError(ExceptionMessage(E));
      return false;
    }
  }
  if (Ready) return true;
  // A deadline is final; only the time-out of a wait is the owner's to
  // judge.
  if (Bounded)
    StayConnected = false;
  else
    DoTimeout(StayConnected);
  return false;
}

// Appends up to Count bytes at Position and returns how many came, 0 on a close, NothingYet when a
// read without a wait found none, or -1 after an error that DoError has reported. With Now set the
// read does not wait.
int32_t TORVCommsManager::ReadChunk(TORVCommsMemoryStream& Stream, int32_t Position, int32_t Count, bool Now) {
  // The buffer grows with what arrives, at most doubling, never to a size
  // a header merely declares.
  const int64_t Needed = static_cast<int64_t>(Position) + Count;
  // With a capacity of 100, 120 bytes needed and a declared size of 1000, the buffer grows to 200;
  // with 150 declared it grows to 150. During the header the declared size is still the header's
  // own from Reset, so just the needed room is taken.
  if (Needed > Stream.GetCapacity())
    Stream.SetCapacity(static_cast<int32_t>(std::max<int64_t>(Needed, std::min<int64_t>(
                                                                          int64_t{Stream.GetCapacity()} * 2,
                                                                          Stream.GetAlignedSize()))));
  // The size is raised first to give the receive its room, then cut back to the bytes that
  // arrived, on failure to none of them.
  Stream.SetSize(Needed);
  Stream.SetPosition(Position);
  NoteReceiveBuffer(Stream.GetCapacity());
  int32_t Read;
  try {
    Read = Now ? FSocketWrapper->ReceiveStreamNow(Stream, Count) : FSocketWrapper->ReceiveStream(Stream, Count);
  } catch (const std::exception& E) {
    Stream.SetSize(Position);
    DoError(ExceptionMessage(E));
    return -1;
  }
  Stream.SetSize(Position + std::max(Read, 0));
  return Read;
}

// Reads the header, checks it, then reads the body up to the aligned size. On true the stream
// holds one whole message, still encrypted and compressed until StartReading.
bool TORVCommsManager::ReceiveMessage(TORVCommsRequest& Request, bool& StayConnected) {
  TORVCommsMemoryStream& Stream = Request.GetReadStream();
  TORVCommsProgressInfo& Info = FReceiveProgress->Info();
  const uint32_t StartTicks = GetTickCount();
  // Receive finishes this progress, directly on success and through GiveBack otherwise.
  FReceiveProgress->Start();
  Request.SetElapsedTime(0);
  Stream.Reset();
  bool Failed = false;
  // From its first byte a message has the time-out to come whole, plus the
  // time its size takes at the minimum rate once its header told it, so
  // that bytes sent one at a time cannot stretch it without end.
  TORVCommsDeadline Whole;
  const int32_t Patience = GetTimeoutMilliseconds();
  // With no minimum rate or a negative time-out Whole stays unset; WaitLimit then skips it and
  // Extend does nothing.
  if (FMinReceiveRate > 0 && Patience >= 0) Whole.Start(Patience);

  // The header may arrive in pieces: it is read until all 32 bytes are in,
  // each wait bounded by the time-out. A piece is first read without a
  // wait: a message sent whole is there whole, and a poll before each read
  // would cost a system call for nothing.
  int32_t Position = 0;
  // These bytes come from WaitAndReadAhead or from the previous message's surplus. They may
  // already hold the full header, and then the loop below does not run.
  if (!FAhead.empty()) {
    Position = static_cast<int32_t>(FAhead.size());
    Stream.SetPosition(0);
    Stream.Write(FAhead.data(), Position);
    FAhead.clear();
  }
  bool Ask = false;
  while (Position < ORVCommsHeaderSize) {
    if (Ask && !WaitForData(StayConnected, Failed, &Whole)) {
      if (Failed || !StayConnected || !FOpened || !FSocketWrapper->GetConnected()) break;
      continue;
    }
    // Asks for the whole read-ahead rather than the rest of the header, so a short message arrives
    // in this same call. Only the very first read and one that follows a successful wait may
    // block.
    int32_t Read = ReadChunk(Stream, Position, ORVCommsReadAhead - Position, Position > 0 && !Ask);
    Ask = Read == TORVSocketWrapper::NothingYet;
    if (Ask) continue;
    if (Read <= 0) {
      Failed = Read < 0;
      break;
    }
    Position += Read;
  }
  // A header cut short by the peer's close or by a time-out is a missing
  // signature; a failed read was reported already.
  if (Position < ORVCommsHeaderSize) {
    if (!Failed) DoError(ORV_STREAM_SIGNATURE_MISSING_MSG);
    return false;
  }
  try {
    Stream.ReadHeader();
  } catch (const std::exception& E) {
    DoError(ExceptionMessage(E));
    return false;
  }

  const int32_t Size = Stream.GetAlignedSize();
  // The surplus belongs to the next message and must be copied out before the stream is cut. If
  // 160 bytes came for an aligned size of 96, the last 64 go to FAhead and Position drops to 96.
  if (Position > Size) {
    FAhead.assign(Stream.GetMemory() + Size, Stream.GetMemory() + Position);
    Stream.SetSize(Size);
    Position = Size;
  }
  // The rate is in bytes per second: 1000000 bytes at 50000 add 20000 ms. The product needs 64
  // bits once Size passes about two million.
  if (FMinReceiveRate > 0) Whole.Extend(int64_t{Size} * 1000 / FMinReceiveRate);
  Ask = false;
  while (FOpened && FSocketWrapper->GetConnected() && StayConnected && Position < Size) {
    if (Ask && !WaitForData(StayConnected, Failed, &Whole)) {
      if (Failed) break;
      // The loop condition settles it: an expired deadline has cleared StayConnected, while a
      // time-out the owner tolerates leads to another wait.
      continue;
    }
    int32_t Read = ReadChunk(Stream, Position, std::min(ORVCommsChunkSize, Size - Position), !Ask);
    Ask = Read == TORVSocketWrapper::NothingYet;
    if (Ask) continue;
    if (Read <= 0) break;
    Position += Read;
    Info.SetNumBytes(Position);
    Info.SetPercentDone(static_cast<int32_t>(int64_t{Position} * 100 / Size));
    FReceiveProgress->CheckInterval();
  }
  if (!StayConnected) return false;
  if (Position < Size) {
    DoError(ORV_STREAM_RECEIVE_MSG);
    return false;
  }
  Info.SetNumBytes(Size);
  Request.SetElapsedTime(GetTickCount() - StartTicks);
  return true;
}

// Reads at most one message. On success the request is the caller's to give back; on failure
// StayConnected is false and a request taken here is returned to the pool with the pointer set to
// null. While the manager is closed neither argument is touched.
void TORVCommsManager::Receive(TORVCommsRequest*& Request, bool& StayConnected) {
  if (!FOpened) return;
  const bool Taken = Request == nullptr;
  if (Taken) Request = GetNewRequest();
  StayConnected = true;
  bool Complete = false;
  const uint32_t StartTicks = GetTickCount();
  auto GiveBack = [&] {
    // The progress is running only if ReceiveMessage was entered; a failure during the first wait
    // has nothing to finish.
    if (FReceiveProgress->GetUseCount() > 0) {
      Request->SetElapsedTime(GetTickCount() - StartTicks);
      FReceiveProgress->Finish();
    }
    if (Taken) {
      PutRequest(Request);
      Request = nullptr;
    }
  };
  try {
    while (FOpened && StayConnected && FSocketWrapper->GetConnected()) {
      bool Failed = false;
      // Bytes already here need no wait; otherwise the wait receives
      // what comes, most often the whole message.
      if (FAhead.empty() && !WaitAndReadAhead(StayConnected, Failed)) {
        if (Failed) DoError(ORV_STREAM_RECEIVE_MSG);
        // Waits again if the owner accepted the time-out; otherwise the loop condition ends the
        // call.
        continue;
      }
      Complete = ReceiveMessage(*Request, StayConnected);
      if (!Complete && StayConnected) DoError(ORV_STREAM_RECEIVE_MSG);
      break;
    }
  } catch (...) {
    // An error while giving back must not replace the exception being handled.
    try {
      GiveBack();
    } catch (...) {
    }
    throw;
  }
  if (Complete) {
    FReceiveProgress->Finish();
    return;
  }
  StayConnected = false;
  GiveBack();
}

// Size and compression are taken as the stream stands at the call, so a compressed message traced
// after StartReading shows its inflated size.
void TORVCommsManager::FillTrace(TORVCommsRequest& Request, const TORVString& TraceInfo) {
  TORVCommsMemoryStream& Stream = Request.GetStream();
  FTrace->DateTime = CurrentTimeStamp(false);
  FTrace->ElapsedTime = Request.GetElapsedTime();
  FTrace->Compression = Stream.GetCompression();
  FTrace->Size = static_cast<int32_t>(Stream.GetSize());
  FTrace->Info = TraceInfo;
}

void TORVCommsManager::TraceRequest(TORVCommsRequest& Request, const TORVString& TraceInfo) {
  FillTrace(Request, TraceInfo);
  FTrace->FunctionCode = Request.GetStream().GetCode();
  // FTrace is shared by all traces, so these two lines clear what the previous reply left behind.
  FTrace->ResultCode = -1;
  FTrace->ResultElapsedTime = 0;
  DoTrace(*FTrace);
}

// FunctionCode is left as the last TraceRequest set it, so a reply must be traced after its own
// request and before the next one.
void TORVCommsManager::TraceReply(TORVCommsRequest& Request, uint32_t ElapsedTime, const TORVString& TraceInfo) {
  FillTrace(Request, TraceInfo);
  FTrace->ResultCode = Request.GetStream().GetCode();
  FTrace->ResultElapsedTime = ElapsedTime;
  DoTrace(*FTrace);
}

}  // namespace orv
