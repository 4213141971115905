// Statement grammar of the SQL parser: the dispatcher that hands a statement
// to the routine of its first word, the data changes (SELECT, INSERT, UPDATE,
// DELETE with DELETE FILE) and the CREATE, ALTER, DROP and RENAME dispatchers
// with the objects they parse inline. The statement nodes' slots are named in
// sql/orvstmtslots.h; the bodies of the other definitions are in
// orvparseddl.cpp and the administration statements in orvparseadmin.cpp.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvparseroptions.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenizer.h"
#include "sql/orvtokenslots.h"

namespace orv {

namespace {

// Turns one SQL statement into a tree of expression tokens, choosing the routine from a table
// indexed by the statement's operator. ParseStatement looks at the first word without consuming
// it, and the chosen method reads on, using the helpers here for the pieces that several
// statements share. The shared state is the parser's current token, so the order of the calls is
// the order of the grammar. Parts are found by slot number: an absent one stays nil in a presized
// node or is appended as nil to hold its place. A tree under construction sits in a
// TORVPartialTree until Release hands it to the caller.
const TORVParseOptions StmtNoOptions{};

// Text for the error in ParseStatement. What is accepted depends on LookupStatementKeyword and the
// table from BuildStatementsTable, so changing this list changes no grammar.
constexpr std::u16string_view StmtStatementWords =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, "
    u"SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, "
    u"UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

// The words that name an object after CREATE, ALTER, DROP or RENAME: one
// word, or two where Second is set (several entries may share a first
// word). Statements says which of the statements take them; ID goes to the
// name token (a temporary table's mark).
enum TObjectStatement : uint8_t { osCreate = 1, osAlter = 2, osDrop = 4 };  // osDrop also RENAME
// The values are bits to be tested with a mask. TEXT INDEX has osCreate | osAlter = 3, and 3 &
// osDrop (4) is 0, so DROP and RENAME pass over that entry.
constexpr uint8_t osAll = osCreate | osAlter | osDrop;

// Kind becomes the statement's FTokenID and selects the name parser or the body. The order of
// entries matters where a first word is shared: ReadObjectWords takes the first match, so a
// one-word entry would hide two-word entries after it that begin with the same word.
struct TObjectWords {
  std::u16string_view First;
  std::u16string_view Second;
  TORVDDLObjectKind Kind;
  uint8_t Statements;
  // Stays 0 for entries that don't set it, so an ordinary TABLE puts 0 on its name token and
  // TEMPORARY TABLE puts TemporaryTableID.
  int32_t ID = 0;
};

// A text index is dropped and renamed as an index.
constexpr TObjectWords StmtObjectWords[] = {
    {u"DATABASE", u"", dokDatabase, osAll},
    {u"USER", u"", dokUser, osAll},
    {u"ROLE", u"", dokRole, osAll},
    {u"MODULE", u"", dokModule, osAll},
    {u"TEXT", u"INDEX", dokTextIndex, osCreate | osAlter},
    {u"TEXT", u"FILTER", dokTextFilter, osAll},
    {u"WORD", u"GENERATOR", dokWordGenerator, osAll},
    {u"MIGRATOR", u"", dokMigrator, osAll},
    {u"JOB", u"", dokJob, osAll},
    {u"TABLE", u"", dokTable, osAll},
    {u"TEMPORARY", u"TABLE", dokTable, osCreate, TemporaryTableID},
    {u"VIEW", u"", dokView, osAll},
    {u"INDEX", u"", dokIndex, osAll},
    {u"TRIGGER", u"", dokTrigger, osAll},
    {u"FUNCTION", u"", dokFunction, osAll},
    {u"PROCEDURE", u"", dokProcedure, osAll},
    {u"STORE", u"", dokStore, osAll},
};

// Error text for a first word that ReadObjectWords does not find. Acceptance is decided by the
// Statements bits in StmtObjectWords, not by these lists.
constexpr std::u16string_view CreateExpected =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE";
constexpr std::u16string_view AlterExpected =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE";
constexpr std::u16string_view DropExpected = AlterExpected;
// Adds FILE to the words of DROP, because ParseRENAME handles RENAME FILE itself before it
// consults the object words.
constexpr std::u16string_view RenameExpected =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE, FILE";

// Reads the object words that Statement takes at the current token; nil
// (nothing read) when the first word is none of them. A first word that
// needs a second raises when the second is none of those that may follow it.
const TObjectWords* ReadObjectWords(TORVExprParser& P, TObjectStatement Statement) {
  const TObjectWords* First = nullptr;
  for (const TObjectWords& Entry : StmtObjectWords) {
    // The statement bit is tested along with the word, so the entry found depends on the
    // statement. TEXT finds the TEXT INDEX entry under CREATE, but the TEXT FILTER entry under
    // DROP.
    if ((Entry.Statements & Statement) != 0 && P.CheckSymbol(Entry.First)) {
      First = &Entry;
      break;
    }
  }
  if (First == nullptr) return nullptr;
  // The word is consumed only after a match. On nil the unmatched word is still the current token
  // when the caller raises its error.
  P.NextToken();
  if (First->Second.empty()) return First;
  TORVString Expected;
  // Searches the whole table again, because the first match need not be the right pair. For CREATE
  // TEXT FILTER, First is the TEXT INDEX entry; INDEX does not match and goes into Expected, then
  // FILTER matches and its own entry is returned.
  for (const TObjectWords& Entry : StmtObjectWords) {
    if ((Entry.Statements & Statement) == 0 || Entry.First != First->First) continue;
    if (P.SkipSymbol(Entry.Second)) return &Entry;
    TORVExprTokenizer::AddExpected(Expected, Entry.Second);
  }
  // Nothing is returned after this call, so it has to raise. For CREATE TEXT followed by another
  // word, Expected has collected INDEX and FILTER.
  P.ExpectedExpression(Expected);
}

// A data change's query node: every slot nil but the two leading clauses.
TORVExprToken* NewDmlQuery(TORVExprParser& P, int32_t SlotCount) {
  TORVPartialTree Query(P.GetNewExprToken(ttQUERY, toNONE));
  // Sizing the node first lets the clause parsers set their slots by number, in whatever order the
  // statement's grammar brings them.
  Query->SetNumArguments(SlotCount);
  Query->SetArgument(DmlParametersSlot, P.NewMarker());
  Query->SetArgument(DmlMergeWordSlot, P.NewMarker());
  return Query.Release();
}

// The target table of a data change, in its clause in the query's table
// slot; it takes the conditions and join clauses of a FROM table.
TORVExprToken* ParseDmlTable(TORVExprParser& P, TORVExprToken* Query, TORVParseOptions Options) {
  TORVExprToken* Clause = P.NewMarker();
  // The clause joins the query before the table is parsed, so a syntax error in the table leaves
  // no loose node outside the statement's tree.
  Query->SetArgument(DmlTableSlot, Clause);
  TORVExprToken* Table = P.ParseTableRef(Options);
  Clause->AddArgument(Table);
  P.AddTableRefClauses(Table);
  // The table still belongs to its clause. It is returned so that UPDATE and DELETE can read a
  // correlation name for it; INSERT ignores the result.
  return Table;
}

void ParseDmlWhere(TORVExprParser& P, TORVExprToken* Query, TORVParseOptions Options) {
  // Without WHERE nothing is read and the slot stays nil, which tells a statement without a
  // condition from one with a WHERE clause.
  if (!P.CheckSymbol(u"WHERE")) return;
  TORVExprToken* Where = P.NewMarker();
  Query->SetArgument(DmlWhereSlot, Where);
  P.NextToken();
  Where->AddArgument(P.ParseWhere(Options));
}

// [DESCRIPTION value], appended as a value or nil.
void ParseOptionalDescription(TORVExprParser& P, TORVExprToken* Statement) {
  // Appends one argument in either case, so the description has a fixed slot for its object kind
  // whether or not it was written.
  Statement->AddArgument(P.SkipSymbol(u"DESCRIPTION") ? P.ParseValue(StmtNoOptions) : nullptr);
}

// The name token of an object kind; tables take no schema qualifier here.
TORVExprToken* ParseKindName(TORVExprParser& P, TORVDDLObjectKind Kind, TORVParseOptions Options) {
  // DROP and RENAME pass kinds whose entries carry osDrop, and RENAME also passes dokTable
  // directly. Hence dokTextIndex needs no case. Giving a new entry osDrop requires a case here, or
  // the statement ends in the logic_error instead of being parsed.
  switch (Kind) {
    case dokDatabase: return P.ParseDatabaseName();
    case dokFunction: return P.ParseFunctionName();
    case dokIndex: return P.ParseIndexName();
    case dokJob: return P.ParseJobName();
    case dokStore: return P.ParseStoreName();
    case dokMigrator: return P.ParseMigratorName();
    case dokProcedure: return P.ParseProcedureName();
    case dokRole: return P.ParseRoleName();
    case dokTable: return P.ParseTableName(OptionsWithout(Options, poAllowSchemaQualifier), TORVString());
    case dokTextFilter: return P.ParseTextFilterName();
    case dokTrigger: return P.ParseTriggerName();
    case dokUser: return P.ParseUserName();
    case dokView: return P.ParseViewName();
    case dokWordGenerator: return P.ParseWordGeneratorName();
    case dokModule: return P.ParseModuleName();
    // The callers pass only the kinds of the object word tables: any other
    // is a broken internal contract.
    default: throw std::logic_error("object kind without a name parser");
  }
}

// The objects that CREATE and ALTER define inline. A slot that ALTER cannot
// change stays nil, so both forms keep the same slot numbers.
void ParseModuleBacked(TORVExprParser& P, TORVExprToken* Statement, bool Create) {
  // The kind is read from the statement token, so the caller must set FTokenID before this call.
  switch (Statement->FTokenID) {
    case dokModule:
      Statement->AddArgument(P.ParseModuleName());
      P.ErrorIfNotSkipSymbol(u"PATH");
      Statement->AddArgument(P.ParseValue(StmtNoOptions));
      break;
    case dokTextFilter:
      Statement->AddArgument(P.ParseTextFilterName());
      if (Create) {
        P.ErrorIfNotSkipSymbol(u"TYPE");
        Statement->AddArgument(P.ParseValue(StmtNoOptions));
        P.ErrorIfNotSkipSymbol(u"MODULE");
        Statement->AddArgument(P.ParseModuleName());
      } else {
        // These two nils stand for the type and the module. The slots are name 0, type 1, module 2
        // and description 3 in both forms; without the nils, ALTER would put its description in
        // slot 1.
        Statement->AddArgument(nullptr);
        Statement->AddArgument(nullptr);
      }
      break;
    // Two kinds share this branch, with the name in slot 0, the module in slot 1 and the
    // description in slot 2. It relies on IsModuleBacked having kept out other kinds.
    default:  // word generator, migrator
      Statement->AddArgument(Statement->FTokenID == dokWordGenerator ? P.ParseWordGeneratorName()
                                                                     : P.ParseMigratorName());
      if (Create) {
        P.ErrorIfNotSkipSymbol(u"MODULE");
        Statement->AddArgument(P.ParseModuleName());
      } else {
        Statement->AddArgument(nullptr);
      }
      break;
  }
  ParseOptionalDescription(P, Statement);
}

// Decides which kinds go to ParseModuleBacked instead of ParseDefinition. A kind added here
// without its own case there would fall into the default branch and be parsed as a migrator.
bool IsModuleBacked(int32_t Kind) {
  return Kind == dokModule || Kind == dokTextFilter || Kind == dokWordGenerator || Kind == dokMigrator;
}

// CREATE and ALTER share everything but their word lists and the bodies of
// the module-backed objects.
TORVExprToken* ParseCreateOrAlter(TORVExprParser& P, TORVTokenOperator Operator, TORVParseOptions Options) {
  const bool Create = Operator == toCREATE;
  P.NextToken();
  const TObjectWords* Words = ReadObjectWords(P, Create ? osCreate : osAlter);
  // Words is dereferenced just below, so this call must not return.
  if (Words == nullptr) P.ExpectedExpression(Create ? CreateExpected : AlterExpected);
  TORVPartialTree Statement(P.GetNewExprToken(ttDYNSTATEMENT, Operator));
  Statement->FTokenID = Words->Kind;
  if (IsModuleBacked(Words->Kind)) {
    ParseModuleBacked(P, Statement.Get(), Create);
    return Statement.Release();
  }
  // A table's name is read here because its token must carry the mark from the object words.
  // ParseDefinition therefore receives a table statement with slot 0 already filled, and for other
  // kinds a statement without arguments.
  if (Words->Kind == dokTable) {
    TORVExprToken* Table = P.ParseTableName(OptionsWithout(Options, poAllowSchemaQualifier), TORVString());
    Statement->AddArgument(Table);
    Table->FTokenID = Words->ID;
  }
  P.ParseDefinition(Statement.Get(), Options);
  return Statement.Release();
}

}  // namespace

void TORVExprParser::BuildStatementsTable(TTables& Tables) {
  // Operators that are not registered below keep nil, which ParseStatement reports as a syntax
  // error instead of calling through it.
  Tables.Statements.fill(nullptr);
  auto Register = [&Tables](TORVTokenOperator Operator, TORVParseMethod Method) {
    // The index is the distance from FirstStatementOperator, so a registered operator must not
    // stand before it in the enum and the array must reach as far as the last one.
    Tables.Statements[static_cast<std::size_t>(Operator - FirstStatementOperator)] = Method;
  };
  Register(toALTER, &TORVExprParser::ParseALTER);
  Register(toBACKUPDB, &TORVExprParser::ParseBACKUPDB);
  Register(toCOMPAREDB, &TORVExprParser::ParseCOMPAREDB);
  Register(toCOPYFILE, &TORVExprParser::ParseCOPYFILE);
  Register(toCREATE, &TORVExprParser::ParseCREATE);
  Register(toDELETE, &TORVExprParser::ParseDELETE);
  Register(toDISABLE, &TORVExprParser::ParseDISABLE);
  Register(toDISCONNECTSESSION, &TORVExprParser::ParseDISCONNECTSESSION);
  Register(toDROP, &TORVExprParser::ParseDROP);
  Register(toEMPTYTABLE, &TORVExprParser::ParseEMPTYTABLE);
  Register(toENABLE, &TORVExprParser::ParseENABLE);
  Register(toEXPORTTABLE, &TORVExprParser::ParseEXPORTTABLE);
  Register(toGRANT, &TORVExprParser::ParseGRANT);
  Register(toIMPORTTABLE, &TORVExprParser::ParseIMPORTTABLE);
  Register(toINSERT, &TORVExprParser::ParseINSERT);
  Register(toLOADDBUPDATES, &TORVExprParser::ParseLOADDBUPDATES);
  Register(toMIGRATEDB, &TORVExprParser::ParseMIGRATEDB);
  Register(toOPTIMIZETABLE, &TORVExprParser::ParseOPTIMIZETABLE);
  Register(toPUBLISH, &TORVExprParser::ParsePUBLISH);
  Register(toREMOVESESSION, &TORVExprParser::ParseREMOVESESSION);
  Register(toRENAME, &TORVExprParser::ParseRENAME);
  Register(toREPAIRTABLE, &TORVExprParser::ParseREPAIRTABLE);
  Register(toRESET, &TORVExprParser::ParseRESET);
  Register(toRESTOREDB, &TORVExprParser::ParseRESTOREDB);
  Register(toREVOKE, &TORVExprParser::ParseREVOKE);
  Register(toSAVEDBUPDATES, &TORVExprParser::ParseSAVEDBUPDATES);
  Register(toSELECT, &TORVExprParser::ParseSELECT);
  Register(toSETDYN, &TORVExprParser::ParseSETDYN);
  Register(toUNPUBLISH, &TORVExprParser::ParseUNPUBLISH);
  Register(toUPDATE, &TORVExprParser::ParseUPDATE);
  Register(toVERIFYTABLE, &TORVExprParser::ParseVERIFYTABLE);
}

// Serves as a container for a list of items or, left empty, as a flag whose mere presence counts,
// as for KEEP CONTENTS in ParseDROP.
TORVExprToken* TORVExprParser::NewMarker() const { return GetNewExprToken(ttCLAUSE, toNONE); }

TORVExprToken* TORVExprParser::NewTrueConstant(bool Typed) const {
  TORVExprToken* Constant = GetNewExprToken(ttCONST, toNONE);
  Constant->FTokenConstant = u"TRUE";
  // Without Typed the constant keeps the data type state that GetNewExprToken gave it.
  // ParseIndexExtensions asks for the typed form.
  if (Typed) Constant->SetDataType(4);
  return Constant;
}

TORVExprToken* TORVExprParser::ParseStatement(TORVParseOptions ParseOptions) {
  // A quoted word names something; only a bare word starts a statement.
  const TORVTokenOperator Operator = GetToken() == tkSymbol ? LookupStatementKeyword() : toNONE;
  // toNONE is tested before the subtraction because it has no place in the table. A nil method,
  // from here or from an unregistered operator, leads to the same error.
  const TORVParseMethod Method =
      Operator == toNONE ? nullptr : FTables->Statements[static_cast<std::size_t>(Operator - FirstStatementOperator)];
  if (Method == nullptr) ExpectedExpression(StmtStatementWords);
  // The first word is still the current token here. The method must consume it, as ParseINSERT
  // does with NextToken, or pass it on, as ParseSELECT does to ParseQuery.
  TORVPartialTree Statement((this->*Method)(ParseOptions));
  // With poRequireLineTerm a missing terminator is an error; otherwise it is optional.
  if (ParseOptions.Contains(poRequireLineTerm)) {
    ErrorIfNotSkipToken(LineTerm());
  } else {
    SkipToken(LineTerm());
  }
  // The text must end here, so one call parses one statement, and a second statement after the
  // terminator raises.
  if (!TokenAtEnd()) ExpectedExpression(u"end of expression");
  return Statement.Release();
}

// Returns the query node itself, with no ttDYNSTATEMENT around it as the data changes have. SELECT
// stays the current token, since ParseQuery expects to start on it.
TORVExprToken* TORVExprParser::ParseSELECT(TORVParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowQueries)) InvalidExpr(u"query expression not allowed");
  return ParseQuery(ParseOptions);
}

