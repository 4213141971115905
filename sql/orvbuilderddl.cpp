// The text of CREATE and ALTER statements, written from their trees in the
// order the grammar reads the clauses, so that the text parses back to the
// same tree. Every name is written in double quotes: none then reads as a
// keyword of the clause that follows it.
#include <cstdint>
#include <string_view>

#include "sql/orvbuilder.h"
#include "sql/orvroutineslots.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenslots.h"

namespace orv {

namespace {

// Gives the kind words that follow CREATE or ALTER. An ID without a case gives empty text.
// TEMPORARY comes from the table token in the name slot, not from the statement token, so a nil
// name slot gives plain TABLE.
std::u16string_view ObjectWords(const TORVExprToken* Token) {
  switch (Token->FTokenID) {
    case dokDatabase: return u"DATABASE";
    case dokFunction: return u"FUNCTION";
    case dokIndex: return u"INDEX";
    case dokJob: return u"JOB";
    case dokStore: return u"STORE";
    case dokMigrator: return u"MIGRATOR";
    case dokProcedure: return u"PROCEDURE";
    case dokRole: return u"ROLE";
    case dokTable: {
      const TORVExprToken* Table = TokenSlot(Token, ObjectNameSlot);
      return Table != nullptr && Table->FTokenID == TemporaryTableID ? u"TEMPORARY TABLE" : u"TABLE";
    }
    case dokTextFilter: return u"TEXT FILTER";
    case dokTextIndex: return u"TEXT INDEX";
    case dokTrigger: return u"TRIGGER";
    case dokUser: return u"USER";
    case dokView: return u"VIEW";
    case dokWordGenerator: return u"WORD GENERATOR";
    case dokModule: return u"MODULE";
    default: return u"";
  }
}

// The flag must not be nil. The comparison is exact, so constant text other than upper-case TRUE
// counts as false.
bool IsTrueFlag(const TORVExprToken* Flag) { return Flag->FTokenConstant == u"TRUE"; }

// An operator without a case of its own falls to NO ACTION, so the text after ON UPDATE or ON
// DELETE is never empty.
std::u16string_view RuleWords(TORVTokenOperator Rule) {
  switch (Rule) {
    case toCASCADE: return u"CASCADE";
    case toSETNULL: return u"SET NULL";
    case toSETDEFAULT: return u"SET DEFAULT";
    case toRESTRICT: return u"RESTRICT";
    default: return u"NO ACTION";
  }
}

// INSTEAD OF is the fallback, so a new timing operator needs its own case here or it is written as
// INSTEAD OF.
std::u16string_view TriggerTimingWords(TORVTokenOperator Timing) {
  switch (Timing) {
    case toBEFORE: return u"BEFORE";
    case toAFTER: return u"AFTER";
    case toERROR: return u"ERROR";
    default: return u"INSTEAD OF";
  }
}

// LOAD UPDATE is the fallback for IDs without a case. A new trigger operation added elsewhere
// would come out as LOAD UPDATE until it gets a case here.
std::u16string_view TriggerOperationWords(int32_t ID) {
  switch (ID) {
    case TriggerInsertID: return u"INSERT";
    case TriggerUpdateID: return u"UPDATE";
    case TriggerDeleteID: return u"DELETE";
    case TriggerAllID: return u"ALL";
    default: return u"LOAD UPDATE";
  }
}

// The ordinal is kept as one digit of text: "3" gives index 2 and so THIRD, and "5" gives LAST.
// Empty text, "0", "6" or "10" gives an empty word, which BuildSchedule leaves out together with
// its blank.
std::u16string_view OrdinalWord(const TORVString& Ordinal) {
  static constexpr std::u16string_view Words[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};
  if (Ordinal.size() != 1 || Ordinal[0] < u'1' || Ordinal[0] > u'5') return u"";
  return Words[Ordinal[0] - u'1'];
}

// The day is one digit from 1 to 7, and "1" picks the first entry of JobDayNames. The range test
// comes before the lookup because the digit is used directly as the index. The token itself must
// not be nil.
std::u16string_view DayName(const TORVExprToken* Day) {
  const TORVString& Number = Day->FTokenConstant;
  if (Number.size() != 1 || Number[0] < u'1' || Number[0] > u'7') return u"";
  return JobDayNames[Number[0] - u'1'];
}

}  // namespace

// Most optional clauses go through here, so callers hand over the result of TokenSlot without
// testing it: nil leaves out the word as well as the value. The blank is written in front, so
// callers must not leave one behind the previous clause.
void TORVExprBuilder::BuildOptionalValue(std::u16string_view Word, const TORVExprToken* Value) {
  if (Value == nullptr) return;
  Write(u" ");
  Write(Word);
  Write(u" ");
  BuildValue(Value);
}

// A flag has three states: a nil slot writes nothing, and TRUE and FALSE each select their own
// words. Passing empty words for one state leaves that state out, blank included, which suits
// options that only have a positive spelling.
void TORVExprBuilder::BuildFlag(const TORVExprToken* Flag, std::u16string_view TrueWords,
                                std::u16string_view FalseWords) {
  if (Flag == nullptr) return;
  const std::u16string_view Words = IsTrueFlag(Flag) ? TrueWords : FalseWords;
  if (Words.empty()) return;
  Write(u" ");
  Write(Words);
}

// The set slots of a day or month list, by their names.
void TORVExprBuilder::BuildNameList(const TORVExprToken* Clause) {
  // The separator depends on the first name written, not on the index, because unset slots are
  // skipped. With only slots 2 and 4 set, the text is a blank, the first name, a comma and the
  // second name, with no stray comma in front.
  bool First = true;
  for (int32_t I = 0; Clause != nullptr && I < Clause->GetNumArguments(); ++I) {
    const TORVExprToken* Name = Clause->GetArgument(I);
    if (Name == nullptr) continue;
    Write(First ? u" " : u", ");
    Write(Name->FTokenConstant);
    First = false;
  }
}

// Writes CREATE or ALTER, then the kind, the name and the clauses of that kind. Anything other
// than a CREATE or ALTER statement returns before the first Write, so the accumulated text is
// untouched.
void TORVExprBuilder::BuildDefinition(const TORVExprToken* Token) {
  if (Token == nullptr || Token->FTokenType != ttDYNSTATEMENT) return;
  if (Token->FTokenOperator != toCREATE && Token->FTokenOperator != toALTER) return;
  Write(Token->FTokenOperator == toCREATE ? u"CREATE " : u"ALTER ");
  // Functions and procedures write their own word with the routine.
  if (Token->FTokenID == dokFunction || Token->FTokenID == dokProcedure) {
    // The name slot of a function or procedure holds the whole routine node, which BuildRoutine
    // writes with its name, parameters and body. Only the stored attributes that follow the body
    // come from the statement token.
    BuildRoutine(TokenSlot(Token, ObjectNameSlot));
    BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, StoredRoutineDescriptionSlot));
    BuildOptionalValue(u"VERSION", TokenSlot(Token, StoredRoutineVersionSlot));
    BuildOptionalValue(u"ATTRIBUTES", TokenSlot(Token, StoredRoutineAttributesSlot));
    return;
  }
  Write(ObjectWords(Token));
  Write(u" ");
  // Tables and indexes return from this switch because they write their names themselves, a
  // table's as a qualified name. Reaching the general name line below would write the name twice.
  switch (Token->FTokenID) {
    case dokTable:
      BuildTableDef(Token);
      return;
    case dokIndex:
    case dokTextIndex:
      BuildIndexDef(Token);
      return;
    default:
      break;
  }
  // The remaining kinds have a plain name with no qualifier. For jobs and triggers this slot holds
  // the routine node, whose FName is the object's name; their own methods read the same node again
  // for the body.
  if (const TORVExprToken* Name = TokenSlot(Token, ObjectNameSlot)) Write(QuotedName(Name->FName));
  switch (Token->FTokenID) {
    case dokDatabase:
      BuildDatabaseDef(Token);
      break;
    case dokUser:
      BuildOptionalValue(u"PASSWORD", TokenSlot(Token, UserPasswordSlot));
      BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, UserDescriptionSlot));
      BuildOptionalValue(u"ATTRIBUTES", TokenSlot(Token, UserAttributesSlot));
      break;
    case dokRole:
      BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, RoleDescriptionSlot));
      BuildOptionalValue(u"ATTRIBUTES", TokenSlot(Token, RoleAttributesSlot));
      break;
    case dokStore:
      BuildStoreDef(Token);
      break;
    case dokJob:
      BuildJobDef(Token);
      break;
    case dokTrigger:
      BuildTriggerDef(Token);
      break;
    case dokView:
      BuildViewDef(Token);
      break;
    default:
      BuildModuleBacked(Token);
      break;
  }
}

