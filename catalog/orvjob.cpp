/*
 * Holds scheduled jobs: when a job may run, as which user, and the routine it executes, along with
 * their stream form, their SQL and their information table. RequiresScheduling decides whether a
 * job is due now, while GetNextRun searches forward for its next time. Both work from FLastRun, a
 * time stamp of whole days times MSecsPerDay plus the time of day, where 0 means the job has never
 * run. The run-as user is stored by name and cached as a pointer on first use, so code that
 * changes the name has to drop the pointer too. The routine is a child object that reads its job's
 * routine version when it is parsed.
 */
#include "catalog/orvjob.h"

#include <algorithm>

#include "base/orverrors.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvuser.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "sql/orvparser.h"

namespace orv {

namespace {

// Job fields of version 2.04: the user and routine versions. Routines
// stored before it use the old form of dynamic statements.
constexpr TORVCurrency JobVersionsVersion = TORVCurrency::FromScaled(20400);

// Monday comes first, so that ISO weekday 1 .. 7 less one indexes both this table and FDays.
constexpr const char16_t* DayNames[7] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr const char16_t* MonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
// Indexed by FDayOfMonth - 1. A FDayOfMonth of 0 has no name here: it selects the ON DAY n form,
// which uses FDayNumber.
constexpr const char16_t* OrdinalNames[5] = {u"First", u"Second", u"Third", u"Fourth", u"Last"};

// Run types that run only on the weekdays flagged.
bool UsesDays(int32_t RunType) { return RunType == jrDaily || (RunType >= jrHourly && RunType <= jrEveryMinutes); }

// The fields of a time stamp the schedule compares: whole days, hours and
// minutes (seconds are ignored).
int64_t DayOf(int64_t TimeStamp) { return TimeStamp / MSecsPerDay; }
int64_t TimeOf(int64_t TimeStamp) { return TimeStamp % MSecsPerDay; }
// Expects a time of day from TimeOf, not a whole time stamp: nothing here reduces the result to 0
// .. 23.
int64_t HourOf(int64_t Time) { return Time / MSecsPerHour; }
int64_t MinuteOf(int64_t Time) { return (Time / MSecsPerMinute) % 60; }
int64_t SecondOf(int64_t Time) { return (Time / MSecsPerSecond) % 60; }

// Month and year of a day; a day before the calendar (never run) counts
// as earlier than every month.
int64_t MonthIndex(int64_t Date) {
  // Day 0 is what a job that never ran has as its last day, and it must not reach ParseDate. Real
  // months count on across the year end: December 2023 gives 2023 * 12 + 12 = 24288 and January
  // 2024 gives 24289.
  if (Date < 1) return 0;
  const TORVParsedDate Parsed = ParseDate(static_cast<int32_t>(Date));
  return int64_t{Parsed.Year} * 12 + Parsed.Month;
}

// Names must hold at least Count entries in the order of Flags. Flags 1 and 3 of the days give
// "Mon, Wed"; no flag set gives an empty string.
TORVString JoinFlagged(const bool* Flags, const char16_t* const* Names, int32_t Count) {
  TORVString Result;
  for (int32_t Index = 0; Index < Count; ++Index) {
    if (!Flags[Index]) continue;
    if (!Result.empty()) Result += u", ";
    Result += Names[Index];
  }
  return Result;
}

// Double quotes are for identifiers such as job and user names, the single quotes of Literal for
// values such as dates and descriptions.
TORVString Quoted(const TORVString& Text) { return QuotedString(Text, u'"'); }
TORVString Literal(const TORVString& Text) { return QuotedString(Text, u'\''); }

// Field is a reference to one of Job's own members. Storing an equal value leaves the job
// unmodified, so repeated assignments do not flag it for nothing.
template <typename T>
void Change(TORVJob& Job, T& Field, const T& Value) {
  if (Field == Value) return;
  Field = Value;
  Job.SetModified(true);
}

}  // namespace

TORVString TORVJobRoutine::GetTypeName() const { return u"job"; }

TORVExprToken* TORVJobRoutine::Parse() {
  ResetCatalog();
  TORVParseOptions Options{poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                           poCheckEndRoutine};
  // The parent is the job that created this routine. With any other parent the version is unknown
  // and dynamic statements are parsed in the current form.
  auto* Job = dynamic_cast<TORVJob*>(FParent);
  if (Job != nullptr && Job->GetRoutineVersion() < JobVersionsVersion) Options.Include(poConvertDynamic);
  TORVExprParser& Parser = *Config()->GetParser();
  Parser.Initialize(this);
  return Parser.ParseJobRoutine(Options);
}

// The stored text carries the job's name in its header, so a new name means new routine text.
void TORVJobRoutine::Rename(const TORVString& NewName) { SetExpression(RenamedRoutineText(FExpression, NewName)); }

// A new job starts at user version 1 and takes the configuration's version for its routine. The
// routine gets this job as its parent, which Parse relies on to find the routine version.
TORVJob::TORVJob(TORVConfig* OwnerConfig)
    : TORVLockableConfigObject(OwnerConfig),
      FUserVersion(TORVCurrency::FromInt(1)),
      FDefinition(std::make_unique<TORVJobRoutine>(this)),
      FRoutineVersion(GetConfigVersion()) {}

TORVJob::~TORVJob() = default;

TORVString TORVJob::GetTypeName() const { return u"job"; }

// Besides the cached user, this clears the failure time and the retry count, so a job gets its
// full number of retries again. The user name stays, and GetRunUser looks it up anew.
void TORVJob::ResetReferences() {
  TORVLockableConfigObject::ResetReferences();
  FRunUser = nullptr;
  FLastRunError = 0;
  FRunRetries = 0;
}

// Matches the stored name, not the user GetRunUser resolves: a job that only falls back to the
// system user is not recorded as depending on it.
void TORVJob::AddDependenciesToObject(TORVConfigObject* Obj) {
  TORVLockableConfigObject::AddDependenciesToObject(Obj);
  if (dynamic_cast<TORVUser*>(Obj) != nullptr && SameString(Obj->GetName(), FRunUserName))
    Obj->GetDependencies()->Add(this);
}

// Must be called while Obj still has its old name, since that name is compared with the stored
// one.
void TORVJob::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  TORVLockableConfigObject::RenameDependenciesToObject(Obj, NewName);
  if (dynamic_cast<TORVUser*>(Obj) == nullptr || !SameString(Obj->GetName(), FRunUserName)) return;
  FRunUserName = NewName;
  FRunUser = nullptr;
  SetModified(true);
}

