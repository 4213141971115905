#include "tests/support/orvwireclient.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orv::test {

TWireListener::TWireListener() { FSocket.Listen(u"", u"127.0.0.1", u"", 0, false); }

std::unique_ptr<TORVSocketWrapper> TWireListener::Accept(int32_t TimeoutMs) {
  if (!FSocket.WaitForData(TimeoutMs)) return nullptr;
  TORVSocketHandle Socket = FSocket.Accept();
  if (Socket == ORVInvalidSocket) return nullptr;
  auto Accepted = std::make_unique<TORVSocketWrapper>(Socket);
  // As the client's: a message's last small segment is not held back for
  // the peer's delayed acknowledgement.
  Accepted->SetNoDelay();
  return Accepted;
}

TWireEnd::TWireEnd()
    : FSettings(std::make_unique<TORVEngineManagerSettings>(nullptr)),
      FCompression(std::make_unique<TORVCompressionManager>()),
      FTransport(std::make_unique<TTestCommsManager>(FSettings.get(), FCompression.get())),
      FSocket(std::make_unique<TORVSocketWrapper>()) {
  FTransport->SetTimeoutMilliseconds(WireWaitMs);
}

TWireEnd::~TWireEnd() { Close(); }

void TWireEnd::Attach(std::unique_ptr<TORVSocketWrapper> Socket) {
  FTransport->Close();
  FSocket = std::move(Socket);
  FTransport->Open(FSocket.get());
}

void TWireEnd::Connect(uint16_t Port) {
  FTransport->Close();
  FSocket->Open(u"", u"127.0.0.1", u"", Port, WireWaitMs, true);
  FTransport->Open(FSocket.get());
}

void TWireEnd::Close() {
  FTransport->Close();
  if (FSocket != nullptr) FSocket->Disconnect();
}

void TWireEnd::Send(int32_t Code, const TORVBytes& Body, int32_t Level) {
  TORVCommsRequest* Request = FTransport->GetNewRequest();
  try {
    Request->SetCompression(Level);
    Request->StartWriting(Code);
    if (!Body.empty()) Request->GetStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
    Request->FinishWriting();
    FTransport->Send(*Request);
  } catch (...) {
    FTransport->PutRequest(Request);
    throw;
  }
  FTransport->PutRequest(Request);
}

void TWireEnd::SendRaw(const TORVBytes& Bytes) {
  TORVMemoryStream Stream(-1);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  while (Stream.GetPosition() < Stream.GetSize()) {
    if (FSocket->SendStream(Stream, static_cast<int32_t>(Stream.GetSize() - Stream.GetPosition())) <= 0) break;
  }
}

TORVCommsRequest* TWireEnd::Receive() {
  TORVCommsRequest* Request = nullptr;
  bool StayConnected = true;
  FTransport->Receive(Request, StayConnected);
  if (Request == nullptr) return nullptr;
  try {
    Request->StartReading();
  } catch (...) {
    FTransport->PutRequest(Request);
    throw;
  }
  return Request;
}

TORVBytes TWireEnd::Body(TORVCommsRequest& Request) {
  TORVCommsMemoryStream& Stream = Request.GetStream();
  TORVBytes Result(static_cast<size_t>(Stream.GetBodySize()));
  if (!Result.empty()) std::memcpy(Result.data(), Stream.GetMemory() + ORVCommsHeaderSize, Result.size());
  return Result;
}

TORVBytes TWireEnd::ReceiveRaw(int32_t Count, int32_t TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  TORVMemoryStream Stream(-1);
  Stream.SetSize(Count);
  int32_t Got = 0;
  while (Got < Count) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0 || !FSocket->WaitForData(static_cast<int32_t>(Left))) break;
    Stream.SetPosition(Got);
    int32_t Read = FSocket->ReceiveStream(Stream, Count - Got);
    if (Read <= 0) break;
    Got += Read;
  }
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Got);
}

TWireLoopback::TWireLoopback() {
  Client.Connect(Listener.Port());
  std::unique_ptr<TORVSocketWrapper> Accepted = Listener.Accept();
  if (Accepted == nullptr) throw EORVBaseException(u"No connection came to the test listener");
  Server.Attach(std::move(Accepted));
}

TORVBytes WireHeader(const TORVDigest& Signature, int32_t AlignedSize, int32_t UnalignedSize, int32_t Compression,
                     int32_t Code) {
  TORVBytes Header(ORVCommsHeaderSize);
  Signature.Write(Header.data());
  const int32_t Fields[] = {AlignedSize, UnalignedSize, Compression, Code};
  for (int I = 0; I < 4; ++I) {
    const auto Bits = static_cast<uint32_t>(Fields[I]);
    for (int B = 0; B < 4; ++B) Header[16 + 4 * I + B] = static_cast<uint8_t>(Bits >> (8 * B));
  }
  return Header;
}

TORVBytes WireMessage(int32_t Code, const TORVBytes& Body, int32_t Level, bool Encrypted) {
  TWireEnd End;
  End.Transport().SetEncrypted(Encrypted);
  TORVCommsRequest* Request = End.Transport().GetNewRequest();
  Request->SetCompression(Level);
  Request->StartWriting(Code);
  if (!Body.empty()) Request->GetStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
  Request->FinishWriting();
  TORVCommsMemoryStream& Stream = Request->GetWriteStream();
  TORVBytes Result(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
  End.Transport().PutRequest(Request);
  return Result;
}

int32_t OpenDescriptorCount() {
  int32_t Count = 0;
  std::error_code Error;
  for (std::filesystem::directory_iterator It("/proc/self/fd", Error), End; !Error && It != End; It.increment(Error))
    ++Count;
  return Count;
}

}  // namespace orv::test
