// Hand-built backup and update files of a store, as a database writes
// them, whole or spoilt in one chosen way.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/orvtype.h"
#include "core/orvdigest.h"

namespace orv::test {

// Little-endian images of header fields, as the engine's Unicode set
// writes them.
struct THeaderBytes {
  std::string Bytes;
  THeaderBytes& Int32(int32_t Value) { return Raw(&Value, sizeof(Value)); }
  THeaderBytes& UInt32(uint32_t Value) { return Raw(&Value, sizeof(Value)); }
  THeaderBytes& Int64(int64_t Value) { return Raw(&Value, sizeof(Value)); }
  THeaderBytes& Byte(uint8_t Value) { return Raw(&Value, sizeof(Value)); }
  THeaderBytes& Text(const TORVString& Value) {
    Int32(static_cast<int32_t>(Value.size()));
    return Raw(Value.data(), Value.size() * sizeof(char16_t));
  }
  // A string whose count claims more characters than follow.
  THeaderBytes& LongText(int32_t ClaimedCount) {
    Int32(ClaimedCount);
    return Raw(u"ab", 4);
  }
  THeaderBytes& Digest(const TORVDigest& Value) {
    uint8_t Raw16[TORVDigest::DigestSize];
    Value.Write(Raw16);
    return Raw(Raw16, sizeof(Raw16));
  }
  THeaderBytes& Raw(const void* Data, size_t Size) {
    Bytes.append(static_cast<const char*>(Data), Size);
    return *this;
  }
};

// How a hand-built header is spoilt.
enum THeaderFault : uint8_t { hfNone, hfForeignSignature, hfTooManyTables, hfHeaderBeyondFile, hfCountBeyondHeader };

inline constexpr int64_t BackupCreatedOn = 63'900'000'000'000;
inline constexpr int64_t UpdateTimeStamp = 63'911'111'111'111;
inline constexpr int64_t CatalogVersionScaled = 20'000;

// HeaderSize and header of a backup (or an update file) of Sales with two
// tables, then some table data.
inline std::string BuildHeader(const TORVDigest& Signature, bool Backup, THeaderFault Fault) {
  TORVDigest Foreign;
  Foreign.SetAsString(u"Another engine");
  THeaderBytes Header;
  Header.Digest(Fault == hfForeignSignature ? Foreign : Signature);
  if (Fault == hfCountBeyondHeader)
    Header.LongText(1'000'000);
  else
    Header.Text(u"Nightly");
  Header.Text(u"Sales").Text(u"/data/sales");
  Header.Int64(Backup ? BackupCreatedOn : UpdateTimeStamp).Text(u"Administrator").Int32(6);
  if (Backup) {
    THeaderBytes Catalog;
    Catalog.Int64(CatalogVersionScaled).Raw("catalog body", 12);
    Header.Byte(1).Int32(static_cast<int32_t>(Catalog.Bytes.size())).Raw(Catalog.Bytes.data(), Catalog.Bytes.size());
  }
  if (Fault == hfTooManyTables) {
    Header.Int32(4097);
  } else {
    Header.Int32(2);
    for (const auto& [Name, Size] : {std::pair<TORVString, int64_t>{u"Orders", 4096}, {u"Customers", 123456}}) {
      Header.Text(Name);
      if (Backup) Header.UInt32(0xC0FFEE);
      Header.Int64(1000).Int64(Size);
    }
  }
  THeaderBytes File;
  const int32_t Declared = static_cast<int32_t>(Header.Bytes.size()) + (Fault == hfHeaderBeyondFile ? 64 : 0);
  File.Int32(Declared).Raw(Header.Bytes.data(), Header.Bytes.size());
  if (Fault != hfHeaderBeyondFile) File.Raw("table data", 10);
  return File.Bytes;
}

}  // namespace orv::test
