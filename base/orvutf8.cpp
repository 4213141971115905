/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, with no state kept between
 * calls. Both directions decode a code point, put U+FFFD in place of what is ill-formed, and pass
 * the result to an append helper for the other encoding. The helpers check nothing, so the
 * decoding loops must filter first.
 */
#include "base/orvutf8.h"

namespace orv {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(TORVString& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    out += HighSurrogateOf(cp);
    out += LowSurrogateOf(cp);
  }
}

}  // namespace

std::string StringToUtf8(std::u16string_view Value) {
  // File paths, the most frequent text here, are mostly or wholly ASCII:
  // the leading run goes across unit by unit without the encoding's
  // appends.
  std::size_t Ascii = 0;
  while (Ascii < Value.size() && Value[Ascii] < 0x80) ++Ascii;
  std::string out(Ascii, '\0');
  for (std::size_t i = 0; i < Ascii; ++i) out[i] = static_cast<char>(Value[i]);
  if (Ascii == Value.size()) return out;
  // Room for three bytes per remaining unit, the worst case, since a surrogate pair takes four
  // bytes for two units.
  out.reserve(Value.size() + 2 * (Value.size() - Ascii));
  for (std::size_t i = Ascii; i < Value.size(); ++i) {
    char32_t c = Value[i];
    if (IsHighSurrogate(c)) {
      if (i + 1 < Value.size() && IsLowSurrogate(Value[i + 1])) {
        c = SurrogatePairCodePoint(c, Value[i + 1]);
        // Steps past the low half, which would otherwise come round again as a lone surrogate.
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (IsLowSurrogate(c)) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

TORVString Utf8ToString(std::string_view Value) {
  TORVString out;
  out.reserve(Value.size());
  std::size_t i = 0;
  while (i < Value.size()) {
    const auto b0 = static_cast<unsigned char>(Value[i]);
    int extra;
    char32_t cp;
    char32_t min;
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      // min is the smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is
      // refused as overlong.
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    // j counts the bytes used, lead included, and stops before a byte that continues nothing: E2
    // 82 41 gives one U+FFFD, then 'A'.
    std::size_t j = 1;
    for (; j <= static_cast<std::size_t>(extra); ++j) {
      if (i + j >= Value.size()) break;
      const auto b = static_cast<unsigned char>(Value[i + j]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (j <= static_cast<std::size_t>(extra) || cp < min || cp > 0x10FFFF || IsSurrogate(cp)) {
      out += static_cast<char16_t>(kReplacement);
      i += j;
      continue;
    }
    AppendUtf16(out, cp);
    i += j;
  }
  return out;
}

TORVString AsciiToString(std::string_view Value) {
  // Input must stay below 0x80: where char is signed, byte E9 would widen to 0xFFE9.
  return TORVString(Value.begin(), Value.end());
}

}  // namespace orv
