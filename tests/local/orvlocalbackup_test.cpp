// BACKUP DATABASE and RESTORE DATABASE of a local session on disk files:
// the backup file's layout byte for byte, restores that give back every
// table file as it was, headers that are refused before anything changes,
// cancelling, and every write, flush and rename of either operation failed
// in turn (plain and torn) or killed, after which the store and the tables
// are as before or as the backup says, never in between.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::CursorText;
using test::ErrorOf;

constexpr char HeaderReadError[] = "1301 Error restoring the database d (Error reading the header from the backup)";

// The files of a folder by name with their bytes.
using TFiles = std::map<std::string, std::string>;

// The names of the files that differ between two sets, with the offset of
// the first differing byte: a failure shows where, not the bytes.
std::string Differences(const TFiles& Got, const TFiles& Expected) {
  std::string Text;
  for (const auto& [Name, Bytes] : Expected) {
    const auto Found = Got.find(Name);
    if (Found == Got.end()) {
      Text += Name + " missing; ";
      continue;
    }
    if (Found->second == Bytes) continue;
    const auto Mismatch = std::mismatch(Bytes.begin(), Bytes.end(), Found->second.begin(), Found->second.end());
    Text += Name + " differs at " + std::to_string(Mismatch.first - Bytes.begin()) + " (sizes " +
            std::to_string(Found->second.size()) + ", expected " + std::to_string(Bytes.size()) + "); ";
  }
  for (const auto& [Name, Bytes] : Got)
    if (Expected.count(Name) == 0) Text += Name + " unexpected; ";
  return Text;
}

int32_t Int32At(const std::string& Bytes, size_t Offset) {
  int32_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, 4);
  return Value;
}

int64_t Int64At(const std::string& Bytes, size_t Offset) {
  int64_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, 8);
  return Value;
}

// Reads a backup file field by field, as the format lays them out.
struct TBackupReader {
  const std::string& Bytes;
  size_t Pos = 0;
  int32_t Int32() {
    const int32_t Value = Int32At(Bytes, Pos);
    Pos += 4;
    return Value;
  }
  int64_t Int64() {
    const int64_t Value = Int64At(Bytes, Pos);
    Pos += 8;
    return Value;
  }
  std::string Raw(size_t Count) {
    std::string Value = Bytes.substr(Pos, Count);
    Pos += Count;
    return Value;
  }
  // Count, then UTF-16LE units, given back as UTF-8 of plain ASCII.
  std::string String() {
    const int32_t Count = Int32();
    std::string Value;
    for (int32_t Index = 0; Index < Count; ++Index) Value += Bytes[Pos + 2 * static_cast<size_t>(Index)];
    Pos += 2 * static_cast<size_t>(Count);
    return Value;
  }
};

class LocalBackupTest : public test::ConfigDDLTest {
 protected:
  void SetUp() override {
    ConfigDDLTest::SetUp();
    Session = Watched();
    test::CreateDatabase(*Session, u"d", u"d");
    test::CreateStore(*Session, u"s", u"s");
    OpenDb();
  }

