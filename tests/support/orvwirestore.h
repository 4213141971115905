// The store, file, server information and server procedure requests of a
// wire test client, written as a client writes them, and the fields of
// their replies.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/orvtype.h"
#include "core/orvstoremgr.h"
#include "tests/support/orvwireclient.h"

namespace orv {
class TORVParamValues;
}

namespace orv::test {

// Open Store; the reply carries the handle.
TWireReply WireOpenStore(TWireClient& Client, const TORVString& StoreName, uint8_t LockType);
// The handle of a store opened shared; 0 when the open was refused.
int32_t WireOpenStoreHandle(TWireClient& Client, const TORVString& StoreName);
// A store request whose body is the handle followed by Strings.
TWireReply WireStoreRequest(TWireClient& Client, int32_t Code, int32_t Handle,
                            std::initializer_list<TORVString> Strings = {});
TWireReply WireReadChunk(TWireClient& Client, int32_t Handle, int32_t BytesToRead);
// Write File to Store with BytesToWrite as the count and Bytes behind it
// (the two may differ, as a hostile client sends them).
TWireReply WireWriteChunk(TWireClient& Client, int32_t Handle, int32_t BytesToWrite, const TORVBytes& Bytes);
// Writes Data as FileName in chunks of ChunkSize (begin, writes, end);
// the first fault, or "" when the file was written.
std::string WireWriteFile(TWireClient& Client, int32_t Handle, const TORVString& FileName, const TORVBytes& Data,
                          int32_t ChunkSize);
// Reads FileName whole in chunks of ChunkSize into Data (begin, reads
// until a count of 0, end); the first fault, or "".
std::string WireReadFile(TWireClient& Client, int32_t Handle, const TORVString& FileName, int32_t ChunkSize,
                         TORVBytes& Data);

// Reply fields.
// The bytes of a read reply; a count that disagrees with the body gives
// false.
bool WireChunkOf(const TWireReply& Reply, TORVBytes& Chunk);
int64_t WireInt64Of(const TWireReply& Reply);
double WireDoubleOf(const TWireReply& Reply);
std::unique_ptr<TORVStoreFilesList> WireFilesListOf(const TWireReply& Reply);

// The server procedure request: the name and Params (Save).
TORVBytes WireProcedureBody(const TORVString& Name, TORVParamValues& Params);
// Calls the server procedure Name with Params; a reply of code 0 has its
// output parameters loaded back into Params.
TWireReply WireCallProcedure(TWireClient& Client, const TORVString& Name, TORVParamValues& Params);

}  // namespace orv::test
