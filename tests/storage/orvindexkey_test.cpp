/*
 * Tests the key cursor that lays an index key's column values straight over the bytes of a page. A
 * test builds an index and a page, stands a key on a slot, writes through the key's values and
 * then checks raw bytes, row positions or comparison results. A key needs SetIndexPage and then a
 * move such as First or MoveTo before its values refer to a slot. In a slot each value begins with
 * a flag byte, 1 for present and 0 for NULL, followed by its data. The seeded tests hold the key's
 * own quick comparison and assignment against the value-by-value code of TORVKeyValues, which must
 * give the same results.
 */
#include "storage/orvindexkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "base/orverror.h"
#include "core/orvbitmap.h"
#include "core/orvcontainedvalue.h"
#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "storage/orvindexpage.h"
#include "tests/storage/orvindextestfiles.h"
#include "tests/support/orvindexfakes.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

// The size in bytes of each test page. The unique-index test also copies this many bytes to show
// that nothing on the page changed.
constexpr int32_t kPageSize = 512;

// A page of an index and a key cursor standing on it.
struct TKeyOnPage {
  TKeyOnPage(TTestIndexColumns& Columns, std::unique_ptr<TORVIndex> IndexToUse)
      : Index(std::move(IndexToUse)),
        Session(Columns.CharacterSet, kPageSize),
        PagePointer(Session.NewPage(Index.get())),
        Key(Columns.CharacterSet, Index.get()) {
    Key.SetIndexPage(&Page);
  }

  // The fixture's own key serves as the cursor that InsertKey writes with, so its position
  // afterwards is not to be relied on; callers move it with First before reading. Number is what
  // GetNumber later gives back for the entry.
  void Insert(TTestIndexColumns& Columns, int32_t N, int32_t RowID, int32_t Number) {
    TTestKeyValues Values(Columns.CharacterSet, Index.get());
    Values.Integer(N).RowID(RowID);
    Page.InsertKey(Values.Key, Number, Key);
  }

  // The order of these members matters: the session makes the page from the index, Page binds to
  // what PagePointer holds, and the key is given that page. They are destroyed in reverse, so the
  // key goes before the page and the page before the index.
  std::unique_ptr<TORVIndex> Index;
  test::TIndexFileSession Session;
  std::unique_ptr<TORVIndexPage> PagePointer;
  TORVIndexPage& Page{*PagePointer};
  TORVIndexKey Key;
};

TEST(IndexKey, ValuesLieAtTheirColumnOffsetsAndKeySizeIsTheirSum) {
  TTestIndexColumns Columns(CharacterSetUnicode);
  auto Index = Columns.MakeIndex(itIndex, {0, 1, 2});
  TORVIndexKey Key(CharacterSetUnicode, Index.get());
  // Integer 4 + 1, VarChar(6) 2 + 12 + 1, Char(3) 6 + 1.
  EXPECT_EQ(Key.GetKeyValue(0)->GetKeyOffset(), 0);
  // Offsets are running sums of the sizes before them: 0 + 5 = 5, 5 + 15 = 20, and 20 + 7 gives
  // the key size 27. A Unicode character takes 2 bytes, a VarChar has a 2-byte count word in
  // front, and the last byte added for each value is its flag.
  EXPECT_EQ(Key.GetKeyValue(1)->GetKeyOffset(), 5);
  EXPECT_EQ(Key.GetKeyValue(2)->GetKeyOffset(), 20);
  EXPECT_EQ(Key.GetKeySize(), 27);
  // Computed from the index definition without a key, and it must agree with the key that was
  // built.
  EXPECT_EQ(CalculateIndexKeySize(*Index, CharacterSetUnicode), 27);
  EXPECT_TRUE(Key.GetOwnsValues());

  auto Text = Columns.MakeIndex(itTextIndex, {1});
  TORVIndexKey Word(CharacterSetUnicode, Text.get());
  // Five characters of 2 bytes, the count word and the flag make 13. The value's own size leaves
  // out the flag and is 12.
  EXPECT_EQ(Word.GetKeySize(), 2 * 5 + 3);
  EXPECT_EQ(Word.GetKeyValue(0)->GetSize(), 2 * 5 + 2);
}

// Writing through the key changes the page bytes, and bytes put into the
// page are what the key reads next: the values have no storage of their own.
TEST(IndexKey, ReadsAndWritesThePageInPlace) {
  for (int32_t CharacterSet : {CharacterSetAnsi, CharacterSetUnicode}) {
    SCOPED_TRACE(CharacterSet);
    TTestIndexColumns Columns(CharacterSet);
    TKeyOnPage On(Columns, Columns.MakeIndex(itIndex, {0, 1, 2}));
    // Raising the key count makes a slot without an insert, so the slot holds only what the test
    // writes through the key or into the bytes.
    On.Page.SetKeyCount(1);
    On.Key.First();
    TORVIndexKey& Key = On.Key;
    // The cursor's page offset is where its slot starts. Slot[0] is then the flag of the first
    // value and Slot[1] the first byte of its data.
    uint8_t* Slot = On.Page.GetBufferStream().GetMemory() + On.Key.GetPageOffset();

    Key.GetItems(0)->SetAsInteger(0x01020304);
    EXPECT_EQ(Slot[0], 1);
    // Integers are stored lowest byte first: 0x01020304 puts 04 at Slot[1], so changing that byte
    // to 05 reads back as 0x01020305.
    EXPECT_EQ(Slot[1], 0x04);
    Slot[1] = 0x05;
    EXPECT_EQ(Key.GetItems(0)->GetAsInteger(), 0x01020305);

    // A VarChar longer than the column is cut to its length.
    Key.GetItems(1)->SetAsString(u"abcdefghij");
    EXPECT_EQ(Key.GetItems(1)->GetAsString(), u"abcdef");
    EXPECT_EQ(Key.GetItems(1)->GetLength(), 6);
    // A fixed value is padded to its length.
    Key.GetItems(2)->SetAsString(u"x");
    EXPECT_EQ(Key.GetItems(2)->GetAsString(), u"x  ");
    EXPECT_EQ(Key.GetItems(2)->GetLength(), 3);

    // Clearing the flag byte alone makes the value NULL, whatever data bytes follow it. The other
    // two columns still hold values, so AnyNull is True and AllNull is False until Clear makes
    // them all NULL.
    Slot[0] = 0;
    EXPECT_TRUE(Key.GetItems(0)->GetNull());
    EXPECT_TRUE(Key.AnyNull(3));
    EXPECT_FALSE(Key.AllNull(3));
    Key.Clear();
    EXPECT_TRUE(Key.AllNull(3));
  }
}

