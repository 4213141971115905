// Publishing tables, saving their logged updates into a store's update file
// and loading that file into another copy of the database, through a real
// session on disk with a fault-injecting file manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcursor.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "eval/orvtablemgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "tests/local/orvcursortext.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::StatementText;
using test::ErrorOf;
using test::TFaultKind;

std::string Bytes(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void PutBytes(const fs::path& Path, const std::string& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

const char* const KeyedTable = "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), n INTEGER)";

// The changes of the source that the copy should end up with.
void ChangeSource(TORVLocalDatabaseManager& Source) {
  auto Run = [&](const std::string& Sql) {
    TORVStatementManager* Manager = Source.PrepareStatement(Utf8ToString(Sql));
    std::unique_ptr<TORVCursor> Cursor(Manager->Execute());
    Source.FreeStatementManager(Manager);
  };
  Run("INSERT INTO t (id, name, n) VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30)");
  Run("UPDATE t SET n = n + 1 WHERE id >= 2");
  Run("DELETE FROM t WHERE id = 1");
  Run("INSERT INTO t (id, name, n) VALUES (4, 'four', NULL)");
}

// A source database "d" and its copy "r", each with the tables Shape
// makes, and a store "s".
class LocalUpdates : public test::ConfigDDLTest {
 protected:
  void SetUp() override {
    ConfigDDLTest::SetUp();
    Session = Watched();
    test::CreateDatabase(*Session, u"d", u"d");
    test::CreateDatabase(*Session, u"r", u"r");
    test::CreateStore(*Session, u"s", u"s");
    Source = Open(u"d");
    Copy = Open(u"r");
  }
  void TearDown() override {
    TORVDatabaseManager* Closing = Source;
    if (Closing != nullptr) Session->CloseDatabase(Closing);
    Closing = Copy;
    if (Closing != nullptr) Session->CloseDatabase(Closing);
    ConfigDDLTest::TearDown();
  }

  TORVLocalDatabaseManager* Open(const TORVString& Name) {
    return static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(Name, ltShared));
  }

  // Runs Sql on Database: a query's rows as "a|b" lines, else "".
  static std::string Run(TORVLocalDatabaseManager& Database, const std::string& Sql) {
    return StatementText(Database, Sql);
  }

  // Both databases get the same tables.
  void Both(const std::string& Sql) {
    Run(*Source, Sql);
    Run(*Copy, Sql);
  }

  std::string Rows(TORVLocalDatabaseManager& Database, const std::string& Table) {
    return Run(Database, "SELECT * FROM " + Table + " ORDER BY id");
  }

  void Save(const TORVString& Name, const TORVStringsArray& Tables = {}, bool Remove = false,
            int32_t Compression = 0, bool OnlyIfNotEmpty = false) {
    Session->SaveDatabaseUpdates(u"d", Name, u"s", Tables, Remove, u"", Compression, OnlyIfNotEmpty);
  }
  void Load(const TORVString& Name, const TORVStringsArray& Tables = {}, const TORVString& Database = u"r") {
    Session->LoadDatabaseUpdates(Database, Name, u"s", Tables, TORVLoadUpdatesOptions());
  }

  fs::path StoreFile(const std::string& Name) const { return Folder() / "s" / Name; }
  bool HasTmp() const {
    if (!fs::exists(Folder() / "s")) return false;
    for (const auto& Entry : fs::directory_iterator(Folder() / "s"))
      if (Entry.path().extension() == ".Tmp") return true;
    return false;
  }
  TORVBaseTable* TableOf(TORVLocalDatabaseManager& Database, const TORVString& Name) {
    return Database.GetCatalog()->FindTable(Database.GetCatalog()->GetDefaultSchema(), Name, nullptr, false, false);
  }
  // The table's log file exists exactly when the catalog calls it
  // published.
  void ExpectLogMatchesCatalog(TORVLocalDatabaseManager& Database, const TORVString& Name) {
    TORVBaseTable* Table = TableOf(Database, Name);
    ASSERT_NE(Table, nullptr);
    const fs::path Log = Folder() / "d" / (StringToUtf8(Table->GetInternalName()) + ".ORVPbl");
    EXPECT_EQ(fs::exists(Log), Table->GetIsPublished()) << StringToUtf8(Name);
  }

  // Database's table passes a verify with no error found.
  static void ExpectVerifiesClean(TORVLocalDatabaseManager& Database, const TORVString& Name) {
    std::unique_ptr<TORVCursor> Cursor(Database.OpenTable(u"", Name, false, false));
    bool FoundErrors = false;
    EXPECT_TRUE(dynamic_cast<TORVTableManager&>(*dynamic_cast<TORVLocalCursor&>(*Cursor).GetTableManager())
                    .Verify(FoundErrors, false, false))
        << StringToUtf8(Name);
    EXPECT_FALSE(FoundErrors) << StringToUtf8(Name);
  }

  // The keyed table in both databases, published in the source and changed
  // there; its log saved as Name, whose bytes are the answer.
  std::string SavedChanges(const std::string& Name = "u") {
    Both(KeyedTable);
    Session->PublishDatabase(u"d", {u"t"}, 0);
    ChangeSource(*Source);
    Save(Utf8ToString(Name));
    return Bytes(StoreFile(Name + ".ORVUpd"));
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Source = nullptr;
  TORVLocalDatabaseManager* Copy = nullptr;
};

TEST_F(LocalUpdates, ASavedFileLoadedIntoTheCopyGivesItTheSourcesRowsAndLaterStamps) {
  Both(KeyedTable);
  Session->PublishDatabase(u"d", {u"t"}, 0);
  ChangeSource(*Source);
  for (int32_t Compression : {0, 6}) {
    SCOPED_TRACE(Compression);
    Run(*Copy, "DELETE FROM t");
    Save(u"u", {}, false, Compression);
    ASSERT_TRUE(fs::exists(StoreFile("u.ORVUpd")));
    EXPECT_FALSE(HasTmp());
    Load(u"u");
    EXPECT_EQ(Rows(*Copy, "t"), Rows(*Source, "t"));
    EXPECT_EQ(Rows(*Copy, "t"), "2|two|21\n3|three|31\n4|four|NULL\n");
  }
  // Every record of the file carries the source's publish ID: loading it
  // back into the source applies nothing.
  Run(*Source, "UPDATE t SET n = 99 WHERE id = 2");
  const std::string Before = Rows(*Source, "t");
  Load(u"u", {}, u"d");
  EXPECT_EQ(Rows(*Source, "t"), Before);
  // Local changes after a load are stamped after every loaded update: the
  // header's TimeStamp follows the empty description and the name and
  // path "d", each a count and UTF-16LE units.
  const std::string File = Bytes(StoreFile("u.ORVUpd"));
  int64_t FileStamp = 0;
  std::memcpy(&FileStamp, File.data() + 4 + 16 + 4 + 6 + 6, 8);
  EXPECT_GT(Engine->GetNextTimeStamp(), FileStamp);
}

// The layout of an update file, byte for byte where the bytes are known:
// HeaderSize, the signature digest, the strings as an Int32 count and
// UTF-16LE units, the time stamp, compression and the one table's entry,
// whose section runs from behind the header to the end of the file.
TEST_F(LocalUpdates, AnUpdateFileHasTheHeaderLayoutAndOneSectionPerTable) {
  const std::string File = SavedChanges();
  auto Int32At = [&](size_t At) {
    int32_t Value = 0;
    std::memcpy(&Value, File.data() + At, 4);
    return Value;
  };
  auto Int64At = [&](size_t At) {
    int64_t Value = 0;
    std::memcpy(&Value, File.data() + At, 8);
    return Value;
  };
  auto Utf16 = [](const std::string& Text) {
    std::string Units;
    for (char C : Text) Units += std::string{C, '\0'};
    const auto Count = static_cast<int32_t>(Text.size());
    return std::string(reinterpret_cast<const char*>(&Count), 4) + Units;
  };
  const int32_t HeaderSize = Int32At(0);
  uint8_t Digest[16];
  Session->GetSettings().GetSignatureDigest().Write(Digest);
  EXPECT_EQ(File.substr(4, 16), std::string(reinterpret_cast<const char*>(Digest), 16));
  size_t At = 20;
  for (const char* Text : {"", "d", "d"}) {
    EXPECT_EQ(File.substr(At, 4 + 2 * std::strlen(Text)), Utf16(Text));
    At += 4 + 2 * std::strlen(Text);
  }
  At += 8;  // The time stamp of the last update saved.
  EXPECT_EQ(File.substr(At, 4 + 2 * 13), Utf16("Administrator"));
  At += 4 + 2 * 13;
  EXPECT_EQ(Int32At(At), 0);  // Compression.
  EXPECT_EQ(Int32At(At + 4), 1);  // Tables.
  At += 8;
  EXPECT_EQ(File.substr(At, 6), Utf16("t"));
  At += 6;
  EXPECT_EQ(Int64At(At), 4 + HeaderSize);
  EXPECT_EQ(Int64At(At + 8), static_cast<int64_t>(File.size()) - 4 - HeaderSize);
  EXPECT_EQ(At + 16, static_cast<size_t>(4 + HeaderSize));
  // The section: one record per logged update, each an Int32 length and
  // that many bytes, ending exactly at the end of the file.
  int32_t Records = 0;
  for (size_t Record = 4 + static_cast<size_t>(HeaderSize); Record < File.size(); ++Records)
    Record += 4 + static_cast<size_t>(Int32At(Record));
  EXPECT_EQ(Records, 7);
}

TEST_F(LocalUpdates, SavingWithRemoveUpdatesEmptiesTheLogOnlyOnceTheFileIsInPlace) {
  Both(KeyedTable);
  Session->PublishDatabase(u"d", {u"t"}, 0);
  ChangeSource(*Source);
  Save(u"u", {}, true);
  Load(u"u");
  EXPECT_EQ(Rows(*Copy, "t"), Rows(*Source, "t"));
  // Nothing is left to save.
  Save(u"empty", {}, false, 0, true);
  EXPECT_FALSE(fs::exists(StoreFile("empty.ORVUpd")));
  EXPECT_FALSE(HasTmp());
  Sent.clear();
  Save(u"empty", {}, false, 0, true);
  EXPECT_EQ(Sent.back(), "The database d was saved successfully") << Sent.back();
}

TEST_F(LocalUpdates, ErrorsNameTheirCauseAndLeaveTheTablesAlone) {
  Both(KeyedTable);
  Both("CREATE TABLE plain (id INTEGER NOT NULL PRIMARY KEY, n INTEGER)");
  Session->PublishDatabase(u"d", {u"t", u"plain"}, 0);
  ChangeSource(*Source);
  Run(*Source, "INSERT INTO plain (id, n) VALUES (1, 1)");
  Save(u"u");
  const std::string Good = Bytes(StoreFile("u.ORVUpd"));
  Session->UnpublishDatabase(u"d", {u"plain"});
  ExpectLogMatchesCatalog(*Source, u"plain");
  ExpectLogMatchesCatalog(*Source, u"t");

  struct TCase {
    const char* Name;
    std::function<void()> Work;
    std::string Error;
  };
  std::string Foreign = Good;
  Foreign[4] = static_cast<char>(Foreign[4] ^ 0x5A);
  std::string HugeCount = Good;
  // The description's character count.
  const int32_t Huge = 0x7FFFFFF0;
  std::memcpy(HugeCount.data() + 20, &Huge, 4);
  const std::vector<TCase> Cases = {
      {"save of an unpublished table", [&] { Save(u"x", {u"plain"}); },
       "1304 Error saving updates for the database d (The table plain is not published)"},
      {"another signature",
       [&] {
         PutBytes(StoreFile("bad.ORVUpd"), Foreign);
         Load(u"bad");
       },
       "1305 Error loading the updates for the database r (Invalid update file header signature)"},
      {"a string count past the header",
       [&] {
         PutBytes(StoreFile("bad.ORVUpd"), HugeCount);
         Load(u"bad");
       },
       "1305 Error loading the updates for the database r (Error reading the header from the update file)"},
      {"a truncated header",
       [&] {
         PutBytes(StoreFile("bad.ORVUpd"), Good.substr(0, 30));
         Load(u"bad");
       },
       "1305 Error loading the updates for the database r (Error reading the header from the update file)"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ErrorOf(Case.Work), Case.Error);
    EXPECT_EQ(Rows(*Copy, "t"), "");
    EXPECT_FALSE(HasTmp());
    EXPECT_EQ(Bytes(StoreFile("u.ORVUpd")), Good);
  }
}

// The statement itself, run as SQL in the copy: a listed table with no
// primary key to find the logged rows by refuses the whole load. A table
// made by SQL always has a key (the system one when none is declared), so
// the copy's table is put into its catalog by hand.
TEST_F(LocalUpdates, LoadingIntoATableWithoutPrimaryKeyIsRefusedByTheStatement) {
  Run(*Source, KeyedTable);
  Session->PublishDatabase(u"d", {u"t"}, 0);
  ChangeSource(*Source);
  Save(u"u");
  TORVBaseTable* Keyless = test::NewTable(*Copy->GetCatalog(), u"t");
  Keyless->SetInternalName(u"t");
  Keyless->SetLockSlot(1);
  AddTestColumn(Keyless->GetColumns(), u"id", dtInteger);
  ASSERT_EQ(TableOf(*Copy, u"t"), Keyless);
  Sent.clear();
  EXPECT_EQ(ErrorOf([&] { Run(*Copy, "LOAD UPDATES FOR DATABASE r FROM u IN STORE s"); }),
            "1305 Error loading the updates for the database r (No primary key constraint present in the table t)");
  ASSERT_FALSE(Sent.empty());
  EXPECT_EQ(Sent.back(), "The updates load of the database r did not complete") << Sent.back();
  EXPECT_EQ(Run(*Copy, "SELECT * FROM t"), "");
}

TEST_F(LocalUpdates, ARecordReachingPastItsTablesSectionIsRefused) {
  Both("CREATE TABLE a (id INTEGER NOT NULL PRIMARY KEY)");
  Both("CREATE TABLE b (id INTEGER NOT NULL PRIMARY KEY)");
  Session->PublishDatabase(u"d", {u"a", u"b"}, 0);
  Run(*Source, "INSERT INTO a (id) VALUES (1)");
  Run(*Source, "INSERT INTO b (id) VALUES (2)");
  Save(u"u");
  std::string File = Bytes(StoreFile("u.ORVUpd"));
  int32_t HeaderSize = 0;
  std::memcpy(&HeaderSize, File.data(), 4);
  // a's one record, lengthened by b's whole section: still inside the
  // file, no longer inside a's section.
  const size_t First = 4 + static_cast<size_t>(HeaderSize);
  int32_t Length = 0;
  std::memcpy(&Length, File.data() + First, 4);
  const auto Longer = static_cast<int32_t>(File.size() - First - 4);
  ASSERT_GT(Longer, Length);
  std::memcpy(File.data() + First, &Longer, 4);
  PutBytes(StoreFile("long.ORVUpd"), File);
  EXPECT_EQ(ErrorOf([&] { Load(u"long"); }),
            "1305 Error loading the updates for the database r (Error reading the table a from the update file)");
  EXPECT_EQ(Rows(*Copy, "a"), "");
  EXPECT_EQ(Rows(*Copy, "b"), "");
}

TEST_F(LocalUpdates, EveryCutOfTheFileIsRefusedBeforeAnyRowIsLoaded) {
  const std::string Good = SavedChanges();
  // Every length short of the whole file: the header's reader or a
  // section's bounds refuse it, and the one transaction leaves no row.
  for (size_t Length = 0; Length < Good.size(); Length += Length < 200 ? 1 : 37) {
    SCOPED_TRACE(Length);
    PutBytes(StoreFile("cut.ORVUpd"), Good.substr(0, Length));
    EXPECT_NE(ErrorOf([&] { Load(u"cut"); }), "");
    EXPECT_EQ(Rows(*Copy, "t"), "");
  }
}

TEST_F(LocalUpdates, TablesLoadInTimeStampOrderAcrossTablesAndAnAbsentTableIsLeftAlone) {
  Both("CREATE TABLE parent (id INTEGER NOT NULL PRIMARY KEY, n INTEGER)");
  Both("CREATE TABLE child (id INTEGER NOT NULL PRIMARY KEY, p INTEGER, "
       "CONSTRAINT fk FOREIGN KEY (p) REFERENCES parent (id))");
  Both(KeyedTable);
  Session->PublishDatabase(u"d", {u"parent", u"child"}, 0);
  // Interleaved: each child row needs the parent row inserted just before
  // it, and the last delete of a parent needs its child gone first.
  for (int32_t Id = 1; Id <= 5; ++Id) {
    Run(*Source, "INSERT INTO parent (id, n) VALUES (" + std::to_string(Id) + ", 0)");
    Run(*Source, "INSERT INTO child (id, p) VALUES (" + std::to_string(Id) + ", " + std::to_string(Id) + ")");
  }
  Run(*Source, "DELETE FROM child WHERE id = 3");
  Run(*Source, "DELETE FROM parent WHERE id = 3");
  Run(*Copy, "INSERT INTO t (id, name, n) VALUES (7, 'kept', 7)");
  Save(u"u", {u"parent", u"child"});
  Load(u"u", {u"parent", u"child", u"t"});
  EXPECT_EQ(Rows(*Copy, "parent"), Rows(*Source, "parent"));
  EXPECT_EQ(Rows(*Copy, "child"), Rows(*Source, "child"));
  EXPECT_EQ(Rows(*Copy, "t"), "7|kept|7\n");
}

// Where the time stamp of each table's section's first record lies in an
// update file saved without compression: behind the header's three
// strings, its stamp, the user name, the compression and the table count,
// each entry is a name, Offset and Size; a record is its length, the
// publish IDs (a count, then each a count and UTF-16 units), the operation
// and the stamp.
std::map<std::string, size_t> FirstStampOffsets(const std::string& File) {
  auto Int32At = [&](size_t At) {
    int32_t Value = 0;
    std::memcpy(&Value, File.data() + At, 4);
    return Value;
  };
  auto SkipString = [&](size_t At) { return At + 4 + 2 * static_cast<size_t>(Int32At(At)); };
  size_t At = 20;
  for (int32_t String = 0; String < 3; ++String) At = SkipString(At);
  At = SkipString(At + 8) + 4;
  const int32_t Tables = Int32At(At);
  At += 4;
  std::map<std::string, size_t> Result;
  for (int32_t Table = 0; Table < Tables; ++Table) {
    std::string Name;
    for (int32_t Unit = 0; Unit < Int32At(At); ++Unit) Name += File[At + 4 + 2 * static_cast<size_t>(Unit)];
    At = SkipString(At);
    int64_t Offset = 0;
    std::memcpy(&Offset, File.data() + At, 8);
    At += 16;
    size_t Record = static_cast<size_t>(Offset) + 4;
    const int32_t IDs = Int32At(Record);
    Record += 4;
    for (int32_t ID = 0; ID < IDs; ++ID) Record = SkipString(Record);
    Result[Name] = Record + 4;
  }
  return Result;
}

// A parent row and the child row that references it, logged by two
// tables, their stamps then set as each case says: at equal stamps the
// parent's insert goes first whatever order the tables are listed in; a
// child stamped earlier shows that the order is what the key checks see.
TEST_F(LocalUpdates, AtEqualStampsTheReferencedTablesUpdateLoadsFirst) {
  Both("CREATE TABLE parent (id INTEGER NOT NULL PRIMARY KEY, n INTEGER)");
  Both("CREATE TABLE child (id INTEGER NOT NULL PRIMARY KEY, p INTEGER, "
       "CONSTRAINT fk FOREIGN KEY (p) REFERENCES parent (id))");
  Session->PublishDatabase(u"d", {u"child", u"parent"}, 0);
  Run(*Source, "INSERT INTO parent (id, n) VALUES (1, 0)");
  Run(*Source, "INSERT INTO child (id, p) VALUES (1, 1)");
  Save(u"u", {u"child", u"parent"});
  const std::string Saved = Bytes(StoreFile("u.ORVUpd"));
  std::map<std::string, size_t> Stamps = FirstStampOffsets(Saved);
  ASSERT_EQ(Stamps.size(), 2u);
  int64_t ChildStamp = 0;
  int64_t ParentStamp = 0;
  std::memcpy(&ChildStamp, Saved.data() + Stamps["child"], 8);
  std::memcpy(&ParentStamp, Saved.data() + Stamps["parent"], 8);
  ASSERT_LT(ParentStamp, ChildStamp);
  struct TCase {
    const char* Name;
    int64_t Child;
    bool Loads;
  };
  for (const TCase& Case : {TCase{"equal stamps", ParentStamp, true}, TCase{"child first", ParentStamp - 1, false}}) {
    SCOPED_TRACE(Case.Name);
    std::string File = Saved;
    std::memcpy(File.data() + Stamps["child"], &Case.Child, 8);
    PutBytes(StoreFile("same.ORVUpd"), File);
    const std::string Error = ErrorOf([&] { Load(u"same", {u"child", u"parent"}); });
    if (Case.Loads) {
      EXPECT_EQ(Error, "no error");
      EXPECT_EQ(Rows(*Copy, "parent"), "1|0\n");
      EXPECT_EQ(Rows(*Copy, "child"), "1|1\n");
    } else {
      EXPECT_NE(Error, "no error");
      EXPECT_EQ(Rows(*Copy, "parent"), "");
      EXPECT_EQ(Rows(*Copy, "child"), "");
    }
    Run(*Copy, "DELETE FROM child");
    Run(*Copy, "DELETE FROM parent");
  }
}

TEST_F(LocalUpdates, PublishingASessionTemporaryTableIsRefusedAndTheCatalogAgreesWithTheFiles) {
  Run(*Source, KeyedTable);
  Run(*Source, "CREATE TEMPORARY TABLE tmp (id INTEGER NOT NULL PRIMARY KEY)");
  const std::string Error = ErrorOf([&] { Session->PublishDatabase(u"d", {u"t", u"tmp"}, 0); });
  EXPECT_EQ(Error, "1302 Error publishing the database d (Cannot publish the temporary table tmp)");
  EXPECT_EQ(Sent.back(), "The publish of the database d did not complete");
  // The table named before the temporary one stays published, in the
  // catalog a new session reads too.
  EXPECT_TRUE(TableOf(*Source, u"t")->GetIsPublished());
  ExpectLogMatchesCatalog(*Source, u"t");
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  auto* Fresh = static_cast<TORVLocalDatabaseManager*>(Reader->OpenDatabase(u"d", ltShared));
  EXPECT_TRUE(TableOf(*Fresh, u"t")->GetIsPublished());
  TORVDatabaseManager* Closing = Fresh;
  Reader->CloseDatabase(Closing);
  EXPECT_EQ(ErrorOf([&] { Session->UnpublishDatabase(u"d", {u"tmp"}); }),
            "1303 Error unpublishing the database d (Cannot publish the temporary table tmp)");
}

TEST_F(LocalUpdates, ALoadStoppedThroughProgressLoadsNothingAndReportsIt) {
  SavedChanges();
  Session->SetProgressInterval(0);
  int32_t Calls = 0;
  Session->SetOnProgress([&](int32_t, bool& Continue) { Continue = ++Calls < 3; });
  Sent.clear();
  Load(u"u");
  Session->SetOnProgress(nullptr);
  ASSERT_FALSE(Sent.empty());
  EXPECT_EQ(Sent.back(), "The updates load of the database r did not complete") << Sent.back();
  EXPECT_GE(Calls, 3);
  EXPECT_EQ(Rows(*Copy, "t"), "");
  // The same file then loads whole, once.
  Load(u"u");
  EXPECT_EQ(Rows(*Copy, "t"), Rows(*Source, "t"));
}

// One run of Work per write, flush and rename point, plain and torn, until
// a run completes without reaching the point; Check sees each failed run,
// Done (when given) each run that reported success although its point was
// reached. Torn writes only where the bytes written matter (a file's
// contents, not a header rewritten whole).
void FaultLoop(test::TFaultEngine& Engine, const std::function<void()>& Work, const std::function<void()>& Check,
               const std::function<void()>& Reset, bool Torn = true,
               const std::vector<TFaultKind>& Kinds = {test::fkWrite, test::fkFlush, test::fkRename},
               const std::function<void()>& Done = nullptr) {
  for (TFaultKind Kind : Kinds) {
    for (test::TFaultMode Mode : {test::fmFail, test::fmTorn}) {
      if (Mode == test::fmTorn && (Kind != test::fkWrite || !Torn)) continue;
      for (int32_t Point = 1;; ++Point) {
        SCOPED_TRACE(std::to_string(Kind) + "/" + std::to_string(Mode) + "/" + std::to_string(Point));
        Reset();
        Engine.Faults().Clear();
        const int32_t Before = Engine.Faults().GetCount(Kind);
        Engine.Faults().FailNext(Kind, Point, Mode);
        std::string Error = ErrorOf(Work);
        const bool Reached = Engine.Faults().GetCount(Kind) - Before >= Point;
        Engine.Faults().Clear();
        if (!Reached) {
          EXPECT_EQ(Error, "no error");
          break;
        }
        if (Error == "no error") {
          if (Done) Done();
          continue;
        }
        Check();
        ASSERT_LT(Point, 400) << "the loop does not end";
      }
    }
  }
}

TEST_F(LocalUpdates, AFailedSaveKeepsTheEarlierFileAndEveryLoggedUpdate) {
  const std::string Earlier = SavedChanges("old");
  PutBytes(StoreFile("u.ORVUpd"), "an earlier file");
  FaultLoop(
      *Engine, [&] { Save(u"u"); },
      [&] {
        EXPECT_FALSE(HasTmp());
        EXPECT_EQ(Bytes(StoreFile("u.ORVUpd")), "an earlier file");
        EXPECT_EQ(Sent.back(), "The updates save of the database d did not complete") << Sent.back();
        // The log still holds every update: a file saved from it now
        // gives the copy the source's rows.
        Save(u"check");
        Run(*Copy, "DELETE FROM t");
        Load(u"check");
        EXPECT_EQ(Rows(*Copy, "t"), Rows(*Source, "t"));
      },
      [&] {
        PutBytes(StoreFile("u.ORVUpd"), "an earlier file");
        ASSERT_EQ(Bytes(StoreFile("old.ORVUpd")), Earlier);
      });
}

TEST_F(LocalUpdates, AFailedPublishLeavesEachTableWithItsLogExactlyWhenPublished) {
  Run(*Source, KeyedTable);
  Run(*Source, "CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY)");
  Run(*Source, "INSERT INTO t (id, name, n) VALUES (1, 'one', 1)");
  // Another session opens the database afresh for each look, so that it
  // reads the catalog file and the files' headers as they are.
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  auto Consistent = [&] {
    auto* Database = static_cast<TORVLocalDatabaseManager*>(Reader->OpenDatabase(u"d", ltShared));
    for (TORVLocalDatabaseManager* Each : {Source, Database})
      for (const char16_t* Table : {u"t", u"u"}) ExpectLogMatchesCatalog(*Each, Table);
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Rows(*Database, "t"), "1|one|1\n"); }), "no error");
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Rows(*Database, "u"), ""); }), "no error");
    TORVDatabaseManager* Closing = Database;
    Reader->CloseDatabase(Closing);
  };
  FaultLoop(
      *Engine, [&] { Session->PublishDatabase(u"d", {}, 0); },
      [&] {
        Consistent();
        Session->PublishDatabase(u"d", {}, 0);
        Consistent();
      },
      [&] { Session->UnpublishDatabase(u"d", {}); }, false);
}

