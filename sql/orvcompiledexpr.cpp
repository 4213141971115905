/*
 * Keeps an expression's text and its token tree in step. SetCompiled is the centre: it drops the
 * old tree, then runs Parse, Validate and ExpressionCompiled, and a change of text through
 * SetExpression or Load leads back to it to discard the tree. Parsing, binding, catalog access and
 * building text are defaults here that do nothing or return nothing. The rest works on a finished
 * tree: Normalize rewrites comparisons, SetupLinkedColumns and ResetBitmaps prepare a filter, and
 * RenameSymbols edits tree and text together. FCompiled may be true while FTokens is nil, so both
 * need checking.
 */
#include "base/orverrors.h"
#include "sql/orvcompiledexpr.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "base/orverror.h"
#include "core/orvcollation.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

// The nearest query above Token, or nil.
TORVExprToken* EnclosingQuery(const TORVExprToken* Token) {
  // The walk starts at the parent, so a query token finds the query around it and not itself.
  for (TORVExprToken* Node = Token->FUpperToken; Node != nullptr; Node = Node->FUpperToken) {
    if (Node->FTokenType == ttQUERY) return Node;
  }
  return nullptr;
}

// The first FROM table of the query around Token, or nil.
TORVExprToken* FirstFromTable(const TORVExprToken* Token) {
  if (Token == nullptr) return nullptr;
  TORVExprToken* Query = EnclosingQuery(Token);
  // The number of arguments is checked before the slot is read, as a query may hold fewer.
  if (Query == nullptr || Query->GetNumArguments() <= QueryFromSlot) return nullptr;
  TORVExprToken* From = Query->GetArgument(QueryFromSlot);
  if (From == nullptr || From->GetNumArguments() == 0) return nullptr;
  return From->GetArgument(0);
}

// Text without its trailing run of blanks and CR LF pairs, in any mix.
TORVString TrimTrailingBlanksAndBreaks(const TORVString& Text) {
  // The text "a = 1", a blank, CR LF and another blank come off from the end in three rounds,
  // leaving "a = 1". A lone CR or LF stops the loop.
  size_t End = Text.size();
  for (;;) {
    if (End >= 1 && Text[End - 1] == u' ') {
      --End;
    } else if (End >= 2 && Text[End - 2] == u'\r' && Text[End - 1] == u'\n') {
      End -= 2;
    } else {
      break;
    }
  }
  return Text.substr(0, End);
}

// Visits, parents first, the nodes of a condition that the filter routines
// look into: binary and unary operands, and the arguments of extended binary
// nodes, function calls and row values. Sub-queries and other constructs
// are visited themselves but not entered.
// The tokens still to visit: the few of a small condition in place, as a
// prepared statement's filter walks its condition at every execution.
class TPendingTokens {
 public:
  bool Empty() const { return FCount == 0 && FSpilled.empty(); }
  void Push(TORVExprToken* Token) {
    // The vector is used only once all 16 places are taken, and Pop empties it first. So whenever
    // it holds anything the array is full, and the last token in is still the first one out.
    if (FCount < InPlace)
      FInPlace[FCount++] = Token;
    else
      FSpilled.push_back(Token);
  }
  TORVExprToken* Pop() {
    if (!FSpilled.empty()) {
      TORVExprToken* Token = FSpilled.back();
      FSpilled.pop_back();
      return Token;
    }
    // The caller must have checked Empty: FCount is unsigned, and lowering it from 0 would wrap
    // around.
    return FInPlace[--FCount];
  }

 private:
  static constexpr size_t InPlace = 16;
  // Left uninitialised; only the first FCount entries hold tokens.
  TORVExprToken* FInPlace[InPlace];
  size_t FCount = 0;
  std::vector<TORVExprToken*> FSpilled;
};

