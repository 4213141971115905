/*
 * Checks the dataset layer over the engine's cursors: field types, browsing, bookmarks, value
 * conversion, editing, row locks, events and failures. Most tests run on a local and on a remote
 * session, make a small table with SQL, open it as a dataset, act on it through fields and
 * navigation calls, and then compare both the dataset and a separate SQL query, since a record
 * buffer can look right while the table does not. MakeKeyed, MakeEditable and BrowseIds supply the
 * shared tables and the walk over them. Field objects are valid until the dataset is reopened,
 * unless a test made them itself.
 */
#include "server/orvdataset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "base/orverrors.h"
#include "catalog/orvcolumns.h"
#include "core/orvstrings.h"
#include "catalog/orvcursorcolumns.h"
#include "server/orvcomperror.h"
#include "server/orvdatalink.h"
#include "tests/server/orvdatasettest.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::DataSetTest;
using test::TTablePtr;

// The field types of the cursor's columns: one table of every kind the
// mapping tells apart, with labels and origins.
TEST_P(DataSetTest, FieldDefinitionsFollowTheColumns) {
  TORVSession* Session = MakeSession(u"S");
  TORVDatabase* Sales = OpenSales(*Session);
  Sql(*Sales,
      "CREATE TABLE f (id INTEGER GENERATED ALWAYS AS IDENTITY PRIMARY KEY, v VARCHAR(10) DESCRIPTION 'Vee', "
      "c CHAR(10), g GUID, m CLOB, d DECIMAL(10,2), ym INTERVAL YEAR TO MONTH, dt INTERVAL DAY TO SECOND, "
      "u VARCHAR(10) COMPUTED ALWAYS AS UPPER(v) DESCRIPTION 'Upper', n INTEGER)");
  TTablePtr Table(new test::TTestTable(Sales, u"f"));
  // Set before Open, because the labels are taken from the column descriptions while the fields
  // are being made.
  Table->SetAutoDisplayLabels(true);
  Table->Open();

  struct TExpected {
    const char16_t* Name;
    TFieldType Type;
    int32_t Size;
  };
  // Listed in column order, since the loop below uses the index as the column number. For d the
  // size is the scale 2, not the precision 10; the large object, the numbers and the intervals
  // have size 0.
  const TExpected Expected[] = {{u"id", ftAutoInc, 0},        {u"v", ftWideString, 10}, {u"c", ftFixedWideChar, 10},
                                {u"g", ftWideString, 38},      {u"m", ftWideMemo, 0},    {u"d", ftBCD, 2},
                                {u"ym", ftInteger, 0},         {u"dt", ftLargeint, 0},   {u"u", ftWideString, 10},
                                {u"n", ftInteger, 0}};
  ASSERT_EQ(Table->GetFieldDefs().GetCount(), static_cast<int32_t>(std::size(Expected)));
  TORVCursorColumns& Columns = *Table->GetHandle()->GetCursorColumns();
  for (int32_t Index = 0; Index < static_cast<int32_t>(std::size(Expected)); ++Index) {
    const TExpected& Want = Expected[Index];
    SCOPED_TRACE(StringToUtf8(Want.Name));
    TFieldDef& Def = Table->GetFieldDefs().GetItems(Index);
    EXPECT_EQ(Def.GetName(), Want.Name);
    // Field numbers start at 1, while the definitions and the cursor's columns are indexed from 0.
    EXPECT_EQ(Def.GetFieldNo(), Index + 1);
    EXPECT_EQ(Def.GetDataType(), Want.Type);
    if (std::u16string_view(Want.Name) != u"g") {
      EXPECT_EQ(Def.GetSize(), Want.Size);
    }
    EXPECT_FALSE(Def.GetRequired());
    TField* Field = Table->FieldByName(Want.Name);
    EXPECT_EQ(Field->GetFieldNo(), Index + 1);
    EXPECT_EQ(Field->GetOrigin(), Columns.GetCursorColumn(Index)->GetSourceColumn()->GetOrigin());
    EXPECT_EQ(Field->GetIsBlob(), Want.Type == ftWideMemo);
  }
  // The engine computes u: an internal calculated, read-only field.
  TField* Upper = Table->FieldByName(u"u");
  EXPECT_EQ(Upper->GetFieldKind(), fkInternalCalc);
  EXPECT_TRUE(Upper->GetReadOnly());
  // Index 8 is u, the ninth column.
  EXPECT_TRUE(Table->GetFieldDefs().GetItems(8).GetInternalCalcField());
  EXPECT_FALSE(Table->FieldByName(u"n")->GetReadOnly());
  EXPECT_EQ(Table->FieldByName(u"v")->GetDisplayName(), u"Vee");
  // A column without a description shows its own name.
  EXPECT_EQ(Table->FieldByName(u"n")->GetDisplayName(), u"n");
  EXPECT_EQ(Upper->GetDisplayName(), u"Upper");

  // Field information.
  EXPECT_EQ(Table->GetYearMonthIntervalTypeForField(u"YM"), TORVYearMonthIntervalType::ymYearMonth);
  EXPECT_EQ(Table->GetYearMonthIntervalTypeForField(u"dt"), TORVYearMonthIntervalType::ymUnknown);
  EXPECT_EQ(Table->GetDayTimeIntervalTypeForField(u"dt"), TORVDayTimeIntervalType::dtDaySecond);
  EXPECT_EQ(Table->GetDayTimeIntervalTypeForField(u"ym"), TORVDayTimeIntervalType::dtUnknown);
  EXPECT_EQ(Table->GetDayTimeIntervalTypeForField(u"n"), TORVDayTimeIntervalType::dtUnknown);
  TORVColumn* V = Columns.GetCursorColumn(1)->GetSourceColumn();
  const TORVString Collation = Table->GetCollationForField(u"v");
  EXPECT_FALSE(Collation.empty());
  EXPECT_EQ(Collation, Table->GetHandle()->GetCollationName(V->GetCollation()));
  EXPECT_EQ(Table->GetCollationForField(u"m"), Collation);
  // A column without text and a name that does not exist both give an empty collation instead of
  // raising an error.
  EXPECT_EQ(Table->GetCollationForField(u"n"), u"");
  EXPECT_EQ(Table->GetCollationForField(u"nothing"), u"");
}

// Under the ANSI character set a GUID is a GUID field, a CLOB a memo and
// text plain strings.
using AnsiDataSet = test::SessionComponentTest;

TEST_F(AnsiDataSet, CursorMapsGuidAndClob) {
  // Chosen before the session is made, so that the database is created and opened under this
  // character set.
  Engine().SetCharacterSet(csAnsi);
  TORVSession* Session = NewSession(u"S");
  const std::string Path = StringToUtf8(FolderName()) + "ansi";
  std::filesystem::create_directories(Path);
  TORVDatabase* Config = Session->OpenDatabase(u"Configuration");
  test::StatementText(*Config->GetHandle(), "CREATE DATABASE \"A\" PATH '" + Path + "'");
  Session->CloseDatabase(Config);
  auto* Database = new TORVDatabase(Session);
  Database->SetDatabaseName(u"a");
  Database->SetDatabase(u"A");
  Database->Open();
  test::StatementText(*Database->GetHandle(), "CREATE TABLE t (v VARCHAR(10), c CHAR(4), g GUID, m CLOB)");
  test::StatementText(*Database->GetHandle(), "INSERT INTO t VALUES ('abc', 'de', NULL, 'memo')");
  TTablePtr Table(new test::TTestTable(Database, u"t"));
  Table->Open();
  EXPECT_EQ(Table->GetHandle()->GetCharacterSet(), CharacterSetAnsi);
  EXPECT_EQ(Table->FieldByName(u"v")->GetDataType(), ftString);
  EXPECT_EQ(Table->FieldByName(u"c")->GetDataType(), ftFixedChar);
  EXPECT_EQ(Table->FieldByName(u"g")->GetDataType(), ftGuid);
  EXPECT_EQ(Table->FieldByName(u"m")->GetDataType(), ftMemo);
  EXPECT_EQ(Table->FieldByName(u"v")->GetAsString(), u"abc");
  // Also sends text the other way, from the field into the ANSI table, and reads it back with a
  // query.
  Table->Edit();
  Table->FieldByName(u"v")->SetAsString(u"xyz");
  Table->Post();
  EXPECT_EQ(test::StatementText(*Database->GetHandle(), "SELECT v FROM t"), "xyz\n");
}


