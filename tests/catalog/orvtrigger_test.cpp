/*
 * Exercises triggers from both sides: as objects in a table's ordered collection, with event
 * lists, streams and SQL text, and as code that is parsed, compiled and tied to the columns it
 * reads. Every test starts from a fresh catalog with table t, and most build triggers through the
 * fixture's two helpers, one leaving the trigger with the caller and the other handing it to the
 * table. Row references are known only after a compile, so tests that inspect them compile first.
 * Tests on the catalog's modified flag clear it just before the step they measure.
 */
#include "catalog/orvtrigger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvenv.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "sql/orvbuilder.h"
#include "sql/orvparser.h"
#include "sql/orvvalidater.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/catalog/orvcompilingcatalog.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

// Searches depth first: the node itself, then its left and right subtrees, then its arguments. It
// stops at the first match, so a Match that records the node it accepts keeps the earliest one in
// that order. A null node counts as no match, which lets callers pass absent children unchecked.
bool HasNode(const TORVExprToken* Node, const std::function<bool(const TORVExprToken*)>& Match) {
  if (Node == nullptr) return false;
  if (Match(Node) || HasNode(Node->GetLeftToken(), Match) || HasNode(Node->GetRightToken(), Match)) return true;
  for (int32_t I = 0; I < Node->GetNumArguments(); ++I)
    if (HasNode(Node->GetArgument(I), Match)) return true;
  return false;
}

// A catalog of the database Main with its compiler and the table
// t (a INTEGER, b VARCHAR(10)).
class TriggerTest : public ::testing::Test, protected test::TCompilingCatalog {
 protected:
  TriggerTest() { T = test::NewTableT(*Catalog); }

  TORVTriggers& Triggers() { return T->GetTriggers(); }

  // A trigger of t, not yet placed; Body follows the stored TRIGGER line.
  TORVTrigger* New(const TORVString& Name, int32_t Time, int32_t Type, const TORVString& Body = u"BEGIN END",
                   const TORVString& Condition = TORVString()) {
    // The collection makes the object but does not yet list it: the caller owns the result until
    // it passes it to Add or InsertAtPosition, and must free it otherwise.
    auto* Trigger = static_cast<TORVTrigger*>(Triggers().GetNewObject());
    Trigger->SetName(Name);
    Trigger->SetActionTime(Time);
    Trigger->SetActionType(Type);
    // With the name tr and the default body the stored text is TRIGGER "tr", a line break, then
    // BEGIN END. The name goes between the quotes unescaped, so test names must not contain a
    // double quote.
    Trigger->GetDefinition()->SetExpression(u"TRIGGER \"" + Name + u"\"\r\n" + Body);
    Trigger->GetConditionExpr()->SetExpression(Condition);
    return Trigger;
  }

  // The same, placed at Position (appended when 0).
  TORVTrigger* Add(const TORVString& Name, int32_t Time, int32_t Type, int32_t Position = 0,
                   const TORVString& Body = u"BEGIN END") {
    // The smart pointer keeps ownership while the trigger is being placed, so a throwing Add does
    // not leak it. It lets go only after the placement has returned.
    std::unique_ptr<TORVTrigger> Made(New(Name, Time, Type, Body));
    // Zero is reserved for appending and never reaches InsertAtPosition; negative positions do,
    // which the ordering test relies on.
    if (Position == 0) {
      Triggers().Add(Made.get());
    } else {
      Triggers().InsertAtPosition(Position, Made.get());
    }
    return Made.release();
  }

  // Names come out in list order, so comparing the result with a NameList checks the firing order
  // as well as the membership.
  static std::vector<TORVString> ListNames(TORVReferencedTriggers* List) {
    std::vector<TORVString> Result;
    for (int32_t I = 0; I < List->GetCount(); ++I) Result.push_back(List->GetTrigger(I)->GetName());
    return Result;
  }

  TORVBaseTable* T = nullptr;
};

using NameList = std::vector<TORVString>;