// AnyNull reads each value's presence flag at its place in the slot the key
// stands on: a NULL in any one column of a later slot counts only when that
// column is among those asked about.
TEST(IndexKey, AnyNullFindsTheNullColumnOfTheSlotItStandsOn) {
  TTestIndexColumns Columns(CharacterSetUnicode);
  TKeyOnPage On(Columns, Columns.MakeIndex(itIndex, {0, 1, 2}));
  On.Page.SetKeyCount(3);
  TORVIndexKey& Key = On.Key;
  for (int32_t Slot = 0; Slot < 3; ++Slot) {
    // The same value objects serve all three slots; moving the key changes which bytes they read
    // and write.
    Key.MoveToSlot(Slot);
    Key.GetItems(0)->SetAsInteger(Slot);
    Key.GetItems(1)->SetAsString(u"ab");
    Key.GetItems(2)->SetAsString(u"c");
  }
  for (int32_t NullColumn = 0; NullColumn < 3; ++NullColumn) {
    // The NULL goes into the middle slot, so a flag read from the slot before or after it would
    // give a wrong answer.
    Key.MoveToSlot(1);
    Key.GetItems(NullColumn)->SetAsNull(true);
    for (int32_t Slot = 0; Slot < 3; ++Slot) {
      Key.MoveToSlot(Slot);
      // Asked runs from 0, which looks at no column, to 4, one more than there are, which must act
      // as 3. With the NULL in column 2 of slot 1, the answer is False for 0 to 2 and True for 3
      // and 4.
      for (int32_t Asked = 0; Asked <= 4; ++Asked) {
        SCOPED_TRACE(testing::Message() << "null column " << NullColumn << " slot " << Slot << " asked " << Asked);
        EXPECT_EQ(Key.AnyNull(Asked), Slot == 1 && NullColumn < Asked);
      }
    }
    Key.MoveToSlot(1);
    // Gives the column a value again, so the next round has just one NULL. Column 0 is an integer
    // and gets text that converts to a number.
    Key.GetItems(NullColumn)->SetAsString(NullColumn == 0 ? u"1" : u"x");
  }
}

TEST(IndexKey, AnsiTextIsReadStraightFromThePage) {
  TTestIndexColumns Columns(CharacterSetAnsi);
  TKeyOnPage On(Columns, Columns.MakeIndex(itIndex, {1}));
  On.Page.SetKeyCount(1);
  On.Key.First();
  On.Key.GetItems(0)->SetAsString(u"abc");
  int32_t Length = 0;
  // The pointer leads into the page buffer and is no copy, so what it shows changes with the page.
  const uint8_t* Raw = On.Key.GetItems(0)->GetRawAnsiString(Length);
  EXPECT_EQ(Length, 3);
  // Count word after the flag, then the characters.
  EXPECT_EQ(Raw, On.Page.GetBufferStream().GetMemory() + On.Key.GetPageOffset() + 3);
  int32_t BytesLength = 0;
  EXPECT_EQ(On.Key.GetItems(0)->GetRawBytes(BytesLength), Raw);
}

// A count word larger than the column (a damaged page) reads no further
// than the value's own bytes.
TEST(IndexKey, StoredCountNeverReadsPastTheValue) {
  TTestIndexColumns Columns(CharacterSetUnicode);
  // The text column comes first so that the integer lies directly behind it, where an overlong
  // read would run into it.
  TKeyOnPage On(Columns, Columns.MakeIndex(itIndex, {1, 0}));
  On.Page.SetKeyCount(1);
  On.Key.First();
  On.Key.GetItems(1)->SetAsInteger(7);
  uint8_t* Value = On.Page.GetBufferStream().GetMemory() + On.Key.GetPageOffset();
  // Marks the value as present with a count of 0xFFFF, 65535 characters, which must be held down
  // to the column's 6.
  Value[0] = 1;
  Value[1] = 0xFF;
  Value[2] = 0xFF;
  EXPECT_EQ(On.Key.GetItems(0)->GetLength(), 6);
  EXPECT_EQ(On.Key.GetItems(0)->GetAsString().size(), 6u);
  EXPECT_EQ(On.Key.GetItems(1)->GetAsInteger(), 7);
}

