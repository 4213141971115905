/*
 * Checks the expression token node and the functions that work on whole trees of it: comparing,
 * copying and freeing. Most trees are read from a parenthesised text and, where the result is a
 * tree, dumped back to that text, so a case shows its shape in one string. The slot operations do
 * not free nodes, so a test that takes a node out of a tree gives it an owner of its own or frees
 * it. The copy tests set links between nodes by hand and then follow them from the source into the
 * copy. The last tests use trees deep enough to exhaust the stack of a function that calls itself
 * once per level.
 */
#include "sql/orvexprtoken.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/orvbitmap.h"
#include "core/orvtypefunc.h"
#include "sql/orvtokenslots.h"
#include "tests/support/orvsqlroundtrip.h"
#include "tests/support/orvsqltreedump.h"

namespace orv {
namespace {

using test::DumpTokens;
using test::ReadTokens;
using test::TORVTree;

// The returned handle owns the whole tree, so a test may leave early through an ASSERT without
// leaking it.
TORVTree Tree(const char16_t* Text) { return TORVTree(ReadTokens(Text)); }

// The node comes back as a bare pointer: the caller must hang it into an owned tree or wrap it in
// a TORVTree.
TORVExprToken* NewToken(TORVTokenType Type, const TORVString& Name = u"") {
  auto* Token = new TORVExprToken();
  Token->FTokenType = Type;
  Token->FName = Name;
  return Token;
}

TEST(ExprToken, NewNodeIsBlankWithPositionMinusOne) {
  TORVExprToken Token;
  EXPECT_EQ(Token.FTokenType, ttNONE);
  EXPECT_EQ(Token.FTokenOperator, toNONE);
  EXPECT_EQ(Token.FPosition, -1);
  EXPECT_EQ(Token.GetNumArguments(), 0);
  EXPECT_EQ(Token.GetArgumentTokensCapacity(), 0);
  EXPECT_EQ(Token.FUpperToken, nullptr);
}

// Capacity is rounded up to a multiple of eight, so 9 gives 16 and 17 gives 24. Asking for 2
// afterwards changes nothing, and a lower count leaves the capacity as it is. Slots gained by
// raising the count start as nil, and an index equal to the count is already out of range.
TEST(ExprToken, CapacityGrowsInBlocksOfEightAndNeverShrinks) {
  TORVExprToken Token;
  Token.SetArgumentTokensCapacity(9);
  EXPECT_EQ(Token.GetArgumentTokensCapacity(), 16);
  Token.SetNumArguments(3);
  EXPECT_EQ(Token.GetNumArguments(), 3);
  EXPECT_EQ(Token.GetArgumentTokensCapacity(), 16);
  Token.SetArgumentTokensCapacity(2);
  EXPECT_EQ(Token.GetArgumentTokensCapacity(), 16);
  for (int32_t I = 0; I < 3; ++I) EXPECT_EQ(Token.GetArgument(I), nullptr);
  Token.SetNumArguments(17);
  EXPECT_EQ(Token.GetArgumentTokensCapacity(), 24);
  EXPECT_THROW(Token.GetArgument(17), std::out_of_range);
}

TEST(ExprToken, SlotOperationsKeepParentLinksAndNeverFree) {
  TORVTree Parent(NewToken(ttFUNCREF, u"f"));
  TORVExprToken* A = NewToken(ttCOLUMNREF, u"a");
  TORVExprToken* B = NewToken(ttCOLUMNREF, u"b");
  TORVExprToken* C = NewToken(ttCOLUMNREF, u"c");
  Parent->AddArgument(A);
  Parent->AddArgument(nullptr);
  Parent->AddArgument(C);
  // Inserting at 1 moves the nil and C up by one, so a, nil, c becomes a, b, nil, c. A nil slot
  // counts as an argument like any other.
  Parent->InsertArgument(1, B);
  ASSERT_EQ(Parent->GetNumArguments(), 4);
  EXPECT_EQ(Parent->GetArgument(0), A);
  EXPECT_EQ(Parent->GetArgument(1), B);
  EXPECT_EQ(Parent->GetArgument(2), nullptr);
  EXPECT_EQ(Parent->GetArgument(3), C);
  for (TORVExprToken* Child : {A, B, C}) EXPECT_EQ(Child->FUpperToken, Parent.get());

  // Deleting the last slot only lowers the count: the node stays the
  // caller's to free, and still names its former parent.
  Parent->DeleteArgument(3);
  EXPECT_EQ(Parent->GetNumArguments(), 3);
  EXPECT_EQ(C->FUpperToken, Parent.get());
  // Parent no longer reaches C, so without an owner of its own the node would leak.
  TORVTree Removed(C);

  // Overwriting a slot leaves the old node alive for the caller.
  TORVExprToken* D = NewToken(ttCONST);
  Parent->SetArgument(0, D);
  EXPECT_EQ(D->FUpperToken, Parent.get());
  // SetArgument has put D in A's place, and A now needs an owner just as C did.
  TORVTree OldA(A);
  EXPECT_EQ(DumpTokens(Parent.get()), "(FUNCREF :name \"f\" (CONST) (COLUMNREF :name \"b\") nil)");

  // Deleting the first slot moves the later ones down: b goes to 0 and the nil to 1. Two slots are
  // left, which makes 2 an invalid index for the delete below and 5 one for the insert.
  Parent->DeleteArgument(0);
  TORVTree OldD(D);
  EXPECT_THROW(Parent->InsertArgument(5, nullptr), std::out_of_range);
  EXPECT_THROW(Parent->DeleteArgument(2), std::out_of_range);
  EXPECT_EQ(DumpTokens(Parent.get()), "(FUNCREF :name \"f\" (COLUMNREF :name \"b\") nil)");
}

TEST(ExprToken, AssignSharesChildrenOnlyWithReferences) {
  TORVTree Source = Tree(u"(BINARY :op AND :text \"x\" (CONST :text \"1\") (CONST :text \"2\"))");
  Source->FID = 7;
  Source->FPosition = 3;
  TORVExprToken Outer;
  Source->FUpperToken = &Outer;

  TORVExprToken Shallow;
  // With false only the node's own fields come over, the link to its parent among them. The copy
  // remembers its source in FAssignedToken, while both operands stay nil.
  Shallow.Assign(Source.get(), false);
  EXPECT_EQ(Shallow.FTokenType, ttBINARY);
  EXPECT_EQ(Shallow.FTokenOperator, toAND);
  EXPECT_EQ(Shallow.FID, 7);
  EXPECT_EQ(Shallow.FPosition, 3);
  EXPECT_EQ(Shallow.FUpperToken, &Outer);
  EXPECT_EQ(Shallow.FAssignedToken, Source.get());
  EXPECT_EQ(Shallow.GetLeftToken(), nullptr);
  EXPECT_EQ(Shallow.GetRightToken(), nullptr);

  TORVTree Func = Tree(u"(FUNCREF (CONST) nil (CONST))");
  TORVExprToken Slots;
  // For a node with argument slots the count is taken over but not the children, so the copy has
  // three nil slots to be filled later.
  Slots.Assign(Func.get(), false);
  ASSERT_EQ(Slots.GetNumArguments(), 3);
  for (int32_t I = 0; I < 3; ++I) EXPECT_EQ(Slots.GetArgument(I), nullptr);

  // Func stays the owner of the children. The copy is held by a plain unique_ptr, which deletes
  // this one node, so that the shared children are not freed twice.
  auto Shared = std::make_unique<TORVExprToken>();
  Shared->Assign(Func.get(), true);
  EXPECT_EQ(Shared->GetArgument(0), Func->GetArgument(0));
  EXPECT_EQ(Func->GetArgument(0)->FUpperToken, Shared.get());
  EXPECT_EQ(Shared->GetArgument(1), nullptr);
  // The shared children now name the copy as parent: the copy is a sound
  // tree, the source no longer is.
  Shared->CheckInvariants();
  EXPECT_THROW(Func->CheckInvariants(), std::logic_error);
}

// A token assigned over one that already holds texts ends with each text
// as the source has it: copied where the source's is set, emptied where it
// is empty, whichever text it is.
TEST(ExprToken, AssignOverHeldTextsLeavesEachTextAsTheSourceHasIt) {
  using TText = TORVString TORVExprToken::*;
  // Pointers to members let each text in turn be the only one set in the source, so a text that
  // Assign forgets to copy or to empty shows up under its index.
  const TText Texts[] = {&TORVExprToken::FTokenConstant,    &TORVExprToken::FName,
                         &TORVExprToken::FSourceName,       &TORVExprToken::FDatabaseName,
                         &TORVExprToken::FCorrelationName,  &TORVExprToken::FOptimizeName,
                         &TORVExprToken::FOptimizeHintName, &TORVExprToken::FOriginName,
                         &TORVExprToken::FCorrelationDescription};
  for (size_t Set = 0; Set < std::size(Texts); ++Set) {
    SCOPED_TRACE("text " + std::to_string(Set));
    TORVExprToken Source;
    Source.*Texts[Set] = u"new text beyond the short size";
    TORVExprToken Target;
    // Every text of the target is filled first. Assign then has to overwrite one of them and empty
    // the other eight, which a copy that skips empty source texts would fail to do.
    for (TText Text : Texts) Target.*Text = u"held";
    Target.Assign(&Source, false);
    for (size_t Index = 0; Index < std::size(Texts); ++Index)
      EXPECT_TRUE(Target.*Texts[Index] == Source.*Texts[Index]) << "text " << Index;
    // And back over a fresh token: only the set text is copied in.
    TORVExprToken Fresh;
    Fresh.Assign(&Target, false);
    for (size_t Index = 0; Index < std::size(Texts); ++Index)
      EXPECT_EQ((Fresh.*Texts[Index]).empty(), Index != Set) << "text " << Index;
  }
}

TEST(ExprToken, CompareIgnoresCaseAndTrailingBlanksOfNamesAndConstants) {
  struct TCase {
    const char16_t* A;
    const char16_t* B;
    bool IncludeConstant;
    bool Equal;
  };
  // The second and third rows differ only in IncludeConstant: with false, different constant texts
  // count as equal. The fourth shows that the text of a node other than a constant is not compared
  // even with true. The collation 1048576 is 1 << 20, the lowest of the ignore flags, so a
  // difference in one flag alone makes two tokens unequal.
  const TCase Cases[] = {
      {u"(CONST :text \"a\" :type 1)", u"(CONST :text \"A\" :type 1)", true, true},
      {u"(CONST :text \"a\")", u"(CONST :text \"b\")", true, false},
      {u"(CONST :text \"a\")", u"(CONST :text \"b\")", false, true},
      {u"(COLUMNREF :text \"a\")", u"(COLUMNREF :text \"b\")", true, true},
      {u"(COLUMNREF :name \"Col  \")", u"(COLUMNREF :name \"col\")", true, true},
      {u"(COLUMNREF :name \"a\" :source \"T\")", u"(COLUMNREF :name \"a\" :source \"U\")", true, false},
      {u"(TABLEREF :name \"t\" :db \"D1\")", u"(TABLEREF :name \"t\" :db \"d1 \")", true, true},
      {u"(TABLEREF :name \"t\" :alias \"x\")", u"(TABLEREF :name \"t\")", true, false},
      {u"(CONST :type 6)", u"(CONST :type 7)", true, false},
      {u"(CONST :coll 1048576)", u"(CONST)", true, false},
      {u"(CONST :partial 2)", u"(CONST)", true, false},
      {u"(FUNCREF :op ABS)", u"(FUNCREF :op ACOS)", true, false},
      {u"(FUNCREF :id 1)", u"(FUNCREF)", true, false},
  };
  for (const TCase& Case : Cases) {
    TORVTree A = Tree(Case.A);
    TORVTree B = Tree(Case.B);
    EXPECT_EQ(A->Compare(B.get(), Case.IncludeConstant), Case.Equal) << DumpTokens(A.get()) << " / "
                                                                        << DumpTokens(B.get());
  }
}

TEST(ExprToken, NullConstantIsANonCharacterConstantWrittenNull) {
  struct TCase {
    const char16_t* Text;
    bool Null;
  };
  // Type 1 is the character type, where the text NULL is an ordinary string and not the null
  // value. Case and trailing blanks do not matter, but a longer word such as NULLS is no null.
  const TCase Cases[] = {
      {u"(CONST :text \"NULL\")", true},
      {u"(CONST :text \"null  \" :type 6)", true},
      {u"(CONST :text \"NULL\" :type 1)", false},
      {u"(COLUMNREF :text \"NULL\")", false},
      {u"(CONST :text \"NULLS\")", false},
  };
  for (const TCase& Case : Cases) {
    TORVTree Token = Tree(Case.Text);
    EXPECT_EQ(Token->GetNullConstant(), Case.Null) << DumpTokens(Token.get());
  }
}

TEST(ExprToken, IgnoreFlagsAreCollationBitsTwentyToTwentyThree) {
  TORVExprToken Token;
  Token.FCollation = 1033;
  Token.SetIgnoreCase(true);
  Token.SetIgnoreAccent(true);
  Token.SetIgnoreKana(true);
  Token.SetIgnoreWidth(true);
  // The four flags fill bits 20 to 23 and leave the collation number below them as it was.
  EXPECT_EQ(Token.FCollation, 1033 | (0xF << 20));
  EXPECT_TRUE(Token.GetIgnoreCase() && Token.GetIgnoreAccent() && Token.GetIgnoreKana() && Token.GetIgnoreWidth());
  Token.SetIgnoreAccent(false);
  // 0xD is 1101 in binary: only bit 21, the accent flag, has gone, and the other three are still
  // set.
  EXPECT_EQ(Token.FCollation, 1033 | (0xD << 20));
  EXPECT_FALSE(Token.GetIgnoreAccent());
}

TEST(ExprToken, TypeSettersNormaliseOnlyWhenTheValueChanges) {
  TORVExprToken Token;
  Token.SetDataType(dtCharacter);
  Token.SetLength(30);
  // The collation is written straight to the field, so the checks below show what SetDataType does
  // to it and not what a setter of its own would do.
  Token.FCollation = 1033;
  ASSERT_EQ(Token.FLength, 30);

  // The same type again leaves the dependent fields alone.
  Token.SetDataType(dtCharacter);
  EXPECT_EQ(Token.FLength, 30);
  EXPECT_EQ(Token.FCollation, 1033);

  // A Boolean carries neither length nor collation.
  Token.SetDataType(dtBoolean);
  EXPECT_EQ(Token.FDataType, dtBoolean);
  EXPECT_EQ(Token.FLength, 0);
  EXPECT_EQ(Token.FCollation, 0);
}

// A dynamic parameter takes the type and collation of its source, but not the length of a
// variable-length character type: 30 becomes 0. A column reference given the same source keeps the
// 30.
TEST(ExprToken, AssignTypeCopiesAsIsExceptVariableLengthOfDynamicParameters) {
  TORVTree Source = Tree(u"(COLUMNREF :type 1 :len 30 :coll 1033)");
  TORVExprToken Param;
  Param.FTokenType = ttDYNPARAM;
  Param.AssignType(Source.get());
  EXPECT_EQ(Param.FDataType, dtCharacter);
  EXPECT_EQ(Param.FLength, 0);
  EXPECT_EQ(Param.FCollation, 1033);

  TORVExprToken Column;
  Column.FTokenType = ttCOLUMNREF;
  Column.AssignType(Source.get());
  EXPECT_EQ(Column.FLength, 30);

  // With the fixed-length subtype the length belongs to the type, so the same parameter now takes
  // the 30 it was refused above.
  Source->FSubType = stChar;
  Param.AssignType(Source.get());
  EXPECT_EQ(Param.FLength, 30);
  // AdjustCharType takes the fixed-length subtype away again and leaves 0.
  Param.AdjustCharType();
  EXPECT_EQ(Param.FSubType, 0);
}

TEST(ExprToken, CheckBitmapCreatesTheBitmapOnce) {
  TORVExprToken Token;
  // The result tells whether this call made the bitmap: true the first time, false while one
  // exists.
  EXPECT_TRUE(Token.CheckBitmap());
  ASSERT_NE(Token.FBitmap, nullptr);
  EXPECT_FALSE(Token.CheckBitmap());
  Token.FreeBitmap();
  EXPECT_EQ(Token.FBitmap, nullptr);
}

// A bitmap made again after FreeBitmap must answer as a new one, whatever
// the freed one held: members in one leaf or many, a bit count, stored
// references, or a root of another level taken over by Assign.
TEST(ExprToken, ABitmapMadeAgainAfterFreeingIsNew) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Members;
    int32_t BitCount;
    int32_t SourceLevel;  // -1: members set directly; else Assign from a set of this root level
  };
  const TCase Cases[] = {
      {"one member", {7}, 100, -1},
      {"members in many leaves", {1, 255, 256, 70000, 2000000000}, 2000000000, -1},
      {"stored reference", {42}, 50, -1},
      {"assigned from a leaf root", {3, 9}, 200, 3},
      {"assigned from a level-0 root", {5, 90000}, 100000, 0},
  };
  // Each member set directly is stored with a reference to this object, whatever the case is
  // called. It is declared outside the loop so that it outlives the bitmaps that refer to it.
  TORVBaseObject Stored;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVExprToken Token;
    ASSERT_TRUE(Token.CheckBitmap());
    // This pointer is good only until FreeBitmap below. Later checks go through Token.FBitmap
    // again.
    TORVSparseBitmap* First = Token.FBitmap.get();
    if (Case.SourceLevel < 0) {
      for (int32_t Member : Case.Members) First->SetBit(Member, &Stored, false);
      First->SetBitCount(Case.BitCount);
    } else {
      TORVSparseBitmap Source(true, false, Case.SourceLevel);
      for (int32_t Member : Case.Members) Source.SetBit(Member);
      Source.SetBitCount(Case.BitCount);
      First->Assign(Source);
    }
    Token.FreeBitmap();
    EXPECT_EQ(Token.FBitmap, nullptr);
    ASSERT_TRUE(Token.CheckBitmap());
    TORVSparseBitmap& Again = *Token.FBitmap;
    // A bitmap that was never used serves as the measure, so the test does not have to know the
    // starting level, the highest number or the dump of an empty one.
    TORVSparseBitmap Fresh;
    EXPECT_EQ(Again.GetBitCount(), 0);
    EXPECT_EQ(Again.TotalBitsSet(), 0);
    EXPECT_EQ(Again.MaxNumber(), Fresh.MaxNumber());
    EXPECT_EQ(Again.GetRootNode().GetLevel(), Fresh.GetRootNode().GetLevel());
    EXPECT_EQ(Again.Dump(), Fresh.Dump());
    Again.CheckInvariants();
    for (int32_t Member : Case.Members) {
      // Object has to stay null as well: a member reported as absent must not hand out the
      // reference stored with it before the bitmap was freed.
      TORVBaseObject* Object = nullptr;
      EXPECT_FALSE(Again.BitSet(Member, Object)) << Member;
      EXPECT_EQ(Object, nullptr);
    }
    // Used again, it holds what it is given and nothing left over.
    Again.SetBitCount(Case.BitCount);
    Again.SetBit(Case.Members.front());
    EXPECT_EQ(Again.TotalBitsSet(), 1);
    EXPECT_FALSE(Token.CheckBitmap());
  }
}

