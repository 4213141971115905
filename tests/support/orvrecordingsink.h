// An event-log sink that keeps every event the host reports, as
// "info: <text>" or "error: <text>", for a test to read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "platform/orvplatformservice.h"

namespace orv::test {

class TRecordingSink : public TORVEventLogSink {
 public:
  void LogEvent(TORVEventLogType EventType, const TORVString& Msg) noexcept override {
    std::lock_guard Guard(FLock);
    FEvents.push_back((EventType == eltError ? "error: " : "info: ") + StringToUtf8(Msg));
  }
  std::vector<std::string> Events() {
    std::lock_guard Guard(FLock);
    return FEvents;
  }
  void Clear() {
    std::lock_guard Guard(FLock);
    FEvents.clear();
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FEvents;
};

}  // namespace orv::test
