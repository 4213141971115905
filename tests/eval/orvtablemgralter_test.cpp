/*
 * Drives the restructuring of a table t on real files: published updates, emptying, altering and
 * optimizing. An alteration test opens t exclusively, fills it while keeping the same rows in a
 * model map, makes a maintenance copy, changes that copy's definition, sets its alter state, runs
 * the operations and exchanges the files. What t then holds is compared with the model, and
 * messages are looked up in the log lines collected from the session. The copy refers to its
 * session, so it has to go before the sessions close. Tests with several cases give each a
 * subfolder of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvlockable.h"
#include "catalog/orvtable.h"
#include "core/orvcompressmgr.h"
#include "core/orvliteral.h"
#include "eval/orvtablemgr.h"
#include "storage/orvindexmgr.h"
#include "storage/orvpublishfile.h"
#include "storage/orvrowsfile.h"
#include "tests/eval/orvtablemgralter.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/eval/orvtablemgrtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

using test::AddConstraint;
using test::TMaintenanceCopy;
using test::TModelRow;
using test::TModelRows;
using test::TTableConnection;
using test::TTableShape;

// A case of a table of cases that differ by one choice.
struct TFlagCase {
  const char* Name;
  // What true stands for is up to the test: a stop, a rebuild of the rows as well, or a duplicate
  // value.
  bool Flag;
};

// Holds one maintenance copy at a time; the sessions come from the base class.
class TableRestructuring : public test::TableFolderTest {
 protected:
  // The copy's destructor closes a manager that it got from the session's Managers, so it has to
  // run before the base class tears down.
  void TearDown() override {
    Copy.reset();
    test::TableFolderTest::TearDown();
  }
  // Ends one case of a loop, the copy first as in TearDown, so that the next case starts with new
  // sessions.
  void CloseAll() {
    Copy.reset();
    CloseSessions();
  }
  // The copy's own files are included, so a test that compares before and after has to drop them
  // first or filter them out.
  std::map<std::string, std::string> DiskFiles(const std::string& Subfolder = "db") {
    return test::FolderBytes(Folder() / Subfolder, true);
  }
  // Compression is captured by value because Configure is called after this function has returned.
  static TTableShape Published(int32_t Compression) {
    TTableShape Shape;
    Shape.Configure = [Compression](TORVBaseTable& Table) {
      Table.SetIsPublished(true);
      Table.SetPublishCompression(Compression);
    };
    return Shape;
  }
  // t held exclusively, as an alteration holds it, with what the session
  // logs collected in Log.
  TTableConnection& OpenAltered(const TTableShape& Shape = {}, const std::string& Subfolder = "db") {
    // The log belongs to the fixture, not to the session: without this, the counts of a later case
    // would include the lines of an earlier one.
    Log.clear();
    TTableConnection& Session = NewSession(Shape, Subfolder);
    Session.Open(ltExclusive);
    Session.Database.Session().SetProgressInterval(0);
    Session.Database.Session().SetOnLogMessage(
        [this](const TORVString& Line) { Log.push_back(StringToUtf8(Line)); });
    return Session;
  }
  // The copy takes t's definition as it stands at this call. The reference returned holds good
  // only until Copy is reset or replaced.
  TMaintenanceCopy& CopyOf(TTableConnection& Session) {
    Copy = std::make_unique<TMaintenanceCopy>(Session);
    return *Copy;
  }
  // Rows 1..Count, name "n<i mod 7>", n = Count - i; every Gap-th row
  // deleted again.
  // KeepRowIDs inserts as a restructuring does, logging nothing, so that a
  // published table can be filled.
  static TModelRows Fill(TTableConnection& Session, int32_t Count, int32_t Gap, bool KeepRowIDs = false) {
    TModelRows Rows;
    for (int32_t Id = 1; Id <= Count; ++Id) {
      const TModelRow Row{Id, test::NumberedName(u"n", Id % 7), Count - Id};
      if (!KeepRowIDs) {
        // The model's key is the row ID that Insert returns, not the id column; Delete below takes
        // the same key.
        Rows[Session.Insert(Row)] = Row;
        continue;
      }
      TORVRowsetRowValues& Given = Session.NewValues(Row);
      // Item 0 is given the ID beforehand and the model uses it as its key, so the row is expected
      // to keep it as its row ID.
      Given.GetItems(0)->SetAsInteger(Id);
      Session.InsertValues(Given, true);
      Rows[Id] = Row;
    }
    // The iterator moves on in the body, because erase already returns the next element. A Gap of
    // 0 ends the loop before its first step and also keeps the modulo from dividing by zero.
    for (auto At = Rows.begin(); Gap > 0 && At != Rows.end();) {
      if (At->second.Id % Gap == 0) {
        Session.Delete(At->first);
        At = Rows.erase(At);
      } else {
        ++At;
      }
    }
    return Rows;
  }
  // Each row number's status and row ID in t's rows file.
  static std::vector<std::pair<int32_t, int32_t>> Slots(TTableConnection& Session) {
    std::vector<std::pair<int32_t, int32_t>> Found;
    // Row numbers start at 1 and run over the physical rows, the deleted ones included. Each read
    // overwrites the session's current row.
    for (int32_t Number = 1; Number <= Session.Manager->GetPhysicalRowCount(); ++Number) {
      Session.Manager->GetRowByNumber(Number, *Session.Row);
      const bool Live = Session.Row->GetStatus() != TORVRowsetRow::StatusDeleted;
      // A live row gives {0, row ID} and a deleted one {1, 0}. Two lists are thus equal when the
      // same slots are free, whatever a freed slot still holds.
      Found.emplace_back(Live ? 0 : 1, Live ? Session.Row->GetRowID() : 0);
    }
    return Found;
  }
  std::string Verified(TTableConnection& Session) {
    // The text is empty only if the run both succeeded and found no errors. Callers compare it
    // with "", so a failing test prints the findings.
    const test::TVerifyRun Run = test::VerifyTable(Session, false);
    if (Run.Result && !Run.FoundErrors) return "";
    return "verifies with findings: " + test::Joined(Run.Findings);
  }
  // The alteration fails with an error holding ErrorPart, and logs that
  // it could not complete for the row RowKey.
  void ExpectRowFailure(TMaintenanceCopy& New, const std::string& ErrorPart, const std::string& RowKey) {
    const std::string Error = test::ErrorOf([&] { New.RunAlter(); });
    EXPECT_NE(Error.find(ErrorPart), std::string::npos) << Error;
    // The words before the key and the bracket after it bound it on both sides, so that row 20
    // does not match a message about row 200.
    EXPECT_EQ(Logged("The alteration could not complete due to an error with the row " + RowKey + " ("), 1u)
        << test::Joined(Log);
  }
  // The alteration completes and t, on the new files, verifies clean; the
  // index of t's second constraint.
  TORVIndex* AlteredKeyIndex(TTableConnection& Session, TMaintenanceCopy& New) {
    EXPECT_TRUE(New.RunAlter());
    New.Exchange();
    EXPECT_EQ(Verified(Session), "");
    // Position 1 presumes a primary key at 0 with the added constraint behind it, as both callers
    // set up. It is read after Exchange, because only then does t have the copy's definition.
    return Session.Table->GetConstraints().GetConstraint(1)->GetEnforcingIndex();
  }
  // Counts lines, not occurrences: a line that holds Part twice counts once.
  size_t Logged(const std::string& Part) const {
    size_t Count = 0;
    for (const std::string& Line : Log) Count += Line.find(Part) != std::string::npos ? 1 : 0;
    return Count;
  }

  std::vector<std::string> Log;
  std::unique_ptr<TMaintenanceCopy> Copy;
};

// ------------------------------------------------------- published updates

struct TPublishCase {
  const char* Name;
  // 0 stores the records as they are; with a greater value the test also asks for them to be
  // uncompressed on reading.
  int32_t Compression;
  // The length of each record in the order of writing. A record's index is also the seed of its
  // bytes.
  std::vector<int32_t> Sizes;
};

// The same arguments give the same bytes, so a test can make the expected record again instead of
// keeping it. Each value is repeated three times and the seed shifts the pattern: with Seed 1,
// bytes 0 to 2 are 31 and byte 3 is 32.
TORVBytes UpdateBytes(int32_t Size, int32_t Seed) {
  TORVBytes Bytes(static_cast<size_t>(Size));
  for (int32_t At = 0; At < Size; ++At) Bytes[static_cast<size_t>(At)] = static_cast<uint8_t>((At / 3 + Seed * 31) % 251);
  return Bytes;
}

// One Block number runs through all the reads and each read moves it on, so a record that ended in
// the wrong place would spoil the one after it too.
TEST_F(TableRestructuring, PublishedUpdatesReadBackInOrderAsWritten) {
  const TPublishCase Cases[] = {
      {"plain", 0, {40, 0, 1700, 5}},
      {"compressed", 6, {40, 1700, 0, 9000}},
      {"fastest", 1, {3, 513, 512, 511}},
  };
  for (const TPublishCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = OpenSession(Published(Case.Compression), Case.Name);
    TORVMemoryStream Stream(Session.CharacterSet());
    for (size_t At = 0; At < Case.Sizes.size(); ++At) {
      const TORVBytes Bytes = UpdateBytes(Case.Sizes[At], static_cast<int32_t>(At));
      Stream.Truncate();
      // For size 0 nothing is written and the stream stays truncated, so that an empty record goes
      // into the file and has to come back as one.
      if (!Bytes.empty()) Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
      Session.Manager->WritePublishedUpdatesStream(Stream, Case.Compression);
    }
    Session.Manager->Write(false);
    int32_t Block = 1;
    for (size_t At = 0; At < Case.Sizes.size(); ++At) {
      // This leaves t read-locked and the read below gives the lock back, so it is called again
      // before each record.
      Session.Manager->CheckForChanges(false);
      Stream.Truncate();
      Session.Manager->ReadPublishedUpdatesStream(Block, Stream, Case.Compression > 0);
      EXPECT_FALSE(Session.Table->GetLockState().Contains(lsReadLocked)) << "record " << At;
      const TORVBytes Bytes = UpdateBytes(Case.Sizes[At], static_cast<int32_t>(At));
      // std::equal reads as many bytes from the stream as the vector has, so the sizes have to
      // agree first.
      ASSERT_EQ(Stream.GetSize(), static_cast<int64_t>(Bytes.size())) << "record " << At;
      EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), Stream.GetMemory())) << "record " << At;
    }
    // Behind the last record the reader must stand beyond the file's last number: nothing follows
    // the records of this case.
    EXPECT_GT(Block, Session.Manager->PublishedUpdatesManager()->GetLastNumber());
    CloseAll();
  }
}

TEST_F(TableRestructuring, AFailedPublishedUpdatesReadGivesBackTheReadLock) {
  TTableConnection& Session = OpenSession(Published(0));
  TORVMemoryStream Stream(Session.CharacterSet());
  Stream.Write(reinterpret_cast<const uint8_t*>("abc"), 3);
  Session.Manager->WritePublishedUpdatesStream(Stream, 0);
  Session.Manager->Write(false);
  Session.Manager->CheckForChanges(false);
  // Without this check the last expectation would also hold if no lock had ever been taken.
  ASSERT_TRUE(Session.Table->GetLockState().Contains(lsReadLocked));
  // The file holds a single record of three bytes, so this number lies past its end and the read
  // has to fail.
  int32_t Block = 40;
  EXPECT_THROW(Session.Manager->ReadPublishedUpdatesStream(Block, Stream, false), EORVException);
  EXPECT_FALSE(Session.Table->GetLockState().Contains(lsReadLocked));
}

// A compressed record that cannot be uncompressed gives the decompression
// error, gives back the read lock and leaves the reader behind the record,
// so that the record after it still reads.
TEST_F(TableRestructuring, ADamagedCompressedPublishedRecordIsRefusedAndTheNextOneReads) {
  const TORVBytes Good = UpdateBytes(9000, 3);
  TORVBytes Packed;
  {
    TORVMemoryStream Plain(0);
    Plain.Write(Good.data(), static_cast<int32_t>(Good.size()));
    // The write left the position at the end; the compressor is to start at the first byte.
    Plain.SetPosition(0);
    TORVMemoryStream Out(0);
    TORVCompressionManager().Compress(Plain, Out);
    Packed.assign(Out.GetMemory(), Out.GetMemory() + Out.GetSize());
  }
  // The three records are bad in different ways: one was never compressed, one stops half way, and
  // one is complete but for a changed last byte.
  const struct {
    const char* Name;
    TORVBytes Stored;
  } Cases[] = {
      {"not a compressed stream", UpdateBytes(300, 1)},
      {"cut short", TORVBytes(Packed.begin(), Packed.begin() + static_cast<std::ptrdiff_t>(Packed.size() / 2))},
      {"its check value damaged", [&] {
         TORVBytes Bytes = Packed;
         // An XOR with a value other than zero changes the byte whatever it was.
         Bytes.back() ^= 0x5A;
         return Bytes;
       }()},
  };
  int32_t Round = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = OpenSession(Published(6), "damaged" + std::to_string(Round++));
    TORVMemoryStream Stream(Session.CharacterSet());
    // Stored as they stand: the damaged bytes are what the file holds.
    Stream.Write(Case.Stored.data(), static_cast<int32_t>(Case.Stored.size()));
    // Written with compression 0 but read back with true below, so the reader tries to uncompress
    // exactly these bytes.
    Session.Manager->WritePublishedUpdatesStream(Stream, 0);
    Stream.Truncate();
    Stream.Write(Good.data(), static_cast<int32_t>(Good.size()));
    Session.Manager->WritePublishedUpdatesStream(Stream, 6);
    Session.Manager->Write(false);

    int32_t Block = 1;
    Session.Manager->CheckForChanges(false);
    Stream.Truncate();
    // Stays 0 if the read throws nothing, which is how a read that wrongly succeeds shows up
    // below.
    int32_t Code = 0;
    try {
      Session.Manager->ReadPublishedUpdatesStream(Block, Stream, true);
    } catch (const EORVException& Error) {
      Code = Error.ErrorCode();
    }
    EXPECT_EQ(Code, ORV_DECOMPRESS_ERROR.Code);
    EXPECT_FALSE(Session.Table->GetLockState().Contains(lsReadLocked));
    // The next read goes on from this Block as it is; had it stayed at 1, that read would meet the
    // damaged record again.
    EXPECT_GT(Block, 1);

    // The failed read has given the lock back, so it is taken anew for the second record.
    Session.Manager->CheckForChanges(false);
    Stream.Truncate();
    Session.Manager->ReadPublishedUpdatesStream(Block, Stream, true);
    ASSERT_EQ(Stream.GetSize(), static_cast<int64_t>(Good.size()));
    EXPECT_TRUE(std::equal(Good.begin(), Good.end(), Stream.GetMemory()));
    CloseAll();
  }
}

// ------------------------------------------------------- emptying

TEST_F(TableRestructuring, EmptyingWithConstraintsChecksEveryRowFirstAndAStopKeepsThem) {
  for (const TFlagCase& Case : {TFlagCase{"completed", false}, TFlagCase{"stopped", true}}) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = OpenSession({}, Case.Name);
    const TModelRows Rows = Fill(Session, 300, 0);
    Session.Database.Session().SetProgressInterval(0);
    int32_t Reports = 0;
    // In the stopped case the count goes 1, 2, 3 and the third report refuses to continue. In the
    // completed case the first operand is already true, so nothing is counted and each report
    // continues.
    Session.Database.Session().SetOnProgress([&](int32_t, bool& Continue) { Continue = !Case.Flag || ++Reports < 3; });
    EXPECT_EQ(Session.Manager->Empty(false), !Case.Flag);
    // The handler refers to Reports and Case, which belong to this pass of the loop, so it is
    // taken off before they go.
    Session.Database.Session().SetOnProgress({});
    // A stop has to wind up like a completed run: no progress level left open and no read lock
    // kept.
    EXPECT_EQ(Session.Database.Session().ProgressDepth, 0);
    EXPECT_FALSE(Session.Table->GetLockState().Contains(lsReadLocked));
    EXPECT_EQ(Session.Scan(), Case.Flag ? Rows : TModelRows{});
    EXPECT_EQ(Session.IndexesAgreeWithRows(), "");
    CloseAll();
  }
}


// ------------------------------------------------------- alterations

TEST_F(TableRestructuring, AnAddedColumnWithADefaultKeepsEveryRowNumberFreeSlotAndTheRowCount) {
  TTableConnection& Session = OpenAltered();
  // The ids 4, 8 and so on to 60 are deleted again, which leaves 45 live rows and 15 free slots.
  const TModelRows Rows = Fill(Session, 60, 4);
  const auto SlotsBefore = Slots(Session);
  const int32_t CountBefore = Session.Manager->GetRowCount();
  // Any expression evaluates to 7 here, whatever its text, so the value checked in the new column
  // comes from this function.
  Session.Database.RowEvaluator = [](TORVRowValues&, TORVExprToken*, TORVValue& Value) { Value.SetAsInteger(7); };
  TMaintenanceCopy& New = CopyOf(Session);
  TORVColumn* Added = AddTestColumn(New.Table()->GetColumns(), u"extra", dtInteger);
  Added->SetDefaulted(true);
  Added->GetDefaultExpr()->SetExpression(u"7");
  New.Table()->GetColumns().SetupColumnInformation();
  New.Table()->SetDefaultsEnabled(true);
  // An added column has no old self to be compared with, so its states are passed as decided.
  // asRebuildRows without asRebuildAll leads RunAlter to AlterRows.
  New.SetAlterState({}, {}, {}, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
  ASSERT_TRUE(New.RunAlter());
  New.Exchange();
  // After Exchange t reads the new files, so this compares old and new slot by slot: the same row
  // IDs under the same numbers, and the same slots free.
  EXPECT_EQ(Slots(Session), SlotsBefore);
  EXPECT_EQ(Session.Manager->GetRowCount(), CountBefore);
  EXPECT_EQ(Session.Scan(), Rows);
  const int32_t Extra = New.Column(u"extra")->GetPosition();
  for (const auto& [RowID, Row] : Rows) {
    // Find brings the row into the session's values, so it has to succeed before the column is
    // read.
    ASSERT_NE(Session.Find(RowID), 0);
    EXPECT_EQ(Session.Values->GetItems(Extra)->GetAsInteger(), 7) << "row " << RowID;
  }
  EXPECT_EQ(Session.IndexesAgreeWithRows(), "");
  EXPECT_EQ(Verified(Session), "");
  // A freed slot of the new file is taken again by the next insert.
  Session.Insert({500, u"late", 1});
  // The count stays at 60; an insert that missed the free slots and went to the end would make it
  // 61.
  EXPECT_EQ(Session.Manager->GetPhysicalRowCount(), static_cast<int32_t>(SlotsBefore.size()));
  EXPECT_EQ(Verified(Session), "");
}

// name turns from VARCHAR to INTEGER, rebuilding the rows in place of
// their numbers and inserting them into new files.
TEST_F(TableRestructuring, TextThatIsNoNumberBecomesNullWithOneMessagePerRow) {
  struct TCase {
    const char* Name;
    TORVAlterStates Decided;
  };
  // With nothing decided, the change of type alone has to bring in asRebuildRows. The second case
  // adds asRebuildAll, so RunAlter calls Alter instead of AlterRows.
  for (const TCase& Case : {TCase{"rows rebuilt", {}}, TCase{"full rebuild", {asRebuild, asRebuildAll}}}) {
    SCOPED_TRACE(Case.Name);
    TTableShape Shape;
    // The default shape has an index on name, whose keys would change type with the column; here
    // it is left out.
    Shape.NameIndex = false;
    TTableConnection& Session = OpenAltered(Shape, Case.Name);
    const TModelRow Given[] = {{1, u"12", 1}, {2, u"40", 2}, {3, u"abc", 3}, {4, u"7x", 4}, {5, u"-3", 5}};
    for (const TModelRow& Row : Given) Session.Insert(Row);
    // The deleted row held a proper number. It leaves a free slot, which neither rebuild may turn
    // back into a row.
    Session.Delete(2);
    TMaintenanceCopy& New = CopyOf(Session);
    // Has to come before SetAlterState, which finds the old column by the old position carried
    // over here and compares the two.
    New.ChangeColumnType(u"name", dtInteger);
    New.SetAlterState({u"name"}, {}, {}, Case.Decided);
    ASSERT_TRUE(New.Table()->GetAlterStates().Contains(asRebuildRows));
    ASSERT_TRUE(New.RunAlter());
    // The two are abc and 7x: a text that merely begins with a digit is no number and must not
    // become 7. Both 12 and -3 convert without a message.
    EXPECT_EQ(Logged("has been set to NULL"), 2u) << test::Joined(Log);
    EXPECT_EQ(Logged("The value for the name column has been set to NULL for the row 3 due to an error ("), 1u);
    EXPECT_EQ(Logged("for the row 4 due to an error ("), 1u);
    New.Exchange();
    // The scan gives the column as text, so the integer 12 reads as "12" and NULL as an empty
    // string.
    const TModelRows Expected{{1, {1, u"12", 1}}, {3, {3, u"", 3}}, {4, {4, u"", 4}}, {5, {5, u"-3", 5}}};
    EXPECT_EQ(Session.Scan(), Expected);
    EXPECT_EQ(Session.IndexesAgreeWithRows(), "");
    EXPECT_EQ(Verified(Session), "");
    Session.Insert({6, u"8", 6});
    EXPECT_EQ(Session.Scan().size(), 5u);
    CloseAll();
  }
}

// A check n > 0 added over rows of which one has n = 0, in place and
// together with a rebuild of the rows.
TEST_F(TableRestructuring, AnAddedCheckThatARowViolatesFailsNamingTheRowAndLeavesTheFiles) {
  for (const TFlagCase& Case : {TFlagCase{"in place", false}, TFlagCase{"rows rebuilt", true}}) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = OpenAltered({}, Case.Name);
    const TModelRows Rows = Fill(Session, 20, 0);
    Session.Manager->Write(true);
    const auto FilesBefore = DiskFiles(Case.Name);
    // The type of the value asked for tells the check, a Boolean, from other expressions, which
    // get 1. Fill sets n to 20 - id, so n runs from 19 down to 0 and row 20 is the one that fails
    // n > 0.
    Session.Database.RowEvaluator = [](TORVRowValues& Values, TORVExprToken*, TORVValue& Value) {
      if (Value.GetDataType() == dtBoolean)
        Value.SetAsBoolean(Values.GetItems(test::NColumn)->GetAsInteger() > 0);
      else
        Value.SetAsInteger(1);
    };
    TMaintenanceCopy& New = CopyOf(Session);
    AddConstraint(New.Table(), u"positive", ctCheck, {}, nullptr)->GetCheckExpr()->SetExpression(u"n > 0");
    TORVAlterStates Decided{asConstraintsAltered, asCheckConstraintAdded};
    // Alone, the check runs through AlterCheckConstraints on t. Once asRebuildRows is set RunAlter
    // calls AlterRows in its place, which then has to apply the check itself.
    if (Case.Flag) {
      AddTestColumn(New.Table()->GetColumns(), u"extra", dtInteger);
      Decided += {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded};
    }
    New.SetAlterState({}, {}, {}, Decided);
    ExpectRowFailure(New, "Check expression evaluated to False", "20");
    Copy.reset();
    // Written once more, so that a change the failed alteration left in t's cache would show in
    // the files.
    Session.Manager->Write(true);
    auto FilesAfter = DiskFiles(Case.Name);
    // Destroying the copy closes its files but does not drop them. What has to be unchanged are
    // t's own files.
    std::erase_if(FilesAfter, [](const auto& File) { return File.first.rfind("t_new", 0) == 0; });
    EXPECT_TRUE(FilesAfter == FilesBefore);
    EXPECT_EQ(Session.Scan(), Rows);
    CloseAll();
  }
}

// t's n refers to t's own id through a foreign key added by the
// alteration: every row's parent is a later row, found only once all the
// keys are in.
TEST_F(TableRestructuring, AnAddedSelfReferenceIsCheckedInASecondPassOverAllTheKeys) {
  struct TCase {
    const char* Name;
    int32_t Dangling;
  };
  for (const TCase& Case : {TCase{"all found", 0}, TCase{"one dangling", 999}}) {
    SCOPED_TRACE(Case.Name);
    TTableShape Shape;
    Shape.Configure = [](TORVBaseTable& Table) { test::AddPrimaryKey(&Table); };
    TTableConnection& Session = OpenAltered(Shape, Case.Name);
    constexpr int32_t Count = 30;
    // n is Id % 30 + 1: row 1 refers to 2, row 29 to 30, and row 30 back to 1. In the dangling
    // case row 7 refers to 999, an id that no row has.
    for (int32_t Id = 1; Id <= Count; ++Id)
      Session.Insert({Id, test::NumberedName(u"r", Id), Id == 7 && Case.Dangling != 0 ? Case.Dangling : Id % Count + 1});
    TMaintenanceCopy& New = CopyOf(Session);
    TORVConstraint* Key = New.Constraint(u"PK");
    TORVConstraint* Foreign = AddConstraint(New.Table(), u"parent", ctForeignKey, {u"n"}, nullptr);
    Foreign->SetTargetTable(New.Table());
    Foreign->SetTargetTableConstraint(Key);
    // The reference is recorded at both ends: the foreign key names its target table and key, and
    // the key's source list names the table and constraint that refer to it. Both ends are the
    // copy's objects, not t's.
    auto* Link = static_cast<TORVSourceConstraint*>(Key->GetSourceConstraints()->GetNewObject());
    Link->SetSourceTable(New.Table());
    Link->SetSourceTableConstraint(Foreign);
    Key->GetSourceConstraints()->Add(Link);
    // With these states RunAlter reaches AlterConstraints, since asRebuildIndexes and
    // asKeyConstraintAdded are both needed for that call.
    New.SetAlterState({}, {}, {}, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
    if (Case.Dangling != 0) {
      ExpectRowFailure(New, "parent", "7");
      CloseAll();
      continue;
    }
    const TORVIndex* Enforcing = AlteredKeyIndex(Session, New);
    ASSERT_NE(Enforcing, nullptr);
    // The foreign key has an index of its own, which must hold an entry for each of the 30 rows.
    EXPECT_EQ(Session.Walk(Enforcing->GetPosition()).size(), static_cast<size_t>(Count));
    CloseAll();
  }
}


// An index on name alone becomes one on (name, n): only its pages are
// freed and rebuilt, from the same row numbers.
TEST_F(TableRestructuring, AnAlteredIndexIsRebuiltAndTheOthersAreCopied) {
  TTableConnection& Session = OpenAltered();
  const TModelRows Rows = Fill(Session, 80, 6);
  TMaintenanceCopy& New = CopyOf(Session);
  TORVIndexColumns& Keys = *New.Index(u"ByName")->GetIndexColumns();
  std::unique_ptr<TORVIndexColumn> Second(static_cast<TORVIndexColumn*>(Keys.GetNewObject()));
  Second->SetSourceColumn(New.Column(u"n"));
  Second->SetDescending(true);
  // The new key part belongs to the unique_ptr until here, where release hands it over to the
  // index.
  Keys.Add(Second.release());
  New.SetAlterState({}, {u"ByName"}, {});
  ASSERT_TRUE(New.Table()->GetAlterStates().Contains(asIndexesAltered));
  // Taken before the alteration: the index that is not altered must give the same walk from the
  // new file.
  const std::vector<int32_t> ById = Session.Walk(0);
  ASSERT_TRUE(New.RunAlter());
  New.Exchange();
  EXPECT_EQ(Session.Scan(), Rows);
  EXPECT_EQ(Session.Walk(0), ById);
  std::vector<int32_t> Expected;
  for (const auto& [RowID, Row] : Rows) Expected.push_back(RowID);
  // Name ascending and, within a name, n descending, like the second key part. n is 80 - id and so
  // differs in every row, which leaves no ties: for n1 the rows 1, 8 and 15 have n 79, 72 and 65
  // and come in that order.
  std::sort(Expected.begin(), Expected.end(), [&](int32_t Left, int32_t Right) {
    const TModelRow& A = Rows.at(Left);
    const TModelRow& B = Rows.at(Right);
    return A.Name != B.Name ? A.Name < B.Name : A.N > B.N;
  });
  EXPECT_EQ(Session.Walk(1), Expected);
  EXPECT_EQ(Verified(Session), "");
}

// A unique key on n added by the alteration, over distinct values and over
// a duplicate.
TEST_F(TableRestructuring, AnAddedUniqueKeyBuildsItsIndexOrNamesTheDuplicateRow) {
  for (const TFlagCase& Case : {TFlagCase{"distinct", false}, TFlagCase{"duplicate", true}}) {
    SCOPED_TRACE(Case.Name);
    TTableShape Shape;
    Shape.Configure = [](TORVBaseTable& Table) { test::AddPrimaryKey(&Table); };
    TTableConnection& Session = OpenAltered(Shape, Case.Name);
    // n equals id, but for the duplicate case's row 33, which repeats the 5 of row 5. The later of
    // the two is the row the failure has to name.
    for (int32_t Id = 1; Id <= 40; ++Id) Session.Insert({Id, u"r", Case.Flag && Id == 33 ? 5 : Id});
    TMaintenanceCopy& New = CopyOf(Session);
    AddConstraint(New.Table(), u"UniqueN", ctUnique, {u"n"}, nullptr);
    New.SetAlterState({}, {}, {}, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
    if (Case.Flag) {
      ExpectRowFailure(New, "UniqueN", "33");
      CloseAll();
      continue;
    }
    TORVIndex* Enforcing = AlteredKeyIndex(Session, New);
    ASSERT_NE(Enforcing, nullptr);
    EXPECT_EQ(Enforcing->GetName(), u"UniqueN");
    EXPECT_EQ(Session.Walk(Enforcing->GetPosition()).size(), 40u);
    // 7 is already in the index that the alteration built, so a refusal shows that the key is
    // enforced on t and not merely present.
    EXPECT_NE(test::ErrorOf([&] { Session.Insert({41, u"r", 7}); }).find("UniqueN"), std::string::npos);
    CloseAll();
  }
}

TEST_F(TableRestructuring, RestartingAnIdentityRewritesNoRowAndAnAddedColumnKeepsItsCount) {
  struct TCase {
    const char* Name;
    bool Restart;
    // The value that the first insert after the alteration must get; the last value stored in the
    // file is one less.
    int32_t NextSeq;
  };
  // The 20 rows have used 1 to 20, so 21 comes next if the count is kept. A restart with 100
  // stores 100 as the last value, which makes 101 the next one.
  for (const TCase& Case : {TCase{"restart with 100", true, 101}, TCase{"column added", false, 21}}) {
    SCOPED_TRACE(Case.Name);
    TTableShape Shape;
    Shape.Configure = [](TORVBaseTable& Table) {
      AddTestColumn(Table.GetColumns(), u"seq", dtInteger)->SetIdentity(true);
      Table.GetColumns().SetupColumnInformation();
    };
    TTableConnection& Session = OpenAltered(Shape, Case.Name);
    const TModelRows Rows = Fill(Session, 20, 0);
    TMaintenanceCopy& New = CopyOf(Session);
    if (Case.Restart) {
      New.Column(u"seq")->SetSeedValue(100);
      // The copy starts with restart turned off for its columns, so it is turned on for this one.
      New.Column(u"seq")->SetAlterRestartIdentity(true);
      // Without asRebuild no copy is opened: RunAlter calls AlterIdentityColumns on t's own files.
      New.SetAlterState({}, {}, {}, {asIdentityColumnsAltered});
    } else {
      AddTestColumn(New.Table()->GetColumns(), u"extra", dtInteger);
      New.Table()->GetColumns().SetupColumnInformation();
      New.SetAlterState({}, {}, {}, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
    }
    // RunAlter writes t as well, but only after the snapshot below; without this call the two
    // files would differ by the cached rows.
    New.WriteOld();
    const auto RowsFileBefore = DiskFiles(Case.Name)["t.ORVTbl"];
    ASSERT_TRUE(New.RunAlter());
    if (Case.Restart) {
      Session.Manager->Write(true);
      const auto RowsFileAfter = DiskFiles(Case.Name)["t.ORVTbl"];
      const size_t Header = static_cast<size_t>(Session.Manager->RowsetManager()->GetActualHeaderSize());
      ASSERT_EQ(RowsFileAfter.size(), RowsFileBefore.size());
      // The header is cut off on both sides, as that is where the new count may show; the bytes
      // behind it must be the same.
      EXPECT_EQ(RowsFileAfter.substr(Header), RowsFileBefore.substr(Header)) << "no row is rewritten";
    }
    New.Exchange();
    const int32_t Seq = Session.Table->GetColumns().FindByName(u"seq", true)->GetPosition();
    EXPECT_EQ(Session.Manager->RowsetManager()->GetLastValueAt(Seq), Case.NextSeq - 1);
    const int32_t RowID = Session.Insert({500, u"late", 1});
    ASSERT_NE(Session.Find(RowID), 0);
    EXPECT_EQ(Session.Values->GetItems(Seq)->GetAsInteger(), Case.NextSeq);
    EXPECT_EQ(Verified(Session), "");
    CloseAll();
  }
}

// ------------------------------------------------------- optimizing

TEST_F(TableRestructuring, OptimizingWritesTheRowsInTheIndexOrderWithTheirRowIDsAndKeepsTheLog) {
  // A published table logs every delete, which nothing here can do yet:
  // its rows are all live.
  struct TCase {
    const char* Name;
    // The index's position in t, both for the walk that gives the expected order and for Optimize.
    int32_t Index;
    bool Published;
  };
  for (const TCase& Case : {TCase{"by name", 1, false}, TCase{"by primary key, published", 0, true}}) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = OpenAltered(Case.Published ? Published(0) : TTableShape{}, Case.Name);
    // The published case deletes nothing and inserts with given row IDs, so the updates in the
    // file are just the twelve written below.
    const TModelRows Rows = Fill(Session, 90, Case.Published ? 0 : 4, Case.Published);
    std::vector<TORVBytes> Updates;
    TORVMemoryStream Stream(Session.CharacterSet());
    for (int32_t At = 0; Case.Published && At < 12; ++At) {
      Updates.push_back(UpdateBytes(100 + At * 97, At));
      Stream.Truncate();
      Stream.Write(Updates.back().data(), static_cast<int32_t>(Updates.back().size()));
      Session.Manager->WritePublishedUpdatesStream(Stream, 0);
    }
    const std::vector<int32_t> Order = Session.Walk(Case.Index);
    TMaintenanceCopy& New = CopyOf(Session);
    // The records went into t uncompressed, so Optimize has to compress them on the way into the
    // copy; they are read back below as compressed.
    New.Table()->SetPublishCompression(6);
    ASSERT_TRUE(New.RunOptimize(Case.Index));
    EXPECT_EQ(Logged("Optimization of the table t started at "), 1u) << test::Joined(Log);
    EXPECT_EQ(Logged("Optimization of the table t ended at "), 1u);
    New.Exchange();
    std::vector<int32_t> Physical;
    for (const auto& [Status, RowID] : Slots(Session)) {
      EXPECT_EQ(Status, 0) << "no free slot is left";
      Physical.push_back(RowID);
    }
    // Slots goes through the file by row number, so Physical is the order in which the rows are
    // stored, and it must be the order of the index walk.
    EXPECT_EQ(Physical, Order);
    EXPECT_EQ(Session.Scan(), Rows);
    EXPECT_EQ(Session.IndexesAgreeWithRows(), "");
    EXPECT_EQ(Verified(Session), "");
    int32_t Block = 1;
    for (const TORVBytes& Expected : Updates) {
      Stream.Truncate();
      // t was reopened exclusively by Exchange, so these reads go without the CheckForChanges that
      // the tests above call first.
      Session.Manager->ReadPublishedUpdatesStream(Block, Stream, true);
      ASSERT_EQ(Stream.GetSize(), static_cast<int64_t>(Expected.size()));
      EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Stream.GetMemory()));
    }
    if (Case.Published) {
      EXPECT_GT(Block, Session.Manager->PublishedUpdatesManager()->GetLastNumber()) << "no update is added";
    }
    CloseAll();
  }
}

// ------------------------------------------------------- stops and faults

TEST_F(TableRestructuring, AStopHalfWayThroughTheRowsAnswersFalseAndLeavesTheOldFiles) {
  TTableConnection& Session = OpenAltered();
  const TModelRows Rows = Fill(Session, 200, 9);
  TMaintenanceCopy& New = CopyOf(Session);
  AddTestColumn(New.Table()->GetColumns(), u"extra", dtInteger);
  New.Table()->GetColumns().SetupColumnInformation();
  New.SetAlterState({}, {}, {}, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
  New.WriteOld();
  const auto Before = DiskFiles();
  int32_t StoppedAt = -1;
  Session.Database.Session().SetOnProgress([&](int32_t Percent, bool& Continue) {
    // Refuses from 50 percent on. StoppedAt keeps the first refused report only, so that a later
    // one cannot overwrite it.
    Continue = Percent < 50;
    if (!Continue && StoppedAt < 0) StoppedAt = Percent;
  });
  EXPECT_FALSE(New.RunAlter());
  Session.Database.Session().SetOnProgress({});
  EXPECT_GE(StoppedAt, 50);
  // With the lower bound this asks for a report between 50 and 59; progress that jumped from 40 to
  // 100 would fail here.
  EXPECT_LT(StoppedAt, 60);
  EXPECT_EQ(Session.Database.Session().ProgressDepth, 0);
  New.Close();
  // Closed first, then dropped, as Exchange does it. The comparison below takes in every file of
  // the folder, so none of the copy's may be left.
  New.Manager().Drop(false);
  Session.Manager->Write(true);
  // The maps are compared inside EXPECT_TRUE, which does not print both sides, here whole binary
  // files, when they differ.
  EXPECT_TRUE(DiskFiles() == Before);
  EXPECT_EQ(Session.Scan(), Rows);
  Session.Insert({900, u"after", 1});
  EXPECT_EQ(Verified(Session), "");
}

// The old index file loses its end while it is copied: the copy fails
// rather than leaving a short index file taken as complete.
TEST_F(TableRestructuring, AnIndexFileCutShortWhileItIsCopiedFailsTheAlteration) {
  TTableShape Shape;
  Shape.Configure = [](TORVBaseTable& Table) { test::AddPrimaryKey(&Table); };
  TTableConnection& Session = OpenAltered(Shape);
  const TModelRows Rows = Fill(Session, 120, 0);
  TMaintenanceCopy& New = CopyOf(Session);
  AddConstraint(New.Table(), u"UniqueN", ctUnique, {u"n"}, nullptr);
  New.SetAlterState({}, {}, {}, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
  New.WriteOld();
  const auto Before = DiskFiles();
  // Kept both to know where half of the file ends and to put it back afterwards.
  const std::string Indexes = Before.at("t.ORVIdx");
  TORVFileStream& OldIndexes = *Session.Manager->IndexManager()->GetFileStream();
  bool Cut = false;
  Session.Database.Session().SetOnStatusMessage([&](const TORVString& Text) {
    // The wording of this message times the cut: if it changes, nothing is cut and the ASSERT_TRUE
    // below fails. Cut keeps a repeated message from cutting again.
    if (Text != u"Backing up indexes used for constraints" || Cut) return;
    OldIndexes.SetSize(static_cast<int64_t>(Indexes.size() / 2));
    Cut = true;
  });
  Session.Database.Session().SetWantStatusMessages(true);
  const std::string Error = test::ErrorOf([&] { New.RunAlter(); });
  ASSERT_TRUE(Cut);
  EXPECT_NE(Error.find("Error reading index pages for a copy"), std::string::npos) << Error;
  // The old file is put back as it was; the table goes on with it.
  OldIndexes.SetSize(0);
  OldIndexes.SetPosition(0);
  OldIndexes.Write(reinterpret_cast<const uint8_t*>(Indexes.data()), static_cast<int32_t>(Indexes.size()));
  CloseAll();
  // A new session reads the files from the disk, so the rows compared here cannot come from the
  // first session's cache. It takes the same Shape, primary key included.
  TTableConnection& Reopened = OpenSession(Shape);
  EXPECT_EQ(Reopened.Scan(), Rows);
  EXPECT_EQ(Verified(Reopened), "");
}

}  // namespace
}  // namespace orv
