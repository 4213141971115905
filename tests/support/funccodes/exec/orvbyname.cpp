// Calls that name their function codes: the function code check must pass
// them, error code 0 and category numbers included.
#include "base/orvfunccode.h"

namespace orv {

void TORVCursorSample::First(bool Forward) {
  RunOperation(Forward ? fcFirstRow : fcLastRow, [&] { Step(Values[2], Lookup(3)); });
  LogEvent(LogCategoryWarning, fcOpenDatabase, 0, FormatString(u"The path %s was created", {Path}));
  Session.HandleException(Exception, Codes(Kind(1)).Create);
}

}  // namespace orv
