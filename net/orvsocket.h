// Sockets of the client/server link: a wrapper of one blocking IPv4 TCP
// socket, the listener that serves each accepted connection on a thread from
// a cache of idle threads, and the two configurable socket objects that a
// client session and the server open.
//
// The road of one connection:
// 1. The listener (`TORVServerSocketWrapper`, opened through
//    `TORVServerSocket`) binds with SO_REUSEADDR and runs one accept thread
//    (`TORVServerAcceptThread`), which loops over `Accept`.
// 2. For each accepted descriptor the accept thread makes a
//    `TORVServerClientSocketWrapper`, reports `seAccept`, takes the most
//    recently cached idle thread (or asks `OnGetThread`, or makes a plain
//    `TORVServerClientThread`), enters it in the busy table, counts the
//    connection (`seConnect`) and hands the wrapper over with `ClientConnect`,
//    which wakes the thread. A failing accept other than an interrupted or
//    aborted one pauses the loop for `AcceptRetryPause` ms, so that running
//    out of descriptors does not spin a core. When its owner set caps (the
//    server does), the accept thread first counts the connection as not yet
//    admitted, in total and for its peer's address, and closes it at once,
//    taking no thread, beyond either cap; the count goes back when the
//    thread admits the connection (`AdmitConnection`: the server's login)
//    or the connection ends.
// 3. When `ClientExecute` returns, the thread closes the connection and
//    leaves the busy table: it returns to the cache, or, when the cache is
//    full, ends and frees itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/orverror.h"
#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvhandle.h"
#include "core/orvsync.h"
#include "core/orvthread.h"
#include "platform/orvplatformsocket.h"

