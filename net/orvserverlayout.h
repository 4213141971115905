// Request and reply layouts of the server's handlers, written once as data:
// each field's kind and the client versions that carry it. A handler reads
// or writes a layout for the client's version (the version its handshake
// gave) instead of testing versions field by field; a field an older client
// does not send takes the value the layout names for it.
//
// Version gates are Currency values of the client's engine version (2.38 is
// 23,800 scaled); a field marked From v is present for clients of v and
// later, one marked Below v for clients before v.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/orvtype.h"

namespace orv {

class TORVCursorRow;
class TORVMemoryStream;

// A client version written as its major and hundredths part: 2.07 is
// WireVersion(2, 7).
constexpr TORVCurrency WireVersion(int32_t Major, int32_t Hundredths) {
  return TORVCurrency::FromScaled(static_cast<int64_t>(Major) * 10000 + static_cast<int64_t>(Hundredths) * 100);
}

// A range of client versions: From (inclusive) to Below (exclusive); a zero
// bound is open.
struct TORVWireVersions {
  TORVCurrency From;
  TORVCurrency Below;

  constexpr bool Contains(TORVCurrency ClientVersion) const {
    return ClientVersion >= From && (Below == TORVCurrency() || ClientVersion < Below);
  }
};

inline constexpr TORVWireVersions WireAlways{};
constexpr TORVWireVersions WireFrom(TORVCurrency Version) { return {Version, TORVCurrency()}; }
constexpr TORVWireVersions WireBelow(TORVCurrency Version) { return {TORVCurrency(), Version}; }

enum TORVWireKind : uint8_t { wkInt32, wkByte, wkBoolean, wkDouble, wkString, wkChar, wkCurrency };

// One scalar field of a layout. Absent is the value an Int32, Byte or
// Boolean field takes for a client that does not carry it.
struct TORVWireField {
  TORVWireKind Kind;
  TORVWireVersions Versions = WireAlways;
  int32_t Absent = 0;
};

using TORVWireLayout = std::span<const TORVWireField>;

// The values of one layout, by field position. Reading never goes past
// the message: a short body reads zeros and empty strings, as the stream
// does.
class TORVWireFields {
 public:
  // Reads the fields of Layout that ClientVersion carries; the others take
  // their Absent value.
  void Read(TORVMemoryStream& Stream, TORVWireLayout Layout, TORVCurrency ClientVersion);
  // Writes the fields of Layout that ClientVersion reads.
  void Write(TORVMemoryStream& Stream, TORVWireLayout Layout, TORVCurrency ClientVersion) const;

  int32_t Int(size_t Index) const { return static_cast<int32_t>(At(Index).Number); }
  bool Bool(size_t Index) const { return At(Index).Number != 0; }
  double Double(size_t Index) const { return At(Index).Real; }
  TORVCurrency Currency(size_t Index) const { return TORVCurrency::FromScaled(At(Index).Number); }
  char16_t Char(size_t Index) const { return static_cast<char16_t>(At(Index).Number); }
  const TORVString& Str(size_t Index) const { return At(Index).Text; }

  TORVWireFields& SetInt(size_t Index, int64_t Value);
  TORVWireFields& SetBool(size_t Index, bool Value) { return SetInt(Index, Value ? 1 : 0); }
  TORVWireFields& SetDouble(size_t Index, double Value);
  TORVWireFields& SetCurrency(size_t Index, TORVCurrency Value) { return SetInt(Index, Value.Scaled()); }
  TORVWireFields& SetStr(size_t Index, TORVString Value);

 private:
  struct TValue {
    int64_t Number = 0;
    double Real = 0;
    TORVString Text;
  };
  const TValue& At(size_t Index) const;
  TValue& Slot(size_t Index);

  std::vector<TValue> FValues;
};

// How a cursor row travels for some client versions: plain (the row image
// alone) or with modified flags and large objects.
struct TORVRowEncoding {
  TORVWireVersions Versions;
  bool StreamModified;
  bool StreamBlobs;
};

using TORVRowEncodings = std::span<const TORVRowEncoding>;

// The first encoding of Encodings whose versions contain ClientVersion;
// plain when none does.
TORVRowEncoding RowEncodingFor(TORVRowEncodings Encodings, TORVCurrency ClientVersion);
void LoadRow(TORVMemoryStream& Stream, TORVCursorRow& Row, TORVRowEncodings Encodings, TORVCurrency ClientVersion);
void SaveRow(TORVMemoryStream& Stream, TORVCursorRow& Row, TORVRowEncodings Encodings, TORVCurrency ClientVersion);

// The row encodings every handler shares.
// A row a request names (lock, unlock, get, delete, cancel): plain for 2.07
// clients, with large objects and no modified flags for every other one.
inline constexpr TORVRowEncoding RowReferenceEncodings[] = {
    {{WireVersion(2, 7), WireVersion(2, 8)}, false, false},
    {WireAlways, false, true},
};
// A row a client inserts or updates: modified flags and large objects.
inline constexpr TORVRowEncoding EditRowEncodings[] = {{WireAlways, true, true}};
// A new row with its defaults: plain before 2.05, modified flags from 2.05,
// large objects too from 2.07.
inline constexpr TORVRowEncoding InitializedRowEncodings[] = {
    {WireBelow(WireVersion(2, 5)), false, false},
    {{WireVersion(2, 5), WireVersion(2, 7)}, true, false},
    {WireFrom(WireVersion(2, 7)), true, true},
};

// The version this build's client gives in its handshakes and its server
// in the connect reply (never below the engine's own). Each side speaks
// what the other's version reads, so a peer of an older build keeps the
// exchange it knows; fields gated on it: Commit Transaction's flags, the
// first batch and the freed cursors of Execute Statement.
inline constexpr TORVCurrency WireProtocolVersion = WireVersion(2, 39);

// Error replies carry a line and a column from this version.
inline constexpr TORVCurrency ErrorPositionWireVersion = WireVersion(1, 9);

}  // namespace orv
