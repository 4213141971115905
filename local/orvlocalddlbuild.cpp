// The DDL object builders of the session's evaluator for configuration
// objects (databases, users, roles, jobs, stores), collations, views and
// stored routines: they turn a CREATE or ALTER statement's nodes into the
// object's properties, between a manager's Begin and End.
//
// Design notes:
// 1. A builder only sets properties. DESCRIPTION, VERSION and ATTRIBUTES change
//    only when given, so that an ALTER keeps what it leaves out.
// 2. What a builder makes (a column, constraint, index, key column) belongs to
//    a unique_ptr until its list has taken it; on an error the list is as
//    before and the error passes on unchanged.
// 3. A view's columns and indexes are kept while its query text is the same; a
//    new text clears them and compiling the view derives them.
#include <stdexcept>

#include "base/orverror.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvindexes.h"
#include "catalog/orvjob.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvstore.h"
#include "catalog/orvuser.h"
#include "core/orvcollation.h"
#include "core/orvenginedefaults.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalddlbuildutil.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvroutineslots.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

// ------------------------------------------------------------ clause values

namespace ddlbuild {

// Differs from SlotOf in what an empty slot means. There a null stands for a clause the statement
// left out, while here it means a malformed tree, so it throws instead of handing back a null that
// a caller would take for an omitted clause.
TORVExprToken* RequiredSlot(const TORVExprToken* Token, int32_t Slot) {
  TORVExprToken* Argument = SlotOf(Token, Slot);
  if (Argument == nullptr) throw std::logic_error("a statement node lacks a slot its grammar always writes");
  return Argument;
}

// Evaluates the expression in the slot and has three outcomes: null when the clause was left out,
// a value, or an exception when evaluation yields nothing. The value stays owned by the argument
// token, so the caller must not delete it or keep it beyond the token. Each call evaluates again,
// so callers fetch a clause once and hold on to the pointer.
TORVValue* SlotValue(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot) {
  TORVExprToken* Argument = SlotOf(Token, Slot);
  if (Argument == nullptr) return nullptr;
  Evaluator.EvaluateNextToken(Argument);
  if (Argument->FValue == nullptr) throw std::logic_error("a clause value was evaluated without a value");
  return Argument->FValue.get();
}

// Default stands in only for a clause that is absent. One that is present wins whatever its value,
// and the same holds for the integer and boolean forms below.
TORVString SlotString(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot, const TORVString& Default) {
  TORVValue* Value = SlotValue(Evaluator, Token, Slot);
  return Value != nullptr ? Value->GetAsString() : Default;
}

int32_t SlotInteger(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot, int32_t Default) {
  TORVValue* Value = SlotValue(Evaluator, Token, Slot);
  return Value != nullptr ? Value->GetAsInteger() : Default;
}

bool SlotBoolean(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot, bool Default) {
  TORVValue* Value = SlotValue(Evaluator, Token, Slot);
  return Value != nullptr ? Value->GetAsBoolean() : Default;
}

// The test is for the clause's presence, not its content, so any text that is given replaces the
// old description.
void SetDescription(TORVExprEvaluator& Evaluator, TORVConfigObject& Object, TORVExprToken* Token, int32_t Slot) {
  if (TORVValue* Value = SlotValue(Evaluator, Token, Slot)) Object.SetDescription(Value->GetAsString());
}

void SetAttributes(TORVExprEvaluator& Evaluator, TORVLockableConfigObject& Object, TORVExprToken* Token,
                   int32_t Slot) {
  if (TORVValue* Value = SlotValue(Evaluator, Token, Slot)) Object.SetAttributes(Value->GetAsString());
}

// Version is written only when the result is true. On false it holds whatever the caller had in
// it, so the result must be tested before Version is used.
bool SlotVersion(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot, TORVCurrency& Version) {
  TORVValue* Value = SlotValue(Evaluator, Token, Slot);
  if (Value == nullptr) return false;
  Version = Value->GetAsCurrency();
  return true;
}

// Splits the token's name into a base collation and four flags. Only the base is looked up, so all
// variants of one base share its ID and differ just in the flags kept on the token. The lookup's
// result is used without a null test, so it has to yield a collation or throw.
void ResolveCollation(TORVConfig& Config, TORVExprToken* Token) {
  TORVString BaseName;
  bool CaseInsensitive = false;
  bool AccentInsensitive = false;
  bool KanaInsensitive = false;
  bool WidthInsensitive = false;
  ParseCollation(Token->FName, BaseName, CaseInsensitive, AccentInsensitive, KanaInsensitive, WidthInsensitive);
  Token->FCollation = Config.GetCollations().FindByName(BaseName, true)->GetID();
  // All four flags are written, the false ones too, so that a token resolved before keeps none of
  // its earlier settings.
  Token->SetIgnoreCase(CaseInsensitive);
  Token->SetIgnoreAccent(AccentInsensitive);
  Token->SetIgnoreKana(KanaInsensitive);
  Token->SetIgnoreWidth(WidthInsensitive);
}

// Gives null when there is no context, no current database manager, no session or no user in it,
// so a caller has to be ready for null.
TORVUser* CurrentUser(const TORVEvaluatorContext* Context) {
  if (Context == nullptr || Context->FCurrentDatabaseManager == nullptr) return nullptr;
  TORVLocalSessionManager* Session = Context->FCurrentDatabaseManager->GetLocalSessionManager();
  return Session != nullptr ? Session->GetCurrentUser() : nullptr;
}

}  // namespace ddlbuild

