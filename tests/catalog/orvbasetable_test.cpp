/*
 * Exercises the tables of a catalog: their settings and limits, the record layout of older stream
 * versions, publishing, the hidden system key, alteration states and scripts, working copies, the
 * described information tables and the order that foreign keys impose. Most tests start from a
 * TCatalogFixture and add tables through NewKeyedTable, so a table begins with "__RowID" and a key
 * on it. LoadTable joins a saved record to a hand-written base part to stand for a stream of a
 * given version. Expected errors are compared as text, so a changed message fails tests here.
 */
#include "catalog/orvbasetable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvindexes.h"
#include "catalog/orvjob.h"
#include "catalog/orvlockable.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvroutine.h"
#include "catalog/orvruntimetables.h"
#include "catalog/orvschema.h"
#include "catalog/orvselection.h"
#include "catalog/orvstore.h"
#include "catalog/orvtable.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvtrigger.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "core/orvstream.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/catalog/orvtablelayout.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Narrows unit by unit instead of encoding, so the result is right for ASCII text alone; a unit
// such as U+20AC would lose its high byte.
std::string Utf8(const TORVString& Text) { return std::string(Text.begin(), Text.end()); }

// The text of the error Action raises; fails the test when it raises none.
template <typename TAction>
std::string ErrorText(TAction Action) {
  // Catches the engine's exception class and nothing else; an exception of another type passes
  // through to the test framework.
  try {
    Action();
  } catch (const EORVException& E) {
    return E.what();
  }
  // FAIL would not compile here, because it returns void from a function that must return a
  // string. The empty string that follows then fails the caller's substring check as well.
  ADD_FAILURE() << "no error raised";
  return std::string();
}

// A catalog of the given character set and version with its database.
struct TCatalogFixture {
  // The defaults give an ANSI catalog of the engine's own version; a test that needs an older
  // layout passes a version or sets it on the catalog later, as LoadTable does.
  explicit TCatalogFixture(int32_t CharacterSet = CharacterSetAnsi,
                           TORVCurrency Version = EngineCatalogVersion)
      : Config(test::NewRoot(CharacterSet)), Catalog(test::AttachCatalog(*Config, u"db")) {
    Catalog->SetVersion(Version);
  }
  // A table "t" of the Default schema with "__RowID" and the system key.
  TORVBaseTable* NewKeyedTable(const TORVString& Name = u"t", TORVUser* Owner = nullptr) {
    // GetNewObject makes the table without listing it, so the name can be set before Add checks it
    // against the names already in the schema.
    TORVBaseTables& Tables = Catalog->GetDefaultSchema()->GetBaseTables();
    std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject(Owner)));
    Table->SetName(Name);
    Tables.Add(Table.get());
    // The pointer is released only after Add has returned; if Add raises, for a duplicate name for
    // instance, the unique_ptr still destroys the table.
    TORVBaseTable* Added = Table.release();
    // The columns come before the key, because the system key is placed on "__RowID", which must
    // exist by then.
    Added->CreateSystemColumns();
    Added->CheckForPrimaryKeyConstraint();
    return Added;
  }

  // Must stay declared before Catalog: members are initialized in declaration order, and the
  // initializer of Catalog dereferences Config.
  std::unique_ptr<TORVConfig> Config;
  TORVCatalog* Catalog = nullptr;
};

// Page and block defaults double from the ANSI to the Unicode character set, 4096 to 8192 and 512
// to 1024, while the buffer maxima are the same for both.
TEST(BaseTable, NewTableTakesTheDefaultsOfTheCatalogsCharacterSet) {
  struct TCase {
    int32_t CharacterSet;
    int32_t PageSize, BlobBlockSize, PublishBlockSize;
  };
  for (const TCase& Case : {TCase{CharacterSetAnsi, 4096, 512, 512}, TCase{CharacterSetUnicode, 8192, 1024, 1024}}) {
    TCatalogFixture Fixture(Case.CharacterSet);
    TORVBaseTable* Table = Fixture.NewKeyedTable();
    EXPECT_EQ(Table->GetIndexPageSize(), Case.PageSize);
    EXPECT_EQ(Table->GetBlobBlockSize(), Case.BlobBlockSize);
    EXPECT_EQ(Table->GetPublishBlockSize(), Case.PublishBlockSize);
    EXPECT_EQ(Table->GetMaxRowBufferSize(), 32768);
    EXPECT_EQ(Table->GetMaxIndexBufferSize(), 65536);
    EXPECT_EQ(Table->GetMaxBlobBufferSize(), 32768);
    EXPECT_EQ(Table->GetMaxPublishBufferSize(), 32768);
    EXPECT_EQ(Table->GetPublishCompression(), 0);
    EXPECT_EQ(Table->GetUserVersion(), TORVCurrency::FromInt(1));
    EXPECT_EQ(Table->GetTypeName(), u"table");
  }
}

// For a character set it does not know, such as 2 or -1, a size function returns 0 and raises
// nothing, so a caller must not divide by or allocate from the result unchecked.
TEST(BaseTable, SizeFunctionsAnswerZeroForAnUnknownCharacterSet) {
  EXPECT_EQ(GetMinPageSize(CharacterSetAnsi), 1024);
  EXPECT_EQ(GetMinPageSize(CharacterSetUnicode), 2048);
  EXPECT_EQ(GetMinBlockSize(CharacterSetUnicode), 128);
  EXPECT_EQ(GetMinPublishBlockSize(CharacterSetAnsi), 64);
  EXPECT_EQ(GetDefaultPageSize(2), 0);
  EXPECT_EQ(GetDefaultBlockSize(-1), 0);
}

// Two rules apply. Page and block sizes go up to the next multiple of 8: 1001 becomes 1008 and 65
// becomes 72. Buffer maxima are not rounded, so 4097 stays, but are lifted to a floor of 8192 for
// the index buffer and 4096 for the others, which also covers 0 and negative values.
TEST(BaseTable, SettersRoundSizesUpToEightAndLiftBufferMaxima) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  Table->SetIndexPageSize(1001);
  Table->SetBlobBlockSize(65);
  // Exactly the maximum and already a multiple of 8, so it is accepted unchanged; the next test
  // shows that one more is refused.
  Table->SetPublishBlockSize(1048576);
  Table->SetMaxIndexBufferSize(100);
  Table->SetMaxRowBufferSize(0);
  Table->SetMaxBlobBufferSize(4097);
  Table->SetMaxPublishBufferSize(-5);
  EXPECT_EQ(Table->GetIndexPageSize(), 1008);
  EXPECT_EQ(Table->GetBlobBlockSize(), 72);
  EXPECT_EQ(Table->GetPublishBlockSize(), 1048576);
  EXPECT_EQ(Table->GetMaxIndexBufferSize(), 8192);
  EXPECT_EQ(Table->GetMaxRowBufferSize(), 4096);
  EXPECT_EQ(Table->GetMaxBlobBufferSize(), 4097);
  EXPECT_EQ(Table->GetMaxPublishBufferSize(), 4096);
  EXPECT_TRUE(Fixture.Catalog->GetModified());
}

// Page and block sizes above a megabyte would make the table managers
// allocate buffers of any size, and near 2^31 the rounding overflows.
TEST(BaseTable, SettersRefuseSizesAboveTheMaximum) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  EXPECT_THAT(ErrorText([&] { Table->SetIndexPageSize(2147483647); }),
              HasSubstr("(The index page size is above the maximum of 1048576)"));
  EXPECT_THAT(ErrorText([&] { Table->SetBlobBlockSize(1048577); }),
              HasSubstr("(The BLOB block size is above the maximum of 1048576)"));
  // The smallest value for which adding 7, the usual first step of rounding up to 8, passes
  // 2147483647. The check has to come before such a step, or the sum would overflow.
  EXPECT_THAT(ErrorText([&] { Table->SetPublishBlockSize(2147483641); }),
              HasSubstr("(The published updates log block size is above the maximum of 1048576)"));
  // A refused size leaves the setting as it was, here the ANSI defaults.
  EXPECT_EQ(Table->GetIndexPageSize(), 4096);
  EXPECT_EQ(Table->GetBlobBlockSize(), 512);
  EXPECT_EQ(Table->GetPublishBlockSize(), 512);
}

// The base part of a table record as a stream of Version holds it.
struct TBasePart {
  uint32_t CheckSum = 7;
  // Scaled by 10000, so this is version 2.34. It differs from the 1.00 of a new table, which lets
  // a test see that the value came from the stream.
  TORVCurrency UserVersion = TORVCurrency::FromScaled(23400);
  int32_t RowsetRowSize = 24;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  int32_t PublishBlockSize = 256;
  // Row, index, BLOB and publish maxima, in that order. None equals the default of its buffer
  // (32768, or 65536 for the index), so a test can tell a value read from the stream from one left
  // at its default.
  int32_t MaxBuffers[4] = {8192, 16384, 8192, 8192};
  int32_t PublishCompression = 3;
  int32_t PublishType = 1;
};

