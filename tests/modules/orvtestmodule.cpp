// A module library for the module tests, built in several variants from
// this one source (see CMakeLists.txt):
//   ORVTM_CHARSET       0 ANSI texts, 1 UTF-16 texts
//   ORVTM_KINDS         the kinds accepted: 1 routines, 2 text filter,
//                       4 word generator, 8 migrator
//   ORVTM_NO_VALIDATE, ORVTM_NO_CHARSET, ORVTM_NO_CALL_ROUTINE,
//   ORVTM_NO_OBJECT_NAMES, ORVTM_NO_INSERT_PARAMS leave those exports out.
// What a call does is chosen by its inputs (routine names, filter types,
// words, table names), so that one library serves many cases.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if ORVTM_CHARSET == 1
using TChar = char16_t;
#else
using TChar = char;
#endif
using TText = std::basic_string<TChar>;

#define ORVTM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using TCallback = uint8_t (*)(uintptr_t Instance, int32_t CallbackID, uintptr_t Data, int32_t* DataSize);

// Every session that loads the library registers itself here, from its
// own thread, while others may be calling: the library stays thread-safe
// as any library shared by sessions must.
std::atomic<uintptr_t> CallbackInstance{0};
std::atomic<TCallback> Callback{nullptr};

// One working context.
struct TContext {
  TText Error;
  TText Output;
  bool LieAboutOutput = false;
  bool FailDataCall = false;
  bool FailClose = false;
  std::vector<uint8_t> OutputParams;
  bool HugeOutputParams = false;
  std::vector<uint8_t> Params;
  int32_t RowsLeft = 0;
  // The migrator's source (see below), read at the context's first
  // migrator request; Entries is empty when there is none.
  bool SourceRead = false;
  std::vector<std::vector<TText>> Entries;
  // Per table, the next of its rows to hand over and where its rows end.
  std::map<TText, std::size_t> NextRow;
  std::map<TText, std::size_t> RowsEnd;
};

// Calls on handle 0 land here.
TContext NoContext;

TContext& Context(uintptr_t Handle) {
  return Handle == 0 ? NoContext : *reinterpret_cast<TContext*>(Handle);
}

TText Text(const char* Ascii) { return TText(Ascii, Ascii + std::strlen(Ascii)); }

// A zero-terminated text the engine passed.
TText Given(const TChar* Value) { return Value == nullptr ? TText() : TText(Value); }

bool Is(const TChar* Value, const char* Ascii) { return Given(Value) == Text(Ascii); }

uint8_t Fail(TContext& Ctx, const char* Message) {
  Ctx.Error = Text(Message);
  return 0;
}

// The two-call protocol for a text result.
uint8_t GiveText(TContext& Ctx, const TText& Value, TChar* Buffer, int32_t* Length) {
  if (Buffer == nullptr) {
    *Length = static_cast<int32_t>(Value.size());
    return 1;
  }
  if (Ctx.FailDataCall) return Fail(Ctx, "data call reached");
  const std::size_t Count = std::min<std::size_t>(Value.size(), static_cast<std::size_t>(*Length));
  std::memcpy(Buffer, Value.data(), Count * sizeof(TChar));
  return 1;
}

uint8_t GiveData(const std::vector<uint8_t>& Value, uint8_t* Buffer, int32_t* Size) {
  if (Buffer == nullptr) {
    *Size = static_cast<int32_t>(Value.size());
    return 1;
  }
  std::memcpy(Buffer, Value.data(), std::min<std::size_t>(Value.size(), static_cast<std::size_t>(*Size)));
  return 1;
}

TText Decimal(int32_t Value) { return Text(std::to_string(Value).c_str()); }

}  // namespace

#ifndef ORVTM_NO_VALIDATE
ORVTM_EXPORT uint8_t ValidateORVModule(int32_t TypeOfModule) {
  const int32_t Bit = TypeOfModule == 100 ? 1 : TypeOfModule == 200 ? 2 : TypeOfModule == 300 ? 4 : TypeOfModule == 400 ? 8 : 0;
  return (ORVTM_KINDS & Bit) != 0;
}
#endif

#ifndef ORVTM_NO_CHARSET
ORVTM_EXPORT uint8_t ValidateORVModuleCharacterSet(int32_t CharacterSet) { return CharacterSet == ORVTM_CHARSET; }
#endif