TORVExprToken* TORVExprParser::ParseINSERT(TORVParseOptions ParseOptions) {
  TORVPartialTree Statement(GetNewExprToken(ttDYNSTATEMENT, toINSERT));
  NextToken();
  ErrorIfNotSkipSymbol(u"INTO");
  // INSERT has its own slot count, as it can also fill DmlSourceQuerySlot. The query is attached
  // to the statement at once, so what follows is built inside the held tree.
  TORVExprToken* Query = NewDmlQuery(*this, InsertQuerySlotCount);
  Statement->AddArgument(Query);
  ParseDmlTable(*this, Query, ParseOptions);
  // A parenthesis directly after the table opens the column list. Without one, DmlColumnsSlot
  // stays nil, which marks an INSERT that names no columns.
  if (CheckToken(u'(')) {
    TORVExprToken* Columns = NewMarker();
    Query->SetArgument(DmlColumnsSlot, Columns);
    NextToken();
    do {
      // Columns get a fixed option set instead of the caller's, so nothing that the context
      // permits for values carries over to the target names.
      Columns->AddArgument(ParseColumnRef(TORVParseOptions{poAllowTableQualifier}));
    } while (SkipToken(u','));
    ErrorIfNotSkipToken(u')');
  }
  if (CheckSymbol(u"VALUES")) {
    TORVExprToken* Rows = NewMarker();
    Query->SetArgument(DmlValuesSlot, Rows);
    NextToken();
    // A copy is widened for the rows, leaving the caller's options as they were. One item is
    // appended per row: VALUES (1, 2), (3, 4) gives two items in the values clause.
    TORVParseOptions RowOptions = ParseOptions;
    RowOptions.Include(poAllowParameters);
    RowOptions.Include(poAllowRowValues);
    RowOptions.Include(poForceRowValues);
    do {
      Rows->AddArgument(ParseValue(RowOptions));
    } while (SkipToken(u','));
    // Returning here leaves DmlSourceQuerySlot nil, while the query form below leaves
    // DmlValuesSlot nil. Exactly one of the two is set in a finished INSERT.
    return Statement.Release();
  }
  // True only after a column list, because a parenthesis directly after the table has already been
  // taken as the start of that list.
  const bool Parentheses = CheckToken(u'(');
  if (!Parentheses && !CheckSymbol(u"SELECT")) ExpectedExpression(u"VALUES, SELECT");
  if (Parentheses) NextToken();
  // INTO is removed because the rows of this query already have a destination, the INSERT's target
  // table.
  TORVExprToken* Source = ParseQuery(OptionsWithout(ParseOptions, poAllowInto));
  Query->SetArgument(DmlSourceQuerySlot, Source);
  if (Parentheses) {
    // Records on the query token that the text had parentheses, which its place in the tree would
    // not show.
    Source->FParentheses = true;
    ErrorIfNotSkipToken(u')');
  }
  return Statement.Release();
}

