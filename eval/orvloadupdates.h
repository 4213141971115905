// How loading logged updates treats what it finds: shared by the table
// managers that apply updates and the statements and sessions that ask
// for a load.
#pragma once

#include <cstdint>

#include "base/orvtype.h"

namespace orv {

enum TORVLoadUpdatesOption : uint8_t {
  loMergeDuplicateInserts,
  loIgnoreMissingUpdates,
  loInsertMissingUpdates,
  loDisableTriggers
};
using TORVLoadUpdatesOptions = TORVSet<TORVLoadUpdatesOption, 4>;

}  // namespace orv
