/*
 * Exercises the value list TORVValues: growth in steps of eight, editing, comparing, searching,
 * sorting, assigning and streaming. Factories build Integer and text values on the heap, and a
 * list either owns what is added or, when built with false, merely refers to it. Tests about
 * freeing watch a shared count of living values, while tests about contents turn a list into
 * optional integers and compare vectors. The longest test replays random edits on a plain vector
 * and compares after each step.
 */
#include "core/orvvalues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/orvcontainedvalue.h"
#include "base/orverror.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"

namespace orv {
namespace {

// Bit 20 on top of the locale number 1033 makes the collation ignore case; 1033 alone still tells
// "Hers" from "HERS".
constexpr int32_t kCaseInsensitiveENU = 1033 | (1 << 20);

// Counts how many of its kind are alive, so that tests see which values a
// list frees.
class TCountedValue : public TORVContainedValue {
 public:
  explicit TCountedValue(int32_t CharacterSet) : TORVContainedValue(CharacterSet) { ++Alive; }
  ~TCountedValue() override { --Alive; }
  // The count is shared by the whole test program, so a test that checks it sets it to 0 first.
  static inline int Alive = 0;
};

// The caller owns the returned value. With nullopt only the data type is set, which leaves the
// value NULL.
template <typename T = TORVContainedValue>
T* NewInteger(std::optional<int32_t> Number) {
  auto* value = new T(CharacterSetUnicode);
  value->SetDataType(dtInteger);
  if (Number) value->SetAsInteger(*Number);
  return value;
}

TORVValue* NewText(const TORVString& Text, int32_t Collation = 0) {
  auto* value = new TORVContainedValue(CharacterSetUnicode);
  value->SetDataType(dtCharacter);
  value->SetCollation(Collation);
  value->SetAsString(Text);
  return value;
}

// An owning list of Integer values; nullopt stands for NULL.
std::unique_ptr<TORVValues> Integers(std::initializer_list<std::optional<int32_t>> Numbers) {
  auto list = std::make_unique<TORVValues>(CharacterSetUnicode);
  for (const auto& number : Numbers) list->Add(NewInteger(number));
  return list;
}

// A list that creates Integer values as it loads.
class TIntegerValues : public TORVValues {
 public:
  TIntegerValues() : TORVValues(CharacterSetUnicode) {}
  // Load calls this for an entry that the stream has and the list lacks. The value must already be
  // Integer, since the stream carries no type.
  TORVValue* CreateValueObject(int32_t) override { return NewInteger<TCountedValue>(std::nullopt); }
};

// A list that only refers to values.
class TReferringValues : public TORVValues {
 public:
  TReferringValues() : TORVValues(CharacterSetUnicode, false) {}
};

// NULL is tested first because a NULL value reads as 0 through GetAsInteger and would pass for a
// real zero. The list must hold no empty entries.
std::vector<std::optional<int32_t>> IntegersOf(TORVValues& List) {
  std::vector<std::optional<int32_t>> result;
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    TORVValue* value = List.GetItems(i);
    result.push_back(value->GetNull() ? std::nullopt : std::optional<int32_t>(value->GetAsInteger()));
  }
  return result;
}

TEST(Values, CapacityGrowsInStepsOfEightAndDeleteNeverFrees) {
  TCountedValue::Alive = 0;
  {
    TORVValues list(CharacterSetUnicode);
    EXPECT_TRUE(list.GetOwnsValues());
    for (int32_t i = 0; i < 8; ++i) list.Add(NewInteger<TCountedValue>(i));
    EXPECT_EQ(list.GetCapacity(), 8);
    list.Add(NewInteger<TCountedValue>(8));
    EXPECT_EQ(list.GetCapacity(), 16);
    EXPECT_EQ(list.GetCount(), 9);

    // The pointer is taken before Delete, which drops the entry without freeing its value even in
    // an owning list; otherwise the value would leak.
    std::unique_ptr<TORVValue> removed(list.GetItems(3));
    list.Delete(3);
    EXPECT_EQ(TCountedValue::Alive, 9);
    EXPECT_EQ(list.GetCount(), 8);
    EXPECT_EQ(list.GetItems(3)->GetAsInteger(), 4);
    EXPECT_EQ(removed->GetAsInteger(), 3);
  }
  // The list freed the eight values it still held; the test freed the ninth.
  EXPECT_EQ(TCountedValue::Alive, 0);
}

TEST(Values, InsertDeleteAndIndexChecks) {
  auto list = Integers({1, 3});
  list->Insert(1, NewInteger(2));
  list->Insert(3, NewInteger(4));
  list->Insert(0, NewInteger(0));
  EXPECT_EQ(IntegersOf(*list), (std::vector<std::optional<int32_t>>{0, 1, 2, 3, 4}));
  // The limit is the count, not the capacity: with 5 entries in 8 slots, index 7 is refused, while
  // 5 would append. Passing nullptr leaves nothing to leak when the call throws.
  EXPECT_THROW(list->Insert(7, nullptr), std::out_of_range);
  EXPECT_THROW(list->GetItems(5), std::out_of_range);
  EXPECT_THROW(list->Delete(5), std::out_of_range);

  TORVValues empty(CharacterSetUnicode);
  empty.Delete(0);  // nothing to delete
  EXPECT_EQ(empty.GetCount(), 0);

  // DeleteAll forgets the entries without freeing them.
  std::vector<std::unique_ptr<TORVValue>> held;
  for (int32_t i = 0; i < list->GetCount(); ++i) held.emplace_back(list->GetItems(i));
  list->DeleteAll();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(held[4]->GetAsInteger(), 4);
}

TEST(Values, CuttingTheCapacityFreesTheValuesBeyondItInAnOwningListOnly) {
  TCountedValue::Alive = 0;
  TORVValues owning(CharacterSetUnicode);
  for (int32_t i = 0; i < 10; ++i) owning.Add(NewInteger<TCountedValue>(i));
  // 3 is rounded up to 8, so the entries at 8 and 9 fall away and their two values are freed.
  owning.SetCapacity(3);
  EXPECT_EQ(owning.GetCapacity(), 8);
  EXPECT_EQ(owning.GetCount(), 8);
  EXPECT_EQ(TCountedValue::Alive, 8);

  std::vector<std::unique_ptr<TORVValue>> held;
  TReferringValues referring;
  for (int32_t i = 0; i < 10; ++i) {
    held.emplace_back(NewInteger<TCountedValue>(i));
    referring.Add(held.back().get());
  }
  // Capacity 0 empties the list, but its ten values live on in held: 8 in owning plus 10 here make
  // 18.
  referring.SetCapacity(0);
  EXPECT_EQ(referring.GetCapacity(), 0);
  EXPECT_EQ(referring.GetCount(), 0);
  EXPECT_EQ(TCountedValue::Alive, 18);
}

TEST(Values, ClearMakesEveryValueNullAndKeepsTheEntries) {
  auto list = Integers({5, std::nullopt, 7});
  list->Clear();
  EXPECT_EQ(IntegersOf(*list), (std::vector<std::optional<int32_t>>{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(list->GetItems(2)->GetAsInteger(), 0);
}

TEST(Values, CompareDecidesOnTheFirstDifferenceAsFarAsBothListsReach) {
  struct Case {
    std::initializer_list<std::optional<int32_t>> left, right;
    int32_t expected;
  };
  // A result of 0 means that no position within the shorter list differs, not that the lists are
  // equal. In {1, 3} against {1, 2, 9} the second position decides and the 9 does not matter. NULL
  // is less than -5 and equals another NULL.
  const Case cases[] = {
      {{1, 2}, {1, 2, 3}, 0},          {{1, 2, 3}, {1, 2}, 0},        {{1, 3}, {1, 2, 9}, 1},
      {{1, 2}, {1, 3}, -1},            {{}, {1}, 0},                  {{std::nullopt}, {-5}, -1},
      {{2, std::nullopt}, {2, std::nullopt}, 0},
  };
  for (const Case& c : cases) {
    auto left = Integers(c.left);
    auto right = Integers(c.right);
    EXPECT_EQ(left->Compare(*right, 0, false), c.expected) << left->GetCount() << " vs " << right->GetCount();
  }
}

TEST(Values, TextComparesWithTheValuesOwnCollationAndPartialLengthAtTheLastPosition) {
  TORVValues left(CharacterSetUnicode), right(CharacterSetUnicode);
  left.Add(NewText(u"ABC", kCaseInsensitiveENU));
  left.Add(NewText(u"abc"));
  right.Add(NewText(u"abc"));
  right.Add(NewText(u"abd"));
  // The first value's collation ignores case; the last position compares
  // two characters only.
  EXPECT_EQ(left.Compare(right, 2, false), 0);
  EXPECT_EQ(left.Compare(right, 0, false), -1);

  // PartialLength does not reach a position before the last one.
  TORVValues shortLeft(CharacterSetUnicode), shortRight(CharacterSetUnicode);
  shortLeft.Add(NewText(u"abc"));
  shortLeft.Add(NewText(u"x"));
  shortRight.Add(NewText(u"abd"));
  shortRight.Add(NewText(u"x"));
  // With two characters the first pair would tie as "ab" and the result would be 0; -1 shows that
  // position 0 is compared in full.
  EXPECT_EQ(shortLeft.Compare(shortRight, 2, false), -1);

  // CaseInsensitive applies to text under any collation.
  TORVValues upper(CharacterSetUnicode), lower(CharacterSetUnicode);
  upper.Add(NewText(u"ABC"));
  lower.Add(NewText(u"abc"));
  EXPECT_NE(upper.Compare(lower, 0, false), 0);
  EXPECT_EQ(upper.Compare(lower, 0, true), 0);
}

// The result is the entry compared with the sought value at the last probe of a binary search.
// Seeking 5 meets 3 (-1), then 7 (1), and ends with 1 and index 2. Seeking 2 meets 3 (1), then 1
// (-1), and ends with -1 and index 1. Both signs mean not found, and the place to insert comes
// from index alone.
TEST(Values, FindValueReturnsTheLastComparisonAndTheInsertionPoint) {
  struct Case {
    int32_t sought, result, index;
  };
  auto list = Integers({1, 3, 7});
  for (const Case& c : {Case{5, 1, 2}, Case{9, -1, 3}, Case{3, 0, 1}, Case{0, 1, 0}, Case{1, 0, 0}, Case{7, 0, 2},
                        Case{2, -1, 1}}) {
    std::unique_ptr<TORVValue> sought(NewInteger(c.sought));
    int32_t index = -1;
    EXPECT_EQ(list->FindValue(*sought, 0, index), c.result) << c.sought;
    EXPECT_EQ(index, c.index) << c.sought;
  }
  TORVValues empty(CharacterSetUnicode);
  std::unique_ptr<TORVValue> sought(NewInteger(4));
  int32_t index = -1;
  EXPECT_EQ(empty.FindValue(*sought, 0, index), 1);
  EXPECT_EQ(index, 0);
}

TEST(Values, SortOrdersAscendingWithNullsFirst) {
  std::mt19937 random(7);
  for (int32_t count : {0, 1, 2, 3, 17, 200}) {
    TORVValues list(CharacterSetUnicode);
    std::vector<std::optional<int32_t>> expected;
    for (int32_t i = 0; i < count; ++i) {
      std::optional<int32_t> number;
      // About one value in eight stays NULL. The cast comes before the subtraction because
      // random() is unsigned, and 0 - 10 would wrap.
      if (random() % 8 != 0) number = static_cast<int32_t>(random() % 20) - 10;
      list.Add(NewInteger(number));
      expected.push_back(number);
    }
    std::sort(expected.begin(), expected.end());  // nullopt sorts first
    list.Sort(0);
    EXPECT_EQ(IntegersOf(list), expected) << count;
  }
}

// A value whose comparison disagrees with itself: it never equals even
// itself.
class TInconsistentValue : public TORVContainedValue {
 public:
  TInconsistentValue(int32_t Result) : TORVContainedValue(CharacterSetUnicode), FResult(Result) {}
  // With -1 a value claims to be less than whatever it is compared with, even itself, so a sort
  // scan that relies on meeting its pivot to stop would run past the end of the list; 1 does the
  // same in the other direction.
  int32_t Compare(TORVValue&, int32_t, bool, int32_t) override { return FResult; }

 private:
  int32_t FResult;
};

TEST(Values, SortStaysInsideTheListWhenComparisonsAreInconsistent) {
  for (int32_t result : {-1, 1}) {
    TORVValues list(CharacterSetUnicode);
    for (int32_t i = 0; i < 9; ++i) list.Add(new TInconsistentValue(result));
    list.Sort(0);
    EXPECT_EQ(list.GetCount(), 9);
  }
}

TEST(Values, SortOfTextUsesTheGivenCollation) {
  TORVValues list(CharacterSetUnicode);
  for (const char16_t* text : {u"b", u"C", u"a", u"B"}) list.Add(NewText(text));
  list.Sort(0);
  std::vector<TORVString> ordinal;
  for (int32_t i = 0; i < list.GetCount(); ++i) ordinal.push_back(list.GetItems(i)->GetAsString());
  EXPECT_EQ(ordinal, (std::vector<TORVString>{u"B", u"C", u"a", u"b"}));
  list.Sort(1033);
  // Linguistic order puts both forms of b between a and C. Their order relative to each other is
  // left unchecked.
  EXPECT_EQ(list.GetItems(0)->GetAsString()[0], u'a');
  EXPECT_EQ(list.GetItems(3)->GetAsString(), u"C");
}

TEST(Values, OwningAssignCopiesValuesAsFarAsBothReachAndKeepsItsCount) {
  auto target = Integers({0, 0, 0});
  auto source = Integers({4, std::nullopt});
  // The pointer is kept to show that Assign writes into the existing value object. The third
  // entry, beyond the source's two, stays 0.
  TORVValue* first = target->GetItems(0);
  target->Assign(*source);
  EXPECT_EQ(IntegersOf(*target), (std::vector<std::optional<int32_t>>{4, std::nullopt, 0}));
  EXPECT_EQ(target->GetItems(0), first);
}

TEST(Values, ReferringAssignReferstoTheSourceValues) {
  auto source = Integers({1, 2, 3});
  std::vector<std::unique_ptr<TORVValue>> held;
  TReferringValues shorter;
  held.emplace_back(NewInteger(9));
  // The same filler twice gives the list two entries. Assign does not lengthen the list, so the
  // source's third value is left out.
  shorter.Add(held.back().get());
  shorter.Add(held.back().get());
  shorter.Assign(*source);
  ASSERT_EQ(shorter.GetCount(), 2);
  EXPECT_EQ(shorter.GetItems(0), source->GetItems(0));
  EXPECT_EQ(shorter.GetItems(1), source->GetItems(1));

  // A referring list longer than its source would hold empty entries; it is
  // cut to the source's length.
  TReferringValues longer;
  for (int32_t i = 0; i < 5; ++i) longer.Add(held.back().get());
  longer.Assign(*source);
  ASSERT_EQ(longer.GetCount(), 3);
  EXPECT_EQ(longer.GetItems(2), source->GetItems(2));
  EXPECT_EQ(IntegersOf(longer), (std::vector<std::optional<int32_t>>{1, 2, 3}));
}

// A list's entries live inside it up to eight and in a heap array beyond:
// seeded random edits that cross that line both ways, checked against a
// model of the entry array (capacity slots, the count, nil slots from a
// cut or a growth). Includes an Assign from a list on either side of it.
TEST(Values, EditsAcrossTheInlineEntriesMatchAModelOfTheEntryArray) {
  std::vector<std::unique_ptr<TORVValue>> pool;
  for (int32_t i = 0; i < 64; ++i) pool.emplace_back(NewInteger(i));
  auto source = Integers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](int32_t bound) { return static_cast<int32_t>(random() % static_cast<uint32_t>(bound)); };
    TReferringValues list;
    std::vector<TORVValue*> slots;  // capacity entries
    int32_t count = 0;
    // Rounds up to a multiple of eight: 0 stays 0, 1 and 8 give 8, 9 gives 16. A cut lowers count
    // along with the slots.
    auto setCapacity = [&](int32_t value) {
      const int32_t capacity = (std::max(value, 0) + 7) / 8 * 8;
      if (capacity < count) count = capacity;
      slots.resize(static_cast<size_t>(capacity), nullptr);
    };
    for (int32_t step = 0; step < 300; ++step) {
      const int32_t op = pick(7);
      if (op <= 1) {
        TORVValue* value = pool[static_cast<size_t>(pick(64))].get();
        const int32_t at = op == 0 ? count : pick(count + 1);
        // Growth comes before the iterators are taken, since resize can invalidate them. A full 8
        // asks for 9 and gets 16.
        if (count == static_cast<int32_t>(slots.size())) setCapacity(count + 1);
        // The ranges overlap to the right, so the move runs from the back; a forward one would
        // overwrite entries not yet moved.
        std::move_backward(slots.begin() + at, slots.begin() + count, slots.begin() + count + 1);
        slots[static_cast<size_t>(at)] = value;
        ++count;
        list.Insert(at, value);
      } else if (op == 2) {
        if (count > 0) {
          const int32_t at = pick(count);
          std::move(slots.begin() + at + 1, slots.begin() + count, slots.begin() + at);
          slots[static_cast<size_t>(--count)] = nullptr;
          list.Delete(at);
        }
      } else if (op == 3) {
        const int32_t value = pick(40);
        setCapacity(value);
        list.SetCapacity(value);
      } else if (op == 4) {
        const int32_t value = pick(40);
        // SetCount grows the capacity but does not shrink it. Lowering the count leaves the slots
        // beyond it filled, so going from 5 to 2 and back to 5 shows the old entries again.
        if (value > static_cast<int32_t>(slots.size())) setCapacity(value);
        count = value;
        list.SetCount(value);
      } else if (op == 5) {
        std::fill(slots.begin(), slots.end(), nullptr);
        count = 0;
        list.DeleteAll();
      } else {
        // The source's 12 entries make the capacity 16 whatever it was. Count becomes the smaller
        // of the two, and slots beyond it turn nil, so stale pointers cannot reappear.
        setCapacity(source->GetCount());
        count = std::min(count, source->GetCount());
        for (int32_t i = 0; i < count; ++i) slots[static_cast<size_t>(i)] = source->GetItems(i);
        std::fill(slots.begin() + count, slots.end(), nullptr);
        list.Assign(*source);
      }
      ASSERT_EQ(list.GetCapacity(), static_cast<int32_t>(slots.size())) << "step " << step;
      ASSERT_EQ(list.GetCount(), count) << "step " << step;
      for (int32_t i = 0; i < count; ++i)
        ASSERT_EQ(list.GetItems(i), slots[static_cast<size_t>(i)]) << "step " << step << " entry " << i;
    }
  }
}

TEST(Values, SaveThenLoadRoundTripsAndCreatesOrFreesValues) {
  auto source = Integers({7, std::nullopt, -1});
  TORVMemoryStream stream(CharacterSetUnicode);
  source->Save(stream);
  // Four bytes hold the count. A set Integer takes a null flag and four data bytes, a NULL the
  // flag alone.
  EXPECT_EQ(stream.GetSize(), 4 + 5 + 1 + 5);

  TCountedValue::Alive = 0;
  {
    TIntegerValues target;
    stream.SetPosition(0);
    target.Load(stream);
    EXPECT_EQ(IntegersOf(target), (std::vector<std::optional<int32_t>>{7, std::nullopt, -1}));
    EXPECT_EQ(TCountedValue::Alive, 3);
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());

    // Fewer values in the stream: the surplus entries are freed.
    TORVMemoryStream one(CharacterSetUnicode);
    Integers({42})->Save(one);
    one.SetPosition(0);
    target.Load(one);
    EXPECT_EQ(IntegersOf(target), (std::vector<std::optional<int32_t>>{42}));
    EXPECT_EQ(TCountedValue::Alive, 1);
  }
  EXPECT_EQ(TCountedValue::Alive, 0);
}

TEST(Values, LoadRefusesRecordsItCannotReadInStep) {
  // Rewinds first, because writing leaves the position at the end. An exception of another type
  // escapes and fails the test too.
  auto expectCorrupt = [](TORVValues& List, TORVMemoryStream& Stream) {
    Stream.SetPosition(0);
    try {
      List.Load(Stream);
      ADD_FAILURE() << "no error";
    } catch (const EORVException& e) {
      EXPECT_EQ(e.ErrorCode(), 601);
    }
  };
  TORVMemoryStream three(CharacterSetUnicode);
  Integers({1, 2, 3})->Save(three);

  // A referring list cannot make the values it lacks.
  auto held = Integers({0, 0});
  TReferringValues referring;
  referring.Add(held->GetItems(0));
  referring.Add(held->GetItems(1));
  expectCorrupt(referring, three);
  // The missing third entry is noticed before the first value is overwritten, so it still reads 0
  // and not 1.
  EXPECT_EQ(held->GetItems(0)->GetAsInteger(), 0);

  // A plain list has no type to make values in.
  TORVValues plain(CharacterSetUnicode);
  expectCorrupt(plain, three);
  EXPECT_EQ(plain.GetCount(), 0);

  // A count that the rest of the stream cannot hold, a negative count and
  // a missing count.
  TIntegerValues target;
  // Even a NULL entry takes one byte, so a count above the number of bytes left can be refused
  // before values are created.
  for (const TORVBytes& bytes : {TORVBytes{0xFF, 0xFF, 0xFF, 0x7F, 0x00}, TORVBytes{0xFF, 0xFF, 0xFF, 0xFF},
                                 TORVBytes{0x01, 0x00}}) {
    TORVMemoryStream stream(CharacterSetUnicode);
    stream.Write(bytes, 0, static_cast<int32_t>(bytes.size()));
    expectCorrupt(target, stream);
  }
}

}  // namespace
}  // namespace orv
