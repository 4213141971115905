/*
 * Turns a function code into display text by binary search of the constant table
 * ORV_FUNCTION_CODE_NAMES, whose size and order are checked at compile time.
 */
#include "storage/orvfunc.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvliteral.h"

namespace orv {

TORVString GetFunctionNameForCode(int32_t Code) {
  // Adding or removing a table entry stops the build until this count is changed too.
  static_assert(std::size(ORV_FUNCTION_CODE_NAMES) == 205);
  // Equal neighbouring codes pass this check; the search then finds the first of them.
  static_assert(std::is_sorted(std::begin(ORV_FUNCTION_CODE_NAMES), std::end(ORV_FUNCTION_CODE_NAMES),
                               [](const TORVFunctionCodeName& Left, const TORVFunctionCodeName& Right) {
                                 return Left.Code < Right.Code;
                               }),
                "the name lookup searches by code");
  const auto* end = std::end(ORV_FUNCTION_CODE_NAMES);
  const auto* found =
      std::lower_bound(std::begin(ORV_FUNCTION_CODE_NAMES), end, Code,
                       [](const TORVFunctionCodeName& entry, int32_t code) { return entry.Code < code; });
  // The search stops at the first entry not below Code, which may be a higher code or the end, so
  // the end is ruled out before the entry is read.
  if (found != end && found->Code == Code) return found->Name;
  // Reached only when the table has no entry, so a listed code in the user range keeps its listed
  // name.
  if (Code >= fcFirstUserFunction) return u"User Function [" + IntToString(Code) + u"]";
  return u"None";
}

}  // namespace orv