// MODULE, TEXT FILTER, WORD GENERATOR and MIGRATOR: the slots an ALTER
// cannot change are nil there and so not written.
void TORVExprBuilder::BuildModuleBacked(const TORVExprToken* Token) {
  // A module is named by an identifier, not by a value, so it is written with QuotedName instead
  // of going through BuildOptionalValue. A nil slot drops the whole clause.
  auto Module = [this](const TORVExprToken* Name) {
    if (Name != nullptr) Write(u" MODULE " + QuotedName(Name->FName));
  };
  switch (Token->FTokenID) {
    case dokModule:
      BuildOptionalValue(u"PATH", TokenSlot(Token, ModulePathSlot));
      BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, ModuleDescriptionSlot));
      break;
    case dokTextFilter:
      BuildOptionalValue(u"TYPE", TokenSlot(Token, TextFilterTypeSlot));
      Module(TokenSlot(Token, TextFilterModuleSlot));
      BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, TextFilterDescriptionSlot));
      break;
    default:
      Module(TokenSlot(Token, ModuleObjectModuleSlot));
      BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, ModuleDescriptionSlot));
      break;
  }
}

void TORVExprBuilder::BuildDatabaseDef(const TORVExprToken* Token) {
  // There is no separate marker for an in-memory database: the lack of a path is what selects IN
  // MEMORY. One of the two forms is therefore written every time.
  if (const TORVExprToken* Path = TokenSlot(Token, DatabasePathSlot)) {
    BuildOptionalValue(u"PATH", Path);
  } else {
    Write(u" IN MEMORY");
  }
  // With the slot unset neither spelling is written, so a statement that said nothing about
  // catalog encryption does not gain a clause.
  BuildFlag(TokenSlot(Token, DatabaseEncryptedSlot), u"ENCRYPTED CATALOG", u"UNENCRYPTED CATALOG");
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, DatabaseDescriptionSlot));
  BuildOptionalValue(u"ATTRIBUTES", TokenSlot(Token, DatabaseAttributesSlot));
}