namespace orv {

class TORVMemoryStream;
class TORVSocketWrapper;
class TORVServerClientSocketWrapper;
class TORVServerSocketWrapper;
class TORVServerClientThread;
class TORVServerAcceptThread;

enum TORVSocketEvent : uint8_t { seConnecting, seConnect, seDisconnect, seListen, seAccept };
enum TORVSocketError : uint8_t { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

using TORVSocketEventEvent =
    std::function<void(TORVBaseObject* Sender, TORVSocketWrapper* SocketWrapper, TORVSocketEvent SocketEvent)>;
// A handler may set ErrorCode to 0 to suppress the exception.
using TORVSocketErrorEvent = std::function<void(TORVBaseObject* Sender, TORVSocketWrapper* SocketWrapper,
                                                TORVSocketError Error, int32_t& ErrorCode)>;
using TORVSocketNotifyEvent = std::function<void(TORVBaseObject* Sender, TORVSocketWrapper* Socket)>;
using TORVGetSocketWrapperEvent = std::function<void(TORVBaseObject* Sender, TORVSocketHandle Socket,
                                                     TORVServerClientSocketWrapper*& ClientSocket)>;
using TORVGetThreadEvent = std::function<void(TORVBaseObject* Sender, TORVServerClientThread*& SocketThread)>;
using TORVThreadNotifyEvent = std::function<void(TORVBaseObject* Sender, TORVServerClientThread* Thread)>;

// A socket failure: one of the fixed texts, or the socket error filled with
// the system's text, the error code and the failing call. ErrorCode is the
// system's code (ORVSocketTimeoutErrorCode for a connect time-out), 0 for
// the fixed texts.
class EORVSocketException : public EORVBaseException {
 public:
  explicit EORVSocketException(const TORVString& Msg, int32_t ErrorCode = 0)
      : EORVBaseException(Msg), FErrorCode(ErrorCode) {}
  int32_t ErrorCode() const { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// One blocking IPv4 TCP socket.
//
// Locking: FSocketSection serialises SendStream, ReceiveStream, Disconnect
// and the address queries. No system call that can block runs under it:
// sends and receives that would block wait in poll outside the section
// (WaitForData, the send wait and Accept too), and WaitAndReceive's
// blocking receive runs outside it as a waiter, so another thread can
// always disconnect, and the shutdown wakes the waiter.
//
// Invariant: a descriptor is closed only when no thread can still poll,
// receive or accept on it. Waiters are counted under the section; Disconnect shuts the
// socket down at once but leaves the close to the last waiter, so a
// descriptor number reused by the system is never polled or closed twice.
class TORVSocketWrapper : public TORVHandleObject {
 public:
  explicit TORVSocketWrapper(TORVSocketHandle ASocket = ORVInvalidSocket);
  ~TORVSocketWrapper() override;

  // Client connect within Timeout ms.
  void Open(const TORVString& Name, const TORVString& Address, const TORVString& Service, int32_t Port,
            int32_t Timeout, bool NoDelay);
  virtual void Listen(const TORVString& Name, const TORVString& Address, const TORVString& Service, int32_t Port,
                      bool NoDelay);
  // One blocking accept: the new socket, or ORVInvalidSocket.
  virtual TORVSocketHandle Accept();
  void Close() { Disconnect(); }
  virtual void Disconnect();
  void Lock() { FSocketSection.Enter(); }
  void Unlock() { FSocketSection.Leave(); }

  // One send or receive of at most Count bytes at the stream's position,
  // which must lie with Count bytes inside the stream's size; nothing grows.
  // The position advances by the bytes moved, which are returned: 0 when not
  // connected (or, receiving, on an orderly close by the peer), -1 after a
  // failure whose exception an error handler suppressed. A failure
  // disconnects the socket before it raises.
  int32_t SendStream(TORVMemoryStream& Stream, int32_t Count);
  // The same send, waiting at most WaitLimit ms (negative: no limit) for
  // the socket to take bytes; 0 when it took none within the limit.
  int32_t SendStream(TORVMemoryStream& Stream, int32_t Count, int32_t WaitLimit);
  int32_t ReceiveStream(TORVMemoryStream& Stream, int32_t Count);
  // The same receive without waiting: NothingYet when no byte has arrived.
  static constexpr int32_t NothingYet = -2;
  int32_t ReceiveStreamNow(TORVMemoryStream& Stream, int32_t Count);
  // True when data or an orderly close waits within Timeout ms (negative:
  // no limit); False on time-out, failure or without a socket.
  bool WaitForData(int32_t Timeout);
  // WaitForData and the receive of at most Count bytes into Buffer in one
  // system call: a blocking receive, as a waiter, bounded by the socket's
  // receive time-out. The bytes received; NothingYet when none came within
  // Timeout ms (negative: no limit); 0 when not connected or on an orderly
  // close; a failure as ReceiveStream's.
  int32_t WaitAndReceive(uint8_t* Buffer, int32_t Count, int32_t Timeout);

  // First IPv4 address of a name (0.0.0.0 when unknown); port of a TCP
  // service (0 when unknown).
  static uint32_t LookupName(const TORVString& Name);
  static int32_t LookupService(const TORVString& Service);

  TORVString GetLocalHost();
  TORVString GetLocalAddress();
  int32_t GetLocalPort();
  TORVString GetRemoteHost();
  TORVString GetRemoteAddress();
  int32_t GetRemotePort();
  bool GetConnected() const { return FConnected; }
  TORVSocketHandle GetSocketHandle() const { return FSocketHandle; }
  int32_t GetLastErrorCode() const { return FLastErrorCode; }
  bool GetNoDelaySet() const { return FNoDelaySet; }
  const TORVSocketEventEvent& GetOnSocketEvent() const { return FOnSocketEvent; }
  void SetOnSocketEvent(TORVSocketEventEvent Value) { FOnSocketEvent = std::move(Value); }
  const TORVSocketErrorEvent& GetOnErrorEvent() const { return FOnErrorEvent; }
  void SetOnErrorEvent(TORVSocketErrorEvent Value) { FOnErrorEvent = std::move(Value); }

  // A send sets no SIGPIPE: every send passes MSG_NOSIGNAL, so there is
  // nothing to set per socket.
  void SetNoSignal() {}
  void SetNoDelay();

 protected:
  virtual void Connect(int32_t Timeout, bool NoDelay);
  virtual void Event(TORVSocketEvent SocketEvent);
  virtual void Error(TORVSocketError Error, int32_t& ErrorCode);
  // Reports SocketEvent for Wrapper (this socket or one it accepted).
  void NotifyEvent(TORVSocketWrapper* Wrapper, TORVSocketEvent SocketEvent);

  int32_t GetLastError();
  [[noreturn]] void RaiseException(int32_t ErrorCode, const char16_t* API);
  void CheckResult(int32_t Result, const char16_t* API);
  void SetBlocking();
  void SetNonBlocking();
  // A port outside 0 .. 65535, an address that is not dotted IPv4 and a
  // name without an IPv4 address are refused, never narrowed or taken for
  // another address.
  void InitSocket(const TORVString& Name, const TORVString& Address, bool Required, int32_t Port,
                  const TORVString& Service);
  void ResetSocket();
  void WaitForConnect(int32_t Timeout);
  // Registers the caller as a waiter on the current descriptor (false
  // without one) and hands it out; EndWait unregisters and closes
  // descriptors whose close waited for the last waiter.
  bool BeginWait(TORVSocketHandle& Socket);
  void EndWait();

 private:
  enum class TTransfer : uint8_t { Send, Receive };
  // Now: answers NothingYet instead of waiting for the socket.
  int32_t Transfer(TTransfer Direction, TORVMemoryStream& Stream, int32_t Count, int32_t WaitLimit, bool Now = false);
  // Closes now, or after the last waiter; under the section.
  void ReleaseDescriptor(TORVSocketHandle Socket);

  std::atomic<TORVSocketHandle> FSocketHandle;
  std::atomic<bool> FConnected;
  TORVSocketAddress FAddr;
  TORVSocketEventEvent FOnSocketEvent;
  TORVSocketErrorEvent FOnErrorEvent;
  TORVCriticalSection FSocketSection;
  std::atomic<int32_t> FLastErrorCode{0};
  std::atomic<bool> FNoDelaySet{false};
  // The receive time-out the descriptor holds (negative: none, as a new
  // one); changed only by the receiving thread, set again with each
  // descriptor.
  std::atomic<int32_t> FReceiveTimeout{-1};
  // Under FSocketSection.
  int32_t FWaiters = 0;
  std::vector<TORVSocketHandle> FPendingClose;
};

// The client's socket.
class TORVClientSocketWrapper : public TORVSocketWrapper {
 public:
  using TORVSocketWrapper::TORVSocketWrapper;
};

// An accepted socket; starts connected. While it is counted as not yet
// admitted (see TORVServerSocketWrapper), it holds its peer's address for
// the count; the count is given back once, whichever comes first of the
// admission, the end of the connection and the wrapper's end.
class TORVServerClientSocketWrapper : public TORVSocketWrapper {
 public:
  TORVServerClientSocketWrapper(TORVSocketHandle Socket, TORVServerSocketWrapper* ServerSocketWrapper)
      : TORVSocketWrapper(Socket), FServerSocketWrapper(ServerSocketWrapper) {}
  ~TORVServerClientSocketWrapper() override;
  TORVServerSocketWrapper* GetServerSocketWrapper() const { return FServerSocketWrapper; }

 private:
  friend class TORVServerSocketWrapper;

  TORVServerSocketWrapper* FServerSocketWrapper;
  uint32_t FPeerAddress = 0;
  std::atomic<bool> FPending{false};
};

// The listening socket with its accept thread and its threads.
//
// Ownership: idle threads belong to FThreadStack; busy threads are entered
// in FThreads (which never frees them: a thread leaves it before the table
// goes); a thread beyond the cache frees itself and is counted in
// FRetiringThreads until it no longer touches the listener. A connection's
// wrapper belongs to the thread serving it.
//
// Locks: FThreadsLock (write) guards FThreads and FNumThreads and the
// choice between caching and ending a thread; FListenMutex serialises
// Listen and Disconnect, which never hold FThreadsLock or the socket
// section while they wait for a thread. A connection enters the busy table
// in the accept thread, before its thread wakes, so that a closing listener
// finds every connection either in the table or in the cache.
//
// Connections not yet admitted: the owner may cap the connections whose
// thread has not admitted them (a server admits a connection once its
// client logged in), in total and per peer address. The accept thread
// counts a connection before it takes a thread for it and closes at once
// one beyond either cap, so that peers that never log in can hold neither
// every thread nor, from one address, a share that shuts other addresses
// out. FPendingLock guards the counts; FPendingConnections equals the sum
// of FPendingByAddress, and each counted wrapper is counted exactly once.
class TORVServerSocketWrapper : public TORVSocketWrapper {
 public:
  TORVServerSocketWrapper();
  ~TORVServerSocketWrapper() override;

  void Listen(const TORVString& Name, const TORVString& Address, const TORVString& Service, int32_t Port,
              bool NoDelay) override;
  // The accept thread's step: one connection handed to a thread; -1 when
  // closing or when accept failed (after a pause for lasting failures).
  TORVSocketHandle Accept() override;
  void Disconnect() override;

  // Counts a new connection from PeerAddress as not yet admitted; False,
  // counting nothing, when that passes a cap.
  bool ReservePending(uint32_t PeerAddress);
  // Gives back the count of a wrapper that holds one; nothing otherwise.
  void EndPending(TORVServerClientSocketWrapper* ClientSocket);

  void AddClient() { ++FNumConnections; }
  void RemoveClient() { --FNumConnections; }
  // Raises the handle table's capacity error when MaxNumThreads are busy.
  void AddThread(TORVServerClientThread* Thread);
  void RemoveThread(TORVServerClientThread* Thread);
  void ClientEvent(TORVServerClientSocketWrapper* ClientSocket, TORVSocketEvent SocketEvent);
  void ClientError(TORVServerClientSocketWrapper* ClientSocket, TORVSocketError Error, int32_t& ErrorCode);
  // Called by a thread that frees itself, once it no longer needs the
  // listener.
  void ThreadRetired();

  int32_t GetActiveConnections() const { return FNumConnections; }
  int32_t GetActiveThreads();
  int32_t GetIdleThreads() { return FThreadStack.GetCount(); }
  int32_t GetThreadCacheSize() const { return FThreadCacheSize; }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize = Value; }
  int32_t GetMaxNumThreads() const { return FMaxNumThreads; }
  void SetMaxNumThreads(int32_t Value) { FMaxNumThreads = Value; }
  // Caps of connections not yet admitted, read at each accept; 0: none.
  int32_t GetMaxPendingConnections() const { return FMaxPendingConnections; }
  void SetMaxPendingConnections(int32_t Value) { FMaxPendingConnections = Value; }
  int32_t GetMaxPendingPerAddress() const { return FMaxPendingPerAddress; }
  void SetMaxPendingPerAddress(int32_t Value) { FMaxPendingPerAddress = Value; }
  int32_t GetPendingConnections();
  // Connections closed at accept because they passed a cap.
  int64_t GetRefusedConnections() const { return FRefusedConnections; }

  const TORVGetSocketWrapperEvent& GetOnGetSocketWrapper() const { return FOnGetSocketWrapper; }
  void SetOnGetSocketWrapper(TORVGetSocketWrapperEvent Value) { FOnGetSocketWrapper = std::move(Value); }
  const TORVGetThreadEvent& GetOnGetThread() const { return FOnGetThread; }
  void SetOnGetThread(TORVGetThreadEvent Value) { FOnGetThread = std::move(Value); }
  const TORVThreadNotifyEvent& GetOnThreadStart() const { return FOnThreadStart; }
  void SetOnThreadStart(TORVThreadNotifyEvent Value) { FOnThreadStart = std::move(Value); }
  const TORVThreadNotifyEvent& GetOnThreadEnd() const { return FOnThreadEnd; }
  void SetOnThreadEnd(TORVThreadNotifyEvent Value) { FOnThreadEnd = std::move(Value); }
  const TORVSocketNotifyEvent& GetOnClientConnect() const { return FOnClientConnect; }
  void SetOnClientConnect(TORVSocketNotifyEvent Value) { FOnClientConnect = std::move(Value); }
  const TORVSocketNotifyEvent& GetOnClientDisconnect() const { return FOnClientDisconnect; }
  void SetOnClientDisconnect(TORVSocketNotifyEvent Value) { FOnClientDisconnect = std::move(Value); }
  const TORVSocketErrorEvent& GetOnClientError() const { return FOnClientError; }
  void SetOnClientError(TORVSocketErrorEvent Value) { FOnClientError = std::move(Value); }

  // Milliseconds the accept loop pauses after a failing accept that retrying
  // at once cannot cure (out of descriptors), so that it does not spin.
  static constexpr uint32_t AcceptRetryPause = 50;

  // Under FPendingLock: the count of connections not yet admitted is the
  // sum of the per-address counts, each above 0. Under FThreadsLock: the
  // busy table exists exactly while listening, FNumThreads is the number
  // of threads in it and never above its capacity. Under FRetiringMutex:
  // the retiring count is not negative. Asserted in the test build at the
  // end of every change of the counts and the table; raises
  // std::logic_error when broken.
  void CheckInvariants();

 protected:
  friend class TORVServerClientThread;
  friend struct TORVTestAccess;

  virtual TORVServerClientThread* DoCreateThread();
  virtual void ThreadEnd(TORVServerClientThread* Thread);
  virtual void ThreadStart(TORVServerClientThread* Thread);
  virtual TORVServerClientSocketWrapper* GetClientSocket(TORVSocketHandle Socket);
  virtual TORVServerClientThread* GetServerThread(TORVServerClientSocketWrapper* ClientSocket);
  virtual void ClientConnect(TORVServerClientSocketWrapper* ClientSocket);
  virtual void ClientDisconnect(TORVServerClientSocketWrapper* ClientSocket);
  virtual void ClientErrorEvent(TORVServerClientSocketWrapper* ClientSocket, TORVSocketError Error,
                                int32_t& ErrorCode);

 private:
  void StopListening();
  void WaitForRetiringThreads();
  void ReleasePending(uint32_t PeerAddress);
  // The parts of CheckInvariants under the lock their caller holds.
  void CheckPendingLocked() const;
  void CheckThreadsLocked() const;

  int32_t FThreadCacheSize = 64;
  int32_t FMaxNumThreads = 4096;
  std::atomic<int32_t> FMaxPendingConnections{0};
  std::atomic<int32_t> FMaxPendingPerAddress{0};
  std::mutex FPendingLock;
  std::unordered_map<uint32_t, int32_t> FPendingByAddress;
  int32_t FPendingConnections = 0;
  std::atomic<int64_t> FRefusedConnections{0};
  std::atomic<int32_t> FNumConnections{0};
  TORVThreadStack FThreadStack;
  TORVReadWriteSpinLock FThreadsLock;
  std::unique_ptr<TORVHandleObjects> FThreads;
  int32_t FNumThreads = 0;
  std::atomic<bool> FDisconnecting{false};
  std::mutex FListenMutex;
  TORVThreadPtr<TORVServerAcceptThread> FDataServerAcceptThread;
  std::mutex FRetiringMutex;
  std::condition_variable FRetiringDone;
  int32_t FRetiringThreads = 0;
  TORVGetSocketWrapperEvent FOnGetSocketWrapper;
  TORVGetThreadEvent FOnGetThread;
  TORVThreadNotifyEvent FOnThreadStart;
  TORVThreadNotifyEvent FOnThreadEnd;
  TORVSocketNotifyEvent FOnClientConnect;
  TORVSocketNotifyEvent FOnClientDisconnect;
  TORVSocketErrorEvent FOnClientError;
};

// Loops the listener's Accept until terminated.
class TORVServerAcceptThread : public TORVThread {
 public:
  explicit TORVServerAcceptThread(TORVServerSocketWrapper* ServerSocketWrapper)
      : TORVThread(tpLower), FServerSocketWrapper(ServerSocketWrapper) {}

