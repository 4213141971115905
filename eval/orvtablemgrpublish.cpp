// A published table's log of row changes as streams: one logged update is
// one record of the published-updates file, stored compressed at the
// table's publish compression when that is above 0.
#include "catalog/orvtable.h"
#include "storage/orvenginesettings.h"
#include "core/orvcompressmgr.h"
#include "eval/orvtablemgr.h"
#include "storage/orvpublishfile.h"

namespace orv {

void TORVTableManager::CompressAtLevel(TORVMemoryStream& Source, TORVMemoryStream& Target, int32_t Level) {
  Target.Truncate();
  Source.SetPosition(0);
  TORVCompressionManager& Compression = GetCompressionManager();
  const int32_t Previous = Compression.GetCompressionLevel();
  Compression.SetCompressionLevel(Level);
  try {
    Compression.Compress(Source, Target);
  } catch (...) {
    Compression.SetCompressionLevel(Previous);
    throw;
  }
  Compression.SetCompressionLevel(Previous);
}

void TORVTableManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TORVMemoryStream& PublishedUpdatesStream,
                                                  bool Decompress) {
  if (!HasPublishedFile()) return;
  // The read lock the caller's change check left held goes back however
  // the read ends: a leaked read lock would hold off every other
  // session's writes to the table.
  TORVObjectLockScope Unlock(*this, ltRead, true);
  if (!Decompress) {
    FPublishedUpdatesManager->ReadStream(BlockNumber, PublishedUpdatesStream);
    Unlock.Release();
    return;
  }
  TORVMemoryStream& Compressed = CompressStream();
  Compressed.Truncate();
  try {
    FPublishedUpdatesManager->ReadStream(BlockNumber, Compressed);
    if (Compressed.GetSize() > 0) {
      PublishedUpdatesStream.Truncate();
      Compressed.SetPosition(0);
      GetCompressionManager().Decompress(Compressed, PublishedUpdatesStream, INT32_MAX);
    }
  } catch (...) {
    Compressed.Truncate();
    throw;
  }
  Compressed.Truncate();
  Unlock.Release();
}

void TORVTableManager::WritePublishedUpdatesStream(TORVMemoryStream& PublishedUpdatesStream,
                                                   int32_t PublishedUpdatesCompression) {
  if (!HasPublishedFile()) return;
  if (PublishedUpdatesStream.GetSize() == 0 || PublishedUpdatesCompression <= 0) {
    FPublishedUpdatesManager->WriteStream(PublishedUpdatesStream);
    return;
  }
  TORVMemoryStream& Compressed = CompressStream();
  try {
    CompressAtLevel(PublishedUpdatesStream, Compressed, PublishedUpdatesCompression);
    FPublishedUpdatesManager->WriteStream(Compressed);
  } catch (...) {
    Compressed.Truncate();
    throw;
  }
  Compressed.Truncate();
}

}  // namespace orv
