// A local cursor's import of delimited or XML text into its table.
//
// Design notes:
// 1. The text is read in buffers of at most 65,536 bytes; ANSI bytes are
//    mapped one byte to one character, Unicode takes two bytes per
//    character. The consumed count grows by a character's size as the
//    readers take it, and drives the progress.
// 2. The readers always consume at least one character per step or fail,
//    so the loop ends on any input. A line end outside quotes always ends
//    a delimited row; an XML value ends only at "<", CR or LF, so values
//    such as 01/02/2024 read back as written.
// 3. The import runs inside one batch update of the table manager, flushed
//    every batch-size rows; a failure aborts the batch, so nothing of a
//    failed import stays, while a client's stop keeps the rows written.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvtable.h"
#include "core/orvcharset.h"
#include "core/orvformat.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvtablecursor.h"
#include "platform/orvplatformcodepage.h"

namespace orv {

namespace {

constexpr int32_t TextBufferSize = 65536;
constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

// Up to Count bytes into Buffer; fewer only at the end of the text.
using TReadBytes = std::function<int32_t(uint8_t* Buffer, int32_t Count)>;

struct TToken {
  TORVString Text;
  bool Quoted = false;
};

// The characters of the text, loaded buffer by buffer, with the line and
// the column of the last token. Invariants: FIndex <= FText.size(); the
// bytes of FText not yet consumed plus FLeft are what remains to read.
class TTextReader {
 public:
  using TFail = std::function<void(const TORVString& Msg, int32_t Line, int32_t Column)>;

  TTextReader(const TReadBytes& ReadBytes, bool Unicode, TORVBytes Lead, int64_t BytesToRead, TFail Fail)
      : FReadBytes(ReadBytes),
        FUnicode(Unicode),
        FLead(std::move(Lead)),
        FBytesToRead(BytesToRead),
        FLeft(BytesToRead),
        FFail(std::move(Fail)) {}

  // Whether a character remains; loads the next buffer when needed.
  bool More() {
    if (FIndex < FText.size()) return true;
    if (FLeft <= 0) return false;
    Load();
    return FIndex < FText.size();
  }
  // Only after More answered True.
  char16_t Current() const { return FText[FIndex]; }
  void Skip() {
    ++FIndex;
    ++FPosition;
    FConsumed += FUnicode ? 2 : 1;
  }
  // Skips an LF and counts its line.
  void SkipCounted() {
    const bool LineFeed = Current() == LF;
    Skip();
    if (LineFeed) NewLine();
  }
  // CR, CR LF or LF: one line.
  void SkipLineEnd() {
    const bool Return = Current() == CR;
    Skip();
    if (Return && More() && Current() == LF) Skip();
    NewLine();
  }

  // Blanks are skipped up to a character that Stops it (LFs counted),
  // then a quoted text (quote doubled inside, line ends kept, the
  // character after the closing quote left) or a bare text up to a
  // character that EndsBare, trailing blanks kept.
  template <typename TStop, typename TEnds>
  TToken NextToken(char16_t QuoteChar, TStop Stops, TEnds EndsBare) {
    while (More() && Current() <= 32 && !Stops(Current())) SkipCounted();
    FTokenColumn = static_cast<int32_t>(FPosition - FLineStart) + 1;
    TToken Token;
    if (QuoteChar != 0 && More() && Current() == QuoteChar) {
      Token.Quoted = true;
      Skip();
      while (More()) {
        const char16_t C = Current();
        if (C == QuoteChar) {
          Skip();
          if (!More() || Current() != QuoteChar) break;
        }
        Token.Text.push_back(C);
        SkipCounted();
      }
      return Token;
    }
    while (More() && !EndsBare(Current())) {
      Token.Text.push_back(Current());
      Skip();
    }
    return Token;
  }

  [[noreturn]] void Fail(const TORVString& Msg) {
    FFail(Msg, FLine, FTokenColumn);
    throw std::logic_error("the import error returned");
  }