TEST(CompareTokens, NilAgainstPresentIsUnequalInEverySlot) {
  TORVTree Full = Tree(u"(FUNCREF (CONST) (CONST) (CONST))");
  for (int32_t Slot = 0; Slot < 3; ++Slot) {
    // A fresh copy for each slot makes that slot the only difference between the two trees.
    TORVTree Holed(CopyTokens(Full.get()));
    Holed->CheckInvariants();
    TORVExprToken* Removed = Holed->GetArgument(Slot);
    Holed->SetArgument(Slot, nullptr);
    // SetArgument only overwrote the slot, so the node taken out still has to be freed here.
    FreeTokens(Removed);
    EXPECT_FALSE(CompareTokens(Full.get(), Holed.get())) << "slot " << Slot;
    // Both directions are asked because the nil may stand on either side, and a check of only the
    // left tree's children would miss one of them.
    EXPECT_FALSE(CompareTokens(Holed.get(), Full.get())) << "slot " << Slot;
  }
  EXPECT_TRUE(CompareTokens(nullptr, nullptr));
  EXPECT_FALSE(CompareTokens(Full.get(), nullptr));
  EXPECT_FALSE(CompareTokens(nullptr, Full.get()));
}

TEST(CompareTokens, ComparesShapeOperandsAndEveryNode) {
  struct TCase {
    const char16_t* A;
    const char16_t* B;
    bool Equal;
  };
  // Names and constants match without regard to case, as in the first row. The later rows change
  // one thing each: a text, a missing operand, the number of arguments, the type of a child, and
  // in the last a text two levels below the root.
  const TCase Cases[] = {
      {u"(BINARY :op EQ (COLUMNREF :name \"a\") (CONST :text \"x\"))",
       u"(BINARY :op EQ (COLUMNREF :name \"A\") (CONST :text \"X\"))", true},
      {u"(BINARY :op EQ (COLUMNREF :name \"a\") (CONST :text \"x\"))",
       u"(BINARY :op EQ (COLUMNREF :name \"a\") (CONST :text \"y\"))", false},
      {u"(BINARY :op EQ (COLUMNREF :name \"a\") nil)", u"(BINARY :op EQ (COLUMNREF :name \"a\") (CONST))", false},
      {u"(UNARY :op NOT (CONST))", u"(UNARY :op NOT nil)", false},
      {u"(FUNCREF (CONST) (CONST))", u"(FUNCREF (CONST))", false},
      {u"(FUNCREF (CONST))", u"(FUNCREF (COLUMNREF))", false},
      {u"(CLAUSE (CLAUSE (CONST :text \"a\")))", u"(CLAUSE (CLAUSE (CONST :text \"b\")))", false},
  };
  for (const TCase& Case : Cases) {
    TORVTree A = Tree(Case.A);
    TORVTree B = Tree(Case.B);
    EXPECT_EQ(CompareTokens(A.get(), B.get()), Case.Equal) << DumpTokens(A.get()) << " / " << DumpTokens(B.get());
  }
}

