// The component layer's work on SQL text without compiling it: named
// parameters made "?" for the engine, a statement list turned into a
// script, and what a provider needs to know of a query (its table and the
// index its ORDER BY asks for). All of it reads the text through the
// engine's light scanner (core/orvsqlscan.h), so quoted strings, quoted
// names and comments are never mistaken for anything else.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/orvtype.h"
#include "core/orvsqlscan.h"

namespace orv {

class TDataSet;
class TParams;

// Characters up to the blank (code 32) removed at both ends.
TORVString TrimSQLText(std::u16string_view Text);

// The engine text of SQL: every ":name" or ":\"any name\"" outside strings,
// quoted names and comments becomes "?"; a ":" without a name stays. With
// NewParams given, each occurrence adds an input parameter of that name
// (so a name used twice gives two parameters).
TORVString ParseSQLParams(std::u16string_view SQL, TParams* NewParams);
// The same, telling Found each name as it is met.
TORVString ParseSQLParams(std::u16string_view SQL, const TORVSQLParamEvent& Found);

// Each parameter of Target takes the data type, size, value and bound mark
// of the first parameter of Source with its name (letter case ignored).
void AssignParamValues(TParams& Target, const TParams& Source);

// The lines of a script that runs each non-empty ";"-separated statement
// of Text with EXECUTE IMMEDIATE, indented by TabSize blanks.
std::vector<TORVString> ConvertSQLToScript(std::u16string_view Text, int32_t TabSize);

enum TIndexOption : uint8_t { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = TORVSet<TIndexOption, 8>;

// The framework's index definition: the ";"-separated fields it orders
// by, and those of them it orders descending.
class TIndexDef {
 public:
  const TORVString& GetName() const { return FName; }
  void SetName(const TORVString& Value) { FName = Value; }
  const TORVString& GetFields() const { return FFields; }
  void SetFields(const TORVString& Value) { FFields = Value; }
  const TORVString& GetDescFields() const { return FDescFields; }
  void SetDescFields(const TORVString& Value) { FDescFields = Value; }
  const TIndexOptions& GetOptions() const { return FOptions; }
  void SetOptions(const TIndexOptions& Value) { FOptions = Value; }

 private:
  TORVString FName;
  TORVString FFields;
  TORVString FDescFields;
  TIndexOptions FOptions;
};

// The index a query's top-level ORDER BY asks for: its items must be
// column names (qualified or not) or 1-based positions among DataSet's
// fields, each with an optional COLLATE and direction. Nil without such an
// ORDER BY.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::u16string_view SQL, TDataSet* DataSet);

// The one table a SELECT reads (or an INSERT, UPDATE or DELETE writes),
// without quotes; empty when the statement reads no table, several tables
// or a derived one.
TORVString GetTableNameFromSQL(std::u16string_view SQL);

}  // namespace orv
