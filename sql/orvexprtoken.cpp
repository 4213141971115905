#include "sql/orvexprtoken.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/orvassert.h"
#include "core/orvbitmap.h"
#include "core/orvcontainedvalue.h"
#include "core/orvenv.h"
#include "core/orvnodecache.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"

namespace orv {

namespace {

// Tokens carry no character set of their own; the size that the type model
// derives is not kept, so the Unicode set serves for every token.
constexpr int32_t TokenCharacterSet = 1;
constexpr int32_t ArgumentBlockSize = 8;

// A copied tree's new nodes hold no text yet, and most of a node's texts
// are empty: only a text on either side is copied.
void AssignText(TORVString& To, const TORVString& From) {
  if (!From.empty() || !To.empty()) To = From;
}

// A freshly made node of the class of Source, with Source's fields and
// empty children; it is freed again when it never makes it into a tree.
std::unique_ptr<TORVExprToken> NewCopyOf(const TORVExprToken* Source) {
  std::unique_ptr<TORVExprToken> Result(Source->Create());
  Result->Assign(Source, false);
  return Result;
}

// Calls Visit(Node) for every node of the tree under Token, parents before
// children. A node's children are noted before it is visited, so Visit may
// free the node; it may not change the shape of the tree otherwise.
template <typename TNode, typename F>
void ForEachToken(TNode* Token, F&& Visit) {
  if (Token == nullptr) return;
  std::vector<TNode*> Pending{Token};
  while (!Pending.empty()) {
    TNode* Node = Pending.back();
    Pending.pop_back();
    for (int32_t I = Node->GetNumArguments() - 1; I >= 0; --I) {
      if (TORVExprToken* Arg = Node->GetArgument(I)) Pending.push_back(Arg);
    }
    if (Node->GetRightToken() != nullptr) Pending.push_back(Node->GetRightToken());
    if (Node->GetLeftToken() != nullptr) Pending.push_back(Node->GetLeftToken());
    Visit(Node);
  }
}

void ReplaceLinks(TORVExprToken* Node, TORVExprToken* OldToken, TORVExprToken* NewToken) {
  if (Node->FSourceToken == OldToken) Node->FSourceToken = NewToken;
  if (Node->FTargetToken == OldToken) Node->FTargetToken = NewToken;
}

}  // namespace

TORVExprToken::TORVExprToken() = default;

namespace {

// Enough nodes for the tree of a long statement (an IN list of a thousand
// items, a thousand ANDed comparisons) while a thread holds at most a few
// megabytes of them idle.
using TTokenCache = TORVThreadNodeCache<TORVExprToken, 4096>;

// Under AddressSanitizer every slot block goes to the heap and back, as
// every node does, so that a link to freed slots is still caught however soon its memory would have
// been reused.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UseTokenCache = false;
#else
constexpr bool UseTokenCache = true;
#endif

// The first block of argument slots, which most nodes never outgrow, is
// kept the same way when its node goes: up to this many blocks a thread.
// Every kept block came from new TORVExprToken*[ArgumentBlockSize], so a
// block freed by delete[] instead is freed rightly too.
constexpr std::size_t CachedSlotBlocks = 4096;

thread_local bool SlotCacheGone = false;

struct TSlotCache {
  TSlotCache() { Blocks.reserve(CachedSlotBlocks); }
  ~TSlotCache() {
    SlotCacheGone = true;
    for (TORVExprToken** Block : Blocks) delete[] Block;
  }
  // Never grows past its reserve, so keeping a block allocates nothing.
  std::vector<TORVExprToken**> Blocks;
};

TSlotCache& ThreadSlotCache() {
  thread_local TSlotCache Instance;
  return Instance;
}

// Capacity nil slots.
std::unique_ptr<TORVExprToken*[]> NewSlots(int32_t Capacity) {
  if (UseTokenCache && Capacity == ArgumentBlockSize && !SlotCacheGone) {
    std::vector<TORVExprToken**>& Blocks = ThreadSlotCache().Blocks;
    if (!Blocks.empty()) {
      TORVExprToken** Block = Blocks.back();
      Blocks.pop_back();
      std::fill_n(Block, ArgumentBlockSize, nullptr);
      return std::unique_ptr<TORVExprToken*[]>(Block);
    }
  }
  return std::make_unique<TORVExprToken*[]>(static_cast<std::size_t>(Capacity));
}

// Lets Slots, of Capacity slots, go to the cache or the heap.
void FreeSlots(std::unique_ptr<TORVExprToken*[]>& Slots, int32_t Capacity) noexcept {
  if (UseTokenCache && Slots != nullptr && Capacity == ArgumentBlockSize && !SlotCacheGone) {
    std::vector<TORVExprToken**>& Blocks = ThreadSlotCache().Blocks;
    if (Blocks.size() < CachedSlotBlocks) {
      Blocks.push_back(Slots.release());
      return;
    }
  }
  Slots.reset();
}

}  // namespace

void* TORVExprToken::operator new(std::size_t Size) { return TTokenCache::New(Size); }

void TORVExprToken::operator delete(void* Block, std::size_t Size) noexcept { TTokenCache::Delete(Block, Size); }

TORVExprToken::~TORVExprToken() {
  // The owned value and bitmap go first, as the members' own destruction
  // would let them go: freeing a value may end work (a query's) that still
  // reads this node's slots.
  FBitmapValue.reset();
  FBitmap.reset();
  FSpareBitmap.reset();
  FValue.reset();
  FreeSlots(FArgumentTokens, FArgumentTokensCapacity);
}

TORVExprToken* TORVExprToken::Create() const { return new TORVExprToken(); }

int32_t TORVExprToken::GetMemorySize() {
  int64_t Total = 0;
  ForEachToken(this, [&Total](TORVExprToken* Node) {
    Total += static_cast<int64_t>(sizeof(TORVExprToken));
    for (const TORVString* Text :
         {&Node->FTokenConstant, &Node->FOptimizeName, &Node->FOptimizeHintName, &Node->FDatabaseName,
          &Node->FSourceName, &Node->FName, &Node->FOriginName, &Node->FCorrelationName,
          &Node->FCorrelationDescription}) {
      Total += 2 * static_cast<int64_t>(Text->size());
    }
    Total += 4 * static_cast<int64_t>(Node->GetArgumentTokensCapacity());
    if (auto* Contained = dynamic_cast<TORVContainedValue*>(Node->FValue.get())) {
      Total += Contained->GetMemorySize();
    }
  });
  return Total > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : static_cast<int32_t>(Total);
}

void TORVExprToken::Assign(const TORVExprToken* ExprTokenToAssign, bool CopyReferences) {
  const TORVExprToken& From = *ExprTokenToAssign;
  AssignText(FTokenConstant, From.FTokenConstant);
  FTokenType = From.FTokenType;
  FTokenOperator = From.FTokenOperator;
  FTokenID = From.FTokenID;
  FDataType = From.FDataType;
  FSubType = From.FSubType;
  FLength = From.FLength;
  FScale = From.FScale;
  FCollation = From.FCollation;
  FPartialLength = From.FPartialLength;
  FOptimizeType = From.FOptimizeType;
  FLastOptimizeType = From.FLastOptimizeType;
  FOptimizeCount = From.FOptimizeCount;
  FOptimizeCost = From.FOptimizeCost;
  AssignText(FOptimizeName, From.FOptimizeName);
  AssignText(FOptimizeHintName, From.FOptimizeHintName);
  FOptimizeNumber = From.FOptimizeNumber;
  FOptimizeWhere = From.FOptimizeWhere;
  FOptimizeWhereSource = From.FOptimizeWhereSource;
  FLevel = From.FLevel;
  FParentheses = From.FParentheses;
  FLine = From.FLine;
  FCol = From.FCol;
  FExprPos = From.FExprPos;
  FBreakpoint = From.FBreakpoint;
  AssignText(FDatabaseName, From.FDatabaseName);
  FDatabaseOpen = From.FDatabaseOpen;
  AssignText(FSourceName, From.FSourceName);
  FSourceToken = From.FSourceToken;
  FTargetToken = From.FTargetToken;
  AssignText(FName, From.FName);
  AssignText(FOriginName, From.FOriginName);
  FID = From.FID;
  AssignText(FCorrelationName, From.FCorrelationName);
  AssignText(FCorrelationDescription, From.FCorrelationDescription);
  FPosition = From.FPosition;
  FHidden = From.FHidden;
  FUpperToken = From.FUpperToken;
  FFilterObject = From.FFilterObject;
  SetNumArguments(From.FNumArguments);
  if (CopyReferences) {
    SetLeftToken(From.FLeftToken);
    SetRightToken(From.FRightToken);
    for (int32_t I = 0; I < From.FNumArguments; ++I) SetArgument(I, From.FArgumentTokens[I]);
  } else {
    FLeftToken = nullptr;
    FRightToken = nullptr;
    for (int32_t I = 0; I < From.FNumArguments; ++I) FArgumentTokens[I] = nullptr;
  }
  FAssignedToken = const_cast<TORVExprToken*>(ExprTokenToAssign);
}

bool TORVExprToken::Compare(const TORVExprToken* ExprTokenToCompare, bool IncludeConstant) const {
  const TORVExprToken& Other = *ExprTokenToCompare;
  if (FTokenType != Other.FTokenType || FTokenOperator != Other.FTokenOperator ||
      FTokenID != Other.FTokenID || FDataType != Other.FDataType || FSubType != Other.FSubType ||
      FLength != Other.FLength || FScale != Other.FScale || FCollation != Other.FCollation ||
      FPartialLength != Other.FPartialLength) {
    return false;
  }
  if (!SameString(FDatabaseName, Other.FDatabaseName) || !SameString(FSourceName, Other.FSourceName) ||
      !SameString(FCorrelationName, Other.FCorrelationName) || !SameString(FName, Other.FName)) {
    return false;
  }
  if (IncludeConstant && FTokenType == ttCONST) return SameString(FTokenConstant, Other.FTokenConstant);
  return true;
}

void TORVExprToken::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  int32_t Size = 0;
  AssignDataType(TokenCharacterSet, Value, FDataType, FSubType, FLength, Size, FScale, FCollation);
}

