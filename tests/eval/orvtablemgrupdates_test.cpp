// The logged updates of a published table: the bytes of each record, which
// other servers and cursors' cached updates read, and that each row change
// logs exactly one record with the row.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/orvcompressmgr.h"
#include "core/orvtypefunc.h"
#include "storage/orvenginesettings.h"
#include "storage/orvpublishfile.h"
#include "tests/eval/orvloggedbytes.h"
#include "tests/eval/orvtablemgrtest.h"

namespace orv::test {
namespace {

using TRecordBytes = TLoggedBytes;

// Writes each byte as its high digit, its low digit and a blank, so 1f 00 becomes "1f 00 " with a
// trailing blank. Two records compared as such text show in a failed expectation which bytes
// differ.
std::string Hex(const std::vector<uint8_t>& Bytes) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  for (uint8_t Byte : Bytes) {
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 15];
    Text += ' ';
  }
  return Text;
}

class PublishedUpdates : public TableFolderTest {
 protected:
  // The lambda is stored in the returned shape and runs after this function has returned, so it
  // captures both parameters by value; capturing them by reference would leave it reading dead
  // locals.
  static TTableShape Published(int32_t PublishType, int32_t Compression) {
    TTableShape Shape;
    Shape.NameIndex = false;
    Shape.Configure = [=](TORVBaseTable& Table) {
      Table.SetIsPublished(true);
      Table.ResetPublishID();
      Table.SetPublishType(PublishType);
      Table.SetPublishCompression(Compression);
    };
    return Shape;
  }
  // Uses NewSession rather than OpenSession because the character set has to be in place before
  // the table opens.
  TTableConnection& OpenPublished(int32_t CharacterSet, int32_t PublishType, int32_t Compression) {
    TTableConnection& Session = NewSession(Published(PublishType, Compression));
    Session.Database.GetSessionSettings().SetCharacterSet(CharacterSet);
    Session.Open();
    return Session;
  }
  // Every logged record of the session's table in file order, decompressed.
  static std::vector<std::vector<uint8_t>> Records(TTableConnection& Session) {
    std::vector<std::vector<uint8_t>> Found;
    TORVTableManager& Manager = *Session.Manager;
    const bool Decompress = Session.Table->GetPublishCompression() > 0;
    // The loop header has no increment: Block is moved on by ReadPublishedUpdatesStream, the one
    // call in the loop that takes it. A record is therefore stepped over by reading it, not by
    // adding one here.
    for (int32_t Block = 1;;) {
      Manager.CheckForChanges(false);
      // The last number is fetched anew on every pass, after the check for changes, so records
      // appended by another session are found too. An empty log leaves the loop on the first pass
      // and yields an empty list.
      if (Block > Manager.PublishedUpdatesManager()->GetLastNumber()) {
        Manager.UnlockObject(ltRead);
        break;
      }
      TORVMemoryStream Record(Session.CharacterSet());
      Manager.ReadPublishedUpdatesStream(Block, Record, Decompress);
      // The bytes are copied out because Record and its memory go away at the end of the pass.
      Found.emplace_back(Record.GetMemory(), Record.GetMemory() + Record.GetSize());
    }
    return Found;
  }
  // Only the name of the row RowID changes, as an UPDATE of one column.
  static void RenameRow(TTableConnection& Session, int32_t RowID, const TORVString& Name) {
    // Find also fills Session.Row, from which the update counter and version are read. Both go to
    // the lock and then to the update, so the order find, lock, set, update, unlock has to stay.
    const int32_t Number = Session.Find(RowID);
    // A fatal assertion returns from this helper only; the calling test carries on after it.
    ASSERT_NE(Number, 0);
    int32_t Counter = Session.Row->GetUpdateCounter();
    const int32_t Version = Session.Row->GetVersion();
    Session.Manager->LockAndRefresh(&Session.User, Number, Version, Counter, RowID, false, false, true);
    Session.Values->GetItems(NameColumn)->SetAsString(Name);
    Session.Manager->UpdateRow(*Session.Values, Number, Version, Counter);
    Session.Manager->Unlock(Number);
  }
};

// One way of writing the log. The expected bytes depend on the character set and publish type but
// not on the compression, since Records hands back decompressed data.
struct TFormCase {
  int32_t CharacterSet;
  int32_t PublishType;
  int32_t Compression;
};

