// ALTER TABLE changes of the type of an indexed column, run by the session
// that reads the table or by another one: the altered table answers as a
// table made with the new definition and filled with the same rows does,
// through its index walks both ways, lookups and later writes, and its
// files verify clean.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalddlfixture.h"

namespace orv {
namespace {

// {T} in Sql replaced by Table.
std::string ForTable(std::string Sql, const std::string& Table) {
  for (size_t At = Sql.find("{T}"); At != std::string::npos; At = Sql.find("{T}", At)) Sql.replace(At, 3, Table);
  return Sql;
}

struct TAlterCase {
  const char* Name;
  const char* Columns;               // t's definition: id, v and s in that order
  const char* NewColumns;            // the definition the alteration leads to
  const char* Alter;                 // after ALTER TABLE t
  std::vector<const char*> Indexes;  // made on both tables, {T} for the table
  std::vector<const char*> Walked;   // index names walked
  std::vector<const char*> Lookups;  // queries, {T} for the table
  const char* Write;                 // a write after the alteration
  bool NullValues = true;            // whether v and s hold NULLs
  const char* Copied = "*";          // t's columns as f takes them
};

class AlterIndexedColumnTest : public test::TLocalDDLTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Rows enough for every index to grow internal pages, with repeated
  // keys, NULLs and negative numbers; every value fits every definition.
  // One transaction: a commit per row would spend most of the test.
  static void Fill(TORVDatabaseManager& On, bool NullValues) {
    On.StartTransaction({u"t"}, 1000);
    TORVStatementManager* Insert = On.PrepareStatement(u"INSERT INTO t VALUES (?, ?, ?)");
    auto& Params = *Insert->GetParamValues();
    for (int32_t Id = 1; Id <= 700; ++Id) {
      Params.GetParams(0)->SetAsInteger(Id);
      if (NullValues && Id % 11 == 0)
        Params.GetParams(1)->SetNull(true);
      else
        Params.GetParams(1)->SetAsInteger((Id * 37) % 151 - 40);
      if (NullValues && Id % 17 == 0)
        Params.GetParams(2)->SetNull(true);
      else
        Params.GetParams(2)->SetAsString(Utf8ToString("s" + std::to_string(Id % 29)));
      std::unique_ptr<TORVCursor> Done(Insert->Execute());
    }
    On.FreeStatementManager(Insert);
    On.Commit(true, false);
  }

  // Every row of Table in the order of Index, first to last and last to
  // first, its id, v and s joined by ",".
  static std::string Walk(TORVDatabaseManager& On, const std::string& Table, const std::string& Index) {
    std::unique_ptr<TORVCursor> Cursor(On.OpenTable(u"", Utf8ToString(Table), true, false));
    Cursor->SetActiveIndexName(Utf8ToString(Index));
    std::vector<int32_t> Positions;
    for (const char16_t* Name : {u"id", u"v", u"s"})
      Positions.push_back(Cursor->GetColumns()->FindByName(Name, true)->GetPosition());
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    auto Line = [&] {
      Cursor->GetCurrentRow(*Row, false);
      std::string Text;
      for (const int32_t Position : Positions) {
        TORVValue& Value = *Row->GetValues()->GetItems(Position);
        Text += (Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString())) + ",";
      }
      return Text + "\n";
    };
    std::string Result;
    // Bounded: a damaged index must not walk for ever.
    int32_t Steps = 0;
    for (Cursor->First(); !Cursor->GetEOF() && ++Steps < 2000; Cursor->Next()) Result += Line();
    Result += "backward\n";
    for (Cursor->Last(); !Cursor->GetBOF() && ++Steps < 4000; Cursor->Prior()) Result += Line();
    return Result;
  }

  // What Table answers to every check of Case, or the error that stopped
  // it.
  static std::string Answers(TORVDatabaseManager& On, const TAlterCase& Case, const std::string& Table) {
    std::string Result;
    for (const char* Query : Case.Lookups) {
      Result += std::string(Query) + ":\n";
      try {
        Result += test::StatementText(On, ForTable(Query, Table));
      } catch (const std::exception& Error) {
        Result += std::string("error: ") + Error.what() + "\n";
      }
    }
    for (const char* Index : Case.Walked) {
      Result += std::string("by ") + Index + ":\n";
      try {
        Result += Walk(On, Table, Index);
      } catch (const std::exception& Error) {
        Result += std::string("error: ") + Error.what() + "\n";
      }
    }
    return Result;
  }