using namespace ddlbuild;

// ------------------------------------------------------ configuration objects

void TORVLocalExprEvaluator::EvaluateDatabase(TORVDatabaseContainer* Database, TORVExprToken* Token) {
  // No PATH is IN MEMORY: an ALTER without it turns a disk database into
  // a memory one, and one with it the other way round.
  if (TORVValue* Path = SlotValue(*this, Token, DatabasePathSlot)) {
    Database->SetInMemory(false);
    Database->SetPath(Path->GetAsString());
  } else {
    Database->SetInMemory(true);
    // The flag and the path change together, so a database turned into a memory one keeps no path
    // from its time on disk.
    Database->SetPath(TORVString());
  }
  // Unlike PATH, a missing clause here means no change, and the catalog keeps its encryption
  // setting.
  if (TORVValue* Encrypted = SlotValue(*this, Token, DatabaseEncryptedSlot))
    Database->SetEncryptedCatalog(Encrypted->GetAsBoolean());
  SetDescription(*this, *Database, Token, DatabaseDescriptionSlot);
  SetAttributes(*this, *Database, Token, DatabaseAttributesSlot);
}

void TORVLocalExprEvaluator::EvaluateUser(TORVUser* User, TORVExprToken* Token) {
  // A statement without a password leaves the present one in place, so an ALTER can change just
  // the description or attributes.
  if (TORVValue* Password = SlotValue(*this, Token, UserPasswordSlot)) User->SetPassword(Password->GetAsString());
  SetDescription(*this, *User, Token, UserDescriptionSlot);
  SetAttributes(*this, *User, Token, UserAttributesSlot);
}

void TORVLocalExprEvaluator::EvaluateRole(TORVRole* Role, TORVExprToken* Token) {
  SetDescription(*this, *Role, Token, RoleDescriptionSlot);
  SetAttributes(*this, *Role, Token, RoleAttributesSlot);
}

void TORVLocalExprEvaluator::EvaluateJob(TORVJob* Job, TORVExprToken* Token) {
  Job->GetDefinition().SetExpression(Token->FTokenConstant);
  TORVExprToken* RunAs = SlotOf(Token, JobRunAsSlot);
  // The name and the user object are set together from one lookup, so they agree. Without the
  // clause neither is touched.
  if (RunAs != nullptr) {
    auto* User = static_cast<TORVUser*>(Job->GetConfig()->GetUsers().FindByName(RunAs->FName, true));
    Job->SetRunUserName(User->GetName());
    Job->SetRunUser(User);
  }
  // The interval, days, months and day numbers are cleared before the run type is looked at,
  // because each case below fills in only what its own schedule uses. Without this an ALTER from a
  // weekly to a monthly schedule would keep the old days.
  Job->SetInterval(0);
  if (TORVValue* From = SlotValue(*this, Token, JobFromSlot)) Job->SetStartDate(From->GetAsDate());
  if (TORVValue* To = SlotValue(*this, Token, JobToSlot)) Job->SetEndDate(To->GetAsDate());
  for (int32_t Day = 1; Day <= JobDaysCount; ++Day) Job->SetDays(Day, false);
  for (int32_t Month = 1; Month <= JobMonthsCount; ++Month) Job->SetMonths(Month, false);
  Job->SetDayNumber(0);
  Job->SetDayOfWeek(0);
  Job->SetDayOfMonth(0);

  TORVExprToken* Schedule = SlotOf(Token, JobScheduleSlot);
  // Without a schedule node the job runs once. That type takes the default case, so the cleared
  // interval, days and months stay as they are.
  const int32_t RunType = Schedule != nullptr ? Schedule->FTokenID : jsOnce;
  Job->SetRunType(RunType);
  switch (RunType) {
    case jsDaily:
    case jsWeekly:
    case jsHourly:
      EvaluateDays(Job, Token);
      break;
    case jsEveryDays:
      Job->SetInterval(SlotInteger(*this, Token, JobIntervalSlot, 0));
      break;
    case jsEveryWeeks:
    case jsEveryHours:
    case jsEveryMinutes:
      Job->SetInterval(SlotInteger(*this, Token, JobIntervalSlot, 0));
      EvaluateDays(Job, Token);
      break;
    case jsMonthly:
      // Two forms that exclude each other: a plain day number, or an ordinal node that has a value
      // of its own and holds the weekday in a nested slot. An ordinal of 2 with a nested day of 3
      // gives DayOfMonth 2 and DayOfWeek 3, while DayNumber stays 0.
      if (TORVValue* DayNumber = SlotValue(*this, Token, JobDayOfMonthSlot)) {
        Job->SetDayNumber(DayNumber->GetAsInteger());
      } else if (TORVExprToken* Ordinal = SlotOf(Token, JobOrdinalSlot)) {
        Job->SetDayOfMonth(SlotInteger(*this, Token, JobOrdinalSlot, 0));
        Job->SetDayOfWeek(SlotInteger(*this, Ordinal, JobOrdinalDaySlot, 0));
      }
      EvaluateMonths(Job, Token);
      break;
    default:
      break;
  }
  // The time window stands outside the switch and so applies to every run type.
  if (TORVValue* Start = SlotValue(*this, Token, JobBetweenSlot)) Job->SetStartTime(Start->GetAsTime());
  if (TORVValue* End = SlotValue(*this, Token, JobAndSlot)) Job->SetEndTime(End->GetAsTime());
  // Unlike the description, the category is written even when left out, so an ALTER without it
  // goes back to the default.
  Job->SetRunCategory(SlotString(*this, Token, JobCategorySlot));
  SetDescription(*this, *Job, Token, JobDescriptionSlot);
  TORVCurrency Version;
  if (SlotVersion(*this, Token, JobVersionSlot, Version)) Job->SetUserVersion(Version);
  SetAttributes(*this, *Job, Token, JobAttributesSlot);
}

