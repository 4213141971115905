// A failure to save or load a table's logged updates reaches the caller
// once, as the database's save (1304) or load (1305) error naming the
// database the table was opened through.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "core/orvstream.h"
#include "eval/orvtablemgr.h"
#include "tests/local/orvlocaltabletest.h"

namespace orv {
namespace {

class LocalUpdatesError : public test::LocalTableTest {};

// One failing call per row. Work receives the open manager of Table and has to throw; Code and
// Message are compared with the exception that comes out. PrimaryKey decides how the table is
// built.
struct TUpdatesErrorCase {
  const char* Name;
  TORVString Table;
  bool PrimaryKey;
  std::function<void(TORVTableManager&)> Work;
  int32_t Code;
  TORVString Message;
};

TEST_F(LocalUpdatesError, AFailureIsTheDatabasesErrorRaisedOnce) {
  const std::vector<TUpdatesErrorCase> Cases = {
      {"save from an unpublished table", u"keyed", true,
       [](TORVTableManager& Manager) {
         TORVMemoryStream Target(-1);
         int64_t CurrentSize = 0;
         int64_t LastTimeStamp = 0;
         Manager.SaveUpdates(Target, 0, CurrentSize, LastTimeStamp, 0);
       },
       ORV_SAVE_UPDATES_ERROR.Code, u"Error saving updates for the database d (The table keyed is not published)"},
      {"load into a table without a primary key", u"plain", false,
       [](TORVTableManager& Manager) { Manager.BeginLoadUpdates(false); }, ORV_LOAD_UPDATES_ERROR.Code,
       u"Error loading the updates for the database d (No primary key constraint present in the table plain)"},
  };
  for (const TUpdatesErrorCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Both rows run in the fixture's one database, so each adds a table under its own name.
    AddTable(Case.Table, {u"id", u"n"}, Case.PrimaryKey);
    Fill(Case.Table, {{1, 10}, {2, 20}});
    auto* Manager = dynamic_cast<TORVTableManager*>(Database->OpenTableManager(u"", Case.Table, false));
    // The cast yields null for another manager type, and ASSERT leaves the test before the pointer
    // is used.
    ASSERT_NE(Manager, nullptr);
    try {
      Case.Work(*Manager);
      // ADD_FAILURE records the failure without leaving, so a call that raises nothing still
      // reaches the Close below.
      ADD_FAILURE() << "no error raised";
    } catch (const EORVException& Error) {
      EXPECT_EQ(Error.ErrorCode(), Case.Code);
      // The whole text is compared, so an error wrapped twice, with the database prefix nested
      // inside itself, would fail here.
      EXPECT_EQ(StringToUtf8(Error.ErrorMsg()), StringToUtf8(Case.Message));
    }
    Manager->Close(false, true, true);
  }
}

}  // namespace
}  // namespace orv
