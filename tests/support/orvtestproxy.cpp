/*
 * Copies traffic between a client and a server until either side ends it or an armed cut strikes.
 * An accept thread pairs each client with its own server connection and starts one pump thread for
 * the pair, which polls both sockets in turn. Requests are read whole, so that their code is
 * known, while replies pass as raw chunks. The armed cuts are atomics shared by all pairs, so
 * whichever pair meets the condition first is cut; FPairsLock guards the list of pairs.
 */
#include "tests/support/orvtestproxy.h"

#include <algorithm>
#include <cstring>

#include "base/orvfunccode.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"

namespace orv::test {

namespace {

// One poll of each direction; short, so that a cut is seen at once.
constexpr int32_t PollMs = 2;

// Reads exactly Count bytes into Stream from offset At; False when the
// connection ended first.
bool ReadExact(TORVSocketWrapper& Socket, TORVMemoryStream& Stream, int32_t At, int32_t Count,
               const std::atomic<bool>& Stopping) {
  Stream.SetSize(At + Count);
  Stream.SetPosition(At);
  while (Stream.GetPosition() < At + Count) {
    if (Stopping || !Socket.GetConnected()) return false;
    try {
      // The short wait lets the loop look at Stopping again while the peer is silent.
      if (!Socket.WaitForData(50)) continue;
      const int32_t Left = static_cast<int32_t>(At + Count - Stream.GetPosition());
      if (Socket.ReceiveStream(Stream, std::min(Left, ORVCommsChunkSize)) <= 0) return false;
    } catch (...) {
      return false;
    }
  }
  return true;
}

bool WriteAll(TORVSocketWrapper& Socket, TORVMemoryStream& Stream, int32_t Count) {
  Stream.SetPosition(0);
  while (Stream.GetPosition() < Count) {
    try {
      const int32_t Left = static_cast<int32_t>(Count - Stream.GetPosition());
      if (Socket.SendStream(Stream, std::min(Left, ORVCommsChunkSize)) <= 0) return false;
    } catch (...) {
      return false;
    }
  }
  return true;
}

int32_t HeaderField(const TORVMemoryStream& Stream, int32_t Offset) {
  int32_t Value = 0;
  std::memcpy(&Value, Stream.GetMemory() + Offset, sizeof(Value));
  return Value;
}

}  // namespace

TTestProxy::TTestProxy(uint16_t TargetPort) : FTargetPort(TargetPort) {
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TTestProxy::~TTestProxy() {
  // The order matters: once the accept thread is joined no pair can be added, and cutting the
  // sockets makes the pump threads leave their loops so that the joins below return.
  FStopping = true;
  FAcceptThread.join();
  CutNow();
  std::lock_guard<std::mutex> Guard(FPairsLock);
  for (auto& Pair : FPairs) Pair->Thread.join();
}

void TTestProxy::AcceptLoop() {
  while (!FStopping) {
    std::unique_ptr<TORVSocketWrapper> Client = FListener.Accept(50);
    if (Client == nullptr) continue;
    ++FConnections;
    auto Pair = std::make_unique<TPair>();
    Pair->Client = std::move(Client);
    Pair->Server = std::make_unique<TORVSocketWrapper>();
    try {
      Pair->Server->Open(u"", u"127.0.0.1", u"", FTargetPort, WireWaitMs, true);
    } catch (...) {
      // The server is down: the client sees its connection closed.
      Pair->Client->Disconnect();
      // The pair dies here with its thread not yet started, so there is nothing to join.
      continue;
    }
    TPair* Raw = Pair.get();
    std::lock_guard<std::mutex> Guard(FPairsLock);
    Raw->Thread = std::thread([this, Raw] { Pump(*Raw); });
    FPairs.push_back(std::move(Pair));
  }
}

void TTestProxy::Cut(TPair& Pair) {
  // The pump and CutNow may both cut the same pair; the exchange lets one of them through, so
  // FCuts counts a pair once. Pump ends here too when a peer closed by itself, and that counts as
  // well.
  if (Pair.Done.exchange(true)) return;
  ++FCuts;
  try {
    Pair.Client->Disconnect();
  } catch (...) {
  }
  try {
    Pair.Server->Disconnect();
  } catch (...) {
  }
}

void TTestProxy::CutNow() {
  std::lock_guard<std::mutex> Guard(FPairsLock);
  for (auto& Pair : FPairs) Cut(*Pair);
}

void TTestProxy::CutAfterRequest(int32_t Code, int32_t Count) {
  // The count is stored before the code, because the pumps test the code first: a pump that sees
  // the new code then finds its count in place.
  FCutCount = Count;
  FCutCode = Code;
}

void TTestProxy::CutInReply(int32_t Bytes) { FCutReplyBytes = Bytes; }

void TTestProxy::Disarm() {
  FCutCode = -1;
  FCutReplyBytes = -1;
}

bool TTestProxy::ForwardRequest(TPair& Pair) {
  TORVMemoryStream Message(-1);
  if (!ReadExact(*Pair.Client, Message, 0, ORVCommsHeaderSize, FStopping)) return false;
  // AlignedSize covers the header too, so the rest to read is AlignedSize less the header size;
  // the range check keeps that from being negative or huge.
  const int32_t AlignedSize = HeaderField(Message, ORVCommsAlignedSizeOffset);
  const int32_t Code = HeaderField(Message, ORVCommsCodeOffset);
  if (AlignedSize < ORVCommsHeaderSize || AlignedSize > ORVMaxMessageSize) return false;
  if (!ReadExact(*Pair.Client, Message, ORVCommsHeaderSize, AlignedSize - ORVCommsHeaderSize, FStopping))
    return false;
  int32_t Largest = FLargestRequest;
  // Raises the maximum without a lock: a failed exchange reloads Largest, and the loop ends once
  // another pump has stored a value at least as large.
  while (AlignedSize > Largest && !FLargestRequest.compare_exchange_weak(Largest, AlignedSize)) {
  }
  if (!WriteAll(*Pair.Server, Message, AlignedSize)) return false;
  const int32_t CutCode = FCutCode;
  if (CutCode >= 0 && (CutCode == Code || (CutCode == 0 && Code != fcPingServer))) {
    // With Code 0 and Count 3, two requests other than pings lower the count to 2 and 1, and the
    // third brings it to 0, disarms the cut and ends the connection.
    if (--FCutCount <= 0) {
      FCutCode = -1;
      return false;
    }
  }
  return true;
}

bool TTestProxy::ForwardReply(TPair& Pair) {
  TORVMemoryStream Data(-1);
  Data.SetSize(ORVCommsChunkSize);
  Data.SetPosition(0);
  int32_t Count = 0;
  try {
    Count = Pair.Server->ReceiveStream(Data, ORVCommsChunkSize);
  } catch (...) {
    return false;
  }
  if (Count <= 0) return false;
  // Taking the limit out disarms it, so one chunk of one pair is cut. With a limit of 10, a chunk
  // of 500 bytes passes 10 and a chunk of 4 passes 4; a limit of 0 passes nothing.
  const int32_t Limit = FCutReplyBytes.exchange(-1);
  if (Limit >= 0) {
    WriteAll(*Pair.Client, Data, std::min(Count, Limit));
    return false;
  }
  return WriteAll(*Pair.Client, Data, Count);
}

void TTestProxy::Pump(TPair& Pair) {
  while (!FStopping && !Pair.Done) {
    try {
      if (Pair.Client->WaitForData(PollMs) && !ForwardRequest(Pair)) break;
      if (Pair.Server->WaitForData(PollMs) && !ForwardReply(Pair)) break;
    } catch (...) {
      break;
    }
  }
  Cut(Pair);
}

}  // namespace orv::test
