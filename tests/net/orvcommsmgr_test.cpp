/*
 * Exercises the message transport from both ends: how a message is framed, compressed, encrypted
 * and traced, and how a receiver copes with damaged, slow or oversized input. Some tests pass a
 * finished write stream straight into another end's read stream, while others send bytes over a
 * connected client and server pair. A request is taken from a transport, written between
 * StartWriting and FinishWriting or filled by a receive, and then handed back to the same
 * transport with PutRequest. Tests of refusals build raw bytes with the wire helpers, because a
 * normal writer would not produce them. Sizes follow one rule throughout: a 32-byte header plus
 * the body, padded up to a multiple of 8.
 */
#include "net/orvcommsmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvcompressmgr.h"
#include "core/orvstream.h"
#include "platform/orvplatformtime.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using test::TWireEnd;
using test::TWireLoopback;
using test::WireHeader;
using test::WireMessage;

// The same Size and Seed give the same bytes on each call, since the generator's sequence is fixed
// by the standard. Tests rely on this when they call it again for the expected body instead of
// keeping the one they sent. A Size of 0 gives an empty array, whose data pointer must not be
// counted on.
TORVBytes Pattern(int32_t Size, uint32_t Seed = 1) {
  TORVBytes Bytes(static_cast<size_t>(Size));
  std::mt19937 Random(Seed);
  // Text-like bytes: compressible, yet not a single run.
  for (auto& Byte : Bytes) Byte = static_cast<uint8_t>('a' + Random() % 6);
  return Bytes;
}

// Reads four bytes as a little-endian number, starting from the highest byte so that each step
// shifts the earlier ones up: 30 00 00 00 in hex gives 48. The sum is kept unsigned so that a set
// top bit shifts without signed overflow, and is cast only at the end.
int32_t HeaderField(const TORVBytes& Message, int32_t Offset) {
  uint32_t Value = 0;
  for (int I = 3; I >= 0; --I) Value = (Value << 8) | Message[static_cast<size_t>(Offset + I)];
  return static_cast<int32_t>(Value);
}

// Writes a message on one end's request and reads it back through another
// end's read stream, as if it had crossed the wire.
struct TCodec {
  TWireEnd Writer;
  TWireEnd Reader;

  // ReadHeader has to come before StartReading, which works on the sizes and codes the header
  // supplied. The returned request belongs to the Reader's transport, so the caller must put it
  // back there and not to the Writer's.
  TORVCommsRequest* Cross(TORVCommsRequest& Written) {
    TORVCommsRequest* Read = Reader.Transport().GetNewRequest();
    Read->GetReadStream().Assign(Written.GetWriteStream());
    Read->GetReadStream().ReadHeader();
    Read->StartReading();
    return Read;
  }
};

TEST(CommsManager, CompressionCodeFollowsTheBodySizeAndTheAskedLevel) {
  struct TCase {
    int32_t Asked;
    int32_t BodySize;
    int32_t Code;
  };
  // The code holds two levels when the one applied differs from the one asked: asked times 10 plus
  // applied. Bodies up to 16 bytes are not compressed, those up to 1024 get level 1, and larger
  // ones get the level asked. So level 6 gives 60 at 16 bytes, 61 at 17 and plain 6 at 1025. Level
  // 1 at 17 bytes is plain 1, as both levels agree.
  const TCase Cases[] = {
      {6, 16, 60}, {6, 17, 61}, {6, 1024, 61}, {6, 1025, 6}, {1, 16, 10}, {1, 17, 1},
      {9, 2000, 9}, {0, 5000, 0}, {2, 0, 20}, {2, 600, 21},
  };
  TCodec Codec;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "asked " << Case.Asked << ", body " << Case.BodySize);
    TORVCommsRequest* Request = Codec.Writer.Transport().GetNewRequest();
    Request->SetCompression(Case.Asked);
    Request->StartWriting(fcPingServer);
    const TORVBytes Body = Pattern(Case.BodySize);
    // The zero-length row skips the write, so that FinishWriting is also tried on a message that
    // has nothing but its header.
    if (!Body.empty()) Request->GetStream().Write(Body.data(), Case.BodySize);
    Request->FinishWriting();
    TORVCommsMemoryStream& Written = Request->GetWriteStream();
    EXPECT_EQ(Written.GetCompression(), Case.Code);
    EXPECT_EQ(Written.GetAlignedSize() % 8, 0);
    EXPECT_EQ(Written.GetSize(), Written.GetAlignedSize());
    // An uncompressed body travels as it stands.
    if (Case.Code % 10 == 0) {
      EXPECT_EQ(Written.GetUnalignedSize(), 32 + Case.BodySize);
    }
    TORVCommsRequest* Read = Codec.Cross(*Request);
    EXPECT_EQ(TWireEnd::Body(*Read), Body);
    // After StartReading the position is the first body byte, and taking the body with the helper
    // must leave it there.
    EXPECT_EQ(Read->GetStream().GetPosition(), ORVCommsHeaderSize);
    Codec.Reader.Transport().PutRequest(Read);
    Codec.Writer.Transport().PutRequest(Request);
  }
}

