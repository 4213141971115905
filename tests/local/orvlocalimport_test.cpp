// IMPORT TABLE and EXPORT TABLE run as SQL statements on a local database
// with a store on disk: what a refused import leaves, an export stopped by
// the client or failed at any write, flush or rename, a file cut short, a
// remote or missing store, and seeded random rows carried through a
// delimited file into an empty copy of the table and into SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvstore.h"
#include "catalog/orvuser.h"
#include "core/orvlocktype.h"
#include "core/orvstoremgr.h"
#include "core/orvvalue.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalddlfixture.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {
namespace {

// The columns every table of these tests has, and the options that write
// and read them the same way in both directions and in SQLite.
constexpr char ImportTableColumns[] =
    "(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40), amount DECIMAL(12,2), day DATE, tm TIME, flag BOOLEAN)";
constexpr char ImportTextOptions[] =
    " DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm:ss' DECIMAL CHAR '.' BOOLEAN TRUE LITERAL '1' FALSE LITERAL '0'";

class TableImportTest : public TLocalDDLTest {
 protected:
  void SetUp() override {
    TLocalDDLTest::SetUp();
    CreateStore(*Session, u"s", u"s");
    std::filesystem::create_directories(StoreFolder());
  }

  // Sql prepared and run on d as a client's statement: "no error" or the
  // error's code and message.
  std::string Sql(const std::string& Text) {
    return ErrorOf([&] { StatementText(*Database, Text); });
  }
  void SqlOk(const std::string& Text) { ASSERT_EQ(Sql(Text), "no error") << Text; }

  void MakeTable(const std::string& Name) { SqlOk("CREATE TABLE " + Name + " " + ImportTableColumns); }
  // 2^Doublings rows, ids 1 up, whose text makes a few thousand of them
  // span several read buffers; doubled by one statement each time.
  void FillTable(const std::string& Name, int32_t Doublings) {
    SqlOk("INSERT INTO " + Name +
          " VALUES (1, 'a row of the table with some text', 1.25, DATE '2024-01-02', TIME '10:11:12', TRUE)");
    for (int32_t Count = 1; Doublings > 0; --Doublings, Count *= 2) {
      const std::string Add = std::to_string(Count);
      SqlOk("INSERT INTO " + Name + " SELECT id + " + Add + ", name, amount + " + Add + ", day, tm, NOT flag FROM " +
            Name);
    }
  }
  // Format and Headers are the clauses before and after the formatting
  // ones, in the statement's order.
  std::string Export(const std::string& Table, const std::string& File, const std::string& Format = "",
                     const std::string& Headers = "") {
    return Sql("EXPORT TABLE " + Table + " TO \"" + File + "\" IN STORE s" + Format + ImportTextOptions + Headers);
  }
  std::string Import(const std::string& Table, const std::string& File, const std::string& Format = "",
                     const std::string& Headers = "") {
    return Sql("IMPORT TABLE " + Table + " FROM \"" + File + "\" IN STORE s" + Format + ImportTextOptions +
               Headers);
  }

  std::filesystem::path StoreFolder() const { return Folder() / "s"; }
  std::filesystem::path StoreFile(const std::string& Name) const { return StoreFolder() / Name; }
  // The store's files by name with their bytes.
  TFiles StoreFiles() const {
    TFiles Files;
    for (const auto& Entry : std::filesystem::directory_iterator(StoreFolder()))
      Files[Entry.path().filename().string()] = ReadBytes(Entry.path());
    return Files;
  }

  // The store is closed and holds no lock: this session's manager of it is
  // closed, and another session opens it exclusively.
  void ExpectStoreClosed() {
    auto* Store = static_cast<TORVStore*>(Session->GetConfig()->GetStores().FindByName(u"s", true));
    EXPECT_FALSE(Session->GetStoreManager(Store)->GetOpened());
    TORVLocalSessionManager* Other = LoggedIn(u"Checker");
    TORVStoreManager* Opened = nullptr;
    EXPECT_NO_THROW(Opened = Other->OpenStore(u"s", ltExclusive, true));
    Other->CloseStore(Opened);
    FreeSession(Other);
  }