  void Check(const TAlterCase& Case) {
    SCOPED_TRACE(Case.Name);
    Ok(std::string("CREATE TABLE t (") + Case.Columns + ")");
    Ok(std::string("CREATE TABLE f (") + Case.NewColumns + ")");
    for (const char* Index : Case.Indexes) {
      Ok(ForTable(Index, "t"));
      Ok(ForTable(Index, "f"));
    }
    Fill(*Database, Case.NullValues);
    test::StatementText(*Database, std::string("INSERT INTO f SELECT ") + Case.Copied + " FROM t");
    // The reader's next openings may start again from what its closes
    // keep, which they keep only of files unchanged for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    Answers(*Database, Case, "t");
    const bool ByAnother = GetParam();
    TORVLocalSessionManager* Other = nullptr;
    TORVLocalDatabaseManager* Altering = Database;
    if (ByAnother) {
      Other = LoggedIn(u"Other");
      Altering = Manager(*Other, u"d", u"d");
      Altering->GetDatabase()->GrantDefaultPrivileges();
      Altering->Open(ltShared);
    }
    EXPECT_EQ(test::ErrorOf([&] { test::StatementText(*Altering, std::string("ALTER TABLE t ") + Case.Alter); }),
              "no error");
    const std::string Expected = Answers(*Database, Case, "f");
    EXPECT_EQ(Answers(*Database, Case, "t"), Expected);
    EXPECT_EQ(Answers(*Altering, Case, "t"), Expected);
    EXPECT_EQ(Verified(u"t"), "clean");
    // The rebuilt index takes keys of the new definition.
    EXPECT_EQ(test::ErrorOf([&] { test::StatementText(*Altering, ForTable(Case.Write, "t")); }), "no error");
    test::StatementText(*Database, ForTable(Case.Write, "f"));
    const std::string Written = Answers(*Database, Case, "f");
    EXPECT_EQ(Answers(*Database, Case, "t"), Written);
    EXPECT_EQ(Answers(*Altering, Case, "t"), Written);
    EXPECT_EQ(Verified(u"t"), "clean");
    if (ByAnother) {
      Altering->Close(false);
      FreeSession(Other);
    }
  }
};

const char* const NumberLookups[] = {"SELECT id FROM {T} WHERE v = 7 ORDER BY id", "SELECT id FROM {T} WHERE v = 1000",
                                     "SELECT v, id FROM {T} WHERE v BETWEEN -3 AND 12 ORDER BY v, id",
                                     "SELECT COUNT(*) FROM {T} WHERE v > 90",
                                     "SELECT id FROM {T} WHERE v IS NULL ORDER BY id"};
const char* const TextLookups[] = {
    "SELECT id FROM {T} WHERE s = 's7' ORDER BY id", "SELECT id FROM {T} WHERE s = 's70'",
    "SELECT s, id FROM {T} WHERE s BETWEEN 's12' AND 's2' ORDER BY s, id", "SELECT COUNT(*) FROM {T} WHERE s > 's5'"};

std::vector<const char*> Lookups(std::initializer_list<const char*> Extra = {}, bool Text = false) {
  std::vector<const char*> Result(Extra);
  if (Text)
    Result.insert(Result.end(), std::begin(TextLookups), std::end(TextLookups));
  else
    Result.insert(Result.end(), std::begin(NumberLookups), std::end(NumberLookups));
  return Result;
}