  int32_t GetLine() const { return FLine; }
  int32_t GetTokenColumn() const { return FTokenColumn; }
  int32_t GetPercentDone() const {
    return FBytesToRead <= 0 ? 100 : static_cast<int32_t>(100 * FConsumed / FBytesToRead);
  }

 private:
  void NewLine() {
    ++FLine;
    FLineStart = FPosition;
  }
  void Load() {
    const int64_t Size = std::min<int64_t>(FLeft, TextBufferSize);
    // A Unicode text of an odd size ends in half a character.
    if (FUnicode && Size % 2 != 0) Fail(ORV_IMPORT_TRUNCATED_DETAIL);
    FBytes.resize(static_cast<size_t>(Size));
    const size_t FromLead = std::min(FLead.size(), FBytes.size());
    std::copy_n(FLead.begin(), FromLead, FBytes.begin());
    FLead.erase(FLead.begin(), FLead.begin() + static_cast<std::ptrdiff_t>(FromLead));
    const auto Wanted = static_cast<int32_t>(FBytes.size() - FromLead);
    if (Wanted > 0 && FReadBytes(FBytes.data() + FromLead, Wanted) != Wanted) Fail(ORV_IMPORT_TRUNCATED_DETAIL);
    FLeft -= Size;
    FText.clear();
    FIndex = 0;
    if (FUnicode) {
      FText.resize(FBytes.size() / 2);
      for (size_t At = 0; At < FText.size(); ++At)
        FText[At] = static_cast<char16_t>(FBytes[2 * At] | (FBytes[2 * At + 1] << 8));
    } else {
      FText = MapStringToUnicode(
          std::string_view(reinterpret_cast<const char*>(FBytes.data()), FBytes.size()), DefaultAnsiCodePage);
    }
  }

  const TReadBytes& FReadBytes;
  bool FUnicode;
  TORVBytes FLead;
  int64_t FBytesToRead;
  int64_t FLeft;
  TFail FFail;
  TORVBytes FBytes;
  TORVString FText;
  size_t FIndex = 0;
  // Characters consumed since the start, and where the current line began.
  int64_t FPosition = 0;
  int64_t FLineStart = 0;
  int64_t FConsumed = 0;
  int32_t FLine = 1;
  int32_t FTokenColumn = 0;
};

TORVCursorColumn* FindCursorColumn(TORVCursor& Cursor, const TORVString& Name) {
  TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    if (SameString(Columns.GetCursorColumn(Index)->GetName(), Name)) return Columns.GetCursorColumn(Index);
  return nullptr;
}

// One import: the row in progress, the import columns, the conversion of
// fields, the insert of rows and the two readers.
class TImporter {
 public:
  TImporter(TORVLocalCursor& Cursor, TTextReader& Reader, const TORVString& FileName,
            const TORVTextFormatOptions& Options, std::vector<TORVCursorColumn*> Columns)
      : FCursor(Cursor),
        FReader(Reader),
        FFileName(FileName),
        FOptions(Options),
        FLayouts(Options),
        FSession(Cursor.GetDatabaseManager()->GetSessionManager()),
        FRow(Cursor.CreateRow(true)),
        FBatchSize(std::max(1, Cursor.GetTableManager()->GetBatchSize())),
        FColumns(std::move(Columns)) {}

  // False when the progress stopped the reading.
  bool Run() {
    FCursor.InitializeRow(*FRow);
    return FOptions.Format == ImportFormatXML ? ReadXML() : ReadDelimited();
  }

 private:
  bool Step() {
    FContinue = FSession.CheckProgressInterval(FReader.GetPercentDone());
    return FContinue;
  }

