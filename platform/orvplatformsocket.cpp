/*
 * Turns the system's IPv4 stream-socket and name-lookup calls into functions with plain results,
 * keeping no state of its own between calls. A client creates a socket, connects, and on a
 * non-blocking one asks PlatformSocketConnectPending about the error, polls for writing and reads
 * PlatformSocketGetError. A server binds, listens and accepts; both sides then send and receive.
 * Ports change between host and network order here, while addresses stay in network order
 * throughout. Socket calls that fail leave their cause in errno, so it must be read before another
 * system call replaces it.
 */
#include "platform/orvplatformsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "platform/orvplatformos.h"

namespace orv {

namespace {

// Only the port is swapped: 8080 (0x1F90) is stored as the bytes 1F 90. Swapping the address too
// would reverse it.
sockaddr_in ToSockAddr(const TORVSocketAddress& Address) {
  sockaddr_in Result{};
  Result.sin_family = AF_INET;
  Result.sin_addr.s_addr = Address.Address;
  Result.sin_port = htons(Address.Port);
  return Result;
}

int32_t SetIntOption(TORVSocketHandle Socket, int Level, int Option) {
  int Value = 1;
  return ::setsockopt(Socket, Level, Option, &Value, sizeof Value) == 0 ? 0 : -1;
}

using TNameQuery = int (*)(int, sockaddr*, socklen_t*);

// Address is written only on success, so a failed query leaves the caller's value as it was.
int32_t QueryAddress(TORVSocketHandle Socket, TNameQuery Query, TORVSocketAddress& Address) {
  sockaddr_in Addr{};
  socklen_t Length = sizeof Addr;
  if (Query(Socket, reinterpret_cast<sockaddr*>(&Addr), &Length) != 0) return -1;
  Address.Address = Addr.sin_addr.s_addr;
  Address.Port = ntohs(Addr.sin_port);
  return 0;
}

}  // namespace

TORVSocketHandle PlatformSocketCreate() {
  int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return Socket >= 0 ? Socket : ORVInvalidSocket;
}

// EINTR counts as closed: a second close could hit a descriptor another thread has just opened
// under the same number.
int32_t PlatformSocketClose(TORVSocketHandle Socket) { return ::close(Socket) == 0 || errno == EINTR ? 0 : -1; }

int32_t PlatformSocketShutdown(TORVSocketHandle Socket) { return ::shutdown(Socket, SHUT_RDWR) == 0 ? 0 : -1; }

int32_t PlatformSocketSetBlocking(TORVSocketHandle Socket, bool Blocking) {
  int Flags = ::fcntl(Socket, F_GETFL);
  if (Flags < 0) return -1;
  // Changes this one bit and writes the other status flags back as they were read.
  Flags = Blocking ? (Flags & ~O_NONBLOCK) : (Flags | O_NONBLOCK);
  return ::fcntl(Socket, F_SETFL, Flags) == 0 ? 0 : -1;
}

int32_t PlatformSocketSetNoDelay(TORVSocketHandle Socket) { return SetIntOption(Socket, IPPROTO_TCP, TCP_NODELAY); }

int32_t PlatformSocketSetReuseAddress(TORVSocketHandle Socket) { return SetIntOption(Socket, SOL_SOCKET, SO_REUSEADDR); }

int32_t PlatformSocketSetReceiveTimeout(TORVSocketHandle Socket, int32_t Timeout) {
  // An all-zero timeval means no limit, which is how a Timeout of 0 or less is passed on. 2500 ms
  // becomes 2 s and 500000 us.
  timeval Value{};
  if (Timeout > 0) {
    Value.tv_sec = Timeout / 1000;
    Value.tv_usec = static_cast<suseconds_t>(Timeout % 1000) * 1000;
  }
  return ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &Value, sizeof Value) == 0 ? 0 : -1;
}

int32_t PlatformSocketGetError(TORVSocketHandle Socket, int32_t& Error) {
  int Value = 0;
  socklen_t Length = sizeof Value;
  if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &Value, &Length) != 0) return -1;
  // Reading SO_ERROR also clears it, so a second call gives 0. The return value tells only whether
  // the query worked; a failed connect shows in Error.
  Error = Value;
  return 0;
}

