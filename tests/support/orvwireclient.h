// The client side of wire tests: one transport over a loopback connection,
// and messages built byte by byte. Every wait has a deadline; servers
// listen on 127.0.0.1 and port 0 only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcompressmgr.h"
#include "core/orvdigest.h"
#include "net/orvcommsmgr.h"
#include "net/orvsocket.h"
#include "storage/orvenginesettings.h"

namespace orv::test {

// Long enough for a loaded machine, short enough that a fault fails fast.
constexpr int32_t WireWaitMs = 5000;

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
  // Connects to 127.0.0.1:Port.
  void Connect(uint16_t Port);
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

}  // namespace orv::test