TEST(IndexKey, UniqueIndexHasNoRowIDAndOneRow) {
  TTestIndexColumns Columns(CharacterSetAnsi);
  TKeyOnPage On(Columns, Columns.MakeIndex(itPrimaryKey, {0}));
  On.Insert(Columns, 1, 11, 100);
  On.Key.First();
  // The whole page is copied, not just the slot, because setting a row ID or a row count on a
  // unique index must write nothing anywhere.
  const std::vector<uint8_t> Before(On.Page.GetBufferStream().GetMemory(),
                                    On.Page.GetBufferStream().GetMemory() + kPageSize);
  // The row ID 11 given at the insert is not kept: a unique entry reads as 0.
  EXPECT_EQ(On.Key.GetRowID(), 0);
  On.Key.SetRowID(55);
  EXPECT_EQ(On.Key.GetRowCount(), 1);
  On.Key.SetRowCount(9);
  const std::vector<uint8_t> After(On.Page.GetBufferStream().GetMemory(),
                                   On.Page.GetBufferStream().GetMemory() + kPageSize);
  EXPECT_EQ(Before, After);
  EXPECT_EQ(On.Key.GetNumber(), 100);
  // With no row IDs to compare, searching answers 0 even for a row that was never given.
  EXPECT_EQ(On.Key.SearchRow(123), 0);
}

// One key with the rows 3, 5 and 9.
class IndexKeyRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows are inserted out of order under one key value and must end up sorted as 3, 5, 9. Each
    // number is ten times its row ID, so a number read back tells which row it came from.
    for (int32_t RowID : {9, 3, 5}) On.Insert(Columns, 1, RowID, RowID * 10);
    On.Key.First();
  }
  TTestIndexColumns Columns{CharacterSetAnsi};
  TKeyOnPage On{Columns, Columns.MakeIndex(itIndex, {0})};
};

// The result tells how the row compared last stands to the one asked for: 0 equal, 1 greater, -1
// less. A plain search stays on that row: for 4 it ends on row 3 with -1. A search for insert
// moves on to the place where the new row belongs: 4 gives index 1, between 3 and 5, and 10 gives
// index 3, past the end.
TEST_F(IndexKeyRows, SearchRowFindsTheRowOrTheLastComparison) {
  struct TCase {
    int32_t RowID;
    bool ForInsert;
    int32_t Result;
    int32_t RowIndex;
  };
  const TCase Cases[] = {
      {5, false, 0, 1},  {6, false, 1, 2},  {10, false, -1, 2}, {1, false, 1, 0}, {4, false, -1, 0},
      {5, true, 0, 1},   {10, true, -1, 3}, {4, true, -1, 1},   {1, true, 1, 0},  {9, true, 0, 2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.RowID << (Case.ForInsert ? " for insert" : ""));
    On.Key.First();
    const int32_t Result =
        Case.ForInsert ? On.Key.SearchRowForInsert(Case.RowID) : On.Key.SearchRow(Case.RowID);
    EXPECT_EQ(Result, Case.Result);
    EXPECT_EQ(On.Key.GetRowIndex(), Case.RowIndex);
    // Index 3 lies behind the last row, so there is no row ID to read there.
    if (Case.RowIndex < 3) {
      EXPECT_EQ(On.Key.GetRowID(), std::vector<int32_t>({3, 5, 9})[static_cast<size_t>(Case.RowIndex)]);
    }
  }
}

TEST_F(IndexKeyRows, CursorWalksRowsThenKeysAndStopsAtTheEnds) {
  On.Insert(Columns, 2, 4, 40);
  // Entries in order: (1, 3) (1, 5) (1, 9) (2, 4).
  On.Key.First();
  std::vector<int32_t> Forward;
  // Next goes through the rows of a key and then to the first row of the next key. When it answers
  // False the cursor stays on the last entry, which is why key index 1 and row 4 can still be read
  // after the loop. Prior stops in the same way on the first entry.
  do Forward.push_back(On.Key.GetRowID());
  while (On.Key.Next());
  EXPECT_EQ(Forward, (std::vector<int32_t>{3, 5, 9, 4}));
  EXPECT_EQ(On.Key.GetKeyIndex(), 1);
  EXPECT_EQ(On.Key.GetRowID(), 4);
  std::vector<int32_t> Backward;
  On.Key.Last();
  do Backward.push_back(On.Key.GetNumber());
  while (On.Key.Prior());
  EXPECT_EQ(Backward, (std::vector<int32_t>{40, 90, 50, 30}));
  EXPECT_EQ(On.Key.GetKeyIndex(), 0);
  EXPECT_EQ(On.Key.GetRowIndex(), 0);

  TORVIndexKey Other(CharacterSetAnsi, On.Index.get());
  Other.SetIndexPage(&On.Page);
  On.Key.MoveTo(0);
  On.Key.LastRow();
  // Takes over both the key and the row position, here key 0 and its last row, so the second
  // cursor reads row 9.
  Other.MoveToKey(On.Key);
  EXPECT_EQ(Other.GetRowID(), 9);
  EXPECT_EQ(Other.GetItems(0)->GetAsInteger(), 1);
}