ORVTM_EXPORT uint8_t SetORVModuleCallbackFunction(uintptr_t Instance, TCallback ModuleCallback) {
  CallbackInstance = Instance;
  Callback = ModuleCallback;
  return 1;
}

ORVTM_EXPORT uint8_t OpenORVModule(uintptr_t* ModuleHandle) {
  *ModuleHandle = reinterpret_cast<uintptr_t>(new TContext);
  return 1;
}

ORVTM_EXPORT uint8_t CloseORVModule(uintptr_t ModuleHandle) {
  auto* Ctx = reinterpret_cast<TContext*>(ModuleHandle);
  const bool Failed = Ctx->FailClose;
  delete Ctx;
  return Failed ? 0 : 1;
}

ORVTM_EXPORT uint8_t GetORVModuleErrorMsg(uintptr_t ModuleHandle, TChar* ErrorMsg, int32_t* ErrorMsgLength) {
  TContext& Ctx = Context(ModuleHandle);
  if (ErrorMsg == nullptr) {
    *ErrorMsgLength = static_cast<int32_t>(Ctx.Error.size());
    return 1;
  }
  std::memcpy(ErrorMsg, Ctx.Error.data(), Ctx.Error.size() * sizeof(TChar));
  return 1;
}

// Routines: "Fail" fails; "Echo" reports the parameter data through
// callback 5 and answers, as output data, what callback 3 writes into a
// buffer; "ConfigPath" and "TempPath" ask for a path (callback 1 or 2) the
// way a module must, its size first and then its bytes into a buffer of
// exactly that size, and report what they got as a status message
// (callback 4); "Huge" reports more output data than any module may;
// "FailClose" makes the closing of its context fail; any other routine
// answers no output data.
#ifndef ORVTM_NO_CALL_ROUTINE
ORVTM_EXPORT uint8_t CallORVRoutine(uintptr_t ModuleHandle, const TChar* RoutineName, uint8_t* ParamData,
                                    int32_t ParamDataSize) {
  TContext& Ctx = Context(ModuleHandle);
  Ctx.OutputParams.clear();
  Ctx.HugeOutputParams = Is(RoutineName, "Huge");
  if (Is(RoutineName, "Fail")) return Fail(Ctx, "routine failed");
  if (Is(RoutineName, "FailClose")) Ctx.FailClose = true;
  const TCallback Call = Callback.load();
  if (Is(RoutineName, "Echo") && Call != nullptr) {
    int32_t Size = ParamDataSize;
    if (Call(CallbackInstance.load(), 5, reinterpret_cast<uintptr_t>(ParamData), &Size) == 0)
      return Fail(Ctx, "callback 5 failed");
    std::vector<uint8_t> Answer(4096);
    Size = static_cast<int32_t>(Answer.size());
    if (Call(CallbackInstance.load(), 3, reinterpret_cast<uintptr_t>(Answer.data()), &Size) == 0)
      return Fail(Ctx, "callback 3 failed");
    Answer.resize(static_cast<std::size_t>(Size));
    Ctx.OutputParams = Answer;
  }
  if ((Is(RoutineName, "ConfigPath") || Is(RoutineName, "TempPath")) && Call != nullptr) {
    const int32_t ID = Is(RoutineName, "ConfigPath") ? 1 : 2;
    int32_t Size = 0;
    if (Call(CallbackInstance.load(), ID, 0, &Size) == 0) return Fail(Ctx, "path size callback failed");
    if (Size < 0) return Fail(Ctx, "negative path size");
    // Room for the terminator the engine does not write.
    std::vector<TChar> Path(static_cast<std::size_t>(Size) / sizeof(TChar) + 1, 0);
    int32_t Given = Size;
    if (Call(CallbackInstance.load(), ID, reinterpret_cast<uintptr_t>(Path.data()), &Given) == 0)
      return Fail(Ctx, "path callback failed");
    if (Given != Size) return Fail(Ctx, "path callback changed the size");
    int32_t Unused = 0;
    if (Call(CallbackInstance.load(), 4, reinterpret_cast<uintptr_t>(Path.data()), &Unused) == 0)
      return Fail(Ctx, "status callback failed");
  }
  return 1;
}
#endif

ORVTM_EXPORT uint8_t GetORVOutputParams(uintptr_t ModuleHandle, uint8_t* ParamData, int32_t* ParamDataSize) {
  TContext& Ctx = Context(ModuleHandle);
  if (Ctx.HugeOutputParams && ParamData == nullptr) {
    *ParamDataSize = 0x7FFFFFF0;
    return 1;
  }
  return GiveData(Ctx.OutputParams, ParamData, ParamDataSize);
}