  // Every row of Table in primary-key order, each value as its text or
  // "NULL".
  TORVSQLiteRows TableRows(const std::string& Table) {
    TORVSQLiteRows Rows;
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", Utf8ToString(Table), true, false));
    TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::vector<std::string>& Values = Rows.emplace_back();
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
        TORVValue& Value =
            *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
        Values.push_back(Value.GetNull() ? "NULL" : StringToUtf8(Value.GetAsString()));
      }
    }
    return Rows;
  }
};

TEST_F(TableImportTest, AnImportIntoAReadOnlyTableIsRefusedAndLeavesTheFileAndTheStoreAsTheyWere) {
  MakeTable("t");
  FillTable("t", 2);
  ASSERT_EQ(Export("t", "t.txt"), "no error");
  MakeTable("u");
  const TFiles Before = StoreFiles();
  Table(u"u")->SetReadOnly(true);
  Sent.clear();
  EXPECT_EQ(Import("u", "t.txt"), "403 The table u is read-only and this operation cannot be performed (IMPORT TABLE u)");
  EXPECT_EQ(Sent, std::vector<std::string>{});
  EXPECT_EQ(StoreFiles(), Before);
  EXPECT_EQ(TableRows("u"), TORVSQLiteRows{});
  ExpectStoreClosed();
  // Nothing of the refused import stays in the way of the next one.
  Table(u"u")->SetReadOnly(false);
  EXPECT_EQ(Import("u", "t.txt"), "no error");
  EXPECT_EQ(TableRows("u"), TableRows("t"));
}

// A system table takes an import from the System user only; anyone else,
// the administrator too, is refused before anything is read or reported.
TEST_F(TableImportTest, OnlyTheSystemUserImportsIntoASystemTable) {
  MakeTable("t");
  FillTable("t", 2);
  ASSERT_EQ(Export("t", "t.txt"), "no error");
  MakeTable("u");
  Table(u"u")->SetSystemObject(true);
  TORVUser* Administrator = Session->GetCurrentUser();
  struct TUserCase {
    const char* Name;
    TORVUser* User;
    std::string Error;
    std::vector<std::string> Sent;
    size_t Rows;
  };
  const std::vector<TUserCase> Cases = {
      {"administrator", Administrator,
       "200 This operation cannot be performed on the system table u in the schema Default or any privileges granted "
       "to it",
       {},
       0},
      {"system user", Session->GetConfig()->GetSystemUser(), "no error",
       {"Importing the table u...", "The table u was imported successfully"},
       4},
  };
  const TFiles Before = StoreFiles();
  for (const TUserCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Sent.clear();
    Session->SetCurrentUser(Case.User);
    const std::string Error = Import("u", "t.txt");
    Session->SetCurrentUser(Administrator);
    EXPECT_EQ(Error, Case.Error);
    EXPECT_EQ(Sent, Case.Sent);
    EXPECT_EQ(TableRows("u").size(), Case.Rows);
    EXPECT_EQ(StoreFiles(), Before);
    ExpectStoreClosed();
  }
}

// The client stops an import half-way: the rows read so far stay, whole
// and in the file's order, the file is left as it was and the store closed.
TEST_F(TableImportTest, AnImportStoppedByTheClientKeepsTheRowsReadSoFar) {
  MakeTable("t");
  FillTable("t", 8);
  ASSERT_EQ(Export("t", "t.txt"), "no error");
  MakeTable("u");
  const TFiles Before = StoreFiles();
  Session->SetProgressInterval(0);
  Session->SetOnProgress([](int32_t PercentDone, bool& Continue) { Continue = PercentDone < 50; });
  Sent.clear();
  EXPECT_EQ(Import("u", "t.txt"), "no error");
  Session->SetOnProgress({});
  EXPECT_EQ(Sent, (std::vector<std::string>{"Importing the table u...", "The import of the table u did not complete"}));
  const TORVSQLiteRows Whole = TableRows("t");
  const TORVSQLiteRows Kept = TableRows("u");
  EXPECT_GT(Kept.size(), 0u);
  EXPECT_LT(Kept.size(), Whole.size());
  for (size_t At = 0; At < Kept.size(); ++At) ASSERT_EQ(Kept[At], Whole[At]) << "row " << At;
  EXPECT_EQ(StoreFiles(), Before);
  EXPECT_EQ(Verified(u"u"), "clean");
  ExpectStoreClosed();
}

