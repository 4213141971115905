// The store and file requests over the wire: chunked reads and writes,
// the listing, whole-file operations, hostile counts and names, clients
// writing side by side, and a client killed in the middle of a write.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvstore.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstoremgr.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvcommsmgr.h"
#include "storage/orvenginemgr.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvspawn.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvtesttext.h"
#include "tests/support/orvwirestore.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::TWireBody;
using test::TWireClient;
using test::TWireReply;

using test::Text;

TORVBytes RandomBytes(std::mt19937& Random, std::size_t Size) {
  TORVBytes Bytes(Size);
  for (uint8_t& Byte : Bytes) Byte = static_cast<uint8_t>(Random());
  return Bytes;
}

// A local store Name on the folder Path (relative to the configuration),
// made through a session of the server's engine as CREATE STORE makes it.
void CreateStore(TORVEngineManager& Engine, const TORVString& Name, const TORVString& Path) {
  auto* Session = CreateSessionManager<TORVLocalSessionManager>(&Engine, false, true);
  try {
    Session->Open(u"StoreTests", u"Setup", u"");
    Session->Login(test::ServerAdminName, test::ServerAdminPassword);
    TORVStore* Store = Session->BeginCreateStore(Name);
    try {
      Store->SetStoreType(LocalStoreType);
      Store->SetPath(Path);
      Session->EndCreateStore(Store);
    } catch (...) {
      Session->CancelCreateStore(Store);
      throw;
    }
  } catch (...) {
    FreeSessionManager(Session);
    throw;
  }
  FreeSessionManager(Session);
}

class StoreRequestTest : public test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    CreateStore(Server().Engine(), u"Files", u"files");
    Client = Server().LoggedInClient();
    ASSERT_NE(Client, nullptr);
    Handle = test::WireOpenStoreHandle(*Client, u"Files");
    ASSERT_NE(Handle, 0);
  }
  void TearDown() override {
    Client.reset();
    ServerTest::TearDown();
  }

  fs::path StorePath() const { return Folder() / "files"; }
  void PutFile(const std::string& Name, const TORVBytes& Bytes) {
    std::ofstream Out(StorePath() / Name, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  }
  TORVBytes FileBytes(const fs::path& Path) const {
    std::ifstream In(Path, std::ios::binary);
    return TORVBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // The names of the files in the store's folder and in the test's folder.
  std::set<std::string> Names(const fs::path& Path) const {
    std::set<std::string> Result;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Path)) Result.insert(Entry.path().filename());
    return Result;
  }
  TWireReply Request(int32_t Code, std::initializer_list<TORVString> Strings = {}) {
    return test::WireStoreRequest(*Client, Code, Handle, Strings);
  }

  std::unique_ptr<TWireClient> Client;
  int32_t Handle = 0;
};

TEST_F(StoreRequestTest, ReadingInChunksEndsWithACountOfZero) {
  const TORVBytes Ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  PutFile("ten.bin", Ten);
  TWireReply Begin = Request(fcBeginReadingFileFromStore, {u"ten.bin"});
  ASSERT_EQ(Begin.Code, 0) << Text(Begin.Message());
  EXPECT_EQ(test::WireInt64Of(Begin), 10);
  TORVBytes Read;
  for (const std::size_t Expected : {8u, 2u, 0u}) {
    TWireReply Reply = test::WireReadChunk(*Client, Handle, 8);
    ASSERT_EQ(Reply.Code, 0) << Text(Reply.Message());
    TORVBytes Chunk;
    ASSERT_TRUE(test::WireChunkOf(Reply, Chunk)) << "the count disagrees with the bytes sent";
    EXPECT_EQ(Chunk.size(), Expected);
    Read.insert(Read.end(), Chunk.begin(), Chunk.end());
  }
  EXPECT_EQ(Read, Ten);
  EXPECT_EQ(Request(fcEndReadingFileFromStore).Code, 0);
  // Reading again after the end gives nothing.
  TORVBytes Chunk;
  ASSERT_TRUE(test::WireChunkOf(test::WireReadChunk(*Client, Handle, 8), Chunk));
  EXPECT_TRUE(Chunk.empty());
}