void TORVExprToken::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  int32_t Size = 0;
  AssignSubType(TokenCharacterSet, FDataType, Value, FSubType, FLength, Size, FScale, FCollation);
}

void TORVExprToken::SetLength(int32_t Value) {
  if (Value == FLength) return;
  int32_t Size = 0;
  AssignLength(TokenCharacterSet, FDataType, FSubType, Value, FLength, Size, false);
}

void TORVExprToken::SetScale(int32_t Value) {
  if (Value == FScale) return;
  AssignScale(FDataType, FSubType, Value, FScale);
}

namespace {
void SetFlag(int32_t& Collation, int32_t Bit, bool Value) {
  if (Value) {
    SetLocaleFlag(Collation, Bit);
  } else {
    ClearLocaleFlag(Collation, Bit);
  }
}
}  // namespace

bool TORVExprToken::GetIgnoreCase() const { return GetLocaleFlag(FCollation, CollationCaseInsensitiveBit); }
void TORVExprToken::SetIgnoreCase(bool Value) { SetFlag(FCollation, CollationCaseInsensitiveBit, Value); }
bool TORVExprToken::GetIgnoreAccent() const {
  return GetLocaleFlag(FCollation, CollationAccentInsensitiveBit);
}
void TORVExprToken::SetIgnoreAccent(bool Value) { SetFlag(FCollation, CollationAccentInsensitiveBit, Value); }
bool TORVExprToken::GetIgnoreKana() const { return GetLocaleFlag(FCollation, CollationKanaInsensitiveBit); }
void TORVExprToken::SetIgnoreKana(bool Value) { SetFlag(FCollation, CollationKanaInsensitiveBit, Value); }
bool TORVExprToken::GetIgnoreWidth() const { return GetLocaleFlag(FCollation, CollationWidthInsensitiveBit); }
void TORVExprToken::SetIgnoreWidth(bool Value) { SetFlag(FCollation, CollationWidthInsensitiveBit, Value); }