// Text filters: type "fail" fails; "zero" answers an empty text and fails
// the data call; "lie" reports a negative length; "failclose" makes
// closing the context fail; any other type answers "<length>:<text>",
// length as received.
ORVTM_EXPORT uint8_t CallORVTextFilter(uintptr_t ModuleHandle, const TChar* TypeName, const TChar* TextData,
                                       int32_t TextLength) {
  TContext& Ctx = Context(ModuleHandle);
  Ctx.FailDataCall = false;
  Ctx.LieAboutOutput = false;
  if (Is(TypeName, "fail")) return Fail(Ctx, "filter failed");
  if (Is(TypeName, "zero")) {
    Ctx.Output.clear();
    Ctx.FailDataCall = true;
    return 1;
  }
  Ctx.LieAboutOutput = Is(TypeName, "lie");
  if (Is(TypeName, "failclose")) Ctx.FailClose = true;
  Ctx.Output = Decimal(TextLength) + Text(":") + TText(TextData, static_cast<std::size_t>(TextLength));
  return 1;
}

ORVTM_EXPORT uint8_t GetORVOutputText(uintptr_t ModuleHandle, TChar* TextData, int32_t* TextLength) {
  TContext& Ctx = Context(ModuleHandle);
  if (Ctx.LieAboutOutput && TextData == nullptr) {
    *TextLength = -1;
    return 1;
  }
  return GiveText(Ctx, Ctx.Output, TextData, TextLength);
}

// Word generator: words are separated by blanks; the word "stuck" leaves
// Position where it was, "huge" reports a length beyond the buffer, "fail"
// fails. Search texts keep a trailing "*".
ORVTM_EXPORT uint8_t CallORVWordGenerator(uintptr_t ModuleHandle, int32_t /*Collation*/, const TChar* TextData,
                                          int32_t TextLength, TChar* WordData, int32_t WordLength,
                                          int32_t* ResultWordLength, int32_t* Position, uint8_t SearchWords) {
  TContext& Ctx = Context(ModuleHandle);
  int32_t Start = *Position - 1;
  while (Start < TextLength && (TextData[Start] == ' ' || (!SearchWords && TextData[Start] == '*'))) ++Start;
  int32_t End = Start;
  while (End < TextLength && TextData[End] != ' ' && (SearchWords || TextData[End] != '*')) ++End;
  const TText Word(TextData + Start, TextData + End);
  *ResultWordLength = 0;
  if (Word.empty()) {
    *Position = End + 1;
    return 1;
  }
  if (Word == Text("fail")) return Fail(Ctx, "generator failed");
  if (Word == Text("huge")) {
    *ResultWordLength = WordLength + 1;
    *Position = End + 1;
    return 1;
  }
  const int32_t Count = std::min(static_cast<int32_t>(Word.size()), WordLength);
  std::memcpy(WordData, Word.data(), static_cast<std::size_t>(Count) * sizeof(TChar));
  *ResultWordLength = Count;
  if (Word != Text("stuck")) *Position = End + 1;
  return 1;
}

