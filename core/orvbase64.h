// The tolerant Base64 reader of stored values: the standard alphabet
// (A-Z, a-z, 0-9, "+", "/"); any other character (line breaks, blanks) is
// skipped; the first "=" ends the text; a last group of two or three
// characters gives one or two bytes, a lone last character none.
#pragma once

#include <string_view>

#include "base/orvtype.h"

namespace orv {

TORVBytes DecodeBase64(std::string_view Text);

}  // namespace orv