// The job outlives its user: only the name and the cached pointer are cleared.
void TORVJob::DeleteDependenciesToObject(TORVConfigObject* Obj) {
  TORVLockableConfigObject::DeleteDependenciesToObject(Obj);
  if (dynamic_cast<TORVUser*>(Obj) == nullptr || !SameString(Obj->GetName(), FRunUserName)) return;
  FRunUserName.clear();
  FRunUser = nullptr;
  SetModified(true);
}

int32_t TORVJob::GetMemorySize() {
  return TORVLockableConfigObject::GetMemorySize() + StringSize(FRunUserName) + StringSize(FRunCategory) +
         StringSize(FDefinition->GetExpression());
}

void TORVJob::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVJob*>(FromObject);
  if (From == nullptr) return;
  FUserVersion = From->FUserVersion;
  FRunUserName = From->FRunUserName;
  // The source's pointer may belong to another configuration, so only the name is taken over and
  // the user is looked up again on first use. The lock slot, failure time and retry count are not
  // copied either.
  FRunUser = nullptr;
  FRunCategory = From->FRunCategory;
  FRunType = From->FRunType;
  FStartDate = From->FStartDate;
  FEndDate = From->FEndDate;
  FStartTime = From->FStartTime;
  FEndTime = From->FEndTime;
  FInterval = From->FInterval;
  FDays = From->FDays;
  FDayNumber = From->FDayNumber;
  FDayOfMonth = From->FDayOfMonth;
  FDayOfWeek = From->FDayOfWeek;
  FMonths = From->FMonths;
  FDefinition->Assign(From->FDefinition.get(), CopyReferences);
  FLastRun = From->FLastRun;
  FRoutineVersion = From->FRoutineVersion;
}

