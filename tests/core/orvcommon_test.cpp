/*
 * Checks the core helpers group by group: free routines on bytes, arrays and counters, the
 * reader/writer spin counters, the object list, stack, queue and cache, and the scope-exit guard.
 * The container tests rest on ownership: Make gives out heap objects whose destructors append
 * their names to FFreed, so the log shows both which objects were freed and in what order. An
 * object taken out of a container without freeing belongs to the test, which must delete it. Spin
 * counter tests may replace the tick count, and their fixture resets it afterwards.
 */
#include "core/orvcommon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/orvplatformtime.h"

namespace orv {
namespace {

// An object that writes its name into a shared log when it is freed.
class Tracked : public TORVBaseObject {
 public:
  // The log is held by reference, so it must outlive the object; the destructor still writes to
  // it.
  Tracked(std::string Name, std::vector<std::string>& Log) : FName(std::move(Name)), FLog(Log) {}
  ~Tracked() override { FLog.push_back(FName); }
  const std::string& Name() const { return FName; }

 private:
  std::string FName;
  std::vector<std::string>& FLog;
};

std::string NameOf(TORVBaseObject* Object) {
  // The cast is unchecked, so a non-null Object must really be a Tracked; SelfRemoving objects
  // must not be passed here.
  return Object == nullptr ? "nil" : static_cast<Tracked*>(Object)->Name();
}

class Containers : public ::testing::Test {
 protected:
  // The result is a raw owning pointer: either a container that frees takes it over, or the test
  // deletes it.
  Tracked* Make(const std::string& Name) { return new Tracked(Name, FFreed); }

  static std::vector<std::string> Names(const TORVObjectList& List) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < List.GetCount(); ++i) names.push_back(NameOf(List.GetObject(i)));
    return names;
  }

  // As a fixture member this outlives the locals of the test body, so a container destroyed at the
  // end of the body can still log what it frees.
  std::vector<std::string> FFreed;
};

using Strings = std::vector<std::string>;

// --- free routines ---

TEST(CommonRoutines, BlockOffsetRoundsUpToWholeBlocks) {
  struct Case {
    int32_t value, block, expected;
  } cases[] = {{0, 256, 0}, {1, 256, 256}, {256, 256, 256}, {257, 32, 288}, {33, 32, 64}, {64, 64, 64}};
  // For 257 with block 32, eight blocks give 256, which is too small, so the result is nine
  // blocks, 288. Exact multiples such as 64 with 64 must not gain an extra block.
  for (const auto& c : cases) EXPECT_EQ(BlockOffset(c.value, c.block), c.expected) << c.value << "/" << c.block;
}

TEST(CommonRoutines, BlockOffsetRefusesBadBlockAndOverflow) {
  EXPECT_THROW(BlockOffset(5, 0), std::invalid_argument);
  // The next multiple of 256 above INT32_MAX is 2^31, one more than an int32_t can hold.
  EXPECT_THROW(BlockOffset(INT32_MAX, 256), std::overflow_error);
  // INT32_MAX - 127 is 2^31 - 128, already a multiple of 128, so it must come back unchanged. An
  // implementation that adds block - 1 in 32 bits without care would report an overflow that is
  // not there.
  EXPECT_EQ(BlockOffset(INT32_MAX - 127, 128), INT32_MAX - 127);
}

TEST(CommonRoutines, CalculateCRC32IsComplementOfStandardCrcOfUtf16LE) {
  EXPECT_EQ(CalculateCRC32(u""), 0xFFFFFFFFu);
  EXPECT_EQ(CalculateCRC32(u"abc"), 0x526A854Fu);
  // The high byte of each code unit takes part.
  EXPECT_NE(CalculateCRC32(u"\u0100"), CalculateCRC32(u"\u0001"));
}

TEST(CommonRoutines, CompareBytesIsUnsignedLexicographic) {
  // The 0x80 case catches signed comparison, where 0x80 would be -128 and sort below 0x7F. In
  // {0x7F, 0xFF} against {0x80} the first byte decides, although the left array is longer; length
  // counts only when one array is a prefix of the other.
  struct Case {
    TORVBytes a, b;
    int32_t expected;
  } cases[] = {
      {{0x61, 0x62}, {0x61, 0x62, 0x63}, -1},
      {{0x61, 0x62, 0x63}, {0x61, 0x62}, 1},
      {{}, {}, 0},
      {{0x80}, {0x7F}, 1},
      {{0x7F, 0xFF}, {0x80}, -1},
      {{1, 2, 3}, {1, 2, 3}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareBytes(c.a, c.b), c.expected);
    // The pointer-and-length form must agree with the array form on the same data, including empty
    // arrays.
    EXPECT_EQ(CompareBytes(c.a.data(), ByteLength(c.a), c.b.data(), ByteLength(c.b)), c.expected);
  }
}