  void OpenDb() { Db = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"d", ltShared)); }
  void CloseDb() {
    if (Db == nullptr) return;
    TORVDatabaseManager* Closing = Db;
    Db = nullptr;
    Session->CloseDatabase(Closing);
  }

  void Exec(const std::string& Sql) { ExecOn(*Db, Sql); }
  static void ExecOn(TORVLocalDatabaseManager& On, const std::string& Sql) {
    TORVStatementManager* Manager = On.PrepareStatement(Utf8ToString(Sql));
    try {
      std::unique_ptr<TORVCursor> Cursor(Manager->Execute());
    } catch (...) {
      On.FreeStatementManager(Manager);
      throw;
    }
    On.FreeStatementManager(Manager);
  }

  // The rows of Table by id, "id|values" a line each.
  std::string Rows(const std::string& Table) { return RowsOn(*Db, Table); }
  static std::string RowsOn(TORVLocalDatabaseManager& On, const std::string& Table) {
    std::unique_ptr<TORVCursor> Cursor(On.OpenTable(u"", Utf8ToString(Table), true, false));
    return CursorText(*Cursor);
  }

  // Two tables: t keyed with text, b with a large-object column.
  void MakeTables() {
    Exec("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))");
    Exec("CREATE TABLE b (id INTEGER NOT NULL PRIMARY KEY, data CLOB)");
    for (int32_t Id = 1; Id <= 40; ++Id) {
      Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", 'name " + std::to_string(Id) + "')");
      if (Id <= 5) Exec("INSERT INTO b VALUES (" + std::to_string(Id) + ", '" + std::string(3000, 'a' + Id) + "')");
    }
  }
  // Changes to every table after a backup.
  void ChangeTables() {
    Exec("DELETE FROM t WHERE id < 10");
    Exec("UPDATE t SET name = 'changed' WHERE id > 30");
    Exec("INSERT INTO t VALUES (100, 'new')");
    Exec("DELETE FROM b WHERE id = 2");
    Exec("INSERT INTO b VALUES (9, 'nine')");
  }

  bool Backup(const TORVString& Name, int32_t Compression = 0, const TORVStringsArray& Tables = {},
              bool Catalog = false, bool CatalogOnly = false, bool Updates = true) {
    Sent.clear();
    Session->BackupDatabase(u"d", Name, u"s", Tables, u"nightly", Compression, Catalog, CatalogOnly, Updates);
    return !Sent.empty() && Sent.back().find("successfully") != std::string::npos;
  }
  // With the database closed by this session, as a restore needs it.
  void Restore(const TORVString& Name, const TORVStringsArray& Tables = {}, bool Catalog = false,
               bool CatalogOnly = false) {
    CloseDb();
    Sent.clear();
    try {
      Session->RestoreDatabase(u"d", Name, u"s", Tables, Catalog, CatalogOnly, false);
    } catch (...) {
      OpenDb();
      throw;
    }
    OpenDb();
  }

  fs::path DbFolder() const { return Folder() / "d"; }
  fs::path StoreFolder() const { return Folder() / "s"; }
  fs::path BackupFile(const std::string& Name) const { return StoreFolder() / (Name + ".ORVBkp"); }

  // The table files of the database (no backup copies, catalog or lock).
  TFiles TableFiles() const {
    TFiles Files;
    for (const auto& Entry : fs::directory_iterator(DbFolder())) {
      const std::string Ext = Entry.path().extension().string();
      if (Ext == ".ORVTbl" || Ext == ".ORVIdx" || Ext == ".ORVBlb" || Ext == ".ORVPbl")
        Files[Entry.path().filename().string()] = test::ReadBytes(Entry.path());
    }
    return Files;
  }
  // The table files replaced by Files, with the database closed meanwhile.
  void PutTableFiles(const TFiles& Files) {
    CloseDb();
    for (const auto& [Name, Bytes] : TableFiles()) fs::remove(DbFolder() / Name);
    for (const auto& [Name, Bytes] : Files) test::WriteBytes(DbFolder() / Name, Bytes);
    OpenDb();
  }
  TFiles StoreFiles() const {
    TFiles Files;
    for (const auto& Entry : fs::directory_iterator(StoreFolder()))
      Files[Entry.path().filename().string()] = test::ReadBytes(Entry.path());
    return Files;
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Db = nullptr;
};

// The chunk stream of one file at Pos: its bytes, each chunk checked.
std::string ReadChunks(TBackupReader& Reader, int32_t Compression) {
  std::string File;
  for (int32_t Length = Reader.Int32(); Length != 0; Length = Reader.Int32()) {
    EXPECT_GT(Length, 0);
    std::string Chunk = Reader.Raw(static_cast<size_t>(Length));
    if (Compression == 0) {
      EXPECT_LE(Length, 65536);
      File += Chunk;
      continue;
    }
    EXPECT_EQ(static_cast<uint8_t>(Chunk[0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(Chunk[1]), 0x9C);
    std::string Plain(65536, '\0');
    uLongf Size = Plain.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(Plain.data()), &Size,
                         reinterpret_cast<const Bytef*>(Chunk.data()), Chunk.size()),
              Z_OK);
    File += Plain.substr(0, Size);
  }
  return File;
}

