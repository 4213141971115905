// A local cursor's export of its live rows as delimited or XML text.
//
// The text is built in memory and written out whenever it passes 65,535
// bytes, converted to code page 1252 (one byte per character) or taken as
// UTF-16LE. A write that puts down fewer bytes than asked fails the export,
// so a caller never takes a short file for a complete one.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvtable.h"
#include "core/orvformat.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvtablecursor.h"
#include "platform/orvplatformcodepage.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// Measured in encoded bytes, not characters: UTF-16 text of 32,767 characters (65,534 bytes) stays
// in memory, while 32,768 characters (65,536 bytes) go out.
constexpr size_t TextFlushBytes = 65535;

// Count bytes from Buffer; the bytes written.
using TWriteBytes = std::function<int32_t(const uint8_t* Buffer, int32_t Count)>;

// Keeps references to the cursor, the writer, the file name and the options, so all of these must
// outlive the exporter. Text collects in FText through the Add methods and leaves through
// SaveBuffer, which encodes it and hands the bytes to Write.
class TExporter {
 public:
  TExporter(TORVLocalCursor& Cursor, const TWriteBytes& WriteBytes, const TORVString& FileName,
            const TORVTextFormatOptions& Options, bool Unicode)
      : FCursor(Cursor),
        FWriteBytes(WriteBytes),
        FFileName(FileName),
        FOptions(Options),
        FLayouts(Options),
        FUnicode(Unicode),
        FXML(Options.Format == ImportFormatXML),
        FColumns(Cursor.SetupExportColumns(Options.Columns)) {}

  // Returns false when the progress check stopped the walk, and true when the rows or the limit
  // ran out. A stopped export still gets its closing tag and its buffered rows, so false means
  // partial text; a failure leaves as an exception instead.
  bool Run() {
    TORVSessionManager& Session = FCursor.GetDatabaseManager()->GetSessionManager();
    TORVProgressScope Progress(Session);
    std::unique_ptr<TORVCursorRow> Row = FCursor.CreateRow(true);
    // The byte order mark bypasses FText, which holds characters still to be encoded. It has to go
    // out before the first SaveBuffer to stand at the start of the output.
    if (FUnicode) Write(reinterpret_cast<const uint8_t*>("\xFF\xFE"), 2);
    if (FXML) AddTagLine(XMLTableTag, false);
    if (FOptions.Headers) AddHeader();
    // With MaxRows at -1 the cursor's row count takes the limit's place, both as the stopping
    // point and as the base of the progress percentage.
    const int32_t Limit = FOptions.MaxRows != -1 ? FOptions.MaxRows : FCursor.GetRowCount();
    int32_t Count = 0;
    bool Continue = true;
    TORVVirtualTableManager& Table = *FCursor.GetTableManager();
    // The read lock covers the whole walk and the last SaveBuffer. Any new way out of this block
    // has to release it, as the catch and the normal end both do.
    Table.LockObject(ltRead);
    try {
      FCursor.First();
      while (Continue && !FCursor.GetEOF()) {
        FCursor.GetCurrentRow(*Row, false);
        // Deleted rows do not count against Limit, but they still pass through the progress check
        // and Next below.
        if (Row->GetStatus() != TORVRowsetRow::StatusDeleted) {
          AddRow(*Row);
          // Tested only between rows, so the buffer can pass the threshold by as much as one row,
          // and a row is never split over two writes.
          if (FText.size() * (FUnicode ? 2 : 1) > TextFlushBytes) SaveBuffer();
          if (++Count >= Limit) break;
        }
        // With a Limit of 300 and 150 rows done this reports 50. The 100LL makes the product
        // 64-bit, as 100 * Count would overflow 32 bits from 21,474,837 rows on. A Limit of zero
        // reports 100 rather than dividing by it.
        Continue = Session.CheckProgressInterval(Limit <= 0 ? 100 : static_cast<int32_t>(100LL * Count / Limit));
        if (Continue) FCursor.Next();
      }
      if (FXML) AddTagLine(XMLTableTag, true);
      // Sends whatever stayed under the threshold; a small export leaves entirely through this
      // call.
      SaveBuffer();
    } catch (...) {
      WhileUnwinding([&] { Table.UnlockObject(ltRead); });
      throw;
    }
    Table.UnlockObject(ltRead);
    return Continue;
  }

