/*
 * Decides whether a client address is admitted by matching it against two lists of patterns.
 */
#include "net/orvserveraddress.h"

#include <cstdint>

#include "core/orvcollation.h"
#include "core/orvstrings.h"

namespace orv {

namespace {

bool MatchesAny(const TORVString& Address, const TORVStringsList& Patterns) {
  for (int32_t K = 0; K < Patterns.GetCount(); ++K)
    if (MatchString(Address, Patterns.GetStrings(K), 0, false)) return true;
  return false;
}

}  // namespace

bool CheckAddressPatterns(const TORVString& RemoteAddress, const TORVStringsList& AuthorizedAddresses,
                          const TORVStringsList& BlockedAddresses) {
  return MatchesAny(RemoteAddress, AuthorizedAddresses) && !MatchesAny(RemoteAddress, BlockedAddresses);
}

}  // namespace orv