// Table k: id 1..Count, n = id % 5 (indexed), s its text.
void MakeKeyed(TORVDatabase& Sales, int Count) {
  test::StatementText(*Sales.GetHandle(), "CREATE TABLE k (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(10))");
  // The index holds equal keys on purpose: with n = id % 5, ids 5, 10 and 15 share n = 0. The
  // bookmark test needs such ties.
  test::StatementText(*Sales.GetHandle(), "CREATE INDEX ni ON k (n)");
  for (int Id = 1; Id <= Count; ++Id)
    test::StatementText(*Sales.GetHandle(), "INSERT INTO k VALUES (" + std::to_string(Id) + ", " +
                                                std::to_string(Id % 5) + ", 's" + std::to_string(Id) + "')");
}

// Every id from the first record to EOF.
std::vector<int32_t> BrowseIds(TDataSet& Table) {
  std::vector<int32_t> Ids;
  Table.First();
  // The guard ends the walk after 10000 rows if EOF is never reached, so a navigation error shows
  // as a wrong list and not as a test that hangs.
  for (int Guard = 0; !Table.GetEOF() && Guard < 10000; ++Guard) {
    Ids.push_back(Table.FieldByName(u"id")->GetAsInteger());
    Table.Next();
  }
  return Ids;
}

TEST_P(DataSetTest, BrowsesForwardAndBackInKeyOrder) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeKeyed(*Sales, 30);
  TTablePtr Table = OpenTable(Sales, u"k");
  EXPECT_EQ(Table->GetRecordCount(), 30);
  // BOF and EOF together would mean an empty dataset.
  EXPECT_FALSE(Table->GetBOF() && Table->GetEOF());
  std::vector<int32_t> Ids = BrowseIds(*Table);
  std::vector<int32_t> Want;
  for (int32_t Id = 1; Id <= 30; ++Id) Want.push_back(Id);
  EXPECT_EQ(Ids, Want);
  Table->Last();
  std::vector<int32_t> Back;
  for (int Guard = 0; !Table->GetBOF() && Guard < 100; ++Guard) {
    Back.push_back(Table->FieldByName(u"id")->GetAsInteger());
    // Without a sequence field the dataset has no record number to give and answers -1.
    EXPECT_EQ(Table->GetRecNo(), -1);
    Table->Prior();
  }
  std::reverse(Back.begin(), Back.end());
  EXPECT_EQ(Back, Want);
  // The walk back ended on id 1, so ten records on is id 11.
  EXPECT_EQ(Table->MoveBy(10), 10);
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 11);

  // A window of many records, as a grid asks for, shows the same rows.
  TDataSource Source(nullptr);
  TDataLink Link;
  Source.SetDataSet(Table.get());
  Link.SetDataSource(&Source);
  Link.SetBufferCount(7);
  EXPECT_EQ(Table->GetBufferCount(), 7);
  // The same walk must give the same ids now that seven records are buffered and the window has to
  // scroll.
  EXPECT_EQ(BrowseIds(*Table), Want);
  Table->Last();
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 30);
  // After Last the active record is the bottom one of the seven, at index 6 counted from 0.
  EXPECT_EQ(Table->GetActiveRecord(), 6);
  Link.SetDataSource(nullptr);
}

TEST_P(DataSetTest, BookmarksComeBackAndCompareInIndexOrder) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeKeyed(*Sales, 20);
  TTablePtr Table = OpenTable(Sales, u"k");
  // An Integer primary key: flag and value, no row ID.
  EXPECT_EQ(Table->GetBookmarkSize(), 5);
  EXPECT_EQ(Table->CompareBookmarks({}, {}), 0);
  // Six records on from id 1 is id 7, which gives the bookmark its name.
  Table->MoveBy(6);
  const TBookmark Seven = Table->GetBookmark();
  ASSERT_EQ(Seven.size(), 5u);
  EXPECT_EQ(Seven[0], 0);
  // An empty bookmark sorts after a real one, and two empty ones are equal.
  EXPECT_EQ(Table->CompareBookmarks(Seven, {}), -1);
  EXPECT_EQ(Table->CompareBookmarks({}, Seven), 1);
  Table->Prior();
  const TBookmark Six = Table->GetBookmark();
  EXPECT_EQ(Table->CompareBookmarks(Six, Seven), -1);
  EXPECT_EQ(Table->CompareBookmarks(Seven, Six), 1);
  EXPECT_EQ(Table->CompareBookmarks(Seven, Seven), 0);
  Table->Last();
  // Starts from the last record, so that arriving at id 7 is the work of the bookmark and not of
  // the position before.
  Table->GotoBookmark(Seven);
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 7);
  EXPECT_TRUE(Table->BookmarkValid(Seven));
  Table->Delete();
  // The bookmark holds the key of the deleted row, so it no longer finds a record, while the one
  // for id 6 still does.
  EXPECT_FALSE(Table->BookmarkValid(Seven));
  EXPECT_TRUE(Table->BookmarkValid(Six));
  EXPECT_EQ(Table->GetRecordCount(), 19);

  // A plain index adds the row ID, which orders equal keys.
  TTablePtr ByN = OpenTable(Sales, u"k", u"ni");
  // The 5 bytes of flag and Integer key plus 4 bytes of row ID.
  EXPECT_EQ(ByN->GetBookmarkSize(), 9);
  std::vector<std::pair<int32_t, TBookmark>> Marks;
  for (ByN->First(); !ByN->GetEOF(); ByN->Next())
    Marks.emplace_back(ByN->FieldByName(u"n")->GetAsInteger(), ByN->GetBookmark());
  ASSERT_EQ(Marks.size(), 19u);
  for (std::size_t Index = 1; Index < Marks.size(); ++Index) {
    // Neighbours must differ strictly in both directions. Rows with the same n would compare as
    // equal if the row ID were left out of the comparison.
    EXPECT_EQ(ByN->CompareBookmarks(Marks[Index - 1].second, Marks[Index].second), -1) << Index;
    EXPECT_EQ(ByN->CompareBookmarks(Marks[Index].second, Marks[Index - 1].second), 1) << Index;
  }
  // Equal keys: the earlier row ID first.
  ASSERT_EQ(Marks[0].first, Marks[1].first);
  // Of the 19 rows left, n = 0 and n = 1 have four each and n = 2 has three, as id 7 is gone.
  // Indexes 11 to 14 are therefore the four rows with n = 3, and index 12 is the second of them.
  // Finding n again is not enough to tell these apart, so the bookmark taken after the jump is
  // compared too.
  ByN->GotoBookmark(Marks[12].second);
  EXPECT_EQ(ByN->FieldByName(u"n")->GetAsInteger(), Marks[12].first);
  EXPECT_EQ(ByN->GetBookmark(), Marks[12].second);
}

// Text keys: a VarChar slot holds the text and its terminator, a Char
// slot the padded text; both find their rows again.
TEST_P(DataSetTest, TextKeyBookmarksComeBack) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  Sql(*Sales, "CREATE TABLE tk (v VARCHAR(8) PRIMARY KEY, c CHAR(3), n INTEGER)");
  Sql(*Sales, "CREATE INDEX ci ON tk (c)");
  // The keys cover the empty text, one character and the full eight characters of the column. Cut
  // to three characters for c they still differ, so the order by ci is also strict.
  for (const char* Key : {"", "a", "abcdefgh", "zz", "m"})
    Sql(*Sales, std::string("INSERT INTO tk VALUES ('") + Key + "', '" + std::string(Key).substr(0, 3) + "', 1)");
  for (const char16_t* IndexName : {u"", u"ci"}) {
    TTablePtr Table = OpenTable(Sales, u"tk", IndexName);
    const int32_t Width = Table->GetHandle()->GetCharacterSet() == CharacterSetUnicode ? 2 : 1;
    // VarChar(8): flag, count and text less the count, plus a terminator;
    // Char(3): flag, text, terminator; and the row ID for the plain index.
    EXPECT_EQ(Table->GetBookmarkSize(), std::u16string_view(IndexName).empty() ? 1 + 8 * Width + Width
                                                                            : 1 + 3 * Width + Width + 4);
    std::vector<std::pair<TORVString, TBookmark>> Marks;
    for (Table->First(); !Table->GetEOF(); Table->Next())
      Marks.emplace_back(Table->FieldByName(u"v")->GetAsString(), Table->GetBookmark());
    ASSERT_EQ(Marks.size(), 5u);
    // Goes through the marks from last to first. The test-and-decrement in the condition lets the
    // unsigned index reach 0 without wrapping inside the loop.
    for (std::size_t Index = Marks.size(); Index-- > 0;) {
      Table->GotoBookmark(Marks[Index].second);
      EXPECT_EQ(Table->FieldByName(u"v")->GetAsString(), Marks[Index].first);
      if (Index > 0) {
        EXPECT_EQ(Table->CompareBookmarks(Marks[Index - 1].second, Marks[Index].second), -1);
      }
    }
  }
}

