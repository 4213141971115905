/*
 * Puts a table dataset through the calls a provider makes on it: transactions, resets, update
 * errors, record updates, parameters and update objects. The transaction test needs a real
 * database and runs over a local and a remote session, while the ProviderLocal tests use datasets
 * that are never opened. A transaction started through the dataset holds the database by the
 * dbfProvider flag, so the checks compare the dataset's flags with the database's own transaction
 * state and client count.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "server/orvcomperror.h"
#include "server/orvdatabase.h"
#include "server/orvdberror.h"
#include "server/orvparams.h"
#include "server/orvsession.h"
#include "server/orvupdateobject.h"
#include "tests/server/orvdbdatasettest.h"

namespace orv {
namespace {

using test::NewDBTable;
using test::TDBTablePtr;
using test::TTestDBTable;

// Parameter: False a local session, True a remote one.
class ProviderTest : public test::DataSetTest {};

TEST_P(ProviderTest, TransactionsHoldTheWholeDatabaseForTheProvider) {
  TORVSession* Session = MakeSession(u"S");
  TORVDatabase* Sales = OpenSales(*Session);
  Sql(*Sales, "CREATE TABLE t (id INTEGER PRIMARY KEY)");
  // The dataset finds its database by these two names alone: OpenSales names the component "db"
  // plus the session name, here "dbS". The table stays closed until the reset checks, so no
  // dbfOpened flag mixes with dbfProvider.
  TDBTablePtr Table = NewDBTable(u"S", u"dbS", u"t");
  EXPECT_FALSE(Table->PSIsSQLBased());
  EXPECT_TRUE(Table->PSIsSQLSupported());
  EXPECT_EQ(Table->PSGetQuoteChar(), u"\"");
  EXPECT_FALSE(Table->PSInTransaction());
  Table->PSEndTransaction(true);  // nothing held, nothing to end

  // A rolled-back transaction, then a committed one.
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    Table->PSStartTransaction();
    EXPECT_TRUE(Table->GetDatabaseFlags().Contains(dbfProvider));
    EXPECT_EQ(Table->GetDatabase(), Sales);
    EXPECT_TRUE(Sales->GetInTransaction());
    EXPECT_TRUE(Table->PSInTransaction());
    EXPECT_TRUE(Sales->TableInTransaction(u"t"));  // a transaction over every table
    // The row goes in through the database component, not the dataset, and still falls under the
    // transaction the dataset started. The rollback pass inserts 1 and the commit pass 2, so the
    // query after the loop must find 2 alone.
    Sql(*Sales, "INSERT INTO t VALUES (" + std::to_string(Commit ? 2 : 1) + ")");
    Table->PSEndTransaction(Commit);
    EXPECT_FALSE(Table->PSInTransaction());
    // dbfProvider was the only flag set, so ending the transaction also gives the database back
    // and removes the dataset from its clients.
    EXPECT_TRUE(Table->GetDatabaseFlags().Empty());
    EXPECT_EQ(Table->GetDatabase(), nullptr);
    EXPECT_EQ(Sales->GetClientCount(), 0);
  }
  EXPECT_EQ(Query(*Sales, "SELECT id FROM t"), "2\n");

  // A start that fails clears the flag and lets the database go.
  Sales->StartTransaction(TORVStringsArray(), -1);
  // The database is already in a transaction of its own, so the start throws after the dataset has
  // begun to take hold of the database.
  EXPECT_EQ(ErrorOf([&] { Table->PSStartTransaction(); }), "Database 'dbS' already has an active transaction");
  EXPECT_TRUE(Table->GetDatabaseFlags().Empty());
  EXPECT_EQ(Table->GetDatabase(), nullptr);
  EXPECT_TRUE(Table->PSInTransaction());  // the database's own transaction
  Sales->Rollback();

  // A reset re-reads the open cursor; a closed dataset has none to read.
  Table->PSReset();
  Table->Open();
  Sql(*Sales, "INSERT INTO t VALUES (3)");
  Table->PSReset();
  // The table held only id 2 when it was opened, and 3 was added past the dataset. Landing on 3
  // with Last therefore shows that the new row was picked up.
  Table->Resync(TResyncMode());
  Table->Last();
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 3);
  Table->Close();

  Table->SetSessionName(u"Nope");
  // Even a plain question about the transaction resolves the session by name, so an unknown
  // session throws instead of answering false.
  EXPECT_EQ(ErrorOf([&] { Table->PSInTransaction(); }), "Session name 'Nope' is not valid");
}

INSTANTIATE_TEST_SUITE_P(Sessions, ProviderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Remote" : "Local"; });

class ProviderLocal : public test::SessionComponentTest {};

TEST_F(ProviderLocal, UpdateExceptionsCarryTheCodesAndTheOriginal) {
  TTestDBTable Table(nullptr, u"t");
  const EORVException Engine(1001, u"bad column");
  // With no earlier update error passed in, the previous error code is 0. Each later call passes
  // the error before it, whose code becomes the new one's previous error: 0, then 1001, then 8708.
  std::unique_ptr<EUpdateError> First = Table.PSGetUpdateException(std::make_exception_ptr(Engine), nullptr);
  EXPECT_EQ(First->Message(), Engine.Message());
  EXPECT_EQ(First->GetContext(), u"");
  EXPECT_EQ(First->GetErrorCode(), 1001);
  EXPECT_EQ(First->GetPreviousError(), 0);
  try {
    std::rethrow_exception(First->GetOriginalException());
  } catch (const EORVException& Original) {
    EXPECT_EQ(Original.ErrorCode(), 1001);
    EXPECT_EQ(Original.ErrorMsg(), u"bad column");
  }

  // The component's own error after it, then an exception of another kind.
  const EORVError Component(u"row changed", 8708, u"row changed", 0, 0);
  std::unique_ptr<EUpdateError> Second = Table.PSGetUpdateException(std::make_exception_ptr(Component), First.get());
  EXPECT_EQ(Second->GetErrorCode(), 8708);
  EXPECT_EQ(Second->GetPreviousError(), 1001);
  // A standard exception carries no engine code, so the code is 0. Its text becomes the message,
  // and the link to the earlier error is kept.
  std::unique_ptr<EUpdateError> Third =
      Table.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("disk gone")), Second.get());
  EXPECT_EQ(Third->Message(), u"disk gone");
  EXPECT_EQ(Third->GetErrorCode(), 0);
  EXPECT_EQ(Third->GetPreviousError(), 8708);
  EXPECT_TRUE(Third->GetOriginalException() != nullptr);
}

TEST_F(ProviderLocal, UpdateRecordCountsOnlyAnAppliedAction) {
  TTestDBTable Table(nullptr, u"t");
  TTestDBTable Delta(nullptr, u"delta");
  // With no handler set, nothing can apply the record, and the answer is false.
  EXPECT_FALSE(Table.PSUpdateRecord(ukModify, &Delta));
  struct TCase {
    TUpdateAction Action;
    bool Applied;
  };
  for (const TCase Case : {TCase{uaFail, false}, TCase{uaAbort, false}, TCase{uaSkip, false}, TCase{uaRetry, false},
                           TCase{uaApplied, true}}) {
    std::vector<TUpdateAction> Seen;
    // The handler refers to Seen and Case of this pass by reference, so it may only run before the
    // pass ends; the next pass replaces it.
    Table.SetOnUpdateRecord([&](TDataSet* DataSet, TUpdateKind Kind, TUpdateAction& Action) {
      EXPECT_EQ(DataSet, &Delta);
      EXPECT_EQ(Kind, ukDelete);
      Seen.push_back(Action);
      Action = Case.Action;
    });
    EXPECT_EQ(Table.PSUpdateRecord(ukDelete, &Delta), Case.Applied) << static_cast<int>(Case.Action);
    // The action arrives as uaFail, so a handler that leaves it alone counts as not applied. One
    // entry in Seen also shows that uaRetry does not call the handler again.
    EXPECT_EQ(Seen, std::vector<TUpdateAction>{uaFail});
  }
}

TEST_F(ProviderLocal, ParamFoundAddsATranslatedParameter) {
  TTestDBTable Table(nullptr, u"t");
  TParams Params;
  Table.ParamFound(u"Amount", ptInputOutput, Params);
  // 9 matches no known parameter type; the parameter is still added, with ptUnknown as its type.
  Table.ParamFound(u"Odd", 9, Params);
  ASSERT_EQ(Params.GetCount(), 2);
  EXPECT_EQ(Params.GetItems(0).GetName(), u"Amount");
  EXPECT_EQ(Params.GetItems(0).GetParamType(), ptInputOutput);
  EXPECT_EQ(Params.GetItems(1).GetParamType(), ptUnknown);
}

// Stores just the dataset pointer it is given, without owning it, so the test can read back what
// SetUpdateObject and the freeing of either side write there.
class TTestUpdateObject : public TORVDataSetUpdateObject {
 public:
  TTestUpdateObject() : TORVDataSetUpdateObject(nullptr) {}
  TORVDataSet* GetDataSet() override { return FDataSet; }
  void SetDataSet(TORVDataSet* Value) override { FDataSet = Value; }
  void Apply(TUpdateKind /*UpdateKind*/) override {}

 private:
  TORVDataSet* FDataSet = nullptr;
};