// Copies keep the place of every node: trees whose pending nodes fit the
// copy's room in place and trees wide or deep enough to spill past it, the
// nodes told apart by their texts.
TEST(CopyTokens, WideAndDeepTreesCopyNodeForNode) {
  auto Wide = [](int32_t Count) {
    std::u16string Text = u"(FUNCREF";
    for (int32_t I = 0; I < Count; ++I) {
      // The two letters tell up to 676 children apart: child 1 is named nba and child 27 is named
      // nbb. Had they equal texts, children copied into the wrong order would go unnoticed.
      const std::u16string Number(std::u16string(u"n") + static_cast<char16_t>(u'a' + I % 26) +
                                  static_cast<char16_t>(u'a' + I / 26));
      Text += u" (UNARY :op NOT (CONST :text \"" + Number + u"\"))";
    }
    return Text + u")";
  };
  // Each level holds a constant on the left and the next level on the right, so the tree grows
  // down its right side. The column reference ends the chain, and the last loop closes one
  // parenthesis for each level.
  auto Deep = [](int32_t Depth) {
    std::u16string Text;
    for (int32_t I = 0; I < Depth; ++I)
      Text += u"(BINARY :op AND (CONST :text \"" + std::u16string(1, static_cast<char16_t>(u'a' + I % 26)) + u"\") ";
    Text += u"(COLUMNREF :name \"c\")";
    for (int32_t I = 0; I < Depth; ++I) Text += u")";
    return Text;
  };
  // The last case puts a wide part, a deep part, a nil and a narrow part under one root, so that a
  // copy has to return from the deep part to siblings still waiting.
  const std::u16string Cases[] = {Wide(1), Wide(15), Wide(16), Wide(17), Wide(40), Deep(3), Deep(40),
                                  u"(FUNCREF " + Wide(20) + u" " + Deep(20) + u" nil " + Wide(3) + u")"};
  for (const std::u16string& Text : Cases) {
    TORVTree Source = Tree(Text.c_str());
    TORVTree Copy(CopyTokens(Source.get()));
    Copy->CheckInvariants();
    EXPECT_TRUE(CompareTokens(Source.get(), Copy.get())) << DumpTokens(Source.get());
    // The dumps are compared too because CompareTokens ignores case, and a copy should have the
    // very same texts.
    EXPECT_EQ(DumpTokens(Copy.get()), DumpTokens(Source.get()));
  }
}

