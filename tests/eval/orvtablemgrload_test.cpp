// Saving a published table's logged updates and loading them into another
// database's table: the stream and update-file forms, each load option,
// the errors a caller sees, and update files cut short, applied twice or
// damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalog/orvtrigger.h"
#include "core/orvcompressmgr.h"
#include "core/orvtypefunc.h"
#include "eval/orvloadupdates.h"
#include "storage/orvenginesettings.h"
#include "tests/eval/orvloggedbytes.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/eval/orvtablemgrtest.h"
#include "tests/eval/orvupdatestest.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {
namespace {

using TBytes = std::vector<uint8_t>;

// Entries led by their total, as SaveUpdatesToStream writes with WriteSize.
TBytes WithTotal(const TBytes& Entries) {
  // The total counts the entries alone, not its own four bytes: 20 bytes of entries give 24 bytes
  // led by the number 20.
  TLoggedBytes Stream(1);
  Stream.Int(static_cast<int32_t>(Entries.size()));
  Stream.Bytes.insert(Stream.Bytes.end(), Entries.begin(), Entries.end());
  return Stream.Bytes;
}

// Copies from the start of the buffer to its full size, whatever the stream's current position, so
// no rewind is needed before calling it.
TBytes BytesOf(const TORVMemoryStream& Stream) {
  return TBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

// Rows by their primary key: row IDs differ between databases.
std::string ByKey(const TModelRows& Rows) {
  // The map sorts by key, so the text doesn't depend on scan order, and two rows with one key
  // would collapse into the later one. One row 7, ab, 1 gives "(7,ab,1) " with its trailing space;
  // an empty table gives an empty string.
  std::map<int32_t, TModelRow> Keyed;
  for (const auto& [RowID, Row] : Rows) Keyed[Row.Id] = Row;
  std::string Text;
  for (const auto& [Id, Row] : Keyed)
    Text += "(" + std::to_string(Id) + "," + StringToUtf8(Row.Name) + "," + std::to_string(Row.N) + ") ";
  return Text;
}

// What FailureOf saw. Code 0 with empty text means the body ran to its end; otherwise Text is the
// code, a space and the message, so one comparison checks both.
struct TLoadFailure {
  int32_t Code = 0;
  std::string Text;
};

// The helpers hand updates on as plain bytes instead of streams, so that a test can cut, damage,
// replay or compare them before loading them anywhere.
class LoadedUpdates : public UpdatesFolderTest {
 protected:
  // With WriteSize the bytes start with the four-byte total that LoadStream's input carries;
  // without it they start at the first entry's length, which is what LoadFile and LoggedIDs need.
  static TBytes SaveStream(TTableConnection& Source, bool WriteSize = true) {
    TORVMemoryStream Out(Source.CharacterSet());
    Source.Manager->SaveUpdatesToStream(Out, WriteSize);
    return BytesOf(Out);
  }
  // The table's section of an update file, compressed at Compression.
  static TBytes SaveSection(TTableConnection& Source, int32_t Compression) {
    // The progress and time stamp outputs are dropped here; the test that carries the last time
    // stamp checks them.
    TORVMemoryStream File(Source.CharacterSet());
    int64_t Current = 0;
    int64_t Last = 0;
    Source.Manager->SaveUpdates(File, 1, Current, Last, Compression);
    return BytesOf(File);
  }
  // The update-file form: entries one by one through LoadNextUpdate.
  // Total is the section's size as the update file's header gives it.
  static void LoadFile(TTableConnection& Target, const TBytes& Entries, int32_t Compression,
                       TORVLoadUpdatesOptions Options = {}, int64_t Total = -1) {
    // The default takes the bytes at hand as the whole section. A test that cuts the bytes passes
    // the uncut size instead, so that the loop below still asks for what is gone.
    if (Total < 0) Total = static_cast<int64_t>(Entries.size());
    TORVMemoryStream In(Target.CharacterSet());
    In.Write(Entries.data(), static_cast<int32_t>(Entries.size()));
    // Writing leaves the position at the end, so without this the first read would find nothing.
    In.SetPosition(0);
    // The trigger option goes in twice: as InLoad's flag, which governs the triggers' state around
    // the body, and inside Options for each LoadUpdate.
    InLoad(Target, Options.Contains(loDisableTriggers), [&] {
      int64_t Current = 0;
      // LoadNextUpdate moves Current forward and holds the entry that LoadUpdate then applies, so
      // the two must alternate in this order. The loop ends once Current reaches Total, not when
      // the stream runs out.
      while (Current < Total) {
        Target.Manager->LoadNextUpdate(In, Total, Current, Compression);
        Target.Manager->LoadUpdate(Options);
      }
    });
  }
  template <typename TBody>
  static TLoadFailure FailureOf(TBody Body) {
    // Just the engine's own exception becomes a result. Anything else passes through and fails the
    // test under its own name.
    try {
      Body();
    } catch (const EORVException& Error) {
      return {Error.ErrorCode(), std::to_string(Error.ErrorCode()) + " " + StringToUtf8(Error.ErrorMsg())};
    }
    return {};
  }
  // The publish IDs that lead each logged record of Session's table.
  static std::vector<std::vector<TORVString>> LoggedIDs(TTableConnection& Session) {
    // Walks the log as saved without a total: each entry is a length, then a record that opens
    // with a count of IDs and the IDs themselves.
    std::vector<std::vector<TORVString>> Result;
    TORVMemoryStream Stream(Session.CharacterSet());
    const TBytes Bytes = SaveStream(Session, false);
    Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Stream.SetPosition(0);
    while (Stream.GetPosition() < Stream.GetSize()) {
      const int32_t Length = Stream.ReadInteger();
      // Taken after the length has been read, so the length's own four bytes don't count: an entry
      // at 0 with length 50 ends at 54.
      const int64_t Next = Stream.GetPosition() + Length;
      std::vector<TORVString>& IDs = Result.emplace_back();
      // The count is read once, in the loop's first clause, and then runs down to zero; a record
      // with no IDs leaves an empty list.
      for (int32_t Count = Stream.ReadInteger(); Count > 0; --Count) {
        TORVString ID;
        Stream.ReadString(ID);
        IDs.push_back(ID);
      }
      // Jumps over the rest of the record, so this helper needs to know nothing about how
      // operations and columns are laid out.
      Stream.SetPosition(Next);
    }
    return Result;
  }
  // Three changes on a published source: inserts of 1 to 3, 2 renamed, 3
  // deleted.
  TTableConnection& SourceWithChanges(int32_t CharacterSet = 1, int32_t PublishType = 1, int32_t Compression = 0) {
    // Leaves five log records, one for each insert, the update and the delete, and two rows:
    // (1,r1,10) and (2,two,22). Tests below rely on both numbers.
    TTableConnection& Source = OpenIn("src", Keyed(true, PublishType, Compression), CharacterSet);
    std::vector<int32_t> IDs;
    // Insert returns a row ID, not the key, which is why the calls below go through IDs: IDs[1] is
    // the row with key 2.
    for (int32_t Id = 1; Id <= 3; ++Id) IDs.push_back(Source.Insert({Id, u"r" + IntToString(Id), Id * 10}));
    Source.Update(IDs[1], u"two", 22);
    Source.Delete(IDs[2]);
    return Source;
  }
};

// ------------------------------------------------------------------ saving

TEST_F(LoadedUpdates, SavingFromAnUnpublishedTableFailsNamingTheTable) {
  TTableConnection& Plain = OpenIn("plain", Keyed(false));
  const std::string Expected = "1304 Error saving updates for the database Main (The table t is not published)";
  EXPECT_EQ(FailureOf([&] { SaveStream(Plain); }).Text, Expected);
  TORVMemoryStream Out(1);
  int64_t Current = 0;
  int64_t Last = 0;
  // The update-file form must fail with the same text as the stream form, whatever total it is
  // given.
  EXPECT_EQ(FailureOf([&] { Plain.Manager->SaveUpdates(Out, 0, Current, Last, 0); }).Text, Expected);
  // Asking for the size is no error on an unpublished table; it answers zero.
  EXPECT_EQ(Plain.Manager->GetPublishedUpdatesSize(), 0);
}

// One way to write and read back updates. Publish type 0 logs just the columns a change set, type
// 1 logs every column. The two compressions are separate: one is for the table's log, the other
// for the entries of an update file, and the stream test doesn't use the latter.
struct TSaveFormCase {
  int32_t CharacterSet;
  int32_t PublishType;
  int32_t PublishCompression;
  int32_t UpdatesCompression;
};
// Covers both character sets and both publish types, with compression off, in the file alone, in
// the log alone, and in both at different levels.
const TSaveFormCase SaveFormCases[] = {{1, 1, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 6}, {0, 0, 6, 0}, {1, 1, 6, 9}, {0, 0, 3, 1}};

std::string DescribeForm(const TSaveFormCase& Case) {
  return "character set " + std::to_string(Case.CharacterSet) + ", publish type " +
         std::to_string(Case.PublishType) + ", log compression " + std::to_string(Case.PublishCompression) +
         ", file compression " + std::to_string(Case.UpdatesCompression);
}

TEST_F(LoadedUpdates, AStreamWithItsTotalLoadsIntoAnEqualTable) {
  for (const TSaveFormCase& Case : SaveFormCases) {
    SCOPED_TRACE(DescribeForm(Case));
    TTableConnection& Source = SourceWithChanges(Case.CharacterSet, Case.PublishType, Case.PublishCompression);
    const TBytes Stream = SaveStream(Source);
    ASSERT_GE(Stream.size(), 4u);
    TORVMemoryStream Read(Case.CharacterSet);
    // Only the first four bytes are put into this stream, so the integer read back is the total
    // and nothing else.
    Read.Write(Stream.data(), 4);
    Read.SetPosition(0);
    // The total leaves out its own four bytes, hence the subtraction.
    EXPECT_EQ(static_cast<size_t>(Read.ReadInteger()), Stream.size() - 4);
    // Without the total the entries are the same bytes.
    EXPECT_EQ(TBytes(Stream.begin() + 4, Stream.end()), SaveStream(Source, false));

    // Opened in the source's character set, since the text in the entries is written in that form.
    TTableConnection& Target = OpenIn("dst", Keyed(false), Case.CharacterSet);
    LoadStream(Target, Stream);
    // The literal comes first because comparing the two tables alone would also pass if both were
    // wrong in the same way.
    EXPECT_EQ(ByKey(Target.Scan()), "(1,r1,10) (2,two,22) ");
    EXPECT_EQ(ByKey(Target.Scan()), ByKey(Source.Scan()));
    EXPECT_EQ(Target.IndexesAgreeWithRows(), "");
    // Sessions are closed before their folders go, and the folders go so that the next case starts
    // from empty tables under the same names.
    CloseSessions();
    std::filesystem::remove_all(Folder() / "src");
    std::filesystem::remove_all(Folder() / "dst");
  }
}

TEST_F(LoadedUpdates, AnUpdateFileLoadsEntryByEntryAndCarriesTheLastTimeStamp) {
  for (const TSaveFormCase& Case : SaveFormCases) {
    SCOPED_TRACE(DescribeForm(Case));
    TTableConnection& Source = OpenIn("src", Keyed(true, Case.PublishType, Case.PublishCompression),
                                      Case.CharacterSet);
    // Each change takes the next stamp, so the five changes below get 500 to 504, and 504 is the
    // Last expected from SaveUpdates.
    Source.Database.NextTimeStamp = 500;
    std::vector<int32_t> IDs;
    for (int32_t Id = 1; Id <= 3; ++Id) IDs.push_back(Source.Insert({Id, u"r" + IntToString(Id), Id}));
    Source.Update(IDs[0], u"one", 11);
    Source.Delete(IDs[1]);
    TORVMemoryStream File(Case.CharacterSet);
    // Four bytes already in the stream show that SaveUpdates appends after them; Section below
    // skips those four again.
    File.WriteInteger(77);  // the database manager's header before the section
    int64_t Current = 0;
    int64_t Last = 0;
    // Asked for without naming a file compression, so it measures the published log, not the bytes
    // that will land in the file.
    const int64_t Total = Source.Manager->GetPublishedUpdatesSize();
    EXPECT_GT(Total, 0);
    EXPECT_TRUE(Source.Manager->SaveUpdates(File, Total, Current, Last, Case.UpdatesCompression));
    EXPECT_EQ(Last, 504);
    // Current reaches Total even when the entries are compressed, so it counts progress through
    // the log and can't be used as the size of the section.
    EXPECT_EQ(Current, Total);
    const TBytes Section(File.GetMemory() + 4, File.GetMemory() + File.GetSize());
    // Uncompressed, the section is the stream's entries byte for byte.
    if (Case.UpdatesCompression == 0) {
      EXPECT_EQ(Section, SaveStream(Source, false));
    }

    TTableConnection& Target = OpenIn("dst", Keyed(false), Case.CharacterSet);
    LoadFile(Target, Section, Case.UpdatesCompression);
    // Key 1 was renamed, key 2 deleted and key 3 left alone, so each kind of record has shown its
    // effect.
    EXPECT_EQ(ByKey(Target.Scan()), "(1,one,11) (3,r3,3) ");
    CloseSessions();
    std::filesystem::remove_all(Folder() / "src");
    std::filesystem::remove_all(Folder() / "dst");
  }
}

TEST_F(LoadedUpdates, UpdateFileEntriesHoldTheExactRecordsCompressedOrNot) {
  struct TCase {
    int32_t CharacterSet;
    int32_t PublishType;
    int32_t Compression;
  };
  const TCase Cases[] = {{1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 6}, {0, 1, 9}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE("character set " + std::to_string(Case.CharacterSet) + ", publish type " +
                 std::to_string(Case.PublishType) + ", compression " + std::to_string(Case.Compression));
    // The log is compressed in every case here, so the records compared below must have been
    // unpacked from it before being written to the file.
    TTableConnection& Source = OpenIn("src", Keyed(true, Case.PublishType, 3), Case.CharacterSet);
    Source.Database.NextTimeStamp = 70;
    const TORVString ID = Source.Table->GetPublishID();
    const int32_t RowID = Source.Insert({7, u"ab", 0});
    // The update is done by hand instead of through Source.Update, which sets n as well. Setting
    // name alone lets publish type 0 show that it logs one column and type 1 that it logs all
    // three.
    const int32_t Number = Source.Find(RowID);
    int32_t Counter = Source.Row->GetUpdateCounter();
    const int32_t Version = Source.Row->GetVersion();
    // The row must be locked and re-read first: UpdateRow is given the version and counter that go
    // with that lock, and Unlock follows once the change is stored.
    Source.Manager->LockAndRefresh(&Source.User, Number, Version, Counter, RowID, false, false, true);
    Source.Values->GetItems(NameColumn)->SetAsString(u"cd");
    Source.Manager->UpdateRow(*Source.Values, Number, Version, Counter);
    Source.Manager->Unlock(Number);

    // The expected insert: the table's own ID, operation 1 and stamp 70, then a column count of 3
    // and the columns, with n logged although it is 0.
    TLoggedBytes Insert(Case.CharacterSet);
    Insert.Head(ID, 1, 70).Int(3).IntColumn(u"id", 7).TextColumn(u"name", u"ab").IntColumn(u"n", 0);
    TLoggedBytes Update(Case.CharacterSet);
    // An update carries two column lists: first the primary key that finds the row, then the
    // columns to set. Its stamp is 71, one after the insert's.
    Update.Head(ID, 2, 71).Int(1).IntColumn(u"id", 7);
    if (Case.PublishType == 0)
      Update.Int(1).TextColumn(u"name", u"cd");
    else
      Update.Int(3).IntColumn(u"id", 7).TextColumn(u"name", u"cd").IntColumn(u"n", 0);

    const TBytes Section = SaveSection(Source, Case.Compression);
    std::vector<TBytes> Entries;
    // Splits the section into its entries. The condition asks for room for a whole length, so the
    // four reads below stay inside the vector.
    for (size_t At = 0; At + 4 <= Section.size();) {
      // Lengths are stored low byte first: the bytes 44, 1, 0, 0 make 44 + 256 = 300.
      const auto Length = static_cast<size_t>(Section[At] | Section[At + 1] << 8 | Section[At + 2] << 16 |
                                              Section[At + 3] << 24);
      // Must stop the test instead of just noting a failure, because the slices below would
      // otherwise run past the end of the section.
      ASSERT_LE(At + 4 + Length, Section.size());
      Entries.emplace_back(Section.begin() + static_cast<std::ptrdiff_t>(At + 4),
                           Section.begin() + static_cast<std::ptrdiff_t>(At + 4 + Length));
      At += 4 + Length;
    }
    ASSERT_EQ(Entries.size(), 2u);
    if (Case.Compression > 0) {
      // Each entry is its record compressed on its own.
      for (TBytes& Entry : Entries) {
        // Each entry is unpacked by itself, so the length before it is the packed size, and a
        // reader can take entries one at a time.
        TORVMemoryStream Packed(-1);
        Packed.Write(Entry.data(), static_cast<int32_t>(Entry.size()));
        Packed.SetPosition(0);
        TORVMemoryStream Plain(-1);
        TORVCompressionManager().Decompress(Packed, Plain, 1 << 20);
        Entry = BytesOf(Plain);
      }
    }
    EXPECT_EQ(Entries[0], Insert.Bytes);
    EXPECT_EQ(Entries[1], Update.Bytes);
    CloseSessions();
    std::filesystem::remove_all(Folder() / "src");
  }
}

TEST_F(LoadedUpdates, UnpublishingKeepsNothingToSaveButTheCopy) {
  TTableConnection& Source = SourceWithChanges();
  // The table is closed before it is unpublished and opened again afterwards; saving then fails
  // with the code that a table which was never published gives.
  Source.Manager->Close(true, true, true);
  Source.Manager->Unpublish();
  Source.Open();
  EXPECT_EQ(FailureOf([&] { SaveStream(Source); }).Code, 1304);
}

// ----------------------------------------------------------------- loading

TEST_F(LoadedUpdates, AnUpdateBackWhereItStartedIsSkippedAndALoadedChangeCarriesItsPath) {
  TTableConnection& A = SourceWithChanges();
  const TORVString AID = A.Table->GetPublishID();
  const TBytes FromA = SaveStream(A);
  // Loaded back into A: every record carries A's own ID.
  LoadStream(A, FromA);
  // Had the records not been skipped, the insert of key 1 would have failed as a duplicate. The
  // log staying at five shows that skipped records aren't logged again either.
  EXPECT_EQ(ByKey(A.Scan()), "(1,r1,10) (2,two,22) ");
  EXPECT_EQ(LoggedIDs(A).size(), 5u);

  TTableConnection& B = OpenIn("b", Keyed(true));
  const TORVString BID = B.Table->GetPublishID();
  // The whole test rests on different IDs; with equal ones B would skip everything that A sent.
  ASSERT_NE(AID, BID);
  LoadStream(B, FromA);
  const std::vector<std::vector<TORVString>> BLog = LoggedIDs(B);
  ASSERT_EQ(BLog.size(), 5u);
  // The order is the path taken: the table where the change began comes first, and each table that
  // loads it adds its own ID behind.
  for (const auto& IDs : BLog) EXPECT_EQ(IDs, (std::vector<TORVString>{AID, BID}));
  // B's log goes round to A, which has seen all of it.
  LoadStream(A, SaveStream(B));
  // A finds its own ID at the head of each record from B and skips it. This is what keeps two
  // tables that feed each other from passing a change round forever.
  EXPECT_EQ(LoggedIDs(A).size(), 5u);
  EXPECT_EQ(ByKey(A.Scan()), ByKey(B.Scan()));
}

TEST_F(LoadedUpdates, EachOperationMeetsAMissingOrPresentRowAsItsOptionsSay) {
  const std::string NotFound =
      "1305 Error loading the updates for the database Main (No row found in the table t with the primary key "
      "values of 8)";
  // Just the opening of the message, because the text after the bracket isn't pinned down by this
  // test.
  const std::string Duplicate = "1305 Error loading the updates for the database Main (Unknown error occurred with "
                                "the table t (";
  // Operation 1 inserts (8, 'zz', 5) or (7, 'zz', 5); 2 updates the row of
  // key 8 or 7 to name 'zz'; 3 deletes it. Keys: 8 is missing, 7 stored.
  struct TCase {
    const char* Name;
    int32_t Operation;
    int32_t Key;
    TORVLoadUpdatesOptions Options;
    // The rows expected after the load, for failing cases too: a failed load must leave (7,ab,1)
    // as it was.
    std::string Rows;
    std::string Error;
  };
  const TCase Cases[] = {
      {"insert", 1, 8, {}, "(7,ab,1) (8,zz,5) ", ""},
      {"duplicate insert", 1, 7, {}, "(7,ab,1) ", Duplicate},
      {"duplicate insert merged", 1, 7, {loMergeDuplicateInserts}, "(7,zz,5) ", ""},
      {"update", 2, 7, {}, "(7,zz,1) ", ""},
      {"update of a missing row", 2, 8, {}, "(7,ab,1) ", NotFound},
      {"update of a missing row ignored", 2, 8, {loIgnoreMissingUpdates}, "(7,ab,1) ", ""},
      {"update of a missing row inserted", 2, 8, {loInsertMissingUpdates}, "(7,ab,1) (8,zz,0) ", ""},
      {"update of a missing row, both", 2, 8, {loIgnoreMissingUpdates, loInsertMissingUpdates},
       "(7,ab,1) (8,zz,0) ", ""},
      {"delete", 3, 7, {}, "", ""},
      {"delete of a missing row", 3, 8, {}, "(7,ab,1) ", ""},
      {"unknown operation", 9, 7, {}, "(7,ab,1) ", ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Target = OpenIn("dst", Keyed(false));
    // Every case starts from this single row in a fresh folder, so no case depends on the one
    // before.
    Target.Insert({7, u"ab", 1});
    TLoggedBytes Record(1);
    Record.Head(u"elsewhere", Case.Operation, 1);
    if (Case.Operation == 1) {
      // An insert has a single list, with all its columns; the key is found among them.
      Record.Int(3).IntColumn(u"id", Case.Key).TextColumn(u"name", u"zz").IntColumn(u"n", 5);
    } else {
      // Updates and deletes name the key first. A delete ends there, while an update goes on with
      // the columns to set; n isn't among them, which is why a missing row inserted by option
      // shows n as 0.
      Record.Int(1).IntColumn(u"id", Case.Key);
      if (Case.Operation == 2) Record.Int(1).TextColumn(u"name", u"zz");
    }
    // Two wrappings: Entry puts the record's length in front, and WithTotal puts the total in
    // front of that.
    const TLoadFailure Failure =
        FailureOf([&] { LoadStream(Target, WithTotal(TLoggedBytes(1).Entry(Record.Bytes).Bytes), Case.Options); });
    // Compares as much of the text as Error holds. For an empty Error this compares two empty
    // strings and proves nothing, so the check below has to demand that there was no failure.
    EXPECT_EQ(Failure.Text.substr(0, Case.Error.size()), Case.Error);
    if (Case.Error.empty()) {
      EXPECT_EQ(Failure.Text, "");
    }
    EXPECT_EQ(ByKey(Target.Scan()), Case.Rows);
    EXPECT_EQ(Target.IndexesAgreeWithRows(), "");
    CloseSessions();
    std::filesystem::remove_all(Folder() / "dst");
  }
}

TEST_F(LoadedUpdates, ADuplicateInsertMergesAlsoWhenThePrimaryKeyHasItsOwnMessage) {
  struct TCase {
    const char* Name;
    TORVString Message;
    bool NullKey;
  };
  // The merge must recognise a duplicate key both with the engine's text and with a message set on
  // the constraint, and must not take a NULL key for a duplicate in either case.
  const TCase Cases[] = {{"engine's message", u"", false},
                         {"own message", u"Keys must be unique", false},
                         {"NULL key with own message", u"Keys must be unique", true},
                         {"NULL key", u"", true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTableShape Shape = Keyed(false);
    // A copy of the old function, taken before it is replaced; calling Shape.Configure from inside
    // the new one would recurse without end.
    const auto Base = Shape.Configure;
    Shape.Configure = [&](TORVBaseTable& Table) {
      Base(Table);
      if (!Case.Message.empty()) {
        TORVConstraint* Key = Table.GetConstraints().GetConstraint(0);
        Key->SetErrorCode(12345);
        Key->SetErrorMessage(Case.Message);
      }
    };
    TTableConnection& Target = OpenIn("dst", Shape);
    Target.Insert({7, u"ab", 1});
    TLoggedBytes Record(1);
    // Two columns, id and name. As n isn't logged, a merge leaves the stored n of 1 in place.
    Record.Head(u"elsewhere", 1, 1).Int(2);
    if (Case.NullKey) {
      // A NULL column is spelled out by hand: name, type and subtype, then a flag byte of 1 with
      // no value after it.
      Record.Str(u"id").Int(dtInteger).Int(stNone);
      Record.Bytes.push_back(1);
    } else {
      Record.IntColumn(u"id", 7);
    }
    Record.TextColumn(u"name", u"merged");
    const TLoadFailure Failure = FailureOf([&] {
      LoadStream(Target, WithTotal(TLoggedBytes(1).Entry(Record.Bytes).Bytes), {loMergeDuplicateInserts});
    });
    if (Case.NullKey) {
      // A key that is NULL duplicates nothing: its violation stands.
      EXPECT_EQ(Failure.Code, 1305) << Failure.Text;
      // The merge option mustn't turn this failure into an update of some stored row.
      EXPECT_EQ(ByKey(Target.Scan()), "(7,ab,1) ");
    } else {
      EXPECT_EQ(Failure.Text, "");
      // The merged update writes the logged values over the stored row.
      EXPECT_EQ(ByKey(Target.Scan()), "(7,merged,1) ");
    }
    CloseSessions();
    std::filesystem::remove_all(Folder() / "dst");
  }
}

TEST_F(LoadedUpdates, ALoggedColumnOfAnotherTypeFailsAndOneTheTargetLacksIsSkipped) {
  TTableConnection& Target = OpenIn("dst", Keyed(false));
  TLoggedBytes Extra(1);
  // The count of 4 includes the column that the target lacks. Its value must still be read past,
  // or the reading of name and n after it would start at the wrong byte.
  Extra.Head(u"elsewhere", 1, 1).Int(4).IntColumn(u"id", 1).TextColumn(u"gone", u"skip me");
  Extra.TextColumn(u"name", u"kept").IntColumn(u"n", 2);
  LoadStream(Target, WithTotal(TLoggedBytes(1).Entry(Extra.Bytes).Bytes));
  EXPECT_EQ(ByKey(Target.Scan()), "(1,kept,2) ");

  TLoggedBytes Mismatch(1);
  // The type is checked against the target's column: name is text there but is logged as an
  // integer. The record's valid id doesn't help; no row 2 may appear.
  Mismatch.Head(u"elsewhere", 1, 2).Int(2).IntColumn(u"id", 2).IntColumn(u"name", 5);
  EXPECT_EQ(FailureOf([&] { LoadStream(Target, WithTotal(TLoggedBytes(1).Entry(Mismatch.Bytes).Bytes)); }).Text,
            "1305 Error loading the updates for the database Main (Invalid or mismatched metadata for the column "
            "name in the table t in the update file)");
  EXPECT_EQ(ByKey(Target.Scan()), "(1,kept,2) ");
}

TEST_F(LoadedUpdates, ATableWithoutAPrimaryKeyCannotLoad) {
  TTableShape Shape;
  Shape.NameIndex = false;
  Shape.IdKey = false;
  TTableConnection& Target = OpenIn("dst", Shape);
  // The failure comes when the load begins, before there is any entry to read.
  EXPECT_EQ(FailureOf([&] { Target.Manager->BeginLoadUpdates(false); }).Text,
            "1305 Error loading the updates for the database Main (No primary key constraint present in the table "
            "t)");
}

TEST_F(LoadedUpdates, LoadTriggersFireUnlessDisabledAndComeBackAsTheyWereAlsoAfterAFailure) {
  TTableShape Shape = Keyed(false);
  const auto Base = Shape.Configure;
  Shape.Configure = [&](TORVBaseTable& Table) {
    Base(Table);
    // One trigger before each load, one after an insert, and one that is switched off below so
    // that restoring can be told apart from enabling everything.
    const std::pair<const char16_t*, std::pair<int32_t, int32_t>> Made[] = {
        {u"bl", {taBefore, tyLoadUpdate}}, {u"ai", {taAfter, tyInsert}}, {u"off", {taAfter, tyLoadUpdate}}};
    for (const auto& [Name, When] : Made) {
      // The unique_ptr holds the trigger until Add has taken it, so a throw on the way doesn't
      // leak it. After Add it must be released, or it would be destroyed twice.
      std::unique_ptr<TORVTrigger> Trigger(static_cast<TORVTrigger*>(Table.GetTriggers().GetNewObject()));
      Trigger->SetName(Name);
      Trigger->SetActionTime(When.first);
      Trigger->SetActionType(When.second);
      Trigger->GetDefinition()->SetExpression(TORVString(u"TRIGGER \"") + Name + u"\"\r\nBEGIN END");
      Table.GetTriggers().Add(Trigger.get());
      Trigger.release()->Compile();
    }
    Table.GetTriggers().GetTrigger(2)->SetEnabled(false);
  };
  TTableConnection& Target = OpenIn("dst", Shape);
  TORVTriggers& Triggers = Target.Table->GetTriggers();
  // One digit for each trigger in list order: "110" means that the first two are on and the third
  // is off.
  auto States = [&] {
    std::string Text;
    for (int32_t Index = 0; Index < Triggers.GetCount(); ++Index)
      Text += Triggers.GetTrigger(Index)->GetEnabled() ? "1" : "0";
    return Text;
  };
  // An insert has one column here, id. An update has id as its key and then a count of zero
  // columns to set, which is still a complete record.
  auto Entry = [](int32_t Operation, int32_t Id) {
    TLoggedBytes Record(1);
    Record.Head(u"elsewhere", Operation, 1).Int(1).IntColumn(u"id", Id);
    if (Operation == 2) Record.Int(0);
    return WithTotal(TLoggedBytes(1).Entry(Record.Bytes).Bytes);
  };
  std::vector<std::string>& Log = Target.Database.Log;
  LoadStream(Target, Entry(1, 1));
  // Insert triggers fire for a loaded insert as well as the load triggers, and the disabled one
  // stays quiet.
  EXPECT_EQ(Log, (std::vector<std::string>{"bl", "ai"}));
  Log.clear();
  LoadStream(Target, Entry(1, 2), {loDisableTriggers});
  EXPECT_TRUE(Log.empty());
  // The third trigger must still be off: a load that simply enabled everything at its end would
  // give "111".
  EXPECT_EQ(States(), "110");
  // An update of a missing row fails with every trigger off; each comes
  // back as it was.
  std::string During;
  TORVMemoryStream In(1);
  const TBytes Missing = Entry(2, 99);
  // The total is left out because LoadUpdatesFromStream, when called directly, takes it as an
  // argument and expects the stream to stand at the first entry.
  In.Write(Missing.data() + 4, static_cast<int32_t>(Missing.size() - 4));
  In.SetPosition(0);
  EXPECT_EQ(FailureOf([&] {
              InLoad(Target, true, [&] {
                // Recorded inside the body, as the states are already restored by the time
                // FailureOf returns.
                During = States();
                Target.Manager->LoadUpdatesFromStream(In, static_cast<int64_t>(Missing.size() - 4),
                                                      {loDisableTriggers});
              });
            }).Code,
            1305);
  EXPECT_EQ(During, "000");
  EXPECT_EQ(States(), "110");
  EXPECT_TRUE(Log.empty());
  // Row 2 arrived although its triggers were off. Both rows show an empty name and 0, as their
  // records carried just the id.
  EXPECT_EQ(ByKey(Target.Scan()), "(1,,0) (2,,0) ");
}

TEST_F(LoadedUpdates, UnderTheSystemKeyUpdatesFindRowsByRowIDWhileInsertsTakeTheTargetsOwn) {
  TTableShape Shape;
  Shape.NameIndex = false;
  Shape.IdKey = false;
  Shape.Configure = [](TORVBaseTable& Table) {
    // The primary key is the row ID itself, so a logged key means something only where row IDs
    // agree.
    AddTestIndex(&Table, u"SystemKey", itPrimaryKey, {u"__RowID"});
    Table.SetIsPublished(true);
    Table.ResetPublishID();
    Table.SetPublishType(1);
  };
  {
    TTableConnection& Seeded = OpenIn("src", Shape);
    for (int32_t Id = 1; Id <= 3; ++Id) Seeded.Insert({Id, u"s" + IntToString(Id), Id});
    // Empties the log, so the stream saved later holds the three later changes and not the seeding
    // inserts, which a peer already has.
    Seeded.Manager->EmptyUpdates();
    CloseSessions();
  }
  // Copied after the sessions are closed and before the source changes again, so both sides start
  // with the same rows under the same row IDs.
  std::filesystem::copy(Folder() / "src", Folder() / "peer");
  TTableConnection& Source = OpenIn("src", Shape);
  Source.Insert({4, u"s4", 4});
  // The 2 here and the 3 below are row IDs, which match the keys just because the rows were
  // inserted in that order into an empty table.
  Source.Update(2, u"two", 22);
  Source.Delete(3);
  const TBytes Stream = SaveStream(Source);
  // A peer made from the same backup holds the same row IDs: it ends
  // equal, row IDs included.
  TTableConnection& Peer = OpenIn("peer", Shape);
  LoadStream(Peer, Stream);
  EXPECT_EQ(DescribeRows(Peer.Scan()), DescribeRows(Source.Scan()));
  // A table with other rows takes the insert under its own next row ID,
  // and the update (every column under publish type 1) lands on whatever
  // row holds row ID 2 there.
  TTableConnection& Other = OpenIn("other", Shape);
  // Keys 7 to 11 get row IDs 1 to 5. So the update of row ID 2 overwrites the row with key 8, the
  // delete of 3 removes key 9, and the insert, logged as row 4, becomes row 6.
  for (int32_t Id = 7; Id <= 11; ++Id) Other.Insert({Id, u"o", Id});
  LoadStream(Other, Stream);
  EXPECT_EQ(DescribeRows(Other.Scan()), "1:(7,o,7) 2:(2,two,22) 4:(10,o,10) 5:(11,o,11) 6:(4,s4,4) ");
}

TEST_F(LoadedUpdates, AnUpdateFileReadsAsRowsOfTheUpdatesTable) {
  TTableConnection& Source = OpenIn("src", Keyed(true, 0));
  Source.Database.NextTimeStamp = 1000;
  const int32_t RowID = Source.Insert({7, u"ab", 3});
  Source.Update(RowID, u"cd", 3);
  Source.Delete(RowID);
  const TBytes Section = SaveSection(Source, 0);

  TORVBaseTables& Tables = Source.Database.Catalog().Catalog->GetDefaultSchema()->GetBaseTables();
  // Same ownership rule as for the triggers: held until the catalog's list has it, then released
  // and used through a plain pointer.
  std::unique_ptr<TORVBaseTable> Made(static_cast<TORVBaseTable*>(Tables.GetNewObject(nullptr)));
  Made->SetName(u"updates");
  Made->SetInternalName(u"updates");
  Made->SetLockSlot(2);
  Tables.Add(Made.get());
  TORVBaseTable* Updates = Made.release();
  Source.Database.Catalog().Catalog->BuildUpdatesTable(Updates);
  auto* Target = static_cast<TORVTableManager*>(Source.Managers.Open(Updates, ltShared));

  TORVMemoryStream In(1);
  In.Write(Section.data(), static_cast<int32_t>(Section.size()));
  In.SetPosition(0);
  int64_t Current = 0;
  // The load is begun and ended on the source's manager, which reads and understands the records;
  // the updates table just receives rows.
  Source.Manager->BeginLoadUpdates(false);
  while (Current < static_cast<int64_t>(Section.size())) {
    Source.Manager->LoadNextUpdate(In, static_cast<int64_t>(Section.size()), Current, 0);
    // Takes the place of LoadUpdate: the entry just read is written as a descriptive row instead
    // of being applied.
    Source.Manager->LoadUpdatesIntoTable(*Target);
  }
  Source.Manager->EndLoadUpdates(false);

  std::vector<std::string> Seen;
  std::unique_ptr<TORVRowsetRow> Row = Target->CreateNewRow();
  TORVRowsetRowValues Values(Target->RowsetManager(), 1);
  Target->CheckForChanges(false);
  for (int32_t Number = 1; Number <= Target->GetPhysicalRowCount(); ++Number) {
    // Row numbers run from 1 over the physical rows, deleted ones included, so those must be
    // passed over.
    if (!Target->GetRowByNumber(Number, *Row) || Row->GetStatus() == TORVRowsetRow::StatusDeleted) continue;
    Values.SetRow(Row.get());
    std::string Line;
    for (int32_t Column = 1; Column <= 6; ++Column) {
      // The time stamp is read as a number, so that it can be compared with the 1000, 1001 and
      // 1002 that the database gave out.
      if (Column == 3) {
        Line += std::to_string(Values.GetItems(Column)->GetAsTimeStamp()) + "|";
        continue;
      }
      Line += (Values.GetItems(Column)->GetNull() ? "NULL" : StringToUtf8(Values.GetItems(Column)->GetAsString())) + "|";
    }
    Seen.push_back(Line);
  }
  Target->UnlockObject(ltRead);
  const std::string ID = StringToUtf8(Source.Table->GetPublishID());
  // Columns in order: table, operation, stamp, publish IDs with one on each line, key, data. An
  // insert has a NULL key and a delete has NULL data.
  const std::vector<std::string> Expected = {
      "t|Insert|1000|" + ID + "\r\n|NULL|id: 7\r\nname: ab\r\nn: 3\r\n|",
      // The update set n as well, to the value it had.
      "t|Update|1001|" + ID + "\r\n|id: 7\r\n|name: cd\r\nn: 3\r\n|",
      "t|Delete|1002|" + ID + "\r\n|id: 7\r\n|NULL|",
  };
  EXPECT_EQ(Seen, Expected);
}

// ------------------------------------------------ cut short, applied twice

TEST_F(LoadedUpdates, AStreamOrFileCutAtAnyByteFailsAndLeavesTheTargetAsBefore) {
  TTableConnection& Source = SourceWithChanges();
  const TBytes Stream = SaveStream(Source);
  const TBytes Section = SaveSection(Source, 6);
  TTableConnection& Target = OpenIn("dst", Keyed(false));
  Target.Insert({9, u"before", 9});
  const std::string Before = ByKey(Target.Scan());
  // Starts at 4 so that the total is whole. It then promises more bytes than follow, even when the
  // cut falls exactly between two entries.
  for (size_t Cut = 4; Cut < Stream.size(); ++Cut) {
    SCOPED_TRACE("stream cut at " + std::to_string(Cut));
    const TBytes Short(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(Cut));
    EXPECT_EQ(FailureOf([&] { LoadStream(Target, Short); }).Code, 1305);
    // Stops at the first change, as each later cut is judged against the same Before.
    ASSERT_EQ(ByKey(Target.Scan()), Before);
  }
  for (size_t Cut = 1; Cut < Section.size(); ++Cut) {
    SCOPED_TRACE("file cut at " + std::to_string(Cut));
    const TBytes Short(Section.begin(), Section.begin() + static_cast<std::ptrdiff_t>(Cut));
    // The uncut size is passed as the total. Otherwise a cut between two entries would look like a
    // shorter but complete file and load without error. With it, entries before the cut may load
    // first, and the failure must undo them.
    EXPECT_EQ(FailureOf([&] { LoadFile(Target, Short, 6, {}, static_cast<int64_t>(Section.size())); }).Code, 1305);
    ASSERT_EQ(ByKey(Target.Scan()), Before);
  }
  EXPECT_EQ(Target.IndexesAgreeWithRows(), "");
}

TEST_F(LoadedUpdates, AStreamAppliedTwiceFailsAtTheFirstDuplicateUnlessMerged) {
  TTableConnection& Source = SourceWithChanges();
  const TBytes Stream = SaveStream(Source);
  // Published, so that its own log can be checked: a failed load must leave behind neither rows
  // nor log records.
  TTableConnection& Target = OpenIn("dst", Keyed(true));
  LoadStream(Target, Stream);
  const std::string After = ByKey(Target.Scan());
  const size_t Logged = LoggedIDs(Target).size();
  const TLoadFailure Again = FailureOf([&] { LoadStream(Target, Stream); });
  EXPECT_EQ(Again.Text.rfind("1305 Error loading the updates for the database Main (Unknown error occurred with the "
                             "table t (",
                             0),
            0u)
      << Again.Text;
  EXPECT_EQ(ByKey(Target.Scan()), After);
  EXPECT_EQ(LoggedIDs(Target).size(), Logged);
  // Replaying all five records ends where it began: inserts 1 and 2 merge into the stored rows,
  // key 3 is inserted anew, then 2 is renamed and 3 deleted again.
  LoadStream(Target, Stream, {loMergeDuplicateInserts});
  EXPECT_EQ(ByKey(Target.Scan()), After);
  EXPECT_EQ(Target.IndexesAgreeWithRows(), "");
}

TEST_F(LoadedUpdates, ATotalThatDisagreesWithTheEntriesIsAReadError) {
  TTableConnection& Source = SourceWithChanges();
  const TBytes Entries = SaveStream(Source, false);
  TTableConnection& Target = OpenIn("dst", Keyed(false));
  const std::string ReadError =
      "1305 Error loading the updates for the database Main (Error reading the table t from the update file)";
  struct TCase {
    const char* Name;
    int64_t Total;
    TBytes Bytes;
  };
  // Three streams whose lengths can't be met: four bytes in all against a total of 40, a length
  // below zero, and the largest length with just four bytes behind it.
  TBytes Zero = TLoggedBytes(1).Int(0).Bytes;
  TBytes Negative = TLoggedBytes(1).Int(-5).Bytes;
  TBytes Huge = TLoggedBytes(1).Int(INT32_MAX).Int(1).Bytes;
  // One byte too many leaves something owed after the last entry; one too few makes the last entry
  // reach past the total. Both must be refused, though every entry is intact.
  const TCase Cases[] = {{"total past the entries", static_cast<int64_t>(Entries.size()) + 1, Entries},
                         {"total inside an entry", static_cast<int64_t>(Entries.size()) - 1, Entries},
                         {"zero lengths past the stream", 40, Zero},
                         {"negative length", 40, Negative},
                         {"length beyond the bytes left", 1000, Huge}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVMemoryStream In(1);
    In.Write(Case.Bytes.data(), static_cast<int32_t>(Case.Bytes.size()));
    In.SetPosition(0);
    EXPECT_EQ(FailureOf([&] {
                InLoad(Target, false, [&] { Target.Manager->LoadUpdatesFromStream(In, Case.Total, {}); });
              }).Text,
              ReadError);
    EXPECT_EQ(ByKey(Target.Scan()), "");
  }
}

TEST_F(LoadedUpdates, DamagedUpdateFilesAndStreamsEndInLoadErrors) {
  // The seed is put into the trace, so a failing run can be repeated with the same damage.
  const uint32_t Seed = TestSeed(20261211);
  std::mt19937 Random(Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TTableConnection& Source = SourceWithChanges();
  const TBytes Stream = SaveStream(Source);
  const TBytes Section = SaveSection(Source, 6);
  TTableConnection& Target = OpenIn("dst", Keyed(false));
  // The target is kept through all rounds, so a round may meet rows that an earlier one loaded.
  // The merge and ignore options below let such loads go on instead of stopping at the first
  // duplicate or missing row.
  for (int32_t Round = 0; Round < 300; ++Round) {
    const bool UseFile = Round % 2 == 1;
    TBytes Damaged = UseFile ? Section : Stream;
    switch (Random() % 3) {
      case 0:  // flipped bytes
        // One to four flips. The XOR value is 1 to 255 and not 0, so each flip really changes its
        // byte.
        for (int Flips = 1 + static_cast<int>(Random() % 4); Flips > 0; --Flips)
          Damaged[Random() % Damaged.size()] ^= static_cast<uint8_t>(1 + Random() % 255);
        break;
      case 1:  // cut
        // The new size runs from 0 to one less than the old, so something is lost each time.
        Damaged.resize(Random() % Damaged.size());
        break;
      default: {  // an oversized or negative length somewhere
        // The last start allowed is four bytes before the end, so the write below stays inside the
        // vector.
        const size_t At = Random() % (Damaged.size() - 3);
        // Either one of the sixteen largest values, where adding to a position could overflow 32
        // bits, or 0 down to -999.
        const int32_t Length = Random() % 2 == 0 ? INT32_MAX - static_cast<int32_t>(Random() % 16)
                                                 : -static_cast<int32_t>(Random() % 1000);
        // Written low byte first, as the stream stores its integers, so a hit on a length field is
        // read as exactly this value.
        for (int Byte = 0; Byte < 4; ++Byte) Damaged[At + Byte] = static_cast<uint8_t>(Length >> (8 * Byte));
      }
    }
    SCOPED_TRACE("round " + std::to_string(Round));
    const TLoadFailure Failure = FailureOf([&] {
      if (UseFile)
        LoadFile(Target, Damaged, 6, {loMergeDuplicateInserts, loIgnoreMissingUpdates},
                 static_cast<int64_t>(Section.size()));
      else
        LoadStream(Target, Damaged, {loMergeDuplicateInserts, loIgnoreMissingUpdates});
    });
    // A flip may leave a loadable update (another name, another key).
    if (Failure.Code != 0) {
      EXPECT_EQ(Failure.Code, 1305) << Failure.Text;
    }
    // Checked after successful and failed loads alike: whatever a damaged update did to the rows,
    // the indexes must match them.
    EXPECT_EQ(Target.IndexesAgreeWithRows(), "");
  }
}

}  // namespace
}  // namespace orv::test
