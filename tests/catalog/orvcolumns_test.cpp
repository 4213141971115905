/*
 * Pins down how column lists lay out rows and how columns validate, describe, stream, compare and
 * compile themselves. The plain tests build a bare TORVColumns and check byte offsets, look-ups
 * and name binding with no catalog behind it. The ColumnTest ones work on table t of a catalog
 * whose configuration carries a parser, validater and builder, so SQL text, change marks and
 * origins pass through real parents. Expressions are set as text first and get tokens and column
 * references only from Compile, so the tests that inspect those compile first.
 */
#include "catalog/orvcolumns.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvindexes.h"
#include "catalog/orvroutine.h"
#include "core/orvenv.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "sql/orvbuilder.h"
#include "sql/orvparser.h"
#include "sql/orvvalidater.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

// Reads the offsets in list order, so one vector comparison checks the whole layout and a failure
// prints all the slots, not just the first wrong one.
std::vector<int32_t> Offsets(const TORVColumns& Columns) {
  std::vector<int32_t> Result;
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) Result.push_back(Columns.GetColumn(Index)->GetRowOffset());
  return Result;
}

// Slots start at byte 17, and each takes the column's size plus one byte. The second test adds the
// same stored columns by hand: Integer 4+1 moves 17 to 22, a Unicode VarChar(10) 22+1 moves on to
// 45, the blob 8+1 to 54 and SmallInt 2+1 to 57, which is the row size.
TEST(Columns, LayOutSlotsAfterTheRowHeader) {
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  AddLayoutColumns(Columns);
  EXPECT_EQ(Offsets(Columns), (std::vector<int32_t>{17, 22, 45, 54}));
  EXPECT_EQ(Columns.GetRowsetRowSize(), 57);
  // An assertion, not an expectation, because the next line dereferences the blob list and must
  // not run when there is none.
  ASSERT_TRUE(Columns.GetHasBlobColumns());
  EXPECT_EQ(Columns.GetBlobColumns()->GetColumn(0)->GetName(), u"Notes");
}

// The computed column reports offset 22, the same as Name after it, because it advances the
// running offset by nothing. The row size therefore stays at 57, as it would be without that
// column. Its expression object exists from the start and takes its type name from the column's
// name.
TEST(Columns, ComputedColumnTakesNoSlot) {
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  AddTestColumn(Columns, u"ID", dtInteger);
  AddComputedColumn(Columns, u"Twice", dtInteger);
  AddTestColumn(Columns, u"Name", dtCharacter, stVarChar, 10);
  AddTestColumn(Columns, u"Notes", dtLargeObject, stBlob);
  AddTestColumn(Columns, u"Flags", dtSmallInt);
  EXPECT_EQ(Offsets(Columns), (std::vector<int32_t>{17, 22, 22, 45, 54}));
  EXPECT_EQ(Columns.GetRowsetRowSize(), 57);
  EXPECT_TRUE(Columns.GetColumn(1)->GetReadOnly());
  ASSERT_NE(Columns.GetColumn(1)->GetComputeExpr(), nullptr);
  EXPECT_EQ(Columns.GetColumn(1)->GetComputeExpr()->GetTypeName(), u"Twice computed column expression");
}

// In ANSI the variable types carry two bytes besides their data: VarChar(10) takes 10+2+1 = 13 (17
// to 30), Char(4) takes 4+1 = 5 (to 35) and VarByte(3) takes 3+2+1 = 6 (to 41). With A gone, B
// moves to 17 and C to 22, and the row ends at 28.
TEST(Columns, LayoutFollowsRemovalAndTheCharacterSet) {
  TORVColumns Columns;  // ANSI: one byte per character
  AddTestColumn(Columns, u"A", dtCharacter, stVarChar, 10);
  AddTestColumn(Columns, u"B", dtCharacter, stChar, 4);
  AddTestColumn(Columns, u"C", dtBytes, stVarByte, 3);
  EXPECT_EQ(Offsets(Columns), (std::vector<int32_t>{17, 30, 35}));
  EXPECT_EQ(Columns.GetRowsetRowSize(), 41);
  // Delete takes the column off the list but does not free it, so the pointer has to be fetched
  // beforehand and deleted by the caller.
  TORVConfigObject* First = Columns.GetObjects(0);
  Columns.Delete(0);
  delete First;
  EXPECT_EQ(Offsets(Columns), (std::vector<int32_t>{17, 22}));
  EXPECT_EQ(Columns.GetColumn(1)->GetPosition(), 1);
  EXPECT_EQ(Columns.GetRowsetRowSize(), 28);
}

