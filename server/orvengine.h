// The engine component: the one place through which an application sets
// the engine's and the server's settings, chooses a client or a server
// engine, starts and stops it and hears the server's events; and the
// process-wide engine component with its default session.
//
// From a property to the running server:
// 1. Every `TORVEngine` reads and writes the one `TORVEngineInstance`, made
//    by the first engine component and freed with the last one. `Engine()`
//    makes the process-wide component on first use, never in a static
//    initialiser, with the "Default" session (a `TORVSession`);
//    `FreeEngine()` frees it, so that tests start from the defaults.
// 2. A setter stores its value by its rule (minimums, a "." before an
//    extension, case rules of the secrets and the job category). A changed
//    value while the engine runs raises "Cannot perform this operation when
//    the engine has been started" and keeps the old value; `ServerTrace`,
//    `StoreActive`, `BufferedFileIOSettings` and the events may change at any
//    time.
// 3. `SetEngineType(etServer)` frees the plain engine manager and makes a
//    `TORVServerEngineManager` with its session, login, procedure and trace
//    events bound to the instance's bridges. Settings live in the instance, so nothing is lost.
// 4. `SetActive(True)`: `BeforeStart`, then every setting pushed into the
//    engine manager's settings (the buffered I/O lines parsed into file
//    overrides), for a server also its name, lists, time-outs, jobs, address,
//    port and the message password; then the engine manager's `Open`, then
//    `AfterStart`. Any failure closes the engine manager again, runs
//    `BeforeStop` and `AfterStop`, and raises `EORVError` (the engine's code,
//    or 9999).
// 5. `SetActive(False)`: `BeforeStop`, every registered session component
//    disconnected newest first, the engine manager closed, `AfterStop`.
#pragma once

#include <cstdint>

#include "base/orvtype.h"
#include "core/orvstrings.h"
#include "server/orvcomponent.h"
#include "server/orvenginetypes.h"
#include "server/orvengineinstance.h"
#include "server/orvintervaltype.h"

namespace orv {

class TORVSessionComponent;

// Every engine component of the process shares one TORVEngineInstance: the
// first component made creates it, the last one freed frees it (which stops
// the engine and frees every registered session). Components are made and
// freed on one thread.
class TORVEngine : public TComponent {
 public:
  explicit TORVEngine(TComponent* AOwner);
  ~TORVEngine() override;

  // While loading, Active is kept aside and applied here.
  void Loaded() override;

  TORVEngineInstance& GetInstance() const { return *FInstance; }
  TORVEngineManager& GetHandle() const { return FInstance->GetHandle(); }