// UNPUBLISH failed at each write, flush and rename, plain and torn: the
// table stays published as it was, publication ID included, and a session
// that reads the catalog and the files afresh finds them agreeing; its log
// saves the same records as before and the table verifies clean; the same
// UNPUBLISH then succeeds.
TEST_F(LocalUpdates, AFailedUnpublishLeavesTheTablePublishedAsItWasWithItsLog) {
  Run(*Source, KeyedTable);
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  std::string Logged;
  std::string SourceRows;
  TORVString PublishID;
  FaultLoop(
      *Engine, [&] { Session->UnpublishDatabase(u"d", {u"t"}); },
      [&] {
        ASSERT_FALSE(Sent.empty());
        EXPECT_EQ(Sent.back(), "The unpublish of the database d did not complete") << Sent.back();
        TORVBaseTable* Table = TableOf(*Source, u"t");
        ASSERT_NE(Table, nullptr);
        ASSERT_TRUE(Table->GetIsPublished());
        EXPECT_EQ(StringToUtf8(Table->GetPublishID()), StringToUtf8(PublishID));
        ExpectLogMatchesCatalog(*Source, u"t");
        auto* Fresh = static_cast<TORVLocalDatabaseManager*>(Reader->OpenDatabase(u"d", ltShared));
        TORVBaseTable* Read = TableOf(*Fresh, u"t");
        ASSERT_NE(Read, nullptr);
        EXPECT_TRUE(Read->GetIsPublished());
        EXPECT_EQ(StringToUtf8(Read->GetPublishID()), StringToUtf8(PublishID));
        EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Rows(*Fresh, "t"), SourceRows); }), "no error");
        ExpectVerifiesClean(*Fresh, u"t");
        TORVDatabaseManager* Closing = Fresh;
        Reader->CloseDatabase(Closing);
        EXPECT_EQ(ErrorOf([&] { Save(u"after"); }), "no error");
        EXPECT_EQ(Bytes(StoreFile("after.ORVUpd")), Logged);
        EXPECT_EQ(ErrorOf([&] { Session->UnpublishDatabase(u"d", {u"t"}); }), "no error");
        EXPECT_FALSE(TableOf(*Source, u"t")->GetIsPublished());
        ExpectLogMatchesCatalog(*Source, u"t");
      },
      [&] {
        // Published afresh with a log of its own whenever a run took it off.
        if (!TableOf(*Source, u"t")->GetIsPublished()) {
          Session->PublishDatabase(u"d", {u"t"}, 0);
          Run(*Source, "DELETE FROM t");
          ChangeSource(*Source);
          Save(u"before");
          Logged = Bytes(StoreFile("before.ORVUpd"));
          SourceRows = Rows(*Source, "t");
          PublishID = TableOf(*Source, u"t")->GetPublishID();
        }
        Sent.clear();
      });
}