// Migrator. Without a source it answers fixed lists: the parameters are
// whatever SetORVParams handed over (none at first); two tables "Orders"
// and "Items" with two rows each; an object list of one table and one
// view; no views, functions, procedures or triggers by name. Table
// "Corrupt" answers insert parameters with a count its data cannot hold,
// table "Empty" none.
//
// With a source, everything comes from it: the file "migrator.source" in
// the folder the engine names as its configuration path (callback 1), one
// entry a line, fields split by "|":
//   param|Name|Default          an input parameter: an integer when Default
//                               is one, else a VARCHAR(200)
//   object|Name|TYPE            the object list (object migrators)
//   table|Name                  the table list (table migrators)
//   create|Name|SQL             an object's or table's CREATE statement
//   post|Name|SQL               an object's second-pass statement
//   index|Table|Name|SQL and trigger|Table|Name|SQL
//   view|Name|SQL, function|Name|SQL and procedure|Name|SQL
//   row|Table|Value|...         a row: integers, 'texts' or NULL; INSERTs
//                               give them in order, parameterised ones as
//                               parameters P1, P2, ... for as many "?"
// The parameter MaxRows, set above 0, hands over at most that many rows of
// each table.
namespace {

std::string Utf8(const TText& Value) {
  std::string Result;
  for (const TChar Unit : Value) {
    const auto Code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<TChar>>(Unit));
    if (Code < 0x80) {
      Result += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Result += static_cast<char>(0xC0 | (Code >> 6));
      Result += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Result += static_cast<char>(0xE0 | (Code >> 12));
      Result += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Result += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  return Result;
}

// The sources are plain ASCII.
TText FromAscii(const std::string& Value) { return TText(Value.begin(), Value.end()); }

std::vector<TText> SplitFields(const TText& Line) {
  std::vector<TText> Fields(1);
  for (const TChar Unit : Line) {
    if (Unit == '|')
      Fields.emplace_back();
    else
      Fields.back() += Unit;
  }
  return Fields;
}

TText ConfigFolder() {
  const TCallback Call = Callback.load();
  if (Call == nullptr) return TText();
  int32_t Size = 0;
  if (Call(CallbackInstance.load(), 1, 0, &Size) == 0 || Size <= 0) return TText();
  std::vector<TChar> Path(static_cast<std::size_t>(Size) / sizeof(TChar) + 1, 0);
  int32_t Given = Size;
  if (Call(CallbackInstance.load(), 1, reinterpret_cast<uintptr_t>(Path.data()), &Given) == 0) return TText();
  return TText(Path.data(), static_cast<std::size_t>(Size) / sizeof(TChar));
}

const std::vector<std::vector<TText>>& Source(TContext& Ctx) {
  if (Ctx.SourceRead) return Ctx.Entries;
  Ctx.SourceRead = true;
  const TText Folder = ConfigFolder();
  if (Folder.empty()) return Ctx.Entries;
  std::ifstream In(Utf8(Folder) + "/migrator.source");
  std::string Line;
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (!Line.empty()) Ctx.Entries.push_back(SplitFields(FromAscii(Line)));
  }
  return Ctx.Entries;
}

bool HasSource(TContext& Ctx) { return !Source(Ctx).empty(); }

bool IsEntry(const std::vector<TText>& Entry, const char* Kind, std::size_t Fields) {
  return Entry.size() >= Fields && Entry[0] == Text(Kind);
}

// Field Take of each entry of Kind whose fields 1 .. Match.size() equal
// Match, comma-separated (or "Name=Type" for the object list).
TText SourceList(TContext& Ctx, const char* Kind, const std::vector<TText>& Match, std::size_t Take,
                 bool WithType = false) {
  TText List;
  for (const std::vector<TText>& Entry : Source(Ctx)) {
    if (!IsEntry(Entry, Kind, std::max(Take, Match.size()) + 1)) continue;
    if (!std::equal(Match.begin(), Match.end(), Entry.begin() + 1)) continue;
    if (!List.empty()) List += ',';
    List += Entry[Take];
    if (WithType && Entry.size() > Take + 1) List += Text("=") + Entry[Take + 1];
  }
  return List;
}

// The last field of the first entry of Kind whose fields 1 .. Match.size()
// equal Match; empty when there is none.
TText SourceText(TContext& Ctx, const char* Kind, const std::vector<TText>& Match) {
  for (const std::vector<TText>& Entry : Source(Ctx)) {
    if (!IsEntry(Entry, Kind, Match.size() + 2)) continue;
    if (std::equal(Match.begin(), Match.end(), Entry.begin() + 1)) return Entry.back();
  }
  return TText();
}

std::vector<const std::vector<TText>*> SourceRows(TContext& Ctx, const TText& Table) {
  std::vector<const std::vector<TText>*> Rows;
  for (const std::vector<TText>& Entry : Source(Ctx))
    if (IsEntry(Entry, "row", 3) && Entry[1] == Table) Rows.push_back(&Entry);
  return Rows;
}

bool IsInteger(const TText& Value) {
  if (Value.empty()) return false;
  const std::size_t First = Value[0] == '-' ? 1 : 0;
  if (First == Value.size()) return false;
  for (std::size_t At = First; At < Value.size(); ++At)
    if (Value[At] < '0' || Value[At] > '9') return false;
  return true;
}

int32_t ToInteger(const TText& Value) { return static_cast<int32_t>(std::stol(Utf8(Value))); }

// Parameter lists as the engine streams them: a count, then per parameter
// its type part (direction, name, data type, subtype, length, scale,
// collation) and its value (NULL flag, then the image).
struct TParamWriter {
  std::vector<uint8_t> Bytes;
  void Integer(int32_t Value) {
    const auto* Raw = reinterpret_cast<const uint8_t*>(&Value);
    Bytes.insert(Bytes.end(), Raw, Raw + 4);
  }
  void String(const TText& Value) {
    Integer(static_cast<int32_t>(Value.size()));
    const auto* Raw = reinterpret_cast<const uint8_t*>(Value.data());
    Bytes.insert(Bytes.end(), Raw, Raw + Value.size() * sizeof(TChar));
  }
  // A parameter whose value is written as the source writes values.
  void Param(const TText& Name, const TText& Value) {
    constexpr int32_t Input = 1, Character = 1, Integer32 = 6;
    const bool Null = Value == Text("NULL");
    const bool Number = IsInteger(Value);
    Integer(Input);
    String(Name);
    Integer(Number ? Integer32 : Character);
    Integer(0);
    Integer(Number ? 0 : 200);
    Integer(0);
    Integer(0);
    Bytes.push_back(Null ? 1 : 0);
    if (Null) return;
    if (Number) {
      Integer(ToInteger(Value));
    } else {
      const bool Quoted = Value.size() >= 2 && Value.front() == '\'' && Value.back() == '\'';
      String(Quoted ? Value.substr(1, Value.size() - 2) : Value);
    }
  }
};

// Reads an integer parameter by name out of a streamed list; Fallback when
// it is not there.
int32_t IntegerParam(const std::vector<uint8_t>& Bytes, const TText& Wanted, int32_t Fallback) {
  std::size_t At = 0;
  auto Integer = [&](int32_t& Value) {
    if (At + 4 > Bytes.size()) return false;
    std::memcpy(&Value, Bytes.data() + At, 4);
    At += 4;
    return true;
  };
  auto String = [&](TText& Value) {
    int32_t Count = 0;
    if (!Integer(Count) || Count < 0 || At + static_cast<std::size_t>(Count) * sizeof(TChar) > Bytes.size())
      return false;
    Value.resize(static_cast<std::size_t>(Count));
    std::memcpy(Value.data(), Bytes.data() + At, static_cast<std::size_t>(Count) * sizeof(TChar));
    At += static_cast<std::size_t>(Count) * sizeof(TChar);
    return true;
  };
  int32_t Count = 0;
  if (!Integer(Count)) return Fallback;
  for (int32_t Index = 0; Index < Count; ++Index) {
    int32_t Direction = 0, DataType = 0, Unused = 0;
    TText Name;
    if (!Integer(Direction) || !String(Name) || !Integer(DataType)) return Fallback;
    for (int32_t Field = 0; Field < 4; ++Field)
      if (!Integer(Unused)) return Fallback;
    if (At >= Bytes.size()) return Fallback;
    const bool Null = Bytes[At++] != 0;
    if (Null) continue;
    if (DataType == 6) {
      int32_t Value = 0;
      if (!Integer(Value)) return Fallback;
      if (Name == Wanted) return Value;
    } else if (DataType == 1) {
      TText Value;
      if (!String(Value)) return Fallback;
    } else {
      return Fallback;
    }
  }
  return Fallback;
}

// Starts handing over Table's rows; their count.
int32_t StartRows(TContext& Ctx, const TText& Table) {
  const std::size_t Count = SourceRows(Ctx, Table).size();
  const int32_t Limit = IntegerParam(Ctx.Params, Text("MaxRows"), 0);
  Ctx.NextRow[Table] = 0;
  Ctx.RowsEnd[Table] = Limit > 0 ? std::min<std::size_t>(Count, static_cast<std::size_t>(Limit)) : Count;
  return static_cast<int32_t>(Ctx.RowsEnd[Table]);
}

// The next row of Table, nil when none is left.
const std::vector<TText>* NextSourceRow(TContext& Ctx, const TText& Table) {
  const std::vector<const std::vector<TText>*> Rows = SourceRows(Ctx, Table);
  std::size_t& Next = Ctx.NextRow[Table];
  if (Next >= Ctx.RowsEnd[Table] || Next >= Rows.size()) return nullptr;
  return Rows[Next++];
}

}  // namespace