// Writes the fields in the order in which the loader takes them for Version. The stream carries no
// field names or lengths between them, so a version bound that differs from the loader's shifts
// everything after it.
void WriteBasePart(TORVMemoryStream& Stream, TORVCurrency Version, const TBasePart& Part) {
  Stream.WriteTORVLongWord(Part.CheckSum);
  // The user version belongs to this part below 2.04 only; LoadTable cuts it out of the earlier
  // part of the record for the older streams, so that it is not there twice.
  if (Version < TORVCurrency::FromScaled(20400)) Stream.WriteCurrency(Part.UserVersion);
  Stream.WriteBoolean(true);
  Stream.WriteInteger(Part.RowsetRowSize);
  Stream.WriteInteger(Part.IndexPageSize);
  Stream.WriteInteger(Part.BlobBlockSize);
  if (Version >= TORVCurrency::FromScaled(20000)) Stream.WriteInteger(Part.PublishBlockSize);
  Stream.WriteInteger(0);  // no constraints
  if (Version < TORVCurrency::FromScaled(10300)) Stream.WriteInteger(0);  // no triggers
  // The bound is strict: a stream of exactly 1.04 has no buffer maxima, and its table keeps the
  // defaults, while one of 1.99 has the first three.
  if (Version > TORVCurrency::FromScaled(10400))
    for (int32_t Index = 0; Index < 3; ++Index) Stream.WriteInteger(Part.MaxBuffers[Index]);
  if (Version >= TORVCurrency::FromScaled(20000)) {
    // The fourth maximum is written apart from the other three because it came with the publishing
    // fields, at 2.00 and not after 1.04.
    Stream.WriteInteger(Part.MaxBuffers[3]);
    Stream.WriteInteger(Part.PublishCompression);
    // The published flag, then 99 as the time of publishing, then a publish ID in the form of a
    // GUID in braces. The 2.03 case reads the flag and the 99 back.
    Stream.WriteBoolean(true);
    Stream.WriteLargeInt(99);
    Stream.WriteString(u"{00000000-0000-0000-0000-000000000001}");
  }
  // A type is written from 2.04 on; below that the loaded table answers 0 although Part holds 1.
  if (Version >= TORVCurrency::FromScaled(20400)) Stream.WriteInteger(Part.PublishType);
}

// Reloads a table "t" of the fixture's catalog from a record whose base
// part is Part, as a catalog of Version writes it.
TORVBaseTable* LoadTable(TCatalogFixture& Fixture, TORVCurrency Version, const TBasePart& Part) {
  // Streams before 2.00 name the owner by ID.
  TORVUser* Owner = test::NewUser(*Fixture.Config, u"owner");
  Owner->SetID(42);
  TORVBaseTable* Table = Fixture.NewKeyedTable(u"t", Owner);
  // Neither Save nor Load is given a version, so the catalog has to carry it before both calls.
  Fixture.Catalog->SetVersion(Version);
  const int32_t CharacterSet = Fixture.Config->GetCharacterSet();
  TORVMemoryStream Record(CharacterSet);
  // The qualified call switches virtual dispatch off: it saves the record as far as the virtual
  // table level and leaves out the base table's part, which WriteBasePart adds in the layout of
  // Version.
  Table->TORVVirtualTable::Save(Record, false);
  // The saved record holds some fields that older streams lack or keep elsewhere. They are cut out
  // of the raw bytes below, at offsets that depend on the layout each Save writes.
  TORVBytes Bytes = StreamBytes(Record);
  // Older still, the trigger count before the lock slot moves to the base
  // part.
  if (Version < TORVCurrency::FromScaled(10300)) Bytes.erase(Bytes.end() - 8, Bytes.end() - 4);
  if (Version < AttributesVersion) {
    // Older streams have no user version after the privileges (the base
    // part carries it) and no attributes after the object record.
    TORVMemoryStream Object(CharacterSet), Lockable(CharacterSet), Privileged(CharacterSet), Schema(CharacterSet);
    // The four ancestors are saved one by one just for their sizes. Each record begins with that
    // of its ancestor, so a size tells at which offset of Bytes that level ends.
    Table->TORVConfigObject::Save(Object, false);
    Table->TORVLockableConfigObject::Save(Lockable, false);
    Table->TORVPrivilegedConfigObject::Save(Privileged, false);
    Table->TORVPrivilegedSchemaObject::Save(Schema, false);
    // The later range is erased first. It holds the user version after the privileges; removing it
    // leaves the offsets of the attributes, which lie nearer the start, valid. In the other order
    // the second erase would hit the wrong bytes.
    Bytes.erase(Bytes.begin() + Privileged.GetSize(), Bytes.begin() + Schema.GetSize());
    Bytes.erase(Bytes.begin() + Object.GetSize(), Bytes.begin() + Lockable.GetSize());
  }
  TORVMemoryStream Stream(CharacterSet);
  Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  WriteBasePart(Stream, Version, Part);
  // Writing left the position at the end, so without this step Load would start where there is
  // nothing to read.
  Stream.SetPosition(0);
  Table->Load(Stream);
  // Checks the layout for every caller: a loader that takes one field too few for Version stops
  // before the end of the stream.
  EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());
  return Table;
}

// Each block takes a version next to a change of layout and checks a field on each side of it:
// what the stream holds must arrive, and what it lacks must keep its default. Part is the same
// throughout, so the version alone makes the difference.
TEST(BaseTable, StreamVersionsDecideWhichFieldsAreRead) {
  TBasePart Part;
  {
    TCatalogFixture Fixture(CharacterSetAnsi);
    // At 1.02 the base part still has its own trigger count, and the general record has none; a
    // wrong choice would shift the fields after it.
    TORVBaseTable* Table = LoadTable(Fixture, TORVCurrency::FromScaled(10200), Part);
    EXPECT_EQ(Table->GetUserVersion(), Part.UserVersion);
    EXPECT_EQ(Table->GetTriggers().GetCount(), 0);
  }
  {
    TCatalogFixture Fixture(CharacterSetAnsi);
    TORVBaseTable* Table = LoadTable(Fixture, TORVCurrency::FromScaled(10400), Part);
    EXPECT_EQ(Table->GetCheckSum(), 7u);
    EXPECT_EQ(Table->GetUserVersion(), Part.UserVersion);
    // Part holds 8192, 16384 and 8192, but a 1.04 stream does not contain them, so the defaults
    // remain.
    EXPECT_EQ(Table->GetMaxRowBufferSize(), 32768);
    EXPECT_EQ(Table->GetMaxIndexBufferSize(), 65536);
    EXPECT_EQ(Table->GetMaxBlobBufferSize(), 32768);
  }
  // At 1.99 the three maxima are read and publishing is not yet known, so the publish block size
  // falls back to the default of the catalog's character set, 512 or 1024, and not to the 256 in
  // Part.
  for (const int32_t CharacterSet : {CharacterSetAnsi, CharacterSetUnicode}) {
    TCatalogFixture Fixture(CharacterSet);
    TORVBaseTable* Table = LoadTable(Fixture, TORVCurrency::FromScaled(19900), Part);
    EXPECT_EQ(Table->GetMaxIndexBufferSize(), 16384);
    EXPECT_EQ(Table->GetPublishBlockSize(), GetDefaultPublishBlockSize(CharacterSet));
    EXPECT_EQ(Table->GetPublishType(), 0);
    EXPECT_FALSE(Table->GetIsPublished());
  }
  {
    TCatalogFixture Fixture;
    // At 2.03 the publishing fields are there while the user version is still in the base part, so
    // both groups must be read from one stream.
    TORVBaseTable* Table = LoadTable(Fixture, TORVCurrency::FromScaled(20300), Part);
    EXPECT_EQ(Table->GetUserVersion(), Part.UserVersion);
    EXPECT_EQ(Table->GetPublishBlockSize(), 256);
    EXPECT_EQ(Table->GetPublishCompression(), 3);
    EXPECT_TRUE(Table->GetIsPublished());
    EXPECT_EQ(Table->GetPublishedOn(), 99);
    EXPECT_EQ(Table->GetPublishType(), 0);
  }
  {
    TCatalogFixture Fixture;
    TORVBaseTable* Table = LoadTable(Fixture, TORVCurrency::FromScaled(20400), Part);
    EXPECT_EQ(Table->GetPublishType(), 1);
    EXPECT_EQ(Table->GetMaxPublishBufferSize(), 8192);
  }
}