TEST(CommsManager, AdaptiveCompressionAnswersAtTheLevelThePeerAsked) {
  // Asked and BodySize make a writer produce Received; a negative Asked
  // stands for a header written by hand with an empty body.
  struct TCase {
    int32_t Asked;
    int32_t BodySize;
    int32_t Received;
    int32_t Reply;
  };
  // The reply takes the level the peer asked for, not the one it applied: 61 and 60 both give 6,
  // and 10 gives 1. Codes that fit no level, here -3 and 250, fall back to 0 instead of being
  // used.
  const TCase Cases[] = {{6, 100, 61, 6}, {6, 10, 60, 6}, {6, 2000, 6, 6}, {1, 10, 10, 1},
                         {0, 2000, 0, 0}, {-1, 0, -3, 0}, {-1, 0, 250, 0}};
  TCodec Codec;
  Codec.Reader.Transport().SetAdaptiveCompression(true);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Received);
    TORVCommsRequest* Request = Codec.Reader.Transport().GetNewRequest();
    TORVCommsMemoryStream& Stream = Request->GetReadStream();
    if (Case.Asked < 0) {
      Stream.Reset();
      const TORVBytes Header =
          WireHeader(Codec.Reader.Settings().GetSignatureDigest(), 32, 32, Case.Received, fcPingServer);
      // Only a header is laid down, with both sizes at 32, so StartReading finds no body to
      // inflate whatever the compression code says.
      std::memcpy(Stream.GetMemory(), Header.data(), Header.size());
    } else {
      TORVCommsRequest* Written = Codec.Writer.Transport().GetNewRequest();
      Written->SetCompression(Case.Asked);
      Written->StartWriting(fcPingServer);
      const TORVBytes Body = Pattern(Case.BodySize);
      Written->GetStream().Write(Body.data(), Case.BodySize);
      Written->FinishWriting();
      // Guards the table itself: if the writer chose another code, the reply checked below would
      // answer a different question from the one in the row.
      ASSERT_EQ(Written->GetWriteStream().GetCompression(), Case.Received);
      Stream.Assign(Written->GetWriteStream());
      Codec.Writer.Transport().PutRequest(Written);
    }
    Stream.ReadHeader();
    Request->StartReading();
    EXPECT_EQ(Request->GetCompression(), Case.Reply);
    Request->StartWriting(0);
    // At 2000 bytes the reply is above the 1024 limit, so the level asked is applied and the
    // written code equals it. A short reply would carry a two-digit code such as 61, and the
    // comparison below would fail.
    const TORVBytes Reply = Pattern(2000);
    Request->GetStream().Write(Reply.data(), static_cast<int32_t>(Reply.size()));
    Request->FinishWriting();
    EXPECT_EQ(Request->GetWriteStream().GetCompression(), Case.Reply);
    Codec.Reader.Transport().PutRequest(Request);
  }
  // Without adaptive compression a request keeps the manager's level.
  TCodec Plain;
  // The level has to be set before GetNewRequest, because the request is checked right after it is
  // handed out.
  Plain.Reader.Transport().SetCompression(3);
  TORVCommsRequest* Request = Plain.Reader.Transport().GetNewRequest();
  EXPECT_EQ(Request->GetCompression(), 3);
  Plain.Reader.Transport().PutRequest(Request);
}

// Pins the exact bytes on the wire, so a change of layout, byte order or signature digest shows
// here even if writer and reader change together and still understand each other.
TEST(CommsManager, GoldenBytesOfAnEmptyPingAndOfAPaddedBody) {
  const TORVBytes Empty = WireMessage(fcPingServer, {}, 0, false);
  const TORVBytes Golden = {0x5B, 0x21, 0x94, 0xB8, 0xBD, 0x21, 0xE5, 0xD7, 0x0D, 0x4C, 0xA0,
                            0x11, 0x31, 0x48, 0x65, 0x4F, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x03, 0x00, 0x00};
  EXPECT_EQ(Empty, Golden);
  // An empty body is not encrypted, even on an encrypted connection.
  EXPECT_EQ(WireMessage(fcPingServer, {}, 0, true), Golden);

  // 32 header bytes and 13 of body make 45, the unaligned size; rounding up to a multiple of 8
  // gives 48, the aligned size. The receiver needs both, one to know how much to read and the
  // other to drop the 3 padding bytes.
  const TORVBytes Body = Pattern(13);
  const TORVBytes Padded = WireMessage(fcPingServer, Body, 0, false);
  ASSERT_EQ(Padded.size(), 48u);
  EXPECT_EQ(HeaderField(Padded, ORVCommsAlignedSizeOffset), 48);
  EXPECT_EQ(HeaderField(Padded, ORVCommsUnalignedSizeOffset), 45);
  EXPECT_EQ(TORVBytes(Padded.begin() + 32, Padded.begin() + 45), Body);

  TWireLoopback Pair;
  Pair.Client.SendRaw(Padded);
  TORVCommsRequest* Request = Pair.Server.Receive();
  ASSERT_NE(Request, nullptr);
  EXPECT_EQ(Request->GetStream().GetCode(), fcPingServer);
  EXPECT_EQ(TWireEnd::Body(*Request), Body);
  Pair.Server.Transport().PutRequest(Request);
}