ORVTM_EXPORT uint8_t GetORVParams(uintptr_t ModuleHandle, uint8_t* ParamData, int32_t* ParamDataSize) {
  TContext& Ctx = Context(ModuleHandle);
  if (Ctx.Params.empty() && HasSource(Ctx)) {
    std::vector<const std::vector<TText>*> Declared;
    for (const std::vector<TText>& Entry : Source(Ctx))
      if (IsEntry(Entry, "param", 3)) Declared.push_back(&Entry);
    TParamWriter Writer;
    Writer.Integer(static_cast<int32_t>(Declared.size()));
    for (const std::vector<TText>* Entry : Declared) Writer.Param((*Entry)[1], (*Entry)[2]);
    return GiveData(Writer.Bytes, ParamData, ParamDataSize);
  }
  return GiveData(Ctx.Params, ParamData, ParamDataSize);
}

ORVTM_EXPORT uint8_t SetORVParams(uintptr_t ModuleHandle, uint8_t* ParamData, int32_t ParamDataSize) {
  TContext& Ctx = Context(ModuleHandle);
  if (ParamData == nullptr || ParamDataSize <= 0) return Fail(Ctx, "no parameters");
  Ctx.Params.assign(ParamData, ParamData + ParamDataSize);
  return 1;
}

#ifndef ORVTM_NO_OBJECT_NAMES
ORVTM_EXPORT uint8_t GetORVObjectNames(uintptr_t ModuleHandle, TChar* ObjectNames, int32_t* ObjectNamesLength) {
  TContext& Ctx = Context(ModuleHandle);
  const TText Names = HasSource(Ctx) ? SourceList(Ctx, "object", {}, 1, true) : Text("Orders=TABLE,Totals=VIEW");
  return GiveText(Ctx, Names, ObjectNames, ObjectNamesLength);
}