int32_t PlatformSocketBind(TORVSocketHandle Socket, const TORVSocketAddress& Address) {
  sockaddr_in Addr = ToSockAddr(Address);
  return ::bind(Socket, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) == 0 ? 0 : -1;
}

int32_t PlatformSocketListen(TORVSocketHandle Socket, int32_t Backlog) {
  return ::listen(Socket, Backlog) == 0 ? 0 : -1;
}

int32_t PlatformSocketConnect(TORVSocketHandle Socket, const TORVSocketAddress& Address) {
  sockaddr_in Addr = ToSockAddr(Address);
  // An interrupted connect goes on in the background; asking again would
  // report EALREADY, so it is not repeated.
  return ::connect(Socket, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) == 0 ? 0 : -1;
}

bool PlatformSocketConnectPending(int32_t ErrorCode) {
  return ErrorCode == EINPROGRESS || ErrorCode == EINTR || ErrorCode == EAGAIN || ErrorCode == EWOULDBLOCK;
}

TORVSocketHandle PlatformSocketAccept(TORVSocketHandle Socket) {
  for (;;) {
    // On Linux the new socket is blocking even when the listening one is not. Setting
    // close-on-exec in the same call leaves no gap in which another thread's fork and exec could
    // inherit it.
    int Result = ::accept4(Socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (Result >= 0) return Result;
    if (errno != EINTR) return ORVInvalidSocket;
  }
}

bool PlatformSocketAcceptErrorIsTransient(int32_t ErrorCode) {
  // Running out of descriptors (EMFILE) is not among these: accepting again at once would fail the
  // same way and spin.
  return ErrorCode == EINTR || ErrorCode == ECONNABORTED || ErrorCode == EAGAIN || ErrorCode == EWOULDBLOCK;
}

int32_t PlatformSocketSend(TORVSocketHandle Socket, const uint8_t* Buffer, int32_t Count, bool DontWait) {
  // Without MSG_NOSIGNAL, sending on a broken connection would raise SIGPIPE, which by default
  // ends the process. MSG_DONTWAIT affects this call alone, not the socket's mode.
  const int Flags = MSG_NOSIGNAL | (DontWait ? MSG_DONTWAIT : 0);
  for (;;) {
    ssize_t Result = ::send(Socket, Buffer, static_cast<size_t>(Count), Flags);
    // This may be less than Count; the caller sends the rest.
    if (Result >= 0) return static_cast<int32_t>(Result);
    if (errno != EINTR) return -1;
  }
}

int32_t PlatformSocketReceive(TORVSocketHandle Socket, uint8_t* Buffer, int32_t Count, bool DontWait) {
  const int Flags = DontWait ? MSG_DONTWAIT : 0;
  for (;;) {
    // Repeating is harmless: recv reports EINTR only when it has taken no byte yet.
    ssize_t Result = ::recv(Socket, Buffer, static_cast<size_t>(Count), Flags);
    if (Result >= 0) return static_cast<int32_t>(Result);
    if (errno != EINTR) return -1;
  }
}

bool PlatformSocketWouldBlock(int32_t ErrorCode) { return ErrorCode == EAGAIN || ErrorCode == EWOULDBLOCK; }

int32_t PlatformSocketPoll(TORVSocketHandle Socket, bool ForWrite, int32_t Timeout) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, on a clock that setting the system time does not move, so that repeated signals
  // cannot stretch the wait. With a negative Timeout it goes unused.
  const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(Timeout < 0 ? 0 : Timeout);
  pollfd Entry{};
  Entry.fd = Socket;
  Entry.events = ForWrite ? POLLOUT : POLLIN;
  int Wait = Timeout;
  for (;;) {
    Entry.revents = 0;
    int Result = ::poll(&Entry, 1, Wait);
    // Also reached for POLLERR, POLLHUP and POLLNVAL, which poll reports unasked; the caller's
    // next call on the socket shows the error.
    if (Result > 0) return 1;
    if (Result == 0) return 0;
    if (errno != EINTR) return -1;
    if (Timeout >= 0) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      // With a Timeout of 1000 interrupted after 300 ms, about 700 remain. Once the deadline has
      // passed, 0 makes one last check without waiting; a negative value would wait for ever.
      Wait = Left > 0 ? static_cast<int>(Left) : 0;
    }
  }
}

