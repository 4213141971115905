/*
 * Drives the common cursor logic through a fake cursor that the tests fill with columns, rows and
 * indexes. The active index is the centre of it: it decides which columns form keys and bookmarks,
 * and much of what a test reads follows from choosing it first. Rows are read by moving the cursor
 * to a position and copying the current row into one made by CreateRow. Positions start at 0,
 * whereas row numbers start at 1. The hidden row ID is the first table column but has no cursor
 * column, so alpha is table column 1 and cursor column 0. The binary records of rows and columns
 * are checked byte by byte and then with damaged content.
 */
#include "catalog/orvcursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/orverror.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvrowlocks.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {


// An index of Cursor over the columns named, made as a cursor implementation
// describes its table's indexes.
TORVIndex* AddIndex(TORVCursor& Cursor, const TORVString& Name, int32_t IndexType,
                    std::initializer_list<const char16_t*> ColumnNames, bool CaseInsensitive = false) {
  std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Cursor.GetIndexes()->GetNewObject()));
  Index->SetName(Name);
  Index->SetIndexType(IndexType);
  for (const char16_t* ColumnName : ColumnNames) {
    TORVIndexColumns& Keys = *Index->GetIndexColumns();
    std::unique_ptr<TORVIndexColumn> Key(static_cast<TORVIndexColumn*>(Keys.GetNewObject()));
    // A key refers to the cursor's own column instance, so the columns have to exist before an
    // index is described.
    Key->SetSourceColumn(static_cast<TORVColumn*>(Cursor.GetColumns()->FindByName(ColumnName, true)));
    // The flag is added to the collation the key already has, so the rest of the collation stays
    // as it was.
    if (CaseInsensitive) Key->SetCollation(Key->GetCollation() | CollationCaseInsensitiveFlag);
    Keys.Add(Key.release());
  }
  // The index gets its keys before it joins the cursor's list, and the unique_ptr lets go only
  // after the list has taken it. The pointer returned is borrowed.
  Cursor.GetIndexes()->Add(Index.get());
  return Index.release();
}

// A cursor of customers: the row ID, a name, a city and a number, with
// three rows.
class CursorTest : public ::testing::Test {
 protected:
  // The row ID, a name, a city and a number.
  static void AddCustomerColumns(TFakeCursor& Target) {
    // The last argument numbers the columns from 1, so beta, at position 2, is number 3. The
    // cursor column record below ends with that number.
    TORVColumns& Columns = *Target.GetColumns();
    AddTestColumn(Columns, u"__RowID", dtInteger, 0, 0, 1)->SetHidden(true);
    AddTestColumn(Columns, u"alpha", dtCharacter, stVarChar, 10, 2);
    AddTestColumn(Columns, u"beta", dtCharacter, stVarChar, 10, 3);
    AddTestColumn(Columns, u"gamma", dtInteger, 0, 0, 4);
    // Mapping makes the cursor columns from the table columns, so it must come after the last one
    // has been added.
    Target.MapDefaultTableColumns();
  }

  void SetUp() override {
    AddCustomerColumns(Cursor);
    const char16_t* Names[] = {u"ann", u"bob", u"cy"};
    for (int32_t Index = 0; Index < 3; ++Index) {
      // The values follow the table columns, with the row ID at 0. The row at position 1, for
      // example, has number 2 and holds 2, bob, Paris and 20.
      auto Row = Cursor.CreateRow(true);
      Row->SetNumber(Index + 1);
      Row->GetValues()->GetItems(0)->SetAsInteger(Index + 1);
      Row->GetValues()->GetItems(1)->SetAsString(Names[Index]);
      Row->GetValues()->GetItems(2)->SetAsString(u"Paris");
      Row->GetValues()->GetItems(3)->SetAsInteger(10 * (Index + 1));
      Cursor.AppendRow(*Row);
    }
  }

  TFakeCursor Cursor{CharacterSetAnsi};
};

