// SELECTs over generated rows answered over the wire, read in batches of
// several sizes, held against the rows a local session gives (in its
// order) and against SQLite's answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvvalue.h"
#include "tests/net/orvservertabletest.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwirecursor.h"

namespace orv {
// Named apart: the unity build shares one unit among the folder's tests.
namespace serverdiff {
namespace {

using test::TORVSQLiteOracle;
using test::TORVSQLiteRows;
using test::TWireBody;
using test::TWireClient;
using test::TWireCursor;
using test::TWireReader;
using test::TWireReply;

// Lines of "a|b|c" as the local session's text gives them, back into rows.
TORVSQLiteRows RowsOf(const std::string& Text) {
  // The text is cut at each newline and each line at each bar, so a line with n bars gives n + 1
  // fields and an empty field stays an empty string. For example "1|NULL\n2|x\n" gives the rows
  // {1, NULL} and {2, x}, and empty text gives no rows.
  TORVSQLiteRows Rows;
  size_t Start = 0;
  while (Start < Text.size()) {
    const size_t End = Text.find('\n', Start);
    // On a last line without a newline End is npos; End - Start is then larger than what is left,
    // and substr stops at the end of the text.
    const std::string Line = Text.substr(Start, End - Start);
    std::vector<std::string>& Row = Rows.emplace_back();
    size_t From = 0;
    for (;;) {
      const size_t Bar = Line.find('|', From);
      Row.push_back(Line.substr(From, Bar == std::string::npos ? std::string::npos : Bar - From));
      if (Bar == std::string::npos) break;
      From = Bar + 1;
    }
    // The test for npos matters: npos + 1 wraps to 0, and the loop would start over from the first
    // line for ever.
    Start = End == std::string::npos ? Text.size() : End + 1;
  }
  return Rows;
}

// Holds the same two tables in the server's database and in SQLite. SetUp fills both through the
// same statement texts, so that a query can be asked of either and of the wire, and the answers
// compared as rows of text.
class ServerDifferentialTest : public test::ServerTableTest {
 protected:
  void SetUp() override {
    test::ServerTableTest::SetUp();
    std::mt19937 Random(Seed);
    // Gives NULL for one call in NullOneIn on average, else Text. Text is an argument, so the draw
    // for the value is made even where NULL takes its place.
    const auto Maybe = [&](int32_t NullOneIn, const std::string& Text) {
      return Random() % static_cast<uint32_t>(NullOneIn) == 0 ? std::string("NULL") : Text;
    };
    const std::string CreateA = "CREATE TABLE a (id INTEGER, g INTEGER, name VARCHAR(10))";
    const std::string CreateB = "CREATE TABLE b (id INTEGER, aid INTEGER, v INTEGER)";
    Sql(CreateA);
    Sql(CreateB);
    Oracle.Exec(CreateA);
    Oracle.Exec(CreateB);
    for (int32_t Id = 1; Id <= 60; ++Id) {
      // Built once and then run twice: building it again for the oracle would draw new numbers and
      // give the two engines different rows.
      const std::string Insert = "INSERT INTO a VALUES (" + std::to_string(Id) + ", " +
                                 Maybe(6, std::to_string(Random() % 5)) + ", " +
                                 Maybe(5, "'n" + std::to_string(Random() % 10) + "'") + ")";
      Sql(Insert);
      Oracle.Exec(Insert);
    }
    // The aid runs from 1 to 70 while a stops at id 60, so some rows of b join nothing. The v runs
    // from -50 to 50; the cast comes before the subtraction because 10 - 50 on unsigned numbers
    // would wrap.
    for (int32_t Id = 1; Id <= 150; ++Id) {
      const std::string Insert = "INSERT INTO b VALUES (" + std::to_string(Id) + ", " +
                                 std::to_string(1 + Random() % 70) + ", " +
                                 Maybe(7, std::to_string(static_cast<int32_t>(Random() % 101) - 50)) + ")";
      Sql(Insert);
      Oracle.Exec(Insert);
    }
  }