// The copy's table holds rows of its own, one of them deleted so that the
// load reuses its slot; the load fails at each write (nothing or half the
// bytes written), flush and rename in turn. After each failed run the
// status says so, and the table holds exactly its earlier rows, or a write
// that reached the disk half-way is reported as interrupted; then the same
// load gives the copy the source's rows beside its own, once. A run that
// reports success despite its failed point (a flush once the commit is
// down) holds exactly the loaded rows.
TEST_F(LocalUpdates, AFailedLoadKeepsTheTargetsRowsOrReportsTheInterruptedWriteAndThenLoads) {
  SavedChanges();
  const std::string Own = "7|seven|7\n9|nine|9\n";
  const std::string Loaded = Rows(*Source, "t") + Own;
  auto Refill = [&] {
    Run(*Copy, "DELETE FROM t");
    Run(*Copy, "INSERT INTO t (id, name, n) VALUES (7, 'seven', 7), (8, 'eight', 8), (9, 'nine', 9)");
    Run(*Copy, "DELETE FROM t WHERE id = 8");
  };
  FaultLoop(
      *Engine, [&] { Load(u"u"); },
      [&] {
        ASSERT_FALSE(Sent.empty());
        EXPECT_EQ(Sent.back(), "The updates load of the database r did not complete") << Sent.back();
        std::string Found;
        const std::string Error = ErrorOf([&] { Found = Rows(*Copy, "t"); });
        if (Error == "no error") {
          EXPECT_EQ(Found, Own);
          ExpectVerifiesClean(*Copy, u"t");
        } else {
          EXPECT_NE(Error.find("A write operation did not complete and a repair is required"), std::string::npos)
              << Error;
          // The table is made again, as a repair would make it usable.
          Run(*Copy, "DROP TABLE t");
          Run(*Copy, KeyedTable);
          Refill();
        }
        Load(u"u");
        EXPECT_EQ(Rows(*Copy, "t"), Loaded);
      },
      [&] {
        Refill();
        ASSERT_EQ(Rows(*Copy, "t"), Own);
        Sent.clear();
      },
      true, {test::fkWrite, test::fkFlush, test::fkRename},
      [&] {
        EXPECT_EQ(Sent.back(), "The database r was loaded successfully") << Sent.back();
        EXPECT_EQ(Rows(*Copy, "t"), Loaded);
        ExpectVerifiesClean(*Copy, u"t");
      });
}