TEST_F(TriggerTest, EventListsHoldTheTriggersOfTheirTimeAndOperation) {
  Add(u"all", taAfter, tyAll);
  Add(u"load", taBefore, tyLoadUpdate);
  Add(u"instead", taInsteadOf, tyInsert);
  Add(u"err", taError, tyDelete);
  // The tyAll trigger has to turn up under each of the four operations, but only for its own time,
  // after.
  EXPECT_EQ(ListNames(Triggers().GetAfterInsertTriggers()), NameList{u"all"});
  EXPECT_EQ(ListNames(Triggers().GetAfterUpdateTriggers()), NameList{u"all"});
  EXPECT_EQ(ListNames(Triggers().GetAfterDeleteTriggers()), NameList{u"all"});
  EXPECT_EQ(ListNames(Triggers().GetAfterLoadTriggers()), NameList{u"all"});
  EXPECT_EQ(ListNames(Triggers().GetBeforeLoadTriggers()), NameList{u"load"});
  EXPECT_EQ(ListNames(Triggers().GetErrorDeleteTriggers()), NameList{u"err"});
  // BeforeUpdate is among the empty lists although a tyLoadUpdate trigger exists: that type counts
  // as a load, not as an update. The INSTEAD OF trigger must not leak into the before or error
  // insert lists either.
  for (TORVReferencedTriggers* Empty :
       {Triggers().GetBeforeInsertTriggers(), Triggers().GetErrorInsertTriggers(),
        Triggers().GetBeforeUpdateTriggers(), Triggers().GetErrorUpdateTriggers(),
        Triggers().GetBeforeDeleteTriggers(), Triggers().GetErrorLoadTriggers()})
    EXPECT_EQ(Empty->GetCount(), 0);

  // Removing a trigger rebuilds the lists.
  TORVTrigger* All = Triggers().GetTrigger(0);
  // Remove only detaches the trigger, so the test deletes it afterwards. Of the four triggers
  // added, three remain.
  Triggers().Remove(All);
  delete All;
  EXPECT_EQ(Triggers().GetAfterInsertTriggers()->GetCount(), 0);
  EXPECT_EQ(Triggers().GetCount(), 3);
}

TEST_F(TriggerTest, PositionsPlaceTriggersInFiringOrder) {
  Add(u"first", taBefore, tyInsert);
  Add(u"second", taBefore, tyInsert);
  EXPECT_EQ(ListNames(Triggers().GetBeforeInsertTriggers()), (NameList{u"first", u"second"}));
  // Positions count from 1 and out-of-range values are clamped. From first, second: position 1
  // puts front ahead of both, 99 lies past the end and appends back, and -3 puts negative before
  // front.
  Add(u"front", taBefore, tyInsert, 1);
  Add(u"back", taBefore, tyInsert, 99);
  Add(u"negative", taBefore, tyInsert, -3);
  EXPECT_EQ(ListNames(Triggers().GetBeforeInsertTriggers()),
            (NameList{u"negative", u"front", u"first", u"second", u"back"}));
}

TEST_F(TriggerTest, ValidationRefusesUnknownTimesAndTypes) {
  const struct {
    int32_t Time, Type;
    const char* Detail;
  } Cases[] = {{0, tyInsert, "The trigger action time is invalid"},
               {5, tyInsert, "The trigger action time is invalid"},
               {taBefore, 6, "The trigger action type is invalid"},
               {taBefore, 0, "The trigger action type is invalid"}};
  for (const auto& Case : Cases) {
    // The trigger is never added to the table, yet the message names t: an object from
    // GetNewObject already knows its table.
    std::unique_ptr<TORVTrigger> Trigger(New(u"tr", Case.Time, Case.Type));
    EXPECT_EQ(test::ErrorOf([&] { Trigger->Validate(); }),
              std::string("100 There is an error in the metadata for the trigger tr in the table t (") + Case.Detail +
                  ")");
  }
  std::unique_ptr<TORVTrigger> Valid(New(u"tr", taInsteadOf, tyLoadUpdate));
  EXPECT_EQ(test::ErrorOf([&] { Valid->Validate(); }), "no error");
}

