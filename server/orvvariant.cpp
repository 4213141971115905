/*
 * Builds variants by pairing a type tag with its stored value. The constructor behind these
 * factories is private and does not compare the two, so each factory must name the tag that fits
 * its argument. The tag matters beyond storage: FromDouble(1.0) and FromDate(1.0) hold the same
 * double but are not equal.
 */
#include "server/orvvariant.h"

#include <utility>

namespace orv {

TVariant TVariant::Null() { return TVariant(varNull, std::monostate{}); }
TVariant TVariant::FromBoolean(bool Value) { return TVariant(varBoolean, Value); }
TVariant TVariant::FromSmallInt(int16_t Value) { return TVariant(varSmallint, Value); }
TVariant TVariant::FromInteger(int32_t Value) { return TVariant(varInteger, Value); }
TVariant TVariant::FromInt64(int64_t Value) { return TVariant(varInt64, Value); }
TVariant TVariant::FromDouble(double Value) { return TVariant(varDouble, Value); }
TVariant TVariant::FromCurrency(TORVCurrency Value) { return TVariant(varCurrency, Value); }
TVariant TVariant::FromDate(double Value) { return TVariant(varDate, Value); }
TVariant TVariant::FromString(const TORVString& Value) { return TVariant(varString, Value); }
TVariant TVariant::FromBytes(const TORVBytes& Value) { return TVariant(varBytes, Value); }
TVariant TVariant::FromArray(std::vector<TVariant> Values) { return TVariant(varArray, std::move(Values)); }

}  // namespace orv