TEST(CommsManager, EncryptionFollowsTheConnectionAndTheLoginCodes) {
  struct TCase {
    int32_t Code;
    bool Encrypted;
    bool Initializing;
    bool Ciphered;
  };
  // Login codes are ciphered even on an unencrypted connection, while other codes follow the
  // connection's setting. A connection still being initialized sends in the clear although it is
  // marked encrypted, and this also overrides the login codes, as the second fcLoginToSession row
  // shows.
  const TCase Cases[] = {
      {fcLoginToSession, false, false, true},       {fcLoginCallback, false, false, true},
      {fcLoginCallbackResponse, false, false, true}, {fcConnectSession, true, true, false},
      {fcLoginToSession, true, true, false},         {fcPingServer, false, false, false},
      {fcPingServer, true, false, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "code " << Case.Code << ", encrypted " << Case.Encrypted);
    TWireLoopback Pair;
    // Both ends need the same settings, since the reader decides from its own connection state
    // whether the body must be deciphered.
    for (TWireEnd* End : {&Pair.Client, &Pair.Server}) {
      End->Transport().SetEncrypted(Case.Encrypted);
      End->Transport().SetInitializingConnection(Case.Initializing);
    }
    const TORVBytes Body = Pattern(40, static_cast<uint32_t>(Case.Code));
    TORVCommsRequest* Request = Pair.Client.Transport().GetNewRequest();
    Request->StartWriting(Case.Code);
    Request->GetStream().Write(Body.data(), 40);
    Request->FinishWriting();
    TORVCommsMemoryStream& Wire = Request->GetWriteStream();
    // Looks at the bytes just past the 32-byte header. This tells ciphered from plain only because
    // the request is not compressed; a compressed body would differ from the original in the clear
    // rows too.
    const bool Plain = std::memcmp(Wire.GetMemory() + 32, Body.data(), Body.size()) == 0;
    EXPECT_EQ(!Plain, Case.Ciphered);
    Pair.Client.Transport().Send(*Request);
    Pair.Client.Transport().PutRequest(Request);
    TORVCommsRequest* Read = Pair.Server.Receive();
    ASSERT_NE(Read, nullptr);
    EXPECT_EQ(TWireEnd::Body(*Read), Body);
    Pair.Server.Transport().PutRequest(Read);
  }
}

// A request is read once but may be answered several times, first with callbacks and then with the
// reply. Each StartWriting puts a new code in the write stream, so the traces must keep the code
// that was read as FunctionCode and report the written one as ResultCode.
TEST(CommsManager, TraceReplyAfterACallbackKeepsTheRequestCode) {
  TCodec Codec;
  test::TTestCommsManager& Transport = Codec.Reader.Transport();
  TORVCommsRequest* Request = Transport.GetNewRequest();
  TORVCommsRequest* Sent = Codec.Writer.Transport().GetNewRequest();
  Sent->StartWriting(fcOpenDatabase);
  Sent->GetStream().WriteInteger(7);
  Sent->FinishWriting();
  Request->GetReadStream().Assign(Sent->GetWriteStream());
  Request->GetReadStream().ReadHeader();
  Request->StartReading();
  Transport.TraceRequest(*Request, u"Handle: 7");
  // A callback goes out inside the request, then the reply.
  Request->StartWriting(fcProgressCallback);
  Request->FinishWriting();
  Transport.TraceReply(*Request, 3, u"");
  Request->StartWriting(0);
  Request->FinishWriting();
  Transport.TraceReply(*Request, 9, u"done");
  // Stops the test if a trace is missing, as the lines below index the list directly. The three
  // entries are the request, the callback and the final reply, in the order they were traced.
  ASSERT_EQ(Transport.Traces.size(), 3u);
  EXPECT_EQ(Transport.Traces[0]->FunctionCode, fcOpenDatabase);
  // A request trace has no outcome yet and carries -1, which keeps it apart from a reply whose
  // result is 0.
  EXPECT_EQ(Transport.Traces[0]->ResultCode, -1);
  EXPECT_EQ(Transport.Traces[0]->Info, u"Handle: 7");
  EXPECT_EQ(Transport.Traces[0]->GetFunctionName(), u"Open Database");
  EXPECT_EQ(Transport.Traces[1]->FunctionCode, fcOpenDatabase);
  EXPECT_EQ(Transport.Traces[1]->ResultCode, fcProgressCallback);
  EXPECT_EQ(Transport.Traces[1]->ResultElapsedTime, 3u);
  EXPECT_EQ(Transport.Traces[2]->FunctionCode, fcOpenDatabase);
  EXPECT_EQ(Transport.Traces[2]->ResultCode, 0);
  EXPECT_EQ(Transport.Traces[2]->Size, 32);
  // Save and Load keep every field; Compare ignores Info.
  TORVMemoryStream Stream(1);
  Transport.Traces[0]->Save(Stream);
  Stream.SetPosition(0);
  TORVCommsTrace Loaded;
  Loaded.Load(Stream);
  EXPECT_TRUE(Loaded.Compare(*Transport.Traces[0]));
  EXPECT_EQ(Loaded.Info, u"Handle: 7");
  Loaded.Info = u"other";
  EXPECT_TRUE(Loaded.Compare(*Transport.Traces[0]));
  Loaded.Size = 1;
  EXPECT_FALSE(Loaded.Compare(*Transport.Traces[0]));
  Transport.PutRequest(Request);
  Codec.Writer.Transport().PutRequest(Sent);
}