  bool GetActive() const { return FInstance->GetActive(); }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // "2.38 Build 2": the engine's version and build.
  TORVString GetEngineVersion() const;
  TORVEngineType GetEngineType() const { return FInstance->GetEngineType(); }
  void SetEngineType(TORVEngineType Value) { FInstance->SetEngineType(Value); }
  bool GetUseLocalSessionEngineSettings() const { return FInstance->GetUseLocalSessionEngineSettings(); }
  void SetUseLocalSessionEngineSettings(bool Value) { FInstance->SetUseLocalSessionEngineSettings(Value); }
  const TORVString& GetSignature() const { return FInstance->GetSignature(); }
  void SetSignature(const TORVString& Value) { FInstance->SetSignature(Value); }
  const TORVString& GetEncryptionPassword() const { return FInstance->GetEncryptionPassword(); }
  void SetEncryptionPassword(const TORVString& Value) { FInstance->SetEncryptionPassword(Value); }
  TORVCharacterSet GetCharacterSet() const { return FInstance->GetCharacterSet(); }
  void SetCharacterSet(TORVCharacterSet Value) { FInstance->SetCharacterSet(Value); }
  bool GetConfigMemory() const { return FInstance->GetConfigMemory(); }
  void SetConfigMemory(bool Value) { FInstance->SetConfigMemory(Value); }
  const TORVString& GetConfigPath() const { return FInstance->GetConfigPath(); }
  void SetConfigPath(const TORVString& Value) { FInstance->SetConfigPath(Value); }
  const TORVString& GetConfigName() const { return FInstance->GetConfigName(); }
  void SetConfigName(const TORVString& Value) { FInstance->SetConfigName(Value); }
  const TORVString& GetConfigExtension() const { return FInstance->GetConfigExtension(); }
  void SetConfigExtension(const TORVString& Value) { FInstance->SetConfigExtension(Value); }
  const TORVString& GetLockExtension() const { return FInstance->GetLockExtension(); }
  void SetLockExtension(const TORVString& Value) { FInstance->SetLockExtension(Value); }
  const TORVString& GetLogExtension() const { return FInstance->GetLogExtension(); }
  void SetLogExtension(const TORVString& Value) { FInstance->SetLogExtension(Value); }
  int32_t GetMaxLogFileSize() const { return FInstance->GetMaxLogFileSize(); }
  void SetMaxLogFileSize(int32_t Value) { FInstance->SetMaxLogFileSize(Value); }
  TORVLogCategories GetLogCategories() const { return FInstance->GetLogCategories(); }
  void SetLogCategories(TORVLogCategories Value) { FInstance->SetLogCategories(Value); }
  const TORVString& GetCatalogName() const { return FInstance->GetCatalogName(); }
  void SetCatalogName(const TORVString& Value) { FInstance->SetCatalogName(Value); }
  const TORVString& GetCatalogExtension() const { return FInstance->GetCatalogExtension(); }
  void SetCatalogExtension(const TORVString& Value) { FInstance->SetCatalogExtension(Value); }
  const TORVString& GetBackupExtension() const { return FInstance->GetBackupExtension(); }
  void SetBackupExtension(const TORVString& Value) { FInstance->SetBackupExtension(Value); }
  const TORVString& GetUpdateExtension() const { return FInstance->GetUpdateExtension(); }
  void SetUpdateExtension(const TORVString& Value) { FInstance->SetUpdateExtension(Value); }
  const TORVString& GetTableExtension() const { return FInstance->GetTableExtension(); }
  void SetTableExtension(const TORVString& Value) { FInstance->SetTableExtension(Value); }
  const TORVString& GetTableIndexExtension() const { return FInstance->GetTableIndexExtension(); }
  void SetTableIndexExtension(const TORVString& Value) { FInstance->SetTableIndexExtension(Value); }
  const TORVString& GetTableBlobExtension() const { return FInstance->GetTableBlobExtension(); }
  void SetTableBlobExtension(const TORVString& Value) { FInstance->SetTableBlobExtension(Value); }
  const TORVString& GetTablePublishExtension() const { return FInstance->GetTablePublishExtension(); }
  void SetTablePublishExtension(const TORVString& Value) { FInstance->SetTablePublishExtension(Value); }
  bool GetShowUserPasswords() const { return FInstance->GetShowUserPasswords(); }
  void SetShowUserPasswords(bool Value) { FInstance->SetShowUserPasswords(Value); }
  bool GetShowDatabaseCatalogInfo() const { return FInstance->GetShowDatabaseCatalogInfo(); }
  void SetShowDatabaseCatalogInfo(bool Value) { FInstance->SetShowDatabaseCatalogInfo(Value); }
  bool GetCacheModules() const { return FInstance->GetCacheModules(); }
  void SetCacheModules(bool Value) { FInstance->SetCacheModules(Value); }
  const TORVString& GetServerName() const { return FInstance->GetServerName(); }
  void SetServerName(const TORVString& Value) { FInstance->SetServerName(Value); }
  const TORVString& GetServerDescription() const { return FInstance->GetServerDescription(); }
  void SetServerDescription(const TORVString& Value) { FInstance->SetServerDescription(Value); }
  const TORVString& GetServerAddress() const { return FInstance->GetServerAddress(); }
  void SetServerAddress(const TORVString& Value) { FInstance->SetServerAddress(Value); }
  int32_t GetServerPort() const { return FInstance->GetServerPort(); }
  void SetServerPort(int32_t Value) { FInstance->SetServerPort(Value); }
  int32_t GetServerThreadCacheSize() const { return FInstance->GetServerThreadCacheSize(); }
  void SetServerThreadCacheSize(int32_t Value) { FInstance->SetServerThreadCacheSize(Value); }
  const TORVString& GetServerEncryptionPassword() const { return FInstance->GetServerEncryptionPassword(); }
  void SetServerEncryptionPassword(const TORVString& Value) { FInstance->SetServerEncryptionPassword(Value); }
  bool GetServerEncryptedOnly() const { return FInstance->GetServerEncryptedOnly(); }
  void SetServerEncryptedOnly(bool Value) { FInstance->SetServerEncryptedOnly(Value); }
  int32_t GetServerSessionTimeout() const { return FInstance->GetServerSessionTimeout(); }
  void SetServerSessionTimeout(int32_t Value) { FInstance->SetServerSessionTimeout(Value); }
  int32_t GetServerDeadSessionInterval() const { return FInstance->GetServerDeadSessionInterval(); }
  void SetServerDeadSessionInterval(int32_t Value) { FInstance->SetServerDeadSessionInterval(Value); }
  int32_t GetServerDeadSessionExpiration() const { return FInstance->GetServerDeadSessionExpiration(); }
  void SetServerDeadSessionExpiration(int32_t Value) { FInstance->SetServerDeadSessionExpiration(Value); }
  int32_t GetServerMaxDeadSessions() const { return FInstance->GetServerMaxDeadSessions(); }
  void SetServerMaxDeadSessions(int32_t Value) { FInstance->SetServerMaxDeadSessions(Value); }
  const TORVStringsList& GetServerAuthorizedAddresses() const { return FInstance->GetServerAuthorizedAddresses(); }
  void SetServerAuthorizedAddresses(const TORVStringsList& Value) { FInstance->SetServerAuthorizedAddresses(Value); }
  const TORVStringsList& GetServerBlockedAddresses() const { return FInstance->GetServerBlockedAddresses(); }
  void SetServerBlockedAddresses(const TORVStringsList& Value) { FInstance->SetServerBlockedAddresses(Value); }
  bool GetServerRunJobs() const { return FInstance->GetServerRunJobs(); }
  void SetServerRunJobs(bool Value) { FInstance->SetServerRunJobs(Value); }
  const TORVString& GetServerJobCategory() const { return FInstance->GetServerJobCategory(); }
  void SetServerJobCategory(const TORVString& Value) { FInstance->SetServerJobCategory(Value); }
  int32_t GetServerJobRetries() const { return FInstance->GetServerJobRetries(); }
  void SetServerJobRetries(int32_t Value) { FInstance->SetServerJobRetries(Value); }
  bool GetServerTrace() const { return FInstance->GetServerTrace(); }
  void SetServerTrace(bool Value) { FInstance->SetServerTrace(Value); }
  bool GetStoreActive() const { return FInstance->GetStoreActive(); }
  void SetStoreActive(bool Value) { FInstance->SetStoreActive(Value); }
  bool GetBufferedFileIO() const { return FInstance->GetBufferedFileIO(); }
  void SetBufferedFileIO(bool Value) { FInstance->SetBufferedFileIO(Value); }
  const TORVStringsList& GetBufferedFileIOSettings() const { return FInstance->GetBufferedFileIOSettings(); }
  void SetBufferedFileIOSettings(const TORVStringsList& Value) { FInstance->SetBufferedFileIOSettings(Value); }
  int32_t GetBufferedFileIOFlushInterval() const { return FInstance->GetBufferedFileIOFlushInterval(); }
  void SetBufferedFileIOFlushInterval(int32_t Value) { FInstance->SetBufferedFileIOFlushInterval(Value); }
  // The TempTablesPath setting; GetTempTablesPath is always the operating
  // system's temporary folder.
  const TORVString& GetTempTablesPathSetting() const { return FInstance->GetTempTablesPathSetting(); }
  void SetTempTablesPath(const TORVString& Value) { FInstance->SetTempTablesPath(Value); }
  TORVString GetTempTablesPath() const { return FInstance->GetTempTablesPath(); }
  int32_t GetSessionCount() const { return FInstance->GetSessionCount(); }

