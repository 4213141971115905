/*
 * Converts numbers, dates, times, intervals, Booleans and bytes to text and back. The SQL forms
 * use "." as the decimal point, while the plain forms use the engine's separators, which are
 * shared state, and take integers such as "$1F". Readers in the unnamed namespace check form and
 * range and report by result code or bool; the public functions pass that on as false or raise a
 * conversion error. The SQL readers of large integers, floats and decimals do both: false for a
 * wrong form, an error for a failed conversion. Writers append to one string, so that compound
 * texts are built from the same pieces.
 */
#include "core/orvliteral.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/orverrors.h"
#include "core/orvcollation.h"
#include "core/orvdatetime.h"
#include "base/orverror.h"
#include "core/orvstrings.h"

namespace orv {

namespace {

// __extension__ lets GCC and Clang accept this non-standard type under -pedantic. Scaled decimals
// and byte counts are multiplied in it, where 64 bits could overflow.
__extension__ typedef __int128 TInt128;

constexpr char16_t HexDigits[] = u"0123456789ABCDEF";

// How a text fared: of the wrong form, of the right form but not
// convertible (out of range), or converted.
enum TORVTextResult : uint8_t { trMalformed, trFailed, trOk };

// Puts the offending text into the error twice, as an argument and inside the detail message. It
// does not return, so a caller may use its converted value right after the test that leads here.
[[noreturn]] void RaiseConversionError(std::u16string_view S) {
  const TORVString Value(S);
  const TORVString Detail = FormatString(ORV_VALUE_CONVERSION_DETAIL, {Value});
  RaiseError(ORV_VALUE_ERROR, {u"value", Value, Detail});
}

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

int32_t HexValue(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// An empty text passes, as no character fails. Callers that need a digit test for that themselves;
// ReadMilliseconds relies on it to read an absent fraction as 0.
bool AllDigits(std::u16string_view S) {
  for (char16_t C : S) {
    if (!IsDigit(C)) return false;
  }
  return true;
}

// Narrows text already known to be 7-bit.
std::string Narrow(std::u16string_view S) {
  std::string Text;
  Text.reserve(S.size());
  for (char16_t C : S) Text.push_back(C < 0x80 ? static_cast<char>(C) : '?');
  return Text;
}

void AppendAscii(TORVString& Text, std::string_view S) {
  // Widened in place: appending the narrow range itself would first build a
  // wide string of its own (on the heap beyond seven units).
  const size_t At = Text.size();
  Text.resize(At + S.size());
  std::copy(S.begin(), S.end(), Text.begin() + static_cast<std::ptrdiff_t>(At));
}

// Appends Value in decimal, zero-padded on the left to Width characters the
// way PadInteger pads, without building the digits as a string of their own.
void AppendInteger(TORVString& Text, int64_t Value, size_t Width = 0) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char Buffer[24];
  const char* End = std::to_chars(Buffer, Buffer + sizeof Buffer, Value).ptr;
  const size_t Count = static_cast<size_t>(End - Buffer);
  // A minus sign counts towards Width and the zeros go before it: -5 at width 4 would come out as
  // "00-5". Width therefore suits values without a sign, and the interval writers pass magnitudes.
  if (Count < Width) Text.append(Width - Count, u'0');
  AppendAscii(Text, std::string_view(Buffer, Count));
}

// Upper is upper case already; the same length rules out the trailing blanks
// that SameString ignores.
bool EqualsUpper(std::u16string_view S, std::u16string_view Upper) {
  return S.size() == Upper.size() && SameString(S, Upper);
}

// A magnitude with its sign, through unsigned so that the most negative
// value has a magnitude too.
int64_t SignedValue(bool Negative, uint64_t Magnitude) {
  return Negative ? static_cast<int64_t>(0 - Magnitude) : static_cast<int64_t>(Magnitude);
}

// The engine's decimal separator read as ".", in place.
void ToDecimalPoint(TORVString& Text, char16_t Separator) { std::replace(Text.begin(), Text.end(), Separator, u'.'); }

// Digits (no sign) into a magnitude, failing beyond Limit.
bool DigitsToMagnitude(std::u16string_view Digits, uint64_t Limit, uint64_t& Magnitude) {
  Magnitude = 0;
  for (char16_t C : Digits) {
    const uint64_t Digit = static_cast<uint64_t>(C - u'0');
    // Tested before multiplying, so that Magnitude never exceeds Limit or wraps. With Limit 255
    // and 25 read so far, a 5 passes because (255 - 5) / 10 = 25, while a 6 fails because (255 -
    // 6) / 10 = 24. Limit must be at least 9, or the subtraction itself could wrap.
    if (Magnitude > (Limit - Digit) / 10) return false;
    Magnitude = Magnitude * 10 + Digit;
  }
  return true;
}

// An optional "-" followed by digits only.
TORVTextResult ReadLargeInt(std::u16string_view S, int64_t& Value) {
  Value = 0;
  if (S.empty()) return trMalformed;
  const bool Negative = S[0] == u'-';
  const std::u16string_view Digits = Negative ? S.substr(1) : S;
  // Form is settled before range, so too many digits give trFailed and not trMalformed.
  // SQLStrToLargeInt raises on the first and returns false on the second.
  if (Digits.empty() || !AllDigits(Digits)) return trMalformed;
  // The negative side reaches one further: "-9223372036854775808" has magnitude 2^63 and converts,
  // while the same digits without the sign fail.
  const uint64_t Limit = Negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t Magnitude = 0;
  if (!DigitsToMagnitude(Digits, Limit, Magnitude)) return trFailed;
  Value = SignedValue(Negative, Magnitude);
  return trOk;
}

// Reads 64 bits and then narrows, so wrong form and out of range both end as false with Value 0.
// The sign test looks at the number and not at the text, so "-0" passes even without
// AllowNegative.
bool ReadInteger(std::u16string_view S, bool AllowNegative, int32_t& Value) {
  Value = 0;
  int64_t Wide = 0;
  if (ReadLargeInt(S, Wide) != trOk) return false;
  if ((Wide < 0 && !AllowNegative) || Wide < std::numeric_limits<int32_t>::min() ||
      Wide > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  Value = static_cast<int32_t>(Wide);
  return true;
}

// A part of a date or time: leading zeros dropped, then an integer; an empty
// part counts 0 when EmptyIsZero.
bool ReadPart(std::u16string_view Part, bool AllowNegative, bool EmptyIsZero, int32_t& Value) {
  Value = 0;
  if (Part.empty()) return EmptyIsZero;
  return ReadInteger(TrimInteger(Part), AllowNegative, Value);
}

// Milliseconds written as a fraction of a second: ".5" is 500 ms, ".005" is
// 5 ms; more than three digits cannot be held.
bool ReadMilliseconds(std::u16string_view Part, int32_t& Value) {
  Value = 0;
  if (Part.size() > 3 || !AllDigits(Part)) return false;
  // Absent digits count as zeros, which keeps the result in thousandths: "5" runs through 5, 50
  // and 500, "25" gives 250 and an empty part gives 0.
  for (size_t I = 0; I < 3; ++I) Value = Value * 10 + (I < Part.size() ? Part[I] - u'0' : 0);
  return true;
}

// Splits at the first Separator: Head gets the text before it, S the rest.
bool SplitAt(std::u16string_view& S, char16_t Separator, std::u16string_view& Head) {
  // On failure S and Head stay as they were; TakeUntil depends on that when it hands out the whole
  // text.
  const size_t At = S.find(Separator);
  if (At == std::u16string_view::npos) return false;
  Head = S.substr(0, At);
  S.remove_prefix(At + 1);
  return true;
}

// Like SplitAt, but without the separator all of S is the head.
std::u16string_view TakeUntil(std::u16string_view& S, char16_t Separator) {
  std::u16string_view Head;
  if (!SplitAt(S, Separator, Head)) {
    Head = S;
    S = {};
  }
  return Head;
}

// Whether a float text that is out of the double range is so because it is
// too small: its decimal magnitude (integer digits, or minus the zeros after
// the point, plus the exponent) is below 1.
bool IsTinyFloatText(std::u16string_view S) {
  // Expects text that has passed ReadFloat's scan, since the exponent's characters are taken as
  // digits unchecked. Magnitude is the power of ten for a mantissa written as 0.d: "12e-400" gives
  // 2 - 400 = -398 and "0.001e-400" gives -2 - 400 = -402, both tiny, while "1e400" gives 1 + 400
  // = 401 and is too large.
  const size_t E = S.find_first_of(u"eE");
  std::u16string_view Mantissa = S.substr(0, E);
  if (!Mantissa.empty() && Mantissa[0] == u'-') Mantissa.remove_prefix(1);
  const size_t Point = Mantissa.find(u'.');
  std::u16string_view Whole = Mantissa.substr(0, Point);
  while (!Whole.empty() && Whole[0] == u'0') Whole.remove_prefix(1);
  int64_t Magnitude = static_cast<int64_t>(Whole.size());
  if (Magnitude == 0 && Point != std::u16string_view::npos) {
    const std::u16string_view Fraction = Mantissa.substr(Point + 1);
    const size_t First = Fraction.find_first_not_of(u'0');
    Magnitude = -static_cast<int64_t>(First == std::u16string_view::npos ? Fraction.size() : First);
  }
  if (E != std::u16string_view::npos) {
    std::u16string_view Exponent = S.substr(E + 1);
    bool Negative = false;
    if (!Exponent.empty() && (Exponent[0] == u'-' || Exponent[0] == u'+')) {
      Negative = Exponent[0] == u'-';
      Exponent.remove_prefix(1);
    }
    int64_t Value = 0;
    // The cap keeps an exponent with many digits from overflowing Value, yet leaves it large
    // enough to decide the sign of the sum for an ordinary mantissa.
    for (char16_t C : Exponent) Value = std::min<int64_t>(Value * 10 + (C - u'0'), 1000000000);
    Magnitude += Negative ? -Value : Value;
  }
  return Magnitude <= 0;
}

TORVTextResult ReadFloat(std::u16string_view Text, double& Value) {
  Value = 0;
  const TORVString S = TrimString(Text);
  // The words are matched before the character scan, which accepts no letter but E.
  if (EqualsUpper(S, u"NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return trOk;
  }
  if (EqualsUpper(S, u"INF") || EqualsUpper(S, u"+INF") || EqualsUpper(S, u"-INF")) {
    Value = S[0] == u'-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return trOk;
  }
  if (S.empty()) return trMalformed;
  bool Point = false;
  bool Exponent = false;
  bool ExponentSign = false;
  // This scan sorts out foreign characters and repeats, not every bad number. Texts such as "1E",
  // "-" or "1E5.2" pass it, but from_chars stops before their end and they become trFailed, on
  // which SQLStrToFloat raises instead of returning false. A leading "+" is malformed here.
  for (size_t I = 0; I < S.size(); ++I) {
    const char16_t C = S[I];
    if (IsDigit(C) || (C == u'-' && I == 0)) continue;
    if (C == u'.' && !Point) {
      Point = true;
    } else if ((C == u'E' || C == u'e') && !Exponent) {
      Exponent = true;
    } else if ((C == u'+' || C == u'-') && Exponent && !ExponentSign) {
      ExponentSign = true;
    } else {
      return trMalformed;
    }
  }
  const std::string Narrowed = Narrow(S);
  double Parsed = 0;
  const auto [End, Error] = std::from_chars(Narrowed.data(), Narrowed.data() + Narrowed.size(), Parsed);
  // Tested before the range error: from_chars reports the end of an out-of-range number too, so
  // the cases below concern text that was read whole.
  if (End != Narrowed.data() + Narrowed.size()) return trFailed;
  if (Error == std::errc::result_out_of_range) {
    // Too small to hold reads as zero; too large to hold is an error.
    if (!IsTinyFloatText(S)) return trFailed;
    Parsed = 0;
  } else if (Error != std::errc()) {
    return trFailed;
  }
  Value = Parsed;
  return trOk;
}

// Sign, digits and at most one ".", exact to four decimals (half away from
// zero beyond them).
TORVTextResult ReadDecimal(std::u16string_view S, TORVCurrency& Value) {
  Value = TORVCurrency();
  size_t I = 0;
  bool Negative = false;
  if (I < S.size() && (S[I] == u'-' || S[I] == u'+')) Negative = S[I++] == u'-';
  // The search starts after the sign. A second "." lands in Fraction, where AllDigits refuses it.
  const size_t Point = S.find(u'.', I);
  const std::u16string_view Whole = S.substr(I, Point == std::u16string_view::npos ? std::u16string_view::npos : Point - I);
  const std::u16string_view Fraction =
      Point == std::u16string_view::npos ? std::u16string_view() : S.substr(Point + 1);
  if (!AllDigits(Whole) || !AllDigits(Fraction)) return trMalformed;
  // "-", "." and an empty text hold no wrong character but no digit either, so they fail instead
  // of being malformed.
  if (Whole.empty() && Fraction.empty()) return trFailed;
  uint64_t Magnitude = 0;
  // 2^63 is a loose bound that keeps the product below within 128 bits; the exact range is tested
  // once the fraction and the sign are in.
  if (!DigitsToMagnitude(Whole, uint64_t{1} << 63, Magnitude)) return trFailed;
  TInt128 Scaled = static_cast<TInt128>(Magnitude) * TORVCurrency::Scale;
  int64_t Unit = TORVCurrency::Scale / 10;
  for (size_t K = 0; K < Fraction.size() && K < 4; ++K, Unit /= 10) Scaled += (Fraction[K] - u'0') * Unit;
  // The fifth decimal alone decides the rounding, which is applied to the magnitude before the
  // sign: "1.23456" gives 12345 + 1 = 12346 and "-1.23456" gives -12346.
  if (Fraction.size() > 4 && Fraction[4] >= u'5') Scaled += 1;
  if (Negative) Scaled = -Scaled;
  if (Scaled > std::numeric_limits<int64_t>::max() || Scaled < std::numeric_limits<int64_t>::min()) {
    return trFailed;
  }
  Value = TORVCurrency::FromScaled(static_cast<int64_t>(Scaled));
  return trOk;
}

// Optional blanks, a sign, then decimal digits or hexadecimal after "$" or
// "0x"; the magnitude limited to Limit.
bool ReadPlatformInteger(std::u16string_view S, uint64_t Limit, bool& Negative, uint64_t& Magnitude) {
  Negative = false;
  Magnitude = 0;
  while (!S.empty() && S.front() == u' ') S.remove_prefix(1);
  while (!S.empty() && S.back() == u' ') S.remove_suffix(1);
  // The sign comes before the prefix, so "-$10" is minus 16. A sign or prefix with nothing after
  // it is refused below.
  if (!S.empty() && (S[0] == u'-' || S[0] == u'+')) {
    Negative = S[0] == u'-';
    S.remove_prefix(1);
  }
  bool Hex = false;
  if (!S.empty() && S[0] == u'$') {
    Hex = true;
    S.remove_prefix(1);
  } else if (S.size() >= 2 && S[0] == u'0' && (S[1] == u'x' || S[1] == u'X')) {
    Hex = true;
    S.remove_prefix(2);
  }
  if (S.empty()) return false;
  if (!Hex) return AllDigits(S) && DigitsToMagnitude(S, Limit, Magnitude);
  for (char16_t C : S) {
    const int32_t Digit = HexValue(C);
    // The bound of DigitsToMagnitude in base 16. With Limit 255, the second digit of "$FF" passes
    // because 15 is not above (255 - 15) / 16 = 15, while the third digit of "$100" fails because
    // 16 is above 255 / 16 = 15.
    if (Digit < 0 || Magnitude > (Limit - static_cast<uint64_t>(Digit)) / 16) return false;
    Magnitude = Magnitude * 16 + static_cast<uint64_t>(Digit);
  }
  return true;
}

// The platform integer reader for a signed type whose largest value is Max.
int64_t StringToSigned(std::u16string_view S, uint64_t Max) {
  bool Negative = false;
  uint64_t Magnitude = 0;
  // The reader is given one more than Max so that the most negative value gets through, and a
  // positive text of that size is then refused separately. For 32 bits "-2147483648" converts and
  // "2147483648" raises. Hexadecimal is a magnitude too, so "$FFFFFFFF" raises there and does not
  // read as -1.
  if (!ReadPlatformInteger(S, Max + 1, Negative, Magnitude) || (!Negative && Magnitude > Max)) {
    RaiseConversionError(S);
  }
  return SignedValue(Negative, Magnitude);
}

void AppendDate(TORVString& Text, int32_t Date) {
  const TORVParsedDate D = ParseDate(Date);
  AppendInteger(Text, D.Year, 4);
  Text += u'-';
  AppendInteger(Text, D.Month, 2);
  Text += u'-';
  AppendInteger(Text, D.Day, 2);
}

void AppendTime(TORVString& Text, int32_t Time, bool TwentyFourHour) {
  TORVParsedTime T = ParseTime(Time);
  // Pm is taken from the 24-hour value before the hour is changed. Hour 0 becomes 12 AM, 12 goes
  // to 0 and back to 12 PM, and 13 becomes 1 PM.
  const bool Pm = T.Hour > 11;
  if (!TwentyFourHour) {
    if (Pm) T.Hour -= 12;
    if (T.Hour == 0) T.Hour = 12;
  }
  AppendInteger(Text, T.Hour, 2);
  Text += u':';
  AppendInteger(Text, T.Minute, 2);
  // Seconds of 0 are still written when there are milliseconds, as in 10:30:00.005, because
  // ReadTime looks for a fraction only after a second colon.
  if (T.Second != 0 || T.MSecond != 0) {
    Text += u':';
    AppendInteger(Text, T.Second, 2);
  }
  if (T.MSecond != 0) {
    Text += u'.';
    AppendInteger(Text, T.MSecond, 3);
  }
  if (!TwentyFourHour) Text += Pm ? u" PM" : u" AM";
}

bool ReadDate(std::u16string_view S, int32_t& Date) {
  Date = 0;
  const TORVString Text = TrimString(S);
  std::u16string_view Rest = Text;
  std::u16string_view Year;
  std::u16string_view Month;
  // Year and month end at the first two hyphens and the day is what remains. A leading "-"
  // therefore gives an empty year, which ReadPart refuses.
  if (!SplitAt(Rest, u'-', Year) || !SplitAt(Rest, u'-', Month)) return false;
  TORVParsedDate D;
  if (!ReadPart(Year, true, false, D.Year) || !ReadPart(Month, true, false, D.Month) ||
      !ReadPart(Rest, true, false, D.Day)) {
    return false;
  }
  return MakeDate(D, Date, false);
}

bool ReadTime(std::u16string_view S, int32_t& Time) {
  Time = 0;
  const TORVString Text = TrimString(S);
  std::u16string_view Rest = Text;
  std::u16string_view Hour;
  std::u16string_view Minute;
  std::u16string_view Second;
  std::u16string_view Msecond;
  if (!SplitAt(Rest, u':', Hour)) return false;
  // Parts are cut off the front of Rest until just an AM or PM mark may be left. "10:30:15.250 PM"
  // yields 10, 30, 15 and 250 and leaves "PM". With a single colon there are no seconds, and a "."
  // would stay in the minutes and fail.
  if (Rest.find(u':') == std::u16string_view::npos) {
    Minute = TakeUntil(Rest, u' ');
  } else {
    SplitAt(Rest, u':', Minute);
    if (Rest.find(u'.') != std::u16string_view::npos) {
      SplitAt(Rest, u'.', Second);
      Msecond = TakeUntil(Rest, u' ');
    } else {
      Second = TakeUntil(Rest, u' ');
    }
  }
  const bool Am = EqualsUpper(Rest, u"AM");
  const bool Pm = EqualsUpper(Rest, u"PM");
  // One blank has been consumed before the mark; a second one stays in Rest and makes both
  // comparisons fail.
  if (!Rest.empty() && !Am && !Pm) return false;
  TORVParsedTime T;
  // Absent parts count as 0, so "10:" reads as 10:00.
  if (!ReadPart(Hour, true, true, T.Hour) || !ReadPart(Minute, true, true, T.Minute) ||
      !ReadPart(Second, true, true, T.Second) || !ReadMilliseconds(Msecond, T.MSecond)) {
    return false;
  }
  // 12 AM is hour 0 and 12 PM stays 12, while other PM hours move up by 12. Without a mark the
  // hour is taken as it stands.
  if (Am && T.Hour == 12) T.Hour = 0;
  if (Pm && T.Hour != 12) T.Hour += 12;
  return MakeTime(T, Time);
}

bool ReadTimeStamp(std::u16string_view S, int64_t& TimeStamp) {
  TimeStamp = 0;
  const TORVString Text = TrimString(S);
  std::u16string_view Rest = Text;
  // The first blank ends the date, so an AM or PM mark stays with the time. A date alone stands
  // for midnight, since Time stays 0.
  const std::u16string_view DatePart = TakeUntil(Rest, u' ');
  int32_t Date = 0;
  int32_t Time = 0;
  if (DatePart.empty() || !ReadDate(DatePart, Date)) return false;
  if (!Rest.empty() && !ReadTime(Rest, Time)) return false;
  TimeStamp = DateToTimeStamp(Date, false) + Time;
  return true;
}

bool ReadYearMonthInterval(std::u16string_view S, TORVSubTypeCode SubType, int32_t& Interval) {
  Interval = 0;
  const TORVString Text = TrimString(S);
  int32_t Value = 0;
  switch (SubType) {
    // A single-field subtype is one signed count, such as "18" months; year to month has the
    // two-part form handled below.
    case stMonth: return ReadInteger(Text, true, Value) && MakeYearMonthInterval({0, Value}, Interval);
    case stYear: return ReadInteger(Text, true, Value) && MakeYearMonthInterval({Value, 0}, Interval);
    case stYearToMonth: break;
    default: return false;
  }
  // The sign belongs to the whole interval, so "-0-06" is minus six months.
  std::u16string_view Rest = Text;
  const bool Negative = !Rest.empty() && Rest[0] == u'-';
  if (Negative) Rest.remove_prefix(1);
  std::u16string_view Years;
  if (!SplitAt(Rest, u'-', Years)) return false;
  TORVParsedYearMonthInterval Parsed;
  // Built by appending to one string: GCC sees a false overlap in the copy
  // that the sum of two temporaries inlines (-Wrestrict).
  TORVString SignedYears;
  SignedYears.reserve(Years.size() + 1);
  if (Negative) SignedYears.push_back(u'-');
  SignedYears.append(Years);
  // The years carry the sign in their text, while the months must not be negative: "-1-06" gives
  // years -1 and months 6. The months are then turned to -6, so that both parts pull the same way.
  if (!ReadInteger(SignedYears, true, Parsed.Years) || !ReadInteger(TrimInteger(Rest), false, Parsed.Months)) {
    return false;
  }
  if (Negative) Parsed.Months = -Parsed.Months;
  return MakeYearMonthInterval(Parsed, Interval);
}

// The fields of a day-time subtype from the leading one down: the separator
// written before each (unless it leads) and the digits it is padded to.
struct TORVDayTimeField {
  TORVSubTypeCode Bit;
  char16_t Separator;
  size_t Width;
  int64_t TORVParsedDayTimeInterval::*Member;
};
// Order matters: reader and writer both walk the table from the largest unit down and take the
// fields whose bits SubType holds. The day comes first, so it leads whenever it is present and its
// separator and width go unused.
constexpr TORVDayTimeField DayTimeFields[] = {
    {stDay, 0, 0, &TORVParsedDayTimeInterval::Days},
    {stHour, u' ', 0, &TORVParsedDayTimeInterval::Hours},
    {stMinute, u':', 2, &TORVParsedDayTimeInterval::Minutes},
    {stSecond, u':', 2, &TORVParsedDayTimeInterval::Seconds},
    {stMSecond, u'.', 3, &TORVParsedDayTimeInterval::MSeconds},
};

bool ReadDayTimeInterval(std::u16string_view S, TORVSubTypeCode SubType, int64_t& Interval) {
  Interval = 0;
  if (!IsValidDayTimeSubType(SubType)) return false;
  // Room for one pointer per row of DayTimeFields.
  const TORVDayTimeField* Fields[5];
  size_t Count = 0;
  for (const TORVDayTimeField& Field : DayTimeFields) {
    if ((SubType & Field.Bit) != 0) Fields[Count++] = &Field;
  }
  const TORVString Text = TrimString(S);
  std::u16string_view Rest = Text;
  TORVParsedDayTimeInterval Parsed;
  // The sign belongs to the whole interval, so "-0:30" is minus 30 minutes.
  bool Negative = false;
  for (size_t I = 0; I < Count; ++I) {
    std::u16string_view Part = Rest;
    // A field ends at the separator of the one after it, and the last takes all that is left. For
    // day to minute, "1 02:30" splits into "1" at the blank, "02" at the colon and "30".
    if (I + 1 < Count && !SplitAt(Rest, Fields[I + 1]->Separator, Part)) return false;
    int64_t& Field = Parsed.*Fields[I]->Member;
    int32_t Value = 0;
    if (I == 0) {
      // The leading field is unbounded: a millisecond interval of a month
      // still has to read back.
      Negative = !Part.empty() && Part[0] == u'-';
      // The leading field is a plain signed count even when it is milliseconds: "5" is then 5 ms,
      // whereas ".5" after seconds is 500 ms. Negative was noted from the text because "-0" loses
      // its sign as a number.
      if (ReadLargeInt(Part, Field) != trOk) return false;
      continue;
    } else if (Fields[I]->Bit == stMSecond) {
      // ReadMilliseconds alone would take an empty part as 0, so a trailing "." is refused here.
      if (Part.empty() || !ReadMilliseconds(Part, Value)) return false;
    } else if (!ReadInteger(TrimInteger(Part), false, Value)) {
      return false;
    }
    // Later fields take the sign of the whole: "-1 02:30" becomes days -1, hours -2 and minutes
    // -30.
    Field = Negative ? -int64_t{Value} : Value;
  }
  return MakeDayTimeInterval(Parsed, Interval);
}

}  // namespace

TORVString IntToString(int32_t Value) { return IntToString(int64_t{Value}); }

TORVString IntToString(int64_t Value) {
  TORVString Text;
  AppendInteger(Text, Value);
  return Text;
}

void AppendIntToString(TORVString& Text, int64_t Value) { AppendInteger(Text, Value); }

TORVString ByteToHexString(uint8_t Value) {
  return TORVString{HexDigits[Value >> 4], HexDigits[Value & 15]};
}

TORVString IntToHexString(int32_t Value) {
  // Through unsigned, so a negative value shows its two's complement bits: -1 gives FFFFFFFF. The
  // loop fills the text from its right end, lowest four bits first.
  const uint32_t Bits = static_cast<uint32_t>(Value);
  TORVString Text(8, u'0');
  for (int I = 0; I < 8; ++I) Text[7 - I] = HexDigits[(Bits >> (4 * I)) & 15];
  return Text;
}

TORVString DecimalToString(TORVCurrency Value) {
  const int64_t Scaled = Value.Scaled();
  // Through unsigned so that the most negative value has a magnitude too.
  const uint64_t Magnitude = Scaled < 0 ? 0 - static_cast<uint64_t>(Scaled) : static_cast<uint64_t>(Scaled);
  TORVString Text;
  if (Scaled < 0) Text += u'-';
  AppendInteger(Text, static_cast<int64_t>(Magnitude / TORVCurrency::Scale));
  const uint64_t Fraction = Magnitude % TORVCurrency::Scale;
  if (Fraction != 0) {
    Text += CurrencyDecimalChar.load();
    // Padded to four digits and then stripped of trailing zeros: a scaled 10050 has fraction 50,
    // written "0050", and ends as 1.005. The stripping stops inside the fraction because the
    // fraction is not 0.
    AppendInteger(Text, static_cast<int64_t>(Fraction), 4);
    while (Text.back() == u'0') Text.pop_back();
  }
  return Text;
}

TORVString FloatToString(double Value) {
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value < 0 ? u"-INF" : u"INF";
  TORVString Text;
  // The sign bit is tested and not the value, so negative zero comes out as "-0".
  if (std::signbit(Value)) Text += u'-';
  if (Value == 0) {
    Text += u'0';
    return Text;
  }
  // The shortest digits that read back to the same double ("d.ddde+x"), and
  // their exponent.
  char Scientific[32];
  const char* End =
      std::to_chars(Scientific, Scientific + sizeof Scientific, std::fabs(Value), std::chars_format::scientific).ptr;
  const char* E = std::find(static_cast<const char*>(Scientific), End, 'e');
  // Holds the digits without their point; the shortest form of a double has at most 17, so they
  // fit.
  char Buffer[24];
  size_t Count = 0;
  for (const char* C = Scientific; C != E; ++C) {
    if (*C != '.') Buffer[Count++] = *C;
  }
  const std::string_view Digits(Buffer, Count);
  int32_t Exponent = 0;
  // from_chars does not accept a "+", so reading starts after the exponent's sign, which to_chars
  // always writes, and a minus is applied by hand.
  std::from_chars(E + 2, End, Exponent);
  if (E[1] == '-') Exponent = -Exponent;
  const char16_t Point = NumberDecimalChar.load();
  // Exponents from -5 to 14 are written without an E. 0.00012 has digits 12 and exponent -4, so
  // three zeros follow the point. 1500 has digits 15 and exponent 3, so Whole is 4 and two zeros
  // are added. 123.45 has Whole 3 and is cut after 123. Beyond that range 1.5e20 becomes 1.5E20,
  // with no plus sign.
  if (Exponent >= -5 && Exponent <= 14) {
    if (Exponent < 0) {
      Text += u'0';
      Text += Point;
      Text.append(static_cast<size_t>(-Exponent - 1), u'0');
      AppendAscii(Text, Digits);
    } else {
      const size_t Whole = static_cast<size_t>(Exponent) + 1;
      if (Digits.size() <= Whole) {
        AppendAscii(Text, Digits);
        Text.append(Whole - Digits.size(), u'0');
      } else {
        AppendAscii(Text, Digits.substr(0, Whole));
        Text += Point;
        AppendAscii(Text, Digits.substr(Whole));
      }
    }
  } else {
    AppendAscii(Text, Digits.substr(0, 1));
    if (Digits.size() > 1) {
      Text += Point;
      AppendAscii(Text, Digits.substr(1));
    }
    Text += u'E';
    AppendInteger(Text, Exponent);
  }
  return Text;
}

TORVString BytesToString(int64_t Value) {
  // Negative values also leave here, so the rounding below sees only positive ones.
  if (Value < 1024) return IntToString(Value) + u"B";
  struct Unit {
    int64_t Limit;
    int64_t Divisor;
    const char16_t* Name;
  };
  static constexpr Unit Units[] = {
      {int64_t{1} << 20, int64_t{1} << 10, u"KB"},
      {int64_t{1} << 30, int64_t{1} << 20, u"MB"},
      {int64_t{1} << 40, int64_t{1} << 30, u"GB"},
      {std::numeric_limits<int64_t>::max(), int64_t{1} << 40, u"TB"},
  };
  // Preset for the one value that fails every test in the loop: the largest int64_t is not less
  // than its own limit.
  const Unit* Chosen = &Units[3];
  for (const Unit& Candidate : Units) {
    if (Value < Candidate.Limit) {
      Chosen = &Candidate;
      break;
    }
  }
  // Hundredths of the unit, rounded half away from zero (the value is
  // positive here), computed exactly.
  const TInt128 Hundredths = (static_cast<TInt128>(Value) * 200 / Chosen->Divisor + 1) / 2;
  // Hundredths times 100 are ten-thousandths, the scale of TORVCurrency. 1536 bytes give 1536 *
  // 200 / 1024 = 300, then (300 + 1) / 2 = 150, and so "1.5KB". The unit was chosen before
  // rounding, so 1048575 shows as "1024KB".
  return DecimalToString(TORVCurrency::FromScaled(static_cast<int64_t>(Hundredths * 100))) + Chosen->Name;
}

// Text other than the two words must be an integer, where anything but 0 is true; StringToLargeInt
// raises for the rest.
bool StringToBool(std::u16string_view S) {
  if (EqualsUpper(S, u"TRUE")) return true;
  if (EqualsUpper(S, u"FALSE")) return false;
  return StringToLargeInt(S) != 0;
}

int32_t StringToInt(std::u16string_view S) {
  return static_cast<int32_t>(StringToSigned(S, std::numeric_limits<int32_t>::max()));
}

int64_t StringToLargeInt(std::u16string_view S) { return StringToSigned(S, std::numeric_limits<int64_t>::max()); }

TORVCurrency StringToDecimal(std::u16string_view S) {
  TORVCurrency Value;
  if (!TryStringToDecimal(S, Value)) RaiseConversionError(S);
  return Value;
}

double StringToFloat(std::u16string_view S) {
  double Value = 0;
  if (!TryStringToFloat(S, Value)) RaiseConversionError(S);
  return Value;
}

bool TryStringToDecimal(std::u16string_view S, TORVCurrency& Value) {
  // ReadDecimal knows only ".", so another separator is replaced first, in a copy. A "." in the
  // text still counts as a point: with "," as separator "1.5" reads too, but "1.234,5" then has
  // two points and fails.
  const char16_t Separator = CurrencyDecimalChar.load();
  if (Separator == u'.') return ReadDecimal(S, Value) == trOk;
  TORVString Text(S);
  ToDecimalPoint(Text, Separator);
  return ReadDecimal(Text, Value) == trOk;
}

bool TryStringToFloat(std::u16string_view S, double& Value) {
  TORVString Text = TrimString(S);
  ToDecimalPoint(Text, NumberDecimalChar.load());
  // ReadFloat refuses a leading "+", so it is dropped here. It stays when a "-" follows, since
  // "+-5" would otherwise read as -5, and a lone "+" stays and is refused as well.
  if (!Text.empty() && Text[0] == u'+' && Text.size() > 1 && Text[1] != u'-') Text.erase(0, 1);
  return ReadFloat(Text, Value) == trOk;
}

// Takes hexadecimal after "$" or "0x" and decimal otherwise: "$1F" is 31 and "10" is ten. Values
// above 255 and negative ones raise, though "-0" passes as 0.
uint8_t HexStringToByte(std::u16string_view S) {
  bool Negative = false;
  uint64_t Magnitude = 0;
  if (!ReadPlatformInteger(S, 255, Negative, Magnitude) || (Negative && Magnitude != 0)) RaiseConversionError(S);
  return static_cast<uint8_t>(Magnitude);
}

TORVString DateToSQLStr(int32_t Date) {
  TORVString Text;
  AppendDate(Text, Date);
  return Text;
}

bool SQLStrToDate(std::u16string_view S, int32_t& Date) { return ReadDate(S, Date); }

TORVString TimeToSQLStr(int32_t Time, bool TwentyFourHour) {
  TORVString Text;
  AppendTime(Text, Time, TwentyFourHour);
  return Text;
}

bool SQLStrToTime(std::u16string_view S, int32_t& Time) { return ReadTime(S, Time); }

TORVString TimeStampToSQLStr(int64_t TimeStamp, bool TwentyFourHour) {
  TORVString Text;
  AppendDate(Text, DateFromTimeStamp(TimeStamp));
  Text += u' ';
  AppendTime(Text, TimeFromTimeStamp(TimeStamp), TwentyFourHour);
  return Text;
}

// Only an EORVException becomes an empty text; other exceptions pass through.
TORVString DateTimeToSQLStrOrEmpty(double DateTime) {
  try {
    return TimeStampToSQLStr(NativeDateTimeToTimeStamp(DateTime), true);
  } catch (const EORVException&) {
    return {};
  }
}

bool SQLStrToTimeStamp(std::u16string_view S, int64_t& TimeStamp) { return ReadTimeStamp(S, TimeStamp); }

TORVString YearMonthIntervalToSQLStr(int32_t Interval, TORVSubTypeCode SubType) {
  const TORVParsedYearMonthInterval I = ParseYearMonthInterval(Interval, SubType);
  switch (SubType) {
    case stMonth: return IntToString(I.Months);
    case stYear: return IntToString(I.Years);
    case stYearToMonth: {
      TORVString Text;
      // A year of 0 cannot show the sign, so it is written by hand: minus 6 months gives "-0-06",
      // which ReadYearMonthInterval takes back. Otherwise the years bring their own minus and the
      // months are written as a magnitude.
      if (I.Years == 0 && I.Months < 0) Text += u'-';
      AppendInteger(Text, I.Years);
      Text += u'-';
      AppendInteger(Text, std::abs(I.Months), 2);
      return Text;
    }
    default: return {};
  }
}

bool SQLStrToYearMonthInterval(std::u16string_view S, TORVSubTypeCode SubType, int32_t& Interval) {
  return ReadYearMonthInterval(S, SubType, Interval);
}

TORVString DayTimeIntervalToSQLStr(int64_t Interval, TORVSubTypeCode SubType) {
  if (!IsValidDayTimeSubType(SubType)) return {};
  const TORVParsedDayTimeInterval Parsed = ParseDayTimeInterval(Interval, SubType);
  TORVString Text;
  bool Negative = false;
  bool Leading = true;
  for (const TORVDayTimeField& Field : DayTimeFields) {
    if ((SubType & Field.Bit) == 0) continue;
    const int64_t Value = Parsed.*Field.Member;
    // Any negative field marks the whole interval. Minus 30 minutes as hour to minute has hours 0
    // and minutes -30: the loop writes "0:30" and the sign is put in front afterwards, giving
    // "-0:30".
    if (Value < 0) Negative = true;
    if (Leading) {
      AppendInteger(Text, Value);
      Leading = false;
      continue;
    }
    // Later fields are less than their larger unit, so their magnitude is safe.
    Text += Field.Separator;
    AppendInteger(Text, Value < 0 ? -Value : Value, Field.Width);
  }
  // A negative interval whose leading field is 0 still needs its sign.
  if (Negative && Text[0] != u'-') Text.insert(Text.begin(), u'-');
  return Text;
}

bool SQLStrToDayTimeInterval(std::u16string_view S, TORVSubTypeCode SubType, int64_t& Interval) {
  return ReadDayTimeInterval(S, SubType, Interval);
}

TORVString BinaryToSQLStr(const TORVBytes& Bytes) {
  TORVString Text;
  Text.reserve(Bytes.size() * 2);
  for (uint8_t B : Bytes) {
    Text += HexDigits[B >> 4];
    Text += HexDigits[B & 15];
  }
  return Text;
}

// Takes two hexadecimal digits per byte, in either case and without a prefix. An empty text is
// valid and gives no bytes; after a failure Bytes is empty, not partly filled.
bool SQLStrToBinary(std::u16string_view S, TORVBytes& Bytes) {
  Bytes.clear();
  if (S.size() % 2 != 0) return false;
  Bytes.resize(S.size() / 2);
  for (size_t I = 0; I < Bytes.size(); ++I) {
    const int32_t High = HexValue(S[2 * I]);
    const int32_t Low = HexValue(S[2 * I + 1]);
    if (High < 0 || Low < 0) {
      Bytes.clear();
      return false;
    }
    Bytes[I] = static_cast<uint8_t>(High * 16 + Low);
  }
  return true;
}

// A text of the wrong form returns false with Value 0, while a well-formed number beyond 64 bits
// raises.
bool SQLStrToLargeInt(std::u16string_view S, int64_t& Value) {
  const TORVTextResult Result = ReadLargeInt(S, Value);
  if (Result == trFailed) RaiseConversionError(S);
  return Result == trOk;
}

bool SQLStrToUnsignedChar(std::u16string_view S, char16_t& Value) {
  Value = 0;
  if (S.empty() || S[0] != u'#') return false;
  int64_t Code = 0;
  // "#65" gives the character with code 65. A code such as 70000 returns false, but one too large
  // for 64 bits raises inside SQLStrToLargeInt.
  if (!SQLStrToLargeInt(S.substr(1), Code) || Code < 0 || Code > 0xFFFF) return false;
  Value = static_cast<char16_t>(Code);
  return true;
}

TORVString BooleanToSQLStr(bool Value) { return Value ? u"TRUE" : u"FALSE"; }

// Value is left untouched when the text is neither word, unlike the number readers, which zero it
// first.
bool SQLStrToBoolean(std::u16string_view S, bool& Value) {
  if (EqualsUpper(S, u"TRUE")) {
    Value = true;
  } else if (EqualsUpper(S, u"FALSE")) {
    Value = false;
  } else {
    return false;
  }
  return true;
}

TORVString FloatToSQLStr(double Value) {
  // Must come before FloatToString and the replacement, which both read NumberDecimalChar: if they
  // saw different separators, the written one would stay in the text.
  SetDecimalSeparator();
  TORVString Text = FloatToString(Value);
  ToDecimalPoint(Text, NumberDecimalChar.load());
  return Text;
}

// "abc" returns false, while "1E" or a number too large for a double raises. One too small to hold
// reads as 0.
bool SQLStrToFloat(std::u16string_view S, double& Value) {
  const TORVTextResult Result = ReadFloat(S, Value);
  if (Result == trFailed) RaiseConversionError(S);
  return Result == trOk;
}

TORVString DecimalToSQLStr(TORVCurrency Value, int32_t Scale) {
  SetDecimalSeparator();
  TORVString Text = DecimalToString(Value);
  ToDecimalPoint(Text, CurrencyDecimalChar.load());
  // Padding comes after the replacement because PadDecimal is told to look for ".". A Scale of 0
  // leaves the text as DecimalToString made it.
  if (Scale != 0) Text = PadDecimal(Text, Scale, u'.');
  return Text;
}

bool SQLStrToDecimal(std::u16string_view S, TORVCurrency& Value) {
  Value = TORVCurrency();
  SetDecimalSeparator();
  if (S.empty()) return false;
  bool Point = false;
  // Stricter than ReadDecimal, which would also take a leading "+". What passes this scan and
  // still fails has no digits, such as "-" or ".", or is out of range, and raises.
  for (size_t I = 0; I < S.size(); ++I) {
    if (IsDigit(S[I]) || (S[I] == u'-' && I == 0)) continue;
    if (S[I] != u'.' || Point) return false;
    Point = true;
  }
  if (ReadDecimal(S, Value) != trOk) RaiseConversionError(S);
  return true;
}

bool IsAnInteger(std::u16string_view S, bool AllowNegative) {
  int32_t Value = 0;
  return ReadInteger(S, AllowNegative, Value);
}

bool IsALargeInt(std::u16string_view S) {
  int64_t Value = 0;
  return ReadLargeInt(S, Value) == trOk;
}

// The "#" is optional here, while SQLStrToUnsignedChar requires it, and a number too large for 64
// bits gives false instead of an error.
bool IsAnUnsignedChar(std::u16string_view S) {
  if (!S.empty() && S[0] == u'#') S.remove_prefix(1);
  int64_t Code = 0;
  return ReadLargeInt(S, Code) == trOk && Code >= 0 && Code <= 0xFFFF;
}

// NAN, INF and numbers too small to hold count as floats; numbers too large for a double do not.
bool IsAFloat(std::u16string_view S) {
  double Value = 0;
  return ReadFloat(S, Value) == trOk;
}

bool IsADate(std::u16string_view S) {
  int32_t Date = 0;
  return ReadDate(S, Date);
}

bool IsATime(std::u16string_view S) {
  int32_t Time = 0;
  return ReadTime(S, Time);
}

bool IsATimeStamp(std::u16string_view S) {
  int64_t Stamp = 0;
  return ReadTimeStamp(S, Stamp);
}

// The answer depends on SubType: "5" is an interval in years or in months, but not in year to
// month, which needs the hyphen.
bool IsAYearMonthInterval(std::u16string_view S, TORVSubTypeCode SubType) {
  int32_t Interval = 0;
  return ReadYearMonthInterval(S, SubType, Interval);
}

// SubType decides the separators as well as the fields: "1:30" fits hour to minute or minute to
// second, but day to hour needs a blank, as in "1 30".
bool IsADayTimeInterval(std::u16string_view S, TORVSubTypeCode SubType) {
  int64_t Interval = 0;
  return ReadDayTimeInterval(S, SubType, Interval);
}

}  // namespace orv