TEST(CommsManager, LargeMessagesCrossInChunksWithProgress) {
  TWireLoopback Pair;
  const TORVBytes Body = Pattern(3 * ORVCommsChunkSize + 123);
  // The send runs on its own thread because a message of several chunks may not fit in the socket
  // buffers; on one thread it could wait for a reader that had not started. Joining before the
  // progress list is read also keeps the two threads from touching it at once.
  std::thread Sender([&] { Pair.Client.Send(fcPingServer, Body, 0); });
  TORVCommsRequest* Request = Pair.Server.Receive();
  Sender.join();
  ASSERT_NE(Request, nullptr);
  EXPECT_EQ(TWireEnd::Body(*Request), Body);
  auto& Sent = Pair.Client.Transport().SendProgress;
  ASSERT_GE(Sent.size(), 2u);
  EXPECT_EQ(Sent.front(), std::make_pair(0, 0));
  EXPECT_EQ(Sent.back().second, 100);
  // Progress counts header and padding as well as the body. The tail of 123 plus 32 is 155, and 5
  // more reach 160, the next multiple of 8; this holds because the three chunks are themselves a
  // multiple of 8.
  EXPECT_EQ(Sent.back().first, static_cast<int32_t>(Body.size() + 32 + 5 /* padding */));
  EXPECT_EQ(Pair.Server.Transport().ReceiveProgress.back().second, 100);
  // The next message shrinks the buffer back.
  Pair.Server.Transport().PutRequest(Request);
  Pair.Client.Send(fcPingServer, Pattern(8), 0);
  Request = Pair.Server.Receive();
  ASSERT_NE(Request, nullptr);
  EXPECT_EQ(Request->GetStream().GetCapacity(), TORVCommsMemoryStream::StreamBlockSize);
  Pair.Server.Transport().PutRequest(Request);
}

TEST(CommsManager, FinishWritingRefusesAMessageAboveTheMaximum) {
  TWireEnd End;
  End.Transport().SetMaxMessageSize(1024);
  TORVCommsRequest* Request = End.Transport().GetNewRequest();
  Request->StartWriting(fcPingServer);
  // The body alone is under the limit of 1024, but with the 32-byte header it comes to 1032, so
  // the limit is shown to cover the whole message.
  const TORVBytes Body = Pattern(1000);
  Request->GetStream().Write(Body.data(), 1000);
  try {
    Request->FinishWriting();
    FAIL() << "a message above the maximum was written";
  } catch (const EORVBaseException& E) {
    EXPECT_NE(E.Message().find(u"exceeds the maximum message size"), TORVString::npos);
  }
  // Compressed below the maximum it goes.
  Request->SetCompression(6);
  // StartWriting begins the message afresh, so a request whose FinishWriting was refused can be
  // used again without going back to the transport.
  Request->StartWriting(fcPingServer);
  Request->GetStream().Write(Body.data(), 1000);
  EXPECT_NO_THROW(Request->FinishWriting());
  End.Transport().PutRequest(Request);
}

// Silence before the first byte is not an error: Receive returns normally with a null request and
// clears StayConnected, after asking the time-out handler once. A header that has begun to arrive
// is treated differently and raises an exception.
TEST(CommsManager, ReceiveWithoutDataEndsThroughTheTimeout) {
  TWireLoopback Pair;
  Pair.Server.Transport().SetTimeoutMilliseconds(20);
  TORVCommsRequest* Request = nullptr;
  bool StayConnected = true;
  Pair.Server.Transport().Receive(Request, StayConnected);
  EXPECT_EQ(Request, nullptr);
  EXPECT_FALSE(StayConnected);
  EXPECT_EQ(Pair.Server.Transport().Timeouts, 1);
}