  // The rows of Query read over the wire, RowsToRead at a time: First Row,
  // then Next Row from the last record of each batch until EOF.
  TORVSQLiteRows WireRows(TWireClient& Client, int32_t DatabaseHandle, const std::string& Query, int32_t RowsToRead) {
    TORVSQLiteRows Rows;
    const TWireReply Prepared =
        Client.Request(fcPrepareStatement, TWireBody().Int32(DatabaseHandle).String(Utf8ToString(Query)).Bytes());
    EXPECT_EQ(Prepared.Code, 0) << StringToUtf8(Prepared.Message());
    // A refused statement has no handle to read, so the query ends here with no rows and the
    // failure already noted.
    if (Prepared.Code != 0) return Rows;
    const int32_t Statement = Prepared.Reader().Int32();
    // No parameters: an empty list.
    const TWireReply Executed = Client.Request(
        fcExecuteStatement,
        TWireBody().Int32(Statement).Boolean(true).Boolean(false).Boolean(false).Int32(0).Boolean(false).Boolean(false)
            .Boolean(false).Int32(0).Bytes());
    EXPECT_EQ(Executed.Code, 0) << StringToUtf8(Executed.Message());
    // The fields ahead of the cursor's description are read only to move the reader past them;
    // their order and types must match the reply.
    TWireReader Reader = Executed.Reader();
    Reader.Boolean();
    Reader.String();
    Reader.Int32();
    Reader.Int32();
    Reader.Boolean();
    TWireCursor Cursor(Client.Identity().Version, CharacterSet());
    EXPECT_TRUE(Cursor.ReadResultCursor(Reader));
    TCursorReply Batch = Decode(Client.Request(fcFirstRow, TWireBody().Int32(Cursor.Handle).Int32(RowsToRead).Bytes()));
    // Bounded: one batch more than the rows could fill.
    for (size_t Round = 0; Round < 10000 && Batch.Code == 0; ++Round) {
      const std::vector<test::TWireRecord> Records = Batch.Batch.Records(Cursor.RowImageSize());
      // The records of a batch marked AtEOF are not added, so the loop counts on the last rows
      // arriving in an unmarked batch and the mark coming with the one after it.
      if (Batch.Batch.AtEOF || Records.empty()) break;
      for (const test::TWireRecord& Record : Records) Rows.push_back(RowText(Cursor, Record.Image));
      TWireBody Next;
      Next.Int32(Cursor.Handle);
      Cursor.WriteSync(Next, Records.back().Image, false, false);
      Batch = Decode(Client.Request(fcNextRow, Next.Int32(RowsToRead).Bytes()));
    }
    // A failing first or next batch ends the loop, so this one check covers them all.
    EXPECT_EQ(Batch.Code, 0) << StringToUtf8(Batch.Message);
    EXPECT_EQ(Client.Request(fcFreeCursor, TWireBody().Int32(Cursor.Handle).Bytes()).Code, 0);
    EXPECT_EQ(Client.Request(fcFreeStatement, TWireBody().Int32(Statement).Bytes()).Code, 0);
    return Rows;
  }

  // A record's selected columns, as the local session's text shows them.
  static std::vector<std::string> RowText(TWireCursor& Cursor, const TORVBytes& Image) {
    std::vector<std::string> Row;
    auto Loaded = Cursor.LoadRow(Image);
    TORVCursorColumns& Columns = *Cursor.Cursor().GetCursorColumns();
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
      // The value is found by the position of the column's source in the row, not by Index, which
      // is only its place among the cursor's columns.
      TORVValue& Value =
          *Loaded->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
      Row.push_back(Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
    }
    return Row;
  }

  // Printed with each mismatch, since the rows of a failing run depend on it.
  const uint32_t Seed = test::TestSeed(80106);
  TORVSQLiteOracle Oracle;
};

// Two comparisons make the chain: local against SQLite without order, as some of the queries have
// no ORDER BY, then wire against local in order. A wrong answer thus shows whether the engine or
// the transfer is at fault.
TEST_F(ServerDifferentialTest, SelectsOverTheWireAnswerTheLocalRowsInOrderAndSQLitesRows) {
  const std::vector<std::string> Queries = {
      "SELECT a.id, b.id, b.v FROM a INNER JOIN b ON b.aid = a.id ORDER BY a.id, b.id",
      "SELECT a.id, a.name, b.v FROM a LEFT OUTER JOIN b ON b.aid = a.id WHERE a.g IS NULL OR a.g > 2",
      "SELECT a.g, COUNT(*), SUM(b.v) FROM a INNER JOIN b ON b.aid = a.id GROUP BY a.g ORDER BY a.g",
      "SELECT b.aid, MAX(b.v), MIN(b.v) FROM b WHERE b.v IS NOT NULL GROUP BY b.aid HAVING COUNT(*) > 1",
      "SELECT name, id FROM a ORDER BY name DESC, id",
      "SELECT id FROM a WHERE id > 1000",
  };
  // The this-> is needed because the new variable hides the method of the same name within its own
  // initializer.
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Handle = OpenDatabase(*Client);
  ASSERT_NE(Handle, 0);
  for (const std::string& Query : Queries) {
    SCOPED_TRACE(Query);
    const TORVSQLiteRows Local = RowsOf(Sql(Query));
    // Only the last query answers no rows.
    EXPECT_EQ(Local.empty(), &Query == &Queries.back()) << Local.size() << " rows";
    const std::string Theirs = TORVSQLiteOracle::FirstDifference(Oracle.Query(Query), Local, false);
    EXPECT_EQ(Theirs, "") << "seed " << Seed;
    // A size of 1 asks again after each row and 7 cuts results in the middle. No result comes near
    // 1000 rows, as the left join gives at most 150 + 60, so there all the rows fit in one batch.
    for (const int32_t RowsToRead : {1, 7, 1000}) {
      SCOPED_TRACE(RowsToRead);
      const TORVSQLiteRows Wire = WireRows(*Client, Handle, Query, RowsToRead);
      EXPECT_EQ(TORVSQLiteOracle::FirstDifference(Local, Wire, true), "") << "seed " << Seed;
    }
  }
}

}  // namespace
}  // namespace serverdiff
}  // namespace orv
