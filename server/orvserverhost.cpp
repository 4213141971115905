/*
 * Runs the engine as a server: it settles the server's name, description and port, moves settings
 * between the INI file, the engine and TServerConfiguration, and starts and stops the listener.
 * The engine holds most live settings, so reading an INI file means calling its setters and
 * writing one means asking its getters. Initialize must come before Start, because it binds the
 * engine events through which a start or stop calls back into TServer. Those callbacks close the
 * address gate to remote clients before listening begins and open it once the Administrator
 * password is no longer a well-known one. Session events use records borrowed from a pool that
 * owns them.
 */
#include "server/orvserverhost.h"

#include <exception>
#include <mutex>

#include "base/orvutf8.h"
#include "core/orvbuildversion.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "net/orvserverenginemgr.h"
#include "platform/orvplatformfile.h"
#include "platform/orvplatformini.h"
#include "platform/orvplatformos.h"
#include "platform/orvplatformsocket.h"
#include "server/orvengine.h"

namespace orv {

namespace {

constexpr char16_t CRLF[] = u"\r\n";
// How a line break of a multi-line value is stored in the INI file.
constexpr char16_t IniLineBreakTag[] = u"<#CR#><#LF#>";
constexpr int32_t SessionPoolSize = 4096;

// An INI value has to fit on one line, so each CR LF becomes the tag and FromIniText turns it
// back. "a" CR LF "b" is stored as a<#CR#><#LF#>b. A multi-line setting must pass through both
// functions, or the tags would show up in its text.
TORVString ToIniText(const TORVString& Value) { return ReplaceString(Value, CRLF, IniLineBreakTag, false); }
TORVString FromIniText(const TORVString& Value) { return ReplaceString(Value, IniLineBreakTag, CRLF, false); }

// A list's text: every line, the last included, ended by CR LF.
TORVString ListText(const TORVStringsList& List) {
  TORVString Text;
  for (int32_t I = 0; I < List.GetCount(); ++I) Text += List.GetStrings(I) + CRLF;
  return Text;
}

// The lines of a text broken at CR LF or a lone LF or CR; a break at the
// very end starts no further line.
void ListFromText(const TORVString& Text, TORVStringsList& List) {
  // The list is emptied first, so an empty text gives an empty list. "a" CR LF "b" CR LF gives two
  // lines and matches what ListText builds; two breaks in a row give an empty line between them.
  List.Clear();
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Start;
    while (End < Text.size() && Text[End] != u'\r' && Text[End] != u'\n') ++End;
    List.Add(Text.substr(Start, End - Start));
    // CR is tested before LF, so CR LF is consumed as one break. At least one break character is
    // passed whenever the text has not ended, which is what keeps the outer loop advancing.
    if (End < Text.size() && Text[End] == u'\r') ++End;
    if (End < Text.size() && Text[End] == u'\n') ++End;
    Start = End;
  }
}

// Sets a list setting from its text.
template <typename TSetter>
void SetListFromText(const TORVString& Text, TSetter Setter) {
  // The setters take a list object while the INI file and TServerConfiguration hold plain text, so
  // each list setting is converted here just before the engine gets it.
  TORVStringsList List;
  ListFromText(Text, List);
  Setter(List);
}

// A path without a slash is returned whole, so this also works on a bare file name.
TORVString FileNameOf(const TORVString& Path) {
  const size_t Slash = Path.rfind(u'/');
  return Slash == TORVString::npos ? Path : Path.substr(Slash + 1);
}

// The ending is compared in upper case but cut from the original, so "Orvsrvr.Exe" gives "Orvsrvr"
// with its case kept.
TORVString WithoutExeEnding(const TORVString& Name) {
  if (Name.size() >= 4 && SameString(UpperCaseString(Name.substr(Name.size() - 4)), u".EXE"))
    return Name.substr(0, Name.size() - 4);
  return Name;
}

// Changes a to z only, by subtracting 32 (97 becomes 65); other characters stay as they are.
TORVString AsciiUpper(TORVString S) {
  for (char16_t& C : S)
    if (C >= u'a' && C <= u'z') C = static_cast<char16_t>(C - 32);
  return S;
}

// An engine exception carries its own message, which is used directly; for other exceptions what()
// is decoded as UTF-8.
TORVString MessageOf(const std::exception& E) {
  if (const auto* Engine = dynamic_cast<const EORVBaseException*>(&E)) return Engine->Message();
  return Utf8ToString(E.what());
}

bool IsLocalClientAddress(const TORVString& Address) { return Address == u"127.0.0.1" || Address == u"::1"; }

// "Server Port" as the listener needs it: a whole decimal number from 1 to
// 65535 with nothing after it; 0 otherwise.
int32_t ParsePort(const TORVString& Text) {
  // At most five digits are let through, so Value stays at or below 99999 and cannot overflow.
  // "12010" builds up as 1, 12, 120, 1201, 12010; "70000" passes the digit test but fails the last
  // one, and "0" gives 0, which callers take as invalid.
  if (Text.empty() || Text.size() > 5) return 0;
  int32_t Value = 0;
  for (char16_t C : Text) {
    if (C < u'0' || C > u'9') return 0;
    Value = Value * 10 + (C - u'0');
  }
  return Value <= 65535 ? Value : 0;
}

// The result can be null, so callers test it before use.
TORVServerEngineManager* ServerHandle() { return Engine().GetInstance().GetServerHandle(); }

}  // namespace

TServerSessionPool::TServerSessionPool(int32_t AMaxSize) : FMaxSize(AMaxSize) {}

