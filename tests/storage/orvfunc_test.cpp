/*
 * Checks the lookup that turns a function code into its display text. Chosen codes try the edges
 * of the ranges, a count covers 0 to 9999, and the catalogue tables are compared with the lookup
 * entry by entry. Codes from 10000 on give their number inside a "User Function" text, and other
 * codes without a text, negative ones too, give "None".
 */
#include "storage/orvfunc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>

#include "base/orvfunccode.h"

namespace orv {
namespace {

TEST(FunctionCodes, NamesListedCodesAndFallsBackToNoneOrUserFunction) {
  struct Case {
    int32_t code;
    const char16_t* name;
  } cases[] = {
      {0, u"None"},
      {1, u"Open Session"},
      {9, u"None"},
      {10, u"Set Information Collate"},
      {80, u"Grant Privilege(s)"},
      {214, u"Set to Sequence #"},
      {303, u"Get Server Date/Time"},
      {423, u"Rename Store"},
      {800, u"Ping Server"},
      {801, u"None"},
      {9000, u"None"},
      {9005, u"None"},
      {9997, u"None"},
      {9998, u"Login Callback Response"},
      {9999, u"General Callback Response"},
      {10000, u"User Function [10000]"},
      {123456, u"User Function [123456]"},
      {INT32_MAX, u"User Function [2147483647]"},
      {-5, u"None"},
      {INT32_MIN, u"None"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFunctionNameForCode(c.code), c.name) << c.code;
}

TEST(FunctionCodes, ExactlyTheListedCodesBelowUserRangeHaveNames) {
  int named = 0;
  // The count stops at 9999, because from 10000 on a code gets a text without being listed.
  for (int32_t code = 0; code < 10000; ++code) {
    if (GetFunctionNameForCode(code) != u"None") ++named;
  }
  // 205 listed codes, one of which (0) is itself named "None".
  EXPECT_EQ(named, 204);
}

// The lookup reads the catalogue: each listed code gives its text, and the
// codes the catalogue names without a text show as "None".
TEST(FunctionCodes, TheLookupGivesEachCataloguedCodeItsText) {
  for (const TORVFunctionCodeName& Entry : ORV_FUNCTION_CODE_NAMES)
    EXPECT_EQ(GetFunctionNameForCode(Entry.Code), Entry.Name) << Entry.Code;
  for (TORVFunctionCode Code : ORV_FUNCTION_CODES_WITHOUT_NAME) {
    EXPECT_EQ(GetFunctionNameForCode(Code), u"None") << Code;
    // The two tables must not overlap: a code listed as having no name may not also have an entry
    // with a text.
    EXPECT_EQ(std::find_if(std::begin(ORV_FUNCTION_CODE_NAMES), std::end(ORV_FUNCTION_CODE_NAMES),
                           [&](const TORVFunctionCodeName& Entry) { return Entry.Code == Code; }),
              std::end(ORV_FUNCTION_CODE_NAMES))
        << Code;
  }
  EXPECT_EQ(GetFunctionNameForCode(fcFirstUserFunction), u"User Function [10000]");
}

}  // namespace
}  // namespace orv
