// The entries of a session's snapshots: the locks it holds and the buffer
// statistics of the table files it has open. The system tables that show
// sessions copy them into rows; an entry is a plain copy taken at the
// snapshot, so later lock or counter changes do not reach it.
//
// The lock snapshot holds the object lock states of every database but the
// configuration database, then the row locks of the session's open stored
// tables. Snapshots are taken by whoever loads the tables that show sessions
// and freed by it in all cases; the arrays grow in blocks of 256 and keep their
// capacity. Buffer sizes are multiplied in 64 bits and capped at 2,147,483,647.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"

namespace orv {

// One held lock.
class TORVLock {
 public:
  // Lock types as the system tables show them.
  static constexpr int32_t SharedLock = 1;
  static constexpr int32_t ExclusiveLock = 2;
  static constexpr int32_t ReadLock = 3;
  static constexpr int32_t WriteLock = 4;
  static constexpr int32_t TransactionLock = 5;
  static constexpr int32_t RowLock = 6;

  TORVString FDatabaseName;
  TORVString FObjectName;
  // The object's type name with each word capitalized ("Table",
  // "Temporary Table").
  TORVString FObjectType;
  int32_t FLockType = 0;
  // The row number of a row lock; 0 for every other lock.
  int32_t FNumber = 0;
};

// The buffer statistics of one table file.
class TORVStatistics {
 public:
  // Sizes that do not fit the table's Integer columns show as this.
  static constexpr int64_t MaxBufferSizeShown = 2147483647;

  TORVString FDatabaseName;
  TORVString FTableName;
  // "Row", "Index Page", "BLOB Block" or "Published Updates Log Block".
  TORVString FBufferManagerName;
  int32_t FMaxBufferSize = 0;
  int32_t FCurrentBufferSize = 0;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  // Hits / (Hits + Misses) to two decimals; 0 without accesses.
  TORVCurrency FHitRatio;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
};

// The snapshot arrays. Entries below the session's count are live; the
// rest of the capacity is nil.
using TORVLocks = std::vector<std::unique_ptr<TORVLock>>;
using TORVStatisticsArray = std::vector<std::unique_ptr<TORVStatistics>>;

// Buffer size x buffer count in bytes, in 64 bits and capped at what an
// Integer column holds: a large cache overflows the 32-bit product.
int32_t SnapshotBufferBytes(int32_t BufferSize, int32_t BufferCount);

}  // namespace orv