bool TORVExprToken::GetNullConstant() const {
  return FTokenType == ttCONST && FDataType != dtCharacter && SameString(FTokenConstant, u"NULL");
}

void TORVExprToken::SetNumArguments(int32_t Value) {
  // Slots are laid out by the parser and the tree routines, never by input:
  // a bad count or index is a broken internal contract.
  if (Value < 0) throw std::out_of_range("negative argument count");
  if (Value == FNumArguments) return;
  SetArgumentTokensCapacity(Value);
  // Slots beyond the count are kept nil, so that a later count increase
  // never exposes a stale child.
  for (int32_t I = Value; I < FNumArguments; ++I) FArgumentTokens[I] = nullptr;
  FNumArguments = Value;
}

void TORVExprToken::SetArgumentTokensCapacity(int32_t Value) {
  if (Value <= FArgumentTokensCapacity) return;
  int32_t NewCapacity = BlockOffset(Value, ArgumentBlockSize);
  auto Slots = NewSlots(NewCapacity);
  std::copy_n(FArgumentTokens.get(), FArgumentTokensCapacity, Slots.get());
  FreeSlots(FArgumentTokens, FArgumentTokensCapacity);
  FArgumentTokens = std::move(Slots);
  FArgumentTokensCapacity = NewCapacity;
}