TEST(CursorRow, RecordOfOneIntegerRow) {
  TFakeCursor Cursor(CharacterSetAnsi);
  AddTestColumn(*Cursor.GetColumns(), u"ID", dtInteger, 0, 0, 1);
  auto Row = Cursor.CreateRow(true);
  Row->SetNumber(7);
  Row->SetVersion(1);
  Row->GetValues()->GetItems(0)->SetAsInteger(5);
  TORVMemoryStream Record(CharacterSetAnsi);
  Row->Save(Record);
  // The record is 22 bytes, low byte first: a header of 17, with the number 7 in its first four
  // bytes and the version 1 from offset 5, then the column's slot, a byte 1 and the value 5 in
  // four bytes.
  EXPECT_EQ(StreamBytes(Record), (TORVBytes{0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00}));
  auto Copy = Cursor.CreateRow(true);
  Record.SetPosition(0);
  Copy->Load(Record);
  EXPECT_TRUE(Copy->Compare(*Row));
  // The values are still equal, so the status alone is enough to make two rows differ.
  Copy->SetStatus(2);
  EXPECT_FALSE(Copy->Compare(*Row));
}

TEST(CursorRow, RecordCarriesModifiedFlagsAndLargeObjects) {
  TFakeCursor Cursor(CharacterSetAnsi);
  AddTestColumn(*Cursor.GetColumns(), u"ID", dtInteger, 0, 0, 1);
  AddTestColumn(*Cursor.GetColumns(), u"Notes", dtLargeObject, stBlob, 0, 2);
  auto Row = Cursor.CreateRow(true);
  Row->SetNumber(3);
  Row->GetValues()->GetItems(1)->SetAsBytes({0xAA, 0xBB});
  TORVMemoryStream Record(CharacterSetAnsi);
  // The two arguments add the modified flags and the large objects after the slots. Load must be
  // given the same pair, or it would misread what follows the slots.
  Row->Save(Record, true, true);
  // Header 17, slots 5 + 9, flags 2, count 4, entry 4 + 4 + 2.
  ASSERT_EQ(Record.GetSize(), 17 + 14 + 2 + 4 + 10);
  // The flags start at 17 + 14 = 31, one byte per column; only Notes was set, so they are 0 and 1.
  EXPECT_EQ(BufferSlice(Record, 31, 2), (TORVBytes{0x00, 0x01}));
  // The large objects start at 33 with their count, 1. The entry follows: column position 1 at 37,
  // size 2 at 41, and the two data bytes at 45.
  EXPECT_EQ(BufferSlice(Record, 33, 14), (TORVBytes{1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}));

  auto Copy = Cursor.CreateRow(true);
  Record.SetPosition(0);
  Copy->Load(Record, true, true);
  EXPECT_EQ(Copy->GetNumber(), 3);
  EXPECT_TRUE(Copy->GetValues()->GetRowValue(1)->GetModified());
  EXPECT_EQ(Copy->GetValues()->GetItems(1)->GetAsBytes(), (TORVBytes{0xAA, 0xBB}));

  // An entry that names a column without a large object is refused and the
  // row keeps what it held.
  Record.GetMemory()[37] = 0x00;  // the entry's column position becomes 0
  // Column 0 is the integer ID, which cannot take a large object.
  Record.SetPosition(0);
  auto Other = Cursor.CreateRow(true);
  Other->SetNumber(9);
  EXPECT_THROW(Other->Load(Record, true, true), EORVException);
  // The header with number 3 comes before the bad entry, so Load must not store anything in the
  // row until the whole record has proved good.
  EXPECT_EQ(Other->GetNumber(), 9);
  // A size beyond the record is refused too.
  Record.GetMemory()[37] = 0x01;
  Record.GetMemory()[41] = 0x7F;
  Record.SetPosition(0);
  EXPECT_THROW(Other->Load(Record, true, true), EORVException);
}

