#include "platform/orvplatformos.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "platform/orvplatformthread.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

class PlatformOSTest : public test::TempFolderTest {};

TEST_F(PlatformOSTest, TempFilesAreCreatedUniquelyWithTheirPattern) {
  std::set<TORVString> names;
  for (int i = 0; i < 20; ++i) {
    TORVString name = PlatformCreateTempFile(FolderName(), u"orv");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second);
    ASSERT_EQ(name.size(), FolderName().size() + 11);
    EXPECT_EQ(name.substr(0, FolderName().size() + 3), FolderName() + u"orv");
    EXPECT_EQ(name.substr(name.size() - 4), u".TMP");
    EXPECT_TRUE(std::filesystem::exists(StringToUtf8(name)));
  }
  EXPECT_TRUE(PlatformCreateTempFile(FolderName() + u"missing/", u"orv").empty());
}

TEST(PlatformOS, FoldersAndNames) {
  const TORVString temp = PlatformTempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), u'/');
  EXPECT_NE(PlatformModuleFileName().find(u"test_platform"), TORVString::npos);
  EXPECT_FALSE(PlatformComputerName(15).empty());
  EXPECT_LE(PlatformComputerName(3).size(), 3u);
  EXPECT_GT(PlatformProcessID(), 0);
  EXPECT_GT(GetCurrentThreadID(), 0u);
  int32_t major = 0, minor = -1;
  ASSERT_TRUE(PlatformOSVersion(major, minor));
  EXPECT_GT(major, 0);
  EXPECT_GE(minor, 0);
}

// The numbers are asked of the system once and kept: each thread must still
// get its own, and a fork's child its own process and thread numbers.
TEST(PlatformOS, ThreadAndProcessNumbersAreEachThreadsAndProcesssOwn) {
  EXPECT_EQ(PlatformProcessID(), static_cast<int32_t>(::getpid()));
  EXPECT_EQ(GetCurrentThreadID(), static_cast<uint32_t>(::syscall(SYS_gettid)));
  std::vector<uint32_t> Seen(4);
  std::vector<std::thread> Threads;
  for (size_t I = 0; I < Seen.size(); ++I)
    Threads.emplace_back([&Seen, I] {
      Seen[I] = GetCurrentThreadID();
      // Asked again, the kept number is the thread's own.
      if (Seen[I] != GetCurrentThreadID() || Seen[I] != static_cast<uint32_t>(::syscall(SYS_gettid))) Seen[I] = 0;
    });
  for (std::thread& Thread : Threads) Thread.join();
  std::set<uint32_t> Distinct(Seen.begin(), Seen.end());
  Distinct.insert(GetCurrentThreadID());
  EXPECT_EQ(Distinct.size(), Seen.size() + 1);
  EXPECT_EQ(Distinct.count(0u), 0u);

  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // Only system calls and the two look-ups: the child leaves at once.
    const bool Own = PlatformProcessID() == static_cast<int32_t>(::getpid()) &&
                     GetCurrentThreadID() == static_cast<uint32_t>(::syscall(SYS_gettid));
    ::_exit(Own ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "the child saw its parent's numbers";
  EXPECT_EQ(PlatformProcessID(), static_cast<int32_t>(::getpid()));
}

TEST(PlatformOS, ErrorCodesAndTexts) {
  PlatformSetLastError(ENOENT);
  EXPECT_EQ(PlatformLastError(), ENOENT);
  EXPECT_EQ(PlatformErrorMessage(ENOENT), u"No such file or directory");
  try {
    PlatformRaiseError(EACCES);
    FAIL() << "no exception";
  } catch (const EORVPlatformError& e) {
    EXPECT_EQ(e.OSErrorCode(), EACCES);
    EXPECT_EQ(Utf8ToString(e.what()), PlatformErrorMessage(EACCES));
  }
}

TEST(PlatformOS, LibrariesLoadAndExposeFunctionsAndFailuresKeepTheLoaderText) {
  TORVLibraryHandle handle = PlatformLoadLibrary(u"libm.so.6");
  ASSERT_NE(handle, 0u);
  EXPECT_NE(PlatformGetFunctionPtr(handle, "cos"), nullptr);
  EXPECT_EQ(PlatformGetFunctionPtr(handle, "no_such_function_here"), nullptr);
  EXPECT_NE(PlatformLibraryError().find(u"no_such_function_here"), TORVString::npos);
  PlatformFreeLibrary(handle);
  EXPECT_EQ(PlatformLoadLibrary(u"/no/such/library.so"), 0u);
  EXPECT_NE(PlatformLibraryError().find(u"/no/such/library.so"), TORVString::npos);
  EXPECT_EQ(PlatformGetFunctionPtr(0, "cos"), nullptr);
}

TEST(PlatformOS, RandomBytesFillTheWholeBufferAndDifferEachTime) {
  // Larger than one getrandom call hands out at once, so the refill loop runs.
  constexpr size_t Size = size_t{48} << 20;
  std::vector<uint8_t> First(Size, 0), Second(Size, 0);
  PlatformRandomBytes(First.data(), Size);
  PlatformRandomBytes(Second.data(), Size);
  EXPECT_NE(First, Second);
  // A short fill leaves zero runs at its end: every 64-byte block must hold
  // something, and every byte value must occur.
  std::set<uint8_t> Seen;
  for (size_t Block = 0; Block < Size; Block += 64) {
    bool AnyNonZero = false;
    for (size_t K = Block; K < Block + 64; ++K) AnyNonZero |= First[K] != 0;
    ASSERT_TRUE(AnyNonZero) << "block at " << Block;
  }
  for (size_t K = 0; K < 65536; ++K) Seen.insert(First[K]);
  EXPECT_EQ(Seen.size(), 256u);

  uint8_t Untouched[4] = {1, 2, 3, 4};
  PlatformRandomBytes(Untouched, 0);
  EXPECT_EQ(Untouched[0], 1);
  EXPECT_EQ(Untouched[3], 4);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Stack left below a frame Depth calls further down.
int64_t StackLeftAtDepth(int Depth) {
  volatile char Frame[512] = {};
  if (Depth == 0) return GetThreadStackSpaceLeft() + Frame[0];
  return StackLeftAtDepth(Depth - 1) + Frame[Depth % 512];
}

}  // namespace

TEST(PlatformOS, StackSpaceLeftShrinksWithDepthOnEveryThread) {
  auto Check = [] {
    const int64_t Size = GetThreadStackSize();
    const int64_t Here = GetThreadStackSpaceLeft();
    ASSERT_GT(Size, 0);
    EXPECT_GT(Here, 0);
    EXPECT_LT(Here, Size);
    // Twenty frames of at least 512 bytes each lie between.
    EXPECT_LE(StackLeftAtDepth(20), Here - 20 * 512);
  };
  Check();
  std::thread Other(Check);
  Other.join();
}

}  // namespace orv
