// The cursor stream: the bytes a save writes, the 64 KB row blocks, and
// loads that match names without case, refuse what they cannot trust and
// leave the table as it was when they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvdigest.h"
#include "core/orvenginedefaults.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "exec/orvtablecursor.h"
#include "exec/orvindexcursor.h"
#include "storage/orvenginesettings.h"
#include "tests/exec/orvtablecursortest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::TTableConnection;
using test::TTableShape;

struct TColumnSpec {
  const char16_t* Name;
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Length = 0;
};

// A row as text, one entry per column after the row identifier; nullopt
// is NULL.
using TTextRow = std::vector<std::optional<TORVString>>;
using TTextRows = std::vector<TTextRow>;

std::string TextOfRows(const TTextRows& Rows) {
  std::string Text;
  for (const TTextRow& Row : Rows) {
    Text += "(";
    // Appended piece by piece: GCC sees a false overlap in the copy that a
    // literal plus a temporary inlines (-Wrestrict in the Release build).
    for (const auto& Value : Row) {
      if (Value) {
        Text += "'";
        Text += StringToUtf8(*Value);
        Text += "'";
      } else {
        Text += "NULL";
      }
      Text += ",";
    }
    Text += ") ";
  }
  return Text;
}

TORVBytes BytesOf(std::initializer_list<int> Values) {
  TORVBytes Bytes;
  for (const int Value : Values) Bytes.push_back(static_cast<uint8_t>(Value));
  return Bytes;
}

void Append(TORVBytes& To, const TORVBytes& More) { To.insert(To.end(), More.begin(), More.end()); }

TORVBytes DigestBytes(const TORVDigest& Digest) {
  TORVBytes Bytes(TORVDigest::DigestSize);
  Digest.Write(Bytes.data());
  return Bytes;
}

int32_t IntegerAt(const TORVBytes& Bytes, size_t Offset) {
  int32_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
  return Value;
}

void PutInteger(TORVBytes& Bytes, size_t Offset, int32_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
}

// The blocks of a stream of whole blocks from Offset, and where each
// starts.
struct TBlocks {
  std::vector<TORVBytes> Bodies;
  std::vector<size_t> Starts;
};

TBlocks BlocksOf(const TORVBytes& Bytes, size_t Offset) {
  TBlocks Blocks;
  while (Offset < Bytes.size()) {
    EXPECT_LE(Offset + 4, Bytes.size()) << "a block length cut at " << Offset;
    if (Offset + 4 > Bytes.size()) break;
    const int32_t Length = IntegerAt(Bytes, Offset);
    EXPECT_LE(Offset + 4 + static_cast<size_t>(Length), Bytes.size()) << "a block body cut at " << Offset;
    Blocks.Starts.push_back(Offset);
    Blocks.Bodies.emplace_back(Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + 4),
                               Bytes.begin() + static_cast<std::ptrdiff_t>(std::min(Offset + 4 + Length, Bytes.size())));
    Offset += 4 + static_cast<size_t>(Length);
  }
  return Blocks;
}

// Stream holds Bytes, positioned at their start.
void FillStream(TORVMemoryStream& Stream, const TORVBytes& Bytes) {
  if (!Bytes.empty()) Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
}

// A destination whose writes, typed ones included, are counted; the call
// numbered FailAt writes nothing, or half its bytes when Torn.
class TFailingStream : public TORVMemoryStream {
 public:
  TFailingStream(int32_t FailAtCall, bool Torn) : TORVMemoryStream(-1), FFailAt(FailAtCall), FTorn(Torn) {
    FDirectWrites = false;
  }
  using TORVMemoryStream::Write;
  int32_t Write(const uint8_t* Buffer, int32_t Count) override {
    if (++FCalls != FFailAt) return TORVMemoryStream::Write(Buffer, Count);
    return FTorn ? TORVMemoryStream::Write(Buffer, Count / 2) : 0;
  }
  int32_t GetCalls() const { return FCalls; }

 private:
  int32_t FFailAt;
  bool FTorn;
  int32_t FCalls = 0;
};