TEST(CommonRoutines, MoveAndClearBytesStayInsideTheArray) {
  TORVBytes source{1, 2, 3, 4};
  TORVBytes dest(4, 9);
  // Arguments run source, source index, destination, destination index, count: source[1..2], the
  // values 2 and 3, land in dest[2..3].
  MoveBytes(source, 1, dest, 2, 2);
  EXPECT_EQ(dest, (TORVBytes{9, 9, 2, 3}));
  // Index 3 plus count 2 ends at 5, past the four bytes of source; the next call breaks the same
  // bound on the destination side.
  EXPECT_THROW(MoveBytes(source, 3, dest, 0, 2), std::out_of_range);
  EXPECT_THROW(MoveBytes(source, 0, dest, 3, 2), std::out_of_range);
  EXPECT_THROW(MoveBytes(source, -1, dest, 0, 1), std::out_of_range);
  TORVBytes empty;
  MoveBytes(source, 0, empty, 0, 4);  // an empty destination takes nothing
  EXPECT_TRUE(empty.empty());
  // The three refused moves must have left dest untouched, so the range check has to come before
  // the first byte is copied.
  EXPECT_EQ(dest, (TORVBytes{9, 9, 2, 3}));

  ClearBytes(dest, 1, 2);
  EXPECT_EQ(dest, (TORVBytes{9, 0, 0, 3}));
  EXPECT_THROW(ClearBytes(dest, 3, 2), std::out_of_range);

  TORVWords words{1, 2, 3};
  ClearWords(words, 1, 2);
  EXPECT_EQ(words, (TORVWords{1, 0, 0}));
  EXPECT_THROW(ClearWords(words, 0, 4), std::out_of_range);
  TORVLongWords longs{5, 6, 7};
  ClearTORVLongWords(longs, 0, 1);
  EXPECT_EQ(longs, (TORVLongWords{0, 6, 7}));
  EXPECT_THROW(ClearTORVLongWords(longs, 2, 2), std::out_of_range);
}

TEST(CommonRoutines, CopyArrayHandlesOverlapAndClearArrayScalesByElementSize) {
  int32_t values[6] = {1, 2, 3, 4, 5, 6};
  // Four elements move from index 0 to index 1. Copying forwards one by one would overwrite
  // values[1] before it is read and spread the 1, giving 1 1 1 1 1 6.
  CopyArray(values, 0, values, 1, 4, sizeof(int32_t));  // overlapping move up
  EXPECT_EQ(std::vector<int32_t>(values, values + 6), (std::vector<int32_t>{1, 1, 2, 3, 4, 6}));
  // The opposite direction: copying backwards would overwrite values[2] with 4 before it is read
  // for values[0]. Together the two moves rule out any fixed copy direction.
  CopyArray(values, 2, values, 0, 3, sizeof(int32_t));  // overlapping move down
  EXPECT_EQ(std::vector<int32_t>(values, values + 6), (std::vector<int32_t>{2, 3, 4, 3, 4, 6}));
  ClearArray(values, 4, 2, sizeof(int32_t));
  // A count of zero must clear nothing, so values[0] stays 2 in the check below.
  ClearArray(values, 0, 0, sizeof(int32_t));
  EXPECT_EQ(std::vector<int32_t>(values, values + 6), (std::vector<int32_t>{2, 3, 4, 3, 0, 0}));
}

TEST(CommonRoutines, FreeAndNilClearsVariableBeforeFreeing) {
  std::vector<std::string> log;
  Tracked* object = new Tracked("a", log);
  // The variable is taken by reference and becomes null, which is what keeps the two later calls
  // from deleting the same object again; the log stays at one entry.
  FreeAndNil(object);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(log, Strings{"a"});
  FreeAndNil(object);  // nil is a no-op
  FreeAndNilObject(object);
  EXPECT_EQ(log.size(), 1u);
}