TServerSessionPool::~TServerSessionPool() = default;

// Hands out the record returned most recently, or makes a new one when none is idle. FAll owns the
// records through unique_ptr, while FSessions holds plain pointers to the idle ones, so a pointer
// handed out stays valid when FAll grows and until the pool is destroyed.
TServerSession* TServerSessionPool::Get() {
  std::lock_guard Guard(FSessionSection);
  if (!FSessions.empty()) {
    TServerSession* Session = FSessions.back();
    FSessions.pop_back();
    return Session;
  }
  FAll.push_back(CreateSession());
  return FAll.back().get();
}

// Value must come from Get and be put back once per Get. Nothing checks this here, and a record
// put back twice would be handed to two sessions.
void TServerSessionPool::Put(TServerSession* Value) {
  std::lock_guard Guard(FSessionSection);
  FSessions.push_back(Value);
}

int32_t TServerSessionPool::GetCreatedCount() const {
  std::lock_guard Guard(FSessionSection);
  return static_cast<int32_t>(FAll.size());
}

int32_t TServerSessionPool::GetIdleCount() const {
  std::lock_guard Guard(FSessionSection);
  return static_cast<int32_t>(FSessions.size());
}

std::unique_ptr<TServerSession> TServerSessionPool::CreateSession() { return std::make_unique<TServerSession>(); }

// The name and description set here are only starting values: Initialize replaces the name with
// one made from the executable's file name, then applies the INI file and the parameters.
TServer::TServer()
    : FName(u"ORVSrvr"),
      FDescription(u"Orvenmark Server"),
      FSessionPool(std::make_unique<TServerSessionPool>(SessionPoolSize)),
      FModuleFileName(PlatformModuleFileName()) {
  Engine().SetEngineType(etServer);
}

TServer::~TServer() {
  // Stopping comes first, while the engine events are still bound, so that the stop callbacks run
  // and tracing is ended. Stop catches standard exceptions, which matters because a destructor
  // must not throw.
  Stop();
  // The engine outlives the host: its listener must not call a freed one.
  if (TORVServerEngineManager* Server = ServerHandle()) Server->SetAddressGate(nullptr);
  // The handlers capture this, so they must be gone before the object is. They are cleared only if
  // Initialize bound them; a host that was never initialized leaves the engine's handlers alone.
  if (FEventsBound) {
    TORVEngine& E = Engine();
    E.SetBeforeStart(nullptr);
    E.SetAfterStart(nullptr);
    E.SetBeforeStop(nullptr);
    E.SetAfterStop(nullptr);
    E.SetOnServerSessionEvent(nullptr);
  }
}

// The order matters: the INI file name has no folder, so the current directory is changed before
// the file is read, and the section name and default port must be set before ReadConfiguration
// uses them.
void TServer::Initialize() {
  TORVEngine& E = Engine();
  const size_t Slash = FModuleFileName.rfind(u'/');
  if (Slash != TORVString::npos) {
    FWorkingDirectory = Slash == 0 ? TORVString(u"/") : FModuleFileName.substr(0, Slash);
    PlatformSetCurrentDirectory(FWorkingDirectory);
  }
  // The executable's folder is now the current one, so "." names it from here on.
  // GetInstanceLockFolder falls back to this value.
  FWorkingDirectory = u".";
  // The first default name comes from the executable: /opt/orvsrvr.exe gives ORVSRVR. The INI file
  // can replace it, and a name parameter overrides both.
  FName = UpperCaseString(WithoutExeEnding(FileNameOf(FModuleFileName)));
  ReadServerInfo();
  const TORVString NameValue = GetParam(u"name");
  const TORVString DescValue = GetParam(u"desc");
  FNamedServer = !NameValue.empty();
  if (FNamedServer) FName = NameValue;
  // A named server keeps its settings in a section of its own, so several can share one INI file:
  // -name=Test uses [Server_Test], while a server without that parameter uses [Server].
  FSectionName = FNamedServer ? u"Server_" + FName : TORVString(u"Server");
  if (!DescValue.empty()) {
    FDescription = DescValue;
    // Only a named server stores the description given as a parameter; otherwise it applies to
    // this run, unless the INI section has its own, which ReadConfiguration then prefers.
    if (FNamedServer) WriteServerDescription();
  }
  E.SetServerName(FName);
  E.SetServerDescription(FDescription);
  // This is the default port, kept when the INI section has no "Server Port". The tests below pick
  // another default from the executable's name, and if several match, the last one wins.
  E.SetServerPort(12010);
  const TORVString Upper = AsciiUpper(FileNameOf(FModuleFileName));
  if (StringPos(u"GARNOVEX", Upper) > 0) E.SetServerPort(12011);
  if (StringPos(u"DURMALE", Upper) > 0) E.SetServerPort(12012);
  if (StringPos(u"SOLVIANT", Upper) > 0) E.SetServerPort(12013);
  RegisterEventLogging();
  // A sink already in place is kept; the syslog one is the fallback, so that later messages have
  // somewhere to go.
  if (!EventLogger) EventLogger = std::make_unique<TORVSyslogSink>(E.GetServerName());
  E.SetBeforeStart([this](TORVBaseObject* Sender) { ServerEngineBeforeStart(Sender); });
  E.SetBeforeStop([this](TORVBaseObject* Sender) { ServerEngineBeforeStop(Sender); });
  E.SetAfterStart([this](TORVBaseObject* Sender) { ServerEngineAfterStart(Sender); });
  E.SetAfterStop([this](TORVBaseObject* Sender) { ServerEngineAfterStop(Sender); });
  E.SetOnServerSessionEvent([this](TORVBaseObject* Sender, TORVServerSessionEventType EventType,
                                   const TORVServerSession& Session, void*& UserObject) {
    ServerEngineSessionEvent(Sender, EventType, Session, UserObject);
  });
  // Set before ReadConfiguration, which can throw, so the destructor still unbinds the handlers
  // after a failed initialization.
  FEventsBound = true;
  ReadConfiguration();
}