ORVTM_EXPORT uint8_t GetORVCreateObjectStatement(uintptr_t ModuleHandle, const TChar* ObjectName,
                                                 const TChar* ObjectType, uint8_t PostCreate,
                                                 TChar* CreateObjectStatement, int32_t* CreateObjectStatementLength) {
  TContext& Ctx = Context(ModuleHandle);
  TText Statement;
  if (HasSource(Ctx))
    Statement = SourceText(Ctx, PostCreate ? "post" : "create", {Given(ObjectName)});
  else if (!PostCreate)
    Statement = Text("CREATE ") + Given(ObjectType) + Text(" ") + Given(ObjectName);
  return GiveText(Ctx, Statement, CreateObjectStatement, CreateObjectStatementLength);
}
#endif

ORVTM_EXPORT uint8_t GetORVTableNames(uintptr_t ModuleHandle, TChar* TableNames, int32_t* TableNamesLength) {
  TContext& Ctx = Context(ModuleHandle);
  const TText Names = HasSource(Ctx) ? SourceList(Ctx, "table", {}, 1) : Text("Orders,Items");
  return GiveText(Ctx, Names, TableNames, TableNamesLength);
}

ORVTM_EXPORT uint8_t GetORVCreateTableStatement(uintptr_t ModuleHandle, const TChar* TableName,
                                                TChar* CreateTableStatement, int32_t* CreateTableStatementLength) {
  TContext& Ctx = Context(ModuleHandle);
  const TText Statement = HasSource(Ctx) ? SourceText(Ctx, "create", {Given(TableName)})
                                         : Text("CREATE TABLE ") + Given(TableName);
  return GiveText(Ctx, Statement, CreateTableStatement, CreateTableStatementLength);
}

ORVTM_EXPORT uint8_t GetORVIndexNames(uintptr_t ModuleHandle, const TChar* TableName, TChar* IndexNames,
                                      int32_t* IndexNamesLength) {
  TContext& Ctx = Context(ModuleHandle);
  const TText Names = HasSource(Ctx) ? SourceList(Ctx, "index", {Given(TableName)}, 2)
                                     : Given(TableName) + Text("Key,ByName");
  return GiveText(Ctx, Names, IndexNames, IndexNamesLength);
}

ORVTM_EXPORT uint8_t GetORVCreateIndexStatement(uintptr_t ModuleHandle, const TChar* TableName,
                                                const TChar* IndexName, TChar* CreateIndexStatement,
                                                int32_t* CreateIndexStatementLength) {
  TContext& Ctx = Context(ModuleHandle);
  const TText Statement = HasSource(Ctx) ? SourceText(Ctx, "index", {Given(TableName), Given(IndexName)})
                                         : Text("CREATE INDEX ") + Given(IndexName) + Text(" ON ") + Given(TableName);
  return GiveText(Ctx, Statement, CreateIndexStatement, CreateIndexStatementLength);
}

