#include "core/orvorigin.h"

#include "core/orvstrings.h"

namespace orv {

TORVString BuildOrigin(const TORVString& Database, const TORVString& Schema, const TORVString& Table,
                       const TORVString& Column, const TORVString& DefaultSchema) {
  TORVString Result;
  if (!Database.empty()) {
    Result = Database + u"." + (Schema.empty() ? DefaultSchema : Schema) + u".";
  } else if (!Schema.empty() && !SameString(Schema, DefaultSchema)) {
    Result = Schema + u".";
  }
  return Result + Table + u"." + Column;
}

void ParseOrigin(const TORVString& Origin, TORVString& Database, TORVString& Schema, TORVString& Table,
                 TORVString& Column) {
  if (&Origin == &Database || &Origin == &Schema || &Origin == &Table || &Origin == &Column) {
    const TORVString Copy = Origin;
    ParseOrigin(Copy, Database, Schema, Table, Column);
    return;
  }
  // The parts are found first and copied straight to their outputs, the
  // last part to the last output: no list of parts is made, as a result
  // table's creation asks this for each column it takes from a table.
  std::size_t Starts[4];
  std::size_t Ends[4];
  std::size_t Count = 0;
  std::size_t Start = 0;
  while (Count < 4) {
    const std::size_t Dot = Origin.find(u'.', Start);
    Starts[Count] = Start;
    Ends[Count] = Dot == TORVString::npos ? Origin.size() : Dot;
    ++Count;
    if (Dot == TORVString::npos) break;
    Start = Dot + 1;
  }
  TORVString* Outputs[4] = {&Database, &Schema, &Table, &Column};
  const std::size_t First = 4 - Count;
  for (std::size_t K = 0; K < First; ++K) Outputs[K]->clear();
  for (std::size_t K = 0; K < Count; ++K) Outputs[First + K]->assign(Origin, Starts[K], Ends[K] - Starts[K]);
}

}  // namespace orv
