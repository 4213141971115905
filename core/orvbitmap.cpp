#include "core/orvbitmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "base/orverror.h"
#include "core/orvliteral.h"
#include "core/orvnodecache.h"
#include "core/orvstream.h"
#include "base/orvutf8.h"

namespace orv {

namespace {

constexpr uint32_t AllOnes = 0xFFFFFFFFu;
constexpr int64_t MaxInt32 = std::numeric_limits<int32_t>::max();

// Bits 0 .. Count - 1 of a word (Count 1 .. 32).
constexpr uint32_t LowMask(int32_t Count) { return Count >= 32 ? AllOnes : ((1u << Count) - 1u); }


[[noreturn]] void CorruptBitmapError(const TORVString& Detail) {
  RaiseError(ORV_CORRUPT_ERROR, {u"bitmap", u"stream", Detail});
}

// The words of a sparse bitmap's node map. A set's point lookups empty,
// copy and test node maps several times per execution: at this size the
// whole-map operations run as a few fixed-size moves instead of a loop
// or a library call sized at run time.
constexpr int32_t NodeWords = TORVBitmap::NodeMapWords;

// Bit counts by halving sums in registers: the build targets processors
// without a bit-count instruction, where std::popcount is a library call
// per word. Four words share the last steps of a node map's count.
constexpr uint64_t Odd1 = 0x5555555555555555ULL;
constexpr uint64_t Odd2 = 0x3333333333333333ULL;
constexpr uint64_t Odd4 = 0x0F0F0F0F0F0F0F0FULL;
constexpr uint64_t Odd8 = 0x00FF00FF00FF00FFULL;

// The count of each nibble of Word (0 .. 4).
constexpr uint64_t NibbleCounts(uint64_t Word) {
  Word -= (Word >> 1) & Odd1;
  return (Word & Odd2) + ((Word >> 2) & Odd2);
}

constexpr int32_t WordBits(uint64_t Word) {
  Word = NibbleCounts(Word);
  Word = (Word + (Word >> 4)) & Odd4;
  return static_cast<int32_t>((Word * 0x0101010101010101ULL) >> 56);
}

// 256 bits: sums of two words' nibbles stay below 16, of four words'
// bytes below 64, and the total (up to 256) is summed in 16-bit lanes.
constexpr int32_t NodeBits(const std::array<uint64_t, 4>& Pairs) {
  const uint64_t Low = NibbleCounts(Pairs[0]) + NibbleCounts(Pairs[1]);
  const uint64_t High = NibbleCounts(Pairs[2]) + NibbleCounts(Pairs[3]);
  uint64_t Bytes = (Low & Odd4) + ((Low >> 4) & Odd4) + (High & Odd4) + ((High >> 4) & Odd4);
  Bytes = (Bytes & Odd8) + ((Bytes >> 8) & Odd8);
  return static_cast<int32_t>((Bytes * 0x0001000100010001ULL) >> 48);
}

static_assert(WordBits(0) == 0 && WordBits(~0ULL) == 64 && WordBits(0x8000000000000001ULL) == 2);
static_assert(NodeBits({~0ULL, ~0ULL, ~0ULL, ~0ULL}) == 256 && NodeBits({1, 0, 0, 1ULL << 63}) == 2);

int32_t ReadCount(TORVStream& Stream) {
  int32_t Value = 0;
  if (Stream.ReadInteger(Value) != 4) CorruptBitmapError(u"unexpected end of stream");
  return Value;
}

}  // namespace

// ---------------------------------------------------------------------------
// TORVBitmap

void TORVBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FBitCount) return;
  FBitCount = Value;
  FWordCount = static_cast<int32_t>((static_cast<int64_t>(Value) + 31) / 32);
  FBitmap.resize(static_cast<size_t>(BlockOffset(FWordCount, 8)), 0u);
  // Words beyond the ones in use may still hold bits of a larger former
  // count; they must read as 0 when the count grows again.
  std::fill(FBitmap.begin() + FWordCount, FBitmap.end(), 0u);
  ClearEdgeBits();
}

void TORVBitmap::ClearEdgeBits() {
  const int32_t EdgeBits = FBitCount % 32;
  if (EdgeBits != 0) FBitmap[static_cast<size_t>(FWordCount - 1)] &= LowMask(EdgeBits);
}

int32_t TORVBitmap::TotalBitsSet() const {
  if (FWordCount == NodeWords) {
    const std::array<uint64_t, 4> Pairs = NodeMapPairs(FBitmap.begin());
    return NodeBits(Pairs);
  }
  int32_t Result = 0;
  for (int32_t I = 0; I < FWordCount; ++I) {
    const uint32_t Word = FBitmap[static_cast<size_t>(I)];
    if (Word == 0) continue;
    Result += Word == AllOnes ? 32 : WordBits(Word);
  }
  return Result;
}

bool TORVBitmap::EmptyWords() const {
  for (int32_t I = 0; I < FWordCount; ++I) {
    if (FBitmap[static_cast<size_t>(I)] != 0) return false;
  }
  return true;
}

bool TORVBitmap::NextBit(int32_t& Value, uint32_t Flip) const {
  const int64_t Start = std::max<int64_t>(static_cast<int64_t>(Value) + 1, 1);
  if (Start > FBitCount) return false;
  int32_t WordIndex = static_cast<int32_t>((Start - 1) / 32);
  uint32_t Word = (FBitmap[static_cast<size_t>(WordIndex)] ^ Flip) & (AllOnes << ((Start - 1) % 32));
  while (true) {
    if (Word != 0) {
      // Bits above BitCount are always 0, so only a clear bit can lie past
      // the end.
      const int64_t Found = static_cast<int64_t>(WordIndex) * 32 + std::countr_zero(Word) + 1;
      if (Found > FBitCount) return false;
      Value = static_cast<int32_t>(Found);
      return true;
    }
    if (++WordIndex >= FWordCount) return false;
    Word = FBitmap[static_cast<size_t>(WordIndex)] ^ Flip;
  }
}

bool TORVBitmap::PriorBit(int32_t& Value, uint32_t Flip) const {
  const int64_t Start = std::min<int64_t>(static_cast<int64_t>(Value) - 1, FBitCount);
  if (Start <= 0) return false;
  int32_t WordIndex = static_cast<int32_t>((Start - 1) / 32);
  uint32_t Word = (FBitmap[static_cast<size_t>(WordIndex)] ^ Flip) & LowMask(static_cast<int32_t>((Start - 1) % 32) + 1);
  while (true) {
    if (Word != 0) {
      Value = WordIndex * 32 + (31 - std::countl_zero(Word)) + 1;
      return true;
    }
    if (--WordIndex < 0) return false;
    Word = FBitmap[static_cast<size_t>(WordIndex)] ^ Flip;
  }
}

bool TORVBitmap::NextBitSet(int32_t& Value) const { return NextBit(Value, 0u); }
bool TORVBitmap::NextBitClear(int32_t& Value) const { return NextBit(Value, AllOnes); }
bool TORVBitmap::PriorBitSet(int32_t& Value) const { return PriorBit(Value, 0u); }
bool TORVBitmap::PriorBitClear(int32_t& Value) const { return PriorBit(Value, AllOnes); }

bool TORVBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  bool Counted = false;
  while (ResultValue < MaxBits) {
    const int64_t Next = static_cast<int64_t>(Value) + 1;
    if (Next < 1 || Next > FBitCount) break;
    const int32_t Bit = static_cast<int32_t>((Next - 1) % 32);
    const uint32_t Word = FBitmap[static_cast<size_t>((Next - 1) / 32)] >> Bit;
    // Bits above BitCount are 0, so the run never passes the end.
    const int32_t Run = std::countr_one(Word);
    if (Run == 0) break;
    const int32_t Take = static_cast<int32_t>(std::min<int64_t>(Run, static_cast<int64_t>(MaxBits) - ResultValue));
    Value += Take;
    ResultValue += Take;
    Counted = true;
    if (Run < 32 - Bit) break;
  }
  return Counted;
}