// A process killed at each write of its LOAD UPDATES in turn, the write
// put down half-way, until a load completes: a new session then finds the
// copy's table with none of the file's rows or all of them, or is told of
// the interrupted write; never a table that opens as good with rows
// missing. Each run loads into a copy of its own.
TEST_F(LocalUpdates, ALoadKilledAtAnyWriteLeavesNoneOrAllOfItsRowsOrReportsTheInterruptedWrite) {
  SavedChanges();
  const std::string Loaded = Rows(*Source, "t");
  bool Completed = false;
  int32_t Kills = 0;
  // Kill points spread over the run, denser at its start.
  for (int32_t Write = 1; !Completed; Write += 1 + Write / 2) {
    SCOPED_TRACE("killed at write " + std::to_string(Write));
    ASSERT_LT(Write, 200) << "the load never completed";
    const TORVString Name = u"k" + IntToString(Write);
    test::CreateDatabase(*Session, Name, Name);
    {
      auto* Target = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(Name, ltShared));
      Run(*Target, KeyedTable);
      // Its files exist before the load, as a copy's do.
      Rows(*Target, "t");
      TORVDatabaseManager* Closing = Target;
      Session->CloseDatabase(Closing);
    }
    const TORVString Folder = FolderName();
    test::ChildProcess Child([&](test::ChildProcess& Self) {
      std::unique_ptr<test::TFaultEngine> Files = test::NewFaultEngine(Folder);
      auto* Loader = CreateSessionManager<TORVLocalSessionManager>(Files.get(), false, true);
      Loader->Open(u"Tests", u"Loader", u"");
      Loader->Login(test::AdminName, test::AdminPassword);
      Files->Faults().FailNext(test::fkWrite, Write, test::fmCrash);
      Loader->LoadDatabaseUpdates(Name, u"u", u"s", {}, TORVLoadUpdatesOptions());
      Files->Faults().Clear();
      Self.Tell('d');
      FreeSessionManager(Loader);
    });
    Completed = Child.Expect() == 'd';
    const int Status = Child.Finish();
    if (!Completed) ++Kills;
    TORVLocalSessionManager* Checker = LoggedIn(u"Checker" + IntToString(Write));
    auto* Target = static_cast<TORVLocalDatabaseManager*>(Checker->OpenDatabase(Name, ltShared));
    std::string Found;
    int32_t Code = 0;
    std::string Message;
    try {
      Found = Rows(*Target, "t");
    } catch (const EORVException& E) {
      Code = E.ErrorCode();
      Message = E.what();
    }
    if (Completed) {
      EXPECT_EQ(Status, 0);
      EXPECT_EQ(Found, Loaded);
    } else if (Code != 0) {
      EXPECT_EQ(Code, ORV_METADATA_ERROR.Code) << Message;
    } else {
      EXPECT_TRUE(Found.empty() || Found == Loaded) << Found;
    }
    TORVDatabaseManager* Closing = Target;
    Checker->CloseDatabase(Closing);
    FreeSession(Checker);
  }
  EXPECT_GT(Kills, 1) << "no load was killed before it completed";
}

