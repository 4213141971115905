// Sets of numbers: a dense bit array numbered from 1, and a sparse tree of
// 256-bit maps that holds positive 32-bit numbers and can keep one object
// with each of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/orvcommon.h"
#include "core/orvnodecache.h"
#include "base/orvassert.h"
#include "base/orvtype.h"

namespace orv {

class TORVStream;

// The words of a bitmap: up to eight (the 256 bits of a sparse bitmap's
// node) held in place, more on the heap, so that the nodes of the sets a
// query builds and copies for each execution allocate nothing for their
// maps. Growing fills the new words with the given value, as a vector's
// resize does.
class TORVBitWords {
 public:
  TORVBitWords() = default;
  TORVBitWords(const TORVBitWords&) = default;
  TORVBitWords& operator=(const TORVBitWords&) = default;
  // The source is left empty, its words in place again.
  TORVBitWords(TORVBitWords&& Other) noexcept { *this = std::move(Other); }
  TORVBitWords& operator=(TORVBitWords&& Other) noexcept {
    if (this == &Other) return *this;
    std::copy(Other.FInline, Other.FInline + InlineWords, FInline);
    FHeap = std::move(Other.FHeap);
    FSize = Other.FSize;
    FOnHeap = Other.FOnHeap;
    Other.FHeap.clear();
    Other.FSize = 0;
    Other.FOnHeap = false;
    return *this;
  }

  size_t size() const { return FSize; }
  uint32_t* begin() { return FOnHeap ? FHeap.data() : FInline; }
  uint32_t* end() { return begin() + FSize; }
  const uint32_t* begin() const { return FOnHeap ? FHeap.data() : FInline; }
  const uint32_t* end() const { return begin() + FSize; }
  uint32_t& operator[](size_t Index) { return begin()[Index]; }
  const uint32_t& operator[](size_t Index) const { return begin()[Index]; }
  void resize(size_t Count, uint32_t Value) {
    if (!FOnHeap && Count <= InlineWords) {
      for (size_t Index = FSize; Index < Count; ++Index) FInline[Index] = Value;
      FSize = Count;
      return;
    }
    if (!FOnHeap) {
      FHeap.assign(FInline, FInline + FSize);
      FOnHeap = true;
    }
    FHeap.resize(Count, Value);
    FSize = Count;
  }

 private:
  static constexpr size_t InlineWords = 8;
  uint32_t FInline[InlineWords] = {};
  std::vector<uint32_t> FHeap;
  size_t FSize = 0;
  bool FOnHeap = false;
};

// A dense array of bits numbered 1 .. BitCount. Bit v lives in word (v - 1)
// div 32 at bit (v - 1) mod 32. The bits of the last word above BitCount, and
// every allocated word beyond the words in use, are always 0, so whole-word
// operations never see stale bits.
class TORVBitmap : public TORVBaseObject {
 public:
  TORVBitmap() = default;
  // NodeMapBits bits, all clear: the map of a sparse bitmap's node, made with
  // every node, takes its words in place without a resize.
  struct TNodeMap {};
  static constexpr int32_t NodeMapBits = 256;
  static constexpr int32_t NodeMapWords = NodeMapBits / 32;
  explicit TORVBitmap(TNodeMap) : FWordCount(NodeMapWords), FBitCount(NodeMapBits) {
    FBitmap.resize(NodeMapWords, 0u);
  }

  int32_t GetBitCount() const { return FBitCount; }
  // Bit v at word (v - 1) div 32, as BitSet reads it: for a loop that
  // tests many numbers against one bitmap.
  const uint32_t* GetWords() const { return FBitmap.begin(); }
  // Keeps the bits below the smaller of the old and new counts; bits above
  // the new count are gone even if the count is raised again later. A
  // negative count is taken as 0.
  void SetBitCount(int32_t Value);

