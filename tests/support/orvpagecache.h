// A model of the system's page cache under disk files, for machine
// crashes: every write, size change and sync of the files of a manager is
// recorded by file name. A crash keeps each file's synced bytes and a
// seeded choice of its unsynced writes (each kept, dropped, or kept in
// some of its 512-byte sectors only) and size changes, and writes that
// image over the file on disk, as the disk holds after the machine went
// down. Each crash starts another boot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/orvtype.h"
#include "storage/orvosfilemgr.h"

namespace orv::test {

class TPageCache {
 public:
  // A file first seen holds on disk what the cache takes as synced.
  void Seen(const TORVString& FileName);
  void Written(const TORVString& FileName, int64_t Offset, const uint8_t* Bytes, int32_t Count);
  // A write the system put on the disk before it returned: a crash keeps
  // it whole, over every write before it.
  void WrittenThrough(const TORVString& FileName, int64_t Offset, const uint8_t* Bytes, int32_t Count);
  void Resized(const TORVString& FileName, int64_t Size);
  void Synced(const TORVString& FileName);
  // A rename or replace took its bytes, synced, to NewFileName.
  void Moved(const TORVString& FileName, const TORVString& NewFileName);
  void Deleted(const TORVString& FileName);
  // The machine stops here: later writes (of processes that run on in the
  // test to close) never reach its disk.
  void Freeze();
  // The system wrote every page back: all that was written is on disk.
  void WriteBackAll();
  // Writes what the crash leaves over each file that still exists; the
  // next boot begins. Returns how many unsynced operations were kept
  // (whole or torn) and dropped, for the test's message.
  std::pair<int32_t, int32_t> Crash(std::mt19937& Random);
  TORVString GetBootID();
  // A system that tells no boot apart: every boot's id is empty.
  void HideBoots() { FBootsHidden = true; }
  // Writes and size changes that no sync covers yet, over every file
  // whose name Which accepts (every file without it).
  int32_t Unsynced(const std::function<bool(const TORVString&)>& Which = {});

 private:
  struct TOperation {
    int64_t Offset = 0;
    std::string Bytes;
    int64_t Size = -1;  // a size change when 0 or more
    bool Durable = false;
  };
  struct TFileState {
    std::string Synced;
    std::vector<TOperation> Pending;
  };
  TFileState& StateOf(const TORVString& FileName);
  static void SyncState(TFileState& State);
  std::mutex FLock;
  std::map<TORVString, TFileState> FFiles;
  bool FFrozen = false;
  int32_t FBoot = 1;
  bool FBootsHidden = false;
};

template <class TFile>
class TPageCacheFile : public TFile {
 public:
  TPageCacheFile(TORVFileManager* Owner, const TORVString& AFileName, const TORVFileOptions& AOptions, TPageCache& Cache)
      : TFile(Owner, AFileName, AOptions), FCache(Cache) {
    FCache.Seen(AFileName);
  }
  using TFile::Write;
  int32_t Write(int64_t Offset, int32_t Count, const uint8_t* Buffer) override {
    const int32_t Written = TFile::Write(Offset, Count, Buffer);
    if (Written > 0) FCache.Written(this->GetFileName(), Offset, Buffer, Written);
    return Written;
  }
  int32_t WriteThrough(int64_t Offset, int32_t Count, const uint8_t* Buffer) override {
    const int32_t Written = TFile::WriteThrough(Offset, Count, Buffer);
    if (Written > 0) FCache.WrittenThrough(this->GetFileName(), Offset, Buffer, Written);
    return Written;
  }
  void SetFileSize(int64_t Value) override {
    TFile::SetFileSize(Value);
    FCache.Resized(this->GetFileName(), Value);
  }
  void Flush(bool CheckAge) override {
    TFile::Flush(CheckAge);
    FCache.Synced(this->GetFileName());
  }
  void Rename(const TORVString& NewFileName) override {
    const TORVString Old = this->GetFileName();
    TFile::Rename(NewFileName);
    FCache.Moved(Old, NewFileName);
  }
  void Delete() override {
    const TORVString Old = this->GetFileName();
    TFile::Delete();
    FCache.Deleted(Old);
  }

 private:
  TPageCache& FCache;
};

// Disk files shared with other processes, every one of them through Cache.
class TPageCacheFileManager : public TORVOSFileManager {
 public:
  explicit TPageCacheFileManager(TPageCache& Cache) : FCache(Cache) {}
  bool GetExclusiveFileAccess() override { return false; }
  TORVString GetBootID() override { return FCache.GetBootID(); }
  std::unique_ptr<TORVFile> CreateFileObject(const TORVString& FileName, const TORVFileOptions& AOptions) override {
    return std::make_unique<TPageCacheFile<TORVOSFile>>(this, FileName, AOptions, FCache);
  }
  void ReplaceFile(const TORVString& Value, const TORVString& NewFileName) override {
    TORVOSFileManager::ReplaceFile(Value, NewFileName);
    FCache.Moved(Value, NewFileName);
  }

 private:
  TPageCache& FCache;
};

}  // namespace orv::test