// Checks a backup with its catalog field by field against the table files
// it should hold: for each table, its rows, index, large-object and
// published-updates files in that order, those absent from Files having no
// section. A file given empty is expected as an empty section.
void ExpectBackupOf(TORVLocalSessionManager& Session, const std::string& Bytes, const TFiles& Files,
                    int32_t Compression) {
  TBackupReader Reader{Bytes};
  const int32_t HeaderSize = Reader.Int32();
  uint8_t Digest[16];
  Session.GetSettings().GetSignatureDigest().Write(Digest);
  EXPECT_EQ(Reader.Raw(16), std::string(reinterpret_cast<char*>(Digest), 16));
  EXPECT_EQ(Reader.String(), "nightly");
  EXPECT_EQ(Reader.String(), "d");
  EXPECT_EQ(Reader.String(), "d");
  EXPECT_GT(Reader.Int64(), 0);
  EXPECT_EQ(Reader.String(), "Administrator");
  EXPECT_EQ(Reader.Int32(), Compression);
  EXPECT_EQ(Reader.Raw(1), std::string(1, '\1'));
  const int32_t CatalogSize = Reader.Int32();
  ASSERT_GT(CatalogSize, 8);
  // The catalog stream starts with the engine's catalog version.
  EXPECT_EQ(Int64At(Bytes, Reader.Pos), 20500);
  Reader.Pos += static_cast<size_t>(CatalogSize);
  ASSERT_EQ(Reader.Int32(), 2);
  struct TEntry {
    std::string Name;
    int64_t Offset;
    int64_t Size;
  };
  std::vector<TEntry> Entries;
  for (int32_t Index = 0; Index < 2; ++Index) {
    TEntry Entry;
    Entry.Name = Reader.String();
    Reader.Int32();
    Entry.Offset = Reader.Int64();
    Entry.Size = Reader.Int64();
    Entries.push_back(Entry);
  }
  EXPECT_EQ(Reader.Pos, 4 + static_cast<size_t>(HeaderSize));
  EXPECT_EQ(Entries[0].Offset, 4 + HeaderSize);
  for (const TEntry& Entry : Entries) {
    SCOPED_TRACE(Entry.Name);
    Reader.Pos = static_cast<size_t>(Entry.Offset);
    int64_t Size = 0;
    for (const char* Kind : {".ORVTbl", ".ORVIdx", ".ORVBlb", ".ORVPbl"}) {
      const auto File = Files.find(Entry.Name + Kind);
      if (File == Files.end()) continue;
      EXPECT_EQ(ReadChunks(Reader, Compression), File->second) << Kind;
      Size += static_cast<int64_t>(File->second.size());
    }
    // The Size is the files', not what they take in the backup.
    EXPECT_EQ(Entry.Size, Size);
  }
  EXPECT_EQ(Reader.Pos, Bytes.size());
}

TEST_F(LocalBackupTest, TheBackupFileHoldsTheHeaderAndEveryTableFileInChunks) {
  MakeTables();
  const TFiles Files = TableFiles();
  for (int32_t Compression : {0, 6}) {
    SCOPED_TRACE(Compression);
    ASSERT_TRUE(Backup(u"full", Compression, {}, true));
    ExpectBackupOf(*Session, test::ReadBytes(BackupFile("full")), Files, Compression);
  }
}

TEST_F(LocalBackupTest, APublishedTablesEntryCoversItsLoggedUpdatesAndTheRestoreGivesThemBack) {
  MakeTables();
  Exec("PUBLISH DATABASE d TABLES b");
  ChangeTables();
  const TFiles Files = TableFiles();
  ASSERT_EQ(Files.count("b.ORVPbl"), 1U);
  ASSERT_EQ(Files.count("t.ORVPbl"), 0U);
  ASSERT_TRUE(Backup(u"full", 0, {}, true));
  ExpectBackupOf(*Session, test::ReadBytes(BackupFile("full")), Files, 0);
  const std::string T = Rows("t");
  const std::string B = Rows("b");
  Exec("DELETE FROM t WHERE id > 20");
  Exec("UPDATE b SET data = 'later' WHERE id = 1");
  Exec("INSERT INTO b VALUES (77, 'later')");
  ASSERT_NE(TableFiles().at("b.ORVPbl"), Files.at("b.ORVPbl"));
  Restore(u"full");
  EXPECT_EQ(Sent.back(), "The database d was restored successfully");
  EXPECT_EQ(Differences(TableFiles(), Files), "");
  EXPECT_EQ(Rows("t"), T);
  EXPECT_EQ(Rows("b"), B);
}