void TORVExprBuilder::BuildStoreDef(const TORVExprToken* Token) {
  // The path slot decides between the two kinds of store. With a path only the local form is
  // written, and the connection slots below are not read at all.
  if (const TORVExprToken* Path = TokenSlot(Token, StorePathSlot)) {
    Write(u" AS LOCAL");
    BuildOptionalValue(u"PATH", Path);
  } else {
    Write(u" AS REMOTE");
    BuildOptionalValue(u"ADDRESS", TokenSlot(Token, StoreAddressSlot));
    BuildOptionalValue(u"HOST", TokenSlot(Token, StoreHostSlot));
    BuildOptionalValue(u"PORT", TokenSlot(Token, StorePortSlot));
    BuildOptionalValue(u"SERVICE", TokenSlot(Token, StoreServiceSlot));
    // The user and the remote store are identifiers and so go through QuotedName, while host,
    // port, password and the others are values.
    if (const TORVExprToken* User = TokenSlot(Token, StoreUserSlot)) Write(u" USER " + QuotedName(User->FName));
    BuildOptionalValue(u"PASSWORD", TokenSlot(Token, StorePasswordSlot));
    if (const TORVExprToken* Store = TokenSlot(Token, StoreRemoteStoreSlot))
      Write(u" STORE " + QuotedName(Store->FName));
    BuildOptionalValue(u"SIGNATURE", TokenSlot(Token, StoreSignatureSlot));
    const TORVExprToken* Password = TokenSlot(Token, StoreEncryptionPasswordSlot);
    // One password slot has two spellings. With the encrypted slot set the text is ENCRYPTED, plus
    // WITH PASSWORD if there is a password; without it a password is written as ENCRYPTION
    // PASSWORD. Only the presence of the encrypted slot counts, not its content.
    if (TokenSlot(Token, StoreEncryptedSlot) != nullptr) {
      Write(u" ENCRYPTED");
      BuildOptionalValue(u"WITH PASSWORD", Password);
    } else {
      BuildOptionalValue(u"ENCRYPTION PASSWORD", Password);
    }
    BuildOptionalValue(u"COMPRESSION", TokenSlot(Token, StoreCompressionSlot));
    BuildOptionalValue(u"TIMEOUT", TokenSlot(Token, StoreTimeoutSlot));
    BuildOptionalValue(u"PING", TokenSlot(Token, StorePingSlot));
  }
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, StoreDescriptionSlot));
  BuildOptionalValue(u"ATTRIBUTES", TokenSlot(Token, StoreAttributesSlot));
}

// The schedule and its limits come before the body, and the description, version and attributes
// after it. The statement token holds all of these, while the body belongs to the routine node in
// the name slot.
void TORVExprBuilder::BuildJobDef(const TORVExprToken* Token) {
  if (const TORVExprToken* User = TokenSlot(Token, JobRunAsSlot)) Write(u" RUN AS " + QuotedName(User->FName));
  BuildOptionalValue(u"FROM", TokenSlot(Token, JobFromSlot));
  BuildOptionalValue(u"TO", TokenSlot(Token, JobToSlot));
  BuildSchedule(Token);
  // BETWEEN and AND are the two halves of one time range but sit in separate slots, so they must
  // stay next to each other and in this order.
  BuildOptionalValue(u"BETWEEN", TokenSlot(Token, JobBetweenSlot));
  BuildOptionalValue(u"AND", TokenSlot(Token, JobAndSlot));
  BuildOptionalValue(u"CATEGORY", TokenSlot(Token, JobCategorySlot));
  NewLine();
  // The inner TokenSlot may give nil, which the outer one accepts, so a missing routine node needs
  // no test of its own here.
  BuildBlock(TokenSlot(TokenSlot(Token, ObjectNameSlot), RoutineBodySlot));
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, JobDescriptionSlot));
  BuildOptionalValue(u"VERSION", TokenSlot(Token, JobVersionSlot));
  BuildOptionalValue(u"ATTRIBUTES", TokenSlot(Token, JobAttributesSlot));
}

