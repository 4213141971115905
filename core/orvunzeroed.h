// An allocator for arrays whose every element is written before it is
// read: a resize without a value leaves the new elements as the memory
// holds them, where value-initialized ones would be zeroed in a pass over
// memory as large as the array, then written again.
#pragma once

#include <memory>
#include <utility>

namespace orv {

template <typename T>
class TORVUnzeroedAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = TORVUnzeroedAllocator<U>;
  };
  TORVUnzeroedAllocator() = default;
  template <typename U>
  TORVUnzeroedAllocator(const TORVUnzeroedAllocator<U>& /*Other*/) noexcept {}
  template <typename U>
  void construct(U* Place) noexcept {
    ::new (static_cast<void*>(Place)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* Place, TArgs&&... Args) {
    ::new (static_cast<void*>(Place)) U(std::forward<TArgs>(Args)...);
  }
};

}  // namespace orv
