/*
 * Wraps stream sockets for clients and for a threaded server, on top of the PlatformSocket calls.
 * A server's accept thread loops over Accept, which counts the connection against the pending
 * caps, wraps it, and hands it to a cached or new thread; that thread serves it, closes it and
 * leaves the table. A waiting call registers between BeginWait and EndWait, so a close from
 * another thread can wake it by shutdown while the descriptor stays reserved until the last waiter
 * leaves. Events pass from wrapper to thread or socket object through handlers. StopListening must
 * end the accept thread before it collects the serving threads.
 */
#include "net/orvsocket.h"

#include <exception>
#include <utility>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "platform/orvplatformos.h"
#include "platform/orvplatformthread.h"
#include "platform/orvplatformtime.h"

namespace orv {

namespace {

// Connections the system completes ahead of the accept thread. Linux drops
// a connection attempt beyond the queue, and the client retries only after
// a second. Connections that clients closed before they were taken stay in
// the queue too, so a burst of short connections fills a queue of a few
// hundred while the accept thread hands out threads. The system caps the
// figure at its own limit.
constexpr int32_t ListenBacklog = 4096;

[[noreturn]] void RaiseFixed(const char16_t* Msg) { throw EORVSocketException(Msg); }

}  // namespace

// ---------------------------------------------------------------------------
// TORVSocketWrapper

TORVSocketWrapper::TORVSocketWrapper(TORVSocketHandle ASocket)
    : FSocketHandle(ASocket), FConnected(ASocket != ORVInvalidSocket) {}

TORVSocketWrapper::~TORVSocketWrapper() {
  // The handler goes first, so the close below reports no seDisconnect to an owner that may be
  // going away itself.
  FOnSocketEvent = nullptr;
  try {
    // An exception leaving a destructor would end the process, so a failed close is logged
    // instead.
    TORVSocketWrapper::Disconnect();
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
  // No thread can wait on a wrapper that is being freed.
  for (TORVSocketHandle Socket : FPendingClose) PlatformSocketClose(Socket);
}

// Reads the system's last error and keeps it in FLastErrorCode. It has to run straight after the
// failed call, because a later system call may overwrite the code.
int32_t TORVSocketWrapper::GetLastError() {
  FLastErrorCode = PlatformLastError();
  return FLastErrorCode;
}

// The code goes into the message text and also into the exception itself, so a handler can test it
// without parsing the text.
void TORVSocketWrapper::RaiseException(int32_t ErrorCode, const char16_t* API) {
  throw EORVSocketException(
      FormatString(ORV_SOCKET_ERROR_MSG, {PlatformSocketErrorMessage(ErrorCode), IntToString(ErrorCode), API}),
      ErrorCode);
}

// Treats any non-zero result as failure and takes the actual code from the system, not from
// Result.
void TORVSocketWrapper::CheckResult(int32_t Result, const char16_t* API) {
  if (Result != 0) RaiseException(GetLastError(), API);
}

void TORVSocketWrapper::SetBlocking() { CheckResult(PlatformSocketSetBlocking(FSocketHandle, true), u"ioctlsocket"); }

void TORVSocketWrapper::SetNonBlocking() {
  CheckResult(PlatformSocketSetBlocking(FSocketHandle, false), u"ioctlsocket");
}

void TORVSocketWrapper::SetNoDelay() {
  CheckResult(PlatformSocketSetNoDelay(FSocketHandle), u"setsockopt");
  FNoDelaySet = true;
}

uint32_t TORVSocketWrapper::LookupName(const TORVString& Name) { return PlatformLookupName(Name); }

int32_t TORVSocketWrapper::LookupService(const TORVString& Service) { return PlatformLookupService(Service); }

// Fills FAddr for a later bind or connect. A name wins over an address, and a service over a port
// number. With neither name nor address, Required decides between raising (Open) and binding to
// every interface (Listen).
void TORVSocketWrapper::InitSocket(const TORVString& Name, const TORVString& Address, bool Required, int32_t Port,
                                   const TORVString& Service) {
  if (!Name.empty()) {
    // The look-up answers "any" for a name it cannot resolve, which a
    // listener would take for every interface.
    FAddr.Address = LookupName(Name);
    if (FAddr.Address == ORVAnyAddress) throw EORVSocketException(FormatString(ORV_SOCKET_UNKNOWN_HOST_MSG, {Name}));
  } else if (!Address.empty()) {
    FAddr.Address = PlatformParseAddress(Address);
    // The parser's failure value is also the value of the broadcast address, so the text itself
    // tells a bad address from a valid 255.255.255.255.
    if (FAddr.Address == ORVNoneAddress && Address != u"255.255.255.255")
      throw EORVSocketException(FormatString(ORV_SOCKET_BAD_ADDRESS_MSG, {Address}));
  } else if (Required) {
    RaiseFixed(ORV_SOCKET_NO_ADDRESS_MSG);
  } else {
    FAddr.Address = ORVAnyAddress;
  }
  const int32_t Number = !Service.empty() ? LookupService(Service) : Port;
  // Checked before the narrowing below: 65536 would otherwise become port 0, and -1 would become
  // 65535.
  if (Number < 0 || Number > 65535) throw EORVSocketException(FormatString(ORV_SOCKET_BAD_PORT_MSG, {IntToString(Number)}));
  FAddr.Port = static_cast<uint16_t>(Number);
}

void TORVSocketWrapper::ResetSocket() {
  FSocketHandle = ORVInvalidSocket;
  // The receive time-out belongs to the descriptor, so the remembered value goes with it. Kept
  // over, it would make WaitAndReceive skip setting the time-out on the next socket.
  FReceiveTimeout = -1;
  FAddr = {};
}

// An event of the wrapper's own names it as both sender and subject; a listener uses NotifyEvent
// directly to report an accepted connection's wrapper.
void TORVSocketWrapper::Event(TORVSocketEvent SocketEvent) { NotifyEvent(this, SocketEvent); }

void TORVSocketWrapper::NotifyEvent(TORVSocketWrapper* Wrapper, TORVSocketEvent SocketEvent) {
  if (FOnSocketEvent) FOnSocketEvent(this, Wrapper, SocketEvent);
}

// ErrorCode is passed by reference: a handler that sets it to 0 stops the caller from raising,
// though the socket is closed all the same.
void TORVSocketWrapper::Error(TORVSocketError Error, int32_t& ErrorCode) {
  if (FOnErrorEvent) FOnErrorEvent(this, this, Error, ErrorCode);
}

// Creates the socket, resolves the address and connects. Whatever fails after the socket exists
// closes it again, so the wrapper can be opened anew.
void TORVSocketWrapper::Open(const TORVString& Name, const TORVString& Address, const TORVString& Service,
                             int32_t Port, int32_t Timeout, bool NoDelay) {
  // The connect waits outside the section, as a waiter, so that another
  // thread may close the socket meanwhile.
  if (FConnected || FSocketHandle != ORVInvalidSocket) RaiseFixed(ORV_SOCKET_ALREADY_OPEN_MSG);
  TORVSocketHandle Socket = PlatformSocketCreate();
  if (Socket == ORVInvalidSocket) {
    GetLastError();
    RaiseFixed(ORV_SOCKET_CREATE_MSG);
  }
  // Stored before the connect begins, so that Disconnect from another thread finds a socket to
  // shut down.
  FSocketHandle = Socket;
  FReceiveTimeout = -1;
  try {
    InitSocket(Name, Address, true, Port, Service);
    Connect(Timeout, NoDelay);
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

// The connect starts in non-blocking mode so that it returns at once and WaitForConnect can limit
// the wait; in blocking mode the system's own, much longer limit would apply.
void TORVSocketWrapper::Connect(int32_t Timeout, bool NoDelay) {
  Event(seConnecting);
  SetNoSignal();
  SetNonBlocking();
  if (NoDelay) SetNoDelay();
  if (PlatformSocketConnect(FSocketHandle, FAddr) != 0) {
    // A connect refused at once leaves no pending error for the wait to
    // read; only one still under way goes on to the wait.
    int32_t Code = GetLastError();
    if (!PlatformSocketConnectPending(Code)) RaiseException(Code, u"connect");
  }
  // The poll limits the wait by itself, so the descriptor can be blocking again already.
  // WaitAndReceive relies on that mode, since SO_RCVTIMEO has no effect on a non-blocking socket.
  SetBlocking();
  WaitForConnect(Timeout);
}

void TORVSocketWrapper::WaitForConnect(int32_t Timeout) {
  TORVSocketHandle Socket;
  int32_t Ready = 0;
  if (BeginWait(Socket)) {
    Ready = PlatformSocketPoll(Socket, true, Timeout < 0 ? 0 : Timeout);
    EndWait();
  }
  // A time-out, a failed poll and a socket closed before the wait began all end here and are
  // reported as a time-out.
  if (Ready <= 0) {
    FLastErrorCode = ORVSocketTimeoutErrorCode;
    RaiseException(ORVSocketTimeoutErrorCode, u"connect");
  }
  // A writable socket says only that the attempt is over. Its pending error tells how: 0 means
  // connected, while a refusal by the other end shows up as a code here.
  int32_t Code = 0;
  CheckResult(PlatformSocketGetError(FSocketHandle, Code), u"getsockopt");
  if (Code != 0) {
    FLastErrorCode = Code;
    RaiseException(Code, u"connect");
  }
  // Set before the event, so a handler for seConnect already finds the wrapper connected.
  FConnected = true;
  Event(seConnect);
}

// Holds the section from the check to the end, so two threads cannot both open the wrapper.
// FConnected on a listener means that it is listening, not that it has a peer.
void TORVSocketWrapper::Listen(const TORVString& Name, const TORVString& Address, const TORVString& Service,
                               int32_t Port, bool NoDelay) {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  if (FConnected || FSocketHandle != ORVInvalidSocket) RaiseFixed(ORV_SOCKET_LISTEN_OPEN_MSG);
  TORVSocketHandle Socket = PlatformSocketCreate();
  if (Socket == ORVInvalidSocket) {
    GetLastError();
    RaiseFixed(ORV_SOCKET_CREATE_MSG);
  }
  FSocketHandle = Socket;
  try {
    InitSocket(Name, Address, false, Port, Service);
    // Lets a restarted server bind over its old connections in TIME_WAIT;
    // a second listener on a busy port is still refused.
    CheckResult(PlatformSocketSetReuseAddress(Socket), u"setsockopt");
    // The address reuse option above counts only if it is set before the bind.
    CheckResult(PlatformSocketBind(Socket, FAddr), u"bind");
    SetNoSignal();
    SetBlocking();
    if (NoDelay) SetNoDelay();
    // Raised before the system call that starts listening. If that call fails, the Disconnect
    // below raises seDisconnect, so a handler that noted the socket as open learns that it is not.
    Event(seListen);
    CheckResult(PlatformSocketListen(Socket, ListenBacklog), u"listen");
    FConnected = true;
  } catch (...) {
    // This class's own close: a listener's override takes the listen
    // lock that its Listen holds around this call.
    try {
      TORVSocketWrapper::Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// Registers the caller as a waiter and gives it a copy of the descriptor, which stays valid even
// if another thread resets FSocketHandle meanwhile. A true result must be matched by one EndWait;
// after false there is nothing to end.
bool TORVSocketWrapper::BeginWait(TORVSocketHandle& Socket) {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  Socket = FSocketHandle;
  if (Socket == ORVInvalidSocket) return false;
  ++FWaiters;
  return true;
}

void TORVSocketWrapper::EndWait() {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  // With two waiters on a closed socket, the first to leave takes the count from 2 to 1 and
  // returns; the second takes it to 0 and closes the descriptor.
  if (--FWaiters > 0) return;
  for (TORVSocketHandle Socket : FPendingClose) PlatformSocketClose(Socket);
  FPendingClose.clear();
}

// Closes the descriptor now, or leaves it to the last waiter. The system may give a closed
// descriptor's number to the next socket at once, so a thread still polling the old number would
// end up on a stranger's connection. The caller holds the section, which keeps FWaiters steady.
void TORVSocketWrapper::ReleaseDescriptor(TORVSocketHandle Socket) {
  if (FWaiters > 0) {
    FPendingClose.push_back(Socket);
    return;
  }
  if (PlatformSocketClose(Socket) != 0) RaiseException(GetLastError(), u"closesocket");
}

TORVSocketHandle TORVSocketWrapper::Accept() {
  TORVSocketHandle Socket;
  if (!BeginWait(Socket)) return ORVInvalidSocket;
  TORVSocketHandle Result = PlatformSocketAccept(Socket);
  // Read before EndWait, which may close descriptors and so replace the error code. The same order
  // matters in WaitAndReceive.
  if (Result == ORVInvalidSocket) GetLastError();
  EndWait();
  return Result;
}

// Safe to repeat: once the handle is reset, a further call returns at once. Callers such as
// Transfer and Listen already hold the section, so it must allow the same thread to enter again.
void TORVSocketWrapper::Disconnect() {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  TORVSocketHandle Socket = FSocketHandle;
  if (Socket == ORVInvalidSocket) return;
  std::exception_ptr EventError;
  try {
    // The event runs while the handle is still set, so a handler can still ask for addresses. If
    // it raises, the exception is held back until the socket has been closed.
    Event(seDisconnect);
  } catch (...) {
    EventError = std::current_exception();
  }
  // Wakes every thread waiting on the socket; the descriptor itself goes
  // only when the last of them has left.
  PlatformSocketShutdown(Socket);
  // Reset before the descriptor is released, so BeginWait cannot hand it to a new waiter.
  ResetSocket();
  FConnected = false;
  ReleaseDescriptor(Socket);
  if (EventError) std::rethrow_exception(EventError);
}

// False covers a time-out, a failed poll and a closed socket alike; a caller that must tell them
// apart has to check the connection itself.
bool TORVSocketWrapper::WaitForData(int32_t Timeout) {
  TORVSocketHandle Socket;
  if (!BeginWait(Socket)) return false;
  int32_t Ready = PlatformSocketPoll(Socket, false, Timeout);
  EndWait();
  return Ready > 0;
}

// Returns the bytes read, 0 once the connection is closed, NothingYet when the time runs out, or
// -1 when an error handler cleared the code. The read blocks outside the section, so another
// thread can close the socket and thereby end it.
int32_t TORVSocketWrapper::WaitAndReceive(uint8_t* Buffer, int32_t Count, int32_t Timeout) {
  if (Count <= 0) throw EORVSocketException(FormatString(ORV_SOCKET_COUNT_MSG, {IntToString(Count)}));
  if (!FConnected) return 0;
  TORVSocketHandle Socket;
  if (!BeginWait(Socket)) return 0;
  // SO_RCVTIMEO cannot say "not at all": a zero wait reads without one.
  const bool Now = Timeout == 0;
  // All negative values mean no limit and become -1, so a change from -5 to -1 causes no system
  // call.
  const int32_t Wanted = Timeout < 0 ? -1 : Timeout;
  int32_t Received = -1;
  int32_t Code = 0;
  // The time-out stays with the descriptor: a connection's waits mostly
  // share one, so it is set only when it changes.
  if (!Now && FReceiveTimeout != Wanted) {
    if (PlatformSocketSetReceiveTimeout(Socket, Wanted) == 0)
      FReceiveTimeout = Wanted;
    else
      Code = GetLastError();
  }
  if (Code == 0) {
    Received = PlatformSocketReceive(Socket, Buffer, Count, Now);
    if (Received < 0) Code = GetLastError();
  }
  EndWait();
  if (Received >= 0) return Received;
  // An expired receive time-out is reported by the system as "would block", which is no fault of
  // the connection, so the socket stays open.
  if (PlatformSocketWouldBlock(Code)) return NothingYet;
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  // A close from another thread ends the wait as a lost connection.
  if (!FConnected || FSocketHandle != Socket) return 0;
  // The handler may set Code to 0; the connection is closed either way, and the result is then -1
  // instead of an exception.
  Error(eeReceive, Code);
  Disconnect();
  if (Code != 0) RaiseException(Code, u"recv");
  return -1;
}

int32_t TORVSocketWrapper::SendStream(TORVMemoryStream& Stream, int32_t Count) {
  // One call may move fewer bytes than Count, since it returns after the first successful
  // transfer. The stream position shows how far it came, so the caller can go on from there. The
  // -1 sets no limit on the wait.
  return Transfer(TTransfer::Send, Stream, Count, -1);
}

int32_t TORVSocketWrapper::SendStream(TORVMemoryStream& Stream, int32_t Count, int32_t WaitLimit) {
  return Transfer(TTransfer::Send, Stream, Count, WaitLimit);
}

int32_t TORVSocketWrapper::ReceiveStream(TORVMemoryStream& Stream, int32_t Count) {
  return Transfer(TTransfer::Receive, Stream, Count, -1);
}

int32_t TORVSocketWrapper::ReceiveStreamNow(TORVMemoryStream& Stream, int32_t Count) {
  // Asks for a single attempt: when no bytes are there, the answer is NothingYet and no wait takes
  // place.
  return Transfer(TTransfer::Receive, Stream, Count, -1, true);
}

// Both directions share one loop: try without blocking under the section, and if the socket is not
// ready, poll outside it and try again. The stream must already hold Count bytes of room past its
// position, for receiving too, because bytes go directly into its memory.
int32_t TORVSocketWrapper::Transfer(TTransfer Direction, TORVMemoryStream& Stream, int32_t Count, int32_t WaitLimit,
                                    bool Now) {
  const int64_t Position = Stream.GetPosition();
  // At position 10 in a stream of 25 bytes, a Count of 15 just fits and 16 raises. The sum is 64
  // bits wide, so a large Count cannot wrap around and pass.
  if (Count < 0 || Position + Count > Stream.GetSize())
    throw EORVSocketException(FormatString(ORV_SOCKET_COUNT_MSG, {IntToString(Count)}));
  const bool Sending = Direction == TTransfer::Send;
  for (;;) {
    {
      std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
      // Checked on each round, as the socket may have been closed during the wait; that ends the
      // transfer with 0.
      if (!FConnected || FSocketHandle == ORVInvalidSocket) return 0;
      uint8_t* Data = Stream.GetMemory() + Position;
      int32_t Moved = Sending ? PlatformSocketSend(FSocketHandle, Data, Count, true)
                              : PlatformSocketReceive(FSocketHandle, Data, Count, true);
      if (Moved >= 0) {
        // Set from the position read at the start, so the stream advances by exactly the bytes
        // moved and stays put on failure.
        Stream.SetPosition(Position + Moved);
        return Moved;
      }
      int32_t Code = GetLastError();
      if (!PlatformSocketWouldBlock(Code)) {
        Error(Sending ? eeSend : eeReceive, Code);
        Disconnect();
        if (Code != 0) RaiseException(Code, Sending ? u"send" : u"recv");
        return -1;
      }
    }
    if (Now) return NothingYet;
    // The socket cannot take or give bytes yet: wait outside the section,
    // so that a close from another thread is not held up and wakes the wait.
    TORVSocketHandle Socket;
    if (!BeginWait(Socket)) return 0;
    // A poll that fails also leads back to the attempt above, which finds the real error and
    // reports it.
    const int32_t Ready = PlatformSocketPoll(Socket, Sending, WaitLimit);
    EndWait();
    // Waited for as long as the caller allows: nothing moved.
    if (Ready == 0 && WaitLimit >= 0) return 0;
  }
}

TORVString TORVSocketWrapper::GetLocalHost() {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  if (FSocketHandle == ORVInvalidSocket) return {};
  return PlatformLocalHostName();
}

TORVString TORVSocketWrapper::GetLocalAddress() {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  TORVSocketAddress Address;
  if (FSocketHandle == ORVInvalidSocket || PlatformSocketLocalAddress(FSocketHandle, Address) != 0) return {};
  return PlatformAddressToText(Address.Address);
}

int32_t TORVSocketWrapper::GetLocalPort() {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  TORVSocketAddress Address;
  // The local port is -1 when unknown, while GetRemotePort gives 0 without a connection.
  if (FSocketHandle == ORVInvalidSocket || PlatformSocketLocalAddress(FSocketHandle, Address) != 0) return -1;
  return Address.Port;
}

TORVString TORVSocketWrapper::GetRemoteHost() {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  TORVSocketAddress Address;
  if (FSocketHandle == ORVInvalidSocket || !FConnected) return {};
  // Without a connection the result is empty, but a failed query on a connected socket raises,
  // unlike in the local address methods.
  CheckResult(PlatformSocketRemoteAddress(FSocketHandle, Address), u"getpeername");
  return PlatformLookupAddress(Address.Address);
}

TORVString TORVSocketWrapper::GetRemoteAddress() {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  TORVSocketAddress Address;
  if (FSocketHandle == ORVInvalidSocket || !FConnected) return {};
  CheckResult(PlatformSocketRemoteAddress(FSocketHandle, Address), u"getpeername");
  return PlatformAddressToText(Address.Address);
}

int32_t TORVSocketWrapper::GetRemotePort() {
  std::lock_guard<TORVCriticalSection> Guard(FSocketSection);
  TORVSocketAddress Address;
  if (FSocketHandle == ORVInvalidSocket || !FConnected) return 0;
  CheckResult(PlatformSocketRemoteAddress(FSocketHandle, Address), u"getpeername");
  return Address.Port;
}

// ---------------------------------------------------------------------------
// TORVServerSocketWrapper

TORVServerSocketWrapper::TORVServerSocketWrapper() = default;

// All threads that refer to this object have to end before its members go. The qualified Clear
// after the stop also covers the case where StopListening found nothing to stop and returned
// early.
TORVServerSocketWrapper::~TORVServerSocketWrapper() {
  try {
    StopListening();
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
  FThreadStack.Clear();
}

void TORVServerSocketWrapper::Listen(const TORVString& Name, const TORVString& Address, const TORVString& Service,
                                     int32_t Port, bool NoDelay) {
  // Keeps starting and stopping apart. It is taken before the socket section here and in
  // StopListening; the opposite order could deadlock.
  std::lock_guard<std::mutex> Guard(FListenMutex);
  TORVSocketWrapper::Listen(Name, Address, Service, Port, NoDelay);
  try {
    FThreadsLock.BeginWrite();
    // The thread table must exist before the accept thread starts, because AddThread uses it
    // without a null check. Its size is fixed here from FMaxNumThreads.
    FThreads = std::make_unique<TORVHandleObjects>(FMaxNumThreads, false);
    FNumThreads = 0;
    FThreadsLock.EndWrite();
    FDataServerAcceptThread = StartThread<TORVServerAcceptThread>(this);
  } catch (...) {
    // The override would lock FListenMutex again, which this thread already holds, so the base
    // class's close is called.
    TORVSocketWrapper::Disconnect();
    throw;
  }
}

// Runs on the accept thread and takes one connection through to its serving thread. The result is
// no usable socket: it is returned even for a refused connection, whose descriptor is already
// closed.
TORVSocketHandle TORVServerSocketWrapper::Accept() {
  if (FDisconnecting) return ORVInvalidSocket;
  TORVSocketHandle Socket = TORVSocketWrapper::Accept();
  if (Socket == ORVInvalidSocket) {
    // An error that lasts, such as having no descriptors left, would return at once each time and
    // keep the accept loop spinning, hence the pause. Transient errors are retried immediately.
    if (!FDisconnecting && GetConnected() && !PlatformSocketAcceptErrorIsTransient(GetLastErrorCode()))
      Sleep(AcceptRetryPause);
    return ORVInvalidSocket;
  }
  // Counted before a thread is taken: a connection beyond a cap costs no
  // thread and is closed at once.
  TORVSocketAddress Peer;
  bool Reserved = false;
  if (FMaxPendingConnections > 0 || FMaxPendingPerAddress > 0) {
    // A peer whose address cannot be read cannot be counted against the caps, so it is refused
    // too.
    if (PlatformSocketRemoteAddress(Socket, Peer) != 0 || !ReservePending(Peer.Address)) {
      ++FRefusedConnections;
      PlatformSocketClose(Socket);
      return Socket;
    }
    Reserved = true;
  }
  std::unique_ptr<TORVServerClientSocketWrapper> ClientSocket;
  TORVServerClientThread* Thread = nullptr;
  bool Wrapped = false;
  bool Busy = false;
  bool Counted = false;
  try {
    ClientSocket.reset(GetClientSocket(Socket));
    Wrapped = true;
    // The duty to release the count moves from the local flag to the wrapper's FPending. One of
    // the two holds it at any time, so a failure on either side of this step releases it once.
    if (Reserved) {
      ClientSocket->FPeerAddress = Peer.Address;
      ClientSocket->FPending = true;
      Reserved = false;
    }
    NotifyEvent(ClientSocket.get(), seAccept);
    Thread = GetServerThread(ClientSocket.get());
    // A thread beyond MaxNumThreads raises here and the connection is
    // refused; the thread stays idle for the next one.
    AddThread(Thread);
    Busy = true;
    AddClient();
    Counted = true;
    ClientConnect(ClientSocket.get());
    // Ownership passes to the thread, which may begin serving at once; the wrapper must not be
    // touched here afterwards.
    Thread->ClientConnect(ClientSocket.release());
  } catch (...) {
    // The connection is refused: its socket closes with its wrapper (or
    // here, before a wrapper took it) and the thread goes back idle.
    ClientSocket.reset();
    if (!Wrapped) PlatformSocketClose(Socket);
    // Counted, but no wrapper took the count over.
    if (Reserved) ReleasePending(Peer.Address);
    // The wrapper's destructor raises no seDisconnect, so the client count from AddClient has to
    // be taken back by hand.
    if (Counted) RemoveClient();
    if (Thread != nullptr) {
      if (Busy)
        RemoveThread(Thread);
      else
        FThreadStack.Push(Thread);
    }
    LogThreadError(ExceptionText(std::current_exception()));
  }
  return Socket;
}

// Counts a connection as pending, or returns false if a cap is reached. A cap of 0 is off. With a
// cap of 2 per address, a third connection from one peer is refused until EndPending releases one
// of the first two.
bool TORVServerSocketWrapper::ReservePending(uint32_t PeerAddress) {
  const int32_t Total = FMaxPendingConnections;
  const int32_t PerAddress = FMaxPendingPerAddress;
  std::lock_guard<std::mutex> Guard(FPendingLock);
  if (Total > 0 && FPendingConnections >= Total) return false;
  // Creates an entry of 0 for a new peer. Such an entry always passes the test below and becomes
  // 1, so no empty entries stay in the map.
  int32_t& FromPeer = FPendingByAddress[PeerAddress];
  if (PerAddress > 0 && FromPeer >= PerAddress) return false;
  ++FromPeer;
  ++FPendingConnections;
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckPendingLocked();
  return true;
}

void TORVServerSocketWrapper::ReleasePending(uint32_t PeerAddress) {
  std::lock_guard<std::mutex> Guard(FPendingLock);
  auto Found = FPendingByAddress.find(PeerAddress);
  if (Found == FPendingByAddress.end()) return;
  // Erased at zero, so the map holds just the peers with pending connections and does not grow
  // with each address ever seen.
  if (--Found->second <= 0) FPendingByAddress.erase(Found);
  --FPendingConnections;
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckPendingLocked();
}

void TORVServerSocketWrapper::EndPending(TORVServerClientSocketWrapper* ClientSocket) {
  // The exchange lets one caller win, so the count drops once however often this runs: the serving
  // thread calls it after each connection, and the wrapper's destructor may call it too.
  if (ClientSocket != nullptr && ClientSocket->FPending.exchange(false)) ReleasePending(ClientSocket->FPeerAddress);
}

int32_t TORVServerSocketWrapper::GetPendingConnections() {
  std::lock_guard<std::mutex> Guard(FPendingLock);
  return FPendingConnections;
}

TORVServerClientSocketWrapper::~TORVServerClientSocketWrapper() {
  // A connection whose thread never ran (the listener closed first).
  if (FPending && FServerSocketWrapper != nullptr) FServerSocketWrapper->EndPending(this);
}

// Lets a handler supply its own wrapper and makes a standard one otherwise. The caller owns the
// result.
TORVServerClientSocketWrapper* TORVServerSocketWrapper::GetClientSocket(TORVSocketHandle Socket) {
  TORVServerClientSocketWrapper* ClientSocket = nullptr;
  if (FOnGetSocketWrapper) FOnGetSocketWrapper(this, Socket, ClientSocket);
  if (ClientSocket == nullptr) ClientSocket = new TORVServerClientSocketWrapper(Socket, this);
  ClientSocket->SetNoSignal();
  // Best effort: a connection without it is slower, not wrong.
  if (GetNoDelaySet()) PlatformSocketSetNoDelay(Socket);
  return ClientSocket;
}

// Prefers an idle thread from the cache, then one from the handler, then a new one. The thread is
// not yet in the table, so until AddThread succeeds the caller must put it back itself.
TORVServerClientThread* TORVServerSocketWrapper::GetServerThread(TORVServerClientSocketWrapper*) {
  TORVServerClientThread* Thread = static_cast<TORVServerClientThread*>(FThreadStack.Pop());
  if (Thread != nullptr) return Thread;
  if (FOnGetThread) FOnGetThread(this, Thread);
  if (Thread == nullptr) Thread = DoCreateThread();
  if (!Thread->GetStarted()) {
    try {
      Thread->AfterConstruction();
    } catch (...) {
      // Nothing else knows a thread that failed to start, so it is freed here.
      delete Thread;
      throw;
    }
  }
  return Thread;
}

TORVServerClientThread* TORVServerSocketWrapper::DoCreateThread() { return new TORVServerClientThread(this); }

// The table and FNumThreads change under one write lock, so readers see them agree. A full table
// raises, and the lock is released before the exception goes on.
void TORVServerSocketWrapper::AddThread(TORVServerClientThread* Thread) {
  FThreadsLock.BeginWrite();
  try {
    FThreads->AddObject(Thread, false);
    ++FNumThreads;
    if constexpr (ORV_ASSERTIONS_ACTIVE) CheckThreadsLocked();
  } catch (...) {
    FThreadsLock.EndWrite();
    throw;
  }
  FThreadsLock.EndWrite();
}

// Called by a serving thread for itself after each connection, and by Accept for a refused one. A
// thread that is no longer in the table is left alone.
void TORVServerSocketWrapper::RemoveThread(TORVServerClientThread* Thread) {
  FThreadsLock.BeginWrite();
  if (FThreads != nullptr && FThreads->RemoveObject(Thread, false)) {
    --FNumThreads;
    // During a stop every thread goes to the cache, whatever its size: StopListening still holds
    // pointers to these threads and waits on them, so none may free itself. Otherwise, with a
    // cache size of 10 and 10 threads idle, the next one retires.
    if (FDisconnecting || FThreadStack.GetCount() < FThreadCacheSize) {
      FThreadStack.Push(Thread);
    } else {
      {
        std::lock_guard<std::mutex> Guard(FRetiringMutex);
        // Counted before Terminate, so WaitForRetiringThreads cannot see zero while this thread is
        // still on its way out.
        ++FRetiringThreads;
      }
      Thread->SetFreeOnTerminate(true);
      Thread->Terminate();
    }
  }
  try {
    if constexpr (ORV_ASSERTIONS_ACTIVE) CheckThreadsLocked();
  } catch (...) {
    FThreadsLock.EndWrite();
    throw;
  }
  FThreadsLock.EndWrite();
}

// Notifies while holding the mutex: the waiter cannot go on, and perhaps free this object, until
// the notification is done.
void TORVServerSocketWrapper::ThreadRetired() {
  std::lock_guard<std::mutex> Guard(FRetiringMutex);
  --FRetiringThreads;
  FRetiringDone.notify_all();
}

void TORVServerSocketWrapper::WaitForRetiringThreads() {
  std::unique_lock<std::mutex> Guard(FRetiringMutex);
  FRetiringDone.wait(Guard, [this] { return FRetiringThreads == 0; });
}

// The caller holds FPendingLock. Two peers with 2 and 1 pending connections must give a total of
// 3, and a peer with none must have no entry.
void TORVServerSocketWrapper::CheckPendingLocked() const {
  ORV_ASSERT(FPendingConnections >= 0);
  int64_t Sum = 0;
  for (const auto& [Address, Count] : FPendingByAddress) {
    ORV_ASSERT(Count > 0);
    Sum += Count;
  }
  ORV_ASSERT(Sum == FPendingConnections);
}

void TORVServerSocketWrapper::CheckThreadsLocked() const {
  if (FThreads == nullptr) {
    ORV_ASSERT(FNumThreads == 0);
    return;
  }
  // The table's own count is a high-water mark of the handles given out,
  // not the number registered now: count the registered threads.
  int32_t Registered = 0;
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  while (FThreads->NextObject(Handle, Object)) ++Registered;
  ORV_ASSERT(FNumThreads == Registered);
  ORV_ASSERT(FNumThreads >= 0 && FNumThreads <= FThreads->GetMaximumSize());
}

// Takes the three locks one after another, not nested, so it adds no lock order of its own. Each
// part is consistent in itself, but the parts may be from slightly different moments.
void TORVServerSocketWrapper::CheckInvariants() {
  {
    std::lock_guard<std::mutex> Guard(FPendingLock);
    CheckPendingLocked();
  }
  {
    FThreadsLock.BeginRead();
    struct TEndRead {
      TORVReadWriteSpinLock& Lock;
      // Releases the read lock even when a failed assertion raises.
      ~TEndRead() { Lock.EndRead(); }
    } EndRead{FThreadsLock};
    CheckThreadsLocked();
  }
  std::lock_guard<std::mutex> Guard(FRetiringMutex);
  ORV_ASSERT(FRetiringThreads >= 0);
}

int32_t TORVServerSocketWrapper::GetActiveThreads() {
  FThreadsLock.BeginRead();
  int32_t Result = FNumThreads;
  FThreadsLock.EndRead();
  return Result;
}

// Closing a listener stops the whole server, serving threads included, not just the listening
// socket.
void TORVServerSocketWrapper::Disconnect() { StopListening(); }

// The order matters: flag, accept thread, serving threads, cache, retiring threads. It must not be
// called from a serving thread, which would then wait for its own end.
void TORVServerSocketWrapper::StopListening() {
  std::lock_guard<std::mutex> Guard(FListenMutex);
  if (GetSocketHandle() == ORVInvalidSocket && FDataServerAcceptThread == nullptr && FThreads == nullptr) return;
  // From here Accept turns away, and RemoveThread keeps threads for the cache instead of letting
  // them free themselves.
  FDisconnecting = true;
  std::exception_ptr Failure;
  // Marked before the shutdown, so the accept loop finds the flag set when its blocked call
  // returns.
  if (FDataServerAcceptThread != nullptr) FDataServerAcceptThread->Terminate();
  try {
    // The shutdown releases the blocked accept.
    TORVSocketWrapper::Disconnect();
  } catch (...) {
    // A failed close must not leave threads running; it is reported after everything has stopped.
    Failure = std::current_exception();
  }
  FDataServerAcceptThread.reset();
  // Only the threads serving a connection are in the table now: none can
  // enter it any more. They are stopped outside the table's lock, since
  // each takes it to leave the table.
  std::vector<TORVServerClientThread*> Busy;
  FThreadsLock.BeginWrite();
  if (FThreads != nullptr) {
    int32_t Handle = 0;
    TORVHandleObject* Object = nullptr;
    while (FThreads->NextObject(Handle, Object)) Busy.push_back(static_cast<TORVServerClientThread*>(Object));
  }
  FThreadsLock.EndWrite();
  // All are told to stop before the first wait, so they wind down together and the stop takes
  // about as long as the slowest one.
  for (TORVServerClientThread* Thread : Busy) Thread->Terminate();
  for (TORVServerClientThread* Thread : Busy) Thread->WaitFor();
  // A thread terminated before its body began never left the table: it
  // goes to the cache, which frees it, instead of the table freeing it.
  FThreadsLock.BeginWrite();
  for (TORVServerClientThread* Thread : Busy) {
    if (FThreads->RemoveObject(Thread, false)) FThreadStack.Push(Thread);
  }
  FThreads.reset();
  FNumThreads = 0;
  FThreadsLock.EndWrite();
  FThreadStack.Clear();
  // Retired threads free themselves but still call ThreadEnd and ThreadRetired on this object, so
  // it has to outlast them.
  WaitForRetiringThreads();
  // Cleared last, so the same object can listen again.
  FDisconnecting = false;
  if (Failure) std::rethrow_exception(Failure);
}

void TORVServerSocketWrapper::ClientEvent(TORVServerClientSocketWrapper* ClientSocket, TORVSocketEvent SocketEvent) {
  switch (SocketEvent) {
    case seConnect:
      AddClient();
      ClientConnect(ClientSocket);
      break;
    case seDisconnect:
      // The counterpart of the AddClient in Accept: the count goes up there directly and comes
      // down through the connection's disconnect event.
      RemoveClient();
      ClientDisconnect(ClientSocket);
      break;
    default:
      break;
  }
}

void TORVServerSocketWrapper::ClientError(TORVServerClientSocketWrapper* ClientSocket, TORVSocketError Error,
                                          int32_t& ErrorCode) {
  ClientErrorEvent(ClientSocket, Error, ErrorCode);
}

void TORVServerSocketWrapper::ThreadStart(TORVServerClientThread* Thread) {
  if (FOnThreadStart) FOnThreadStart(this, Thread);
}

void TORVServerSocketWrapper::ThreadEnd(TORVServerClientThread* Thread) {
  if (FOnThreadEnd) FOnThreadEnd(this, Thread);
}

void TORVServerSocketWrapper::ClientConnect(TORVServerClientSocketWrapper* ClientSocket) {
  if (FOnClientConnect) FOnClientConnect(this, ClientSocket);
}

void TORVServerSocketWrapper::ClientDisconnect(TORVServerClientSocketWrapper* ClientSocket) {
  if (FOnClientDisconnect) FOnClientDisconnect(this, ClientSocket);
}

void TORVServerSocketWrapper::ClientErrorEvent(TORVServerClientSocketWrapper* ClientSocket, TORVSocketError Error,
                                               int32_t& ErrorCode) {
  if (FOnClientError) FOnClientError(this, ClientSocket, Error, ErrorCode);
}

// ---------------------------------------------------------------------------
// Threads

void TORVServerAcceptThread::Execute() {
  while (!GetTerminated()) FServerSocketWrapper->Accept();
}

TORVServerClientThread::TORVServerClientThread(TORVServerSocketWrapper* ASocketWrapper)
    : TORVThread(tpLower), FServerSocketWrapper(ASocketWrapper) {
  // Its client's statements run here, whatever the process's stack limit.
  SetStackSize(StatementThreadStackSize);
}

TORVServerClientThread::~TORVServerClientThread() = default;

// Takes ownership of the wrapper and frees the one left from the previous connection. The handlers
// are in place before the signal wakes Execute, so no event of the new connection is missed.
void TORVServerClientThread::ClientConnect(TORVServerClientSocketWrapper* ClientSocket) {
  {
    std::lock_guard<std::mutex> Guard(FClientLock);
    FClientSocketWrapper.reset(ClientSocket);
    ClientSocket->SetOnSocketEvent([this](TORVBaseObject* Sender, TORVSocketWrapper* Wrapper, TORVSocketEvent E) {
      HandleEvent(Sender, Wrapper, E);
    });
    ClientSocket->SetOnErrorEvent(
        [this](TORVBaseObject* Sender, TORVSocketWrapper* Wrapper, TORVSocketError Error, int32_t& ErrorCode) {
          HandleError(Sender, Wrapper, Error, ErrorCode);
        });
  }
  FEvent.Signal();
}

// Still is asked under the lock that ClientConnect takes to swap wrappers, so a caller meaning one
// connection cannot close the next one by mistake. Without it the current connection is closed
// unconditionally.
void TORVServerClientThread::CloseClientSocket(const std::function<bool()>& Still) {
  std::lock_guard<std::mutex> Guard(FClientLock);
  if (Still && !Still()) return;
  if (FClientSocketWrapper != nullptr && FClientSocketWrapper->GetConnected()) FClientSocketWrapper->Disconnect();
}

void TORVServerClientThread::AdmitConnection() { FServerSocketWrapper->EndPending(FClientSocketWrapper.get()); }

void TORVServerClientThread::Terminate() {
  // The flag is set first: the close wakes a thread blocked in a read, the signal wakes an idle
  // one, and both must find it set.
  TORVThread::Terminate();
  try {
    CloseClientSocket();
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
  FEvent.Signal();
}

void TORVServerClientThread::HandleEvent(TORVBaseObject*, TORVSocketWrapper* SocketWrapper,
                                         TORVSocketEvent SocketEvent) {
  Event(SocketWrapper, SocketEvent);
}

void TORVServerClientThread::HandleError(TORVBaseObject*, TORVSocketWrapper* SocketWrapper, TORVSocketError Error,
                                         int32_t& ErrorCode) {
  this->Error(SocketWrapper, Error, ErrorCode);
}

void TORVServerClientThread::Event(TORVSocketWrapper* SocketWrapper, TORVSocketEvent SocketEvent) {
  // The cast holds because ClientConnect attaches these handlers to client wrappers alone.
  if (SocketEvent == seConnect || SocketEvent == seDisconnect)
    FServerSocketWrapper->ClientEvent(static_cast<TORVServerClientSocketWrapper*>(SocketWrapper), SocketEvent);
}

void TORVServerClientThread::Error(TORVSocketWrapper* SocketWrapper, TORVSocketError Error, int32_t& ErrorCode) {
  FServerSocketWrapper->ClientError(static_cast<TORVServerClientSocketWrapper*>(SocketWrapper), Error, ErrorCode);
}

// Serves one connection per signal until terminated, and sits in the cache between signals.
void TORVServerClientThread::Execute() {
  TORVServerSocketWrapper* Server = FServerSocketWrapper;
  Server->ThreadStart(this);
  while (!GetTerminated()) {
    FEvent.WaitFor(ORVInfiniteWait);
    if (GetTerminated()) break;
    // A wake-up without a connection has nothing to serve, so the thread waits again.
    if (FClientSocketWrapper == nullptr) continue;
    try {
      ClientExecute();
    } catch (...) {
      // The thread goes on serving later connections; a failure of this
      // one ends only this connection.
      LogThreadError(ExceptionText(std::current_exception()));
    }
    try {
      CloseClientSocket();
    } catch (...) {
      LogThreadError(ExceptionText(std::current_exception()));
    }
    // Must come before RemoveThread: once in the cache, the thread may get another connection,
    // whose pending count would then be released too early. It does nothing if the connection was
    // already admitted.
    AdmitConnection();
    // From here the thread may be handed the next connection, or freed.
    Server->RemoveThread(this);
  }
  try {
    Server->ThreadEnd(this);
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
  // The last use of the server: after it, WaitForRetiringThreads may return and the server may be
  // freed.
  if (GetFreeOnTerminate()) Server->ThreadRetired();
}

// ---------------------------------------------------------------------------
// Socket objects

void TORVCustomSocket::CheckClosed() const {
  if (FOpened) RaiseFixed(ORV_SOCKET_OPEN_MSG);
}

void TORVCustomSocket::SetAddress(const TORVString& Value) {
  // Setting the current value again is allowed even while open; only a real change requires a
  // closed socket. The other setters follow the same rule.
  if (SameString(Value, FAddress)) return;
  CheckClosed();
  FAddress = Value;
}

void TORVCustomSocket::SetHost(const TORVString& Value) {
  if (SameString(Value, FHost)) return;
  CheckClosed();
  FHost = Value;
}

void TORVCustomSocket::SetPort(int32_t Value) {
  if (Value == FPort) return;
  CheckClosed();
  FPort = Value;
}

void TORVCustomSocket::SetService(const TORVString& Value) {
  if (SameString(Value, FService)) return;
  CheckClosed();
  FService = Value;
}

void TORVCustomSocket::SetConnectTimeout(int32_t Value) {
  if (Value == FConnectTimeout) return;
  CheckClosed();
  FConnectTimeout = Value;
}

// The handlers capture this object, so the destructors of the client and server sockets clear them
// before the object goes.
void TORVCustomSocket::Attach(TORVSocketWrapper& Wrapper) {
  Wrapper.SetOnSocketEvent([this](TORVBaseObject*, TORVSocketWrapper* SocketWrapper, TORVSocketEvent SocketEvent) {
    Event(SocketWrapper, SocketEvent);
  });
  Wrapper.SetOnErrorEvent(
      [this](TORVBaseObject*, TORVSocketWrapper* SocketWrapper, TORVSocketError Error, int32_t& ErrorCode) {
        this->Error(SocketWrapper, Error, ErrorCode);
      });
}

void TORVCustomSocket::Event(TORVSocketWrapper* SocketWrapper, TORVSocketEvent SocketEvent) {
  const TORVSocketNotifyEvent* Handler = nullptr;
  switch (SocketEvent) {
    case seConnecting:
      Handler = &FOnConnecting;
      break;
    case seConnect:
      // FOpened follows the wrapper's events and changes before the user's handler runs, so the
      // handler sees the new state and CheckClosed already applies to it.
      FOpened = true;
      Handler = &FOnConnect;
      break;
    case seDisconnect:
      FOpened = false;
      Handler = &FOnDisconnect;
      break;
    case seListen:
      FOpened = true;
      Handler = &FOnListen;
      break;
    case seAccept:
      Handler = &FOnAccept;
      break;
  }
  if (Handler != nullptr && *Handler) (*Handler)(this, SocketWrapper);
}

void TORVCustomSocket::Error(TORVSocketWrapper* SocketWrapper, TORVSocketError Error, int32_t& ErrorCode) {
  if (FOnError) FOnError(this, SocketWrapper, Error, ErrorCode);
}

TORVClientSocket::TORVClientSocket() : FClientSocketWrapper(std::make_unique<TORVClientSocketWrapper>()) {
  Attach(*FClientSocketWrapper);
}

TORVClientSocket::~TORVClientSocket() {
  // Cleared without closing first, so the wrapper closes its socket in its own destructor and
  // OnDisconnect is not raised.
  FClientSocketWrapper->SetOnSocketEvent(nullptr);
  FClientSocketWrapper->SetOnErrorEvent(nullptr);
}

void TORVClientSocket::DoOpen(bool Value, bool NoDelay) {
  if (Value == FClientSocketWrapper->GetConnected()) return;
  if (!Value) {
    FClientSocketWrapper->Disconnect();
    return;
  }
  FClientSocketWrapper->Open(FHost, FAddress, FService, FPort, FConnectTimeout, NoDelay);
}

TORVServerSocket::TORVServerSocket() : FServerSocketWrapper(std::make_unique<TORVServerSocketWrapper>()) {
  FServerSocketWrapper->SetThreadCacheSize(DefaultThreadCacheSize);
  Attach(*FServerSocketWrapper);
}

TORVServerSocket::~TORVServerSocket() {
  try {
    // Stops the server while the handlers are still attached, so OnDisconnect runs and no thread
    // is left that could call them once they are cleared.
    FServerSocketWrapper->Disconnect();
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
  FServerSocketWrapper->SetOnSocketEvent(nullptr);
  FServerSocketWrapper->SetOnErrorEvent(nullptr);
}

void TORVServerSocket::SetMaxNumThreads(int32_t Value) {
  if (Value == FServerSocketWrapper->GetMaxNumThreads()) return;
  // The thread table gets its size when listening starts, so a new limit could not take effect on
  // an open server.
  CheckClosed();
  FServerSocketWrapper->SetMaxNumThreads(Value);
}

void TORVServerSocket::DoOpen(bool Value, bool NoDelay) {
  if (Value == FServerSocketWrapper->GetConnected()) return;
  if (!Value) {
    FServerSocketWrapper->Disconnect();
    return;
  }
  // The empty name leaves FHost unused: a server binds to FAddress, or to every interface if that
  // is empty too.
  FServerSocketWrapper->Listen(u"", FAddress, FService, FPort, NoDelay);
}

}  // namespace orv