TEST_P(DataSetTest, SequenceFieldMustBeInteger) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeKeyed(*Sales, 3);
  TTablePtr Table = OpenTable(Sales, u"k");
  EXPECT_FALSE(Table->IsSequenced());
  // The refused field leaves the dataset unsequenced, and the Integer field set next is accepted.
  EXPECT_EQ(ErrorOf([&] { Table->SetSequenceField(u"s"); }), "A sequence field must have an Integer field type");
  Table->SetSequenceField(u"id");
  EXPECT_TRUE(Table->IsSequenced());
  Table->Last();
  // With id as the sequence field the record number is the value of id, here 3 on the last row.
  EXPECT_EQ(Table->GetRecNo(), 3);
  int32_t Asked = 0;
  Table->SetOnSetSequence([&](TORVDataSet*, int32_t Value) { Asked = Value; });
  // Setting a record number hands the wanted number to the event, where the application can act on
  // it.
  Table->SetRecNo(2);
  EXPECT_EQ(Asked, 2);
}

// The framework reads ahead a window's worth of rows in one fetch, and the
// remote read size otherwise.
TEST_P(DataSetTest, RowsToReadCoverTheWindowWhileFilling) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeKeyed(*Sales, 60);
  TTablePtr Table(new test::TTestTable(Sales, u"k"));
  Table->SetRemoteReadSize(0);
  // Zero is not kept as a read size; it selects the default of 10.
  EXPECT_EQ(Table->GetRemoteReadSize(), 10);
  Table->SetRemoteReadSize(4);
  Table->Open();
  EXPECT_EQ(Table->GetHandle()->GetRowsToRead(), 4);
  TDataSource Source(nullptr);
  TDataLink Link;
  Source.SetDataSet(Table.get());
  Link.SetDataSource(&Source);
  // Reset after the dataset was opened, so that the value checked next comes from filling the
  // 25-record window alone.
  Table->MaxRowsToReadWhileFilling = 0;
  Link.SetBufferCount(25);
  EXPECT_GE(Table->MaxRowsToReadWhileFilling, 25);
  // The larger read size lasts only as long as the filling; afterwards the cursor is back at the
  // configured 4.
  EXPECT_EQ(Table->GetHandle()->GetRowsToRead(), 4);
  // A change made while the dataset is open reaches the existing cursor at once.
  Table->SetRemoteReadSize(7);
  EXPECT_EQ(Table->GetHandle()->GetRowsToRead(), 7);
  Link.SetDataSource(nullptr);
}

// A cursor that fails while reading a record: a checked read raises the
// engine's error as EORVError, never passing for the end of the data; only
// a probing read answers grError. Walking on after the failure raises too,
// rather than showing empty fields.
TEST_P(DataSetTest, FailedReadRaisesTheEngineError) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeKeyed(*Sales, 30);
  TTablePtr Table(new test::TTestTable(Sales, u"k"));
  // One row per read keeps later rows out of the read-ahead, so the next record really has to be
  // fetched and runs into the failure.
  Table->SetRemoteReadSize(1);
  Table->Open();
  ASSERT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 1);
  if (Remote()) {
    // The server is gone.
    Server->Close();
  } else {
    // The table's files lose their contents under the open cursor.
    const std::filesystem::path Folder = StringToUtf8(FolderName()) + "sales";
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
      if (Entry.path().stem() == "k") std::filesystem::resize_file(Entry.path(), 0);
  }
  // Starts as grOK so that the check below cannot pass by accident. The last argument, false,
  // makes this the probing read that reports a failure in its result.
  TGetResult Result = grOK;
  EXPECT_NO_THROW(Result = Table->ReadRecord(Table->GetActiveBuffer(), gmNext, false));
  EXPECT_EQ(Result, grError);
  // The engine's code, not the foreign-error code of a wrapped failure.
  auto EngineCodeOf = [](const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EORVError& E) {
      return E.ErrorCode();
    }
    // Zero stands for "nothing was raised", which the callers rule out by asking for a code above
    // 0. Exceptions of other types are not caught here and fail the test.
    return 0;
  };
  const int32_t ReadCode = EngineCodeOf([&] { Table->ReadRecord(Table->GetActiveBuffer(), gmNext); });
  EXPECT_GT(ReadCode, 0);
  EXPECT_NE(ReadCode, ORV_FOREIGN_ERROR_CODE);
  int32_t Moved = -1;
  const int32_t ForwardCode = EngineCodeOf([&] { Moved = Table->MoveBy(20); });
  EXPECT_GT(ForwardCode, 0) << "MoveBy(20) moved " << Moved << (Table->GetEOF() ? " to EOF" : "");
  EXPECT_NE(ForwardCode, ORV_FOREIGN_ERROR_CODE);
  // The failed move leaves the dataset open and in browse state, which the move backwards below
  // starts from.
  EXPECT_EQ(Table->GetState(), dsBrowse);
  int32_t Back = 0;
  TORVString Text;
  // Moving back may be served from records already buffered, so the field is read inside the same
  // call: either step may raise, and the values collected explain a failure.
  const int32_t BackCode = EngineCodeOf([&] {
    Back = Table->MoveBy(-3);
    Text = Table->FieldByName(u"s")->GetAsString();
  });
  EXPECT_GT(BackCode, 0) << "MoveBy(-3) moved " << Back << " to s = '" << StringToUtf8(Text) << "'";
}

// A value a field cannot take, or a stored value it cannot give as the
// type asked, raises the component's EORVError with the engine's value
// error, naming the value the application gave.
TEST_P(DataSetTest, FieldConversionFailuresRaiseTheComponentError) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  Sql(*Sales, "CREATE TABLE c (id INTEGER PRIMARY KEY, i INTEGER, d DATE, s VARCHAR(10))");
  Sql(*Sales, "INSERT INTO c VALUES (1, 5, DATE '2023-02-03', 'abc')");
  TTablePtr Table = OpenTable(Sales, u"c");
  // The four cases share this one edit. Each failed assignment must leave the record usable for
  // the next, and the Post at the end must still succeed.
  Table->Edit();
  struct TCase {
    const char* Name;
    const char16_t* Field;
    std::function<void(TField&)> Set;
    // The text that the error message has to quote for the refused value; 1 shifted left by 40
    // bits is 1099511627776.
    const char16_t* Given;
  };
  const TCase Cases[] = {
      {"text into integer", u"i", [](TField& F) { F.SetAsString(u"abc"); }, u"abc"},
      {"too large for integer", u"i", [](TField& F) { F.SetAsLargeInt(int64_t{1} << 40); }, u"1099511627776"},
      {"no such date", u"d", [](TField& F) { F.SetAsString(u"2023-02-30"); }, u"2023-02-30"},
      {"variant too large", u"i", [](TField& F) { F.SetValue(TVariant::FromInt64(int64_t{1} << 40)); },
       u"1099511627776"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TField& Field = *Table->FieldByName(Case.Field);
    try {
      Case.Set(Field);
      ADD_FAILURE() << "no error";
    } catch (const EORVError& E) {
      EXPECT_EQ(E.ErrorCode(), ORV_VALUE_ERROR.Code);
      // Formats the message with the same value and an empty detail, drops the last character and
      // compares the rest as a prefix. The detail text that the engine adds is thus left out of
      // the comparison.
      const TORVString Head = FormatString(ORV_OBJECT_ERROR_MSG, {u"value", Case.Given, u""});
      const TORVString Named = Head.substr(0, Head.size() - 1);
      EXPECT_EQ(E.ErrorMsg().substr(0, Named.size()), Named) << StringToUtf8(E.ErrorMsg());
    } catch (const std::exception& E) {
      ADD_FAILURE() << "not the component error: " << E.what();
    }
  }
  // The record keeps what it had, and posts.
  Table->Post();
  EXPECT_EQ(Table->FieldByName(u"i")->GetAsInteger(), 5);
  EXPECT_EQ(Query(*Sales, "SELECT i FROM c"), "5\n");
  // A stored text that is no number.
  try {
    // Here the value given back is at fault, not one given in: the stored "abc" cannot be read as
    // an Integer, and the message must quote it.
    Table->FieldByName(u"s")->GetAsInteger();
    ADD_FAILURE() << "no error";
  } catch (const EORVError& E) {
    EXPECT_EQ(E.ErrorCode(), ORV_VALUE_ERROR.Code);
    EXPECT_NE(E.ErrorMsg().find(u"abc"), TORVString::npos) << StringToUtf8(E.ErrorMsg());
  } catch (const std::exception& E) {
    ADD_FAILURE() << "not the component error: " << E.what();
  }
}

