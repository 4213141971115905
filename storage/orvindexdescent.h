// What the index navigator's movement (orvindexnav.cpp) and its changes to
// the tree (orvindexnavchange.cpp) share: the state of one descent from the
// root, and the hold that gives back every level's page however an
// operation ends. Only those two files include it.
#pragma once

#include <cstdint>

#include "storage/orvindexkey.h"
#include "storage/orvindexnav.h"

namespace orv {

class TORVValues;


struct TORVIndexNavigator::TORVDescent {
  TORVDescentKind Kind = dkFirst;
  TORVValues* Values = nullptr;
  int32_t PartialLength = 0;
  bool CaseInsensitive = false;
  // A unique index searched by all its columns: exact searches.
  bool Exact = false;
  // A prefix under a locale collation: the external page is searched
  // slot by slot.
  bool Sequential = false;
  // Accumulate the estimated position of the entry found.
  bool Estimate = false;
  int64_t Position = 0;
  int32_t Result = 0;

  // A key search's values held against one number column, prepared at the
  // first page and taken at every level below: the slots of every page of
  // the index lay their key columns out alike.
  const TORVIndexKey::TORVFixedProbe* ProbeFor(TORVIndexKey& Key) {
    if (!ProbeTried) {
      ProbeTried = true;
      ProbeFixed = Key.PrepareFixedProbe(*Values, Probe);
    }
    return ProbeFixed ? &Probe : nullptr;
  }
  // A descent again (after changes were found) prepares it again.
  void ForgetProbe() { ProbeTried = false; }

 private:
  TORVIndexKey::TORVFixedProbe Probe;
  bool ProbeTried = false;
  bool ProbeFixed = false;
};

// Whether Key stands on its page's first entry.
inline bool OnFirstEntry(const TORVIndexKey& Key) { return Key.GetKeyIndex() == 0 && Key.GetRowIndex() == 0; }

// Releases the navigator's levels however an operation is left (through
// ORV_HOLD_LEVELS, which each of the two files defines for its members).
template <typename TRelease>
class TORVIndexLevelsHold {
 public:
  explicit TORVIndexLevelsHold(TRelease Release) : FRelease(Release) {}
  ~TORVIndexLevelsHold() { FRelease(); }
  TORVIndexLevelsHold(const TORVIndexLevelsHold&) = delete;
  TORVIndexLevelsHold& operator=(const TORVIndexLevelsHold&) = delete;

 private:
  TRelease FRelease;
};

}  // namespace orv