bool TORVBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const {
  bool Counted = false;
  while (ResultValue < MaxBits) {
    const int64_t Prior = static_cast<int64_t>(Value) - 1;
    if (Prior < 1 || Prior > FBitCount) break;
    const int32_t Bit = static_cast<int32_t>((Prior - 1) % 32);
    const uint32_t Word = FBitmap[static_cast<size_t>((Prior - 1) / 32)] << (31 - Bit);
    const int32_t Run = std::countl_one(Word);
    if (Run == 0) break;
    const int32_t Take = static_cast<int32_t>(std::min<int64_t>(Run, static_cast<int64_t>(MaxBits) - ResultValue));
    Value -= Take;
    ResultValue += Take;
    Counted = true;
    if (Run < Bit + 1) break;
  }
  return Counted;
}

void TORVBitmap::AndBits(const TORVBitmap& Source) {
  for (int32_t I = 0; I < FWordCount; ++I) FBitmap[static_cast<size_t>(I)] &= SourceWord(Source, I);
  ClearEdgeBits();
}

void TORVBitmap::OrBits(const TORVBitmap& Source) {
  for (int32_t I = 0; I < FWordCount; ++I) FBitmap[static_cast<size_t>(I)] |= SourceWord(Source, I);
  ClearEdgeBits();
}

void TORVBitmap::XorBits(const TORVBitmap& Source) {
  for (int32_t I = 0; I < FWordCount; ++I) FBitmap[static_cast<size_t>(I)] ^= SourceWord(Source, I);
  ClearEdgeBits();
}

void TORVBitmap::NotBits() {
  for (int32_t I = 0; I < FWordCount; ++I) FBitmap[static_cast<size_t>(I)] = ~FBitmap[static_cast<size_t>(I)];
  ClearEdgeBits();
}

void TORVBitmap::ClearBits() {
  if (FWordCount == NodeWords) {
    std::memset(FBitmap.begin(), 0, NodeWords * sizeof(uint32_t));
    return;
  }
  std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, 0u);
}

void TORVBitmap::SetBits() {
  std::fill(FBitmap.begin(), FBitmap.begin() + FWordCount, AllOnes);
  ClearEdgeBits();
}

void TORVBitmap::Assign(const TORVBitmap& Source) {
  if (&Source == this) return;
  SetBitCount(Source.FBitCount);
  if (FWordCount == NodeWords) {
    std::memcpy(FBitmap.begin(), Source.FBitmap.begin(), NodeWords * sizeof(uint32_t));
    return;
  }
  std::copy(Source.FBitmap.begin(), Source.FBitmap.begin() + FWordCount, FBitmap.begin());
}