// The order of the writes is the stream format: Load reads the same fields in the same order, and
// the flags have no count in front, so a field added or moved here has to change there as well.
void TORVJob::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVLockableConfigObject::Save(Stream, CRCOnly);
  Stream.WriteCurrency(FUserVersion);
  Stream.WriteString(FRunUserName);
  Stream.WriteString(FRunCategory);
  for (int32_t Value : {FRunType, FStartDate, FEndDate, FStartTime, FEndTime, FInterval}) Stream.WriteInteger(Value);
  for (bool Day : FDays) Stream.WriteBoolean(Day);
  for (int32_t Value : {FDayNumber, FDayOfMonth, FDayOfWeek}) Stream.WriteInteger(Value);
  for (bool Month : FMonths) Stream.WriteBoolean(Month);
  FDefinition->Save(Stream);
  Stream.WriteLargeInt(FLastRun);
  Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TORVJob::Load(TORVMemoryStream& Stream) {
  TORVLockableConfigObject::Load(Stream);
  // Both version fields exist only from 2.04 on. For an older configuration they are not read and
  // the job keeps the values it already had.
  const bool Versions = GetConfigVersion() >= JobVersionsVersion;
  if (Versions) FUserVersion = Stream.ReadCurrency();
  FRunUserName.clear();
  Stream.ReadString(FRunUserName);
  FRunUser = nullptr;
  FRunCategory.clear();
  Stream.ReadString(FRunCategory);
  for (int32_t* Value : {&FRunType, &FStartDate, &FEndDate, &FStartTime, &FEndTime, &FInterval})
    *Value = Stream.ReadInteger();
  bool AnyDay = false;
  // The read stands left of the || so that it happens for all seven days. The other way round, the
  // first set flag would short-circuit the remaining reads and shift every field after them.
  for (bool& Day : FDays) AnyDay = (Day = Stream.ReadBoolean()) || AnyDay;
  for (int32_t* Value : {&FDayNumber, &FDayOfMonth, &FDayOfWeek}) *Value = Stream.ReadInteger();
  for (bool& Month : FMonths) Month = Stream.ReadBoolean();
  FDefinition->Load(Stream);
  FLastRun = Stream.ReadLargeInt();
  if (Versions) FRoutineVersion = Stream.ReadCurrency();
  FLockSlot = Stream.ReadInteger();
  // Without a flagged day RunDay would fail on every date and the job would never run, so for
  // these run types no day at all is taken as every day.
  if (!AnyDay && UsesDays(FRunType)) FDays.fill(true);
}

void TORVJob::Validate() {
  TORVLockableConfigObject::Validate();
  // The day number counts only in the ON DAY n form, where FDayOfMonth is 0; the form with an
  // ordinal and a weekday ignores it. Values 29 to 31 are valid because MonthlyDay moves them to
  // the end of a short month.
  if (FRunType == jrMonthly && FDayOfMonth == 0 && (FDayNumber < 1 || FDayNumber > 31)) InvalidDayNumberError();
}

void TORVJob::InvalidDayNumberError() { ValidateError(FormatString(ORV_JOB_DAY_NUMBER_MSG, {u"1", u"31"}), 0, 0); }

void TORVJob::Compile() {
  TORVLockableConfigObject::Compile();
  // The catalog has to be set before the routine compiles. Without a configuration or its database
  // the routine compiles with whatever catalog it already has.
  if (FConfig != nullptr && FConfig->GetConfigDatabase() != nullptr)
    FDefinition->SetCatalog(FConfig->GetConfigDatabase()->GetCatalog());
  FDefinition->Compile();
}

