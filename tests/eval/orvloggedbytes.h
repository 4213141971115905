// Logged records, update-file entries and update streams built byte by
// byte, independently of the stream class, so that tests hold the engine's
// bytes against the format itself.
#pragma once

#include <cstdint>
#include <vector>

#include "base/orvtype.h"
#include "core/orvtypefunc.h"

namespace orv::test {

// In one character set (0 ANSI, 1 UTF-16LE).
class TLoggedBytes {
 public:
  explicit TLoggedBytes(int32_t CharacterSet) : FCharacterSet(CharacterSet) {}
  TLoggedBytes& Int(int32_t Value) {
    for (int Shift = 0; Shift < 32; Shift += 8) Bytes.push_back(static_cast<uint8_t>(Value >> Shift));
    return *this;
  }
  TLoggedBytes& Large(int64_t Value) {
    for (int Shift = 0; Shift < 64; Shift += 8) Bytes.push_back(static_cast<uint8_t>(Value >> Shift));
    return *this;
  }
  TLoggedBytes& Str(const TORVString& Value) {
    Int(static_cast<int32_t>(Value.size()));
    for (char16_t Unit : Value) {
      Bytes.push_back(static_cast<uint8_t>(Unit));
      if (FCharacterSet == 1) Bytes.push_back(static_cast<uint8_t>(Unit >> 8));
    }
    return *this;
  }
  TLoggedBytes& IntColumn(const TORVString& Name, int32_t Value) {
    Str(Name).Int(dtInteger).Int(stNone);
    Bytes.push_back(0);
    return Int(Value);
  }
  TLoggedBytes& TextColumn(const TORVString& Name, const TORVString& Value) {
    Str(Name).Int(dtCharacter).Int(stVarChar);
    Bytes.push_back(0);
    return Str(Value);
  }
  TLoggedBytes& Head(const std::vector<TORVString>& PublishIDs, int32_t Operation, int64_t TimeStamp) {
    Int(static_cast<int32_t>(PublishIDs.size()));
    for (const TORVString& ID : PublishIDs) Str(ID);
    return Int(Operation).Large(TimeStamp);
  }
  TLoggedBytes& Head(const TORVString& PublishID, int32_t Operation, int64_t TimeStamp) {
    return Head(std::vector<TORVString>{PublishID}, Operation, TimeStamp);
  }
  // Record as one entry: its length, then its bytes.
  TLoggedBytes& Entry(const std::vector<uint8_t>& Record) {
    Int(static_cast<int32_t>(Record.size()));
    Bytes.insert(Bytes.end(), Record.begin(), Record.end());
    return *this;
  }
  std::vector<uint8_t> Bytes;

 private:
  int32_t FCharacterSet;
};

}  // namespace orv::test