// The operations of a table filled from updates, one per row in its
// order: each row leads with the source table's name and the operation.
std::string Operations(const std::string& Rows) {
  std::string Result;
  for (size_t At = 0; (At = Rows.find("t|", At)) != std::string::npos; At += 2) {
    if (At > 0 && Rows[At - 1] != '\n') continue;
    Result += Rows.substr(At + 2, Rows.find('|', At + 2) - At - 2) + " ";
  }
  return Result;
}

TEST_F(LocalUpdates, ATableFilledFromUpdatesHoldsOneRowPerLoggedUpdateInTimeStampOrder) {
  SavedChanges();
  // From the published log itself, through a file of the session's
  // temporary store, and from the saved file: the same rows.
  Run(*Source, "CREATE TABLE logged FROM PUBLISHED UPDATES TABLES t");
  Run(*Copy, "CREATE TABLE saved FROM UPDATES u IN STORE s");
  const std::string Logged = Run(*Source, "SELECT * FROM logged");
  EXPECT_EQ(Operations(Logged), "Insert Insert Insert Update Update Delete Insert ");
  EXPECT_EQ(Run(*Copy, "SELECT * FROM saved"), Logged);
  // Replaying changes nothing in the tables the updates came from.
  EXPECT_EQ(Rows(*Copy, "t"), "");
}

