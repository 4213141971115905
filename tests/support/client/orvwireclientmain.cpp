// A client of the test server run as a process of its own (tests start it
// with posix_spawn), so that a test can kill a client mid-request.
//   orv_wire_client rounds PORT CLIENTID ROUNDS
//     runs RunClientRounds; prints "ok", or "fail: " and the fault.
//   orv_wire_client counter PORT FOLDER ROUNDS
//     runs RunCounterRounds with a client engine on FOLDER; prints
//     "ready" once its session is set up, then "done D lost L", or
//     "fail: " and the fault.
//   orv_wire_client inserts PORT FOLDER CLIENTID ROWS
//     runs RunCursorInserts with a client engine on FOLDER; prints "ready"
//     once its cursor is open, then "done", or "fail: " and the fault.
//   orv_wire_client progress PORT
//     logs in and starts a long progress-reporting request, prints
//     "started" at its first progress callback and goes on answering until
//     it is killed.
//   orv_wire_client lockprogress PORT CHARSET
//     logs in, opens table t of database "Test", locks its row of id 2,
//     prints "locked", then runs a long SELECT over t with progress on,
//     printing "started" at its first progress callback.
//   orv_wire_client tablerounds PORT CHARSET CLIENTID ROUNDS
//     runs RunTableRounds over that table; prints "ok", or "fail: " and
//     the fault.
//   orv_wire_client writefile PORT STORE FILE
//     logs in, prints "session " and its session handle, opens STORE,
//     begins writing FILE, prints "started" after the first chunk and
//     goes on writing small chunks until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvlocktype.h"
#include "core/orvstream.h"
#include "core/orvvalue.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwirecursor.h"
#include "tests/support/orvwiretablerounds.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwiresql.h"
#include "tests/support/orvwirestore.h"