void TORVBitmap::Save(TORVStream& Stream) const {
  Stream.WriteInteger(FBitCount);
  Stream.WriteInteger(FWordCount);
  TORVBytes Bytes(static_cast<size_t>(FWordCount) * 4);
  for (size_t I = 0; I < static_cast<size_t>(FWordCount); ++I) {
    const uint32_t Word = FBitmap[I];
    for (size_t K = 0; K < 4; ++K) Bytes[I * 4 + K] = static_cast<uint8_t>(Word >> (8 * K));
  }
  if (!Bytes.empty()) Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void TORVBitmap::Load(TORVStream& Stream) {
  const int32_t BitCount = ReadCount(Stream);
  if (BitCount < 0) CorruptBitmapError(u"bit count " + IntToString(BitCount));
  const int32_t WordCount = ReadCount(Stream);
  if (WordCount != (static_cast<int64_t>(BitCount) + 31) / 32) {
    CorruptBitmapError(u"word count " + IntToString(WordCount) + u" for " + IntToString(BitCount) + u" bits");
  }
  const int64_t ByteCount = static_cast<int64_t>(WordCount) * 4;
  if (Stream.GetSize() - Stream.GetPosition() < ByteCount) CorruptBitmapError(u"unexpected end of stream");
  TORVBytes Bytes(static_cast<size_t>(ByteCount));
  if (ByteCount > 0 && Stream.Read(Bytes.data(), static_cast<int32_t>(ByteCount)) != ByteCount) {
    CorruptBitmapError(u"unexpected end of stream");
  }
  SetBitCount(BitCount);
  for (size_t I = 0; I < static_cast<size_t>(WordCount); ++I) {
    uint32_t Word = 0;
    for (size_t K = 0; K < 4; ++K) Word |= static_cast<uint32_t>(Bytes[I * 4 + K]) << (8 * K);
    FBitmap[I] = Word;
  }
  // Bits above the count would break every whole-word operation.
  ClearEdgeBits();
}

// ---------------------------------------------------------------------------
// TORVSparseBitmapNode

namespace {

// Calls Visit with each number whose bit is set in Bits (bit I of word W
// is number W * 64 + I), in ascending order; Bits is a copy, so Visit may
// change the words it came from.
template <typename TVisit>
void ForEachChildBit(std::array<uint64_t, 5> Bits, TVisit Visit) {
  for (size_t Word = 0; Word < Bits.size(); ++Word)
    for (uint64_t Rest = Bits[Word]; Rest != 0; Rest &= Rest - 1)
      Visit(static_cast<int32_t>(Word * 64 + static_cast<size_t>(std::countr_zero(Rest))));
}

// Calls Visit with each number that either of two node maps holds, in
// ascending order; Visit may change anything but the maps.
template <typename TVisit>
void ForEachMember(const TORVBitmap& Map, const TORVBitmap& Other, TVisit Visit) {
  const uint32_t* Words = Map.GetWords();
  const uint32_t* OtherWords = Other.GetWords();
  for (int32_t Word = 0; Word < NodeWords; ++Word)
    for (uint32_t Rest = Words[Word] | OtherWords[Word]; Rest != 0; Rest &= Rest - 1)
      Visit(Word * 32 + std::countr_zero(Rest) + 1);
}

constexpr int32_t NoChildBit = -1;
constexpr int32_t ManyChildBits = -2;

// The one number whose bit is set in Bits; NoChildBit when none is,
// ManyChildBits when several are.
int32_t OnlyChildBit(const std::array<uint64_t, 5>& Bits) {
  int32_t Found = NoChildBit;
  for (size_t Word = 0; Word < Bits.size(); ++Word) {
    const uint64_t Rest = Bits[Word];
    if (Rest == 0) continue;
    if (Found >= 0 || (Rest & (Rest - 1)) != 0) return ManyChildBits;
    Found = static_cast<int32_t>(Word * 64 + static_cast<size_t>(std::countr_zero(Rest)));
  }
  return Found;
}

// Whether Bits holds no number other than Child.
bool NoChildBesides(const std::array<uint64_t, 5>& Bits, int32_t Child) {
  uint64_t Others = 0;
  for (size_t Word = 0; Word < Bits.size(); ++Word)
    Others |= Word == static_cast<size_t>(Child) / 64 ? Bits[Word] & ~(uint64_t{1} << (Child % 64)) : Bits[Word];
  return Others == 0;
}

}  // namespace

// Every filter build makes and drops a few nodes per bitmap.
using TNodeCache = TORVThreadNodeCache<TORVSparseBitmapNode, 1024>;

void* TORVSparseBitmapNode::operator new(std::size_t Size) { return TNodeCache::New(Size); }

void TORVSparseBitmapNode::operator delete(void* Block, std::size_t Size) noexcept { TNodeCache::Delete(Block, Size); }

TORVSparseBitmapNode::TORVSparseBitmapNode(int32_t Level, TORVSparseBitmapNode* UpperNode, bool Minimal,
                                           bool OwnsObjects)
    : FLevel(Level),
      FBitmap(TORVBitmap::TNodeMap{}),
      FUpperNode(UpperNode),
      FMinimal(Minimal),
      FOwnsObjects(OwnsObjects) {}

TORVSparseBitmapNode::~TORVSparseBitmapNode() {
  FreeObjects();
  // Most nodes freed are the empty roots of sets a cursor made and drops:
  // one look at the child words instead of a visit of each.
  if ((FChildren[0] | FChildren[1] | FChildren[2] | FChildren[3] | FChildren[4]) != 0)
    ForEachChildBit(FChildren, [this](int32_t Child) { delete FNodes[static_cast<size_t>(Child)]; });
  delete FSpare;
}

void TORVSparseBitmapNode::CheckInvariants() const {
  ORV_ASSERT(FLevel >= 0 && FLevel <= 3);
  ORV_ASSERT(FBitmap.GetBitCount() == 256);
  if (FLevel == 3) {
    ORV_ASSERT(FNodes.empty());
    for (int32_t I = 0; I < NumObjects(); ++I)
      ORV_ASSERT(FObjects[static_cast<size_t>(I)] == nullptr || FBitmap.BitSet(I));
    return;
  }
  for (TORVBaseObject* Object : FObjects) ORV_ASSERT(Object == nullptr);
  if (FSpare != nullptr) {
    ORV_ASSERT(FMinimal);
    ORV_ASSERT(FSpare->FLevel == FLevel + 1 && FSpare->FUpperNode == this);
    ORV_ASSERT(FSpare->FMinimal == FMinimal && FSpare->FOwnsObjects == FOwnsObjects);
    ORV_ASSERT(FSpare->Empty());
    for (int32_t I = 0; I < FSpare->NumNodes(); ++I) ORV_ASSERT(FSpare->GetNode(I) == nullptr);
    FSpare->CheckInvariants();
  }
  for (int32_t I = 0; I < 5 * 64; ++I)
    ORV_ASSERT(((FChildren[static_cast<size_t>(I) / 64] >> (I % 64)) & 1u) == (GetNode(I) != nullptr ? 1u : 0u));
  for (int32_t I = 0; I <= std::max(NumNodes(), FBitmap.GetBitCount()); ++I) {
    const TORVSparseBitmapNode* Child = GetNode(I);
    if (Child == nullptr) {
      ORV_ASSERT(!FBitmap.BitSet(I));
      continue;
    }
    ORV_ASSERT(I >= 1 && I <= MaxChild());
    ORV_ASSERT(Child->FLevel == FLevel + 1 && Child->FUpperNode == this);
    ORV_ASSERT(Child->FMinimal == FMinimal && Child->FOwnsObjects == FOwnsObjects);
    ORV_ASSERT(FBitmap.BitSet(I) == !Child->Empty());
    ORV_ASSERT(!FMinimal || !Child->Empty());
    Child->CheckInvariants();
  }
}

TORVSparseBitmapNode* TORVSparseBitmapNode::MakeNode(int32_t Index) {
  if (Index >= NumNodes()) FNodes.resize(static_cast<size_t>(BlockOffset(Index + 1, 32)));
  TORVSparseBitmapNode*& Node = FNodes[static_cast<size_t>(Index)];
  if (Node == nullptr) {
    if (FSpare != nullptr) {
      Node = FSpare;
      FSpare = nullptr;
    } else {
      Node = new TORVSparseBitmapNode(FLevel + 1, this, FMinimal, FOwnsObjects);
    }
    FChildren[static_cast<size_t>(Index) / 64] |= uint64_t{1} << (Index % 64);
  }
  return Node;
}

void TORVSparseBitmapNode::FreeNode(int32_t Index) {
  FBitmap.ClearBit(Index);
  if (Index >= NumNodes()) return;
  TORVSparseBitmapNode*& Node = FNodes[static_cast<size_t>(Index)];
  if (Node == nullptr) return;
  if (FMinimal) {
    TORVSparseBitmapNode* Freed = Node;
    Node = nullptr;
    FChildren[static_cast<size_t>(Index) / 64] &= ~(uint64_t{1} << (Index % 64));
    if (FSpare == nullptr) {
      // Emptying frees the stored objects as deleting would, and leaves
      // the child's own path as its spare.
      Freed->ClearBits();
      FSpare = Freed;
    } else {
      delete Freed;
    }
  } else {
    Node->ClearBits();
  }
}

void TORVSparseBitmapNode::PutObject(int32_t Index, TORVBaseObject* Value, bool FreeStoredObject) {
  if (Index >= NumObjects()) {
    if (Value == nullptr) return;
    FObjects.resize(static_cast<size_t>(BlockOffset(Index + 1, 32)), nullptr);
  }
  TORVBaseObject*& Slot = FObjects[static_cast<size_t>(Index)];
  // Storing the object that is already there must not free it.
  if (Slot != nullptr && Slot != Value && FOwnsObjects && FreeStoredObject) delete Slot;
  Slot = Value;
}

void TORVSparseBitmapNode::DropObject(int32_t Index, bool FreeStoredObject) {
  if (Index >= NumObjects()) return;
  TORVBaseObject*& Slot = FObjects[static_cast<size_t>(Index)];
  TORVBaseObject* Object = Slot;
  Slot = nullptr;
  if (Object != nullptr && FOwnsObjects && FreeStoredObject) delete Object;
}

void TORVSparseBitmapNode::DropClearedObjects() {
  for (int32_t I = 1; I < NumObjects(); ++I) {
    if (FObjects[static_cast<size_t>(I)] != nullptr && !FBitmap.BitSet(I)) DropObject(I, true);
  }
}

void TORVSparseBitmapNode::FreeObjects() {
  // Objects sit only in the slots of members, so the members name every
  // slot to empty: a leaf that once held objects need not visit each slot.
  if (FObjects.empty()) return;
  ForEachMember(FBitmap, FBitmap, [this](int32_t Bit) { DropObject(Bit, true); });
}

// A child's span is a power of two, so the walk that every cursor step and
// index walk makes per row shifts and masks where a division would cost more
// than the rest of the test.
constexpr int32_t SparseBitmapChildShifts[3] = {24, 16, 8};
static_assert((int64_t{1} << SparseBitmapChildShifts[0]) == SparseBitmapSpans[1] &&
              (int64_t{1} << SparseBitmapChildShifts[1]) == SparseBitmapSpans[2] &&
              (int64_t{1} << SparseBitmapChildShifts[2]) == SparseBitmapSpans[3]);

bool TORVSparseBitmapNode::BitSet(int64_t Value, TORVBaseObject** StoredObject) const {
  const TORVSparseBitmapNode* Node = this;
  while (Node->FLevel < 3) {
    const int32_t Shift = SparseBitmapChildShifts[Node->FLevel];
    const int64_t Offset = Value - 1;
    const int32_t Child = static_cast<int32_t>(Offset >> Shift) + 1;
    if (!Node->FBitmap.BitSet(Child)) return false;
    Value = (Offset & ((int64_t{1} << Shift) - 1)) + 1;
    Node = Node->FNodes[static_cast<size_t>(Child)];
  }
  const int32_t Bit = static_cast<int32_t>(Value);
  if (!Node->FBitmap.BitSet(Bit)) return false;
  if (StoredObject != nullptr) *StoredObject = Node->GetObject(Bit);
  return true;
}

TORVSparseBitmapNode* TORVSparseBitmapNode::PathTo(int64_t& Value, int64_t& Base) {
  TORVSparseBitmapNode* Node = this;
  while (Node->FLevel < 3) {
    const int32_t Shift = SparseBitmapChildShifts[Node->FLevel];
    const int64_t Offset = Value - 1;
    const int32_t Child = static_cast<int32_t>(Offset >> Shift) + 1;
    TORVSparseBitmapNode* Next = Node->CheckNode(Child);
    Node->FBitmap.SetBit(Child);
    Value = (Offset & ((int64_t{1} << Shift) - 1)) + 1;
    Base += Offset - (Value - 1);
    Node = Next;
  }
  return Node;
}

void TORVSparseBitmapNode::SetBit(int64_t Value, bool StoreObject, TORVBaseObject* StoredObject,
                                  bool FreeStoredObject) {
  int64_t Base = 0;
  TORVSparseBitmapNode* Leaf = PathTo(Value, Base);
  const int32_t Bit = static_cast<int32_t>(Value);
  Leaf->FBitmap.SetBit(Bit);
  if (StoreObject) Leaf->PutObject(Bit, StoredObject, FreeStoredObject);
}

bool TORVSparseBitmapNode::ClearBit(int64_t Value, bool FreeStoredObject) {
  if (FLevel == 3) {
    const int32_t Bit = static_cast<int32_t>(Value);
    DropObject(Bit, FreeStoredObject);
    FBitmap.ClearBit(Bit);
    return Empty();
  }
  const int64_t Span = ChildSpan();
  const int32_t Child = static_cast<int32_t>((Value - 1) / Span + 1);
  if (FBitmap.BitSet(Child) && FNodes[static_cast<size_t>(Child)]->ClearBit(Value - (Child - 1) * Span, FreeStoredObject)) {
    FreeNode(Child);
  }
  return Empty();
}

int64_t TORVSparseBitmapNode::TotalBitsSet() const {
  // A point lookup's set is one path from the root to a leaf, counted at
  // each filter build: the path is followed down in one loop instead of a
  // call and a visit of every child word per level.
  const TORVSparseBitmapNode* Node = this;
  while (Node->FLevel < 3 && Node->FMinimal) {
    const int32_t Child = OnlyChildBit(Node->FChildren);
    if (Child == NoChildBit) return 0;
    if (Child < 0) break;
    Node = Node->FNodes[static_cast<size_t>(Child)];
  }
  if (Node->FLevel == 3) return Node->FBitmap.TotalBitsSet();
  int64_t Result = 0;
  // A minimal branch holds exactly the children its map names.
  if (Node->FMinimal) {
    ForEachChildBit(Node->FChildren,
                    [&](int32_t Child) { Result += Node->FNodes[static_cast<size_t>(Child)]->TotalBitsSet(); });
    return Result;
  }
  for (int32_t Child = 0; Node->FBitmap.NextBitSet(Child);)
    Result += Node->FNodes[static_cast<size_t>(Child)]->TotalBitsSet();
  return Result;
}

int64_t TORVSparseBitmapNode::SoleMember() const {
  // A point lookup's filter is one path from the root to a leaf: its row
  // is found on the way down that tells it holds one, instead of a count
  // and then a search. A map bit names a member, or a child that holds
  // one, in either mode. Each map is read as four 64-bit pairs, half the
  // tests of its words.
  const TORVSparseBitmapNode* Node = this;
  int64_t Base = 0;
  for (;;) {
    const std::array<uint64_t, 4> Pairs = TORVBitmap::NodeMapPairs(Node->FBitmap.GetWords());
    int32_t Only = 0;
    for (int32_t Pair = 0; Pair < 4; ++Pair) {
      const uint64_t Rest = Pairs[static_cast<size_t>(Pair)];
      if (Rest == 0) continue;
      if (Only != 0 || (Rest & (Rest - 1)) != 0) return -1;
      Only = Pair * 64 + std::countr_zero(Rest) + 1;
    }
    if (Only == 0) return 0;
    if (Node->FLevel == 3) return Base + Only;
    Base += static_cast<int64_t>(Only - 1) << SparseBitmapChildShifts[Node->FLevel];
    Node = Node->FNodes[static_cast<size_t>(Only)];
  }
}

int64_t TORVSparseBitmapNode::FirstSet(int64_t Value) const {
  if (FLevel == 3) {
    int32_t Bit = static_cast<int32_t>(Value - 1);
    return FBitmap.NextBitSet(Bit) ? Bit : 0;
  }
  const int64_t Span = ChildSpan();
  int32_t Child = static_cast<int32_t>((Value - 1) / Span + 1);
  if (FBitmap.BitSet(Child)) {
    const int64_t Found = FNodes[static_cast<size_t>(Child)]->FirstSet(Value - (Child - 1) * Span);
    if (Found != 0) return (Child - 1) * Span + Found;
  }
  if (!FBitmap.NextBitSet(Child)) return 0;
  return (Child - 1) * Span + FNodes[static_cast<size_t>(Child)]->FirstSet(1);
}

int64_t TORVSparseBitmapNode::LastSet(int64_t Value) const {
  if (FLevel == 3) {
    int32_t Bit = static_cast<int32_t>(Value + 1);
    return FBitmap.PriorBitSet(Bit) ? Bit : 0;
  }
  const int64_t Span = ChildSpan();
  int32_t Child = static_cast<int32_t>((Value - 1) / Span + 1);
  if (FBitmap.BitSet(Child)) {
    const int64_t Found = FNodes[static_cast<size_t>(Child)]->LastSet(Value - (Child - 1) * Span);
    if (Found != 0) return (Child - 1) * Span + Found;
  }
  if (!FBitmap.PriorBitSet(Child)) return 0;
  return (Child - 1) * Span + FNodes[static_cast<size_t>(Child)]->LastSet(Span);
}

int64_t TORVSparseBitmapNode::FirstClear(int64_t Value) const {
  if (FLevel == 3) {
    int32_t Bit = static_cast<int32_t>(Value - 1);
    return FBitmap.NextBitClear(Bit) ? Bit : 0;
  }
  const int64_t Span = ChildSpan();
  const int32_t First = static_cast<int32_t>((Value - 1) / Span + 1);
  int64_t Relative = Value - (First - 1) * Span;
  for (int32_t Child = First; Child <= MaxChild(); ++Child, Relative = 1) {
    // A missing or empty child is wholly clear.
    if (!FBitmap.BitSet(Child)) return (Child - 1) * Span + Relative;
    const int64_t Found = FNodes[static_cast<size_t>(Child)]->FirstClear(Relative);
    if (Found != 0) return (Child - 1) * Span + Found;
  }
  return 0;
}

int64_t TORVSparseBitmapNode::LastClear(int64_t Value) const {
  if (FLevel == 3) {
    int32_t Bit = static_cast<int32_t>(Value + 1);
    return FBitmap.PriorBitClear(Bit) ? Bit : 0;
  }
  const int64_t Span = ChildSpan();
  const int32_t First = static_cast<int32_t>((Value - 1) / Span + 1);
  int64_t Relative = Value - (First - 1) * Span;
  for (int32_t Child = First; Child >= 1; --Child, Relative = Span) {
    if (!FBitmap.BitSet(Child)) return (Child - 1) * Span + Relative;
    const int64_t Found = FNodes[static_cast<size_t>(Child)]->LastClear(Relative);
    if (Found != 0) return (Child - 1) * Span + Found;
  }
  return 0;
}

int64_t TORVSparseBitmapNode::RunForward(int64_t Value, int64_t MaxBits) const {
  if (FLevel == 3) {
    int32_t Bit = static_cast<int32_t>(Value - 1);
    int32_t Result = 0;
    FBitmap.NextBitsSet(Bit, Result, static_cast<int32_t>(std::min<int64_t>(MaxBits, 256)));
    return Result;
  }
  const int64_t Span = ChildSpan();
  int32_t Child = static_cast<int32_t>((Value - 1) / Span + 1);
  int64_t Relative = Value - (Child - 1) * Span;
  int64_t Total = 0;
  // The run goes on into the next child only when it reached the last
  // number of this one.
  while (Total < MaxBits && Child <= MaxChild() && FBitmap.BitSet(Child)) {
    const int64_t Run = FNodes[static_cast<size_t>(Child)]->RunForward(Relative, MaxBits - Total);
    Total += Run;
    if (Relative + Run - 1 < Span) break;
    ++Child;
    Relative = 1;
  }
  return Total;
}

int64_t TORVSparseBitmapNode::RunBackward(int64_t Value, int64_t MaxBits) const {
  if (FLevel == 3) {
    int32_t Bit = static_cast<int32_t>(Value + 1);
    int32_t Result = 0;
    FBitmap.PriorBitsSet(Bit, Result, static_cast<int32_t>(std::min<int64_t>(MaxBits, 256)));
    return Result;
  }
  const int64_t Span = ChildSpan();
  int32_t Child = static_cast<int32_t>((Value - 1) / Span + 1);
  int64_t Relative = Value - (Child - 1) * Span;
  int64_t Total = 0;
  while (Total < MaxBits && Child >= 1 && FBitmap.BitSet(Child)) {
    const int64_t Run = FNodes[static_cast<size_t>(Child)]->RunBackward(Relative, MaxBits - Total);
    Total += Run;
    if (Relative - Run + 1 > 1) break;
    --Child;
    Relative = Span;
  }
  return Total;
}

template <typename TCreate, typename TOperation>
void TORVSparseBitmapNode::ForChildren(int64_t Limit, TCreate Create, TOperation Operation) {
  const int64_t Span = ChildSpan();
  const int32_t LastChild =
      Limit <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>((Limit - 1) / Span + 1, MaxChild()));
  for (int32_t Child = 1; Child <= LastChild; ++Child) {
    const int64_t ChildLimit = Child < LastChild ? Span : Limit - (Child - 1) * Span;
    // A child whose bit is clear is absent or kept empty: creating it reuses
    // the kept one.
    TORVSparseBitmapNode* Node = nullptr;
    if (Create(Child)) {
      Node = CheckNode(Child);
    } else if (FBitmap.BitSet(Child)) {
      Node = FNodes[static_cast<size_t>(Child)];
    } else {
      continue;
    }
    Operation(Child, *Node, ChildLimit);
    if (Node->Empty()) {
      FreeNode(Child);
    } else {
      FBitmap.SetBit(Child);
    }
  }
  for (int32_t Child = LastChild; FBitmap.NextBitSet(Child);) FreeNode(Child);
}