TEST(BaseTable, SaveThenLoadKeepsEverySetting) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  Table->SetEncrypted(true);
  Table->SetIndexPageSize(8192);
  Table->SetBlobBlockSize(1024);
  Table->SetPublishBlockSize(2048);
  Table->SetMaxRowBufferSize(40000);
  Table->SetPublishCompression(6);
  Table->SetPublishType(1);
  Table->SetIsPublished(true);
  // Taken after the last setter, so that the stored checksum is that of the table as it is saved.
  Table->SetCheckSum();
  TORVMemoryStream Stream(CharacterSetAnsi);
  Table->Save(Stream, false);
  // The target is a complete table with a key of its own. That it ends with one constraint shows
  // that loading replaces the list and does not add to it.
  TORVBaseTable& Loaded = *Fixture.NewKeyedTable(u"copy");
  Stream.SetPosition(0);
  Loaded.Load(Stream);
  // Save and Load must agree on the length of the record too; a field written but not read would
  // leave bytes over.
  EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());
  EXPECT_TRUE(Loaded.GetEncrypted());
  EXPECT_EQ(Loaded.GetCheckSum(), Table->GetCheckSum());
  EXPECT_EQ(Loaded.GetIndexPageSize(), 8192);
  EXPECT_EQ(Loaded.GetBlobBlockSize(), 1024);
  EXPECT_EQ(Loaded.GetPublishBlockSize(), 2048);
  EXPECT_EQ(Loaded.GetMaxRowBufferSize(), 40000);
  EXPECT_EQ(Loaded.GetPublishCompression(), 6);
  EXPECT_EQ(Loaded.GetPublishType(), 1);
  EXPECT_EQ(Loaded.GetPublishID(), Table->GetPublishID());
  EXPECT_EQ(Loaded.GetPublishedOn(), Table->GetPublishedOn());
  EXPECT_EQ(Loaded.GetConstraints().GetCount(), 1);
}

// Buffer maxima and the publish type can change without a new checksum, whereas the publish
// compression is part of it. Moving a setting from one group to the other changes which edits a
// comparison of checksums notices.
TEST(BaseTable, ChecksumIgnoresBufferMaximaAndPublishingDetails) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  const uint32_t Before = Table->GetCRC32();
  Table->SetMaxRowBufferSize(50000);
  Table->SetMaxPublishBufferSize(50000);
  Table->SetPublishType(1);
  EXPECT_EQ(Table->GetCRC32(), Before);
  Table->SetPublishCompression(1);
  EXPECT_NE(Table->GetCRC32(), Before);
}

// Loaded values do not pass through the setters, which would round or lift them, so Validate is
// what reports them.
TEST(BaseTable, ValidationReportsLoadedValuesOutOfRange) {
  struct TCase {
    const char* Name;
    void (*Change)(TBasePart&);
    const char* Detail;
  };
  // Each value breaks one rule and keeps the others. 1000 is a multiple of 8 but below 1024, and
  // 4100 is above 1024 but not a multiple of 8; 32 and 100 do the same for the minimum of 64. An
  // index buffer of 4096 would do for rows but is below the 8192 that the index needs.
  const TCase Cases[] = {
      {"page below minimum", [](TBasePart& P) { P.IndexPageSize = 1000; },
       "(The index page size is below the minimum of 1024)"},
      {"page not a multiple", [](TBasePart& P) { P.IndexPageSize = 4100; },
       "(The index page size must be a multiple of 8)"},
      {"blob below minimum", [](TBasePart& P) { P.BlobBlockSize = 32; },
       "(The BLOB block size is below the minimum of 64)"},
      {"publish not a multiple", [](TBasePart& P) { P.PublishBlockSize = 100; },
       "(The published updates log block size must be a multiple of 8)"},
      {"row buffer", [](TBasePart& P) { P.MaxBuffers[0] = 100; }, "(The row buffer size is below the minimum of 4096)"},
      {"index buffer", [](TBasePart& P) { P.MaxBuffers[1] = 4096; },
       "(The index buffer size is below the minimum of 8192)"},
      {"compression", [](TBasePart& P) { P.PublishCompression = 10; }, "(The compression 10 is invalid)"},
      {"negative compression", [](TBasePart& P) { P.PublishCompression = -1; }, "(The compression -1 is invalid)"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCatalogFixture Fixture;
    TBasePart Part;
    // The change goes into the part before LoadTable writes it, so the bad value arrives by way of
    // the stream.
    Case.Change(Part);
    TORVBaseTable* Table = LoadTable(Fixture, EngineCatalogVersion, Part);
    const std::string Text = ErrorText([&] { Table->Validate(); });
    EXPECT_THAT(Text, HasSubstr("There is an error in the metadata for the table t"));
    EXPECT_THAT(Text, HasSubstr(Case.Detail));
  }
}

TEST(BaseTable, PublishingStampsTimeAndGuidAndUnpublishingClearsThem) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  Table->SetIsPublished(true);
  EXPECT_TRUE(Table->GetIsPublished());
  EXPECT_GT(Table->GetPublishedOn(), 0);
  // 36 characters of a GUID and the two braces.
  ASSERT_EQ(Table->GetPublishID().size(), 38u);
  EXPECT_EQ(Table->GetPublishID().front(), u'{');
  const TORVString First = Table->GetPublishID();
  // Publishing a table that is published already changes nothing; a new ID comes from
  // ResetPublishID alone, or from unpublishing and publishing again.
  Table->SetIsPublished(true);
  EXPECT_EQ(Table->GetPublishID(), First);
  Table->ResetPublishID();
  EXPECT_NE(Table->GetPublishID(), First);
  Table->SetIsPublished(false);
  EXPECT_EQ(Table->GetPublishedOn(), 0);
  EXPECT_TRUE(Table->GetPublishID().empty());
  // On an unpublished table the reset does nothing, so an ID that is not empty keeps going
  // together with the published state.
  Table->ResetPublishID();
  EXPECT_TRUE(Table->GetPublishID().empty());
}

TEST(BaseTable, TableWithoutDeclaredKeyGetsTheHiddenSystemKey) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  // Added after the key was made, and the key stays on column 0, "__RowID"; a user's column does
  // not move it.
  AddTestColumn(Table->GetColumns(), u"a", dtInteger);
  ASSERT_EQ(Table->GetConstraints().GetCount(), 1);
  TORVConstraint* Key = Table->GetConstraints().GetConstraint(0);
  EXPECT_EQ(Key->GetName(), u"__PrimaryKey");
  EXPECT_TRUE(Key->GetHidden());
  EXPECT_EQ(Key->GetConstraintType(), ctPrimaryKey);
  ASSERT_EQ(Key->GetConstraintColumns()->GetCount(), 1);
  // The comparison is between pointers: the key refers to the table's own column object, not to a
  // copy with the same name.
  EXPECT_EQ(Key->GetConstraintColumns()->GetConstraintColumn(0)->GetColumn(), Table->GetColumns().GetColumn(0));
  ASSERT_EQ(Table->GetIndexes().GetCount(), 1);
  TORVIndex* Index = Table->GetIndexes().GetIndex(0);
  EXPECT_EQ(Index->GetName(), u"__PrimaryKey");
  EXPECT_TRUE(Index->GetHidden());
  EXPECT_EQ(Index->GetIndexType(), itPrimaryKey);
  // Key and index are two objects with one name, linked here; removing the key below without the
  // alter flag takes both away.
  EXPECT_EQ(Key->GetEnforcingIndex(), Index);
  Table->Validate();

  // The hidden column and key exist in the table but are left out of its script. Running the
  // script therefore needs the creating side to add them again, as CheckForPrimaryKeyConstraint
  // does here.
  const std::string Create = Utf8(Table->GetCreateSQL(true, false, false));
  EXPECT_THAT(Create, HasSubstr("CREATE TABLE \"t\"\r\n("));
  EXPECT_THAT(Create, Not(HasSubstr("__RowID")));
  EXPECT_THAT(Create, Not(HasSubstr("__PrimaryKey")));
  EXPECT_THAT(Create, HasSubstr(")\r\nVERSION 1.00\r\nREADWRITE\r\nUNENCRYPTED\r\nINDEX PAGE SIZE 4096\r\n"
                                "BLOB BLOCK SIZE 512\r\nPUBLISH BLOCK SIZE 512\r\nPUBLISH COMPRESSION 0\r\n"
                                "MAX ROW BUFFER SIZE 32768\r\nMAX INDEX BUFFER SIZE 65536\r\n"
                                "MAX BLOB BUFFER SIZE 32768\r\nMAX PUBLISH BUFFER SIZE 32768"));

  // A declared key replaces it; dropping that key brings it back.
  EXPECT_TRUE(Table->RemoveSystemConstraint(false));
  EXPECT_EQ(Table->GetConstraints().GetCount(), 0);
  EXPECT_EQ(Table->GetIndexes().GetCount(), 0);
  // With no system key left there is nothing to remove, and the False result tells the caller so.
  EXPECT_FALSE(Table->RemoveSystemConstraint(false));
  // Called twice on purpose: the first call adds the missing key, the second finds it and adds
  // nothing, so the count is 1 and not 2.
  Table->CheckForPrimaryKeyConstraint();
  Table->CheckForPrimaryKeyConstraint();
  EXPECT_EQ(Table->GetConstraints().GetCount(), 1);
}

TEST(BaseTable, SystemKeyWhileAlteringLeavesTheIndexToTheRestructuring) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  // True marks an alteration in progress. The constraint goes and its index stays, whereas False
  // in the test before removed both.
  ASSERT_TRUE(Table->RemoveSystemConstraint(true));
  EXPECT_EQ(Table->GetIndexes().GetCount(), 1);
  Table->CreateSystemConstraint(true);
  EXPECT_EQ(Table->GetConstraints().GetCount(), 1);
  // Creating the key again while altering adds no second index; with one left from before, a count
  // of 2 would mean that it had been made twice.
  EXPECT_EQ(Table->GetIndexes().GetCount(), 1);
}

