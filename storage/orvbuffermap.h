#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orv {

// Owns items keyed by a positive buffer number. A table file's cache looks
// its buffers up once or more per row a walk reads, and the numbers it
// holds cluster in runs (read-ahead, sequential scans): a table of pages of
// PageSize slots finds a buffer with two index steps and no hashing, and
// keeps neighbours in one page, where a hash table spent a node and a
// division per buffer.
//
// Invariants: FCount is the number of occupied slots; a page is in FPages
// only while it holds an item; a spare page holds none and counts none,
// and there are at most SparePageLimit of them (adopted ones aside). An emptied page becomes a
// spare instead of being freed: over scattered numbers (a range of an
// index whose rows lie apart, two or three per page) pages empty and fill
// again all the time, and freeing and allocating each one churned the heap
// until the allocator gave memory back to the system and took it again,
// page fault by page fault. Number 0 and negative numbers are never held.
template <typename T>
class TORVBufferMap {
 public:
  static constexpr int32_t PageBits = 8;
  static constexpr int32_t PageSize = 1 << PageBits;
  static constexpr size_t DefaultSparePageLimit = 1;

 private:
  struct TPage {
    std::array<std::unique_ptr<T>, PageSize> Slots;
    int32_t Used = 0;
  };

 public:
  T* Find(int32_t Number) const {
    const TPage* Page = PageOf(Number);
    return Page != nullptr ? Page->Slots[SlotOf(Number)].get() : nullptr;
  }

  // The slot must be free: a second item under one number is a broken
  // cache, never an input fault.
  void Insert(int32_t Number, std::unique_ptr<T> Item) {
    if (Number <= 0 || !Item) throw std::logic_error("buffer map: invalid insert");
    TPage& Page = PageFor(Number);
    std::unique_ptr<T>& Slot = Page.Slots[SlotOf(Number)];
    if (Slot) throw std::logic_error("buffer map: number already held");
    Slot = std::move(Item);
    ++Page.Used;
    ++FCount;
  }

  // The item under Number handed to the caller; nil when there is none.
  std::unique_ptr<T> Take(int32_t Number) {
    TPage* Page = PageOf(Number);
    if (Page == nullptr || !Page->Slots[SlotOf(Number)]) return nullptr;
    std::unique_ptr<T> Item = std::move(Page->Slots[SlotOf(Number)]);
    --FCount;
    Left(Number);
    return Item;
  }

  // Moves the item under From to To, which must be free. A cache full of
  // a walk's rows renumbers one buffer per row it reads: the slots are
  // found once each, where a take and an insert looked each page up twice.
  // From's page is spared before To's page is made, as a take then an
  // insert would.
  void Renumber(int32_t From, int32_t To) {
    TPage* Source = PageOf(From);
    if (Source == nullptr || !Source->Slots[SlotOf(From)])
      throw std::logic_error("buffer map: nothing to renumber");
    if (To <= 0) throw std::logic_error("buffer map: invalid insert");
    TPage* Target = PageOf(To);
    if (Target != nullptr && Target->Slots[SlotOf(To)]) throw std::logic_error("buffer map: number already held");
    if (Target == Source) {
      Target->Slots[SlotOf(To)] = std::move(Source->Slots[SlotOf(From)]);
      return;
    }
    // Room for To's page before the item leaves its slot: a failure then
    // leaves the map as it was.
    if (PageIndex(To) >= FPages.size()) FPages.resize(PageIndex(To) + 1);
    std::unique_ptr<T> Item = std::move(Source->Slots[SlotOf(From)]);
    Left(From);
    TPage& Page = PageFor(To);
    Page.Slots[SlotOf(To)] = std::move(Item);
    ++Page.Used;
  }

  size_t Size() const { return FCount; }
  // Pages holding items.
  size_t PageCount() const { return FPageCount; }
  bool Empty() const { return FCount == 0; }

