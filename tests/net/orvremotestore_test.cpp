/*
 * Tests that store operations issued over a remote session take effect in the server's store
 * folder. The fixture registers a local store through a session made directly on the engine, and
 * each test then works on that store through a remote session. Results are checked twice: by what
 * the calls return or raise, and by looking at the folder on disk. Two tests connect through a
 * proxy that cuts the connection at a chosen write request, to show what becomes of an unfinished
 * file.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvstore.h"
#include "core/orvlocktype.h"
#include "core/orvsessionmgr.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvcommsmgr.h"
#include "net/orvremotesession.h"
#include "net/orvremotestore.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {

namespace {

// A local store Name on the folder Path of the server's configuration.
void CreateStore(TORVEngineManager& Engine, const TORVString& Name, const TORVString& Path) {
  auto* Session = CreateSessionManager<TORVLocalSessionManager>(&Engine, false, true);
  // Holds a reference to the pointer variable, so the session is freed on every way out, including
  // a throw from Login. It outlives the try block below, so a cancel still has its session.
  struct TFree {
    TORVLocalSessionManager*& Session;
    ~TFree() { FreeSessionManager(Session); }
  } Free{Session};
  Session->Open(u"RemoteStoreTest", u"Setup", u"");
  Session->Login(ServerAdminName, ServerAdminPassword);
  TORVStore* Store = Session->BeginCreateStore(Name);
  // A begun store has to be ended or cancelled. A throw from EndCreateStore itself also lands in
  // the cancel, and the rethrow makes the set-up fail instead of running tests without a store.
  try {
    Store->SetStoreType(LocalStoreType);
    Store->SetPath(Path);
    Session->EndCreateStore(Store);
  } catch (...) {
    Session->CancelCreateStore(Store);
    throw;
  }
}

std::vector<std::string> Listed(TORVRemoteSessionManager& Session) {
  TORVStoreManager* Store = Session.OpenStore(u"Files", ltShared, false);
  Store->RefreshFiles(u"*");
  std::vector<std::string> Names;
  for (int32_t I = 0; I < Store->GetFilesList().GetNumStoreFiles(); ++I)
    Names.push_back(StringToUtf8(Store->GetFilesList().GetStoreFiles(I)->GetName()));
  Session.CloseStore(Store);
  // Sorted so that callers can compare with a fixed list whatever order the server reports.
  std::sort(Names.begin(), Names.end());
  return Names;
}

}  // namespace

class RemoteStoreTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    // The relative path must name the same folder as StorePath(), or the checks on disk would look
    // in the wrong place.
    CreateStore(Server().Engine(), u"Files", u"files");
  }
  std::filesystem::path StorePath() const { return Folder() / "files"; }
};

// The copy in both directions goes in pieces of 64 KB: no message is
// larger than a piece and its fields, and the bytes come back unchanged.
TEST_F(RemoteStoreTest, LargeStreamGoesToTheStoreAndBackInSmallMessages) {
  const uint32_t Seed = TestSeed(8214);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TORVRemoteSessionManager* Session = NewSession();
  int32_t Largest = 0;
  int32_t Messages = 0;
  Session->SetTracing(true);
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    Largest = std::max(Largest, Trace.Size);
    ++Messages;
  });
  constexpr int32_t Size = 64 * 1024 * 1024;
  TORVMemoryStream Source(-1);
  Source.SetSize(Size);
  std::mt19937 Random(Seed);
  // Size is a multiple of 4, so the last word ends exactly at the buffer's end. Random content
  // lets the comparison catch pieces that were swapped or repeated.
  for (int32_t I = 0; I < Size; I += 4) {
    const uint32_t Word = Random();
    std::copy_n(reinterpret_cast<const uint8_t*>(&Word), 4, Source.GetMemory() + I);
  }
  Source.SetPosition(0);
  Session->SaveStreamToStoreFile(u"Files", u"big.bin", Source);
  EXPECT_EQ(std::filesystem::file_size(StorePath() / "big.bin"), static_cast<uintmax_t>(Size));
  TORVMemoryStream Back(-1);
  Session->SaveStoreFileToStream(u"Files", u"big.bin", Back);
  ASSERT_EQ(Back.GetSize(), Size);
  EXPECT_TRUE(std::equal(Source.GetMemory(), Source.GetMemory() + Size, Back.GetMemory()));
  // A piece, the handle and the count, and the header.
  EXPECT_LE(Largest, TORVSessionManager::StoreCopyBlockSize + 8 + ORVCommsHeaderSize);
  // 64 MB in 64 KB pieces is 1024 pieces; a request and a reply for each, in both directions,
  // gives 2 * 2 * 1024 = 4096 messages.
  EXPECT_GE(Messages, 2 * 2 * (Size / TORVSessionManager::StoreCopyBlockSize));
}

TEST_F(RemoteStoreTest, ConnectionCutDuringACopyCancelsTheWriteAndLeavesNoFile) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  TORVMemoryStream Source(-1);
  // Ten pieces, so that a cut at count 3 falls inside the copy and not at its end.
  Source.SetSize(10 * TORVSessionManager::StoreCopyBlockSize);
  std::fill_n(Source.GetMemory(), Source.GetSize(), uint8_t{0x5A});
  Source.SetPosition(0);
  Proxy().CutAfterRequest(fcWriteFileToStore, 3);
  EXPECT_EQ(RaisedCode([&] { Session->SaveStreamToStoreFile(u"Files", u"cut.bin", Source); }),
            ORV_SERVER_CONNECTION_LOST_ERROR.Code);
  EXPECT_EQ(Listed(*Session), std::vector<std::string>{});
  // Looks at the folder itself, so a leftover temporary file would fail the test even if the
  // listing did not show it.
  EXPECT_TRUE(std::filesystem::is_empty(StorePath()));
  // The store works on.
  Source.SetPosition(0);
  Session->SaveStreamToStoreFile(u"Files", u"whole.bin", Source);
  EXPECT_EQ(Listed(*Session), std::vector<std::string>{"whole.bin"});
}

TEST_F(RemoteStoreTest, ChunkWhoseReplyWasLostIsWrittenOnce) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  TORVStoreManager* Store = Session->OpenStore(u"Files", ltShared, false);
  TORVMemoryStream Chunk(-1);
  Chunk.SetSize(1000);
  std::fill_n(Chunk.GetMemory(), Chunk.GetSize(), uint8_t{7});
  Store->BeginWriteFile(u"once.bin");
  for (int32_t I = 0; I < 3; ++I) {
    Chunk.SetPosition(0);
    if (I == 1) {
      Proxy().CutAfterRequest(fcWriteFileToStore);
      EXPECT_EQ(RaisedCode([&] { Store->WriteFile(Chunk, 1000); }), ORV_SERVER_CONNECTION_LOST_ERROR.Code);
      // The server may still be writing the chunk whose reply was cut, and
      // the client's reconnect with the next chunk would close that request's
      // connection under it.
      const std::filesystem::path Partial = StorePath() / "once.bin.Tmp";
      // Waits at most 1000 * 5 ms, about 5 seconds, for 2000 bytes: the first chunk plus the one
      // whose reply was cut.
      for (int32_t Attempt = 0; Attempt < 1000 && std::filesystem::file_size(Partial) < 2000u; ++Attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(std::filesystem::file_size(Partial), 2000u);
    } else {
      // After the cut, the third chunk goes on with the same write, without a second
      // BeginWriteFile.
      EXPECT_EQ(Store->WriteFile(Chunk, 1000), 1000);
    }
  }
  Store->EndWriteFile();
  Session->CloseStore(Store);
  // Three chunks of 1000: a lost chunk would leave 2000 bytes, a chunk sent again 4000.
  EXPECT_EQ(std::filesystem::file_size(StorePath() / "once.bin"), 3000u);
}

TEST_F(RemoteStoreTest, FileOperationsOfTheStoreManager) {
  TORVRemoteSessionManager* Session = NewSession();
  {
    // The file is put straight into the folder; the enclosing block closes the stream, so its
    // bytes are written out before the server copies it.
    std::filesystem::create_directories(StorePath());
    std::ofstream Out(StorePath() / "a.txt", std::ios::binary);
    Out << "hello";
  }
  TORVStoreManager* Store = Session->OpenStore(u"Files", ltShared, false);
  Store->CopyFile(u"a.txt", u"b.txt");
  Store->RenameFile(u"b.txt", u"c.txt");
  EXPECT_EQ(Store->BeginReadFile(u"c.txt"), 5);
  TORVMemoryStream Dest(-1);
  EXPECT_EQ(Store->ReadFile(Dest, 3), 3);
  // Only 5 - 3 = 2 bytes are left, so asking for 10 returns a short count, not an error. Dest then
  // holds both reads in sequence.
  EXPECT_EQ(Store->ReadFile(Dest, 10), 2);
  Store->EndReadFile();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Dest.GetMemory()), 5), "hello");
  Store->DeleteFile(u"a.txt");
  Store->RefreshFiles(u"*.txt");
  ASSERT_EQ(Store->GetFilesList().GetNumStoreFiles(), 1);
  EXPECT_EQ(StringToUtf8(Store->GetFilesList().GetStoreFiles(0)->GetName()), "c.txt");
  // A refused operation raises the server's error.
  EXPECT_NE(RaisedCode([&] { Store->CopyFile(u"missing.txt", u"x.txt"); }), 0);
  Session->CloseStore(Store);
  // CloseStore takes the pointer by reference and clears it.
  EXPECT_EQ(Store, nullptr);
}

}  // namespace orv::test