TEST(BaseTable, EncryptionChangeRebuildsEverythingAndNothingElse) {
  TCatalogFixture Fixture;
  TORVBaseTable* Old = Fixture.NewKeyedTable(u"old");
  TORVBaseTable* New = Fixture.NewKeyedTable(u"new");
  // The tables differ in name, which does not count as a change that needs a rebuild.
  EXPECT_TRUE(New->GetAlterState(Old).Empty());
  New->SetIndexPageSize(8192);
  // A new page size touches the indexes alone, so the rows are not marked for rebuilding.
  EXPECT_EQ(New->GetAlterState(Old), (TORVAlterStates{asRebuild, asRebuildIndexes, asRebuildAllIndexes}));
  New->SetBlobBlockSize(1024);
  New->SetPublishCompression(2);
  // The states of separate changes add up: the new block size and compression bring the rows and
  // the updates on top of the indexes that were marked before.
  EXPECT_EQ(New->GetAlterState(Old), (TORVAlterStates{asRebuild, asRebuildIndexes, asRebuildAllIndexes,
                                                      asRebuildRows, asRebuildUpdates}));
  New->SetEncrypted(true);
  // A change of encryption takes the place of the finer states: the set shrinks to asRebuild and
  // asRebuildAll, although the page size, block size and compression still differ.
  EXPECT_EQ(New->GetAlterState(Old), (TORVAlterStates{asRebuild, asRebuildAll}));
}

TEST(BaseTable, AlterTextNamesOnlyTheChangedSettings) {
  TCatalogFixture Fixture;
  TORVBaseTable* Old = Fixture.NewKeyedTable(u"old");
  TORVBaseTable* New = Fixture.NewKeyedTable(u"new");
  New->SetIndexPageSize(8192);
  New->SetDescription(u"");
  New->SetUserVersion(TORVCurrency::FromScaled(12500));
  // Old is compared with New, and the text is kept in Old, to be fetched by GetAlterSQL. Each call
  // replaces the text of the last one, as the empty result of the next shows.
  Old->BuildAlterSQL(1, New, u';');
  EXPECT_EQ(Utf8(Old->GetAlterSQL()), "ALTER TABLE \"old\"\r\nVERSION 1.25\r\nINDEX PAGE SIZE 8192;");
  // Compared with itself the table has no difference, so there is no statement at all, not even a
  // bare ALTER TABLE or the closing semicolon.
  Old->BuildAlterSQL(1, Old, u';');
  EXPECT_TRUE(Old->GetAlterSQL().empty());
  // The first argument chooses the kind of script: 1 alters and 2 drops. A drop needs no new
  // definition, hence the null, and its text comes without the semicolon that was passed.
  Old->BuildAlterSQL(2, nullptr, u';');
  EXPECT_EQ(Utf8(Old->GetAlterSQL()), "DROP TABLE \"old\"");
}

TEST(BaseTable, PageSizeGrowsInDefaultPageStepsToHoldAnIndexKey) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  // The three cases share one table, whose page size stays as the last case left it; the one that
  // makes the page grow therefore stands last.
  struct TCase {
    int32_t Length;
    int32_t PageSize;
  };
  // VARCHAR(n) keys take n + 3 bytes; four keys of KeySize + 10 and a
  // page header must fit.
  for (const TCase& Case : {TCase{20, 4096}, TCase{1000, 4096}, TCase{1024, 8192}}) {
    // The length goes into the name, because the columns stay in the shared table and must not
    // repeat a name.
    TORVColumn* Column =
        AddTestColumn(Table->GetColumns(), test::NumberedName(u"c", Case.Length), dtCharacter, stVarChar, Case.Length);
    // The index is never added to the table: CheckPageSize takes it as a candidate, and the
    // unique_ptr destroys it at the end of the pass.
    std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Table->GetIndexes().GetNewObject()));
    TORVIndexColumns& Keys = *Index->GetIndexColumns();
    std::unique_ptr<TORVIndexColumn> Key(static_cast<TORVIndexColumn*>(Keys.GetNewObject()));
    Key->SetSourceColumn(Column);
    Keys.Add(Key.get());
    Key.release();
    // For VARCHAR(1000) a key takes 1003 bytes, and four times 1013 is 4052, which leaves 44 of
    // 4096 for the header. For VARCHAR(1024) it takes 1027, and four times 1037 is 4148, too much
    // for 4096, so the page grows by one default step to 8192.
    Table->CheckPageSize(Index.get());
    EXPECT_EQ(Table->GetIndexPageSize(), Case.PageSize) << Case.Length;
  }
}

TEST(BaseTable, TemporaryTableNamesItselfSoUnlessItIsAMaintenanceCopy) {
  TCatalogFixture Fixture;
  // Made directly and not by a list, so it carries no flags but those set here.
  TORVBaseTable Table(Fixture.Config.get());
  Table.SetTemporaryForSession(true);
  EXPECT_EQ(Table.GetTypeName(), u"temporary table");
  Table.SetMaintenance(true);
  EXPECT_EQ(Table.GetTypeName(), u"table");
}

// The three flags a list passes to the members it makes.
struct TListFlags {
  bool SystemObject;
  bool Temporary;
  bool TemporaryForSession;
  // Compares all three flags, so one lost or added on the way down fails the check.
  bool operator==(const TListFlags&) const = default;
};

TListFlags FlagsOf(const TORVConfigObject& Object) {
  return {Object.GetSystemObject(), Object.GetTemporary(), Object.GetTemporaryForSession()};
}

// A table made by a list carries the list's flags, and so do every list it
// holds and every member those lists then make, its system column
// included; a clear flag is left clear all the way down.
TEST(BaseTables, ANewTableAndAllItHoldsTakeTheFlagsOfItsList) {
  const struct {
    const char* Kind;
    TListFlags Flags;
  } Cases[] = {
      {"plain", {false, false, false}},
      {"system", {true, false, false}},
      {"temporary", {false, true, false}},
      {"session temporary", {false, false, true}},
      {"system session temporary", {true, false, true}},
      {"all", {true, true, true}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Kind);
    TCatalogFixture Fixture;
    TORVBaseTables& Tables = Fixture.Catalog->GetDefaultSchema()->GetBaseTables();
    // The list gets its flags before it makes the table, because the table is expected to carry
    // them from the moment GetNewObject returns it.
    Tables.SetSystemObject(Case.Flags.SystemObject);
    Tables.SetTemporary(Case.Flags.Temporary);
    Tables.SetTemporaryForSession(Case.Flags.TemporaryForSession);
    // The table is not added to the list and stays owned here; its flags therefore come from being
    // made by the list, not from Add.
    std::unique_ptr<TORVBaseTable> Table(
        static_cast<TORVBaseTable*>(Tables.GetNewObject(Fixture.Config->GetSystemUser())));
    ASSERT_NE(Table, nullptr);
    Table->SetName(u"t");
    const std::pair<const char*, const TORVConfigObject*> Held[] = {
        {"table", Table.get()},
        {"columns", &Table->GetColumns()},
        {"indexes", &Table->GetIndexes()},
        {"triggers", &Table->GetTriggers()},
        {"constraints", &Table->GetConstraints()},
        {"privileges", &Table->GetPrivileges()},
    };
    // The lists inside the table are checked before they make anything, so a failure further down
    // can be told from one in the list itself.
    for (const auto& [Name, Object] : Held) EXPECT_EQ(FlagsOf(*Object), Case.Flags) << Name;

    Table->CreateSystemColumns();
    ASSERT_EQ(Table->GetColumns().GetCount(), 1);
    const TORVColumn& RowID = *Table->GetColumns().GetColumn(0);
    EXPECT_EQ(FlagsOf(RowID), Case.Flags);
    EXPECT_EQ(RowID.GetName(), u"__RowID");
    EXPECT_EQ(RowID.GetDataType(), dtInteger);
    EXPECT_EQ(RowID.GetSize(), 4);
    EXPECT_TRUE(RowID.GetHidden());
    // Shows the next step down: the index gets its flags from the table's index list, and its
    // column list gets them in turn.
    std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Table->GetIndexes().GetNewObject()));
    EXPECT_EQ(FlagsOf(*Index), Case.Flags);
    ASSERT_NE(Index->GetIndexColumns(), nullptr);
    EXPECT_EQ(FlagsOf(*Index->GetIndexColumns()), Case.Flags);
    std::unique_ptr<TORVConstraint> Constraint(
        static_cast<TORVConstraint*>(Table->GetConstraints().GetNewObject()));
    EXPECT_EQ(FlagsOf(*Constraint), Case.Flags);
    // No constraint type has been set, so a missing column list is accepted here, unlike for the
    // index above, where it ends the test.
    if (const TORVConstraintColumns* Columns = Constraint->GetConstraintColumns()) {
      EXPECT_EQ(FlagsOf(*Columns), Case.Flags);
    }
  }
}