TEST(CommonRoutines, LockedCompareExchangeReturnsPriorValue) {
  std::atomic<int32_t> value{5};
  // The new value comes before the comparand. The return value is the prior content in both
  // outcomes, so a caller detects success by comparing it with the comparand, as with 5 and 5
  // below.
  EXPECT_EQ(LockedCompareExchange(value, 9, 4), 5);  // comparand differs: unchanged
  EXPECT_EQ(value.load(), 5);
  EXPECT_EQ(LockedCompareExchange(value, 9, 5), 5);
  EXPECT_EQ(value.load(), 9);
}

// Each of the four threads adds 10000 and takes away 5000, so the sum must be 20000. A separate
// load and store would lose updates when threads interleave.
TEST(CommonRoutines, LockedIncrementAndDecrementAreAtomic) {
  std::atomic<int32_t> value{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&value] {
      for (int i = 0; i < 10000; ++i) LockedIncrement(value);
      for (int i = 0; i < 5000; ++i) LockedDecrement(value);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(value.load(), 4 * 5000);
}

// --- spin counters ---

class SpinCounters : public ::testing::Test {
 protected:
  // Runs after failed assertions too, so a tick count set by one test does not carry over into the
  // next.
  void TearDown() override { ResetTickCountForTest(); }
};

// The counter holds the whole lock state: 0 is free, a positive value is the number of readers,
// and -1 is one writer. Two readers bring it to 2, and a writer gets in only from 0.
TEST_F(SpinCounters, ReadersShareAndWriterExcludes) {
  std::atomic<int32_t> counter{0};
  EXPECT_TRUE(ReadLock(counter, 0));
  EXPECT_TRUE(ReadLock(counter, 0));
  EXPECT_EQ(counter.load(), 2);
  EXPECT_FALSE(WriteLock(counter, 0));
  EXPECT_TRUE(ReadUnlock(counter));
  EXPECT_TRUE(ReadUnlock(counter));
  // Counting down from 0 would give -1, which is the mark of a writer, and would lock out
  // everyone. The call must refuse and leave 0.
  EXPECT_FALSE(ReadUnlock(counter));  // on 0
  EXPECT_EQ(counter.load(), 0);
  EXPECT_TRUE(WriteLock(counter, 0));  // a zero timeout still tries once
  EXPECT_EQ(counter.load(), -1);
  EXPECT_FALSE(ReadLock(counter, 0));
  // A reader's unlock must not touch a writer's -1 either.
  EXPECT_FALSE(ReadUnlock(counter));
  EXPECT_EQ(counter.load(), -1);
  EXPECT_TRUE(WriteUnlock(counter));
  EXPECT_EQ(counter.load(), 0);
}

TEST_F(SpinCounters, WriteUnlockWithoutWriterLeavesCounterAlone) {
  // These are the free state and two reader counts; only -1 may be released by WriteUnlock.
  for (int32_t value : {0, 1, 3}) {
    std::atomic<int32_t> counter{value};
    EXPECT_FALSE(WriteUnlock(counter));
    EXPECT_EQ(counter.load(), value);
  }
}

TEST_F(SpinCounters, TimedWaitGivesUpAfterTimeoutAcrossTickWrap) {
  std::atomic<int32_t> counter{-1};
  // The start tick is 4294967292, so thirty ticks later the count reads 26. Elapsed time comes out
  // as 30 only when the subtraction is done modulo 2^32; comparing against an absolute end time
  // would go wrong at the wrap.
  SetTickCountForTest(0xFFFFFFFFu - 3);  // the wait spans the 2^32 wrap
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadLock(counter, 30));
  // The bound is one millisecond below the timeout, leaving room for the tick count and the steady
  // clock not stepping together.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(29));
  // One reader now holds the counter, which blocks a writer but would let another reader in. The
  // clock is set back so that this wait crosses the wrap as well.
  counter = 1;
  SetTickCountForTest(0xFFFFFFFFu - 3);
  EXPECT_FALSE(WriteLock(counter, 30));
  // Time is still measured from the first begin, so the bound covers both waits: twice 29.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(58));
  EXPECT_EQ(counter.load(), 1);
}

TEST_F(SpinCounters, WaitingWriterGetsCounterWhenReaderLeaves) {
  std::atomic<int32_t> counter{0};
  // The read lock is taken before the thread starts, so the writer below cannot slip in ahead of
  // it. The thread then releases a lock that it did not take itself, which works because the
  // counter stores no owner.
  ASSERT_TRUE(ReadLock(counter, 0));
  std::thread reader([&counter] {
    Sleep(20);
    ReadUnlock(counter);
  });
  EXPECT_TRUE(WriteLock(counter, 0xFFFFFFFFu));
  reader.join();
  EXPECT_EQ(counter.load(), -1);
}