// The store is opened and the file begun before the table: whatever is
// refused, no file is left behind and the store is closed again.
TEST_F(TableImportTest, RefusedStoresFilesAndTablesLeaveNoFileAndTheStoreClosed) {
  MakeTable("t");
  FillTable("t", 1);
  CreateStore(*Session, u"r", u"r");
  AlterStore(*Session, u"r", [](TORVStore& Store) {
    Store.SetStoreType(RemoteStoreType);
    Store.SetHostName(u"elsewhere");
  });
  const std::string Remote = "1306 Error with the store r (A remote store cannot be the target of a local operation)";
  struct TRefusedCase {
    const char* Statement;
    // The whole error, or its start where it names the test's folder.
    std::string Error;
  };
  const std::vector<TRefusedCase> Cases = {
      {"EXPORT TABLE t TO \"t.txt\" IN STORE r", Remote},
      {"IMPORT TABLE t FROM \"t.txt\" IN STORE r", Remote},
      {"EXPORT TABLE nosuch TO \"t.txt\" IN STORE s", "401 The table nosuch does not exist in the schema Default"},
      {"IMPORT TABLE t FROM \"missing.txt\" IN STORE s", "600 File manager error (Cannot open file "},
  };
  for (const TRefusedCase& Case : Cases) {
    SCOPED_TRACE(Case.Statement);
    Sent.clear();
    const std::string Error = Sql(Case.Statement);
    EXPECT_EQ(Error.substr(0, Case.Error.back() == ' ' ? Case.Error.size() : std::string::npos), Case.Error);
    EXPECT_EQ(Names(StoreFiles()), std::vector<std::string>{});
    EXPECT_EQ(Sent, std::vector<std::string>{});
    ExpectStoreClosed();
  }
  EXPECT_FALSE(std::filesystem::exists(Folder() / "r" / "t.txt"));
  EXPECT_EQ(TableRows("t").size(), 2u);
}

// The client stops the export through the progress: no file stays, neither
// the new one nor its partial copy, and a file of that name from before is
// left as it was.
TEST_F(TableImportTest, AnExportStoppedByTheClientLeavesNoFileAndAnEarlierOneAsItWas) {
  MakeTable("t");
  FillTable("t", 6);
  for (const bool Earlier : {false, true}) {
    SCOPED_TRACE(Earlier ? "with an earlier file" : "without an earlier file");
    std::filesystem::remove_all(StoreFolder());
    std::filesystem::create_directories(StoreFolder());
    if (Earlier) WriteBytes(StoreFile("t.txt"), "the earlier export\r\n");
    const TFiles Before = StoreFiles();
    Session->SetProgressInterval(0);
    int32_t Calls = 0;
    Session->SetOnProgress([&](int32_t, bool& Continue) { Continue = ++Calls < 3; });
    Sent.clear();
    EXPECT_EQ(Export("t", "t.txt"), "no error");
    Session->SetOnProgress({});
    EXPECT_EQ(StoreFiles(), Before);
    EXPECT_EQ(Sent, (std::vector<std::string>{"Exporting the table t...", "The export of the table t did not complete"}));
    ExpectStoreClosed();
  }
}

