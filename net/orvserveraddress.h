// Which client addresses the server admits.
#pragma once

#include "base/orvtype.h"

namespace orv {

class TORVStringsList;

// True when RemoteAddress (dotted decimal) matches at least one pattern of
// AuthorizedAddresses and none of BlockedAddresses. A pattern's '*' stands
// for any run of characters; there is no escape character and case is
// ignored. An empty authorized list admits nobody.
bool CheckAddressPatterns(const TORVString& RemoteAddress, const TORVStringsList& AuthorizedAddresses,
                          const TORVStringsList& BlockedAddresses);

}  // namespace orv
