#include "net/orvserverenginemgr.h"

#include <mutex>

#include "core/orvdatetime.h"
#include "net/orvserveraddress.h"
#include "net/orvserversessionmgr.h"

namespace orv {

TORVServerEngineManager::TORVServerEngineManager() = default;

TORVServerEngineManager::~TORVServerEngineManager() = default;

void TORVServerEngineManager::DoSessionManagerEvent(TORVServerSessionManagerEventType EventType,
                                                    TORVServerSessionManager* SessionManager) {
  if (FOnSessionManagerEvent) FOnSessionManagerEvent(EventType, SessionManager);
}

void TORVServerEngineManager::DoSessionManagerLoginEvent(const TORVString& UserName, const TORVString& UserPassword,
                                                         const TORVString& Address, const TORVString& ProcessName,
                                                         int32_t ThreadID, TORVCurrency ReleaseNumber,
                                                         int32_t BuildNumber, bool& AllowLogin) {
  if (FOnSessionManagerLoginEvent)
    FOnSessionManagerLoginEvent(UserName, UserPassword, Address, ProcessName, ThreadID, ReleaseNumber, BuildNumber,
                                AllowLogin);
}

bool TORVServerEngineManager::CheckAddress(const TORVString& RemoteAddress) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  return CheckAddressPatterns(RemoteAddress, FAuthorizedAddresses, FBlockedAddresses);
}

int64_t TORVServerEngineManager::GetNow() const { return FClock ? FClock() : CurrentTimeStamp(false); }

void TORVServerEngineManager::GetAuthorizedAddresses(TORVStringsList& Result) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  Result.Assign(FAuthorizedAddresses);
}

void TORVServerEngineManager::SetAuthorizedAddresses(const TORVStringsList& Value) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  FAuthorizedAddresses.Assign(Value);
}

void TORVServerEngineManager::GetBlockedAddresses(TORVStringsList& Result) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  Result.Assign(FBlockedAddresses);
}

void TORVServerEngineManager::SetBlockedAddresses(const TORVStringsList& Value) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  FBlockedAddresses.Assign(Value);
}

int32_t TORVServerEngineManager::GetSessionCount() { return CountSessions(false); }

int32_t TORVServerEngineManager::GetConnectedSessionCount() { return CountSessions(true); }

int32_t TORVServerEngineManager::CountSessions(bool ConnectedOnly) {
  int32_t Count = 0;
  int32_t Handle = 0;
  TORVEngineSessionManager* Session = nullptr;
  BeginSessionManagerLoop();
  try {
    while (NextSessionManager(Handle, Session, 0, false, 0)) {
      auto* Client = dynamic_cast<TORVServerUserSessionManager*>(Session);
      if (Client != nullptr && (!ConnectedOnly || Client->GetConnected())) ++Count;
    }
  } catch (...) {
    EndSessionManagerLoop();
    throw;
  }
  EndSessionManagerLoop();
  return Count;
}

}  // namespace orv
