/*
 * Checks the behaviour that tables share as virtual tables: stream layouts by catalog version,
 * checksums, maintenance mode, lock slots and the building of information tables. The fixture
 * creates a configuration and a catalog on top of it, and the helpers put tables, indexes and
 * triggers straight into that catalog. The catalog's version selects the stream layout, so a test
 * must set it before it saves or loads. Calls qualified with a class name run the Save or Load of
 * that one level, which lets a test examine a part of the stream apart from what derived classes
 * add.
 */
#include "catalog/orvtable.h"

#include <gtest/gtest.h>

#include <memory>

#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "catalog/orvtrigger.h"
#include "core/orvenv.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

class VirtualTableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = test::NewRoot(CharacterSetUnicode);
    Catalog = std::make_unique<TORVCatalog>(Config.get());
    // Starts each test with the current stream layout; the tests for older layouts lower the
    // version themselves.
    Catalog->SetVersion(EngineCatalogVersion);
  }
  void TearDown() override {
    // The catalog was given a plain pointer to the configuration, so it has to go first.
    Catalog.reset();
    Config.reset();
  }

  // t (__RowID, a INTEGER) with a normal index on a.
  TORVBaseTable* NewIndexedTable(const TORVString& Name) {
    TORVBaseTable* Table = test::NewTable(*Catalog, Name);
    TORVColumn* A = AddTestColumn(Table->GetColumns(), u"a", dtInteger);
    AddIndex(*Table, u"ia", itIndex, A);
    return Table;
  }

  // Builds an index with a single key column and returns it, so that a test can go on changing it
  // after the table has it. The key column is attached before the index joins the table, so the
  // table never holds an index without a key.
  static TORVIndex* AddIndex(TORVVirtualTable& Table, const TORVString& Name, int32_t IndexType, TORVColumn* Column) {
    std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Table.GetIndexes().GetNewObject()));
    Index->SetName(Name);
    Index->SetIndexType(IndexType);
    std::unique_ptr<TORVIndexColumn> Key(static_cast<TORVIndexColumn*>(Index->GetIndexColumns()->GetNewObject()));
    Key->SetSourceColumn(Column);
    Index->GetIndexColumns()->Add(Key.release());
    Table.GetIndexes().Add(Index.get());
    return Index.release();
  }

  static void AddTrigger(TORVVirtualTable& Table, const TORVString& Name) {
    std::unique_ptr<TORVTrigger> Trigger(static_cast<TORVTrigger*>(Table.GetTriggers().GetNewObject()));
    Trigger->SetName(Name);
    Trigger->SetActionTime(taAfter);
    Trigger->SetActionType(tyInsert);
    // The name is repeated inside the definition in double quotes: audit gives TRIGGER "audit", a
    // line break, then BEGIN END.
    Trigger->GetDefinition()->SetExpression(u"TRIGGER \"" + Name + u"\"\r\nBEGIN END");
    Table.GetTriggers().Add(Trigger.get());
    Trigger.release();
  }

  std::unique_ptr<TORVConfig> Config;
  std::unique_ptr<TORVCatalog> Catalog;
};

TEST_F(VirtualTableFixture, NewTableHasUserVersionOneAndNoLockSlot) {
  TORVBaseTable* Table = test::NewTable(*Catalog, u"t");
  EXPECT_EQ(Table->GetUserVersion(), TORVCurrency::FromInt(1));
  // Slot 0 means that no slot has been assigned yet; real slots start at 1.
  EXPECT_EQ(Table->GetLockSlot(), 0);
  EXPECT_EQ(Table->GetSchema(), Catalog->GetDefaultSchema());
  EXPECT_EQ(Table->GetLockSpaceKind(), lkTable);
}

