// Checks of internal invariants. ORV_ASSERT is active in builds without
// NDEBUG (the test build) and compiles to nothing in Release, where its
// condition is not even evaluated. A failed check is a broken internal
// contract, not bad input: it raises std::logic_error naming the condition
// and its place. Checks that input needs are never left to ORV_ASSERT.
#pragma once

#include <typeinfo>

namespace orv {

[[noreturn]] void AssertionFailed(const char* Condition, const char* File, int Line);

}  // namespace orv

#ifdef NDEBUG
#define ORV_ASSERTIONS_ACTIVE 0
// sizeof keeps the names in the condition used without evaluating them.
#define ORV_ASSERT(Condition) static_cast<void>(sizeof((Condition) ? 1 : 0))
#else
#define ORV_ASSERTIONS_ACTIVE 1
#define ORV_ASSERT(Condition) \
  ((Condition) ? static_cast<void>(0) : ::orv::AssertionFailed(#Condition, __FILE__, __LINE__))
#endif

namespace orv {

// Object cast down to TTarget, the class the caller's design guarantees it
// is (a local session holds only local managers); the test build asserts
// that guarantee, since a session that mixes kinds would break it. Nil
// stays nil.
template <typename TTarget, typename TSource>
TTarget* AssertedCast(TSource* Object) {
  ORV_ASSERT(Object == nullptr || dynamic_cast<TTarget*>(Object) != nullptr);
  return static_cast<TTarget*>(Object);
}

template <typename TTarget, typename TSource>
TTarget& AssertedCast(TSource& Object) {
  return *AssertedCast<TTarget>(&Object);
}

// dynamic_cast<TTarget*>(Object), with the object of exactly TTarget's
// class (the common case on a per-row path) taken without the full cast,
// which walks the class tree and compares type names on the way.
template <typename TTarget, typename TSource>
TTarget* ExactFirstCast(TSource* Object) {
  if (Object != nullptr && typeid(*Object) == typeid(TTarget)) return static_cast<TTarget*>(Object);
  return dynamic_cast<TTarget*>(Object);
}

}  // namespace orv