// This is a bare file name, so it is looked up in the current directory, which Initialize sets to
// the executable's folder. /opt/orvsrvr.exe gives orvsrvr.ini.
TORVString TServer::GetIniFileName() const { return WithoutExeEnding(FileNameOf(FModuleFileName)) + u".ini"; }

// Accepts a parameter written as a prefix character, the name in any case, "=" and the value. For
// the name "desc", "/DESC=Main" is split at index 5, where "=" must stand, and gives "Main". Value
// is left untouched when the result is false.
bool TServer::GetParamValue(const TORVString& Param, const TORVString& Name, TORVString& Value) {
  if (Param.empty() || (Param[0] != u'-' && Param[0] != u'/' && Param[0] != u'\\')) return false;
  if (Param.size() < 1 + Name.size() + 1) return false;
  if (!SameString(UpperCaseString(Param.substr(1, Name.size())), UpperCaseString(Name))) return false;
  if (Param[1 + Name.size()] != u'=') return false;
  Value = Param.substr(2 + Name.size());
  return true;
}

// The first matching parameter wins, even with an empty value, so "-name=" hides a later
// "-name=Test" and the server counts as unnamed.
TORVString TServer::GetParam(const TORVString& Name) const {
  TORVString Value;
  for (const TORVString& Param : FParams)
    if (GetParamValue(Param, Name, Value)) return Value;
  return TORVString();
}

namespace {

// Opens the INI file for reading; a failure becomes the start-up error
// that names the configuration.
TORVIniFile OpenIniForReading(const TORVString& FileName) {
  try {
    return TORVIniFile(FileName);
  } catch (const std::exception& E) {
    throw EORVBaseException(TORVString(u"Error reading the ") + BuildFileDescription +
                            u" configuration information:\r\n\r\n" + MessageOf(E));
  }
}

}  // namespace

void TServer::ReadServerInfo() {
  const TORVIniFile Ini = OpenIniForReading(GetIniFileName());
  // This reads [Server] whatever the parameters say, because they are looked at only afterwards.
  // The current values serve as defaults, and the description default is put into its stored form
  // first because FromIniText is applied to whichever text comes back.
  FName = Ini.ReadString(u"Server", u"Server Name", FName);
  FDescription = FromIniText(Ini.ReadString(u"Server", u"Server Description", ToIniText(FDescription)));
}

// Changes one key in the server's section, so it can run before the engine has been configured;
// WriteConfiguration at that point would save settings that had not been read yet.
void TServer::WriteServerDescription() {
  TORVIniFile Ini(GetIniFileName());
  Ini.WriteString(FSectionName, u"Server Description", ToIniText(FDescription));
  Ini.UpdateFile();
}

void TServer::ReadConfiguration() {
  const TORVIniFile Ini = OpenIniForReading(GetIniFileName());
  // The notes explain why default settings are in force and are not errors: reading goes on, and
  // each missing key takes its default. Clearing them first keeps notes from an earlier read out.
  FStartNotes.clear();
  const TORVString FileName = GetIniFileName();
  // Built before the settings are read, so the port it names is the default chosen in Initialize.
  const TORVString Instead = u": the server uses its default settings (all addresses, port " +
                             IntToString(Engine().GetServerPort()) +
                             u", every client address authorized, and local clients only while the Administrator "
                             u"password is a well-known one).";
  // At most one note is added, with the most basic cause first; a missing file would otherwise
  // also be reported as having no section.
  if (!Ini.GetExists())
    FStartNotes.push_back(u"No configuration file " + FileName + u" in " + PlatformGetCurrentDirectory() + Instead);
  else if (!Ini.GetEncodingSupported())
    FStartNotes.push_back(u"The configuration file " + FileName + u" is not UTF-8 text (UTF-16 is not read)" +
                          Instead);
  else if (!Ini.SectionExists(FSectionName))
    FStartNotes.push_back(u"The configuration file " + FileName + u" has no section [" + FSectionName + u"]" +
                          Instead);
  try {
    ReadConfigurationFrom(Ini);
  } catch (const std::exception& E) {
    throw EORVBaseException(TORVString(u"Error reading the ") + BuildFileDescription +
                            u" configuration information:\r\n\r\n" + MessageOf(E));
  }
}