TEST_F(StoreRequestTest, AFileWrittenInChunksIsListedAndReadsBackByteIdentical) {
  const uint32_t Seed = test::TestSeed(20261212);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const TORVBytes Data = RandomBytes(Random, 150000);
  ASSERT_EQ(Request(fcBeginWritingFileToStore, {u"data.bin"}).Code, 0);
  // Three chunks, with an empty write among them.
  const std::size_t Cuts[] = {0, 70000, 70000, 140001, Data.size()};
  for (std::size_t I = 0; I + 1 < std::size(Cuts); ++I) {
    const TORVBytes Chunk(Data.begin() + static_cast<std::ptrdiff_t>(Cuts[I]),
                          Data.begin() + static_cast<std::ptrdiff_t>(Cuts[I + 1]));
    TWireReply Reply = test::WireWriteChunk(*Client, Handle, static_cast<int32_t>(Chunk.size()), Chunk);
    ASSERT_EQ(Reply.Code, 0) << Text(Reply.Message());
    EXPECT_EQ(Reply.Reader().Int32(), static_cast<int32_t>(Chunk.size()));
  }
  // Not there under its name until the write ends.
  EXPECT_FALSE(fs::exists(StorePath() / "data.bin"));
  ASSERT_EQ(Request(fcEndWritingFileToStore).Code, 0);

  TWireReply Listing = Request(fcListStoreFiles, {u"*.bin"});
  ASSERT_EQ(Listing.Code, 0) << Text(Listing.Message());
  auto List = test::WireFilesListOf(Listing);
  ASSERT_EQ(List->GetNumStoreFiles(), 1);
  EXPECT_EQ(Text(List->GetStoreFiles(0)->GetName()), "data.bin");
  EXPECT_EQ(List->GetStoreFiles(0)->GetSize(), static_cast<int64_t>(Data.size()));

  for (const int32_t ChunkSize : {1 << 16, 4093}) {
    TORVBytes Read;
    EXPECT_EQ(test::WireReadFile(*Client, Handle, u"data.bin", ChunkSize, Read), "");
    EXPECT_TRUE(Read == Data) << "chunks of " << ChunkSize;
  }
}