// B is the first entry of the selection but second in its own list. Had the selection laid it out
// or adopted it, B would show offset 17, position 0 and another parent; it has to keep 22, 1 and
// the owning list.
TEST(Columns, SelectionsLayNothingOut) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"A", dtInteger);
  AddTestColumn(Columns, u"B", dtInteger);
  TORVSelectedColumns Selection;
  Selection.Add(Columns.GetColumn(1));
  EXPECT_EQ(Columns.GetColumn(1)->GetRowOffset(), 22);
  EXPECT_EQ(Columns.GetColumn(1)->GetPosition(), 1);
  EXPECT_EQ(Columns.GetColumn(1)->GetParent(), &Columns);
}

// Names match regardless of case and trailing blanks, so "ALPHA " finds Alpha. The last argument
// of either look-up decides whether a miss raises an error.
TEST(Columns, NameLookUpRaisesTheNotFoundError) {
  TORVColumns Columns;
  AddTestColumn(Columns, u"Alpha", dtInteger, 0, 0, 7);
  EXPECT_EQ(Columns.FindByName(u"ALPHA ", false), Columns.GetColumn(0));
  EXPECT_EQ(Columns.FindByID(7, false), Columns.GetColumn(0));
  try {
    Columns.FindByName(u"Beta", true);
    // FAIL records the failure and returns from the test, so a look-up that quietly comes back
    // without an error cannot pass.
    FAIL() << "no error";
  } catch (const EORVException& Error) {
    EXPECT_EQ(Error.ErrorCode(), 401);
    EXPECT_EQ(Error.ErrorMsg(), u"The column Beta does not exist");
  }
  TORVIndex Index;
  Index.SetName(u"ByAlpha");
  try {
    // A list that belongs to an index words the error its own way: it speaks of an index column,
    // gives the ID that was searched for and adds the name of the index.
    Index.GetIndexColumns()->FindByID(3, true);
    FAIL() << "no error";
  } catch (const EORVException& Error) {
    EXPECT_EQ(Error.ErrorMsg(), u"The index column 3 does not exist in the index ByAlpha");
  }
}


// With no stored column behind it, the computed column's offset equals the row size, one past the
// last stored byte. It is a position only, with no bytes of the row behind it.
TEST(Columns, AComputedColumnAfterTheStoredOnesSitsAtTheEndOfTheRow) {
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  AddTestColumn(Columns, u"a", dtInteger);
  TORVColumn* Name = AddTestColumn(Columns, u"b", dtCharacter, stVarChar, 10);
  TORVColumn* Computed = AddComputedColumn(Columns, u"c", dtInteger);
  // Header, then Integer with its extra byte, then the VarChar with its extra byte: 17 + 5 + 22 +
  // 1 = 45.
  const int32_t Total = 17 + 5 + Name->GetSize() + 1;
  EXPECT_EQ(Columns.GetRowsetRowSize(), Total);
  EXPECT_EQ(Computed->GetRowOffset(), Total);
  ASSERT_TRUE(Columns.GetHasComputedColumns());
  EXPECT_EQ(Columns.GetComputedColumns()->GetColumn(0), Computed);
  EXPECT_FALSE(Columns.GetHasIdentityColumns());
}

// The table t of a catalog under a configuration with the whole compiler.
class ColumnTest : public ::testing::Test {
 protected:
  ColumnTest() : Config(test::NewRoot()) {
    Config->SetParser(&Parser);
    Config->SetValidater(&Validater);
    Config->SetBuilder(&Builder);
    LoadConfigCollations(Config->GetCollations(), CharacterSetUnicode, Environment());
    Catalog = test::AttachCatalog(*Config, u"Main");
    Table = test::NewTableT(*Catalog);
  }

  TORVColumns& Columns() { return Table->GetColumns(); }