TEST_F(CursorTest, EmptyIndexNameChoosesThePrimaryKeyElseThePlainIndex) {
  AddIndex(Cursor, u"ByText", itTextIndex, {u"beta"});
  AddIndex(Cursor, u"ByAlpha", itIndex, {u"alpha"});
  // The empty name passes over the text index at 0 and takes the plain one at 1. Without a primary
  // key the bookmark relies on the row ID.
  Cursor.SetActiveIndexName(u"");
  EXPECT_EQ(Cursor.GetActiveIndex(), 1);
  EXPECT_EQ(Cursor.GetActiveIndexName(), u"ByAlpha");
  EXPECT_TRUE(Cursor.GetBookmarkRowID());
  AddIndex(Cursor, u"PK", itPrimaryKey, {u"gamma"});
  // Index names are found whatever their case, and a text index can be chosen when it is named.
  Cursor.SetActiveIndexName(u"bytext");
  EXPECT_EQ(Cursor.GetActiveIndex(), 0);
  // The primary key is last in the list and still wins over the plain index before it. Its column
  // gamma now identifies a row, so the row ID is no longer needed for the bookmark.
  Cursor.SetActiveIndexName(u"");
  EXPECT_EQ(Cursor.GetActiveIndex(), 2);
  EXPECT_FALSE(Cursor.GetBookmarkRowID());
  ASSERT_EQ(Cursor.GetBookmarkColumns()->GetCount(), 1);
  EXPECT_EQ(Cursor.GetBookmarkColumns()->GetIndexColumn(0)->GetSourceColumn()->GetName(), u"gamma");
  // A name that is not found raises before anything changes, so the index chosen earlier stays
  // active.
  EXPECT_EQ(test::ErrorOf([&] { Cursor.SetActiveIndexName(u"Nope"); }), "401 The index Nope does not exist");
  EXPECT_EQ(Cursor.GetActiveIndex(), 2);
  // The current index, -1 and the count change nothing.
  for (const int32_t Value : {2, -1, 3}) {
    Cursor.SetActiveIndex(Value);
    EXPECT_EQ(Cursor.GetActiveIndexName(), u"PK");
  }
}

TEST_F(CursorTest, ColumnsForNamesIgnoreLeadingBlanks) {
  // The names are separated by semicolons, and the result keeps their order. The blank before beta
  // is not part of its name.
  auto Columns = Cursor.GetColumnsForNames(u"alpha; beta;gamma");
  ASSERT_EQ(Columns->GetCount(), 3);
  EXPECT_EQ(Columns->GetCursorColumn(1)->GetName(), u"beta");
  // Gamma is the third cursor column but table column 3, as the hidden row ID takes position 0.
  EXPECT_EQ(Columns->GetCursorColumn(2)->GetSourceColumn(), Cursor.GetColumns()->GetColumn(3));
  // The hidden row ID has no cursor column.
  EXPECT_EQ(Cursor.GetCursorColumns()->GetCount(), 3);
  // An unknown name raises; the partial list is freed (the sanitizer would
  // report a leak).
  EXPECT_EQ(test::ErrorOf([&] { Cursor.GetColumnsForNames(u"alpha;delta"); }), "401 The column delta does not exist");
  // Names given as a list are treated alike, leading blank included.
  EXPECT_EQ(Cursor.GetColumnsForNames(std::vector<TORVString>{u" gamma"})->GetCount(), 1);
}

TEST_F(CursorTest, KeysAndBookmarksFollowTheActiveIndex) {
  AddIndex(Cursor, u"Three", itIndex, {u"alpha", u"beta", u"gamma"});
  auto Row = Cursor.CreateRow(true);
  Cursor.MoveTo(1);
  Cursor.InternalGetCurrentRow(*Row);
  Cursor.PopulateKey(*Row, 1);
  EXPECT_EQ(Row->GetKeyValues()->GetCount(), 0);  // no active index yet
  Cursor.SetActiveIndex(0);
  // The number is how many of the index's columns to take, from the first. The key holds the row's
  // own value objects and not copies: item 1 is alpha, after the row ID.
  Cursor.PopulateKey(*Row, 1);
  ASSERT_EQ(Row->GetKeyValues()->GetCount(), 1);
  EXPECT_EQ(Row->GetKeyValues()->GetItems(0), Row->GetValues()->GetItems(1));
  // -1 takes all columns of the index, and a number above the index's three, like 9, is cut down
  // to three.
  Cursor.PopulateKey(*Row, -1);
  EXPECT_EQ(Row->GetKeyValues()->GetCount(), 3);
  Cursor.PopulateKey(*Row, 9);
  EXPECT_EQ(Row->GetKeyValues()->GetCount(), 3);
  // The key also carries the row ID, which is 2 for the row at position 1.
  EXPECT_EQ(Row->GetKeyValues()->GetRowID(), 2);
  Row->ResetBookmarkValues();
  ASSERT_EQ(Row->GetBookmarkValues()->GetCount(), 3);
  EXPECT_EQ(Row->GetBookmarkValues()->GetItems(2)->GetAsInteger(), 20);
  // A bookmark held apart: one own value per key column, typed like it.
  TORVContainedBookmarkValues Bookmark(&Cursor);
  ASSERT_EQ(Bookmark.GetCount(), 3);
  EXPECT_EQ(Bookmark.GetItems(0)->GetDataType(), dtCharacter);
  EXPECT_EQ(Bookmark.GetItems(2)->GetDataType(), dtInteger);
  // Assign brings over the values and the row ID, so the bookmark can be read apart from the row.
  Bookmark.Assign(*Row->GetBookmarkValues());
  EXPECT_EQ(Bookmark.GetItems(0)->GetAsString(), u"bob");
  EXPECT_EQ(Bookmark.GetRowID(), 2);
  // The full key ends with the integer gamma and gives 0. With two columns the key ends with beta,
  // whose value Paris has five characters.
  EXPECT_EQ(Cursor.GetPartialLength(*Row->GetKeyValues()), 0);
  Cursor.PopulateKey(*Row, 2);
  EXPECT_EQ(Cursor.GetPartialLength(*Row->GetKeyValues()), 5);
}