// One value of each engine type (large objects aside) written through the
// fields, and a row of NULLs, read back after reopening.
TEST_P(DataSetTest, FieldValuesSurvivePostAndReopen) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  Sql(*Sales,
      "CREATE TABLE v (id INTEGER PRIMARY KEY, b BOOLEAN, si SMALLINT, i INTEGER, bi BIGINT, f FLOAT, "
      "d DECIMAL(10,2), dt DATE, tm TIME, ts TIMESTAMP, s VARCHAR(10), c CHAR(5), vb VARBYTE(8), bb BYTE(4), "
      "ym INTERVAL YEAR TO MONTH, dti INTERVAL DAY TO SECOND)");
  const TORVBytes VarBytes{1, 2, 3};
  const TORVBytes Bytes{9, 8, 7, 6};
  // 2024-03-01 as a platform date; 10:11:12.345 as milliseconds.
  const double Day = 45352;
  // 10:11:12 is 36672 seconds, so with the 345 the value is 36672345 milliseconds.
  const int64_t Milliseconds = ((10 * 60 + 11) * 60 + 12) * 1000 + 345;
  TORVString Stamp;
  {
    // The block ends the first dataset, so the values checked later come from the table and not
    // from its record buffer.
    TTablePtr Table = OpenTable(Sales, u"v");
    EXPECT_TRUE(Table->IsEmpty());
    Table->Append();
    Table->FieldByName(u"id")->SetAsInteger(1);
    Table->FieldByName(u"b")->SetAsBoolean(true);
    Table->FieldByName(u"si")->SetAsInteger(-12);
    Table->FieldByName(u"i")->SetAsInteger(123456);
    Table->FieldByName(u"bi")->SetAsLargeInt(9000000000LL);
    Table->FieldByName(u"f")->SetAsFloat(1.5);
    Table->FieldByName(u"d")->SetAsString(u"1234.56");
    Table->FieldByName(u"dt")->SetAsDateTime(Day);
    // Half a day, which is noon.
    Table->FieldByName(u"tm")->SetAsDateTime(0.5);
    Table->FieldByName(u"ts")->SetAsDateTime(Day + static_cast<double>(Milliseconds) / 86400000.0);
    Table->FieldByName(u"s")->SetAsString(u"hello");
    Table->FieldByName(u"c")->SetAsString(u"ab");
    Table->FieldByName(u"vb")->SetAsBytes(VarBytes);
    Table->FieldByName(u"bb")->SetAsBytes(Bytes);
    Table->FieldByName(u"ym")->SetAsInteger(14);
    Table->FieldByName(u"dti")->SetAsLargeInt(90061001);
    // Taken before Post, to compare the text of the unsaved value with the one read from the
    // table.
    Stamp = Table->FieldByName(u"ts")->GetAsString();
    Table->Post();
    Table->Append();
    // Sets the key and nothing else. The columns have no defaults, so the others are posted as
    // NULL and form the second row.
    Table->FieldByName(u"id")->SetAsInteger(2);
    Table->Post();
    EXPECT_EQ(Table->GetRecordCount(), 2);
  }
  TTablePtr Table = OpenTable(Sales, u"v");
  Table->First();
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 1);
  EXPECT_TRUE(Table->FieldByName(u"b")->GetAsBoolean());
  EXPECT_EQ(Table->FieldByName(u"si")->GetAsInteger(), -12);
  EXPECT_EQ(Table->FieldByName(u"i")->GetAsInteger(), 123456);
  EXPECT_EQ(Table->FieldByName(u"bi")->GetAsLargeInt(), 9000000000LL);
  EXPECT_EQ(Table->FieldByName(u"f")->GetAsFloat(), 1.5);
  // Currency holds four decimals, so 1234.56 is the scaled integer 12345600.
  EXPECT_EQ(Table->FieldByName(u"d")->GetAsCurrency(), TORVCurrency::FromScaled(12345600));
  EXPECT_EQ(Table->FieldByName(u"d")->GetAsString(), u"1234.56");
  EXPECT_EQ(Table->FieldByName(u"dt")->GetAsDateTime(), Day);
  EXPECT_EQ(Table->FieldByName(u"tm")->GetAsDateTime(), 0.5);
  const double Back = Table->FieldByName(u"ts")->GetAsDateTime();
  // A time kept as a fraction of a day in a double is not exact to the last digit, so the
  // difference is rounded to whole milliseconds before comparing.
  EXPECT_EQ(std::llround((Back - Day) * 86400000.0), Milliseconds);
  EXPECT_EQ(Table->FieldByName(u"ts")->GetAsString(), Stamp);
  EXPECT_NE(Stamp.find(u"10:11:12.345"), TORVString::npos) << StringToUtf8(Stamp);
  EXPECT_EQ(Table->FieldByName(u"s")->GetAsString(), u"hello");
  // CHAR(5) gives back the text padded with spaces, which are trimmed before comparing with "ab".
  EXPECT_EQ(RTrimString(Table->FieldByName(u"c")->GetAsString(), u' '), u"ab");
  EXPECT_EQ(Table->FieldByName(u"vb")->GetAsBytes(), VarBytes);
  EXPECT_EQ(Table->FieldByName(u"bb")->GetAsBytes(), Bytes);
  EXPECT_EQ(Table->FieldByName(u"ym")->GetAsInteger(), 14);
  EXPECT_EQ(Table->FieldByName(u"dti")->GetAsLargeInt(), 90061001);
  EXPECT_EQ(Query(*Sales, "SELECT d, i FROM v WHERE id = 1"), "1234.56|123456\n");
  Table->Next();
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 2);
  // Starts at 1 to skip id, the one field of this row that has a value.
  for (int32_t Index = 1; Index < Table->GetFields().GetCount(); ++Index) {
    TField* Field = Table->GetFields().GetFields(Index);
    EXPECT_TRUE(Field->GetIsNull()) << StringToUtf8(Field->GetFieldName());
    EXPECT_EQ(Field->GetValue().GetVarType(), varNull) << StringToUtf8(Field->GetFieldName());
  }
  // NULL written over a value reads back NULL.
  Table->First();
  Table->Edit();
  // Two ways to set NULL, Clear and a null variant, must have the same result; i, left alone, must
  // keep its value.
  Table->FieldByName(u"d")->Clear();
  Table->FieldByName(u"s")->SetValue(TVariant::Null());
  Table->Post();
  Table->Close();
  Table->Open();
  EXPECT_TRUE(Table->FieldByName(u"d")->GetIsNull());
  EXPECT_TRUE(Table->FieldByName(u"s")->GetIsNull());
  EXPECT_FALSE(Table->FieldByName(u"i")->GetIsNull());
}

