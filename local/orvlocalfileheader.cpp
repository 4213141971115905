/*
 * Parses the headers of backup and update files and builds the bytes of new ones. Reading goes
 * through a small reader that holds a byte budget and a failure flag that stays set, so the parser
 * can take several values in a row and test for failure afterwards. Writing builds the image in a
 * memory stream: the shared fields come first, each writer adds its own part, and the length at
 * the front is filled in last. Field order and widths here must match between the parser and both
 * writers, since nothing in the format names a field.
 */
#include "local/orvlocalfileheader.h"


#include "core/orvcharset.h"
#include "core/orvstream.h"
#include "storage/orvenginesettings.h"

namespace orv {

namespace {

// Reads a header's bytes from a file stream without passing the header's
// end; the first value that would fails the whole read.
class THeaderReader {
 public:
  THeaderReader(TORVStream& Stream, int64_t Left, int32_t CharacterSet)
      : FStream(Stream), FLeft(Left), FCharacterSet(CharacterSet) {}

  bool GetFailed() const { return FFailed; }
  int64_t GetLeft() const { return FLeft; }

  bool Bytes(void* Dest, int64_t Count) {
    if (!Take(Count)) return false;
    // A stream that hands out fewer bytes than asked also fails the reader, so a caller sees one
    // kind of failure for both a spent budget and a short read.
    if (FStream.Read(static_cast<uint8_t*>(Dest), static_cast<int32_t>(Count)) != Count) FFailed = true;
    return !FFailed;
  }

  bool Skip(int64_t Count) {
    if (!Take(Count)) return false;
    FStream.Seek(Count, orCurrent);
    return true;
  }

  template <typename T>
  T Value() {
    // Zero-initialised because a refused read leaves it untouched: after a failure, counts and
    // sizes come out as 0 instead of garbage.
    T Result{};
    Bytes(&Result, sizeof(T));
    return Result;
  }

  TORVString String() {
    const int32_t Count = Value<int32_t>();
    // Widened to 64 bits before multiplying, so a huge count cannot wrap round and pass the check
    // against FLeft.
    const int64_t Size = static_cast<int64_t>(Count) * CharSize(FCharacterSet);
    if (Count < 0 || Size > FLeft) FFailed = true;
    if (FFailed) return TORVString();
    // The memory stream owns the decoding of both character sets.
    TORVMemoryStream Text(FCharacterSet);
    Text.WriteInteger(Count);
    // Sized before GetMemory is called, since the raw characters are copied in behind the 4-byte
    // count. Five characters of two bytes each give Size 10 and a 14-byte stream, which ReadString
    // then decodes from position 0.
    Text.SetSize(4 + Size);
    if (!Bytes(Text.GetMemory() + 4, Size)) return TORVString();
    Text.SetPosition(0);
    TORVString Result;
    Text.ReadString(Result);
    return Result;
  }

 private:
  bool Take(int64_t Count) {
    // Once failed, each later request is refused too, and a negative count is refused before it
    // could enlarge the budget.
    if (FFailed || Count < 0 || Count > FLeft) {
      FFailed = true;
      return false;
    }
    FLeft -= Count;
    return true;
  }