// An export writes beside the file it replaces: while it runs the earlier
// file is whole and the new text lies under the partial name, and a
// failure at any write, flush or rename leaves the earlier file as it was
// and no partial file. The export that completes replaces it.
TEST_F(TableImportTest, AnExportReplacesAnEarlierFileOnlyOnceComplete) {
  MakeTable("t");
  FillTable("t", 11);
  const std::string Earlier = "the earlier export\r\n";
  WriteBytes(StoreFile("t.txt"), Earlier);
  const TFiles Before = StoreFiles();

  // Seen from the progress, half-way through.
  bool Watched = false;
  Session->SetProgressInterval(0);
  Session->SetOnProgress([&](int32_t PercentDone, bool& Continue) {
    Continue = true;
    if (Watched || PercentDone < 50) return;
    Watched = true;
    EXPECT_EQ(ReadBytes(StoreFile("t.txt")), Earlier);
    EXPECT_TRUE(std::filesystem::exists(StoreFile("t.txt.Tmp")));
  });
  ASSERT_EQ(Export("t", "t.txt"), "no error");
  Session->SetOnProgress({});
  EXPECT_TRUE(Watched);
  const std::string Complete = ReadBytes(StoreFile("t.txt"));
  EXPECT_EQ(Names(StoreFiles()), std::vector<std::string>{"t.txt"});

  struct TFaultCase {
    const char* Name;
    TFaultKind Kind;
    TFaultMode Mode;
  };
  const std::vector<TFaultCase> Faults = {{"failed write", fkWrite, fmFail},
                                          {"torn write", fkWrite, fmTorn},
                                          {"failed flush", fkFlush, fmFail},
                                          {"failed rename", fkRename, fmFail}};
  for (const TFaultCase& Fault : Faults) {
    for (int32_t N = 1;; ++N) {
      SCOPED_TRACE(std::string(Fault.Name) + " " + std::to_string(N));
      WriteBytes(StoreFile("t.txt"), Earlier);
      Sent.clear();
      Engine->Faults().FailNext(Fault.Kind, N, Fault.Mode);
      const std::string Error = Export("t", "t.txt");
      Engine->Faults().Clear();
      if (Error == "no error") {
        EXPECT_EQ(ReadBytes(StoreFile("t.txt")), Complete);
        EXPECT_EQ(Sent.back(), "The table t was exported successfully");
        break;
      }
      EXPECT_EQ(StoreFiles(), Before) << Error;
      EXPECT_EQ(Sent, (std::vector<std::string>{"Exporting the table t...",
                                                "The export of the table t did not complete"}));
      ExpectStoreClosed();
      ASSERT_LT(N, 1000) << "the export never completed";
    }
  }
}

// The line where a file cut short runs out: one past the line ends before
// the first character the reader could not have.
int32_t LineAt(const std::string& Text, size_t Characters) {
  return 1 + static_cast<int32_t>(std::count(Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(Characters), '\n'));
}