// The schedule token only tells the kind, through its FTokenID. The interval, days, months and
// ordinal are separate slots of the statement, and each case picks those that its form uses.
void TORVExprBuilder::BuildSchedule(const TORVExprToken* Token) {
  const TORVExprToken* Schedule = TokenSlot(Token, JobScheduleSlot);
  if (Schedule == nullptr) return;
  const TORVExprToken* Days = TokenSlot(Token, JobDaysSlot);
  // The unit brings its own leading blank, since the value before it ends without one. An interval
  // of 15 with the minutes unit gives EVERY 15 MINUTES.
  auto Every = [&](std::u16string_view Unit) {
    BuildOptionalValue(u"EVERY", TokenSlot(Token, JobIntervalSlot));
    Write(Unit);
  };
  // The day list is optional, and ON must go with it: a nil list writes neither. BuildNameList
  // supplies the blank after ON.
  auto OnDays = [&] {
    if (Days == nullptr) return;
    Write(u" ON");
    BuildNameList(Days);
  };
  switch (Schedule->FTokenID) {
    case jsOnce: Write(u" ONCE"); break;
    case jsDaily: Write(u" DAILY"); OnDays(); break;
    case jsWeekly: Write(u" WEEKLY"); OnDays(); break;
    case jsMonthly: {
      Write(u" MONTHLY ON");
      // A monthly job names its day in one of two ways. Ordinal "2" whose own day slot holds "1"
      // gives MONTHLY ON SECOND and the first day name; without an ordinal, a day of the month of
      // 15 gives MONTHLY ON DAY 15. The month list after OF follows both.
      if (const TORVExprToken* Ordinal = TokenSlot(Token, JobOrdinalSlot)) {
        const std::u16string_view Word = OrdinalWord(Ordinal->FTokenConstant);
        if (!Word.empty()) {
          Write(u" ");
          Write(Word);
        }
        // The weekday hangs below the ordinal token, not below the statement, and is separate from
        // the day list used by the other schedules.
        if (const TORVExprToken* Day = TokenSlot(Ordinal, JobOrdinalDaySlot)) {
          Write(u" ");
          Write(DayName(Day));
        }
      } else {
        BuildOptionalValue(u"DAY", TokenSlot(Token, JobDayOfMonthSlot));
      }
      Write(u" OF");
      BuildNameList(TokenSlot(Token, JobMonthsSlot));
      break;
    }
    // This form takes no day list, unlike the weekly, hourly and minute forms around it, so OnDays
    // is not called.
    case jsEveryDays: Every(u" DAYS"); break;
    case jsEveryWeeks: Every(u" WEEKS"); OnDays(); break;
    case jsHourly: Write(u" HOURLY"); OnDays(); break;
    case jsEveryHours: Every(u" HOURS"); OnDays(); break;
    case jsEveryMinutes: Every(u" MINUTES"); OnDays(); break;
    case jsAtServerStart: Write(u" AT SERVER START"); break;
    default: break;
  }
}

void TORVExprBuilder::BuildTriggerDef(const TORVExprToken* Token) {
  // The routine node carries the timing in its operator and the operation in its token ID.
  // Columns, table, position and condition are slots of the statement. Without the node nothing is
  // written after the name.
  const TORVExprToken* Trigger = TokenSlot(Token, ObjectNameSlot);
  if (Trigger == nullptr) return;
  Write(u" ");
  Write(TriggerTimingWords(Trigger->FTokenOperator));
  Write(u" ");
  Write(TriggerOperationWords(Trigger->FTokenID));
  // The column list narrows the operation just written, so it has to come before ON and the table.
  // Its entries must not be nil, as their names are read directly.
  if (const TORVExprToken* Columns = TokenSlot(Token, TriggerColumnsSlot)) {
    Write(u" OF");
    for (int32_t I = 0; I < Columns->GetNumArguments(); ++I) {
      Write(I == 0 ? u" " : u", ");
      Write(QuotedName(Columns->GetArgument(I)->FName));
    }
  }
  if (const TORVExprToken* Table = TokenSlot(Token, TriggerTableSlot)) {
    Write(u" ON ");
    BuildQualifiedName(Table);
  }
  BuildOptionalValue(u"AT", TokenSlot(Token, TriggerPositionSlot));
  // The slot holds a clause node that wraps the condition, so the condition itself is one level
  // further down, in ClauseValueSlot.
  if (const TORVExprToken* When = TokenSlot(Token, TriggerConditionSlot)) {
    Write(u" WHEN ");
    BuildCondition(TokenSlot(When, ClauseValueSlot));
  }
  NewLine();
  BuildBlock(TokenSlot(Trigger, RoutineBodySlot));
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, TriggerDescriptionSlot));
}