void TORVExprToken::CheckArgumentIndex(int32_t Index) const {
  if (Index < 0 || Index >= FNumArguments) ThrowArgumentIndex();
}

void TORVExprToken::ThrowArgumentIndex() {
  // A broken internal contract, as in SetNumArguments.
  throw std::out_of_range("argument slot out of range");
}

void TORVExprToken::AddArgument(TORVExprToken* Value) { InsertArgument(FNumArguments, Value); }

void TORVExprToken::InsertArgument(int32_t InsertPos, TORVExprToken* Value) {
  // A broken internal contract, as in SetNumArguments.
  if (InsertPos < 0 || InsertPos > FNumArguments) throw std::out_of_range("argument slot out of range");
  // A full list past a block doubles: one that grows an argument at a time
  // (the conditions a clause gathers, a long IN list) would otherwise copy
  // and clear its slots at every block, quadratic in its length.
  const bool Double = FNumArguments == FArgumentTokensCapacity && FArgumentTokensCapacity >= ArgumentBlockSize &&
                      FArgumentTokensCapacity <= INT32_MAX / 2;
  SetArgumentTokensCapacity(Double ? FArgumentTokensCapacity * 2 : FNumArguments + 1);
  for (int32_t I = FNumArguments; I > InsertPos; --I) FArgumentTokens[I] = FArgumentTokens[I - 1];
  FArgumentTokens[InsertPos] = Value;
  ++FNumArguments;
  if (Value != nullptr) Value->FUpperToken = this;
}

void TORVExprToken::DeleteArgument(int32_t DeletePos) {
  CheckArgumentIndex(DeletePos);
  for (int32_t I = DeletePos; I < FNumArguments - 1; ++I) FArgumentTokens[I] = FArgumentTokens[I + 1];
  --FNumArguments;
  FArgumentTokens[FNumArguments] = nullptr;
}

void TORVExprToken::SetArgument(int32_t SetPos, TORVExprToken* Value) {
  CheckArgumentIndex(SetPos);
  FArgumentTokens[SetPos] = Value;
  if (Value != nullptr) Value->FUpperToken = this;
}