// A file that ends before its size said: cut on disk while it is read, or
// a Unicode text that ends in half a character. The import fails at the
// line where the text ran out, and the table keeps whole rows and verifies
// clean.
TEST_F(TableImportTest, AFileCutShortFailsAtItsLineAndLeavesTheTableVerifyingClean) {
  MakeTable("t");
  FillTable("t", 12);
  ASSERT_EQ(Export("t", "ansi.txt", " ENCODING ANSI"), "no error");
  ASSERT_EQ(Export("t", "unicode.txt", " ENCODING UNICODE"), "no error");
  const std::string Ansi = ReadBytes(StoreFile("ansi.txt"));
  ASSERT_GT(Ansi.size(), 3u * 65536u);
  const TORVSQLiteRows Whole = TableRows("t");

  struct TCutCase {
    const char* Name;
    std::string File;
    // Cut on disk at the first progress report, else before the import.
    bool WhileReading;
    size_t CutAt;
    // The characters of text the reader has before it runs out.
    size_t Readable;
  };
  const std::vector<TCutCase> Cases = {
      {"ANSI cut while read", "ansi.txt", true, 65536 + 1000, 65536},
      // 2 bytes of mark, then two whole buffers of 32768 characters.
      {"Unicode ending in half a character", "unicode.txt", false, 2 + 2 * 65536 + 501, 2 * 32768},
  };
  for (const TCutCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Table(u"u") != nullptr) SqlOk("DROP TABLE u");
    MakeTable("u");
    const std::filesystem::path File = StoreFile(Case.File);
    const std::string Bytes = ReadBytes(File);
    if (!Case.WhileReading) std::filesystem::resize_file(File, Case.CutAt);
    Session->SetProgressInterval(0);
    Session->SetOnProgress([&](int32_t, bool& Continue) {
      Continue = true;
      if (Case.WhileReading && std::filesystem::file_size(File) != Case.CutAt)
        std::filesystem::resize_file(File, Case.CutAt);
    });
    Sent.clear();
    const std::string Error = Import("u", Case.File);
    Session->SetOnProgress({});
    const std::string Line = std::to_string(LineAt(Ansi, Case.Readable));
    const std::string Prefix =
        "904 Error importing the file " + Case.File + " into the table u at line " + Line + " and column ";
    EXPECT_EQ(Error.substr(0, Prefix.size()), Prefix) << Error;
    const std::string Suffix = " (The import file is truncated or incomplete)";
    EXPECT_TRUE(Error.size() > Suffix.size() && Error.substr(Error.size() - Suffix.size()) == Suffix) << Error;
    EXPECT_EQ(Sent, (std::vector<std::string>{"Importing the table u...", "The import of the table u did not complete"}));
    EXPECT_EQ(Verified(u"u"), "clean");
    // Whatever rows stayed are whole rows of the file.
    const TORVSQLiteRows Kept = TableRows("u");
    EXPECT_LT(Kept.size(), Whole.size());
    for (size_t At = 0; At < Kept.size(); ++At) ASSERT_EQ(Kept[At], Whole[At]) << "row " << At;
    ExpectStoreClosed();
    WriteBytes(File, Bytes);
  }
}

// ---------------------------------------------------------------------------
// Random rows through a delimited file, into the engine and into SQLite.

struct TImportModelRow {
  int32_t Id = 0;
  std::optional<std::string> Name;
  std::optional<int64_t> Cents;
  std::optional<std::string> Day;
  std::optional<std::string> Time;
  std::optional<bool> Flag;
};

std::string SqlText(const std::string& Text) {
  std::string Quoted = "'";
  for (const char C : Text) Quoted += C == '\'' ? std::string("''") : std::string(1, C);
  return Quoted + "'";
}

std::string CentsText(int64_t Cents) {
  const int64_t Whole = std::abs(Cents);
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "%s%lld.%02lld", Cents < 0 ? "-" : "", static_cast<long long>(Whole / 100),
                static_cast<long long>(Whole % 100));
  return Buffer;
}

// Texts that put the delimiter, the quote, blanks, a line end and an empty
// text where a reader could lose them.
std::string RandomName(std::mt19937& Random) {
  static const std::vector<std::string> Pieces = {"a", "Zed", " ", ",", "\"", "''", "x,y", "\"q\"", "\r\n", "9", "-"};
  std::string Name;
  const int32_t Count = static_cast<int32_t>(Random() % 6);
  for (int32_t Piece = 0; Piece < Count; ++Piece) Name += Pieces[Random() % Pieces.size()];
  return Name.substr(0, 40);
}