 private:
  // A character or CLOB text quoted when a quote character is set.
  TORVString Quoted(TORVColumn& Column, const TORVString& Text) const {
    if (FOptions.QuoteChar == 0 || !IsQuotedTextColumn(Column)) return Text;
    return QuotedString(Text, FOptions.QuoteChar);
  }
  // Names are quoted whatever the column's type, so with a double quote set an integer column
  // shows "ID" in the header and bare numbers in the rows.
  TORVString NameText(const TORVString& Name) const {
    return FOptions.QuoteChar == 0 ? Name : QuotedString(Name, FOptions.QuoteChar);
  }

  TORVString ValueText(TORVColumn& Column, TORVValue& Value) const {
    // A null gives no text at all, not even quotes. With a quote character set, an empty string in
    // a text column still gets its pair of quotes, which is what tells the two apart.
    if (Value.GetNull()) return {};
    switch (Column.GetDataType()) {
      case dtBoolean:
        return BooleanToFormattedStr(Value.GetAsBoolean(), FOptions.TrueStr, FOptions.FalseStr);
      case dtFloat:
        return FloatToFormattedStr(Value.GetAsDouble(), FOptions.DecimalChar);
      case dtDecimal:
        return DecimalToFormattedStr(Value.GetAsCurrency(), FOptions.DecimalChar);
      case dtDate:
        return DateToFormattedStr(Value.GetAsDate(), FLayouts.Date);
      case dtTime:
        return TimeToFormattedStr(Value.GetAsTime(), FLayouts.Time);
      case dtTimeStamp:
        return TimeStampToFormattedStr(Value.GetAsTimeStamp(), FLayouts.Date, FLayouts.Time);
      default:
        // Escaping comes before quoting, so the markup characters inside the value are escaped and
        // the quote characters put around it are not.
        return Quoted(Column, FXML && IsQuotedTextColumn(Column) ? EscapeXMLString(Value.GetAsString())
                                                                 : Value.GetAsString());
    }
  }

  void AddTag(const TORVString& Name, bool Closing) {
    FText += u'<';
    if (Closing) FText += u'/';
    FText += Name;
    FText += u'>';
  }
  void AddTagLine(const TORVString& Name, bool Closing) {
    AddTag(Name, Closing);
    FText += TextLineEnd;
  }
  void AddElement(const TORVString& Name, const TORVString& Text) {
    AddTag(Name, false);
    FText += Text;
    AddTag(Name, true);
    FText += TextLineEnd;
  }

  // In XML the column names are the content of elements here, while AddRow uses the same names,
  // unquoted, as the tags themselves.
  void AddHeader() {
    if (FXML) {
      AddTagLine(XMLColumnsTag, false);
      for (TORVCursorColumn* Column : FColumns) AddElement(XMLColumnTag, NameText(Column->GetName()));
      AddTagLine(XMLColumnsTag, true);
      return;
    }
    for (size_t At = 0; At < FColumns.size(); ++At) {
      if (At > 0) FText += FOptions.DelimiterChar;
      FText += NameText(FColumns[At]->GetName());
    }
    FText += TextLineEnd;
  }

  // In delimited text a null column still gets its delimiter, so fields keep their places: 1, null
  // and Ann with a comma and a double quote give 1,,"Ann".
  void AddRow(TORVCursorRow& Row) {
    if (FXML) AddTagLine(XMLRowTag, false);
    for (size_t At = 0; At < FColumns.size(); ++At) {
      TORVColumn& Source = *FColumns[At]->GetSourceColumn();
      // The value is found by the source column's position in the row, not by At, because the
      // exported columns need not follow the row's order.
      const TORVString Text = ValueText(Source, *Row.GetValues()->GetItems(Source.GetPosition()));
      if (FXML) {
        AddElement(FColumns[At]->GetName(), Text);
      } else {
        if (At > 0) FText += FOptions.DelimiterChar;
        FText += Text;
      }
    }
    if (FXML)
      AddTagLine(XMLRowTag, true);
    else
      FText += TextLineEnd;
  }

  void Write(const uint8_t* Buffer, size_t Count) {
    if (Count == 0) return;
    if (FWriteBytes(Buffer, static_cast<int32_t>(Count)) != static_cast<int32_t>(Count))
      FCursor.ExportError(FFileName, ORV_EXPORT_WRITE_DETAIL);
  }