TEST_F(PublishedUpdates, EachChangeLogsTheExactRecordOfItsKindInEitherCharacterSet) {
  // The first four cases pair both character sets with both publish types uncompressed; the last
  // two repeat one pairing of each publish type with compression 6.
  const TFormCase Cases[] = {{1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 6}, {0, 1, 6}};
  for (const TFormCase& Case : Cases) {
    SCOPED_TRACE("character set " + std::to_string(Case.CharacterSet) + ", publish type " +
                 std::to_string(Case.PublishType) + ", compression " + std::to_string(Case.Compression));
    TTableConnection& Session = OpenPublished(Case.CharacterSet, Case.PublishType, Case.Compression);
    // Fixes the stamps the records must carry: each logged change takes the next one, so the
    // insert gets 1000, the update 1001 and the delete 1002.
    Session.Database.NextTimeStamp = 1000;
    const TORVString ID = Session.Table->GetPublishID();
    ASSERT_FALSE(ID.empty());

    const int32_t RowID = Session.Insert({7, u"ab", 3});
    RenameRow(Session, RowID, u"cd");
    Session.Delete(RowID);

    TRecordBytes Insert(Case.CharacterSet);
    // The second argument of Head is the kind of change: 1 for an insert, 2 for an update, 3 for a
    // delete. An insert then gives its column count, 3, and all three columns.
    Insert.Head(ID, 1, 1000).Int(3).IntColumn(u"id", 7).TextColumn(u"name", u"ab").IntColumn(u"n", 3);
    TRecordBytes Update(Case.CharacterSet);
    // An update first gives the key, as a count of 1 and id 7, and after it the new values.
    Update.Head(ID, 2, 1001).Int(1).IntColumn(u"id", 7);
    // Publish type 0 logs just the changed column, so the count is 1 and only name follows. Type 1
    // logs the whole row, so the count is 3 although id and n kept their values.
    if (Case.PublishType == 0)
      Update.Int(1).TextColumn(u"name", u"cd");
    else
      Update.Int(3).IntColumn(u"id", 7).TextColumn(u"name", u"cd").IntColumn(u"n", 3);
    // A delete carries nothing beyond the key, whichever publish type is set.
    TRecordBytes Delete(Case.CharacterSet);
    Delete.Head(ID, 3, 1002).Int(1).IntColumn(u"id", 7);

    const std::vector<std::vector<uint8_t>> Logged = Records(Session);
    ASSERT_EQ(Logged.size(), 3u);
    EXPECT_EQ(Hex(Logged[0]), Hex(Insert.Bytes));
    EXPECT_EQ(Hex(Logged[1]), Hex(Update.Bytes));
    EXPECT_EQ(Hex(Logged[2]), Hex(Delete.Bytes));
    // Each case uses the same folder, so the files must go before the next one or its table would
    // already hold these three records. The sessions are closed first because they have those
    // files open.
    CloseSessions();
    std::filesystem::remove_all(Folder() / "db");
  }
}

TEST_F(PublishedUpdates, AnUpdateThatChangesTheKeyLogsTheKeyAsStoredBefore) {
  TTableConnection& Session = OpenPublished(1, 0, 0);
  Session.Database.NextTimeStamp = 5;
  const int32_t RowID = Session.Insert({7, u"ab", 0});
  const int32_t Number = Session.Find(RowID);
  int32_t Counter = Session.Row->GetUpdateCounter();
  const int32_t Version = Session.Row->GetVersion();
  Session.Manager->LockAndRefresh(&Session.User, Number, Version, Counter, RowID, false, false, true);
  Session.Values->GetItems(IdColumn)->SetAsInteger(8);
  Session.Manager->UpdateRow(*Session.Values, Number, Version, Counter);
  Session.Manager->Unlock(Number);

  TRecordBytes Update(1);
  // The key part holds the old id 7, under which a reader of the log still has the row, and the
  // changed column holds the new id 8. The stamp is 6 because the insert took 5.
  Update.Head(Session.Table->GetPublishID(), 2, 6).Int(1).IntColumn(u"id", 7).Int(1).IntColumn(u"id", 8);
  const std::vector<std::vector<uint8_t>> Logged = Records(Session);
  ASSERT_EQ(Logged.size(), 2u);
  EXPECT_EQ(Hex(Logged[1]), Hex(Update.Bytes));
}