template <typename F>
void ForEachConditionToken(TORVExprToken* Token, F&& Visit) {
  if (Token == nullptr) return;
  TPendingTokens Pending;
  Pending.Push(Token);
  while (!Pending.Empty()) {
    TORVExprToken* Node = Pending.Pop();
    // The visitor runs before the type is looked at, so a type it changes decides which children
    // are entered.
    Visit(Node);
    switch (Node->FTokenType) {
      case ttBINARY:
        // The right operand is pushed first so that the left one is popped and visited first; the
        // arguments below run backwards for the same reason.
        if (Node->GetRightToken() != nullptr) Pending.Push(Node->GetRightToken());
        if (Node->GetLeftToken() != nullptr) Pending.Push(Node->GetLeftToken());
        break;
      case ttUNARY:
        if (Node->GetLeftToken() != nullptr) Pending.Push(Node->GetLeftToken());
        break;
      case ttEXTBINARY:
      case ttFUNCREF:
      case ttROWVALUE:
        for (int32_t I = Node->GetNumArguments() - 1; I >= 0; --I) {
          if (TORVExprToken* Arg = Node->GetArgument(I)) Pending.Push(Arg);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

TORVCompiledExpr::TORVCompiledExpr() = default;

// By now the derived part is gone, so calls made through Clear reach this class's own
// UnbindReference, which does nothing. A derived class with references to release has to call
// Clear in its own destructor.
TORVCompiledExpr::~TORVCompiledExpr() {
  try {
    Clear();
  } catch (...) {
    // An unbind that fails at destruction has nobody to report to; the tree
    // itself is freed by Clear in any case.
  }
}

std::unique_ptr<TORVCompiledExpr> TORVCompiledExpr::Create() const {
  return std::make_unique<TORVCompiledExpr>();
}

TORVString TORVCompiledExpr::GetTypeName() const { return u"expression"; }

void TORVCompiledExpr::ExpressionError(const TORVString& Message, int32_t Line, int32_t Column) {
  // Line and column are converted once, so that the message text and the position carried by the
  // error agree.
  int32_t ErrorLine = GetLine(Line);
  int32_t ErrorColumn = GetCol(Column);
  throw MakeError(ORV_SQL_ERROR, {GetTypeName(), IntToString(ErrorLine), IntToString(ErrorColumn), Message},
                  ErrorLine, ErrorColumn);
}

// Takes over a finished tree and marks it as compiled without parsing. The text comes from the
// constant of the token above the root, and is empty when the root has no parent. Nil resets text,
// length and flag.
void TORVCompiledExpr::SetTokens(TORVExprToken* Value) {
  TORVExpr::SetTokens(Value);
  if (Value != nullptr) {
    FExpression = Value->FUpperToken != nullptr ? Value->FUpperToken->FTokenConstant : TORVString();
    FExpressionLength = static_cast<int32_t>(FExpression.size());
    FCompiled = true;
  } else {
    FExpression.clear();
    FExpressionLength = 0;
    FCompiled = false;
  }
}

int32_t TORVCompiledExpr::GetMemorySize() {
  // Each character of the text takes two bytes. The sum is made in 64 bits and capped, so that a
  // huge expression cannot turn negative.
  int64_t Total = TORVExpr::GetMemorySize() + 2 * static_cast<int64_t>(FExpression.size());
  return Total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Total);
}

// References are unbound only in a tree this expression owns; otherwise the base class clears
// alone.
void TORVCompiledExpr::Clear() {
  if (GetOwnsTokens() && FTokens != nullptr) {
    // Children before their parent: left operand, right operand, then the
    // arguments in order, then the node.
    std::exception_ptr Failure;
    // Each node passes through the stack twice: first to put its children above it, then, with
    // ChildrenDone set, to be unbound. The explicit stack keeps a deep tree from using up the call
    // stack.
    struct TStep {
      TORVExprToken* Node;
      bool ChildrenDone;
    };
    std::vector<TStep> Pending{{FTokens, false}};
    while (!Pending.empty()) {
      TStep Step = Pending.back();
      Pending.pop_back();
      if (Step.ChildrenDone) {
        try {
          UnbindReference(Step.Node);
        } catch (...) {
          // The tree is freed below whatever happens; the first failure is
          // reported once the whole tree has been unbound.
          if (!Failure) Failure = std::current_exception();
        }
        continue;
      }
      TORVExprToken* Node = Step.Node;
      // The node goes back under its children. They are pushed in the reverse of the wanted order,
      // so the left operand, pushed last, comes off first.
      Pending.push_back({Node, true});
      for (int32_t I = Node->GetNumArguments() - 1; I >= 0; --I) {
        if (TORVExprToken* Arg = Node->GetArgument(I)) Pending.push_back({Arg, false});
      }
      if (Node->GetRightToken() != nullptr) Pending.push_back({Node->GetRightToken(), false});
      if (Node->GetLeftToken() != nullptr) Pending.push_back({Node->GetLeftToken(), false});
    }
    TORVExpr::Clear();
    // Rethrown only now, when the base class has already freed the tree.
    if (Failure) std::rethrow_exception(Failure);
    return;
  }
  TORVExpr::Clear();
}

void TORVCompiledExpr::Assign(TORVExpr* FromExpr, bool CopyReferences) {
  TORVExpr::Assign(FromExpr, CopyReferences);
  // The text is copied only from another compiled expression. Without references the copy keeps
  // the text but counts as not compiled, so its tree is parsed again when SetCompiled(true) is
  // next called.
  if (auto* From = dynamic_cast<TORVCompiledExpr*>(FromExpr)) {
    FExpression = From->FExpression;
    FExpressionLength = From->FExpressionLength;
    if (CopyReferences) {
      FCompiled = From->FCompiled;
    } else {
      // The tree of the previous text must not outlive it.
      Clear();
      FCompiled = false;
    }
  }
}

// Compares text, not trees, so neither side has to be compiled. An expression of another kind is
// never equal.
bool TORVCompiledExpr::Compare(TORVExpr* ExprToCompare) {
  auto* Other = dynamic_cast<TORVCompiledExpr*>(ExprToCompare);
  if (Other == nullptr) return false;
  return SameString(TrimTrailingBlanksAndBreaks(FExpression), TrimTrailingBlanksAndBreaks(Other->FExpression));
}

void TORVCompiledExpr::Save(TORVMemoryStream& Stream) { Stream.WriteString(FExpression); }

void TORVCompiledExpr::Load(TORVMemoryStream& Stream) {
  TORVString Text;
  Stream.ReadString(Text);
  // Loading the same text keeps the compiled tree; a different text discards it.
  if (Text != FExpression) {
    FExpression = std::move(Text);
    FExpressionLength = static_cast<int32_t>(FExpression.size());
    SetCompiled(false);
  }
}

// With this default a compile succeeds without a tree: FTokens stays nil and Validate is not
// called.
TORVExprToken* TORVCompiledExpr::Parse() { return nullptr; }

void TORVCompiledExpr::Validate() {}

void TORVCompiledExpr::DefaultDatabaseName(TORVExprToken* Token, TORVString& Name) {
  Name.clear();
  // The database name is given for column references only, while the schema and table names below
  // are given for any token inside a query with a FROM table. Name is empty when there is no such
  // table.
  if (Token == nullptr || Token->FTokenType != ttCOLUMNREF) return;
  if (TORVExprToken* Table = FirstFromTable(Token)) Name = Table->FDatabaseName;
}

void TORVCompiledExpr::DefaultSchemaName(TORVExprToken* Token, TORVString& Name) {
  Name.clear();
  if (TORVExprToken* Table = FirstFromTable(Token)) Name = Table->FSourceName;
}

void TORVCompiledExpr::DefaultTableName(TORVExprToken* Token, TORVString& Name) {
  Name.clear();
  if (TORVExprToken* Table = FirstFromTable(Token)) Name = Table->FName;
}

// The empty bodies from here on let the class stand without a database; callers must accept an
// empty name, nil, zero or false as the answer.
void TORVCompiledExpr::UseDatabase(TORVExprToken* /*Token*/) {}

void TORVCompiledExpr::UnlockDatabase(TORVExprToken* /*Token*/) {}

void TORVCompiledExpr::OpenCatalogForDatabase() {}

void TORVCompiledExpr::CloseCatalogForDatabase() {}

void TORVCompiledExpr::ExpandAllSelectColumns(TORVExprToken* /*Query*/, TORVExprToken* /*TableToken*/,
                                              int32_t& /*Position*/, TORVExprToken* /*Column*/) {}

void TORVCompiledExpr::ExpandAllInsertColumns(TORVExprToken* /*TableToken*/, TORVExprToken* /*Columns*/) {}

void TORVCompiledExpr::BeginReadTokenCatalog(TORVExprToken* /*Token*/) {}

void TORVCompiledExpr::EndReadTokenCatalog(TORVExprToken* /*Token*/) {}

TORVExprToken* TORVCompiledExpr::GetFunctionParamToken(const TORVString& /*FunctionName*/,
                                                       int32_t /*ParamIndex*/) {
  return nullptr;
}

TORVExprToken* TORVCompiledExpr::GetProcedureParamToken(const TORVString& /*ProcedureName*/,
                                                        int32_t /*ParamIndex*/) {
  return nullptr;
}

bool TORVCompiledExpr::ColumnExists(TORVExprToken* /*TableToken*/, TORVExprToken* /*ColumnToken*/) {
  return false;
}

void TORVCompiledExpr::BindReference(TORVExprToken* /*Token*/, TORVTokenType /*ReferenceType*/,
                                     bool /*IncludeTemporary*/) {}

void TORVCompiledExpr::UnbindReference(TORVExprToken* /*Token*/) {}

bool TORVCompiledExpr::TextIndexExists(TORVExprToken* /*Token*/) { return false; }

// Unlike its neighbours this default does change the token, clearing any operator it carried.
void TORVCompiledExpr::CheckForRowColumn(TORVExprToken* Token) { Token->FTokenOperator = toNONE; }

void TORVCompiledExpr::TableFound(TORVExprToken* /*Token*/) {}

void TORVCompiledExpr::ColumnFound(TORVExprToken* /*Token*/) {}

void TORVCompiledExpr::FunctionFound(TORVExprToken* /*Token*/) {}

void TORVCompiledExpr::ProcedureFound(TORVExprToken* /*Token*/) {}

int32_t TORVCompiledExpr::GetRowSize() { return 0; }

int32_t TORVCompiledExpr::GetRowCount() { return 0; }

void TORVCompiledExpr::GetRowTableName(TORVString& Name) { Name.clear(); }

// Puts the token back to a row scan without a name, which BuildTokenPlan takes as having no plan.
// FLastOptimizeType and FPartialLength are left as they were.
void TORVCompiledExpr::SetOptimization(TORVExprToken* Token) {
  Token->FOptimizeType = 0;
  Token->FOptimizeCount = 0;
  Token->FOptimizeCost = 0;
  Token->FOptimizeName.clear();
  Token->FOptimizeHintName.clear();
}

void TORVCompiledExpr::ExpressionChanged() { SetCompiled(false); }

void TORVCompiledExpr::ExpressionCompiled() {}

void TORVCompiledExpr::ExpressionDecompiled() {}

bool TORVCompiledExpr::IsRemoteColumn() { return false; }

TORVString TORVCompiledExpr::Build(TORVExprToken* /*Token*/, bool /*Plan*/, bool /*PlanCosts*/,
                                   bool /*ShowParameterValues*/) {
  return TORVString();
}

void TORVCompiledExpr::Unlock() {}

void TORVCompiledExpr::SetExpression(const TORVString& Value) {
  // Setting the same text again is free: the tree and its bindings stay.
  if (Value == FExpression) return;
  FExpression = Value;
  FExpressionLength = static_cast<int32_t>(FExpression.size());
  ExpressionChanged();
}

void TORVCompiledExpr::SetCompiled(bool Value) {
  // Parse, Validate and the notifications may call back into this method; while one change is
  // under way such calls are ignored, so the tree cannot be cleared beneath them.
  if (FCompiling) return;
  TORVFlagScope Guard(FCompiling);
  if (Value == FCompiled) return;
  Clear();
  if (Value) {
    try {
      FTokens = Parse();
      if (FTokens != nullptr) {
        Validate();
        ExpressionCompiled();
      }
    } catch (...) {
      // The compile's own error is the one to report; Clear frees the tree
      // regardless.
      WhileUnwinding([this] { Clear(); });
      throw;
    }
  } else {
    ExpressionDecompiled();
  }
  // Reached only when nothing failed. After a failed compile FCompiled is still false, so the next
  // call tries again.
  FCompiled = Value;
}

void TORVCompiledExpr::SetupLinkedColumns(TORVExprToken* TargetTableToken) {
  if (!FCompiled) return;
  ForEachConditionToken(FTokens, [TargetTableToken](TORVExprToken* Node) {
    // Linked references are looked at too, so a second call with another target table can turn
    // them back into plain ones.
    if (Node->FTokenType != ttCOLUMNREF && Node->FTokenType != ttLINKEDCOLUMNREF) return;
    // With target table A, a column whose source is B becomes linked and a column of A stays
    // plain. With no source or no target every reference is plain.
    bool Linked = Node->FSourceToken != nullptr && TargetTableToken != nullptr &&
                  Node->FSourceToken != TargetTableToken;
    Node->FTokenType = Linked ? ttLINKEDCOLUMNREF : ttCOLUMNREF;
  });
}

// Frees the bitmaps of the nodes the walk reaches and keeps the tree, so the condition can be
// evaluated anew without a compile.
void TORVCompiledExpr::ResetBitmaps() {
  if (!FCompiled) return;
  ForEachConditionToken(FTokens, [](TORVExprToken* Node) { Node->FreeBitmap(); });
}

TORVString TORVCompiledExpr::GetPlan() { return Build(FTokens, true, FCostOptimization, true); }

// ---------------------------------------------------------------------------
// Normalisation and renaming

void TORVCompiledExpr::Normalize(bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (!FCompiled) return;
  if (FTokens == nullptr) return;
  NormalizeNextToken(FTokens, CaseInsensitiveMatch, NoPartialMatch);
  // RemoveNots may return a different root, so its result must replace FTokens. Only the tree
  // changes; FExpression keeps the text as written.
  FTokens = RemoveNots(FTokens, false);
}

void TORVCompiledExpr::NormalizeNextToken(TORVExprToken* Token, bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (Token == nullptr) return;
  switch (Token->FTokenType) {
    case ttBINARY: {
      const bool LeftColumns = ContainsColumns(Token->GetLeftToken());
      const bool RightColumns = ContainsColumns(Token->GetRightToken());
      // AND, OR and arithmetic are searched on both sides. So is a comparison with columns on both
      // sides or on neither, as it has no column to set against a constant.
      if (!IsComparisonOperator(Token->FTokenOperator) || LeftColumns == RightColumns) {
        NormalizeNextToken(Token->GetLeftToken(), CaseInsensitiveMatch, NoPartialMatch);
        NormalizeNextToken(Token->GetRightToken(), CaseInsensitiveMatch, NoPartialMatch);
        return;
      }
      // Brings the column to the left: 5 > A becomes A < 5. The code below relies on this order.
      if (RightColumns) ReverseBinaryTokenOperator(Token);
      TORVExprToken* Column = Token->GetLeftToken();
      TORVExprToken* Constant = Token->GetRightToken();
      if (Constant == nullptr || Constant->FTokenType != ttCONST || Constant->FDataType != 1 ||
          (Token->FTokenOperator != toEQ && Token->FTokenOperator != toNE))
        return;
      // Set ahead of the wildcard test, so that it also holds for a constant without a wildcard.
      if (CaseInsensitiveMatch) Column->SetIgnoreCase(true);
      // A length that is already set means the wildcard was cut off before, so normalising twice
      // does not shorten the constant again.
      if (Token->FPartialLength != 0 || NoPartialMatch || !EndsWithWildCard(Constant->FTokenConstant, u'*', 0))
        return;
      TORVString Prefix = Constant->FTokenConstant;
      // A = 'Sm*' leaves the prefix Sm, so the partial length becomes 2 and the constant Sm; the
      // plan then reports a match on 2 characters.
      GetEndingWildCardLength(Prefix, u'*', 0);
      if (!Prefix.empty()) {
        Token->FPartialLength = static_cast<int32_t>(Prefix.size());
        Constant->FTokenConstant = Prefix;
        return;
      }
      // Only wildcards: "= '*'" matches every value, so it asks for one; its
      // negation "<> '*'" matches none but NULL, as NOT over "= '*'" would.
      Token->SetLeftToken(nullptr);
      Token->SetRightToken(nullptr);
      Token->FTokenType = ttEXTBINARY;
      Token->FTokenOperator = Token->FTokenOperator == toEQ ? toISNOTNULL : toISNULL;
      // The old constant is reused as the NULL operand, so its type, length and scale are reset
      // along with its text.
      Constant->FTokenConstant = u"NULL";
      Constant->FDataType = 0;
      Constant->FSubType = 0;
      Constant->FLength = 0;
      Constant->FScale = 0;
      Token->AddArgument(Column);
      Token->AddArgument(Constant);
      return;
    }
    case ttEXTBINARY:
      // Only the first argument, the value being tested, gets the flag here; the arguments are
      // then searched like those of a function call.
      if (CaseInsensitiveMatch && Token->GetNumArguments() > 0 && Token->GetArgument(0) != nullptr)
        Token->GetArgument(0)->SetIgnoreCase(true);
      [[fallthrough]];
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t I = 0; I < Token->GetNumArguments(); ++I)
        NormalizeNextToken(Token->GetArgument(I), CaseInsensitiveMatch, NoPartialMatch);
      return;
    case ttUNARY:
      NormalizeNextToken(Token->GetLeftToken(), CaseInsensitiveMatch, NoPartialMatch);
      return;
    // A sub-query falls here and is not entered, so its own conditions stay as they are.
    default:
      return;
  }
}

void TORVCompiledExpr::RenameSymbols(TORVTokenType SymbolType, const TORVString& OldName,
                                     const TORVString& NewName) {
  // The positions to edit come from the tree, so the text must be compiled first.
  SetCompiled(true);
  struct TReplacement {
    int32_t Position;  // 1-based in FExpression
    TORVString OldText;
    TORVString NewText;
  };
  std::vector<TReplacement> Replacements;
  std::vector<TORVExprToken*> Nodes;
  std::vector<TORVExprToken*> Stack;
  if (FTokens != nullptr) Stack.push_back(FTokens);
  // This walk enters the children of every node, sub-queries included, unlike
  // ForEachConditionToken. Nodes keeps them all because their positions may have to move later.
  while (!Stack.empty()) {
    TORVExprToken* Token = Stack.back();
    Stack.pop_back();
    Nodes.push_back(Token);
    if (Token->GetLeftToken() != nullptr) Stack.push_back(Token->GetLeftToken());
    if (Token->GetRightToken() != nullptr) Stack.push_back(Token->GetRightToken());
    for (int32_t I = 0; I < Token->GetNumArguments(); ++I) {
      if (Token->GetArgument(I) != nullptr) Stack.push_back(Token->GetArgument(I));
    }
    if (Token->FTokenType != SymbolType || !SameString(Token->FName, OldName)) continue;
    Token->FName = NewName;
    TReplacement Replacement{Token->FExprPos, OldName, NewName};
    // A token's position is that of its first qualifier, so the qualifiers join both texts: S.Old
    // is looked for and S.New written. The database name is added last, as it stands in front.
    if (!Token->FSourceName.empty()) {
      Replacement.OldText = Token->FSourceName + u"." + Replacement.OldText;
      Replacement.NewText = Token->FSourceName + u"." + Replacement.NewText;
    }
    if (!Token->FDatabaseName.empty()) {
      Replacement.OldText = Token->FDatabaseName + u"." + Replacement.OldText;
      Replacement.NewText = Token->FDatabaseName + u"." + Replacement.NewText;
    }
    // When the name is quoted, the position moves past the opening quote to the name itself.
    // Position is 1-based, hence the - 1.
    if (Replacement.Position >= 1 && static_cast<std::size_t>(Replacement.Position) <= FExpression.size() &&
        FExpression[static_cast<std::size_t>(Replacement.Position) - 1] == u'"')
      ++Replacement.Position;
    Replacements.push_back(std::move(Replacement));
  }
  // Latest position first; a copied node repeats its original's position and
  // is replaced once.
  std::sort(Replacements.begin(), Replacements.end(),
            [](const TReplacement& A, const TReplacement& B) { return A.Position > B.Position; });
  std::size_t Limit = FExpression.size();  // the start of the last replacement made
  for (const TReplacement& Replacement : Replacements) {
    if (Replacement.Position < 1) continue;
    const std::size_t Start = static_cast<std::size_t>(Replacement.Position) - 1;
    // The text must still hold the old name there; anything else (a quoted
    // qualifier, blanks around the point) is left as it is rather than
    // overwritten.
    if (Start + Replacement.OldText.size() > std::min(Limit, FExpression.size())) continue;
    if (!SameString(std::u16string_view(FExpression).substr(Start, Replacement.OldText.size()),
                    Replacement.OldText))
      continue;
    FExpression = ReplaceWord(FExpression, Replacement.OldText, Replacement.Position, Replacement.NewText);
    Limit = Start;
    // Positions after the replaced text move with it, so that the tree
    // keeps pointing at its text for the next rename.
    const int32_t Shift = static_cast<int32_t>(Replacement.NewText.size() - Replacement.OldText.size());
    for (TORVExprToken* Node : Nodes) {
      if (Node->FExprPos > Replacement.Position) Node->FExprPos += Shift;
    }
  }
  // The text was edited in place rather than through SetExpression, so the tree stays compiled and
  // only the length has to be brought up to date.
  FExpressionLength = static_cast<int32_t>(FExpression.size());
}

}  // namespace orv