TEST_F(TriggerTest, RowsAreReadableOnlyWhereTheOperationHasThem) {
  const char* const RowError = "the column reference must be prefaced with a row identifier";
  const struct {
    int32_t Type;
    const char16_t* Column;
    bool Compiles;
  } Cases[] = {{tyInsert, u"NewRow.a", true},  {tyInsert, u"OldRow.a", false}, {tyDelete, u"OldRow.a", true},
               {tyDelete, u"NewRow.a", false}, {tyUpdate, u"OldRow.a", true},  {tyUpdate, u"NewRow.a", true},
               {tyAll, u"OldRow.a", true},     {tyLoadUpdate, u"NewRow.a", true}, {tyInsert, u"a", false},
               {tyUpdate, u"a", false},        {tyDelete, u"a", false}};
  for (const auto& Case : Cases) {
    std::unique_ptr<TORVTrigger> Trigger(New(
        u"tr", taAfter, Case.Type, u"BEGIN DECLARE x INTEGER; SET x = " + TORVString(Case.Column) + u"; END"));
    T->GetTriggers().Add(Trigger.get());
    TORVTrigger* Placed = Trigger.release();
    const std::string Error = test::ErrorOf([&] { Placed->Compile(); });
    if (Case.Compiles) {
      EXPECT_EQ(Error, "no error") << Case.Type;
      // The body reads a single column through a single row, so whichever list receives it, the
      // two counts add up to 1.
      EXPECT_EQ(Placed->GetReferencedOldRowColumns()->GetCount() + Placed->GetReferencedNewRowColumns()->GetCount(),
                1);
    } else {
      EXPECT_NE(Error.find(RowError), std::string::npos) << Case.Type << " " << Error;
      EXPECT_NE(Error.find("tr trigger"), std::string::npos) << Error;
    }
    // Every case reuses the name tr, so the trigger leaves the table before the next one is
    // placed. Detaching comes before the delete, or the table would keep a pointer to a freed
    // object.
    T->GetTriggers().Remove(Placed);
    delete Placed;
  }
}

TEST_F(TriggerTest, ConditionMustBeBooleanAndReadsTheRoutinesRows) {
  std::unique_ptr<TORVTrigger> Trigger(New(u"tr", taBefore, tyUpdate,
                                           u"BEGIN DECLARE x VARCHAR(10); SET x = OldRow.b; END", u"NewRow.a > 0"));
  T->GetTriggers().Add(Trigger.get());
  TORVTrigger* Placed = Trigger.release();
  Placed->Compile();
  ASSERT_TRUE(Placed->GetConditionExpr()->GetCompiled());
  // Only the condition reads NewRow and only the body reads OldRow, so one entry in each list
  // shows that both expressions feed the same trigger's references.
  ASSERT_EQ(Placed->GetReferencedNewRowColumns()->GetCount(), 1);
  EXPECT_EQ(Placed->GetReferencedNewRowColumns()->GetObjects(0)->GetName(), u"a");
  ASSERT_EQ(Placed->GetReferencedOldRowColumns()->GetCount(), 1);
  EXPECT_EQ(Placed->GetReferencedOldRowColumns()->GetObjects(0)->GetName(), u"b");

  Placed->Decompile();
  EXPECT_EQ(Placed->GetReferencedOldRowColumns()->GetCount(), 0);
  // An integer sum is a valid expression but not a Boolean one, so the failure comes from the type
  // of the condition and not from its syntax.
  Placed->GetConditionExpr()->SetExpression(u"NewRow.a + 1");
  const std::string Error = test::ErrorOf([&] { Placed->Compile(); });
  EXPECT_EQ(Error.substr(0, 4), "700 ") << Error;
  EXPECT_NE(Error.find("tr check constraint expression"), std::string::npos) << Error;
}