void TORVSparseBitmapNode::ClearAbove(int64_t Limit) {
  for (int32_t Bit = static_cast<int32_t>(std::clamp<int64_t>(Limit, 0, 256)); FBitmap.NextBitSet(Bit);) {
    FBitmap.ClearBit(Bit);
  }
  DropClearedObjects();
}

const TORVSparseBitmapNode* TORVSparseBitmapNode::SourceNode(const TORVSparseBitmapNode* Source, int32_t Child) {
  if (Source == nullptr || !Source->FBitmap.BitSet(Child)) return nullptr;
  return Source->FNodes[static_cast<size_t>(Child)];
}

void TORVSparseBitmapNode::AndBits(const TORVSparseBitmapNode* Source, int64_t Limit) {
  if (FLevel == 3) {
    if (Source == nullptr) {
      FBitmap.ClearBits();
    } else {
      FBitmap.AndBits(Source->FBitmap);
    }
    ClearAbove(Limit);
    return;
  }
  ForChildren(
      Limit, [](int32_t) { return false; },
      [Source](int32_t Child, TORVSparseBitmapNode& Node, int64_t ChildLimit) {
        Node.AndBits(SourceNode(Source, Child), ChildLimit);
      });
}

void TORVSparseBitmapNode::OrBits(const TORVSparseBitmapNode* Source, int64_t Limit) {
  if (FLevel == 3) {
    if (Source != nullptr) FBitmap.OrBits(Source->FBitmap);
    ClearAbove(Limit);
    return;
  }
  ForChildren(
      Limit, [Source](int32_t Child) { return SourceNode(Source, Child) != nullptr; },
      [Source](int32_t Child, TORVSparseBitmapNode& Node, int64_t ChildLimit) {
        Node.OrBits(SourceNode(Source, Child), ChildLimit);
      });
}

