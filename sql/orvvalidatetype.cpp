// Data types as written in definitions, declarations and casts: the type
// code must be known, a length must be a positive integer no larger than
// the largest length, a Decimal's scale must lie within 0 to 4, and COLLATE
// names bind to their collations.
#include <cstdint>

#include "base/orverror.h"
#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "sql/orvvalidater.h"

namespace orv {

void TORVExprValidater::ValidateDataType(TORVExprToken* DataTypeToken) {
  // A GUID has the length of its text (character) or of its bytes.
  auto ValidateLength = [&](int32_t GuidLength) {
    if (DataTypeToken->FSubType == stGUID) {
      DataTypeToken->SetLength(GuidLength);
      return;
    }
    TORVExprToken* Length = SlotOf(DataTypeToken, DataTypeLengthSlot);
    if (Length == nullptr) return;
    CheckIntegerTypes(Length);
    // Read in 64 bits, so that a length past the largest is refused rather
    // than narrowed.
    int64_t Value = 0;
    if (!ConstantInteger(Length, Value) || Value <= 0 || Value > MaxLength) {
      InvalidToken(Length, u"an invalid length was specified");
    }
    DataTypeToken->SetLength(static_cast<int32_t>(Value));
  };
  auto ValidateCollation = [&] {
    TORVExprToken* Collation = SlotOf(DataTypeToken, DataTypeCollationSlot);
    if (Collation == nullptr) return;
    BindReference(Collation, ttCOLLATIONREF, true);
    DataTypeToken->FCollation = Collation->FCollation;
  };

  switch (DataTypeToken->FDataType) {
    case dtCharacter:
      ValidateLength(38);
      ValidateCollation();
      return;
    case dtBytes:
      ValidateLength(16);
      return;
    case dtLargeObject:
      if (DataTypeToken->FSubType == stClob) ValidateCollation();
      return;
    case dtDecimal:
      if (TORVExprToken* Scale = SlotOf(DataTypeToken, DataTypeScaleSlot)) {
        CheckIntegerTypes(Scale);
        // A scale a Decimal cannot keep is refused here: storing or casting
        // at another scale would lose the digits the writer asked for.
        int64_t Value = 0;
        if (ConstantInteger(Scale, Value)) {
          if (Value < 0) RaiseTokenError(Scale, FormatString(ORV_SCALE_BELOW_MINIMUM_MSG, {u"0"}));
          if (Value > MaxDecimalScale)
            RaiseTokenError(Scale, FormatString(ORV_SCALE_ABOVE_MAXIMUM_MSG, {IntToString(MaxDecimalScale)}));
          DataTypeToken->SetScale(static_cast<int32_t>(Value));
        }
      }
      return;
    default:
      if (DataTypeToken->FDataType < dtBoolean || DataTypeToken->FDataType > dtDayTimeInterval) {
        InvalidToken(DataTypeToken, u"an invalid or unknown data type was specified");
      }
      return;
  }
}

}  // namespace orv