void TORVExprToken::CheckInvariants() const {
  std::unordered_set<const TORVExprToken*> Seen;
  std::vector<const TORVExprToken*> Pending{this};
  while (!Pending.empty()) {
    const TORVExprToken* Node = Pending.back();
    Pending.pop_back();
    ORV_ASSERT(Seen.insert(Node).second);
    ORV_ASSERT(Node->FNumArguments >= 0 && Node->FNumArguments <= Node->FArgumentTokensCapacity);
    for (int32_t I = Node->FNumArguments; I < Node->FArgumentTokensCapacity; ++I)
      ORV_ASSERT(Node->FArgumentTokens[static_cast<size_t>(I)] == nullptr);
    auto Child = [&](const TORVExprToken* Token) {
      if (Token == nullptr) return;
      ORV_ASSERT(Token->FUpperToken == Node);
      Pending.push_back(Token);
    };
    Child(Node->FLeftToken);
    Child(Node->FRightToken);
    for (int32_t I = 0; I < Node->FNumArguments; ++I) Child(Node->FArgumentTokens[static_cast<size_t>(I)]);
  }
}

void TORVExprToken::SetLeftToken(TORVExprToken* Value) {
  FLeftToken = Value;
  if (Value != nullptr) Value->FUpperToken = this;
}

void TORVExprToken::SetRightToken(TORVExprToken* Value) {
  FRightToken = Value;
  if (Value != nullptr) Value->FUpperToken = this;
}

void TORVExprToken::AssignType(const TORVExprToken* ExprTokenToAssign) {
  FDataType = ExprTokenToAssign->FDataType;
  FSubType = ExprTokenToAssign->FSubType;
  FLength = ExprTokenToAssign->FLength;
  FScale = ExprTokenToAssign->FScale;
  FCollation = ExprTokenToAssign->FCollation;
  if (FTokenType == ttDYNPARAM && (FDataType == dtCharacter || FDataType == dtBytes) && FSubType == 0) {
    FLength = 0;
  }
}

void TORVExprToken::AdjustCharType() {
  if (FDataType == dtCharacter && FSubType != 0) FSubType = 0;
}

void TORVExprToken::AssignPos(const TORVExprToken* ExprTokenToAssign) {
  FLine = ExprTokenToAssign->FLine;
  FCol = ExprTokenToAssign->FCol;
  FExprPos = ExprTokenToAssign->FExprPos;
}

void TORVExprToken::FreeBitmap() {
  if (FBitmap == nullptr) return;
  std::unique_ptr<TORVSparseBitmap> Freed = std::move(FBitmap);
  // Only a set of a new one's shape can pass for new once emptied; its
  // stored objects are references, which emptying drops.
  if (!Freed->GetMinimal() || Freed->GetOwnsObjects() || Freed->GetRootNode().GetLevel() != 0) return;
  Freed->ClearBits();
  Freed->SetBitCount(0);
  FSpareBitmap = std::move(Freed);
}

bool TORVExprToken::CheckBitmap() {
  if (FBitmap) return false;
  FBitmap = FSpareBitmap != nullptr ? std::move(FSpareBitmap) : std::make_unique<TORVSparseBitmap>();
  return true;
}

TORVExprToken* CopyTokens(const TORVExprToken* Token) {
  if (Token == nullptr) return nullptr;
  TORVExprToken* Result = CopyNextToken(Token);
  ResetSourceTokenForTokens(Result);
  return Result;
}