TEST_F(TriggerTest, CreateTextReplacesTheStoredTriggerLine) {
  std::unique_ptr<TORVTrigger> Trigger(
      New(u"tr", taAfter, tyUpdate, u"BEGIN\r\n  LOG 'x';\r\nEND\r\n", u"NewRow.a > 0\r\n"));
  // The columns are added in the order in which the OF list must print them.
  for (const TORVString Name : {u"a", u"b"}) {
    auto* Column = static_cast<TORVTriggerColumn*>(Trigger->GetTriggerColumns()->GetNewObject());
    Column->SetColumn(static_cast<TORVColumn*>(T->GetColumns().FindByName(Name, true)));
    Trigger->GetTriggerColumns()->Add(Column);
  }
  Trigger->SetDescription(u"audit");
  // The stored TRIGGER "tr" line gives way to a full header with time, operation, columns and
  // table. The condition and the body both end in a line break of their own, and the expected text
  // shows that no second one is added after them.
  EXPECT_EQ(Trigger->GetCreateSQL(false, false, false),
            u"CREATE TRIGGER \"tr\" AFTER UPDATE OF \"a\", \"b\" ON \"t\"\r\nWHEN NewRow.a > 0\r\nBEGIN\r\n  LOG "
            u"'x';\r\nEND\r\nDESCRIPTION 'audit'");
  EXPECT_EQ(Trigger->GetDropSQL(false, false), u"DROP TRIGGER \"tr\" FROM \"t\"");

  std::unique_ptr<TORVTrigger> Other(New(u"tr", taInsteadOf, tyLoadUpdate, u"BEGIN END"));
  EXPECT_EQ(Other->GetSQL(false), u"TRIGGER \"tr\" INSTEAD OF LOAD UPDATE ON \"t\"\r\nBEGIN END");
  // The ALTER text describes the argument, not the trigger it is called on. Other has no
  // description while Trigger has 'audit', so an empty DESCRIPTION clause is needed to clear the
  // old one.
  Trigger->BuildAlterSQL(1, Other.get(), u';');
  EXPECT_EQ(Trigger->GetAlterSQL(),
            u"ALTER TRIGGER \"tr\" INSTEAD OF LOAD UPDATE ON \"t\"\r\nBEGIN END\r\nDESCRIPTION ''");
  // Against itself there is nothing to alter. The empty result also shows that each call discards
  // the text of the call before.
  Trigger->BuildAlterSQL(1, Trigger.get(), u';');
  EXPECT_EQ(Trigger->GetAlterSQL(), u"");
}

TEST_F(TriggerTest, StreamRoundTripsAndLeavesTheEnabledFlagOut) {
  TORVTrigger* Trigger = Add(u"tr", taAfter, tyUpdate, 0, u"BEGIN END");
  auto* Column = static_cast<TORVTriggerColumn*>(Trigger->GetTriggerColumns()->GetNewObject());
  Column->SetColumn(static_cast<TORVColumn*>(T->GetColumns().FindByName(u"b", true)));
  Trigger->GetTriggerColumns()->Add(Column);
  TORVMemoryStream Before(CharacterSetUnicode);
  Trigger->Save(Before, false);

  // Clearing the flag first makes the next check meaningful: adding the trigger and its column may
  // already have marked the catalog as modified.
  Catalog->SetModified(false);
  Trigger->SetEnabled(false);
  EXPECT_FALSE(Catalog->GetModified());
  TORVMemoryStream After(CharacterSetUnicode);
  Trigger->Save(After, false);
  EXPECT_EQ(StreamBytes(Before), StreamBytes(After));

  // Saving left the position at the end, so the stream is rewound before it is read.
  After.SetPosition(0);
  std::unique_ptr<TORVTrigger> Copy(static_cast<TORVTrigger*>(Triggers().GetNewObject()));
  Copy->Load(After);
  // Load must consume exactly what Save wrote; a leftover or missing field would put whatever
  // follows in a longer stream out of step.
  EXPECT_EQ(After.GetPosition(), After.GetSize());
  // The source was disabled when it was saved, yet the copy is enabled, and Compare still finds
  // the two equal: the flag takes no part in either.
  EXPECT_TRUE(Copy->GetEnabled());
  EXPECT_TRUE(Copy->Compare(Trigger, true));
  EXPECT_EQ(Copy->GetTriggerColumns()->GetCount(), 1);
  EXPECT_EQ(Copy->GetRoutineVersion(), EngineCatalogVersion);

  // Insert triggers store no OF list.
  Trigger->SetActionType(tyInsert);
  TORVMemoryStream Insert(CharacterSetUnicode);
  Trigger->Save(Insert, false);
  EXPECT_LT(Insert.GetSize(), Before.GetSize());
  Insert.SetPosition(0);
  // Copy still holds the column from its first load, so a count of zero shows that Load also
  // clears what the new stream does not carry.
  Copy->Load(Insert);
  EXPECT_EQ(Insert.GetPosition(), Insert.GetSize());
  EXPECT_EQ(Copy->GetTriggerColumns()->GetCount(), 0);
}