TEST_F(SpinCounters, WritersExcludeEachOtherUnderContention) {
  std::atomic<int32_t> counter{0};
  std::atomic<int32_t> inside{0};
  std::atomic<bool> overlap{false};
  // A plain integer on purpose: it comes out right only if writers exclude each other, since
  // unprotected increments could be lost.
  int64_t total = 0;  // guarded by the spin counter
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (i % 2 == 0) {
          // A failing ASSERT_TRUE returns from this lambda only, ending this thread's loop but not
          // the test.
          ASSERT_TRUE(WriteLock(counter, 0xFFFFFFFFu));
          // Writers alone raise inside, so a writer finding it nonzero has met another writer, and
          // a reader finding it nonzero has met a writer. Readers leave it alone because they may
          // overlap.
          if (inside.fetch_add(1) != 0) overlap = true;
          ++total;
          inside.fetch_sub(1);
          ASSERT_TRUE(WriteUnlock(counter));
        } else {
          ASSERT_TRUE(ReadLock(counter, 0xFFFFFFFFu));
          if (inside.load() != 0) overlap = true;
          ASSERT_TRUE(ReadUnlock(counter));
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlap.load());
  // Half of the 2000 rounds in each of the four threads are writes, which makes 4000.
  EXPECT_EQ(total, 4 * 1000);
  EXPECT_EQ(counter.load(), 0);
}

// --- object list ---

TEST_F(Containers, ListInsertDeleteAndRemoveKeepOrder) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers. The second argument
    // to Delete and Remove says whether to free the object.
    void (*apply)(TORVObjectList&, TORVBaseObject*);
    Strings expected;
  } cases[] = {
      {"insert at 0", [](TORVObjectList& l, TORVBaseObject* x) { l.Insert(0, x); }, {"X", "P", "Q", "R", "S"}},
      {"insert at 2", [](TORVObjectList& l, TORVBaseObject* x) { l.Insert(2, x); }, {"P", "Q", "X", "R", "S"}},
      {"insert at end", [](TORVObjectList& l, TORVBaseObject* x) { l.Insert(4, x); }, {"P", "Q", "R", "S", "X"}},
      {"delete 1", [](TORVObjectList& l, TORVBaseObject*) { l.Delete(1, false); }, {"P", "R", "S"}},
      {"delete last", [](TORVObjectList& l, TORVBaseObject*) { l.Delete(3, false); }, {"P", "Q", "R"}},
      {"remove absent",
       [](TORVObjectList& l, TORVBaseObject* x) { EXPECT_FALSE(l.Remove(x, true)); },
       {"P", "Q", "R", "S"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    Tracked x("X", log);
    // The objects in items are destroyed before this list, which then still holds their addresses.
    // That works because a list made with false does not free its entries.
    TORVObjectList list(false);
    std::vector<std::unique_ptr<Tracked>> items;
    for (const char* name : {"P", "Q", "R", "S"}) {
      items.push_back(std::make_unique<Tracked>(name, log));
      list.Add(items.back().get());
    }
    c.apply(list, &x);
    EXPECT_EQ(Names(list), c.expected) << c.what;
    EXPECT_TRUE(log.empty()) << c.what;  // a list that does not own frees nothing
  }
}

TEST_F(Containers, ListFindGivesFirstSlotOrMinusOne) {
  TORVObjectList list(false);
  Tracked a("a", FFreed), b("b", FFreed), c("c", FFreed);
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  // The same object may be listed twice, and lookup goes from the front: Remove takes out slot 0
  // of a, b, a and leaves b, a.
  EXPECT_EQ(list.Find(&a), 0);
  EXPECT_EQ(list.Find(&b), 1);
  EXPECT_EQ(list.Find(&c), -1);
  EXPECT_TRUE(list.Remove(&a, false));
  EXPECT_EQ(Names(list), (Strings{"b", "a"}));
}

TEST_F(Containers, OwningListFreesOnDeleteRemoveClearAndDestroy) {
  {
    TORVObjectList list(true);
    for (const char* name : {"a", "b", "c", "d", "e"}) list.Add(Make(name));
    list.Delete(0, true);
    EXPECT_EQ(FFreed, Strings{"a"});
    // With "a" gone, index 0 holds "b". Deleting with false gives ownership back, so the explicit
    // delete is what adds "b" to the log.
    TORVBaseObject* kept = list.GetObject(0);
    list.Delete(0, false);  // taken out without freeing
    EXPECT_EQ(FFreed, Strings{"a"});
    delete kept;
    EXPECT_TRUE(list.Remove(list.GetObject(0), true));
    EXPECT_EQ(FFreed, (Strings{"a", "b", "c"}));
    list.Clear();  // last entry first
    EXPECT_EQ(FFreed, (Strings{"a", "b", "c", "e", "d"}));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 256);  // slots stay allocated
    // The list still owns its entries after Clear. Leaving the block destroys it, which frees "y"
    // before "x".
    for (const char* name : {"x", "y"}) list.Add(Make(name));
  }
  EXPECT_EQ(FFreed, (Strings{"a", "b", "c", "e", "d", "y", "x"}));
}