ORVTM_EXPORT uint8_t GetORVTriggerNames(uintptr_t ModuleHandle, const TChar* TableName, TChar* TriggerNames,
                                        int32_t* TriggerNamesLength) {
  TContext& Ctx = Context(ModuleHandle);
  const TText Names = HasSource(Ctx) ? SourceList(Ctx, "trigger", {Given(TableName)}, 2) : TText();
  return GiveText(Ctx, Names, TriggerNames, TriggerNamesLength);
}

ORVTM_EXPORT uint8_t GetORVCreateTriggerStatement(uintptr_t ModuleHandle, const TChar* TableName,
                                                  const TChar* TriggerName, TChar* CreateTriggerStatement,
                                                  int32_t* CreateTriggerStatementLength) {
  TContext& Ctx = Context(ModuleHandle);
  const TText Statement = HasSource(Ctx)
                              ? SourceText(Ctx, "trigger", {Given(TableName), Given(TriggerName)})
                              : Text("CREATE TRIGGER ") + Given(TriggerName) + Text(" ON ") + Given(TableName);
  return GiveText(Ctx, Statement, CreateTriggerStatement, CreateTriggerStatementLength);
}

namespace {

// The names of a kind of routine or view, and one's statement.
uint8_t GiveNames(uintptr_t ModuleHandle, const char* Kind, TChar* Names, int32_t* NamesLength) {
  TContext& Ctx = Context(ModuleHandle);
  return GiveText(Ctx, HasSource(Ctx) ? SourceList(Ctx, Kind, {}, 1) : TText(), Names, NamesLength);
}

uint8_t GiveCreate(uintptr_t ModuleHandle, const char* Kind, const char* Verb, const TChar* Name,
                   TChar* Statement, int32_t* StatementLength) {
  TContext& Ctx = Context(ModuleHandle);
  const TText Create = HasSource(Ctx) ? SourceText(Ctx, Kind, {Given(Name)}) : Text(Verb) + Given(Name);
  return GiveText(Ctx, Create, Statement, StatementLength);
}

}  // namespace

ORVTM_EXPORT uint8_t GetORVViewNames(uintptr_t ModuleHandle, TChar* ViewNames, int32_t* ViewNamesLength) {
  return GiveNames(ModuleHandle, "view", ViewNames, ViewNamesLength);
}

ORVTM_EXPORT uint8_t GetORVCreateViewStatement(uintptr_t ModuleHandle, const TChar* ViewName,
                                               TChar* CreateViewStatement, int32_t* CreateViewStatementLength) {
  return GiveCreate(ModuleHandle, "view", "CREATE VIEW ", ViewName, CreateViewStatement, CreateViewStatementLength);
}

ORVTM_EXPORT uint8_t GetORVFunctionNames(uintptr_t ModuleHandle, TChar* FunctionNames, int32_t* FunctionNamesLength) {
  return GiveNames(ModuleHandle, "function", FunctionNames, FunctionNamesLength);
}

ORVTM_EXPORT uint8_t GetORVCreateFunctionStatement(uintptr_t ModuleHandle, const TChar* FunctionName,
                                                   TChar* CreateFunctionStatement,
                                                   int32_t* CreateFunctionStatementLength) {
  return GiveCreate(ModuleHandle, "function", "CREATE FUNCTION ", FunctionName, CreateFunctionStatement,
                    CreateFunctionStatementLength);
}

ORVTM_EXPORT uint8_t GetORVProcedureNames(uintptr_t ModuleHandle, TChar* ProcedureNames,
                                          int32_t* ProcedureNamesLength) {
  return GiveNames(ModuleHandle, "procedure", ProcedureNames, ProcedureNamesLength);
}

ORVTM_EXPORT uint8_t GetORVCreateProcedureStatement(uintptr_t ModuleHandle, const TChar* ProcedureName,
                                                    TChar* CreateProcedureStatement,
                                                    int32_t* CreateProcedureStatementLength) {
  return GiveCreate(ModuleHandle, "procedure", "CREATE PROCEDURE ", ProcedureName, CreateProcedureStatement,
                    CreateProcedureStatementLength);
}