// A calculated field of the application and one the engine computes both
// follow a data field as soon as it changes.
TEST_P(DataSetTest, CalculatedFieldsFollowTheFieldsTheyRead) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  Sql(*Sales, "CREATE TABLE c (id INTEGER PRIMARY KEY, n INTEGER, v VARCHAR(10), u VARCHAR(10) COMPUTED ALWAYS AS UPPER(v))");
  Sql(*Sales, "INSERT INTO c (id, n, v) VALUES (1, 5, 'ab')");
  TTablePtr Table(new test::TTestTable(Sales, u"c"));
  // Once a dataset has fields of its own, opening makes no default ones, so the data fields needed
  // by the test are made here along with the calculated one. They take their types from the
  // columns with the same names.
  for (const char16_t* Name : {u"id", u"n", u"v", u"u"}) {
    auto* Field = new TField(Table.get());
    Field->SetFieldName(Name);
    Field->SetDataSet(Table.get());
  }
  auto* Twice = new TField(Table.get());
  Twice->SetFieldName(u"twice");
  // The calculated field has no column behind it, so its type has to be given.
  Twice->SetDataType(ftInteger);
  Twice->SetFieldKind(fkCalculated);
  Twice->SetDataSet(Table.get());
  int Calculations = 0;
  Table->SetOnCalcFields([&](TDataSet* DataSet) {
    ++Calculations;
    TField* N = DataSet->FieldByName(u"n");
    // NULL is handled separately: the calculated field is cleared, so that it becomes NULL too
    // instead of twice whatever a NULL reads as.
    if (N->GetIsNull())
      DataSet->FieldByName(u"twice")->Clear();
    else
      DataSet->FieldByName(u"twice")->SetAsInteger(N->GetAsInteger() * 2);
  });
  Table->Open();
  EXPECT_FALSE(Table->GetDefaultFields());
  // Five bytes are too few for the ten characters of u, so the column computed by the engine takes
  // no room here; the space is that of twice.
  EXPECT_EQ(Table->GetCalcFieldsSize(), 5);
  EXPECT_EQ(Twice->GetAsInteger(), 10);
  EXPECT_EQ(Table->FieldByName(u"u")->GetAsString(), u"AB");
  Table->Edit();
  Table->FieldByName(u"n")->SetAsInteger(21);
  // The new result is visible before Post: 21 * 2 = 42.
  EXPECT_EQ(Twice->GetAsInteger(), 42);
  Table->FieldByName(u"v")->SetAsString(u"xyz");
  EXPECT_EQ(Table->FieldByName(u"u")->GetAsString(), u"XYZ");
  Table->FieldByName(u"n")->Clear();
  EXPECT_TRUE(Twice->GetIsNull());
  Table->FieldByName(u"n")->SetAsInteger(4);
  Table->Post();
  EXPECT_EQ(Twice->GetAsInteger(), 8);
  EXPECT_EQ(Table->FieldByName(u"u")->GetAsString(), u"XYZ");
  EXPECT_EQ(Query(*Sales, "SELECT n, u FROM c"), "4|XYZ\n");
  // The handler runs again whenever a field it may depend on changes, so the count is checked as a
  // lower bound and not as an exact number.
  EXPECT_GT(Calculations, 3);
  // Setting the calculated field outside the calculation is no edit.
  EXPECT_EQ(ErrorOf([&] { Twice->SetAsInteger(1); }), "Dataset not in edit or insert mode");
}

// Table e: id 1..3 with n = id * 10 and s 'r<id>'; n and s have defaults,
// g is generated (read-only).
void MakeEditable(TORVDatabase& Sales) {
  // In the rows inserted below, g is left to the engine: the first row has n = 10 and so g = 11.
  test::StatementText(*Sales.GetHandle(),
                      "CREATE TABLE e (id INTEGER PRIMARY KEY, n INTEGER DEFAULT 7, s VARCHAR(10) DEFAULT 'dflt', "
                      "g INTEGER GENERATED ALWAYS AS n + 1 DESCRIPTION 'Gee')");
  for (int Id = 1; Id <= 3; ++Id)
    test::StatementText(*Sales.GetHandle(), "INSERT INTO e (id, n, s) VALUES (" + std::to_string(Id) + ", " +
                                                std::to_string(Id * 10) + ", 'r" + std::to_string(Id) + "')");
}

TEST_P(DataSetTest, EditingChecksStateAndReadOnlyFieldsAndWritesTheTable) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeEditable(*Sales);
  TTablePtr Table(new test::TTestTable(Sales, u"e"));
  Table->SetAutoDisplayLabels(true);
  Table->Open();
  EXPECT_TRUE(Table->GetCanModify());
  TField* N = Table->FieldByName(u"n");
  // The field can be written in general, but not in browse state; Edit or Insert has to come
  // first.
  EXPECT_EQ(ErrorOf([&] { N->SetAsInteger(1); }), "Dataset not in edit or insert mode");
  EXPECT_TRUE(Table->FieldByName(u"g")->GetReadOnly());
  Table->Edit();
  EXPECT_EQ(Table->GetState(), dsEdit);
  // The message names the field by its display label, which comes from the column's description
  // because automatic labels are on.
  EXPECT_EQ(ErrorOf([&] { Table->FieldByName(u"g")->SetAsInteger(1); }), "Field 'Gee' cannot be modified");
  N->SetAsInteger(100);
  EXPECT_TRUE(Table->GetModified());
  // The value from before the edit stays available until Post: 10 beside the new 100.
  EXPECT_EQ(Table->FieldByName(u"n")->GetOldValue().GetInteger(), 10);
  Table->Post();
  EXPECT_EQ(Table->GetState(), dsBrowse);
  // The generated column follows n, in the table and in the record.
  EXPECT_EQ(Query(*Sales, "SELECT n, g FROM e WHERE id = 1"), "100|101\n");
  EXPECT_EQ(N->GetAsInteger(), 100);
  EXPECT_EQ(Table->FieldByName(u"g")->GetAsInteger(), 101);

  // A new record takes the column defaults.
  Table->Insert();
  EXPECT_EQ(Table->GetState(), dsInsert);
  // The defaults are in the record as soon as the insert begins, before anything is posted.
  EXPECT_EQ(N->GetAsInteger(), 7);
  EXPECT_EQ(Table->FieldByName(u"s")->GetAsString(), u"dflt");
  // The primary key has no default, so the test has to supply it before Post.
  Table->FieldByName(u"id")->SetAsInteger(10);
  Table->Post();
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 10);
  EXPECT_EQ(Query(*Sales, "SELECT n, s FROM e WHERE id = 10"), "7|dflt\n");

  // With CopyOnAppend the current row's values.
  Table->SetCopyOnAppend(true);
  // The position matters here, as the new record copies the row that is current when Insert is
  // called. The second row has id 2 and n = 20.
  Table->First();
  Table->Next();
  ASSERT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 2);
  Table->Insert();
  EXPECT_EQ(N->GetAsInteger(), 20);
  EXPECT_EQ(Table->FieldByName(u"s")->GetAsString(), u"r2");
  // The copy carries the key values of row 2 along or leaves them out; either way the new row
  // needs a key of its own to be posted.
  Table->FieldByName(u"id")->SetAsInteger(11);
  Table->Post();
  EXPECT_EQ(Query(*Sales, "SELECT n, s FROM e WHERE id = 11"), "20|r2\n");

  // A cancelled insert leaves the table and the window as they were.
  Table->Append();
  Table->FieldByName(u"id")->SetAsInteger(12);
  Table->Cancel();
  EXPECT_EQ(Table->GetState(), dsBrowse);
  // The three rows of the set-up plus ids 10 and 11; id 12 was never posted.
  EXPECT_EQ(Query(*Sales, "SELECT COUNT(*) FROM e"), "5\n");
  EXPECT_EQ(Table->GetRecordCount(), 5);

  // Delete removes the row under the active record.
  Table->First();
  Table->Delete();
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 2);
  EXPECT_EQ(Query(*Sales, "SELECT COUNT(*) FROM e WHERE id = 1"), "0\n");
  // A read-only dataset refuses edits.
  Table->Close();
  // The dataset is closed before the property is changed and takes on the read-only state when it
  // opens.
  Table->SetReadOnly(true);
  Table->Open();
  EXPECT_FALSE(Table->GetCanModify());
  EXPECT_EQ(ErrorOf([&] { Table->Edit(); }), "Cannot modify a read-only dataset");
}

