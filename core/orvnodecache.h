// A cache of freed memory blocks of one size, for objects that a thread
// makes and frees by the thousand, such as the nodes of a statement's tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

namespace orv {

// Keeps up to a fixed number of freed blocks and hands them out again, so
// that a thread that compiles statement after statement reuses the same
// memory instead of returning it to the heap, which gives a large freed
// tree back to the system and takes its pages again, page fault by page
// fault, on the next compile.
//
// Invariants: every block on the list came from ::operator new(BlockSize)
// and is not in use; the list holds GetCount() blocks, at most MaxBlocks;
// a block is linked through its first word. One thread uses an instance;
// it has no lock.
class TORVNodeCache {
 public:
  // BlockSize is at least the size of a pointer.
  TORVNodeCache(std::size_t BlockSize, int32_t MaxBlocks);
  // Frees the cached blocks; blocks handed out are the caller's.
  ~TORVNodeCache();
  TORVNodeCache(const TORVNodeCache&) = delete;
  TORVNodeCache& operator=(const TORVNodeCache&) = delete;

  // The block put back last, or a new one from the heap when none is kept.
  void* Get();
  // Keeps Block for the next Get while fewer than MaxBlocks are kept, and
  // frees it otherwise. Block came from Get of a cache of the same size, or
  // from ::operator new(BlockSize).
  void Put(void* Block) noexcept;

  std::size_t GetBlockSize() const { return FBlockSize; }
  int32_t GetCount() const { return FCount; }

 private:
  std::size_t FBlockSize;
  int32_t FMaxBlocks;
  int32_t FCount = 0;
  void* FHead = nullptr;
};

// Under AddressSanitizer the per-thread caches below keep nothing, so that
// a use after free is still caught however soon the memory would have been
// reused.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ThreadNodeCachesEnabled = false;
#else
inline constexpr bool ThreadNodeCachesEnabled = true;
#endif

// The operator new and delete of a class whose objects a thread makes and
// frees again and again (the bitmap nodes, keys and values that a query
// execution builds and drops): blocks of the class's own size come from
// the calling thread's cache, up to MaxBlocks kept. A derived class of
// another size, and every block once the thread's cache is gone (objects
// freed while the thread ends), goes to the heap. A block may be freed on
// another thread than the one that made it.
template <typename TClass, int32_t MaxBlocks>
class TORVThreadNodeCache {
 public:
  static void* New(std::size_t Size) {
    if (!Enabled || Size != sizeof(TClass) || Gone) return ::operator new(Size);
    return Instance().Cache.Get();
  }
  static void Delete(void* Block, std::size_t Size) noexcept {
    if (!Enabled || Size != sizeof(TClass) || Gone) {
      ::operator delete(Block, Size);
      return;
    }
    Instance().Cache.Put(Block);
  }

 private:
  static constexpr bool Enabled = ThreadNodeCachesEnabled;
  struct THolder {
    TORVNodeCache Cache{sizeof(TClass), MaxBlocks};
    ~THolder() { Gone = true; }
  };
  static THolder& Instance() {
    thread_local THolder Holder;
    return Holder;
  }
  static inline thread_local bool Gone = false;
};

// A standard allocator for the arrays that the same objects grow (a bitmap
// node's child list, a page's row counts): an array of a whole number of
// Unit-byte blocks, up to Units of them, comes from the calling thread's
// cache for its size, each keeping up to MaxBlocks; other sizes, and every
// array under AddressSanitizer or once the thread's caches are gone, go to
// the heap. Instances are stateless and all equal.
template <typename T, std::size_t Unit, int32_t Units, int32_t MaxBlocks>
class TORVCachedArrayAllocator {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = TORVCachedArrayAllocator<U, Unit, Units, MaxBlocks>;
  };

  TORVCachedArrayAllocator() = default;
  template <typename U>
  TORVCachedArrayAllocator(const TORVCachedArrayAllocator<U, Unit, Units, MaxBlocks>&) noexcept {}

  T* allocate(std::size_t Count) {
    const std::size_t Bytes = Count * sizeof(T);
    if (TORVNodeCache* Cache = CacheFor(Bytes)) return static_cast<T*>(Cache->Get());
    return static_cast<T*>(::operator new(Bytes));
  }
  void deallocate(T* Block, std::size_t Count) noexcept {
    const std::size_t Bytes = Count * sizeof(T);
    if (TORVNodeCache* Cache = CacheFor(Bytes)) {
      Cache->Put(Block);
      return;
    }
    ::operator delete(Block, Bytes);
  }

  template <typename U>
  bool operator==(const TORVCachedArrayAllocator<U, Unit, Units, MaxBlocks>&) const noexcept {
    return true;
  }

 private:
  static constexpr bool Enabled = ThreadNodeCachesEnabled;
  struct THolder {
    std::array<TORVNodeCache, Units> Caches = MakeCaches(std::make_index_sequence<Units>());
    ~THolder() { Gone = true; }
    template <std::size_t... Index>
    static std::array<TORVNodeCache, Units> MakeCaches(std::index_sequence<Index...>) {
      return {TORVNodeCache((Index + 1) * Unit, MaxBlocks)...};
    }
  };
  static TORVNodeCache* CacheFor(std::size_t Bytes) {
    if (!Enabled || Gone || Bytes == 0 || Bytes % Unit != 0 || Bytes / Unit > static_cast<std::size_t>(Units))
      return nullptr;
    thread_local THolder Holder;
    return &Holder.Caches[Bytes / Unit - 1];
  }
  static inline thread_local bool Gone = false;
};

}  // namespace orv
