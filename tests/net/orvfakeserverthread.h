// A stand-in for the thread that serves one client, for tests of server
// sessions without sockets: it holds the client's identity as a handshake
// would have set it and records what the session asked of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/orvtype.h"
#include "net/orvserversessionthread.h"

namespace orv::test {

class TFakeServerThread : public TORVServerSessionThread {
 public:
  TFakeServerThread(const TORVString& Address, int32_t ThreadID, bool Encrypted = false,
                    TORVCurrency Version = TORVCurrency::FromScaled(23800), int32_t Build = 2)
      : FAddress(Address), FThreadID(ThreadID), FEncrypted(Encrypted), FVersion(Version), FBuild(Build) {}

  int32_t GetSessionHandle() const override { return FSessionHandle; }
  void SetSessionHandle(int32_t Value) override { FSessionHandle = Value; }
  TORVString GetClientAddress() const override { return FAddress; }
  TORVCurrency GetClientVersion() const override { return FVersion; }
  int32_t GetClientBuild() const override { return FBuild; }
  int32_t GetClientThreadID() const override { return FThreadID; }
  bool GetClientEncrypted() const override { return FEncrypted; }
  TORVString GetClientUniqueID() const override { return FUniqueID; }
  TORVString GetClientProcessName() const override { return FProcessName; }
  TORVString GetClientName() const override { return FName; }
  TORVString GetClientDescription() const override { return FDescription; }
  // What a handshake would have read before the session is opened or
  // found; set before the thread is handed to the engine.
  void SetClientSession(const TORVString& ProcessName, const TORVString& Name, const TORVString& Description) {
    FProcessName = ProcessName;
    FName = Name;
    FDescription = Description;
  }
  void SetClientUniqueID(const TORVString& Value) { FUniqueID = Value; }
  void CloseConnection() override { ++FCloseCount; }
  void DetachSession(int32_t Handle) override {
    if (FSessionHandle != Handle) return;
    CloseConnection();
    FSessionHandle = 0;
  }
  // Answers Continue with SetContinue's value (True unless set).
  void DoProgress(int32_t PercentDone, bool& Continue) override {
    std::lock_guard<std::mutex> Guard(FCallsLock);
    FProgress.push_back(PercentDone);
    Continue = FContinue;
  }
  void DoStatusMessage(const TORVString& StatusMessage) override {
    std::lock_guard<std::mutex> Guard(FCallsLock);
    FStatusMessages.push_back(StatusMessage);
  }
  void DoLogMessage(const TORVString& LogMessage) override {
    std::lock_guard<std::mutex> Guard(FCallsLock);
    FLogMessages.push_back(LogMessage);
  }

  int32_t CloseCount() const { return FCloseCount; }
  void SetContinue(bool Value) { FContinue = Value; }
  std::vector<int32_t> Progress() const {
    std::lock_guard<std::mutex> Guard(FCallsLock);
    return FProgress;
  }
  std::vector<TORVString> StatusMessages() const {
    std::lock_guard<std::mutex> Guard(FCallsLock);
    return FStatusMessages;
  }
  std::vector<TORVString> LogMessages() const {
    std::lock_guard<std::mutex> Guard(FCallsLock);
    return FLogMessages;
  }

 private:
  TORVString FAddress;
  int32_t FThreadID;
  bool FEncrypted;
  TORVCurrency FVersion;
  int32_t FBuild;
  TORVString FUniqueID;
  TORVString FProcessName = u"Client:1";
  TORVString FName = u"Client";
  TORVString FDescription;
  std::atomic<int32_t> FSessionHandle{0};
  std::atomic<int32_t> FCloseCount{0};
  std::atomic<bool> FContinue{true};
  mutable std::mutex FCallsLock;
  std::vector<int32_t> FProgress;
  std::vector<TORVString> FStatusMessages;
  std::vector<TORVString> FLogMessages;
};

}  // namespace orv::test