void TORVJob::Decompile() {
  TORVLockableConfigObject::Decompile();
  FDefinition->Decompile();
}

TORVString TORVJob::GetCreateSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/,
                                 bool /*Restricted*/) {
  TORVUser* RunUser = GetRunUser();
  TORVString Result = u"CREATE JOB " + Quoted(FName);
  // Writes the name of the user the job resolves to, which is the system user's when the stored
  // name is not found. The stored name is used only when there is no user object at all.
  Result += u"\r\nRUN AS " + Quoted(RunUser != nullptr ? RunUser->GetName() : FRunUserName);
  Result += u"\r\nFROM DATE " + Literal(DateToSQLStr(FStartDate)) + u" TO DATE " + Literal(DateToSQLStr(FEndDate));
  const TORVString Days = UpperCaseString(GetDayNames());
  const TORVString Interval = IntToString(FInterval);
  Result += u"\r\n";
  switch (FRunType) {
    case jrOnce:
      Result += u"ONCE";
      break;
    case jrDaily:
      Result += u"DAILY ON " + Days;
      break;
    case jrWeekly:
      Result += u"WEEKLY ON " + Days;
      break;
    case jrMonthly:
      Result += u"MONTHLY";
      // Gives for example "ON DAY 15 OF JAN, JUL" for FDayOfMonth 0, or "ON FIRST MON OF JAN, JUL"
      // for ordinal 1 and weekday 1.
      Result += FDayOfMonth == 0 ? u" ON DAY " + IntToString(FDayNumber)
                                 : u" ON " + UpperCaseString(GetDayOfMonthName());
      Result += u" OF " + UpperCaseString(GetMonthNames());
      break;
    case jrEveryDays:
      Result += u"EVERY " + Interval + u" DAYS";
      break;
    case jrEveryWeeks:
      Result += u"EVERY " + Interval + u" WEEKS ON " + Days;
      break;
    case jrHourly:
      Result += u"HOURLY ON " + Days;
      break;
    case jrEveryHours:
      Result += u"EVERY " + Interval + u" HOURS ON " + Days;
      break;
    case jrEveryMinutes:
      Result += u"EVERY " + Interval + u" MINUTES ON " + Days;
      break;
    case jrAtServerStart:
      Result += u"AT SERVER START";
      break;
    default:
      break;
  }
  Result += u"\r\nBETWEEN TIME " + Literal(TimeToSQLStr(FStartTime, true)) + u" AND TIME " +
            Literal(TimeToSQLStr(FEndTime, true));
  if (!FRunCategory.empty()) Result += u"\r\nCATEGORY " + Literal(FRunCategory);
  // The stored routine starts with the job's own header; the statement
  // names the job itself, so the text begins at the body.
  const TORVString& Routine = FDefinition->GetExpression();
  // The search runs on an upper-case copy so that the keyword matches in any case, while the text
  // is cut from the original. Positions count from 1 and 0 means not found, in which case the
  // whole text is used.
  const int32_t Begin = StringPos(u"BEGIN", UpperCaseString(Routine));
  Result += u"\r\n" + TrimCatalogExpression(Begin > 0 ? Routine.substr(static_cast<size_t>(Begin - 1)) : Routine);
  if (!FDescription.empty()) Result += u"\r\nDESCRIPTION " + Literal(TrimCatalogExpression(FDescription));
  Result += u"\r\nVERSION " + DecimalToSQLStr(FUserVersion, 2);
  if (!FAttributes.empty()) Result += u"\r\nATTRIBUTES " + Literal(TrimCatalogExpression(FAttributes));
  return Result;
}

TORVString TORVJob::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP JOB " + Quoted(FName);
}

// ----------------------------------------------------------- scheduling

int64_t TORVJob::GetNow() const { return FClock ? FClock() : CurrentTimeStamp(false); }