// A query with two FROM tables, one select column, and a WHERE condition
// holding a sub-query whose own condition refers to its FROM table, to the
// outer query's table and to its own select column.
class CopyTokensTest : public ::testing::Test {
 protected:
  // Reads the tree, finds the nodes the tests need by their place in it, and then links the
  // references by hand, since the text carries no links.
  void SetUp() override {
    // The slots of a query go by position, so the nils may not be left out: the select list is the
    // third slot, FROM the seventh and WHERE the eighth.
    Outer.reset(ReadTokens(
        u"(QUERY (CLAUSE) (CLAUSE) (CLAUSE :op ALL (SELECTCOLUMN (COLUMNREF :name \"a\")))"
        u" nil nil nil (CLAUSE (TABLEREF :name \"t\" nil (CLAUSE) (CLAUSE)))"
        u" (CLAUSE (EXTBINARY :op IN (COLUMNREF :name \"a\")"
        u"   (QUERY (CLAUSE) (CLAUSE) (CLAUSE :op ALL (SELECTCOLUMN (COLUMNREF :name \"b\")))"
        u"     nil nil nil (CLAUSE (TABLEREF :name \"u\" nil (CLAUSE) (CLAUSE)))"
        u"     (CLAUSE (BINARY :op AND (BINARY :op EQ (COLUMNREF :name \"b\") (COLUMNREF :name \"a\"))"
        u"                            (SELECTCOLUMNREF)))"
        u"     nil nil nil nil)))"
        u" nil nil nil nil)"));
    // A fatal failure here ends SetUp before the null tree is used, and the test body is then not
    // run.
    ASSERT_NE(Outer, nullptr);
    OuterTable = Outer->GetArgument(QueryFromSlot)->GetArgument(0);
    TORVExprToken* In = Outer->GetArgument(QueryWhereSlot)->GetArgument(0);
    Inner = In->GetArgument(1);
    InnerTable = Inner->GetArgument(QueryFromSlot)->GetArgument(0);
    InnerSelect = Inner->GetArgument(QuerySelectSlot)->GetArgument(0);
    TORVExprToken* Condition = Inner->GetArgument(QueryWhereSlot)->GetArgument(0);
    TORVExprToken* Eq = Condition->GetLeftToken();
    OwnRef = Eq->GetLeftToken();
    OuterRef = Eq->GetRightToken();
    SelectRef = Condition->GetRightToken();
    // Three kinds of link are set: into the inner query's own table, out to the outer query's
    // table, and to the inner select column with the table as a second target.
    OwnRef->FSourceToken = InnerTable;
    OuterRef->FSourceToken = OuterTable;
    SelectRef->FSourceToken = InnerSelect;
    SelectRef->FTargetToken = InnerTable;
  }

