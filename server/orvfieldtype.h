// The field types of the data-access framework: the types of fields and
// parameters that applications see in place of the engine's data types.
#pragma once

#include <cstdint>

namespace orv {

enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftTypedBinary,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftGuid,
  ftFixedWideChar,
  ftWideMemo
};

}  // namespace orv