namespace {

using namespace orv;
using namespace orv::test;

int RunTableClientRounds(uint16_t Port, int32_t CharacterSet, int32_t ClientID, int32_t Rounds) {
  std::string Failure;
  if (RunTableRounds(Port, CharacterSet, ClientID, Rounds, 7, 10, nullptr, Failure)) {
    std::printf("ok\n");
    return 0;
  }
  std::printf("fail: %s\n", Failure.c_str());
  return 1;
}

int RunRounds(uint16_t Port, int32_t ClientID, int32_t Rounds) {
  std::string Failure;
  if (RunClientRounds(Port, ClientID, Rounds, Failure)) {
    std::printf("ok\n");
    return 0;
  }
  std::printf("fail: %s\n", Failure.c_str());
  return 1;
}

// Locks the row of id 2 of table t through Client; False when any step
// was refused.
bool LockSecondRow(TWireClient& Client, int32_t CharacterSet) {
  TWireReply Reply = Client.Request(fcOpenDatabase, TWireBody().String(u"Test").Byte(ltShared).Bytes());
  if (Reply.Code != 0) return false;
  const int32_t Database = Reply.Reader().Int32();
  Reply = Client.Request(fcOpenTable,
                         TWireBody().Int32(Database).String(u"").String(u"t").Boolean(false).Boolean(false).Bytes());
  if (Reply.Code != 0) return false;
  TWireCursor Cursor(Client.Identity().Version, CharacterSet);
  TWireReader Description = Reply.Reader();
  Cursor.ReadOpenTable(Description);
  Reply = Client.Request(fcFirstRow, TWireBody().Int32(Cursor.Handle).Int32(3).Bytes());
  if (Reply.Code != 0) return false;
  TWireReader Rows = Reply.Reader();
  ReadCursorState(Rows);
  const TWireRowBatch Batch = ReadRowBatch(Rows);
  for (const TWireRecord& Record : Batch.Records(Cursor.RowImageSize())) {
    auto Row = Cursor.LoadRow(Record.Image);
    if (Row->GetValues()->GetItems(1)->GetAsInteger() != 2) continue;
    TWireBody Lock;
    Lock.Int32(Cursor.Handle);
    Row->Save(Lock.Stream(), false, true);
    Lock.Int32(1).Int32(10);
    return Client.Request(fcLockRow, Lock.Bytes()).Code == 0;
  }
  return false;
}

int RunProgress(uint16_t Port, bool LockFirst, int32_t CharacterSet) {
  TWireIdentity Identity;
  Identity.ProcessName = u"ProgressClient";
  auto Client = std::make_unique<TWireClient>(Port, Identity);
  if (Client->Connect().Code != 0 || Client->Login(ServerAdminName, ServerAdminPassword).Code != 0) {
    std::printf("fail: no session\n");
    return 1;
  }
  if (LockFirst) {
    if (!LockSecondRow(*Client, CharacterSet)) {
      std::printf("fail: no lock\n");
      return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
  }
  bool Told = false;
  Client->SetCallbackHandler([&Told](int32_t Code, TWireReader&, TWireBody& Answer) {
    if (Code == fcProgressCallback) {
      if (!Told) {
        std::printf("started\n");
        std::fflush(stdout);
        Told = true;
      }
      Answer.Boolean(true);
    }
    return true;
  });
  if (!LockFirst) {
    Client->Request(TestProgressCode, TWireBody().Int32(1000000).Int32(5).Bytes());
  } else {
    // A cross join of ten-row tables: far more rows than a test waits for.
    const int32_t Database = OpenWireDatabase(*Client, u"Test");
    if (Database == 0) {
      std::printf("fail: no database\n");
      return 1;
    }
    ExecuteWireSql(*Client, Database,
                   u"SELECT COUNT(*) FROM t a, t b, t c, t d, t e, t f, t g, t h WHERE a.name <> h.note", true);
  }
  std::printf("fail: the request ended\n");
  return 1;
}

int RunCounter(uint16_t Port, const std::string& Folder, int32_t Rounds) {
  auto Client = CreateEngineManager<TORVEngineManager>();
  Client->GetSettings().SetConfigPath(Utf8ToString(Folder));
  Client->Open();
  int32_t Done = 0;
  int32_t Lost = 0;
  std::string Failure;
  const auto Ready = [] {
    std::printf("ready\n");
    std::fflush(stdout);
  };
  if (!RunCounterRounds(*Client, Port, Rounds, Done, Lost, Failure, Ready)) {
    std::printf("fail: %s\n", Failure.c_str());
    return 1;
  }
  std::printf("done %d lost %d\n", Done, Lost);
  return 0;
}

int RunInserts(uint16_t Port, const std::string& Folder, int32_t ClientID, int32_t Rows) {
  auto Client = CreateEngineManager<TORVEngineManager>();
  Client->GetSettings().SetConfigPath(Utf8ToString(Folder));
  Client->Open();
  std::string Failure;
  const auto Ready = [] {
    std::printf("ready\n");
    std::fflush(stdout);
  };
  if (!RunCursorInserts(*Client, Port, ClientID, Rows, Failure, Ready)) {
    std::printf("fail: %s\n", Failure.c_str());
    return 1;
  }
  std::printf("done\n");
  return 0;
}

int RunWriteFile(uint16_t Port, const std::string& Store, const std::string& File) {
  TWireIdentity Identity;
  Identity.ProcessName = u"WritingClient";
  auto Client = std::make_unique<TWireClient>(Port, Identity);
  if (Client->Connect().Code != 0 || Client->Login(ServerAdminName, ServerAdminPassword).Code != 0) {
    std::printf("fail: no session\n");
    return 1;
  }
  std::printf("session %d\n", Client->Handle());
  std::fflush(stdout);
  const int32_t Handle = WireOpenStoreHandle(*Client, Utf8ToString(Store));
  if (Handle == 0 ||
      WireStoreRequest(*Client, fcBeginWritingFileToStore, Handle, {Utf8ToString(File)}).Code != 0) {
    std::printf("fail: no write\n");
    return 1;
  }
  const TORVBytes Chunk(4096, 0x5A);
  // Bounded, so that a test that never kills it cannot fill the disk.
  for (int32_t Round = 0; Round < 30000; ++Round) {
    if (WireWriteChunk(*Client, Handle, static_cast<int32_t>(Chunk.size()), Chunk).Code != 0) {
      std::printf("fail: a write was refused\n");
      return 1;
    }
    if (Round == 0) {
      std::printf("started\n");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("fail: never killed\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "rounds")
    return RunRounds(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc >= 5 && std::string(argv[1]) == "counter")
    return RunCounter(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
  if (argc >= 6 && std::string(argv[1]) == "inserts")
    return RunInserts(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc >= 3 && std::string(argv[1]) == "progress")
    return RunProgress(static_cast<uint16_t>(std::atoi(argv[2])), false, 0);
  if (argc >= 6 && std::string(argv[1]) == "tablerounds")
    return RunTableClientRounds(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                                std::atoi(argv[5]));
  if (argc >= 4 && std::string(argv[1]) == "lockprogress")
    return RunProgress(static_cast<uint16_t>(std::atoi(argv[2])), true, std::atoi(argv[3]));
  if (argc >= 5 && std::string(argv[1]) == "writefile")
    return RunWriteFile(static_cast<uint16_t>(std::atoi(argv[2])), argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: orv_wire_client rounds PORT CLIENTID ROUNDS | counter PORT FOLDER ROUNDS | progress PORT |\n"
               "       inserts PORT FOLDER CLIENTID ROWS |\n"
               "       lockprogress PORT CHARSET | tablerounds PORT CHARSET CLIENTID ROUNDS |\n"
               "       writefile PORT STORE FILE\n");
  return 2;
}