// A cancelled edit gives its row lock back (the cursor's Cancel), so that
// another session can lock the row; explicit locks agree with RecordIsLocked.
TEST_P(DataSetTest, CancelledEditReleasesTheRowLock) {
  TORVSession* First = MakeSession(u"A");
  TORVSession* Second = MakeSession(u"B");
  for (TORVSession* Session : {First, Second}) {
    // Few retries and a short wait let a refused lock fail quickly instead of holding up the test.
    Session->SetRecordLockRetryCount(1);
    Session->SetRecordLockWaitTime(10);
  }
  TORVDatabase* SalesA = OpenSales(*First);
  MakeEditable(*SalesA);
  TORVDatabase* SalesB = OpenSales(*Second);
  std::vector<std::string> Traced;
  First->SetOnRemoteTrace([&](TORVBaseObject*, const TORVRemoteTrace& Trace) {
    Traced.push_back(StringToUtf8(Trace.FunctionName));
  });
  // Tracing shows the calls sent to a server, so it is switched on for the remote session only;
  // locally Traced stays empty.
  First->SetRemoteTrace(Remote());
  TTablePtr A = OpenTable(SalesA, u"e");
  TTablePtr B = OpenTable(SalesB, u"e");
  auto CancelRows = [&] { return std::count(Traced.begin(), Traced.end(), "Cancel Row"); };

  A->Insert();
  A->FieldByName(u"id")->SetAsInteger(50);
  A->Cancel();
  // The new record was not in the table yet and so had no row lock to give back; no "Cancel Row"
  // call may be sent for it.
  EXPECT_EQ(CancelRows(), 0);

  A->Edit();
  // False although A is editing the row: RecordIsLocked tells of a lock taken by the asking
  // session. That another session holds the row shows only when B tries to lock it.
  EXPECT_FALSE(B->RecordIsLocked());
  try {
    B->LockCurrentRecord();
    ADD_FAILURE() << "locked a row another session edits";
  } catch (const EORVError& E) {
    EXPECT_EQ(E.ErrorCode(), 1005) << StringToUtf8(E.Message());
  }
  A->Cancel();
  // Shows that the release went through the cursor's Cancel on the server. A local session has no
  // calls to trace, so there the lock that B gets next is the evidence.
  if (Remote()) {
    EXPECT_GT(CancelRows(), 0);
  }
  B->LockCurrentRecord();
  EXPECT_TRUE(B->RecordIsLocked());
  // The reverse case: B's explicit lock keeps A from editing, with the same error 1005 in the
  // text.
  EXPECT_EQ(ErrorOf([&] { A->Edit(); }).rfind("Orvenmark Error #1005", 0), 0u);
  B->UnlockCurrentRecord();
  EXPECT_FALSE(B->RecordIsLocked());
  // Once B has unlocked, A can edit again. Its Cancel is needed before B locks the row once more
  // below.
  A->Edit();
  A->Cancel();
  B->LockCurrentRecord();
  B->UnlockAllRecords();
  EXPECT_FALSE(B->RecordIsLocked());
  // Traced is local to this test, so no further trace events may arrive once it is gone.
  First->SetRemoteTrace(false);
}