  // The node of Copy at the place Node has in Source.
  static TORVExprToken* Counterpart(TORVExprToken* Source, TORVExprToken* Copy, TORVExprToken* Node) {
    // The steps are collected from the node upwards and so have to be replayed backwards. For
    // OwnRef below Inner they are left, left, argument 0 and the WHERE slot; read from the end
    // they lead from the copied query to the copied reference.
    std::vector<std::pair<bool, int32_t>> Path;  // (operand?, index)
    // Node must lie inside Source. The climb ends only on reaching Source, so a node from
    // elsewhere would take it past its own root.
    for (TORVExprToken* N = Node; N != Source; N = N->FUpperToken) {
      TORVExprToken* P = N->FUpperToken;
      // Left and right operands are kept apart from the argument slots and need a look of their
      // own.
      if (P->GetLeftToken() == N) {
        Path.emplace_back(true, 0);
      } else if (P->GetRightToken() == N) {
        Path.emplace_back(true, 1);
      } else {
        for (int32_t I = 0; I < P->GetNumArguments(); ++I) {
          if (P->GetArgument(I) == N) Path.emplace_back(false, I);
        }
      }
    }
    TORVExprToken* Result = Copy;
    for (auto It = Path.rbegin(); It != Path.rend(); ++It) {
      if (It->first) {
        Result = It->second == 0 ? Result->GetLeftToken() : Result->GetRightToken();
      } else {
        Result = Result->GetArgument(It->second);
      }
    }
    return Result;
  }