// A member of List named Name, added.
template <typename TObject>
TObject* AddNamed(TORVConfigObjects& List, const TORVString& Name) {
  // The type of the new object is decided by the list, not by TObject: the static_cast does no
  // check, so TObject must match what List makes.
  std::unique_ptr<TObject> Object(static_cast<TObject*>(List.GetNewObject()));
  Object->SetName(Name);
  List.Add(Object.get());
  return Object.release();
}

// The error that adding a member of List named Name raises.
template <typename TObject>
std::string AddError(TORVConfigObjects& List, const TORVString& Name) {
  // The object stays with the unique_ptr throughout. Add is expected to refuse it, and it is
  // destroyed on return; should Add accept it, the list would be left with a dangling pointer.
  std::unique_ptr<TObject> Object(static_cast<TObject*>(List.GetNewObject()));
  Object->SetName(Name);
  return test::ErrorOf([&] { List.Add(Object.get()); });
}

TEST(TemporaryTables, ShareOneNameSpaceWithTablesViewsAndDerivedTables) {
  // Four names are placed, one in each list, and each later attempt uses a name that another list
  // or the same one holds. Capital letters show that case is ignored, and the message quotes the
  // name as first stored: adding "T" reports "t".
  TCatalogFixture Fixture;
  TORVSchema& Schema = *Fixture.Catalog->GetDefaultSchema();
  Fixture.NewKeyedTable(u"t");
  AddNamed<TORVView>(Schema.GetViews(), u"v");
  // A member of the temporary views is reported as a derived table, without a schema in the
  // message.
  AddNamed<TORVView>(Schema.GetTemporaryViews(), u"d");
  AddNamed<TORVBaseTable>(Schema.GetTemporaryTables(), u"s");
  struct TCase {
    TORVConfigObjects* List;
    const char16_t* Name;
    const char* Error;
  };
  const TCase Cases[] = {
      {&Schema.GetTemporaryTables(), u"T", "400 The table t already exists in the schema Default"},
      {&Schema.GetTemporaryTables(), u"V", "400 The view v already exists in the schema Default"},
      {&Schema.GetTemporaryTables(), u"d", "400 The derived table d already exists"},
      {&Schema.GetTemporaryTables(), u"S", "400 The temporary table s already exists in the schema Default"},
      {&Schema.GetBaseTables(), u"s", "400 The temporary table s already exists in the schema Default"},
      {&Schema.GetViews(), u"S", "400 The temporary table s already exists in the schema Default"},
      {&Schema.GetTemporaryViews(), u"s", "400 The temporary table s already exists in the schema Default"},
  };
  for (const TCase& Case : Cases) {
    // Picks the type that the list makes, since AddError casts without a check.
    const bool View = Case.List == &Schema.GetViews() || Case.List == &Schema.GetTemporaryViews();
    EXPECT_EQ(View ? AddError<TORVView>(*Case.List, Case.Name) : AddError<TORVBaseTable>(*Case.List, Case.Name),
              Case.Error)
        << Utf8(Case.List->GetTypeName()) << " " << Utf8(Case.Name);
  }
  // A refused name leaves the lists able to check again.
  EXPECT_NE(AddNamed<TORVBaseTable>(Schema.GetTemporaryTables(), u"u"), nullptr);
  // The count is 2, "s" and "u": none of the refused objects was left in the list.
  EXPECT_EQ(Schema.GetTemporaryTables().GetCount(), 2);
}

// The working copy the database manager makes of Table while it rebuilds
// it: same ID and name, temporary for the session.
TORVBaseTable* AddWorkingCopy(TORVSchema& Schema, TORVBaseTable* Table) {
  TORVTemporaryTables& Temporary = Schema.GetTemporaryTables();
  std::unique_ptr<TORVBaseTable> Copy(static_cast<TORVBaseTable*>(Temporary.GetNewObject()));
  // Copies the ID and the name along with the definition. The same ID is what lets the original
  // find its copy later.
  Copy->Assign(Table, true);
  // Must be set before Add: the copy has the name of a table in the schema, and an ordinary
  // temporary table of that name would be refused.
  Copy->SetMaintenance(true);
  Copy->SetTemporaryForSession(true);
  Temporary.Add(Copy.get());
  // Comes last, when the copy is in the list. From here on the table passes its dependency work to
  // the copy, and it raises an error when it finds none.
  Table->SetMaintaining(true);
  return Copy.release();
}

TEST(TemporaryTables, WorkingCopyKeepsItsTablesNameAndNothingMarksTheCatalogModified) {
  TCatalogFixture Fixture;
  TORVSchema& Schema = *Fixture.Catalog->GetDefaultSchema();
  TORVBaseTable* Table = Fixture.NewKeyedTable(u"t");
  const int32_t Listed = Schema.GetVirtualTables().GetCount();
  // Building the table has already touched the catalog, so the flag is cleared to let the checks
  // below see later changes only.
  Fixture.Catalog->SetModified(false);
  TORVBaseTable* Copy = AddWorkingCopy(Schema, Table);
  EXPECT_EQ(Copy->GetName(), u"t");
  EXPECT_EQ(Copy->GetID(), Table->GetID());
  TORVBaseTable* Scratch = AddNamed<TORVBaseTable>(Schema.GetTemporaryTables(), u"scratch");
  Scratch->SetDescription(u"never stored");
  Copy->SetIndexPageSize(8192);
  // Even marking the temporary list itself as modified does not reach the catalog.
  Schema.GetTemporaryTables().SetModified(true);
  EXPECT_FALSE(Fixture.Catalog->GetModified());
  // Only the schema's own tables and views are listed and counted there.
  EXPECT_EQ(Schema.GetVirtualTables().GetCount(), Listed);
  // Remove takes the table out of the list without destroying it, so the caller has to delete it.
  Schema.GetTemporaryTables().Remove(Scratch);
  delete Scratch;
  EXPECT_FALSE(Fixture.Catalog->GetModified());
  // An ordinary temporary table gets no exemption.
  EXPECT_EQ(AddError<TORVBaseTable>(Schema.GetTemporaryTables(), u"T"),
            "400 The table t already exists in the schema Default");
}

TEST(BaseTables, ResetPublishIDsGivesEveryPublishedTableANewID) {
  TCatalogFixture Fixture;
  TORVBaseTable* Published = Fixture.NewKeyedTable(u"p");
  TORVBaseTable* Unpublished = Fixture.NewKeyedTable(u"u");
  Published->SetIsPublished(true);
  const TORVString Before = Published->GetPublishID();
  const int64_t PublishedOn = Published->GetPublishedOn();
  // Cleared after publishing, so the last check shows that the reset marks the catalog by itself.
  Fixture.Catalog->SetModified(false);
  Fixture.Catalog->GetDefaultSchema()->GetBaseTables().ResetPublishIDs();
  EXPECT_EQ(Published->GetPublishID().size(), 38u);
  EXPECT_NE(Published->GetPublishID(), Before);
  // The reset renews the ID but keeps the time of publishing, which a repeated SetIsPublished
  // would be the wrong tool for.
  EXPECT_EQ(Published->GetPublishedOn(), PublishedOn);
  EXPECT_TRUE(Unpublished->GetPublishID().empty());
  EXPECT_TRUE(Fixture.Catalog->GetModified());
}

TEST(BaseTable, MaintainedTableForwardsDependencyWorkToItsWorkingCopy) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable(u"t");
  TORVColumn* Column = AddTestColumn(Table->GetColumns(), u"a", dtInteger);
  // Made before the working copy, so that the copy gets an index "ix" of its own, a second object
  // that the checks can tell from this one.
  TORVIndex* Own = test::AddTestIndex(Table, u"ix", itIndex, {u"a"});
  TORVBaseTable* Copy = AddWorkingCopy(*Fixture.Catalog->GetDefaultSchema(), Table);
  TORVIndex* Copied = static_cast<TORVIndex*>(Copy->GetIndexes().FindByName(u"ix", true));
  ASSERT_NE(Copied, Own);

  // Reads the dependents anew at each call, so it shows the state after the latest step.
  const auto Dependents = [Column] {
    std::vector<TORVConfigObject*> Objects;
    for (int32_t Index = 0; Index < Column->GetDependencies()->GetCount(); ++Index)
      Objects.push_back(Column->GetDependencies()->GetObjects(Index));
    return Objects;
  };
  Table->AddDependenciesToObject(Column);
  // The call is made on the table, yet the index recorded as a dependent is the copy's: during
  // maintenance the copy is the definition that will last.
  EXPECT_EQ(Dependents(), std::vector<TORVConfigObject*>{Copied});

  // The end of the maintenance brings the work back to the table.
  Table->ResetReferences();
  // The copy's index is still recorded from the first call. Without clearing the list, the second
  // result would hold both.
  Column->GetDependencies()->Clear();
  Table->AddDependenciesToObject(Column);
  EXPECT_EQ(Dependents(), std::vector<TORVConfigObject*>{Own});

  // Maintenance is switched on again by hand; the copy is still in the temporary list, so the
  // forwarding finds it.
  Table->SetMaintaining(true);
  Table->ResetDependenciesToObject(Column, 77);
  // The new column ID 77 must show in the copy's index, as the table's own is not the one being
  // worked on.
  EXPECT_EQ(Copied->GetIndexColumns()->GetIndexColumn(0)->GetSourceColumnID(), 77);

  // Without its copy the forwarding reports the copy missing.
  Fixture.Catalog->GetDefaultSchema()->GetTemporaryTables().Remove(Copy);
  // The table is still marked as maintained, but its copy is gone. The copy is looked up by ID, so
  // the message has the ID where a name would stand.
  delete Copy;
  EXPECT_EQ(test::ErrorOf([&] { Table->AddDependenciesToObject(Column); }),
            "401 The temporary table " + Utf8(IntToString(Table->GetID())) + " does not exist in the schema Default");
}