// A filled slot of the list marks its day; no list is every day.
void TORVLocalExprEvaluator::EvaluateDays(TORVJob* Job, TORVExprToken* Token) {
  TORVExprToken* Days = SlotOf(Token, JobDaysSlot);
  // Slots count from 0 and days from 1. With only slots 0 and 4 filled, days 1 and 5 become true
  // and the other days false.
  for (int32_t Slot = 0; Slot < JobDaysCount; ++Slot)
    Job->SetDays(Slot + 1, Days == nullptr || SlotOf(Days, Slot) != nullptr);
}

// Works as EvaluateDays does: slot 0 is month 1, and no list means every month. Only the monthly
// schedule calls it, so for other run types the months stay cleared.
void TORVLocalExprEvaluator::EvaluateMonths(TORVJob* Job, TORVExprToken* Token) {
  TORVExprToken* Months = SlotOf(Token, JobMonthsSlot);
  for (int32_t Slot = 0; Slot < JobMonthsCount; ++Slot)
    Job->SetMonths(Slot + 1, Months == nullptr || SlotOf(Months, Slot) != nullptr);
}

void TORVLocalExprEvaluator::EvaluateStore(TORVStore* Store, TORVExprToken* Token) {
  // PATH decides the kind of store. With it the store is local and on disk, and none of the
  // connection clauses below is evaluated.
  if (TORVValue* Path = SlotValue(*this, Token, StorePathSlot)) {
    Store->SetStoreType(LocalStoreType);
    Store->SetInMemory(false);
    Store->SetPath(Path->GetAsString());
  } else {
    Store->SetStoreType(RemoteStoreType);
    // Address and host name exclude each other, so setting one clears the other, and the address
    // wins if both are present. With neither given, both keep their values. Port and service
    // follow the same pattern, with 0 as the cleared port.
    if (TORVValue* Address = SlotValue(*this, Token, StoreAddressSlot)) {
      Store->SetAddress(Address->GetAsString());
      Store->SetHostName(TORVString());
    } else if (TORVValue* Host = SlotValue(*this, Token, StoreHostSlot)) {
      Store->SetHostName(Host->GetAsString());
      Store->SetAddress(TORVString());
    }
    if (TORVValue* Port = SlotValue(*this, Token, StorePortSlot)) {
      Store->SetPort(Port->GetAsInteger());
      Store->SetService(TORVString());
    } else if (TORVValue* Service = SlotValue(*this, Token, StoreServiceSlot)) {
      Store->SetService(Service->GetAsString());
      Store->SetPort(0);
    }
    // From here on an omitted clause is not a kept one: the setting returns to its default, such
    // as compression 6 and timeout 180. An ALTER of a remote store must therefore repeat the
    // values it wants to keep.
    Store->SetSignature(SlotString(*this, Token, StoreSignatureSlot, DefaultEngineSignature));
    // The slot's presence alone is the setting; nothing in it is evaluated.
    Store->SetEncrypted(SlotOf(Token, StoreEncryptedSlot) != nullptr);
    Store->SetEncryptionPassword(SlotString(*this, Token, StoreEncryptionPasswordSlot, DefaultEncryptionPassword));
    Store->SetCompression(SlotInteger(*this, Token, StoreCompressionSlot, 6));
    Store->SetTimeout(SlotInteger(*this, Token, StoreTimeoutSlot, 180));
    if (TORVValue* Ping = SlotValue(*this, Token, StorePingSlot)) {
      // Pinging more often than every ten seconds would flood the server.
      const int32_t Interval = Ping->GetAsInteger();
      Store->SetPing(true);
      // Values below 10 are raised to 10, zero and negative ones included: 9 becomes 10, 10 stays
      // 10 and 45 stays 45.
      Store->SetPingInterval(Interval > 9 ? Interval : 10);
    } else {
      Store->SetPing(false);
      Store->SetPingInterval(30);
    }
    // The user and the remote store are identifiers, so their names are read straight from the
    // token and not evaluated as the password is.
    TORVExprToken* User = SlotOf(Token, StoreUserSlot);
    Store->SetUserName(User != nullptr ? User->FName : TORVString());
    Store->SetPassword(SlotString(*this, Token, StorePasswordSlot));
    TORVExprToken* RemoteStore = SlotOf(Token, StoreRemoteStoreSlot);
    Store->SetRemoteStore(RemoteStore != nullptr ? RemoteStore->FName : TORVString());
  }
  SetDescription(*this, *Store, Token, StoreDescriptionSlot);
  SetAttributes(*this, *Store, Token, StoreAttributesSlot);
}