  // Outer owns every node. The pointers below only point into its tree and are good as long as it
  // lives.
  TORVTree Outer;
  TORVExprToken* OuterTable = nullptr;
  TORVExprToken* Inner = nullptr;
  TORVExprToken* InnerTable = nullptr;
  TORVExprToken* InnerSelect = nullptr;
  TORVExprToken* OwnRef = nullptr;
  TORVExprToken* OuterRef = nullptr;
  TORVExprToken* SelectRef = nullptr;
};

TEST_F(CopyTokensTest, LinksIntoTheCopiedQueryFollowTheCopyAndOuterLinksStay) {
  TORVTree Copy(CopyTokens(Inner));
  Copy->CheckInvariants();
  ASSERT_TRUE(CompareTokens(Inner, Copy.get()));
  // The copy names the same parent as its source, although the parent's slot still holds the
  // source.
  EXPECT_EQ(Copy->FUpperToken, Inner->FUpperToken);
  EXPECT_EQ(Copy->FAssignedToken, Inner);

  TORVExprToken* CopiedTable = Counterpart(Inner, Copy.get(), InnerTable);
  TORVExprToken* CopiedSelect = Counterpart(Inner, Copy.get(), InnerSelect);
  EXPECT_EQ(Counterpart(Inner, Copy.get(), OwnRef)->FSourceToken, CopiedTable);
  // The outer table is not part of what was copied, so this link has no counterpart to follow and
  // keeps naming the original.
  EXPECT_EQ(Counterpart(Inner, Copy.get(), OuterRef)->FSourceToken, OuterTable);
  EXPECT_EQ(Counterpart(Inner, Copy.get(), SelectRef)->FSourceToken, CopiedSelect);
  EXPECT_EQ(Counterpart(Inner, Copy.get(), SelectRef)->FTargetToken, CopiedTable);

  // The source keeps its own links.
  EXPECT_EQ(OwnRef->FSourceToken, InnerTable);
  EXPECT_EQ(SelectRef->FSourceToken, InnerSelect);
}

