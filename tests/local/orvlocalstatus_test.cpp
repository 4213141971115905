/*
 * Checks the exact English text that a local session sends for each status call, such as creating
 * a table or granting a role. A fixture builds an engine and a session whose message handler
 * appends each text to a list. Send empties that list, makes one call and returns what arrived, so
 * every check sees the messages of a single call. Small named objects supply the type and name
 * words of the texts. The comparisons cover the whole list, so a missing, changed or additional
 * message fails.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvconfigobject.h"
#include "core/orvopstatus.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"

namespace orv {
namespace {

// An object of any type name, as the messages name objects.
class TNamedObject : public TORVConfigObject {
 public:
  // The type name is kept here and returned by GetTypeName, while the name goes to the base class
  // through SetName. One class can thus pose as a table, a database, a store, a user or a role.
  TNamedObject(const TORVString& TypeName, const TORVString& Name) : FTypeName(TypeName) { SetName(Name); }
  TORVString GetTypeName() const override { return FTypeName; }

 private:
  TORVString FTypeName;
};

// The members are built before SetUp runs and destroyed after TearDown, so the engine, the list
// and the named objects outlive the session that uses them.
class LocalSessionStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    Session = CreateSessionManager<TORVLocalSessionManager>(Engine.get(), false, true);
    // The handler captures the fixture and stores each text as UTF-8, which lets the tests compare
    // against plain string literals. It is set before any test body runs, so no message is missed.
    Session->SetOnStatusMessage([this](const TORVString& Msg) { Sent.push_back(StringToUtf8(Msg)); });
  }
  // Session is a raw pointer that the fixture must free itself. This happens while Engine still
  // exists, since members are destroyed only after TearDown.
  void TearDown() override { FreeSessionManager(Session); }

  // The messages one call sends.
  std::vector<std::string> Send(const std::function<void(TORVLocalSessionManager&)>& Call) {
    // Removes the messages of earlier calls, including those sent while the session was being set
    // up.
    Sent.clear();
    Call(*Session);
    // Returns a copy, so a later Send does not change a result that a test still holds.
    return Sent;
  }

  // No test opens this engine: creating a session and sending its texts works without it.
  std::unique_ptr<TORVEngineManager> Engine = CreateEngineManager();
  TORVLocalSessionManager* Session = nullptr;
  std::vector<std::string> Sent;
  // The two arguments are the words of the message: u"table" and u"Orders" appear as "the table
  // Orders".
  TNamedObject Orders{u"table", u"Orders"};
  TNamedObject Sales{u"database", u"Sales"};
  // A second database, needed because CompareStatus names two objects in one text.
  TNamedObject Archive{u"database", u"Archive"};
  TNamedObject Files{u"store", u"Files"};
  TNamedObject Bob{u"user", u"Bob"};
  TNamedObject Administrators{u"role", u"Administrators"};
  // It has no name, and the execution texts say just "the statement".
  TNamedObject Statement{u"statement", u""};
  // It does have a name, yet the expected execution texts say only "The procedure", so
  // ExecuteStatus must leave the name out.
  TNamedObject Procedure{u"procedure", u"Nightly"};
};

// The texts follow no single pattern: the same state reads "The creation of", "The verify of" or
// "The updates save of" depending on the call. That is why each one is written out in full instead
// of being put together from parts.
TEST_F(LocalSessionStatus, EachMemberAndStateSendsItsText) {
  using TCall = std::function<void(TORVLocalSessionManager&)>;
  struct TCase {
    // Holds the whole call, because the status methods take different arguments: one object, two
    // objects, or an object with further text.
    TCall Call;
    std::string Text;  // "" when nothing is sent
  };
  // A detail shows only in the started text, after " - ", and an empty one leaves the dash out.
  // States 3, 7 and -1 send nothing. ExecuteStatus takes a row count, whether to show it,
  // milliseconds, and whether to show the outcome: 5, true, 1500, true gives "5 rows were affected
  // in 1.5 seconds". With the last flag false, neither rows nor time appear. Without rows, a
  // completed run reads "in 2 seconds" and an incomplete one "was stopped at". 4294967295, the
  // largest unsigned 32-bit value, must read 4294967.295 and not turn negative.
  const std::vector<TCase> Cases = {
      {[&](auto& S) { S.CreateStatus(stStarted, &Orders); }, "Creating the table Orders..."},
      {[&](auto& S) { S.CreateStatus(stCompleted, &Orders); }, "The table Orders was created successfully"},
      {[&](auto& S) { S.CreateStatus(stNotCompleted, &Orders); }, "The creation of the table Orders did not complete"},
      {[&](auto& S) { S.CreateStatus(static_cast<TORVOperationStatus>(3), &Orders); }, ""},
      {[&](auto& S) { S.CreateStatus(static_cast<TORVOperationStatus>(-1), &Orders); }, ""},
      {[&](auto& S) { S.BackupStatus(stNotCompleted, &Sales); }, "The back up of the database Sales did not complete"},
      {[&](auto& S) { S.BackupStatus(stStarted, &Sales); }, "Backing up the database Sales..."},
      {[&](auto& S) { S.VerifyStatus(stStarted, &Orders, u"detail"); }, "Verifying the table Orders - detail..."},
      {[&](auto& S) { S.VerifyStatus(stCompleted, &Orders, u"detail"); }, "The table Orders was verified successfully"},
      {[&](auto& S) { S.VerifyStatus(stNotCompleted, &Orders, u"detail"); },
       "The verify of the table Orders did not complete"},
      {[&](auto& S) { S.AlterStatus(stStarted, &Orders, u""); }, "Altering the table Orders..."},
      {[&](auto& S) { S.AlterStatus(stStarted, &Orders, u"indexes"); }, "Altering the table Orders - indexes..."},
      {[&](auto& S) { S.DropStatus(stCompleted, &Orders); }, "The table Orders was dropped successfully"},
      {[&](auto& S) { S.RenameStatus(stNotCompleted, &Orders); }, "The rename of the table Orders did not complete"},
      {[&](auto& S) { S.EmptyStatus(stStarted, &Orders); }, "Emptying the table Orders..."},
      {[&](auto& S) { S.OptimizeStatus(stNotCompleted, &Orders); },
       "The optimization of the table Orders did not complete"},
      {[&](auto& S) { S.ImportStatus(stCompleted, &Orders); }, "The table Orders was imported successfully"},
      {[&](auto& S) { S.ExportStatus(stStarted, &Orders); }, "Exporting the table Orders..."},
      {[&](auto& S) { S.RestoreStatus(stCompleted, &Sales); }, "The database Sales was restored successfully"},
      {[&](auto& S) { S.MigrateStatus(stNotCompleted, &Sales); }, "The migrate of the database Sales did not complete"},
      {[&](auto& S) { S.PublishStatus(stStarted, &Sales); }, "Publishing the database Sales..."},
      {[&](auto& S) { S.UnpublishStatus(stCompleted, &Sales); }, "The database Sales was unpublished successfully"},
      {[&](auto& S) { S.SaveUpdatesStatus(stStarted, &Sales); }, "Saving updates for the database Sales..."},
      {[&](auto& S) { S.SaveUpdatesStatus(stNotCompleted, &Sales); },
       "The updates save of the database Sales did not complete"},
      {[&](auto& S) { S.LoadUpdatesStatus(stCompleted, &Sales); }, "The database Sales was loaded successfully"},
      {[&](auto& S) { S.LoadUpdatesStatus(stStarted, &Sales); }, "Loading updates for the database Sales..."},
      {[&](auto& S) { S.CompareStatus(stStarted, &Sales, &Archive); },
       "Comparing the database Sales to the database Archive..."},
      {[&](auto& S) { S.CompareStatus(stNotCompleted, &Sales, &Archive); },
       "The comparison of the database Sales to the database Archive did not complete"},
      {[&](auto& S) { S.CompareStatus(stCompleted, &Sales, &Archive); },
       "The database Sales was compared successfully to the database Archive"},
      {[&](auto& S) { S.CompareStatus(static_cast<TORVOperationStatus>(3), &Sales, &Archive); }, ""},
      {[&](auto& S) { S.CopyFileStatus(stStarted, &Files, u"a.txt"); }, "Copying the file a.txt in the store Files..."},
      {[&](auto& S) { S.RenameFileStatus(stNotCompleted, &Files, u"a.txt"); },
       "The rename of the file a.txt in the store Files did not complete"},
      {[&](auto& S) { S.DeleteFileStatus(stCompleted, &Files, u"a.txt"); },
       "The file a.txt in the store Files was deleted successfully"},
      {[&](auto& S) { S.DeleteFileStatus(stNotCompleted, &Files, u"a.txt"); },
       "The deletion of the file a.txt in the store Files did not complete"},
      {[&](auto& S) { S.CopyFileStatus(static_cast<TORVOperationStatus>(7), &Files, u"a.txt"); }, ""},
      {[&](auto& S) { S.GrantPrivilegeStatus(stStarted, &Sales, u"Select"); },
       "Granting the privilege Select on the database Sales..."},
      {[&](auto& S) { S.RevokePrivilegeStatus(stNotCompleted, &Files, u"Drop"); },
       "The revoke of the privilege Drop on the store Files did not complete"},
      {[&](auto& S) { S.GrantPrivilegeStatus(stCompleted, &Sales, u"All"); },
       "The privilege All was granted successfully on the database Sales"},
      {[&](auto& S) { S.GrantRoleStatus(stStarted, &Bob, &Administrators); },
       "Granting the role Administrators on the user Bob..."},
      {[&](auto& S) { S.RevokeRoleStatus(stCompleted, &Bob, &Administrators); },
       "The role Administrators was revoked successfully on the user Bob"},
      {[&](auto& S) { S.GrantRoleStatus(stNotCompleted, &Bob, &Administrators); },
       "The grant of the role Administrators on the user Bob did not complete"},
      {[&](auto& S) { S.SetStatus(u"information collation"); },
       "The information collation setting was set successfully"},
      {[&](auto& S) { S.ResetStatus(&Orders); }, "The table Orders was reset successfully"},
      {[&](auto& S) { S.EnableStatus(&Orders); }, "The table Orders was enabled successfully"},
      {[&](auto& S) { S.DisableStatus(&Orders); }, "The table Orders was disabled successfully"},
      {[&](auto& S) { S.EnableTableStatus(&Orders, u"defaults"); },
       "The table Orders was defaults enabled successfully"},
      {[&](auto& S) { S.DisableTableStatus(&Orders, u"generated"); },
       "The table Orders was generated disabled successfully"},
      {[&](auto& S) { S.ExecuteStatus(stStarted, &Statement, 5, true, 1500, true); }, "Executing the statement..."},
      {[&](auto& S) { S.ExecuteStatus(stCompleted, &Statement, 5, true, 1500, true); },
       "The statement was executed successfully, 5 rows were affected in 1.5 seconds"},
      {[&](auto& S) { S.ExecuteStatus(stCompleted, &Statement, 5, true, 1500, false); },
       "The statement was executed successfully"},
      {[&](auto& S) { S.ExecuteStatus(stNotCompleted, &Statement, 5, false, 1500, false); },
       "The execution of the statement did not complete"},
      {[&](auto& S) { S.ExecuteStatus(stNotCompleted, &Statement, 0, true, 250, true); },
       "The execution of the statement did not complete, 0 rows were affected in 0.25 seconds"},
      {[&](auto& S) { S.ExecuteStatus(stCompleted, &Procedure, 0, false, 2000, true); },
       "The procedure was executed successfully in 2 seconds"},
      {[&](auto& S) { S.ExecuteStatus(stNotCompleted, &Procedure, 0, false, 4294967295u, true); },
       "The execution of the procedure did not complete and was stopped at 4294967.295 seconds"},
      {[&](auto& S) { S.ExecuteStatus(static_cast<TORVOperationStatus>(3), &Statement, 5, true, 1500, true); }, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    const std::vector<std::string> Texts = Send(Case.Call);
    // An unknown state must send no message at all. An empty message would still add an entry to
    // the list and fail here.
    if (Case.Text.empty()) {
      EXPECT_TRUE(Texts.empty());
    } else {
      // Compared with a list of one, so the right text sent twice fails as well.
      EXPECT_EQ(Texts, std::vector<std::string>{Case.Text});
    }
  }
}

TEST_F(LocalSessionStatus, NamesAreReadAtTheMomentOfTheCall) {
  EXPECT_EQ(Send([&](auto& S) { S.RenameStatus(stStarted, &Orders); }),
            std::vector<std::string>{"Renaming the table Orders..."});
  // The same object gets a new name between the two calls. The second text must show Invoices, so
  // a name remembered from the started call would fail.
  Orders.SetName(u"Invoices");
  EXPECT_EQ(Send([&](auto& S) { S.RenameStatus(stCompleted, &Orders); }),
            std::vector<std::string>{"The table Invoices was renamed successfully"});
}

TEST_F(LocalSessionStatus, ATextWithPlaceholdersIsNotRescanned) {
  // The name itself looks like format placeholders. It must come out unchanged: formatting the
  // text again after the name is inserted would replace or drop the %s and %S.
  TNamedObject Odd{u"table", u"%s%S"};
  EXPECT_EQ(Send([&](auto& S) { S.CreateStatus(stCompleted, &Odd); }),
            std::vector<std::string>{"The table %s%S was created successfully"});
}

TEST_F(LocalSessionStatus, RepairResultNamesTheOutcome) {
  // A static function that returns its word to the caller, so it is tested directly and not
  // through Send.
  EXPECT_EQ(TORVLocalSessionManager::RepairResult(true), u"Fixed");
  EXPECT_EQ(TORVLocalSessionManager::RepairResult(false), u"Not Fixed");
}

}  // namespace
}  // namespace orv