TEST_F(TriggerTest, OldTriggersKeepParsingTheirDynamicSyntax) {
  const TORVString Body = u"BEGIN START TRANSACTION ON TABLES t; COMMIT; END";
  // Tells the two syntaxes apart by their parse trees: the old one turns the table name t into a
  // string constant, today's does not.
  auto ConvertsNames = [](TORVTrigger& Trigger) {
    TORVPartialTree Tree(Trigger.GetDefinition()->Parse());
    return HasNode(Tree.Get(), [](const TORVExprToken* Node) {
      return Node->FTokenType == ttCONST && Node->FTokenConstant == u"t";
    });
  };
  // A 2.03 catalog wrote no routine version.
  TORVTrigger* Source = Add(u"tr", taAfter, tyInsert, 0, Body);
  TORVMemoryStream Stream(CharacterSetUnicode);
  Source->Save(Stream, false);
  // Cuts off the last 8 bytes, the routine version that Save writes at the end, which leaves the
  // stream as an older catalog would have it.
  Stream.SetSize(Stream.GetSize() - 8);
  EXPECT_FALSE(ConvertsNames(*Source));

  const TORVCurrency Old = TORVCurrency::FromScaled(20300);
  // The version must be lowered before Load, which then expects no stored version and takes the
  // catalog's. It is restored right after, so the checks below show that the trigger keeps 2.03 by
  // itself.
  Catalog->SetVersion(Old);
  std::unique_ptr<TORVTrigger> Loaded(static_cast<TORVTrigger*>(Triggers().GetNewObject()));
  Stream.SetPosition(0);
  Loaded->Load(Stream);
  Catalog->SetVersion(EngineCatalogVersion);
  EXPECT_EQ(Loaded->GetRoutineVersion(), Old);
  EXPECT_TRUE(ConvertsNames(*Loaded));

  // A change of description leaves the text in its old syntax.
  Loaded->SetDescription(u"still old");
  EXPECT_EQ(Loaded->GetRoutineVersion(), Old);
  EXPECT_TRUE(ConvertsNames(*Loaded));

  // ALTER TRIGGER replaces the definition with one in today's syntax.
  std::unique_ptr<TORVTrigger> Altered(New(u"tr", taAfter, tyInsert, Body));
  Loaded->Assign(Altered.get(), false);
  EXPECT_EQ(Loaded->GetRoutineVersion(), EngineCatalogVersion);
  EXPECT_FALSE(ConvertsNames(*Loaded));
}

TEST_F(TriggerTest, RenamingAColumnRewritesItsRowReferences) {
  TORVTrigger* Trigger = Add(u"tr", taAfter, tyUpdate, 0, u"BEGIN DECLARE x INTEGER; SET x = NewRow.a + OldRow.a; END");
  auto* A = static_cast<TORVColumn*>(T->GetColumns().FindByName(u"a", true));
  Catalog->SetModified(false);
  // The trigger has not been compiled, so the rewrite works from the definition text. Both row
  // references change while the variable x and the TRIGGER line stay as they were.
  Trigger->RenameDependenciesToObject(A, u"z");
  EXPECT_EQ(Trigger->GetDefinition()->GetExpression(),
            u"TRIGGER \"tr\"\r\nBEGIN DECLARE x INTEGER; SET x = NewRow.z + OldRow.z; END");
  EXPECT_TRUE(Catalog->GetModified());
}