// Setters run as the keys are read, so when an address or port is refused, the settings before it
// have already been applied. Some defaults are fixed, while others, such as the signature and the
// temporary folder, are the engine's current values, so a missing key leaves those as they were.
void TServer::ReadConfigurationFrom(const TORVIniFile& Ini) {
  TORVEngine& E = Engine();
  const TORVString& S = FSectionName;
  auto Text = [&](const char16_t* Key, const TORVString& Default) { return Ini.ReadString(S, Key, Default); };
  auto Lines = [&](const char16_t* Key, const TORVString& Default) {
    return FromIniText(Ini.ReadString(S, Key, ToIniText(Default)));
  };
  auto Integer = [&](const char16_t* Key, int32_t Default) { return Ini.ReadInteger(S, Key, Default); };
  auto Boolean = [&](const char16_t* Key, bool Default) { return Ini.ReadBool(S, Key, Default); };

  // A missing key or the value 1 means Unicode; other numbers mean ANSI. WriteConfiguration stores
  // 1 or 0 to match.
  E.SetCharacterSet(Integer(u"Character Set", 1) == 1 ? csUnicode : csAnsi);
  // Kept in a variable because it is also the default for "Server Encryption Password" further
  // down.
  const TORVString EncryptionPassword = Text(u"Encryption Password", E.GetEncryptionPassword());
  E.SetEncryptionPassword(EncryptionPassword);
  E.SetSignature(Text(u"Signature", E.GetSignature()));
  E.SetConfigMemory(Boolean(u"Configuration In Memory", false));
  E.SetConfigPath(Text(u"Configuration Folder", u"."));
  E.SetShowDatabaseCatalogInfo(Boolean(u"Show Database Catalog Information", true));
  E.SetCacheModules(Boolean(u"Cache Modules", false));
  E.SetBufferedFileIO(Boolean(u"Buffered File IO", false));
  SetListFromText(Lines(u"Buffered File IO Settings", TORVString()),
                  [&](const TORVStringsList& L) { E.SetBufferedFileIOSettings(L); });
  E.SetBufferedFileIOFlushInterval(Integer(u"Buffered File IO Flush Check Interval", 60));
  E.SetMaxLogFileSize(Integer(u"Maximum Log File Size", 16777216));
  TORVLogCategories Categories;
  if (Boolean(u"Log Information Events", true)) Categories.Include(lcInformation);
  if (Boolean(u"Log Warning Events", true)) Categories.Include(lcWarning);
  if (Boolean(u"Log Error Events", true)) Categories.Include(lcError);
  E.SetLogCategories(Categories);
  E.SetConfigName(Text(u"Configuration Name", u"ORVConfig"));
  E.SetCatalogName(Text(u"Catalog Name", u"ORVDatabase"));
  E.SetConfigExtension(Text(u"Configuration File Extension", u".ORVCfg"));
  E.SetLockExtension(Text(u"Lock Files Extension", u".ORVLck"));
  E.SetLogExtension(Text(u"Log File Extension", u".ORVLog"));
  E.SetBackupExtension(Text(u"Backup Files Extension", u".ORVBkp"));
  E.SetUpdateExtension(Text(u"Update Files Extension", u".ORVUpd"));
  E.SetCatalogExtension(Text(u"Catalog Files Extension", u".ORVCat"));
  E.SetTableExtension(Text(u"Table Files Extension", u".ORVTbl"));
  E.SetTableIndexExtension(Text(u"Table Index Files Extension", u".ORVIdx"));
  E.SetTableBlobExtension(Text(u"Table BLOB Files Extension", u".ORVBlb"));
  E.SetTablePublishExtension(Text(u"Table Publish Files Extension", u".ORVPbl"));
  const TORVString TempTablesPath = Text(u"Temporary Tables Folder", E.GetTempTablesPath());
  E.SetTempTablesPath(TempTablesPath);
  // An empty path is left alone. Failing to create the folder does not stop the server from being
  // configured.
  if (!TempTablesPath.empty() && !PlatformDirectoryExists(TempTablesPath)) {
    try {
      PlatformCreateDirectory(TempTablesPath);
    } catch (const std::exception&) {
      // A missing folder shows when a temporary table is made there.
    }
  }
  E.SetShowUserPasswords(Boolean(u"Show User Passwords", true));
  // A named server has its name from the parameters, so a "Server Name" key in its section is
  // ignored; WriteConfiguration leaves the key out for the same reason.
  if (!FNamedServer) E.SetServerName(Text(u"Server Name", E.GetServerName()));
  E.SetServerDescription(Lines(u"Server Description", E.GetServerDescription()));
  E.SetServerRunJobs(Boolean(u"Server Run Jobs", true));
  E.SetServerJobCategory(Text(u"Server Job Category", TORVString()));
  E.SetServerJobRetries(Integer(u"Server Job Retries", 10));
  // Throws a message that names the key, value, section and file, for example "Server Port=70000
  // in section [Server] of orvsrvr.ini: ...". As it does not return, the code after a call runs
  // only with an accepted value. ReadConfiguration catches the exception and adds its own heading.
  const auto Refuse = [&](const char16_t* Key, const TORVString& Value, const TORVString& Why) {
    throw EORVBaseException(TORVString(Key) + u"=" + Value + u" in section [" + S + u"] of " + GetIniFileName() +
                            u": " + Why);
  };
  const TORVString Address = Text(u"Server Address", TORVString());
  TORVString Listening = Address;
  if (!Address.empty() && (PlatformParseAddress(Address) == ORVNoneAddress && Address != u"255.255.255.255")) {
    // Tested before the lookup so that an IPv6 address gets a message of its own instead of being
    // reported as an unknown host.
    if (Address.find(u':') != TORVString::npos)
      Refuse(u"Server Address", Address,
             u"the server listens on IPv4 addresses only; give a dotted IPv4 address such as 127.0.0.1");
    const uint32_t Resolved = PlatformLookupName(Address);
    if (Resolved == ORVAnyAddress)
      Refuse(u"Server Address", Address, u"neither a dotted IPv4 address nor a host name with an IPv4 address");
    Listening = PlatformAddressToText(Resolved);
  }
  E.SetServerAddress(Listening);
  // Without the key, the port chosen in Initialize stays. The value is read as text so that
  // ParsePort can refuse something like "12010x" with the reason.
  if (Ini.ValueExists(S, u"Server Port")) {
    const TORVString Port = Text(u"Server Port", TORVString());
    const int32_t Number = ParsePort(Port);
    if (Number == 0) Refuse(u"Server Port", Port, u"the port must be a whole number from 1 to 65535");
    E.SetServerPort(Number);
  }
  E.SetServerThreadCacheSize(Integer(u"Server Thread Cache Size", 10));
  E.SetServerEncryptionPassword(Text(u"Server Encryption Password", EncryptionPassword));
  E.SetServerEncryptedOnly(Boolean(u"Server Encrypted Only", false));
  E.SetServerSessionTimeout(Integer(u"Server Session Timeout", 180));
  E.SetServerDeadSessionInterval(Integer(u"Server Dead Session Interval", 30));
  E.SetServerDeadSessionExpiration(Integer(u"Server Dead Session Expiration", 300));
  E.SetServerMaxDeadSessions(Integer(u"Server Maximum Dead Sessions", 64));
  // The default is a list with the single entry "*"; the start notes describe this as every client
  // address being authorized.
  SetListFromText(Lines(u"Server Authorized Addresses", u"*\r\n"),
                  [&](const TORVStringsList& L) { E.SetServerAuthorizedAddresses(L); });
  SetListFromText(Lines(u"Server Blocked Addresses", TORVString()),
                  [&](const TORVStringsList& L) { E.SetServerBlockedAddresses(L); });
  E.SetServerTrace(Boolean(u"Trace", false));
  // Trace settings belong to FRequestTrace, not the engine. Its current ones are the defaults, so
  // a missing key keeps what is in force.
  const TServerTraceSettings Defaults = FRequestTrace.GetSettings();
  TServerTraceSettings Trace;
  Trace.TraceFileName = Text(u"Trace File Name", Defaults.TraceFileName);
  Trace.MaxTraceFileSize = Integer(u"Max Trace File Size", static_cast<int32_t>(Defaults.MaxTraceFileSize));
  Trace.TraceFileAutoIncrement = Boolean(u"Auto-Increment Trace File Name", Defaults.TraceFileAutoIncrement);
  Trace.MaxTraceFileAutoIncrement =
      Integer(u"Max Auto-Increment Trace File Name", Defaults.MaxTraceFileAutoIncrement);
  FRequestTrace.SetSettings(Trace);
}