TEST_F(VirtualTableFixture, StreamRoundTripsColumnsIndexesAndLockSlotButNoRunTimeFlags) {
  TORVBaseTable* Table = NewIndexedTable(u"t");
  Table->SetLockSlot(7);
  // Scaled values have four decimals, so 12500 is 1.25. A fraction shows that the stream keeps
  // more than the whole number.
  Table->SetUserVersion(TORVCurrency::FromScaled(12500));
  // Both flags are set before Save, so finding them false on the loaded table proves that the
  // stream does not carry them.
  Table->SetMaintaining(true);
  Table->SetCached(true);
  TORVMemoryStream Stream(CharacterSetUnicode);
  Table->Save(Stream, false);

  TORVBaseTable* Loaded = test::NewTable(*Catalog, u"u");
  Stream.SetPosition(0);
  Loaded->Load(Stream);
  // Ending exactly at the size shows that Load and Save agree on the layout.
  EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());
  EXPECT_EQ(Loaded->GetLockSlot(), 7);
  EXPECT_EQ(Loaded->GetUserVersion(), TORVCurrency::FromScaled(12500));
  ASSERT_EQ(Loaded->GetIndexes().GetCount(), 1);
  // The loaded index has to find its source column again, here by way of the table that was loaded
  // with it.
  EXPECT_EQ(Loaded->GetIndexes().GetIndex(0)->GetIndexColumns()->GetIndexColumn(0)->GetSourceColumn()->GetName(), u"a");
  EXPECT_FALSE(Loaded->GetMaintaining());
  EXPECT_FALSE(Loaded->GetCached());
  // Maintaining and Cached differ between the two tables at this point, so Compare does not take
  // them into account.
  EXPECT_TRUE(Loaded->Compare(Table, true));
}

TEST_F(VirtualTableFixture, TriggersAreReadAtThisLevelOnlyAfter102) {
  TORVUser* Owner = test::NewUser(*Config, u"owner");
  TORVBaseTable* Source = NewIndexedTable(u"t");
  AddTrigger(*Source, u"audit");
  Source->SetLockSlot(5);

  // A 1.02 stream: the object header, the owner by ID, no grants, columns,
  // indexes and the lock slot; its base table keeps the triggers elsewhere.
  Catalog->SetVersion(TORVCurrency::FromScaled(10200));
  TORVMemoryStream Old(CharacterSetUnicode);
  // The qualified call writes the object header alone. The lines after it must follow the order in
  // which Load reads the fields: owner, number of grants, columns, indexes, lock slot.
  Source->TORVConfigObject::Save(Old, false);
  Old.WriteInteger(Owner->GetID());
  Old.WriteInteger(0);
  Source->GetColumns().Save(Old, false);
  Source->GetIndexes().Save(Old, false);
  Old.WriteInteger(5);
  TORVBaseTable* FromOld = test::NewTable(*Catalog, u"u");
  Old.SetPosition(0);
  FromOld->TORVVirtualTable::Load(Old);
  EXPECT_EQ(Old.GetPosition(), Old.GetSize());
  EXPECT_EQ(FromOld->GetOwner(), Owner);
  EXPECT_EQ(FromOld->GetIndexes().GetCount(), 1);
  // The source has a trigger, but none was written. If Load looked for triggers at this version,
  // it would take the lock slot's bytes for them, and the slot and end position checks would fail.
  EXPECT_EQ(FromOld->GetTriggers().GetCount(), 0);
  EXPECT_EQ(FromOld->GetLockSlot(), 5);

  // Later streams carry them between the indexes and the lock slot.
  Catalog->SetVersion(EngineCatalogVersion);
  // Saved and loaded under the same version, since the layout depends on it on both sides.
  TORVMemoryStream Current(CharacterSetUnicode);
  Source->TORVVirtualTable::Save(Current, false);
  TORVBaseTable* FromCurrent = test::NewTable(*Catalog, u"v");
  Current.SetPosition(0);
  FromCurrent->TORVVirtualTable::Load(Current);
  EXPECT_EQ(Current.GetPosition(), Current.GetSize());
  ASSERT_EQ(FromCurrent->GetTriggers().GetCount(), 1);
  EXPECT_EQ(FromCurrent->GetTriggers().GetTrigger(0)->GetName(), u"audit");
  EXPECT_EQ(FromCurrent->GetLockSlot(), 5);
}

