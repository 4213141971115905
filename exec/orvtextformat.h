// The options of a table's import from and export to text, and what the
// import and the export share: the value types that are quoted, the line
// end and the XML tags.
//
// Both text formats are written and read here only:
// 1. Delimited: one line per row (CR LF), fields separated by the
//    delimiter, NULL as an empty field, character and CLOB texts quoted
//    (quote doubled inside) when a quote character is set.
// 2. XML: a "table" element of "row" elements, each holding one element
//    per column named after it, one element per line; character and CLOB
//    texts escaped, then quoted as above.
// 3. ANSI text is code page 1252, one byte per character; Unicode text is
//    UTF-16LE and starts with FF FE.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/orvtype.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvformat.h"
#include "core/orvliteral.h"
#include "sql/orvstmtslots.h"

namespace orv {

class TORVColumn;
class TORVConfigObject;
class TORVSchemaObjectOwner;
class TORVStoreManager;

// Every option of one import or export. The callers (statements,
// components, requests) supply the values; nothing here has a default that
// a caller relies on.
struct TORVTextFormatOptions {
  // Empty: every cursor column, in column order.
  std::vector<TORVString> Columns;
  int32_t Format = ImportFormatDelimited;
  int32_t Encoding = ImportEncodingAuto;
  char16_t DelimiterChar = u',';
  // 0: no quoting.
  char16_t QuoteChar = u'"';
  TORVString DateFormatStr;
  TORVString TimeFormatStr;
  TORVString AMStr;
  TORVString PMStr;
  char16_t DecimalChar = u'.';
  TORVString TrueStr;
  TORVString FalseStr;
  // UseHeaders on import, IncludeHeaders on export.
  bool Headers = false;
  // -1: no limit; otherwise the work stops after this many rows, tested
  // after each row (so 0 behaves as 1).
  int32_t MaxRows = -1;
};

// The date and time layouts of one import or export, compiled once.
struct TORVTextLayouts {
  explicit TORVTextLayouts(const TORVTextFormatOptions& Options)
      : Date(GetDateFormat(Options.DateFormatStr)),
        Time(GetTimeFormat(Options.TimeFormatStr, Options.AMStr, Options.PMStr)) {}
  TORVDateFormat Date;
  TORVTimeFormat Time;
};

// Character columns and CLOBs: their texts are quoted and, in XML, escaped.
bool IsQuotedTextColumn(TORVColumn& Column);

// Refuses (with Fail's detail) a format or an encoding the text does not
// know, before any file is opened.
template <typename TFail>
void CheckTextFormatOptions(const TORVTextFormatOptions& Options, TFail Fail);

// The frame of an import (Import True) from or an export to FileName of a
// store of Owner's session: the store opened, the file begun, Check, the
// start status, then Transfer (given the file's size on import). Its True
// ends the file, its False (the client stopped) cancels it; both report
// their status through Owner. A failure reports that the work did not
// complete, cancels the file (a cancelled write leaves no file) and passes
// on; the store is closed in every case.
void RunStoreTransfer(TORVSchemaObjectOwner& Owner, const TORVString& StoreName, const TORVString& FileName,
                      bool Import, TORVConfigObject& Table, const std::function<void()>& Check,
                      const std::function<bool(TORVStoreManager& Store, int64_t FileSize)>& Transfer);

inline constexpr char16_t TextLineEnd[] = u"\r\n";
inline constexpr char16_t XMLTableTag[] = u"table";
inline constexpr char16_t XMLColumnsTag[] = u"columns";
inline constexpr char16_t XMLColumnTag[] = u"column";
inline constexpr char16_t XMLRowTag[] = u"row";

template <typename TFail>
void CheckTextFormatOptions(const TORVTextFormatOptions& Options, TFail Fail) {
  if (Options.Format != ImportFormatDelimited && Options.Format != ImportFormatXML)
    Fail(FormatString(ORV_TRANSFER_FORMAT_DETAIL, {IntToString(Options.Format)}));
  if (Options.Encoding != ImportEncodingAuto && Options.Encoding != ImportEncodingANSI &&
      Options.Encoding != ImportEncodingUnicode)
    Fail(FormatString(ORV_TRANSFER_ENCODING_DETAIL, {IntToString(Options.Encoding)}));
}

}  // namespace orv