  // The configuration keeps plain pointers to these three, so they must be declared before Config:
  // members are destroyed in reverse order, and Config then goes first, while they still exist.
  TORVExprParser Parser;
  TORVExprValidater Validater;
  TORVExprBuilder Builder;
  std::unique_ptr<TORVConfig> Config;
  // Plain pointers into the tree under Config; the fixture does not delete them, and they are of
  // no use once Config is gone.
  TORVCatalog* Catalog = nullptr;
  TORVBaseTable* Table = nullptr;
};

// The cases sit on both sides of the limits: a VarChar length must lie in 1 to 1024, so 0 and 1025
// fail, and a Clob takes compression 9 while a Blob with 10 is refused. On an Integer even
// compression 1 is invalid. A null Expected marks the valid case.
TEST_F(ColumnTest, ValidationNamesTheFirstBrokenRule) {
  struct TCase {
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    int32_t Scale;
    bool Identity;
    int32_t Compression;
    const char* Expected;
  };
  // The opening bracket is closed by the text of each case, so the two halves only make a full
  // message together.
  const char* Prefix = "100 There is an error in the metadata for the column a in the table t (";
  const TCase Cases[] = {
      {dtCharacter, stVarChar, 1025, 0, false, 0, "The size is above the maximum of 1024)"},
      {dtCharacter, stVarChar, 0, 0, false, 0, "The size is below the minimum of 1)"},
      {dtBigInt, 0, 0, 0, true, 0, "The data type BigInt is invalid for an identity column)"},
      {dtLargeObject, stBlob, 0, 0, false, 10, "The compression 10 is invalid)"},
      {dtInteger, 0, 0, 0, false, 1, "The compression 1 is invalid)"},
      {dtLargeObject, stClob, 0, 0, false, 9, nullptr},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Expected != nullptr ? Case.Expected : "valid");
    TORVColumn* A = Columns().GetColumn(1);
    // All cases share one column. Identity and compression are cleared before the type changes and
    // set again last, so that no setter meets the flags of one case together with the type of the
    // next.
    A->SetIdentity(false);
    A->SetBlobCompression(0);
    A->SetDataType(Case.DataType);
    A->SetSubType(Case.SubType);
    A->SetLength(Case.Length);
    A->SetScale(Case.Scale);
    A->SetIdentity(Case.Identity);
    A->SetBlobCompression(Case.Compression);
    EXPECT_EQ(test::ErrorOf([&] { A->Validate(); }),
              Case.Expected != nullptr ? std::string(Prefix) + Case.Expected : "no error");
  }
  // The scale setter keeps Decimal scales in range; a stream need not.
  TORVColumn* A = Columns().GetColumn(1);
  A->SetDataType(dtDecimal);
  A->SetScale(4);
  TORVMemoryStream Base(CharacterSetUnicode);
  // The qualified call bypasses the override and writes only the base class part. Its size tells
  // where the column's own fields begin in the full stream.
  A->TORVCatalogObject::Save(Base, false);
  TORVMemoryStream Stream(CharacterSetUnicode);
  A->Save(Stream, false);
  // The scale lies 16 bytes into the column's own part. Overwriting it there with 5 gets a value
  // past the setter, and Validate then has to report it against the maximum of 4.
  Stream.SetPosition(Base.GetSize() + 4 * 4);
  Stream.WriteInteger(5);
  Stream.SetPosition(0);
  A->Load(Stream);
  EXPECT_EQ(test::ErrorOf([&] { A->Validate(); }), std::string(Prefix) + "The scale is above the maximum of 4)");

  // The new column has a name but no data type, so Add validates it, throws and leaves the list at
  // its three columns. Ownership has not passed to the list, which is why the test deletes the
  // column itself.
  TORVColumn* Fresh = static_cast<TORVColumn*>(Columns().GetNewObject());
  Fresh->SetName(u"z");
  EXPECT_EQ(test::ErrorOf([&] { Columns().Add(Fresh); }),
            "100 There is an error in the metadata for the column z in the table t (The data type Unknown is invalid)");
  EXPECT_EQ(Columns().GetCount(), 3);
  delete Fresh;
}

