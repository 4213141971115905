#include "catalog/orvrowvalues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "core/orvcontainedvalue.h"
#include "core/orvparam.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "sql/orvexprtoken.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

constexpr int32_t kJapanese = 0x0411;

// The slot of column Index in Row's buffer.
TORVBytes ColumnBytes(TTestRow& Row, TORVColumns& Columns, int32_t Index) {
  TORVColumn* Column = Columns.GetColumn(Index);
  return BufferSlice(*Row.Buffer, Column->GetRowOffset(), Column->GetRowsetSize());
}

TEST(RowValues, FreshBufferReadsEveryColumnAsNull) {
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  AddLayoutColumns(Columns);
  TTestRow Row(CharacterSetUnicode, Columns);
  for (int32_t Index = 0; Index < Row.Values->GetCount(); ++Index)
    EXPECT_TRUE(Row.Values->GetItems(Index)->GetNull()) << Index;
  EXPECT_EQ(Row.Values->GetItems(2)->GetAsBlob()->GetSize(), 0);
  EXPECT_EQ(Row.Values->BlobReads, 0);
}

// Each case: a column in the ANSI set, what is written, and the slot after.
struct TSlotCase {
  const char* Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;
  TORVString Text;
  TORVBytes Slot;
};

TEST(RowValues, SlotsHoldTheGoldenBytes) {
  const TSlotCase Cases[] = {
      {"varchar", dtCharacter, stVarChar, 3, u"abc", {0x01, 0x03, 0x00, 0x61, 0x62, 0x63}},
      {"varchar cut at blanks", dtCharacter, stVarChar, 3, u"ab     ", {0x01, 0x03, 0x00, 0x61, 0x62, 0x20}},
      {"varchar shorter", dtCharacter, stVarChar, 3, u"a", {0x01, 0x01, 0x00, 0x61, 0x00, 0x00}},
      {"char padded", dtCharacter, stChar, 3, u"a", {0x01, 0x61, 0x20, 0x20}},
      {"char cut", dtCharacter, stChar, 3, u"abcdef", {0x01, 0x61, 0x62, 0x63}},
  };
  for (const TSlotCase& Case : Cases) {
    TORVColumns Columns;
    AddTestColumn(Columns, u"Code", Case.DataType, Case.SubType, Case.Length);
    TTestRow Row(CharacterSetAnsi, Columns);
    Row.Values->GetItems(0)->SetAsString(Case.Text);
    EXPECT_EQ(ColumnBytes(Row, Columns, 0), Case.Slot) << Case.Name;
    EXPECT_TRUE(Row.Values->GetModified()) << Case.Name;
  }
}

TEST(RowValues, NumbersAreWrittenAndReadInTheSlot) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"I", dtInteger);
  AddTestColumn(Columns, u"B", dtBoolean);
  AddTestColumn(Columns, u"S", dtSmallInt);
  AddTestColumn(Columns, u"L", dtBigInt);
  AddTestColumn(Columns, u"F", dtFloat);
  AddTestColumn(Columns, u"D", dtDecimal)->SetScale(4);
  AddTestColumn(Columns, u"T", dtDate);
  TTestRow Row(CharacterSetAnsi, Columns);
  TORVRowValues& Values = *Row.Values;
  Values.GetItems(0)->SetAsInteger(5);
  EXPECT_EQ(ColumnBytes(Row, Columns, 0), (TORVBytes{0x01, 0x05, 0x00, 0x00, 0x00}));
  Values.GetItems(1)->SetAsBoolean(true);
  EXPECT_EQ(ColumnBytes(Row, Columns, 1), (TORVBytes{0x01, 0x01}));
  Values.GetItems(2)->SetAsSmallInt(-2);
  Values.GetItems(3)->SetAsLargeInt(1LL << 40);
  Values.GetItems(4)->SetAsDouble(2.5);
  Values.GetItems(5)->SetAsString(u"12.3456");
  EXPECT_EQ(ColumnBytes(Row, Columns, 5), (TORVBytes{0x01, 0x40, 0xE2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
  Values.GetItems(6)->SetAsDate(738000);
  EXPECT_EQ(Values.GetItems(0)->GetAsInteger(), 5);
  EXPECT_TRUE(Values.GetItems(1)->GetAsBoolean());
  EXPECT_EQ(Values.GetItems(2)->GetAsSmallInt(), -2);
  EXPECT_EQ(Values.GetItems(3)->GetAsLargeInt(), 1LL << 40);
  EXPECT_EQ(Values.GetItems(4)->GetAsDouble(), 2.5);
  EXPECT_EQ(Values.GetItems(5)->GetAsCurrency().Scaled(), 123456);
  EXPECT_EQ(Values.GetItems(6)->GetAsDate(), 738000);
  // Neighbouring slots are untouched: the header and the Boolean's slot.
  EXPECT_EQ(BufferSlice(*Row.Buffer, 0, 17), TORVBytes(17, 0));
  Values.GetItems(0)->SetAsNull(true);
  EXPECT_EQ(ColumnBytes(Row, Columns, 0)[0], 0);
  EXPECT_EQ(ColumnBytes(Row, Columns, 1), (TORVBytes{0x01, 0x01}));
}

TEST(RowValues, TextAndBytesTooLongForTheSlotAreRefused) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"Code", dtCharacter, stVarChar, 3);
  AddTestColumn(Columns, u"Bits", dtBytes, stVarByte, 2);
  TTestRow Row(CharacterSetAnsi, Columns);
  TORVValue& Code = *Row.Values->GetItems(0);
  TORVValue& Bits = *Row.Values->GetItems(1);
  Code.SetAsString(u"xy");
  const TORVBytes Before = StreamBytes(*Row.Buffer);
  const std::string TextError = test::ErrorOf([&] { Code.SetAsString(u"abcd"); });
  EXPECT_EQ(TextError.rfind("1011 ", 0), 0u) << TextError;
  EXPECT_NE(TextError.find("column Code"), std::string::npos) << TextError;
  EXPECT_NE(TextError.find("truncation"), std::string::npos) << TextError;
  const std::string BytesError = test::ErrorOf([&] { Bits.SetAsBytes({0x0A, 0xBC, 0xFF}); });
  EXPECT_EQ(BytesError.rfind("1011 ", 0), 0u) << BytesError;
  EXPECT_NE(BytesError.find("column Bits"), std::string::npos) << BytesError;
  EXPECT_NE(BytesError.find("0ABCFF"), std::string::npos) << BytesError;
  EXPECT_EQ(StreamBytes(*Row.Buffer), Before);
  // With truncation errors off both are cut to the column's length.
  Row.Values->SetRaiseTruncationErrors(false);
  Code.SetAsString(u"abcd");
  Bits.SetAsBytes({0x0A, 0xBC, 0xFF});
  EXPECT_EQ(ColumnBytes(Row, Columns, 0), (TORVBytes{0x01, 0x03, 0x00, 0x61, 0x62, 0x63}));
  EXPECT_EQ(ColumnBytes(Row, Columns, 1), (TORVBytes{0x01, 0x02, 0x00, 0x0A, 0xBC}));
}