// A column that takes a new ID keeps every reader of it: the table hands
// the new ID to its check constraints and triggers in one walk, and the ID
// references met later in the walk must still recognise the column.
TEST_F(TriggerTest, ResettingAColumnIDRepointsCheckAndRowReferences) {
  auto* A = static_cast<TORVColumn*>(T->GetColumns().FindByName(u"a", true));
  auto* Check = static_cast<TORVConstraint*>(T->GetConstraints().GetNewObject());
  Check->SetName(u"ck");
  Check->SetConstraintType(ctCheck);
  Check->GetCheckExpr()->SetExpression(u"a > 0");
  T->GetConstraints().Add(Check);
  auto* Unique = static_cast<TORVConstraint*>(T->GetConstraints().GetNewObject());
  Unique->SetName(u"uq");
  Unique->SetConstraintType(ctUnique);
  auto* Key = static_cast<TORVConstraintColumn*>(Unique->GetConstraintColumns()->GetNewObject());
  Key->SetColumn(A);
  Unique->GetConstraintColumns()->Add(Key);
  T->GetConstraints().Add(Unique);
  TORVTrigger* Trigger =
      Add(u"tr", taAfter, tyUpdate, 0, u"BEGIN DECLARE x INTEGER; SET x = NewRow.a + OldRow.a; END");
  auto* Column = static_cast<TORVTriggerColumn*>(Trigger->GetTriggerColumns()->GetNewObject());
  Column->SetColumn(A);
  Trigger->GetTriggerColumns()->Add(Column);
  // Compiling fills the reference lists; without it the reset would have no row or check
  // references to repoint.
  Check->Compile();
  Trigger->Compile();
  ASSERT_EQ(Check->GetReferencedCheckColumns()->GetCount(), 1);
  ASSERT_EQ(Trigger->GetReferencedNewRowColumns()->GetCount(), 1);
  ASSERT_EQ(Trigger->GetReferencedOldRowColumns()->GetCount(), 1);

  const int32_t OldID = A->GetID();
  const int32_t NewID = OldID + 1000;
  Catalog->SetModified(false);
  // The readers are told first and the column changes last: they find their references by the old
  // ID, which A must still carry during the walk.
  T->ResetDependenciesToObject(A, NewID);
  A->SetID(NewID);

  EXPECT_EQ(Check->GetReferencedCheckColumns()->GetObjects(0)->GetID(), NewID);
  EXPECT_EQ(Trigger->GetReferencedNewRowColumns()->GetObjects(0)->GetID(), NewID);
  EXPECT_EQ(Trigger->GetReferencedOldRowColumns()->GetObjects(0)->GetID(), NewID);
  EXPECT_EQ(Column->GetColumnID(), NewID);
  EXPECT_EQ(Key->GetColumnID(), NewID);
  EXPECT_TRUE(Catalog->GetModified());

  // The new ID is the one the readers now depend on.
  A->GetDependencies()->Clear();
  Check->AddDependenciesToObject(A);
  Trigger->AddDependenciesToObject(A);
  EXPECT_EQ(A->GetDependencies()->GetCount(), 3);
}