TEST(BaseTable, AlterDifferenceJoinsColumnClausesAndPutsANewIndexInItsOwnStatement) {
  TCatalogFixture Fixture;
  TORVBaseTable* Old = Fixture.NewKeyedTable(u"t");
  AddTestColumn(Old->GetColumns(), u"a", dtInteger);
  AddTestColumn(Old->GetColumns(), u"b", dtCharacter, stVarChar, 10);
  // The new definition is worked out on the table's working copy.
  TORVBaseTable* New = AddWorkingCopy(*Fixture.Catalog->GetDefaultSchema(), Old);
  static_cast<TORVColumn*>(New->GetColumns().FindByName(u"a", true))->SetDescription(u"counted");
  static_cast<TORVColumn*>(New->GetColumns().FindByName(u"b", true))->SetLength(20);
  test::AddTestIndex(New, u"ix", itIndex, {u"a"});
  Old->BuildAlterSQL(1, New, u';');
  // All column changes share one ALTER TABLE, joined by commas, and the index follows as a
  // statement of its own after a blank line. The script names "t" because the copy has the name of
  // its table. A changed column also states its description, even the empty one of "b".
  EXPECT_EQ(Utf8(Old->GetAlterSQL()),
            "ALTER TABLE \"t\"\r\n"
            "ALTER COLUMN \"a\" AS INTEGER DESCRIPTION 'counted',\r\n"
            "ALTER COLUMN \"b\" AS VARCHAR(20) DESCRIPTION '';\r\n\r\n"
            "CREATE INDEX \"ix\" ON \"t\" (\"a\");");
}

TEST(BaseTable, RestrictedPrivilegesOfASystemTableAreSelectOnly) {
  TCatalogFixture Fixture;
  TORVBaseTable* Table = Fixture.NewKeyedTable();
  TORVRole* Role = test::NewRole(*Fixture.Config, u"clerks");
  Table->GrantRestrictedPrivileges(Fixture.Config->GetSystemUser(), Role);
  // Receives a position from FindPrivilege; the tests here use the result alone.
  int32_t Index = 0;
  EXPECT_TRUE(Table->FindPrivilege(Role, PrivilegeDelete, Index));
  // The flag has to be set before granting, since it decides which privileges are given: an
  // ordinary table gives Delete among others, a system table Select but not Insert.
  TORVBaseTable System(Fixture.Config.get());
  System.SetSystemObject(true);
  System.GrantRestrictedPrivileges(Fixture.Config->GetSystemUser(), Role);
  EXPECT_TRUE(System.FindPrivilege(Role, PrivilegeSelect, Index));
  EXPECT_FALSE(System.FindPrivilege(Role, PrivilegeInsert, Index));
}