// Text in quotes doubles its apostrophes, so Don't becomes Don''t. Setting the default identity
// only swaps ALWAYS for BY DEFAULT; start, increment and the rest stay. The create form also puts
// the quoted column name in front of the definition.
TEST_F(ColumnTest, AnAlwaysIdentityDefinitionReadsBack) {
  TORVColumn* A = Columns().GetColumn(1);
  A->SetIdentity(true);
  A->SetSeedValue(0);
  A->SetIncrementValue(1);
  A->SetRequired(true);
  A->SetErrorCode(1000);
  A->SetErrorMessage(u"Don't leave it empty");
  EXPECT_EQ(A->GetSQL(false),
            u"INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1) NOT NULL ERROR CODE 1000 MESSAGE "
            u"'Don''t leave it empty'");
  A->SetDefaultIdentity(true);
  A->SetDescription(u"Key");
  EXPECT_EQ(A->GetCreateSQL(false, false, false),
            u"\"a\" INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1) NOT NULL ERROR CODE "
            u"1000 MESSAGE 'Don''t leave it empty' DESCRIPTION 'Key'");
  EXPECT_EQ(A->GetDropSQL(false, false), u"DROP COLUMN \"a\"");
}

TEST_F(ColumnTest, DefinitionTextNamesTheColumnsOwnCollationOrNone) {
  TORVColumn* B = Columns().GetColumn(2);
  B->SetCollation(1033);
  EXPECT_EQ(B->GetSQL(false), u"VARCHAR(10)");
  // The two callbacks answer with different names on purpose: ENU in the text proves that the
  // column's own collation 1033 was looked up, not the information collation. Before they are set
  // the clause is left out and no error is raised.
  Config->SetOnGetInformationCollationName([](int32_t) { return TORVString(u"DEU"); });
  Config->SetOnGetCollationName([](int32_t Collation) { return Collation == 1033 ? u"ENU" : u"?"; });
  EXPECT_EQ(B->GetSQL(false), u"VARCHAR(10) COLLATE \"ENU\"");
}

// The argument is the definition to reach: making Same required puts NOT NULL into the text
// although B itself is not required. With no argument object the column's own definition is
// written as an ADD. Each build replaces the text of the one before.
TEST_F(ColumnTest, AlterTextIsEmptyForAnEqualDefinition) {
  TORVColumn* B = Columns().GetColumn(2);
  TORVColumn Same;
  Same.Assign(B, false);
  B->BuildAlterSQL(1, &Same, u';');
  EXPECT_EQ(B->GetAlterSQL(), u"");
  Same.SetRequired(true);
  B->BuildAlterSQL(1, &Same, u';');
  EXPECT_EQ(B->GetAlterSQL(), u"ALTER COLUMN \"b\" AS VARCHAR(10) NOT NULL DESCRIPTION ''");
  B->BuildAlterSQL(0, nullptr, u';');
  EXPECT_EQ(B->GetAlterSQL(), u"ADD COLUMN \"b\" VARCHAR(10)");
}

// Turning one kind on turns the other off and discards its expression object, so a pointer to the
// old expression must not be kept across the switch. The column is read-only in both states.
TEST_F(ColumnTest, GeneratedAndComputedExcludeEachOtherAndStayReadOnly) {
  TORVColumn* X = AddComputedColumn(Columns(), u"x", dtInteger);
  X->SetGenerated(true);
  EXPECT_FALSE(X->GetComputed());
  EXPECT_EQ(X->GetComputeExpr(), nullptr);
  ASSERT_NE(X->GetGenerateExpr(), nullptr);
  EXPECT_TRUE(X->GetReadOnly());
  EXPECT_EQ(X->GetGenerateExpr()->GetTypeName(), u"x generated column expression");
  X->SetComputed(true);
  EXPECT_FALSE(X->GetGenerated());
  EXPECT_EQ(X->GetGenerateExpr(), nullptr);
  EXPECT_TRUE(X->GetReadOnly());
}