TImportModelRow RandomRow(std::mt19937& Random, int32_t Id) {
  auto Pick = [&Random](unsigned Count) { return static_cast<unsigned>(Random() % Count); };
  auto Maybe = [&Pick] { return Pick(5) != 0; };
  TImportModelRow Row;
  Row.Id = Id;
  if (Maybe()) Row.Name = RandomName(Random);
  if (Maybe()) Row.Cents = static_cast<int64_t>(Random() % 2000000001) - 1000000000;
  if (Maybe()) {
    char Buffer[48];
    std::snprintf(Buffer, sizeof Buffer, "%04u-%02u-%02u", 1900 + Pick(200), 1 + Pick(12), 1 + Pick(28));
    Row.Day = Buffer;
  }
  if (Maybe()) {
    char Buffer[48];
    std::snprintf(Buffer, sizeof Buffer, "%02u:%02u:%02u", Pick(24), Pick(60), Pick(60));
    Row.Time = Buffer;
  }
  if (Maybe()) Row.Flag = Random() % 2 == 0;
  return Row;
}

std::string InsertOf(const std::string& Table, const TImportModelRow& Row) {
  return "INSERT INTO " + Table + " VALUES (" + std::to_string(Row.Id) + ", " +
         (Row.Name ? SqlText(*Row.Name) : "NULL") + ", " + (Row.Cents ? CentsText(*Row.Cents) : "NULL") + ", " +
         (Row.Day ? "DATE '" + *Row.Day + "'" : "NULL") + ", " + (Row.Time ? "TIME '" + *Row.Time + "'" : "NULL") +
         ", " + (Row.Flag ? (*Row.Flag ? "TRUE" : "FALSE") : "NULL") + ")";
}

// A row in one form for the model, the engine and SQLite: the decimal with
// two places, the time to the second, the Boolean as 1 or 0.
std::vector<std::string> ModelText(const TImportModelRow& Row) {
  return {std::to_string(Row.Id), Row.Name.value_or("NULL"), Row.Cents ? CentsText(*Row.Cents) : "NULL",
          Row.Day.value_or("NULL"), Row.Time.value_or("NULL"),
          Row.Flag ? (*Row.Flag ? "1" : "0") : "NULL"};
}

std::string DecimalTwoPlaces(const std::string& Text) {
  const size_t Point = Text.find('.');
  if (Point == std::string::npos) return Text + ".00";
  return Text.substr(0, Point + 1) + (Text.substr(Point + 1) + "00").substr(0, 2);
}

// "hh:mm", "hh:mm:ss" or "hh:mm:ss.zzz" as "hh:mm:ss".
std::string TimeToTheSecond(const std::string& Text) {
  const std::string Seconds = Text.substr(0, Text.find('.'));
  return Seconds.size() == 5 ? Seconds + ":00" : Seconds;
}

TORVSQLiteRows EngineText(TORVSQLiteRows Rows) {
  for (std::vector<std::string>& Row : Rows) {
    if (Row[2] != "NULL") Row[2] = DecimalTwoPlaces(Row[2]);
    if (Row[4] != "NULL") Row[4] = TimeToTheSecond(Row[4]);
    if (Row[5] != "NULL") Row[5] = Row[5] == "TRUE" ? "1" : Row[5] == "FALSE" ? "0" : Row[5];
  }
  return Rows;
}