void TORVSparseBitmapNode::NotBits(int64_t Limit) {
  if (FLevel == 3) {
    FBitmap.NotBits();
    ClearAbove(Limit);
    return;
  }
  ForChildren(
      Limit, [](int32_t) { return true; },
      [](int32_t, TORVSparseBitmapNode& Node, int64_t ChildLimit) { Node.NotBits(ChildLimit); });
}

void TORVSparseBitmapNode::SetBits(int64_t Limit) {
  if (FLevel == 3) {
    FBitmap.SetBits();
    ClearAbove(Limit);
    return;
  }
  ForChildren(
      Limit, [](int32_t) { return true; },
      [](int32_t, TORVSparseBitmapNode& Node, int64_t ChildLimit) { Node.SetBits(ChildLimit); });
}

void TORVSparseBitmapNode::ClearBits() {
  // A point lookup's set is one path from the root to a leaf, emptied
  // several times per execution: each branch of such a path hands its only
  // child to its spare (or frees it behind a spare it keeps already) in
  // one loop, instead of a visit of every child word and a call per level.
  TORVSparseBitmapNode* Node = this;
  while (Node->FLevel < 3 && Node->FMinimal) {
    const int32_t Child = OnlyChildBit(Node->FChildren);
    // A minimal branch without children holds no member: most sets a
    // filter build empties are empty already.
    if (Child == NoChildBit) return;
    if (Child < 0) break;
    TORVSparseBitmapNode* Only = Node->FNodes[static_cast<size_t>(Child)];
    Node->FNodes[static_cast<size_t>(Child)] = nullptr;
    Node->FChildren[static_cast<size_t>(Child) / 64] = 0;
    std::memset(Node->FBitmap.FBitmap.begin(), 0, TORVBitmap::NodeMapBits / 8);
    if (Node->FSpare != nullptr) {
      delete Only;
      return;
    }
    Node->FSpare = Only;
    Node = Only;
  }
  Node->ClearNodeBits();
}

void TORVSparseBitmapNode::ClearNodeBits() {
  if (FLevel == 3) {
    FreeObjects();
  } else {
    // A filter is switched off several times in each build of a cursor's
    // filter, mostly while its set is empty already: an empty branch has
    // no child to free (a kept empty child stays either way).
    if (FBitmap.Empty()) return;
    if (FMinimal)
      ForEachChildBit(FChildren, [this](int32_t Child) { FreeNode(Child); });
    else
      for (int32_t Child = 0; FBitmap.NextBitSet(Child);) FreeNode(Child);
  }
  std::memset(FBitmap.FBitmap.begin(), 0, TORVBitmap::NodeMapBits / 8);
}

void TORVSparseBitmapNode::Assign(const TORVSparseBitmapNode& Source) {
  // A point lookup's set, one path from the root to a leaf, is copied
  // several times per execution, mostly over a set of the same path or an
  // empty one: the path is followed down in one loop, and the maps of its
  // branches are copied on the way back up, after their children, as the
  // general copy does.
  // Every node of a tree shares its modes: the modes are asked once.
  std::array<std::pair<TORVSparseBitmapNode*, const TORVSparseBitmapNode*>, 3> Path;
  size_t Depth = 0;
  TORVSparseBitmapNode* Node = this;
  const TORVSparseBitmapNode* From = &Source;
  if (FMinimal && Source.FMinimal) {
    // An empty minimal branch has no child, and the spares it hands down
    // have none either: the path it takes needs no look at its children.
    const bool Fresh = Empty();
    while (Node->FLevel < 3) {
      const int32_t Child = OnlyChildBit(From->FChildren);
      if (Child < 0 || (!Fresh && !NoChildBesides(Node->FChildren, Child))) break;
      Path[Depth++] = {Node, From};
      Node = Node->CheckNode(Child);
      From = From->FNodes[static_cast<size_t>(Child)];
    }
  }
  Node->AssignNode(*From);
  while (Depth > 0) {
    --Depth;
    Path[Depth].first->FBitmap.AssignNodeMap(Path[Depth].second->FBitmap);
  }
}

void TORVSparseBitmapNode::AssignNode(const TORVSparseBitmapNode& Source) {
  if (FLevel == 3) {
    // Objects sit only in the slots of members: the slots outside both
    // sets' members are empty in both already.
    if (NumObjects() != 0 || Source.NumObjects() != 0) {
      ForEachMember(FBitmap, Source.FBitmap, [&](int32_t Bit) { PutObject(Bit, Source.GetObject(Bit), true); });
    }
    FBitmap.AssignNodeMap(Source.FBitmap);
    return;
  }
  if (FMinimal && Source.FMinimal) {
    // Both hold exactly the children their maps name.
    std::array<uint64_t, 5> Dropped = FChildren;
    for (size_t Word = 0; Word < Dropped.size(); ++Word) Dropped[Word] &= ~Source.FChildren[Word];
    ForEachChildBit(Dropped, [this](int32_t Child) { FreeNode(Child); });
    ForEachChildBit(Source.FChildren, [&](int32_t Child) {
      CheckNode(Child)->Assign(*Source.FNodes[static_cast<size_t>(Child)]);
    });
    FBitmap.AssignNodeMap(Source.FBitmap);
    return;
  }
  for (int32_t Child = 0; FBitmap.NextBitSet(Child);) {
    if (!Source.FBitmap.BitSet(Child)) FreeNode(Child);
  }
  for (int32_t Child = 0; Source.FBitmap.NextBitSet(Child);) {
    CheckNode(Child)->Assign(*Source.FNodes[static_cast<size_t>(Child)]);
  }
  FBitmap.AssignNodeMap(Source.FBitmap);
}