// Each hostile stream goes to a fresh connection; the receiver raises the
// named text and holds no buffer beyond what arrived.
TEST(CommsManager, HostileHeadersAreRefusedWithTheirTexts) {
  TORVDigest Default;
  {
    TWireEnd End;
    Default.Assign(End.Settings().GetDefaultSignatureDigest());
  }
  TORVDigest Stranger;
  Stranger.SetAsString(u"another signature");
  const TORVBytes Body = Pattern(24);
  // Takes the two sizes as given and does not derive them from the body, so that a header can lie.
  // The truthful value for the 24-byte body is 56 for both.
  auto Message = [&](const TORVDigest& Signature, int32_t Aligned, int32_t Unaligned) {
    TORVBytes Bytes = WireHeader(Signature, Aligned, Unaligned, 0, fcPingServer);
    Bytes.insert(Bytes.end(), Body.begin(), Body.end());
    return Bytes;
  };
  const TORVBytes Whole = Message(Default, 56, 56);
  struct TCase {
    const char* Name;
    TORVBytes Bytes;
    const char16_t* Error;  // nil: received whole
    bool CloseAfter = true;
  };
  // The size rows sit just outside the accepted range: 24 is less than a header, 31 is one below
  // it, and 57 is one above the aligned size. 2,147,483,616 is still a positive 32-bit number and
  // a multiple of 8, so its magnitude is what gets it refused. In the two closing rows the header
  // or body promised is longer than what was sent.
  const std::vector<TCase> Cases = {
      {"default signature at a peer with another", Message(Default, 56, 56), nullptr},
      {"unknown digest", Message(Stranger, 56, 56), ORV_STREAM_SIGNATURE_INVALID_MSG},
      {"aligned 24", Message(Default, 24, 24), ORV_STREAM_SIZE_INVALID_MSG},
      {"aligned 2,147,483,616", Message(Default, static_cast<int32_t>(2147483616u), 56), ORV_STREAM_SIZE_INVALID_MSG},
      {"aligned above the maximum", Message(Default, ORVMaxMessageSize + 8, 56), ORV_STREAM_SIZE_INVALID_MSG},
      {"unaligned 31", Message(Default, 56, 31), ORV_STREAM_SIZE_INVALID_MSG},
      {"unaligned above aligned", Message(Default, 56, 57), ORV_STREAM_SIZE_INVALID_MSG},
      {"peer closes mid-body", Message(Default, 120, 120), ORV_STREAM_RECEIVE_MSG},
      {"peer closes mid-header", TORVBytes(Whole.begin(), Whole.begin() + 16), ORV_STREAM_SIGNATURE_MISSING_MSG},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWireLoopback Pair;
    // With a signature of its own the server still accepts the default digest, which the first row
    // shows, but not a third one.
    Pair.Server.Settings().SetSignature(u"a signature of this server");
    Pair.Client.SendRaw(Case.Bytes);
    if (Case.CloseAfter) Pair.Client.Close();
    try {
      TORVCommsRequest* Request = Pair.Server.Receive();
      // Reaching this line means nothing was thrown, which is right only for the row without an
      // error text.
      EXPECT_EQ(Case.Error, nullptr) << "received";
      if (Request != nullptr) {
        EXPECT_EQ(TWireEnd::Body(*Request), Body);
        Pair.Server.Transport().PutRequest(Request);
      }
    } catch (const EORVBaseException& E) {
      ASSERT_NE(Case.Error, nullptr) << StringToUtf8(E.Message());
      EXPECT_EQ(E.Message(), Case.Error);
    }
    EXPECT_LE(Pair.Server.Transport().GetLargestReceiveBuffer(), 64 * 1024);
  }
}

TEST(CommsManager, HeaderArrivingByteByByteIsReceived) {
  TWireLoopback Pair;
  const TORVBytes Body = Pattern(13);
  const TORVBytes Bytes = WireMessage(fcPingServer, Body, 0, false);
  std::thread Sender([&] {
    for (size_t I = 0; I < Bytes.size(); ++I) {
      Pair.Client.SendRaw(TORVBytes{Bytes[I]});
      // The pauses cover just the 32 header bytes, which makes it likely that the receiver sees
      // the header in many small reads and has to gather them before it can check a signature or
      // size.
      if (I < 32) Sleep(3);
    }
  });
  TORVCommsRequest* Request = Pair.Server.Receive();
  Sender.join();
  ASSERT_NE(Request, nullptr);
  EXPECT_EQ(TWireEnd::Body(*Request), Body);
  Pair.Server.Transport().PutRequest(Request);
}

// A peer may send its next messages before it reads a reply: messages
// that come in one piece, larger or smaller than one read takes, and one
// cut at every place the reads could meet, each arrive whole and in order,
// and a message after them still waits for its bytes.
TEST(CommsManager, MessagesSentBackToBackArriveWholeAndInOrder) {
  TWireLoopback Pair;
  // The lengths mix an empty body, tiny ones and one that with its header exceeds a single
  // read-ahead, so one read may hold several messages or only part of one. Different seeds keep
  // the contents apart.
  const std::vector<TORVBytes> Bodies = {Pattern(1, 1), {}, Pattern(40, 2), Pattern(ORVCommsReadAhead, 3),
                                         Pattern(ORVCommsReadAhead - 48, 4), Pattern(3, 5), Pattern(700, 6)};
  TORVBytes Stream;
  for (size_t I = 0; I < Bodies.size(); ++I) {
    // The function code is raised by the message's index, which lets the receiving loop detect a
    // swapped, lost or repeated message even when a body is empty.
    const TORVBytes Message = WireMessage(fcPingServer + static_cast<int32_t>(I), Bodies[I], 0, false);
    Stream.insert(Stream.end(), Message.begin(), Message.end());
  }
  // The first cut sends the stream in one piece, 5 splits the first header, and the last two fall
  // a little before and after the read-ahead size. Bytes read beyond one message must be kept for
  // the next Receive.
  for (const size_t Cut : {Stream.size(), size_t{5}, size_t{ORVCommsReadAhead - 3}, size_t{ORVCommsReadAhead + 17}}) {
    SCOPED_TRACE(Cut);
    std::thread Sender([&] {
      Pair.Client.SendRaw(TORVBytes(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(Cut)));
      Sleep(5);
      if (Cut < Stream.size())
        Pair.Client.SendRaw(TORVBytes(Stream.begin() + static_cast<std::ptrdiff_t>(Cut), Stream.end()));
    });
    for (size_t I = 0; I < Bodies.size(); ++I) {
      TORVCommsRequest* Request = Pair.Server.Receive();
      ASSERT_NE(Request, nullptr) << I;
      EXPECT_EQ(Request->GetStream().GetCode(), fcPingServer + static_cast<int32_t>(I));
      EXPECT_EQ(TWireEnd::Body(*Request), Bodies[I]) << I;
      Pair.Server.Transport().PutRequest(Request);
    }
    Sender.join();
  }
  // By now the stream has been used up, so Receive must wait for new bytes. If it still counted
  // something as read ahead, it would return a stale message or fail before this one is sent.
  std::thread Late([&] {
    Sleep(20);
    Pair.Client.Send(fcPingServer, Pattern(9, 7), 0);
  });
  TORVCommsRequest* Request = Pair.Server.Receive();
  Late.join();
  ASSERT_NE(Request, nullptr);
  EXPECT_EQ(TWireEnd::Body(*Request), Pattern(9, 7));
  Pair.Server.Transport().PutRequest(Request);
}