void TORVExprBuilder::BuildViewDef(const TORVExprToken* Token) {
  Write(u" AS ");
  // The setting is not restored afterwards: it stays at -1 once a view definition has been
  // written, and a caller that relies on another level has to set it again.
  FIndentationLevel = -1;
  BuildQuery(TokenSlot(Token, ViewQuerySlot), true);
  BuildFlag(TokenSlot(Token, ViewCheckOptionSlot), u"WITH CHECK OPTION", u"WITHOUT CHECK OPTION");
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, ViewDescriptionSlot));
  BuildOptionalValue(u"VERSION", TokenSlot(Token, ViewVersionSlot));
  BuildOptionalValue(u"ATTRIBUTES", TokenSlot(Token, ViewAttributesSlot));
}

// Serves both INDEX and TEXT INDEX, whose kind words are already written. The word length, filter
// type and word generator clauses appear only where their slots are set.
void TORVExprBuilder::BuildIndexDef(const TORVExprToken* Token) {
  if (const TORVExprToken* Name = TokenSlot(Token, ObjectNameSlot)) Write(QuotedName(Name->FName));
  if (const TORVExprToken* Table = TokenSlot(Token, IndexTableSlot)) {
    Write(u" ON ");
    BuildQualifiedName(Table);
  }
  Write(u" (");
  const TORVExprToken* Columns = TokenSlot(Token, IndexColumnsSlot);
  for (int32_t I = 0; Columns != nullptr && I < Columns->GetNumArguments(); ++I) {
    const TORVExprToken* Column = Columns->GetArgument(I);
    if (I > 0) Write(u", ");
    Write(QuotedName(Column->FName));
    // Collation comes before direction for each column. A direction is written only when the tree
    // has one: turning an unset direction into ASC would add a node when the text is read back.
    if (const TORVExprToken* Collation = TokenSlot(Column, IndexColumnCollateSlot)) BuildCollation(Collation);
    if (const TORVExprToken* Direction = TokenSlot(Column, IndexColumnDirectionSlot))
      Write(Direction->FTokenOperator == toDESC ? u" DESC" : u" ASC");
  }
  Write(u")");
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, IndexDescriptionSlot));
  BuildOptionalValue(u"INDEXED WORD LENGTH", TokenSlot(Token, IndexWordLengthSlot));
  if (const TORVExprToken* Filter = TokenSlot(Token, IndexFilterTypeSlot))
    Write(u" FILTER TYPE COLUMN " + QuotedName(Filter->FName));
  if (const TORVExprToken* Generator = TokenSlot(Token, IndexWordGeneratorSlot))
    Write(u" WORD GENERATOR " + QuotedName(Generator->FName));
  BuildFlag(TokenSlot(Token, IndexExtensionsSlot), u"NO BACKUP FILES", u"");
}

// ---------------------------------------------------------------------------
// Tables

void TORVExprBuilder::BuildTableDef(const TORVExprToken* Token) {
  if (const TORVExprToken* Table = TokenSlot(Token, ObjectNameSlot)) BuildQualifiedName(Table);
  // The definitions slot has three uses: names for the columns of an AS query, the items of CREATE
  // TABLE, and the alterations of ALTER TABLE. The branches are tested in the order AS, FROM,
  // CREATE, ALTER, and the table extensions follow whichever was taken.
  const TORVExprToken* Items = TokenSlot(Token, TableDefinitionsSlot);
  if (const TORVExprToken* As = TokenSlot(Token, TableAsSlot)) {
    // The names the query's columns take, when given.
    for (int32_t I = 0; Items != nullptr && I < Items->GetNumArguments(); ++I) {
      const TORVExprToken* Column = TokenSlot(Items->GetArgument(I), DefinitionItemSlot);
      // The parentheses are tied to the first and last items, so no items means no parentheses.
      // Three items give one opening parenthesis, two commas and one closing parenthesis.
      Write(I == 0 ? u" (" : u", ");
      if (Column != nullptr) Write(QuotedName(Column->FName));
      if (I + 1 == Items->GetNumArguments()) Write(u")");
    }
    Write(u" AS ");
    FIndentationLevel = -1;
    BuildQuery(TokenSlot(As, TableAsQuerySlot), true);
    // One of the two endings is written every time, chosen only by whether the slot is set.
    Write(TokenSlot(As, TableAsWithDataSlot) != nullptr ? u" WITH DATA" : u" WITH NO DATA");
  } else if (const TORVExprToken* From = TokenSlot(Token, TableFromSlot)) {
    Write(u" FROM");
    if (const TORVExprToken* Updates = TokenSlot(From, TableFromUpdatesSlot)) {
      Write(u" UPDATES " + QuotedName(Updates->FName));
      if (const TORVExprToken* Store = TokenSlot(From, TableFromStoreSlot))
        Write(u" IN STORE " + QuotedName(Store->FName));
    } else if (From->GetNumArguments() > 0) {
      Write(u" PUBLISHED UPDATES");
      const TORVExprToken* Tables = TokenSlot(From, TableFromTablesSlot);
      for (int32_t I = 0; Tables != nullptr && I < Tables->GetNumArguments(); ++I) {
        // TABLES is written together with the first table, so a nil or empty list leaves PUBLISHED
        // UPDATES standing alone.
        Write(I == 0 ? u" TABLES " : u", ");
        BuildQualifiedName(Tables->GetArgument(I));
      }
    }
  } else if (Token->FTokenOperator == toCREATE) {
    Write(u" (");
    for (int32_t I = 0; Items != nullptr && I < Items->GetNumArguments(); ++I) {
      if (I > 0) Write(u", ");
      BuildTableItem(Items->GetArgument(I), true);
    }
    Write(u")");
  } else {
    // Alterations are separated by commas but have no parentheses around them, unlike the items of
    // CREATE TABLE. The false argument makes BuildTableItem write the action words.
    for (int32_t I = 0; Items != nullptr && I < Items->GetNumArguments(); ++I) {
      Write(I == 0 ? u" " : u", ");
      BuildTableItem(Items->GetArgument(I), false);
    }
  }
  BuildTableExtensions(Token);
}