// The row references follow a new ID that reaches them through another
// instance of the column (a maintenance copy's), each selection once.
TEST_F(TriggerTest, RowReferencesFollowANewIDOfTheColumnTheyRead) {
  TORVTrigger* Trigger = Add(u"tr", taAfter, tyUpdate, 0,
                             u"BEGIN DECLARE x INTEGER; DECLARE y VARCHAR(10); "
                             u"SET x = NewRow.a; SET y = OldRow.b; END");
  auto* A = static_cast<TORVColumn*>(T->GetColumns().FindByName(u"a", true));
  auto* B = static_cast<TORVColumn*>(T->GetColumns().FindByName(u"b", true));
  Trigger->Compile();
  std::unique_ptr<TORVColumn> Twin(static_cast<TORVColumn*>(T->GetColumns().GetNewObject()));
  // Twin shares only the ID with column a and is never added to the table, so a match by object
  // address would miss it.
  Twin->SetID(A->GetID());
  const int32_t NewID = A->GetID() + 1000;

  Trigger->ResetDependenciesToObject(Twin.get(), NewID);
  ASSERT_EQ(Trigger->GetReferencedNewRowColumns()->GetCount(), 1);
  EXPECT_EQ(Trigger->GetReferencedNewRowColumns()->GetObjects(0)->GetID(), NewID);
  ASSERT_EQ(Trigger->GetReferencedOldRowColumns()->GetCount(), 1);
  // Column b has another ID, so its reference must still be the very same object, with its ID
  // untouched.
  EXPECT_EQ(Trigger->GetReferencedOldRowColumns()->GetObjects(0), B);
  EXPECT_NE(B->GetID(), NewID);
}

// CREATE TRIGGER statements bind their code to the table after ON.
TEST_F(TriggerTest, CreateTriggerStatementReadsOnlyTheRowsOfItsOperation) {
  // Returns the statement uncompiled, so that each caller can expect either an error or a result
  // from Compile.
  auto Statement = [&](const TORVString& Column) {
    auto Expr = std::make_unique<TORVCatalogStatement>(T);
    Expr->SetCatalog(Catalog);
    Expr->SetExpression(u"CREATE TRIGGER tr AFTER DELETE ON t BEGIN DECLARE x VARCHAR(10); SET x = " + Column +
                        u"; END");
    return Expr;
  };
  auto New = Statement(u"NewRow.a");
  const std::string Error = test::ErrorOf([&] { New->Compile(); });
  EXPECT_NE(Error.find("the column reference must be prefaced with a row identifier"), std::string::npos) << Error;

  auto Old = Statement(u"OldRow.b");
  Old->Compile();
  ASSERT_TRUE(Old->GetCompiled());
  const TORVExprToken* Row = nullptr;
  // Called for its side effect: the lambda stores the first row column reference in Row, and the
  // result is ignored because the null check below covers a failed search.
  HasNode(Old->FTokens, [&](const TORVExprToken* Node) {
    if (Node->FTokenType != ttROWCOLUMNREF) return false;
    Row = Node;
    return true;
  });
  ASSERT_NE(Row, nullptr);
  ASSERT_NE(Row->FSourceToken, nullptr);
  // The reference points to the row it reads from, here OldRow with token ID 0. Position 2 is
  // column b counted from 1 in t (a, b), and the character type is that of its VARCHAR(10).
  EXPECT_EQ(Row->FSourceToken->FTokenID, 0);
  EXPECT_EQ(Row->FSourceToken->FName, u"OldRow");
  EXPECT_EQ(Row->FPosition, 2);
  EXPECT_EQ(Row->FDataType, dtCharacter);
}

TEST_F(TriggerTest, InformationTablesShowTheEnabledFlagAndPositions) {
  const TORVTableDescription& Triggers = *TriggersClass().Description;
  // An ASSERT, since the checks below index up to column 9 and would read past the end of a
  // shorter list. The indexes count from 0.
  ASSERT_EQ(Triggers.Columns.size(), 11u);
  EXPECT_EQ(TORVString(Triggers.Columns[7].Name), u"Enabled");
  EXPECT_EQ(Triggers.Columns[7].DataType, dtBoolean);
  EXPECT_EQ(TORVString(Triggers.Columns[8].Name), u"OrdinalPos");
  EXPECT_TRUE(Triggers.Columns[9].IgnoreCase);
  EXPECT_FALSE(Triggers.Columns[5].IgnoreCase);
  EXPECT_EQ(TORVString(TriggerColumnsClass().TableName), u"TriggerColumns");
  EXPECT_EQ(TriggerColumnsClass().Description->Indexes.size(), 3u);
}

}  // namespace
}  // namespace orv