 protected:
  void Execute() override;

 private:
  TORVServerSocketWrapper* FServerSocketWrapper;
};

// A thread that serves one accepted connection at a time and waits idle in
// the listener's cache between connections. Construct, then
// AfterConstruction (the listener does both).
class TORVServerClientThread : public TORVThread {
 public:
  explicit TORVServerClientThread(TORVServerSocketWrapper* ASocketWrapper);
  ~TORVServerClientThread() override;

  // Hands over a connection (the thread owns ClientSocket from here) and
  // wakes the thread.
  void ClientConnect(TORVServerClientSocketWrapper* ClientSocket);
  // Also closes the connection being served and wakes an idle thread.
  void Terminate() override;
  void HandleEvent(TORVBaseObject* Sender, TORVSocketWrapper* SocketWrapper, TORVSocketEvent SocketEvent);
  void HandleError(TORVBaseObject* Sender, TORVSocketWrapper* SocketWrapper, TORVSocketError Error,
                   int32_t& ErrorCode);

  TORVServerClientSocketWrapper* GetClientSocketWrapper() const { return FClientSocketWrapper.get(); }
  TORVServerSocketWrapper* GetServerSocketWrapper() const { return FServerSocketWrapper; }

 protected:
  // The connection being served no longer counts as not yet admitted; the
  // thread itself calls it.
  void AdmitConnection();
  void Execute() override;
  // Serves the connection; the server thread overrides it.
  virtual void ClientExecute() {}
  virtual void Event(TORVSocketWrapper* SocketWrapper, TORVSocketEvent SocketEvent);
  virtual void Error(TORVSocketWrapper* SocketWrapper, TORVSocketError Error, int32_t& ErrorCode);
  // Closes the connection being served, when Still (if given) holds. Both
  // run under the hand-over's lock: another thread that decides to close
  // never closes a connection handed over after it decided.
  void CloseClientSocket(const std::function<bool()>& Still = nullptr);

