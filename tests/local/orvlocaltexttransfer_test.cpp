// A table's import from and export to a store file through its cursor: the
// file a complete export leaves, a write that fails half-way, a read-only
// table, a client's stop and the status messages of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschema.h"
#include "catalog/orvstore.h"
#include "catalog/orvtable.h"
#include "catalog/orvuser.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvstmtslots.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// A logged-in session on an engine that can inject faults, with the store Files and the database d
// inside a temporary folder. Messages gathers each status message as it arrives, so a test clears
// it after its preparations and just before the step whose messages it checks.
class StoreTextTransfer : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Engine = NewFaultEngine(FolderName());
    Session = CreateSessionManager<TORVLocalSessionManager>(Engine.get(), false, true);
    Session->Open(u"Tests", u"Transfer", u"");
    Session->Login(AdminName, AdminPassword);
    Session->SetOnStatusMessage([this](const TORVString& Msg) { Messages.push_back(StringToUtf8(Msg)); });
    TORVConfig& Config = *Session->GetConfig();
    auto Store = std::make_unique<TORVStore>(&Config, Config.GetAdminUser());
    Store->SetName(u"Files");
    Store->SetStoreType(LocalStoreType);
    Store->SetPath(u"files");
    Store->SetLockSlot(Config.GetNewStoreLockSlot());
    Config.GetStores().Add(Store.get());
    // The store is granted its privileges when it already belongs to the configuration; release
    // hands over the pointer without freeing the store.
    Store.release()->GrantDefaultPrivileges();
    // The store's relative path lies under the test folder. The directory is made here, and the
    // tests look into it directly, without going through the store.
    fs::create_directories(Folder() / "files");
    std::unique_ptr<TORVDatabaseContainer> Container(
        static_cast<TORVDatabaseContainer*>(Config.GetDatabases().GetNewObject(Session->GetCurrentUser())));
    Container->SetName(u"d");
    Container->SetPath(u"d");
    Config.GetDatabases().Add(Container.get());
    // As with the store, Add comes first and release second, so the container is freed by its
    // unique_ptr only if something before this line throws.
    Database = Session->GetDatabaseManager(Container.release());
    Database->Open(ltShared);
  }
  void TearDown() override {
    // The session manager was created on the engine, so it goes first; the folder goes last, once
    // nothing works in it.
    FreeSessionManager(Session);
    Engine.reset();
    TempFolderTest::TearDown();
  }

  // The table Name (id INTEGER, name VARCHAR(20)) with its own lock slot,
  // opened through a cursor in physical order.
  TORVCursor& OpenTable(const TORVString& Name, int32_t LockSlot, bool ReadOnly = false) {
    TORVBaseTable* Table = NewTable(*Database->GetCatalog(), Name);
    Table->SetInternalName(Name);
    Table->SetLockSlot(LockSlot);
    AddTestColumn(Table->GetColumns(), u"id", dtInteger);
    AddTestColumn(Table->GetColumns(), u"name", dtCharacter, stVarChar, 20);
    if (ReadOnly) {
      // Made with its files first: a read-only table is never created.
      Database->OpenQueryTable(u"", Name, false);
      Table->SetReadOnly(true);
    }
    return *Database->OpenQueryTable(u"", Name, false);
  }

  static void InsertRows(TORVCursor& Cursor, int32_t Count) {
    auto Row = Cursor.CreateRow(true);
    for (int32_t Id = 1; Id <= Count; ++Id) {
      Cursor.InitializeRow(*Row);
      Row->GetValues()->GetItems(1)->SetAsInteger(Id);
      // Row 3 becomes 3 and "r3", so each row can be told apart by either column.
      Row->GetValues()->GetItems(2)->SetAsString(u"r" + IntToString(Id));
      Cursor.Insert(*Row);
    }
  }
  static std::vector<std::string> Rows(TORVCursor& Cursor) {
    std::vector<std::string> Result;
    auto Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      Result.push_back(StringToUtf8(Row->GetValues()->GetItems(1)->GetAsString() + u"|" +
                                    Row->GetValues()->GetItems(2)->GetAsString()));
    }
    // Sorted as text, "10|r10" before "2|r2". That is enough to compare two tables without
    // depending on the order in which their cursors walk.
    std::sort(Result.begin(), Result.end());
    return Result;
  }

  // Writes ANSI unless told otherwise, while Import below defaults to detecting the encoding. The
  // separators, formats and literals are the same in both, so what one writes the other can read.
  static void Export(TORVCursor& Cursor, const TORVString& File, int32_t Encoding = ImportEncodingANSI,
                     const TORVString& Store = u"Files") {
    Cursor.Export(File, Store, {}, ImportFormatDelimited, Encoding, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM",
                  u"PM", u'.', u"True", u"False", false, -1);
  }
  static void Import(TORVCursor& Cursor, const TORVString& File, int32_t Encoding = ImportEncodingAuto,
                     const TORVString& Store = u"Files") {
    Cursor.Import(File, Store, {}, ImportFormatDelimited, Encoding, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM",
                  u"PM", u'.', u"True", u"False", false, -1);
  }

  std::vector<std::string> StoreFiles() const {
    std::vector<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Folder() / "files")) Names.push_back(Entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  std::unique_ptr<TFaultEngine> Engine;
  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
  std::vector<std::string> Messages;
};