TORVExprToken* CopyNextToken(const TORVExprToken* Token) {
  TORVExprToken* Root = NewCopyOf(Token).release();
  try {
    // A join's seek copies a condition of a few nodes at every execution:
    // the pending pairs fit in place until a wide or deep tree spills them
    // to the heap.
    using TPair = std::pair<const TORVExprToken*, TORVExprToken*>;
    constexpr size_t InPlace = 16;
    TPair Near[InPlace];
    std::vector<TPair> Far;
    size_t Count = 0;
    auto Push = [&](const TORVExprToken* Source, TORVExprToken* Copy) {
      if (Count < InPlace)
        Near[Count] = {Source, Copy};
      else
        Far.emplace_back(Source, Copy);
      ++Count;
    };
    auto Pop = [&]() -> TPair {
      --Count;
      if (Count < InPlace) return Near[Count];
      TPair Top = Far.back();
      Far.pop_back();
      return Top;
    };
    Push(Token, Root);
    while (Count > 0) {
      auto [Source, Copy] = Pop();
      if (const TORVExprToken* Left = Source->GetLeftToken()) {
        TORVExprToken* Child = NewCopyOf(Left).release();
        Copy->SetLeftToken(Child);
        Push(Left, Child);
      }
      if (const TORVExprToken* Right = Source->GetRightToken()) {
        TORVExprToken* Child = NewCopyOf(Right).release();
        Copy->SetRightToken(Child);
        Push(Right, Child);
      }
      for (int32_t I = 0; I < Source->GetNumArguments(); ++I) {
        if (const TORVExprToken* Arg = Source->GetArgument(I)) {
          TORVExprToken* Child = NewCopyOf(Arg).release();
          Copy->SetArgument(I, Child);
          Push(Arg, Child);
        }
      }
    }
  } catch (...) {
    FreeTokens(Root);
    throw;
  }
  return Root;
}

void ResetSourceTokenForTokens(TORVExprToken* Token) {
  if (Token == nullptr) return;
  // A select column or table reference S of a query Q inside this tree was
  // copied from S.FAssignedToken; links made from within Q to that original
  // must now reach S. Queries above the tree's root belong to the source
  // tree and are never touched, so the source stays as it was.
  //
  // First pass: for every query, the (original, copy) pairs of the select
  // columns and table references whose nearest enclosing query it is.
  std::unordered_map<TORVExprToken*, std::vector<std::pair<TORVExprToken*, TORVExprToken*>>> PairsOfQuery;
  {
    std::vector<std::pair<TORVExprToken*, TORVExprToken*>> Pending{{Token, nullptr}};
    while (!Pending.empty()) {
      auto [Node, Query] = Pending.back();
      Pending.pop_back();
      if ((Node->FTokenType == ttSELECTCOLUMN || Node->FTokenType == ttTABLEREF) && Query != nullptr &&
          Node->FAssignedToken != nullptr) {
        PairsOfQuery[Query].emplace_back(Node->FAssignedToken, Node);
      }
      TORVExprToken* ChildQuery = Node->FTokenType == ttQUERY ? Node : Query;
      if (Node->GetLeftToken() != nullptr) Pending.emplace_back(Node->GetLeftToken(), ChildQuery);
      if (Node->GetRightToken() != nullptr) Pending.emplace_back(Node->GetRightToken(), ChildQuery);
      for (int32_t I = 0; I < Node->GetNumArguments(); ++I) {
        if (TORVExprToken* Arg = Node->GetArgument(I)) Pending.emplace_back(Arg, ChildQuery);
      }
    }
  }
  if (PairsOfQuery.empty()) return;

  // Second pass: walk the tree with the pairs of every query around the
  // current node in force; the innermost query wins for the same original.
  struct TSaved {
    TORVExprToken* Original;
    TORVExprToken* Previous;  // nil: there was no entry
  };
  struct TStep {
    TORVExprToken* Node;
    bool Leaving;
    std::vector<TSaved> Saved;
  };
  std::unordered_map<TORVExprToken*, TORVExprToken*> Active;
  std::vector<TStep> Pending;
  Pending.push_back({Token, false, {}});
  while (!Pending.empty()) {
    TStep Step = std::move(Pending.back());
    Pending.pop_back();
    if (Step.Leaving) {
      for (auto It = Step.Saved.rbegin(); It != Step.Saved.rend(); ++It) {
        if (It->Previous == nullptr) {
          Active.erase(It->Original);
        } else {
          Active[It->Original] = It->Previous;
        }
      }
      continue;
    }
    TORVExprToken* Node = Step.Node;
    auto Found = Node->FTokenType == ttQUERY ? PairsOfQuery.find(Node) : PairsOfQuery.end();
    if (Found != PairsOfQuery.end()) {
      TStep Leave{Node, true, {}};
      for (auto& [Original, Copy] : Found->second) {
        auto Existing = Active.find(Original);
        Leave.Saved.push_back({Original, Existing == Active.end() ? nullptr : Existing->second});
        Active[Original] = Copy;
      }
      Pending.push_back(std::move(Leave));
    }
    if (!Active.empty()) {
      if (Node->FSourceToken != nullptr) {
        auto Link = Active.find(Node->FSourceToken);
        if (Link != Active.end()) Node->FSourceToken = Link->second;
      }
      if (Node->FTargetToken != nullptr) {
        auto Link = Active.find(Node->FTargetToken);
        if (Link != Active.end()) Node->FTargetToken = Link->second;
      }
    }
    for (int32_t I = Node->GetNumArguments() - 1; I >= 0; --I) {
      if (TORVExprToken* Arg = Node->GetArgument(I)) Pending.push_back({Arg, false, {}});
    }
    if (Node->GetRightToken() != nullptr) Pending.push_back({Node->GetRightToken(), false, {}});
    if (Node->GetLeftToken() != nullptr) Pending.push_back({Node->GetLeftToken(), false, {}});
  }
}

