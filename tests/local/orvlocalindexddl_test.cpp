// CREATE, ALTER, DROP and RENAME INDEX from their SQL text on a local
// database of a fault-injecting engine: the catalog, the index file and its
// backup copy afterwards, a failure at each write, flush and rename, and
// index and view DDL beside two processes that keep querying the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "core/orvlocktype.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvlocalddlfixture.h"
#include "tests/support/orvchildprocess.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
using test::TFiles;

// Drives index statements through a shared local database fixture and compares what they leave
// behind with snapshots taken beforehand. The helpers reduce state to plain values: the index list
// and the key index's name come from the live catalog objects, while the backup copies come from
// the table's files on disk. A typical test builds t, records catalog bytes, files or the index
// list, runs a statement, then checks the rows and the verification result as well. The last test
// adds two child processes that read while the parent changes indexes and a view.
class IndexDDLTest : public test::TLocalDDLTest {
 protected:
  TORVIndexes& Indexes(const TORVString& Name) { return Table(Name)->GetIndexes(); }
  // Each index of t as name:type:columns.
  std::string IndexList(const TORVString& Name) {
    // A plain index on a and b named bi comes out as "bi:0:a b ;": the type is the enum's number
    // and a space follows each column name. Sort direction is not recorded, so a change from
    // ascending to descending alone gives the same text. Tests match on this exact form.
    std::string Result;
    TORVIndexes& List = Indexes(Name);
    for (int32_t Index = 0; Index < List.GetCount(); ++Index) {
      TORVIndex* Each = List.GetIndex(Index);
      Result += StringToUtf8(Each->GetName()) + ":" + std::to_string(Each->GetIndexType()) + ":";
      TORVIndexColumns& Columns = *Each->GetIndexColumns();
      for (int32_t Column = 0; Column < Columns.GetCount(); ++Column)
        if (TORVColumn* Source = Columns.GetIndexColumn(Column)->GetSourceColumn())
          Result += StringToUtf8(Source->GetName()) + " ";
      Result += ";";
    }
    return Result;
  }
  // Returns the first primary key index in list order, or an empty string when there is none, so a
  // caller should check for empty before building SQL from the result.
  std::string KeyIndexName() {
    TORVIndexes& List = Indexes(u"t");
    for (int32_t Index = 0; Index < List.GetCount(); ++Index)
      if (List.GetIndex(Index)->GetIndexType() == itPrimaryKey) return StringToUtf8(List.GetIndex(Index)->GetName());
    return "";
  }
  // The backup copies among t's files.
  std::vector<std::string> BackupCopies() {
    std::vector<std::string> Result;
    // The length test comes first because the subtraction would wrap around for names shorter than
    // four characters.
    for (const std::string& Name : Names(FilesOf("t")))
      if (Name.size() > 4 && Name.substr(Name.size() - 4) == ".Old") Result.push_back(Name);
    return Result;
  }
  void RemoveBackupCopies() {
    // The list of names is complete before the first removal, so deleting does not disturb the
    // listing.
    for (const std::string& Name : BackupCopies()) fs::remove(DatabaseFolder() / Name);
  }
};

using test::TRows;

// ---------------------------------------------------------------------------
// CREATE INDEX

