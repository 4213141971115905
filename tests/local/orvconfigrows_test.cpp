// The rows of the "Configuration" database's tables as SQL reads them:
// the built-in lists, what each user may see, the files of the stores set
// for the session, and the tables noticing changes made elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvjob.h"
#include "catalog/orvstore.h"
#include "catalog/orvuser.h"
#include "core/orvtypefunc.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "tests/local/orvconfigrowstest.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/local/orvstorefiletest.h"
#include "tests/support/orverrortext.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// A user without administrator rights. It exists only once Populate has run, so a test calls that
// before Viewer().
constexpr char16_t ViewerName[] = u"Viewer";

// For lists that may hold more than the test names; where the whole list is known, the tests
// compare it whole.
bool HasText(const std::vector<std::string>& Texts, const std::string& Text) {
  return std::find(Texts.begin(), Texts.end(), Text) != Texts.end();
}

// Logs in sessions as an administrator or as Viewer over a configuration that Populate has saved,
// and puts files into a store's folder. Populate works through a session of its own and frees it,
// so the sessions a test opens afterwards start from the saved state and not from leftovers in
// memory.
class ConfigRowsTest : public LocalSessionTest {
 protected:
  // A session of Engine logged in as UserName; ShowPasswords is set
  // before it opens, as the session's settings allow.
  TORVLocalSessionManager* LoggedIn(const TORVString& UserName, const TORVString& Password,
                                     bool ShowPasswords = true, TORVEngineManager* Owner = nullptr) {
    // Owner lets a test log in to a second engine; the other callers leave it nullptr.
    TORVLocalSessionManager* Session = NewSession(Owner);
    Session->GetSettings().SetShowPasswords(ShowPasswords);
    Session->Open(u"Tests", UserName, u"");
    Session->Login(UserName, Password);
    return Session;
  }
  TORVLocalSessionManager* Admin(bool ShowPasswords = true) {
    return LoggedIn(AdminName, AdminPassword, ShowPasswords);
  }
  // The password has to match the one AddUser gives a new user, since Populate passes none.
  TORVLocalSessionManager* Viewer() { return LoggedIn(ViewerName, u"secret"); }

  // Saved to the configuration file: the user Viewer (password "secret",
  // in Public alone), the store "Files" at "files" and the database
  // "sales".
  void Populate() {
    TORVLocalSessionManager* Owner = Admin();
    CommitConfig(*Owner, [&](TORVConfig&) { AddUser(*Owner, ViewerName); });
    CreateStore(*Owner, u"Files", u"files");
    CreateDatabase(*Owner, u"sales", u"sales");
    FreeSession(Owner);
  }

  // A Monthly job on the second Tuesday of January, in Session's
  // configuration alone.
  static void AddMonthlyJob(TORVLocalSessionManager& Session) {
    // Nothing is committed here, so the job stays in this session's copy of the configuration and
    // other sessions do not see it.
    TORVConfig& Config = *Session.GetConfig();
    auto Job = std::make_unique<TORVJob>(&Config);
    Job->SetName(u"Rollup");
    Job->SetRunType(jrMonthly);
    // With a weekday set, DayOfMonth counts weeks and not days: 2 and 2 read as "Second Tue" in
    // the Jobs table, and month 1 as "Jan".
    Job->SetDayOfMonth(2);
    Job->SetDayOfWeek(2);
    Job->SetMonths(1, true);
    Job->SetLockSlot(Config.GetNewJobLockSlot());
    Config.GetJobs().Add(Job.get());
    // The list owns the job from here. Released only after Add, so that the job is still freed if
    // Add throws.
    Job.release();
  }

  // Store is the folder the store points at, "files", not its name "Files"; the two differ where
  // file names are case-sensitive.
  fs::path StorePath(const std::string& Store) const { return Folder() / Store; }
  void PutFile(const std::string& Store, const std::string& Name, const std::string& Bytes) {
    // Does nothing when the folder is there already, so several files can be put into one store.
    fs::create_directories(StorePath(Store));
    WriteBytes(StorePath(Store) / Name, Bytes);
  }
};