  // Numbers outside 1 .. BitCount are never members: setting or clearing one
  // does nothing, so a stray number cannot write outside the words.
  bool BitSet(int32_t Value) const {
    const uint32_t Index = static_cast<uint32_t>(Value) - 1u;
    if (Index >= static_cast<uint32_t>(FBitCount)) return false;
    return ((FBitmap[Index >> 5] >> (Index & 31u)) & 1u) != 0;
  }
  void SetBit(int32_t Value) {
    const uint32_t Index = static_cast<uint32_t>(Value) - 1u;
    if (Index < static_cast<uint32_t>(FBitCount)) FBitmap[Index >> 5] |= (1u << (Index & 31u));
  }
  void ClearBit(int32_t Value) {
    const uint32_t Index = static_cast<uint32_t>(Value) - 1u;
    if (Index < static_cast<uint32_t>(FBitCount)) FBitmap[Index >> 5] &= ~(1u << (Index & 31u));
  }

  int32_t TotalBitsSet() const;

  // Smallest set (clear) bit above Value and not above BitCount; Value
  // receives it. False, with Value unchanged, when there is none.
  bool NextBitSet(int32_t& Value) const;
  bool NextBitClear(int32_t& Value) const;
  // Largest set (clear) bit below Value and not below 1.
  bool PriorBitSet(int32_t& Value) const;
  bool PriorBitClear(int32_t& Value) const;

  // Counts the run of set bits starting right after (below) Value: each bit
  // adds one to ResultValue and moves Value onto it. Stops at a clear bit,
  // at either end of the bitmap, or when ResultValue reaches MaxBits. True
  // when at least one bit was counted. ResultValue is not reset, so a run can
  // be continued across several bitmaps.
  bool NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;
  bool PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const;

  // Word-wise with Source over 1 .. BitCount. Bits that Source does not have
  // (it is shorter) count as clear.
  void AndBits(const TORVBitmap& Source);
  void OrBits(const TORVBitmap& Source);
  void XorBits(const TORVBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();
  void Assign(const TORVBitmap& Source);

  // A node map's eight words are asked as four pairs in a few inline
  // moves: sets test their maps on every whole-set operation.
  bool Empty() const {
    if (FWordCount != NodeMapWords) return EmptyWords();
    const std::array<uint64_t, 4> Pairs = NodeMapPairs(FBitmap.begin());
    return (Pairs[0] | Pairs[1] | Pairs[2] | Pairs[3]) == 0;
  }

  // Int32 bit count, Int32 word count, then the words, each little-endian.
  void Save(TORVStream& Stream) const;
  // Refuses (ORV_CORRUPT_ERROR) a record whose counts disagree, a negative bit count
  // and a record cut short, before anything is allocated for it.
  void Load(TORVStream& Stream);

 private:
  // A node copies the maps of a path of nodes that all have NodeMapBits
  // bits: one move each, without a bit count to settle.
  friend class TORVSparseBitmapNode;
  void AssignNodeMap(const TORVBitmap& Source) {
    ORV_ASSERT(FBitCount == NodeMapBits && Source.FBitCount == NodeMapBits);
    std::memcpy(FBitmap.begin(), Source.FBitmap.begin(), NodeMapBits / 8);
  }
  // A node map's words as four 64-bit pairs, in one fixed-size move.
  static std::array<uint64_t, 4> NodeMapPairs(const uint32_t* Words) {
    std::array<uint64_t, 4> Pairs;
    std::memcpy(Pairs.data(), Words, NodeMapBits / 8);
    return Pairs;
  }
  bool EmptyWords() const;
  void ClearEdgeBits();
  // The searches over the bits, or over their complement when Flip is all
  // ones.
  bool NextBit(int32_t& Value, uint32_t Flip) const;
  bool PriorBit(int32_t& Value, uint32_t Flip) const;
  uint32_t SourceWord(const TORVBitmap& Source, int32_t Index) const {
    return Index < Source.FWordCount ? Source.FBitmap[static_cast<size_t>(Index)] : 0u;
  }

  // Allocated in steps of 8 words; FWordCount of them are in use.
  TORVBitWords FBitmap;
  int32_t FWordCount = 0;
  int32_t FBitCount = 0;
};

// Numbers covered by a node of each level (0 = root of a full tree, 3 =
// leaf); a node of level L has children covering the span of level L + 1.
// A full tree covers 1 .. 2^31 - 1 through children 1 to 128 of its root.
inline constexpr int64_t SparseBitmapSpans[4] = {0x80000000LL, 0x1000000LL, 0x10000LL, 0x100LL};

// One node of a sparse bitmap. Numbers given to a node are relative to it:
// 1 .. SparseBitmapSpans[level]. A branch's map bit j says that child j exists
// and is not empty; a child whose bit is clear is either absent or (in the
// non-minimal mode) kept empty for reuse. A leaf's map bit k says that number
// k is a member, and its object slot k holds the object stored with it.
//
// Invariants (CheckInvariants): the map has 256 bits; a branch (level 0 to 2)
// has children only in slots 1 .. MaxChild, each one level down, naming this
// node as its upper node and sharing its Minimal and OwnsObjects modes; a
// branch's map bit j is set exactly when child j exists and is not empty
// (so a minimal tree holds no empty child); a branch holds no objects; a
// leaf (level 3) has no children, and an object only in the slot of a
// member. A minimal branch may keep one emptied child as its spare (of the
// next level, naming it as upper node, of its modes, empty, itself keeping
// at most one spare): the next child it makes is that one, so that a set
// emptied and filled again for each execution of a query reuses its path
// instead of freeing and making it.
class TORVSparseBitmapNode : public TORVBaseObject {
 public:
  TORVSparseBitmapNode(int32_t Level, TORVSparseBitmapNode* UpperNode, bool Minimal, bool OwnsObjects);
  ~TORVSparseBitmapNode() override;
  TORVSparseBitmapNode(const TORVSparseBitmapNode&) = delete;
  TORVSparseBitmapNode& operator=(const TORVSparseBitmapNode&) = delete;
  // From the thread's cache of freed objects of this class (core/orvnodecache.h).
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block, std::size_t Size) noexcept;