TEST_F(LocalBackupTest, APublishedTableBackedUpWithoutUpdatesRestoresWithAFreshEmptyLog) {
  MakeTables();
  Exec("PUBLISH DATABASE d TABLES b");
  const std::string Fresh = TableFiles().at("b.ORVPbl");
  ChangeTables();
  TFiles Files = TableFiles();
  ASSERT_GT(Files.at("b.ORVPbl").size(), Fresh.size());
  ASSERT_TRUE(Backup(u"bare", 0, {}, true, false, false));
  // The section is there, empty, and the entry's Size leaves it out.
  TFiles Held = Files;
  Held["b.ORVPbl"].clear();
  ExpectBackupOf(*Session, test::ReadBytes(BackupFile("bare")), Held, 0);
  const std::string B = Rows("b");
  Exec("DELETE FROM b WHERE id > 3");
  Restore(u"bare");
  EXPECT_EQ(Sent.back(), "The database d was restored successfully");
  // The log is a fresh header, as a table just published has, but for the
  // update counter, which moves on with the write so that other sessions
  // drop what they cached of the old log; past the header it holds nothing.
  constexpr size_t UpdateCounter = 4 + 16 + 4 + 1 + 16;
  TFiles Restored = TableFiles();
  std::string& Log = Restored.at("b.ORVPbl");
  ASSERT_GE(Log.size(), Fresh.size());
  EXPECT_EQ(Log.find_first_not_of('\0', Fresh.size()), std::string::npos);
  Log.resize(Fresh.size());
  EXPECT_NE(Log.substr(UpdateCounter, 4), Fresh.substr(UpdateCounter, 4));
  Log.replace(UpdateCounter, 4, Fresh.substr(UpdateCounter, 4));
  Files["b.ORVPbl"] = Fresh;
  EXPECT_EQ(Differences(Restored, Files), "");
  EXPECT_EQ(Rows("b"), B);
  // The restored log takes the table's next change right after its header,
  // as the fresh log of a table just published would.
  Exec("INSERT INTO b VALUES (78, 'logged')");
  const size_t OneChange = TableFiles().at("b.ORVPbl").size();
  EXPECT_GT(OneChange, Fresh.size());
  Exec("UNPUBLISH DATABASE d TABLES b");
  Exec("PUBLISH DATABASE d TABLES b");
  Exec("INSERT INTO b VALUES (79, 'logged')");
  EXPECT_EQ(TableFiles().at("b.ORVPbl").size(), OneChange);
}

TEST_F(LocalBackupTest, ARestoreGivesBackEveryTableFileByteForByte) {
  MakeTables();
  const std::string T = Rows("t");
  const std::string B = Rows("b");
  const TFiles Files = TableFiles();
  for (int32_t Compression : {0, 6}) {
    SCOPED_TRACE(Compression);
    ASSERT_TRUE(Backup(u"full", Compression));
    ChangeTables();
    ASSERT_NE(Rows("t"), T);
    Restore(u"full");
    EXPECT_EQ(Sent.back(), "The database d was restored successfully");
    EXPECT_EQ(TableFiles(), Files);
    EXPECT_EQ(Rows("t"), T);
    EXPECT_EQ(Rows("b"), B);
    // The table works on: a change after the restore sticks.
    Exec("INSERT INTO t VALUES (500, 'after')");
    EXPECT_NE(Rows("t").find("500|after"), std::string::npos);
    Restore(u"full");
  }
  // With its catalog, a backup also takes back a table dropped since.
  ASSERT_TRUE(Backup(u"whole", 6, {}, true));
  Exec("DROP TABLE b");
  Exec("DELETE FROM t WHERE id < 10");
  Restore(u"whole", {}, true);
  EXPECT_EQ(TableFiles(), Files);
  EXPECT_EQ(Rows("t"), T);
  EXPECT_EQ(Rows("b"), B);
}