  // Nothing without a column, or for an empty text not quoted (the column
  // keeps its default or NULL).
  void ImportColumnData(TORVCursorColumn* Column, const TToken& Token, bool XML) {
    if (Column == nullptr || (Token.Text.empty() && !Token.Quoted)) return;
    TORVColumn& Source = *Column->GetSourceColumn();
    TORVValue& Value = *FRow->GetValues()->GetItems(Source.GetPosition());
    const TORVString& S = Token.Text;
    switch (Source.GetDataType()) {
      case dtBoolean: {
        bool B = false;
        if (!FormattedStrToBoolean(S, FOptions.TrueStr, FOptions.FalseStr, B)) FReader.Fail(ORV_IMPORT_BOOLEAN_DETAIL);
        Value.SetAsBoolean(B);
        break;
      }
      case dtFloat: {
        double D = 0;
        if (!FormattedStrToFloat(S, FOptions.DecimalChar, D)) FReader.Fail(ORV_IMPORT_FLOAT_DETAIL);
        Value.SetAsDouble(D);
        break;
      }
      case dtDecimal: {
        TORVCurrency C;
        if (!FormattedStrToDecimal(S, FOptions.DecimalChar, C)) FReader.Fail(ORV_IMPORT_DECIMAL_DETAIL);
        Value.SetAsCurrency(C);
        break;
      }
      case dtDate: {
        int32_t Date = 0;
        if (!FormattedStrToDate(S, FLayouts.Date, Date)) FReader.Fail(ORV_IMPORT_DATE_DETAIL);
        Value.SetAsDate(Date);
        break;
      }
      case dtTime: {
        int32_t Time = 0;
        if (!FormattedStrToTime(S, FLayouts.Time, Time)) FReader.Fail(ORV_IMPORT_TIME_DETAIL);
        Value.SetAsTime(Time);
        break;
      }
      case dtTimeStamp: {
        int64_t Stamp = 0;
        if (!FormattedStrToTimeStamp(S, FLayouts.Date, FLayouts.Time, Stamp))
          FReader.Fail(ORV_IMPORT_TIMESTAMP_DETAIL);
        Value.SetAsTimeStamp(Stamp);
        break;
      }
      default:
        try {
          Value.SetAsString(XML && IsQuotedTextColumn(Source) ? UnEscapeXMLString(S) : S);
        } catch (const EORVException& Error) {
          FReader.Fail(Error.ErrorMsg());
        }
        break;
    }
  }

  // Inserts the row in progress; True when the row limit is reached. A
  // refused row fails at Line and column 0.
  bool AppendRow(int32_t Line) {
    try {
      FCursor.Insert(*FRow);
    } catch (const EORVException& Error) {
      FCursor.ImportError(FFileName, Error.ErrorMsg(), Line, 0);
    }
    ++FRowCount;
    if (FOptions.MaxRows != -1 && FRowCount >= FOptions.MaxRows) return true;
    if (FRowCount % FBatchSize == 0) FCursor.FlushUpdate();
    return false;
  }

  TORVCursorColumn* FieldColumn(int32_t FieldIndex) const {
    return FieldIndex < static_cast<int32_t>(FColumns.size()) ? FColumns[static_cast<size_t>(FieldIndex)] : nullptr;
  }

  bool ReadDelimited() {
    const char16_t Delimiter = FOptions.DelimiterChar;
    auto EndsField = [Delimiter](char16_t C) { return C == Delimiter || C == CR || C == LF; };
    int32_t FieldIndex = 0;
    // A row is inserted only when a field was read on its line: a line of
    // delimiters or blanks alone adds nothing.
    bool FieldRead = false;
    bool Done = false;
    auto EndRow = [&](int32_t Line) {
      if (FieldRead && !(FOptions.Headers && Line == 1)) Done = AppendRow(Line);
      FieldRead = false;
      FieldIndex = 0;
      if (!Done) FCursor.InitializeRow(*FRow);
    };
    while (!Done && FContinue && FReader.More()) {
      const char16_t C = FReader.Current();
      if (C == CR || C == LF) {
        const int32_t Line = FReader.GetLine();
        FReader.SkipLineEnd();
        EndRow(Line);
      } else if (C == Delimiter) {
        FReader.Skip();
        ++FieldIndex;
      } else {
        const TToken Token = FReader.NextToken(FOptions.QuoteChar, EndsField, EndsField);
        if (FOptions.Headers && FReader.GetLine() == 1) {
          FColumns.push_back(FindCursorColumn(FCursor, Token.Text));
        } else {
          ImportColumnData(FieldColumn(FieldIndex), Token, false);
          if (Token.Quoted || !Token.Text.empty()) FieldRead = true;
        }
        if (FReader.More() && FReader.Current() == Delimiter) FReader.Skip();
        ++FieldIndex;
      }
      Step();
    }
    // The last line may end without a line end.
    if (!Done && FContinue) EndRow(FReader.GetLine());
    return FContinue;
  }