  TORVStream& FStream;
  int64_t FLeft;
  int32_t FCharacterSet;
  bool FFailed = false;
};

}  // namespace

TORVFileHeaderState TORVStoreFileHeader::Read(TORVStream& Stream, int32_t CharacterSet,
                                              const TORVEngineManagerSettings& Settings) {
  Stream.SetPosition(0);
  THeaderReader Size(Stream, Stream.GetSize(), CharacterSet);
  const int32_t HeaderSize = Size.Value<int32_t>();
  // The 4 bytes of HeaderSize are already off the budget here: a 100-byte file allows a HeaderSize
  // of at most 96. The lower bound guarantees room for the digest.
  if (Size.GetFailed() || HeaderSize < TORVDigest::DigestSize || HeaderSize > Size.GetLeft()) return fhShort;
  THeaderReader Header(Stream, HeaderSize, CharacterSet);
  uint8_t Digest[TORVDigest::DigestSize];
  if (!Header.Bytes(Digest, sizeof(Digest))) return fhShort;
  Signature.Read(Digest);
  // Checked before the first string is parsed, so a foreign file is reported as such and not as a
  // damaged header.
  if (!Settings.ValidateSignature(Signature)) return fhForeignSignature;
  Description = Header.String();
  DatabaseName = Header.String();
  DatabasePath = Header.String();
  Stamp = Header.Value<int64_t>();
  UserName = Header.String();
  Compression = Header.Value<int32_t>();
  IncludesCatalog = false;
  CatalogSize = 0;
  CatalogVersion = TORVCurrency();
  CatalogOffset = 0;
  if (FBackup) {
    IncludesCatalog = Header.Value<uint8_t>() != 0;
    CatalogSize = Header.Value<int32_t>();
    // Taken right after the size field, before the version is read, because the version is part of
    // the catalog's own bytes.
    CatalogOffset = Stream.GetPosition();
    if (IncludesCatalog) {
      // The catalog stream begins with its version.
      if (CatalogSize < static_cast<int32_t>(sizeof(int64_t))) return fhShort;
      CatalogVersion = TORVCurrency::FromScaled(Header.Value<int64_t>());
      // The version's 8 bytes are already consumed: a CatalogSize of 500 leaves 492 to skip to
      // reach the table count.
      Header.Skip(CatalogSize - static_cast<int64_t>(sizeof(int64_t)));
    } else {
      Header.Skip(CatalogSize);
    }
  }
  const int32_t NumTables = Header.Value<int32_t>();
  if (Header.GetFailed() || NumTables < 0) return fhShort;
  // Exactly 4096 tables still pass; 4097 are refused before the list is touched.
  if (NumTables > MaxTables) return fhTooManyTables;
  Tables.clear();
  for (int32_t Index = 0; Index < NumTables && !Header.GetFailed(); ++Index) {
    TORVFileHeaderTable Table;
    Table.Name = Header.String();
    if (FBackup) Table.CheckSum = Header.Value<uint32_t>();
    Table.Offset = Header.Value<int64_t>();
    Table.Size = Header.Value<int64_t>();
    Tables.push_back(std::move(Table));
  }
  return Header.GetFailed() ? fhShort : fhComplete;
}

// ---- Writing the headers ---------------------------------------------------

namespace {

// The fields both headers begin with, after the HeaderSize that
// FinishHeader fills in.
void StartHeader(TORVMemoryStream& Stream, const TORVStoreFileHeader& Header, const TORVDigest& Signature) {
  Stream.WriteInteger(0);
  uint8_t Digest[TORVDigest::DigestSize];
  Signature.Write(Digest);
  Stream.Write(Digest, TORVDigest::DigestSize);
  Stream.WriteString(Header.Description);
  Stream.WriteString(Header.DatabaseName);
  Stream.WriteString(Header.DatabasePath);
  Stream.WriteLargeInt(Header.Stamp);
  Stream.WriteString(Header.UserName);
  Stream.WriteInteger(Header.Compression);
}

// HeaderSize counts the bytes after itself; returns the header's end.
int64_t FinishHeader(TORVMemoryStream& Stream) {
  const int64_t End = Stream.GetPosition();
  Stream.SetPosition(0);
  // The length field does not count itself: an image ending at 120 stores 116. The position then
  // goes back to the end, where it stood before.
  Stream.WriteInteger(static_cast<int32_t>(End - 4));
  Stream.SetPosition(End);
  return End;
}

}  // namespace

void WriteUpdateFileHeader(const TORVUpdateFileHeader& Header, const TORVEngineManagerSettings& Settings,
                           TORVMemoryStream& Image) {
  Image.Truncate();
  Image.SetPosition(0);
  // The digest comes from the settings, not from Header.Signature, which the backup writer uses
  // instead.
  StartHeader(Image, Header, Settings.GetSignatureDigest());
  Image.WriteInteger(static_cast<int32_t>(Header.Tables.size()));
  for (const TORVFileHeaderTable& Table : Header.Tables) {
    Image.WriteString(Table.Name);
    Image.WriteLargeInt(Table.Offset);
    Image.WriteLargeInt(Table.Size);
  }
  FinishHeader(Image);
}

TORVBytes WriteBackupFileHeader(const TORVBackupFileHeader& Header, const TORVBytes& Catalog, int32_t CharacterSet,
                                bool Placeholder) {
  // The memory stream owns the encoding of both character sets.
  TORVMemoryStream Stream(CharacterSet);
  StartHeader(Stream, Header, Header.Signature);
  Stream.WriteBoolean(Header.IncludesCatalog);
  // Only the number is zeroed; the catalog bytes below are written either way, which keeps the
  // length equal. Read answers fhShort for a placeholder that includes a catalog, because a size
  // of 0 is below the 8 bytes of the version.
  Stream.WriteInteger(Placeholder ? 0 : static_cast<int32_t>(Catalog.size()));
  if (!Catalog.empty()) Stream.Write(Catalog.data(), static_cast<int32_t>(Catalog.size()));
  Stream.WriteInteger(static_cast<int32_t>(Header.Tables.size()));
  for (const TORVFileHeaderTable& Table : Header.Tables) {
    Stream.WriteString(Table.Name);
    Stream.WriteTORVLongWord(Table.CheckSum);
    Stream.WriteLargeInt(Placeholder ? 0 : Table.Offset);
    Stream.WriteLargeInt(Table.Size);
  }
  const int64_t Size = FinishHeader(Stream);
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Size);
}

}  // namespace orv