TEST_F(VirtualTableFixture, ChecksumLeavesOutTriggersAndTheLockSlot) {
  TORVBaseTable* Table = NewIndexedTable(u"t");
  const uint32_t Before = Table->GetCRC32();
  Table->SetLockSlot(12);
  EXPECT_EQ(Table->GetCRC32(), Before);
  AddTrigger(*Table, u"audit");
  EXPECT_EQ(Table->GetCRC32(), Before);
  // Renaming an index must change the checksum. Without this check, the equalities above would
  // also hold for a checksum that ignored the indexes altogether.
  Table->GetIndexes().GetIndex(0)->SetName(u"other");
  EXPECT_NE(Table->GetCRC32(), Before);
}

TEST_F(VirtualTableFixture, MaintenanceCopyChecksumsLikeTheTableWithoutItsWorkingIndexes) {
  TORVBaseTable* Table = NewIndexedTable(u"t");
  TORVBaseTable* Copy = NewIndexedTable(u"t2");
  // Built as t2 because t already exists in the catalog, then renamed so that both tables have the
  // same name when their checksums are compared.
  Copy->SetName(u"t");
  Copy->SetMaintenance(true);
  // Column 0 is __RowID, so object 1 is the column a.
  TORVIndex* Working = AddIndex(*Copy, u"work", itIndex, static_cast<TORVColumn*>(Copy->GetColumns().GetObjects(1)));
  // The system flag is what marks the index as a working one that the maintenance checksum skips.
  Working->SetSystemObject(true);
  EXPECT_EQ(Copy->GetCRC32(), Table->GetCRC32());
  // A key index whose constraint the copy no longer has is left out too.
  TORVIndex* Key = AddIndex(*Copy, u"key", itUnique, static_cast<TORVColumn*>(Copy->GetColumns().GetObjects(1)));
  // A newly issued ID belongs to no constraint, so the lookup finds nothing. In maintenance mode
  // that gives null instead of an error.
  Key->SetOwnerConstraintID(Catalog->GetNextID());
  EXPECT_EQ(Key->GetOwnerConstraint(), nullptr);
  EXPECT_EQ(Copy->GetCRC32(), Table->GetCRC32());
  // Outside maintenance the missing constraint is an error, and the key
  // index counts.
  Copy->SetMaintenance(false);
  // The lookup above already ran once and found nothing. Resetting the references makes the next
  // call search again, now under the stricter rule.
  Key->ResetReferences();
  EXPECT_NE(test::ErrorOf([&] { Key->GetOwnerConstraint(); }), "no error");
  // ID 0 stands for no owner constraint, so the index can take part in the checksum without the
  // failing lookup.
  Key->SetOwnerConstraintID(0);
  EXPECT_NE(Copy->GetCRC32(), Table->GetCRC32());
}

TEST_F(VirtualTableFixture, MaintenanceCopyNameIsNotValidated) {
  TORVBaseTable* Table = test::NewTable(*Catalog, u"t");
  EXPECT_TRUE(Table->GetNameValidation());
  Table->SetMaintenance(true);
  EXPECT_FALSE(Table->GetNameValidation());
}

