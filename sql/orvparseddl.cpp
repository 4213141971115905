// Data definition grammar of the SQL parser: the bodies of CREATE and ALTER
// for every object that is not defined inline by the dispatcher (databases,
// users, roles, stores, jobs, triggers, functions, procedures, views,
// indexes, text indexes and tables), with the clauses they share: column
// clauses, constraints, reference rules, table extensions and the day and
// month lists of job schedules. The slots are named in sql/orvstmtslots.h.
//
// Every routine appends to a node its caller owns, so a slot is attached as
// soon as it is made: an error then leaves nothing that the caller's node
// does not free.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvparseroptions.h"
#include "sql/orvroutineslots.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenizer.h"

namespace orv {

namespace {

// Options are passed by value through most of this grammar, so a routine can include or exclude
// one for its own clause without changing what its caller uses for the next. This constant is the
// empty set, used for plain values such as descriptions, sizes and passwords.
const TORVParseOptions DdlNoOptions{};

// [Word value], appended as the value or nil.
void ParseOptionalValue(TORVExprParser& P, TORVExprToken* Token, std::u16string_view Word) {
  // The nil is appended on purpose: slots are found by position, so an omitted clause must still
  // take up its place or each later clause of the statement would land one slot too early.
  Token->AddArgument(P.SkipSymbol(Word) ? P.ParseValue(DdlNoOptions) : nullptr);
}

// Word value, appended as the value.
void ParseRequiredValue(TORVExprParser& P, TORVExprToken* Token, std::u16string_view Word) {
  // The word is mandatory here, so unlike ParseOptionalValue this never appends nil.
  P.ErrorIfNotSkipSymbol(Word);
  Token->AddArgument(P.ParseValue(DdlNoOptions));
}

// A Boolean flag constant, "TRUE" or "FALSE".
TORVExprToken* NewFlag(const TORVExprParser& P, bool Value) {
  // The value is held as text, so a reader of the tree has to compare the constant with TRUE or
  // FALSE; the data type alone only says that it is a Boolean.
  TORVExprToken* Flag = P.GetNewExprToken(ttCONST, toNONE);
  Flag->FTokenConstant = Value ? u"TRUE" : u"FALSE";
  Flag->SetDataType(dtBoolean);
  return Flag;
}

// TrueWord or FalseWord (each followed by Second when it is not empty)
// appended as a flag; nil when neither stands here.
void ParseFlag(TORVExprParser& P, TORVExprToken* Token, std::u16string_view TrueWord, std::u16string_view FalseWord,
               std::u16string_view Second) {
  // The slot has three outcomes: TRUE, FALSE, or nil when neither word was written. With ENCRYPTED
  // and UNENCRYPTED, for example, UNENCRYPTED gives a FALSE flag while leaving the clause out
  // gives nil, so a reader can tell an explicit choice from none.
  const bool True = P.CheckSymbol(TrueWord);
  if (!True && !P.CheckSymbol(FalseWord)) {
    Token->AddArgument(nullptr);
    return;
  }
  Token->AddArgument(NewFlag(P, True));
  P.NextToken();
  if (!Second.empty()) P.ErrorIfNotSkipSymbol(Second);
}

// Only looks at the current token and consumes nothing, so the caller can still branch on the word
// or hand it to another routine.
bool CheckAnyDdlWord(const TORVExprParser& P, std::span<const std::u16string_view> Words) {
  for (std::u16string_view Word : Words)
    if (P.CheckSymbol(Word)) return true;
  return false;
}

// Sets FTokenConstant of Holder to the source text of what Parse reads,
// cut from its first token to the start of the token after it.
template <typename TParse>
TORVExprToken* ParseWithText(TORVExprParser& P, TORVExprToken* Holder, TParse Parse) {
  // The mark has to be set before Parse consumes its first token, and the text has to be fetched
  // before anything further is read. The result comes back unattached: the caller puts it in the
  // tree, while the text goes to Holder, which is often the parent node.
  P.MarkLiteral();
  TORVExprToken* Result = Parse();
  Holder->FTokenConstant = P.GetLiteralString();
  return Result;
}

// The stored text of a routine: its word, the name in double quotes, the
// separator and the source of the rest. A quote inside the name is doubled
// so that the text reads back as the same name.
TORVString RoutineText(std::u16string_view Word, const TORVString& Name, std::u16string_view Separator,
                       const TORVString& Source) {
  // For a job named a"b the text starts with JOB "a""b", then the line break and the source of the
  // body. The result is a new string, so a caller may pass a field as Source and assign the result
  // back to that same field.
  return TORVString(Word) + u" " + QuotedString(Name, u'"') + TORVString(Separator) + Source;
}

// Jobs and triggers put this between the quoted name and the source; functions and procedures use
// a single blank instead, since their source goes on with the parameters.
constexpr std::u16string_view CRLF = u"\r\n";

// The words that start a table constraint.
constexpr std::u16string_view ConstraintWords[] = {u"CONSTRAINT", u"PRIMARY", u"UNIQUE", u"FOREIGN", u"CHECK"};

// Where the constraints of a column end in CREATE TABLE and in ALTER TABLE
// (besides ",", the terminator and the end of the text).
constexpr std::u16string_view CreateColumnEndWords[] = {
    u"DESCRIPTION", u"VERSION", u"READONLY", u"READWRITE", u"ENCRYPTED", u"UNENCRYPTED",
    u"INDEX",       u"BLOB",    u"PUBLISH",  u"MAX",       u"ATTRIBUTES"};
// ALTER TABLE has no closing bracket after its items, so the table extensions can follow the last
// column directly and their first words must end its constraints. AT introduces the position of an
// added column and NO starts NO BACKUP FILES. A new table extension needs its first word here, or
// it is taken for a constraint and rejected.
constexpr std::u16string_view AlterColumnEndWords[] = {
    u"DESCRIPTION", u"AT",    u"VERSION", u"READONLY", u"READWRITE",  u"ENCRYPTED", u"UNENCRYPTED",
    u"INDEX",       u"BLOB",  u"PUBLISH", u"MAX",      u"ATTRIBUTES", u"NO"};

// A clause with one slot per name, set for each name of a comma-separated
// list.
TORVExprToken* ParseDdlNameList(TORVExprParser& P, std::span<const std::u16string_view> Names,
                             std::u16string_view Duplicate, std::u16string_view None) {
  // The slot tells which name was given and the order of writing is lost. If the third and then
  // the first name of Names are listed, slots 2 and 0 are set and the others stay nil. The partial
  // tree owns the list until Release, so an error halfway through frees it.
  TORVPartialTree List(P.NewMarker());
  List->SetNumArguments(static_cast<int32_t>(Names.size()));
  do {
    int32_t Found = -1;
    for (std::size_t I = 0; I < Names.size() && Found < 0; ++I)
      if (P.CheckSymbol(Names[I])) Found = static_cast<int32_t>(I);
    // Found is used as an index right after this check, so the code relies on InvalidExpr raising
    // an error and not returning. The same test rejects an empty list and a comma with no name
    // after it, because the loop body runs at least once and again after each comma.
    if (Found < 0) P.InvalidExpr(None);
    if (List->GetArgument(Found) != nullptr) P.InvalidExpr(Duplicate);
    TORVExprToken* Name = P.GetNewExprToken(ttCONST, toNONE);
    // The constant takes its spelling from Names, not from the source text, so readers of the tree
    // see one fixed form.
    Name->FTokenConstant = TORVString(Names[static_cast<std::size_t>(Found)]);
    List->SetArgument(Found, Name);
    P.NextToken();
  } while (P.SkipToken(u','));
  return List.Release();
}

// The constraints of a column: nil when one of the end words (or ",", ")",
// the terminator or the end of the text) follows at once.
TORVExprToken* ParseColumnConstraints(TORVExprParser& P, TORVParseOptions Options,
                                      std::span<const std::u16string_view> EndWords) {
  // Evaluated again before each constraint, because constraints of a column follow one another
  // without a separator. The loop cannot stall: ParseConstraint either consumes a constraint or
  // raises an error on a token it does not know.
  auto AtEnd = [&] {
    return CheckAnyDdlWord(P, EndWords) || P.CheckToken(u',') || P.CheckToken(u')') || P.CheckToken(P.LineTerm()) ||
           P.TokenAtEnd();
  };
  if (AtEnd()) return nullptr;
  // A constraint written inside a column applies to that column, so it carries no column list of
  // its own. Clearing poColumnsRequired is also what lets ParseConstraintOptions accept a bare
  // REFERENCES without FOREIGN KEY.
  Options.Exclude(poColumnsRequired);
  Options.Include(poColumnsNotAllowed);
  TORVPartialTree Constraints(P.NewMarker());
  while (!AtEnd()) {
    TORVExprToken* Constraint = P.ParseConstraint(Options);
    // The constraint is attached before its error clause is parsed, so a failure there frees it
    // with the list. No description is read here: in c INTEGER UNIQUE DESCRIPTION 'x' the word
    // ends the loop and the text becomes the description of the column.
    Constraints->AddArgument(Constraint);
    Constraint->AddArgument(P.ParseConstraintError());
  }
  return Constraints.Release();
}

// A column definition after the name: data type, compression, value
// source, NOT NULL, constraints and description in slots 0 to 5.
void ParseColumnDefinition(TORVExprParser& P, TORVExprToken* Column, TORVParseOptions Options,
                           std::span<const std::u16string_view> EndWords) {
  // Each step appends exactly one argument, nil when its clause is absent, which keeps the six
  // slots at fixed positions. The clauses are accepted only in this order; one written out of turn
  // is left unread and makes a later check fail. Column is expected to have no arguments yet.
  TORVExprToken* DataType = P.GetNewExprToken(ttDATATYPE, toNONE);
  Column->AddArgument(DataType);
  P.ParseDataType(DataType, Options, true, false);
  Column->AddArgument(P.ParseColumnCompress());
  // The three value sources exclude each other and share slot 2. The operator of the clause node
  // tells them apart: toIDENTITY, toDEFAULTIDENTITY or toGENERATED from ParseColumnGenerate,
  // toCOMPUTED from ParseColumnCompute, and toDEFAULT from ParseColumnDefault.
  if (P.CheckSymbol(u"GENERATED")) {
    Column->AddArgument(P.ParseColumnGenerate());
  } else if (P.CheckSymbol(u"COMPUTED")) {
    Column->AddArgument(P.ParseColumnCompute());
  } else {
    Column->AddArgument(P.ParseColumnDefault(true));
  }
  Column->AddArgument(P.ParseColumnRequired());
  Column->AddArgument(ParseColumnConstraints(P, Options, EndWords));
  Column->AddArgument(P.ParseColumnDescription());
}

// A table constraint with its error clause and description.
TORVExprToken* ParseTableConstraint(TORVExprParser& P, TORVParseOptions Options) {
  // Outside a column there is nothing to imply which columns are meant, so the lists must be
  // written out. This also makes ParseConstraintOptions refuse a bare REFERENCES, which is valid
  // only within a column.
  Options.Include(poColumnsRequired);
  TORVPartialTree Constraint(P.ParseConstraint(Options));
  Constraint->AddArgument(P.ParseConstraintError());
  Constraint->AddArgument(P.ParseConstraintDescription());
  return Constraint.Release();
}

// LIKE table [INCLUDING kind | EXCLUDING kind] ...
TORVExprToken* ParseLikeTable(TORVExprParser& P, TORVParseOptions Options) {
  // The slots hold one entry per kind in LikeKindNames: a marker means the kind is copied along,
  // nil means it is not.
  TORVPartialTree Table(P.ParseTableName(Options, TORVString()));
  Table->SetNumArguments(LikeSlotCount);
  auto AnyEmpty = [&] {
    for (int32_t I = 0; I < LikeSlotCount; ++I)
      if (Table->GetArgument(I) == nullptr) return true;
    return false;
  };
  // Ends once each kind is included, so a further INCLUDING or EXCLUDING is left for the caller,
  // which does not expect it there.
  while (AnyEmpty() && (P.CheckSymbol(u"INCLUDING") || P.CheckSymbol(u"EXCLUDING"))) {
    const bool Including = P.CheckSymbol(u"INCLUDING");
    P.NextToken();
    int32_t Found = -1;
    for (int32_t I = 0; I < LikeSlotCount && Found < 0; ++I)
      if (Table->GetArgument(I) == nullptr && P.CheckSymbol(LikeKindNames[I])) Found = I;
    if (Found < 0) {
      TORVString Expected;
      for (int32_t I = 0; I < LikeSlotCount; ++I)
        if (Table->GetArgument(I) == nullptr) TORVExprTokenizer::AddExpected(Expected, LikeKindNames[I]);
      P.ExpectedExpression(Expected);
    }
    // EXCLUDING stores nothing: its kind is checked and consumed, and the slot stays nil, just as
    // if the kind had not been mentioned.
    if (Including) Table->SetArgument(Found, P.NewMarker());
    P.NextToken();
  }
  return Table.Release();
}

// A column item of ALTER TABLE: the column with its eight slots.
TORVExprToken* ParseAlterColumn(TORVExprParser& P, TORVTokenOperator Item, TORVParseOptions Options) {
  // COLUMN is optional, so ADD c INTEGER and ADD COLUMN c INTEGER give the same tree.
  // ParseTableAlter has already sent items that start with a constraint word elsewhere.
  P.SkipSymbol(u"COLUMN");
  TORVPartialTree Column(P.ParseColumnName());
  switch (Item) {
    case toADD:
      // The definition fills slots 0 to 5, AT goes to slot 6, and a nil in slot 7 stands for the
      // restart value, which an added column does not have. A DESCRIPTION written before AT
      // belongs to the column; one written after it is left for the table.
      ParseColumnDefinition(P, Column.Get(), Options, AlterColumnEndWords);
      ParseOptionalValue(P, Column.Get(), u"AT");
      Column->AddArgument(nullptr);
      break;
    case toALTER:
      // AS replaces the whole definition and leaves the operator of the column as ParseColumnName
      // made it. The short forms below each set an operator of their own, which is how a reader
      // tells a full redefinition from a single change. All forms end up with the same number of
      // slots.
      if (P.SkipSymbol(u"AS")) {
        ParseColumnDefinition(P, Column.Get(), Options, AlterColumnEndWords);
        Column->SetNumArguments(AlterColumnSlotCount);
        break;
      }
      // All slots are created as nil first, so each short form can set just the one it changes by
      // its slot constant.
      Column->SetNumArguments(AlterColumnSlotCount);
      if (P.SkipSymbol(u"SET")) {
        Column->FTokenOperator = toSETDEFAULT;
        Column->SetArgument(ColumnValueSlot, P.ParseColumnDefault(false));
      } else if (P.SkipSymbol(u"DROP")) {
        P.ErrorIfNotSkipSymbol(u"DEFAULT");
        Column->FTokenOperator = toDROPDEFAULT;
      } else if (P.SkipSymbol(u"MOVE")) {
        P.ErrorIfNotSkipSymbol(u"TO");
        Column->FTokenOperator = toMOVECOLUMN;
        Column->SetArgument(ColumnPositionSlot, P.ParseValue(DdlNoOptions));
      } else if (P.SkipSymbol(u"DESCRIPTION")) {
        Column->FTokenOperator = toSETDESC;
        Column->SetArgument(ColumnDescriptionSlot, P.ParseValue(DdlNoOptions));
      } else if (P.SkipSymbol(u"RESTART")) {
        P.ErrorIfNotSkipSymbol(u"WITH");
        Column->FTokenOperator = toRESTARTIDENTITY;
        Column->SetArgument(ColumnRestartSlot, P.ParseValue(DdlNoOptions));
      } else {
        P.ExpectedExpression(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
      }
      break;
    case toRENAME:
      P.ErrorIfNotSkipSymbol(u"TO");
      // The new name is the only argument of a renamed column, so the slot constants of the other
      // items do not apply to it. A dropped column has no arguments at all.
      Column->AddArgument(P.ParseColumnName());
      break;
    default:  // DROP
      break;
  }
  return Column.Release();
}

// A constraint item of ALTER TABLE.
TORVExprToken* ParseAlterConstraint(TORVExprParser& P, TORVTokenOperator Item, TORVParseOptions Options) {
  if (Item == toADD) return ParseTableConstraint(P, Options);
  // The constraint words also include PRIMARY, UNIQUE, FOREIGN and CHECK, which bring an item
  // here, but only ADD may start with them. ALTER, RENAME and DROP work on an existing constraint
  // by name, so DROP PRIMARY KEY is rejected at this point.
  P.ErrorIfNotSkipSymbol(u"CONSTRAINT");
  TORVPartialTree Constraint(P.ParseConstraintName());
  switch (Item) {
    case toALTER:
      if (P.SkipSymbol(u"DESCRIPTION")) {
        Constraint->FTokenOperator = toSETDESC;
        // Pads with nil up to the slot just before the description, so that the append on the next
        // line puts the value exactly at ConstraintSetDescriptionSlot.
        Constraint->SetNumArguments(ConstraintSetDescriptionSlot);
        Constraint->AddArgument(P.ParseValue(DdlNoOptions));
        break;
      }
      P.ErrorIfNotSkipSymbol(u"AS");
      // From here on the layout is that of ParseTableConstraint, options, error clause and
      // description, except that the name has already been read and the options are filled into
      // that same node.
      Options.Include(poColumnsRequired);
      P.ParseConstraintOptions(Constraint.Get(), Options);
      Constraint->AddArgument(P.ParseConstraintError());
      Constraint->AddArgument(P.ParseConstraintDescription());
      break;
    case toRENAME:
      P.ErrorIfNotSkipSymbol(u"TO");
      Constraint->AddArgument(P.ParseConstraintName());
      break;
    default:  // DROP
      break;
  }
  return Constraint.Release();
}

// One schedule of a job: the kind in the marker and the five schedule
// slots appended to Token.
void ParseSchedule(TORVExprParser& P, TORVExprToken* Token) {
  // Set addresses slots by their fixed position in the job statement, not relative to the marker.
  // This works only after ParseJob has appended the name, user, FROM and TO; the five slots are
  // reserved at once so that BETWEEN and the later clauses keep their places whichever form is
  // used.
  TORVExprToken* Schedule = P.NewMarker();
  Token->AddArgument(Schedule);
  const int32_t First = Token->GetNumArguments();
  Token->SetNumArguments(First + (JobMonthsSlot - JobIntervalSlot + 1));
  auto Set = [&](int32_t Slot, TORVExprToken* Value) { Token->SetArgument(Slot, Value); };
  auto OptionalDays = [&] {
    if (P.SkipSymbol(u"ON")) Set(JobDaysSlot, P.ParseDays());
  };
  // ONCE needs nothing beyond its kind, so all five schedule slots stay nil. The same holds for AT
  // SERVER START below.
  if (P.SkipSymbol(u"ONCE")) {
    Schedule->FTokenID = jsOnce;
  } else if (P.SkipSymbol(u"DAILY")) {
    Schedule->FTokenID = jsDaily;
    OptionalDays();
  } else if (P.SkipSymbol(u"WEEKLY")) {
    Schedule->FTokenID = jsWeekly;
    // WEEKLY requires a day list, whereas DAILY takes one only as an optional restriction through
    // OptionalDays.
    P.ErrorIfNotSkipSymbol(u"ON");
    Set(JobDaysSlot, P.ParseDays());
  } else if (P.SkipSymbol(u"MONTHLY")) {
    Schedule->FTokenID = jsMonthly;
    P.ErrorIfNotSkipSymbol(u"ON");
    // Two forms lead to the month list. ON DAY 15 OF sets only the day-of-month slot; ON SECOND
    // followed by a day name and OF sets only the ordinal slot, with the weekday as a child of the
    // ordinal.
    if (P.SkipSymbol(u"DAY")) {
      Set(JobDayOfMonthSlot, P.ParseValue(DdlNoOptions));
    } else {
      static constexpr std::u16string_view Ordinals[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};
      TORVExprToken* Ordinal = P.GetNewExprToken(ttCONST, toNONE);
      Set(JobOrdinalSlot, Ordinal);
      Ordinal->SetDataType(dtInteger);
      for (int32_t I = 0; I < 5; ++I) {
        if (!P.CheckSymbol(Ordinals[I])) continue;
        // The position in Ordinals becomes a number counted from 1: SECOND is stored as 2 and
        // LAST, the fifth word, as 5. A reader therefore has to treat 5 as the last such day, not
        // as a fifth one.
        Ordinal->FTokenConstant = IntToString(I + 1);
        P.NextToken();
        break;
      }
      Ordinal->AddArgument(P.ParseDay());
    }
    P.ErrorIfNotSkipSymbol(u"OF");
    Set(JobMonthsSlot, P.ParseMonths());
  } else if (P.SkipSymbol(u"EVERY")) {
    // The interval comes before its unit, so it is stored first and the kind is set only when the
    // unit word is known.
    Set(JobIntervalSlot, P.ParseValue(DdlNoOptions));
    if (P.SkipSymbol(u"MINUTES")) {
      Schedule->FTokenID = jsEveryMinutes;
      OptionalDays();
    } else if (P.SkipSymbol(u"HOURS")) {
      Schedule->FTokenID = jsEveryHours;
      OptionalDays();
    } else if (P.SkipSymbol(u"DAYS")) {
      Schedule->FTokenID = jsEveryDays;
    } else if (P.SkipSymbol(u"WEEKS")) {
      Schedule->FTokenID = jsEveryWeeks;
      P.ErrorIfNotSkipSymbol(u"ON");
      Set(JobDaysSlot, P.ParseDays());
    } else {
      P.ExpectedExpression(u"DAYS, WEEKS");
    }
  } else if (P.SkipSymbol(u"HOURLY")) {
    Schedule->FTokenID = jsHourly;
    OptionalDays();
  } else if (P.SkipSymbol(u"AT")) {
    Schedule->FTokenID = jsAtServerStart;
    P.ErrorIfNotSkipSymbol(u"SERVER");
    P.ErrorIfNotSkipSymbol(u"START");
  } else {
    P.ExpectedExpression(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
  }
}

// The slots that functions and procedures share after the routine node.
void ParseRoutineTrailer(TORVExprParser& P, TORVExprToken* Token) {
  ParseOptionalValue(P, Token, u"DESCRIPTION");
  ParseOptionalValue(P, Token, u"VERSION");
  ParseOptionalValue(P, Token, u"ATTRIBUTES");
}

// name [(parameters)] [RETURNS type] {EXTERNAL NAME module | body}, with the
// stored text in the statement's FTokenConstant.
void ParseStoredRoutine(TORVExprParser& P, TORVExprToken* Token, TORVParseOptions Options, bool Function) {
  // The routine node carries parameters, return type, module and body, while the statement holds
  // that node, the stored text and the trailing clauses.
  TORVExprToken* Routine = Function ? P.ParseFunctionName() : P.ParseProcedureName();
  Token->AddArgument(Routine);
  Routine->SetNumArguments(RoutineSlotCount);
  // The mark is set after the name, so the stored source starts at the parameters. RoutineText
  // puts the word and the quoted name back in front, giving FUNCTION "Name" followed by
  // parameters, RETURNS and body.
  P.MarkLiteral();
  Routine->SetArgument(RoutineParamsSlot, P.ParseParams(TORVParseOptions{poAllowOutParameters}));
  if (Function) {
    P.ErrorIfNotSkipSymbol(u"RETURNS");
    Routine->SetArgument(RoutineReturnsSlot, P.ParseReturns(DdlNoOptions));
  }
  // Exactly one of the module and body slots is set, so a nil body marks a routine that is
  // implemented in an external module.
  if (P.SkipSymbol(u"EXTERNAL")) {
    P.ErrorIfNotSkipSymbol(u"NAME");
    Routine->SetArgument(RoutineModuleSlot, P.ParseModuleName());
  } else {
    Options.Include(Function ? poRequireReturn : poAllowCursorReturn);
    Routine->SetArgument(RoutineBodySlot, P.ParseRoutine(Options));
  }
  // Has to happen before ParseRoutineTrailer: the text would otherwise take in DESCRIPTION,
  // VERSION and ATTRIBUTES, which are kept in slots of their own.
  Token->FTokenConstant =
      RoutineText(Function ? u"FUNCTION" : u"PROCEDURE", Routine->FName, u" ", P.GetLiteralString());
  ParseRoutineTrailer(P, Token);
}

}  // namespace

// ---------------------------------------------------------------------------
// The dispatcher of definition bodies

void TORVExprParser::ParseDefinition(TORVExprToken* Statement, TORVParseOptions ParseOptions) {
  // Expects the caller to have set the operator and the object kind of Statement. Tables are the
  // only kind with separate bodies for creating and altering; each other kind uses one grammar
  // whatever the operator. The table extensions are shared by both table forms and come last.
  const bool Create = Statement->FTokenOperator == toCREATE;
  switch (Statement->FTokenID) {
    case dokDatabase: ParseDatabase(Statement); break;
    case dokUser: ParseUser(Statement); break;
    case dokRole: ParseRole(Statement); break;
    case dokStore: ParseStore(Statement); break;
    case dokJob: ParseJob(Statement, ParseOptions); break;
    case dokTrigger: ParseTrigger(Statement, ParseOptions); break;
    case dokFunction: ParseFunction(Statement, ParseOptions); break;
    case dokProcedure: ParseProcedure(Statement, ParseOptions); break;
    case dokView: ParseView(Statement, ParseOptions); break;
    case dokIndex: ParseIndex(Statement, ParseOptions); break;
    case dokTextIndex: ParseTextIndex(Statement, ParseOptions); break;
    case dokTable:
      if (Create) {
        ParseTableCreate(Statement, ParseOptions);
      } else {
        ParseTableAlter(Statement, ParseOptions);
      }
      ParseTableExtensions(Statement);
      break;
    // The dispatcher hands over only the kinds of its object words.
    default: throw std::logic_error("object kind without a definition grammar");
  }
}

// ---------------------------------------------------------------------------
// Configuration objects

void TORVExprParser::ParseDatabase(TORVExprToken* Token) {
  // A nil in the path slot is how IN MEMORY is recorded, so one of the two forms must be written;
  // leaving both out is an error.
  Token->AddArgument(ParseDatabaseName());
  if (SkipSymbol(u"PATH")) {
    Token->AddArgument(ParseValue(DdlNoOptions));
  } else {
    ErrorIfNotSkipSymbol(u"IN");
    ErrorIfNotSkipSymbol(u"MEMORY");
    Token->AddArgument(nullptr);
  }
  ParseFlag(*this, Token, u"ENCRYPTED", u"UNENCRYPTED", u"CATALOG");
  ParseOptionalValue(*this, Token, u"DESCRIPTION");
  ParseOptionalValue(*this, Token, u"ATTRIBUTES");
}

// The password is mandatory whatever the operator of the statement, because ParseDefinition sends
// each user definition through this one grammar.
void TORVExprParser::ParseUser(TORVExprToken* Token) {
  Token->AddArgument(ParseUserName());
  ParseRequiredValue(*this, Token, u"PASSWORD");
  ParseOptionalValue(*this, Token, u"DESCRIPTION");
  ParseOptionalValue(*this, Token, u"ATTRIBUTES");
}

void TORVExprParser::ParseRole(TORVExprToken* Token) {
  Token->AddArgument(ParseRoleName());
  ParseOptionalValue(*this, Token, u"DESCRIPTION");
  ParseOptionalValue(*this, Token, u"ATTRIBUTES");
}

void TORVExprParser::ParseStore(TORVExprToken* Token) {
  Token->AddArgument(ParseStoreName());
  ErrorIfNotSkipSymbol(u"AS");
  // Reserves all slots between the name and the description as nil. The branches then set theirs
  // by constant, and the two optional values at the end are appended at the right places for a
  // local and a remote store alike.
  Token->SetNumArguments(StoreDescriptionSlot);
  if (SkipSymbol(u"LOCAL")) {
    ErrorIfNotSkipSymbol(u"PATH");
    Token->SetArgument(StorePathSlot, ParseValue(DdlNoOptions));
  } else if (SkipSymbol(u"REMOTE")) {
    // The server is given either as ADDRESS or as HOST and the endpoint either as PORT or as
    // SERVICE. Each choice has its own slot, so exactly one of each pair is set for a remote
    // store.
    if (SkipSymbol(u"ADDRESS")) {
      Token->SetArgument(StoreAddressSlot, ParseValue(DdlNoOptions));
    } else if (SkipSymbol(u"HOST")) {
      Token->SetArgument(StoreHostSlot, ParseValue(DdlNoOptions));
    } else {
      ExpectedExpression(u"ADDRESS, HOST");
    }
    if (SkipSymbol(u"PORT")) {
      Token->SetArgument(StorePortSlot, ParseValue(DdlNoOptions));
    } else if (SkipSymbol(u"SERVICE")) {
      Token->SetArgument(StoreServiceSlot, ParseValue(DdlNoOptions));
    } else {
      ExpectedExpression(u"PORT, SERVICE");
    }
    ErrorIfNotSkipSymbol(u"USER");
    Token->SetArgument(StoreUserSlot, ParseUserName());
    ErrorIfNotSkipSymbol(u"PASSWORD");
    Token->SetArgument(StorePasswordSlot, ParseValue(DdlNoOptions));
    ErrorIfNotSkipSymbol(u"STORE");
    Token->SetArgument(StoreRemoteStoreSlot, ParseStoreName());
    if (SkipSymbol(u"SIGNATURE")) Token->SetArgument(StoreSignatureSlot, ParseValue(DdlNoOptions));
    // The encryption password can be written as ENCRYPTED WITH PASSWORD value or as a separate
    // ENCRYPTION PASSWORD value. Both fill the same slot, so the flag keeps the second form from
    // being read after the first and replacing a value already stored. ENCRYPTION PASSWORD is also
    // accepted without ENCRYPTED, which leaves the encrypted slot nil.
    bool PasswordGiven = false;
    if (SkipSymbol(u"ENCRYPTED")) {
      Token->SetArgument(StoreEncryptedSlot, NewMarker());
      if (SkipSymbol(u"WITH")) {
        ErrorIfNotSkipSymbol(u"PASSWORD");
        Token->SetArgument(StoreEncryptionPasswordSlot, ParseValue(DdlNoOptions));
        PasswordGiven = true;
      }
    }
    if (!PasswordGiven && SkipSymbol(u"ENCRYPTION")) {
      ErrorIfNotSkipSymbol(u"PASSWORD");
      Token->SetArgument(StoreEncryptionPasswordSlot, ParseValue(DdlNoOptions));
    }
    if (SkipSymbol(u"COMPRESSION")) Token->SetArgument(StoreCompressionSlot, ParseValue(DdlNoOptions));
    if (SkipSymbol(u"TIMEOUT")) Token->SetArgument(StoreTimeoutSlot, ParseValue(DdlNoOptions));
    if (SkipSymbol(u"PING")) Token->SetArgument(StorePingSlot, ParseValue(DdlNoOptions));
  } else {
    ExpectedExpression(u"LOCAL, REMOTE");
  }
  ParseOptionalValue(*this, Token, u"DESCRIPTION");
  ParseOptionalValue(*this, Token, u"ATTRIBUTES");
}

// ---------------------------------------------------------------------------
// Objects with a routine body

void TORVExprParser::ParseJob(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  TORVExprToken* Job = ParseJobName();
  Token->AddArgument(Job);
  Job->SetNumArguments(RoutineSlotCount);
  // A job takes no parameters, but it uses the same node layout as other routines, so the slot
  // gets an empty marker and not nil.
  Job->SetArgument(RoutineParamsSlot, NewMarker());
  ErrorIfNotSkipSymbol(u"RUN");
  ErrorIfNotSkipSymbol(u"AS");
  Token->AddArgument(ParseUserName());
  ParseRequiredValue(*this, Token, u"FROM");
  ParseRequiredValue(*this, Token, u"TO");
  ParseSchedule(*this, Token);
  ParseRequiredValue(*this, Token, u"BETWEEN");
  ParseRequiredValue(*this, Token, u"AND");
  ParseOptionalValue(*this, Token, u"CATEGORY");
  ParseOptions.Include(poAllowDatabaseUse);
  // The source text of the body lands in the constant of the statement first. Once the body is
  // attached, RoutineText wraps that same text with the word and the name, so the constant holds
  // only the bare body in between.
  TORVExprToken* Body =
      ParseWithText(*this, Token, [&] { return ParseRoutine(ParseOptions); });
  Job->SetArgument(RoutineBodySlot, Body);
  Token->FTokenConstant = RoutineText(u"JOB", Job->FName, CRLF, Token->FTokenConstant);
  ParseOptionalValue(*this, Token, u"DESCRIPTION");
  ParseOptionalValue(*this, Token, u"VERSION");
  ParseOptionalValue(*this, Token, u"ATTRIBUTES");
}

// The timing goes to the operator of the trigger node and the event to its FTokenID. ParseTrigger
// reads both straight afterwards to decide which clauses may follow, so this must run before them.
void TORVExprParser::ParseTriggerOperation(TORVExprToken* Trigger) {
  if (SkipSymbol(u"BEFORE")) {
    Trigger->FTokenOperator = toBEFORE;
  } else if (SkipSymbol(u"AFTER")) {
    Trigger->FTokenOperator = toAFTER;
  } else if (SkipSymbol(u"ERROR")) {
    Trigger->FTokenOperator = toERROR;
  } else if (SkipSymbol(u"INSTEAD")) {
    ErrorIfNotSkipSymbol(u"OF");
    Trigger->FTokenOperator = toINSTEADOF;
  } else {
    ExpectedExpression(u"BEFORE, AFTER, ERROR, INSTEAD OF");
  }
  if (SkipSymbol(u"ALL")) {
    Trigger->FTokenID = TriggerAllID;
  } else if (SkipSymbol(u"INSERT")) {
    Trigger->FTokenID = TriggerInsertID;
  } else if (SkipSymbol(u"UPDATE")) {
    Trigger->FTokenID = TriggerUpdateID;
  } else if (SkipSymbol(u"DELETE")) {
    Trigger->FTokenID = TriggerDeleteID;
  } else if (SkipSymbol(u"LOAD")) {
    ErrorIfNotSkipSymbol(u"UPDATE");
    Trigger->FTokenID = TriggerLoadUpdateID;
  } else {
    ExpectedExpression(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
  }
}

void TORVExprParser::ParseTrigger(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  TORVExprToken* Trigger = ParseTriggerName();
  Token->AddArgument(Trigger);
  Trigger->SetNumArguments(RoutineSlotCount);
  Trigger->SetArgument(RoutineParamsSlot, NewMarker());
  Trigger->SetArgument(RoutineRowVariablesSlot, NewRowVariables());
  ParseTriggerOperation(Trigger);
  // A column list makes sense only where an update can fire the trigger, so OF is accepted for
  // UPDATE and ALL, and not for LOAD UPDATE or any ERROR trigger. Where it is not allowed the word
  // is left unread and the check for ON rejects it.
  const bool ColumnsAllowed = Trigger->FTokenOperator != toERROR &&
                              (Trigger->FTokenID == TriggerUpdateID || Trigger->FTokenID == TriggerAllID);
  if (ColumnsAllowed && SkipSymbol(u"OF")) {
    TORVExprToken* Columns = NewMarker();
    Token->AddArgument(Columns);
    do {
      Columns->AddArgument(ParseColumnName());
    } while (SkipToken(u','));
  } else {
    Token->AddArgument(nullptr);
  }
  ErrorIfNotSkipSymbol(u"ON");
  Token->AddArgument(ParseTableName(OptionsWithout(ParseOptions, poAllowSchemaQualifier), TORVString()));
  ParseOptionalValue(*this, Token, u"AT");
  // Condition and body get separate copies because they differ for ERROR triggers: both may use
  // exception handling, but only the body may also retry.
  TORVParseOptions ConditionOptions = ParseOptions;
  TORVParseOptions BodyOptions = ParseOptions;
  if (Trigger->FTokenOperator == toERROR) {
    ConditionOptions.Include(poAllowExceptionHandling);
    BodyOptions.Include(poAllowExceptionHandling);
    BodyOptions.Include(poAllowRetry);
  }
  Token->AddArgument(ParseTriggerCondition(ConditionOptions));
  // The condition has been parsed by now and keeps its source text in its own node, so this mark
  // covers the body alone. A WHEN clause is therefore not part of the stored trigger text.
  TORVExprToken* Body = ParseWithText(*this, Token, [&] { return ParseRoutine(BodyOptions); });
  Trigger->SetArgument(RoutineBodySlot, Body);
  Token->FTokenConstant = RoutineText(u"TRIGGER", Trigger->FName, CRLF, Token->FTokenConstant);
  ParseOptionalValue(*this, Token, u"DESCRIPTION");
}

void TORVExprParser::ParseFunction(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  ParseStoredRoutine(*this, Token, ParseOptions, true);
}

void TORVExprParser::ParseProcedure(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  ParseStoredRoutine(*this, Token, ParseOptions, false);
}

// ---------------------------------------------------------------------------
// Views and indexes

void TORVExprParser::ParseView(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  Token->AddArgument(ParseViewName());
  ErrorIfNotSkipSymbol(u"AS");
  // The query is parsed with these two options off, whatever the caller allowed, so the text kept
  // for the view follows the same restrictions.
  ParseOptions.Exclude(poAllowParameters);
  ParseOptions.Exclude(poAllowDatabaseQualifier);
  Token->AddArgument(ParseWithText(*this, Token, [&] { return ParseQuery(ParseOptions); }));
  // The test comes first because OPTION must follow if, and only if, one of the two words was
  // present. WITH CHECK OPTION gives TRUE, WITHOUT CHECK OPTION gives FALSE, and no clause gives
  // nil.
  if (CheckSymbol(u"WITH") || CheckSymbol(u"WITHOUT")) {
    ParseFlag(*this, Token, u"WITH", u"WITHOUT", u"CHECK");
    ErrorIfNotSkipSymbol(u"OPTION");
  } else {
    Token->AddArgument(nullptr);
  }
  ParseOptionalValue(*this, Token, u"DESCRIPTION");
  ParseOptionalValue(*this, Token, u"VERSION");
  ParseOptionalValue(*this, Token, u"ATTRIBUTES");
}

namespace {

// name ON table ( column [COLLATE c] [direction], ... ): the slots up to
// the columns. A text index takes one column and no direction.
void ParseIndexHead(TORVExprParser& P, TORVExprToken* Token, TORVParseOptions Options, bool Text) {
  // Appends four arguments: name, table, column list and description. ParseIndex and
  // ParseTextIndex both rely on that count when they go on appending.
  Token->AddArgument(P.ParseIndexName());
  P.ErrorIfNotSkipSymbol(u"ON");
  Token->AddArgument(P.ParseTableName(OptionsWithout(Options, poAllowSchemaQualifier), TORVString()));
  TORVExprToken* Columns = P.NewMarker();
  Token->AddArgument(Columns);
  if (Text) {
    Options.Exclude(poAllowDirection);
  } else {
    Options.Include(poAllowDirection);
  }
  P.ErrorIfNotSkipToken(u'(');
  do {
    TORVExprToken* Column = P.ParseColumnName();
    Columns->AddArgument(Column);
    Column->AddArgument(nullptr);
    // The direction option set above decides whether ParseColumnOptions accepts a direction. For a
    // text index the loop test fails before it looks for a comma, so a second column is refused by
    // the check for the closing bracket.
    P.ParseColumnOptions(Column, Options);
  } while (!Text && P.SkipToken(u','));
  P.ErrorIfNotSkipToken(u')');
  ParseOptionalValue(P, Token, u"DESCRIPTION");
}

}  // namespace

void TORVExprParser::ParseIndex(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  ParseIndexHead(*this, Token, ParseOptions, false);
  // A plain index lacks the word length, filter column and word generator of a text index. Their
  // slots are padded with nil so that the extensions start at the same position for both kinds.
  Token->SetNumArguments(IndexExtensionsSlot);
  ParseIndexExtensions(Token);
}

// The three clauses between the head and the extensions are optional but must come in this order.
// Each absent one leaves a nil, which takes the place of the padding in ParseIndex.
void TORVExprParser::ParseTextIndex(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  ParseIndexHead(*this, Token, ParseOptions, true);
  if (SkipSymbol(u"INDEXED")) {
    ErrorIfNotSkipSymbol(u"WORD");
    ErrorIfNotSkipSymbol(u"LENGTH");
    Token->AddArgument(ParseValue(DdlNoOptions));
  } else {
    Token->AddArgument(nullptr);
  }
  if (SkipSymbol(u"FILTER")) {
    ErrorIfNotSkipSymbol(u"TYPE");
    ErrorIfNotSkipSymbol(u"COLUMN");
    Token->AddArgument(ParseColumnName());
  } else {
    Token->AddArgument(nullptr);
  }
  if (SkipSymbol(u"WORD")) {
    ErrorIfNotSkipSymbol(u"GENERATOR");
    Token->AddArgument(ParseWordGeneratorName());
  } else {
    Token->AddArgument(nullptr);
  }
  ParseIndexExtensions(Token);
}

// ---------------------------------------------------------------------------
// Tables

void TORVExprParser::ParseTableCreate(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  // The two nils keep places for the FROM and AS clauses, which are set later by slot; the item
  // list comes third and is always a marker, empty when the statement has no column list.
  // ParseTableAlter starts with the same layout, so the extensions that follow line up for both.
  Token->AddArgument(nullptr);
  Token->AddArgument(nullptr);
  TORVExprToken* Items = NewMarker();
  Token->AddArgument(Items);
  if (SkipSymbol(u"AS")) {
    ParseTableAs(Token, ParseOptions);
    return;
  }
  if (SkipSymbol(u"FROM")) {
    TORVExprToken* From = NewMarker();
    Token->SetArgument(TableFromSlot, From);
    if (SkipSymbol(u"PUBLISHED")) {
      ErrorIfNotSkipSymbol(u"UPDATES");
      // Both FROM forms share one layout of slots, created as nil. PUBLISHED UPDATES without
      // TABLES leaves the table slot nil, while UPDATES name IN STORE store fills the other two.
      From->SetNumArguments(TableFromStoreSlot + 1);
      if (SkipSymbol(u"TABLES")) {
        TORVExprToken* Tables = NewMarker();
        From->SetArgument(TableFromTablesSlot, Tables);
        do {
          Tables->AddArgument(ParseTableName(DdlNoOptions, TORVString()));
        } while (SkipToken(u','));
      }
    } else if (SkipSymbol(u"UPDATES")) {
      From->SetNumArguments(TableFromStoreSlot + 1);
      From->SetArgument(TableFromUpdatesSlot, ParseUpdatesName());
      ErrorIfNotSkipSymbol(u"IN");
      ErrorIfNotSkipSymbol(u"STORE");
      From->SetArgument(TableFromStoreSlot, ParseStoreName());
    }
    return;
  }
  ErrorIfNotSkipToken(u'(');
  // A first column without a data type makes the list one of names for the
  // columns of the AS query that must follow.
  bool NamesOnly = false;
  do {
    TORVExprToken* Item = GetNewExprToken(ttCLAUSE, toADD);
    Items->AddArgument(Item);
    // Once the list is known to hold only names, constraints and LIKE are no longer looked for,
    // and each further entry is read as a column name.
    if (!NamesOnly && CheckAnyDdlWord(*this, ConstraintWords)) {
      Item->AddArgument(ParseTableConstraint(*this, ParseOptions));
    } else if (!NamesOnly && SkipSymbol(u"LIKE")) {
      Item->AddArgument(ParseLikeTable(*this, ParseOptions));
    } else {
      TORVExprToken* Column = ParseColumnName();
      Item->AddArgument(Column);
      // Only the first item can decide this. In (a, b) the comma after a makes both plain names
      // and AS must follow the bracket; in (a INTEGER, b) the first column has a type, so b is
      // parsed as a full definition and fails for lack of one.
      if (Items->GetNumArguments() == 1 && (CheckToken(u',') || CheckToken(u')'))) NamesOnly = true;
      if (!NamesOnly) ParseColumnDefinition(*this, Column, ParseOptions, CreateColumnEndWords);
    }
  } while (SkipToken(u','));
  ErrorIfNotSkipToken(u')');
  if (NamesOnly) {
    ErrorIfNotSkipSymbol(u"AS");
    ParseTableAs(Token, ParseOptions);
  }
}

void TORVExprParser::ParseTableAs(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  TORVExprToken* As = NewMarker();
  Token->SetArgument(TableAsSlot, As);
  // An opening bracket here encloses the whole query, so it must be closed before WITH; the query
  // node remembers it in FParentheses.
  const bool Parentheses = SkipToken(u'(');
  TORVParseOptions QueryOptions = OptionsWithout(ParseOptions, poAllowInto);
  QueryOptions.Include(poNoOrderBy);
  QueryOptions.Include(poNoRange);
  TORVExprToken* Query = ParseQuery(QueryOptions);
  As->AddArgument(Query);
  if (Parentheses) {
    Query->FParentheses = true;
    ErrorIfNotSkipToken(u')');
  }
  // WITH DATA or WITH NO DATA is mandatory. The second argument is a marker when the rows are to
  // be copied and nil when only the structure is wanted.
  ErrorIfNotSkipSymbol(u"WITH");
  if (SkipSymbol(u"NO")) {
    ErrorIfNotSkipSymbol(u"DATA");
    As->AddArgument(nullptr);
  } else {
    ErrorIfNotSkipSymbol(u"DATA");
    As->AddArgument(NewMarker());
  }
}

void TORVExprParser::ParseTableAlter(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  Token->AddArgument(nullptr);
  Token->AddArgument(nullptr);
  TORVExprToken* Items = NewMarker();
  Token->AddArgument(Items);
  static constexpr std::u16string_view ItemWords[] = {u"ADD", u"ALTER", u"RENAME", u"DROP"};
  static constexpr TORVTokenOperator ItemOperators[] = {toADD, toALTER, toRENAME, toDROP};
  // Items are optional: a statement that only changes extensions, such as a new DESCRIPTION,
  // leaves the list empty and goes on to ParseTableExtensions.
  if (!CheckAnyDdlWord(*this, ItemWords)) return;
  do {
    TORVTokenOperator Operator = toNONE;
    // The two arrays run in parallel, so a word and its operator must stay at the same index. Each
    // item needs its own word: ADD a INTEGER, DROP b is accepted, but ADD a INTEGER, b INTEGER
    // stops here at b.
    for (int32_t I = 0; I < 4 && Operator == toNONE; ++I)
      if (CheckSymbol(ItemWords[I])) Operator = ItemOperators[I];
    if (Operator == toNONE) ExpectedExpression(u"ADD, ALTER, RENAME, DROP");
    TORVExprToken* Item = GetNewExprToken(ttCLAUSE, Operator);
    // The operator sits on the clause node and the column or constraint below it, so that the
    // operator of a column stays free for the kind of change made by ALTER.
    Items->AddArgument(Item);
    NextToken();
    if (CheckAnyDdlWord(*this, ConstraintWords)) {
      Item->AddArgument(ParseAlterConstraint(*this, Operator, ParseOptions));
    } else {
      Item->AddArgument(ParseAlterColumn(*this, Operator, ParseOptions));
    }
  } while (SkipToken(u','));
}

// Apart from the MAX limits, the clauses are accepted only in this order, and each appends its
// value or a nil. In ALTER TABLE the last column item takes a DESCRIPTION before this routine sees
// it, so the table's own has to come after that.
void TORVExprParser::ParseTableExtensions(TORVExprToken* Token) {
  ParseOptionalValue(*this, Token, u"DESCRIPTION");
  ParseOptionalValue(*this, Token, u"VERSION");
  ParseFlag(*this, Token, u"READONLY", u"READWRITE", u"");
  ParseFlag(*this, Token, u"ENCRYPTED", u"UNENCRYPTED", u"");
  if (SkipSymbol(u"INDEX")) {
    ErrorIfNotSkipSymbol(u"PAGE");
    ParseRequiredValue(*this, Token, u"SIZE");
  } else {
    Token->AddArgument(nullptr);
  }
  if (SkipSymbol(u"BLOB")) {
    ErrorIfNotSkipSymbol(u"BLOCK");
    ParseRequiredValue(*this, Token, u"SIZE");
  } else {
    Token->AddArgument(nullptr);
  }
  // Two slots come from this clause, block size and then compression. Both can be given by
  // repeating the word, as in PUBLISH BLOCK SIZE 1024 PUBLISH COMPRESSION 6; with compression
  // alone the first slot is nil.
  if (SkipSymbol(u"PUBLISH")) {
    if (SkipSymbol(u"BLOCK")) {
      ParseRequiredValue(*this, Token, u"SIZE");
      if (SkipSymbol(u"PUBLISH")) {
        ParseRequiredValue(*this, Token, u"COMPRESSION");
      } else {
        Token->AddArgument(nullptr);
      }
    } else if (SkipSymbol(u"COMPRESSION")) {
      Token->AddArgument(nullptr);
      Token->AddArgument(ParseValue(DdlNoOptions));
    } else {
      ExpectedExpression(u"BLOCK, COMPRESSION");
    }
  } else {
    Token->AddArgument(nullptr);
    Token->AddArgument(nullptr);
  }
  // The four buffer limits may come in any order, each once.
  static constexpr std::u16string_view Buffers[] = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};
  // Reserves the four limit slots as nil and leaves the count at the attributes slot, where the
  // next append has to go. The index arithmetic below needs these slots to be adjacent and in the
  // order of Buffers: MAX BLOB BUFFER SIZE sets the third, at TableMaxRowBufferSlot + 2.
  Token->SetNumArguments(TableAttributesSlot);
  auto AnyEmpty = [&] {
    for (int32_t I = 0; I < 4; ++I)
      if (Token->GetArgument(TableMaxRowBufferSlot + I) == nullptr) return true;
    return false;
  };
  while (AnyEmpty() && SkipSymbol(u"MAX")) {
    int32_t Found = -1;
    TORVString Expected;
    for (int32_t I = 0; I < 4; ++I) {
      // A limit already set is neither matched nor listed as expected, so writing one twice raises
      // an error that names only the limits still open.
      if (Token->GetArgument(TableMaxRowBufferSlot + I) != nullptr) continue;
      TORVExprTokenizer::AddExpected(Expected, Buffers[I]);
      if (Found < 0 && CheckSymbol(Buffers[I])) Found = I;
    }
    if (Found < 0) ExpectedExpression(Expected);
    NextToken();
    ErrorIfNotSkipSymbol(u"BUFFER");
    ErrorIfNotSkipSymbol(u"SIZE");
    Token->SetArgument(TableMaxRowBufferSlot + Found, ParseValue(DdlNoOptions));
  }
  ParseOptionalValue(*this, Token, u"ATTRIBUTES");
  if (SkipSymbol(u"NO")) {
    ErrorIfNotSkipSymbol(u"BACKUP");
    ErrorIfNotSkipSymbol(u"FILES");
    // This slot is either a TRUE flag or nil; the grammar has no word that would store FALSE.
    Token->AddArgument(NewFlag(*this, true));
  } else {
    Token->AddArgument(nullptr);
  }
}

// ---------------------------------------------------------------------------
// Column clauses

TORVExprToken* TORVExprParser::ParseColumnCompress() {
  if (!CheckSymbol(u"COMPRESSION")) return nullptr;
  TORVPartialTree Clause(NewMarker());
  NextToken();
  Clause->AddArgument(ParseValue(DdlNoOptions));
  return Clause.Release();
}

TORVExprToken* TORVExprParser::ParseColumnDefault(bool RequireKeyword) {
  if (RequireKeyword && !SkipSymbol(u"DEFAULT")) return nullptr;
  TORVPartialTree Clause(GetNewExprToken(ttCLAUSE, toDEFAULT));
  // The clause keeps both forms of the default: the parsed expression as its argument and the
  // source text as its constant.
  TORVExprToken* Value = ParseWithText(*this, Clause.Get(), [&] { return ParsePlusMinus(DdlNoOptions); });
  Clause->AddArgument(Value);
  // A byte string whose text was cut from its quote gets its prefix back;
  // one cut from the X keeps it, so that the text parses again.
  if (Value->FDataType == dtBytes && !Clause->FTokenConstant.empty() && Clause->FTokenConstant.front() == u'\'')
    Clause->FTokenConstant = u"X" + Clause->FTokenConstant;
  return Clause.Release();
}

TORVExprToken* TORVExprParser::ParseColumnGenerate() {
  ErrorIfNotSkipSymbol(u"GENERATED");
  bool Always = false;
  if (SkipSymbol(u"ALWAYS")) {
    Always = true;
  } else if (SkipSymbol(u"BY")) {
    ErrorIfNotSkipSymbol(u"DEFAULT");
  } else {
    ExpectedExpression(u"ALWAYS, BY");
  }
  ErrorIfNotSkipSymbol(u"AS");
  // BY DEFAULT is valid only for an identity, so IDENTITY is then demanded. After ALWAYS the word
  // is optional, and anything else is read as the expression of a generated column.
  if (!Always || CheckSymbol(u"IDENTITY")) {
    ErrorIfNotSkipSymbol(u"IDENTITY");
    TORVPartialTree Clause(GetNewExprToken(ttCLAUSE, Always ? toIDENTITY : toDEFAULTIDENTITY));
    // Both slots exist even when the brackets are left out, and nil then means that no start or
    // increment was given. An increment can be written only after a start, as in (START WITH 10,
    // INCREMENT BY 5).
    Clause->SetNumArguments(IdentityIncrementSlot + 1);
    if (SkipToken(u'(')) {
      ErrorIfNotSkipSymbol(u"START");
      ErrorIfNotSkipSymbol(u"WITH");
      Clause->SetArgument(IdentityStartSlot, ParseValue(DdlNoOptions));
      if (SkipToken(u',')) {
        ErrorIfNotSkipSymbol(u"INCREMENT");
        ErrorIfNotSkipSymbol(u"BY");
        Clause->SetArgument(IdentityIncrementSlot, ParseValue(DdlNoOptions));
      }
      ErrorIfNotSkipToken(u')');
    }
    return Clause.Release();
  }
  TORVPartialTree Clause(GetNewExprToken(ttCLAUSE, toGENERATED));
  // The expression is not bracketed by this grammar and a NOT NULL clause of the column may come
  // straight after it, which is why poCheckForNotNull is passed. ParseColumnCompute does the same.
  Clause->AddArgument(ParseWithText(*this, Clause.Get(), [&] { return ParseOr(TORVParseOptions{poCheckForNotNull}); }));
  return Clause.Release();
}

TORVExprToken* TORVExprParser::ParseColumnCompute() {
  ErrorIfNotSkipSymbol(u"COMPUTED");
  ErrorIfNotSkipSymbol(u"ALWAYS");
  ErrorIfNotSkipSymbol(u"AS");
  TORVPartialTree Clause(GetNewExprToken(ttCLAUSE, toCOMPUTED));
  // Differs from a generated column in its operator and in the added poNoUDFs option; the text and
  // the expression are stored in the same way.
  Clause->AddArgument(
      ParseWithText(*this, Clause.Get(), [&] { return ParseOr(TORVParseOptions{poCheckForNotNull, poNoUDFs}); }));
  return Clause.Release();
}

namespace {

// ERROR CODE value MESSAGE value into the two slots of Clause.
void ParseErrorCodeMessage(TORVExprParser& P, TORVExprToken* Clause) {
  // The word ERROR has already been consumed by the caller, and Clause must already have its two
  // slots. Code and message are both required, in that order.
  P.ErrorIfNotSkipSymbol(u"CODE");
  Clause->SetArgument(ErrorCodeSlot, P.ParseValue(DdlNoOptions));
  P.ErrorIfNotSkipSymbol(u"MESSAGE");
  Clause->SetArgument(ErrorMessageSlot, P.ParseValue(DdlNoOptions));
}

}  // namespace

TORVExprToken* TORVExprParser::ParseColumnRequired() {
  if (!CheckSymbol(u"NOT")) return nullptr;
  TORVPartialTree Clause(NewMarker());
  // A returned clause means that NOT NULL was written, and nil that it was not. The two slots stay
  // nil when no ERROR follows, so the presence of the node and not its contents carries the rule.
  Clause->SetNumArguments(ErrorMessageSlot + 1);
  NextToken();
  ErrorIfNotSkipSymbol(u"NULL");
  if (SkipSymbol(u"ERROR")) ParseErrorCodeMessage(*this, Clause.Get());
  return Clause.Release();
}

TORVExprToken* TORVExprParser::ParseColumnDescription() {
  return SkipSymbol(u"DESCRIPTION") ? ParseValue(DdlNoOptions) : nullptr;
}

TORVExprToken* TORVExprParser::ParseConstraintError() {
  if (!CheckSymbol(u"ERROR")) return nullptr;
  TORVPartialTree Clause(NewMarker());
  Clause->SetNumArguments(ErrorMessageSlot + 1);
  NextToken();
  ParseErrorCodeMessage(*this, Clause.Get());
  return Clause.Release();
}

TORVExprToken* TORVExprParser::ParseConstraintDescription() { return ParseColumnDescription(); }

// ---------------------------------------------------------------------------
// Constraints

TORVExprToken* TORVExprParser::ParseConstraint(TORVParseOptions ParseOptions) {
  // A constraint without a name gets a fresh node of type ttCONSTRAINT, so the options are filled
  // in the same way for named and unnamed ones.
  TORVPartialTree Constraint(SkipSymbol(u"CONSTRAINT") ? ParseConstraintName()
                                                       : GetNewExprToken(ttCONSTRAINT, toNONE));
  ParseConstraintOptions(Constraint.Get(), ParseOptions);
  return Constraint.Release();
}

void TORVExprParser::ParseConstraintOptions(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  // Counts from the arguments Token already has, so the padding is relative. Each kind must end
  // with the same number of option slots, because the callers append the error clause and the
  // description straight after them.
  const int32_t First = Token->GetNumArguments();
  auto Fill = [&] {
    while (Token->GetNumArguments() < First + ConstraintOptionSlotCount) Token->AddArgument(nullptr);
  };
  if (SkipSymbol(u"PRIMARY")) {
    ErrorIfNotSkipSymbol(u"KEY");
    Token->FTokenOperator = toPRIMARYKEY;
    Token->AddArgument(ParseColumnNames(ParseOptions));
    Fill();
    return;
  }
  if (SkipSymbol(u"UNIQUE")) {
    Token->FTokenOperator = toUNIQUE;
    Token->AddArgument(ParseColumnNames(ParseOptions));
    Fill();
    return;
  }
  if (SkipSymbol(u"CHECK")) {
    Token->FTokenOperator = toCHECK;
    // The condition takes the first option slot and its source text becomes the constant of the
    // constraint itself, not of a separate clause node.
    Token->AddArgument(ParseWithText(*this, Token, [&] { return ParseOr(DdlNoOptions); }));
    Fill();
    return;
  }
  if (SkipSymbol(u"FOREIGN")) {
    ErrorIfNotSkipSymbol(u"KEY");
    Token->AddArgument(ParseColumnNames(ParseOptions));
    // Only checks the word without consuming it. Both ways into a foreign key thus arrive with
    // REFERENCES as the current token, and the single NextToken below passes it.
    ErrorIfNotSymbol(u"REFERENCES");
  } else if (CheckSymbol(u"REFERENCES") && !ParseOptions.Contains(poColumnsRequired)) {
    Token->AddArgument(nullptr);
  } else {
    ExpectedExpression(u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
  }
  Token->FTokenOperator = toFOREIGNKEY;
  NextToken();
  Token->AddArgument(ParseTableName(OptionsWithout(ParseOptions, poAllowSchemaQualifier), TORVString()));
  // The referenced columns belong to the other table, so the ban on column names inside a column
  // definition must not carry over. A foreign key written in a column therefore still names its
  // target columns.
  TORVParseOptions Target = OptionsWithout(ParseOptions, poColumnsNotAllowed);
  Target.Include(poColumnsRequired);
  Token->AddArgument(ParseColumnNames(Target));
  // A foreign key does not call Fill because it appends five arguments itself: its own columns or
  // nil, the table, the referenced columns, and the update and delete rules.
  ParseReferenceRules(Token);
}

void TORVExprParser::ParseReferenceRules(TORVExprToken* Token) {
  // Appends two arguments in each case, the update rule first and the delete rule second. When
  // both are written, ON UPDATE has to come before ON DELETE.
  if (!SkipSymbol(u"ON")) {
    Token->AddArgument(nullptr);
    Token->AddArgument(nullptr);
    return;
  }
  if (SkipSymbol(u"UPDATE")) {
    Token->AddArgument(ParseReferenceRule());
    if (SkipSymbol(u"ON")) {
      ErrorIfNotSkipSymbol(u"DELETE");
      Token->AddArgument(ParseReferenceRule());
    } else {
      Token->AddArgument(nullptr);
    }
  } else if (SkipSymbol(u"DELETE")) {
    Token->AddArgument(nullptr);
    Token->AddArgument(ParseReferenceRule());
  } else {
    ExpectedExpression(u"UPDATE, DELETE");
  }
}

TORVExprToken* TORVExprParser::ParseReferenceRule() {
  TORVTokenOperator Rule = toNONE;
  if (CheckSymbol(u"CASCADE")) {
    Rule = toCASCADE;
  } else if (CheckSymbol(u"RESTRICT")) {
    Rule = toRESTRICT;
  } else if (CheckSymbol(u"SET")) {
    // Moves on to NULL or DEFAULT but leaves that word current, so that the shared NextToken at
    // the end consumes the last word of this rule as it does for CASCADE and RESTRICT.
    NextToken();
    if (CheckSymbol(u"NULL")) {
      Rule = toSETNULL;
    } else if (CheckSymbol(u"DEFAULT")) {
      Rule = toSETDEFAULT;
    } else {
      ExpectedExpression(u"NULL, DEFAULT");
    }
  } else if (SkipSymbol(u"NO")) {
    ErrorIfNotSkipSymbol(u"ACTION");
    // NO ACTION is stored as nil, the same as an omitted rule. Both words are already consumed, so
    // this must return before the NextToken below.
    return nullptr;
  } else {
    ExpectedExpression(u"CASCADE, SET, RESTRICT, NO");
  }
  TORVPartialTree Clause(GetNewExprToken(ttCLAUSE, Rule));
  NextToken();
  return Clause.Release();
}

// The marker keeps the source text of the condition beside its parsed form; nil means that the
// trigger has no WHEN clause.
TORVExprToken* TORVExprParser::ParseTriggerCondition(TORVParseOptions ParseOptions) {
  if (!SkipSymbol(u"WHEN")) return nullptr;
  TORVPartialTree Clause(NewMarker());
  Clause->AddArgument(ParseWithText(*this, Clause.Get(), [&] { return ParseOr(ParseOptions); }));
  return Clause.Release();
}

// ---------------------------------------------------------------------------
// Job schedules

TORVExprToken* TORVExprParser::ParseDays() {
  // Returns a list with one slot per entry of JobDayNames, unlike ParseDay, which reads a single
  // day and returns its number.
  return ParseDdlNameList(*this, JobDayNames, u"duplicate day specified", u"at least one day must be specified");
}

TORVExprToken* TORVExprParser::ParseMonths() {
  return ParseDdlNameList(*this, JobMonthNames, u"duplicate month specified", u"at least one month must be specified");
}

TORVExprToken* TORVExprParser::ParseDay() {
  for (int32_t I = 0; I < JobDaysCount; ++I) {
    if (!CheckSymbol(JobDayNames[I])) continue;
    TORVPartialTree Day(GetNewExprToken(ttCONST, toNONE));
    Day->SetDataType(dtInteger);
    // Days are counted from 1 in the order of JobDayNames, so the first name there gives 1. The
    // lists from ParseDays use positions from 0 for the same names, which matters when the two are
    // compared.
    Day->FTokenConstant = IntToString(I + 1);
    NextToken();
    return Day.Release();
  }
  InvalidExpr(u"a day must be specified");
}

}  // namespace orv
