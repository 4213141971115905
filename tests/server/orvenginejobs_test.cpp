#include <gtest/gtest.h>

#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "server/orvengine.h"
#include "storage/orvenginemgr.h"
#include "tests/local/orvconfigrows.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/server/orvengineharness.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using test::EngineTest;

// A server started with no setting for jobs runs them: the component's
// default turns RunJobs on, unlike a bare server engine manager's.
TEST_F(EngineTest, AServerStartedWithoutJobSettingsRunsDueJobs) {
  TORVServerEngineManager& Server = StartServerEngine();
  EXPECT_TRUE(Server.GetRunJobs());
  auto* Admin = CreateSessionManager<TORVServerUserSessionManager>(&Server, false, true);
  Admin->Open(u"Client:1", u"Client", u"");
  Admin->Login(test::AdminName, test::AdminPassword);
  test::ConfigRows(*Admin, "CREATE JOB \"j\" RUN AS \"Administrator\" FROM DATE '2000-01-01' TO DATE '2999-12-31' "
                           "ONCE BETWEEN TIME '00:00' AND TIME '23:59:59' BEGIN END");
  Server.WakeJobMonitor();
  EXPECT_TRUE(test::WaitUntil([&] {
    return test::ConfigRows(*Admin, "SELECT COUNT(*) FROM Jobs WHERE LastRun IS NOT NULL") == test::TRowLines{"1"};
  }));
  FreeSessionManager(Admin);
  Engine().SetActive(false);
}

}  // namespace
}  // namespace orv