TEST_F(Containers, ListChecksIndexAgainstCount) {
  TORVObjectList list(true);
  list.Add(Make("a"));
  list.Add(Make("b"));
  list.Clear();
  // The slots remain allocated, but no stale entry can be read back.
  EXPECT_THROW(list.GetObject(0), std::out_of_range);
  list.Add(Make("c"));
  EXPECT_EQ(NameOf(list.GetObject(0)), "c");
  // With one entry, 1 is the first index past the count, 255 is an allocated but unused slot, and
  // 256 is past the allocation. Checking against capacity would let 1 and 255 through.
  for (int32_t bad : {-1, 1, 255, 256}) {
    EXPECT_THROW(list.GetObject(bad), std::out_of_range) << bad;
    EXPECT_THROW(list.SetObject(bad, nullptr), std::out_of_range) << bad;
    EXPECT_THROW(list.Delete(bad, true), std::out_of_range) << bad;
  }
  // Insert accepts an index equal to the count, which appends; 2 would leave a gap after the
  // single entry.
  EXPECT_THROW(list.Insert(2, nullptr), std::out_of_range);
  EXPECT_THROW(list.Insert(-1, nullptr), std::out_of_range);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST_F(Containers, ListGrowsInBlocksOf256) {
  TORVObjectList list(false);
  EXPECT_EQ(list.GetCapacity(), 0);
  // Null entries count like others. The 257th needs a second block, so capacity becomes 512.
  for (int i = 0; i < 257; ++i) list.Add(nullptr);
  EXPECT_EQ(list.GetCapacity(), 512);
  list.Clear();
  EXPECT_EQ(list.GetCapacity(), 512);
}

// A destructor that looks into its owning list must find only live entries.
class SelfRemoving : public TORVBaseObject {
 public:
  SelfRemoving(TORVObjectList& List, std::vector<int32_t>& Seen) : FList(List), FSeen(Seen) {}
  ~SelfRemoving() override {
    // Records how many entries the list holds while this object is being destroyed.
    FSeen.push_back(FList.GetCount());
    // Passing false matters: if the object were still listed, true would delete it a second time
    // from inside its own destructor.
    EXPECT_FALSE(FList.Remove(this, false));
  }

 private:
  TORVObjectList& FList;
  std::vector<int32_t>& FSeen;
};

TEST_F(Containers, OwnedObjectLeavesListBeforeItIsFreed) {
  std::vector<int32_t> seen;
  {
    TORVObjectList list(true);
    for (int i = 0; i < 3; ++i) list.Add(new SelfRemoving(list, seen));
    list.Delete(1, true);
    EXPECT_EQ(list.GetCount(), 2);
  }
  // Delete(1) shrinks the list from 3 to 2 before freeing, and destroying the list brings it to 1
  // and then 0. Freeing first would have recorded 3 at the start.
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 1, 0}));
}

// --- stack and queue ---

TEST_F(Containers, StackPopsInReverseAndArrayFirstLiesDeepest) {
  TORVObjectStack stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(stack.Peek(), nullptr);
  stack.Push(Make("P"));
  // An array is pushed from its first element to its last, so R ends up on top and Q lies between
  // P and R.
  stack.Push(TORVObjectsArray{Make("Q"), Make("R")});
  EXPECT_EQ(NameOf(stack.Peek()), "R");
  EXPECT_EQ(stack.GetCount(), 3);
  Strings popped;
  // Pop passes ownership to the caller and returns null once the stack is empty, which ends the
  // loop.
  while (TORVBaseObject* object = stack.Pop()) {
    popped.push_back(NameOf(object));
    delete object;
  }
  EXPECT_EQ(popped, (Strings{"R", "Q", "P"}));
  EXPECT_EQ(stack.Pop(), nullptr);
}