TEST_F(LocalBackupTest, ANamedTableIsRestoredAloneAndACatalogOnlyBackupHoldsNoTables) {
  MakeTables();
  const std::string T = Rows("t");
  ASSERT_TRUE(Backup(u"full"));
  ChangeTables();
  const std::string ChangedB = Rows("b");
  Restore(u"full", {u"t"});
  EXPECT_EQ(Rows("t"), T);
  EXPECT_EQ(Rows("b"), ChangedB);

  ASSERT_TRUE(Backup(u"cat", 0, {}, true, true));
  const std::string Bytes = test::ReadBytes(BackupFile("cat"));
  EXPECT_EQ(Int32At(Bytes, Bytes.size() - 4), 0);
  EXPECT_EQ(static_cast<size_t>(Int32At(Bytes, 0)) + 4, Bytes.size());
  // A table made after the backup is gone from the restored catalog; the
  // other tables' files are left alone.
  Exec("CREATE TABLE later (id INTEGER)");
  const TFiles Files = TableFiles();
  Restore(u"cat", {}, true, true);
  EXPECT_EQ(ErrorOf([&] { Rows("later"); }).substr(0, 3), "401");
  EXPECT_EQ(Rows("b"), ChangedB);
  TFiles After = TableFiles();
  EXPECT_EQ(After, Files);
}

TEST_F(LocalBackupTest, ABadRequestOrHeaderIsRefusedBeforeAnythingChanges) {
  MakeTables();
  ASSERT_TRUE(Backup(u"full"));
  const std::string Good = test::ReadBytes(BackupFile("full"));
  ChangeTables();
  const TFiles Files = TableFiles();
  const std::string Rows_t = Rows("t");
  // Offsets of fields of the good header: the description's count follows
  // the signature; the number of tables and the first entry follow the
  // catalog (absent here).
  const size_t Description = 4 + 16;
  size_t Pos = 4 + 16;
  for (int32_t Index = 0; Index < 3; ++Index) Pos += 4 + 2 * static_cast<size_t>(Int32At(Good, Pos));
  Pos += 8;
  Pos += 4 + 2 * static_cast<size_t>(Int32At(Good, Pos));
  Pos += 4 + 1 + 4;
  const size_t NumTables = Pos;
  const size_t FirstOffset = NumTables + 4 + 4 + 2 + 4;
  auto With = [&](size_t At, int64_t Value, size_t Width) {
    std::string Bytes = Good;
    std::memcpy(Bytes.data() + At, &Value, Width);
    return Bytes;
  };
  struct TCase {
    const char* Name;
    std::string Bytes;
    TORVStringsArray Tables;
    bool Catalog;
    std::string Error;
  };
  std::string Foreign = Good;
  Foreign[4] = static_cast<char>(Foreign[4] ^ 0x55);
  const std::vector<TCase> Cases = {
      {"another signature", Foreign, {}, false,
       "1301 Error restoring the database d (Invalid backup header signature)"},
      {"tables with the catalog", Good, {u"t"}, true,
       "1301 Error restoring the database d (Restoration of individual tables is not permitted when also "
       "restoring the database catalog)"},
      {"catalog asked, none held", Good, {}, true,
       "1301 Error restoring the database d (Cannot restore the catalog, the backup does not contain a catalog)"},
      {"cut inside the header", Good.substr(0, 30), {}, false, HeaderReadError},
      {"shorter than its HeaderSize", Good.substr(0, static_cast<size_t>(Int32At(Good, 0))), {}, false,
       HeaderReadError},
      {"no HeaderSize", Good.substr(0, 2), {}, false, HeaderReadError},
      {"negative HeaderSize", With(0, -5, 4), {}, false, HeaderReadError},
      {"huge HeaderSize", With(0, 0x7fffffff, 4), {}, false, HeaderReadError},
      {"string count past the header", With(Description, 0x40000000, 4), {}, false, HeaderReadError},
      {"negative string count", With(Description, -1, 4), {}, false, HeaderReadError},
      {"too many tables", With(NumTables, 5000, 4), {}, false, HeaderReadError},
      {"offset past the file", With(FirstOffset, 1LL << 40, 8), {}, false, HeaderReadError},
      {"offset inside the header", With(FirstOffset, 3, 8), {}, false, HeaderReadError},
      {"size past the file", With(FirstOffset + 8, 1LL << 40, 8), {}, false, HeaderReadError},
      {"compression out of range", With(NumTables - 9, 77, 4), {}, false, HeaderReadError},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    test::WriteBytes(BackupFile("bad"), Case.Bytes);
    EXPECT_EQ(ErrorOf([&] { Restore(u"bad", Case.Tables, Case.Catalog); }), Case.Error);
    EXPECT_EQ(Sent.back(), "The restore of the database d did not complete");
    EXPECT_EQ(TableFiles(), Files);
    EXPECT_EQ(Rows("t"), Rows_t);
  }
  // A table whose structure changed since the backup.
  Exec("ALTER TABLE t ADD COLUMN extra INTEGER");
  const TFiles Altered = TableFiles();
  EXPECT_EQ(ErrorOf([&] { Restore(u"full", {u"t"}); }),
            "1301 Error restoring the database d (The table t version in the backup does not match the version in "
            "the database catalog)");
  EXPECT_EQ(TableFiles(), Altered);
}