TEST_F(IndexKeyRows, BitmapTakesNumbersUpToItsBitCount) {
  TORVSparseBitmap Bitmap;
  // The limit is inclusive: with a bit count of 50 the number 50 is still set, while 90 is left
  // out. The cursor nevertheless walks on to the last row.
  Bitmap.SetBitCount(50);
  On.Key.MoveToRow(0);
  On.Key.SetNextBitmapValue(Bitmap);
  EXPECT_TRUE(Bitmap.BitSet(30));
  EXPECT_TRUE(Bitmap.BitSet(50));
  EXPECT_FALSE(Bitmap.BitSet(90));
  EXPECT_EQ(On.Key.GetRowIndex(), 2);

  TORVSparseBitmap Prior;
  Prior.SetBitCount(100);
  // Walks back from the row it stands on, row 2, to row 0. A bit count of 100 lets in all three
  // numbers 90, 50 and 30.
  On.Key.SetPriorBitmapValue(Prior);
  EXPECT_EQ(Prior.TotalBitsSet(), 3);
  EXPECT_EQ(On.Key.GetRowIndex(), 0);
}

// The key's order against search values: column by column, a descending
// column reversed, a shorter search list a prefix, the partial length on
// the last text value only.
TEST(IndexKey, ComparesWithTheIndexColumnRules) {
  TTestIndexColumns Columns(CharacterSetUnicode);
  // Expected is the key's place relative to the search values, -1 meaning the key comes first.
  // "delta" against "del" gives 1, since the longer text sorts after its own beginning, but with a
  // partial length of 3 it gives 0. With length 2 only "de" is compared, so "dex" matches as well.
  // A descending number column turns 5 against 4 from 1 into -1, and an empty search list gives
  // -1.
  struct TCase {
    bool Descending;
    std::vector<int32_t> SearchN;
    const char16_t* SearchName;
    int32_t PartialLength;
    int32_t Expected;
  };
  // The key holds (5, "delta").
  const TCase Cases[] = {
      {false, {5}, nullptr, 0, 0},        {false, {4}, nullptr, 0, 1},        {false, {6}, nullptr, 0, -1},
      {true, {4}, nullptr, 0, -1},        {true, {6}, nullptr, 0, 1},         {false, {5}, u"delta", 0, 0},
      {false, {5}, u"dz", 0, -1},         {false, {5}, u"del", 0, 1},         {false, {5}, u"del", 3, 0},
      {false, {5}, u"dex", 2, 0},         {false, {}, nullptr, 0, -1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << (Case.SearchName ? "text" : "number") << " partial " << Case.PartialLength
                                    << (Case.Descending ? " descending" : ""));
    // The case's direction applies to the number column alone; the text column is ascending
    // throughout.
    TKeyOnPage On(Columns, Columns.MakeIndex(itIndex, {0, 1}, {Case.Descending, false}));
    On.Page.SetKeyCount(1);
    On.Key.First();
    On.Key.GetItems(0)->SetAsInteger(5);
    On.Key.GetItems(1)->SetAsString(u"delta");
    TTestKeyValues Search(CharacterSetUnicode, On.Index.get());
    for (int32_t N : Case.SearchN) Search.Integer(N);
    // Without a name the search list ends after the number, so it covers a shorter prefix of the
    // key.
    if (Case.SearchName != nullptr) Search.Text(Case.SearchName);
    EXPECT_EQ(On.Key.Compare(Search.Key, Case.PartialLength, false), Case.Expected);
  }
}

TEST(IndexKey, NullSortsBeforeEveryValue) {
  TTestIndexColumns Columns(CharacterSetAnsi);
  TKeyOnPage On(Columns, Columns.MakeIndex(itIndex, {0}));
  On.Page.SetKeyCount(1);
  On.Key.First();
  On.Key.GetItems(0)->SetNull(true);
  TTestKeyValues Value(CharacterSetAnsi, On.Index.get());
  // A value far below zero is used on purpose: a NULL taken for 0 would compare as greater here
  // and give 1.
  Value.Integer(-1000);
  EXPECT_EQ(On.Key.Compare(Value.Key, 0, false), -1);
  TTestKeyValues Null(CharacterSetAnsi, On.Index.get());
  Null.Null(dtInteger);
  EXPECT_EQ(On.Key.Compare(Null.Key, 0, false), 0);
}

// Raw as a value of DataType: whole numbers as they are, a decimal as its
// scaled number, a float as a quarter of Raw, text as a short word.
void SetTyped(TORVValue& Value, int32_t DataType, int64_t Raw) {
  switch (DataType) {
    case dtSmallInt:
      Value.SetSmallInt(static_cast<int16_t>(Raw));
      break;
    case dtInteger:
    case dtDate:
      Value.SetInteger(static_cast<int32_t>(Raw));
      break;
    case dtDecimal:
      Value.SetCurrency(TORVCurrency::FromScaled(Raw));
      break;
    case dtFloat:
      Value.SetDouble(static_cast<double>(Raw) / 4);
      break;
    case dtCharacter:
      // Raw picks one of three words by its sign. "Ab" and "ab" differ in case only, so the case
      // rules of the comparison come into play.
      Value.SetString(Raw < 0 ? u"Ab" : (Raw == 0 ? u"ab" : u"b"));
      break;
    default:
      Value.SetLargeInt(Raw);
      break;
  }
  // Marks the value as present, whatever its flag said before.
  Value.SetNull(false);
}