  // Drops every item; the pages become spares as far as the limit allows.
  void Clear() {
    for (std::unique_ptr<TPage>& Page : FPages) {
      if (!Page) continue;
      for (std::unique_ptr<T>& Slot : Page->Slots) Slot.reset();
      Page->Used = 0;
      Spare(std::move(Page));
    }
    FPages.clear();
    FCount = 0;
    FPageCount = 0;
  }

  // Pages kept aside: an owner that goes away hands them to the next owner
  // of the same numbers (a table's next opening), which then makes none of
  // them again.
  using TSparePages = std::vector<std::unique_ptr<TPage>>;
  static constexpr size_t PageBytes = sizeof(TPage);
  size_t SparePageCount() const { return FSparePages.size(); }
  size_t GetSparePageLimit() const { return FSparePageLimit; }
  void SetSparePageLimit(size_t Limit) {
    FSparePageLimit = Limit;
    if (FSparePages.size() > Limit) FSparePages.resize(Limit);
  }
  TSparePages TakeSparePages() {
    TSparePages Taken = std::move(FSparePages);
    FSparePages.clear();
    return Taken;
  }
  // Adopted pages are kept whatever the limit until the next
  // SetSparePageLimit: a new owner learns its limit after it adopts.
  void AdoptSparePages(TSparePages Pages) {
    for (std::unique_ptr<TPage>& Page : Pages)
      if (Page) FSparePages.push_back(std::move(Page));
  }

  // Visits every item in rising number order: Visit(Number, Item).
  template <typename TVisit>
  void ForEach(TVisit Visit) const {
    for (size_t Page = 0; Page < FPages.size(); ++Page) {
      if (!FPages[Page]) continue;
      for (size_t Slot = 0; Slot < static_cast<size_t>(PageSize); ++Slot)
        if (const std::unique_ptr<T>& Item = FPages[Page]->Slots[Slot])
          Visit(static_cast<int32_t>((Page << PageBits) | Slot), *Item);
    }
  }

 private:
  static constexpr size_t Mask = static_cast<size_t>(PageSize) - 1;
  static size_t PageIndex(int32_t Number) { return static_cast<size_t>(Number) >> PageBits; }
  static size_t SlotOf(int32_t Number) { return static_cast<size_t>(Number) & Mask; }
  // The page Number falls in, nil when none holds items.
  TPage* PageOf(int32_t Number) const {
    if (Number <= 0) return nullptr;
    const size_t Page = PageIndex(Number);
    return Page < FPages.size() ? FPages[Page].get() : nullptr;
  }
  // The page Number falls in, made when none holds items; Number > 0.
  TPage& PageFor(int32_t Number) {
    const size_t Page = PageIndex(Number);
    if (Page >= FPages.size()) FPages.resize(Page + 1);
    if (!FPages[Page]) {
      FPages[Page] = NewPage();
      ++FPageCount;
    }
    return *FPages[Page];
  }
  // An item left Number's page: the page is spared when that was its last.
  void Left(int32_t Number) {
    std::unique_ptr<TPage>& Page = FPages[PageIndex(Number)];
    if (--Page->Used == 0) {
      Spare(std::move(Page));
      --FPageCount;
    }
  }
  std::unique_ptr<TPage> NewPage() {
    if (FSparePages.empty()) return std::make_unique<TPage>();
    std::unique_ptr<TPage> Page = std::move(FSparePages.back());
    FSparePages.pop_back();
    return Page;
  }
  // Page is empty: every slot nil, Used 0.
  void Spare(std::unique_ptr<TPage> Page) {
    if (FSparePages.size() < FSparePageLimit) FSparePages.push_back(std::move(Page));
  }
  std::vector<std::unique_ptr<TPage>> FPages;
  std::vector<std::unique_ptr<TPage>> FSparePages;
  size_t FSparePageLimit = DefaultSparePageLimit;
  size_t FCount = 0;
  size_t FPageCount = 0;
};

}  // namespace orv
