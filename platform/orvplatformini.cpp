/*
 * Parses INI text into an ordered list of sections, answers lookups from that list and rebuilds
 * the text from it on saving. The constructor reads the file and fills the preamble and the
 * sections. The read methods go through Find, while WriteString and DeleteKey walk the same
 * vectors and change them in place. Edits live only in memory until UpdateFile writes them to a
 * temporary file and renames it over the old one. Failed system calls end in RaiseFileError with
 * the errno saved at the failure.
 */
#include "platform/orvplatformini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>

#include "base/orvutf8.h"
#include "platform/orvplatformos.h"

namespace orv {

namespace {

// Only a to z are folded, so u"ä" and u"Ä" stay different names.
char16_t FoldAscii(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C; }

bool SameName(const TORVString& A, const TORVString& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (FoldAscii(A[I]) != FoldAscii(B[I])) return false;
  return true;
}

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t'; }

// A string of blanks only gives an empty one: First runs up to Last and the second loop never
// starts.
TORVString Trimmed(const TORVString& S) {
  size_t First = 0;
  size_t Last = S.size();
  while (First < Last && IsBlank(S[First])) ++First;
  while (Last > First && IsBlank(S[Last - 1])) --Last;
  return S.substr(First, Last - First);
}

[[noreturn]] void RaiseFileError(int32_t Code, const TORVString& FileName) {
  throw EORVPlatformError(Code, PlatformErrorMessage(Code) + u": " + FileName);
}

// Well-formed UTF-8 without NUL bytes: what an INI file written by hand or
// by the host holds. UTF-16 text (a byte-order mark, or a NUL beside every
// ASCII letter) fails here.
bool IsUtf8Text(const std::string& Bytes) {
  size_t I = 0;
  while (I < Bytes.size()) {
    const auto Lead = static_cast<unsigned char>(Bytes[I]);
    if (Lead == 0) return false;
    size_t Follow = 0;
    uint32_t Min = 0;
    if (Lead < 0x80) {
      ++I;
      continue;
    } else if ((Lead & 0xE0) == 0xC0) {
      Follow = 1;
      Min = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Follow = 2;
      Min = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
      Follow = 3;
      Min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read: with 3
    // bytes, I = 1 and Follow = 2, index 3 would be past the end.
    if (I + Follow >= Bytes.size()) return false;
    // Keeps the lead byte's payload bits: 5, 4 or 3 of them for 1, 2 or 3 following bytes. E2 82
    // AC gives 2, then 0x82, then 0x20AC.
    uint32_t Code = Lead & (0x3F >> Follow);
    for (size_t K = 1; K <= Follow; ++K) {
      const auto Next = static_cast<unsigned char>(Bytes[I + K]);
      if ((Next & 0xC0) != 0x80) return false;
      Code = (Code << 6) | (Next & 0x3F);
    }
    // Min refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogate halves and codes above
    // 0x10FFFF are no characters either.
    if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return false;
    I += Follow + 1;
  }
  return true;
}

}  // namespace

TORVIniFile::TORVIniFile(const TORVString& FileName) : FFileName(FileName) {
  const std::string Name = StringToUtf8(FileName);
  const int Handle = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
  if (Handle < 0) {
    // FExists stays false and the lists stay empty; a later UpdateFile creates the file.
    if (errno == ENOENT) return;
    RaiseFileError(errno, FileName);
  }
  std::string Bytes;
  char Chunk[8192];
  for (;;) {
    const ssize_t Read = ::read(Handle, Chunk, sizeof(Chunk));
    if (Read < 0 && errno == EINTR) continue;
    if (Read < 0) {
      // Saved first, since close may overwrite errno.
      const int32_t Code = errno;
      ::close(Handle);
      RaiseFileError(Code, FileName);
    }
    if (Read == 0) break;
    Bytes.append(Chunk, static_cast<size_t>(Read));
  }
  ::close(Handle);
  FExists = true;
  if (Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) Bytes.erase(0, 3);
  if (!IsUtf8Text(Bytes)) {
    FEncodingSupported = false;
    return;
  }
  const TORVString Text = Utf8ToString(Bytes);
  size_t Start = 0;
  // A line feed at the very end starts no further line: in "a\nb\n" Start becomes 4, the size, and
  // the loop ends. This way a load and save adds no blank line.
  while (Start < Text.size()) {
    size_t End = Text.find(u'\n', Start);
    if (End == TORVString::npos) End = Text.size();
    TORVString Line = Text.substr(Start, End - Start);
    Start = End + 1;
    // Files with CRLF line ends would otherwise carry the carriage return into kept lines.
    if (!Line.empty() && Line.back() == u'\r') Line.pop_back();
    const TORVString Bare = Trimmed(Line);
    if (Bare.size() >= 2 && Bare.front() == u'[' && Bare.back() == u']') {
      FSections.push_back({Trimmed(Bare.substr(1, Bare.size() - 2)), {}});
      continue;
    }
    std::vector<TLine>& Lines = FSections.empty() ? FPreamble : FSections.back().Lines;
    const size_t Equals = Line.find(u'=');
    const bool Comment = !Bare.empty() && (Bare.front() == u';' || Bare.front() == u'#');
    // Lines stored with an empty Key are written back verbatim and never match a lookup: notes,
    // lines without "=", lines with nothing before it, and everything ahead of the first header.
    // The first "=" splits a line, so "Path=a=b" has the key "Path" and the value "a=b".
    if (Equals == TORVString::npos || Comment || FSections.empty() || Trimmed(Line.substr(0, Equals)).empty())
      Lines.push_back({TORVString(), Line});
    else
      Lines.push_back({Trimmed(Line.substr(0, Equals)), Trimmed(Line.substr(Equals + 1))});
  }
}

// Sections of the same name are searched in file order as if they were one, and the first matching
// key wins. The pointer refers into FSections, so it holds only until the next change.
const TORVIniFile::TLine* TORVIniFile::Find(const TORVString& Section, const TORVString& Key) const {
  for (const TSection& S : FSections) {
    if (!SameName(S.Name, Section)) continue;
    for (const TLine& L : S.Lines)
      if (!L.Key.empty() && SameName(L.Key, Key)) return &L;
  }
  return nullptr;
}

bool TORVIniFile::SectionExists(const TORVString& Section) const {
  for (const TSection& S : FSections)
    if (SameName(S.Name, Section)) return true;
  return false;
}

bool TORVIniFile::ValueExists(const TORVString& Section, const TORVString& Key) const {
  return Find(Section, Key) != nullptr;
}

TORVString TORVIniFile::ReadString(const TORVString& Section, const TORVString& Key,
                                   const TORVString& Default) const {
  const TLine* Line = Find(Section, Key);
  return Line != nullptr ? Line->Text : Default;
}

int32_t TORVIniFile::ReadInteger(const TORVString& Section, const TORVString& Key, int32_t Default) const {
  const TLine* Line = Find(Section, Key);
  if (Line == nullptr) return Default;
  const TORVString& S = Line->Text;
  size_t I = 0;
  bool Negative = false;
  if (I < S.size() && (S[I] == u'-' || S[I] == u'+')) Negative = S[I++] == u'-';
  // An empty value or a lone sign has no digits and counts as no integer.
  if (I == S.size()) return Default;
  int64_t Value = 0;
  for (; I < S.size(); ++I) {
    if (S[I] < u'0' || S[I] > u'9') return Default;
    Value = Value * 10 + (S[I] - u'0');
    // Checked per digit, so Value never exceeds 21474836489 and cannot overflow 64 bits. The limit
    // is one above INT32_MAX to let "-2147483648" through; the same digits without the minus are
    // refused after the loop.
    if (Value > int64_t{INT32_MAX} + 1) return Default;
  }
  if (Negative) Value = -Value;
  if (Value > INT32_MAX || Value < INT32_MIN) return Default;
  return static_cast<int32_t>(Value);
}

// Text that is not a number, such as "true", gives Default.
bool TORVIniFile::ReadBool(const TORVString& Section, const TORVString& Key, bool Default) const {
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

// Looks for the key in every section of that name before adding it, and remembers the first such
// section as the place for a new key.
void TORVIniFile::WriteString(const TORVString& Section, const TORVString& Key, const TORVString& Text) {
  TORVString Value = Text;
  for (char16_t& C : Value)
    if (C == u'\r' || C == u'\n') C = u' ';
  TSection* Found = nullptr;
  for (TSection& S : FSections) {
    if (!SameName(S.Name, Section)) continue;
    if (Found == nullptr) Found = &S;
    for (TLine& L : S.Lines)
      if (!L.Key.empty() && SameName(L.Key, Key)) {
        L.Text = Value;
        return;
      }
  }
  if (Found == nullptr) {
    FSections.push_back({Section, {}});
    // Taken after the push_back, which may move the vector's elements.
    Found = &FSections.back();
  }
  // After the section's last key, so that blank lines and notes that end
  // it stay between it and the next section.
  auto At = Found->Lines.end();
  while (At != Found->Lines.begin() && std::prev(At)->Key.empty() && Trimmed(std::prev(At)->Text).empty()) --At;
  // Only blank lines were stepped over. With "A=1" and a blank line in the section, the new key
  // lands between them; after a closing "; note" it goes below the note.
  Found->Lines.insert(At, {Key, Value});
}

void TORVIniFile::WriteInteger(const TORVString& Section, const TORVString& Key, int32_t Value) {
  WriteString(Section, Key, AsciiToString(std::to_string(Value)));
}

void TORVIniFile::WriteBool(const TORVString& Section, const TORVString& Key, bool Value) {
  WriteString(Section, Key, Value ? u"1" : u"0");
}

void TORVIniFile::DeleteKey(const TORVString& Section, const TORVString& Key) {
  for (TSection& S : FSections) {
    if (!SameName(S.Name, Section)) continue;
    for (auto L = S.Lines.begin(); L != S.Lines.end(); ++L)
      if (!L->Key.empty() && SameName(L->Key, Key)) {
        S.Lines.erase(L);
        // Returns at once, because the erase invalidates L.
        return;
      }
  }
}

// Builds the whole text first, then writes, syncs and closes the temporary file before the rename.
// Each failure after the open removes the temporary file and leaves the old file as it was.
void TORVIniFile::UpdateFile() {
  TORVString Text;
  auto Put = [&Text](const std::vector<TLine>& Lines) {
    for (const TLine& L : Lines) {
      Text += L.Key.empty() ? L.Text : L.Key + u"=" + L.Text;
      Text += u'\n';
    }
  };
  Put(FPreamble);
  for (const TSection& S : FSections) {
    Text += u"[" + S.Name + u"]\n";
    Put(S.Lines);
  }
  const std::string Bytes = StringToUtf8(Text);
  const std::string Name = StringToUtf8(FFileName);
  // Kept in the same folder, since rename cannot cross file systems.
  const std::string Temporary = Name + ".tmp";
  const int Handle = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Handle < 0) RaiseFileError(errno, FFileName);
  // The replacement takes the old file's mode and owner, so that a rewrite
  // neither opens a private file to others nor takes it from its owner. A
  // left-over temporary file of another mode gets 0600 like a new one.
  struct stat Old;
  const bool Replacing = ::stat(Name.c_str(), &Old) == 0;
  int32_t ModeCode = 0;
  // The mode given to open applies only to a file it creates and is cut by the umask, so it is set
  // explicitly here, before any content is written.
  if (::fchmod(Handle, Replacing ? (Old.st_mode & 07777) : 0600) != 0) ModeCode = errno;
  // EPERM is accepted: a process without the privilege cannot give a file away, and the new file
  // then belongs to the writer.
  if (ModeCode == 0 && Replacing && ::fchown(Handle, Old.st_uid, Old.st_gid) != 0 && errno != EPERM)
    ModeCode = errno;
  if (ModeCode != 0) {
    ::close(Handle);
    ::unlink(Temporary.c_str());
    RaiseFileError(ModeCode, FFileName);
  }
  const char* Data = Bytes.data();
  size_t Left = Bytes.size();
  while (Left > 0) {
    const ssize_t Written = ::write(Handle, Data, Left);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      const int32_t Code = Written < 0 ? errno : ENOSPC;
      ::close(Handle);
      ::unlink(Temporary.c_str());
      RaiseFileError(Code, FFileName);
    }
    Data += Written;
    Left -= static_cast<size_t>(Written);
  }
  // Synced before the rename, so that the real name does not come to stand for data that has not
  // reached the disk.
  const int32_t SyncCode = ::fsync(Handle) != 0 ? errno : 0;
  // Closed even when the sync failed; the sync's error is then the one reported.
  const int32_t CloseCode = ::close(Handle) != 0 ? errno : 0;
  if (SyncCode != 0 || CloseCode != 0) {
    const int32_t Code = SyncCode != 0 ? SyncCode : CloseCode;
    ::unlink(Temporary.c_str());
    RaiseFileError(Code, FFileName);
  }
  if (::rename(Temporary.c_str(), Name.c_str()) != 0) {
    const int32_t Code = errno;
    ::unlink(Temporary.c_str());
    RaiseFileError(Code, FFileName);
  }
}

}  // namespace orv