 private:
  // FClientLock guards the pointer against Terminate and closes from other
  // threads; the thread itself reads it freely while it serves.
  std::mutex FClientLock;
  std::unique_ptr<TORVServerClientSocketWrapper> FClientSocketWrapper;
  TORVServerSocketWrapper* FServerSocketWrapper;
  TORVEvent FEvent;
};

// A socket with properties and events that its owner configures and opens.
class TORVCustomSocket : public TORVBaseObject {
 public:
  static constexpr int32_t DefaultConnectTimeout = 15000;

  bool GetOpened() const { return FOpened; }
  void SetOpened(bool Value) {
    if (Value != FOpened) DoOpen(Value, false);
  }
  void Open(bool NoDelay = false) { DoOpen(true, NoDelay); }
  void Close() { DoOpen(false, false); }

  // Setters do nothing for an unchanged value (texts compared without
  // regard to case) and raise while the socket is open.
  const TORVString& GetAddress() const { return FAddress; }
  void SetAddress(const TORVString& Value);
  const TORVString& GetHost() const { return FHost; }
  void SetHost(const TORVString& Value);
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value);
  const TORVString& GetService() const { return FService; }
  void SetService(const TORVString& Value);
  int32_t GetConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t Value);

  void SetOnConnect(TORVSocketNotifyEvent Value) { FOnConnect = std::move(Value); }
  void SetOnConnecting(TORVSocketNotifyEvent Value) { FOnConnecting = std::move(Value); }
  void SetOnDisconnect(TORVSocketNotifyEvent Value) { FOnDisconnect = std::move(Value); }
  void SetOnListen(TORVSocketNotifyEvent Value) { FOnListen = std::move(Value); }
  void SetOnAccept(TORVSocketNotifyEvent Value) { FOnAccept = std::move(Value); }
  void SetOnError(TORVSocketErrorEvent Value) { FOnError = std::move(Value); }