// Key names and stored forms must match what ReadConfigurationFrom looks up; a key renamed on one
// side would be read back as its default. The values come from the engine and the tracer, so a
// change must have reached them before this call.
void TServer::WriteConfiguration() {
  const TORVEngine& E = Engine();
  TORVIniFile Ini(GetIniFileName());
  const TORVString& S = FSectionName;
  auto Text = [&](const char16_t* Key, const TORVString& Value) { Ini.WriteString(S, Key, Value); };
  auto Lines = [&](const char16_t* Key, const TORVString& Value) { Ini.WriteString(S, Key, ToIniText(Value)); };
  auto Integer = [&](const char16_t* Key, int32_t Value) { Ini.WriteInteger(S, Key, Value); };
  auto Boolean = [&](const char16_t* Key, bool Value) { Ini.WriteBool(S, Key, Value); };
  const TORVLogCategories Categories = E.GetLogCategories();

  Integer(u"Character Set", E.GetCharacterSet() == csUnicode ? 1 : 0);
  Boolean(u"Configuration In Memory", E.GetConfigMemory());
  Text(u"Configuration Folder", E.GetConfigPath());
  Text(u"Configuration Name", E.GetConfigName());
  Boolean(u"Show Database Catalog Information", E.GetShowDatabaseCatalogInfo());
  Boolean(u"Cache Modules", E.GetCacheModules());
  Boolean(u"Buffered File IO", E.GetBufferedFileIO());
  // The list becomes one INI value: entries "a" and "b" are stored as a<#CR#><#LF#>b<#CR#><#LF#>.
  Lines(u"Buffered File IO Settings", ListText(E.GetBufferedFileIOSettings()));
  Integer(u"Buffered File IO Flush Check Interval", E.GetBufferedFileIOFlushInterval());
  Integer(u"Maximum Log File Size", E.GetMaxLogFileSize());
  Boolean(u"Log Information Events", Categories.Contains(lcInformation));
  Boolean(u"Log Warning Events", Categories.Contains(lcWarning));
  Boolean(u"Log Error Events", Categories.Contains(lcError));
  Text(u"Catalog Name", E.GetCatalogName());
  Text(u"Configuration File Extension", E.GetConfigExtension());
  Text(u"Lock Files Extension", E.GetLockExtension());
  Text(u"Log File Extension", E.GetLogExtension());
  Text(u"Backup Files Extension", E.GetBackupExtension());
  Text(u"Update Files Extension", E.GetUpdateExtension());
  Text(u"Catalog Files Extension", E.GetCatalogExtension());
  Text(u"Table Files Extension", E.GetTableExtension());
  Text(u"Table Index Files Extension", E.GetTableIndexExtension());
  Text(u"Table BLOB Files Extension", E.GetTableBlobExtension());
  Text(u"Table Publish Files Extension", E.GetTablePublishExtension());
  Text(u"Signature", E.GetSignature());
  Text(u"Encryption Password", E.GetEncryptionPassword());
  // GetConfiguration uses this same getter, so the dialog and the INI file get the same text for
  // the folder.
  Text(u"Temporary Tables Folder", E.GetTempTablesPathSetting());
  if (!FNamedServer) Text(u"Server Name", E.GetServerName());
  Lines(u"Server Description", E.GetServerDescription());
  Boolean(u"Server Run Jobs", E.GetServerRunJobs());
  Text(u"Server Job Category", E.GetServerJobCategory());
  Integer(u"Server Job Retries", E.GetServerJobRetries());
  Text(u"Server Address", E.GetServerAddress());
  Integer(u"Server Port", E.GetServerPort());
  Integer(u"Server Thread Cache Size", E.GetServerThreadCacheSize());
  Text(u"Server Encryption Password", E.GetServerEncryptionPassword());
  Boolean(u"Server Encrypted Only", E.GetServerEncryptedOnly());
  Integer(u"Server Session Timeout", E.GetServerSessionTimeout());
  Integer(u"Server Dead Session Interval", E.GetServerDeadSessionInterval());
  Integer(u"Server Dead Session Expiration", E.GetServerDeadSessionExpiration());
  Integer(u"Server Maximum Dead Sessions", E.GetServerMaxDeadSessions());
  Lines(u"Server Authorized Addresses", ListText(E.GetServerAuthorizedAddresses()));
  Lines(u"Server Blocked Addresses", ListText(E.GetServerBlockedAddresses()));
  Boolean(u"Trace", E.GetServerTrace());
  const TServerTraceSettings& Trace = FRequestTrace.GetSettings();
  Text(u"Trace File Name", Trace.TraceFileName);
  Integer(u"Max Trace File Size", static_cast<int32_t>(Trace.MaxTraceFileSize));
  Boolean(u"Auto-Increment Trace File Name", Trace.TraceFileAutoIncrement);
  Integer(u"Max Auto-Increment Trace File Name", Trace.MaxTraceFileAutoIncrement);
  // Saving comes last, once every key has been set.
  Ini.UpdateFile();
}

