// The engine as a server: its settings, which addresses it admits, the
// counts of its client sessions and the events it reports to its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/orvtype.h"
#include "core/orvstrings.h"
#include "core/orvsync.h"
#include "storage/orvenginemgr.h"

namespace orv {

class TORVServerSessionManager;

enum TORVServerSessionManagerEventType : uint8_t { meOpen, meConnect, meLogin, meLogout, meDisconnect, meClose };

using TORVServerSessionManagerEvent =
    std::function<void(TORVServerSessionManagerEventType EventType, TORVServerSessionManager* SessionManager)>;
using TORVServerSessionManagerLoginEvent =
    std::function<void(const TORVString& UserName, const TORVString& UserPassword, const TORVString& Address,
                       const TORVString& ProcessName, int32_t ThreadID, TORVCurrency ReleaseNumber,
                       int32_t BuildNumber, bool& AllowLogin)>;
// The local time stamp the server ages its sessions by.
using TORVServerClock = std::function<int64_t()>;

// Settings are written by the owner before the engine opens; the address
// lists, EncryptedOnly, Tracing and Timeout are also read per connection by
// the serving threads while the owner may change them, so the lists sit
// under FAddressSection and the others are atomic. The scans inside the
// server see only client sessions (IsServerEngineManager).
class TORVServerEngineManager : public TORVEngineManager {
 public:
  TORVServerEngineManager();
  ~TORVServerEngineManager() override;

  bool IsServerEngineManager() override { return true; }

  // Slot order of the virtuals this class introduces.
  virtual void DoSessionManagerEvent(TORVServerSessionManagerEventType EventType,
                                     TORVServerSessionManager* SessionManager);
  virtual void DoSessionManagerLoginEvent(const TORVString& UserName, const TORVString& UserPassword,
                                          const TORVString& Address, const TORVString& ProcessName,
                                          int32_t ThreadID, TORVCurrency ReleaseNumber, int32_t BuildNumber,
                                          bool& AllowLogin);

  // Whether a client at RemoteAddress (dotted decimal) may connect.
  bool CheckAddress(const TORVString& RemoteAddress);

  // Client sessions, and those with a thread attached, in one walk that
  // locks no session.
  int32_t GetSessionCount();
  int32_t GetConnectedSessionCount();

  // Now, as a local time stamp; tests set a clock of their own.
  int64_t GetNow() const;
  void SetClock(TORVServerClock Value) { FClock = std::move(Value); }

  const TORVString& GetName() const { return FName; }
  void SetName(const TORVString& Value) { FName = Value; }
  const TORVString& GetDescription() const { return FDescription; }
  void SetDescription(const TORVString& Value) { FDescription = Value; }
  const TORVString& GetAddress() const { return FAddress; }
  void SetAddress(const TORVString& Value) { FAddress = Value; }
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  int32_t GetThreadCacheSize() const { return FThreadCacheSize; }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize = Value; }
  int32_t GetTimeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  int32_t GetDeadSessionInterval() const { return FDeadSessionInterval; }
  void SetDeadSessionInterval(int32_t Value) { FDeadSessionInterval = Value; }
  int32_t GetDeadSessionExpiration() const { return FDeadSessionExpiration; }
  void SetDeadSessionExpiration(int32_t Value) { FDeadSessionExpiration = Value; }
  int32_t GetMaxDeadSessions() const { return FMaxDeadSessions; }
  void SetMaxDeadSessions(int32_t Value) { FMaxDeadSessions = Value; }
  // The lists are copied in and out whole.
  void GetAuthorizedAddresses(TORVStringsList& Result);
  void SetAuthorizedAddresses(const TORVStringsList& Value);
  void GetBlockedAddresses(TORVStringsList& Result);
  void SetBlockedAddresses(const TORVStringsList& Value);
  bool GetEncryptedOnly() const { return FEncryptedOnly; }
  void SetEncryptedOnly(bool Value) { FEncryptedOnly = Value; }
  bool GetRunJobs() const { return FRunJobs; }
  void SetRunJobs(bool Value) { FRunJobs = Value; }
  const TORVString& GetJobRunCategory() const { return FJobRunCategory; }
  void SetJobRunCategory(const TORVString& Value) { FJobRunCategory = Value; }
  int32_t GetJobRunRetries() const { return FJobRunRetries; }
  void SetJobRunRetries(int32_t Value) { FJobRunRetries = Value; }
  bool GetTracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }

  const TORVServerSessionManagerEvent& GetOnSessionManagerEvent() const { return FOnSessionManagerEvent; }
  void SetOnSessionManagerEvent(TORVServerSessionManagerEvent Value) { FOnSessionManagerEvent = std::move(Value); }
  const TORVServerSessionManagerLoginEvent& GetOnSessionManagerLoginEvent() const {
    return FOnSessionManagerLoginEvent;
  }
  void SetOnSessionManagerLoginEvent(TORVServerSessionManagerLoginEvent Value) {
    FOnSessionManagerLoginEvent = std::move(Value);
  }

 private:
  // Counts client sessions, all or only the connected ones.
  int32_t CountSessions(bool ConnectedOnly);

  TORVString FName = u"ORVSrvr";
  TORVString FDescription = u"Orvenmark Server";
  TORVString FAddress;
  int32_t FPort = 12010;
  int32_t FThreadCacheSize = 10;
  std::atomic<int32_t> FTimeout{180};
  int32_t FDeadSessionInterval = 30;
  int32_t FDeadSessionExpiration = 300;
  int32_t FMaxDeadSessions = 64;
  TORVCriticalSection FAddressSection;
  TORVStringsList FAuthorizedAddresses;
  TORVStringsList FBlockedAddresses;
  std::atomic<bool> FEncryptedOnly{false};
  bool FRunJobs = false;
  TORVString FJobRunCategory;
  int32_t FJobRunRetries = 10;
  std::atomic<bool> FTracing{false};
  TORVServerClock FClock;
  TORVServerSessionManagerEvent FOnSessionManagerEvent;
  TORVServerSessionManagerLoginEvent FOnSessionManagerLoginEvent;
};

}  // namespace orv
