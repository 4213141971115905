// Generated columns through SQL: their values follow the columns they are
// computed from on insert and on every update, whichever columns the
// update sets.
#include <gtest/gtest.h>

#include <string>

#include "core/orvlocktype.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"

namespace orv {
namespace {

class LocalGeneratedTest : public test::ConfigDDLTest {
 protected:
  void SetUp() override {
    ConfigDDLTest::SetUp();
    Session = Watched();
    test::CreateDatabase(*Session, u"w", u"w");
    Work = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"w", ltShared));
  }
  void TearDown() override {
    TORVDatabaseManager* Closing = Work;
    Session->CloseDatabase(Closing);
    ConfigDDLTest::TearDown();
  }
  std::string Run(const std::string& Sql) { return test::StatementText(*Work, Sql); }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Work = nullptr;
};

TEST_F(LocalGeneratedTest, UpdatesRecomputeGeneratedValues) {
  Run("CREATE TABLE e (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(10), "
      "g INTEGER GENERATED ALWAYS AS n + 1, h VARCHAR(12) GENERATED ALWAYS AS s + '!')");
  Run("INSERT INTO e (id, n, s) VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 30, 'c')");
  ASSERT_EQ(Run("SELECT id, n, g, h FROM e ORDER BY id"), "1|10|11|a!\n2|20|21|b!\n3|30|31|c!\n");
  struct TCase {
    const char* Update;
    const char* Rows;  // id, n, g, h by id afterwards
  };
  const TCase Cases[] = {
      {"UPDATE e SET n = 15 WHERE id = 1", "1|15|16|a!\n2|20|21|b!\n3|30|31|c!\n"},
      {"UPDATE e SET n = n * 2", "1|30|31|a!\n2|40|41|b!\n3|60|61|c!\n"},
      {"UPDATE e SET s = 'z' WHERE id = 2", "1|30|31|a!\n2|40|41|z!\n3|60|61|c!\n"},
      // A key change moves the row; its generated values still follow.
      {"UPDATE e SET id = 9, n = 5 WHERE id = 3", "1|30|31|a!\n2|40|41|z!\n9|5|6|c!\n"},
      {"UPDATE e SET n = NULL WHERE id = 9", "1|30|31|a!\n2|40|41|z!\n9|NULL|NULL|c!\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Update);
    Run(Case.Update);
    EXPECT_EQ(Run("SELECT id, n, g, h FROM e ORDER BY id"), Case.Rows);
  }
  // The same once the table's definition is read back from the catalog.
  TORVDatabaseManager* Closing = Work;
  Session->CloseDatabase(Closing);
  Work = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"w", ltShared));
  Run("UPDATE e SET n = 2, s = 'y' WHERE id = 1");
  EXPECT_EQ(Run("SELECT id, n, g, h FROM e ORDER BY id"), "1|2|3|y!\n2|40|41|z!\n9|NULL|NULL|c!\n");
}

// A default fills a NULL after the generated values are computed, so a
// generated value computed from a defaulted column follows the default,
// however the NULL came (left out, written out, or a default that is
// itself computed).
TEST_F(LocalGeneratedTest, GeneratedValuesFollowDefaultsFilledOnInsert) {
  Run("CREATE TABLE d (id INTEGER PRIMARY KEY, n INTEGER DEFAULT 3, m INTEGER, "
      "g INTEGER GENERATED ALWAYS AS n * 2, k INTEGER GENERATED ALWAYS AS m + n)");
  struct TCase {
    const char* Insert;
    const char* Row;  // id, n, m, g, k of the row inserted
  };
  const TCase Cases[] = {
      {"INSERT INTO d (id) VALUES (1)", "1|3|NULL|6|NULL\n"},
      {"INSERT INTO d (id, n) VALUES (2, NULL)", "2|3|NULL|6|NULL\n"},
      {"INSERT INTO d (id, n, m) VALUES (3, NULL, 10)", "3|3|10|6|13\n"},
      {"INSERT INTO d (id, n, m) VALUES (4, 5, 1)", "4|5|1|10|6\n"},
      {"INSERT INTO d VALUES (5, NULL, 7, NULL, NULL)", "5|3|7|6|10\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Insert);
    Run(Case.Insert);
    const std::string Id = std::string(Case.Row).substr(0, 1);
    EXPECT_EQ(Run("SELECT id, n, m, g, k FROM d WHERE id = " + Id), Case.Row);
  }
  // An update fills no default: the NULL it writes is kept, and so is the
  // generated value's NULL.
  Run("UPDATE d SET n = NULL WHERE id = 4");
  EXPECT_EQ(Run("SELECT id, n, m, g, k FROM d WHERE id = 4"), "4|NULL|1|NULL|NULL\n");
  // Columns added to stored rows take their defaults and generated values
  // alike.
  Run("ALTER TABLE d ADD COLUMN p INTEGER DEFAULT 4, ADD COLUMN q INTEGER GENERATED ALWAYS AS p + 1");
  EXPECT_EQ(Run("SELECT id, p, q FROM d WHERE id IN (1, 4)"), "1|4|5\n4|4|5\n");
}

}  // namespace
}  // namespace orv