TEST_F(LocalBackupTest, ACancelledBackupLeavesTheOlderOneAndNoPartialFile) {
  MakeTables();
  ASSERT_TRUE(Backup(u"full"));
  const TFiles Store = StoreFiles();
  ChangeTables();
  Session->SetProgressInterval(0);
  Session->SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  EXPECT_FALSE(Backup(u"full"));
  EXPECT_EQ(Sent.back(), "The back up of the database d did not complete");
  EXPECT_EQ(StoreFiles(), Store);
  // A cancelled restore puts back the table it was working on.
  const TFiles Files = TableFiles();
  const std::string T = Rows("t");
  Restore(u"full");
  EXPECT_EQ(Sent.back(), "The restore of the database d did not complete");
  EXPECT_EQ(TableFiles(), Files);
  EXPECT_EQ(Rows("t"), T);
}

TEST_F(LocalBackupTest, WhileABackupRunsOthersReadButCannotCommitAndTheBackupHasTheRowsAsItBegan) {
  MakeTables();
  const std::string T = Rows("t");
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  auto* OtherDb = static_cast<TORVLocalDatabaseManager*>(Other->OpenDatabase(u"d", ltShared));
  int32_t Reports = 0;
  std::string Refused;
  Session->SetProgressInterval(0);
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    Continue = true;
    // Reports come with parts of the tables copied. A change waits for
    // the backup's lock: asked with a short wait, it is refused.
    if (++Reports > 2) return;
    EXPECT_EQ(RowsOn(*OtherDb, "t"), T);
    Refused = ErrorOf([&] { OtherDb->StartTransaction({u"t"}, 50); });
    EXPECT_EQ(Refused.substr(0, 4), "300 ") << Refused;
  });
  ASSERT_TRUE(Backup(u"full"));
  EXPECT_GT(Reports, 0);
  OtherDb->StartTransaction({u"t"}, 50);
  ExecOn(*OtherDb, "UPDATE t SET name = 'after' WHERE id = 1");
  OtherDb->Commit(true, false);
  EXPECT_NE(Rows("t"), T);
  TORVDatabaseManager* Closing = OtherDb;
  Other->CloseDatabase(Closing);
  FreeSession(Other);
  Restore(u"full");
  EXPECT_EQ(Rows("t"), T);
}

// What a failed run must leave: the store as it was, and each table with
// exactly its earlier rows or exactly the backup's.
class LocalBackupFaultTest : public LocalBackupTest {
 protected:
  test::TFaultPlan& Faults() { return static_cast<test::TFaultEngine&>(*Engine).Faults(); }