// Under a double-byte code page n characters can need up to 2n bytes; an
// ANSI slot holds n.
TEST(RowValues, DoubleByteTextNeverLeavesItsSlot) {
  TORVColumns Columns;
  TORVColumn* Name = AddTestColumn(Columns, u"Name", dtCharacter, stVarChar, 3);
  Name->SetCollation(kJapanese);
  TORVColumn* Kana = AddTestColumn(Columns, u"Kana", dtCharacter, stChar, 3);
  Kana->SetCollation(kJapanese);
  AddTestColumn(Columns, u"Next", dtInteger);
  TTestRow Row(CharacterSetAnsi, Columns);
  ASSERT_EQ(Row.Values->GetItems(0)->GetCodePage(), 932);
  Row.Values->GetItems(2)->SetAsInteger(-1);
  const TORVString TwoKanji = u"\u65E5\u672C";  // four bytes in code page 932
  const std::string Error = test::ErrorOf([&] { Row.Values->GetItems(0)->SetAsString(TwoKanji); });
  EXPECT_EQ(Error.rfind("1011 ", 0), 0u) << Error;
  EXPECT_NE(Error.find("column Name"), std::string::npos) << Error;
  // Without truncation errors whole characters are kept: one kanji.
  Row.Values->SetRaiseTruncationErrors(false);
  Row.Values->GetItems(0)->SetAsString(TwoKanji);
  EXPECT_EQ(Row.Values->GetItems(0)->GetAsString(), u"\u65E5");
  // Char cuts without an error, at a character boundary, and pads.
  Row.Values->SetRaiseTruncationErrors(true);
  Row.Values->GetItems(1)->SetAsString(TwoKanji);
  EXPECT_EQ(Row.Values->GetItems(1)->GetAsString(), u"\u65E5 ");
  EXPECT_EQ(Row.Values->GetItems(2)->GetAsInteger(), -1);
}

TEST(RowValues, UnicodeTextRoundTripsThroughTheSlot) {
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  AddTestColumn(Columns, u"Name", dtCharacter, stVarChar, 4);
  AddTestColumn(Columns, u"Code", dtCharacter, stChar, 2);
  TTestRow Row(CharacterSetUnicode, Columns);
  Row.Values->GetItems(0)->SetAsString(u"\u00E9t\u00E9");
  Row.Values->GetItems(1)->SetAsString(u"x");
  EXPECT_EQ(ColumnBytes(Row, Columns, 0),
            (TORVBytes{0x01, 0x03, 0x00, 0xE9, 0x00, 0x74, 0x00, 0xE9, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ColumnBytes(Row, Columns, 1), (TORVBytes{0x01, 0x78, 0x00, 0x20, 0x00}));
  EXPECT_EQ(Row.Values->GetItems(0)->GetAsString(), u"\u00E9t\u00E9");
  EXPECT_EQ(Row.Values->GetItems(0)->GetLength(), 3);
  EXPECT_EQ(Row.Values->GetItems(1)->GetAsString(), u"x ");
}

// Columns laid out one byte per character, values of a Unicode session:
// text is bounded by the slot, not by the column's length in the session's
// units, so the next column's bytes stay whole.
TEST(RowValues, TextOfAWiderCharacterSetThanTheLayoutNeverLeavesItsSlot) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"Name", dtCharacter, stVarChar, 4);
  AddTestColumn(Columns, u"Code", dtCharacter, stChar, 2);
  AddTestColumn(Columns, u"Next", dtInteger);
  TTestRow Row(CharacterSetUnicode, Columns);
  Row.Values->GetItems(2)->SetAsInteger(-1);
  EXPECT_EQ(test::ErrorOf([&] { Row.Values->GetItems(0)->SetAsString(u"abcd"); }).rfind("1011 ", 0), 0u);
  Row.Values->SetRaiseTruncationErrors(false);
  Row.Values->GetItems(0)->SetAsString(u"abcd");
  Row.Values->GetItems(1)->SetAsString(u"xy");
  EXPECT_EQ(Row.Values->GetItems(0)->GetAsString(), u"ab");
  EXPECT_EQ(Row.Values->GetItems(1)->GetAsString(), u"x");
  EXPECT_EQ(Row.Values->GetItems(2)->GetAsInteger(), -1);
}

TEST(RowValues, ComputedColumnWithoutComputedValuesReadsNull) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"ID", dtInteger);
  AddComputedColumn(Columns, u"Twice", dtInteger);
  AddTestColumn(Columns, u"Next", dtInteger);
  TTestRow Row(CharacterSetAnsi, Columns, false);
  TORVValue& Placeholder = *Row.Values->GetItems(1);
  Row.Values->GetItems(2)->SetAsInteger(9);
  EXPECT_TRUE(Placeholder.GetNull());
  const std::string Error = test::ErrorOf([&] { Placeholder.SetAsInteger(4); });
  EXPECT_EQ(Error.rfind("1011 ", 0), 0u) << Error;
  EXPECT_NE(Error.find("read-only"), std::string::npos) << Error;
  EXPECT_EQ(Row.Values->GetItems(2)->GetAsInteger(), 9);
  Placeholder.SetAsNull(true);
  EXPECT_EQ(Row.Values->GetItems(2)->GetAsInteger(), 9);
}

class ComputedRow : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVColumn* Base = AddTestColumn(Columns, u"Base", dtInteger, 0, 0, 1);
    Base->GetReferencingColumns()->Add(AddComputedColumn(Columns, u"Twice", dtInteger, 2));
    AddTestColumn(Columns, u"Other", dtInteger, 0, 0, 3);
    Row = std::make_unique<TTestRow>(CharacterSetAnsi, Columns);
    Row->Values->Evaluator = [](TORVRowValues& Values, TORVValue& Value) {
      Value.SetAsInteger(Values.GetItems(0)->GetAsInteger() * 2);
    };
  }

  TORVColumns Columns;
  std::unique_ptr<TTestRow> Row;
};

TEST_F(ComputedRow, EvaluatesOncePerChange) {
  TORVRowValues& Values = *Row->Values;
  Values.GetItems(0)->SetAsInteger(4);
  EXPECT_EQ(Values.GetItems(1)->GetAsInteger(), 8);
  EXPECT_EQ(Values.GetItems(1)->GetAsInteger(), 8);
  EXPECT_EQ(Row->Values->Evaluations, 1);
  // A change of the column it reads makes it evaluate again; a change of
  // another column does not.
  Values.GetItems(2)->SetAsInteger(1);
  EXPECT_EQ(Values.GetItems(1)->GetAsInteger(), 8);
  EXPECT_EQ(Row->Values->Evaluations, 1);
  Values.GetItems(0)->SetAsInteger(5);
  EXPECT_EQ(Values.GetItems(1)->GetAsInteger(), 10);
  EXPECT_EQ(Row->Values->Evaluations, 2);
  Row->Values->GetRowValue(1)->SetModified(true);
  EXPECT_EQ(Values.GetItems(1)->GetAsInteger(), 10);
  EXPECT_EQ(Row->Values->Evaluations, 3);
}