TEST_F(VirtualTableFixture, UserVersionIsWrittenAlwaysButReadOnlyFrom204On) {
  // 20300 is version 2.03 and 20400 is 2.04, the last value before the change and the first one
  // after it.
  for (int64_t Version : {20300, 20400}) {
    Catalog->SetVersion(TORVCurrency::FromScaled(Version));
    TORVBaseTable* Table = test::NewTable(*Catalog, test::NumberedName(u"t", Version));
    // Has to differ from 1, the value a new table starts with, or a skipped read could not be told
    // from a successful one.
    Table->SetUserVersion(TORVCurrency::FromInt(3));
    TORVMemoryStream Stream(CharacterSetUnicode);
    Table->TORVPrivilegedSchemaObject::Save(Stream, false);
    Stream.SetPosition(0);
    TORVBaseTable* Loaded = test::NewTable(*Catalog, test::NumberedName(u"u", Version));
    Loaded->TORVPrivilegedSchemaObject::Load(Stream);
    // Older base tables carry the version in their own part of the stream.
    EXPECT_EQ(Loaded->GetUserVersion(), TORVCurrency::FromInt(Version < 20400 ? 1 : 3));
    // Below 2.04 the saved user version stays unread in the stream, so the position stops short of
    // the end and only the newer layout can be checked for it.
    if (Version >= 20400) {
      EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());
    }
  }
}

TEST_F(VirtualTableFixture, SystemColumnsPutTheRowIDFirst) {
  TORVBaseTables& Tables = Catalog->GetDefaultSchema()->GetBaseTables();
  // Never added to the schema's list, so the unique_ptr stays its owner and frees it when the test
  // ends.
  std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject()));
  Table->SetName(u"t");
  Table->CreateSystemColumns();
  // The hidden row ID takes position 0, which is why the first declared column is found at
  // position 1 throughout these tests.
  ASSERT_EQ(Table->GetColumns().GetCount(), 1);
  EXPECT_EQ(Table->GetColumns().GetColumn(0)->GetName(), u"__RowID");
  EXPECT_EQ(Table->GetColumns().GetColumn(0)->GetDataType(), dtInteger);
  EXPECT_TRUE(Table->GetColumns().GetColumn(0)->GetHidden());
}

TEST_F(VirtualTableFixture, NewLockSlotIsTheLowestFreeOneOfTheDefaultSchema) {
  // Slots 1, 2 and 4 are taken, so the lowest free one is 3 and not 5.
  for (int32_t Slot : {1, 2, 4}) test::NewTable(*Catalog, test::NumberedName(u"t", Slot))->SetLockSlot(Slot);
  EXPECT_EQ(Catalog->GetNewVirtualTableLockSlot(), 3);
  TORVSchema* Schema = Catalog->GetDefaultSchema();
  // Views fill 3 and 5 to 4096 while the tables still hold 1, 2 and 4. Views and tables draw on
  // the same slots, so all 4096 are now in use and the result is 0, meaning that none is free.
  for (int32_t Slot = 3; Slot <= 4096; ++Slot) {
    if (Slot == 4) continue;
    std::unique_ptr<TORVView> View(static_cast<TORVView*>(Schema->GetViews().GetNewObject()));
    View->SetName(test::NumberedName(u"v", Slot));
    View->SetLockSlot(Slot);
    Schema->GetViews().Add(View.release());
  }
  EXPECT_EQ(Catalog->GetNewVirtualTableLockSlot(), 0);
}

TEST_F(VirtualTableFixture, VirtualTableListSortsByLockSlotAndOwnsNothing) {
  // The list only refers to the tables. It goes out of scope before TearDown, and the catalog must
  // still find its tables intact then.
  TORVVirtualTables List;
  TORVBaseTable* A = test::NewTable(*Catalog, u"a");
  TORVBaseTable* B = test::NewTable(*Catalog, u"b");
  A->SetLockSlot(9);
  B->SetLockSlot(2);
  List.Add(A);
  List.Add(B);
  List.SortByLockSlot();
  EXPECT_EQ(List.GetVirtualTable(0), B);
  EXPECT_EQ(List.GetVirtualTable(1), A);
  EXPECT_EQ(List.MaximumObjectsAllowed(), 4096);
  // A now stands second in this list, yet its position is still 0, the place it has as the first
  // table created in the schema. Adding to and sorting this list leave an object's own position
  // alone.
  EXPECT_EQ(A->GetPosition(), 0);
}