// Two sessions on two threads edit one row.
TEST_P(DataSetTest, TwoSessionsEditingOneRow) {
  // Under the pessimistic protocol the second session must already fail at Edit; under the
  // optimistic one both may edit, and the later Post must fail.
  for (const TORVRecordLockProtocol Protocol : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(Protocol == lpPessimistic ? "pessimistic" : "optimistic");
    // Keeps the session names of the two rounds apart, as the sessions of the first round still
    // exist during the second.
    const TORVString Suffix = Protocol == lpPessimistic ? u"p" : u"o";
    TORVSession* First = MakeSession(u"A" + Suffix);
    TORVSession* Second = MakeSession(u"B" + Suffix);
    for (TORVSession* Session : {First, Second}) {
      Session->SetRecordLockProtocol(Protocol);
      Session->SetRecordLockRetryCount(2);
      Session->SetRecordLockWaitTime(10);
      Session->SetRecordChangeDetection(true);
    }
    TORVDatabase* SalesA = OpenSales(*First);
    // The second round uses the table left by the first, so it is made once; row 1 then starts
    // with n = 111.
    if (Protocol == lpPessimistic) MakeEditable(*SalesA);
    TORVDatabase* SalesB = OpenSales(*Second);
    TTablePtr A = OpenTable(SalesA, u"e");
    A->Edit();
    A->FieldByName(u"n")->SetAsInteger(Protocol == lpPessimistic ? 111 : 222);
    // Carries both results and signals between the threads. 0 means nothing has happened yet and a
    // positive number is the engine's error code. -1 tells the second thread that the first has
    // posted, -2 that the second met no error, -3 that it met an error of another kind, and -4
    // that the first session's own post failed.
    std::atomic<int32_t> Code{0};
    std::atomic<bool> Editing{false};
    // Written by the second thread and read after join, which orders the two accesses, so it needs
    // no lock.
    std::string Message;
    std::thread Other([&] {
      try {
        TTablePtr B = OpenTable(SalesB, u"e");
        B->Edit();
        if (Protocol == lpOptimistic) {
          B->FieldByName(u"n")->SetAsInteger(333);
          // Set after the edit and the assignment, so the first session posts only when both hold
          // the row's old contents.
          Editing = true;
          // Posts after the first session's post, below (or gives up).
          const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (Code.load() == 0 && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          B->Post();
        }
        Code = -2;
      } catch (const EORVError& E) {
        Message = StringToUtf8(E.ErrorMsg());
        Code = E.ErrorCode();
      } catch (const std::exception& E) {
        Message = E.what();
        Code = -3;
      }
    });
    if (Protocol == lpOptimistic) {
      // Both hold the row in edit; the first posts first.
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Also stops when Code is no longer 0, since a second thread that failed early will never
      // set Editing. The deadline covers the remaining case, where it is stuck.
      while (!Editing.load() && Code.load() == 0 && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      try {
        A->Post();
      } catch (...) {
        // A std::thread that is destroyed before being joined ends the process. The code is
        // therefore set to release the other thread from its wait, the thread is joined, and only
        // then does the exception go on.
        Code = -4;
        Other.join();
        throw;
      }
      // Given after the first Post has succeeded; this is what lets the second session go on to
      // its own Post.
      Code = -1;
    }
    Other.join();
    if (Protocol == lpPessimistic) {
      // The second session failed at Edit, while the first still holds its lock and can post 111.
      EXPECT_EQ(Code.load(), 1005) << Message;
      A->Post();
      EXPECT_EQ(Query(*SalesA, "SELECT n FROM e WHERE id = 1"), "111\n");
    } else {
      // The second session edited a copy of the row that is now out of date, so its Post is
      // refused and 222 stays; 333 must not appear.
      EXPECT_EQ(Code.load(), 1008) << Message;
      EXPECT_EQ(Message.rfind("The row has been modified since last cached", 0), 0u) << Message;
      EXPECT_EQ(Query(*SalesA, "SELECT n FROM e WHERE id = 1"), "222\n");
    }
  }
}

// Seeded random browsing and editing through a window of records, checked
// after every step against an ordered map of the rows.
TEST_P(DataSetTest, RandomEditsMatchAModel) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  Sql(*Sales, "CREATE TABLE m (id INTEGER PRIMARY KEY, n INTEGER)");
  TTablePtr Table = OpenTable(Sales, u"m");
  TDataSource Source(nullptr);
  TDataLink Link;
  Source.SetDataSet(Table.get());
  Link.SetDataSource(&Source);
  // Four buffered records for up to 60 rows, so that the window has to scroll, fill and shrink
  // often.
  Link.SetBufferCount(4);
  // Maps id to n. Being ordered, it gives the neighbours of a row in the same order as the primary
  // key.
  std::map<int32_t, int32_t> Model;
  const uint32_t Seed = test::TestSeed(73117);
  const bool Verbose = std::getenv("ORV_VERBOSE") != nullptr;
  // Seed and step number appear in the message of a failed check, so that the failing sequence can
  // be found again.
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Bound) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Bound)); };
  // The model's position: the id of the active record, or none.
  auto Current = [&]() -> int32_t { return Table->IsEmpty() ? -1 : Table->FieldByName(u"id")->GetAsInteger(); };
  for (int Step = 0; Step < 300; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    const int32_t Operation = Pick(7);
    if (Verbose) {
      std::string Ids;
      for (const auto& Row : Model) Ids += std::to_string(Row.first) + " ";
      std::string Window;
      const int32_t Active = Table->GetActiveRecord();
      for (int32_t Index = 0; Index < Table->GetWindowRecordCount(); ++Index) {
        // Looks at the buffered records by moving the active record through the window, so the
        // real position is saved before the loop and put back after it.
        Table->SetActiveRecord(Index);
        Window += std::to_string(Current()) + " ";
      }
      Table->SetActiveRecord(Active);
      std::fprintf(stderr, "step %d op %d at %d [%s] window [%s] active %d\n", Step, Operation, Current(),
                   Ids.c_str(), Window.c_str(), Active);
    }
    switch (Operation) {
      case 0: {
        const int32_t Id = Pick(60);
        // A key already in use would be refused by the primary key, so the step does nothing.
        if (Model.count(Id) != 0) break;
        Pick(2) == 0 ? Table->Append() : Table->Insert();
        Table->FieldByName(u"id")->SetAsInteger(Id);
        Table->FieldByName(u"n")->SetAsInteger(Id * 3);
        Table->Post();
        Model[Id] = Id * 3;
        // Whether the record was appended or inserted, after Post it sits at its place in key
        // order and stays current.
        ASSERT_EQ(Current(), Id);
        break;
      }
      case 1: {
        if (Table->IsEmpty()) break;
        const int32_t Id = Current();
        // Now and then the key changes too, which moves the row.
        int32_t NewId = Pick(3) == 0 ? Pick(60) : Id;
        // Falls back to the old key when the new one belongs to another row, so the edit cannot
        // fail on a duplicate.
        if (NewId != Id && Model.count(NewId) != 0) NewId = Id;
        Table->Edit();
        Table->FieldByName(u"n")->SetAsInteger(Step);
        Table->FieldByName(u"id")->SetAsInteger(NewId);
        if (Pick(4) == 0) {
          Table->Cancel();
          // A cancelled edit returns to the row with its old key, and the model is left as it was.
          ASSERT_EQ(Current(), Id);
        } else {
          Table->Post();
          // Erase comes before the assignment. When the key has not changed both refer to the same
          // entry, and the other order would delete the row just stored.
          Model.erase(Id);
          Model[NewId] = Step;
          ASSERT_EQ(Current(), NewId);
        }
        break;
      }
      case 2: {
        if (Table->IsEmpty()) break;
        const int32_t Id = Current();
        Table->Delete();
        Model.erase(Id);
        // The next row takes its place, else the one before.
        auto Next = Model.upper_bound(Id);
        // With ids 3, 8 and 20, deleting 8 must leave 20 current, and deleting 20 must leave 8; -1
        // stands for an empty table.
        const int32_t Want = Next != Model.end() ? Next->first : (Model.empty() ? -1 : Model.rbegin()->first);
        ASSERT_EQ(Current(), Want);
        break;
      }
      case 3: {
        const int32_t Before = Current();
        // Gives a distance from -4 to 4, where 0 must move nothing.
        const int32_t Distance = Pick(9) - 4;
        const int32_t Moved = Table->MoveBy(Distance);
        auto It = Model.find(Before);
        // No entry is found when the table is empty and Current gave -1; there is then no move to
        // compare.
        if (It == Model.end()) break;
        // Walks the model as far as it goes and counts the steps. With ids 3, 8 and 20, the
        // position at 8 and a distance of 3, it stops at 20 with Expected 1, so MoveBy must return
        // 1 and EOF must be set.
        int32_t Expected = 0;
        while (Expected < Distance && std::next(It) != Model.end()) ++It, ++Expected;
        while (Expected > Distance && It != Model.begin()) --It, --Expected;
        ASSERT_EQ(Moved, Expected);
        ASSERT_EQ(Current(), It->first);
        // The flag of the direction moved tells whether the move fell short.
        if (Distance > 0) {
          // Landing exactly on the last record does not set EOF; trying to go beyond it does.
          ASSERT_EQ(Table->GetEOF(), Expected < Distance);
        } else if (Distance < 0) {
          ASSERT_EQ(Table->GetBOF(), Expected > Distance);
        }
        break;
      }
      case 4:
        Pick(2) == 0 ? Table->First() : Table->Last();
        // The random choice between First and Last was not stored, so BOF tells which of them ran.
        ASSERT_EQ(Current(), Model.empty() ? -1 : (Table->GetBOF() ? Model.begin()->first : Model.rbegin()->first));
        break;
      case 5: {
        if (Table->IsEmpty()) break;
        const TBookmark Mark = Table->GetBookmark();
        const int32_t Id = Current();
        // Moves away by a random distance first, so that GotoBookmark has to find the way back,
        // possibly to a record that has left the window.
        Table->MoveBy(Pick(9) - 4);
        Table->GotoBookmark(Mark);
        ASSERT_EQ(Current(), Id);
        break;
      }
      case 6:
        // Nothing is compared here; the checks after the switch must hold for the rows read anew.
        Table->Refresh();
        break;
    }
    // These two checks follow each step. They compare the active row's n and the number of rows
    // with the model, which also catches an operation that moved correctly but stored a wrong
    // value.
    if (!Table->IsEmpty()) {
      ASSERT_EQ(Table->FieldByName(u"n")->GetAsInteger(), Model.at(Current()));
    }
    ASSERT_EQ(Table->GetRecordCount(), static_cast<int32_t>(Model.size()));
  }
  std::vector<int32_t> Ids;
  for (const auto& Row : Model) Ids.push_back(Row.first);
  EXPECT_EQ(BrowseIds(*Table), Ids);
  Link.SetDataSource(nullptr);
}

// The dataset's events, its source's and a detail's master link.
TEST_P(DataSetTest, EventsAndMasterLinkFollowTheDataSet) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeKeyed(*Sales, 5);
  TTablePtr Table(new test::TTestTable(Sales, u"k"));
  std::vector<std::string> Events;
  // Builds a handler that adds its name to Events. The list is captured by reference and the name
  // as a pointer, which stays valid because string literals are passed.
  auto Log = [&](const char* Name) { return [&Events, Name](TDataSet*) { Events.push_back(Name); }; };
  Table->SetBeforeOpen(Log("BeforeOpen"));
  Table->SetAfterOpen(Log("AfterOpen"));
  Table->SetBeforeClose(Log("BeforeClose"));
  Table->SetAfterClose(Log("AfterClose"));
  Table->SetBeforeScroll(Log("BeforeScroll"));
  Table->SetAfterScroll(Log("AfterScroll"));
  Table->SetOnNewRecord(Log("NewRecord"));
  Table->SetBeforeDelete(Log("BeforeDelete"));
  Table->SetAfterDelete(Log("AfterDelete"));
  Table->SetBeforePost(Log("BeforePost"));
  Table->SetAfterPost(Log("AfterPost"));
  TDataSource Source(nullptr);
  int DataChanges = 0;
  std::vector<std::string> ChangedFields;
  Source.SetOnDataChange([&](TDataSource*, TField* Field) {
    ++DataChanges;
    // The field is null when the change concerns the record as a whole; only changes to a single
    // field are listed.
    if (Field != nullptr) ChangedFields.push_back(StringToUtf8(Field->GetFieldName()));
  });
  Source.SetDataSet(Table.get());
  int MasterChanges = 0;
  bool Disabled = false;
  TMasterDataLink Master(nullptr);
  Master.SetOnMasterChange([&] { ++MasterChanges; });
  Master.SetOnMasterDisable([&] { Disabled = true; });
  Master.SetDataSource(&Source);
  // Names the master field before the dataset is open; the field object itself is found when it
  // opens, as checked below.
  Master.SetFieldNames(u"id");

  Table->Open();
  // Opening places the dataset on its first record, which counts as a scroll with an after event
  // but no before event.
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll"}));
  ASSERT_EQ(Master.GetFields().size(), 1u);
  EXPECT_EQ(Master.GetFields()[0], Table->FieldByName(u"id"));
  EXPECT_GT(MasterChanges, 0);
  Events.clear();
  MasterChanges = 0;
  Table->Next();
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  // Moving to another record gives the master field a new value, so a detail has to follow.
  EXPECT_GT(MasterChanges, 0);
  EXPECT_GT(DataChanges, 0);
  Events.clear();
  Table->Edit();
  Table->FieldByName(u"s")->SetAsString(u"x");
  EXPECT_EQ(ChangedFields, std::vector<std::string>{"s"});
  MasterChanges = 0;
  Table->FieldByName(u"n")->SetAsInteger(1);
  // n is not among the master fields, so changing it must not disturb the detail.
  EXPECT_EQ(MasterChanges, 0);
  Table->Post();
  Table->Append();
  Table->FieldByName(u"id")->SetAsInteger(9);
  Table->Post();
  Table->Delete();
  // Edit itself has no entry because no handler was set for it. For the deletion, the scroll to
  // the next record begins before AfterDelete and ends after it.
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforePost", "AfterPost", "NewRecord", "BeforePost", "AfterPost",
                                              "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  Events.clear();
  Table->Close();
  EXPECT_EQ(Events, (std::vector<std::string>{"BeforeClose", "AfterClose"}));
  // A detail has to be told that its master is gone, or it would go on showing rows for the last
  // master value.
  EXPECT_TRUE(Disabled);
  EXPECT_FALSE(Master.GetActive());
  Master.SetDataSource(nullptr);
  // A source cannot show a dataset that it is the master of.
  EXPECT_EQ(Source.GetDataLinkCount(), 0);
}