TEST_F(CursorTest, IndexForColumnsSkipsTextAndOtherCaseIndexes) {
  AddIndex(Cursor, u"Text", itTextIndex, {u"alpha"}, true);
  AddIndex(Cursor, u"Sensitive", itIndex, {u"alpha", u"beta"});
  AddIndex(Cursor, u"Insensitive", itUnique, {u"alpha", u"beta"}, true);
  AddIndex(Cursor, u"Short", itIndex, {u"gamma"});
  auto Columns = Cursor.GetColumnsForNames(u"alpha;beta");
  // Both indexes cover alpha and beta, so only the wanted case handling decides. The text index is
  // first in the list and matches in case, but is passed over.
  EXPECT_EQ(Cursor.GetIndexForColumns(*Columns, true)->GetName(), u"Insensitive");
  EXPECT_EQ(Cursor.GetIndexForColumns(*Columns, false)->GetName(), u"Sensitive");
  auto Gamma = Cursor.GetColumnsForNames(u"gamma;alpha");
  // Short has gamma but not alpha, and an index that covers only part of the wanted columns is no
  // match.
  EXPECT_EQ(Cursor.GetIndexForColumns(*Gamma, false), nullptr);
  Cursor.SetActiveIndex(2);
  // The way back: index 2 is Insensitive, whose columns come back as cursor columns in key order.
  auto ForIndex = Cursor.GetColumnsForActiveIndex();
  ASSERT_EQ(ForIndex->GetCount(), 2);
  EXPECT_EQ(ForIndex->GetCursorColumn(1)->GetName(), u"beta");
}

TEST_F(CursorTest, FilteredPositionMovesToAnAcceptedRow) {
  auto FilterRow = Cursor.CreateRow(true);
  // The cursor puts the row under test into FilterRow before it calls the handler, which reads it
  // there. The row must therefore live as long as the filter is in use.
  Cursor.SetFilterRow(FilterRow.get());
  // Only the row at position 1, whose gamma is 20, is turned away.
  Cursor.SetOnFilterRow([&](bool& Accept) { Accept = FilterRow->GetValues()->GetItems(3)->GetAsInteger() != 20; });
  Cursor.MoveTo(0);
  // True means that the current row was accepted and the cursor has not moved.
  EXPECT_TRUE(Cursor.ValidateFilteredPosition(1));
  EXPECT_EQ(Cursor.GetPositionIndex(), 0);
  Cursor.MoveTo(1);
  // False reports that the position had to change. From position 1, the argument 1 goes forward to
  // 2, and the argument 2 below goes back to 0.
  EXPECT_FALSE(Cursor.ValidateFilteredPosition(1));
  EXPECT_EQ(Cursor.GetPositionIndex(), 2);
  Cursor.MoveTo(1);
  EXPECT_FALSE(Cursor.ValidateFilteredPosition(2));
  EXPECT_EQ(Cursor.GetPositionIndex(), 0);
  // A handler that leaves Accept alone accepts.
  Cursor.SetOnFilterRow([](bool&) {});
  Cursor.MoveTo(1);
  EXPECT_TRUE(Cursor.ValidateFilteredPosition(1));
}

TEST_F(CursorTest, CloneIsReadyToInsertAsACopy) {
  Cursor.MoveTo(2);
  auto Clone = Cursor.CreateRow(true);
  Cursor.CloneCurrentRow(*Clone);
  // What identifies the stored row is cleared: number, update counter and row ID. The data, such
  // as cy, is kept.
  EXPECT_EQ(Clone->GetNumber(), 0);
  EXPECT_EQ(Clone->GetUpdateCounter(), 0);
  EXPECT_EQ(Clone->GetValues()->GetItems(0)->GetAsInteger(), 0);
  EXPECT_EQ(Clone->GetValues()->GetItems(1)->GetAsString(), u"cy");
  // A new row has to be written in full, so every value counts as modified, including the hidden
  // row ID.
  for (int32_t Index = 0; Index < Clone->GetValues()->GetCount(); ++Index)
    EXPECT_TRUE(Clone->GetValues()->GetRowValue(Index)->GetModified()) << Index;
}

