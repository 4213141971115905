/*
 * Moves layout values and cursor rows between memory and a stream in the form one client version
 * understands. Read and Write walk the same kind of field table in order, let each field's version
 * range decide whether it is on the wire, and pick the stream call by its kind. Values sit by
 * field position, so a skipped field keeps its slot and later positions do not shift. Rows follow
 * the same idea: LoadRow and SaveRow look up an encoding by version and pass its two flags on.
 */
#include "net/orvserverlayout.h"

#include <stdexcept>
#include <utility>

#include "catalog/orvcursorrow.h"
#include "core/orvstream.h"

namespace orv {

// A position past the end gets one shared empty value, so getters read zero or an empty string and
// the vector does not grow.
const TORVWireFields::TValue& TORVWireFields::At(size_t Index) const {
  static const TValue Empty;
  return Index < FValues.size() ? FValues[Index] : Empty;
}

// Setting position 4 of an empty object makes five values, 0 to 3 being zero. Growing can move the
// values, so a reference taken earlier must not be kept across a setter.
TORVWireFields::TValue& TORVWireFields::Slot(size_t Index) {
  if (Index >= FValues.size()) FValues.resize(Index + 1);
  return FValues[Index];
}

TORVWireFields& TORVWireFields::SetInt(size_t Index, int64_t Value) {
  Slot(Index).Number = Value;
  return *this;
}

TORVWireFields& TORVWireFields::SetDouble(size_t Index, double Value) {
  Slot(Index).Real = Value;
  return *this;
}

TORVWireFields& TORVWireFields::SetStr(size_t Index, TORVString Value) {
  Slot(Index).Text = std::move(Value);
  return *this;
}

void TORVWireFields::Read(TORVMemoryStream& Stream, TORVWireLayout Layout, TORVCurrency ClientVersion) {
  // Drops whatever an earlier read or setter left, so the object can be used again.
  FValues.assign(Layout.size(), TValue());
  for (size_t Index = 0; Index < Layout.size(); ++Index) {
    const TORVWireField& Field = Layout[Index];
    TValue& Value = FValues[Index];
    // An absent field takes no bytes from the stream; reading it anyway would shift every field
    // after it. Absent goes to Number only, so a double or string stays zero or empty.
    if (!Field.Versions.Contains(ClientVersion)) {
      Value.Number = Field.Absent;
      continue;
    }
    switch (Field.Kind) {
      case wkInt32:
        Value.Number = Stream.ReadInteger();
        break;
      case wkByte:
        Value.Number = Stream.ReadByte();
        break;
      case wkBoolean:
        Value.Number = Stream.ReadBoolean() ? 1 : 0;
        break;
      case wkDouble:
        Value.Real = Stream.ReadDouble();
        break;
      case wkString:
        Stream.ReadString(Value.Text);
        break;
      case wkChar:
        Value.Number = Stream.ReadChar();
        break;
      case wkCurrency:
        // Kept as the scaled integer, so nothing is rounded: 2.38 is held as 23800.
        Value.Number = Stream.ReadCurrency().Scaled();
        break;
    }
  }
}

void TORVWireFields::Write(TORVMemoryStream& Stream, TORVWireLayout Layout, TORVCurrency ClientVersion) const {
  for (size_t Index = 0; Index < Layout.size(); ++Index) {
    const TORVWireField& Field = Layout[Index];
    if (!Field.Versions.Contains(ClientVersion)) continue;
    // Read through At, so a layout longer than the values set so far writes zeros and empty
    // strings for the rest.
    const TValue& Value = At(Index);
    switch (Field.Kind) {
      case wkInt32:
        Stream.WriteInteger(static_cast<int32_t>(Value.Number));
        break;
      case wkByte:
        Stream.WriteByte(static_cast<uint8_t>(Value.Number));
        break;
      case wkBoolean:
        Stream.WriteBoolean(Value.Number != 0);
        break;
      case wkDouble:
        Stream.WriteDouble(Value.Real);
        break;
      case wkString:
        Stream.WriteString(Value.Text);
        break;
      case wkChar:
        Stream.WriteChar(static_cast<char16_t>(Value.Number));
        break;
      case wkCurrency:
        Stream.WriteCurrency(TORVCurrency::FromScaled(Value.Number));
        break;
    }
  }
}

// The first match wins, so a narrow range must stand before an open one. With
// RowReferenceEncodings, 2.07 (20700) falls in the first range and goes plain, while 2.08 (20800)
// is past its exclusive end and takes the second entry.
TORVRowEncoding RowEncodingFor(TORVRowEncodings Encodings, TORVCurrency ClientVersion) {
  for (const TORVRowEncoding& Encoding : Encodings)
    if (Encoding.Versions.Contains(ClientVersion)) return Encoding;
  return {WireAlways, false, false};
}

void LoadRow(TORVMemoryStream& Stream, TORVCursorRow& Row, TORVRowEncodings Encodings, TORVCurrency ClientVersion) {
  const TORVRowEncoding Encoding = RowEncodingFor(Encodings, ClientVersion);
  Row.Load(Stream, Encoding.StreamModified, Encoding.StreamBlobs);
}

void SaveRow(TORVMemoryStream& Stream, TORVCursorRow& Row, TORVRowEncodings Encodings, TORVCurrency ClientVersion) {
  const TORVRowEncoding Encoding = RowEncodingFor(Encodings, ClientVersion);
  Row.Save(Stream, Encoding.StreamModified, Encoding.StreamBlobs);
}

}  // namespace orv