TEST_F(ConfigRowsTest, SQLTypesDescribeEveryDataTypeForODBC) {
  TORVLocalSessionManager* Session = Admin();
  const std::vector<TConfigRow> Types = ConfigQuery(*Session, "SELECT * FROM DataTypes");
  const std::vector<TConfigRow> Rows = ConfigQuery(*Session, "SELECT * FROM SQLTypes");
  // One row for each data type; the loops below would say nothing about a type that was left out.
  ASSERT_EQ(Rows.size(), Types.size());
  // The row of a data type, found by its description.
  auto Of = [&](const std::string& Description) {
    for (const TConfigRow& Row : Rows)
      if (Row.count("REMARKS") != 0 && Row.at("REMARKS") == Description) return Row;
    // The failure is recorded and the test goes on with an empty row, whose columns then all read
    // as NULL.
    ADD_FAILURE() << Description;
    return TConfigRow();
  };
  struct TCase {
    const char* Description;
    const char* Column;
    const char* Expected;
  };
  const std::vector<TCase> Cases = {
      {"Variable-length character type", "CASE_SENSITIVE", "1"},
      {"Variable-length character type", "NUM_PREC_RADIX", "NULL"},
      {"Large variable-length character object type", "CASE_SENSITIVE", "1"},
      {"Signed 32-bit integer type", "CASE_SENSITIVE", "0"},
      {"Signed 32-bit integer type", "NUM_PREC_RADIX", "10"},
      {"Signed 32-bit integer type", "INTERVAL_PRECISION", "NULL"},
      {"Fixed-point numeric type with a maximum scale of 4", "FIXED_PREC_SCALE", "1"},
      {"Double-precision floating point type", "FIXED_PREC_SCALE", "0"},
      {"Boolean type", "NULLABLE", "1"},
      {"Boolean type", "SEARCHABLE", "3"},
      {"Boolean type", "UNSIGNED_ATTRIBUTE", "0"},
      {"Boolean type", "AUTO_UNIQUE_VALUE", "0"},
  };
  for (const TCase& Case : Cases) {
    const TConfigRow Row = Of(Case.Description);
    auto Found = Row.find(Case.Column);
    // A column missing from the row counts as NULL. A misspelt column name in Cases would read as
    // NULL too, so copy the names exactly.
    EXPECT_EQ(Found == Row.end() ? "NULL" : Found->second, Case.Expected) << Case.Description << " " << Case.Column;
  }
  // at() throws when a column is absent, so both names must be there and not NULL as well as
  // equal.
  for (const TConfigRow& Row : Rows) EXPECT_EQ(Row.at("TYPE_NAME"), Row.at("LOCAL_TYPE_NAME"));
  // The counterpart of the Integer case above, where the same column is NULL.
  EXPECT_NE(Of("Interval between two dates in days").count("INTERVAL_PRECISION"), 0u);
}

