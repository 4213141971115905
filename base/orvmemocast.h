// A dynamic_cast that a per-row or per-execution path asks again and again
// of objects of the same few classes.
#pragma once

#include <cstddef>
#include <type_traits>
#include <typeinfo>

#include "base/orvassert.h"

namespace orv {

// dynamic_cast<TTarget*>(Object), remembering for the last class seen at
// this instantiation, on this thread, where the cast led: the full cast
// walks the class tree and compares type names on the way. For one
// most-derived class the answer is always the same (nil, or the same
// distance within the object), so the next object of that class takes it
// without the walk. Only for a TSource that the class tree holds once in
// every class cast from (the test build asserts every answer against the
// full cast). Nil stays nil.
template <typename TTarget, typename TSource>
TTarget* MemoCast(TSource* Object) {
  if (Object == nullptr) return nullptr;
  struct TMemo {
    const std::type_info* Class = nullptr;
    std::ptrdiff_t Offset = 0;
    bool Found = false;
  };
  thread_local TMemo Memo;
  const std::type_info& Class = typeid(*Object);
  TTarget* Result = nullptr;
  if (&Class == Memo.Class) {
    if (Memo.Found)
      Result = reinterpret_cast<TTarget*>(reinterpret_cast<char*>(const_cast<std::remove_cv_t<TSource>*>(Object)) +
                                          Memo.Offset);
    ORV_ASSERT(Result == dynamic_cast<TTarget*>(Object));
    return Result;
  }
  Result = dynamic_cast<TTarget*>(Object);
  Memo.Class = &Class;
  Memo.Found = Result != nullptr;
  Memo.Offset = Memo.Found ? reinterpret_cast<const char*>(Result) - reinterpret_cast<const char*>(Object) : 0;
  return Result;
}

}  // namespace orv