  int32_t GetLevel() const { return FLevel; }
  TORVSparseBitmapNode* GetUpperNode() const { return FUpperNode; }
  const TORVBitmap& GetBitmap() const { return FBitmap; }
  bool Empty() const { return FBitmap.Empty(); }
  int32_t MaxChild() const { return FLevel == 0 ? 128 : 256; }
  int64_t ChildSpan() const { return SparseBitmapSpans[FLevel + 1]; }
  TORVSparseBitmapNode* GetNode(int32_t Index) const {
    return Index < NumNodes() ? FNodes[static_cast<size_t>(Index)] : nullptr;
  }
  TORVBaseObject* GetObject(int32_t Index) const {
    return Index < NumObjects() ? FObjects[static_cast<size_t>(Index)] : nullptr;
  }

  bool BitSet(int64_t Value, TORVBaseObject** StoredObject) const;
  void SetBit(int64_t Value, bool StoreObject, TORVBaseObject* StoredObject, bool FreeStoredObject);
  // True when the node became empty.
  bool ClearBit(int64_t Value, bool FreeStoredObject);
  int64_t TotalBitsSet() const;
  // The node's only member (relative to it); 0 when it holds none, -1
  // when it holds several.
  int64_t SoleMember() const;

  // Searches from (and including) Value; 0 when nothing is found inside the
  // node.
  int64_t FirstSet(int64_t Value) const;
  int64_t LastSet(int64_t Value) const;
  int64_t FirstClear(int64_t Value) const;
  int64_t LastClear(int64_t Value) const;
  // Length of the run of members that starts (ends) at Value, at most
  // MaxBits, not going beyond the node.
  int64_t RunForward(int64_t Value, int64_t MaxBits) const;
  int64_t RunBackward(int64_t Value, int64_t MaxBits) const;

  // Whole-set operations over 1 .. Limit of the node; every member above
  // Limit is removed. Source may be null (an empty source).
  void AndBits(const TORVSparseBitmapNode* Source, int64_t Limit);
  void OrBits(const TORVSparseBitmapNode* Source, int64_t Limit);
  void NotBits(int64_t Limit);
  void SetBits(int64_t Limit);
  void ClearBits();
  void Assign(const TORVSparseBitmapNode& Source);

  void Dump(TORVString& Text, int32_t Number) const;
  // Raises std::logic_error when an invariant above is broken here or below.
  void CheckInvariants() const;

  // Int32 level and the map; a branch then has each child that its map
  // names, in ascending order.
  void Save(TORVStream& Stream) const;

 private:
  friend class TORVSparseBitmap;
  friend class TORVSparseBitmapFiller;
  friend class TORVSparseBitmapWalker;