// Fills C for editing, with lists turned into CR LF text. UpdateConfiguration applies the same
// fields, so a new field must be added to both: one that is not filled here would have its initial
// value written over the engine's setting.
void TServer::GetConfiguration(TServerConfiguration& C) const {
  const TORVEngine& E = Engine();
  C.ServerName = E.GetServerName();
  C.ServerDescription = E.GetServerDescription();
  C.CharacterSet = E.GetCharacterSet();
  C.ServerRunJobs = E.GetServerRunJobs();
  C.ServerJobCategory = E.GetServerJobCategory();
  C.ServerJobRetries = E.GetServerJobRetries();
  C.ServerThreadCacheSize = E.GetServerThreadCacheSize();
  C.ServerAddress = E.GetServerAddress();
  C.ServerPort = E.GetServerPort();
  C.ServerEncryptionPassword = E.GetServerEncryptionPassword();
  C.ServerEncryptedOnly = E.GetServerEncryptedOnly();
  C.ServerAuthorizedAddresses = ListText(E.GetServerAuthorizedAddresses());
  C.ServerBlockedAddresses = ListText(E.GetServerBlockedAddresses());
  C.ServerSessionTimeout = E.GetServerSessionTimeout();
  C.ServerDeadSessionInterval = E.GetServerDeadSessionInterval();
  C.ServerDeadSessionExpiration = E.GetServerDeadSessionExpiration();
  C.ServerMaxDeadSessions = E.GetServerMaxDeadSessions();
  C.ConfigMemory = E.GetConfigMemory();
  C.ConfigPath = E.GetConfigPath();
  C.ConfigName = E.GetConfigName();
  C.ShowDatabaseCatalogInfo = E.GetShowDatabaseCatalogInfo();
  C.CacheModules = E.GetCacheModules();
  C.BufferedFileIO = E.GetBufferedFileIO();
  C.BufferedFileIOFlushInterval = E.GetBufferedFileIOFlushInterval();
  C.BufferedFileIOSettings = ListText(E.GetBufferedFileIOSettings());
  C.MaxLogFileSize = E.GetMaxLogFileSize();
  C.LogCategories = E.GetLogCategories();
  C.CatalogName = E.GetCatalogName();
  C.ConfigExtension = E.GetConfigExtension();
  C.LockExtension = E.GetLockExtension();
  C.LogExtension = E.GetLogExtension();
  C.BackupExtension = E.GetBackupExtension();
  C.UpdateExtension = E.GetUpdateExtension();
  C.CatalogExtension = E.GetCatalogExtension();
  C.TableExtension = E.GetTableExtension();
  C.TableIndexExtension = E.GetTableIndexExtension();
  C.TableBlobExtension = E.GetTableBlobExtension();
  C.TablePublishExtension = E.GetTablePublishExtension();
  C.Signature = E.GetSignature();
  C.EncryptionPassword = E.GetEncryptionPassword();
  C.TempTablesPath = E.GetTempTablesPathSetting();
}

