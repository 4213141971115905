// The small variant through which parameters of the data-access layer carry
// their values: empty, NULL, or one value of the types the engine's values
// convert to and from.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "base/orvtype.h"

namespace orv {

enum TVarType : uint8_t {
  varEmpty,
  varNull,
  varBoolean,
  varSmallint,
  varInteger,
  varInt64,
  varDouble,
  varCurrency,
  // A native date-time: days since 1899-12-30, the time as the fraction.
  varDate,
  varString,
  // A byte array.
  varBytes,
  // An array of variants (the values of several fields at once).
  varArray
};

// A value and its type tag. The typed getters answer only for their own
// type (std::bad_variant_access otherwise, a broken caller contract);
// callers test GetVarType first.
class TVariant {
 public:
  TVariant() = default;

  static TVariant Null();
  static TVariant FromBoolean(bool Value);
  static TVariant FromSmallInt(int16_t Value);
  static TVariant FromInteger(int32_t Value);
  static TVariant FromInt64(int64_t Value);
  static TVariant FromDouble(double Value);
  static TVariant FromCurrency(TORVCurrency Value);
  static TVariant FromDate(double Value);
  static TVariant FromString(const TORVString& Value);
  static TVariant FromBytes(const TORVBytes& Value);
  static TVariant FromArray(std::vector<TVariant> Values);

  TVarType GetVarType() const { return FType; }
  // Empty or NULL.
  bool IsNull() const { return FType == varEmpty || FType == varNull; }

  bool GetBoolean() const { return std::get<bool>(FValue); }
  int16_t GetSmallInt() const { return std::get<int16_t>(FValue); }
  int32_t GetInteger() const { return std::get<int32_t>(FValue); }
  int64_t GetInt64() const { return std::get<int64_t>(FValue); }
  // varDouble and varDate alike.
  double GetDouble() const { return std::get<double>(FValue); }
  TORVCurrency GetCurrency() const { return std::get<TORVCurrency>(FValue); }
  const TORVString& GetString() const { return std::get<TORVString>(FValue); }
  const TORVBytes& GetBytes() const { return std::get<TORVBytes>(FValue); }
  const std::vector<TVariant>& GetArray() const { return std::get<std::vector<TVariant>>(FValue); }

  // Same type and value.
  bool operator==(const TVariant& Other) const = default;

 private:
  using TStorage =
      std::variant<std::monostate, bool, int16_t, int32_t, int64_t, double, TORVCurrency, TORVString, TORVBytes,
                   std::vector<TVariant>>;

  TVariant(TVarType Type, TStorage Value) : FType(Type), FValue(std::move(Value)) {}

  TVarType FType = varEmpty;
  TStorage FValue;
};

}  // namespace orv