// Every information table builds from its description: "__RowID" and the
// system key first, then the described columns in order and the indexes.
TEST(InformationTables, EveryDescribedTableBuildsThroughDynamicCreation) {
  const std::vector<const TORVConfigObjectsClass*> Classes = {
      &AuthorizationsClass(), &UsersClass(),           &RolesClass(),
      &UserRolesClass(),      &DataTypesClass(),       &ODBCTypesClass(),
      &CollationsClass(),     &SelectedConfigObjectsClass(), &ConfigObjectsDifferenceClass(),
      &DependenciesClass(),   &BaseTablesClass(),      &TemporaryTablesClass(),
      &JobsClass(),           &StoresClass(),          &StorePrivilegesClass(),
      &StoreFilesClass(),     &LogEventsClass(),       &StatementsLoggedClass(),
      &FileIOStatisticsClass(), &SessionStatisticsClass(), &ServerStatisticsClass(),
      &BackupsClass(),        &UpdatesClass(),         &ServerSessionsClass(),
      &ServerSessionLocksClass(), &ModulesClass(),     &TextFiltersClass(),
      &WordGeneratorsClass(), &MigratorsClass(),       &MigratorParamsClass(),
      &MigratorTablesClass(), &MigratorViewsClass(),   &MigratorFunctionsClass(),
      &MigratorProceduresClass(), &IndexesClass(),     &IndexColumnsClass(),
      &ODBCStatisticsClass(), &ConstraintsClass(),     &ConstraintColumnsClass(),
      &ODBCPrimaryKeysClass(), &ODBCForeignKeysClass(), &TriggersClass(),
      &TriggerColumnsClass(), &ODBCTablesClass(),      &TablePrivilegesClass(),
      &ODBCTablePrivilegesClass(), &TableColumnsClass(), &ODBCColumnsClass(),
      &ODBCSpecialColumnsClass(), &ODBCColumnPrivilegesClass(), &SchemasClass(),
      &ProceduresClass(),     &FunctionsClass(),       &ProcedureParamsClass(),
      &FunctionParamsClass(), &ODBCProceduresClass(),  &ODBCProcedureColumnsClass(),
      &ViewsClass(),          &TemporaryViewsClass(),  &SchemaObjectsClass(),
      &SchemaDifferenceClass(), &ViewColumnsClass(),
      &ViewIndexesClass(),    &ViewIndexColumnsClass(), &ViewPrivilegesClass(),
      &ProcedurePrivilegesClass(), &FunctionPrivilegesClass(), &DatabasesClass(),
      &DatabasePrivilegesClass()};
  // The positions the session's row loaders write to, where they are fixed.
  const std::map<TORVString, std::vector<TORVString>> ExpectedColumns = {
      {u"Tables",
       {u"Name", u"Description", u"Attributes", u"Version", u"ReadOnly", u"Encrypted", u"RowSize", u"IndexPageSize",
        u"BlobBlockSize", u"PublishBlockSize", u"PublishCompression", u"MaxRowBufferSize", u"MaxIndexBufferSize",
        u"MaxBlobBufferSize", u"MaxPublishBufferSize", u"Published", u"PublishedOn", u"PublishID", u"PublishType",
        u"DefaultsEnabled", u"GeneratedEnabled", u"CreateSQL", u"DropSQL"}},
      {u"TemporaryTables",
       {u"Name", u"Description", u"Attributes", u"Version", u"ReadOnly", u"Encrypted", u"RowSize", u"IndexPageSize",
        u"BlobBlockSize", u"MaxRowBufferSize", u"MaxIndexBufferSize", u"MaxBlobBufferSize"}},
      {u"TableColumns",
       {u"TableName", u"Name", u"Description", u"Type", u"Collation", u"Length", u"Precision", u"Scale",
        u"BlobCompression", u"Nullable", u"ErrorCode", u"ErrorMessage", u"Generated", u"GeneratedWhen",
        u"GenerateExpr", u"Identity", u"IdentitySeed", u"IdentityIncrement", u"Computed", u"ComputeExpr",
        u"DefaultExpr", u"OrdinalPos", u"CreateSQL", u"DropSQL"}},
      {u"SQLColumns",
       {u"TABLE_CAT", u"TABLE_SCHEM", u"TABLE_NAME", u"COLUMN_NAME", u"DATA_TYPE", u"TYPE_NAME", u"COLUMN_SIZE",
        u"BUFFER_LENGTH", u"DECIMAL_DIGITS", u"NUM_PREC_RADIX", u"NULLABLE", u"REMARKS", u"COLUMN_DEF",
        u"SQL_DATA_TYPE", u"SQL_DATETIME_SUB", u"CHAR_OCTET_LENGTH", u"ORDINAL_POSITION", u"IS_NULLABLE",
        u"COLLATION", u"BLOB_COMPRESSION", u"GENERATED", u"GENERATED_WHEN", u"GENERATE_EXPR", u"IDENTITY",
        u"IDENTITY_SEED", u"IDENTITY_INCREMENT", u"COMPUTED", u"COMPUTE_EXPR", u"ORIGIN"}},
      {u"SQLSpecialColumns",
       {u"SCOPE", u"COLUMN_NAME", u"DATA_TYPE", u"TYPE_NAME", u"COLUMN_SIZE", u"BUFFER_LENGTH", u"DECIMAL_DIGITS",
        u"PSEUDO_COLUMN"}},
      {u"SQLColumnPrivileges",
       {u"TABLE_CAT", u"TABLE_SCHEM", u"TABLE_NAME", u"COLUMN_NAME", u"GRANTOR", u"GRANTEE", u"PRIVILEGE",
        u"IS_GRANTABLE"}},
      {u"Schema", {u"Name", u"Description"}},
      {u"Functions",
       {u"Name", u"Description", u"Attributes", u"Version", u"Implementation", u"Definition", u"ModuleName",
        u"NumParams", u"Type", u"Collation", u"Length", u"Precision", u"Scale", u"CreateSQL", u"DropSQL"}},
      {u"FunctionParams",
       {u"FunctionName", u"Name", u"Description", u"Mode", u"Type", u"Collation", u"Length", u"Precision", u"Scale",
        u"OrdinalPos"}},
      {u"SQLProcedures",
       {u"PROCEDURE_CAT", u"PROCEDURE_SCHEM", u"PROCEDURE_NAME", u"NUM_INPUT_PARAMS", u"NUM_OUTPUT_PARAMS",
        u"NUM_RESULT_SETS", u"REMARKS", u"PROCEDURE_TYPE", u"IMPLEMENTATION", u"DEFINITION", u"MODULE_NAME"}},
      {u"SQLProcedureColumns",
       {u"PROCEDURE_CAT", u"PROCEDURE_SCHEM", u"PROCEDURE_NAME", u"COLUMN_NAME", u"COLUMN_TYPE", u"DATA_TYPE",
        u"TYPE_NAME", u"COLUMN_SIZE", u"BUFFER_LENGTH", u"DECIMAL_DIGITS", u"NUM_PREC_RADIX", u"NULLABLE",
        u"REMARKS", u"COLUMN_DEF", u"SQL_DATA_TYPE", u"SQL_DATETIME_SUB", u"CHAR_OCTET_LENGTH", u"ORDINAL_POSITION",
        u"IS_NULLABLE", u"COLLATION"}},
  };
  // Whole layouts ("Name Type(Length).Scale ci" per column, the indexes
  // after the bar) where a family shares another's form: every privileges
  // table has the one form, and a view's index columns that of a table's.
  // Data types: 1 VarChar, 3/150 CLOB, 4 Boolean, 6 Integer.
  const char* PrivilegesLayout =
      "Name 1(80) ci, Privilege 1(15) ci, GrantedTo 1(80) ci, Grantor 1(80) ci | Name(1) GrantedTo(3)";
  // The number after a name in the index part is a position counted from 1, because column 0 is
  // "__RowID": GrantedTo(3) is the third described column. Tables without an entry are compared
  // with their own description only.
  const std::map<TORVString, std::string> ExpectedLayouts = {
      {u"ViewColumns",
       "ViewName 1(80) ci, Name 1(80) ci, Origin 1(240) ci, Type 1(30) ci, Collation 1(80) ci, Length 6, Precision "
       "6, Scale 6, OrdinalPos 6 | ViewName(1) Name(2)"},
      {u"ViewIndexes",
       "ViewName 1(80) ci, Name 1(80) ci, Description 3/150, Type 1(15) ci, CreateSQL 3/150 ci, DropSQL 3/150 ci | "
       "ViewName(1) Name(2)"},
      {u"ViewIndexColumns",
       "ViewName 1(80) ci, IndexName 1(80) ci, ColumnName 1(80) ci, Descending 4, Collation 1(80) ci, OrdinalPos 6 "
       "| ViewName(1) IndexName(2) ColumnName(3)"},
      {u"IndexColumns",
       "TableName 1(80) ci, IndexName 1(80) ci, ColumnName 1(80) ci, Descending 4, Collation 1(80) ci, OrdinalPos "
       "6 | TableName(1) IndexName(2) ColumnName(3)"},
      {u"TablePrivileges", PrivilegesLayout},
      {u"ViewPrivileges", PrivilegesLayout},
      {u"ProcedurePrivileges", PrivilegesLayout},
      {u"FunctionPrivileges", PrivilegesLayout},
      {u"DatabasePrivileges", PrivilegesLayout},
      {u"StorePrivileges", PrivilegesLayout},
  };
  // Both character sets are built, because the BLOB block size checked at the end depends on them;
  // layouts and names must be the same for both.
  for (const int32_t CharacterSet : {CharacterSetAnsi, CharacterSetUnicode}) {
    TCatalogFixture Fixture(CharacterSet);
    TORVBaseTables& Tables = Fixture.Catalog->GetInformationSchema()->GetBaseTables();
    for (const TORVConfigObjectsClass* Class : Classes) {
      SCOPED_TRACE(Utf8(Class->TableName));
      std::unique_ptr<TORVBaseTable> Made(static_cast<TORVBaseTable*>(Tables.GetNewObject()));
      Made->SetName(Class->TableName);
      Made->SetInternalName(Class->TableName);
      Made->SetReadOnly(true);
      Made->SetDynamicCreation(true);
      // The load class carries the description that CheckDynamicCreation reads, so it is set
      // before that call.
      Made->SetTableLoadClass(Class);
      Tables.Add(Made.get());
      TORVBaseTable* Table = Made.release();
      Table->CheckDynamicCreation();

      const TORVTableDescription& Description = *Class->Description;
      TORVColumns& Columns = Table->GetColumns();
      // One more than described, for "__RowID" at position 0. An ASSERT, since the loop below
      // would otherwise ask for columns that are not there.
      ASSERT_EQ(Columns.GetCount(), static_cast<int32_t>(Description.Columns.size()) + 1);
      EXPECT_EQ(Columns.GetColumn(0)->GetName(), u"__RowID");
      EXPECT_TRUE(Columns.GetColumn(0)->GetHidden());
      for (size_t Index = 0; Index < Description.Columns.size(); ++Index) {
        const TORVTableColumnDef& Def = Description.Columns[Index];
        TORVColumn* Column = Columns.GetColumn(static_cast<int32_t>(Index) + 1);
        EXPECT_EQ(Column->GetName(), Def.Name);
        EXPECT_EQ(Column->GetDataType(), Def.DataType);
        // A length is compared for character columns alone, and below a scale only where the
        // description gives one; for the others the description has nothing to compare.
        if (Def.DataType == dtCharacter) {
          EXPECT_EQ(Column->GetLength(), Def.Length);
        }
        if (Def.Scale != 0) {
          EXPECT_EQ(Column->GetScale(), Def.Scale);
        }
        EXPECT_EQ(GetLocaleFlag(Column->GetCollation(), CollationCaseInsensitiveBit), Def.IgnoreCase);
      }
      // Again one more, for the system key's index, which stands before the described ones.
      ASSERT_EQ(Table->GetIndexes().GetCount(), static_cast<int32_t>(Description.Indexes.size()) + 1);
      EXPECT_EQ(Table->GetIndexes().GetIndex(0)->GetName(), u"__PrimaryKey");
      for (size_t Index = 0; Index < Description.Indexes.size(); ++Index) {
        TORVIndex* Built = Table->GetIndexes().GetIndex(static_cast<int32_t>(Index) + 1);
        EXPECT_EQ(Built->GetName(), Description.Indexes[Index].Name);
        EXPECT_EQ(Built->GetIndexType(), itIndex);
        ASSERT_EQ(Built->GetIndexColumns()->GetCount(),
                  static_cast<int32_t>(Description.Indexes[Index].Positions.size()));
        // Positions can be used as they are, without adding 1, because they already count
        // "__RowID" as 0.
        for (size_t Key = 0; Key < Description.Indexes[Index].Positions.size(); ++Key)
          EXPECT_EQ(Built->GetIndexColumns()->GetIndexColumn(static_cast<int32_t>(Key))->GetSourceColumn(),
                    Columns.GetColumn(Description.Indexes[Index].Positions[Key]));
      }
      const auto Layout = ExpectedLayouts.find(Class->TableName);
      if (Layout != ExpectedLayouts.end()) {
        EXPECT_EQ(test::Layout(Description), Layout->second);
      }
      const auto Expected = ExpectedColumns.find(Class->TableName);
      if (Expected != ExpectedColumns.end()) {
        ASSERT_EQ(Columns.GetCount(), static_cast<int32_t>(Expected->second.size()) + 1);
        for (size_t Index = 0; Index < Expected->second.size(); ++Index)
          EXPECT_EQ(Columns.GetColumn(static_cast<int32_t>(Index) + 1)->GetName(), Expected->second[Index]);
      }
      // These tables get the smallest sizes in place of the defaults: the block size is the
      // minimum of the character set, and the maxima are the floors of 4096 and 8192 to which the
      // setters lift smaller values.
      EXPECT_EQ(Table->GetBlobBlockSize(), GetMinBlockSize(CharacterSet));
      EXPECT_EQ(Table->GetMaxRowBufferSize(), 4096);
      EXPECT_EQ(Table->GetMaxIndexBufferSize(), 8192);
      EXPECT_EQ(Table->GetMaxBlobBufferSize(), 4096);
      int32_t Position = 0;
      // Select for the public role is part of the building, so a new information table needs no
      // separate grant.
      EXPECT_TRUE(Table->FindPrivilege(Fixture.Config->GetPublicRole(), PrivilegeSelect, Position));
      // Built once: a second use changes nothing.
      Table->CheckDynamicCreation();
      EXPECT_EQ(Columns.GetCount(), static_cast<int32_t>(Description.Columns.size()) + 1);
    }
  }
}