 protected:
  virtual void DoOpen(bool Value, bool NoDelay) = 0;
  virtual void Event(TORVSocketWrapper* SocketWrapper, TORVSocketEvent SocketEvent);
  virtual void Error(TORVSocketWrapper* SocketWrapper, TORVSocketError Error, int32_t& ErrorCode);
  // Raises "Cannot perform this operation when the socket is open" while open.
  void CheckClosed() const;
  // Points Wrapper's events at this object.
  void Attach(TORVSocketWrapper& Wrapper);

  std::atomic<bool> FOpened{false};
  int32_t FPort = 0;
  TORVString FAddress;
  TORVString FHost;
  TORVString FService;
  int32_t FConnectTimeout = DefaultConnectTimeout;
  TORVSocketNotifyEvent FOnConnect;
  TORVSocketNotifyEvent FOnConnecting;
  TORVSocketNotifyEvent FOnDisconnect;
  TORVSocketNotifyEvent FOnListen;
  TORVSocketNotifyEvent FOnAccept;
  TORVSocketErrorEvent FOnError;
};

class TORVClientSocket : public TORVCustomSocket {
 public:
  TORVClientSocket();
  ~TORVClientSocket() override;
  TORVClientSocketWrapper* GetSocketWrapper() const { return FClientSocketWrapper.get(); }

 protected:
  void DoOpen(bool Value, bool NoDelay) override;

 private:
  std::unique_ptr<TORVClientSocketWrapper> FClientSocketWrapper;
};

// The server's listening socket. Its Host is not published and stays empty.
class TORVServerSocket : public TORVCustomSocket {
 public:
  static constexpr int32_t DefaultThreadCacheSize = 10;

  TORVServerSocket();
  ~TORVServerSocket() override;
  TORVServerSocketWrapper* GetSocketWrapper() const { return FServerSocketWrapper.get(); }

  int32_t GetThreadCacheSize() const { return FServerSocketWrapper->GetThreadCacheSize(); }
  void SetThreadCacheSize(int32_t Value) { FServerSocketWrapper->SetThreadCacheSize(Value); }
  int32_t GetMaxNumThreads() const { return FServerSocketWrapper->GetMaxNumThreads(); }
  void SetMaxNumThreads(int32_t Value);

 protected:
  void DoOpen(bool Value, bool NoDelay) override;

 private:
  std::unique_ptr<TORVServerSocketWrapper> FServerSocketWrapper;
};

}  // namespace orv