TEST_F(ColumnTest, StreamsKeepTheFieldsTheirVersionHolds) {
  TORVColumn* A = Columns().GetColumn(1);
  A->SetRequired(true);
  A->SetErrorCode(1000);
  A->SetErrorMessage(u"needed");
  A->SetOrigin(u"t.a");
  A->SetOriginKey(true);
  A->SetDefaulted(true);
  A->GetDefaultExpr()->SetExpression(u"7");
  TORVColumn* X = AddTestColumn(Columns(), u"x", dtInteger);
  X->SetGenerated(true);
  X->GetGenerateExpr()->SetExpression(u"a * 2");

  for (const int64_t Version : {int64_t{10000}, int64_t{20500}}) {
    SCOPED_TRACE(Version);
    // Saving and loading both go by the catalog's version, so it has to be set before either. At
    // 10000 the error code, message, origin key and generated expression are not carried; the
    // required flag, origin and default survive at both versions.
    Catalog->SetVersion(TORVCurrency::FromScaled(Version));
    TORVMemoryStream Stream(CharacterSetUnicode);
    A->Save(Stream, false);
    X->Save(Stream, false);
    Stream.SetPosition(0);
    TORVColumn* CopyA = AddTestColumn(Columns(), u"ca", dtInteger);
    TORVColumn* CopyX = AddTestColumn(Columns(), u"cx", dtInteger);
    CopyA->Load(Stream);
    CopyX->Load(Stream);
    // Both columns lie back to back in one stream. A field that is written but not read, or the
    // reverse, would shift the second column and leave bytes over or run short.
    EXPECT_EQ(Stream.GetAvailable(), 0);
    const bool Old = Version == 10000;
    EXPECT_TRUE(CopyA->GetRequired());
    EXPECT_EQ(CopyA->GetErrorCode(), Old ? 0 : 1000);
    EXPECT_EQ(CopyA->GetErrorMessage(), Old ? u"" : u"needed");
    EXPECT_EQ(CopyA->GetOrigin(), u"t.a");
    EXPECT_EQ(CopyA->GetOriginKey(), !Old);
    ASSERT_TRUE(CopyA->GetDefaulted());
    EXPECT_EQ(CopyA->GetDefaultExpr()->GetExpression(), u"7");
    EXPECT_EQ(CopyX->GetGenerated(), !Old);
    EXPECT_EQ(CopyX->GetGenerateExpr() != nullptr, !Old);
    for (TORVColumn* Copy : {CopyA, CopyX}) {
      TORVConfigObjects& List = Columns();
      // Remove hands the copy back to the caller, who deletes it. The list must be without ca and
      // cx before the next version adds columns under the same names.
      List.Remove(Copy);
      delete Copy;
    }
  }
}

// Expression texts compare without regard to case or trailing white space and line ends, so "A + 1
// \r\n" equals "a + 1", while "a + 2" makes the columns differ although all else is the same.
TEST_F(ColumnTest, OnlyTheComputeTextChangedComparesUnequal) {
  TORVColumn* X = AddComputedColumn(Columns(), u"x", dtInteger);
  X->GetComputeExpr()->SetExpression(u"a + 1");
  TORVColumn Copy;
  Copy.Assign(X, false);
  EXPECT_TRUE(X->Compare(&Copy, true));
  Copy.GetComputeExpr()->SetExpression(u"A + 1  \r\n");
  EXPECT_TRUE(X->Compare(&Copy, true));
  Copy.GetComputeExpr()->SetExpression(u"a + 2");
  EXPECT_FALSE(X->Compare(&Copy, true));
}

TEST_F(ColumnTest, AlterStatesRebuildRowsOnlyForAChangedStoredForm) {
  // Writes one digit per state in the order listed, so "110000" means that the column list and the
  // column are altered and nothing is rebuilt. The receiver is the new definition and the argument
  // the old one.
  auto StatesOf = [](TORVColumn& New, TORVColumn& Old) {
    const TORVAlterStates States = New.GetAlterState(&Old);
    std::string Text;
    for (TORVAlterState State : {asColumnsAltered, asColumnAltered, asRebuild, asRebuildRows, asConstraintsAltered,
                                 asCheckConstraintAltered})
      Text += States.Contains(State) ? "1" : "0";
    return Text;
  };
  TORVColumn* X = AddComputedColumn(Columns(), u"x", dtInteger);
  X->GetComputeExpr()->SetExpression(u"a + 1");
  TORVColumn Old;
  Old.Assign(X, false);
  X->GetComputeExpr()->SetExpression(u"a + 2");
  // A computed column has no stored bytes, so new expression text alters the column but leaves the
  // rows alone.
  EXPECT_EQ(StatesOf(*X, Old), "110000");

  TORVColumn* D = AddTestColumn(Columns(), u"d", dtDecimal);
  D->SetScale(2);
  TORVColumn OldD;
  OldD.Assign(D, false);
  D->SetScale(3);
  EXPECT_EQ(StatesOf(*D, OldD), "111100");
  // Back to the old scale first, so that the required flag is the only difference. It touches the
  // constraint states but not the rebuild ones, whereas the scale change from 2 to 3 did ask for
  // rebuilt rows.
  D->SetScale(2);
  D->SetRequired(true);
  EXPECT_EQ(StatesOf(*D, OldD), "110011");

  TORVColumn* L = AddTestColumn(Columns(), u"l", dtLargeObject, stBlob);
  TORVColumn OldL;
  OldL.Assign(L, false);
  L->SetSubType(stClob);
  EXPECT_EQ(StatesOf(*L, OldL), "111100");
}

