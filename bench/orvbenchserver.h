// Helpers of the benchmarks that run an in-process server: a fresh folder
// for its files, and clients working on threads of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/orvtype.h"

namespace orv::bench {

// A fresh folder for a server's configuration, removed at the end.
class TBenchFolder {
 public:
  explicit TBenchFolder(const std::string& Prefix) {
    std::random_device Random;
    FPath = std::filesystem::temp_directory_path() / (Prefix + std::to_string(Random()));
    std::filesystem::create_directories(FPath);
  }
  ~TBenchFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;

  TORVString Name() const {
    const std::string Text = FPath.string() + "/";
    return TORVString(Text.begin(), Text.end());
  }

 private:
  std::filesystem::path FPath;
};

// Runs Work(Index) on Count threads at once; the wall time of all.
template <typename TWork>
std::chrono::steady_clock::duration OnThreads(int32_t Count, TWork Work) {
  std::vector<std::thread> Threads;
  const auto Start = std::chrono::steady_clock::now();
  for (int32_t K = 0; K < Count; ++K) Threads.emplace_back([&Work, K] { Work(K); });
  for (std::thread& Thread : Threads) Thread.join();
  return std::chrono::steady_clock::now() - Start;
}

}  // namespace orv::bench
