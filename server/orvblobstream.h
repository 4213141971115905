// The stream a dataset hands out for a large-object field: it reads and
// writes the field's row value in the record buffer that was active when it
// was made, and tells the dataset of a change when it goes.
#pragma once

#include <cstdint>

#include "server/orvclassstream.h"
#include "server/orvdatasetbase.h"

namespace orv {

class TField;
class TORVDataSet;
class TORVRowValue;

// Without a record buffer, or when taking the row value failed with an
// engine abort, the stream has no row value: it reads and writes nothing.
// The stream must not outlive the record buffer it was made on (a dataset
// keeps its buffers while it stays in the state the stream was made in).
class TORVBlobStream : public TStream {
 public:
  // Raises "Field '%s' cannot be modified" (a read-only field) or "Dataset
  // not in edit or insert mode" for a writing mode, unless the field was
  // already changed in this edit; bmWrite starts from an empty NULL value.
  TORVBlobStream(TField* Field, TBlobStreamMode Mode);
  ~TORVBlobStream() override;

  int32_t Read(uint8_t* Buffer, int32_t Count) override;
  // bmRead raises "Field '%s' cannot be modified".
  int32_t Write(const uint8_t* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // bmRead raises "Field '%s' cannot be modified".
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override;
  // Empties the value.
  void Truncate();

  bool GetModified() const { return FModified; }

 private:
  void CheckWritable() const;

  TField* FField;
  TORVDataSet* FDataSet;
  TRecordBuffer FBuffer = nullptr;
  int32_t FFieldNo;
  TBlobStreamMode FCreateMode;
  bool FModified = false;
  TORVRowValue* FRowValue = nullptr;
};

}  // namespace orv