// A key read from its slot orders exactly as the list comparison that
// reads every value through its getters: each type with its own and with
// other whole-number types, NULLs, equal values, extremes, descending
// columns and shorter search lists.
TEST(IndexKey, SlotComparisonAgreesWithTheValueComparison) {
  const int32_t Types[] = {dtSmallInt, dtInteger, dtBigInt, dtDate, dtTimeStamp, dtDecimal, dtFloat, dtCharacter};
  const uint32_t Seed = 20261213;
  std::mt19937 Random(Seed);
  for (int32_t CharacterSet : {CharacterSetAnsi, CharacterSetUnicode}) {
    TORVColumns Columns;
    Columns.SetCatalogCharacterSet(CharacterSet);
    // Column n of the table has the type Types[n], so one drawn position gives both the column and
    // its type. Only the character column gets a string type and a length.
    for (int32_t Position = 0; Position < 8; ++Position)
      AddTestColumn(Columns, u"c" + IntToString(Position), Types[Position], Types[Position] == dtCharacter ? stVarChar : 0,
                    Types[Position] == dtCharacter ? 4 : 0, Position + 1);
    for (int32_t Round = 0; Round < 200; ++Round) {
      auto Index = std::make_unique<TORVIndex>();
      Index->SetName(u"idx");
      Index->SetIndexType(itIndex);
      std::vector<int32_t> KeyTypes;
      const int32_t ColumnCount = 1 + static_cast<int32_t>(Random() % 3);
      for (int32_t Column = 0; Column < ColumnCount; ++Column) {
        // Positions are drawn independently, so one table column may occur twice in the same
        // index.
        const int32_t Position = static_cast<int32_t>(Random() % 8);
        std::unique_ptr<TORVIndexColumn> Key(static_cast<TORVIndexColumn*>(Index->GetIndexColumns()->GetNewObject()));
        Key->SetSourceColumn(Columns.GetColumn(Position));
        Key->SetDescending(Random() % 2 == 0);
        // Releasing the pointer hands the column over to the index's list, so it is not destroyed
        // at the end of the loop body.
        Index->GetIndexColumns()->Add(Key.release());
        KeyTypes.push_back(Types[Position]);
      }
      test::TIndexFileSession Session(CharacterSet, kPageSize);
      std::unique_ptr<TORVIndexPage> Page = Session.NewPage(Index.get());
      Page->SetKeyCount(1);
      TORVIndexKey Key(CharacterSet, Index.get());
      Key.SetIndexPage(Page.get());
      Key.First();
      // A quarter of the draws are the limits of a small integer, which fit every type used here.
      // The others lie from -2 to 2, so equal values come up often and later columns get to decide
      // the order.
      auto AnyRaw = [&]() -> int64_t {
        switch (Random() % 8) {
          case 0:
            return INT16_MIN;
          case 1:
            return INT16_MAX;
          default:
            return static_cast<int64_t>(Random() % 5) - 2;
        }
      };
      for (int32_t Column = 0; Column < ColumnCount; ++Column) {
        TORVValue& Stored = *Key.GetItems(Column);
        if (Random() % 5 == 0)
          Stored.SetNull(true);
        else
          SetTyped(Stored, KeyTypes[static_cast<size_t>(Column)], AnyRaw());
      }
      for (int32_t Search = 0; Search < 20; ++Search) {
        // The list of search values is given bare pointers, so their owner is declared first and
        // outlives it.
        std::vector<std::unique_ptr<TORVContainedValue>> Values;
        TORVIndexKeyValues Searched(CharacterSet, Index.get());
        // Draws between one value and as many as the key has, so many searches cover just a prefix
        // of the columns.
        const int32_t SearchCount = 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(ColumnCount));
        for (int32_t Column = 0; Column < SearchCount; ++Column) {
          int32_t DataType = KeyTypes[static_cast<size_t>(Column)];
          const bool Whole = DataType == dtSmallInt || DataType == dtInteger || DataType == dtBigInt ||
                             DataType == dtDecimal;
          // Whole numbers and decimals also meet each other's types.
          if (Whole && Random() % 4 == 0) {
            const int32_t WholeTypes[] = {dtSmallInt, dtInteger, dtBigInt, dtDecimal};
            DataType = WholeTypes[Random() % 4];
          }
          Values.push_back(std::make_unique<TORVContainedValue>(CharacterSet));
          Values.back()->SetDataType(DataType);
          // A value that is not set stays NULL as it was made, about one in five.
          if (Random() % 5 != 0) SetTyped(*Values.back(), DataType, AnyRaw());
          Searched.Add(Values.back().get());
        }
        // The qualified call goes past the key's own Compare to the base class, whose answer is
        // the measure. The results must be equal, not merely of the same sign.
        const int32_t Expected = Key.TORVKeyValues::Compare(Searched, 0, false);
        ASSERT_EQ(Key.Compare(Searched, 0, false), Expected)
            << "seed " << Seed << " character set " << CharacterSet << " round " << Round << " search " << Search;
      }
    }
  }
}

