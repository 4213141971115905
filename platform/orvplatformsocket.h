// IPv4 TCP sockets: the system calls the socket layer of net/ is built on.
// Every call returns as the system does (-1 on failure, the cause in
// PlatformLastError) after retrying an interrupted call, so that the caller
// decides how to report a failure. Descriptors are close-on-exec, and no call
// ever raises SIGPIPE.
#pragma once

#include <cstdint>

#include "base/orvtype.h"

namespace orv {

using TORVSocketHandle = int32_t;
constexpr TORVSocketHandle ORVInvalidSocket = -1;

// The error code reported for a connect that did not complete in time; the
// system's own code for a time-out is given the same text.
constexpr int32_t ORVSocketTimeoutErrorCode = 10060;

// An IPv4 end point: the address in network byte order, the port in host
// order.
struct TORVSocketAddress {
  uint32_t Address = 0;
  uint16_t Port = 0;
};

// INADDR_ANY, and the address an unparsable text gives (255.255.255.255).
constexpr uint32_t ORVAnyAddress = 0;
constexpr uint32_t ORVNoneAddress = 0xFFFFFFFF;

// A new blocking stream socket; ORVInvalidSocket on failure.
TORVSocketHandle PlatformSocketCreate();
// Releases the descriptor (never retried: Linux frees it even when
// interrupted). 0 or -1.
int32_t PlatformSocketClose(TORVSocketHandle Socket);
// Ends both directions. A thread blocked in poll, recv, send or accept on
// the socket wakes; close alone would wake none of them.
int32_t PlatformSocketShutdown(TORVSocketHandle Socket);

int32_t PlatformSocketSetBlocking(TORVSocketHandle Socket, bool Blocking);
int32_t PlatformSocketSetNoDelay(TORVSocketHandle Socket);
// Lets a listening socket bind over connections in TIME_WAIT; another
// listener on the same port is still refused.
int32_t PlatformSocketSetReuseAddress(TORVSocketHandle Socket);
// How long a blocking recv waits for a byte before it fails with a code
// PlatformSocketWouldBlock recognises: Timeout ms, no limit when 0 or
// negative (a new socket's own setting).
int32_t PlatformSocketSetReceiveTimeout(TORVSocketHandle Socket, int32_t Timeout);
// The pending error of the socket (SO_ERROR) in Error.
int32_t PlatformSocketGetError(TORVSocketHandle Socket, int32_t& Error);

int32_t PlatformSocketBind(TORVSocketHandle Socket, const TORVSocketAddress& Address);
int32_t PlatformSocketListen(TORVSocketHandle Socket, int32_t Backlog);
// Starts a connect; on a non-blocking socket it returns at once (-1 with
// EINPROGRESS while it goes on).
int32_t PlatformSocketConnect(TORVSocketHandle Socket, const TORVSocketAddress& Address);
// True when a non-blocking connect failed only because it goes on.
bool PlatformSocketConnectPending(int32_t ErrorCode);
// One blocking accept; the new (close-on-exec) socket or ORVInvalidSocket.
TORVSocketHandle PlatformSocketAccept(TORVSocketHandle Socket);
// True for errors after which accepting again at once makes sense (a
// connection reset before it was taken, an interrupted call).
bool PlatformSocketAcceptErrorIsTransient(int32_t ErrorCode);

// One send or recv of at most Count bytes; bytes moved, 0 for an orderly
// close (recv), -1 on failure. With DontWait a call that would block fails
// with a code PlatformSocketWouldBlock recognises.
int32_t PlatformSocketSend(TORVSocketHandle Socket, const uint8_t* Buffer, int32_t Count, bool DontWait);
int32_t PlatformSocketReceive(TORVSocketHandle Socket, uint8_t* Buffer, int32_t Count, bool DontWait);
bool PlatformSocketWouldBlock(int32_t ErrorCode);

// Waits up to Timeout ms (a negative Timeout: no limit) until the socket can
// be read (data, an orderly close, an error) or, with ForWrite, written or
// holds an error. 1 ready, 0 time-out, -1 failure.
int32_t PlatformSocketPoll(TORVSocketHandle Socket, bool ForWrite, int32_t Timeout);
// Whether the peer has closed the connection (or shut its sending side), or
// the socket failed or is no longer open, without waiting and without
// taking any byte the peer sent.
bool PlatformSocketPeerClosed(TORVSocketHandle Socket);

int32_t PlatformSocketLocalAddress(TORVSocketHandle Socket, TORVSocketAddress& Address);
int32_t PlatformSocketRemoteAddress(TORVSocketHandle Socket, TORVSocketAddress& Address);

// The first IPv4 address of a host name; ORVAnyAddress (0.0.0.0) when the name is
// unknown.
uint32_t PlatformLookupName(const TORVString& Name);
// The TCP port of a service name or number; 0 when unknown.
int32_t PlatformLookupService(const TORVString& Service);
// The host name of an address; empty when it has none.
TORVString PlatformLookupAddress(uint32_t Address);
// Dotted-decimal text of an address, and back; an unparsable text gives
// ORVNoneAddress.
TORVString PlatformAddressToText(uint32_t Address);
uint32_t PlatformParseAddress(const TORVString& Text);
// The name of this computer on the network; empty when unknown.
TORVString PlatformLocalHostName();

// The system's text for a socket error code (ORVSocketTimeoutErrorCode
// included).
TORVString PlatformSocketErrorMessage(int32_t ErrorCode);

}  // namespace orv