TEST_F(IndexDDLTest, CreateIndexNamedLikeAKeyIndexRenamesThatIndexToTheFirstFreeNumber) {
  struct TCase {
    bool OneTaken;
    std::string Suffix;
  };
  // In the first round the key index K moves to K1. In the second, K1 is already taken by an index
  // on b, so K must move to K2. Each round makes its own t and drops it at the end.
  for (const TCase& Case : {TCase{false, "1"}, TCase{true, "2"}}) {
    SCOPED_TRACE(Case.Suffix);
    MakeT();
    const std::string Key = KeyIndexName();
    ASSERT_FALSE(Key.empty());
    if (Case.OneTaken) Ok("CREATE INDEX " + Key + "1 ON t (b)");
    Ok("CREATE INDEX " + Key + " ON t (b DESC)");
    EXPECT_EQ(Sent.back(), "The index " + Key + " was created successfully");
    EXPECT_EQ(KeyIndexName(), Key + Case.Suffix);
    // The wanted name must now belong to the new plain index, while the lookup by type above finds
    // the key index under its numbered name.
    auto* Made = static_cast<TORVIndex*>(Indexes(u"t").FindByName(Utf8ToString(Key), true));
    EXPECT_EQ(Made->GetIndexType(), itIndex);
    EXPECT_EQ(Rows(u"t"), TRows);
    EXPECT_EQ(Verified(u"t"), "clean");
    // The stored catalog agrees: another session opens the table with it.
    TORVLocalSessionManager* Other = LoggedIn(u"Other" + Utf8ToString(Case.Suffix));
    TORVLocalDatabaseManager* Reader = Manager(*Other, u"d", u"d");
    Reader->Open(ltShared);
    EXPECT_EQ(RowsOf(*Reader, u"t"), TRows);
    Reader->Close(true);
    Ok("DROP TABLE t");
  }
}

TEST_F(IndexDDLTest, AnUpdateableViewRefusesAnIndexAndAReadOnlyViewTakesOne) {
  MakeT();
  Ok("CREATE VIEW v AS SELECT a, b FROM t");
  Ok("CREATE VIEW g AS SELECT b, COUNT(*) AS n FROM t GROUP BY b");
  const std::string Catalog = CatalogBytes();
  // Clears earlier messages so that the check on the last one below can only concern the refused
  // statement.
  Sent.clear();
  EXPECT_EQ(Run("CREATE INDEX vi ON v (b)"),
            "902 An error occurred with the view v (You cannot create an index on an updateable view)");
  EXPECT_EQ(CatalogBytes(), Catalog);
  EXPECT_TRUE(Sent.empty() || Sent.back().find("did not complete") != std::string::npos);
  const TFiles Files = LiveFiles();
  Ok("CREATE INDEX gi ON g (b)");
  auto* View =
      static_cast<TORVView*>(Database->GetCatalog()->GetDefaultSchema()->GetViews().FindByName(u"g", nullptr, true));
  EXPECT_NE(View->GetIndexes().FindByName(u"gi", false), nullptr);
  // Only file names are compared: the view's index adds no file, but contents such as the stored
  // catalog may differ.
  EXPECT_EQ(Names(LiveFiles()), Names(Files));
  Ok("RENAME INDEX gi ON g TO gj");
  Ok("DROP INDEX gj FROM g");
  EXPECT_EQ(View->GetIndexes().FindByName(u"gj", false), nullptr);
}

TEST_F(IndexDDLTest, TheIndexFilesBackupCopyStaysOnlyWhenBackupFilesAreWanted) {
  struct TCase {
    std::string Sql;
    bool CopyStays;
  };
  // The order matters: each CREATE needs the DROP before it to have freed the name bi, and each
  // DROP needs the index just made.
  const TCase Cases[] = {
      {"CREATE INDEX bi ON t (b) NO BACKUP FILES", false},
      {"DROP INDEX bi FROM t NO BACKUP FILES", false},
      {"CREATE INDEX bi ON t (b)", true},
      {"DROP INDEX bi FROM t", true},
  };
  MakeT();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    // Without this, a copy left by an earlier case would be counted for the current one.
    RemoveBackupCopies();
    // Taken before the statement runs, because the backup copy must hold the index file as it was
    // then, not as it is afterwards.
    const std::string Index = FilesOf("t").at("t.ORVIdx");
    Ok(Case.Sql);
    EXPECT_EQ(BackupCopies().size(), Case.CopyStays ? 1u : 0u);
    if (Case.CopyStays) {
      EXPECT_EQ(FilesOf("t").at(BackupCopies().front()), Index);
    }
    EXPECT_EQ(Rows(u"t"), TRows);
    EXPECT_EQ(Verified(u"t"), "clean");
  }
}