// Takes a full time stamp, while MonthFlagged and MonthlyDay take a day number.
bool TORVJob::RunDay(int64_t TimeStamp) const {
  return FDays[static_cast<size_t>(ISODayOfWeek(static_cast<int32_t>(DayOf(TimeStamp))) - 1)];
}

bool TORVJob::MonthFlagged(int32_t Date) const {
  const int32_t Month = ParseDate(Date).Month;
  // The range test keeps the index inside the twelve flags should the date give no valid month.
  return Month >= 1 && Month <= 12 && FMonths[static_cast<size_t>(Month - 1)];
}

// ON DAY n runs on day n, or on the last day of a month too short for n.
bool TORVJob::MonthlyDay(int32_t Date) const {
  const int32_t Day = ParseDate(Date).Day;
  // For n = 31, April 30 passes because 31 > 30 and it is the last day, while April 29 fails as it
  // is not the last. For n = 30 in a month of 31 days only day 30 passes, since 30 > 31 is false
  // on the last day.
  return Day == FDayNumber || (FDayNumber > Day && Date == LastDayOfMonth(Date));
}

// Tells whether the job is due at this moment. It looks only at the schedule and the last run:
// whether the job is enabled or waiting after a failure is not tested here.
bool TORVJob::RequiresScheduling(bool IsStartup) {
  const int64_t Now = GetNow();
  const int64_t Today = DayOf(Now);
  const bool InDates = FStartDate <= Today && Today <= FEndDate;
  // At startup only the date range counts, not the time window. In the regular check that follows,
  // a server-start job ends in the default case and is never due.
  if (IsStartup) return FRunType == jrAtServerStart && InDates;
  const int64_t Time = TimeOf(Now);
  // Both ends of the window are included. The end time is stored with 999 milliseconds, so the job
  // is still due throughout the last second.
  if (!InDates || Time < FStartTime || Time > FEndTime) return false;
  const int32_t Date = static_cast<int32_t>(Today);
  const int64_t LastDay = DayOf(FLastRun);
  const int64_t LastTime = TimeOf(FLastRun);
  const int64_t Interval = StepInterval();
  // Hourly types start at the minute of the start time in each hour: with a start of 08:15 a check
  // at 09:10 is too early and one at 09:15 is not.
  const bool FromStartMinute = MinuteOf(Time) >= MinuteOf(FStartTime);
  switch (FRunType) {
    case jrOnce:
      return FLastRun == 0;
    case jrDaily:
    case jrWeekly:
      // Comparing whole days allows one run per flagged day, whatever the time of the last one.
      return RunDay(Now) && Today > LastDay;
    case jrMonthly:
      if (!MonthFlagged(Date) || Today <= LastDay) return false;
      if (FDayOfMonth == 0) return MonthlyDay(Date);
      // The ordinal form also asks for a later month than that of the last run. A job that never
      // ran has month 0 and passes.
      return IsDayofMonth(Date, FDayOfMonth, FDayOfWeek) && MonthIndex(LastDay) < MonthIndex(Today);
    case jrEveryDays:
      return Today >= LastDay + Interval;
    case jrEveryWeeks:
      // With an interval of 2 and a last run on day 100 the job is not due before day 114, and
      // from there on the first flagged weekday.
      return RunDay(Now) && Today >= LastDay + 7 * Interval;
    case jrHourly:
      if (!RunDay(Now) || !FromStartMinute) return false;
      // Compares clock hours, not elapsed time: after a run at 09:50 the job is due again at 10:00
      // when the start time is on the full hour.
      return Today > LastDay || (Today == LastDay && HourOf(Time) >= HourOf(LastTime) + 1);
    case jrEveryHours:
      if (!RunDay(Now) || !FromStartMinute || Today < LastDay) return false;
      // The day difference carries the count over midnight: a last run at 22:00 and a check at
      // 02:00 the next day give 24 + 2 - 22 = 4 hours.
      return (Today - LastDay) * 24 + HourOf(Time) - HourOf(LastTime) >= Interval;
    case jrEveryMinutes:
      if (!RunDay(Now) || Today < LastDay) return false;
      // The same count in minutes: from 23:50 to 00:05 the next day is 1440 + (0 - 23) * 60 + 5 -
      // 50 = 15.
      return (Today - LastDay) * 1440 + (HourOf(Time) - HourOf(LastTime)) * 60 + MinuteOf(Time) -
                 MinuteOf(LastTime) >=
             Interval;
    default:
      return false;
  }
}