// ----------------------------------------------------------------- collation

void TORVLocalExprEvaluator::EvaluateCollation(TORVExprToken* Token) {
  // Collations are looked up in the configuration that the current database's catalog belongs to.
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  ResolveCollation(*Database.FCatalog->GetConfig(), Token);
}

// ------------------------------------------------------ views and routines

void TORVLocalExprEvaluator::EvaluateView(TORVView* View, TORVExprToken* Token) {
  // Only a changed query forgets the columns and indexes: compiling the
  // view derives them again from the new query, and an unchanged one keeps
  // what the view had, its indexes included.
  TORVViewDefinition& Definition = View->GetDefinition();
  // The comparison is of text, not of meaning, so a query that is merely written differently also
  // counts as changed and loses the view's indexes.
  if (Token->FTokenConstant != Definition.GetExpression()) {
    View->GetColumns().Clear();
    View->GetIndexes().Clear();
    Definition.SetExpression(Token->FTokenConstant);
  }
  if (TORVValue* WithCheck = SlotValue(*this, Token, ViewCheckOptionSlot)) View->SetWithCheck(WithCheck->GetAsBoolean());
  SetDescription(*this, *View, Token, ViewDescriptionSlot);
  TORVCurrency Version;
  if (SlotVersion(*this, Token, ViewVersionSlot, Version)) View->SetUserVersion(Version);
  SetAttributes(*this, *View, Token, ViewAttributesSlot);
}

namespace {

// Shared by functions and procedures. Unlike a view, a routine is not compared with its old text:
// parameters, result and module are built anew on each call.
void EvaluateStoredRoutine(TORVExprEvaluator& Evaluator, TORVRoutine& Routine, TORVExprToken* Token) {
  Routine.SetDefinitionText(Token->FTokenConstant);
  // The definition text comes from the statement node, but the parts are built from the routine
  // node in its name slot, which must be there.
  TORVExprToken* RoutineToken = RequiredSlot(Token, ObjectNameSlot);
  Routine.BuildParams(RoutineToken);
  Routine.BuildResultParam(RoutineToken);
  Routine.BuildModule(RoutineToken);
  SetDescription(Evaluator, Routine, Token, StoredRoutineDescriptionSlot);
  TORVCurrency Version;
  if (SlotVersion(Evaluator, Token, StoredRoutineVersionSlot, Version)) Routine.SetUserVersion(Version);
  SetAttributes(Evaluator, Routine, Token, StoredRoutineAttributesSlot);
}

}  // namespace

void TORVLocalExprEvaluator::EvaluateFunction(TORVFunction* Function, TORVExprToken* Token) {
  EvaluateStoredRoutine(*this, *Function, Token);
}

void TORVLocalExprEvaluator::EvaluateProcedure(TORVProcedure* Procedure, TORVExprToken* Token) {
  EvaluateStoredRoutine(*this, *Procedure, Token);
}

}  // namespace orv
