// The client side of wire tests: one transport over a loopback connection,
// and messages built byte by byte. Every wait has a deadline; servers
// listen on 127.0.0.1 and port 0 only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcompressmgr.h"
#include "core/orvdigest.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"
#include "net/orvsocket.h"
#include "storage/orvenginesettings.h"

namespace orv::test {

// Long enough for a loaded machine, short enough that a fault fails fast.
constexpr int32_t WireWaitMs = 5000;

// Polls Condition every few milliseconds until it holds or TimeoutMs
// passed; its last value.
template <typename TCondition>
bool WaitUntil(TCondition Condition, int32_t TimeoutMs = WireWaitMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() >= Deadline) return Condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A transport whose errors raise their text as EORVBaseException and whose
// other hooks record what they were given. A time-out ends the connection
// unless StayOnTimeout is set.
class TTestCommsManager : public TORVCommsManager {
 public:
  using TORVCommsManager::TORVCommsManager;

  std::vector<std::pair<int32_t, int32_t>> SendProgress;
  std::vector<std::pair<int32_t, int32_t>> ReceiveProgress;
  std::vector<std::unique_ptr<TORVCommsTrace>> Traces;
  int32_t Timeouts = 0;
  bool StayOnTimeout = false;

 protected:
  void DoTimeout(bool& StayConnected) override {
    ++Timeouts;
    StayConnected = StayOnTimeout;
  }
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override { SendProgress.emplace_back(NumBytes, PercentDone); }
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override {
    ReceiveProgress.emplace_back(NumBytes, PercentDone);
  }
  void DoError(const TORVString& ErrorMsg) override { throw EORVBaseException(ErrorMsg); }
  void DoTrace(TORVCommsTrace& Trace) override {
    Traces.push_back(std::make_unique<TORVCommsTrace>());
    Traces.back()->Assign(Trace);
  }
};

// A listening socket on 127.0.0.1 and a free port.
class TWireListener {
 public:
  TWireListener();
  uint16_t Port() { return static_cast<uint16_t>(FSocket.GetLocalPort()); }
  // The next connection, or nil when none came within TimeoutMs.
  std::unique_ptr<TORVSocketWrapper> Accept(int32_t TimeoutMs = WireWaitMs);
  TORVSocketWrapper& Socket() { return FSocket; }

 private:
  TORVSocketWrapper FSocket;
};

// One end of a connection with its settings, compression manager and
// transport (opened on the socket once connected).
class TWireEnd {
 public:
  TWireEnd();
  ~TWireEnd();

  TORVEngineManagerSettings& Settings() { return *FSettings; }
  TTestCommsManager& Transport() { return *FTransport; }
  TORVSocketWrapper& Socket() { return *FSocket; }
  // Takes an accepted socket.
  void Attach(std::unique_ptr<TORVSocketWrapper> Socket);
  // Connects to 127.0.0.1:Port, from the loopback address From when given
  // (a second client address on one machine: 127.0.0.2 and on).
  void Connect(uint16_t Port, const TORVString& From = TORVString());
  void Close();

  // Writes a message through the transport: Body from offset 32, asked
  // compression Level, then Send.
  void Send(int32_t Code, const TORVBytes& Body, int32_t Level = 0);
  // Writes Bytes to the socket as they stand.
  void SendRaw(const TORVBytes& Bytes);
  // Receives one message whole and reads it (StartReading). Nil when the
  // connection ended without one; the request then went back to the pool.
  TORVCommsRequest* Receive();
  // The body of a request after StartReading.
  static TORVBytes Body(TORVCommsRequest& Request);
  // Reads until Count bytes came, the peer closed or TimeoutMs passed.
  TORVBytes ReceiveRaw(int32_t Count, int32_t TimeoutMs = WireWaitMs);

 private:
  std::unique_ptr<TORVEngineManagerSettings> FSettings;
  std::unique_ptr<TORVCompressionManager> FCompression;
  std::unique_ptr<TTestCommsManager> FTransport;
  std::unique_ptr<TORVSocketWrapper> FSocket;
};

// A client end connected to a server end through a fresh listener.
struct TWireLoopback {
  TWireLoopback();
  TWireListener Listener;
  TWireEnd Client;
  TWireEnd Server;
};

// The 32 header bytes as a sender would write them.
TORVBytes WireHeader(const TORVDigest& Signature, int32_t AlignedSize, int32_t UnalignedSize, int32_t Compression,
                     int32_t Code);
// The bytes of a whole message written by a transport with Settings'
// signature and comms password: Body compressed at Level, encrypted when
// Encrypted, as FinishWriting leaves it.
TORVBytes WireMessage(int32_t Code, const TORVBytes& Body, int32_t Level, bool Encrypted);

// The process's open descriptors.
int32_t OpenDescriptorCount();

// A message body written field by field, as a client writes it.
class TWireBody {
 public:
  TWireBody();
  ~TWireBody();
  TWireBody& Int32(int32_t Value);
  TWireBody& Byte(uint8_t Value);
  TWireBody& Boolean(bool Value);
  TWireBody& Currency(TORVCurrency Value);
  TWireBody& LongWord(uint32_t Value);
  // A character count and UTF-16 units.
  TWireBody& String(const TORVString& Value);
  TWireBody& Double(double Value);
  TWireBody& Char(char16_t Value);
  // Bytes as they stand.
  TWireBody& Raw(const TORVBytes& Value);
  // For writers of engine records (value lists, rows).
  TORVMemoryStream& Stream() { return *FStream; }
  TORVBytes Bytes() const;