// Finds the next run by trying time stamps in rising order and returning the first that passes the
// run type's test, or 0 when none does by the end date. It has its own switch, separate from the
// one in RequiresScheduling, so a change to a run type's rules has to be considered in both.
int64_t TORVJob::GetNextRun() {
  // A window without length has no next run. Times set through the setters differ even for the
  // same second, because the end gets 999 milliseconds.
  if (FStartTime >= FEndTime) return 0;
  // Relies on the numeric order of the run types: those from jrAtServerStart on have no time that
  // could be computed.
  if (FRunType < jrOnce || FRunType >= jrAtServerStart) return 0;
  if (FRunType == jrOnce && FLastRun != 0) return 0;
  const int64_t Base = std::max(FLastRun, GetNow());
  // The first try is the start time on a start date still ahead; otherwise it is the base day, no
  // earlier than the start time. With a start of 08:00, a base of 07:00 gives 08:00 and a base of
  // 10:20 stays 10:20.
  int64_t Next = DayOf(Base) < FStartDate ? FStartDate * MSecsPerDay + FStartTime
                                          : DayOf(Base) * MSecsPerDay + std::max<int64_t>(FStartTime, TimeOf(Base));
  const int64_t LastDay = DayOf(FLastRun);
  const int64_t LastTime = TimeOf(FLastRun);
  const int64_t Interval = StepInterval();
  // Days past the calendar have no weekday or month to test.
  const int64_t EndDate = std::min<int64_t>(FEndDate, MaxDate);
  // Each pass either returns or moves Next forward, to the next day or by a step, so the search
  // ends after the last day at the latest.
  while (DayOf(Next) <= EndDate) {
    const int64_t Day = DayOf(Next);
    const int64_t Time = TimeOf(Next);
    const auto Date = static_cast<int32_t>(Day);
    const int64_t NextDay = (Day + 1) * MSecsPerDay + FStartTime;
    // A time past the window leaves Step at 0, which sends the search to the start time of the
    // next day.
    bool Passes = Time <= FEndTime;
    // The step inside the day for the hourly and minute types when only
    // their last-run test fails; 0 when the next try is the next day.
    int64_t Step = 0;
    if (Passes) {
      switch (FRunType) {
        case jrOnce:
          break;
        case jrDaily:
        case jrWeekly:
          Passes = RunDay(Next);
          break;
        case jrMonthly:
          Passes = MonthFlagged(Date) &&
                   (FDayOfMonth == 0 ? MonthlyDay(Date)
                                     : IsDayofMonth(Date, FDayOfMonth, FDayOfWeek) &&
                                           MonthIndex(LastDay) < MonthIndex(Day));
          break;
        case jrEveryDays:
          Passes = Day >= LastDay + Interval;
          break;
        case jrEveryWeeks:
          Passes = RunDay(Next) && Day >= LastDay + 7 * Interval;
          break;
        case jrHourly:
        case jrEveryHours: {
          const int64_t Hours = FRunType == jrHourly ? 1 : Interval;
          Passes = RunDay(Next);
          // On a later day than the last run the hour does not matter; on the same day the
          // interval must have gone by in clock hours.
          if (Passes && !(Day > LastDay || HourOf(LastTime) + Hours <= HourOf(Time))) {
            Passes = false;
            // Counted from midnight of Day and set to the start time's minute. With a start of
            // 08:15, an interval of 2 and both the last run and this try at 10:20, the next try is
            // 12:15, which passes as 10 + 2 <= 12.
            Step = (HourOf(Time) + Hours) * MSecsPerHour + MinuteOf(FStartTime) * MSecsPerMinute;
          }
          break;
        }
        case jrEveryMinutes:
          Passes = RunDay(Next);
          // A later hour on the same day passes at once; the interval is compared only within the
          // hour of the last run.
          if (Passes && !(Day > LastDay || HourOf(LastTime) < HourOf(Time) ||
                          MinuteOf(LastTime) + Interval <= MinuteOf(Time))) {
            Passes = false;
            // Minutes beyond 59 carry into the hour by themselves: 10:50 with an interval of 15 is
            // 10 hours and 65 minutes, that is 11:05.
            Step = HourOf(Time) * MSecsPerHour + (MinuteOf(Time) + Interval) * MSecsPerMinute +
                   SecondOf(FStartTime) * MSecsPerSecond;
          }
          break;
        default:
          return 0;
      }
    }
    if (Passes) return Next;
    // A step that leaves the day may land before the next day's start
    // time, where the job never runs: it tries no earlier than that start.
    if (Step == 0)
      Next = NextDay;
    else
      Next = Step < MSecsPerDay ? Day * MSecsPerDay + Step : std::max(Day * MSecsPerDay + Step, NextDay);
  }
  return 0;
}