TEST_F(Containers, StackFreesRemainingObjectsFromTheTop) {
  {
    TORVObjectStack stack;
    for (const char* name : {"a", "b", "c"}) stack.Push(Make(name));
  }
  // Objects never popped belong to the stack, and its destructor frees them in the order Pop would
  // give.
  EXPECT_EQ(FFreed, (Strings{"c", "b", "a"}));
}

TEST_F(Containers, QueueDequeuesInOrderAndResetsWhenEmpty) {
  TORVObjectQueue queue;
  EXPECT_EQ(queue.Dequeue(), nullptr);
  queue.Enqueue(Make("P"));
  queue.Enqueue(TORVObjectsArray{Make("Q"), Make("R")});
  Strings got;
  for (int i = 0; i < 3; ++i) {
    TORVBaseObject* object = queue.Dequeue();
    got.push_back(NameOf(object));
    delete object;
  }
  EXPECT_EQ(got, (Strings{"P", "Q", "R"}));
  EXPECT_EQ(queue.Dequeue(), nullptr);
  EXPECT_EQ(queue.GetCount(), 0);
}

TEST_F(Containers, QueueDequeueAllPassesObjectsInOrder) {
  TORVObjectQueue queue;
  EXPECT_TRUE(queue.DequeueAll().empty());
  for (const char* name : {"a", "b", "c"}) queue.Enqueue(Make(name));
  // Taking "a" out first moves the head, so DequeueAll must start at "b" and not at the first slot
  // ever used.
  delete queue.Dequeue();
  TORVObjectsArray all = queue.DequeueAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(NameOf(all[0]), "b");
  EXPECT_EQ(NameOf(all[1]), "c");
  EXPECT_EQ(queue.GetCount(), 0);
  // DequeueAll gives the objects away with the array, so the caller frees them.
  for (TORVBaseObject* object : all) delete object;
  EXPECT_EQ(FFreed, (Strings{"a", "b", "c"}));
}

TEST_F(Containers, QueueThatNeverDrainsKeepsBoundedArray) {
  TORVObjectQueue queue;
  queue.Enqueue(Make("first"));
  // The queue holds one or two objects throughout and is never empty, so it cannot rely on
  // resetting at empty. Over a thousand objects pass through, and capacity stays at 32 only if the
  // room in front of the head is used again.
  for (int i = 0; i < 1000; ++i) {
    queue.Enqueue(Make(std::to_string(i)));
    delete queue.Dequeue();
    ASSERT_EQ(queue.GetCount(), 1);
  }
  EXPECT_EQ(queue.GetCapacity(), 32);
  TORVBaseObject* last = queue.Dequeue();
  EXPECT_EQ(NameOf(last), "999");
  delete last;
}

TEST_F(Containers, QueueFreesQueuedObjectsFromLastToHead) {
  {
    TORVObjectQueue queue;
    for (const char* name : {"a", "b", "c", "d"}) queue.Enqueue(Make(name));
    delete queue.Dequeue();
  }
  // "a" was dequeued and deleted by the test. The destructor then frees the remaining three from
  // the tail, not in queue order.
  EXPECT_EQ(FFreed, (Strings{"a", "d", "c", "b"}));
}

TEST_F(Containers, QueueGrowsInBlocksOf32AndKeepsOrderAcrossGrowth) {
  TORVObjectQueue queue;
  for (int i = 0; i < 40; ++i) queue.Enqueue(Make(std::to_string(i)));
  // Forty objects need two blocks of 32.
  EXPECT_EQ(queue.GetCapacity(), 64);
  for (int i = 0; i < 40; ++i) {
    TORVBaseObject* object = queue.Dequeue();
    EXPECT_EQ(NameOf(object), std::to_string(i));
    delete object;
  }
}

// --- object cache ---

class ObjectCache : public Containers {};