TEST_F(IndexDDLTest, AlterIndexRebuildsTheFileOnlyWhenTheKeysChange) {
  MakeT();
  Ok("CREATE INDEX bi ON t (b) NO BACKUP FILES");
  // Holds contents as well as names, so the equality after the description change shows that no
  // file of t was rewritten with different bytes.
  const TFiles Files = FilesOf("t");
  Ok("ALTER INDEX bi ON t (b) DESCRIPTION 'by b'");
  EXPECT_EQ(Sent.back(), "The index bi was altered successfully");
  EXPECT_EQ(StringToUtf8(Indexes(u"t").FindByName(u"bi", true)->GetDescription()), "by b");
  EXPECT_EQ(FilesOf("t"), Files);
  Ok("ALTER INDEX bi ON t (a, b) NO BACKUP FILES");
  EXPECT_NE(FilesOf("t").at("t.ORVIdx"), Files.at("t.ORVIdx"));
  EXPECT_EQ(IndexList(u"t").find("bi:0:a b ;") != std::string::npos, true) << IndexList(u"t");
  EXPECT_EQ(Verified(u"t"), "clean");
  EXPECT_EQ(Run("ALTER INDEX nope ON t (a)").substr(0, 4), "401 ");
}

TEST_F(IndexDDLTest, AlterOfAKeyIndexKeepsItAKeyIndex) {
  MakeT();
  // The same keys (no rebuild), then other keys (a rebuild).
  for (const char* Sql : {"ALTER INDEX PrimaryKey ON t (a) DESCRIPTION 'key'", "ALTER INDEX PrimaryKey ON t (b)"}) {
    SCOPED_TRACE(Sql);
    Ok(Sql);
    EXPECT_EQ(IndexList(u"t").substr(0, 13), "PrimaryKey:1:") << IndexList(u"t");
    EXPECT_EQ(Verified(u"t"), "clean");
  }
  // With the key now on b, the row 4,20 is refused for its b value although its a value is new.
  // The row 4,40 then goes in, which brings the three starting rows to four.
  EXPECT_EQ(ErrorOf([&] { Insert(u"t", {{4, 20}}); }).substr(0, 5), "1004 ");
  Insert(u"t", {{4, 40}});
  EXPECT_EQ(Rows(u"t").size(), 4u);
  EXPECT_EQ(Verified(u"t"), "clean");
}

TEST_F(IndexDDLTest, AFailedBuildOfAKeyIndexLeavesCatalogAndIndexFileAsBefore) {
  MakeT();
  // This repeats a b value already in t, which is allowed while the key is on a, and it is what
  // makes a key index on b fail to build. The snapshots come after it so that they include the
  // row.
  Insert(u"t", {{4, 20}});
  const std::string Catalog = CatalogBytes();
  const std::string Before = IndexList(u"t");
  const TFiles Files = LiveFiles();
  Sent.clear();
  TORVVirtualTable* Parent = nullptr;
  // The call hands back both the new index and, through Parent, its table. The pair must then go
  // to EndCreateIndex, or to CancelCreateIndex if that fails.
  TORVIndex* Made = Database->BeginCreateIndex(u"t", Parent, u"ub");
  // Only a key index refuses duplicate keys.
  Made->SetIndexType(itPrimaryKey);
  TORVIndexColumns& Columns = *Made->GetIndexColumns();
  // The smart pointer owns the column until Add takes it over, so an exception while the source
  // column is looked up does not leak it.
  std::unique_ptr<TORVIndexColumn> Column(static_cast<TORVIndexColumn*>(Columns.GetNewObject()));
  Column->SetSourceColumn(static_cast<TORVColumn*>(Parent->GetColumns().FindByName(u"b", true)));
  Columns.Add(Column.release());
  const std::string Error = ErrorOf([&] { Database->EndCreateIndex(Parent, Made, false); });
  EXPECT_NE(Error, "no error");
  if (Error != "no error") Database->CancelCreateIndex(Parent, Made);
  EXPECT_EQ(Sent.back(), "The creation of the index ub did not complete");
  // Cancelling must also end the catalog update.
  EXPECT_FALSE(Database->GetCatalogManager()->GetUpdating());
  EXPECT_EQ(CatalogBytes(), Catalog);
  EXPECT_EQ(IndexList(u"t"), Before);
  EXPECT_EQ(LiveFiles(), Files);
  EXPECT_EQ(Verified(u"t"), "clean");
  // The name ub is free again, and a plain index accepts the repeated b values.
  Ok("CREATE INDEX ub ON t (b)");
}