void TORVSparseBitmapNode::Dump(TORVString& Text, int32_t Number) const {
  Text += u"Node: " + IntToString(Number) + u"\r\nLevel: " + IntToString(FLevel) + u"\r\nTotal Bits Set: " +
          IntToString(TotalBitsSet()) + u"\r\nBit Set:";
  if (FLevel == 3) {
    for (int32_t Bit = 0; FBitmap.NextBitSet(Bit);) {
      // Appended piece by piece: GCC sees a false overlap in the copy that
      // a literal plus a temporary inlines (-Wrestrict).
      Text += u"\r\n\r\n";
      Text += IntToString(Bit);
      Text += u": ";
      Text += IntToString(static_cast<int64_t>(reinterpret_cast<uintptr_t>(GetObject(Bit))));
    }
    return;
  }
  for (int32_t Child = 0; FBitmap.NextBitSet(Child);) {
    Text += u' ';
    Text += IntToString(Child);
  }
  for (int32_t Child = 0; FBitmap.NextBitSet(Child);) {
    Text += u"\r\n\r\n";
    FNodes[static_cast<size_t>(Child)]->Dump(Text, Child);
  }
}

void TORVSparseBitmapNode::Save(TORVStream& Stream) const {
  Stream.WriteInteger(FLevel);
  FBitmap.Save(Stream);
  if (FLevel == 3) return;
  // Only the children the map names: an emptied child kept for reuse has no
  // bit, and a reader can only go by the map.
  for (int32_t Child = 0; FBitmap.NextBitSet(Child);) FNodes[static_cast<size_t>(Child)]->Save(Stream);
}

void TORVSparseBitmapNode::Load(TORVStream& Stream, int64_t Base) {
  FBitmap.Load(Stream);
  if (FBitmap.GetBitCount() != 256) CorruptBitmapError(u"node map of " + IntToString(FBitmap.GetBitCount()) + u" bits");
  if (FLevel == 3) {
    int32_t Last = 257;
    if (FBitmap.PriorBitSet(Last) && Base + Last > MaxInt32) CorruptBitmapError(u"number " + IntToString(Base + Last));
    return;
  }
  int32_t Last = 257;
  if (FBitmap.PriorBitSet(Last) && Last > MaxChild()) {
    CorruptBitmapError(u"child " + IntToString(Last) + u" of a level " + IntToString(FLevel) + u" node");
  }
  for (int32_t Child = 0; FBitmap.NextBitSet(Child);) {
    const int32_t Level = ReadCount(Stream);
    if (Level != FLevel + 1) {
      CorruptBitmapError(u"node level " + IntToString(Level) + u" below a level " + IntToString(FLevel) + u" node");
    }
    TORVSparseBitmapNode* Node = CheckNode(Child);
    Node->Load(Stream, Base + (Child - 1) * ChildSpan());
    if (Node->Empty()) CorruptBitmapError(u"empty child " + IntToString(Child) + u" of a level " + IntToString(FLevel) + u" node");
  }
}

// ---------------------------------------------------------------------------
// TORVSparseBitmap

TORVSparseBitmap::TORVSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel)
    : FMinimal(Minimal),
      FOwnsObjects(OwnsObjects),
      FRootNode(std::make_unique<TORVSparseBitmapNode>(std::clamp(InitialLevel, 0, 3), nullptr, Minimal, OwnsObjects)) {}

TORVSparseBitmap::~TORVSparseBitmap() = default;

int32_t TORVSparseBitmap::MaxNumber() const { return static_cast<int32_t>(std::min(Cover(), MaxInt32)); }

int64_t TORVSparseBitmap::OperationLimit() const { return std::min<int64_t>(FBitCount, MaxNumber()); }

bool TORVSparseBitmap::BitSet(int32_t Value) const {
  if (Value <= 0 || Value > MaxNumber()) return false;
  return FRootNode->BitSet(Value, nullptr);
}

bool TORVSparseBitmap::BitSet(int32_t Value, TORVBaseObject*& StoredObject) const {
  StoredObject = nullptr;
  if (Value <= 0 || Value > MaxNumber()) return false;
  return FRootNode->BitSet(Value, &StoredObject);
}

void TORVSparseBitmap::SetBit(int32_t Value) {
  if (Value <= 0 || Value > MaxNumber()) return;
  ++FChanges;
  FRootNode->SetBit(Value, false, nullptr, false);
}

void TORVSparseBitmap::SetBit(int32_t Value, TORVBaseObject* StoredObject, bool FreeStoredObject) {
  if (Value <= 0 || Value > MaxNumber()) return;
  ++FChanges;
  FRootNode->SetBit(Value, true, StoredObject, FreeStoredObject);
}

void TORVSparseBitmap::ClearBit(int32_t Value, bool FreeStoredObject) {
  if (Value <= 0 || Value > MaxNumber()) return;
  ++FChanges;
  FRootNode->ClearBit(Value, FreeStoredObject);
}

int32_t TORVSparseBitmap::TotalBitsSet() const { return static_cast<int32_t>(FRootNode->TotalBitsSet()); }

int32_t TORVSparseBitmap::SoleMember() const { return static_cast<int32_t>(FRootNode->SoleMember()); }

bool TORVSparseBitmap::NextBitSet(int32_t& Value) const {
  if (Value >= FBitCount) return false;
  const int64_t Start = std::max<int64_t>(Value, 0) + 1;
  if (Start > MaxNumber()) return false;
  const int64_t Found = FRootNode->FirstSet(Start);
  if (Found == 0) return false;
  Value = static_cast<int32_t>(Found);
  return true;
}

bool TORVSparseBitmap::NextBitSet(int32_t& Value, TORVBaseObject*& StoredObject) const {
  StoredObject = nullptr;
  if (!NextBitSet(Value)) return false;
  FRootNode->BitSet(Value, &StoredObject);
  return true;
}

bool TORVSparseBitmap::NextBitClear(int32_t& Value) const {
  if (Value >= FBitCount) return false;
  const int64_t Start = std::max<int64_t>(Value, 0) + 1;
  int64_t Found = Start > Cover() ? Start : FRootNode->FirstClear(Start);
  // Past everything the tree covers, every number is a non-member.
  if (Found == 0) Found = Cover() + 1;
  if (Found > MaxInt32) return false;
  Value = static_cast<int32_t>(Found);
  return true;
}

bool TORVSparseBitmap::PriorBitSet(int32_t& Value) const {
  if (Value <= 1) return false;
  const int64_t Start = std::min<int64_t>(static_cast<int64_t>(Value) - 1, MaxNumber());
  const int64_t Found = FRootNode->LastSet(Start);
  if (Found == 0) return false;
  Value = static_cast<int32_t>(Found);
  return true;
}

bool TORVSparseBitmap::PriorBitSet(int32_t& Value, TORVBaseObject*& StoredObject) const {
  StoredObject = nullptr;
  if (!PriorBitSet(Value)) return false;
  FRootNode->BitSet(Value, &StoredObject);
  return true;
}

bool TORVSparseBitmap::PriorBitClear(int32_t& Value) const {
  if (Value <= 1) return false;
  const int64_t Start = static_cast<int64_t>(Value) - 1;
  const int64_t Found = Start > Cover() ? Start : FRootNode->LastClear(Start);
  if (Found == 0) return false;
  Value = static_cast<int32_t>(Found);
  return true;
}

int32_t TORVSparseBitmap::NextBitsSet(int32_t Value, int32_t MaxBits) const {
  if (Value >= FBitCount || Value < 0 || MaxBits < 1) return 1;
  const int64_t Start = static_cast<int64_t>(Value) + 1;
  if (Start > MaxNumber()) return 1;
  return static_cast<int32_t>(std::max<int64_t>(FRootNode->RunForward(Start, MaxBits), 1));
}

int32_t TORVSparseBitmap::PriorBitsSet(int32_t Value, int32_t MaxBits) const {
  if (Value <= 1 || MaxBits < 1) return 1;
  const int64_t Start = static_cast<int64_t>(Value) - 1;
  if (Start > MaxNumber()) return 1;
  return static_cast<int32_t>(std::max<int64_t>(FRootNode->RunBackward(Start, MaxBits), 1));
}

std::unique_ptr<TORVSparseBitmapNode> TORVSparseBitmap::ShapedCopy(const TORVSparseBitmap& Source) const {
  auto Root = std::make_unique<TORVSparseBitmapNode>(FRootNode->GetLevel(), nullptr, true, false);
  const int64_t Limit = OperationLimit();
  for (int64_t Number = Source.FRootNode->FirstSet(1); Number != 0 && Number <= Limit;
       Number = Number < Source.Cover() ? Source.FRootNode->FirstSet(Number + 1) : 0) {
    Root->SetBit(Number, false, nullptr, false);
  }
  return Root;
}