void TServer::UpdateConfiguration(const TServerConfiguration& C) {
  TORVEngine& E = Engine();
  // The host's own copies must follow the engine's, because StartingService and GetInstanceName
  // use FName. FSectionName is not rebuilt, so the settings stay in the section chosen by
  // Initialize.
  FName = C.ServerName;
  FDescription = C.ServerDescription;
  E.SetServerName(C.ServerName);
  E.SetServerDescription(C.ServerDescription);
  E.SetCharacterSet(C.CharacterSet);
  E.SetServerRunJobs(C.ServerRunJobs);
  E.SetServerJobCategory(C.ServerJobCategory);
  E.SetServerJobRetries(C.ServerJobRetries);
  E.SetServerThreadCacheSize(C.ServerThreadCacheSize);
  E.SetServerAddress(C.ServerAddress);
  E.SetServerPort(C.ServerPort);
  E.SetServerEncryptionPassword(C.ServerEncryptionPassword);
  E.SetServerEncryptedOnly(C.ServerEncryptedOnly);
  SetListFromText(C.ServerAuthorizedAddresses, [&](const TORVStringsList& L) { E.SetServerAuthorizedAddresses(L); });
  SetListFromText(C.ServerBlockedAddresses, [&](const TORVStringsList& L) { E.SetServerBlockedAddresses(L); });
  E.SetServerSessionTimeout(C.ServerSessionTimeout);
  E.SetServerDeadSessionInterval(C.ServerDeadSessionInterval);
  E.SetServerDeadSessionExpiration(C.ServerDeadSessionExpiration);
  E.SetServerMaxDeadSessions(C.ServerMaxDeadSessions);
  E.SetConfigMemory(C.ConfigMemory);
  E.SetConfigPath(C.ConfigPath);
  E.SetConfigName(C.ConfigName);
  E.SetShowDatabaseCatalogInfo(C.ShowDatabaseCatalogInfo);
  E.SetCacheModules(C.CacheModules);
  E.SetBufferedFileIO(C.BufferedFileIO);
  E.SetBufferedFileIOFlushInterval(C.BufferedFileIOFlushInterval);
  SetListFromText(C.BufferedFileIOSettings, [&](const TORVStringsList& L) { E.SetBufferedFileIOSettings(L); });
  E.SetMaxLogFileSize(C.MaxLogFileSize);
  E.SetLogCategories(C.LogCategories);
  E.SetCatalogName(C.CatalogName);
  E.SetConfigExtension(C.ConfigExtension);
  E.SetLockExtension(C.LockExtension);
  E.SetLogExtension(C.LogExtension);
  E.SetBackupExtension(C.BackupExtension);
  E.SetUpdateExtension(C.UpdateExtension);
  E.SetCatalogExtension(C.CatalogExtension);
  E.SetTableExtension(C.TableExtension);
  E.SetTableIndexExtension(C.TableIndexExtension);
  E.SetTableBlobExtension(C.TableBlobExtension);
  E.SetTablePublishExtension(C.TablePublishExtension);
  E.SetSignature(C.Signature);
  E.SetEncryptionPassword(C.EncryptionPassword);
  E.SetTempTablesPath(C.TempTablesPath);
  // The file is written from the engine, so this has to come after all the setters above.
  WriteConfiguration();
}

bool TServer::InstallingService() const {
  TORVString Value;
  for (const TORVString& Param : FParams) {
    if (Param.empty() || (Param[0] != u'-' && Param[0] != u'/' && Param[0] != u'\\')) continue;
    // The whole switch must match, in any case: "/install" counts, while "-install=1" does not.
    const TORVString Switch = UpperCaseString(Param.substr(1));
    if (SameString(Switch, u"INSTALL") || SameString(Switch, u"UNINSTALL")) return true;
  }
  return false;
}

bool TServer::StartingService() {
  // True when the environment names this very server. The comparison respects case and uses FName,
  // so Initialize has to run first. The display name, if there is one, replaces the host's
  // description.
  if (PlatformGetEnvironmentVariable(ServiceNameVariable) != FName) return false;
  const TORVString DisplayName = PlatformGetEnvironmentVariable(ServiceDisplayNameVariable);
  if (!DisplayName.empty()) FDescription = DisplayName;
  return true;
}

TORVString TServer::GetInstanceLockFolder() const {
  const TORVString Folder = Engine().GetConfigPath();
  // With no configuration folder set, the lock goes to the working folder, which is "." after
  // Initialize.
  return Folder.empty() ? FWorkingDirectory : Folder;
}

TORVString TServer::GetInstanceName() const {
  // The name is put in upper case, so server names that differ only in case share one lock:
  // orvsrvr with the name Test gives orvsrvr.TEST.lock.
  return FileNameOf(FModuleFileName) + u"." + UpperCaseString(FName) + u".lock";
}

bool TServer::AdmitClientAddress(const TORVString& Address) {
  // The quick way out, without the lock: an open gate or a local client needs no password check.
  if (!FLocalClientsOnly || IsLocalClientAddress(Address)) return true;
  std::lock_guard Guard(FGateSection);
  // Tested again under the lock, since another thread may have opened the gate while this one
  // waited. Only one thread then finds the password changed and logs it.
  if (!FLocalClientsOnly) return true;
  // Starts as true so that a failed check counts as a well-known password and the remote client is
  // refused.
  bool WellKnown = true;
  try {
    WellKnown = AdministratorPasswordWellKnown();
  } catch (const std::exception& E) {
    LogErorEvent(u"The Administrator password could not be checked: " + MessageOf(E));
  }
  const TORVString Name = Engine().GetServerName();
  if (!WellKnown) {
    // From here remote clients skip the password check; the next start closes the gate again.
    FLocalClientsOnly = false;
    LogInformationEvent(u"The Administrator password has been changed: server " + Name +
                        u" now admits clients as its address settings say.");
    return true;
  }
  LogErorEvent(u"Refused the client at " + Address + u": server " + Name +
               u" is accepting local clients only until the Administrator password is changed.");
  return false;
}

