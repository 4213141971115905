/*
 * Checks that a mixed session can open a store that lives on another server as if it were its own.
 * The fixture first makes the store "Files" on the server through a session on the server's own
 * engine, then opens a second engine with its own configuration folder and logs a mixed session in
 * there. Each test defines a store in that second engine and opens it by name; the definition's
 * type decides which store manager comes back. The sessions belong to their engines, so a session
 * is freed before its engine goes.
 */
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "catalog/orvstore.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvmixedsessionmgr.h"
#include "net/orvremotesession.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvremotetest.h"

namespace orv::test {

namespace {

// The defaults describe a remote store reached with the server's administrator login, so a test
// names just what differs. DefineStore reads Path for a local store and the port, login and remote
// name for a remote one.
struct TStoreSpec {
  int32_t Type = RemoteStoreType;
  TORVString Path;
  uint16_t Port = 0;
  TORVString UserName = ServerAdminName;
  TORVString Password = ServerAdminPassword;
  TORVString RemoteStore = u"Files";
};

void DefineStore(TORVLocalSessionManager& Session, const TORVString& Name, const TStoreSpec& Spec) {
  TORVStore* Store = Session.BeginCreateStore(Name);
  try {
    Store->SetStoreType(Spec.Type);
    if (Spec.Type == RemoteStoreType) {
      Store->SetAddress(u"127.0.0.1");
      Store->SetPort(Spec.Port);
      Store->SetUserName(Spec.UserName);
      Store->SetPassword(Spec.Password);
      Store->SetRemoteStore(Spec.RemoteStore);
      Store->SetTimeout(30);
    } else {
      Store->SetPath(Spec.Path);
    }
    Session.EndCreateStore(Store);
  } catch (...) {
    // EndCreateStore is inside the try as well, so a definition refused at its end is also
    // cancelled before the error goes on to the caller.
    Session.CancelCreateStore(Store);
    throw;
  }
}

}  // namespace

// A client engine of its own folder whose mixed session reaches the
// server's store "Files" through stores of the remote type.
class MixedStoreTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    std::filesystem::create_directories(std::filesystem::path(FolderName()) / "files");
    std::filesystem::create_directories(std::filesystem::path(FolderName()) / "mixed");
    // This session works on the server's engine directly, with no connection between, so the store
    // exists before a client asks for it.
    auto* Setup = CreateSessionManager<TORVLocalSessionManager>(&Server().Engine(), false, true);
    Setup->Open(u"MixedStoreTest", u"Setup", u"");
    Setup->Login(ServerAdminName, ServerAdminPassword);
    DefineStore(*Setup, u"Files", {LocalStoreType, u"files"});
    FreeSessionManager(Setup);

    Mixed = CreateEngineManager<TORVEngineManager>();
    // The path is set before Open. With a folder of its own, the client engine keeps its store
    // definitions apart from the server's: "Far" is defined here, "Files" over there.
    Mixed->GetSettings().SetConfigPath(FolderName() + u"mixed/");
    Mixed->Open();
    Session = CreateSessionManager<TORVMixedSessionManager>(Mixed.get(), false, true);
    Session->Open(u"MixedStoreTest", u"Mixed", u"");
    Session->Login(ServerAdminName, ServerAdminPassword);
  }
  void TearDown() override {
    // The session was created on the engine in Mixed, so it is freed while that engine still
    // exists.
    FreeSessionManager(Session);
    Mixed.reset();
    RemoteTest::TearDown();
  }

  std::unique_ptr<TORVEngineManager> Mixed;
  TORVMixedSessionManager* Session = nullptr;
};