  // The leaf that holds Value, made with the nodes above it where missing
  // and named in their maps (not in its own); Value becomes the number
  // within the leaf and Base gains the numbers before the leaf's first.
  TORVSparseBitmapNode* PathTo(int64_t& Value, int64_t& Base);
  // Reads what Save wrote after the level into this empty node; Base is the
  // number just below the node's first one.
  void Load(TORVStream& Stream, int64_t Base);
  // Slots allocated for children and objects, in steps of 32; slots never
  // used hold nullptr.
  int32_t NumNodes() const { return static_cast<int32_t>(FNodes.size()); }
  int32_t NumObjects() const { return static_cast<int32_t>(FObjects.size()); }
  // The child in slot Index, made (or the spare taken) when missing. Inline
  // for a slot that exists: a filter build follows a path of three levels
  // several times per execution.
  TORVSparseBitmapNode* CheckNode(int32_t Index) {
    if (Index < NumNodes()) {
      TORVSparseBitmapNode*& Node = FNodes[static_cast<size_t>(Index)];
      if (Node != nullptr) return Node;
      if (FSpare != nullptr) {
        Node = FSpare;
        FSpare = nullptr;
        FChildren[static_cast<size_t>(Index) / 64] |= uint64_t{1} << (Index % 64);
        return Node;
      }
    }
    return MakeNode(Index);
  }
  TORVSparseBitmapNode* MakeNode(int32_t Index);
  void FreeNode(int32_t Index);
  void PutObject(int32_t Index, TORVBaseObject* Value, bool FreeStoredObject);
  void DropObject(int32_t Index, bool FreeStoredObject);
  void DropClearedObjects();
  void FreeObjects();
  // Applies Operation to the children 1 .. the one holding Limit (each with
  // its relative limit): to those that exist and are not empty, and to those
  // Create(child) asks for, creating them when missing. Releases the children
  // above Limit and those left empty.
  template <typename TCreate, typename TOperation>
  void ForChildren(int64_t Limit, TCreate Create, TOperation Operation);
  // Leaf: removes the members above Limit and their objects.
  void ClearAbove(int64_t Limit);
  // ClearBits and Assign of this node alone, past the single-child paths
  // that those walk down first.
  void ClearNodeBits();
  void AssignNode(const TORVSparseBitmapNode& Source);
  static const TORVSparseBitmapNode* SourceNode(const TORVSparseBitmapNode* Source, int32_t Child);

  int32_t FLevel;
  TORVBitmap FBitmap;
  TORVSparseBitmapNode* FUpperNode;
  bool FMinimal;
  bool FOwnsObjects;
  // Filter builds make and drop child lists with their nodes: they come
  // from the thread's caches (lists of up to 256 children, in steps of 32).
  // The node owns the children it holds; FChildren has bit I set exactly
  // when FNodes[I] holds one, so that freeing a node visits its children
  // only, not every slot of a list that a high child made long.
  std::vector<TORVSparseBitmapNode*, TORVCachedArrayAllocator<TORVSparseBitmapNode*, 256, 8, 256>> FNodes;
  std::array<uint64_t, 5> FChildren{};
  std::vector<TORVBaseObject*> FObjects;
  // Owned; never one of FNodes, never set in a non-minimal tree (which
  // keeps emptied children in their slots).
  TORVSparseBitmapNode* FSpare = nullptr;
};

// A set of positive 32-bit numbers kept as a tree of 256-number leaves, each
// member optionally carrying an object. Numbers <= 0, and numbers beyond what
// the root's level covers, are never members: operations ignore them.
// BitCount bounds the whole-set operations and the start of forward searches.
// Minimal frees nodes as they empty; otherwise they are kept for reuse.
class TORVSparseBitmap : public TORVBaseObject {
 public:
  explicit TORVSparseBitmap(bool Minimal = true, bool OwnsObjects = false, int32_t InitialLevel = 0);
  ~TORVSparseBitmap() override;

  int32_t GetBitCount() const { return FBitCount; }
  void SetBitCount(int32_t Value) { FBitCount = Value; }
  // Grows at every change of the members or of the tree (BitCount aside):
  // a walker kept across calls is trusted only while it stands where it
  // stood when the walker last answered.
  uint64_t GetChanges() const { return FChanges; }
  bool GetMinimal() const { return FMinimal; }
  bool GetOwnsObjects() const { return FOwnsObjects; }
  // The highest number the tree can hold.
  int32_t MaxNumber() const;
  const TORVSparseBitmapNode& GetRootNode() const { return *FRootNode; }