TEST_F(ColumnTest, ComputedExpressionsMayNotCallStoredFunctionsButDefaultsMay) {
  TORVColumn* X = AddComputedColumn(Columns(), u"x", dtInteger);
  X->GetComputeExpr()->SetExpression(u"Twice(a)");
  // The call is refused while compiling, before any look-up of Twice matters, and the expression
  // stays uncompiled.
  const std::string Refused = test::ErrorOf([&] { X->Compile(); });
  EXPECT_EQ(Refused.substr(0, 4), "700 ");
  EXPECT_NE(Refused.find("user-defined function"), std::string::npos) << Refused;
  EXPECT_FALSE(X->GetComputeExpr()->GetCompiled());

  // The default parses the call and goes on to look the function up.
  TORVColumn* Y = AddTestColumn(Columns(), u"y", dtInteger);
  Y->SetDefaulted(true);
  Y->GetDefaultExpr()->SetExpression(u"Twice(a)");
  const std::string LookedUp = test::ErrorOf([&] { Y->Compile(); });
  EXPECT_EQ(LookedUp.find("user-defined function"), std::string::npos) << LookedUp;
}

// Compile records the link on both sides: x lists a as referenced, once although the text reads it
// twice, and a lists x as referencing.
TEST_F(ColumnTest, CompilingRecordsWhichColumnsAnExpressionReads) {
  TORVColumn* A = Columns().GetColumn(1);
  TORVColumn* X = AddComputedColumn(Columns(), u"x", dtInteger);
  X->GetComputeExpr()->SetExpression(u"a + a * 2");
  Columns().Compile();
  ASSERT_NE(X->GetReferencedColumns(), nullptr);
  ASSERT_EQ(X->GetReferencedColumns()->GetCount(), 1);
  EXPECT_EQ(X->GetReferencedColumns()->GetColumn(0), A);
  ASSERT_TRUE(A->GetHasReferencingColumns());
  EXPECT_EQ(A->GetReferencingColumns()->GetColumn(0), X);

  // The read column's dependents and its rename reach the expression.
  X->AddDependenciesToObject(A);
  ASSERT_TRUE(A->GetHasDependencies());
  EXPECT_EQ(A->GetDependencies()->GetObjects(0), X);
  // Cleared here so that the flag checked below can only come from the rename, which rewrites both
  // occurrences of a in the text.
  Catalog->SetModified(false);
  X->RenameDependenciesToObject(A, u"Amount");
  EXPECT_EQ(X->GetComputeExpr()->GetExpression(), u"Amount + Amount * 2");
  EXPECT_TRUE(Catalog->GetModified());

  X->Decompile();
  EXPECT_EQ(X->GetReferencedColumns()->GetCount(), 0);
  EXPECT_FALSE(A->GetHasReferencingColumns());
}