// 20 of the 32 header bytes arrive and then nothing. The time-out handler is asked once, as with
// plain silence, but the header already begun turns the outcome into an exception instead of a
// null request.
TEST(CommsManager, HeaderCutShortByATimeoutIsAMissingSignature) {
  TWireLoopback Pair;
  Pair.Server.Transport().SetTimeoutMilliseconds(50);
  const TORVBytes Bytes = WireMessage(fcPingServer, {}, 0, false);
  Pair.Client.SendRaw(TORVBytes(Bytes.begin(), Bytes.begin() + 20));
  try {
    TORVCommsRequest* Request = Pair.Server.Receive();
    Pair.Server.Transport().PutRequest(Request);
    FAIL() << "a partial header was received";
  } catch (const EORVBaseException& E) {
    EXPECT_EQ(E.Message(), ORV_STREAM_SIGNATURE_MISSING_MSG);
  }
  EXPECT_EQ(Pair.Server.Transport().Timeouts, 1);
}

TEST(CommsManager, DeclaredSizeFollowedByNothingAllocatesNoSuchBuffer) {
  TWireLoopback Pair;
  Pair.Server.Transport().SetTimeoutMilliseconds(50);
  // The declared 200,000,000 bytes must pass the header checks, since a refusal would throw out of
  // Receive and fail the test. Only 132 bytes are sent, so the buffer may grow with what arrives
  // but not to the declared size; the bound below is 1 MiB.
  TORVBytes Bytes = WireHeader(Pair.Client.Settings().GetSignatureDigest(), 200000000, 200000000, 0, fcPingServer);
  Bytes.resize(Bytes.size() + 100, 0x41);
  Pair.Client.SendRaw(Bytes);
  TORVCommsRequest* Request = nullptr;
  bool StayConnected = true;
  Pair.Server.Transport().Receive(Request, StayConnected);
  EXPECT_EQ(Request, nullptr);
  EXPECT_FALSE(StayConnected);
  EXPECT_LE(Pair.Server.Transport().GetLargestReceiveBuffer(), 1 << 20);
}

TEST(CommsManager, DeflateBombIsRefusedWithTheDecompressionError) {
  TWireLoopback Pair;
  Pair.Server.Transport().SetMaxMessageSize(64 * 1024);
  // About 1 KB of deflate that inflates to a megabyte.
  TORVBytes Zeros(1 << 20, 0);
  // The writer's own limit must allow the megabyte body, or FinishWriting could refuse it before
  // anything is sent. The receiver's limit of 64 KiB lets the small compressed message in, so the
  // refusal has to come from the inflated size.
  Pair.Client.Transport().SetMaxMessageSize(ORVMaxMessageSize);
  Pair.Client.Send(fcPingServer, Zeros, 9);
  try {
    TORVCommsRequest* Request = Pair.Server.Receive();
    Pair.Server.Transport().PutRequest(Request);
    FAIL() << "the bomb was inflated";
  } catch (const EORVException& E) {
    EXPECT_EQ(E.ErrorCode(), ORV_DECOMPRESS_ERROR.Code);
  }
  EXPECT_LE(Pair.Server.Transport().GetLargestReceiveBuffer(), 64 * 1024);
}