TEST_F(CopyTokensTest, CopyOfTheWholeTreeRepointsBothQueries) {
  TORVTree Copy(CopyTokens(Outer.get()));
  Copy->CheckInvariants();
  // Here the outer table is copied as well, and the link that stayed put when only the inner query
  // was copied now leads into the copy.
  EXPECT_EQ(Counterpart(Outer.get(), Copy.get(), OuterRef)->FSourceToken,
            Counterpart(Outer.get(), Copy.get(), OuterTable));
  EXPECT_EQ(Counterpart(Outer.get(), Copy.get(), OwnRef)->FSourceToken,
            Counterpart(Outer.get(), Copy.get(), InnerTable));
}

TEST_F(CopyTokensTest, CopyOfAPartBelowAQueryNeverChangesTheSource) {
  // The WHERE clause of the inner query lies below the query, which is not
  // copied: nothing may be re-pointed in the source tree.
  TORVExprToken* Where = Inner->GetArgument(QueryWhereSlot);
  TORVTree Copy(CopyTokens(Where));
  Copy->CheckInvariants();
  EXPECT_EQ(OwnRef->FSourceToken, InnerTable);
  EXPECT_EQ(SelectRef->FSourceToken, InnerSelect);
  // The copied reference has no copied table to go to and still names the one in the source.
  EXPECT_EQ(Counterpart(Where, Copy.get(), OwnRef)->FSourceToken, InnerTable);

  // The table and the select column are what the links point at. Copying them alone must not draw
  // the source's references over to the copies.
  TORVTree TableCopy(CopyTokens(InnerTable));
  TableCopy->CheckInvariants();
  TORVTree SelectCopy(CopyTokens(InnerSelect));
  SelectCopy->CheckInvariants();
  EXPECT_EQ(OwnRef->FSourceToken, InnerTable);
  EXPECT_EQ(SelectRef->FSourceToken, InnerSelect);
  EXPECT_EQ(SelectRef->FTargetToken, InnerTable);
}

