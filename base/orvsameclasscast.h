// A cast for copies between objects of one class.
#pragma once

#include <typeinfo>

#include "base/orvmemocast.h"

namespace orv {

// dynamic_cast<TTarget*>(Object), answered without the full cast when
// Object's class is exactly Peer's: a copy between two objects of one
// class (a cursor's columns from its table's) is the common case, and the
// full cast walks the class tree comparing type names on the way. Other
// classes take the remembered cast: the same few pairs (a bookmark's index
// columns from the index's) come back at every execution.
template <typename TTarget, typename TSource>
TTarget* SameClassCast(TSource* Object, const TTarget* Peer) {
  if (Object != nullptr && Peer != nullptr && typeid(*Object) == typeid(*Peer)) return static_cast<TTarget*>(Object);
  return MemoCast<TTarget>(Object);
}

}  // namespace orv