class CursorStream : public test::LocalCursorTest {
 protected:
  // The table t in Subfolder with Columns after the hidden row identifier,
  // opened by a session of CharacterSet whose engine signature is
  // Signature (the default when empty).
  TTableConnection& TableOf(const std::vector<TColumnSpec>& Columns, const std::string& Subfolder,
                            int32_t CharacterSet = CharacterSetUnicode, const TORVString& Signature = {},
                            const std::function<void(TORVBaseTable&)>& Extra = {}) {
    TTableShape Shape;
    Shape.IdKey = false;
    Shape.NameIndex = false;
    Shape.Configure = [Columns, CharacterSet, Extra](TORVBaseTable& Table) {
      Table.GetCatalog()->GetConfig()->SetCharacterSet(CharacterSet);
      TORVColumns& List = Table.GetColumns();
      List.Clear();
      AddTestColumn(List, u"__RowID", dtInteger)->SetHidden(true);
      for (const TColumnSpec& Column : Columns)
        AddTestColumn(List, Column.Name, Column.DataType, Column.SubType, Column.Length);
      if (Extra) Extra(Table);
    };
    TTableConnection& Session = NewSession(Shape, Subfolder);
    Session.Database.GetSessionSettings().SetCharacterSet(CharacterSet);
    if (!Signature.empty()) Session.Database.GetSessionSettings().SetSignature(Signature);
    Session.Open();
    return Session;
  }

  static void InsertRows(TORVLocalCursor& Cursor, const TTextRows& Rows) {
    auto Row = Cursor.CreateRow(true);
    for (const TTextRow& Values : Rows) {
      Cursor.InitializeRow(*Row);
      for (size_t Column = 0; Column < Values.size(); ++Column)
        if (Values[Column]) Row->GetValues()->GetItems(static_cast<int32_t>(Column) + 1)->SetAsString(*Values[Column]);
      Cursor.Insert(*Row);
    }
  }

  // The cursor's rows as text, in its order.
  static TTextRows RowsOf(TORVLocalCursor& Cursor) {
    TTextRows Rows;
    auto Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      TTextRow Text;
      for (int32_t Column = 1; Column < Row->GetValues()->GetCount(); ++Column) {
        TORVValue* Value = Row->GetValues()->GetItems(Column);
        Text.push_back(Value->GetNull() ? std::nullopt : std::optional<TORVString>(Value->GetAsString()));
      }
      Rows.push_back(Text);
    }
    return Rows;
  }

  static TORVBytes Saved(TORVLocalCursor& Cursor, bool WriteSize) {
    TORVMemoryStream Stream(-1);
    Cursor.SaveToStream(Stream, WriteSize);
    return StreamBytes(Stream);
  }

  // Loads Bytes (from their start, BytesToLoad as given); the error text.
  static std::string LoadError(TORVLocalCursor& Cursor, const TORVBytes& Bytes, int32_t BytesToLoad = 0) {
    TORVMemoryStream Stream(-1);
    FillStream(Stream, Bytes);
    return ErrorOf([&] { Cursor.LoadFromStream(Stream, BytesToLoad); });
  }

  static std::vector<int32_t> LoggedCodes(TTableConnection& Session) {
    std::vector<int32_t> Codes;
    for (const auto& Handled : Session.Database.Handled) Codes.push_back(Handled.FunctionCode);
    return Codes;
  }
};

const std::vector<TColumnSpec> OnlyA = {{u"a", dtInteger}};
const std::vector<TColumnSpec> IntegerAndText = {{u"a", dtInteger}, {u"s", dtCharacter, stVarChar, 10}};

const std::string Truncated = "1003 An error occurred in the cursor stream (The stream data is truncated or invalid)";

// ------------------------------------------------------------- the bytes