// Every way an object is marked changed (a copy over it, a setter, a new
// description) reaches the catalog that holds it, the configuration of an
// object in no catalog, or nothing for system, temporary, parentless and
// cursor objects; what was set still takes.
TEST_F(ColumnTest, ChangesMarkTheCatalogOrConfigurationThatHoldsTheObject) {
  TORVColumn* Stored = Columns().GetColumn(1);
  TORVColumn* Temporary = AddTestColumn(Columns(), u"scratch", dtInteger);
  Temporary->SetTemporary(true);
  TORVColumn* System = AddTestColumn(Columns(), u"sys", dtInteger);
  System->SetSystemObject(true);
  TORVColumns Loose;
  TORVColumn* Parentless = AddTestColumn(Loose, u"loose", dtInteger);
  Parentless->SetParent(nullptr);
  TFakeCursor Cursor(CharacterSetUnicode);
  TORVColumn* CursorColumn = AddTestColumn(*Cursor.GetColumns(), u"c", dtInteger);
  // Makes the client's columns from the table's columns, so it has to follow the adding of c and
  // come before the first cursor column is fetched.
  Cursor.MapDefaultTableColumns();
  TORVCursorColumn* ClientColumn = Cursor.GetCursorColumns()->GetCursorColumn(0);
  // A routine parameter made with a configuration, held by a list that
  // lies in no catalog, and the same without a holder.
  TORVColumns ParamHolder;
  // Declared after its holder, so it is destroyed first and its parent pointer never outlives the
  // list it points to.
  TORVRoutineParam InConfig(Config.get());
  InConfig.SetParent(&ParamHolder);
  InConfig.SetDataType(dtInteger);
  TORVRoutineParam Unheld(Config.get());
  Unheld.SetDataType(dtInteger);

  struct TCase {
    const char* Name;
    TORVCatalogObject* Object;
    bool MarksCatalog;
    bool MarksConfig;
  };
  const TCase Cases[] = {
      {"stored column", Stored, true, false},
      {"temporary column", Temporary, false, false},
      {"system column", System, false, false},
      {"parentless column", Parentless, false, false},
      {"cursor's column", CursorColumn, false, false},
      {"client's cursor column", ClientColumn, false, false},
      {"parameter in a configuration", &InConfig, false, true},
      {"parameter without a holder", &Unheld, false, false},
  };
  // A parentless copy of Object, described apart, to copy back over it.
  const auto CopyOf = [&](TORVCatalogObject& Object) -> std::unique_ptr<TORVConfigObject> {
    std::unique_ptr<TORVConfigObject> Copy;
    if (dynamic_cast<TORVColumn*>(&Object) != nullptr)
      Copy = std::make_unique<TORVColumn>();
    else if (dynamic_cast<TORVCursorColumn*>(&Object) != nullptr)
      Copy.reset(Cursor.GetCursorColumns()->GetNewObject());
    else
      Copy = std::make_unique<TORVRoutineParam>();
    Copy->Assign(&Object, true);
    // The parent is cleared before the description is set. The copy is made after the flags were
    // reset, so an edit that reached the catalog through the copy would be mistaken for a mark
    // left by the assignment under test.
    Copy->SetParent(nullptr);
    Copy->SetDescription(u"copied");
    return Copy;
  };
  const std::function<void(TORVCatalogObject&)> Changes[] = {
      [&](TORVCatalogObject& Object) {
        const std::unique_ptr<TORVConfigObject> Copy = CopyOf(Object);
        Object.Assign(Copy.get(), true);
        EXPECT_EQ(Object.GetDescription(), u"copied");
      },
      [](TORVCatalogObject& Object) {
        Object.SetDescription(u"changed");
        EXPECT_EQ(Object.GetDescription(), u"changed");
      },
      [](TORVCatalogObject& Object) {
        if (auto* Typed = dynamic_cast<TORVTypedCatalogObject*>(&Object)) {
          // Switches between two types, so the value set always differs from the current one and
          // the call is a real change.
          Typed->SetDataType(Typed->GetDataType() == dtInteger ? dtSmallInt : dtInteger);
        } else {
          const int32_t ID = Object.GetID() + 1000;
          Object.SetID(ID);
          EXPECT_EQ(Object.GetID(), ID);
        }
      },
  };
  for (const TCase& Case : Cases)
    for (size_t Change = 0; Change < std::size(Changes); ++Change) {
      SCOPED_TRACE(std::string(Case.Name) + ", change " + std::to_string(Change));
      // Both flags are reset for each change; otherwise a mark from the previous one would hide a
      // change that marks nothing.
      Catalog->SetModified(false);
      Config->SetModified(false);
      Changes[Change](*Case.Object);
      EXPECT_EQ(Catalog->GetModified(), Case.MarksCatalog);
      EXPECT_EQ(Config->GetModified(), Case.MarksConfig);
      // An object that reaches neither holder reports itself unmodified as well, even though its
      // new value took.
      EXPECT_EQ(Case.Object->GetModified(), Case.MarksCatalog || Case.MarksConfig);
    }
}