TEST_F(ProviderLocal, UpdateObjectLinksBothWays) {
  // These have no owner and are freed by hand, because the order of freeing is part of what is
  // tested.
  auto* First = new TTestDBTable(nullptr, u"t");
  auto* Second = new TTestDBTable(nullptr, u"t");
  auto* Object = new TTestUpdateObject;
  auto* Other = new TTestUpdateObject;

  First->SetUpdateObject(Object);
  EXPECT_EQ(Object->GetDataSet(), First);
  // Given to a second dataset, it leaves the first without one.
  Second->SetUpdateObject(Object);
  EXPECT_EQ(First->GetUpdateObject(), nullptr);
  EXPECT_EQ(Second->GetUpdateObject(), Object);
  EXPECT_EQ(Object->GetDataSet(), Second);
  // Replaced, it serves nothing.
  Second->SetUpdateObject(Other);
  EXPECT_EQ(Object->GetDataSet(), nullptr);
  EXPECT_EQ(Other->GetDataSet(), Second);
  // A freed dataset leaves its object serving nothing; a freed object
  // leaves its dataset without one.
  Second->Free();
  EXPECT_EQ(Other->GetDataSet(), nullptr);
  // Object was let go when Other replaced it, so it is linked afresh to test the other direction,
  // the object freed before its dataset.
  First->SetUpdateObject(Object);
  Object->Free();
  EXPECT_EQ(First->GetUpdateObject(), nullptr);
  First->Free();
  Other->Free();
}

}  // namespace
}  // namespace orv