TEST_F(StoreTextTransfer, AnExportedFileImportsIntoAnotherTableWithTheStatusOfEach) {
  for (const int32_t Encoding : {ImportEncodingANSI, ImportEncodingUnicode}) {
    SCOPED_TRACE(Encoding);
    const TORVString Suffix = IntToString(Encoding);
    // The encoding's value e gives slot 1 + 2e to this table and 2 + 2e to the one imported into:
    // a value of 1 gives 3 and 4. One is odd and the other even, so tables of different rounds
    // never share a slot.
    TORVCursor& From = OpenTable(u"t" + Suffix, 1 + 2 * Encoding);
    InsertRows(From, 3);
    Messages.clear();
    Export(From, u"out" + Suffix + u".txt", Encoding);
    const std::string Bytes = ReadBytes(Folder() / "files" / ("out" + StringToUtf8(Suffix) + ".txt"));
    // The character column is quoted and the integer is not; every row, the last one too, ends
    // with CR LF.
    const std::string Text = "1,\"r1\"\r\n2,\"r2\"\r\n3,\"r3\"\r\n";
    // The Unicode file starts with the little-endian UTF-16 byte order mark. Each character of
    // Text is ASCII and so becomes its own byte followed by a zero byte: "1" turns into 31 00.
    std::string Unicode = "\xFF\xFE";
    for (const char C : Text) Unicode += std::string{C, '\0'};
    EXPECT_EQ(Bytes, Encoding == ImportEncodingANSI ? Text : Unicode);
    TORVCursor& To = OpenTable(u"u" + Suffix, 2 + 2 * Encoding);
    // No encoding is passed, so the import has to find out from the file which of the two it was
    // written in.
    Import(To, u"out" + Suffix + u".txt");
    EXPECT_EQ(Rows(To), Rows(From));
    const std::string T = "t" + StringToUtf8(Suffix);
    const std::string U = "u" + StringToUtf8(Suffix);
    EXPECT_EQ(Messages, (std::vector<std::string>{"Exporting the table " + T + "...",
                                                  "The table " + T + " was exported successfully",
                                                  "Importing the table " + U + "...",
                                                  "The table " + U + " was imported successfully"}));
  }
}

TEST_F(StoreTextTransfer, AShortWriteFailsTheExportAndLeavesNoFile) {
  TORVCursor& Cursor = OpenTable(u"t", 1);
  InsertRows(Cursor, 3);
  for (const TFaultMode Mode : {fmFail, fmTorn}) {
    SCOPED_TRACE(Mode == fmTorn ? "torn" : "failed");
    Messages.clear();
    // Armed only after the rows are inserted, so that the write that fails is one of the export's
    // and not one of the table's.
    Engine->Faults().FailNext(fkWrite, 1, Mode);
    EXPECT_EQ(ErrorOf([&] { Export(Cursor, u"out.txt"); }),
              "905 Error exporting the table t to the file out.txt (Error writing to the file)");
    // A fault must not outlive its round: the next round arms its own, and the export after the
    // loop has to succeed.
    Engine->Faults().Clear();
    // Neither kind of failure may leave a partly written out.txt behind.
    EXPECT_EQ(StoreFiles(), std::vector<std::string>{});
    EXPECT_EQ(Messages, (std::vector<std::string>{"Exporting the table t...", "The export of the table t did not complete"}));
  }
  // The store was closed and takes the next export.
  Export(Cursor, u"out.txt");
  EXPECT_EQ(StoreFiles(), std::vector<std::string>{"out.txt"});
}