TEST_F(MixedStoreTest, ARemoteStoreConnectsOnceCopiesFilesAndDisconnectsAtTheLastClose) {
  DefineStore(*Session, u"Far", {RemoteStoreType, u"", Server().Port()});
  TORVStoreManager* First = Session->OpenStore(u"Far", ltShared, false);
  auto* Far = dynamic_cast<TORVMixedStoreManager*>(First);
  ASSERT_NE(Far, nullptr);
  // This reference and Far are used again after the last CloseStore, so the test relies on a
  // closed store's manager staying in the session.
  TORVRemoteSessionManager& Remote = *Far->GetRemoteSessionManager();
  EXPECT_TRUE(Remote.GetConnected());
  // Empty in the definition: the local signature and password.
  EXPECT_EQ(Remote.GetSettings().GetSignature(), Mixed->GetSettings().GetSignature());
  EXPECT_EQ(Remote.GetSettings().GetEncryptionPassword(), Mixed->GetSettings().GetEncryptionPassword());
  // The second open must return the same manager and leave this handle unchanged, which shows that
  // it shares the first connection.
  const int32_t ServerHandle = Remote.GetServerHandle();
  TORVStoreManager* Second = Session->OpenStore(u"Far", ltShared, false);
  EXPECT_EQ(Second, First);
  EXPECT_EQ(Remote.GetServerHandle(), ServerHandle);

  TORVBytes Data(200000);
  // The I / 251 term keeps the pattern from repeating at each chunk: byte 0 is 0, but byte 65536,
  // where the second chunk starts, is 5. Lost or swapped chunks therefore show up. The 200000
  // bytes take four writes, the last of 3392 bytes.
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 7 + I / 251);
  TORVMemoryStream Source(-1);
  Source.Write(Data.data(), static_cast<int32_t>(Data.size()));
  Source.SetPosition(0);
  Far->BeginWriteFile(u"copy.bin");
  while (Source.GetAvailable() > 0) Far->WriteFile(Source, 65536);
  Far->EndWriteFile();
  Far->RefreshFiles(u"*");
  ASSERT_EQ(Far->GetFilesList().GetNumStoreFiles(), 1);
  EXPECT_EQ(Far->BeginReadFile(u"copy.bin"), static_cast<int64_t>(Data.size()));
  TORVMemoryStream Back(-1);
  while (Far->ReadFile(Back, 65536) > 0) {
  }
  Far->EndReadFile();
  EXPECT_EQ(TORVBytes(Back.GetMemory(), Back.GetMemory() + Back.GetSize()), Data);

  // Two opens need two closes: the first leaves the connection up, the second ends it.
  Session->CloseStore(Second);
  EXPECT_TRUE(Remote.GetConnected());
  Session->CloseStore(First);
  EXPECT_FALSE(Remote.GetConnected());
  // A file operation on the closed store names it, through no manager.
  EXPECT_EQ(RaisedCode([&] { Far->RefreshFiles(u"*"); }), ORV_NOT_OPEN_ERROR.Code);
  EXPECT_EQ(RaisedCode([&] { Far->BeginReadFile(u"copy.bin"); }), ORV_NOT_OPEN_ERROR.Code);
}

TEST_F(MixedStoreTest, AWrongRemoteLoginFailsTheOpenAndLeavesNoConnection) {
  TStoreSpec Spec{RemoteStoreType, u"", Server().Port()};
  Spec.Password = u"wrong";
  DefineStore(*Session, u"Bad", Spec);
  EXPECT_EQ(RaisedCode([&] { Session->OpenStore(u"Bad", ltShared, false); }), 501);
  TORVMixedStoreManager* Bad = nullptr;
  int32_t Handle = 0;
  TORVHandleObject* Manager = nullptr;
  // The failed OpenStore returned no pointer, so its manager is looked up among the session's
  // store managers. Handle carries the position from one NextObject call to the next.
  while (Session->GetStoreManagers().NextObject(Handle, Manager))
    if (auto* Found = dynamic_cast<TORVMixedStoreManager*>(Manager)) Bad = Found;
  ASSERT_NE(Bad, nullptr);
  EXPECT_FALSE(Bad->GetRemoteSessionManager()->GetConnected());
  EXPECT_FALSE(Bad->GetOpened());
}

TEST_F(MixedStoreTest, ALocalStoreGetsThePlainLocalManager) {
  DefineStore(*Session, u"Near", {LocalStoreType, u"near"});
  TORVStoreManager* Near = Session->OpenStore(u"Near", ltShared, false);
  // The second cast is needed too: the first alone would also accept a mixed manager if that type
  // derived from the local one.
  EXPECT_NE(dynamic_cast<TORVLocalStoreManager*>(Near), nullptr);
  EXPECT_EQ(dynamic_cast<TORVMixedStoreManager*>(Near), nullptr);
  Session->CloseStore(Near);
}

}  // namespace orv::test