TEST_F(ConfigRowsTest, EachUserSeesWhatItMay) {
  Populate();
  TORVLocalSessionManager* Administrator = Admin();
  TORVLocalSessionManager* User = Viewer();
  AddMonthlyJob(*Administrator);
  // The viewer's session gets a job as well, so that its empty Jobs table below shows the rule at
  // work and not merely a configuration without jobs.
  AddMonthlyJob(*User);
  // An event from the viewer's own session, so that the log is not empty
  // for anyone because of what it holds.
  User->LogEvent(0, 1, 0, u"Viewer was here");
  // AsAdministrator picks the session that runs SQL, and Check gets all the rows it returned. Rule
  // goes into the trace of a failure.
  struct TCase {
    const char* Rule;
    bool AsAdministrator;
    const char* SQL;
    std::function<void(const std::vector<TConfigRow>&)> Check;
  };
  auto Names = [](std::vector<std::string> Expected) {
    // Captured by value, because the check runs long after Names has returned. The comparison
    // covers order and number as well as the names.
    return [Expected](const std::vector<TConfigRow>& Rows) { EXPECT_EQ(ColumnOf(Rows, "Name"), Expected); };
  };
  auto Empty = [](const std::vector<TConfigRow>& Rows) { EXPECT_TRUE(Rows.empty()); };
  auto NotEmpty = [](const std::vector<TConfigRow>& Rows) { EXPECT_FALSE(Rows.empty()); };
  const std::vector<TCase> Cases = {
      {"a user sees its own row alone", false, "SELECT * FROM Users", Names({"Viewer"})},
      {"an administrator sees every user", true, "SELECT * FROM Users",
       [](const std::vector<TConfigRow>& Rows) {
         // Asks for two names only, so that the case does not depend on which other users the
         // configuration holds.
         const std::vector<std::string> Listed = ColumnOf(Rows, "Name");
         EXPECT_TRUE(HasText(Listed, "Administrator"));
         EXPECT_TRUE(HasText(Listed, "Viewer"));
       }},
      {"a user sees only the roles granted to it", false, "SELECT * FROM Roles", Names({"Public"})},
      {"a user sees only its own role grants", false, "SELECT * FROM UserRoles",
       [](const std::vector<TConfigRow>& Rows) {
         // Comparing whole columns also proves that there is a single grant: Public, given to
         // Viewer by System.
         EXPECT_EQ(ColumnOf(Rows, "GrantedTo"), std::vector<std::string>{"Viewer"});
         EXPECT_EQ(ColumnOf(Rows, "Name"), std::vector<std::string>{"Public"});
         EXPECT_EQ(ColumnOf(Rows, "Grantor"), std::vector<std::string>{"System"});
       }},
      {"jobs are for administrators", false, "SELECT * FROM Jobs", Empty},
      {"log events are for administrators", false, "SELECT * FROM LogEvents", Empty},
      {"an administrator reads the log", true, "SELECT * FROM LogEvents", NotEmpty},
      {"a Monthly job on a weekday of the month has DayOfMonth and no DayNumber", true, "SELECT * FROM Jobs",
       [](const std::vector<TConfigRow>& Rows) {
         // One job, although two were added: the other one lives in the viewer's session. The
         // check must stop here if there is none, as Rows[0] is read next.
         ASSERT_EQ(Rows.size(), 1u);
         EXPECT_EQ(Rows[0].at("Type"), "Monthly");
         EXPECT_EQ(Rows[0].at("DayOfMonth"), "Second Tue");
         EXPECT_EQ(Rows[0].count("DayNumber"), 0u);
         EXPECT_EQ(Rows[0].at("Months"), "Jan");
       }},
      {"neither the configuration nor the cursor cache is a listed database", true, "SELECT * FROM Databases",
       Names({"sales"})},
      {"a user sees the databases it may select, without their paths", false, "SELECT * FROM Databases",
       [](const std::vector<TConfigRow>& Rows) {
         EXPECT_EQ(ColumnOf(Rows, "Name"), std::vector<std::string>{"sales"});
         // The row stays visible and only its path is withheld; ColumnOf writes the NULL as text.
         EXPECT_EQ(ColumnOf(Rows, "Path"), std::vector<std::string>{"NULL"});
       }},
      {"an administrator sees a database's path", true, "SELECT Path FROM Databases",
       [](const std::vector<TConfigRow>& Rows) {
         EXPECT_EQ(ColumnOf(Rows, "Path"), std::vector<std::string>{"sales"});
       }},
      {"nor are their privileges", true, "SELECT DISTINCT Name FROM DatabasePrivileges", Names({"sales"})},
      {"the temporary files store is no listed store", true, "SELECT * FROM Stores", Names({"Files"})},
      {"its privileges are listed", true, "SELECT DISTINCT Name FROM StorePrivileges",
       [](const std::vector<TConfigRow>& Rows) {
         // The temporary store is absent from Stores in the case before but does have rows here.
         // DISTINCT folds the several privileges of a store into one name.
         EXPECT_TRUE(HasText(ColumnOf(Rows, "Name"), "__Temp_Files"));
         EXPECT_TRUE(HasText(ColumnOf(Rows, "Name"), "Files"));
       }},
      {"a store's path is an administrator's", true, "SELECT Path FROM Stores",
       [](const std::vector<TConfigRow>& Rows) {
         EXPECT_EQ(ColumnOf(Rows, "Path"), std::vector<std::string>{"files"});
       }},
      {"a user sees the privileges granted to it or its roles only", false, "SELECT * FROM StorePrivileges",
       [](const std::vector<TConfigRow>& Rows) {
         // The rule would allow grants to Viewer itself too, but Populate makes none, which leaves
         // its role Public as the only grantee.
         for (const std::string& Grantee : ColumnOf(Rows, "GrantedTo")) EXPECT_EQ(Grantee, "Public");
       }},
      {"no store set: no backups", true, "SELECT * FROM Backups", Empty},
      {"no store set: no updates", true, "SELECT * FROM Updates", Empty},
      {"no store set: no files", true, "SELECT * FROM Files", Empty},
      {"no migrator set: no parameters", true, "SELECT * FROM MigratorParams", Empty},
  };
  for (const TCase& Case : Cases) {
    // The cases only read, so they can share the two sessions and do not depend on their order.
    // The last four rely on no store or migrator having been set in the administrator's session.
    SCOPED_TRACE(Case.Rule);
    Case.Check(ConfigQuery(Case.AsAdministrator ? *Administrator : *User, Case.SQL));
  }
}

TEST_F(ConfigRowsTest, PasswordsShowOnlyWhileTheSettingIsOn) {
  Populate();
  for (bool Show : {true, false}) {
    SCOPED_TRACE(Show ? "shown" : "hidden");
    // A new session for each setting, because ShowPasswords is set before the session opens.
    const std::vector<TConfigRow> Rows = ConfigQuery(*Admin(Show), "SELECT Name, Password FROM Users");
    // Without any rows the loop below would check nothing and pass.
    ASSERT_FALSE(Rows.empty());
    for (const TConfigRow& Row : Rows) {
      if (!Show) {
        // Hidden means that the password reads as NULL while the user's row is still listed.
        EXPECT_EQ(Row.count("Password"), 0u) << Row.at("Name");
      } else if (Row.at("Name") == "Viewer") {
        EXPECT_EQ(Row.at("Password"), "secret");
      }
    }
  }
}