// One item of the definitions: a column, constraint or LIKE table of
// CREATE TABLE, or an alteration of ALTER TABLE.
void TORVExprBuilder::BuildTableItem(const TORVExprToken* Item, bool Create) {
  // The item wraps the object it deals with. The object's token type tells a LIKE table from a
  // constraint, and what is neither is treated as a column.
  const TORVExprToken* Object = TokenSlot(Item, DefinitionItemSlot);
  if (Object == nullptr) return;
  if (Object->FTokenType == ttTABLE) {
    Write(u"LIKE ");
    BuildQualifiedName(Object);
    // A slot's index is also its index in LikeKindNames, so the two must keep the same order. Each
    // set slot writes an INCLUDING of its own: slots 0 and 2 give two such clauses.
    for (int32_t I = 0; I < LikeSlotCount; ++I) {
      if (TokenSlot(Object, I) == nullptr) continue;
      Write(u" INCLUDING ");
      Write(LikeKindNames[I]);
    }
    return;
  }
  const bool Constraint = Object->FTokenType == ttCONSTRAINT;
  if (Create) {
    if (Constraint) {
      BuildTableConstraint(Object);
    } else {
      Write(QuotedName(Object->FName) + u" ");
      BuildColumnDef(Object);
    }
    return;
  }
  const TORVString Name = QuotedName(Object->FName);
  const std::u16string_view Kind = Constraint ? u" CONSTRAINT " : u" COLUMN ";
  // The item's operator gives the action. ADD, RENAME and DROP finish inside this switch; other
  // operators leave it and are written as ALTER, where the object's own operator then selects the
  // change.
  switch (Item->FTokenOperator) {
    case toADD:
      Write(u"ADD");
      // BuildTableConstraint writes CONSTRAINT and the name itself, and leaves both out for an
      // unnamed constraint. Writing Kind and Name here as well would repeat them.
      if (Constraint) {
        Write(u" ");
        BuildTableConstraint(Object);
        return;
      }
      Write(Kind);
      Write(Name + u" ");
      BuildColumnDef(Object);
      BuildOptionalValue(u"AT", TokenSlot(Object, ColumnPositionSlot));
      return;
    case toRENAME:
      Write(u"RENAME");
      Write(Kind);
      Write(Name);
      // The TO name is read through the column constant for constraints too. The assertion stops
      // the build if the two slot numbers ever differ.
      static_assert(RenameNewConstraintSlot == RenameNewColumnSlot);
      if (const TORVExprToken* New = TokenSlot(Object, RenameNewColumnSlot)) Write(u" TO " + QuotedName(New->FName));
      return;
    case toDROP:
      Write(u"DROP");
      Write(Kind);
      Write(Name);
      return;
    default:
      break;
  }
  Write(u"ALTER");
  Write(Kind);
  Write(Name);
  switch (Object->FTokenOperator) {
    case toSETDESC:
      // Columns and constraints keep the new description in different slots. For a constraint it
      // is also not the slot that a full definition uses for its description.
      BuildOptionalValue(u"DESCRIPTION",
                         TokenSlot(Object, Constraint ? ConstraintSetDescriptionSlot : ColumnDescriptionSlot));
      return;
    case toMOVECOLUMN:
      BuildOptionalValue(u"MOVE TO", TokenSlot(Object, ColumnPositionSlot));
      return;
    case toSETDEFAULT:
      Write(u" SET ");
      BuildAdditive(TokenSlot(TokenSlot(Object, ColumnValueSlot), ColumnExpressionSlot));
      return;
    case toDROPDEFAULT:
      Write(u" DROP DEFAULT");
      return;
    case toRESTARTIDENTITY:
      BuildOptionalValue(u"RESTART WITH", TokenSlot(Object, ColumnRestartSlot));
      return;
    // Without a specific change operator, the alteration gives a complete new definition after AS,
    // written by the same methods that serve CREATE.
    default:
      Write(u" AS ");
      break;
  }
  if (Constraint) {
    // The name already stands after ALTER CONSTRAINT, so the kind, error and description are
    // written one by one; BuildTableConstraint would put the name in again.
    BuildConstraintDef(Object);
    BuildErrorClause(TokenSlot(Object, ConstraintErrorSlot));
    BuildOptionalValue(u"DESCRIPTION", TokenSlot(Object, ConstraintDescriptionSlot));
  } else {
    BuildColumnDef(Object);
  }
}