void TORVSparseBitmap::AndBits(const TORVSparseBitmap& Source) {
  ++FChanges;
  // A set combined with itself only loses what lies above the limit.
  if (&Source == this) {
    FRootNode->OrBits(nullptr, OperationLimit());
  } else if (Source.FRootNode->GetLevel() == FRootNode->GetLevel()) {
    FRootNode->AndBits(Source.FRootNode.get(), OperationLimit());
  } else {
    FRootNode->AndBits(ShapedCopy(Source).get(), OperationLimit());
  }
}

void TORVSparseBitmap::OrBits(const TORVSparseBitmap& Source) {
  ++FChanges;
  if (&Source == this) {
    FRootNode->OrBits(nullptr, OperationLimit());
  } else if (Source.FRootNode->GetLevel() == FRootNode->GetLevel()) {
    FRootNode->OrBits(Source.FRootNode.get(), OperationLimit());
  } else {
    FRootNode->OrBits(ShapedCopy(Source).get(), OperationLimit());
  }
}

void TORVSparseBitmap::NotBits() {
  ++FChanges;
  FRootNode->NotBits(OperationLimit());
}

void TORVSparseBitmap::SetBits() {
  ++FChanges;
  FRootNode->SetBits(OperationLimit());
}

void TORVSparseBitmap::ClearBits() {
  ++FChanges;
  // An empty root map leaves nothing to clear in either mode: a minimal
  // branch then has no child, a kept one is empty already, and an empty
  // leaf holds no object. A filter build empties such sets several times.
  if (!FRootNode->Empty()) FRootNode->ClearBits();
}

void TORVSparseBitmap::Assign(const TORVSparseBitmap& Source) {
  if (&Source == this) return;
  ++FChanges;
  FBitCount = Source.FBitCount;
  if (Source.FRootNode->GetLevel() != FRootNode->GetLevel()) {
    FRootNode = std::make_unique<TORVSparseBitmapNode>(Source.FRootNode->GetLevel(), nullptr, FMinimal, FOwnsObjects);
  }
  // Two empty trees are equal already: an empty branch has no child to
  // drop (a kept empty child stays either way) and an empty leaf no
  // object. A cursor's range filters copy such sets at each filter build.
  // Asked of the roots only, the source first, so that a copy of members
  // pays one short look.
  if (Source.FRootNode->Empty() && FRootNode->Empty()) return;
  FRootNode->Assign(*Source.FRootNode);
}

void TORVSparseBitmap::Swap(TORVSparseBitmap& Other) {
  if (Other.FMinimal != FMinimal || Other.FOwnsObjects != FOwnsObjects)
    throw std::logic_error("TORVSparseBitmap::Swap: sets of different modes");
  ++FChanges;
  ++Other.FChanges;
  std::swap(FBitCount, Other.FBitCount);
  std::swap(FRootNode, Other.FRootNode);
}

void TORVSparseBitmap::Save(TORVStream& Stream) const {
  Stream.WriteInteger(FBitCount);
  FRootNode->Save(Stream);
}

void TORVSparseBitmap::Load(TORVStream& Stream) {
  ClearBits();
  const int32_t BitCount = ReadCount(Stream);
  // The stored tree keeps its own shape, so that what was saved comes back
  // whatever level this set started at.
  const int32_t Level = ReadCount(Stream);
  if (Level < 0 || Level > 3) CorruptBitmapError(u"node level " + IntToString(Level));
  auto Root = std::make_unique<TORVSparseBitmapNode>(Level, nullptr, FMinimal, FOwnsObjects);
  Root->Load(Stream, 0);
  FRootNode = std::move(Root);
  FBitCount = BitCount;
}

TORVString TORVSparseBitmap::Dump() const {
  TORVString Text;
  FRootNode->Dump(Text, 1);
  return Text;
}

void TORVSparseBitmap::CheckInvariants() const {
  ORV_ASSERT(FRootNode != nullptr);
  ORV_ASSERT(FRootNode->FUpperNode == nullptr);
  ORV_ASSERT(FRootNode->FMinimal == FMinimal && FRootNode->FOwnsObjects == FOwnsObjects);
  FRootNode->CheckInvariants();
}

int32_t TORVSparseBitmapProbe::FirstHeld(const uint8_t* Numbers, int32_t Count, ptrdiff_t Stride, int32_t Limit) {
  // The window as one unsigned test: numbers Low .. Low + Width - 1 lie in
  // the span known and in 1 .. Limit; within it a number is held exactly
  // when its leaf bit is set (a span without members has no bits, Words
  // then naming a zero word). Outside it, a number in 1 .. Limit descends.
  static constexpr uint32_t NoWords[1] = {0};
  int64_t Low = 1;
  uint32_t Width = 0;
  const uint32_t* Words = NoWords;
  bool Leaf = false;
  auto TakeWindow = [&] {
    Leaf = FLeaf != nullptr;
    Words = Leaf ? FLeaf->GetBitmap().GetWords() : NoWords;
    int64_t Span = FSpan;
    if (Leaf) Span = std::min<int64_t>(Span, FLeaf->GetBitmap().GetBitCount());
    Low = std::max<int64_t>(FBase + 1, 1);
    const int64_t High = std::min<int64_t>(FBase + Span, Limit);
    Width = High >= Low ? static_cast<uint32_t>(High - Low + 1) : 0;
  };
  TakeWindow();
  // Numbers GapLow .. GapLow + GapWidth - 1 are known not held: a walk over
  // a sparse set meets long runs without a member, each passed with one
  // test per number. The set does not change during the call, so a gap
  // stays true when the window moves.
  int64_t GapLow = 1;
  uint64_t GapWidth = 0;
  // Counted by position, not by pointer, so that a backward stride needs
  // no division to tell the position found.
  const ptrdiff_t Stride2 = Stride * 2;
  const ptrdiff_t Stride3 = Stride * 3;
  const ptrdiff_t Stride4 = Stride * 4;
#if defined(__SSE2__)
  // The gap's test in 32-bit lanes: a gap lies within 1 .. Limit, so that
  // Number - GapLow taken modulo 2^32 is below GapWidth exactly when the
  // number is in the gap; flipping the top bit of both sides turns that
  // unsigned test into the signed one the lanes can make.
  const ptrdiff_t Stride8 = Stride * 8;
  auto Gather = [Stride, Stride2, Stride3](const uint8_t* At) {
    int32_t First, Second, Third, Fourth;
    std::memcpy(&First, At, sizeof(First));
    std::memcpy(&Second, At + Stride, sizeof(Second));
    std::memcpy(&Third, At + Stride2, sizeof(Third));
    std::memcpy(&Fourth, At + Stride3, sizeof(Fourth));
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(First), _mm_cvtsi32_si128(Second)),
                              _mm_unpacklo_epi32(_mm_cvtsi32_si128(Third), _mm_cvtsi32_si128(Fourth)));
  };
#endif
  for (int32_t Position = 0; Position < Count; ++Position, Numbers += Stride) {
#if defined(__SSE2__)
    // A walk over a sparse set passes runs of about a hundred entries in
    // one gap: eight are tested to a round in two sets of lanes, where one
    // at a time cost a load, a test and a branch each. The round that
    // meets an entry outside the gap stops on it; the last few entries go
    // one at a time.
    if (GapWidth != 0 && Count - Position >= 8) {
      const __m128i Bias = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(GapLow) ^ 0x80000000u));
      const __m128i Last = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(GapWidth - 1) ^ 0x80000000u));
      const int32_t Rounds = (Count - Position) / 8;
      int32_t Left = Rounds;
      uint32_t Outside = 0;
      do {
        const __m128i Low4 = _mm_cmpgt_epi32(_mm_sub_epi32(Gather(Numbers), Bias), Last);
        const __m128i High4 = _mm_cmpgt_epi32(_mm_sub_epi32(Gather(Numbers + Stride4), Bias), Last);
        if (_mm_movemask_epi8(_mm_or_si128(Low4, High4)) != 0) {
          Outside = static_cast<uint32_t>(_mm_movemask_epi8(Low4)) |
                    (static_cast<uint32_t>(_mm_movemask_epi8(High4)) << 16);
          break;
        }
        Numbers += Stride8;
      } while (--Left != 0);
      Position += (Rounds - Left) * 8;
      if (Outside != 0) {
        const int32_t Lane = std::countr_zero(Outside) / 4;
        Position += Lane;
        Numbers += Stride * Lane;
      }
    }
