// An INI file held in memory: "[Section]" lines and "Key=Value" lines,
// loaded whole when made, changed in memory and written back whole by
// UpdateFile. It stands for the class library's memory INI file that the
// server host reads its settings from, and backs the small file store that
// stands for the registry.
#pragma once

#include <cstdint>
#include <vector>

#include "base/orvtype.h"

namespace orv {

// Sections and keys match ignoring ASCII case. Blanks around a key and a
// value are dropped when read. Lines that are neither (comments, blank
// lines) are kept where they stand, so that a hand-edited file keeps its
// notes when the host writes it back. The file is UTF-8 (a leading byte-order
// mark is skipped) and is written with LF line ends.
class TORVIniFile {
 public:
  // Loads FileName. A missing file reads as empty; any other failure to
  // read it raises EORVPlatformError with the system's text.
  explicit TORVIniFile(const TORVString& FileName);

  const TORVString& GetFileName() const { return FFileName; }
  // Whether the file existed when loaded.
  bool GetExists() const { return FExists; }
  // False when the file was there but not UTF-8 text (UTF-16 with its
  // byte-order mark, NUL bytes, malformed sequences): it then reads as
  // empty rather than as keys made of mangled bytes.
  bool GetEncodingSupported() const { return FEncodingSupported; }
  bool SectionExists(const TORVString& Section) const;

  bool ValueExists(const TORVString& Section, const TORVString& Key) const;
  // Default when the section or the key is missing.
  TORVString ReadString(const TORVString& Section, const TORVString& Key, const TORVString& Default) const;
  // A decimal 32-bit integer with an optional sign; Default when missing or
  // when the text is not one (out of range included).
  int32_t ReadInteger(const TORVString& Section, const TORVString& Key, int32_t Default) const;
  // Read as an integer: non-zero is True.
  bool ReadBool(const TORVString& Section, const TORVString& Key, bool Default) const;

  // Changes the value where the key stands, else appends the key at the
  // end of its section, else appends the section at the end of the file.
  // A line break inside the value is written as a blank, so that no value
  // can end its line and add keys or sections of its own.
  void WriteString(const TORVString& Section, const TORVString& Key, const TORVString& Value);
  void WriteInteger(const TORVString& Section, const TORVString& Key, int32_t Value);
  // "1" or "0".
  void WriteBool(const TORVString& Section, const TORVString& Key, bool Value);

  // Drops the key from its section; nothing when it is missing.
  void DeleteKey(const TORVString& Section, const TORVString& Key);

  // Writes the whole file: a temporary file beside it, renamed over it, so
  // that a failed write never leaves half a file. A new file is private to
  // its owner (0600), since it may hold passwords; a rewritten one keeps
  // the mode and owner it had. Raises EORVPlatformError.
  void UpdateFile();

 private:
  struct TLine {
    // Empty Key: a line kept as it stands (Text).
    TORVString Key;
    TORVString Text;
  };
  struct TSection {
    TORVString Name;
    std::vector<TLine> Lines;
  };

  const TLine* Find(const TORVString& Section, const TORVString& Key) const;

  TORVString FFileName;
  bool FExists = false;
  bool FEncodingSupported = true;
  // Lines before the first section header, kept as they stand.
  std::vector<TLine> FPreamble;
  std::vector<TSection> FSections;
};

}  // namespace orv