TEST_F(CursorStream, AnEmptyCursorAndOneRowWriteTheKnownBytesInEitherCharacterSet) {
  struct TCase {
    const char* Name;
    int32_t CharacterSet;
    TORVBytes Names;
  };
  const TCase Cases[] = {
      {"Unicode", CharacterSetUnicode, BytesOf({0x0A, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x61, 0})},
      {"ANSI", CharacterSetAnsi, BytesOf({0x09, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x61})},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = TableOf(OnlyA, Case.Name, Case.CharacterSet);
    TORVLocalCursor& Cursor = OpenCursor(Session);
    TORVDigest Signature;
    if (Case.CharacterSet == CharacterSetUnicode)
      Signature.SetAsString(DefaultEngineSignature);
    else
      Signature.SetAsAnsiString(StringToUtf8(DefaultEngineSignature));
    TORVBytes Header = BytesOf({0x18, 0, 0, 0});
    Append(Header, DigestBytes(Signature));
    Append(Header, BytesOf({0xF8, 0x5C, 0, 0, 0, 0, 0, 0}));
    Append(Header, Case.Names);

    TORVBytes Expected = BytesOf({static_cast<int>(Header.size()), 0, 0, 0});
    Append(Expected, Header);
    EXPECT_EQ(Saved(Cursor, true), Expected);
    EXPECT_EQ(Saved(Cursor, false), Header);
    EXPECT_TRUE(Cursor.GetEOF());

    // An empty cursor's stream inserts nothing.
    EXPECT_EQ(LoadError(Cursor, Header), "no error");
    EXPECT_EQ(Cursor.GetRowCount(), 0);

    InsertRows(Cursor, {{u"7"}});
    Append(Header, BytesOf({0x05, 0, 0, 0, 0x00, 0x07, 0, 0, 0}));
    Expected = BytesOf({static_cast<int>(Header.size()), 0, 0, 0});
    Append(Expected, Header);
    EXPECT_EQ(Saved(Cursor, true), Expected);
    EXPECT_TRUE(Cursor.GetEOF());
    EXPECT_TRUE(Session.Database.Handled.empty());
  }
}

// The leading Int32 counts the blocks that follow, whatever the stream
// held before, and the destination is left at the end of the blocks.
TEST_F(CursorStream, TheLeadingSizeIsTheLengthOfTheBlocksThatFollow) {
  TTableConnection& Session = TableOf(IntegerAndText, "db");
  TORVLocalCursor& Cursor = OpenCursor(Session);
  InsertRows(Cursor, {{u"1", u"one"}, {std::nullopt, u"two"}, {u"3", std::nullopt}});
  TORVMemoryStream Stream(-1);
  const TORVBytes Before = BytesOf({0xEE, 0xEE, 0xEE});
  Stream.Write(Before.data(), 3);
  Cursor.SaveToStream(Stream, true);
  const TORVBytes Bytes = StreamBytes(Stream);
  EXPECT_EQ(Stream.GetPosition(), static_cast<int64_t>(Bytes.size()));
  EXPECT_EQ(IntegerAt(Bytes, 3), static_cast<int32_t>(Bytes.size() - 3 - 4));
  EXPECT_EQ(BlocksOf(Bytes, 7).Bodies.size(), 3u);

  // A reader that takes the size first loads exactly that many bytes and
  // leaves what follows them.
  const TORVBytes After = BytesOf({0x01, 0x02, 0x03, 0x04, 0x05});
  Stream.Write(After.data(), static_cast<int32_t>(After.size()));
  Stream.SetPosition(3);
  const int32_t Size = Stream.ReadInteger();
  TORVLocalCursor& Into = OpenCursor(TableOf(IntegerAndText, "into"));
  Into.LoadFromStream(Stream, Size);
  EXPECT_EQ(Stream.GetPosition(), static_cast<int64_t>(Bytes.size()));
  EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(RowsOf(Cursor)));
}

// Rows of random sizes: each row block closes after the row that takes it
// past 65,536 bytes, and the rows load again into another table as they
// were.
TEST_F(CursorStream, RowBlocksCloseOncePastTheirSizeAndRowsNeverSpanThem) {
  const uint32_t Seed = test::TestSeed(59105);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<TColumnSpec> Columns = {{u"a", dtInteger}, {u"s", dtCharacter, stVarChar, 300}};
  TTableConnection& Source = TableOf(Columns, "source");
  TORVLocalCursor& From = OpenCursor(Source);
  TTextRows Rows;
  std::vector<int32_t> ExpectedBlocks;
  int32_t Open = 0;
  for (int32_t Id = 1; Id <= 700; ++Id) {
    TTextRow Row{IntToString(Id), std::nullopt};
    int32_t Size = 5 + 1;
    if (Random() % 8 != 0) {
      const auto Length = static_cast<int32_t>(Random() % 301);
      Row[1] = TORVString(static_cast<size_t>(Length), static_cast<char16_t>(u'a' + Id % 26));
      Size += 4 + 2 * Length;
    }
    Rows.push_back(Row);
    Open += Size;
    if (Open > TORVLocalCursor::RowBlockSize) {
      ExpectedBlocks.push_back(Open);
      Open = 0;
    }
  }
  if (Open > 0) ExpectedBlocks.push_back(Open);
  InsertRows(From, Rows);

  const TORVBytes Bytes = Saved(From, false);
  EXPECT_TRUE(From.GetEOF());
  const TBlocks Blocks = BlocksOf(Bytes, 0);
  ASSERT_GE(Blocks.Bodies.size(), 2u);
  std::vector<int32_t> RowBlocks;
  for (size_t Block = 2; Block < Blocks.Bodies.size(); ++Block)
    RowBlocks.push_back(static_cast<int32_t>(Blocks.Bodies[Block].size()));
  EXPECT_EQ(RowBlocks, ExpectedBlocks);

  TTableConnection& Target = TableOf(Columns, "target");
  TORVLocalCursor& Into = OpenCursor(Target);
  EXPECT_EQ(LoadError(Into, Bytes), "no error");
  EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(Rows));
}

// A value of every type, NULL and empty ones among them, comes back equal
// in either character set.
TEST_F(CursorStream, EveryTypeLoadsBackEqual) {
  const std::vector<TColumnSpec> Columns = {
      {u"c", dtCharacter, stVarChar, 20}, {u"f", dtCharacter, stChar, 4}, {u"b", dtBoolean},
      {u"si", dtSmallInt},                {u"i", dtInteger},              {u"bi", dtBigInt},
      {u"fl", dtFloat},                   {u"d", dtDecimal, 0, 10},       {u"dt", dtDate},
      {u"t", dtTime},                     {u"ts", dtTimeStamp},           {u"l", dtLargeObject, stClob},
  };
  const TTextRows Rows = {
      {u"hé llo", u"ab", u"True", u"-3", u"2147483647", u"-9000000000", u"1.5", u"12.25", u"2024-02-29",
       u"13:45:10.250", u"2024-02-29 13:45:10.250", u"a long text"},
      {u"", u"", u"False", u"0", u"0", u"0", u"0", u"0", u"1900-01-01", u"00:00:00.000", u"1900-01-01 00:00:00.000",
       u""},
      TTextRow(Columns.size(), std::nullopt),
  };
  for (const int32_t CharacterSet : {CharacterSetUnicode, CharacterSetAnsi}) {
    const std::string Set = CharacterSet == CharacterSetUnicode ? "unicode" : "ansi";
    SCOPED_TRACE(Set);
    TORVLocalCursor& From = OpenCursor(TableOf(Columns, Set + "-from", CharacterSet));
    InsertRows(From, Rows);
    const TTextRows Stored = RowsOf(From);
    TORVLocalCursor& Into = OpenCursor(TableOf(Columns, Set + "-into", CharacterSet));
    EXPECT_EQ(LoadError(Into, Saved(From, false)), "no error");
    EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(Stored));
  }
}

// ------------------------------------------------------------- loading

TEST_F(CursorStream, NamesMatchWithoutCaseInAnotherOrder) {
  TORVLocalCursor& From =
      OpenCursor(TableOf({{u"a", dtInteger}, {u"b", dtCharacter, stVarChar, 10}, {u"c", dtBigInt}}, "from"));
  InsertRows(From, {{u"1", u"one", u"10"}, {u"2", std::nullopt, u"20"}});
  TORVLocalCursor& Into = OpenCursor(
      TableOf({{u"C", dtBigInt}, {u"x", dtInteger}, {u"A", dtInteger}, {u"B", dtCharacter, stVarChar, 10}}, "into"));
  EXPECT_EQ(LoadError(Into, Saved(From, false)), "no error");
  EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows({{u"10", std::nullopt, u"1", u"one"}, {u"20", std::nullopt, u"2", std::nullopt}}));
}

TEST_F(CursorStream, TheDefaultSignatureIsAcceptedByEveryServer) {
  struct TCase {
    const char* Name;
    const char16_t* Writer;
    const char16_t* Reader;
  };
  const TCase Cases[] = {
      {"default to another", u"", u"copper_wren"},
      {"the same signature", u"copper_wren", u"copper_wren"},
      {"default to default", u"", u""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Folder = Case.Name;
    TORVLocalCursor& From = OpenCursor(TableOf(OnlyA, Folder + " from", CharacterSetUnicode, Case.Writer));
    InsertRows(From, {{u"5"}});
    TORVLocalCursor& Into = OpenCursor(TableOf(OnlyA, Folder + " into", CharacterSetUnicode, Case.Reader));
    EXPECT_EQ(LoadError(Into, Saved(From, false)), "no error");
    EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows({{u"5"}}));
  }
}

// Each refused load leaves the rows the table had, for this session and
// for another one, and is logged under "Load From Stream".
TEST_F(CursorStream, ARefusedLoadLeavesTheTableAsItWas) {
  struct TCase {
    const char* Name;
    std::vector<TColumnSpec> Writer;
    const char16_t* Signature;
    bool ReadOnly;
    TTextRows Rows;
    std::string Error;
  };
  const TCase Cases[] = {
      {"no column besides the row identifier", {}, u"", false, {}, "1003 An error occurred in the cursor stream (The stream column count is invalid)"},
      {"another server's signature", IntegerAndText, u"copper_wren", false, {{u"9", u"x"}},
       "1003 An error occurred in the cursor stream (The stream signature is invalid)"},
      {"an unknown column", {{u"a", dtInteger}, {u"x", dtInteger}}, u"", false, {{u"9", u"9"}},
       "401 The column x does not exist"},
      {"a read-only cursor", IntegerAndText, u"", true, {{u"9", u"x"}},
       "1000 An error occurred with the cursor c (An attempt was made to update a read-only cursor)"},
      {"a row refused after others were inserted", IntegerAndText, u"", false,
       {{u"9", u"x"}, {u"10", u"y"}, {std::nullopt, u"z"}}, "1004 The column a in the table t cannot be NULL"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Folder = Case.Name;
    TORVLocalCursor& From = OpenCursor(TableOf(Case.Writer, Folder + " from", CharacterSetUnicode, Case.Signature));
    InsertRows(From, Case.Rows);
    const TORVBytes Bytes = Saved(From, false);

    const auto KeyOnA = [](TORVBaseTable& Table) {
      static_cast<TORVColumn*>(Table.GetColumns().FindByName(u"a", true))->SetRequired(true);
      Table.GetColumns().SetupColumnInformation();
      test::AddTestIndex(&Table, u"ByA", itPrimaryKey, {u"a"});
    };
    TTableConnection& Target = TableOf(IntegerAndText, Folder + " into", CharacterSetUnicode, u"", KeyOnA);
    TORVLocalCursor& Writer = OpenCursor(Target);
    const TTextRows Before = {{u"1", u"one"}, {u"2", u"two"}};
    InsertRows(Writer, Before);
    TORVLocalCursor& Into = Case.ReadOnly ? OpenCursor(Target, true) : Writer;
    const std::string Error = LoadError(Into, Bytes);
    EXPECT_EQ(Error.substr(0, Case.Error.size()), Case.Error) << Error;
    ASSERT_FALSE(LoggedCodes(Target).empty());
    EXPECT_EQ(LoggedCodes(Target).back(), fcLoadFromStream);
    EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(Before));
    EXPECT_EQ(Into.GetRowCount(), 2);
    TORVLocalCursor& Other = OpenCursor(TableOf(IntegerAndText, Folder + " into", CharacterSetUnicode, u"", KeyOnA));
    EXPECT_EQ(TextOfRows(RowsOf(Other)), TextOfRows(Before));
    // The primary key keeps no key of a row that went with the batch.
    TTextRows After = Before;
    After.push_back({u"9", u"x"});
    After.push_back({u"10", u"y"});
    InsertRows(Writer, {After[2], After[3]});
    EXPECT_EQ(TextOfRows(RowsOf(Other)), TextOfRows(After));
  }
}

// A cursor that counts through its bitmap (a static one) counts no row of
// a load that failed.
TEST_F(CursorStream, AFailedLoadLeavesAStaticCursorsRowsAsTheyWere) {
  TORVLocalCursor& From = OpenCursor(TableOf(IntegerAndText, "from"));
  InsertRows(From, {{u"9", u"x"}, {u"10", u"y"}});
  TORVBytes Bytes = Saved(From, false);
  // The last value's string count now reaches past its block.
  PutInteger(Bytes, Bytes.size() - 6, 2);
  TORVLocalCursor& Into = OpenCursor(TableOf(IntegerAndText, "into"));
  const TTextRows Before = {{u"1", u"one"}};
  InsertRows(Into, Before);
  Into.SetStatic(true);
  EXPECT_EQ(LoadError(Into, Bytes), Truncated);
  EXPECT_EQ(Into.GetRowCount(), 1);
  EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(Before));
}

// A stream cut or damaged at each point of a row block is refused as
// truncated, whether the source ends there or BytesToLoad does, and
// nothing of it stays.
TEST_F(CursorStream, AStreamCutInsideARowBlockIsTruncatedAndLeavesNothing) {
  TORVLocalCursor& From = OpenCursor(TableOf(IntegerAndText, "from"));
  // Row records of 12, 2 and 14 bytes: one row block of 28.
  InsertRows(From, {{u"1", u"x"}, {std::nullopt, std::nullopt}, {u"3", u"yz"}});
  const TORVBytes Whole = Saved(From, false);
  const TBlocks Blocks = BlocksOf(Whole, 0);
  ASSERT_EQ(Blocks.Bodies.size(), 3u);
  ASSERT_EQ(Blocks.Bodies[2].size(), 28u);
  const size_t RowBlock = Blocks.Starts[2];

  struct TCut {
    const char* Name;
    size_t Kept;
  };
  const TCut Cuts[] = {
      {"inside the block length", 1},     {"two bytes of the length", 2},      {"three bytes of the length", 3},
      {"after the block length", 4},      {"after a NULL flag", 5},            {"inside an integer", 7},
      {"inside a string's count", 12},    {"inside a string's character", 15}, {"between rows", 16},
      {"after a row of NULLs", 18},       {"one byte short", 31},
  };
  TORVLocalCursor& Into = OpenCursor(TableOf(IntegerAndText, "into"));
  const TTextRows Before = {{u"5", u"five"}};
  InsertRows(Into, Before);
  for (const TCut& Cut : Cuts) {
    SCOPED_TRACE(Cut.Name);
    const TORVBytes Short(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(RowBlock + Cut.Kept));
    EXPECT_EQ(LoadError(Into, Short), Truncated) << "the source ends";
    EXPECT_EQ(LoadError(Into, Short, static_cast<int32_t>(Whole.size())), Truncated) << "the source ends early";
    EXPECT_EQ(LoadError(Into, Whole, static_cast<int32_t>(Short.size())), Truncated) << "BytesToLoad ends";
    EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(Before));
  }

  // Lengths that do not fit what follows: the value that would read past
  // its block, and lengths beyond what is left or below 0.
  struct TLength {
    const char* Name;
    int32_t Length;
  };
  const TLength Lengths[] = {
      {"a row cut by its block", 13}, {"a value cut by its block", 8}, {"one byte beyond the stream", 29},
      {"the largest length", 0x7FFFFFFF}, {"a negative length", -1}};
  for (const TLength& Length : Lengths) {
    SCOPED_TRACE(Length.Name);
    TORVBytes Damaged = Whole;
    PutInteger(Damaged, RowBlock, Length.Length);
    EXPECT_EQ(LoadError(Into, Damaged), Truncated);
    EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(Before));
  }
}

// Every prefix of a stream: one that ends inside a block is refused, one
// that ends between row blocks loads the rows of its whole blocks.
TEST_F(CursorStream, EveryPrefixLoadsItsWholeRowBlocksOrIsRefused) {
  TORVLocalCursor& From = OpenCursor(TableOf({{u"a", dtInteger}, {u"s", dtCharacter, stVarChar, 300}}, "from"));
  TTextRows Rows;
  for (int32_t Id = 1; Id <= 216; ++Id) Rows.push_back({IntToString(Id), TORVString(300, u'q')});
  InsertRows(From, Rows);
  const TORVBytes Whole = Saved(From, false);
  const TBlocks Blocks = BlocksOf(Whole, 0);
  ASSERT_EQ(Blocks.Bodies.size(), 4u);
  TORVLocalCursor& Into = OpenCursor(TableOf({{u"a", dtInteger}, {u"s", dtCharacter, stVarChar, 300}}, "into"));
  // Rows of 610 bytes: a block closes after 108 of them.
  const std::vector<std::pair<size_t, size_t>> BoundaryRows = {
      {Blocks.Starts[2], 0}, {Blocks.Starts[3], 108}, {Whole.size(), 216}};
  std::vector<size_t> Cuts = {0, 1, 4, Blocks.Starts[1], Blocks.Starts[1] + 5, Blocks.Starts[2], Blocks.Starts[2] + 3,
                              Blocks.Starts[2] + 4 + 610, Blocks.Starts[3], Blocks.Starts[3] + 2, Whole.size() - 1,
                              Whole.size()};
  for (const size_t Kept : Cuts) {
    SCOPED_TRACE("kept " + std::to_string(Kept));
    const auto Boundary = std::find_if(BoundaryRows.begin(), BoundaryRows.end(),
                                       [&](const auto& Entry) { return Entry.first == Kept; });
    const std::string Error =
        LoadError(Into, TORVBytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Kept)));
    if (Boundary == BoundaryRows.end()) {
      EXPECT_EQ(Error, Truncated);
      EXPECT_EQ(Into.GetRowCount(), 0);
      continue;
    }
    EXPECT_EQ(Error, "no error");
    const size_t Loaded = Boundary->second;
    EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(TTextRows(Rows.begin(), Rows.begin() + static_cast<std::ptrdiff_t>(Loaded))));
    Into.Empty(true);
  }
}

// Random damage, a cut or flipped bytes, never crashes: a cut is refused
// as truncated, and any failure leaves the table as it was.
TEST_F(CursorStream, DamagedStreamsFailCleanly) {
  const uint32_t Seed = test::TestSeed(61003);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<TColumnSpec> Columns = {{u"a", dtInteger},    {u"s", dtCharacter, stVarChar, 12},
                                            {u"bi", dtBigInt},    {u"fl", dtFloat},
                                            {u"cl", dtLargeObject, stClob}, {u"d", dtDate}};
  TORVLocalCursor& From = OpenCursor(TableOf(Columns, "from"));
  TTextRows Rows;
  for (int32_t Id = 1; Id <= 6; ++Id)
    Rows.push_back({IntToString(Id), TORVString(static_cast<size_t>(Id), u'k'), IntToString(Id * 1000),
                    std::nullopt, u"blob" + IntToString(Id), u"2020-01-0" + IntToString(Id)});
  InsertRows(From, Rows);
  const TORVBytes Whole = Saved(From, false);
  const size_t RowBlock = BlocksOf(Whole, 0).Starts[2];
  TORVLocalCursor& Into = OpenCursor(TableOf(Columns, "into"));
  for (int32_t Round = 0; Round < 150; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    const TTextRows Before = RowsOf(Into);
    TORVBytes Damaged = Whole;
    const bool Cut = Random() % 2 == 0;
    if (Cut) {
      // Anywhere but the end of a block.
      size_t Kept = Random() % Whole.size();
      if (Kept == RowBlock) ++Kept;
      Damaged.resize(Kept);
    } else {
      for (uint32_t Flips = 1 + Random() % 3; Flips > 0; --Flips)
        Damaged[Random() % Damaged.size()] ^= static_cast<uint8_t>(1u << (Random() % 8));
    }
    const std::string Error = LoadError(Into, Damaged);
    if (Cut) {
      EXPECT_EQ(Error, Truncated);
    }
    if (Error != "no error") {
      // Damage reads as a damaged stream, a name that is no column, or a
      // value its column cannot take.
      const std::string Code = Error.substr(0, Error.find(' '));
      EXPECT_TRUE(Code == "1003" || Code == "401" || Code == "1011") << Error;
      EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows(Before));
    } else {
      EXPECT_GE(RowsOf(Into).size(), Before.size());
    }
  }
}

// --------------------------------------------------------------- saving

// A short write anywhere raises, and is logged under "Save To Stream";
// the destination stays at the end of the blocks when the size cannot be
// written over its placeholder.
TEST_F(CursorStream, AShortWriteAnywhereIsRefused) {
  TTableConnection& Session = TableOf(IntegerAndText, "db");
  TORVLocalCursor& Cursor = OpenCursor(Session);
  InsertRows(Cursor, {{u"1", u"one"}});
  const std::string Refused = "1003 An error occurred in the cursor stream (The stream data could not be written)";
  // With the size: the placeholder, then a length and a body for each of
  // three blocks, then the size.
  for (const bool WriteSize : {true, false}) {
    const int32_t Calls = WriteSize ? 8 : 6;
    for (int32_t Call = 1; Call <= Calls; ++Call)
      for (const bool Torn : {false, true}) {
        SCOPED_TRACE(std::string(WriteSize ? "with" : "without") + " the size, call " + std::to_string(Call) +
                     (Torn ? " torn" : " writing nothing"));
        Session.Database.Handled.clear();
        TFailingStream Stream(Call, Torn);
        EXPECT_EQ(ErrorOf([&] { Cursor.SaveToStream(Stream, WriteSize); }), Refused);
        EXPECT_EQ(Stream.GetCalls(), Call);
        EXPECT_EQ(LoggedCodes(Session), std::vector<int32_t>{fcSaveToStream});
        if (WriteSize && Call == Calls) {
          EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());
        }
      }
  }
}

// The stream holds the rows the cursor shows, in its order.
TEST_F(CursorStream, SavingFollowsTheActiveIndex) {
  TTableConnection& Session = TableOf(IntegerAndText, "db", CharacterSetUnicode, u"", [](TORVBaseTable& Table) {
    test::AddTestIndex(&Table, u"ByS", itIndex, {u"s"});
  });
  TORVIndexedLocalCursor& Indexed = OpenIndexed(Session, 0);
  InsertRows(Indexed, {{u"1", u"c"}, {u"2", u"a"}, {u"3", u"b"}});
  const TORVBytes Bytes = Saved(Indexed, false);
  TORVLocalCursor& Into = OpenCursor(TableOf(IntegerAndText, "into"));
  EXPECT_EQ(LoadError(Into, Bytes), "no error");
  EXPECT_EQ(TextOfRows(RowsOf(Into)), TextOfRows({{u"2", u"a"}, {u"3", u"b"}, {u"1", u"c"}}));
}

}  // namespace
}  // namespace orv