// Records a failed run. With MaxRetries 3 the first three failures keep the job enabled, and the
// fourth disables it and clears the failure state, so that it starts afresh once enabled again.
void TORVJob::SetLastRunError(int32_t MaxRetries) {
  // Despite the name this holds the time of the failure, not an error code.
  FLastRunError = GetNow();
  ++FRunRetries;
  if (FRunRetries <= MaxRetries) return;
  FEnabled = false;
  FLastRunError = 0;
  FRunRetries = 0;
}

// ----------------------------------------------------------- properties

void TORVJob::SetUserVersion(TORVCurrency Value) { Change(*this, FUserVersion, Value); }

// Resolves the stored name once and keeps the result, including the fallback to the system user.
// Without a configuration nothing is looked up and the result may be nil.
TORVUser* TORVJob::GetRunUser() {
  if (FRunUser != nullptr || FConfig == nullptr) return FRunUser;
  FRunUser = static_cast<TORVUser*>(FConfig->GetUsers().FindByName(FRunUserName, false));
  if (FRunUser == nullptr) FRunUser = FConfig->GetSystemUser();
  return FRunUser;
}

void TORVJob::SetRunUser(TORVUser* Value) {
  // Passing nil only drops the cached pointer: the stored name remains and the next GetRunUser
  // resolves it again.
  FRunUser = Value;
  if (Value == nullptr || SameString(Value->GetName(), FRunUserName)) return;
  FRunUserName = Value->GetName();
  SetModified(true);
}

void TORVJob::SetRunUserName(const TORVString& Value) {
  if (SameString(Value, FRunUserName)) return;
  FRunUserName = Value;
  // The cached user belongs to the old name and would otherwise still be returned by GetRunUser.
  FRunUser = nullptr;
  SetModified(true);
}

void TORVJob::SetRunCategory(const TORVString& Value) {
  // A value that SameString takes as equal to the stored one is not taken over, and the old
  // spelling stays.
  if (SameString(Value, FRunCategory)) return;
  FRunCategory = Value;
  SetModified(true);
}

void TORVJob::SetRunType(int32_t Value) { Change(*this, FRunType, Value); }
void TORVJob::SetStartDate(int32_t Value) { Change(*this, FStartDate, Value); }
void TORVJob::SetEndDate(int32_t Value) { Change(*this, FEndDate, Value); }

void TORVJob::SetStartTime(int32_t Value) {
  // Milliseconds are set before the comparison, so assigning the same second again does not mark
  // the job modified.
  SetMilliSeconds(Value, 0);
  Change(*this, FStartTime, Value);
}