// Valid messages of every compression and encryption mode, damaged at
// random, reach a receiver on fresh connections: each is received whole or
// refused with one of the transport's texts or a compression error; never
// a crash, a read outside the bytes received or a buffer above the maximum.
TEST(CommsManager, DamagedMessagesAreReceivedOrRefusedCleanly) {
  const uint32_t Seed = test::TestSeed(96075);
  std::mt19937 Random(Seed);
  const std::u16string Texts[] = {ORV_STREAM_SIGNATURE_MISSING_MSG, ORV_STREAM_SIGNATURE_INVALID_MSG,
                                  ORV_STREAM_SIZE_INVALID_MSG, ORV_STREAM_RECEIVE_MSG};
  const int32_t Maximum = 256 * 1024;
  for (int Round = 0; Round < 150; ++Round) {
    SCOPED_TRACE(testing::Message() << "seed " << Seed << ", round " << Round);
    const int32_t Level = std::vector<int32_t>{0, 1, 6, 9}[Random() % 4];
    const bool Encrypted = Random() % 2 == 0;
    // About a third of the rounds use a login code, whose body is ciphered even when the
    // connection is not encrypted, so damage to ciphered data is tried in both modes.
    const int32_t Code = Random() % 3 == 0 ? fcLoginToSession : fcPingServer;
    const int32_t Size = static_cast<int32_t>(Random() % 3000);
    TORVBytes Bytes = WireMessage(Code, Pattern(Size, Random()), Level, Encrypted);
    switch (Random() % 3) {
      case 0:
        // Changes one to four bytes. The value XORed in runs from 1 to 255 and is never 0, so each
        // step does alter the byte it picks.
        for (int Flip = 1 + static_cast<int>(Random() % 4); Flip > 0; --Flip)
          Bytes[Random() % Bytes.size()] ^= static_cast<uint8_t>(1 + Random() % 255);
        break;
      case 1:
        // The new length is below the old one and may be 0, in which case the receiver sees a
        // connection that closes without a byte.
        Bytes.resize(Random() % Bytes.size());
        break;
      default: {
        const size_t From = Random() % Bytes.size();
        // Repeats a run of 1 to 64 bytes in place. From is below the size, so at least one byte is
        // left and the modulus cannot be 0. The run is copied first because inserting a vector's
        // own range into itself is not allowed.
        const size_t Length = 1 + Random() % std::min<size_t>(64, Bytes.size() - From);
        TORVBytes Copy(Bytes.begin() + static_cast<std::ptrdiff_t>(From),
                       Bytes.begin() + static_cast<std::ptrdiff_t>(From + Length));
        Bytes.insert(Bytes.begin() + static_cast<std::ptrdiff_t>(From), Copy.begin(), Copy.end());
      }
    }
    TWireLoopback Pair;
    // Only the server is configured, because the client sends ready-made bytes that its own
    // transport does not encrypt or check.
    Pair.Server.Transport().SetEncrypted(Encrypted);
    Pair.Server.Transport().SetMaxMessageSize(Maximum);
    Pair.Server.Transport().SetTimeoutMilliseconds(200);
    Pair.Client.SendRaw(Bytes);
    Pair.Client.Close();
    try {
      TORVCommsRequest* Request = Pair.Server.Receive();
      if (Request != nullptr) {
        EXPECT_LE(Request->GetStream().GetSize(), Maximum);
        Pair.Server.Transport().PutRequest(Request);
      }
    } catch (const EORVException& E) {
      // Compression failures are recognized by their error code, while the transport's refusals
      // are compared by their full text in the next handler.
      EXPECT_TRUE(E.ErrorCode() == ORV_COMPRESS_ERROR.Code || E.ErrorCode() == ORV_DECOMPRESS_ERROR.Code)
          << StringToUtf8(E.Message());
    } catch (const EORVBaseException& E) {
      bool Known = false;
      for (const auto& Text : Texts) Known = Known || E.Message() == Text;
      EXPECT_TRUE(Known) << StringToUtf8(E.Message());
    }
    EXPECT_LE(Pair.Server.Transport().GetLargestReceiveBuffer(), Maximum);
  }
}

// A compressed body is counted, then inflated straight into a read stream
// sized for it: the receive holds the inflated body once beside the
// compressed bytes, and the pool gives the large buffers back once the
// request is done.
TEST(CommsManager, AnInflatedBodyIsHeldOnceAndGivenBackWhenDone) {
  struct TCase {
    const char* Name;
    TORVBytes Body;
    int32_t Level;
  };
  TORVBytes Zeros(8 << 20, 0);
  const TCase Cases[] = {{"8 MiB of zeros at level 9", Zeros, 9},
                         {"3 MiB of text at level 1", Pattern(3 << 20, 7), 1},
                         {"2 MiB uncompressed", Pattern(2 << 20, 8), 0}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWireLoopback Pair;
    std::thread Sender([&] { Pair.Client.Send(fcPingServer, Case.Body, Case.Level); });
    TORVCommsRequest* Request = Pair.Server.Receive();
    Sender.join();
    ASSERT_NE(Request, nullptr);
    EXPECT_TRUE(TWireEnd::Body(*Request) == Case.Body);
    const auto Size = static_cast<int64_t>(Case.Body.size());
    // The body beside what the compressor made of it (under half of it
    // for these bodies); holding the body twice is beyond.
    EXPECT_LE(Pair.Server.Transport().GetLargestReceiveBuffer(), Size + Size / 2 + (64 << 10));
    Pair.Server.Transport().PutRequest(Request);
    // Measured only after PutRequest, when the request is idle again; before that its large
    // buffers are still rightly in use.
    EXPECT_LE(Pair.Server.Transport().GetIdleBytes(), 3 * ORVCommsKeptBufferSize);
    // The writer's pool gave its large buffers back too.
    EXPECT_LE(Pair.Client.Transport().GetIdleBytes(), 3 * ORVCommsKeptBufferSize);
  }
}

