// The server executable: the program block of the server host. Everything
// it does is in server/orvserverprogram.cpp, which tests reach too.
#include <vector>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "platform/orvplatformservice.h"
#include "server/orvserverprogram.h"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the mask and
  // only the host's watcher takes SIGINT and SIGTERM.
  orv::PlatformBlockQuitSignals();
  std::vector<orv::TORVString> Params;
  for (int I = 1; I < argc; ++I) Params.push_back(orv::Utf8ToString(argv[I]));
  return orv::RunServerProgram(Params);
}