#else
    auto InGap = [&](const uint8_t* At) {
      int32_t Number;
      std::memcpy(&Number, At, sizeof(Number));
      return static_cast<uint64_t>(int64_t{Number} - GapLow) < GapWidth;
    };
    // A gap mostly holds the next dozens of numbers: they are passed four
    // to a round, four tests and one count check, where one at a time
    // paid the count check and the window's test besides each.
    while (Count - Position >= 4 && InGap(Numbers) && InGap(Numbers + Stride) && InGap(Numbers + Stride2) &&
           InGap(Numbers + Stride3)) {
      Position += 4;
      Numbers += Stride4;
    }
#endif
    if (Position == Count) break;
    int32_t Number;
    std::memcpy(&Number, Numbers, sizeof(Number));
    if (static_cast<uint64_t>(int64_t{Number} - GapLow) < GapWidth) continue;
    const auto Index = static_cast<uint64_t>(int64_t{Number} - Low);
    if (Index < Width) {
      if (!Leaf) {
        GapLow = Low;
        GapWidth = Width;
        continue;
      }
      if (((Words[Index >> 5] >> (Index & 31u)) & 1u) != 0) return Position;
      // The run of clear bits around Index, within the window, read in
      // pairs of words: a leaf's map is four of them, so that each side
      // takes at most four reads where it took eight. Index's own bit is
      // clear, so either side's mask may keep it.
      const auto At = static_cast<uint32_t>(Index);
      auto Pair = [Words](uint32_t Number) {
        uint64_t Bits;
        std::memcpy(&Bits, Words + Number * 2, sizeof(Bits));
        return Bits;
      };
      uint32_t Word = At >> 6;
      uint64_t Bits = Pair(Word) & (~uint64_t{0} << (At & 63u));
      const uint32_t LastWord = (Width - 1) >> 6;
      while (Bits == 0 && Word < LastWord) Bits = Pair(++Word);
      const uint32_t Past = Bits == 0 ? Width : std::min(Word * 64 + static_cast<uint32_t>(std::countr_zero(Bits)), Width);
      Word = At >> 6;
      Bits = Pair(Word) & (~uint64_t{0} >> (63u - (At & 63u)));
      while (Bits == 0 && Word > 0) Bits = Pair(--Word);
      const uint32_t First = Bits == 0 ? 0 : Word * 64 + 64 - static_cast<uint32_t>(std::countl_zero(Bits));
      GapLow = Low + First;
      GapWidth = Past - First;
      continue;
    }
    if (Number < 1 || Number > Limit) continue;
    const bool Held = Descend(Number);
    TakeWindow();
    if (Held) return Position;
  }
  return Count;
}

void TORVSparseBitmapFiller::Descend(int32_t Number) {
  FLeaf = nullptr;
  if (Number <= 0 || Number > FSet->MaxNumber()) return;
  // Only a descent may add nodes; a bit set in the leaf already reached
  // changes no node a walker holds.
  ++FSet->FChanges;
  int64_t Value = Number;
  int64_t Base = 0;
  FLeaf = FSet->FRootNode->PathTo(Value, Base);
  FBase = Base;
  FLeaf->FBitmap.SetBit(static_cast<int32_t>(Value));
}

bool TORVSparseBitmapWalker::NextBitSet(int32_t& Value) {
  if (Value >= FSet->FBitCount) return false;
  const int64_t Start = std::max<int64_t>(Value, 0) + 1;
  if (Start > FSet->MaxNumber()) return false;
  const int64_t Found = FirstFrom(Start);
  if (Found == 0) return false;
  Value = static_cast<int32_t>(Found);
  return true;
}

int32_t TORVSparseBitmapWalker::NextBitsSet(int32_t Value, int32_t MaxBits) {
  if (Value >= FSet->FBitCount || Value < 0 || MaxBits < 1) return 1;
  const int64_t Start = int64_t{Value} + 1;
  if (Start > FSet->MaxNumber()) return 1;
  if (FLeaf != nullptr && Start > FBase && Start <= FBase + SparseBitmapSpans[3]) {
    int32_t Bit = static_cast<int32_t>(Start - FBase - 1);
    int32_t Run = 0;
    FLeaf->FBitmap.NextBitsSet(Bit, Run, std::min<int32_t>(MaxBits, SparseBitmapSpans[3]));
    // A run that reaches the leaf's last number may go on in the next leaf.
    if (Run >= MaxBits || Bit < SparseBitmapSpans[3]) return std::max(Run, 1);
  }
  return FSet->NextBitsSet(Value, MaxBits);
}

int64_t TORVSparseBitmapWalker::FirstFrom(int64_t Start) {
  if (FLeaf != nullptr && Start > FBase && Start <= FBase + SparseBitmapSpans[3]) {
    int32_t Bit = static_cast<int32_t>(Start - FBase - 1);
    if (FLeaf->FBitmap.NextBitSet(Bit)) return FBase + Bit;
    return FirstAfterLeaf();
  }
  FLeaf = nullptr;
  return FirstIn(*FSet->FRootNode, Start, 0);
}

int64_t TORVSparseBitmapWalker::FirstAfterLeaf() {
  // A node's first number follows a multiple of its level's span, so each
  // branch above the leaf, and the leaf's place in it, follow from the
  // leaf's base.
  const TORVSparseBitmapNode* Child = FLeaf;
  int64_t ChildBase = FBase;
  FLeaf = nullptr;
  for (const TORVSparseBitmapNode* Up = Child->FUpperNode; Up != nullptr; Child = Up, Up = Up->FUpperNode) {
    const int64_t Span = Up->ChildSpan();
    const int64_t UpBase = ChildBase - ChildBase % SparseBitmapSpans[Up->FLevel];
    int32_t Next = static_cast<int32_t>((ChildBase - UpBase) / Span + 1);
    // A branch's map names its children that hold members.
    if (Up->FBitmap.NextBitSet(Next))
      return FirstIn(*Up->FNodes[static_cast<size_t>(Next)], 1, UpBase + (Next - 1) * Span);
    ChildBase = UpBase;
  }
  return 0;
}

int64_t TORVSparseBitmapWalker::FirstIn(const TORVSparseBitmapNode& Node, int64_t Value, int64_t Base) {
  if (Node.FLevel == 3) {
    int32_t Bit = static_cast<int32_t>(Value - 1);
    if (!Node.FBitmap.NextBitSet(Bit)) return 0;
    FLeaf = &Node;
    FBase = Base;
    return Base + Bit;
  }
  const int64_t Span = Node.ChildSpan();
  int32_t Child = static_cast<int32_t>((Value - 1) / Span + 1);
  if (Node.FBitmap.BitSet(Child)) {
    const int64_t Found =
        FirstIn(*Node.FNodes[static_cast<size_t>(Child)], Value - (Child - 1) * Span, Base + (Child - 1) * Span);
    if (Found != 0) return Found;
  }
  if (!Node.FBitmap.NextBitSet(Child)) return 0;
  return FirstIn(*Node.FNodes[static_cast<size_t>(Child)], 1, Base + (Child - 1) * Span);
}

bool TORVSparseBitmapProbe::Descend(int32_t Number) {
  if (Number <= 0 || Number > FSet->MaxNumber()) return false;
  const TORVSparseBitmapNode* Node = &FSet->GetRootNode();
  int64_t Base = 0;
  int64_t Value = Number;
  while (Node->GetLevel() < 3) {
    const int64_t Span = Node->ChildSpan();
    const int64_t Child = (Value - 1) / Span + 1;
    const int64_t Skipped = (Child - 1) * Span;
    const TORVSparseBitmapNode* Below =
        Node->GetBitmap().BitSet(static_cast<int32_t>(Child)) ? Node->GetNode(static_cast<int32_t>(Child)) : nullptr;
    if (Below == nullptr) {
      FLeaf = nullptr;
      FBase = Base + Skipped;
      FSpan = Span;
      return false;
    }
    Base += Skipped;
    Value -= Skipped;
    Node = Below;
  }
  FLeaf = Node;
  FBase = Base;
  FSpan = SparseBitmapSpans[3];
  return Node->GetBitmap().BitSet(static_cast<int32_t>(Value));
}

}  // namespace orv