// Without a cursor to open the dataset stays closed; a failing cursor too.
// A session still holds a database, as a killed client's session does
// until it expires, when the database's folder is deleted and made again.
// Another session's use then says why it cannot have the database, rather
// than finding it read-only; once the holder is gone the database works,
// is dropped, and a new database works on its path.
TEST_P(DataSetTest, ADatabaseWhoseLockFileAnotherSessionHoldsSaysWhy) {
  TORVSession* Holder = MakeSession(u"Holder");
  Sql(*OpenSales(*Holder), "CREATE TABLE t (a INTEGER)");
  // On a remote session the database lies in the server's own folder, one level further down.
  const std::string Path = StringToUtf8(FolderName()) + (Remote() ? "server/sales" : "sales");
  // The folder is removed while Holder still has the database open, which takes the files away but
  // not the hold.
  std::filesystem::remove_all(Path);
  std::filesystem::create_directories(Path);
  TORVSession* Other = MakeSession(u"Other");
  auto* Database = new TORVDatabase(Other);
  Database->SetDatabaseName(u"dbOther");
  Database->SetDatabase(u"Sales");
  // Opening and the first statement share one call, so the test accepts the refusal from whichever
  // of them notices the holder first.
  const std::string Refusal = ErrorOf([&] {
    Database->Open();
    Sql(*Database, "CREATE TABLE u (a INTEGER)");
  });
  EXPECT_NE(Refusal.find("is held by another session"), std::string::npos) << Refusal;
  Database->Close();
  Holder->Close();
  if (Remote()) {
    // The server ends the closed session in its own time, so the test waits until just the session
    // of Other is left before trying again.
    ASSERT_TRUE(test::WaitUntil([&] { return Server->Engine().GetSessionCount() == 1; }))
        << Server->Engine().GetSessionCount();
  }
  Database->Open();
  Sql(*Database, "CREATE TABLE u (a INTEGER)");
  Sql(*Database, "INSERT INTO u VALUES (7)");
  EXPECT_EQ(Query(*Database, "SELECT a FROM u"), "7\n");
  // Closed before the drop, as this component would otherwise be using the database that is to go.
  Database->Close();
  OnConfiguration(*Other, "DROP DATABASE \"Sales\"");
  // The same path is used under a new name, which fails if the dropped database left a hold on the
  // folder.
  OnConfiguration(*Other, "CREATE DATABASE \"Again\" PATH '" + Path + "'");
  Database->SetDatabase(u"Again");
  Database->Open();
  Sql(*Database, "CREATE TABLE v (a INTEGER)");
  Sql(*Database, "INSERT INTO v VALUES (8)");
  EXPECT_EQ(Query(*Database, "SELECT a FROM v"), "8\n");
}

TEST_P(DataSetTest, FailedOpenLeavesTheDataSetClosed) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  test::TComponentFree Free;
  std::unique_ptr<TORVDataSet, test::TComponentFree> Bare(new TORVDataSet(nullptr), Free);
  // The plain dataset class has no cursor of its own to open; TTestTable supplies one for a table.
  EXPECT_EQ(ErrorOf([&] { Bare->Open(); }), "Error creating table handle");
  EXPECT_FALSE(Bare->GetActive());
  EXPECT_EQ(Bare->GetHandle(), nullptr);
  TTablePtr Missing(new test::TTestTable(Sales, u"nothing"));
  // ErrorOf gives "no error" when nothing was raised. The wording for a missing table is left
  // open, so the test asks for any other text.
  EXPECT_NE(ErrorOf([&] { Missing->Open(); }), "no error");
  EXPECT_FALSE(Missing->GetActive());
  EXPECT_EQ(ErrorOf([&] { Missing->First(); }), "Cannot perform this operation on a closed dataset");
  MakeKeyed(*Sales, 2);
  TTablePtr Table(new test::TTestTable(Sales, u"k"));
  // A field made by hand whose name matches no column makes Open fail after the cursor could be
  // had, a later point of failure than in the two cases above.
  auto* Stray = new TField(Table.get());
  Stray->SetFieldName(u"stray");
  Stray->SetDataSet(Table.get());
  EXPECT_EQ(ErrorOf([&] { Table->Open(); }), "Field 'stray' not found");
  EXPECT_FALSE(Table->GetActive());
  Stray->Free();
  // With the stray field gone the same object opens normally, so the failed attempt left nothing
  // behind that stands in the way.
  Table->Open();
  EXPECT_EQ(Table->GetRecordCount(), 2);
}

TEST(DataSetFieldTypes, EngineTypesMapByCharacterSet) {
  struct TCase {
    int32_t CharacterSet, DataType, SubType;
    bool Identity;
    TFieldType Type;
  };
  // Pairs that differ in the first number show its effect: {1, 1, 0} gives ftWideString and {0, 1,
  // 0} gives ftString. The last row uses 2, which is no known character set, and gets ftUnknown
  // although its type 6 is ftInteger under 1. Type numbers outside the known range, such as 15 and
  // 200, also give ftUnknown instead of an error.
  const TCase Cases[] = {
      {1, 1, 0, false, ftWideString},   {0, 1, 0, false, ftString},    {1, 1, 130, false, ftFixedWideChar},
      {0, 1, 130, false, ftFixedChar},  {1, 1, 140, false, ftWideString}, {0, 1, 140, false, ftGuid},
      {1, 2, 0, false, ftVarBytes},     {0, 2, 130, false, ftBytes},    {1, 2, 140, false, ftGuid},
      {1, 3, 0, false, ftBlob},         {1, 3, 150, false, ftWideMemo}, {0, 3, 150, false, ftMemo},
      {1, 4, 0, false, ftBoolean},      {1, 5, 0, false, ftSmallint},   {1, 6, 0, false, ftInteger},
      {0, 6, 0, true, ftAutoInc},       {1, 7, 0, false, ftLargeint},   {1, 8, 0, false, ftFloat},
      {1, 9, 0, false, ftBCD},          {1, 10, 0, false, ftDate},      {1, 11, 0, false, ftTime},
      {1, 12, 0, false, ftDateTime},    {1, 13, 6, false, ftInteger},   {1, 14, 240, false, ftLargeint},
      {1, 15, 0, false, ftUnknown},     {0, 200, 0, false, ftUnknown},  {2, 6, 0, false, ftUnknown},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(ColumnFieldType(Case.CharacterSet, Case.DataType, Case.SubType, Case.Identity), Case.Type)
        << Case.CharacterSet << "/" << Case.DataType << "/" << Case.SubType;
}

// The tests written with TEST_P run twice, with false as "Local" and true as "Remote"; those
// written with TEST_F or TEST run once and do not depend on this line.
INSTANTIATE_TEST_SUITE_P(Sessions, DataSetTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace orv