TEST_F(CursorTest, RowValuesAreValidatedAgainstTheCurrentRow) {
  auto Columns = Cursor.GetColumnsForNames(u"beta;alpha");
  // The values follow the order of the column list, not of the table: item 0 is beta, item 1 is
  // alpha.
  TORVContainedCursorColumnValues Values(Columns.get());
  Values.GetItems(0)->SetAsString(u"PARIS");
  Values.GetItems(1)->SetAsString(u"bo");
  Cursor.MoveTo(1);
  Cursor.ValidatePosition();
  // The current row holds bob and Paris. Without a partial length, bo does not equal bob. With
  // length 2 only the first two characters of the last column count, and the row matches as long
  // as case is ignored; otherwise PARIS fails against Paris.
  EXPECT_FALSE(Cursor.ValidateRowValues(*Columns, Values, 0, true));
  EXPECT_TRUE(Cursor.ValidateRowValues(*Columns, Values, 2, true));
  EXPECT_FALSE(Cursor.ValidateRowValues(*Columns, Values, 2, false));
}

TEST_F(CursorTest, LocksUpdatesAndFilterErrors) {
  Cursor.MoveTo(1);
  auto Row = Cursor.CreateRow(true);
  Cursor.InternalGetCurrentRow(*Row);
  // The number says which row is locked, so it is set to that of the current row; GetRowLocked
  // then answers for the cursor's position.
  Row->SetNumber(2);
  EXPECT_FALSE(Cursor.GetRowLocked());
  Cursor.LockRow(*Row, 0, 0);
  EXPECT_TRUE(Cursor.GetRowLocked());
  Cursor.UnlockRow(*Row);
  EXPECT_FALSE(Cursor.GetRowLocked());
  // On a cursor that can be updated the check passes without raising.
  Cursor.CheckUpdateable();
  TFakeCursor ReadOnly(CharacterSetAnsi, true);
  EXPECT_EQ(test::ErrorOf([&] { ReadOnly.CheckUpdateable(); }),
            "1000 An error occurred with the cursor cust (An attempt was made to update a read-only cursor)");
  EXPECT_EQ(test::ErrorOf([&] { Cursor.FilterError(u"bad"); }), "1001 A filter error occurred (bad)");
}

TEST_F(CursorTest, CursorColumnRecordEndsWithItsSourceColumn) {
  TORVCursorColumn& Beta = *Cursor.GetCursorColumns()->GetCursorColumn(1);
  Beta.SetID(12);
  Beta.SetDescription(u"city");
  TORVMemoryStream Record(CharacterSetAnsi);
  Beta.Save(Record, false);
  // The last four bytes are the source column's number, 3 for beta, low byte first. It is neither
  // the cursor column's own ID, set to 12 above, nor its position, 1.
  EXPECT_EQ(BufferSlice(Record, static_cast<int32_t>(Record.GetSize()) - 6, 6), (TORVBytes{0, 0, 3, 0, 0, 0}));
  // The new column is made by the cursor's own list, and through that list Load can turn the
  // stored number back into a table column.
  std::unique_ptr<TORVCursorColumn> Loaded(static_cast<TORVCursorColumn*>(Cursor.GetCursorColumns()->GetNewObject()));
  Record.SetPosition(0);
  Loaded->Load(Record);
  EXPECT_EQ(Loaded->GetID(), 12);
  EXPECT_EQ(Loaded->GetName(), u"beta");
  EXPECT_EQ(Loaded->GetDescription(), u"city");
  EXPECT_EQ(Loaded->GetSourceColumn(), Cursor.GetColumns()->GetColumn(2));
  EXPECT_TRUE(Loaded->Compare(&Beta, true));
  // Only the source column changes here, which shows that Compare takes it into account.
  Loaded->SetSourceColumn(Cursor.GetColumns()->GetColumn(1));
  EXPECT_FALSE(Loaded->Compare(&Beta, true));
}