void TORVJob::SetEndTime(int32_t Value) {
  // Extends the window to the end of the given second: an end of 17:30:00 is kept as 17:30:00.999.
  SetMilliSeconds(Value, 999);
  Change(*this, FEndTime, Value);
}

void TORVJob::SetInterval(int32_t Value) { Change(*this, FInterval, Value); }

// Index runs from 1 for Monday to 7 for Sunday. Anything else throws std::out_of_range, as 0 wraps
// to a huge position.
bool TORVJob::GetDays(int32_t Index) const { return FDays.at(static_cast<size_t>(Index - 1)); }

void TORVJob::SetDays(int32_t Index, bool Value) { Change(*this, FDays.at(static_cast<size_t>(Index - 1)), Value); }

TORVString TORVJob::GetDayNames() const { return JoinFlagged(FDays.data(), DayNames, 7); }

void TORVJob::SetDayNumber(int32_t Value) { Change(*this, FDayNumber, Value); }
void TORVJob::SetDayOfMonth(int32_t Value) { Change(*this, FDayOfMonth, Value); }

TORVString TORVJob::GetDayOfMonthName() const {
  TORVString Result;
  if (FDayOfMonth >= 1 && FDayOfMonth <= 5) Result = OrdinalNames[FDayOfMonth - 1];
  // The space is added even when a part is out of range, so the result is never empty: ordinal 0
  // with weekday 1 gives " Mon".
  Result += u' ';
  if (FDayOfWeek >= 1 && FDayOfWeek <= 7) Result += DayNames[FDayOfWeek - 1];
  return Result;
}

void TORVJob::SetDayOfWeek(int32_t Value) { Change(*this, FDayOfWeek, Value); }

bool TORVJob::GetMonths(int32_t Index) const { return FMonths.at(static_cast<size_t>(Index - 1)); }

// Index runs from 1 for January to 12 for December; other values throw std::out_of_range.
void TORVJob::SetMonths(int32_t Index, bool Value) {
  Change(*this, FMonths.at(static_cast<size_t>(Index - 1)), Value);
}

TORVString TORVJob::GetMonthNames() const { return JoinFlagged(FMonths.data(), MonthNames, 12); }

// Both schedule calculations measure from this value; setting it to 0 makes the job count as never
// run, so a job of type jrOnce can run again.
void TORVJob::SetLastRun(int64_t Value) { Change(*this, FLastRun, Value); }
void TORVJob::SetLockSlot(int32_t Value) { Change(*this, FLockSlot, Value); }

TORVString TORVJobs::GetTypeName() const { return u"job"; }

// ----------------------------------------------------- information tables

const TORVConfigObjectsClass& JobsClass() {
  static const TORVTableDescription Description{
      {TableText(u"Name", 80, true), TableClob(u"Description", false), TableClob(u"Attributes", false),
       TableColumn(u"Version", dtDecimal, 2), TableText(u"Category", 15, true), TableText(u"UserName", 80, true),
       TableColumn(u"StartDate", dtDate), TableColumn(u"EndDate", dtDate), TableText(u"Type", 15, true),
       TableColumn(u"Interval", dtInteger), TableText(u"Days", 60, true), TableColumn(u"DayNumber", dtInteger),
       TableText(u"DayOfMonth", 15, true), TableText(u"Months", 60, true), TableColumn(u"StartTime", dtTime),
       TableColumn(u"EndTime", dtTime), TableClob(u"Definition", false), TableColumn(u"LastRun", dtTimeStamp),
       TableColumn(u"NextRun", dtTimeStamp), TableColumn(u"Enabled", dtBoolean), TableClob(u"CreateSQL", true),
       TableClob(u"DropSQL", true)},
      {{u"Name", {1}}}};
  // Keeps the address of Description, which therefore has to be static as well and stand before
  // it.
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVJobs(Config); }, u"Jobs",
                                            &Description};
  return Class;
}

}  // namespace orv