TEST_F(StoreTextTransfer, AReadOnlyTableRefusesTheImport) {
  TORVCursor& From = OpenTable(u"t", 1);
  InsertRows(From, 2);
  Export(From, u"out.txt");
  TORVCursor& Locked = OpenTable(u"u", 2, true);
  Messages.clear();
  EXPECT_EQ(ErrorOf([&] { Import(Locked, u"out.txt"); }),
            "403 The table u is read-only and this operation cannot be performed (IMPORT TABLE u)");
  EXPECT_EQ(Rows(Locked), std::vector<std::string>{});
  // Not even the "Importing the table" message is sent, so the refusal comes before the import
  // announces itself.
  EXPECT_EQ(Messages, std::vector<std::string>{});
  // The store was closed and the file given back: it reads again.
  TORVCursor& Open = OpenTable(u"v", 3);
  Import(Open, u"out.txt");
  EXPECT_EQ(Rows(Open), Rows(From));
}

// A system table takes an import from the configuration's system user
// only; any other user, the administrator too, is refused before the
// import starts.
TEST_F(StoreTextTransfer, OnlyTheSystemUserImportsIntoASystemTable) {
  TORVCursor& From = OpenTable(u"t", 1);
  InsertRows(From, 3);
  Export(From, u"out.txt");
  TORVCursor& To = OpenTable(u"s", 2);
  // The flag is set after the cursor has been opened, so the refusal below has to come from the
  // import and not from opening the table.
  Database->GetCatalog()->GetDefaultSchema()->GetVirtualTables().FindByName(u"s", true)->SetSystemObject(true);
  TORVConfig& Config = *Session->GetConfig();
  TORVUser* Administrator = Session->GetCurrentUser();
  struct TUserCase {
    const char* Name;
    TORVUser* User;
    std::string Error;
    std::vector<std::string> Messages;
  };
  // The order matters because both cases import into the same table. The administrator's refused
  // import must find and leave it empty; after the system user's import it holds three rows, and a
  // count of 0 could no longer be expected.
  const std::vector<TUserCase> Cases = {
      {"administrator", Administrator,
       "200 This operation cannot be performed on the system table s in the schema Default or any privileges granted "
       "to it",
       {}},
      {"system user", Config.GetSystemUser(), "no error",
       {"Importing the table s...", "The table s was imported successfully"}},
  };
  for (const TUserCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Messages.clear();
    Session->SetCurrentUser(Case.User);
    EXPECT_EQ(ErrorOf([&] { Import(To, u"out.txt"); }), Case.Error);
    // The administrator is put back before the checks, so the other user is in force for the
    // import alone.
    Session->SetCurrentUser(Administrator);
    EXPECT_EQ(Messages, Case.Messages);
    EXPECT_EQ(Rows(To).size(), Case.Error == "no error" ? 3u : 0u);
  }
}

TEST_F(StoreTextTransfer, AClientStopKeepsTheRowsImportedAndReportsThatTheImportDidNotComplete) {
  TORVCursor& From = OpenTable(u"t", 1);
  InsertRows(From, 60);
  Export(From, u"out.txt");
  TORVCursor& To = OpenTable(u"u", 2);
  Messages.clear();
  // With no interval between progress reports, the callback does not depend on how fast the import
  // runs.
  Session->SetProgressInterval(0);
  // 49 percent still continues; the first report of 50 or more stops the import.
  Session->SetOnProgress([](int32_t PercentDone, bool& Continue) { Continue = PercentDone < 50; });
  Import(To, u"out.txt");
  Session->SetOnProgress({});
  const size_t Kept = Rows(To).size();
  // Half of the 60 rows would be 30. The bounds leave room on both sides, since the test does not
  // fix the exact row at which the stop takes effect; they only show that some rows were kept and
  // the rest were not read.
  EXPECT_GT(Kept, 10u);
  EXPECT_LT(Kept, 50u);
  // A stop raises no error: Import returned normally above, and the last message is what tells it
  // from a complete import.
  EXPECT_EQ(Messages, (std::vector<std::string>{"Importing the table u...", "The import of the table u did not complete"}));
}

TEST_F(StoreTextTransfer, UnknownEncodingsAreRefusedBeforeAnyStoreIsOpened) {
  TORVCursor& Cursor = OpenTable(u"t", 1);
  EXPECT_EQ(ErrorOf([&] { Import(Cursor, u"in.txt", 2, u"NoSuchStore"); }),
            "904 Error importing the file in.txt into the table t at line 0 and column 0 (The encoding 2 is invalid)");
  EXPECT_EQ(ErrorOf([&] { Export(Cursor, u"out.txt", -2, u"NoSuchStore"); }),
            "905 Error exporting the table t to the file out.txt (The encoding -2 is invalid)");
  EXPECT_EQ(StoreFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orv::test