TEST_F(VirtualTableFixture, InformationTablesTakeTheCommonForm) {
  TORVBaseTable* Table = test::NewTable(*Catalog, u"Indexes");
  // Fills the table with columns, indexes and buffer sizes from the class's description; the table
  // itself supplies just the name.
  BuildInformationTable(*Table, *IndexesClass().Description);
  EXPECT_EQ(Table->GetBlobBlockSize(), 128);
  EXPECT_EQ(Table->GetMaxRowBufferSize(), 4096);
  EXPECT_EQ(Table->GetMaxIndexBufferSize(), 8192);
  EXPECT_EQ(Table->GetMaxBlobBufferSize(), 4096);
  TORVColumns& Columns = Table->GetColumns();
  ASSERT_EQ(Columns.GetCount(), 11);
  EXPECT_EQ(Columns.GetColumn(1)->GetName(), u"TableName");
  EXPECT_EQ(Columns.GetColumn(1)->GetLength(), 80);
  // Name columns compare without regard to case, while the large text column below keeps a
  // case-sensitive collation.
  EXPECT_TRUE(GetLocaleFlag(Columns.GetColumn(1)->GetCollation(), CollationCaseInsensitiveBit));
  EXPECT_EQ(Columns.GetColumn(3)->GetDataType(), dtLargeObject);
  EXPECT_EQ(Columns.GetColumn(3)->GetSubType(), stClob);
  EXPECT_FALSE(GetLocaleFlag(Columns.GetColumn(3)->GetCollation(), CollationCaseInsensitiveBit));
  EXPECT_EQ(Columns.GetColumn(6)->GetDataType(), dtInteger);
  TORVIndexes& Indexes = Table->GetIndexes();
  ASSERT_EQ(Indexes.GetCount(), 3);
  EXPECT_EQ(Indexes.GetIndex(2)->GetName(), u"Type");
  EXPECT_EQ(Indexes.GetIndex(2)->GetIndexType(), itIndex);
  // One column stands before the described ones, so TableName is at 1 and the Type index points at
  // column 4.
  EXPECT_EQ(Indexes.GetIndex(2)->GetIndexColumns()->GetIndexColumn(0)->GetSourceColumn(), Columns.GetColumn(4));

  TORVBaseTable* Statistics = test::NewTable(*Catalog, u"SQLStatistics");
  BuildInformationTable(*Statistics, *ODBCStatisticsClass().Description);
  // Index 0 is a compound key of five columns. Their order decides how the rows are sorted, so
  // both the first and the last are checked.
  TORVIndexColumns& Odbc = *Statistics->GetIndexes().GetIndex(0)->GetIndexColumns();
  ASSERT_EQ(Odbc.GetCount(), 5);
  EXPECT_EQ(Odbc.GetIndexColumn(0)->GetName(), u"NON_UNIQUE");
  EXPECT_EQ(Odbc.GetIndexColumn(4)->GetName(), u"ORDINAL_POSITION");
  EXPECT_EQ(Statistics->GetColumns().GetColumn(10)->GetSubType(), stChar);

  // The ODBC tables' index orders by the table type first.
  TORVBaseTable* Tables = test::NewTable(*Catalog, u"SQLTables");
  BuildInformationTable(*Tables, *ODBCTablesClass().Description);
  EXPECT_EQ(Tables->GetColumns().GetColumn(4)->GetName(), u"TABLE_TYPE");
  EXPECT_EQ(Tables->GetColumns().GetColumn(6)->GetScale(), 2);
  // TABLE_TYPE is column 4 of the table but comes first in the key, so key columns follow the
  // index description and not the column order.
  EXPECT_EQ(Tables->GetIndexes().GetIndex(0)->GetIndexColumns()->GetIndexColumn(0)->GetName(), u"TABLE_TYPE");
}

}  // namespace
}  // namespace orv
