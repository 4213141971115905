// A dynamic_cast that a per-row or per-execution path asks again and again
// of objects of the same few classes.
#pragma once

#include <cstddef>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/orvassert.h"

namespace orv {

// dynamic_cast<TTarget*>(Object), remembering for the last two classes
// seen at this instantiation, on this thread, where the cast led: the full
// cast walks the class tree and compares type names on the way. For one
// most-derived class the answer is always the same (nil, or the same
// distance within the object), so the next object of that class takes it
// without the walk. Two classes, since one instantiation serves every call
// site of its pair of types: an execution that casts a table's cursor and
// its result cursor in turn would otherwise walk at each cast. Only for a
// TSource that the class tree holds once in every class cast from (the test
// build asserts every answer against the full cast). Nil stays nil.
template <typename TTarget, typename TSource>
TTarget* MemoCast(TSource* Object) {
  if (Object == nullptr) return nullptr;
  struct TMemo {
    const std::type_info* Class = nullptr;
    std::ptrdiff_t Offset = 0;
    bool Found = false;
  };
  // Slot 0 holds the class seen last; a third class takes the place of the
  // one seen least recently.
  thread_local TMemo Memo[2];
  const std::type_info& Class = typeid(*Object);
  auto Answer = [&](const TMemo& Known) {
    TTarget* Result = nullptr;
    if (Known.Found)
      Result = reinterpret_cast<TTarget*>(reinterpret_cast<char*>(const_cast<std::remove_cv_t<TSource>*>(Object)) +
                                          Known.Offset);
    ORV_ASSERT(Result == dynamic_cast<TTarget*>(Object));
    return Result;
  };
  if (&Class == Memo[0].Class) return Answer(Memo[0]);
  if (&Class == Memo[1].Class) {
    std::swap(Memo[0], Memo[1]);
    return Answer(Memo[0]);
  }
  TTarget* Result = dynamic_cast<TTarget*>(Object);
  Memo[1] = Memo[0];
  Memo[0].Class = &Class;
  Memo[0].Found = Result != nullptr;
  Memo[0].Offset = Memo[0].Found ? reinterpret_cast<const char*>(Result) - reinterpret_cast<const char*>(Object) : 0;
  return Result;
}

}  // namespace orv
