// A proxy between a client and a server on 127.0.0.1 that forwards whole
// messages from the client and bytes from the server, and cuts both ends
// of its connections when a test asks: at once (between requests), after
// it forwarded a request whole, or after the first bytes of a reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/orvsocket.h"
#include "tests/support/orvwireclient.h"

namespace orv::test {

class TTestProxy {
 public:
  // Forwards every connection to 127.0.0.1:TargetPort.
  explicit TTestProxy(uint16_t TargetPort);
  ~TTestProxy();
  TTestProxy(const TTestProxy&) = delete;
  TTestProxy& operator=(const TTestProxy&) = delete;

  uint16_t Port() { return FListener.Port(); }
  // Cuts every connection now.
  void CutNow();
  // Cuts the connection that forwards the Count-th next client message
  // with Code (0: any but a ping), right after forwarding it whole.
  void CutAfterRequest(int32_t Code = 0, int32_t Count = 1);
  // Cuts the connection after forwarding Bytes bytes of the next data the
  // server sends.
  void CutInReply(int32_t Bytes);
  // No cut armed any longer.
  void Disarm();
  // Connections accepted so far.
  int32_t Connections() const { return FConnections; }
  // Connections cut so far.
  int32_t Cuts() const { return FCuts; }
  // Bytes of the largest client message forwarded so far.
  int32_t LargestRequest() const { return FLargestRequest; }

 private:
  struct TPair {
    std::unique_ptr<TORVSocketWrapper> Client;
    std::unique_ptr<TORVSocketWrapper> Server;
    std::thread Thread;
    std::atomic<bool> Done{false};
  };

  void AcceptLoop();
  void Pump(TPair& Pair);
  void Cut(TPair& Pair);
  // Forwards one whole client message; False when the connection ended.
  bool ForwardRequest(TPair& Pair);
  // Forwards what the server sent; False when the connection ended.
  bool ForwardReply(TPair& Pair);

  uint16_t FTargetPort;
  TWireListener FListener;
  std::atomic<bool> FStopping{false};
  std::thread FAcceptThread;
  std::mutex FPairsLock;
  std::vector<std::unique_ptr<TPair>> FPairs;
  std::atomic<int32_t> FConnections{0};
  std::atomic<int32_t> FCuts{0};
  std::atomic<int32_t> FLargestRequest{0};
  // Armed cuts; -1 when none.
  std::atomic<int32_t> FCutCode{-1};
  std::atomic<int32_t> FCutCount{0};
  std::atomic<int32_t> FCutReplyBytes{-1};
};

}  // namespace orv::test