TEST_F(ConfigRowsTest, StoreTablesListTheSetStoresFilesWithTheirHeaders) {
  Populate();
  TORVLocalSessionManager* Session = Admin();
  // The extensions come from the session's settings, so the files are named the way this session
  // looks for them.
  const std::string Backup = StringToUtf8(Session->GetSettings().GetBackupExtension());
  const std::string Update = StringToUtf8(Session->GetSettings().GetUpdateExtension());
  const TORVDigest& Signature = Session->GetSettings().GetSignatureDigest();
  PutFile("files", "Nightly" + Backup, BuildHeader(Signature, true, hfNone));
  // The right extension but a foreign signature: the file must still be listed, without the
  // details a header would give.
  PutFile("files", "Broken" + Backup, BuildHeader(Signature, true, hfForeignSignature));
  PutFile("files", "Changes" + Update, BuildHeader(Signature, false, hfNone));
  PutFile("files", "notes.txt", "plain");
  // The three tables share one folder on purpose: Backups and Updates must each pick out their own
  // extension, while Files lists everything.
  Session->SetBackupsStore(u"Files");
  Session->SetUpdatesStore(u"Files");
  Session->SetFilesStore(u"Files");

  const std::vector<TConfigRow> Backups = ConfigQuery(*Session, "SELECT * FROM Backups ORDER BY Name");
  ASSERT_EQ(ColumnOf(Backups, "Name"), (std::vector<std::string>{"Broken", "Nightly"}));
  // A header that is not one of this engine's leaves a plain file.
  EXPECT_EQ(Backups[0].count("DatabaseName"), 0u);
  // The size is that of the file on disk, so it is known even when the header cannot be used.
  EXPECT_EQ(Backups[0].at("Size"), std::to_string(fs::file_size(StorePath("files") / ("Broken" + Backup))));
  const TConfigRow& Nightly = Backups[1];
  EXPECT_EQ(Nightly.at("Description"), "Nightly");
  // These details come from the header that BuildHeader wrote, not from the database Populate
  // made, which is called "sales" in lower case.
  EXPECT_EQ(Nightly.at("DatabaseName"), "Sales");
  EXPECT_EQ(Nightly.at("DatabasePath"), "/data/sales");
  EXPECT_EQ(Nightly.at("Creator"), "Administrator");
  EXPECT_EQ(Nightly.at("CompressionLevel"), "6");
  EXPECT_EQ(Nightly.at("IncludesCatalog"), "TRUE");
  EXPECT_EQ(Nightly.at("NumTables"), "2");
  // Table names are joined by a carriage return and a line feed, two names for the NumTables of 2.
  EXPECT_EQ(Nightly.at("Tables"), "Orders\r\nCustomers");

  const std::vector<TConfigRow> Updates = ConfigQuery(*Session, "SELECT * FROM Updates");
  ASSERT_EQ(ColumnOf(Updates, "Name"), std::vector<std::string>{"Changes"});
  EXPECT_EQ(Updates[0].at("Tables"), "Orders\r\nCustomers");
  EXPECT_EQ(Updates[0].count("IncludesCatalog"), 0u);

  const std::vector<TConfigRow> Files = ConfigQuery(*Session, "SELECT * FROM Files ORDER BY Name");
  // Files keeps the extensions that Backups and Updates cut off. The expected order is the same
  // whether or not the sort regards case, as "Nightly" comes before "notes.txt" either way.
  EXPECT_EQ(ColumnOf(Files, "Name"),
            (std::vector<std::string>{"Broken" + Backup, "Changes" + Update, "Nightly" + Backup, "notes.txt"}));
  // notes.txt sorts last, and its content "plain" is five bytes long.
  EXPECT_EQ(ColumnOf(Files, "Size").back(), "5");
}

TEST_F(ConfigRowsTest, AUserAnotherProcessSavedShowsOnTheNextRead) {
  Populate();
  TORVLocalSessionManager* Reader = Admin();
  // This first read matters: it makes the reader load the users before the change, so that the
  // later read shows a change being noticed and not just a late first load.
  EXPECT_FALSE(HasText(ColumnOf(ConfigQuery(*Reader, "SELECT * FROM Users"), "Name"), "Newcomer"));
  // Another engine on the same files stands for another process.
  std::unique_ptr<TFaultEngine> Other = NewFaultEngine(FolderName());
  TORVLocalSessionManager* Writer = LoggedIn(AdminName, AdminPassword, true, Other.get());
  CommitConfig(*Writer, [&](TORVConfig&) { AddUser(*Writer, u"Newcomer"); });
  EXPECT_TRUE(HasText(ColumnOf(ConfigQuery(*Reader, "SELECT * FROM Users"), "Name"), "Newcomer"));
  // Frees the session while its engine still exists, since Other is destroyed when the test ends.
  FreeSession(Writer);
}

}  // namespace
}  // namespace orv::test
