// Server threads reporting requests at once while the trace thread writes
// them and rolls over into numbered files: every record is written once,
// each thread's records in the order it reported them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/orvutf8.h"
#include "server/orvengine.h"
#include "server/orvrequesttrace.h"
#include "tests/server/orvengineharness.h"

namespace orv {
namespace {

// The Info fields (the text after the last "|") of a trace file's lines.
std::vector<std::string> InfosOf(const std::filesystem::path& Path) {
  std::ifstream Stream(Path, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  std::vector<std::string> Infos;
  if (Bytes.size() < 2 || Bytes.substr(0, 2) != "\xFF\xFE") return Infos;
  std::string Line;
  for (std::size_t I = 2; I + 1 < Bytes.size(); I += 2) {
    // The records' text is ASCII.
    const char C = Bytes[I];
    if (C == '\n') {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      Infos.push_back(Line.substr(Line.rfind('|') + 1));
      Line.clear();
    } else {
      Line += C;
    }
  }
  return Infos;
}

class RequestTraceStress : public test::EngineTest {};

TEST_F(RequestTraceStress, ConcurrentReportsAreAllWrittenInEachThreadsOrder) {
  Engine().SetTempTablesPath(FolderName());
  TServerRequestTrace Trace;
  TServerTraceSettings Settings;
  Settings.TraceFileAutoIncrement = true;
  Settings.MaxTraceFileAutoIncrement = 100000;  // no file is reused
  Settings.MaxTraceFileSize = 8192;
  Trace.SetSettings(Settings);
  Trace.StartTracing(Engine());
  const int Threads = 8;
  const int PerThread = 400;
  // Two rounds: the trace thread takes whatever is queued as one batch and
  // rolls over only between batches, so on a busy machine one round may all
  // be one batch. The second round starts once the first file is past its
  // size, and so must begin a new file.
  auto Round = [&](int From, int To) {
    std::vector<std::thread> Servers;
    for (int T = 0; T < Threads; ++T) {
      Servers.emplace_back([&Trace, T, From, To] {
        TORVServerTrace Record;
        Record.SessionName = u"S";
        for (int I = From; I < To; ++I) {
          Record.Info = Utf8ToString(std::to_string(T) + ":" + std::to_string(I));
          Trace.ServerEngineServerTrace(nullptr, Record);
        }
      });
    }
    for (std::thread& Server : Servers) Server.join();
  };
  Round(0, PerThread / 2);
  const std::filesystem::path First = Folder() / "orvtrace1.log";
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code Error;
  while ((!std::filesystem::exists(First) || std::filesystem::file_size(First, Error) < static_cast<std::uintmax_t>(Settings.MaxTraceFileSize)) &&
         std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Round(PerThread / 2, PerThread);
  Trace.StopTracing();

  std::vector<int> Next(Threads, 0);
  int Files = 0;
  for (int Number = 1; std::filesystem::exists(Folder() / ("orvtrace" + std::to_string(Number) + ".log")); ++Number) {
    ++Files;
    for (const std::string& Info : InfosOf(Folder() / ("orvtrace" + std::to_string(Number) + ".log"))) {
      const std::size_t Colon = Info.find(':');
      ASSERT_NE(Colon, std::string::npos) << Info;
      const int T = std::stoi(Info.substr(0, Colon));
      ASSERT_TRUE(T >= 0 && T < Threads) << Info;
      ASSERT_EQ(std::stoi(Info.substr(Colon + 1)), Next[T]) << "file " << Number << ": " << Info;
      ++Next[T];
    }
  }
  EXPECT_GT(Files, 1);
  for (int T = 0; T < Threads; ++T) EXPECT_EQ(Next[T], PerThread) << "thread " << T;
}

}  // namespace
}  // namespace orv