TEST_F(PublishedUpdates, AChangeMadeByALoadCarriesTheLoadedIDsBeforeItsOwn) {
  TTableConnection& Session = OpenPublished(1, 1, 0);
  Session.Database.NextTimeStamp = 40;
  Session.Table->GetUpdatePublishIDs() = {u"A", u"B"};
  Session.Table->SetLoadingUpdates(true);
  Session.Insert({1, u"x", 2});
  // The test does not clear the list of loaded IDs. With the flag off, the second insert must
  // still carry the table's own ID alone.
  Session.Table->SetLoadingUpdates(false);
  Session.Insert({2, u"y", 3});

  TRecordBytes Loaded(1);
  // Head takes a single ID, so this head is spelled out: a count of 3, the loaded IDs A and B in
  // order, the table's own ID last, then kind 1 for an insert and stamp 40.
  Loaded.Int(3).Str(u"A").Str(u"B").Str(Session.Table->GetPublishID()).Int(1).Large(40);
  Loaded.Int(3).IntColumn(u"id", 1).TextColumn(u"name", u"x").IntColumn(u"n", 2);
  TRecordBytes Own(1);
  // The kind is 1 again although this is the second record in the file, because it names an insert
  // and is not a running number.
  Own.Head(Session.Table->GetPublishID(), 1, 41).Int(3).IntColumn(u"id", 2).TextColumn(u"name", u"y").IntColumn(
      u"n", 3);
  const std::vector<std::vector<uint8_t>> Logged = Records(Session);
  ASSERT_EQ(Logged.size(), 2u);
  EXPECT_EQ(Hex(Logged[0]), Hex(Loaded.Bytes));
  EXPECT_EQ(Hex(Logged[1]), Hex(Own.Bytes));
}

TEST_F(PublishedUpdates, OnlyChangesThatReachTheRowsAreLogged) {
  TTableConnection& Session = OpenPublished(1, 0, 0);
  const int32_t RowID = Session.Insert({1, u"x", 2});
  // A row put back as it was (a restore, a rollback) is no new change.
  TORVRowsetRowValues& Kept = Session.NewValues({2, u"y", 3});
  Kept.GetItems(0)->SetAsInteger(99);
  Session.InsertValues(Kept, true);
  // An update that leaves every value as stored changes nothing.
  Session.Update(RowID, u"x", 2);
  // A refused insert (a duplicate key) logs nothing either.
  EXPECT_THROW(Session.Insert({1, u"z", 0}), EORVException);
  // The one record is that of the first insert, while the scan below finds two rows: that one and
  // the restored one.
  EXPECT_EQ(Records(Session).size(), 1u);
  EXPECT_EQ(Session.Scan().size(), 2u);
}

TEST_F(PublishedUpdates, APublishedTableWithoutAPrimaryKeyRefusesChangesItCannotLog) {
  TTableShape Shape = Published(0, 0);
  // Update and delete records name their row by its primary key, so without one later changes
  // could not be logged. Already the insert is refused, and no row may stay behind.
  Shape.IdKey = false;
  TTableConnection& Session = NewSession(Shape);
  Session.Open();
  EXPECT_THROW(Session.Insert({1, u"x", 2}), EORVException);
  EXPECT_TRUE(Session.Scan().empty());
}


// ------------------------------------------------------ failures and crashes

TEST_F(PublishedUpdates, AChangeWhoseNthWriteFailsKeepsEachRowWithItsRecord) {
  const TTableShape Shape = Published(0, 0);
  int32_t Run = 0;
  for (const TRowFaultOperation& Operation : RowChangeOperations()) {
    for (const TRowFault& Fault : RowFaults) {
      bool Completed = false;
      // Each pass lets a later operation fail, the first, then the second and so on, until the
      // change runs through without an exception. The cap of 199 passes stops a run that never
      // completes, which the check after the loop reports.
      for (int32_t N = 1; !Completed && N < 200; ++N) {
        SCOPED_TRACE(std::string(Operation.Name) + ", " + Fault.Name + " " + std::to_string(N));
        // Run counts across all operations and faults, so each pass seeds its own folder and never
        // meets files damaged by an earlier one.
        const std::string Subfolder = "fault" + std::to_string(Run++);
        std::vector<int32_t> IDs;
        const TModelRows Before = SeedThreeRows(Shape, Subfolder, IDs);
        TModelRows After = Before;
        Operation.Apply(After, IDs);
        {
          TTableConnection& Session = OpenSession(Shape, Subfolder);
          Session.Database.Session().SetFlushWrites(true);
          // Armed only after the table is open, so that N counts from the change itself, and
          // cleared before the sessions close, so that closing and the later check run without
          // faults.
          Files->Faults().FailNext(Fault.Kind, N, Fault.Mode);
          try {
            Operation.Run(Session, IDs);
            Completed = true;
          } catch (const EORVException&) {
          }
          Files->Faults().Clear();
          CloseSessions();
        }
        // A new session judges what reached the files, not what the failed session still held in
        // memory.
        TTableConnection& Check = NewSession(Shape, Subfolder);
        try {
          Check.Open();
        } catch (const EORVException& Error) {
          // A write cut short asks for a repair before anything is read.
          EXPECT_NE(std::string(Error.what()).find(RepairRequired), std::string::npos) << Error.what();
          CloseSessions();
          continue;
        }
        const TModelRows Seen = Check.Scan();
        const size_t Logged = Records(Check).size();
        // The three seeded inserts logged three records and the operation adds one. The old rows
        // must therefore come with 3 records and the new rows with 4; any mixture means a row and
        // its record were parted.
        if (DescribeRows(Seen) == DescribeRows(Before)) {
          EXPECT_EQ(Logged, 3u);
        } else {
          EXPECT_EQ(DescribeRows(Seen), DescribeRows(After));
          EXPECT_EQ(Logged, 4u);
        }
        EXPECT_EQ(Check.IndexesAgreeWithRows(), "");
        // A change that reported success must be there. Without this check, finding the old rows
        // and 3 records would pass even then.
        if (Completed) {
          EXPECT_EQ(Logged, 4u);
        }
        CloseSessions();
      }
      EXPECT_TRUE(Completed) << Operation.Name << ", " << Fault.Name;
    }
  }
}