// The connection's deadline and the minimum rate of a message bound a
// receive however the bytes come; a passed deadline ends the receive
// without asking DoTimeout, which stays the judge of the time-out alone.
TEST(CommsManager, DeadlinesEndAReceiveWhateverTheBytesDo) {
  // A trickle of the whole message takes 20 s, far past every bound below,
  // which leave a loaded sanitized run seconds of room.
  constexpr int32_t StepMs = 50;
  struct TCase {
    const char* Name;
    int32_t DeadlineMs;     // the connection's; negative: none
    int32_t MinRate;        // bytes per second; 0: none
    int32_t TimeoutMs;      // of each wait
    int32_t BurstBytes;     // of a 400-byte message, sent at once
    int32_t TrickleBytes;   // then one per step
    bool Received;
    int32_t LatestEndMs;
  };
  // In the deadline rows the 20 s time-out lies beyond the 6 s bound, so only the deadline can end
  // them in time. In the rate rows a byte every 50 ms keeps each wait under its 150 ms time-out,
  // yet 20 bytes a second is far below 16384. A burst of 32 delivers exactly the header, which
  // moves the trickle into the body.
  const TCase Cases[] = {
      {"silence until the deadline", 150, 0, 20000, 0, 0, false, 6000},
      {"a header trickled past the deadline", 150, 0, 20000, 0, 400, false, 6000},
      {"a body trickled past the deadline", 150, 0, 20000, 32, 368, false, 6000},
      {"a header slower than the rate", -1, 16384, 150, 0, 400, false, 6000},
      {"a body slower than the rate", -1, 16384, 150, 32, 368, false, 6000},
      {"a whole message within both", 3000, 16384, 1000, 400, 0, true, 6000},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWireLoopback Pair;
    test::TTestCommsManager& Receiver = Pair.Server.Transport();
    Receiver.SetTimeoutMilliseconds(Case.TimeoutMs);
    Receiver.SetMinReceiveRate(Case.MinRate);
    if (Case.DeadlineMs >= 0) Receiver.SetDeadline(Case.DeadlineMs);
    // 368 body bytes and the 32-byte header make 400, already a multiple of 8, so there is no
    // padding and the burst and trickle counts add up to the message.
    const TORVBytes Bytes = WireMessage(fcPingServer, Pattern(400 - 32), 0, false);
    std::atomic<bool> Stop{false};
    std::thread Sender([&] {
      // An exception leaving a thread's function would end the whole test program, so a send that
      // fails once the connection is gone is caught here.
      try {
        if (Case.BurstBytes > 0) Pair.Client.SendRaw(TORVBytes(Bytes.begin(), Bytes.begin() + Case.BurstBytes));
        for (int32_t I = 0; I < Case.TrickleBytes && !Stop; ++I) {
          Pair.Client.SendRaw(TORVBytes{Bytes[static_cast<size_t>(Case.BurstBytes + I)]});
          std::this_thread::sleep_for(std::chrono::milliseconds(StepMs));
        }
      } catch (const EORVBaseException&) {
        // The receiver gave up and the connection went.
      }
    });
    const auto Start = std::chrono::steady_clock::now();
    TORVCommsRequest* Request = nullptr;
    bool StayConnected = true;
    try {
      Receiver.Receive(Request, StayConnected);
    } catch (const EORVBaseException& E) {
      // A header cut short by the deadline is a missing signature.
      EXPECT_EQ(E.Message(), ORV_STREAM_SIGNATURE_MISSING_MSG);
      StayConnected = false;
    }
    const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    // Ends the trickle after at most one more step; otherwise the join would wait for the rest of
    // the 20 s.
    Stop = true;
    Sender.join();
    EXPECT_EQ(Request != nullptr, Case.Received);
    EXPECT_EQ(StayConnected, Case.Received);
    EXPECT_LE(Took.count(), Case.LatestEndMs);
    EXPECT_EQ(Receiver.Timeouts, 0);
    // In the refused rows Request is still null, so PutRequest has to accept a null request.
    Receiver.PutRequest(Request);
  }
}

// A peer that stops reading holds a send no longer than the connection's
// deadline; without one the send waits for it as before.
TEST(CommsManager, ASendToAPeerThatDoesNotReadEndsAtTheDeadline) {
  // Declared before the pair, so it is still running while the connection is torn down. It covers
  // the case the time check at the end cannot: a send that never returns.
  test::TWatchdog Watchdog("a send held by a peer that does not read", std::chrono::seconds(60));
  TWireLoopback Pair;
  Pair.Server.Transport().SetDeadline(200);
  // Far more than the two sockets' buffers hold.
  const auto Body = Pattern(32 << 20);
  const auto Start = std::chrono::steady_clock::now();
  try {
    Pair.Server.Send(fcPingServer, Body, 0);
    FAIL() << "the whole message went out";
  } catch (const EORVBaseException& E) {
    EXPECT_EQ(E.Message(), ORV_STREAM_SEND_MSG);
  }
  // Only far below the watchdog: a loaded sanitized run copies and frames
  // the 32 MiB body for seconds before the deadline can count.
  EXPECT_LE(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace orv