  void SetBeforeStart(TORVNotifyEvent Value) { FInstance->SetBeforeStart(this, std::move(Value)); }
  void SetBeforeStop(TORVNotifyEvent Value) { FInstance->SetBeforeStop(this, std::move(Value)); }
  void SetAfterStart(TORVNotifyEvent Value) { FInstance->SetAfterStart(this, std::move(Value)); }
  void SetAfterStop(TORVNotifyEvent Value) { FInstance->SetAfterStop(this, std::move(Value)); }
  void SetOnServerSessionEvent(TORVServerSessionEvent Value) {
    FInstance->SetOnServerSessionEvent(this, std::move(Value));
  }
  void SetOnServerSessionLogin(TORVServerSessionLoginEvent Value) {
    FInstance->SetOnServerSessionLogin(this, std::move(Value));
  }
  void SetOnServerTrace(TORVServerTraceEvent Value) { FInstance->SetOnServerTrace(this, std::move(Value)); }
  void SetOnServerProcedure(TORVServerProcedureEvent Value) {
    FInstance->SetOnServerProcedure(this, std::move(Value));
  }

  TORVSessionComponent* FindSession(const TORVString& SessionName) { return FInstance->FindSession(SessionName); }
  void GetSessionNames(TORVStringsList& List) { FInstance->GetSessionNames(List); }
  TORVSessionComponent* OpenSession(const TORVString& SessionName) { return FInstance->OpenSession(SessionName); }
  TORVSessionComponent* GetSession(int32_t Index) { return FInstance->GetSession(Index); }
  TORVSessionComponent* GetSessionByName(const TORVString& SessionName) {
    return FInstance->GetSessionByName(SessionName);
  }