  TToken TagName() {
    return FReader.NextToken(
        FOptions.QuoteChar, [](char16_t C) { return C == u'<' || C == u'>' || C == u'/'; },
        [](char16_t C) { return C == CR || C == LF || C == u'<' || C == u'>' || C == u'/'; });
  }
  void ExpectTagEnd() {
    if (!FReader.More() || FReader.Current() != u'>') FReader.Fail(ORV_IMPORT_TAG_CHARACTER_DETAIL);
    FReader.Skip();
  }
  TORVCursorColumn* ElementColumn() const {
    if (FElementName.empty()) return nullptr;
    for (TORVCursorColumn* Column : FColumns)
      if (Column != nullptr && SameString(Column->GetName(), FElementName)) return Column;
    return nullptr;
  }

  void ClosingTag(bool& Done) {
    const int32_t Line = FReader.GetLine();
    const TORVString Name = TagName().Text;
    const bool InElement = FInColumns || FInRow;
    if (FSkipping) {
      FSkipping = false;
    } else if (InElement && FColumnOpen) {
      if (!SameString(Name, FElementName)) FReader.Fail(ORV_IMPORT_ENDING_COLUMN_DETAIL);
      FColumnOpen = false;
      FElementName.clear();
    } else if (InElement && SameString(Name, XMLColumnsTag)) {
      if (!FOptions.Headers) FReader.Fail(ORV_IMPORT_ENDING_HEADER_DETAIL);
      FInColumns = false;
      FInRow = false;
    } else if (InElement && !SameString(Name, XMLRowTag)) {
      FReader.Fail(ORV_IMPORT_ENDING_ROW_DETAIL);
    } else if (InElement) {
      Done = AppendRow(Line);
      FInColumns = false;
      FInRow = false;
    } else if (FInTable) {
      if (!SameString(Name, XMLTableTag)) FReader.Fail(ORV_IMPORT_ENDING_TABLE_DETAIL);
      FInTable = false;
    } else {
      FReader.Fail(ORV_IMPORT_ENDING_ROW_DETAIL);
    }
    ExpectTagEnd();
  }

  void OpeningTag() {
    const bool InElement = FInColumns || FInRow;
    if (InElement && FColumnOpen) FReader.Fail(ORV_IMPORT_STARTING_COLUMN_DETAIL);
    const TORVString Name = TagName().Text;
    if (InElement) {
      if (FInColumns && !SameString(Name, XMLColumnTag)) FReader.Fail(ORV_IMPORT_STARTING_HEADER_COLUMN_DETAIL);
      FElementName = Name;
      if (FReader.More() && FReader.Current() == u'/') {
        FReader.Skip();
        FElementName.clear();
      } else {
        FColumnOpen = true;
      }
    } else if (SameString(Name, XMLTableTag)) {
      FInTable = true;
    } else if (SameString(Name, XMLColumnsTag)) {
      if (!FOptions.Headers) FReader.Fail(ORV_IMPORT_STARTING_HEADER_DETAIL);
      FColumns.clear();
      FInColumns = true;
    } else if (SameString(Name, XMLRowTag)) {
      FCursor.InitializeRow(*FRow);
      FInRow = true;
    } else {
      FSkipping = true;
    }
    ExpectTagEnd();
  }

