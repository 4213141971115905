// The client side of cursor replies in wire tests: the cursor's state, row
// batches, and the description a client receives with a cursor (Open Table,
// result cursors), decoded into a memory cursor whose rows the batch
// records load into. Also the synchronize state a client sends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "catalog/orvcursorrow.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvwireclient.h"

namespace orv::test {

struct TWireCursorState {
  int32_t ActiveIndex = -1;
  bool FiltersInEffect = false;
  double FilterExecutionTime = 0;
  bool RangeInEffect = false;
  int32_t RowCount = 0;
  int32_t TotalRowCount = 0;
};

TWireCursorState ReadCursorState(TWireReader& Reader);

// One record of a batch: the cursor's row number and the row image.
struct TWireRecord {
  int32_t RowNumber = 0;
  TORVBytes Image;
};

struct TWireRowBatch {
  bool AtBOF = false;
  bool AtEOF = false;
  TORVBytes Bytes;
  int32_t CurrentRecord = 0;

  // The records, each RecordSize bytes (4 + the row image).
  std::vector<TWireRecord> Records(int32_t RowImageSize) const;
};

TWireRowBatch ReadRowBatch(TWireReader& Reader);

// A cursor as a client of Version knows it from its description.
class TWireCursor {
 public:
  TWireCursor(TORVCurrency Version, int32_t CharacterSet);

  // The description of an opened table: handle, ReadOnly from 1.06, the
  // columns, the cursor columns from 2.03, the indexes, the state.
  void ReadOpenTable(TWireReader& Reader);
  // The cursor part of an execution: Int32 0, or handle, name, ReadOnly,
  // Exclusive, columns, cursor columns, indexes, state. False for 0.
  bool ReadResultCursor(TWireReader& Reader);

  int32_t Handle = 0;
  TORVString Name;
  bool ReadOnly = false;
  bool Exclusive = false;
  TWireCursorState State;

  TFakeCursor& Cursor() { return *FCursor; }
  // The plain row image size of a record.
  int32_t RowImageSize() const;
  // A row of this cursor loaded from a record's image.
  std::unique_ptr<TORVCursorRow> LoadRow(const TORVBytes& Image);
  // Value Column of each record of Batch, as text ("NULL" for a null).
  std::vector<TORVString> ColumnText(const TWireRowBatch& Batch, int32_t Column);
  // The synchronize state of the row of Image (its bookmark over the
  // active index the state names) with the flags.
  TWireBody& WriteSync(TWireBody& Body, const TORVBytes& Image, bool AtBOF, bool AtEOF);
  // A synchronize state without a row (row ID 0).
  TWireBody& WriteEmptySync(TWireBody& Body, bool AtBOF, bool AtEOF);

 private:
  void ReadDescription(TWireReader& Reader, bool CursorColumns);

  TORVCurrency FVersion;
  std::unique_ptr<TFakeCursor> FCursor;
};

}  // namespace orv::test