// A table filled from a file of many updates is written out every batch of
// rows as the load goes, not held whole until its end: the file manager
// sees writes between the records, each batch of them, well before the
// last one, and the table ends with one row per update.
TEST_F(LocalUpdates, ATableFilledFromUpdatesIsWrittenOutEveryBatchOfRows) {
  Both(KeyedTable);
  Session->PublishDatabase(u"d", {u"t"}, 0);
  const int32_t Updates = 400;
  std::string Insert = "INSERT INTO t (id, name, n) VALUES ";
  for (int32_t Id = 1; Id <= Updates; ++Id)
    Insert += (Id > 1 ? ", (" : "(") + std::to_string(Id) + ", 'row', " + std::to_string(Id) + ")";
  Run(*Source, Insert);
  Save(u"u");
  // The write count as each record is taken.
  std::vector<int32_t> Writes;
  Session->SetProgressInterval(0);
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    Writes.push_back(Engine->Faults().GetCount(test::fkWrite));
    Continue = true;
  });
  Run(*Copy, "CREATE TABLE saved FROM UPDATES u IN STORE s MAX ROW BUFFER SIZE 4096");
  Session->SetOnProgress(nullptr);
  int32_t BatchSize = 0;
  {
    std::unique_ptr<TORVCursor> Cursor(Copy->OpenTable(u"", u"saved", false, false));
    BatchSize = dynamic_cast<TORVLocalCursor&>(*Cursor).GetTableManager()->GetBatchSize();
  }
  ASSERT_GT(BatchSize, 0);
  ASSERT_GT(Updates, 2 * BatchSize) << "the file holds no more than two batches";
  EXPECT_EQ(Run(*Copy, "SELECT COUNT(*) FROM saved"), std::to_string(Updates) + "\n");
  EXPECT_EQ(Operations(Run(*Copy, "SELECT * FROM saved")).size(), std::string("Insert ").size() * Updates);
  // Every stretch of a batch of records and one more sees a write.
  ASSERT_GE(Writes.size(), static_cast<size_t>(Updates));
  for (size_t From = 0; From + static_cast<size_t>(BatchSize) + 1 < Writes.size();
       From += static_cast<size_t>(BatchSize)) {
    SCOPED_TRACE(From);
    EXPECT_LT(Writes[From], Writes[From + static_cast<size_t>(BatchSize) + 1]);
  }
}

}  // namespace
}  // namespace orv
