// The dataset's rows to and from a framework stream in the cursor stream
// format, and to and from text files of a store.
#include "catalog/orvcursor.h"
#include "server/orvclassstream.h"
#include "server/orvcursorcall.h"
#include "server/orvdataset.h"
#include "server/orvstreamwrapper.h"

namespace orv {

namespace {

// The engine's encoding codes: automatic, ANSI, Unicode.
int32_t EngineEncoding(TORVFileEncoding Encoding) {
  // For example, feUnicode gives 1, while feAuto and any value outside the enumeration give -1,
  // the automatic choice.
  switch (Encoding) {
    case feAnsi:
      return 0;
    case feUnicode:
      return 1;
    case feAuto:
    default:
      return -1;
  }
}

}  // namespace

// Replaces what the cursor holds from the stream and then brings the record window back in line
// with it. A closed dataset is refused first, since the cursor is used without a further test.
void TORVDataSet::LoadFromStream(TStream& SourceStream) {
  CheckActive();
  // Reading starts at the beginning wherever the caller left the stream, for instance at its end
  // after a save.
  SourceStream.SetPosition(0);
  TORVStreamWrapper Wrapper(SourceStream);
  CursorCall([&] { FHandle->LoadFromStream(Wrapper, 0); });
  // The load may move the cursor without the framework knowing. Its remembered position has to be
  // dropped first, or UpdateCursorPos could take the cursor to be in place already and do nothing.
  CursorPosChanged();
  UpdateCursorPos();
  // The empty mode does not insist on the same record, so a row that is gone after the load leads
  // to a neighbour and not to an error.
  Resync(TResyncMode());
}

// Unlike loading, this does not rewind the stream: what the caller wrote before stays ahead of the
// rows.
void TORVDataSet::SaveToStream(TStream& DestStream) {
  CheckActive();
  TORVStreamWrapper Wrapper(DestStream);
  CursorCall([&] { FHandle->SaveToStream(Wrapper, false); });
  CursorPosChanged();
  // Saving only reads rows, so the cursor goes back to the active record and the window needs no
  // Resync.
  UpdateCursorPos();
}

// The column list, formats and limits pass to the cursor unchanged; only the encoding is
// translated, to the engine's code.
void TORVDataSet::Import(const TORVString& ImportFile, const TORVString& StoreName,
                         const std::vector<TORVString>& ColumnsToImport, TORVFileFormat Format,
                         TORVFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                         const TORVString& DateFormatStr, const TORVString& TimeFormatStr, const TORVString& AMStr,
                         const TORVString& PMStr, char16_t DecimalChar, const TORVString& TrueStr,
                         const TORVString& FalseStr, bool UseHeaders, int32_t MaxRows) {
  CheckActive();
  CursorCall([&] {
    FHandle->Import(ImportFile, StoreName, ColumnsToImport, Format, EngineEncoding(Encoding), DelimiterChar,
                    QuoteChar, DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, UseHeaders,
                    MaxRows);
  });
  CursorPosChanged();
  // New rows may belong among the records on show, so the window is read again.
  Resync(TResyncMode());
}

void TORVDataSet::Export(const TORVString& ExportFile, const TORVString& StoreName,
                         const std::vector<TORVString>& ColumnsToExport, TORVFileFormat Format,
                         TORVFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                         const TORVString& DateFormatStr, const TORVString& TimeFormatStr, const TORVString& AMStr,
                         const TORVString& PMStr, char16_t DecimalChar, const TORVString& TrueStr,
                         const TORVString& FalseStr, bool IncludeHeaders, int32_t MaxRows) {
  CheckActive();
  CursorCall([&] {
    FHandle->Export(ExportFile, StoreName, ColumnsToExport, Format, EngineEncoding(Encoding), DelimiterChar,
                    QuoteChar, DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr,
                    IncludeHeaders, MaxRows);
  });
  // The rows are unchanged, so the window stays; the cursor's position is only marked as unknown,
  // and the framework sets it again when it next needs it.
  CursorPosChanged();
}

}  // namespace orv