TORVExprToken* TORVExprParser::ParseUPDATE(TORVParseOptions ParseOptions) {
  TORVPartialTree Statement(GetNewExprToken(ttDYNSTATEMENT, toUPDATE));
  NextToken();
  TORVExprToken* Query = NewDmlQuery(*this, DmlQuerySlotCount);
  Statement->AddArgument(Query);
  // The inner call runs first and reads the table; the correlation name that may follow is then
  // read for that same token, before SET.
  ParseTableRefCorrelation(ParseDmlTable(*this, Query, ParseOptions), false);
  ErrorIfNotSkipSymbol(u"SET");
  // Columns and values are parallel clauses, paired by position: SET a = 1, b = 2 gives a, b here
  // and 1, 2 in the other. The loop adds to both in each pass, so their counts stay equal.
  TORVExprToken* Columns = NewMarker();
  Query->SetArgument(DmlColumnsSlot, Columns);
  TORVExprToken* Values = NewMarker();
  Query->SetArgument(DmlValuesSlot, Values);
  TORVParseOptions ValueOptions = ParseOptions;
  // Assigned values may hold parameters and rows even if the caller's options don't include them.
  // The WHERE clause below gets the caller's options unchanged.
  ValueOptions.Include(poAllowParameters);
  ValueOptions.Include(poAllowRowValues);
  do {
    // The target is parsed as a value, not a column reference, so that a row of columns can stand
    // on the left. It must stop before the equals sign, which is why the full expression parser is
    // used for the right side only.
    Columns->AddArgument(ParseValue(TORVParseOptions{poAllowTableQualifier, poAllowRowValues}));
    ErrorIfNotSkipToken(u'=');
    Values->AddArgument(ParseOr(ValueOptions));
  } while (SkipToken(u','));
  ParseDmlWhere(*this, Query, ParseOptions);
  return Statement.Release();
}

