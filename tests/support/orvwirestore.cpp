/*
 * Opens stores, moves files in and out of them and calls procedures, each step one request through
 * a TWireClient. WireWriteFile and WireReadFile run a whole transfer in a fixed order: begin,
 * chunks, end. They return an empty string on success and a text naming the failed step otherwise,
 * and stop at the first fault. The functions that decode a reply's number or list do not check its
 * code, so the caller does that first.
 */
#include "tests/support/orvwirestore.h"

#include <algorithm>
#include <cstring>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstream.h"

namespace orv::test {

namespace {

// A stream holding Bytes, positioned at their start.
std::unique_ptr<TORVMemoryStream> StreamOf(const TORVBytes& Bytes) {
  auto Stream = std::make_unique<TORVMemoryStream>(CharacterSetUnicode);
  // Skipped for an empty body, whose data pointer may be null.
  if (!Bytes.empty()) Stream->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream->SetPosition(0);
  return Stream;
}

std::string Fault(const char* Step, const TWireReply& Reply) {
  // A connection that ended shows as code -1 with an empty message.
  return std::string(Step) + ": code " + std::to_string(Reply.Code) + " " + StringToUtf8(Reply.Message());
}

}  // namespace

TWireReply WireOpenStore(TWireClient& Client, const TORVString& StoreName, uint8_t LockType) {
  return Client.Request(fcOpenStore, TWireBody().String(StoreName).Byte(LockType).Bytes());
}

int32_t WireOpenStoreHandle(TWireClient& Client, const TORVString& StoreName) {
  const TWireReply Reply = WireOpenStore(Client, StoreName, ltShared);
  return Reply.Code == 0 ? Reply.Reader().Int32() : 0;
}

TWireReply WireStoreRequest(TWireClient& Client, int32_t Code, int32_t Handle,
                            std::initializer_list<TORVString> Strings) {
  TWireBody Body;
  Body.Int32(Handle);
  // Strings follow the handle in the order given; with none the body is the handle alone, as the
  // end requests send it.
  for (const TORVString& Value : Strings) Body.String(Value);
  return Client.Request(Code, Body.Bytes());
}

TWireReply WireReadChunk(TWireClient& Client, int32_t Handle, int32_t BytesToRead) {
  return Client.Request(fcReadFileFromStore, TWireBody().Int32(Handle).Int32(BytesToRead).Bytes());
}

TWireReply WireWriteChunk(TWireClient& Client, int32_t Handle, int32_t BytesToWrite, const TORVBytes& Bytes) {
  // The count is sent as given and not taken from Bytes, so a caller can announce a length other
  // than what follows.
  TORVBytes Body = TWireBody().Int32(Handle).Int32(BytesToWrite).Bytes();
  Body.insert(Body.end(), Bytes.begin(), Bytes.end());
  return Client.Request(fcWriteFileToStore, Body);
}

std::string WireWriteFile(TWireClient& Client, int32_t Handle, const TORVString& FileName, const TORVBytes& Data,
                          int32_t ChunkSize) {
  TWireReply Reply = WireStoreRequest(Client, fcBeginWritingFileToStore, Handle, {FileName});
  if (Reply.Code != 0) return Fault("begin writing", Reply);
  // Ten bytes with a ChunkSize of 4 go out as 4, 4 and 2. Empty Data sends no chunk, only the
  // begin and the end. ChunkSize must be above 0, or At would not advance.
  for (std::size_t At = 0; At < Data.size(); At += static_cast<std::size_t>(ChunkSize)) {
    const std::size_t Count = std::min(Data.size() - At, static_cast<std::size_t>(ChunkSize));
    const auto First = Data.begin() + static_cast<std::ptrdiff_t>(At);
    Reply = WireWriteChunk(Client, Handle, static_cast<int32_t>(Count),
                           TORVBytes(First, First + static_cast<std::ptrdiff_t>(Count)));
    if (Reply.Code != 0) return Fault("write", Reply);
    const int32_t Written = Reply.Reader().Int32();
    // A chunk taken only in part is a fault; the rest is not sent again.
    if (Written != static_cast<int32_t>(Count))
      return "write gave " + std::to_string(Written) + " of " + std::to_string(Count) + " bytes";
  }
  Reply = WireStoreRequest(Client, fcEndWritingFileToStore, Handle);
  return Reply.Code == 0 ? std::string() : Fault("end writing", Reply);
}

std::string WireReadFile(TWireClient& Client, int32_t Handle, const TORVString& FileName, int32_t ChunkSize,
                         TORVBytes& Data) {
  Data.clear();
  TWireReply Reply = WireStoreRequest(Client, fcBeginReadingFileFromStore, Handle, {FileName});
  if (Reply.Code != 0) return Fault("begin reading", Reply);
  const int64_t Size = WireInt64Of(Reply);
  // Bounded by the size the server announced, and a final empty chunk.
  for (int64_t Round = 0; Round <= Size / std::max(ChunkSize, 1) + 2; ++Round) {
    Reply = WireReadChunk(Client, Handle, ChunkSize);
    TORVBytes Chunk;
    // A body that is not a well-formed chunk fails here as well, and the text then shows code 0.
    if (Reply.Code != 0 || !WireChunkOf(Reply, Chunk)) return Fault("read", Reply);
    // An empty chunk marks the end of the file. The end request goes out before the sizes are
    // compared, so a file of the wrong length is still closed properly.
    if (Chunk.empty()) {
      Reply = WireStoreRequest(Client, fcEndReadingFileFromStore, Handle);
      if (Reply.Code != 0) return Fault("end reading", Reply);
      if (static_cast<int64_t>(Data.size()) != Size)
        return "read " + std::to_string(Data.size()) + " of " + std::to_string(Size) + " bytes";
      return std::string();
    }
    Data.insert(Data.end(), Chunk.begin(), Chunk.end());
  }
  return "the reads never came to an end";
}

bool WireChunkOf(const TWireReply& Reply, TORVBytes& Chunk) {
  Chunk.clear();
  if (Reply.Body.size() < 4) return false;
  int32_t Count = 0;
  std::memcpy(&Count, Reply.Body.data(), 4);
  // The count must match the bytes after it exactly: 2 followed by two bytes passes, 3 followed by
  // two does not. The negative test comes first because the cast would turn -1 into a huge size. A
  // count of 0 with nothing after it is valid and gives an empty Chunk.
  if (Count < 0 || static_cast<std::size_t>(Count) != Reply.Body.size() - 4) return false;
  Chunk.assign(Reply.Body.begin() + 4, Reply.Body.end());
  return true;
}

int64_t WireInt64Of(const TWireReply& Reply) { return StreamOf(Reply.Body)->ReadLargeInt(); }

double WireDoubleOf(const TWireReply& Reply) { return StreamOf(Reply.Body)->ReadDouble(); }

std::unique_ptr<TORVStoreFilesList> WireFilesListOf(const TWireReply& Reply) {
  auto List = std::make_unique<TORVStoreFilesList>();
  // The temporary stream lives until the end of this statement, long enough for Load.
  List->Load(*StreamOf(Reply.Body));
  return List;
}

TORVBytes WireProcedureBody(const TORVString& Name, TORVParamValues& Params) {
  TORVMemoryStream Stream(CharacterSetUnicode);
  Stream.WriteString(Name);
  Params.Save(Stream);
  // Copied out, as the stream's memory goes with it on return.
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

TWireReply WireCallProcedure(TWireClient& Client, const TORVString& Name, TORVParamValues& Params) {
  TWireReply Reply = Client.Request(fcFirstUserFunction, WireProcedureBody(Name, Params));
  // Params is changed in place with the output values of the reply; a refused call leaves it as it
  // was.
  if (Reply.Code == 0) Params.LoadOutputParams(*StreamOf(Reply.Body));
  return Reply;
}

}  // namespace orv::test
