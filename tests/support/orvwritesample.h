#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace orv::test {

// Which writes a loop that kills or fails at each write in turn visits: all
// of them with ORV_CRASH_FULL set; else one in every Stride, from an offset
// that the run's seed picks (ORV_CRASH_SEED, else a new one each run), so
// that runs together reach every write while one stays short.
struct TWriteSample {
  bool Full = false;
  uint32_t Seed = 0;
  int32_t Stride = 1;
  int32_t Offset = 0;

  explicit TWriteSample(int32_t AStride) {
    const char* SeedText = std::getenv("ORV_CRASH_SEED");
    Full = std::getenv("ORV_CRASH_FULL") != nullptr;
    Seed = SeedText != nullptr ? static_cast<uint32_t>(std::strtoul(SeedText, nullptr, 10)) : std::random_device()();
    Stride = Full ? 1 : AStride;
    Offset = static_cast<int32_t>(Seed % static_cast<uint32_t>(Stride));
  }
  // Write counts from 1.
  bool Visits(int32_t Write) const { return (Write - 1) % Stride == Offset; }
  std::string Described() const {
    return Full ? std::string("every write (ORV_CRASH_FULL)")
                : "one write in " + std::to_string(Stride) + ", seed " + std::to_string(Seed) + " (ORV_CRASH_SEED)";
  }
};

}  // namespace orv::test
