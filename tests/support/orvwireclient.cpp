/*
 * Speaks the engine's wire protocol from a test, at the level of raw bytes, single messages or
 * whole sessions. TWireEnd joins a socket to a message transport and serves either side of a
 * connection; TWireBody and TWireReader pack and unpack message bodies as plain sequences of
 * values. TWireClient builds on them: Connect or Reconnect must come first, as the handshake that
 * opens a session, and later requests go out through Send and come back through ReadReply, which
 * answers the server's callbacks on the way. A failed or timed-out read yields a default reply
 * instead of an exception.
 */
#include "tests/support/orvwireclient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/orvfunccode.h"
#include "platform/orvplatformsocket.h"

namespace orv::test {

// Port 0 has the system choose a free port, which the client side then asks for.
TWireListener::TWireListener() { FSocket.Listen(u"", u"127.0.0.1", u"", 0, false); }

std::unique_ptr<TORVSocketWrapper> TWireListener::Accept(int32_t TimeoutMs) {
  // Waiting first bounds the call: Accept runs once a connection is pending. A time-out and a
  // failed accept both give nullptr.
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

// The transport works through a raw pointer to the socket, so it is closed before the old socket
// is destroyed and opened again on the new one.
void TWireEnd::Attach(std::unique_ptr<TORVSocketWrapper> Socket) {
  FTransport->Close();
  FSocket = std::move(Socket);
  FTransport->Open(FSocket.get());
}

void TWireEnd::Connect(uint16_t Port, const TORVString& From) {
  FTransport->Close();
  if (From.empty()) {
    FSocket->Open(u"", u"127.0.0.1", u"", Port, WireWaitMs, true);
  } else {
    // The wrapper connects only from the address the system picks: the
    // socket is bound first and handed to a wrapper once connected.
    TORVSocketHandle Socket = PlatformSocketCreate();
    if (Socket == ORVInvalidSocket) throw EORVBaseException(u"No socket for the test client");
    if (PlatformSocketBind(Socket, {PlatformParseAddress(From), 0}) != 0 ||
        PlatformSocketConnect(Socket, {PlatformParseAddress(u"127.0.0.1"), Port}) != 0) {
      // No wrapper owns the handle yet, so it has to be closed by hand before the throw.
      PlatformSocketClose(Socket);
      throw EORVBaseException(u"The test client could not connect from " + From);
    }
    PlatformSocketSetNoDelay(Socket);
    FSocket = std::make_unique<TORVSocketWrapper>(Socket);
  }
  FTransport->Open(FSocket.get());
}

void TWireEnd::Close() {
  // The transport goes first, while the socket it uses is still there. Calls may repeat: the
  // destructor closes again after a test did.
  FTransport->Close();
  if (FSocket != nullptr) FSocket->Disconnect();
}

// Builds one message in a request borrowed from the transport, which must get it back on success
// and on failure alike. An empty Body sends a message without a body.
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

// Puts the bytes on the socket exactly as given, past the transport, so no header, compression or
// encryption is added. A send may take part of the data; the stream position then marks where the
// next one goes on. A closed peer ends the loop without an error.
void TWireEnd::SendRaw(const TORVBytes& Bytes) {
  TORVMemoryStream Stream(-1);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  while (Stream.GetPosition() < Stream.GetSize()) {
    if (FSocket->SendStream(Stream, static_cast<int32_t>(Stream.GetSize() - Stream.GetPosition())) <= 0) break;
  }
}

// Waits for one message and makes it ready to read. The caller must hand the result back with
// PutRequest; nullptr means that no message came. If StartReading throws, the request is returned
// here, since the caller gets no pointer to it.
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
  // The stream still begins with the message header, so the copy starts behind it. The result is
  // independent of the request, which can then go back to the transport.
  if (!Result.empty()) std::memcpy(Result.data(), Stream.GetMemory() + ORVCommsHeaderSize, Result.size());
  return Result;
}

// Collects up to Count bytes within one overall time limit. A short result is no error: if 20 of
// 32 bytes arrive before the peer closes or time runs out, those 20 are returned.
TORVBytes TWireEnd::ReceiveRaw(int32_t Count, int32_t TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  TORVMemoryStream Stream(-1);
  Stream.SetSize(Count);
  int32_t Got = 0;
  while (Got < Count) {
    // Worked out anew in each pass, so a peer that sends byte by byte cannot stretch the limit.
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    if (Left <= 0 || !FSocket->WaitForData(static_cast<int32_t>(Left))) break;
    Stream.SetPosition(Got);
    int32_t Read = FSocket->ReceiveStream(Stream, Count - Got);
    if (Read <= 0) break;
    Got += Read;
  }
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Got);
}