TEST_F(ObjectCache, GetHandsOutIdleMatchOnlyOnce) {
  TORVObjectCache cache(4);
  Tracked* x = Make("X");
  // Adding counts as a use: the caller still holds x, and Get does not find it until Put marks it
  // idle.
  cache.Add(7, x);
  EXPECT_EQ(cache.Get(7), nullptr);  // in use since Add
  cache.Put(x);
  EXPECT_EQ(cache.Get(7), x);
  EXPECT_EQ(cache.Get(7), nullptr);
  EXPECT_EQ(cache.Get(8), nullptr);
  cache.Put(x);
  // If the count fell to -1, the next Get would bring it only to 0, and Clear(true) below would
  // free x while the caller still holds it.
  cache.Put(x);  // use count never goes below 0
  EXPECT_EQ(cache.Get(7), x);
  cache.Put(nullptr);
  cache.Clear(true);
  EXPECT_TRUE(FFreed.empty());  // x was in use and no handler is set
  delete x;
}

TEST_F(ObjectCache, FullCacheReusesLeastRecentlyUsedIdleEntry) {
  TORVObjectCache cache(2);
  Tracked* x = Make("X");
  Tracked* y = Make("Y");
  Tracked* z = Make("Z");
  cache.Add(1, x);
  cache.Add(2, y);
  cache.Put(x);
  // The cache is at its preferred size of 2. X is the only idle entry, since Y was never put back,
  // so X is freed and its entry takes Z; the count stays 2 and key 1 is gone.
  cache.Add(3, z);
  EXPECT_EQ(FFreed, Strings{"X"});
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_EQ(cache.Get(1), nullptr);
  cache.Put(y);
  cache.Put(z);
  cache.Clear(true);
  // The reused entry keeps its place, and entries are visited last to first.
  EXPECT_EQ(FFreed, (Strings{"X", "Y", "Z"}));
}

TEST_F(ObjectCache, RecentUseProtectsEntryFromReuse) {
  TORVObjectCache cache(2);
  Tracked* a = Make("A");
  Tracked* b = Make("B");
  cache.Add(1, a);
  cache.Add(2, b);
  // Going by the order of Add and Put alone, A would be the one to go. The later Get and Put of A
  // turn this round, so adding C frees B.
  cache.Put(a);
  cache.Put(b);
  EXPECT_EQ(cache.Get(1), a);  // A becomes most recently used
  cache.Put(a);
  Tracked* c = Make("C");
  cache.Add(3, c);
  EXPECT_EQ(FFreed, Strings{"B"});
  EXPECT_EQ(cache.Get(1), a);
  cache.Put(a);
  cache.Clear(false);
  EXPECT_EQ(cache.GetCount(), 0);
  EXPECT_EQ(FFreed, Strings{"B"});  // without freeing the objects are the caller's
  delete a;
  delete c;
}

TEST_F(ObjectCache, EveryEntryInUseGrowsBeyondPreferredSize) {
  TORVObjectCache cache(2);
  Tracked* x = Make("X");
  Tracked* y = Make("Y");
  Tracked* z = Make("Z");
  cache.Add(1, x);
  cache.Add(2, y);
  cache.Add(3, z);
  // The size given to the constructor is a preference, not a hard limit: with no idle entry to
  // replace, nothing may be freed and a third entry is added.
  EXPECT_EQ(cache.GetCount(), 3);
  EXPECT_TRUE(FFreed.empty());
  for (Tracked* t : {x, y, z}) cache.Put(t);
  cache.Clear(true);
  EXPECT_EQ(FFreed, (Strings{"Z", "Y", "X"}));
}

TEST_F(ObjectCache, ReAddingTheSameIdleObjectDoesNotFreeIt) {
  TORVObjectCache cache(1);
  Tracked* x = Make("X");
  cache.Add(1, x);
  cache.Put(x);
  // The only idle entry already holds x. Reusing it in the usual way would free x and then store
  // the dead pointer, so the same object must be recognised and just moved to key 2.
  cache.Add(2, x);
  EXPECT_TRUE(FFreed.empty());
  cache.Put(x);
  EXPECT_EQ(cache.Get(2), x);
  cache.Put(x);
  cache.Clear(true);
  EXPECT_EQ(FFreed, Strings{"X"});
}