TEST_F(ComputedRow, CannotBeWrittenOutsideLoad) {
  TORVRowValues& Values = *Row->Values;
  Values.GetItems(0)->SetAsInteger(4);
  TORVValue& Twice = *Values.GetItems(1);
  Twice.SetAsInteger(100);
  TORVMemoryStream Other(CharacterSetAnsi);
  Other.WriteBoolean(false);
  Other.WriteInteger(77);
  Twice.Assign(*Values.GetItems(0));
  EXPECT_EQ(Twice.GetAsInteger(), 8);
  // A loaded record is the value until the row changes.
  Other.SetPosition(0);
  Twice.Load(Other);
  EXPECT_EQ(Twice.GetAsInteger(), 77);
  EXPECT_EQ(Row->Values->Evaluations, 1);
  Values.GetItems(0)->SetAsInteger(1);
  EXPECT_EQ(Twice.GetAsInteger(), 2);
}

TEST_F(ComputedRow, FailedEvaluationIsRetried) {
  int32_t Calls = 0;
  Row->Values->Evaluator = [&](TORVRowValues&, TORVValue& Value) {
    if (++Calls == 1) throw EORVException(1011, u"boom");
    Value.SetAsInteger(3);
  };
  EXPECT_THROW(Row->Values->GetItems(1)->GetAsInteger(), EORVException);
  EXPECT_EQ(Row->Values->GetItems(1)->GetAsInteger(), 3);
}

TEST_F(ComputedRow, EvaluatesTheColumnsCurrentTree) {
  TORVExprToken* Seen = nullptr;
  TORVComputedColumnExpr& Expr = *Columns.GetColumn(1)->GetComputeExpr();
  TORVExprToken First;
  Expr.SetTokens(&First);
  TTestRow Later(CharacterSetAnsi, Columns);
  Later.Values->Evaluator = [&](TORVRowValues&, TORVValue& Value) { Value.SetAsInteger(1); };
  Later.Values->OnTokens = [&](TORVExprToken* Tokens) { Seen = Tokens; };
  Later.Values->GetItems(1)->GetAsInteger();
  EXPECT_EQ(Seen, Expr.FTokens);
  // Compiled again: the value evaluates the new tree, never the freed one.
  TORVExprToken Second;
  Expr.SetTokens(&Second);
  Later.Values->GetRowValue(1)->SetModified(true);
  Later.Values->GetItems(1)->GetAsInteger();
  EXPECT_EQ(Seen, Expr.FTokens);
  ASSERT_NE(Seen, nullptr);
}

TEST(RowValues, SaveWithFlagsThenLoadRestoresBufferAndFlags) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"A", dtInteger, 0, 0, 1);
  AddTestColumn(Columns, u"B", dtCharacter, stVarChar, 4, 2);
  TORVColumn* Generated = AddTestColumn(Columns, u"C", dtInteger, 0, 0, 3);
  Generated->SetGenerated(true);
  TTestRow Source(CharacterSetAnsi, Columns);
  Source.Values->GetItems(0)->SetAsInteger(7);
  Source.Values->GetItems(1)->SetAsString(u"hi");
  Source.Values->GetItems(1)->SetAsString(u"hey");
  Source.Values->GetRowValue(0)->SetModified(false);
  Source.Values->GetRowValue(2)->SetModified(true);
  TORVMemoryStream Record(CharacterSetAnsi);
  Source.Values->Save(Record, true);
  const int32_t SlotBytes = Columns.GetRowsetRowSize() - 17;
  ASSERT_EQ(Record.GetSize(), SlotBytes + 3);
  EXPECT_EQ(BufferSlice(Record, SlotBytes, 3), (TORVBytes{0x00, 0x01, 0x01}));

  TTestRow Target(CharacterSetAnsi, Columns);
  Record.SetPosition(0);
  Target.Values->Load(Record, true);
  EXPECT_EQ(BufferSlice(*Target.Buffer, 17, SlotBytes), BufferSlice(*Source.Buffer, 17, SlotBytes));
  EXPECT_FALSE(Target.Values->GetRowValue(0)->GetModified());
  EXPECT_TRUE(Target.Values->GetRowValue(1)->GetModified());
  EXPECT_FALSE(Target.Values->GetRowValue(2)->GetModified());  // generated: ignored
  EXPECT_EQ(Target.Values->GetItems(1)->GetAsString(), u"hey");

  // A record cut short is refused and leaves the row as it was.
  TORVMemoryStream Short(CharacterSetAnsi);
  Short.Write(Record.GetMemory(), SlotBytes);
  Short.SetPosition(0);
  EXPECT_THROW(Target.Values->Load(Short, true), EORVException);
  EXPECT_EQ(Target.Values->GetItems(0)->GetAsInteger(), 7);
}

TEST(RowValues, AssignCopiesAllButTheHeader) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"A", dtInteger);
  AddTestColumn(Columns, u"B", dtCharacter, stChar, 2);
  TTestRow Source(CharacterSetAnsi, Columns);
  TTestRow Target(CharacterSetAnsi, Columns);
  Source.Buffer->GetMemory()[3] = 0x5A;
  Target.Buffer->GetMemory()[3] = 0x11;
  Source.Values->GetItems(0)->SetAsInteger(3);
  Source.Values->GetItems(1)->SetAsString(u"ok");
  Target.Values->Assign(*Source.Values);
  EXPECT_EQ(Target.Buffer->GetMemory()[3], 0x11);
  EXPECT_EQ(BufferSlice(*Target.Buffer, 17, 8), BufferSlice(*Source.Buffer, 17, 8));
  EXPECT_FALSE(Target.Values->GetModified());
  EXPECT_FALSE(Target.Values->GetRowValue(0)->GetModified());
  EXPECT_EQ(Target.Values->GetItems(1)->GetAsString(), u"ok");
  EXPECT_EQ(Target.Values->Compare(*Source.Values, 0, false), 0);
}

