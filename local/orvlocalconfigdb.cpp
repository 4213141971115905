// The session's "Configuration" database: its tables, when they are
// loaded, the module events and the collation names.
#include <exception>

#include "local/orvlocalsessionmgr.h"

namespace orv {

void TORVLocalSessionManager::CreateConfigDatabase() {}
void TORVLocalSessionManager::CreateConfigTable(const TORVConfigObjectsClass&, TORVConfigTableLoadMethod, bool, bool) {}
void TORVLocalSessionManager::LoadConfigTable(TORVTableManager*) {}
bool TORVLocalSessionManager::CheckConfigLoad(TORVTableManager*, bool) { return false; }
void TORVLocalSessionManager::ConfigChanged() {}
void TORVLocalSessionManager::LogChanged() {}
void TORVLocalSessionManager::ConfigTableChanged(const TORVString&) {}
void TORVLocalSessionManager::ModuleLoad(TORVModule*) {}
void TORVLocalSessionManager::ModuleLoadError(TORVModule*, const std::exception&) {}
void TORVLocalSessionManager::ModuleUnload(TORVModule*) {}
void TORVLocalSessionManager::ModuleCallback(TORVModule*, int32_t, intptr_t, int32_t&) {}
TORVString TORVLocalSessionManager::GetInformationCollationName(int32_t ID) { return GetCollationName(ID); }
void TORVLocalSessionManager::DatabaseCatalogsChanged() {}

}  // namespace orv