TEST_F(ObjectCache, ClearPassesObjectsInUseToOnRemoveAndIgnoresNestedClear) {
  TORVObjectCache cache(3);
  Tracked* busy = Make("busy");
  Tracked* idle = Make("idle");
  cache.Add(1, busy);
  cache.Add(2, idle);
  cache.Put(idle);
  Strings removed;
  // Only objects in use reach this handler, which then owns them and must delete them; idle ones
  // are freed by the cache itself. Entries go last to first, so "idle" is freed before "busy".
  cache.SetOnRemove([&](TORVBaseObject* object) {
    removed.push_back(NameOf(object));
    cache.Clear(true);  // re-entrant: ignored
    delete object;
  });
  cache.Clear(true);
  EXPECT_EQ(removed, Strings{"busy"});
  EXPECT_EQ(FFreed, (Strings{"idle", "busy"}));
  EXPECT_EQ(cache.GetCount(), 0);
  // The cache works normally after clearing.
  cache.Add(3, Make("again"));
  EXPECT_EQ(cache.GetCount(), 1);
  // "again" was never put back, so it also goes to the handler.
  cache.Clear(true);
  EXPECT_EQ(removed, (Strings{"busy", "again"}));
}

TEST_F(ObjectCache, ClearResetsAfterHandlerRaisesAndLeavesNoFreedObjectBehind) {
  TORVObjectCache cache(3);
  Tracked* first = Make("first");
  Tracked* busy = Make("busy");
  Tracked* last = Make("last");
  cache.Add(1, first);
  cache.Add(2, busy);
  cache.Add(3, last);
  cache.Put(first);
  cache.Put(last);
  // Clear visits "last" first and frees it, then passes "busy" to this handler, which throws
  // before "first" is reached.
  cache.SetOnRemove([](TORVBaseObject*) { throw std::runtime_error("handler failed"); });
  EXPECT_THROW(cache.Clear(true), std::runtime_error);
  EXPECT_EQ(FFreed, Strings{"last"});
  // The count is 1 and not 2, so the entry of "busy" was dropped before the handler ran. The cache
  // no longer knows the object, and the test deletes it at the end.
  EXPECT_EQ(cache.GetCount(), 1);  // "first" is still cached, intact
  cache.SetOnRemove(nullptr);
  cache.Clear(true);  // not blocked by the failed call
  EXPECT_EQ(FFreed, (Strings{"last", "first"}));
  EXPECT_EQ(cache.GetCount(), 0);
  delete busy;
}

// --- scope exit ---

TEST(ScopeExit, StepRunsOnceOnEveryWayOutUnlessDismissed) {
  struct TCase {
    const char* Name;
    bool Throw;
    bool Dismiss;
    int Expected;
  };
  const TCase Cases[] = {
      {"normal exit", false, false, 1},
      {"exception", true, false, 1},
      {"dismissed, normal exit", false, true, 0},
      {"dismissed, exception", true, true, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Declared outside the try block, so it outlives Exit and already holds the final count when
    // it is checked.
    int Runs = 0;
    try {
      TORVScopeExit Exit([&] { ++Runs; });
      if (Case.Dismiss) Exit.Dismiss();
      if (Case.Throw) throw std::runtime_error("body failed");
    } catch (const std::runtime_error& Error) {
      EXPECT_STREQ(Error.what(), "body failed");
    }
    EXPECT_EQ(Runs, Case.Expected);
  }
}

TEST(ScopeExit, FailingStepPassesOnAfterNormalExitButNotOverAnUnwindingError) {
  // Destructors are noexcept by default, so the guard's must allow exceptions for this one to get
  // out and not end the program.
  EXPECT_THROW({ TORVScopeExit Exit([] { throw std::logic_error("step failed"); }); }, std::logic_error);
  try {
    // An exception leaving a destructor during unwinding calls std::terminate, so the step's
    // failure has to be swallowed here and the body's error goes on.
    TORVScopeExit Exit([] { throw std::logic_error("step failed"); });
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error& Error) {
    EXPECT_STREQ(Error.what(), "body failed");
  } catch (...) {
    ADD_FAILURE() << "the step's failure replaced the body's";
  }
}

// A scope made inside a destructor that runs while another error unwinds
// is itself on a normal path: its step's failure must reach that
// destructor's own handler instead of vanishing.
TEST(ScopeExit, ScopeMadeDuringUnwindingStillReportsItsOwnFailure) {
  bool SawStepFailure = false;
  struct TCleaner {
    bool& Saw;
    ~TCleaner() {
      try {
        // The body's error is in flight both when this scope is made and when it ends. A simple
        // test for any active exception would therefore swallow the step's failure; what counts is
        // whether a new one began within the scope.
        TORVScopeExit Exit([] { throw std::logic_error("step failed"); });
      } catch (const std::logic_error&) {
        Saw = true;
      }
    }
  };
  try {
    TCleaner Cleaner{SawStepFailure};
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(SawStepFailure);
}

}  // namespace
}  // namespace orv