// The slot copy a build takes for a column read into a result column
// leaves what Assign leaves, and declines whatever Assign would convert.
TEST(RowValues, SlotCopyWritesWhatAssignWritesOrDeclines) {
  struct TCase {
    const char* Name;
    int32_t SourceType;
    int32_t TargetType;
    bool Null;
    bool Copied;
  };
  const TCase Cases[] = {
      {"integer", dtInteger, dtInteger, false, true},
      {"smallint", dtSmallInt, dtSmallInt, false, true},
      {"bigint", dtBigInt, dtBigInt, false, true},
      {"null integer", dtInteger, dtInteger, true, false},
      {"integer into bigint", dtInteger, dtBigInt, false, false},
      {"bigint into integer", dtBigInt, dtInteger, false, false},
      {"float", dtFloat, dtFloat, false, false},
      {"smallint into integer", dtSmallInt, dtInteger, false, false},
  };
  for (const TCase& Case : Cases) {
    TORVColumns SourceColumns;
    AddTestColumn(SourceColumns, u"X", Case.SourceType);
    TORVColumns TargetColumns;
    AddTestColumn(TargetColumns, u"Y", Case.TargetType);
    TTestRow Source(CharacterSetAnsi, SourceColumns);
    TTestRow Assigned(CharacterSetAnsi, TargetColumns);
    TTestRow Copied(CharacterSetAnsi, TargetColumns);
    // A stored flag byte other than 1 still reads as not NULL.
    if (!Case.Null) {
      Source.Values->GetItems(0)->SetAsInteger(-1234);
      Source.Buffer->GetMemory()[SourceColumns.GetColumn(0)->GetRowOffset()] = 7;
    }
    // Bytes the copy must not reach beyond the value's image.
    std::memset(Assigned.Buffer->GetMemory(), 0x33, static_cast<size_t>(Assigned.Buffer->GetSize()));
    std::memset(Copied.Buffer->GetMemory(), 0x33, static_cast<size_t>(Copied.Buffer->GetSize()));
    Assigned.Values->Reset();
    Copied.Values->Reset();
    auto& SourceValue = static_cast<TORVStaticRowValue&>(*Source.Values->GetItems(0));
    auto& Target = static_cast<TORVStaticRowValue&>(*Copied.Values->GetItems(0));
    Assigned.Values->GetItems(0)->Assign(SourceValue);
    const bool Done = Target.AssignSlot(SourceValue);
    EXPECT_EQ(Done, Case.Copied) << Case.Name;
    if (!Done) {
      EXPECT_FALSE(Target.GetModified()) << Case.Name;
      Target.Assign(SourceValue);
    }
    EXPECT_EQ(ColumnBytes(Copied, TargetColumns, 0), ColumnBytes(Assigned, TargetColumns, 0)) << Case.Name;
    EXPECT_EQ(Target.GetModified(), Assigned.Values->GetRowValue(0)->GetModified()) << Case.Name;
    EXPECT_EQ(Copied.Values->GetModified(), Assigned.Values->GetModified()) << Case.Name;
    // Reset clears every value's flag, the quick way as the virtual one.
    Copied.Values->Reset();
    EXPECT_FALSE(Target.GetModified()) << Case.Name;
    EXPECT_FALSE(Copied.Values->GetModified()) << Case.Name;
  }
}

// The one-read null mark and bytes a build's key step takes give what
// GetNull and GetRawBytes give, over every slot shape of text and bytes in
// both character sets: NULL, empty, trailing blanks, padded fixed slots, a
// flag byte other than 1, and a count word larger than its slot holds
// (read as the slot's room, never past it).
TEST(RowValues, NullAndRawBytesInOneReadAgreeWithTheirOwnReads) {
  struct TCase {
    const char* Name;
    int32_t CharacterSet;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    // Written with SetAsString (text) or SetAsBytes (bytes) unless Null.
    bool Null;
    TORVString Text;
    TORVBytes Bytes;
    // Stored over the slot's first bytes after writing, when not empty.
    TORVBytes Damage;
  };
  const TCase Cases[] = {
      {"ansi varchar", CharacterSetAnsi, dtCharacter, stVarChar, 8, false, u"abc", {}, {}},
      {"ansi varchar empty", CharacterSetAnsi, dtCharacter, stVarChar, 8, false, u"", {}, {}},
      {"ansi varchar null", CharacterSetAnsi, dtCharacter, stVarChar, 8, true, u"", {}, {}},
      {"ansi varchar trailing blanks", CharacterSetAnsi, dtCharacter, stVarChar, 8, false, u"ab  ", {}, {}},
      {"ansi varchar full", CharacterSetAnsi, dtCharacter, stVarChar, 8, false, u"abcdefgh", {}, {}},
      {"ansi varchar flag 7", CharacterSetAnsi, dtCharacter, stVarChar, 8, false, u"xy", {}, {0x07}},
      {"ansi varchar count past slot", CharacterSetAnsi, dtCharacter, stVarChar, 8, false, u"xy", {},
       {0x01, 0xFF, 0xFF}},
      {"ansi char padded", CharacterSetAnsi, dtCharacter, stChar, 5, false, u"a", {}, {}},
      {"ansi char null", CharacterSetAnsi, dtCharacter, stChar, 5, true, u"", {}, {}},
      {"unicode varchar", CharacterSetUnicode, dtCharacter, stVarChar, 6, false, u"\u00E9t\u00E9 ", {}, {}},
      {"unicode varchar empty", CharacterSetUnicode, dtCharacter, stVarChar, 6, false, u"", {}, {}},
      {"unicode varchar count past slot", CharacterSetUnicode, dtCharacter, stVarChar, 6, false, u"ab", {},
       {0x01, 0x40, 0x00}},
      {"unicode char padded", CharacterSetUnicode, dtCharacter, stChar, 4, false, u"x", {}, {}},
      {"varbyte", CharacterSetAnsi, dtBytes, stVarByte, 6, false, u"", {0x00, 0x20, 0xFF}, {}},
      {"varbyte null", CharacterSetAnsi, dtBytes, stVarByte, 6, true, u"", {}, {}},
      {"fixed bytes", CharacterSetAnsi, dtBytes, stByte, 4, false, u"", {0x01, 0x02}, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVColumns Columns;
    Columns.SetCatalogCharacterSet(Case.CharacterSet);
    AddTestColumn(Columns, u"Lead", dtInteger);
    AddTestColumn(Columns, u"Value", Case.DataType, Case.SubType, Case.Length);
    AddTestColumn(Columns, u"Next", dtInteger);
    TTestRow Row(Case.CharacterSet, Columns);
    Row.Values->GetItems(0)->SetAsInteger(-1);
    Row.Values->GetItems(2)->SetAsInteger(-1);
    if (!Case.Null) {
      if (Case.DataType == dtBytes)
        Row.Values->GetItems(1)->SetAsBytes(Case.Bytes);
      else
        Row.Values->GetItems(1)->SetAsString(Case.Text);
    }
    if (!Case.Damage.empty())
      std::memcpy(Row.Buffer->GetMemory() + Columns.GetColumn(1)->GetRowOffset(), Case.Damage.data(),
                  Case.Damage.size());
    auto& Value = static_cast<TORVStaticRowValue&>(*Row.Values->GetItems(1));
    const uint8_t* Data = nullptr;
    int32_t Count = -1;
    const bool Null = Value.ReadNullOrRawBytes(Data, Count);
    EXPECT_EQ(Null, Case.Null);
    EXPECT_EQ(Null, Value.GetNull());
    if (Null) continue;
    int32_t RawCount = -1;
    const uint8_t* Raw = Value.GetRawBytes(RawCount);
    EXPECT_EQ(TORVBytes(Data, Data + Count), TORVBytes(Raw, Raw + RawCount));
    // The bytes lie inside the value's own slot.
    const uint8_t* Slot = Row.Buffer->GetMemory() + Columns.GetColumn(1)->GetRowOffset();
    EXPECT_GT(Data, Slot);
    EXPECT_LE(Data + Count, Slot + Columns.GetColumn(1)->GetRowsetSize());
  }
}

TEST(RowValues, HiddenColumnsCompareEqual) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"A", dtInteger)->SetHidden(true);
  AddTestColumn(Columns, u"B", dtInteger);
  TTestRow Left(CharacterSetAnsi, Columns);
  TTestRow Right(CharacterSetAnsi, Columns);
  Left.Values->GetItems(0)->SetAsInteger(1);
  Right.Values->GetItems(0)->SetAsInteger(2);
  EXPECT_EQ(Left.Values->Compare(*Right.Values, 0, false), 0);
  Right.Values->GetItems(1)->SetAsInteger(2);
  EXPECT_EQ(Left.Values->Compare(*Right.Values, 0, false), -1);
  // Against chosen columns: the values of those columns, in that order.
  TORVMappedColumns Chosen;
  Chosen.Add(Columns.GetColumn(1));
  TORVValues Key(CharacterSetAnsi);
  auto* Two = new TORVContainedValue(CharacterSetAnsi);
  Two->SetDataType(dtInteger);
  Two->SetAsInteger(2);
  Key.Add(Two);
  EXPECT_EQ(Right.Values->Compare(Key, 0, false, Chosen), 0);
  EXPECT_EQ(Left.Values->Compare(Key, 0, false, Chosen), -1);
}

