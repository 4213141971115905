// Plan texts held against expected texts in files: seconds, which vary
// from run to run, are masked.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <source_location>
#include <sstream>
#include <string>

#include "base/orvtype.h"
#include "base/orvutf8.h"

namespace orv::test {

inline std::string Masked(const TORVString& Plan) {
  static const std::regex Seconds(" in [0-9.]+ secs");
  return std::regex_replace(StringToUtf8(Plan), Seconds, " in # secs");
}

// The expected plans live in plans/ beside the test that checks them, one
// per case, with LF line ends that stand for the plan's CR LF.
// ORV_UPDATE_GOLDEN=1 rewrites them from the current output (to be
// reviewed before committing).
inline std::filesystem::path GoldenPath(const std::string& Name, const std::source_location& Caller) {
  return std::filesystem::path(Caller.file_name()).parent_path() / "plans" / (Name + ".txt");
}

inline void ExpectGolden(const std::string& Name, const std::string& Plan,
                         const std::source_location& Caller = std::source_location::current()) {
  SCOPED_TRACE(Name);
  const std::filesystem::path Path = GoldenPath(Name, Caller);
  if (std::getenv("ORV_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream Out(Path, std::ios::binary);
    Out << std::regex_replace(Plan, std::regex("\r\n"), "\n") << "\n";
  }
  std::ifstream In(Path, std::ios::binary);
  ASSERT_TRUE(In.good()) << "no golden file " << Path;
  std::stringstream Text;
  Text << In.rdbuf();
  std::string Expected = Text.str();
  ASSERT_FALSE(Expected.empty());
  // The file ends with a line end the plan never has.
  Expected.pop_back();
  Expected = std::regex_replace(Expected, std::regex("\n"), "\r\n");
  EXPECT_EQ(Plan, Expected);
}

}  // namespace orv::test