// One key object writes the entries of several pages of unique and
// non-unique indexes of one to five columns (text columns case-blind or
// not, any column descending, NULLs, text of varying length); keys made
// afresh for each check must read the same entries, in index order, and
// compare with search values exactly as the writing key does.
TEST(IndexKey, OneKeyWritingManyPagesAgreesWithFreshKeys) {
  const uint32_t Seed = 20261215;
  std::mt19937 Random(Seed);
  // Gives a number from 0 to Count - 1.
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  // Both cases of each letter are present, so words often differ in case alone. Picking among 6
  // leaves out the terminating null of the array.
  const char16_t Letters[] = u"aAbBzZ";
  auto Word = [&](int32_t Length) {
    TORVString Text;
    for (int32_t At = 0; At < Length; ++At) Text += Letters[Pick(6)];
    return Text;
  };
  for (int32_t CharacterSet : {CharacterSetAnsi, CharacterSetUnicode}) {
    TTestIndexColumns Columns(CharacterSet);
    for (int32_t Round = 0; Round < 30; ++Round) {
      SCOPED_TRACE(testing::Message() << "seed " << Seed << " character set " << CharacterSet << " round " << Round);
      // n, name (VarChar 6), code (Char 3), big, small: each at most once.
      std::vector<int32_t> Positions = {0, 1, 2, 3, 4};
      // Shuffling and then cutting the list gives one to five different columns in any order.
      std::shuffle(Positions.begin(), Positions.end(), Random);
      Positions.resize(static_cast<size_t>(1 + Pick(5)));
      auto Index = std::make_unique<TORVIndex>();
      Index->SetName(u"idx");
      // A primary key's entries are unique, with no row IDs.
      Index->SetIndexType(Pick(2) == 0 ? itPrimaryKey : itIndex);
      for (int32_t Position : Positions) {
        std::unique_ptr<TORVIndexColumn> Column(
            static_cast<TORVIndexColumn*>(Index->GetIndexColumns()->GetNewObject()));
        Column->SetSourceColumn(Columns.Columns.GetColumn(Position));
        Column->SetDescending(Pick(2) == 0);
        // About half of the columns ignore case. The flag is set without regard to the type, so
        // number columns carry it as well.
        if (Pick(2) == 0) Column->SetCollation(Column->GetCollation() | CollationCaseInsensitiveFlag);
        Index->GetIndexColumns()->Add(Column.release());
      }
      // Values for every column of the table, typed as it; Positions picks
      // the key's.
      auto MakeValues = [&](int32_t RowID) {
        auto Values = std::make_unique<TTestKeyValues>(CharacterSet, Index.get());
        for (int32_t Position : Positions) {
          const int32_t DataType = Columns.Columns.GetColumn(Position)->GetDataType();
          // One value in six is NULL. Names run from empty to the full 6 characters, codes always
          // fill their 3, and numbers lie from -3 to 3, which makes duplicates likely.
          if (Pick(6) == 0) {
            Values->Null(DataType);
          } else if (Position == 1) {
            Values->Text(Word(Pick(7)));
          } else if (Position == 2) {
            Values->Text(Word(3));
          } else {
            Values->Number(DataType, Pick(7) - 3);
          }
        }
        Values->RowID(RowID);
        return Values;
      };
      test::TIndexFileSession Session(CharacterSet, kPageSize);
      std::vector<std::unique_ptr<TORVIndexPage>> Pages;
      for (int32_t Page = 0; Page < 3; ++Page) Pages.push_back(Session.NewPage(Index.get()));
      // One writing key serves all three pages in random turn, so anything it kept from one page
      // would show up as wrong entries on another.
      TORVIndexKey Writer(CharacterSet, Index.get());
      std::vector<std::unique_ptr<TTestKeyValues>> Inserted;
      for (int32_t Attempt = 0; Attempt < 40; ++Attempt) {
        TORVIndexPage& Page = *Pages[static_cast<size_t>(Pick(3))];
        // Passes over a page when its used size plus a further key and row would exceed the page
        // size, so the inserts below do not need a split.
        if (Page.GetTotalPageSize() + Page.GetKeyStreamSize() + Page.GetRowStreamSize() > Page.GetPageSize())
          continue;
        auto Values = MakeValues(Attempt + 1);
        try {
          // The entry's number is its place in Inserted, so GetNumber later leads back to the
          // values it was made from.
          Page.InsertKey(Values->Key, static_cast<int32_t>(Inserted.size()), Writer);
        } catch (const EORVException&) {
          // The unique index already holds these values.
          continue;
        }
        // Values are kept only after the insert has succeeded. A refused entry uses up no number,
        // and the next attempt takes the same one, so numbers and places stay in step.
        Inserted.push_back(std::move(Values));
      }
      for (const auto& Page : Pages) {
        TORVIndexKey Fresh(CharacterSet, Index.get());
        TORVIndexKey Next(CharacterSet, Index.get());
        Fresh.SetIndexPage(Page.get());
        Next.SetIndexPage(Page.get());
        // The writing key was left on whichever page it used last, so it is put on this page
        // before it is compared.
        Writer.SetIndexPage(Page.get());
        for (int32_t Column = 0; Column < static_cast<int32_t>(Positions.size()); ++Column) {
          TORVIndexColumn& Defined = *Index->GetIndexColumns()->GetIndexColumn(Column);
          EXPECT_EQ(Fresh.GetColumnCollation(Column), Defined.GetCollation());
          EXPECT_EQ(Fresh.GetColumnDescending(Column), Defined.GetDescending());
        }
        for (int32_t Slot = 0; Slot < Page->GetKeyCount(); ++Slot) {
          Fresh.MoveTo(Slot);
          for (int32_t Row = 0; Row < Fresh.GetRowCount(); ++Row) {
            Fresh.MoveToRow(Row);
            TTestKeyValues& Expected = *Inserted.at(static_cast<size_t>(Fresh.GetNumber()));
            ASSERT_EQ(Fresh.Compare(Expected.Key, 0, false), 0) << "slot " << Slot << " row " << Row;
            // Entries of a unique index carry no row ID, so there is nothing to compare with the
            // one that was given.
            if (!Index->GetUniqueKeys()) {
              EXPECT_EQ(Fresh.GetRowID(), Expected.Key.GetRowID());
            }
          }
          if (Slot + 1 < Page->GetKeyCount()) {
            Next.MoveTo(Slot + 1);
            // Neighbouring slots must be strictly ascending: in a non-unique index equal values
            // share one slot as several rows, and in a unique one they are refused.
            EXPECT_LT(Fresh.Compare(Next, 0, false), 0) << "slot " << Slot;
          }
          for (int32_t Search = 0; Search < 5; ++Search) {
            auto Values = MakeValues(0);
            // Both keys must stand on the same slot. The fresh key is already there after the row
            // loop, while the writing key has to be moved.
            Writer.MoveTo(Slot);
            EXPECT_EQ(Writer.Compare(Values->Key, 0, false), Fresh.Compare(Values->Key, 0, false));
            // Second check: the key's own comparison against the base class's, now with
            // collations, several columns and entries written by real inserts.
            EXPECT_EQ(Fresh.Compare(Values->Key, 0, false), Fresh.TORVKeyValues::Compare(Values->Key, 0, false));
          }
        }
      }
    }
  }
}