  bool BitSet(int32_t Value) const;
  bool BitSet(int32_t Value, TORVBaseObject*& StoredObject) const;
  void SetBit(int32_t Value);
  // Stores StoredObject with Value. An owned object stored there before is
  // freed when FreeStoredObject is set (never when it is StoredObject itself).
  void SetBit(int32_t Value, TORVBaseObject* StoredObject, bool FreeStoredObject);
  // Removes Value and empties its object slot, freeing an owned object when
  // FreeStoredObject is set (otherwise the caller takes it over).
  void ClearBit(int32_t Value, bool FreeStoredObject);
  int32_t TotalBitsSet() const;
  // The set's only member, wherever it lies against BitCount; 0 when the
  // set is empty, -1 when it holds several.
  int32_t SoleMember() const;

  // False when Value >= BitCount; otherwise the smallest member (non-member)
  // above Value, which may lie above BitCount.
  bool NextBitSet(int32_t& Value) const;
  bool NextBitSet(int32_t& Value, TORVBaseObject*& StoredObject) const;
  bool NextBitClear(int32_t& Value) const;
  // False when Value <= 0; otherwise the largest member (non-member) below
  // Value.
  bool PriorBitSet(int32_t& Value) const;
  bool PriorBitSet(int32_t& Value, TORVBaseObject*& StoredObject) const;
  bool PriorBitClear(int32_t& Value) const;
  // Length of the run of members starting at Value + 1 (ending at Value - 1),
  // at most MaxBits; 1 when there is no run, so that it serves directly as a
  // read-ahead count.
  int32_t NextBitsSet(int32_t Value, int32_t MaxBits) const;
  int32_t PriorBitsSet(int32_t Value, int32_t MaxBits) const;

  // Over 1 .. BitCount; afterwards no number above BitCount is a member.
  // Objects stored with numbers that leave the set are released (freed when
  // owned).
  void AndBits(const TORVSparseBitmap& Source);
  void OrBits(const TORVSparseBitmap& Source);
  void NotBits();
  void SetBits();
  void ClearBits();
  // Copies BitCount, the tree and the stored object references. Objects this
  // set owned and that Source does not hold in the same slot are freed.
  void Assign(const TORVSparseBitmap& Source);
  // Exchanges the trees, spare nodes included, and the bit counts of two
  // sets of the same modes (std::logic_error otherwise), so that an emptied
  // set can pass the nodes it grew on to a set that will grow the same
  // path. Probes and walkers of either set must forget what they learnt.
  void Swap(TORVSparseBitmap& Other);

  TORVString Dump() const;
  // Raises std::logic_error when the tree breaks a node invariant, or its
  // root is not a root (a node with no upper node, of the set's modes).
  void CheckInvariants() const;

  // Int32 BitCount, then the tree. Stored objects are not written.
  void Save(TORVStream& Stream) const;
  // Empties the set first. Refuses (ORV_CORRUPT_ERROR) a malformed tree; the set is
  // then left empty.
  void Load(TORVStream& Stream);

 private:
  int64_t Cover() const { return SparseBitmapSpans[FRootNode->GetLevel()]; }
  // The highest number 1 .. Limit that whole-set operations consider.
  int64_t OperationLimit() const;
  // Source's members 1 .. the operation limit in a tree of this set's shape
  // (roots of different levels cannot be combined node by node).
  std::unique_ptr<TORVSparseBitmapNode> ShapedCopy(const TORVSparseBitmap& Source) const;

  friend class TORVSparseBitmapFiller;
  friend class TORVSparseBitmapWalker;

  bool FMinimal;
  bool FOwnsObjects;
  int32_t FBitCount = 0;
  uint64_t FChanges = 0;
  std::unique_ptr<TORVSparseBitmapNode> FRootNode;
};

// Membership tests of one set by numbers that mostly follow each other (a
// walk over an index asks row after row in the same few leaves): the part
// of the tree the last test reached, a leaf or a span that holds no
// member, answers the next tests that fall inside it without a descent.
// It holds only while the set is unchanged: every change of the set calls
// Forget before the next test.
class TORVSparseBitmapProbe {
 public:
  explicit TORVSparseBitmapProbe(const TORVSparseBitmap& Set) : FSet(&Set) {}