TEST_F(IndexDDLTest, IndexesOfATemporaryTableChangeNothingStored) {
  MakeT();
  Ok("CREATE TEMPORARY TABLE s (a INTEGER PRIMARY KEY, b INTEGER)");
  // Both rows share b = 5, so the index built next has duplicate keys.
  Insert(u"s", {{1, 5}, {2, 5}});
  const std::string Catalog = CatalogBytes();
  Ok("CREATE INDEX si ON s (b)");
  Ok("ALTER INDEX si ON s (a, b)");
  Ok("RENAME INDEX si ON s TO sj");
  EXPECT_EQ(CatalogBytes(), Catalog);
  EXPECT_NE(Indexes(u"s").FindByName(u"sj", false), nullptr);
  EXPECT_EQ(Rows(u"s"), (std::vector<std::string>{"1,5", "2,5"}));
  EXPECT_EQ(Verified(u"s"), "clean");
  Ok("DROP INDEX sj FROM s");
  EXPECT_EQ(Indexes(u"s").FindByName(u"sj", false), nullptr);
  EXPECT_EQ(Verified(u"s"), "clean");
  EXPECT_EQ(CatalogBytes(), Catalog);
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(IndexDDLTest, AFailureAtEachWriteFlushAndRenameLeavesCatalogIndexFileAndRowsAsBefore) {
  MakeT();
  struct TStep {
    TFaultStatement Statement;
    std::string Before;  // run once before the statement's rounds
  };
  // Each entry gives the statement, the one that reverses it and the table concerned. The steps
  // share state: the first ends with bi dropped, the second creates it again through Before, and
  // the later ones rely on it still being there.
  const TStep Steps[] = {
      {{"CREATE INDEX bi ON t (b)", "DROP INDEX bi FROM t", "t"}, ""},
      {{"ALTER INDEX bi ON t (a DESC, b)", "ALTER INDEX bi ON t (b)", "t"}, "CREATE INDEX bi ON t (b)"},
      {{"ALTER INDEX bi ON t (b) DESCRIPTION 'x'", "ALTER INDEX bi ON t (b)", "t"}, ""},
      {{"RENAME INDEX bi ON t TO ci", "RENAME INDEX ci ON t TO bi", "t"}, ""},
      {{"DROP INDEX bi FROM t", "CREATE INDEX bi ON t (b)", "t"}, ""},
  };
  for (const TStep& Step : Steps) {
    if (!Step.Before.empty()) Ok(Step.Before);
    for (const test::TFaultKind Kind : {test::fkWrite, test::fkFlush, test::fkRename}) {
      ExpectEachFaultLeavesAllAsBefore(Step.Statement, Kind, [this] { return IndexList(u"t"); });
      // The fault rounds end with the statement in effect, so it is undone here to give the next
      // fault kind the same starting point.
      Ok(Step.Statement.Undo);
      EXPECT_EQ(Rows(u"t"), TRows);
      EXPECT_EQ(Verified(u"t"), "clean");
    }
  }
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(IndexDDLTest, IndexAndViewChangesBesideTwoQueryingProcessesNeitherFailNorDeadlock) {
  MakeT();
  const fs::path Done = DatabaseFolder() / "ddl-done";
  auto Read = [&](test::ChildProcess& Self) {
    ::alarm(600);
    // Each child opens its own database object on the same folder, so it competes with the parent
    // through the locks and files they share.
    auto Child = std::make_unique<TProcessDatabase>(FolderName(), u"Reader");
    TORVLocalDatabaseManager* ChildDatabase = &Child->Database();
    Self.Tell('r');
    std::string Failure;
    int32_t Answered = 0;
    // What cv returns under its first definition, which selects only a where b > 0. After ALTER
    // VIEW it returns the same rows as t, so a reader may see either result.
    const std::vector<std::string> Narrow = {"1", "2"};
    while (Failure.empty() && !fs::exists(Done)) {
      for (const char16_t* Name : {u"t", u"cv"}) {
        std::vector<std::string> Got;
        const std::string Error = ErrorOf([&] { Got = RowsOf(*ChildDatabase, Name); });
        // Code 300 is a lock refusal, which is expected here; the read is simply tried again on a
        // later pass.
        if (Error.rfind("300 ", 0) == 0) continue;
        // The view comes and goes.
        if (Name[0] == u'c' && Error.rfind("401 ", 0) == 0) continue;
        if (Error != "no error") {
          Failure = StringToUtf8(Name) + ": " + Error;
        } else if (Got != TRows && !(Name[0] == u'c' && Got == Narrow)) {
          Failure = StringToUtf8(Name) + ": unexpected rows";
          for (const std::string& Line : Got) Failure += " [" + Line + "]";
        } else {
          ++Answered;
        }
      }
      // Room between reads, or the DDL's exclusive locks would wait on a
      // shared lock that never lets go.
      ::usleep(10000);
    }
    Child.reset();
    if (!Failure.empty()) std::fprintf(stderr, "reader: %s\n", Failure.c_str());
    // Success needs at least one answered read, so a child that was refused throughout reports
    // 'f'.
    Self.Tell(Failure.empty() && Answered > 0 ? 'd' : 'f');
  };
  auto Reader = [&](test::ChildProcess& Self) {
    // An exception outside the guarded reads, such as one while opening the database, still sends
    // 'f', so the parent gets an answer.
    try {
      Read(Self);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "reader: %s\n", E.what());
      Self.Tell('f');
    }
  };
  test::ChildProcess First(Reader);
  test::ChildProcess Second(Reader);
  // Both children must have their databases open before the first statement, or early rounds could
  // run without competition.
  ASSERT_EQ(First.Expect(), 'r');
  ASSERT_EQ(Second.Expect(), 'r');
  const std::string Round[] = {
      "CREATE INDEX ci ON t (b)",
      "CREATE VIEW cv AS SELECT a FROM t WHERE b > 0",
      "ALTER INDEX ci ON t (a, b) NO BACKUP FILES",
      "ALTER VIEW cv AS SELECT a, b FROM t",
      "DROP VIEW cv",
      "DROP INDEX ci FROM t NO BACKUP FILES",
  };
  int32_t Completed = 0;
  for (int32_t Count = 0; Count < 100; ++Count) {
    for (const std::string& Sql : Round) {
      // A statement the readers' locks refuse is tried again.
      std::string Error;
      // Only a 300 error is retried, up to 1000 times. Success or any other error leaves the loop
      // at once and is judged by the assertion below.
      for (int32_t Try = 0; Try < 1000; ++Try) {
        Error = Run(Sql);
        if (Error.rfind("300 ", 0) != 0) break;
      }
      ASSERT_EQ(Error, "no error") << Sql << " in round " << Count;
      ++Completed;
    }
  }
  // The file's existence is the stop signal the children poll for, so it is created after the last
  // round.
  std::fclose(std::fopen(Done.c_str(), "w"));
  EXPECT_EQ(First.Expect(), 'd');
  EXPECT_EQ(Second.Expect(), 'd');
  EXPECT_EQ(First.Finish(), 0);
  EXPECT_EQ(Second.Finish(), 0);
  // Six statements in each of 100 rounds.
  EXPECT_EQ(Completed, 600);
  EXPECT_EQ(Rows(u"t"), TRows);
  EXPECT_EQ(Verified(u"t"), "clean");
}

}  // namespace
}  // namespace orv