// Writes what follows a column's name, which the callers have already written with a trailing
// blank. CREATE, ADD and ALTER AS share it, so a change to the clause order affects all three.
void TORVExprBuilder::BuildColumnDef(const TORVExprToken* Column) {
  BuildDataType(TokenSlot(Column, ColumnDataTypeSlot));
  if (const TORVExprToken* Compression = TokenSlot(Column, ColumnCompressionSlot))
    BuildOptionalValue(u"COMPRESSION", TokenSlot(Compression, ClauseValueSlot));
  if (const TORVExprToken* Value = TokenSlot(Column, ColumnValueSlot)) {
    const TORVExprToken* Expression = TokenSlot(Value, ColumnExpressionSlot);
    // The operator of the value token tells an identity, generated, computed or default column
    // apart. Whatever is not one of the first three is written as a DEFAULT.
    switch (Value->FTokenOperator) {
      case toIDENTITY:
      case toDEFAULTIDENTITY:
        Write(Value->FTokenOperator == toIDENTITY ? u" GENERATED ALWAYS AS IDENTITY"
                                                   : u" GENERATED BY DEFAULT AS IDENTITY");
        // The increment is written only inside the parentheses that the start value opens. Start
        // 10 with increment 5 gives (START WITH 10, INCREMENT BY 5), and start 10 alone gives
        // (START WITH 10).
        if (const TORVExprToken* Start = TokenSlot(Value, IdentityStartSlot)) {
          Write(u" (START WITH ");
          BuildValue(Start);
          if (const TORVExprToken* Increment = TokenSlot(Value, IdentityIncrementSlot)) {
            Write(u", INCREMENT BY ");
            BuildValue(Increment);
          }
          Write(u")");
        }
        break;
      case toGENERATED:
        Write(u" GENERATED ALWAYS AS ");
        BuildCondition(Expression);
        break;
      case toCOMPUTED:
        Write(u" COMPUTED ALWAYS AS ");
        BuildCondition(Expression);
        break;
      default:
        Write(u" DEFAULT ");
        // A default is read as an additive expression, not as a whole condition like the generated
        // and computed forms, so it must not go through BuildCondition: an operator that binds
        // more loosely needs parentheses here.
        BuildAdditive(Expression);
        break;
    }
  }
  if (const TORVExprToken* Required = TokenSlot(Column, ColumnRequiredSlot)) {
    Write(u" NOT NULL");
    // The NOT NULL token doubles as its own error clause. The test on the code keeps a plain NOT
    // NULL from being followed by a bare ERROR, as BuildErrorClause writes that word for any token
    // that is not nil.
    if (TokenSlot(Required, ErrorCodeSlot) != nullptr) BuildErrorClause(Required);
  }
  const TORVExprToken* Constraints = TokenSlot(Column, ColumnConstraintsSlot);
  for (int32_t I = 0; Constraints != nullptr && I < Constraints->GetNumArguments(); ++I) {
    const TORVExprToken* Constraint = Constraints->GetArgument(I);
    Write(u" ");
    // Constraints of a column may be unnamed, and then the kind follows directly.
    // BuildTableConstraint is not used because it also writes a constraint description, while the
    // DESCRIPTION after this loop is the column's.
    if (!Constraint->FName.empty()) Write(u"CONSTRAINT " + QuotedName(Constraint->FName) + u" ");
    BuildConstraintDef(Constraint);
    BuildErrorClause(TokenSlot(Constraint, ConstraintErrorSlot));
  }
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Column, ColumnDescriptionSlot));
}

// [CONSTRAINT name] kind [error] [DESCRIPTION value].
void TORVExprBuilder::BuildTableConstraint(const TORVExprToken* Constraint) {
  if (!Constraint->FName.empty()) Write(u"CONSTRAINT " + QuotedName(Constraint->FName) + u" ");
  BuildConstraintDef(Constraint);
  BuildErrorClause(TokenSlot(Constraint, ConstraintErrorSlot));
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Constraint, ConstraintDescriptionSlot));
}

