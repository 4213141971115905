/*
 * Turns a failure into a throw, so neither function ever returns.
 */
#include "server/orvdberror.h"

namespace orv {

void DatabaseError(const TORVString& Msg) { throw EDatabaseError(Msg); }

void Abort() { throw EAbort(); }

}  // namespace orv