// A foreign key of From on its "__RowID" that references To.
TORVConstraint* AddForeignKey(TORVBaseTable* From, TORVBaseTable* To, const TORVString& Name) {
  TORVConstraints& Constraints = From->GetConstraints();
  std::unique_ptr<TORVConstraint> Key(static_cast<TORVConstraint*>(Constraints.GetNewObject()));
  Key->SetName(Name);
  Key->SetConstraintType(ctForeignKey);
  TORVConstraintColumns& Columns = *Key->GetConstraintColumns();
  std::unique_ptr<TORVConstraintColumn> Column(static_cast<TORVConstraintColumn*>(Columns.GetNewObject()));
  // Column 0 exists in every table made by NewKeyedTable, so the tests can link such tables
  // without adding columns.
  Column->SetColumn(From->GetColumns().GetColumn(0));
  Columns.Add(Column.get());
  Column.release();
  Constraints.Add(Key.get());
  TORVConstraint* Added = Key.release();
  // A target table is set but no target columns, which is why the script of such a key ends in
  // empty parentheses after the table's name.
  Added->SetTargetTable(To);
  return Added;
}

TEST(ReferencedTables, EqualStampsPlaceATableAfterTheTablesItReferences) {
  TCatalogFixture Fixture;
  TORVBaseTable* Parent = Fixture.NewKeyedTable(u"parent");
  TORVBaseTable* Child = Fixture.NewKeyedTable(u"child");
  TORVBaseTable* Grandchild = Fixture.NewKeyedTable(u"grandchild");
  TORVBaseTable* Loose = Fixture.NewKeyedTable(u"loose");
  AddForeignKey(Child, Parent, u"toparent");
  AddForeignKey(Grandchild, Child, u"tochild");
  // The dependency goes through a table between: the grandchild references the child, and the
  // child references the parent.
  EXPECT_TRUE(Grandchild->DependsUponTable(Parent));
  EXPECT_FALSE(Parent->DependsUponTable(Grandchild));
  // 1 places the first table after the second and -1 before it; 0 means that neither depends on
  // the other.
  EXPECT_EQ(ReferencedTableCompareTimeStamp(Child, Parent), 1);
  EXPECT_EQ(ReferencedTableCompareTimeStamp(Parent, Child), -1);
  EXPECT_EQ(ReferencedTableCompareTimeStamp(Loose, Parent), 0);
  TORVReferencedTables List;
  // Added in an order that is wrong for the keys, so the sort has to move them. The place of the
  // loose table is not checked, since nothing fixes it.
  for (TORVBaseTable* Table : {Grandchild, Loose, Child, Parent}) List.Add(Table);
  List.SortByTimeStamp();
  std::vector<TORVBaseTable*> Order;
  for (int32_t Index = 0; Index < List.GetCount(); ++Index) Order.push_back(List.GetTable(Index));
  const auto At = [&Order](TORVBaseTable* Table) { return std::find(Order.begin(), Order.end(), Table) - Order.begin(); };
  EXPECT_LT(At(Parent), At(Child));
  EXPECT_LT(At(Child), At(Grandchild));
  // A later stamp goes last whatever it references.
  Parent->SetBatchTimeStamp(10);
  List.SortByTimeStamp();
  EXPECT_EQ(List.GetTable(3), Parent);
}

// Tables a and b whose foreign keys "tob" and "toa" reference each other,
// and a table c.
struct TMutualKeysFixture : TCatalogFixture {
  // The body runs after the members below are initialized, so both tables exist when the keys are
  // added. NewKeyedTable can be used in those initializers because the base class is complete by
  // then.
  TMutualKeysFixture() {
    AddForeignKey(A, B, u"tob");
    AddForeignKey(B, A, u"toa");
  }
  TORVBaseTable* A = NewKeyedTable(u"a");
  TORVBaseTable* B = NewKeyedTable(u"b");
  TORVBaseTable* C = NewKeyedTable(u"c");
};

TEST(ReferencedTables, KeysReferencingEachOtherEndTheDependencyWalk) {
  TMutualKeysFixture Fixture;
  EXPECT_TRUE(Fixture.A->DependsUponTable(Fixture.B));
  // The harder case: C is never met, so the walk goes from A to B and back to A, and must notice
  // the repeat to end with False instead of running on.
  EXPECT_FALSE(Fixture.A->DependsUponTable(Fixture.C));
}

TEST(BaseTable, MutualForeignKeysAreAddedAfterBothTablesAndDroppedBeforeEither) {
  TMutualKeysFixture Fixture;
  TORVBaseTable* A = Fixture.A;
  TORVBaseTable* B = Fixture.B;
  TORVBaseTable* C = Fixture.C;
  // C references A but nothing references C, so this key is not part of a cycle.
  AddForeignKey(C, A, u"fromc");
  // A script creates both tables without their keys, then adds them.
  for (TORVBaseTable* Table : {A, B})
    EXPECT_THAT(Utf8(Table->GetCreateSQL(false, false, false)), Not(HasSubstr("FOREIGN KEY")));
  // The key is held back from CREATE TABLE because "b" may not exist yet when "a" is created, and
  // the other way round; a separate ALTER after both has no such problem.
  EXPECT_EQ(Utf8(A->GetPostCreateSQL()),
            "ALTER TABLE \"a\"\r\nADD CONSTRAINT \"tob\" FOREIGN KEY (\"__RowID\") REFERENCES \"b\" ()\r\n"
            "   ON UPDATE NO ACTION ON DELETE NO ACTION");
  EXPECT_THAT(Utf8(B->GetPostCreateSQL()), HasSubstr("ALTER TABLE \"b\"\r\nADD CONSTRAINT \"toa\" FOREIGN KEY"));
  // Each key must go before a table is dropped, as otherwise whichever table is dropped first
  // would still be referenced by the other.
  EXPECT_EQ(Utf8(A->GetPreDropSQL()), "ALTER TABLE \"a\"\r\nDROP CONSTRAINT \"tob\"");
  EXPECT_EQ(Utf8(B->GetPreDropSQL()), "ALTER TABLE \"b\"\r\nDROP CONSTRAINT \"toa\"");
  // A key that nothing references back stays in its table's CREATE.
  EXPECT_THAT(Utf8(C->GetCreateSQL(true, false, false)), HasSubstr("CONSTRAINT \"fromc\" FOREIGN KEY"));
  EXPECT_EQ(C->GetPostCreateSQL(), u"");
  EXPECT_EQ(C->GetPreDropSQL(), u"");
}

TEST(ReferencedTables, ConstraintTablesAreBuiltOnceUntilReset) {
  TCatalogFixture Fixture;
  TORVBaseTable* Parent = Fixture.NewKeyedTable(u"parent");
  TORVBaseTable* Other = Fixture.NewKeyedTable(u"other");
  TORVBaseTable* Child = Fixture.NewKeyedTable(u"child");
  // The slots run against the order of creation and of the keys, so the final order can come only
  // from sorting by slot.
  Parent->SetLockSlot(2);
  Other->SetLockSlot(1);
  AddForeignKey(Child, Parent, u"toparent");
  EXPECT_FALSE(Child->GetHasConstraintTables());
  Child->SetupConstraintTables();
  ASSERT_EQ(Child->GetConstraintTables().GetCount(), 1);
  AddForeignKey(Child, Other, u"toother");
  AddForeignKey(Child, Parent, u"again");
  // The list was built above, so this call leaves it alone: the count stays 1 although two keys
  // have been added since. Code that changes foreign keys has to call ResetConstraintTables first.
  Child->SetupConstraintTables();
  EXPECT_EQ(Child->GetConstraintTables().GetCount(), 1);
  Child->ResetConstraintTables();
  EXPECT_FALSE(Child->GetHasConstraintTables());
  Child->SetupConstraintTables();
  // Three keys lead to two tables: the parent is referenced twice and listed once, after the table
  // with the lower lock slot.
  ASSERT_EQ(Child->GetConstraintTables().GetCount(), 2);
  EXPECT_EQ(Child->GetConstraintTables().GetTable(0), Other);
  EXPECT_EQ(Child->GetConstraintTables().GetTable(1), Parent);
}

TEST(ReferencedTables, RemoveDuplicatesAfterSortingKeepsOneOfEach) {
  TCatalogFixture Fixture;
  TORVBaseTable* A = Fixture.NewKeyedTable(u"a");
  TORVBaseTable* B = Fixture.NewKeyedTable(u"b");
  A->SetLockSlot(2);
  B->SetLockSlot(1);
  TORVReferencedTables List;
  for (TORVBaseTable* Table : {A, B, A, B, A}) List.Add(Table);
  // Sorting brings equal entries together before duplicates are removed: A, B, A, B, A with slots
  // 2 and 1 becomes B, B, A, A, A, and then B, A.
  List.SortByLockSlot();
  List.RemoveDuplicates();
  ASSERT_EQ(List.GetCount(), 2);
  EXPECT_EQ(List.GetTable(0), B);
  EXPECT_EQ(List.GetTable(1), A);
  // The list holds references and does not adopt the tables: A still has the schema's table list
  // as its parent after being added and removed here.
  EXPECT_EQ(A->GetParent(), &Fixture.Catalog->GetDefaultSchema()->GetBaseTables());
}

}  // namespace
}  // namespace orv