// The kind of a constraint and its five slots.
void TORVExprBuilder::BuildConstraintDef(const TORVExprToken* Constraint) {
  // Shared by the key columns and the referenced columns. A nil list writes no parentheses, which
  // is how PRIMARY KEY or UNIQUE on a single column definition stays bare; columns A and B give
  // ("A", "B").
  auto Columns = [this](const TORVExprToken* List) {
    if (List == nullptr) return;
    Write(u" (");
    for (int32_t I = 0; I < List->GetNumArguments(); ++I) {
      if (I > 0) Write(u", ");
      Write(QuotedName(List->GetArgument(I)->FName));
    }
    Write(u")");
  };
  const TORVExprToken* KeyColumns = TokenSlot(Constraint, ConstraintColumnsSlot);
  switch (Constraint->FTokenOperator) {
    case toPRIMARYKEY:
      Write(u"PRIMARY KEY");
      Columns(KeyColumns);
      break;
    case toUNIQUE:
      Write(u"UNIQUE");
      Columns(KeyColumns);
      break;
    case toCHECK:
      Write(u"CHECK ");
      BuildCondition(TokenSlot(Constraint, ConstraintConditionSlot));
      break;
    case toFOREIGNKEY:
      // A column's own reference has no key columns and reads back only in
      // the bare form.
      if (KeyColumns != nullptr) {
        Write(u"FOREIGN KEY");
        Columns(KeyColumns);
        Write(u" ");
      }
      Write(u"REFERENCES ");
      if (const TORVExprToken* Table = TokenSlot(Constraint, ConstraintTableSlot)) BuildQualifiedName(Table);
      Columns(TokenSlot(Constraint, ConstraintTargetColumnsSlot));
      // Either rule may be absent, but when both are set the update rule comes first. An unset
      // rule is left out, not written as NO ACTION, so the tree read back does not gain a rule.
      if (const TORVExprToken* Update = TokenSlot(Constraint, ConstraintUpdateRuleSlot)) {
        BuildReferenceRule(u"UPDATE", Update);
        if (const TORVExprToken* Delete = TokenSlot(Constraint, ConstraintDeleteRuleSlot))
          BuildReferenceRule(u"DELETE", Delete);
      } else if (const TORVExprToken* Delete = TokenSlot(Constraint, ConstraintDeleteRuleSlot)) {
        BuildReferenceRule(u"DELETE", Delete);
      }
      break;
    default:
      break;
  }
}

// The rule must not be nil; callers test the slot first. A cascade rule for the event DELETE gives
// ON DELETE CASCADE.
void TORVExprBuilder::BuildReferenceRule(std::u16string_view Event, const TORVExprToken* Rule) {
  Write(u" ON ");
  Write(Event);
  Write(u" ");
  Write(RuleWords(Rule->FTokenOperator));
}

// A clause that is not nil writes ERROR even when both its slots are empty, so the caller decides
// whether the clause counts as present. The code comes before the message.
void TORVExprBuilder::BuildErrorClause(const TORVExprToken* Clause) {
  if (Clause == nullptr) return;
  Write(u" ERROR");
  BuildOptionalValue(u"CODE", TokenSlot(Clause, ErrorCodeSlot));
  BuildOptionalValue(u"MESSAGE", TokenSlot(Clause, ErrorMessageSlot));
}

// Ends each form of CREATE and ALTER TABLE. Unset slots write nothing, so an ALTER mentions only
// the settings it changes.
void TORVExprBuilder::BuildTableExtensions(const TORVExprToken* Token) {
  BuildOptionalValue(u"DESCRIPTION", TokenSlot(Token, TableDescriptionSlot));
  BuildOptionalValue(u"VERSION", TokenSlot(Token, TableVersionSlot));
  BuildFlag(TokenSlot(Token, TableReadOnlySlot), u"READONLY", u"READWRITE");
  BuildFlag(TokenSlot(Token, TableEncryptedSlot), u"ENCRYPTED", u"UNENCRYPTED");
  BuildOptionalValue(u"INDEX PAGE SIZE", TokenSlot(Token, TableIndexPageSizeSlot));
  BuildOptionalValue(u"BLOB BLOCK SIZE", TokenSlot(Token, TableBlobBlockSizeSlot));
  BuildOptionalValue(u"PUBLISH BLOCK SIZE", TokenSlot(Token, TablePublishBlockSizeSlot));
  BuildOptionalValue(u"PUBLISH COMPRESSION", TokenSlot(Token, TablePublishCompressionSlot));
  BuildOptionalValue(u"MAX ROW BUFFER SIZE", TokenSlot(Token, TableMaxRowBufferSlot));
  BuildOptionalValue(u"MAX INDEX BUFFER SIZE", TokenSlot(Token, TableMaxIndexBufferSlot));
  BuildOptionalValue(u"MAX BLOB BUFFER SIZE", TokenSlot(Token, TableMaxBlobBufferSlot));
  BuildOptionalValue(u"MAX PUBLISH BUFFER SIZE", TokenSlot(Token, TableMaxPublishBufferSlot));
  BuildOptionalValue(u"ATTRIBUTES", TokenSlot(Token, TableAttributesSlot));
  // The empty false words mean that a FALSE flag writes nothing, the same text as an unset slot.
  BuildFlag(TokenSlot(Token, TableNoBackupFilesSlot), u"NO BACKUP FILES", u"");
}

}  // namespace orv