TORVExprToken* TORVExprParser::ParseDELETE(TORVParseOptions ParseOptions) {
  NextToken();
  // The second word decides the operator, so no statement node is made until it is known. DELETE
  // FILE puts the file name in slot 0 and the store in slot 1.
  if (SkipSymbol(u"FILE")) {
    TORVPartialTree Statement(GetNewExprToken(ttDYNSTATEMENT, toDELETEFILE));
    Statement->AddArgument(ParseFileName());
    ErrorIfNotSkipSymbol(u"FROM");
    ErrorIfNotSkipSymbol(u"STORE");
    Statement->AddArgument(ParseStoreName());
    return Statement.Release();
  }
  if (!SkipSymbol(u"FROM")) ExpectedExpression(u"FROM, FILE");
  TORVPartialTree Statement(GetNewExprToken(ttDYNSTATEMENT, toDELETE));
  TORVExprToken* Query = NewDmlQuery(*this, DmlQuerySlotCount);
  Statement->AddArgument(Query);
  ParseTableRefCorrelation(ParseDmlTable(*this, Query, ParseOptions), false);
  // DELETE uses the same query layout as UPDATE, with the column and value slots left nil.
  ParseDmlWhere(*this, Query, ParseOptions);
  return Statement.Release();
}

TORVExprToken* TORVExprParser::ParseCREATE(TORVParseOptions ParseOptions) {
  return ParseCreateOrAlter(*this, toCREATE, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseALTER(TORVParseOptions ParseOptions) {
  return ParseCreateOrAlter(*this, toALTER, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseDROP(TORVParseOptions ParseOptions) {
  NextToken();
  const TObjectWords* Words = ReadObjectWords(*this, osDrop);
  if (Words == nullptr) ExpectedExpression(DropExpected);
  TORVPartialTree Statement(GetNewExprToken(ttDYNSTATEMENT, toDROP));
  Statement->FTokenID = Words->Kind;
  Statement->AddArgument(ParseKindName(*this, Words->Kind, ParseOptions));
  const TORVParseOptions TableOptions = OptionsWithout(ParseOptions, poAllowSchemaQualifier);
  // The name is in slot 0 by now; the cases below add what follows it. Kinds under default end
  // with the name alone.
  switch (Words->Kind) {
    case dokDatabase:
    case dokStore:
      if (SkipSymbol(u"KEEP")) {
        ErrorIfNotSkipSymbol(u"CONTENTS");
        // An empty clause in slot 1 means KEEP CONTENTS was written, and nil means it was not.
        Statement->AddArgument(NewMarker());
      } else {
        Statement->AddArgument(nullptr);
      }
      break;
    case dokIndex:
      ErrorIfNotSkipSymbol(u"FROM");
      Statement->AddArgument(ParseTableName(TableOptions, TORVString()));
      while (Statement->GetNumArguments() < DropIndexExtensionsSlot) Statement->AddArgument(nullptr);
      // Appends its result at the end, so the nils before it must fill the statement exactly up to
      // DropIndexExtensionsSlot.
      ParseIndexExtensions(Statement.Get());
      break;
    case dokTrigger:
      ErrorIfNotSkipSymbol(u"FROM");
      // Keeps slot 1 empty so that a trigger's table is in slot 2, whereas an index has its table
      // in slot 1. RENAME uses the same positions.
      Statement->AddArgument(nullptr);
      Statement->AddArgument(ParseTableName(TableOptions, TORVString()));
      break;
    default:
      break;
  }
  return Statement.Release();
}

TORVExprToken* TORVExprParser::ParseRENAME(TORVParseOptions ParseOptions) {
  NextToken();
  // FILE is not among the object words, so it has to be tested before ReadObjectWords, which would
  // return nil for it.
  if (SkipSymbol(u"FILE")) {
    TORVPartialTree Statement(GetNewExprToken(ttDYNSTATEMENT, toRENAMEFILE));
    Statement->AddArgument(ParseFileName());
    ErrorIfNotSkipSymbol(u"IN");
    ErrorIfNotSkipSymbol(u"STORE");
    Statement->AddArgument(ParseStoreName());
    ErrorIfNotSkipSymbol(u"TO");
    Statement->AddArgument(ParseFileName());
    return Statement.Release();
  }
  // RENAME has no bit of its own and takes the same objects as DROP.
  const TObjectWords* Words = ReadObjectWords(*this, osDrop);
  if (Words == nullptr) ExpectedExpression(RenameExpected);
  TORVPartialTree Statement(GetNewExprToken(ttDYNSTATEMENT, toRENAME));
  Statement->FTokenID = Words->Kind;
  Statement->AddArgument(ParseKindName(*this, Words->Kind, ParseOptions));
  // The slot of the new name depends on the kind: 1 for most, 2 for an index (name, table, new
  // name) and 3 for a trigger (name, nil, table, new name).
  if (Words->Kind == dokIndex || Words->Kind == dokTrigger) {
    ErrorIfNotSkipSymbol(u"ON");
    if (Words->Kind == dokTrigger) Statement->AddArgument(nullptr);
    Statement->AddArgument(ParseKindName(*this, dokTable, ParseOptions));
  }
  ErrorIfNotSkipSymbol(u"TO");
  Statement->AddArgument(ParseKindName(*this, Words->Kind, ParseOptions));
  return Statement.Release();
}

// ---------------------------------------------------------------------------
// Sub-parsers shared by the statements

TORVExprToken* TORVExprParser::ParseTableName(TORVParseOptions ParseOptions, const TORVString& DatabaseName) {
  if (!TokenIsSymbol()) ExpectedExpression(u"table name");
  TORVPartialTree Table(GetNewExprToken(ttTABLE, toNONE));
  // Set before the qualified name is parsed, since that routine works on the same token and can
  // then see the caller's database.
  Table->FDatabaseName = DatabaseName;
  ParseQualifiedTableName(Table.Get(), ParseOptions);
  return Table.Release();
}

TORVExprToken* TORVExprParser::ParsePrivilegeName() {
  static constexpr std::u16string_view Privileges[] = {u"SELECT", u"INSERT", u"UPDATE",   u"DELETE",
                                                        u"CREATE", u"ALTER",  u"DROP",     u"MAINTAIN",
                                                        u"BACKUP", u"RESTORE", u"EXECUTE"};
  for (std::u16string_view Privilege : Privileges) {
    // On a match the word is consumed; otherwise the token is left for the error below. That
    // message repeats the array by hand, so a new privilege has to be added in both places.
    if (!CheckSymbol(Privilege)) continue;
    TORVPartialTree Token(GetNewExprToken(ttPRIVILEGE, toNONE));
    // The name must be taken before NextToken, which moves the parser off the word.
    Token->FName = GetTokenAsString();
    NextToken();
    return Token.Release();
  }
  ExpectedExpression(u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE");
}

TORVExprToken* TORVExprParser::ParseColumnNames(TORVParseOptions ParseOptions) {
  // poColumnsNotAllowed wins over poColumnsRequired, and nil is returned with nothing read.
  if (ParseOptions.Contains(poColumnsNotAllowed)) return nullptr;
  // An optional list that does not start with a parenthesis is simply absent. A required one goes
  // on, so that the missing parenthesis raises below.
  if (!ParseOptions.Contains(poColumnsRequired) && !CheckToken(u'(')) return nullptr;
  TORVPartialTree Columns(NewMarker());
  ErrorIfNotSkipToken(u'(');
  do {
    Columns->AddArgument(ParseColumnName());
  } while (SkipToken(u','));
  ErrorIfNotSkipToken(u')');
  return Columns.Release();
}

// Appends one argument in either case, nil or a TRUE constant, so the caller's slot count is the
// same with or without the clause.
void TORVExprParser::ParseIndexExtensions(TORVExprToken* Token) {
  if (!CheckSymbol(u"NO")) {
    Token->AddArgument(nullptr);
    return;
  }
  NextToken();
  // Once NO has been read there is no way back: BACKUP FILES must follow, or the statement is in
  // error.
  ErrorIfNotSkipSymbol(u"BACKUP");
  ErrorIfNotSkipSymbol(u"FILES");
  Token->AddArgument(NewTrueConstant(true));
}

}  // namespace orv
