// A listener on 127.0.0.1 and a free port whose threads echo what each
// connection sends until the peer closes, counting the threads it made and
// ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/orvstream.h"
#include "net/orvsocket.h"
#include "platform/orvplatformtime.h"
#include "tests/support/orvwireclient.h"

namespace orv::test {

class TEchoThread : public TORVServerClientThread {
 public:
  using TORVServerClientThread::TORVServerClientThread;

 protected:
  void ClientExecute() override {
    TORVServerClientSocketWrapper& Socket = *GetClientSocketWrapper();
    TORVMemoryStream Stream(-1);
    Stream.SetSize(4096);
    // Bounded: a connection the test forgot ends after a few waits.
    for (int Wait = 0; Wait < 4; ++Wait) {
      if (!Socket.WaitForData(WireWaitMs)) continue;
      Stream.SetPosition(0);
      int32_t Read = Socket.ReceiveStream(Stream, 4096);
      if (Read <= 0) return;
      Stream.SetPosition(0);
      if (Socket.SendStream(Stream, Read) <= 0) return;
      Wait = 0;
    }
  }
};

class TTestListener {
 public:
  explicit TTestListener(int32_t ThreadCacheSize) {
    FSocket.SetThreadCacheSize(ThreadCacheSize);
    FSocket.SetOnGetThread([this](TORVBaseObject*, TORVServerClientThread*& Thread) {
      ++Created;
      Thread = new TEchoThread(&FSocket);
    });
    FSocket.SetOnThreadStart([this](TORVBaseObject*, TORVServerClientThread*) { ++Started; });
    FSocket.SetOnThreadEnd([this](TORVBaseObject*, TORVServerClientThread*) { ++Ended; });
  }

  void Listen(uint16_t Port = 0) { FSocket.Listen(u"", u"127.0.0.1", u"", Port, true); }
  uint16_t Port() { return static_cast<uint16_t>(FSocket.GetLocalPort()); }
  TORVServerSocketWrapper& Socket() { return FSocket; }

  // Polls Condition every few milliseconds until it holds or TimeoutMs
  // passed; its last value.
  template <typename TCondition>
  static bool WaitUntil(TCondition Condition, int32_t TimeoutMs = WireWaitMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Condition()) {
      if (std::chrono::steady_clock::now() >= Deadline) return Condition();
      Sleep(2);
    }
    return true;
  }

  std::atomic<int32_t> Created{0};
  std::atomic<int32_t> Started{0};
  std::atomic<int32_t> Ended{0};

 private:
  TORVServerSocketWrapper FSocket;
};

}  // namespace orv::test