// Both ends can be made on one thread, because the system completes the connect while the
// connection still waits in the listener's queue.
TWireLoopback::TWireLoopback() {
  Client.Connect(Listener.Port());
  std::unique_ptr<TORVSocketWrapper> Accepted = Listener.Accept();
  if (Accepted == nullptr) throw EORVBaseException(u"No connection came to the test listener");
  Server.Attach(std::move(Accepted));
}

// Lays out a header by hand, storing the values unchecked, so sizes and codes that contradict each
// other are possible. The signature comes first; the four fields follow from offset 16 at 16, 20,
// 24 and 28.
TORVBytes WireHeader(const TORVDigest& Signature, int32_t AlignedSize, int32_t UnalignedSize, int32_t Compression,
                     int32_t Code) {
  TORVBytes Header(ORVCommsHeaderSize);
  Signature.Write(Header.data());
  const int32_t Fields[] = {AlignedSize, UnalignedSize, Compression, Code};
  for (int I = 0; I < 4; ++I) {
    const auto Bits = static_cast<uint32_t>(Fields[I]);
    // Least significant byte first: code 20001 is hex 4E21 and becomes 21 4E 00 00 at offsets 28
    // to 31. The unsigned copy makes -1 four FF bytes.
    for (int B = 0; B < 4; ++B) Header[16 + 4 * I + B] = static_cast<uint8_t>(Bits >> (8 * B));
  }
  return Header;
}

// Produces the bytes of a finished message without sending them; the end used here is not
// connected and just lends its transport for the packing.
TORVBytes WireMessage(int32_t Code, const TORVBytes& Body, int32_t Level, bool Encrypted) {
  TWireEnd End;
  End.Transport().SetEncrypted(Encrypted);
  TORVCommsRequest* Request = End.Transport().GetNewRequest();
  Request->SetCompression(Level);
  Request->StartWriting(Code);
  if (!Body.empty()) Request->GetStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
  Request->FinishWriting();
  // Taken after FinishWriting, from the write stream, and copied before the request goes back.
  TORVCommsMemoryStream& Stream = Request->GetWriteStream();
  TORVBytes Result(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
  End.Transport().PutRequest(Request);
  return Result;
}

// On Linux this directory has one entry for each open descriptor of the process. The descriptor
// the iterator itself opens is among them, so compare two counts and do not read one as exact. If
// the directory cannot be opened the result is 0.
int32_t OpenDescriptorCount() {
  int32_t Count = 0;
  std::error_code Error;
  for (std::filesystem::directory_iterator It("/proc/self/fd", Error), End; !Error && It != End; It.increment(Error))
    ++Count;
  return Count;
}

}  // namespace orv::test