// The delimited text as its format reads: fields split at commas and line
// ends outside quotes, a doubled quote inside quotes giving one, and an
// empty field not quoted giving NULL.
std::vector<std::vector<std::optional<std::string>>> ParseDelimited(const std::string& Text) {
  std::vector<std::vector<std::optional<std::string>>> Rows;
  std::vector<std::optional<std::string>> Row;
  std::string Field;
  bool Quoted = false;
  auto EndField = [&] {
    Row.push_back(Quoted || !Field.empty() ? std::optional<std::string>(Field) : std::nullopt);
    Field.clear();
    Quoted = false;
  };
  for (size_t At = 0; At < Text.size(); ++At) {
    const char C = Text[At];
    if (C == '"') {
      Quoted = true;
      for (++At; At < Text.size(); ++At) {
        if (Text[At] != '"') {
          Field += Text[At];
        } else if (At + 1 < Text.size() && Text[At + 1] == '"') {
          Field += '"';
          ++At;
        } else {
          break;
        }
      }
    } else if (C == ',') {
      EndField();
    } else if (C == '\r' || C == '\n') {
      if (C == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n') ++At;
      EndField();
      Rows.push_back(std::move(Row));
      Row.clear();
    } else {
      Field += C;
    }
  }
  if (!Field.empty() || Quoted || !Row.empty()) {
    EndField();
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

TEST_F(TableImportTest, RandomRowsExportedAndImportedAreTheSameRowsHereAndInSQLite) {
  const uint32_t Seed = TestSeed(20261212);
  SCOPED_TRACE("seed " + std::to_string(Seed) + " (ORV_TEST_SEED repeats it)");
  std::mt19937 Random(Seed);
  MakeTable("t");
  std::vector<TImportModelRow> Model;
  for (int32_t Id = 1; Id <= 150; ++Id) {
    Model.push_back(RandomRow(Random, Id * 3 - static_cast<int32_t>(Random() % 3)));
    SqlOk(InsertOf("t", Model.back()));
  }
  TORVSQLiteRows Expected;
  for (const TImportModelRow& Row : Model) Expected.push_back(ModelText(Row));
  ASSERT_EQ(TORVSQLiteOracle::FirstDifference(Expected, EngineText(TableRows("t")), true), "");

  // Each text form into its own empty copy of the table; the first file is
  // the one SQLite loads.
  struct TTextForm {
    const char* Name;
    std::string Format;
    std::string ExportHeaders;
    std::string ImportHeaders;
  };
  const std::vector<TTextForm> Forms = {
      {"delimited ANSI", " ENCODING ANSI", "", ""},
      {"delimited Unicode with headers", " ENCODING UNICODE", " INCLUDE HEADERS", " USE HEADERS"},
      {"XML ANSI", " FORMAT XML ENCODING ANSI", "", ""},
      {"XML Unicode with headers", " FORMAT XML ENCODING UNICODE", " INCLUDE HEADERS", " USE HEADERS"},
  };
  for (size_t At = 0; At < Forms.size(); ++At) {
    const TTextForm& Form = Forms[At];
    SCOPED_TRACE(Form.Name);
    const std::string Copy = "u" + std::to_string(At);
    const std::string File = "t" + std::to_string(At) + ".txt";
    MakeTable(Copy);
    ASSERT_EQ(Export("t", File, Form.Format, Form.ExportHeaders), "no error");
    Sent.clear();
    ASSERT_EQ(Import(Copy, File, Form.Format.substr(0, Form.Format.find(" ENCODING")), Form.ImportHeaders),
              "no error");
    EXPECT_EQ(Sent, (std::vector<std::string>{"Importing the table " + Copy + "...",
                                              "The table " + Copy + " was imported successfully"}));
    EXPECT_EQ(TORVSQLiteOracle::FirstDifference(TableRows("t"), TableRows(Copy), true), "");
    EXPECT_EQ(Verified(Utf8ToString(Copy)), "clean");
  }

  TORVSQLiteOracle SQLite;
  SQLite.Exec(std::string("CREATE TABLE t ") + ImportTableColumns);
  for (const auto& Fields : ParseDelimited(ReadBytes(StoreFile("t0.txt")))) {
    ASSERT_EQ(Fields.size(), 6u);
    std::vector<TORVSQLiteParam> Params;
    for (const auto& Field : Fields)
      Params.push_back(Field ? TORVSQLiteParam(*Field) : TORVSQLiteParam(std::nullopt));
    SQLite.Query("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", Params);
  }
  const TORVSQLiteRows Theirs = SQLite.Query(
      "SELECT id, name, CASE WHEN amount IS NULL THEN NULL ELSE printf('%.2f', amount) END, day, tm, flag "
      "FROM t ORDER BY id");
  EXPECT_EQ(TORVSQLiteOracle::FirstDifference(Theirs, EngineText(TableRows("u0")), true), "");
  EXPECT_EQ(TORVSQLiteOracle::FirstDifference(Theirs, Expected, true), "");
}

}  // namespace
}  // namespace orv::test