TEST(RowValues, LargeObjectsLoadOnDemandAndSaveTheirReference) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"ID", dtInteger, 0, 0, 1);
  AddTestColumn(Columns, u"Notes", dtLargeObject, stBlob, 0, 2);
  TTestRow Row(CharacterSetAnsi, Columns);
  TORVValue& Notes = *Row.Values->GetItems(1);
  Notes.SetAsBytes({1, 2, 3, 4, 5});
  EXPECT_EQ(ColumnBytes(Row, Columns, 1), (TORVBytes{0x01, 0, 0, 0, 0, 0x05, 0, 0, 0}));
  Row.Values->SaveBlobStreams(1);
  EXPECT_EQ(ColumnBytes(Row, Columns, 1), (TORVBytes{0x01, 0x01, 0, 0, 0, 0x05, 0, 0, 0}));
  EXPECT_EQ(Row.Values->BlobStore.at(1), (TORVBytes{1, 2, 3, 4, 5}));
  // Rebinding resets: the contents are read again from the store on demand.
  Row.Values->SetBufferStream(Row.Buffer.get());
  EXPECT_EQ(Row.Values->BlobReads, 0);
  EXPECT_EQ(Notes.GetAsBytes(), (TORVBytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(Notes.GetAsBytes(), (TORVBytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(Row.Values->BlobReads, 1);
  EXPECT_FALSE(Row.Values->GetModified());
  // Writing through the contents stream marks the value.
  TORVMemoryStream* Contents = Row.Values->GetRowValue(1)->GetBlobStream();
  Contents->SetPosition(5);
  Contents->Write(TORVBytes{9}, 0, 1);
  EXPECT_TRUE(Row.Values->GetRowValue(1)->GetModified());
  EXPECT_EQ(ColumnBytes(Row, Columns, 1), (TORVBytes{0x01, 0x01, 0, 0, 0, 0x06, 0, 0, 0}));
  // So does a typed write over bytes the contents already hold, of each
  // width.
  const std::vector<std::pair<const char*, std::function<void(TORVMemoryStream&)>>> TypedWrites = {
      {"Integer", [](TORVMemoryStream& S) { S.WriteInteger(7); }},
      {"LongWord", [](TORVMemoryStream& S) { S.WriteTORVLongWord(7); }},
      {"Byte", [](TORVMemoryStream& S) { S.WriteByte(7); }},
      {"Boolean", [](TORVMemoryStream& S) { S.WriteBoolean(true); }},
  };
  for (const auto& [Name, WriteIt] : TypedWrites) {
    SCOPED_TRACE(Name);
    Row.Values->SetModified(false);
    ASSERT_FALSE(Row.Values->GetRowValue(1)->GetModified());
    Contents->SetPosition(0);
    WriteIt(*Contents);
    EXPECT_TRUE(Row.Values->GetRowValue(1)->GetModified());
  }
  Row.Values->ClearBlobBlockNumbers();
  EXPECT_EQ(Row.Values->GetRowValue(1)->GetBlobBlockNumber(), 0);
}

// A walk's rows as their slots and contents: text up to its slot's length,
// fixed text, bytes and a large object, each NULL at times; some rows
// deleted (a walk passes over them).
struct TWalkModelRow {
  bool Deleted = false;
  bool NameNull = false;
  TORVString Name;
  bool CodeNull = false;
  TORVString Code;
  bool BitsNull = false;
  TORVBytes Bits;
  bool NotesNull = false;
  TORVBytes Notes;
};

// The contents stream of a text or bytes value as it reads: NULL reads as
// nothing, text as its UTF-16 units.
TORVBytes TextUnits(const TORVString& Text) {
  TORVBytes Units;
  for (const char16_t Unit : Text) {
    Units.push_back(static_cast<uint8_t>(Unit & 0xFF));
    Units.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  return Units;
}

// A row walk reads each row through one list of values, either copied into
// the list's own buffer or with the list bound to the row's own; between
// rows only Reset stands between a value read (or written) on one row and
// the next row's. Each column is read through its contents stream or as a
// value, at random, so that a stream loaded on one row meets a row whose
// stream was never loaded, and a written value meets the next row's.
TEST(RowValues, AWalkReadingRowsByEitherRoadAgreesWithAModel) {
  const uint32_t Seed = test::TestSeed(52133);
  SCOPED_TRACE(Seed);
  std::mt19937 Random(Seed);
  auto Chance = [&](int32_t Percent) { return static_cast<int32_t>(Random() % 100) < Percent; };
  auto Letters = [&](size_t Count) {
    TORVString Text;
    for (size_t Index = 0; Index < Count; ++Index) Text.push_back(static_cast<char16_t>(u'a' + Random() % 26));
    return Text;
  };
  auto Bytes = [&](size_t Count) {
    TORVBytes Made(Count);
    for (uint8_t& Byte : Made) Byte = static_cast<uint8_t>(Random());
    return Made;
  };

  constexpr int32_t NameLength = 300;
  constexpr int32_t CodeLength = 6;
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  AddTestColumn(Columns, u"ID", dtInteger, 0, 0, 1);
  AddTestColumn(Columns, u"Name", dtCharacter, stVarChar, NameLength, 2);
  AddTestColumn(Columns, u"Code", dtCharacter, stChar, CodeLength, 3);
  AddTestColumn(Columns, u"Bits", dtBytes, stVarByte, 12, 4);
  AddTestColumn(Columns, u"Notes", dtLargeObject, stBlob, 0, 5);
  TTestRow Row(CharacterSetUnicode, Columns);
  TFakeRowValues& Values = *Row.Values;

  std::vector<TWalkModelRow> Model(80);
  std::vector<std::unique_ptr<TORVMemoryStream>> Images;
  for (size_t Number = 0; Number < Model.size(); ++Number) {
    TWalkModelRow& Wanted = Model[Number];
    Wanted.Deleted = Chance(20);
    Wanted.NameNull = Chance(25);
    Wanted.Name = Letters(Chance(50) ? static_cast<size_t>(NameLength) : Random() % NameLength);
    Wanted.CodeNull = Chance(25);
    Wanted.Code = Letters(CodeLength);
    Wanted.BitsNull = Chance(25);
    Wanted.Bits = Bytes(Random() % 13);
    Wanted.NotesNull = Chance(25);
    Wanted.Notes = Bytes(Random() % 400);
    Values.Clear();
    Values.GetItems(0)->SetAsInteger(static_cast<int32_t>(Number));
    if (!Wanted.NameNull) Values.GetItems(1)->SetAsString(Wanted.Name);
    if (!Wanted.CodeNull) Values.GetItems(2)->SetAsString(Wanted.Code);
    if (!Wanted.BitsNull) Values.GetItems(3)->SetAsBytes(Wanted.Bits);
    if (!Wanted.NotesNull) Values.GetItems(4)->SetAsBytes(Wanted.Notes);
    Values.SaveBlobStreams(1);
    auto Image = std::make_unique<TORVMemoryStream>(CharacterSetUnicode);
    Image->SetSize(Row.Buffer->GetSize());
    std::memcpy(Image->GetMemory(), Row.Buffer->GetMemory(), static_cast<size_t>(Row.Buffer->GetSize()));
    Images.push_back(std::move(Image));
  }

  // Live rows forward, backward, then jumps to any row.
  std::vector<size_t> Visits;
  for (size_t Number = 0; Number < Model.size(); ++Number)
    if (!Model[Number].Deleted) Visits.push_back(Number);
  for (size_t Back = Visits.size(); Back-- > 0;) Visits.push_back(Visits[Back]);
  for (int32_t Jump = 0; Jump < 200; ++Jump) {
    const size_t Number = Random() % Model.size();
    if (!Model[Number].Deleted) Visits.push_back(Number);
  }

  for (size_t Step = 0; Step < Visits.size(); ++Step) {
    const size_t Number = Visits[Step];
    const TWalkModelRow& Wanted = Model[Number];
    const bool Copied = Chance(50);
    if (Copied) {
      if (Values.GetBufferStream() != Row.Buffer.get()) Values.SetBufferStream(Row.Buffer.get());
      std::memcpy(Row.Buffer->GetMemory(), Images[Number]->GetMemory(), static_cast<size_t>(Row.Buffer->GetSize()));
      Values.Reset();
    } else {
      Values.SetBufferStream(Images[Number].get());
    }
    SCOPED_TRACE(testing::Message() << "step " << Step << " row " << Number << (Copied ? " copied" : " bound"));
    EXPECT_EQ(Values.GetItems(0)->GetAsInteger(), static_cast<int32_t>(Number));
    EXPECT_FALSE(Values.GetModified());
    const bool ByStream = Chance(50);
    auto Contents = [&](int32_t Index) { return StreamBytes(*Values.GetRowValue(Index)->GetBlobStream()); };
    EXPECT_EQ(Values.GetItems(1)->GetNull(), Wanted.NameNull);
    EXPECT_EQ(Values.GetItems(2)->GetNull(), Wanted.CodeNull);
    EXPECT_EQ(Values.GetItems(3)->GetNull(), Wanted.BitsNull);
    EXPECT_EQ(Values.GetItems(4)->GetNull(), Wanted.NotesNull);
    if (ByStream) {
      EXPECT_EQ(Contents(1), Wanted.NameNull ? TORVBytes{} : TextUnits(Wanted.Name));
      EXPECT_EQ(Contents(2), Wanted.CodeNull ? TORVBytes{} : TextUnits(Wanted.Code));
      EXPECT_EQ(Contents(3), Wanted.BitsNull ? TORVBytes{} : Wanted.Bits);
    } else {
      if (!Wanted.NameNull) { EXPECT_EQ(Values.GetItems(1)->GetAsString(), Wanted.Name); }
      if (!Wanted.CodeNull) { EXPECT_EQ(Values.GetItems(2)->GetAsString(), Wanted.Code); }
      if (!Wanted.BitsNull) { EXPECT_EQ(Values.GetItems(3)->GetAsBytes(), Wanted.Bits); }
    }
    if (!Wanted.NotesNull) { EXPECT_EQ(Values.GetItems(4)->GetAsBytes(), Wanted.Notes); }
    // A row in the list's own buffer may be written before the walk moves
    // on; the next row must show none of it.
    if (Copied && Chance(30)) {
      Values.GetItems(1)->SetAsString(Letters(Random() % NameLength));
      Values.GetRowValue(3)->GetBlobStream()->Write(TORVBytes{7}, 0, 1);
      Values.GetItems(4)->SetAsBytes(Bytes(Random() % 50));
      EXPECT_TRUE(Values.GetModified());
    }
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// One store of text on each road: a column's slot in a row of its own, or
// a parameter (its defined length limits it) or a plain contained value.
struct TTextStore {
  TTextStore(int32_t Kind, int32_t CharacterSet, bool UnicodeLayout, int32_t SubType, int32_t Length, bool Raise) {
    if (Kind == 0) {
      if (UnicodeLayout) Columns.SetCatalogCharacterSet(CharacterSetUnicode);
      AddTestColumn(Columns, u"Text", dtCharacter, SubType, Length);
      AddTestColumn(Columns, u"Next", dtInteger);
      Row = std::make_unique<TTestRow>(CharacterSet, Columns);
      Row->Values->SetRaiseTruncationErrors(Raise);
      Row->Values->GetItems(1)->SetAsInteger(-1);
      Value = Row->Values->GetItems(0);
      return;
    }
    auto* Made = Kind == 1 ? new TORVParamValue(CharacterSet) : new TORVContainedValue(CharacterSet);
    Contained.reset(Made);
    Made->SetDataType(dtCharacter);
    Made->SetSubType(SubType);
    Made->SetLength(Length);
    Made->SetRaiseTruncationErrors(Raise);
    Value = Made;
  }

  // What the store holds: NULL or its text, with the slot's bytes (and the
  // neighbour's) or the contained image's size, and the modified flags.
  std::string State() {
    std::string Text = Value->GetNull() ? "NULL" : StringToUtf8(Value->GetAsString());
    if (Row != nullptr) {
      // Appended piece by piece here and below: GCC sees a false overlap in
      // the copy that a literal plus a temporary inlines (-Wrestrict).
      for (uint8_t Byte : StreamBytes(*Row->Buffer)) {
        Text += ' ';
        Text += std::to_string(Byte);
      }
      TORVRowValue& RowValue = *Row->Values->GetRowValue(0);
      Text += " modified " + std::to_string(RowValue.GetModified()) + std::to_string(RowValue.GetLastModified()) +
              std::to_string(Row->Values->GetModified());
    } else {
      Text += " size " + std::to_string(Value->GetSize()) + " length " + std::to_string(Value->GetLength());
    }
    return Text;
  }

  TORVColumns Columns;
  std::unique_ptr<TTestRow> Row;
  std::unique_ptr<TORVContainedValue> Contained;
  TORVValue* Value = nullptr;
};

// Text assigned from one store to another over seeded texts around each
// store's length (empty, trailing blanks, one character more, characters
// beyond Latin-1), between every pair of store kinds, in both character
// sets, with layouts whose slot holds fewer Unicode units than the
// column's length, truncation errors on and off and whatever the target
// held before: the target ends as the string's road leaves it (read the
// text, store it, clear NULL) and refuses what it refuses, with the same
// message.
TEST(RowValues, TextAssignedBetweenStoresEndsAsTheStringRoad) {
  const uint32_t Seed = test::TestSeed(5303);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const char16_t Units[] = {u'a', u'b', u' ', u' ', u'\u00E9', u'\u65E5'};
  auto Text = [&](int32_t Most) {
    TORVString Result;
    const auto Count = static_cast<int32_t>(Random() % static_cast<uint32_t>(Most + 1));
    for (int32_t I = 0; I < Count; ++I) Result += Units[Random() % 6];
    return Result;
  };
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  for (int32_t Round = 0; Round < 3000; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    const int32_t SourceKind = Pick(3);
    const int32_t TargetKind = Pick(3);
    const int32_t SourceSet = Pick(4) == 0 ? CharacterSetAnsi : CharacterSetUnicode;
    const int32_t TargetSet = Pick(4) == 0 ? CharacterSetAnsi : CharacterSetUnicode;
    const int32_t SourceSubType = Pick(3) == 0 ? stChar : stVarChar;
    const int32_t TargetSubType = Pick(3) == 0 ? stChar : stVarChar;
    const int32_t SourceLength = 1 + Pick(6);
    const int32_t TargetLength = 1 + Pick(6);
    const bool UnicodeLayout = Pick(3) != 0;
    const bool Raise = Pick(3) != 0;
    TTextStore Source(SourceKind, SourceSet, UnicodeLayout, SourceSubType, SourceLength, false);
    TTextStore Road(TargetKind, TargetSet, UnicodeLayout, TargetSubType, TargetLength, Raise);
    TTextStore Target(TargetKind, TargetSet, UnicodeLayout, TargetSubType, TargetLength, Raise);
    Source.Value->SetAsString(Text(SourceLength + 2));
    if (Pick(3) != 0) {
      // What the target held before: text, itself cut where it must be.
      const TORVString Before = Text(TargetLength + 2);
      test::ErrorOf([&] { Road.Value->SetAsString(Before); });
      test::ErrorOf([&] { Target.Value->SetAsString(Before); });
    }
    if (Road.Row != nullptr) {
      Road.Row->Values->Reset();
      Target.Row->Values->Reset();
    }
    ASSERT_EQ(Target.State(), Road.State());
    const std::string RoadError = test::ErrorOf([&] {
      TORVString Read;
      Source.Value->GetString(Read);
      Road.Value->SetString(Read);
      Road.Value->SetNull(false);
    });
    // As a statement assigns through its nodes: the row value's own
    // Assign adds a mark of its own, which the road above lacks.
    const std::string Error = test::ErrorOf([&] { Target.Value->TORVValue::Assign(*Source.Value); });
    EXPECT_EQ(Error, RoadError);
    EXPECT_EQ(Target.State(), Road.State());
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A number, date or Boolean copied into a row value through TORVValue's
// own Assign, as a statement assigns through its nodes, against the
// setters' road (the typed setter, then SetNull(False)): the slot bytes,
// every value's modified and last-modified marks, the list's mark and the
// re-evaluation of a computed column that reads the target all end alike,
// whatever the target was before; a placeholder refuses both with one
// message.
struct TPlainCase {
  const char* Name;
  int32_t DataType;
  void (*Set)(TORVValue&);
  void (*Copy)(TORVValue& From, TORVValue& To);
};

TEST(RowValues, PlainValueAssignedIntoARowEndsAsTheSetterRoad) {
  const TPlainCase Cases[] = {
      {"boolean", dtBoolean, [](TORVValue& V) { V.SetBoolean(true); },
       [](TORVValue& F, TORVValue& T) { T.SetBoolean(F.GetBoolean()); }},
      {"smallint", dtSmallInt, [](TORVValue& V) { V.SetSmallInt(-1234); },
       [](TORVValue& F, TORVValue& T) { T.SetSmallInt(F.GetSmallInt()); }},
      {"integer", dtInteger, [](TORVValue& V) { V.SetInteger(-123456789); },
       [](TORVValue& F, TORVValue& T) { T.SetInteger(F.GetInteger()); }},
      {"date", dtDate, [](TORVValue& V) { V.SetInteger(739000); },
       [](TORVValue& F, TORVValue& T) { T.SetInteger(F.GetInteger()); }},
      {"time", dtTime, [](TORVValue& V) { V.SetInteger(3600000); },
       [](TORVValue& F, TORVValue& T) { T.SetInteger(F.GetInteger()); }},
      {"bigint", dtBigInt, [](TORVValue& V) { V.SetLargeInt(-(int64_t{1} << 40) - 3); },
       [](TORVValue& F, TORVValue& T) { T.SetLargeInt(F.GetLargeInt()); }},
      {"timestamp", dtTimeStamp, [](TORVValue& V) { V.SetLargeInt(int64_t{63000000000000}); },
       [](TORVValue& F, TORVValue& T) { T.SetLargeInt(F.GetLargeInt()); }},
      {"float", dtFloat, [](TORVValue& V) { V.SetDouble(-2.75); },
       [](TORVValue& F, TORVValue& T) { T.SetDouble(F.GetDouble()); }},
  };
  // Layouts: the target alone; read by a computed column; a computed
  // column with no computed values (a placeholder) as the target.
  enum TLayout { lyPlain, lyRead, lyPlaceholder };
  for (const TPlainCase& Case : Cases) {
    for (TLayout Layout : {lyPlain, lyRead, lyPlaceholder}) {
      // Before: a fresh row; the target written and not reset; written
      // and reset.
      for (int32_t Before = 0; Before < 3; ++Before) {
        SCOPED_TRACE(testing::Message() << Case.Name << " layout " << Layout << " before " << Before);
        TORVColumns Columns;
        AddTestColumn(Columns, u"Lead", dtInteger, 0, 0, 1);
        TORVColumn* Target = Layout == lyPlaceholder ? AddComputedColumn(Columns, u"Target", Case.DataType, 2)
                                                     : AddTestColumn(Columns, u"Target", Case.DataType, 0, 0, 2);
        if (Layout == lyRead) Target->GetReferencingColumns()->Add(AddComputedColumn(Columns, u"Reads", dtInteger, 3));
        AddTestColumn(Columns, u"Next", dtInteger, 0, 0, 4);
        const bool Computed = Layout == lyRead;
        TTestRow Road(CharacterSetAnsi, Columns, Computed);
        TTestRow Assigned(CharacterSetAnsi, Columns, Computed);
        TORVContainedValue Source(CharacterSetAnsi);
        Source.SetDataType(Case.DataType);
        Case.Set(Source);
        Source.SetNull(false);
        for (TTestRow* Row : {&Road, &Assigned}) {
          Row->Values->Evaluator = [](TORVRowValues& Values, TORVValue& Value) {
            Value.SetAsInteger(Values.GetItems(1)->GetNull() ? -1 : 1);
          };
          Row->Values->GetItems(Row->Values->GetCount() - 1)->SetAsInteger(7);
          if (Layout != lyPlaceholder && Before > 0) {
            Case.Set(*Row->Values->GetItems(1));
            Row->Values->GetItems(1)->SetNull(false);
          }
          if (Before != 1) Row->Values->Reset();
          if (Computed) Row->Values->GetItems(2)->GetAsInteger();
        }
        auto State = [&](TTestRow& Row) {
          std::string Text;
          for (uint8_t Byte : StreamBytes(*Row.Buffer)) {
            Text += ' ';
            Text += std::to_string(Byte);
          }
          for (int32_t Index = 0; Index < Row.Values->GetCount(); ++Index) {
            TORVRowValue& Value = *Row.Values->GetRowValue(Index);
            Text += ' ';
            Text += std::to_string(Value.GetModified());
            Text += std::to_string(Value.GetLastModified());
          }
          Text += " list " + std::to_string(Row.Values->GetModified());
          const int32_t Evaluations = Row.Values->Evaluations;
          if (Computed) Text += " reads " + std::to_string(Row.Values->GetItems(2)->GetAsInteger());
          return Text + " evaluated " + std::to_string(Row.Values->Evaluations - Evaluations);
        };
        ASSERT_EQ(State(Assigned), State(Road));
        TORVValue& RoadTarget = *Road.Values->GetItems(1);
        const std::string RoadError = test::ErrorOf([&] {
          Case.Copy(Source, RoadTarget);
          RoadTarget.SetNull(false);
        });
        TORVValue& AssignedTarget = *Assigned.Values->GetItems(1);
        const std::string Error = test::ErrorOf([&] { AssignedTarget.TORVValue::Assign(Source); });
        EXPECT_EQ(Error, RoadError);
        EXPECT_EQ(Layout == lyPlaceholder, Error != "no error") << Error;
        EXPECT_EQ(State(Assigned), State(Road));
      }
    }
  }
}

// Clearing the whole list leaves every value as its own SetModified(false)
// would: modified now goes to the last-modified flag, and a computed value
// is evaluated again on its next read. Seeded histories of marks, clears
// and reads reach each mix of the two flags.
TEST(RowValues, ClearingTheListClearsEachValueAsItsOwnClear) {
  const uint32_t Seed = test::TestSeed(7741);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVColumns Columns;
  TORVColumn* Read = AddTestColumn(Columns, u"Read", dtInteger, 0, 0, 1);
  AddTestColumn(Columns, u"Text", dtCharacter, stVarChar, 8, 2);
  Read->GetReferencingColumns()->Add(AddComputedColumn(Columns, u"Reads", dtInteger, 3));
  AddTestColumn(Columns, u"Plain", dtInteger, 0, 0, 4);
  for (int32_t Round = 0; Round < 200; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    TTestRow Road(CharacterSetAnsi, Columns);
    TTestRow Cleared(CharacterSetAnsi, Columns);
    std::vector<int32_t> Steps(static_cast<size_t>(Random() % 6));
    for (int32_t& Step : Steps) Step = static_cast<int32_t>(Random() % 9);
    for (TTestRow* Row : {&Road, &Cleared}) {
      Row->Values->Evaluator = [](TORVRowValues& Values, TORVValue& Value) {
        Value.SetAsInteger(Values.GetItems(0)->GetNull() ? -1 : Values.GetItems(0)->GetAsInteger() + 1);
      };
      for (const int32_t Step : Steps) {
        TORVRowValue& Value = *Row->Values->GetRowValue(Step % 4);
        if (Step == 8)
          Row->Values->GetItems(0)->SetAsInteger(5);
        else if (Step % 4 == 2 && Step >= 4)
          Value.GetAsInteger();
        else
          Value.SetModified(Step < 4);
      }
    }
    for (int32_t Index = 0; Index < Road.Values->GetCount(); ++Index)
      Road.Values->GetRowValue(Index)->SetModified(false);
    Cleared.Values->SetModified(false);
    auto State = [](TTestRow& Row) {
      std::string Text;
      for (int32_t Index = 0; Index < Row.Values->GetCount(); ++Index) {
        TORVRowValue& Value = *Row.Values->GetRowValue(Index);
        Text += ' ';
        Text += std::to_string(Value.GetModified());
        Text += std::to_string(Value.GetLastModified());
      }
      const int32_t Evaluations = Row.Values->Evaluations;
      Text += " reads " + std::to_string(Row.Values->GetItems(2)->GetAsInteger());
      return Text + " evaluated " + std::to_string(Row.Values->Evaluations - Evaluations);
    };
    EXPECT_EQ(State(Cleared), State(Road));
    EXPECT_FALSE(Cleared.Values->GetModified());
  }
}

}  // namespace
}  // namespace orv