namespace orv::test {

// The reader uses the same character set, so strings written here read back unchanged there.
TWireBody::TWireBody() : FStream(std::make_unique<TORVMemoryStream>(CharacterSetUnicode)) {}

TWireBody::~TWireBody() = default;

// Each writer appends at the end and returns the body, so the order of a chained call is the order
// on the wire.
TWireBody& TWireBody::Int32(int32_t Value) {
  FStream->WriteInteger(Value);
  return *this;
}

TWireBody& TWireBody::Byte(uint8_t Value) {
  FStream->WriteByte(Value);
  return *this;
}

TWireBody& TWireBody::Boolean(bool Value) {
  FStream->WriteBoolean(Value);
  return *this;
}

TWireBody& TWireBody::Currency(TORVCurrency Value) {
  FStream->WriteCurrency(Value);
  return *this;
}

TWireBody& TWireBody::LongWord(uint32_t Value) {
  FStream->WriteTORVLongWord(Value);
  return *this;
}

TWireBody& TWireBody::String(const TORVString& Value) {
  FStream->WriteString(Value);
  return *this;
}

TWireBody& TWireBody::Double(double Value) {
  FStream->WriteDouble(Value);
  return *this;
}

TWireBody& TWireBody::Char(char16_t Value) {
  FStream->WriteChar(Value);
  return *this;
}

// Appends the bytes without a length in front, so the reading side must know how many there are.
TWireBody& TWireBody::Raw(const TORVBytes& Value) {
  if (!Value.empty()) FStream->Write(Value.data(), static_cast<int32_t>(Value.size()));
  return *this;
}

TORVBytes TWireBody::Bytes() const { return TORVBytes(FStream->GetMemory(), FStream->GetMemory() + FStream->GetSize()); }

TWireReader::TWireReader(const TORVBytes& Body) : FStream(std::make_unique<TORVMemoryStream>(CharacterSetUnicode)) {
  if (!Body.empty()) FStream->Write(Body.data(), static_cast<int32_t>(Body.size()));
  // Writing left the position at the end; reading has to start at the first byte.
  FStream->SetPosition(0);
}

TWireReader::~TWireReader() = default;

// The body carries no type marks: values must be read with the same types and in the same order as
// they were written.
int32_t TWireReader::Int32() { return FStream->ReadInteger(); }

bool TWireReader::Boolean() { return FStream->ReadBoolean(); }

TORVCurrency TWireReader::Currency() { return FStream->ReadCurrency(); }

TORVString TWireReader::String() {
  TORVString Value;
  FStream->ReadString(Value);
  return Value;
}

uint8_t TWireReader::Byte() { return FStream->ReadByte(); }

double TWireReader::Double() { return FStream->ReadDouble(); }

TORVBytes TWireReader::Bytes(int64_t Count) {
  // Limits the count to what is there: asking for 10 with 4 left gives 4, and a negative count
  // gives none.
  const int64_t Taken = std::clamp<int64_t>(Count, 0, Left());
  TORVBytes Value(static_cast<size_t>(Taken));
  if (Taken > 0) FStream->Read(Value.data(), static_cast<int32_t>(Taken));
  return Value;
}

int64_t TWireReader::Left() const { return FStream->GetSize() - FStream->GetPosition(); }

TORVBytes WireConnectBody(const TWireIdentity& Identity) {
  TWireBody Body;
  Body.Currency(Identity.Version)
      .Int32(Identity.Build)
      .String(Identity.Type)
      .Boolean(Identity.Encrypted)
      .String(Identity.ProcessName)
      .String(Identity.SessionName)
      .String(Identity.Description)
      .Int32(Identity.ThreadID)
      .Boolean(false)  // KeepTablesOpen
      .Byte(0)         // pessimistic row locks
      .Int32(15)
      .Int32(100)
      .Boolean(false)  // DetectRowChanges
      .Boolean(false)  // FlushWrites
      .LongWord(1000);
  const int64_t Version = Identity.Version.Scaled();
  // Later versions append fields, and each test adds to the ones before: a scaled version of 20300
  // sends the first two additions but not the third.
  if (Version >= 20100) Body.Int32(3);
  if (Version >= 20300) Body.Boolean(false);
  if (Version >= 22800) Body.Int32(0).Int32(0);
  return Body.Bytes();
}

// Repeats the connect body up to the session name, then leaves out the description and the session
// settings and names the session to resume.
TORVBytes WireReconnectBody(const TWireIdentity& Identity, int32_t Handle, const TORVString& UniqueID) {
  TWireBody Body;
  Body.Currency(Identity.Version)
      .Int32(Identity.Build)
      .String(Identity.Type)
      .Boolean(Identity.Encrypted)
      .String(Identity.ProcessName)
      .String(Identity.SessionName)
      .Int32(Identity.ThreadID)
      .Int32(Handle);
  // A version scaled below 21600 identifies the session by its handle alone.
  if (Identity.Version.Scaled() >= 21600) Body.String(UniqueID);
  return Body.Bytes();
}

TORVBytes WireLoginBody(const TORVString& UserName, const TORVString& Password) {
  return TWireBody().String(UserName).String(Password).Bytes();
}

TWireClient::TWireClient(uint16_t Port, TWireIdentity Identity, const TORVString& From)
    : FIdentity(std::move(Identity)) {
  // Taken before the connect: no server can start its idle time-out on
  // this connection earlier.
  FConnectedAt = std::chrono::steady_clock::now();
  // Until the first message is sent, the connect time stands in as the last send time.
  FSentAt = FConnectedAt;
  FEnd.Connect(Port, From);
}

TWireReply TWireClient::Handshake(int32_t Code, const TORVBytes& Body) {
  TTestCommsManager& Transport = FEnd.Transport();
  // Set before the send and cleared after the reply, so the flag covers both messages of the
  // exchange.
  Transport.SetInitializingConnection(true);
  Transport.SetEncrypted(FIdentity.Encrypted);
  Send(Code, Body);
  TWireReply Reply = ReadMessage(FWaitMs);
  // Only the first exchange of a connection travels in clear.
  Transport.SetInitializingConnection(false);
  return Reply;
}

TWireReply TWireClient::Connect() {
  TWireReply Reply = Handshake(fcConnectSession, WireConnectBody(FIdentity));
  if (Reply.Code == 0) {
    TWireReader Reader = Reply.Reader();
    // The three values ahead of the handle are read and dropped, because the position moves on by
    // reading alone.
    Reader.Currency();
    Reader.Int32();
    Reader.String();
    FHandle = Reader.Int32();
    FUniqueID = Reader.String();
  }
  return Reply;
}

TWireReply TWireClient::Reconnect(int32_t Handle, const TORVString& UniqueID) {
  TWireReply Reply = Handshake(fcReconnectSession, WireReconnectBody(FIdentity, Handle, UniqueID));
  if (Reply.Code == 0) {
    // The reply's body is not consulted: the session keeps the handle and unique id it was asked
    // for with. After a refusal both fields stay as they were.
    FHandle = Handle;
    FUniqueID = UniqueID;
  }
  return Reply;
}

TWireReply TWireClient::Login(const TORVString& UserName, const TORVString& Password) {
  return Request(fcLoginToSession, WireLoginBody(UserName, Password));
}

// Returns without reading; WaitClosed can then be used to see the server end the connection.
void TWireClient::Logout() { Send(fcLogoutFromSession); }

void TWireClient::Ping() { Send(fcPingServer); }

void TWireClient::Send(int32_t Code, const TORVBytes& Body) {
  FEnd.Send(Code, Body);
  // Taken after the send has returned. Answers to callbacks pass through here too and move the
  // time on.
  FSentAt = std::chrono::steady_clock::now();
}

TWireReply TWireClient::Request(int32_t Code, const TORVBytes& Body) {
  Send(Code, Body);
  return ReadReply();
}

// Reads a single message of any kind, callbacks included. The time limit holds for this call and
// is then set back to WireWaitMs. A time-out, a closed connection and an engine exception all give
// the same default reply, so the caller cannot tell them apart.
TWireReply TWireClient::ReadMessage(int32_t TimeoutMs) {
  TWireReply Reply;
  FEnd.Transport().SetTimeoutMilliseconds(TimeoutMs);
  TORVCommsRequest* Request = nullptr;
  try {
    Request = FEnd.Receive();
  } catch (const EORVBaseException&) {
    Request = nullptr;
  }
  FEnd.Transport().SetTimeoutMilliseconds(WireWaitMs);
  if (Request == nullptr) return Reply;
  Reply.Code = Request->GetStream().GetCode();
  // The body is copied out before PutRequest gives the request, and its stream, back to the
  // transport.
  Reply.Body = TWireEnd::Body(*Request);
  FEnd.Transport().PutRequest(Request);
  return Reply;
}

// Returns the first message that is not a callback and answers those that come before it. A
// handler set by the test replaces the built-in answers completely, and when it returns false
// nothing is sent back. FWaitMs applies to each message, so a reply after many callbacks may take
// longer in total.
TWireReply TWireClient::ReadReply() {
  // Bounded: a server that only ever sends callbacks fails the test.
  for (int Round = 0; Round < 10000; ++Round) {
    TWireReply Reply = ReadMessage(FWaitMs);
    // Treats every code from fcLoginCallback to fcDebugCompletionCallback as a callback.
    if (Reply.Code < fcLoginCallback || Reply.Code > fcDebugCompletionCallback) return Reply;
    TWireReader Callback = Reply.Reader();
    TWireBody Answer;
    bool Answered = true;
    if (FCallbackHandler) {
      Answered = FCallbackHandler(Reply.Code, Callback, Answer);
    } else if (Reply.Code == fcLoginCallback) {
      Answer.Boolean(false).String(u"").String(u"").Boolean(false);
    } else if (Reply.Code == fcProgressCallback) {
      Answer.Boolean(true);
    }
    // The login callback has a response code of its own; the others share the general one.
    // Callbacks without a built-in answer get an empty body.
    if (Answered)
      Send(Reply.Code == fcLoginCallback ? fcLoginCallbackResponse : fcGeneralCallbackResponse, Answer.Bytes());
  }
  return TWireReply();
}

// Tells whether the server closes the connection in time. When data is waiting instead, one byte
// of it is consumed, so after a false result the connection may no longer be at the start of a
// message. A socket error counts as closed, a time-out as still open.
bool TWireClient::WaitClosed(int32_t TimeoutMs) {
  TORVSocketWrapper& Socket = FEnd.Socket();
  if (!Socket.GetConnected()) return true;
  try {
    if (!Socket.WaitForData(TimeoutMs)) return false;
    TORVMemoryStream Stream(-1);
    Stream.SetSize(1);
    Stream.SetPosition(0);
    // An orderly close reads nothing; a message byte means still open.
    return Socket.ReceiveStream(Stream, 1) <= 0;
  } catch (const EORVBaseException&) {
    return true;
  }
}

}  // namespace orv::test