  void SaveBuffer() {
    if (FText.empty()) return;
    if (FUnicode) {
      FBytes.resize(FText.size() * 2);
      for (size_t At = 0; At < FText.size(); ++At) {
        // Low byte first: U+20AC is stored as AC 20.
        FBytes[2 * At] = static_cast<uint8_t>(FText[At] & 0xFF);
        FBytes[2 * At + 1] = static_cast<uint8_t>(FText[At] >> 8);
      }
      Write(FBytes.data(), FBytes.size());
    } else {
      const TORVAnsiString Ansi = MapStringToAnsi(FText, DefaultAnsiCodePage);
      // The count comes from the converted string, since that is what gets written, not from
      // FText.
      Write(reinterpret_cast<const uint8_t*>(Ansi.data()), Ansi.size());
    }
    // Without this the next SaveBuffer would write the same text again.
    FText.clear();
  }

  TORVLocalCursor& FCursor;
  const TWriteBytes& FWriteBytes;
  const TORVString& FFileName;
  const TORVTextFormatOptions& FOptions;
  TORVTextLayouts FLayouts;
  bool FUnicode;
  bool FXML;
  std::vector<TORVCursorColumn*> FColumns;
  TORVString FText;
  TORVBytes FBytes;
};

// The options are checked before TExporter is built, because its constructor already derives the
// layouts and the column list from them. Automatic encoding follows the cursor's character set.
bool ExportText(TORVLocalCursor& Cursor, const TWriteBytes& WriteBytes, const TORVString& FileName,
                const TORVTextFormatOptions& Options) {
  CheckTextFormatOptions(Options, [&](const TORVString& Msg) { Cursor.ExportError(FileName, Msg); });
  const bool Unicode = Options.Encoding == ImportEncodingAuto ? Cursor.GetCharacterSet() == CharacterSetUnicode
                                                             : Options.Encoding == ImportEncodingUnicode;
  TExporter Exporter(Cursor, WriteBytes, FileName, Options, Unicode);
  return Exporter.Run();
}

}  // namespace

void TORVLocalCursor::ExportError(const TORVString& FileName, const TORVString& Msg) {
  TORVVirtualTable* Table = GetControllerTable();
  RaiseError(ORV_EXPORT_ERROR, {Table->GetTypeName(), Table->GetName(), FileName, Msg});
}

bool TORVLocalCursor::ExportTo(TORVStream& Destination, const TORVString& FileName,
                               const TORVTextFormatOptions& Options) {
  CheckNotReset();
  const TWriteBytes WriteBytes = [&Destination](const uint8_t* Buffer, int32_t Count) {
    // The stream's own count goes back unchanged, so TExporter::Write can compare it with the
    // number of bytes asked for.
    return Destination.Write(Buffer, Count);
  };
  return ExportText(*this, WriteBytes, FileName, Options);
}

void TORVLocalCursor::Export(const TORVString& ExportFile, const TORVString& StoreName,
                             const std::vector<TORVString>& ColumnsToExport, int32_t Format, int32_t Encoding,
                             char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
                             const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
                             char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr,
                             bool IncludeHeaders, int32_t MaxRows) {
  // Filled by position, so the order here must match the order of the fields in
  // TORVTextFormatOptions.
  const TORVTextFormatOptions Options{ColumnsToExport, Format,   Encoding,       DelimiterChar, QuoteChar,
                                      DateFormatStr,   TimeFormatStr, AMStr,    PMStr,         DecimalChar,
                                      TrueStr,         FalseStr, IncludeHeaders, MaxRows};
  CheckNotReset();
  // Checked here as well as in ExportText, so that bad options raise before the store transfer is
  // started.
  CheckTextFormatOptions(Options, [&](const TORVString& Msg) { ExportError(ExportFile, Msg); });
  RunStoreTransfer(*FDatabaseManager, StoreName, ExportFile, false, *GetControllerTable(), [] {},
                   [&](TORVStoreManager& Store, int64_t) {
                     // The store takes the text in pieces through a memory stream.
                     TORVMemoryStream Piece(CharacterSetAnsi);
                     const TWriteBytes WriteBytes = [&](const uint8_t* Buffer, int32_t Count) {
                       // One stream serves all the pieces. Emptying it keeps the tail of a longer
                       // piece from trailing a shorter one.
                       Piece.SetSize(0);
                       Piece.Write(Buffer, Count);
                       // Writing leaves the position at the end, so it is moved back for the store
                       // to read the piece from its start.
                       Piece.SetPosition(0);
                       return Store.WriteFile(Piece, Count);
                     };
                     return ExportText(*this, WriteBytes, ExportFile, Options);
                   });
}

}  // namespace orv
