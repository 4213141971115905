/*
 * Keeps two layers for each file name: an image of the bytes taken as synced, and the operations
 * since then in call order. The file wrappers call in after the real disk operation, so the disk
 * runs ahead of the synced image. A sync folds the list into the image, while a crash replays a
 * random part of it and puts the result on disk as the next synced image. The recording methods
 * change nothing while frozen. StateOf and SyncState take no lock themselves and rely on the
 * caller holding FLock.
 */
#include "tests/support/orvpagecache.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/orvutf8.h"

namespace orv::test {

namespace {

std::filesystem::path PathOf(const TORVString& FileName) { return std::filesystem::path(StringToUtf8(FileName)); }

// A file that cannot be opened reads as empty, so one not yet on disk starts with an empty synced
// image.
std::string DiskBytes(const TORVString& FileName) {
  std::ifstream In(PathOf(FileName), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Copies Count bytes, starting at From within Bytes, to the same distance past Offset. A write
// beyond the end first fills the gap with zeros.
void Put(std::string& Image, int64_t Offset, const std::string& Bytes, size_t From, size_t Count) {
  const auto End = static_cast<size_t>(Offset) + From + Count;
  if (Image.size() < End) Image.resize(End, '\0');
  Image.replace(static_cast<size_t>(Offset) + From, Count, Bytes, From, Count);
}

}  // namespace

// The disk is read only when the name is new. TPageCacheFile calls Seen on construction for this
// reason: a first look after a write would take that write as synced.
TPageCache::TFileState& TPageCache::StateOf(const TORVString& FileName) {
  auto Found = FFiles.find(FileName);
  if (Found == FFiles.end()) Found = FFiles.emplace(FileName, TFileState{DiskBytes(FileName), {}}).first;
  return Found->second;
}

void TPageCache::Seen(const TORVString& FileName) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (!FFrozen) StateOf(FileName);
}

void TPageCache::Written(const TORVString& FileName, int64_t Offset, const uint8_t* Bytes, int32_t Count) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FFrozen) return;
  StateOf(FileName).Pending.push_back(
      {Offset, std::string(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Count)), -1});
}

void TPageCache::WrittenThrough(const TORVString& FileName, int64_t Offset, const uint8_t* Bytes, int32_t Count) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FFrozen) return;
  StateOf(FileName).Pending.push_back(
      {Offset, std::string(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Count)), -1, true});
}

void TPageCache::Resized(const TORVString& FileName, int64_t Size) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FFrozen) return;
  StateOf(FileName).Pending.push_back({0, {}, Size});
}

void TPageCache::Synced(const TORVString& FileName) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (!FFrozen) SyncState(StateOf(FileName));
}

void TPageCache::WriteBackAll() {
  std::lock_guard<std::mutex> Guard(FLock);
  for (auto& Entry : FFiles) SyncState(Entry.second);
}

void TPageCache::SyncState(TFileState& State) {
  for (const TOperation& Operation : State.Pending) {
    if (Operation.Size >= 0)
      State.Synced.resize(static_cast<size_t>(Operation.Size), '\0');
    else
      Put(State.Synced, Operation.Offset, Operation.Bytes, 0, Operation.Bytes.size());
  }
  State.Pending.clear();
}

void TPageCache::Moved(const TORVString& FileName, const TORVString& NewFileName) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FFrozen) return;
  // Unsynced operations of the old name are dropped, and the new name's state is replaced by what
  // the disk holds now, so the rename must already have happened.
  FFiles.erase(FileName);
  FFiles[NewFileName] = TFileState{DiskBytes(NewFileName), {}};
}

void TPageCache::Deleted(const TORVString& FileName) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (!FFrozen) FFiles.erase(FileName);
}

void TPageCache::Freeze() {
  std::lock_guard<std::mutex> Guard(FLock);
  FFrozen = true;
}

std::pair<int32_t, int32_t> TPageCache::Crash(std::mt19937& Random) {
  std::lock_guard<std::mutex> Guard(FLock);
  constexpr size_t Sector = 512;
  int32_t Kept = 0;
  int32_t Dropped = 0;
  // The map runs in name order, so the same seed over the same operations gives the same crash.
  for (auto& [Name, State] : FFiles) {
    std::string Image = State.Synced;
    for (const TOperation& Operation : State.Pending) {
      // Kept whole, dropped, or torn: an even chance each.
      const uint32_t Fate = Operation.Durable ? 0 : Random() % 3;
      if (Fate == 1) {
        ++Dropped;
        continue;
      }
      ++Kept;
      if (Operation.Size >= 0) {
        Image.resize(static_cast<size_t>(Operation.Size), '\0');
        continue;
      }
      const size_t Length = Operation.Bytes.size();
      // Splits the write at sector boundaries of the file. With Offset 500 and Length 600 the
      // pieces are 12, 512 and 76 bytes; a torn write draws for each piece separately.
      for (size_t At = 0; At < Length;) {
        // Sectors as the disk counts them, from the file's start.
        const size_t Next = std::min(Length, (static_cast<size_t>(Operation.Offset) + At) / Sector * Sector + Sector -
                                                 static_cast<size_t>(Operation.Offset));
        if (Fate == 0 || Random() % 2 == 0) Put(Image, Operation.Offset, Operation.Bytes, At, Next - At);
        At = Next;
      }
    }
    const std::filesystem::path Path = PathOf(Name);
    if (!std::filesystem::exists(Path)) continue;
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Image;
    // What survived is now the synced image, so a second crash starts from it.
    State = TFileState{Image, {}};
  }
  FFrozen = false;
  ++FBoot;
  return {Kept, Dropped};
}

TORVString TPageCache::GetBootID() {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FBootsHidden) return TORVString();
  return u"boot-" + Utf8ToString(std::to_string(FBoot));
}

int32_t TPageCache::Unsynced(const std::function<bool(const TORVString&)>& Which) {
  std::lock_guard<std::mutex> Guard(FLock);
  int32_t Count = 0;
  for (const auto& [Name, State] : FFiles)
    if (!Which || Which(Name)) Count += static_cast<int32_t>(State.Pending.size());
  return Count;
}

}  // namespace orv::test