TEST_P(AlterIndexedColumnTest, ATypeChangeRebuildsTheColumnsIndexesAsAFreshTableHasThem) {
  const TAlterCase Cases[] = {
      {"integer to bigint",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10)",
       "id INTEGER NOT NULL PRIMARY KEY, v BIGINT, s VARCHAR(10)",
       "ALTER COLUMN v AS BIGINT",
       {"CREATE INDEX iv ON {T} (v)"},
       {"iv"},
       Lookups(),
       "UPDATE {T} SET v = 12345678901 WHERE id IN (5, 300)"},
      {"smallint to integer",
       "id INTEGER NOT NULL PRIMARY KEY, v SMALLINT, s VARCHAR(10)",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10)",
       "ALTER COLUMN v AS INTEGER",
       {"CREATE INDEX iv ON {T} (v DESC)"},
       {"iv"},
       Lookups(),
       "UPDATE {T} SET v = 1234567 WHERE id IN (5, 300)"},
      {"varchar grows",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10)",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(30)",
       "ALTER COLUMN s AS VARCHAR(30)",
       {"CREATE INDEX is1 ON {T} (s)", "CREATE INDEX iv ON {T} (v)"},
       {"is1", "iv"},
       Lookups({}, true),
       "UPDATE {T} SET s = 'a string longer than ten' WHERE id IN (5, 300)"},
      {"varchar shrinks",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10)",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(4)",
       "ALTER COLUMN s AS VARCHAR(4)",
       {"CREATE INDEX is1 ON {T} (s)"},
       {"is1"},
       Lookups({}, true),
       "UPDATE {T} SET s = 'zz' WHERE id = 5"},
      {"integer to varchar",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10)",
       "id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(12), s VARCHAR(10)",
       "ALTER COLUMN v AS VARCHAR(12)",
       {"CREATE INDEX iv ON {T} (v)"},
       {"iv"},
       {"SELECT id FROM {T} WHERE v = '7' ORDER BY id",
        "SELECT v, id FROM {T} WHERE v BETWEEN '-3' AND '12' ORDER BY v, id",
        "SELECT id FROM {T} WHERE v IS NULL ORDER BY id"},
       "UPDATE {T} SET v = 'text' WHERE id IN (5, 300)",
       true,
       "id, CAST(v AS VARCHAR(12)), s"},
      {"first of two columns",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10)",
       "id INTEGER NOT NULL PRIMARY KEY, v BIGINT, s VARCHAR(10)",
       "ALTER COLUMN v AS BIGINT",
       {"CREATE INDEX ivs ON {T} (v, s)"},
       {"ivs"},
       Lookups({"SELECT id FROM {T} WHERE v = 7 AND s = 's7'"}),
       "UPDATE {T} SET v = 12345678901 WHERE id IN (5, 300)"},
      {"second of two columns",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10)",
       "id INTEGER NOT NULL PRIMARY KEY, v BIGINT, s VARCHAR(10)",
       "ALTER COLUMN v AS BIGINT",
       {"CREATE INDEX isv ON {T} (s, v DESC)"},
       {"isv"},
       Lookups({"SELECT id FROM {T} WHERE s = 's7' AND v = 7"}),
       "UPDATE {T} SET v = 12345678901 WHERE id IN (5, 300)"},
      {"primary key",
       "id INTEGER NOT NULL, v INTEGER, s VARCHAR(10), CONSTRAINT pk PRIMARY "
       "KEY (id)",
       "id BIGINT NOT NULL, v INTEGER, s VARCHAR(10), CONSTRAINT pk PRIMARY "
       "KEY (id)",
       "ALTER COLUMN id AS BIGINT",
       {"CREATE INDEX iv ON {T} (v)"},
       {"pk", "iv"},
       Lookups({"SELECT v FROM {T} WHERE id = 123", "SELECT COUNT(*) FROM {T} WHERE id BETWEEN 100 AND 250"}),
       "INSERT INTO {T} VALUES (12345678901, 1, 'big')"},
      {"second of a two-column primary key",
       "id INTEGER NOT NULL, v INTEGER NOT NULL, s VARCHAR(10), CONSTRAINT pk "
       "PRIMARY KEY (id, v)",
       "id INTEGER NOT NULL, v BIGINT NOT NULL, s VARCHAR(10), CONSTRAINT pk "
       "PRIMARY KEY (id, v)",
       "ALTER COLUMN v AS BIGINT",
       {},
       {"pk"},
       Lookups(),
       "UPDATE {T} SET v = 12345678901 WHERE id IN (5, 300)",
       false},
      {"unique key",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10), CONSTRAINT "
       "uq UNIQUE (s, id)",
       "id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(20), CONSTRAINT "
       "uq UNIQUE (s, id)",
       "ALTER COLUMN s AS VARCHAR(20)",
       {},
       {"uq"},
       Lookups({}, true),
       "UPDATE {T} SET s = 'longer than ten' WHERE id IN (5, 300)",
       false},
  };
  for (const TAlterCase& Case : Cases) {
    Check(Case);
    Ok("DROP TABLE t");
    Ok("DROP TABLE f");
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, AlterIndexedColumnTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "ByAnotherSession" : "ByTheReader";
                         });

}  // namespace
}  // namespace orv
