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
// Invariants: FCount is the number of occupied slots; a page exists only
// while it holds an item (an emptied page is freed at once, one kept aside
// for the next page made); number 0 and negative numbers are never held.
template <typename T>
class TORVBufferMap {
 public:
  static constexpr int32_t PageBits = 8;
  static constexpr int32_t PageSize = 1 << PageBits;

  T* Find(int32_t Number) const {
    if (Number <= 0) return nullptr;
    const size_t Page = static_cast<size_t>(Number) >> PageBits;
    if (Page >= FPages.size() || !FPages[Page]) return nullptr;
    return FPages[Page]->Slots[static_cast<size_t>(Number) & Mask].get();
  }

  // The slot must be free: a second item under one number is a broken
  // cache, never an input fault.
  void Insert(int32_t Number, std::unique_ptr<T> Item) {
    if (Number <= 0 || !Item) throw std::logic_error("buffer map: invalid insert");
    const size_t Page = static_cast<size_t>(Number) >> PageBits;
    if (Page >= FPages.size()) FPages.resize(Page + 1);
    if (!FPages[Page]) FPages[Page] = FSparePage ? std::move(FSparePage) : std::make_unique<TPage>();
    std::unique_ptr<T>& Slot = FPages[Page]->Slots[static_cast<size_t>(Number) & Mask];
    if (Slot) throw std::logic_error("buffer map: number already held");
    Slot = std::move(Item);
    ++FPages[Page]->Used;
    ++FCount;
  }

  // The item under Number handed to the caller; nil when there is none.
  std::unique_ptr<T> Take(int32_t Number) {
    if (Find(Number) == nullptr) return nullptr;
    const size_t Page = static_cast<size_t>(Number) >> PageBits;
    std::unique_ptr<T> Item = std::move(FPages[Page]->Slots[static_cast<size_t>(Number) & Mask]);
    --FCount;
    if (--FPages[Page]->Used == 0) {
      if (!FSparePage) FSparePage = std::move(FPages[Page]);
      FPages[Page].reset();
    }
    return Item;
  }

  // Moves the item under From to To, which must be free.
  void Renumber(int32_t From, int32_t To) {
    std::unique_ptr<T> Item = Take(From);
    if (!Item) throw std::logic_error("buffer map: nothing to renumber");
    Insert(To, std::move(Item));
  }

  size_t Size() const { return FCount; }
  bool Empty() const { return FCount == 0; }

  void Clear() {
    FPages.clear();
    FCount = 0;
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
  struct TPage {
    std::array<std::unique_ptr<T>, PageSize> Slots;
    int32_t Used = 0;
  };
  std::vector<std::unique_ptr<TPage>> FPages;
  std::unique_ptr<TPage> FSparePage;
  size_t FCount = 0;
};

}  // namespace orv