 private:
  std::unique_ptr<TORVMemoryStream> FStream;
};

// Reads the fields of a reply's body; a read past the end gives zeros and
// empty strings.
class TWireReader {
 public:
  explicit TWireReader(const TORVBytes& Body);
  ~TWireReader();
  int32_t Int32();
  bool Boolean();
  TORVCurrency Currency();
  TORVString String();
  uint8_t Byte();
  double Double();
  // Count bytes (fewer when the body ends first).
  TORVBytes Bytes(int64_t Count);
  // Bytes not read yet.
  int64_t Left() const;
  // For readers of engine records (columns, indexes, rows).
  TORVMemoryStream& Stream() { return *FStream; }

 private:
  std::unique_ptr<TORVMemoryStream> FStream;
};

// The client fields of a handshake.
struct TWireIdentity {
  TORVCurrency Version = TORVCurrency::FromScaled(23800);
  int32_t Build = 2;
  TORVString Type = u"ORVQUANDRIX";
  bool Encrypted = false;
  TORVString ProcessName = u"WireTest:1";
  TORVString SessionName = u"WireSession";
  TORVString Description = u"A wire test session";
  int32_t ThreadID = 1;
};

// The connect body a client of Identity.Version sends: 15 fields, then
// the ODBC version from 2.01, the reserved Boolean from 2.03 and the two
// cache sizes from 2.28.
TORVBytes WireConnectBody(const TWireIdentity& Identity);
// The reconnect body; the unique id travels from 2.16.
TORVBytes WireReconnectBody(const TWireIdentity& Identity, int32_t Handle, const TORVString& UniqueID);
TORVBytes WireLoginBody(const TORVString& UserName, const TORVString& Password);

// A reply as the client read it; Code is -1 when the connection ended
// (or nothing came within the wait) instead.
struct TWireReply {
  static constexpr int32_t Closed = -1;
  int32_t Code = Closed;
  TORVBytes Body;
  TWireReader Reader() const { return TWireReader(Body); }
  // The message of an error reply.
  TORVString Message() const { return Reader().String(); }
};

// Answers a callback (9000 to 9005) that arrived while a request waits
// for its reply: Answer writes the answer's body (9998 for 9000, else
// 9999); returning False sends no answer.
using TWireCallbackHandler = std::function<bool(int32_t Code, TWireReader& Callback, TWireBody& Answer)>;

// A client of the server over one connection: handshakes, login, logout,
// pings and requests, answering callbacks with its handler (by default:
// login not handled, progress continues, the others acknowledged).
class TWireClient {
 public:
  explicit TWireClient(uint16_t Port, TWireIdentity Identity = TWireIdentity(), const TORVString& From = TORVString());

  // Sends the connect (or reconnect) and reads the reply; on success keeps
  // the handle and unique id, and later messages follow the identity's
  // encryption.
  TWireReply Connect();
  TWireReply Reconnect(int32_t Handle, const TORVString& UniqueID);
  TWireReply Login(const TORVString& UserName, const TORVString& Password);
  // Sends the logout; the server answers nothing and closes.
  void Logout();
  void Ping();
  // Sends a request and reads its reply, answering callbacks meanwhile.
  TWireReply Request(int32_t Code, const TORVBytes& Body = TORVBytes());
  // Sends without reading.
  void Send(int32_t Code, const TORVBytes& Body = TORVBytes());
  // Reads the next message, answering callbacks; Closed when none came.
  TWireReply ReadReply();
  // Reads one message whatever its code (a callback included).
  TWireReply ReadMessage(int32_t TimeoutMs = WireWaitMs);
  // Whether the server closed the connection within TimeoutMs.
  bool WaitClosed(int32_t TimeoutMs = WireWaitMs);
  void Close() { FEnd.Close(); }

  void SetCallbackHandler(TWireCallbackHandler Value) { FCallbackHandler = std::move(Value); }
  // How long handshakes and replies are waited for (WireWaitMs unless
  // set): many clients at once in a slow build take longer.
  void SetWaitMs(int32_t Value) { FWaitMs = Value; }
  // Milliseconds from the start of the connect to the end of the last
  // send: a server's idle time-out may close a client slower than that.
  int64_t SentAfterMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(FSentAt - FConnectedAt).count();
  }
  TWireEnd& End() { return FEnd; }
  TWireIdentity& Identity() { return FIdentity; }
  int32_t Handle() const { return FHandle; }
  const TORVString& UniqueID() const { return FUniqueID; }

 private:
  TWireReply Handshake(int32_t Code, const TORVBytes& Body);

  TWireEnd FEnd;
  TWireIdentity FIdentity;
  TWireCallbackHandler FCallbackHandler;
  int32_t FWaitMs = WireWaitMs;
  std::chrono::steady_clock::time_point FConnectedAt;
  std::chrono::steady_clock::time_point FSentAt;
  int32_t FHandle = 0;
  TORVString FUniqueID;
};

}  // namespace orv::test
