// The headers of the files a database writes into a store: backup files and
// update files. Both begin with an Int32 HeaderSize and that many header
// bytes: the signature digest, the description, the database's name and
// path, a time stamp, the user's name, the compression level, (backups
// only) the catalog, then the table entries. Strings are an Int32
// character count and the characters in the engine's character set.
#pragma once

#include <cstdint>
#include <vector>

#include "base/orvtype.h"
#include "core/orvdigest.h"

namespace orv {

class TORVEngineManagerSettings;
class TORVMemoryStream;
class TORVStream;

// How reading a header ended. Anything but fhComplete leaves the header's
// fields unspecified: the file is not one of its kind.
enum TORVFileHeaderState : uint8_t {
  fhComplete,
  // The header is cut short, or a size or count inside it reaches past
  // its end.
  fhShort,
  fhForeignSignature,
  fhTooManyTables
};

// One table entry; CheckSum is a backup's alone.
struct TORVFileHeaderTable {
  TORVString Name;
  uint32_t CheckSum = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
};

// The fields both headers share, read by one reader. Every size and count
// is checked against the header bytes left before anything is allocated
// for it, and HeaderSize against the bytes the file holds, so a damaged or
// foreign file costs no more than its own size.
class TORVStoreFileHeader {
 public:
  static constexpr int32_t MaxTables = 4096;

  // Reads the header at Stream's offset 0 with the character set's strings
  // and checks the signature against the settings' signatures.
  TORVFileHeaderState Read(TORVStream& Stream, int32_t CharacterSet, const TORVEngineManagerSettings& Settings);

  TORVDigest Signature;
  TORVString Description;
  TORVString DatabaseName;
  TORVString DatabasePath;
  // A backup's CreatedOn, an update file's TimeStamp.
  int64_t Stamp = 0;
  TORVString UserName;
  int32_t Compression = 0;
  // Backups only.
  bool IncludesCatalog = false;
  int32_t CatalogSize = 0;
  TORVCurrency CatalogVersion;
  // The file offset of the catalog's first byte.
  int64_t CatalogOffset = 0;
  std::vector<TORVFileHeaderTable> Tables;

 protected:
  explicit TORVStoreFileHeader(bool Backup) : FBackup(Backup) {}

 private:
  bool FBackup;
};

class TORVBackupFileHeader : public TORVStoreFileHeader {
 public:
  TORVBackupFileHeader() : TORVStoreFileHeader(true) {}
  int64_t GetCreatedOn() const { return Stamp; }
};

class TORVUpdateFileHeader : public TORVStoreFileHeader {
 public:
  TORVUpdateFileHeader() : TORVStoreFileHeader(false) {}
  int64_t GetTimeStamp() const { return Stamp; }
};

// ---- Writing update files ------------------------------------------------
// An update file's header image: HeaderSize, then the header with the
// engine's signature digest, strings in the image's character set. The
// placeholder written first and the final header differ only in fixed-width
// fields (time stamp, offsets, sizes), so both images have one length and
// the final one overwrites the placeholder exactly.
void WriteUpdateFileHeader(const TORVUpdateFileHeader& Header, const TORVEngineManagerSettings& Settings,
                           TORVMemoryStream& Image);

// ---- The backup header writer.

// A backup file's first bytes: HeaderSize, then the header of Header's
// fields with Catalog as the catalog's bytes (IncludesCatalog says whether
// there are any). A Placeholder writes CatalogSize 0 and every Offset 0
// with the same length as the final writing, so that the final header
// goes over it without moving the table data.
TORVBytes WriteBackupFileHeader(const TORVBackupFileHeader& Header, const TORVBytes& Catalog, int32_t CharacterSet,
                                bool Placeholder);

}  // namespace orv