// A number copied into a key value, as an insert copies a row's values
// into its new slot, writes the slot as the typed setter and then
// SetNull(False) do: the same bytes in every column, whether the slot was
// NULL over old bytes or held another number, and nothing of the other
// columns touched.
TEST(IndexKey, NumberCopiedIntoAKeyWritesTheSlotAsTheSetterRoad) {
  struct TCase {
    const char* Name;
    // The position in the key, not in the table: the index is made from table columns 0, 3 and 4,
    // so the bigint is column 1 here.
    int32_t Column;
    int32_t DataType;
    // A plain function pointer is enough because the setters capture nothing. Seed varies the
    // number: 7 writes the old contents and 3 the new, so the integer goes from -123456782 to
    // -123456786.
    void (*Set)(TORVValue&, int32_t Seed);
  };
  const TCase Cases[] = {
      {"integer", 0, dtInteger, [](TORVValue& V, int32_t Seed) { V.SetInteger(-123456789 + Seed); }},
      {"bigint", 1, dtBigInt, [](TORVValue& V, int32_t Seed) { V.SetLargeInt(-(int64_t{1} << 40) - Seed); }},
      {"smallint", 2, dtSmallInt, [](TORVValue& V, int32_t Seed) { V.SetSmallInt(static_cast<int16_t>(-99 * Seed)); }},
  };
  TTestIndexColumns Columns(CharacterSetAnsi);
  for (const TCase& Case : Cases) {
    for (int32_t Before = 0; Before < 2; ++Before) {
      SCOPED_TRACE(testing::Message() << Case.Name << " before " << Before);
      // Two equal indexes on two pages are prepared alike. One takes the typed setter and the
      // other the copy, so a difference in their slots can come from that step alone.
      TKeyOnPage Road(Columns, Columns.MakeIndex(itUnique, {0, 3, 4}));
      TKeyOnPage Copied(Columns, Columns.MakeIndex(itUnique, {0, 3, 4}));
      std::vector<uint8_t> Slots[2];
      TKeyOnPage* Ons[] = {&Road, &Copied};
      for (TKeyOnPage* On : Ons) {
        On->Page.SetKeyCount(1);
        On->Key.First();
        // Every column holds a number; the target is then made NULL over
        // its old bytes, or keeps them as a value.
        for (const TCase& Other : Cases) {
          Other.Set(*On->Key.GetItems(Other.Column), 7);
          On->Key.GetItems(Other.Column)->SetNull(false);
        }
        if (Before == 0) On->Key.GetItems(Case.Column)->SetNull(true);
      }
      TORVContainedValue Source(CharacterSetAnsi);
      Source.SetDataType(Case.DataType);
      Case.Set(Source, 3);
      Source.SetNull(false);
      TORVValue& RoadTarget = *Road.Key.GetItems(Case.Column);
      Case.Set(RoadTarget, 3);
      RoadTarget.SetNull(false);
      // Names the base class explicitly, so the copy runs through TORVValue's own Assign.
      Copied.Key.GetItems(Case.Column)->TORVValue::Assign(Source);
      for (int32_t I = 0; I < 2; ++I) {
        const uint8_t* Slot = Ons[I]->Page.GetBufferStream().GetMemory() + Ons[I]->Key.GetPageOffset();
        // Takes the whole key and not just the target column, so a write that strays into a
        // neighbouring column is seen too.
        Slots[I].assign(Slot, Slot + Ons[I]->Key.GetKeySize());
      }
      EXPECT_EQ(Slots[1], Slots[0]);
      EXPECT_EQ(Copied.Key.GetItems(Case.Column)->Compare(Source, 0, false, 0), 0);
    }
  }
}