  // Work in a forked child whose Nth write from its start kills it. The
  // child has an engine of its own: the parent's file locks are not its to
  // share.
  void KilledAtWrite(int32_t N, const std::function<void(TORVLocalSessionManager&)>& Work) {
    test::ChildProcess Child([&](test::ChildProcess&) {
      std::unique_ptr<test::TFaultEngine> Own = test::NewFaultEngine(FolderName());
      auto* Killed = CreateSessionManager<TORVLocalSessionManager>(Own.get(), false, true);
      Killed->Open(u"Tests", u"Killed", u"");
      Killed->Login(test::AdminName, test::AdminPassword);
      Own->Faults().FailNext(test::fkWrite, N, test::fmCrash);
      Work(*Killed);
    });
    Child.Finish();
  }

  // Fails the Nth operation of Kind for every N until Run completes
  // without reaching it; Check looks at what each failed run left.
  void EveryPoint(test::TFaultKind Kind, test::TFaultMode Mode, const std::function<void()>& Run,
                  const std::function<void()>& Check) {
    for (int32_t N = 1; N < 400; ++N) {
      SCOPED_TRACE("fault " + std::to_string(Kind) + " mode " + std::to_string(Mode) + " at " + std::to_string(N));
      const int32_t Start = Faults().GetCount(Kind);
      Faults().FailNext(Kind, N, Mode);
      bool Failed = false;
      try {
        Run();
      } catch (const EORVBaseException&) {
        Failed = true;
      }
      const bool Reached = Faults().GetCount(Kind) - Start >= N;
      Faults().Clear();
      if (!Failed) {
        // A fault the operation did not reach: it has run to its end.
        if (!Reached) return;
        // A failure the operation got past (a retried or ignored one) is
        // fine as long as the result is whole; Check says so.
        Check();
        continue;
      }
      EXPECT_EQ(Sent.back().find("did not complete") != std::string::npos, true) << Sent.back();
      Check();
    }
    ADD_FAILURE() << "the operation never completed";
  }
};

TEST_F(LocalBackupFaultTest, EveryFailedBackupKeepsTheOlderBackupAndTheTables) {
  MakeTables();
  ASSERT_TRUE(Backup(u"full"));
  const TFiles Store = StoreFiles();
  ChangeTables();
  const std::string T = Rows("t");
  const std::string B = Rows("b");
  for (test::TFaultKind Kind : {test::fkWrite, test::fkFlush, test::fkRename})
    for (test::TFaultMode Mode : {test::fmFail, test::fmTorn}) {
      if (Kind != test::fkWrite && Mode == test::fmTorn) continue;
      EveryPoint(
          Kind, Mode, [&] { Backup(u"full"); },
          [&] {
            const TFiles Now = StoreFiles();
            EXPECT_EQ(Now.count("full.Tmp"), 0U);
            // Either the older backup, untouched, or the new one whole.
            if (Now.at("full.ORVBkp") == Store.at("full.ORVBkp")) return;
            TFiles Before = TableFiles();
            Restore(u"full");
            EXPECT_EQ(TableFiles(), Before);
          });
      EXPECT_EQ(Rows("t"), T);
      EXPECT_EQ(Rows("b"), B);
      // The same operation then succeeds.
      ASSERT_TRUE(Backup(u"full"));
      Restore(u"full");
      EXPECT_EQ(Rows("t"), T);
    }
}

TEST_F(LocalBackupFaultTest, EveryFailedRestoreLeavesEachTableAsItWasOrAsTheBackupHasIt) {
  MakeTables();
  const std::string BackupT = Rows("t");
  const std::string BackupB = Rows("b");
  ASSERT_TRUE(Backup(u"full"));
  const TFiles Store = StoreFiles();
  ChangeTables();
  const std::string ChangedT = Rows("t");
  const std::string ChangedB = Rows("b");
  const TFiles Changed = TableFiles();
  for (test::TFaultKind Kind : {test::fkWrite, test::fkFlush, test::fkRename})
    for (test::TFaultMode Mode : {test::fmFail, test::fmTorn}) {
      if (Kind != test::fkWrite && Mode == test::fmTorn) continue;
      EveryPoint(
          Kind, Mode,
          [&] {
            PutTableFiles(Changed);
            Restore(u"full");
          },
          [&] {
            EXPECT_EQ(StoreFiles(), Store);
            std::string T;
            std::string B;
            ASSERT_EQ(ErrorOf([&] {
                        T = Rows("t");
                        B = Rows("b");
                      }),
                      "no error");
            EXPECT_TRUE(T == BackupT || T == ChangedT) << T;
            EXPECT_TRUE(B == BackupB || B == ChangedB) << B;
          });
      // The same operation then succeeds.
      Restore(u"full");
      EXPECT_EQ(Rows("t"), BackupT);
      EXPECT_EQ(Rows("b"), BackupB);
    }
}