  bool ReadXML() {
    bool Done = false;
    while (!Done && FContinue && FReader.More()) {
      const char16_t C = FReader.Current();
      if (C == CR || C == LF) {
        FReader.SkipLineEnd();
      } else if (C == u'<') {
        FReader.Skip();
        if (FReader.More() && FReader.Current() == u'/') {
          FReader.Skip();
          ClosingTag(Done);
        } else {
          OpeningTag();
        }
      } else {
        // A value ends only at "<" or a line end, so "/" and ">" belong to
        // it and every step consumes at least one character.
        const TToken Token = FReader.NextToken(
            FOptions.QuoteChar, [](char16_t Ch) { return Ch == u'<' || Ch == u'>' || Ch == u'/'; },
            [](char16_t Ch) { return Ch == u'<' || Ch == CR || Ch == LF; });
        if (FSkipping) {
        } else if (FInColumns) {
          if (TORVCursorColumn* Column = FindCursorColumn(FCursor, Token.Text))
            FColumns.push_back(Column);
        } else {
          ImportColumnData(ElementColumn(), Token, true);
        }
      }
      Step();
    }
    return FContinue;
  }

  TORVLocalCursor& FCursor;
  TTextReader& FReader;
  const TORVString& FFileName;
  const TORVTextFormatOptions& FOptions;
  TORVTextLayouts FLayouts;
  TORVSessionManager& FSession;
  std::unique_ptr<TORVCursorRow> FRow;
  int32_t FBatchSize;
  int32_t FRowCount = 0;
  bool FContinue = true;
  // Import columns by field (delimited) or looked up by element name
  // (XML); nil entries stand for header names that match no column.
  std::vector<TORVCursorColumn*> FColumns;
  // XML reader states.
  bool FInTable = false;
  bool FInColumns = false;
  bool FInRow = false;
  bool FColumnOpen = false;
  bool FSkipping = false;
  TORVString FElementName;
};

// The import of BytesLeft bytes that ReadBytes gives; False when the
// progress stopped it.
bool ImportText(TORVLocalCursor& Cursor, const TReadBytes& ReadBytes, int64_t BytesLeft, const TORVString& FileName,
                const TORVTextFormatOptions& Options) {
  CheckTextFormatOptions(Options, [&](const TORVString& Msg) { Cursor.ImportError(FileName, Msg, 0, 0); });
  std::vector<TORVCursorColumn*> Columns;
  if (!Options.Headers) Columns = Cursor.SetupImportColumns(Options.Columns);
  TORVSessionManager& Session = Cursor.GetDatabaseManager()->GetSessionManager();
  TORVProgressScope Progress(Session);
  if (BytesLeft <= 0) return true;
  Cursor.BeginUpdate();
  try {
    // The first two bytes are read once: a byte-order mark is dropped,
    // other bytes lead the first buffer of text.
    TORVBytes Lead;
    bool Unicode = false;
    if (Options.Encoding != ImportEncodingANSI) {
      Lead.resize(static_cast<size_t>(std::min<int64_t>(2, BytesLeft)));
      const auto LeadSize = static_cast<int32_t>(Lead.size());
      if (ReadBytes(Lead.data(), LeadSize) != LeadSize) Cursor.ImportError(FileName, ORV_IMPORT_TRUNCATED_DETAIL, 1, 0);
      if (ContainsUnicodePreamble(Lead)) {
        Lead.clear();
        BytesLeft -= 2;
        Unicode = true;
      } else {
        Unicode = Options.Encoding == ImportEncodingUnicode || ContainsUnicodeChars(Lead);
      }
    }
    TTextReader Reader(ReadBytes, Unicode, std::move(Lead), BytesLeft,
                       [&](const TORVString& Msg, int32_t Line, int32_t Column) {
                         Cursor.ImportError(FileName, Msg, Line, Column);
                       });
    TImporter Importer(Cursor, Reader, FileName, Options, std::move(Columns));
    const bool Result = Importer.Run();
    Cursor.EndUpdate();
    return Result;
  } catch (...) {
    WhileUnwinding([&] { Cursor.AbortUpdate(); });
    throw;
  }
}

}  // namespace

// ------------------------------------------------------------ the cursor

std::vector<TORVCursorColumn*> TORVLocalCursor::SetupImportColumns(const std::vector<TORVString>& Names) {
  std::vector<TORVCursorColumn*> Result;
  TORVCursorColumns& Columns = *GetCursorColumns();
  if (!Names.empty()) {
    std::unique_ptr<TORVMappedCursorColumns> Named = GetColumnsForNames(Names);
    for (int32_t Index = 0; Index < Named->GetCount(); ++Index) Result.push_back(Named->GetCursorColumn(Index));
    return Result;
  }
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    if (!Columns.GetCursorColumn(Index)->GetSourceColumn()->GetHidden()) Result.push_back(Columns.GetCursorColumn(Index));
  return Result;
}

std::vector<TORVCursorColumn*> TORVLocalCursor::SetupExportColumns(const std::vector<TORVString>& Names) {
  return SetupImportColumns(Names);
}

void TORVLocalCursor::ImportError(const TORVString& FileName, const TORVString& Msg, int32_t Line, int32_t Column) {
  TORVVirtualTable* Table = GetControllerTable();
  RaiseError(ORV_IMPORT_ERROR, {FileName, Table->GetTypeName(), Table->GetName(), IntToString(Line),
                                IntToString(Column), Msg});
}

bool TORVLocalCursor::ImportFrom(TORVStream& Source, const TORVString& FileName,
                                 const TORVTextFormatOptions& Options) {
  CheckNotReset();
  const TReadBytes ReadBytes = [&Source](uint8_t* Buffer, int32_t Count) { return Source.Read(Buffer, Count); };
  return ImportText(*this, ReadBytes, Source.GetSize() - Source.GetPosition(), FileName, Options);
}

void TORVLocalCursor::Import(const TORVString& ImportFile, const TORVString& StoreName,
                             const std::vector<TORVString>& ColumnsToImport, int32_t Format, int32_t Encoding,
                             char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
                             const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
                             char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr,
                             bool UseHeaders, int32_t MaxRows) {
  const TORVTextFormatOptions Options{ColumnsToImport, Format,  Encoding, DelimiterChar, QuoteChar,
                                      DateFormatStr,   TimeFormatStr, AMStr, PMStr,  DecimalChar,
                                      TrueStr,         FalseStr, UseHeaders, MaxRows};
  CheckNotReset();
  CheckTextFormatOptions(Options, [&](const TORVString& Msg) { ImportError(ImportFile, Msg, 0, 0); });
  TORVSchemaObjectOwner& Owner = *FDatabaseManager;
  TORVVirtualTable* Table = GetControllerTable();
  auto Check = [&] {
    FTableManager->CheckNotReadOnly(FormatString(u"IMPORT TABLE %s", {Table->GetName()}));
    if (!Owner.SystemUser()) Table->CheckSystemObject();
  };
  RunStoreTransfer(Owner, StoreName, ImportFile, true, *Table, Check, [&](TORVStoreManager& Store, int64_t Size) {
    // The store hands the file out in pieces through a memory stream.
    TORVMemoryStream Piece(CharacterSetAnsi);
    const TReadBytes ReadBytes = [&](uint8_t* Buffer, int32_t Count) {
      int32_t Done = 0;
      while (Done < Count) {
        Piece.SetSize(0);
        const int32_t Got = Store.ReadFile(Piece, Count - Done);
        if (Got <= 0) break;
        std::copy_n(Piece.GetMemory(), Got, Buffer + Done);
        Done += Got;
      }
      return Done;
    };
    return ImportText(*this, ReadBytes, Size, ImportFile, Options);
  });
}

}  // namespace orv