ORVTM_EXPORT uint8_t GetORVRowsToInsert(uintptr_t ModuleHandle, const TChar* TableName, int32_t* RowsToInsert) {
  TContext& Ctx = Context(ModuleHandle);
  if (HasSource(Ctx)) {
    *RowsToInsert = StartRows(Ctx, Given(TableName));
    return 1;
  }
  Ctx.RowsLeft = 2;
  *RowsToInsert = 2;
  return 1;
}

ORVTM_EXPORT uint8_t GetORVInsertStatement(uintptr_t ModuleHandle, const TChar* TableName, TChar* InsertStatement,
                                           int32_t* InsertStatementLength) {
  TContext& Ctx = Context(ModuleHandle);
  TText Statement;
  if (HasSource(Ctx)) {
    // The size call looks at the next row; the data call takes it.
    const std::size_t Next = Ctx.NextRow[Given(TableName)];
    const std::vector<TText>* Row = NextSourceRow(Ctx, Given(TableName));
    if (Row != nullptr) {
      Statement = Text("INSERT INTO ") + Given(TableName) + Text(" VALUES (");
      for (std::size_t Field = 2; Field < Row->size(); ++Field)
        Statement += (Field > 2 ? Text(", ") : TText()) + (*Row)[Field];
      Statement += Text(")");
    }
    if (InsertStatement == nullptr) Ctx.NextRow[Given(TableName)] = Next;
    return GiveText(Ctx, Statement, InsertStatement, InsertStatementLength);
  }
  if (Ctx.RowsLeft > 0) Statement = Text("INSERT INTO ") + Given(TableName) + Text(" VALUES (") + Decimal(Ctx.RowsLeft) + Text(")");
  // The row is used up by the data call.
  if (InsertStatement != nullptr && Ctx.RowsLeft > 0) --Ctx.RowsLeft;
  return GiveText(Ctx, Statement, InsertStatement, InsertStatementLength);
}

ORVTM_EXPORT uint8_t GetORVInsertParameterStatement(uintptr_t ModuleHandle, const TChar* TableName,
                                                    TChar* InsertStatement, int32_t* InsertStatementLength) {
  TContext& Ctx = Context(ModuleHandle);
  TText Statement = Text("INSERT INTO ") + Given(TableName) + Text(" VALUES (:Value)");
  if (HasSource(Ctx)) {
    const std::vector<const std::vector<TText>*> Rows = SourceRows(Ctx, Given(TableName));
    const std::size_t Count = Rows.empty() ? 1 : Rows.front()->size() - 2;
    Statement = Text("INSERT INTO ") + Given(TableName) + Text(" VALUES (");
    for (std::size_t Number = 1; Number <= Count; ++Number)
      Statement += (Number > 1 ? Text(", ?") : Text("?"));
    Statement += Text(")");
  }
  return GiveText(Ctx, Statement, InsertStatement, InsertStatementLength);
}

#ifndef ORVTM_NO_INSERT_PARAMS
ORVTM_EXPORT uint8_t GetORVInsertParameters(uintptr_t ModuleHandle, const TChar* TableName, uint8_t* InsertParamData,
                                            int32_t* InsertParamDataSize) {
  TContext& Ctx = Context(ModuleHandle);
  if (HasSource(Ctx)) {
    const std::size_t Next = Ctx.NextRow[Given(TableName)];
    const std::vector<TText>* Row = NextSourceRow(Ctx, Given(TableName));
    if (InsertParamData == nullptr) Ctx.NextRow[Given(TableName)] = Next;
    TParamWriter Writer;
    Writer.Integer(Row == nullptr ? 0 : static_cast<int32_t>(Row->size() - 2));
    for (std::size_t Field = 2; Row != nullptr && Field < Row->size(); ++Field)
      Writer.Param(Text("P") + Decimal(static_cast<int32_t>(Field - 1)), (*Row)[Field]);
    return GiveData(Writer.Bytes, InsertParamData, InsertParamDataSize);
  }
  if (Is(TableName, "Corrupt")) {
    // 1000 parameters announced in eight bytes.
    const std::vector<uint8_t> Corrupt{0xE8, 0x03, 0, 0, 0, 0, 0, 0};
    return GiveData(Corrupt, InsertParamData, InsertParamDataSize);
  }
  if (Is(TableName, "Empty")) return GiveData({}, InsertParamData, InsertParamDataSize);
  return GiveData(Ctx.Params, InsertParamData, InsertParamDataSize);
}
#endif