// A copied cursor or bookmark column finds its source again through the
// list that holds it, whatever that list's class: only a cursor's own
// column list (or a bookmark list's columns) answers, with its own column
// of the source's ID. Owners of several classes take turns, again and
// again, as the copies of each execution ask in turn.
TEST_F(CursorTest, CopiedColumnsFindTheirSourceThroughTheListThatHoldsThem) {
  TFakeCursor Other{CharacterSetAnsi};
  AddCustomerColumns(Other);
  AddIndex(Cursor, u"ByGamma", itIndex, {u"gamma"});
  AddIndex(Other, u"ByGamma", itIndex, {u"gamma"});
  Cursor.SetActiveIndex(0);
  Other.SetActiveIndex(0);
  // The same gamma is taken in two roles: as a cursor column, and as the key column of the
  // bookmark that follows from the active index.
  TORVCursorColumn& Gamma = *Cursor.GetCursorColumns()->GetCursorColumn(2);
  TORVIndexColumn& Key = *Cursor.GetBookmarkColumns()->GetIndexColumn(0);
  TORVIndexColumns& IndexKeys = *Cursor.GetIndexes()->GetIndex(0)->GetIndexColumns();
  struct TCase {
    const char* Owner;
    TORVConfigObject* Parent;
    TORVColumn* CursorSource;    // what a cursor column held there finds
    TORVColumn* BookmarkSource;  // what a bookmark column held there finds
  };
  // A null means that the list does not answer for that kind of column. The keys of an index
  // answer for neither, although the bookmark was derived from them.
  const TCase Cases[] = {
      {"this cursor's columns", Cursor.GetCursorColumns(), Cursor.GetColumns()->GetColumn(3), nullptr},
      {"the other cursor's columns", Other.GetCursorColumns(), Other.GetColumns()->GetColumn(3), nullptr},
      {"this cursor's bookmark", Cursor.GetBookmarkColumns(), nullptr, Cursor.GetColumns()->GetColumn(3)},
      {"the other cursor's bookmark", Other.GetBookmarkColumns(), nullptr, Other.GetColumns()->GetColumn(3)},
      {"an index's keys", &IndexKeys, nullptr, nullptr},
      {"a column list", Cursor.GetColumns(), nullptr, nullptr},
  };
  // Going through all owners three times means that each lookup follows one by a different owner,
  // so a result kept from the previous owner would show up as a wrong source.
  for (int Round = 0; Round < 3; ++Round)
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(testing::Message() << "round " << Round << ", held by " << Case.Owner);
      TORVCursorColumn Column;
      Column.Assign(&Gamma, true);
      // The copy is made first and then given its holder, so the source has to be found through
      // the new holder. In the other cursor's list that is the other cursor's gamma, not the one
      // copied from.
      Column.SetParent(Case.Parent);
      EXPECT_EQ(Column.GetSourceColumn(), Case.CursorSource);
      std::unique_ptr<TORVIndexColumn> Bookmark(
          static_cast<TORVIndexColumn*>(Cursor.GetBookmarkColumns()->GetNewObject()));
      Bookmark->Assign(&Key, true);
      // The copy took the key's source along: found again as a restart
      // finds it.
      Bookmark->ResetReferences();
      Bookmark->SetParent(Case.Parent);
      EXPECT_EQ(Bookmark->GetSourceColumn(), Case.BookmarkSource);
    }
}

TEST_F(CursorTest, MappedColumnsRecordHoldsPositions) {
  auto Columns = Cursor.GetColumnsForNames(u"gamma;alpha");
  TORVMemoryStream Record(CharacterSetAnsi);
  Columns->Save(Record, false);
  // The record is the count 2, then the cursor column positions 2 for gamma and 0 for alpha, four
  // bytes each, low byte first.
  EXPECT_EQ(StreamBytes(Record), (TORVBytes{2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  TORVMappedCursorColumns Loaded(&Cursor);
  Record.SetPosition(0);
  Loaded.Load(Record);
  ASSERT_EQ(Loaded.GetCount(), 2);
  EXPECT_EQ(Loaded.GetCursorColumn(0)->GetName(), u"gamma");
  // Byte 4 is the low byte of the first position. Position 7 is beyond the three cursor columns,
  // so Load raises and the two columns loaded before stay in the list.
  Record.GetMemory()[4] = 7;
  Record.SetPosition(0);
  EXPECT_THROW(Loaded.Load(Record), EORVException);
  EXPECT_EQ(Loaded.GetCount(), 2);
}

}  // namespace
}  // namespace orv
