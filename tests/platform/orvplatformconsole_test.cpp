// The console reader: lines as they arrive, whatever the pieces the pipe
// delivers them in, the end of input once, and an end on demand while it
// waits.
#include "platform/orvplatformconsole.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvutf8.h"

namespace orv {
namespace {

// Gathers what the reader's callbacks deliver while the test thread blocks in Wait. FLock guards
// both the lines and the end count.
class TCollected {
 public:
  void Line(const TORVString& Value) {
    std::lock_guard Guard(FLock);
    FLines.push_back(StringToUtf8(Value));
    FChanged.notify_all();
  }
  // Counts instead of setting a flag, so that a repeated end event shows up.
  void End() {
    std::lock_guard Guard(FLock);
    ++FEnds;
    FChanged.notify_all();
  }
  // Waits up to five seconds for Count lines (and the end when asked).
  std::vector<std::string> Wait(size_t Count, bool Ended) {
    std::unique_lock Guard(FLock);
    // The predicate is checked before sleeping, so events that came earlier count. A timeout is
    // not reported here; the caller's comparison fails on the incomplete lines.
    FChanged.wait_for(Guard, std::chrono::seconds(5),
                      [&] { return FLines.size() >= Count && (!Ended || FEnds > 0); });
    return FLines;
  }
  int Ends() {
    std::lock_guard Guard(FLock);
    return FEnds;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
  int FEnds = 0;
};

TEST(ConsoleReader, SplitsLinesAcrossWritesDropsCarriageReturnsAndEndsOnce) {
  int Pipe[2];
  ASSERT_EQ(0, ::pipe(Pipe));
  TCollected Collected;
  {
    // The callbacks refer to Collected, so the reader lives in an inner block and is destroyed
    // first.
    TORVConsoleReader Reader(
        Pipe[0], [&](const TORVString& Line) { Collected.Line(Line); }, [&] { Collected.End(); });
    // "sh" and "ow\r\n" join into "show", the double newline gives an empty line, and "last" has
    // no newline, so it is completed by the closing of the write end.
    for (const std::string& Piece : {std::string("sh"), std::string("ow\r\nselect 7\n\nse"),
                                     std::string("t DescriptionMemo caf\xc3\xa9\n"), std::string("last")}) {
      ASSERT_EQ(static_cast<ssize_t>(Piece.size()), ::write(Pipe[1], Piece.data(), Piece.size()));
      // The pause lets the reader pick up pieces separately; the expected lines are the same if it
      // does not.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(Pipe[1]);
    EXPECT_EQ((std::vector<std::string>{"show", "select 7", "", "set DescriptionMemo caf\xc3\xa9", "last"}),
              Collected.Wait(5, true));
  }
  // Checked after the reader is gone, so an extra end event raised during its destruction would be
  // counted too.
  EXPECT_EQ(1, Collected.Ends());
  ::close(Pipe[0]);
}

TEST(ConsoleReader, FreeingItWhileItWaitsEndsItWithoutTheEndEvent) {
  int Pipe[2];
  ASSERT_EQ(0, ::pipe(Pipe));
  TCollected Collected;
  {
    TORVConsoleReader Reader(
        Pipe[0], [&](const TORVString& Line) { Collected.Line(Line); }, [&] { Collected.End(); });
    // The write end stays open, leaving the reader waiting with the unfinished "b" when the block
    // ends.
    ASSERT_EQ(3, ::write(Pipe[1], "a\nb", 3));
    EXPECT_EQ(std::vector<std::string>{"a"}, Collected.Wait(1, false));
  }
  EXPECT_EQ(0, Collected.Ends());
  // One line is already there, so this returns at once; a "b" delivered during destruction would
  // break the comparison.
  EXPECT_EQ(std::vector<std::string>{"a"}, Collected.Wait(1, false));
  ::close(Pipe[0]);
  ::close(Pipe[1]);
}

}  // namespace
}  // namespace orv