// A one-column key given its values as an insert gives them writes the slot
// (and a non-unique entry's row ID) exactly as the list's value-by-value
// Assign does, over old bytes, for every type; the number road takes only a
// non-NULL value of the column's own type whose copy is its native image,
// and leaves every other case (a decimal's scale, text, NULL, another
// type) to that Assign.
TEST(IndexKey, NumberKeyAssignWritesWhatTheValueAssignWrites) {
  const int32_t Types[] = {dtSmallInt, dtInteger, dtDate,    dtTime,      dtBigInt,
                           dtTimeStamp, dtFloat,  dtDecimal, dtCharacter};
  // The types whose copy AssignNumberKey is expected to do itself. Decimal and character are
  // missing and have to fall back to the general Assign.
  const int32_t NumberRoad[] = {dtSmallInt, dtInteger, dtDate, dtTime, dtBigInt, dtTimeStamp, dtFloat};
  auto Set = [](TORVValue& Value, int32_t DataType, int64_t Raw) {
    switch (DataType) {
      case dtSmallInt: Value.SetSmallInt(static_cast<int16_t>(Raw)); break;
      case dtInteger:
      case dtDate:
      case dtTime: Value.SetInteger(static_cast<int32_t>(Raw)); break;
      case dtFloat: Value.SetDouble(static_cast<double>(Raw) / 4); break;
      // The factor leaves digits other than zero at the end, -3 becoming -30003, so the step from
      // scale 4 to the column's scale 2 cannot pass as a plain copy of bytes.
      case dtDecimal: Value.SetCurrency(TORVCurrency::FromScaled(Raw * 10001)); break;
      case dtCharacter: Value.SetString(u"abc"); break;
      // The shift makes the number need more than 32 bits: -3 becomes -25769803776, so a copy of
      // the low four bytes alone would show, and an integer column cannot hold it.
      default: Value.SetLargeInt(Raw << 33); break;
    }
    Value.SetNull(false);
  };
  enum TSource { sTyped, sNull, sOtherType };
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  int32_t Position = 0;
  for (int32_t DataType : Types) {
    TORVColumn* Column = AddTestColumn(Columns, u"c" + IntToString(Position), DataType,
                                       DataType == dtCharacter ? stVarChar : 0, DataType == dtCharacter ? 4 : 0,
                                       Position + 1);
    if (DataType == dtDecimal) Column->SetScale(2);
    ++Position;
  }
  for (int32_t Type = 0; Type < static_cast<int32_t>(std::size(Types)); ++Type) {
    for (int32_t IndexType : {itUnique, itIndex}) {
      for (TSource Source : {sTyped, sNull, sOtherType}) {
        for (int64_t Raw : {int64_t{-3}, int64_t{12345}}) {
          const int32_t DataType = Types[Type];
          SCOPED_TRACE(testing::Message() << "type " << DataType << " index " << IndexType << " source " << Source
                                          << " raw " << Raw);
          auto Index = std::make_unique<TORVIndex>();
          Index->SetName(u"idx");
          Index->SetIndexType(IndexType);
          std::unique_ptr<TORVIndexColumn> KeyColumn(
              static_cast<TORVIndexColumn*>(Index->GetIndexColumns()->GetNewObject()));
          KeyColumn->SetSourceColumn(Columns.GetColumn(Type));
          Index->GetIndexColumns()->Add(KeyColumn.release());
          // The other type is a bigint for each column except the bigint one, which is offered an
          // integer instead.
          const int32_t ValueType = Source == sOtherType ? (DataType == dtBigInt ? dtInteger : dtBigInt) : DataType;
          TORVContainedValue Value(CharacterSetUnicode);
          Value.SetDataType(ValueType);
          if (ValueType == dtDecimal) Value.SetScale(4);
          // For a NULL source the setter is simply left out, as a new value starts as NULL.
          if (Source != sNull) Set(Value, ValueType, Raw);
          TORVIndexKeyValues Given(CharacterSetUnicode, Index.get());
          Given.Add(&Value);
          // Only the non-unique index stores this row ID, so running both index types checks that
          // it is written in one case and left out in the other.
          Given.SetRowID(77);
          std::vector<uint8_t> Pages[2];
          bool Refused[2] = {false, false};
          bool Took = false;
          // Road 0 is the general Assign and serves as the measure. Road 1 tries the number road
          // first and falls back when it declines. Each has a page of its own, prepared in the
          // same way.
          for (int32_t Road = 0; Road < 2; ++Road) {
            test::TIndexFileSession Session(CharacterSetUnicode, kPageSize);
            std::unique_ptr<TORVIndexPage> Page = Session.NewPage(Index.get());
            Page->SetKeyCount(1);
            TORVMemoryStream& Memory = Page->GetBufferStream();
            // Fills everything behind the page header with a known pattern, so bytes that one road
            // writes and the other leaves alone differ in the final images. The header is spared
            // because the key still needs it to find its slot.
            std::memset(Memory.GetMemory() + Page->GetHeaderSize(), 0xA5,
                        static_cast<size_t>(Memory.GetSize() - Page->GetHeaderSize()));
            TORVIndexKey Key(CharacterSetUnicode, Index.get());
            Key.SetIndexPage(Page.get());
            Key.First();
            // Has to come after the fill, which also overwrote the flag bytes; this makes the
            // values NULL again before they are assigned.
            Key.Clear();
            // A value the column cannot take is refused alike on both roads.
            try {
              // When AssignNumberKey answers False the general Assign does the work. Took is set
              // on road 1 alone and stays False if that call throws.
              if (Road == 0)
                Key.TORVKeyValues::Assign(Given);
              else if (!(Took = Key.AssignNumberKey(Given)))
                Key.TORVKeyValues::Assign(Given);
            } catch (const EORVException&) {
              Refused[Road] = true;
            }
            // Taken even after a refusal, so both roads must also leave the same bytes behind when
            // they fail. The image covers the whole page, so a write outside the slot would show.
            Pages[Road].assign(Memory.GetMemory(), Memory.GetMemory() + Memory.GetSize());
          }
          EXPECT_EQ(Refused[1], Refused[0]);
          EXPECT_EQ(Pages[1], Pages[0]);
          // The page images alone could not tell whether the fallback did the work, so the answer
          // is checked too: a typed integer must be taken, while a typed decimal, a NULL or
          // another type must be declined.
          EXPECT_EQ(Took, Source == sTyped && std::find(std::begin(NumberRoad), std::end(NumberRoad), DataType) !=
                                                 std::end(NumberRoad));
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv
