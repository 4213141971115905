// A local cursor's import and export of delimited and XML text on streams:
// small files read into the table t, every value type written and read
// back in both formats and both encodings, and the XML reader's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "exec/orvtablecursor.h"
#include "exec/orvtextformat.h"
#include "tests/exec/orvtablecursortest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TTableConnection;
using test::TTableShape;

// t (id, name, n) with a date d and, for the round trips, a column of
// every other type that has a text form.
TTableShape TextShape() {
  // The order of the columns is part of the contract. InsertTypedRows fills cursor columns 0 to 11
  // from texts and 12 to 15 by number, and BaseColumns counts on d being the fourth, so a new
  // column belongs at the end, with a value added there.
  TTableShape Shape;
  Shape.NameIndex = false;
  Shape.Configure = [](TORVBaseTable& Table) {
    TORVColumns& Columns = Table.GetColumns();
    AddTestColumn(Columns, u"d", dtDate);
    AddTestColumn(Columns, u"b", dtBoolean);
    AddTestColumn(Columns, u"f", dtFloat);
    // Four decimal places hold the test values in full: 12.3456, -1.0001 and the generated ones
    // that end in .0625.
    AddTestColumn(Columns, u"dc", dtDecimal)->SetScale(4);
    AddTestColumn(Columns, u"tm", dtTime);
    AddTestColumn(Columns, u"ts", dtTimeStamp);
    AddTestColumn(Columns, u"s", dtSmallInt);
    AddTestColumn(Columns, u"big", dtBigInt);
    AddTestColumn(Columns, u"fixed", dtCharacter, stChar, 4);
    AddTestColumn(Columns, u"bytes", dtBytes, stVarByte, 8);
    AddTestColumn(Columns, u"ym", dtYearMonthInterval, stYearToMonth);
    AddTestColumn(Columns, u"dt", dtDayTimeInterval, stDayToMSecond);
    AddTestColumn(Columns, u"clob", dtLargeObject, stClob);
  };
  return Shape;
}

// Sets every text form explicitly, so that reading and writing agree on them. Headers, MaxRows and
// Columns stay at the struct's own defaults; a test whose result depends on one of them sets it
// itself.
TORVTextFormatOptions Options(int32_t Format = ImportFormatDelimited, int32_t Encoding = ImportEncodingAuto) {
  TORVTextFormatOptions Result;
  Result.Format = Format;
  Result.Encoding = Encoding;
  Result.DelimiterChar = u',';
  Result.QuoteChar = u'"';
  Result.DateFormatStr = u"yyyy-mm-dd";
  // The milliseconds are part of the format because the round trip compares times such as
  // 13:14:15.016 in full.
  Result.TimeFormatStr = u"hh:mm:ss.zzz";
  Result.AMStr = u"AM";
  Result.PMStr = u"PM";
  Result.DecimalChar = u'.';
  Result.TrueStr = u"True";
  Result.FalseStr = u"False";
  return Result;
}

// Replaces whatever the stream held and leaves the position at 0, where the import starts to read.
void PutBytes(TORVMemoryStream& Stream, const std::string& Bytes) {
  Stream.SetSize(0);
  if (!Bytes.empty()) Stream.Write(reinterpret_cast<const uint8_t*>(Bytes.data()), static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
}

// Copies the whole buffer from its start, wherever the position stands. The length is passed
// explicitly, since the zero bytes of UTF-16 text would end a C string early.
std::string StreamText(const TORVMemoryStream& Stream) {
  return std::string(reinterpret_cast<const char*>(Stream.GetMemory()), static_cast<size_t>(Stream.GetSize()));
}

// UTF-16LE bytes of an ASCII text.
std::string Utf16(const std::string& Text) {
  // Each character is followed by a zero high byte, so "a" becomes 61 00. No byte order mark is
  // added; a case that wants one puts it in front itself.
  std::string Bytes;
  for (char C : Text) {
    Bytes += C;
    Bytes += '\0';
  }
  return Bytes;
}

// Every live row of the cursor's table, each as its visible values joined
// by "|" (NULL as "NULL"), sorted.
std::vector<std::string> TableRows(TORVLocalCursor& Cursor, int32_t ColumnCount = -1) {
  // Walks the cursor from First to EOF with one reused row. This moves the cursor, so a caller
  // can't rely on its earlier position.
  std::vector<std::string> Rows;
  auto Row = Cursor.CreateRow(true);
  TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
  const int32_t Count = ColumnCount == -1 ? Columns.GetCount() : ColumnCount;
  for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
    Cursor.GetCurrentRow(*Row, false);
    std::string Line;
    for (int32_t Index = 0; Index < Count; ++Index) {
      // Index counts cursor columns, while the row's values are numbered by the table column's
      // position. The two need not agree, so the lookup goes through the source column.
      TORVValue& Value = *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
      if (Index > 0) Line += "|";
      // An empty text gives nothing between the bars, so 2||20|NULL has an empty name and a NULL
      // date. A text that reads NULL could not be told from a real NULL here.
      Line += Value.GetNull() ? "NULL" : StringToUtf8(Value.GetAsString());
    }
    Rows.push_back(Line);
  }
  // Sorting makes the comparison independent of the walk's order. It goes by text, not by number:
  // a row with id 10 comes before one with id 2, and expected lists must be written in that order.
  std::sort(Rows.begin(), Rows.end());
  return Rows;
}

class TextTransfer : public test::LocalCursorTest {
 protected:
  // Opens a session in a subfolder of its own, so a case starts with an empty table as long as its
  // subfolder name is new. The fixture owns the cursor; the reference ends when Cursors is
  // cleared.
  TORVLocalCursor& Table(const std::string& Subfolder) {
    return OpenCursor(OpenSession(TextShape(), Subfolder));
  }
  // The message of what Import raised; empty when it raised nothing.
  static std::string ImportFailure(TORVLocalCursor& Cursor, TORVMemoryStream& Stream,
                                   const TORVTextFormatOptions& Opts, bool* Completed = nullptr) {
    // Only engine exceptions become text, as the code, a blank and the message; any other
    // exception leaves the helper and fails the test. Completed is written only when ImportFrom
    // returns, so after an exception it still has the caller's value.
    try {
      const bool Done = Cursor.ImportFrom(Stream, u"f", Opts);
      if (Completed != nullptr) *Completed = Done;
    } catch (const EORVException& Error) {
      return std::to_string(Error.ErrorCode()) + " " + StringToUtf8(Error.ErrorMsg());
    }
    return {};
  }
};

// The first four columns (id, name, n, d) of each row.
constexpr int32_t BaseColumns = 4;

// Each case imports one small text into a new table and compares the error, if one is expected,
// and the rows left behind.
TEST_F(TextTransfer, DelimitedFilesImportByTheirLinesFieldsQuotesAndHeaders) {
  const std::string Prefix = "904 Error importing the file f into the table t at line ";
  struct TCase {
    const char* Name;
    std::string Text;
    bool Headers;
    char16_t Quote;
    int32_t MaxRows;
    std::vector<std::string> Rows;
    // A prefix of the error's message; empty when the import succeeds.
    std::string Error;
  };
  const std::vector<TCase> Cases = {
      {"a file of no bytes imports nothing", "", false, u'"', -1, {}, ""},
      {"a header line alone imports nothing", "id,name\r\n", true, u'"', -1, {}, ""},
      {"a header line without line end imports nothing", "id,name", true, u'"', -1, {}, ""},
      {"the last line without a line end", "1,a,10\r\n2,b,20", false, u'"', -1,
       {"1|a|10|NULL", "2|b|20|NULL"}, ""},
      {"the last line with a line end", "1,a,10\r\n2,b,20\r\n", false, u'"', -1,
       {"1|a|10|NULL", "2|b|20|NULL"}, ""},
      {"CR, LF and CR LF each end a line", "1,a\n2,b\r3,c\r\n4,d", false, u'"', -1,
       {"1|a|NULL|NULL", "2|b|NULL|NULL", "3|c|NULL|NULL", "4|d|NULL|NULL"}, ""},
      {"an empty field keeps NULL, an empty quoted field is empty", "1,,10\r\n2,\"\",20", false, u'"', -1,
       {"1|NULL|10|NULL", "2||20|NULL"}, ""},
      {"a doubled quote gives one", "1,\"say \"\"hi\"\"\",1", false, u'"', -1, {"1|say \"hi\"|1|NULL"}, ""},
      {"a quoted field keeps the delimiter", "1,\"a,b\",1", false, u'"', -1, {"1|a,b|1|NULL"}, ""},
      {"a line end inside quotes stays and counts for later lines", "1,\"a\r\nb\",1\r\n2,b,2,x", false, u'"', -1,
       {}, Prefix + "3 and column 7 (Improperly-formatted date value)"},
      {"a blank after a closing quote keeps the rows apart", "1,\"a\" \r\n2,\"b\"  \r\n", false, u'"', -1,
       {"1|a|NULL|NULL", "2|b|NULL|NULL"}, ""},
      {"blanks before a line end never join the next line", "1,a, \r\n2,b", false, u'"', -1,
       {"1|a|NULL|NULL", "2|b|NULL|NULL"}, ""},
      {"header names that match no column drop their fields", "zz,ID\r\nq,5\r\n", true, u'"', -1,
       {"5|NULL|NULL|NULL"}, ""},
      {"header columns in another order", "d,id\r\n2024-03-04,9", true, u'"', -1, {"9|NULL|NULL|2024-03-04"}, ""},
      {"MaxRows 0 imports one row", "1\r\n2\r\n3", false, u'"', 0, {"1|NULL|NULL|NULL"}, ""},
      {"MaxRows 2 imports two", "1\r\n2\r\n3", false, u'"', 2, {"1|NULL|NULL|NULL", "2|NULL|NULL|NULL"}, ""},
      {"a line of blanks or delimiters adds no row", "1\r\n   \r\n,,\r\n2", false, u'"', -1,
       {"1|NULL|NULL|NULL", "2|NULL|NULL|NULL"}, ""},
      {"without a quote character quotes are text", "1,\"a\",1", false, 0, -1, {"1|\"a\"|1|NULL"}, ""},
      {"a bad date names its line and column", "id,d\r\n1,2024-01-02\r\n7,x", true, u'"', -1, {},
       Prefix + "3 and column 3 (Improperly-formatted date value)"},
      {"a bad integer fails with the conversion's message", "1\r\n\"q\"", false, u'"', -1, {}, Prefix + "2 and column 1 ("},
      {"a refused row fails at its line and column 0", "1,a\r\n2,b\r\n1,c", false, u'"', -1, {},
       Prefix + "3 and column 0 ("},
  };
  int32_t Folder = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVLocalCursor& Cursor = Table("import" + std::to_string(++Folder));
    TORVMemoryStream Stream(CharacterSetUnicode);
    PutBytes(Stream, Case.Text);
    // The encoding is fixed, so these cases test only lines, fields and quotes; detection has a
    // test of its own.
    TORVTextFormatOptions Opts = Options(ImportFormatDelimited, ImportEncodingANSI);
    Opts.Headers = Case.Headers;
    Opts.QuoteChar = Case.Quote;
    Opts.MaxRows = Case.MaxRows;
    // Starts as false, so the check below holds only if ImportFrom returned true.
    bool Completed = false;
    const std::string Failure = ImportFailure(Cursor, Stream, Opts, &Completed);
    if (Case.Error.empty()) {
      EXPECT_EQ(Failure, "");
      EXPECT_TRUE(Completed);
    } else {
      // Compares only as much as the case gives, because two cases stop at the opening bracket,
      // where a reason worded elsewhere begins. An import that wrongly succeeds gives an empty
      // text and fails here too.
      EXPECT_EQ(Failure.substr(0, Case.Error.size()), Case.Error) << Failure;
    }
    // A failed import leaves the table as it was.
    EXPECT_EQ(TableRows(Cursor, BaseColumns), Case.Rows);
  }
}

TEST_F(TextTransfer, EncodingsAreDetectedMarkedOrNotAndAnOddUnicodeTailFails) {
  // The byte order mark of UTF-16 in little-endian order.
  const std::string Mark = "\xFF\xFE";
  struct TCase {
    const char* Name;
    std::string Bytes;
    int32_t Encoding;
    std::vector<std::string> Rows;
    std::string Error;
  };
  const std::vector<TCase> Cases = {
      {"a marked Unicode file", Mark + Utf16("1,ab\r\n2,c"), ImportEncodingAuto, {"1|ab", "2|c"}, ""},
      {"an unmarked Unicode file by its zero byte", Utf16("1,ab\r\n"), ImportEncodingAuto, {"1|ab"}, ""},
      {"Unicode asked for without a mark", Utf16("3,x"), ImportEncodingUnicode, {"3|x"}, ""},
      {"Unicode asked for skips a mark", Mark + Utf16("3,x"), ImportEncodingUnicode, {"3|x"}, ""},
      {"ANSI in code page 1252", "4,caf\xE9\x80", ImportEncodingAuto, {"4|caf\xC3\xA9\xE2\x82\xAC"}, ""},
      {"ANSI asked for reads a mark as text", "5,\xFF\xFE", ImportEncodingANSI, {"5|\xC3\xBF\xC3\xBE"}, ""},
      {"a file of one byte is ANSI", "7", ImportEncodingAuto, {"7|NULL"}, ""},
      {"an odd final Unicode byte", Mark + Utf16("1,ab") + "x", ImportEncodingAuto, {},
       "904 Error importing the file f into the table t at line 1 and column 0 (The import file is truncated or "
       "incomplete)"},
      {"an unknown encoding is refused", "1,a", 2, {},
       "904 Error importing the file f into the table t at line 0 and column 0 (The encoding 2 is invalid)"},
      {"an unknown format is refused", "1,a", -3, {},
       "904 Error importing the file f into the table t at line 0 and column 0 (The format 5 is invalid)"},
  };
  int32_t Folder = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVLocalCursor& Cursor = Table("enc" + std::to_string(++Folder));
    TORVMemoryStream Stream(CharacterSetUnicode);
    PutBytes(Stream, Case.Bytes);
    TORVTextFormatOptions Opts = Options(ImportFormatDelimited, Case.Encoding);
    // The format case hands its number through the encoding field.
    if (Case.Encoding == -3) {
      // The -3 is only a marker in the table of cases. The encoding goes back to a valid one, so
      // that the format 5 is what gets refused.
      Opts.Encoding = ImportEncodingAuto;
      Opts.Format = 5;
    }
    EXPECT_EQ(ImportFailure(Cursor, Stream, Opts), Case.Error);
    EXPECT_EQ(TableRows(Cursor, 2), Case.Rows);
    // Refused options read nothing.
    if (Case.Error.find("invalid") != std::string::npos) {
      // Only the messages for the unknown encoding and the unknown format contain "invalid". The
      // position shows that the options are checked before even the bytes for detection are read.
      EXPECT_EQ(Stream.GetPosition(), 0);
    }
  }
}

// Rows of every type, with NULLs and (with a quote character) empty and
// awkward texts; Seed varies the numbers.
void InsertTypedRows(TTableConnection& Session, TORVLocalCursor& Cursor, bool Quoting, uint32_t Seed) {
  // The same seed gives the same rows. Session is not used; the rows go in through the cursor.
  std::mt19937 Random(Seed);
  auto Row = Cursor.CreateRow(true);
  std::vector<std::vector<std::string>> Texts = {
      {"1", "plain", "10", "2024-02-29", "True", "1.5", "12.3456", "13:14:15.016", "2001-02-03 04:05:06.007", "7",
       "9000000000", "ab"},
      {"2", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
      {"3", "x<y>&'z", "-3", "1999-12-31", "False", "-0.25", "-1.0001", "00:00:00.000", "1970-01-01 23:59:59.999",
       "-7", "-1", "cd"},
  };
  // These rows survive only inside quotes. Without them an empty field reads back as NULL, and the
  // comma and line end in row 5 would split its field and its line.
  if (Quoting) {
    Texts.push_back({"4", "", "0", "0001-01-01", "True", "0", "0", "12:00:00.000", "2000-01-01 12:00:00.000", "0",
                     "0", ""});
    Texts.push_back({"5", "a,\"b\"\r\nc", "5", "2024-01-01", "True", "2", "2", "01:02:03.004",
                     "2024-01-01 01:02:03.004", "1", "1", "\"q\""});
    Texts.push_back({"6", "  lead and trail  ", "6", "2024-01-01", "True", "2", "2", "01:02:03.004",
                     "2024-01-01 01:02:03.004", "1", "1", " x"});
  }
  // The range keeps each derived value within its column. For 70001 the row gets False, 70001.5,
  // 10000.0625 (70001 / 7 is cut to 10000), the small integer 10001 and the big integer 70001000.
  // The remainder by 30000 is needed because a small integer ends at 32767. The ids 10 to 14 stay
  // clear of the fixed rows.
  std::uniform_int_distribution<int32_t> Number(-100000, 100000);
  for (int32_t Extra = 0; Extra < 5; ++Extra) {
    const int32_t N = Number(Random);
    Texts.push_back({std::to_string(10 + Extra), "r" + std::to_string(N), std::to_string(N), "2020-05-06",
                     N % 2 == 0 ? "True" : "False", std::to_string(N) + ".5", std::to_string(N / 7) + ".0625",
                     "10:11:12.013", "2021-06-07 08:09:10.011", std::to_string(N % 30000), std::to_string(N) + "000",
                     "zz"});
  }
  TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
  for (const auto& Line : Texts) {
    // One row object serves all lines, so it is reset first; otherwise the columns skipped below
    // would keep the values of the line before.
    Cursor.InitializeRow(*Row);
    for (size_t At = 0; At < Line.size(); ++At) {
      if (Line[At] == "NULL") continue;
      TORVValue& Value =
          *Row->GetValues()->GetItems(Columns.GetCursorColumn(static_cast<int32_t>(At))->GetSourceColumn()->GetPosition());
      Value.SetAsString(Utf8ToString(Line[At]));
    }
    // The types without a text of their own here take values from the id.
    const int32_t Id = std::stoi(Line[0]);
    // Row 2 is left out, so that these four columns have a NULL to carry through both formats too.
    if (Id != 2) {
      auto Item = [&](int32_t Index) -> TORVValue& {
        return *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
      };
      // The bytes include 0 and FF, which a plain text copy could lose or change. For id 3 they
      // are 03 00 FF 15.
      Item(12).SetAsBytes(TORVBytes{static_cast<uint8_t>(Id), 0, 0xFF, static_cast<uint8_t>(Id * 7)});
      // Gives both signs: -27 months for id 1, -1 for id 3 and 12 for id 4.
      Item(13).SetAsYearMonthInterval(Id * 13 - 40);
      // As many days as the id, in milliseconds, and 1234 ms more for each: id 3 is 3 days and
      // 3.702 seconds.
      Item(14).SetAsDayTimeInterval(int64_t{86400000} * Id + 1234 * Id);
      // The round-trip test searches for the end of the quoted form, or for clob3 in the plain
      // one, so a change here must be made there too.
      Item(15).SetAsString(Quoting ? Utf8ToString(Line[1]) + u"\r\n<clob> \"" : u"clob" + IntToString(Id));
    }
    Cursor.Insert(*Row);
  }
  (void)Session;
}

// Runs all 16 combinations of two formats, two encodings, headers and quoting. Each one exports a
// filled table to a stream and imports that stream into a second, empty table.
TEST_F(TextTransfer, EveryTypeRoundTripsThroughBothFormatsEncodingsHeadersAndQuoting) {
  const uint32_t Seed = test::TestSeed(5906);
  // Puts the seed into the failure output, so that the same rows can be made again.
  SCOPED_TRACE("seed " + std::to_string(Seed));
  int32_t Folder = 0;
  for (const int32_t Format : {ImportFormatDelimited, ImportFormatXML})
    for (const int32_t Encoding : {ImportEncodingANSI, ImportEncodingUnicode})
      for (const bool Headers : {false, true})
        for (const char16_t Quote : {u'"', char16_t{0}}) {
          const std::string Name = std::string(Format == ImportFormatXML ? "XML" : "delimited") +
                                   (Encoding == ImportEncodingUnicode ? " Unicode" : " ANSI") +
                                   (Headers ? " headers" : "") + (Quote != 0 ? " quoted" : "");
          SCOPED_TRACE(Name);
          ++Folder;
          TTableConnection& From = OpenSession(TextShape(), "from" + std::to_string(Folder));
          TORVLocalCursor& Source = OpenCursor(From);
          InsertTypedRows(From, Source, Quote != 0, Seed);
          TORVTextFormatOptions Opts = Options(Format, Encoding);
          Opts.Headers = Headers;
          Opts.QuoteChar = Quote;
          TORVMemoryStream Stream(CharacterSetUnicode);
          ASSERT_TRUE(Source.ExportTo(Stream, u"f", Opts));
          const std::string Bytes = StreamText(Stream);
          // The mark must stand at the very start of a Unicode export and be absent from an ANSI
          // one; the automatic detection below relies on what was written.
          EXPECT_EQ(Bytes.rfind("\xFF\xFE", 0) == 0, Encoding == ImportEncodingUnicode);
          // The reader detects what the writer wrote.
          Opts.Encoding = ImportEncodingAuto;
          TORVLocalCursor& Target = Table("to" + std::to_string(Folder));
          // The export leaves the position behind the last byte written, so the import needs it
          // set back.
          Stream.SetPosition(0);
          EXPECT_EQ(ImportFailure(Target, Stream, Opts), "") << Bytes;
          // The expected rows are read from the source table, not from constants, so both sides go
          // through the same conversion to text.
          const std::vector<std::string> Expected = TableRows(Source);
          EXPECT_EQ(TableRows(Target), Expected) << Bytes;
          // The rows hold what the fixture put in, large objects included.
          std::string All;
          for (const std::string& Row : Expected) All += Row + "\n";
          // Two tables that had both lost a value would still compare equal, so this looks for a
          // large object's text itself. The clob is the last column, hence the bar before clob3.
          EXPECT_NE(All.find(Quote != 0 ? "<clob> \"" : "|clob3"), std::string::npos) << All;
        }
}

TEST_F(TextTransfer, ExportWritesTheDocumentedLinesSkipsDeletedRowsAndStopsAtMaxRows) {
  TTableConnection& Session = OpenSession(TextShape(), "export");
  Session.Insert({1, u"a\"b", 10});
  // The row number is kept for the Delete below, which leaves a gap between rows 1 and 3 before
  // the cursor is opened.
  const int32_t Second = Session.Insert({2, u"", 20});
  Session.Insert({3, u"<c>", 30});
  Session.Delete(Second);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  struct TCase {
    const char* Name;
    int32_t Format;
    bool Headers;
    int32_t MaxRows;
    std::string Text;
  };
  // Texts are quoted and numbers are not. A quote within a text is doubled in delimited output and
  // becomes an entity in XML. With MaxRows 2 both live rows are written, so the deleted row
  // between them uses up none of the limit.
  const std::vector<TCase> Cases = {
      {"delimited", ImportFormatDelimited, true, -1,
       "\"id\",\"name\",\"n\"\r\n1,\"a\"\"b\",10\r\n3,\"<c>\",30\r\n"},
      {"delimited, MaxRows 0 writes one row", ImportFormatDelimited, false, 0, "1,\"a\"\"b\",10\r\n"},
      {"delimited, the deleted row is not counted", ImportFormatDelimited, false, 2,
       "1,\"a\"\"b\",10\r\n3,\"<c>\",30\r\n"},
      {"XML", ImportFormatXML, true, -1,
       "<table>\r\n<columns>\r\n<column>\"id\"</column>\r\n<column>\"name\"</column>\r\n<column>\"n\"</column>\r\n"
       "</columns>\r\n<row>\r\n<id>1</id>\r\n<name>\"a&quot;b\"</name>\r\n<n>10</n>\r\n</row>\r\n<row>\r\n<id>3</id>\r\n"
       "<name>\"&lt;c&gt;\"</name>\r\n<n>30</n>\r\n</row>\r\n</table>\r\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVTextFormatOptions Opts = Options(Case.Format, ImportEncodingANSI);
    // NAME finds the column whatever its case, and the header shows the table's own spelling,
    // name.
    Opts.Columns = {u"id", u"NAME", u"n"};
    Opts.Headers = Case.Headers;
    Opts.MaxRows = Case.MaxRows;
    TORVMemoryStream Stream(CharacterSetUnicode);
    ASSERT_TRUE(Cursor.ExportTo(Stream, u"f", Opts));
    EXPECT_EQ(StreamText(Stream), Case.Text);
  }
  // An unknown column is refused before anything is written.
  TORVTextFormatOptions Unknown = Options();
  Unknown.Columns = {u"id", u"x"};
  TORVMemoryStream Stream(CharacterSetUnicode);
  // The valid column id comes first on purpose: if names were looked up while writing, its output
  // would already be in the stream when x fails.
  EXPECT_EQ(test::ErrorOf([&] { Cursor.ExportTo(Stream, u"f", Unknown); }), "401 The column x does not exist");
  EXPECT_EQ(Stream.GetSize(), 0);
}

TEST_F(TextTransfer, XMLTagsAreCheckedAndUnknownElementsSkipped) {
  const std::string Prefix = "904 Error importing the file f into the table t at line ";
  struct TCase {
    const char* Name;
    std::string Text;
    bool Headers;
    std::vector<std::string> Rows;
    std::string Error;
  };
  // The column in an error is where the last name read begins, after its < or </. In
  // <table><columns><col> the first two tags take 16 characters, the < is the 17th, and col starts
  // at 18. In the case closed by another name, the name after </ starts at 8.
  const std::vector<TCase> Cases = {
      {"a columns tag without headers", "<table>\r\n<columns>\r\n", false, {},
       Prefix + "2 and column 2 (Invalid starting header columns tag)"},
      {"a closing column tag of another name", "<table>\r\n<row>\r\n<id>1</name>\r\n", false, {},
       Prefix + "3 and column 8 (Invalid ending column tag)"},
      {"a column element closed by a slash keeps its default", "<table><row><id>4</id><name/></row></table>", false,
       {"4|NULL|NULL|NULL"}, ""},
      {"an unknown element is skipped", "<table>\r\n<note>anything</note>\r\n<row><id>3</id></row>\r\n</table>\r\n",
       false, {"3|NULL|NULL|NULL"}, ""},
      {"a value with slashes reads whole", "<table><row><id>5</id><d>02/29/2024</d></row></table>", false,
       {"5|NULL|NULL|2024-02-29"}, ""},
      {"headers choose and order the columns",
       "<table><columns><column>\"n\"</column><column>id</column></columns><row><n>8</n><id>6</id></row></table>",
       true, {"6|NULL|8|NULL"}, ""},
      {"a header of another tag", "<table><columns><col>", true, {}, Prefix + "1 and column 18 (Invalid starting header column tag)"},
      // The column of the last token read: the open element's name.
      {"a nested column tag", "<table><row><id><n>", false, {}, Prefix + "1 and column 14 (Invalid starting column tag)"},
      {"a stray closing tag", "</row>", false, {}, Prefix + "1 and column 3 (Invalid ending row tag)"},
      {"a closing tag of another table", "<table></tables>", false, {}, Prefix + "1 and column 10 (Invalid ending table tag)"},
      {"a row tag closed by a slash", "<table><row/>", false, {}, Prefix + "1 and column 9 (Invalid tag character)"},
      {"a closing tag with more after its name", "<table><row><id>1</id/>", false, {},
       Prefix + "1 and column 20 (Invalid tag character)"},
      {"MaxRows 0 reads one row", "<table><row><id>1</id></row><row><id>2</id></row></table>", false,
       {"1|NULL|NULL|NULL"}, ""},
  };
  int32_t Folder = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVLocalCursor& Cursor = Table("xml" + std::to_string(++Folder));
    TORVMemoryStream Stream(CharacterSetUnicode);
    PutBytes(Stream, Case.Text);
    TORVTextFormatOptions Opts = Options(ImportFormatXML, ImportEncodingANSI);
    // Slashes in the date show that a / within a value doesn't end it as a tag would. The rows
    // still print as 2024-02-29, since the format applies to the file only.
    Opts.DateFormatStr = u"mm/dd/yyyy";
    Opts.Headers = Case.Headers;
    // The limit is chosen by the start of the case's name, so renaming that case would lift it and
    // let the second row in.
    if (std::string(Case.Name).rfind("MaxRows", 0) == 0) Opts.MaxRows = 0;
    const std::string Failure = ImportFailure(Cursor, Stream, Opts);
    EXPECT_EQ(Failure, Case.Error);
    EXPECT_EQ(TableRows(Cursor, BaseColumns), Case.Rows);
  }
}

// The progress callback asks for a stop halfway. That is no error: the import returns false, and
// the rows already read stay in the table, unlike after a failed import.
TEST_F(TextTransfer, AStopFromTheClientKeepsTheRowsReadSoFar) {
  for (const int32_t Format : {ImportFormatDelimited, ImportFormatXML}) {
    SCOPED_TRACE(Format);
    TTableConnection& Session = OpenSession(TextShape(), "stop" + std::to_string(Format));
    TORVLocalCursor& Cursor = OpenCursor(Session);
    std::string Text = Format == ImportFormatXML ? "<table>\r\n" : "";
    for (int32_t Id = 1; Id <= 40; ++Id)
      Text += Format == ImportFormatXML ? "<row><id>" + std::to_string(Id) + "</id></row>\r\n" : std::to_string(Id) + "\r\n";
    TORVMemoryStream Stream(CharacterSetUnicode);
    PutBytes(Stream, Text);
    TORVSessionManager& Progress = Session.Database.Session();
    Progress.SetProgressInterval(0);
    // Lets the import go on below 50 percent and stops it at the first call from there on.
    Progress.SetOnProgress([](int32_t PercentDone, bool& Continue) { Continue = PercentDone < 50; });
    // Starts as true, so the check below holds only if ImportFrom itself returned false.
    bool Completed = true;
    EXPECT_EQ(ImportFailure(Cursor, Stream, Options(Format, ImportEncodingANSI), &Completed), "");
    // Removes the callback before the table is read again, so that it can't stop anything later.
    Progress.SetOnProgress({});
    EXPECT_FALSE(Completed);
    const std::vector<std::string> Rows = TableRows(Cursor, 1);
    // Half of 40 rows is about 20. The bounds are wide because the stop comes at a progress call,
    // not at an exact row.
    EXPECT_GT(Rows.size(), 5u);
    EXPECT_LT(Rows.size(), 30u);
    // The rows kept are the first ones of the file.
    std::vector<int32_t> Ids;
    for (const std::string& Row : Rows) Ids.push_back(std::stoi(Row));
    // TableRows sorts as text, which puts 10 before 2. Sorted as numbers, the ids must run 1, 2, 3
    // without a gap.
    std::sort(Ids.begin(), Ids.end());
    for (size_t At = 0; At < Ids.size(); ++At) EXPECT_EQ(Ids[At], static_cast<int32_t>(At) + 1);
  }
}


// Builds 60 random texts from pieces of both formats. Each import must either succeed or fail with
// the import error 904; another exception type would escape ImportFailure, and a hang would show
// as a test that never ends.
TEST_F(TextTransfer, AnyTextEndsInRowsOrAnImportErrorNeverAHang) {
  const uint32_t Seed = test::TestSeed(5907);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // Pieces of both formats, so that tags, quotes and line ends meet in
  // every order.
  const std::vector<std::string> Pieces = {"<", ">", "/", "</", "row", "table", "columns", "column", "id", "name",
                                           "d", "\"", ",", " ", "\r", "\n", "7", "x", "2024-01-02", "\xFF\xFE", "\0"};
  // The upper bound of this distribution is included, hence the - 1.
  std::uniform_int_distribution<size_t> Piece(0, Pieces.size() - 1);
  std::uniform_int_distribution<int32_t> Length(0, 40);
  int32_t Folder = 0;
  for (int32_t Round = 0; Round < 60; ++Round) {
    std::string Text;
    for (int32_t At = Length(Random); At > 0; --At) Text += Pieces[Piece(Random)];
    // Formats alternate by round while headers come every third round, so both formats run with
    // and without headers: round 0 is XML with headers, round 3 delimited with headers.
    const int32_t Format = Round % 2 == 0 ? ImportFormatXML : ImportFormatDelimited;
    SCOPED_TRACE("round " + std::to_string(Round));
    TORVLocalCursor& Cursor = Table("fuzz" + std::to_string(++Folder));
    TORVMemoryStream Stream(CharacterSetUnicode);
    PutBytes(Stream, Text);
    // With automatic detection, a text that begins with the FF FE piece is read as Unicode, so
    // that path is covered as well.
    TORVTextFormatOptions Opts = Options(Format, ImportEncodingAuto);
    Opts.Headers = Round % 3 == 0;
    const std::string Failure = ImportFailure(Cursor, Stream, Opts);
    EXPECT_TRUE(Failure.empty() || Failure.rfind("904 ", 0) == 0) << Failure;
    // A failed import leaves nothing behind.
    if (!Failure.empty()) {
      EXPECT_EQ(TableRows(Cursor, 1), std::vector<std::string>{});
    }
    // Closed in every round, so that 60 sessions don't pile up. Cursors go first, because each
    // holds a use of its session's table manager.
    Cursors.clear();
    CloseSessions();
  }
}

}  // namespace
}  // namespace orv