TEST_F(ColumnTest, BaseColumnsFollowOriginsAndALoopEndsInAnError) {
  TORVBaseTable* V1 = test::NewTable(*Catalog, u"v1");
  TORVColumn* Through = AddTestColumn(V1->GetColumns(), u"c", dtInteger);
  TORVColumn* Outside = AddTestColumn(Columns(), u"r", dtInteger);
  Outside->SetOrigin(u"v1.c");
  // Origins may be short, like v1.c, or spelled out as catalog, schema, table and column, like
  // Main.Default.t.a. A column without an origin is its own base.
  EXPECT_EQ(Outside->GetBaseColumn(), Through);
  Through->SetOrigin(u"Main.Default.t.a");
  // A stored table's column ends the walk even with an origin of its own.
  EXPECT_EQ(Outside->GetBaseColumn(), Through);
  EXPECT_EQ(Through->GetBaseColumn(), Columns().GetColumn(1));
  EXPECT_EQ(Columns().GetColumn(1)->GetBaseColumn(), Columns().GetColumn(1));

  // Views are followed; two that name each other would walk forever.
  auto* Left = static_cast<TORVView*>(Catalog->GetDefaultSchema()->GetViews().GetNewObject());
  Left->SetName(u"l");
  Catalog->GetDefaultSchema()->GetViews().Add(Left);
  auto* Right = static_cast<TORVView*>(Catalog->GetDefaultSchema()->GetViews().GetNewObject());
  Right->SetName(u"r");
  Catalog->GetDefaultSchema()->GetViews().Add(Right);
  // The walk goes from l.x to r.x and back to l.x. It must notice the repeat and raise an error
  // that names the column and its view.
  AddTestColumn(Left->GetColumns(), u"x", dtInteger)->SetOrigin(u"r.x");
  AddTestColumn(Right->GetColumns(), u"x", dtInteger)->SetOrigin(u"l.x");
  EXPECT_EQ(test::ErrorOf([&] { Left->GetColumns().GetColumn(0)->GetBaseColumn(); }),
            "100 There is an error in the metadata for the column x in the view l (The origins of the column form a "
            "loop)");
  Outside->SetOrigin(u"Nowhere.Default.t.a");
  EXPECT_EQ(test::ErrorOf([&] { Outside->GetBaseColumn(); }), "401 The database Nowhere does not exist");
}

// The list gets its parser and validater directly, since there is no configuration to supply them.
// Both are declared before the list and so outlive it.
TEST(ColumnExpressions, OutsideACatalogDefaultsStayUnparsedAndNamesBindToTheList) {
  TORVExprParser Parser;
  TORVExprValidater Validater;
  TORVColumns Columns;
  Columns.SetParser(&Parser);
  Columns.SetValidater(&Validater);
  AddTestColumn(Columns, u"ID", dtInteger);
  TORVColumn* Twice = AddComputedColumn(Columns, u"Twice", dtInteger);
  Twice->GetComputeExpr()->SetExpression(u"ID * 2");
  Twice->Compile();
  // The multiplication is the root of the token tree, so ID is its left operand. Binding gives the
  // token the column's index in the list, 0, and its data type.
  TORVExprToken* ID = Twice->GetComputeExpr()->FTokens->GetLeftToken();
  ASSERT_EQ(ID->FTokenType, ttCOLUMNREF);
  EXPECT_EQ(ID->FPosition, 0);
  EXPECT_EQ(ID->FDataType, dtInteger);
  EXPECT_TRUE(Twice->GetComputeExpr()->IsRemoteColumn());

  TORVColumn* Later = AddTestColumn(Columns, u"Later", dtInteger);
  Later->SetDefaulted(true);
  // An incomplete expression that could not be parsed. Compile raising nothing and leaving the
  // tokens null shows that the default was not parsed at all.
  Later->GetDefaultExpr()->SetExpression(u"1 +");
  Later->Compile();
  EXPECT_EQ(Later->GetDefaultExpr()->FTokens, nullptr);

  TORVColumn* Bad = AddComputedColumn(Columns, u"Bad", dtInteger);
  Bad->GetComputeExpr()->SetExpression(u"Nope + 1");
  EXPECT_EQ(test::ErrorOf([&] { Bad->Compile(); }),
            "700 An error was found in the Bad computed column expression at line 1 and column 1 (The column Nope "
            "does not exist)");
}

}  // namespace
}  // namespace orv