// The restore is undone whole by the next open: no table asks for repair,
// and both hold their rows from before it, or both the backup's.
TEST_F(LocalBackupFaultTest, ARestoreKilledAnywhereLeavesEveryTableAsBeforeOrRestored) {
  MakeTables();
  const std::string BackupT = Rows("t");
  const std::string BackupB = Rows("b");
  ASSERT_TRUE(Backup(u"full"));
  ChangeTables();
  const std::string ChangedT = Rows("t");
  const std::string ChangedB = Rows("b");
  // Count the writes of one restore, then kill children spread over them.
  const TFiles Files = TableFiles();
  const int32_t Before = Faults().GetCount(test::fkWrite);
  Restore(u"full");
  const int32_t Writes = Faults().GetCount(test::fkWrite) - Before;
  ASSERT_GT(Writes, 4);
  for (int32_t Step = 1; Step <= 6; ++Step) {
    const int32_t N = 1 + (Writes - 1) * Step / 6;
    SCOPED_TRACE("killed at write " + std::to_string(N) + " of " + std::to_string(Writes));
    PutTableFiles(Files);
    CloseDb();
    KilledAtWrite(N, [](TORVLocalSessionManager& Killed) {
      Killed.RestoreDatabase(u"d", u"full", u"s", {}, false, false, false);
    });
    OpenDb();
    std::string T;
    std::string B;
    ASSERT_EQ(ErrorOf([&] {
                T = Rows("t");
                B = Rows("b");
              }),
              "no error");
    EXPECT_TRUE((T == ChangedT && B == ChangedB) || (T == BackupT && B == BackupB)) << T << "\n" << B;
    EXPECT_FALSE(fs::exists(DbFolder() / "orv.undo") && fs::file_size(DbFolder() / "orv.undo") > 0);
    // A new restore brings every table back.
    Restore(u"full");
    EXPECT_EQ(Rows("t"), BackupT);
    EXPECT_EQ(Rows("b"), BackupB);
    EXPECT_EQ(StoreFiles().count("full.ORVBkp"), 1U);
  }
}

TEST_F(LocalBackupFaultTest, ABackupKilledAnywhereLeavesTheOlderBackupAndTheNextOneSucceeds) {
  MakeTables();
  ASSERT_TRUE(Backup(u"full"));
  const std::string Older = test::ReadBytes(BackupFile("full"));
  ChangeTables();
  const std::string T = Rows("t");
  const std::string B = Rows("b");
  const int32_t Before = Faults().GetCount(test::fkWrite);
  ASSERT_TRUE(Backup(u"count"));
  const int32_t Writes = Faults().GetCount(test::fkWrite) - Before;
  ASSERT_GT(Writes, 4);
  for (int32_t Step = 1; Step <= 5; ++Step) {
    const int32_t N = 1 + (Writes - 1) * Step / 5;
    SCOPED_TRACE("killed at write " + std::to_string(N) + " of " + std::to_string(Writes));
    KilledAtWrite(N, [](TORVLocalSessionManager& Killed) {
      Killed.BackupDatabase(u"d", u"full", u"s", {}, u"", 0, false, false, true);
    });
    EXPECT_EQ(test::ReadBytes(BackupFile("full")), Older);
    EXPECT_EQ(Rows("t"), T);
    EXPECT_EQ(Rows("b"), B);
  }
  // The partial file a killed backup leaves is written over by the next.
  ASSERT_TRUE(Backup(u"full"));
  EXPECT_EQ(StoreFiles().count("full.Tmp"), 0U);
  Exec("DELETE FROM t");
  Restore(u"full");
  EXPECT_EQ(Rows("t"), T);
  EXPECT_EQ(Rows("b"), B);
}

}  // namespace
}  // namespace orv