TEST_F(StoreRequestTest, CopyRenameAndDeleteAct) {
  PutFile("a.txt", {'a', 'b', 'c'});
  ASSERT_EQ(Request(fcCopyFileInStore, {u"a.txt", u"b.txt"}).Code, 0);
  EXPECT_EQ(Names(StorePath()), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(FileBytes(StorePath() / "b.txt"), (TORVBytes{'a', 'b', 'c'}));
  ASSERT_EQ(Request(fcRenameFileInStore, {u"b.txt", u"c.txt"}).Code, 0);
  EXPECT_EQ(Names(StorePath()), (std::set<std::string>{"a.txt", "c.txt"}));
  ASSERT_EQ(Request(fcDeleteFileInStore, {u"a.txt"}).Code, 0);
  EXPECT_EQ(Names(StorePath()), (std::set<std::string>{"c.txt"}));
  // A file that is not there is the store's error, not the server's.
  TWireReply Missing = Request(fcCopyFileInStore, {u"a.txt", u"d.txt"});
  EXPECT_NE(Missing.Code, 0);
  EXPECT_NE(Missing.Code, ORV_INVALID_REQUEST_ERROR.Code);
  EXPECT_EQ(Names(StorePath()), (std::set<std::string>{"c.txt"}));
}

// Every request on a handle the session does not have, names that leave
// the store, and counts the body cannot back: each refused, and nothing
// in the store or beside it changes.
TEST_F(StoreRequestTest, BadHandlesNamesAndCountsChangeNothing) {
  PutFile("keep.txt", {'k'});
  {
    std::ofstream Outside(Folder() / "outside.txt");
    Outside << "x";
  }
  ASSERT_EQ(Request(fcBeginWritingFileToStore, {u"open.bin"}).Code, 0);
  ASSERT_EQ(test::WireWriteChunk(*Client, Handle, 3, {1, 2, 3}).Code, 0);
  const int32_t MaxRead = ORVMaxMessageSize - ORVCommsHeaderSize - 4;

  struct TCase {
    const char* Name;
    std::function<TWireReply()> Send;
    int32_t Code;
  };
  const int32_t Unknown = Handle + 1000;
  auto OnUnknown = [&](int32_t Code, std::vector<TORVString> Strings = {}) {
    return [=, this] {
      TWireBody Body;
      Body.Int32(Unknown);
      for (const TORVString& Value : Strings) Body.String(Value);
      return Client->Request(Code, Body.Bytes());
    };
  };
  const int32_t Invalid = ORV_INVALID_REQUEST_ERROR.Code;
  const int32_t PathError = ORV_STORE_ERROR.Code;
  const std::vector<TCase> Cases = {
      {"close unknown", OnUnknown(fcCloseStore), Invalid},
      {"list unknown", OnUnknown(fcListStoreFiles, {u"*"}), Invalid},
      {"begin read unknown", OnUnknown(fcBeginReadingFileFromStore, {u"keep.txt"}), Invalid},
      {"read unknown", [&] { return test::WireReadChunk(*Client, Unknown, 8); }, Invalid},
      {"cancel read unknown", OnUnknown(fcCancelReadingFileFromStore), Invalid},
      {"end read unknown", OnUnknown(fcEndReadingFileFromStore), Invalid},
      {"begin write unknown", OnUnknown(fcBeginWritingFileToStore, {u"new.txt"}), Invalid},
      {"write unknown", [&] { return test::WireWriteChunk(*Client, Unknown, 1, {9}); }, Invalid},
      {"cancel write unknown", OnUnknown(fcCancelWritingFileToStore), Invalid},
      {"end write unknown", OnUnknown(fcEndWritingFileToStore), Invalid},
      {"copy unknown", OnUnknown(fcCopyFileInStore, {u"keep.txt", u"x.txt"}), Invalid},
      {"rename unknown", OnUnknown(fcRenameFileInStore, {u"keep.txt", u"x.txt"}), Invalid},
      {"delete unknown", OnUnknown(fcDeleteFileInStore, {u"keep.txt"}), Invalid},
      {"read ..", [&] { return Request(fcBeginReadingFileFromStore, {u"../outside.txt"}); }, PathError},
      {"copy out", [&] { return Request(fcCopyFileInStore, {u"keep.txt", u"../copied.txt"}); }, PathError},
      {"copy ..", [&] { return Request(fcCopyFileInStore, {u"keep.txt", u".."}); }, PathError},
      {"rename out", [&] { return Request(fcRenameFileInStore, {u"keep.txt", u"sub/keep.txt"}); }, PathError},
      {"delete ..", [&] { return Request(fcDeleteFileInStore, {u"../outside.txt"}); }, PathError},
      {"delete dot dot", [&] { return Request(fcDeleteFileInStore, {u".."}); }, PathError},
      {"negative read", [&] { return test::WireReadChunk(*Client, Handle, -8); }, Invalid},
      {"read beyond a message", [&] { return test::WireReadChunk(*Client, Handle, MaxRead + 1); }, Invalid},
      {"negative write", [&] { return test::WireWriteChunk(*Client, Handle, -1, {1, 2}); }, Invalid},
      {"write beyond the body", [&] { return test::WireWriteChunk(*Client, Handle, 5, {1, 2, 3, 4}); }, Invalid},
      {"write far beyond the body", [&] { return test::WireWriteChunk(*Client, Handle, 0x7FFFFFFF, {1}); }, Invalid},
      {"write to .. ", [&] { return Request(fcBeginWritingFileToStore, {u"../written.txt"}); }, PathError},
  };
  for (const TCase& Case : Cases) {
    TWireReply Reply = Case.Send();
    EXPECT_EQ(Reply.Code, Case.Code) << Case.Name << ": " << Text(Reply.Message());
  }
  // The write in progress is as it was and still completes.
  ASSERT_EQ(test::WireWriteChunk(*Client, Handle, 2, {4, 5}).Code, 0);
  ASSERT_EQ(Request(fcEndWritingFileToStore).Code, 0);
  EXPECT_EQ(FileBytes(StorePath() / "open.bin"), (TORVBytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(Names(StorePath()), (std::set<std::string>{"keep.txt", "open.bin"}));
  EXPECT_EQ(FileBytes(Folder() / "outside.txt"), (TORVBytes{'x'}));
  for (const char* Name : {"copied.txt", "written.txt"}) EXPECT_FALSE(fs::exists(Folder() / Name)) << Name;
  // A read of the largest allowed count sends only what the file holds.
  ASSERT_EQ(Request(fcBeginReadingFileFromStore, {u"keep.txt"}).Code, 0);
  TORVBytes Chunk;
  ASSERT_TRUE(test::WireChunkOf(test::WireReadChunk(*Client, Handle, MaxRead), Chunk));
  EXPECT_EQ(Chunk, (TORVBytes{'k'}));
}

TEST_F(StoreRequestTest, OpenAndCloseFollowTheStoresUseCount) {
  // A lock type a store does not take is refused.
  for (const uint8_t Lock : {uint8_t{ltNone}, uint8_t{ltRead}, uint8_t{ltTransaction}, uint8_t{200}})
    EXPECT_EQ(test::WireOpenStore(*Client, u"Files", Lock).Code, ORV_INVALID_REQUEST_ERROR.Code) << int{Lock};
  TWireReply Unknown = test::WireOpenStore(*Client, u"Nowhere", ltShared);
  EXPECT_NE(Unknown.Code, 0);
  EXPECT_NE(Unknown.Code, ORV_INVALID_REQUEST_ERROR.Code);
  // A second open gives the same store, which keeps its shared lock until
  // both opens are closed: only then may another session open it
  // exclusively.
  auto Other = Server().LoggedInClient();
  ASSERT_NE(Other, nullptr);
  EXPECT_EQ(test::WireOpenStoreHandle(*Client, u"Files"), Handle);
  ASSERT_EQ(Request(fcCloseStore).Code, 0);
  EXPECT_NE(test::WireOpenStore(*Other, u"Files", ltExclusive).Code, 0);
  ASSERT_EQ(Request(fcCloseStore).Code, 0);
  TWireReply Exclusive = test::WireOpenStore(*Other, u"Files", ltExclusive);
  ASSERT_EQ(Exclusive.Code, 0) << Text(Exclusive.Message());
  EXPECT_NE(Exclusive.Reader().Int32(), 0);
  EXPECT_NE(test::WireOpenStore(*Client, u"Files", ltShared).Code, 0);
  // A session that logs out closes its stores, and their locks go.
  Other->Logout();
  ASSERT_TRUE(Other->WaitClosed());
  EXPECT_TRUE(test::WaitUntil([&] { return test::WireOpenStore(*Client, u"Files", ltShared).Code == 0; }));
  // Not logged in: a session with no user opens no store.
  auto Anonymous = Server().NewClient();
  ASSERT_EQ(Anonymous->Connect().Code, 0);
  EXPECT_EQ(test::WireOpenStore(*Anonymous, u"Files", ltShared).Code, ORV_NOT_LOGGED_IN_ERROR.Code);
}

TEST_F(StoreRequestTest, TwoClientsWriteIntoOneStoreAtOnce) {
  const uint32_t Seed = test::TestSeed(20261212);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const TORVBytes Data[] = {RandomBytes(Random, 700000), RandomBytes(Random, 555555)};
  std::string Faults[2];
  std::vector<std::thread> Writers;
  for (int32_t K = 0; K < 2; ++K) {
    Writers.emplace_back([&, K] {
      test::TWireIdentity Identity;
      Identity.ProcessName = u"Writer:" + IntToString(K);
      auto Writer = Server().LoggedInClient(Identity);
      if (Writer == nullptr) {
        Faults[K] = "no session";
        return;
      }
      const int32_t StoreHandle = test::WireOpenStoreHandle(*Writer, u"Files");
      const TORVString Name = u"part" + IntToString(K) + u".bin";
      Faults[K] = test::WireWriteFile(*Writer, StoreHandle, Name, Data[K], 1 << 16);
      if (!Faults[K].empty()) return;
      TORVBytes Read;
      Faults[K] = test::WireReadFile(*Writer, StoreHandle, Name, 1 << 16, Read);
      if (Faults[K].empty() && Read != Data[K]) Faults[K] = "read back differs";
    });
  }
  for (std::thread& Writer : Writers) Writer.join();
  for (int32_t K = 0; K < 2; ++K) {
    EXPECT_EQ(Faults[K], "") << "writer " << K;
    EXPECT_TRUE(FileBytes(StorePath() / ("part" + std::to_string(K) + ".bin")) == Data[K]) << "writer " << K;
  }
}

// A client process killed in the middle of a write: the others' transfers
// go on, and once the dead session goes, its store's close cancels the
// write and the partial file goes with it.
TEST_F(StoreRequestTest, AClientKilledWhileWritingLeavesNoPartialFile) {
  test::TSpawnedProcess Child(ORV_WIRE_CLIENT_PROGRAM,
                              {"writefile", std::to_string(Server().Port()), "Files", "dead.bin"});
  ASSERT_TRUE(Child.Started());
  const std::string HandleLine = Child.ReadLine(30000);
  ASSERT_EQ(HandleLine.rfind("session ", 0), 0u) << HandleLine;
  const int32_t ChildSession = std::stoi(HandleLine.substr(8));
  ASSERT_EQ(Child.ReadLine(30000), "started");
  EXPECT_TRUE(fs::exists(StorePath() / "dead.bin.Tmp"));

  // This client's own transfer runs while the child writes.
  std::mt19937 Random(7);
  const TORVBytes Data = RandomBytes(Random, 300000);
  ASSERT_EQ(test::WireWriteFile(*Client, Handle, u"alive.bin", Data, 1 << 16), "");
  Child.Kill();
  EXPECT_EQ(Child.Wait(), 128 + 9);
  TORVBytes Read;
  EXPECT_EQ(test::WireReadFile(*Client, Handle, u"alive.bin", 1 << 16, Read), "");
  EXPECT_TRUE(Read == Data);

  // The dead session waits for a reconnect with its write open; removed,
  // it leaves nothing behind.
  EXPECT_TRUE(test::WaitUntil([&] { return Server().Engine().GetConnectedSessionCount() == 1; }));
  EXPECT_TRUE(Server().Engine().RemoveServerSession(ChildSession));
  EXPECT_EQ(Names(StorePath()), (std::set<std::string>{"alive.bin"}));
  TORVBytes Again;
  EXPECT_EQ(test::WireReadFile(*Client, Handle, u"alive.bin", 4096, Again), "");
  EXPECT_TRUE(Again == Data);
}

// Requests are traced with the store's name or handle, and the reply of
// Open Store with the new handle.
class TracedStoreRequestTest : public StoreRequestTest {
 protected:
  struct TTraced {
    int32_t Function;
    int32_t Result;
    std::string Info;
  };
  TracedStoreRequestTest() {
    Configure = [this](TORVServerEngineManager& Engine, TORVServerDispatch&) {
      Engine.SetTracing(true);
      Engine.SetOnServerEngineManagerTraceEvent([this](TORVCurrency, int32_t, const TORVString&, const TORVString&,
                                                       const TORVString&, const TORVString&, const TORVString&,
                                                       int32_t, bool, TORVCommsTrace& Trace) {
        std::lock_guard<std::mutex> Guard(TracesLock);
        Traces.push_back({Trace.FunctionCode, Trace.ResultCode, Text(Trace.Info)});
      });
    };
  }
  std::vector<TTraced> TakeTraces() {
    std::lock_guard<std::mutex> Guard(TracesLock);
    return std::exchange(Traces, {});
  }
  std::mutex TracesLock;
  std::vector<TTraced> Traces;
};

TEST_F(TracedStoreRequestTest, RequestsAreTracedWithTheStoresNameOrHandle) {
  const std::string HandleInfo = "Handle: " + std::to_string(Handle);
  // The open of the fixture; a reply is traced once it has been sent.
  ASSERT_TRUE(test::WaitUntil([this] {
    std::lock_guard<std::mutex> Guard(TracesLock);
    return !Traces.empty() && Traces.back().Function == fcOpenStore && Traces.back().Result == 0;
  }));
  std::vector<TTraced> Seen = TakeTraces();
  ASSERT_GE(Seen.size(), 2u);
  EXPECT_EQ(Seen[Seen.size() - 2].Function, fcOpenStore);
  EXPECT_EQ(Seen[Seen.size() - 2].Info, "Name: Files");
  EXPECT_EQ(Seen.back().Result, 0);
  EXPECT_EQ(Seen.back().Info, HandleInfo);

  ASSERT_EQ(Request(fcListStoreFiles, {u"*"}).Code, 0);
  TORVParamValues None(CharacterSetUnicode);
  ASSERT_EQ(test::WireCallProcedure(*Client, u"Nothing", None).Code, 0);
  ASSERT_EQ(Client->Request(fcGetServerName).Code, 0);
  ASSERT_TRUE(test::WaitUntil([this] {
    std::lock_guard<std::mutex> Guard(TracesLock);
    return Traces.size() >= 6;
  }));
  Seen = TakeTraces();
  ASSERT_EQ(Seen.size(), 6u);
  const std::pair<int32_t, std::string> Expected[] = {{fcListStoreFiles, HandleInfo}, {fcListStoreFiles, ""},
                                                      {fcFirstUserFunction, "Name: Nothing"},
                                                      {fcFirstUserFunction, ""}, {fcGetServerName, ""},
                                                      {fcGetServerName, ""}};
  for (std::size_t K = 0; K < Seen.size(); ++K) {
    EXPECT_EQ(Seen[K].Function, Expected[K].first) << K;
    EXPECT_EQ(Seen[K].Info, Expected[K].second) << K;
  }
}

}  // namespace
}  // namespace orv
