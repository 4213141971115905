#include "net/orvmixedsessionmgr.h"

#include <gtest/gtest.h>

#include <memory>

#include "storage/orvenginemgr.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

class MixedSessionTest : public test::TempFolderTest {};

// Until it reaches stores on other servers, a mixed session must work on
// local files exactly as the local session does.
TEST_F(MixedSessionTest, LogsInAndCountsInScansAsALocalSession) {
  std::unique_ptr<test::TFaultEngine> Engine = test::NewFaultEngine(FolderName());
  auto* Session = CreateSessionManager<TORVMixedSessionManager>(Engine.get(), false, true);
  Session->Open(u"Tests", u"Mixed", u"A mixed session");
  Session->Login(test::AdminName, test::AdminPassword);
  EXPECT_EQ(Session->GetCurrentUserName(), test::AdminName);

  int32_t Handle = 0;
  TORVEngineSessionManager* Found = nullptr;
  Engine->BeginSessionManagerLoop();
  const bool Any = Engine->NextSessionManager(Handle, Found, 0, false, 0);
  Engine->EndSessionManagerLoop();
  ASSERT_TRUE(Any);
  EXPECT_EQ(Found, Session);
  EXPECT_EQ(Handle, Session->GetHandle());

  Session->Logout();
  Session->Close();
  FreeSessionManager(Session);
  Engine->Close();
}

}  // namespace
}  // namespace orv