  // As Set.BitSet(Number).
  bool BitSet(int32_t Number) {
    const int64_t Value = int64_t{Number} - FBase;
    if (Value >= 1 && Value <= FSpan)
      return FLeaf != nullptr && FLeaf->GetBitmap().BitSet(static_cast<int32_t>(Value));
    return Descend(Number);
  }
  // The position of the first of Count numbers, each four little-endian
  // bytes, Stride bytes after the one before, starting at Numbers, that
  // lies in 1 .. Limit and that the set holds; Count when none does. As
  // BitSet asked of each in turn, with the window kept in registers: a
  // walk over a sparse filter asks it of most entries of a page.
  int32_t FirstHeld(const uint8_t* Numbers, int32_t Count, ptrdiff_t Stride, int32_t Limit);
  void Forget() {
    FLeaf = nullptr;
    FBase = 0;
    FSpan = 0;
  }

 private:
  bool Descend(int32_t Number);

  const TORVSparseBitmap* FSet;
  // Base + 1 .. Base + Span: the leaf's numbers, or (Leaf nil) a span of
  // the tree without members. Span 0: nothing known.
  const TORVSparseBitmapNode* FLeaf = nullptr;
  int64_t FBase = 0;
  int64_t FSpan = 0;
};

// The members of one set in ascending order, for a scan that asks each
// time for the member after the one it holds (a filter's scan of its
// rows): the leaf the last answer came from answers the next one inside
// it, and the leaf after it is found from the branches above it instead
// of a descent from the root. It holds only while the set is unchanged:
// every change of the set calls Forget before the next question.
class TORVSparseBitmapWalker {
 public:
  explicit TORVSparseBitmapWalker(const TORVSparseBitmap& Set) : FSet(&Set) {}

  // As Set.NextBitSet(Value).
  bool NextBitSet(int32_t& Value);
  // As Set.NextBitsSet(Value, MaxBits).
  int32_t NextBitsSet(int32_t Value, int32_t MaxBits);
  void Forget() { FLeaf = nullptr; }

 private:
  // The smallest member from Start (numbers above the leaf's own when
  // Start is 0), its leaf then the one held; 0 when there is none.
  int64_t FirstFrom(int64_t Start);
  int64_t FirstAfterLeaf();
  // The smallest member of Node from Value (relative to Node, whose first
  // number is Base + 1), its leaf then the one held; 0 when there is none.
  int64_t FirstIn(const TORVSparseBitmapNode& Node, int64_t Value, int64_t Base);

  const TORVSparseBitmap* FSet;
  // Base + 1 .. Base + the leaf span: the numbers of the leaf answered
  // from last; nil when none is held.
  const TORVSparseBitmapNode* FLeaf = nullptr;
  int64_t FBase = 0;
};

// Additions to one set of numbers that mostly follow each other (an index
// walk sets the bits of its rows in key order, and rows written in key
// order lie in the same few leaves): the leaf the last addition reached
// takes those that fall inside it without a descent. It holds only while
// nothing else changes the set's members or shape: every other change of
// the set calls Forget before the next addition.
class TORVSparseBitmapFiller {
 public:
  explicit TORVSparseBitmapFiller(TORVSparseBitmap& Set) : FSet(&Set) {}

  // As Set.SetBit(Number).
  void SetBit(int32_t Number) {
    const int64_t Value = int64_t{Number} - FBase;
    if (FLeaf != nullptr && Value >= 1 && Value <= SparseBitmapSpans[3])
      FLeaf->FBitmap.SetBit(static_cast<int32_t>(Value));
    else
      Descend(Number);
  }
  void Forget() { FLeaf = nullptr; }

 private:
  void Descend(int32_t Number);

  TORVSparseBitmap* FSet;
  // Base + 1 .. Base + the leaf span: the numbers of the leaf reached last.
  TORVSparseBitmapNode* FLeaf = nullptr;
  int64_t FBase = 0;
};

}  // namespace orv