  double GetServerUTCDateTime() { return FInstance->GetServerUTCDateTime(); }
  int64_t GetServerUpTime() { return FInstance->GetServerUpTime(); }
  int32_t GetServerSessionCount() { return FInstance->GetServerSessionCount(); }
  bool DisconnectServerSession(int32_t SessionID) { return FInstance->DisconnectServerSession(SessionID); }
  bool RemoveServerSession(int32_t SessionID) { return FInstance->RemoveServerSession(SessionID); }
  int32_t GetServerConnectedSessionCount() { return FInstance->GetServerConnectedSessionCount(); }

  // SQL literal texts of native values and back; a text of the wrong form
  // raises EConvertError.
  TORVString QuotedSQLStr(const TORVString& Value) const;
  TORVString DateToSQLStr(double Value) const;
  TORVString TimeToSQLStr(double Value, bool MilitaryTime) const;
  TORVString DateTimeToSQLStr(double Value, bool MilitaryTime) const;
  double SQLStrToDate(const TORVString& Value) const;
  double SQLStrToTime(const TORVString& Value) const;
  double SQLStrToDateTime(const TORVString& Value) const;
  // The unknown interval type gives an empty text, or 0.
  TORVString YearMonthIntervalToSQLStr(int32_t Value, TORVYearMonthIntervalType YearMonthIntervalType) const;
  int32_t SQLStrToYearMonthInterval(const TORVString& Value, TORVYearMonthIntervalType YearMonthIntervalType) const;
  TORVString DayTimeIntervalToSQLStr(int64_t Value, TORVDayTimeIntervalType DayTimeIntervalType) const;
  int64_t SQLStrToDayTimeInterval(const TORVString& Value, TORVDayTimeIntervalType DayTimeIntervalType) const;
  TORVString BooleanToSQLStr(bool Value) const;
  bool SQLStrToBoolean(const TORVString& Value) const;
  TORVString FloatToSQLStr(double Value) const;
  double SQLStrToFloat(const TORVString& Value) const;
  TORVString CurrToSQLStr(TORVCurrency Value, int32_t Scale) const;
  TORVCurrency SQLStrToCurr(const TORVString& Value) const;
  TORVString BinaryToSQLStr(const TORVBytes& Value) const;
  TORVBytes SQLStrToBinary(const TORVString& Value) const;

  // Date arithmetic on native date-times; the subtractions compute
  // FirstValue minus SecondValue. The unknown interval type leaves Value
  // unchanged and makes a difference 0.
  double AddYearMonthToDate(double Value, int32_t YearMonthInterval, TORVYearMonthIntervalType Type) const;
  double AddYearMonthToDateTime(double Value, int32_t YearMonthInterval, TORVYearMonthIntervalType Type) const;
  double SubtractYearMonthFromDate(double Value, int32_t YearMonthInterval, TORVYearMonthIntervalType Type) const;
  double SubtractYearMonthFromDateTime(double Value, int32_t YearMonthInterval,
                                       TORVYearMonthIntervalType Type) const;
  double AddDayTimeToTime(double Value, int64_t DayTimeInterval, TORVDayTimeIntervalType Type) const;
  double AddDayTimeToDateTime(double Value, int64_t DayTimeInterval, TORVDayTimeIntervalType Type) const;
  double SubtractDayTimeFromTime(double Value, int64_t DayTimeInterval, TORVDayTimeIntervalType Type) const;
  double SubtractDayTimeFromDateTime(double Value, int64_t DayTimeInterval, TORVDayTimeIntervalType Type) const;
  int32_t SubtractDateFromDateAsYearMonth(double FirstValue, double SecondValue,
                                          TORVYearMonthIntervalType Type) const;
  int64_t SubtractDateFromDateAsDayTime(double FirstValue, double SecondValue, TORVDayTimeIntervalType Type) const;
  int64_t SubtractTimeFromTimeAsDayTime(double FirstValue, double SecondValue, TORVDayTimeIntervalType Type) const;
  int64_t SubtractDateTimeFromDateTimeAsDayTime(double FirstValue, double SecondValue,
                                                TORVDayTimeIntervalType Type) const;

 private:
  TORVEngineInstance* FInstance;
  bool FStreamedActive = false;
};

// The process-wide engine component, made on first use (with the "Default"
// session when a session factory is set); FreeEngine frees it, and with it
// the instance when no other engine component is left, so that the next
// use starts from the defaults.
TORVEngine& Engine();
// The instance every engine component shares, making the process-wide
// engine component first when no engine component exists.
TORVEngineInstance& ProcessEngineInstance();
void FreeEngine();
// The "Default" session of the process-wide engine; nil when none was made.
TORVSessionComponent* Session();
TORVSessionComponent* DefaultORVSession();

}  // namespace orv