bool PlatformSocketPeerClosed(TORVSocketHandle Socket) {
  pollfd Entry{};
  Entry.fd = Socket;
  // POLLRDHUP must be asked for. POLLIN is left out, so unread data alone does not make the poll
  // report anything.
  Entry.events = POLLRDHUP;
  for (;;) {
    Entry.revents = 0;
    const int Result = ::poll(&Entry, 1, 0);
    if (Result > 0) return (Entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (Result == 0) return false;
    // A poll that fails outright counts as closed.
    if (errno != EINTR) return true;
  }
}

// After a bind to port 0 this tells which port the system chose.
int32_t PlatformSocketLocalAddress(TORVSocketHandle Socket, TORVSocketAddress& Address) {
  return QueryAddress(Socket, ::getsockname, Address);
}

int32_t PlatformSocketRemoteAddress(TORVSocketHandle Socket, TORVSocketAddress& Address) {
  return QueryAddress(Socket, ::getpeername, Address);
}

uint32_t PlatformLookupName(const TORVString& Name) {
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  // Without a socket type the resolver would list the same address once for each type.
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* List = nullptr;
  if (::getaddrinfo(StringToUtf8(Name).c_str(), nullptr, &Hints, &List) != 0 || List == nullptr) return ORVAnyAddress;
  uint32_t Result = ORVAnyAddress;
  for (addrinfo* Item = List; Item != nullptr; Item = Item->ai_next) {
    if (Item->ai_family == AF_INET && Item->ai_addr != nullptr) {
      sockaddr_in Addr{};
      // Copied out because the list is freed before the return.
      std::memcpy(&Addr, Item->ai_addr, sizeof Addr);
      Result = Addr.sin_addr.s_addr;
      break;
    }
  }
  ::freeaddrinfo(List);
  return Result;
}

int32_t PlatformLookupService(const TORVString& Service) {
  std::string Text = StringToUtf8(Service);
  servent Entry{};
  servent* Found = nullptr;
  std::vector<char> Buffer(4096);
  // The reentrant form keeps its strings in Buffer, so threads can look up services at the same
  // time. An entry too large for it gives 0, like an unknown name.
  if (::getservbyname_r(Text.c_str(), "tcp", &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found != nullptr)
    return ntohs(static_cast<uint16_t>(Found->s_port));
  return 0;
}

TORVString PlatformLookupAddress(uint32_t Address) {
  sockaddr_in Addr = ToSockAddr({Address, 0});
  char Host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise its dotted text would come back as
  // if it were a name.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr, Host, sizeof Host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return {};
  return Utf8ToString(Host);
}

TORVString PlatformAddressToText(uint32_t Address) {
  in_addr Addr{};
  Addr.s_addr = Address;
  char Text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &Addr, Text, sizeof Text) == nullptr) return {};
  return Utf8ToString(Text);
}

uint32_t PlatformParseAddress(const TORVString& Text) {
  in_addr Addr{};
  if (::inet_pton(AF_INET, StringToUtf8(Text).c_str(), &Addr) != 1) return ORVNoneAddress;
  return Addr.s_addr;
}

TORVString PlatformLocalHostName() {
  char Name[256] = {};
  // The last byte is held back and stays zero, so that a name cut short is still terminated.
  if (::gethostname(Name, sizeof Name - 1) != 0) return {};
  return Utf8ToString(Name);
}

TORVString PlatformSocketErrorMessage(int32_t ErrorCode) {
  // ORVSocketTimeoutErrorCode is not a code Linux knows, so it borrows the text of ETIMEDOUT.
  return PlatformErrorMessage(ErrorCode == ORVSocketTimeoutErrorCode ? ETIMEDOUT : ErrorCode);
}

}  // namespace orv
