// The configuration tables whose rows are the engine's run-time figures:
// buffered-file and session statistics, logged statements and the
// server's client sessions.
#include "local/orvlocalsessionmgr.h"

namespace orv {

void TORVLocalSessionManager::LoadFileIOStatisticsTable() {}
void TORVLocalSessionManager::LoadSessionStatisticsTable() {}
void TORVLocalSessionManager::LoadLoggedStatementsTable() {}
void TORVLocalSessionManager::LoadServerSessionsTable() {}
void TORVLocalSessionManager::LoadServerSessionLocksTable() {}
void TORVLocalSessionManager::LoadServerStatisticsTable() {}

}  // namespace orv