// ------------------------------------------------------------- publishing

class Publishing : public PublishedUpdates {
 protected:
  static TTableShape Plain() {
    TTableShape Shape;
    Shape.NameIndex = false;
    return Shape;
  }
  // t with two rows, closed again, ready to be published.
  TTableConnection& ClosedWithRows() {
    TTableConnection& Session = OpenSession(Plain());
    Session.Insert({1, u"a", 10});
    Session.Insert({2, u"b", 20});
    // Publish and Unpublish are called on a closed table throughout these tests, so the session is
    // handed back closed and the caller opens it afterwards.
    Session.Manager->Close(true, true, true);
    return Session;
  }
  std::string UpdatesFile(TTableConnection& Session) {
    return "t" + StringToUtf8(Session.Database.GetSessionSettings().GetPublishExtension());
  }
  // The copy extension is added after the whole name, so the log's own extension stays in the
  // middle of the copy's name.
  std::string CopyOf(TTableConnection& Session, const std::string& Name) {
    return Name + StringToUtf8(Session.Database.GetSessionSettings().GetCopyExtension());
  }
  // Keeps just the rows with id 1 or 2, so a lost row makes the result smaller than 2 and other
  // rows do not count.
  static TModelRows TwoRows(const TModelRows& Rows) {
    TModelRows Expected;
    for (const auto& [RowID, Row] : Rows)
      if (Row.Id == 1 || Row.Id == 2) Expected[RowID] = Row;
    return Expected;
  }
};

TEST_F(Publishing, APublishedTableOpensUnderItsNewChecksumAndLogsItsChanges) {
  TTableConnection& Session = ClosedWithRows();
  const uint32_t Unpublished = Session.Table->GetCheckSum();
  Session.Manager->Publish(1);
  EXPECT_TRUE(Session.Table->GetIsPublished());
  EXPECT_EQ(Session.Table->GetPublishType(), 1);
  EXPECT_NE(Session.Table->GetCheckSum(), Unpublished);
  EXPECT_TRUE(FileExists("db", UpdatesFile(Session)));
  // Opening validates every header against the catalog's new checksum.
  Session.Open();
  // The two rows inserted before publishing are not in the log; it starts with the first change
  // made afterwards.
  EXPECT_TRUE(Records(Session).empty());
  Session.Insert({3, u"c", 30});
  EXPECT_EQ(Records(Session).size(), 1u);
  EXPECT_EQ(Session.Scan().size(), 3u);
  EXPECT_TRUE(VerifyTable(Session, false).Result);
}

TEST_F(Publishing, UnpublishingKeepsTheLogAsABackupCopyAndAFreshPublishStartsEmpty) {
  TTableConnection& Session = ClosedWithRows();
  Session.Manager->Publish(0);
  Session.Open();
  Session.Insert({3, u"c", 30});
  Session.Manager->Close(true, true, true);
  const uint32_t Published = Session.Table->GetCheckSum();

  Session.Manager->Unpublish();
  EXPECT_FALSE(Session.Table->GetIsPublished());
  EXPECT_NE(Session.Table->GetCheckSum(), Published);
  EXPECT_FALSE(FileExists("db", UpdatesFile(Session)));
  EXPECT_TRUE(FileExists("db", CopyOf(Session, UpdatesFile(Session))));
  Session.Open();
  Session.Insert({4, u"d", 40});
  // With no log there is no manager for it, so Records, which uses that pointer unchecked, must
  // not be called while the table is unpublished.
  EXPECT_EQ(Session.Manager->PublishedUpdatesManager(), nullptr);
  EXPECT_EQ(Session.Scan().size(), 4u);
  Session.Manager->Close(true, true, true);

  // Neither the record for row 3, now in the backup copy, nor the unlogged insert of row 4 may
  // turn up in the new log.
  Session.Manager->Publish(0);
  Session.Open();
  EXPECT_TRUE(Records(Session).empty());
}