TEST(CopyTokens, NilGivesNil) { EXPECT_EQ(CopyTokens(nullptr), nullptr); }

// Deep trees: a chain of ORs as deep on the left as the parser makes it,
// and nested clauses as deep parentheses give.
TEST(DeepTree, FreeCopyAndCompareSurviveAHundredThousandLevels) {
  constexpr int32_t Depth = 100000;
  for (bool Operands : {true, false}) {
    // The tree is built from the leaf upwards, each round wrapping the root so far in a new node.
    // Deepest keeps pointing at the first leaf, now at the very bottom.
    TORVExprToken* Root = NewToken(ttCONST);
    Root->FTokenConstant = u"leaf";
    TORVExprToken* Deepest = Root;
    for (int32_t I = 0; I < Depth; ++I) {
      TORVExprToken* Node = NewToken(Operands ? ttBINARY : ttCLAUSE);
      if (Operands) {
        Node->FTokenOperator = toOR;
        Node->SetLeftToken(Root);
        // Each level gets a constant of its own on the right, so the operand tree has 200001
        // nodes, against 100001 for the nested clauses.
        Node->SetRightToken(NewToken(ttCONST));
      } else {
        Node->AddArgument(Root);
      }
      Root = Node;
    }
    TORVTree Tree(Root);
    TORVTree Copy(CopyTokens(Tree.get()));
    Copy->CheckInvariants();
    EXPECT_TRUE(CompareTokens(Tree.get(), Copy.get()));
    EXPECT_GT(Tree->GetMemorySize(), Depth);

    // Only the leaf at the bottom changes, and only after the copy was made, so the comparison has
    // to go through all the levels to find it.
    Deepest->FTokenConstant = u"other";
    EXPECT_FALSE(CompareTokens(Tree.get(), Copy.get()));
    // The copy is taken from its owner so that FreeTokens is called on it here, once, with a
    // variable it can set to null.
    TORVExprToken* Released = Copy.release();
    FreeTokens(Released);
    EXPECT_EQ(Released, nullptr);
  }
}

TEST(FreeTokens, ClearsTheVariableAndAcceptsNil) {
  TORVExprToken* Token = ReadTokens(u"(BINARY (CONST) (FUNCREF nil (CONST)))");
  // The bitmap and the nil slot make the tree hold more than plain child nodes when it is freed.
  Token->CheckBitmap();
  FreeTokens(Token);
  EXPECT_EQ(Token, nullptr);
  FreeTokens(Token);
  EXPECT_EQ(Token, nullptr);
}

}  // namespace
}  // namespace orv