void TServer::Start() {
  // Cleared first, so a text found here after Start belongs to this attempt. The failure is kept
  // and logged rather than thrown.
  FStartError.clear();
  try {
    Engine().SetActive(true);
  } catch (const std::exception& E) {
    FStartError = MessageOf(E);
    LogErorEvent(FStartError);
  }
}

// A failure is only logged, and FStartError keeps what the last start left there.
void TServer::Stop() {
  try {
    Engine().SetActive(false);
  } catch (const std::exception& E) {
    LogErorEvent(MessageOf(E));
  }
}

bool TServer::GetStarted() const { return Engine().GetActive(); }
TORVString TServer::GetEngineVersion() const { return Engine().GetEngineVersion(); }
int64_t TServer::GetUpTime() const { return Engine().GetServerUpTime(); }
int32_t TServer::GetSessionCount() const { return Engine().GetServerSessionCount(); }
int32_t TServer::GetConnectedSessionCount() const { return Engine().GetServerConnectedSessionCount(); }
// The engine's result is dropped, so the caller does not learn whether the session was found.
void TServer::DisconnectSession(int32_t ID) { (void)Engine().DisconnectServerSession(ID); }
void TServer::RemoveSession(int32_t ID) { (void)Engine().RemoveServerSession(ID); }

void TServer::ServerEngineBeforeStart(TORVBaseObject*) {
  // Closed before the listener opens; the set-up after the start decides.
  FLocalClientsOnly = true;
  if (TORVServerEngineManager* Server = ServerHandle())
    Server->SetAddressGate([this](const TORVString& Address) { return AdmitClientAddress(Address); });
  // Tracing begins before the host's own handler is called, and ServerEngineAfterStop ends it.
  StartTracing();
  if (FBeforeStart) FBeforeStart(this);
}

// Reports the configuration as it was at the last start, not as edited since. The outputs are left
// untouched when the result is false.
bool TServer::GetStartedConfiguration(TORVString& Path, TORVString& Name, TORVCharacterSet& CharacterSet) const {
  if (!FStarted) return false;
  Path = FStartedConfigPath;
  Name = FStartedConfigName;
  CharacterSet = FStartedCharacterSet;
  return true;
}

void TServer::ServerEngineAfterStart(TORVBaseObject*) {
  const TORVEngine& E = Engine();
  // Records that the last start used a configuration on disk, not that the server is running: a
  // start with one in memory sets it to false, and stopping does not clear it.
  FStarted = !E.GetConfigMemory();
  FStartedConfigPath = E.GetConfigPath();
  FStartedConfigName = E.GetConfigName();
  FStartedCharacterSet = E.GetCharacterSet();
  if (FAfterStart) FAfterStart(this);
  // Runs while the gate still admits local clients only. If it throws, the lines that could open
  // the gate are not reached.
  SetupDatabase();
  LogInformationEvent(u"Server " + Engine().GetServerName() + u" is started.");
  // As in AdmitClientAddress, a check that fails counts as a well-known password, so the gate
  // stays closed to remote clients.
  bool WellKnown = true;
  try {
    WellKnown = AdministratorPasswordWellKnown();
  } catch (const std::exception& E) {
    LogErorEvent(u"The Administrator password could not be checked: " + MessageOf(E));
  }
  FLocalClientsOnly = WellKnown;
  if (WellKnown)
    LogInformationEvent(u"Server " + Engine().GetServerName() +
                        u" is accepting local clients only until the Administrator password is changed.");
}

void TServer::ServerEngineBeforeStop(TORVBaseObject*) {
  if (FBeforeStop) FBeforeStop(this);
}

void TServer::ServerEngineAfterStop(TORVBaseObject*) {
  // Tracing ends only after the engine has stopped, and before the host's own handler runs.
  StopTracing();
  if (FAfterStop) FAfterStop(this);
  LogInformationEvent(u"Server " + Engine().GetServerName() + u" is stopped.");
}

void TServer::ServerEngineSessionEvent(TORVBaseObject*, TORVServerSessionEventType EventType,
                                       const TORVServerSession& Session, void*& UserObject) {
  // Without an interactive host and a handler no record is taken from the pool, so UserObject is
  // left as it is.
  if (!FInteractive || !FOnEvent) return;
  TServerSession* Record;
  if (EventType == TORVServerSessionEventType::seOpen) {
    // The record is kept in UserObject, which is how later events of the session find it again. A
    // pooled record may have served another session, so its data is cleared first.
    Record = FSessionPool->Get();
    Record->SetData(nullptr);
    UserObject = Record;
  } else {
    Record = static_cast<TServerSession*>(UserObject);
    // A session opened before the handler was set has no record.
    if (Record == nullptr) return;
    // The engine's reference is dropped, but the handler below still receives the record with the
    // closing details. This method does not put it back into the pool.
    if (EventType == TORVServerSessionEventType::seClose) UserObject = nullptr;
  }
  Record->SetInfo(Session);
  FOnEvent(this, EventType, Record);
}

void TServer::LogInformationEvent(const TORVString& Msg) { LogEvent(eltInformation, Msg); }
void TServer::LogErorEvent(const TORVString& Msg) { LogEvent(eltError, Msg); }

void TServer::LogEvent(TORVEventLogType EventType, const TORVString& Msg) {
  // Without a logger the message is dropped, so logging can be called before Initialize has set
  // one.
  if (EventLogger) EventLogger->LogEvent(EventType, Msg);
}

void TServer::StartTracing() { FRequestTrace.StartTracing(Engine()); }
void TServer::StopTracing() { FRequestTrace.StopTracing(); }

}  // namespace orv