void ResetSourceTokenForNextToken(TORVExprToken* Token, TORVExprToken* OldToken, TORVExprToken* NewToken) {
  if (OldToken == nullptr || NewToken == nullptr) {
    ResetSourceTokenForTokens(Token);
    return;
  }
  ForEachToken(Token, [OldToken, NewToken](TORVExprToken* Node) { ReplaceLinks(Node, OldToken, NewToken); });
}

bool CompareTokens(const TORVExprToken* Token1, const TORVExprToken* Token2) {
  if (Token1 == nullptr || Token2 == nullptr) return Token1 == Token2;
  return CompareNextToken(Token1, Token2);
}

bool CompareNextToken(const TORVExprToken* Token1, const TORVExprToken* Token2) {
  std::vector<std::pair<const TORVExprToken*, const TORVExprToken*>> Pending{{Token1, Token2}};
  auto Pair = [&Pending](const TORVExprToken* A, const TORVExprToken* B) {
    if (A == nullptr || B == nullptr) return A == B;
    Pending.emplace_back(A, B);
    return true;
  };
  while (!Pending.empty()) {
    auto [A, B] = Pending.back();
    Pending.pop_back();
    if (!Pair(A->GetLeftToken(), B->GetLeftToken())) return false;
    if (!Pair(A->GetRightToken(), B->GetRightToken())) return false;
    if (A->GetNumArguments() != B->GetNumArguments()) return false;
    for (int32_t I = 0; I < A->GetNumArguments(); ++I) {
      if (!Pair(A->GetArgument(I), B->GetArgument(I))) return false;
    }
    if (!A->Compare(B, true)) return false;
  }
  return true;
}

void FreeTokens(TORVExprToken*& Token) {
  if (Token != nullptr) FreeNextToken(Token);
}

void FreeNextToken(TORVExprToken*& Token) {
  TORVExprToken* Root = Token;
  Token = nullptr;
  ForEachToken(Root, [](TORVExprToken* Node) { delete Node; });
}

int32_t CountTokens(const TORVExprToken* Token) {
  int32_t Count = 0;
  ForEachToken(Token, [&Count](const TORVExprToken*) { ++Count; });
  return Count;
}

}  // namespace orv