TEST_F(Publishing, EmptyingTheUpdatesForgetsEveryRecordForEverySession) {
  TTableConnection& Writer = OpenPublished(1, 0, 0);
  for (int32_t Id = 1; Id <= 3; ++Id) Writer.Insert({Id, u"x", Id});
  TTableConnection& Reader = OpenPublished(1, 0, 0);
  // Makes the reader see the three records before the log is emptied, so that it afterwards has to
  // notice a change made by another session.
  ASSERT_EQ(Records(Reader).size(), 3u);
  Writer.Manager->EmptyUpdates();
  EXPECT_TRUE(Records(Writer).empty());
  EXPECT_TRUE(Records(Reader).empty());
  Writer.Insert({4, u"y", 4});
  EXPECT_EQ(Records(Reader).size(), 1u);
  EXPECT_EQ(Reader.Scan().size(), 4u);
  // Both sessions append: neither writes over the other's records.
  Reader.Insert({5, u"z", 5});
  Writer.Insert({6, u"w", 6});
  const std::vector<std::vector<uint8_t>> Logged = Records(Reader);
  ASSERT_EQ(Logged.size(), 3u);
  EXPECT_EQ(Records(Writer), Logged);
  // The three records are for ids 4, 5 and 6, so equal neighbours would mean that one record was
  // read twice or written over another.
  for (size_t At = 1; At < Logged.size(); ++At) EXPECT_NE(Logged[At], Logged[At - 1]);
}

struct TPublishFault {
  const char* Name;
  TFaultKind Kind;
  TFaultMode Mode;
};

TEST_F(Publishing, APublishWhoseNthWriteFailsLeavesTheTableUnpublishedWithoutAHalfMadeLog) {
  const TPublishFault Faults[] = {
      {"failed write", fkWrite, fmFail}, {"torn write", fkWrite, fmTorn}, {"failed flush", fkFlush, fmFail}};
  for (const TPublishFault& Fault : Faults) {
    // There is no upper limit here: N grows until Publish succeeds despite the armed fault, and
    // the break at the end of the loop stops there.
    for (int32_t N = 1;; ++N) {
      SCOPED_TRACE(std::string(Fault.Name) + " " + std::to_string(N));
      // Each pass publishes from a newly made table, since the previous one may have left a header
      // that asks for a repair.
      std::filesystem::remove_all(Folder() / "db");
      TTableConnection& Session = ClosedWithRows();
      const uint32_t Before = Session.Table->GetCheckSum();
      Files->Faults().FailNext(Fault.Kind, N, Fault.Mode);
      bool Failed = false;
      try {
        Session.Manager->Publish(0);
      } catch (const EORVException&) {
        Failed = true;
      }
      Files->Faults().Clear();
      if (Failed) {
        // The catalog is as before and no half-made log is left behind.
        EXPECT_FALSE(Session.Table->GetIsPublished());
        EXPECT_EQ(Session.Table->GetCheckSum(), Before);
        EXPECT_FALSE(FileExists("db", UpdatesFile(Session)));
        // A header whose rewrite failed shows an unfinished write, which
        // asks for a repair; otherwise the table opens with its rows.
        try {
          Session.Open();
          EXPECT_EQ(TwoRows(Session.Scan()).size(), 2u);
          const TVerifyRun Clean = VerifyTable(Session, false);
          EXPECT_TRUE(Clean.Result && !Clean.FoundErrors) << Joined(Clean.Findings);
        } catch (const EORVException& Error) {
          EXPECT_EQ(std::string(Error.what()).find(RepairRequired) != std::string::npos, true) << Error.what();
        }
      } else {
        Session.Open();
        Session.Insert({3, u"c", 30});
        EXPECT_EQ(Records(Session).size(), 1u);
        EXPECT_EQ(Session.Scan().size(), 3u);
      }
      CloseSessions();
      if (!Failed) break;
    }
  }
}

}  // namespace
}  // namespace orv::test
