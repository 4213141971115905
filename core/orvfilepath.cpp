/*
 * Splits and joins path texts without touching the file system. Two searches, one for the last "/"
 * and one for the dot that starts an extension, carry the splitting functions. Extensions are
 * passed and returned with their leading dot.
 */
#include "core/orvfilepath.h"

#include "core/orvstrings.h"

namespace orv {

namespace {

// Position of the last "/" in Name, or npos.
size_t LastSeparator(const TORVString& Name) { return Name.rfind(u'/'); }

// Position of the "." that starts the extension of the last part of Name, or npos.
size_t ExtensionDot(const TORVString& Name) {
  size_t Dot = Name.rfind(u'.');
  if (Dot == TORVString::npos) return Dot;
  size_t Slash = LastSeparator(Name);
  // In "a.b/c" the dot belongs to the folder, so there is no extension.
  if (Slash != TORVString::npos && Slash > Dot) return TORVString::npos;
  return Dot;
}

}  // namespace

bool IsRelativePath(const TORVString& Path) {
  if (!Path.empty() && Path[0] == u'/') return false;
  // "C:x" has no separator after the colon and counts as relative, as does an empty path.
  if (Path.size() >= 3 && Path[1] == u':' && (Path[2] == u'/' || Path[2] == u'\\')) return false;
  return true;
}

TORVString ExtractFilePath(const TORVString& FileName) {
  size_t Slash = LastSeparator(FileName);
  // Without a "/" the whole name comes back; "dir/t.dat" gives "dir", with no trailing "/".
  return Slash == TORVString::npos ? FileName : FileName.substr(0, Slash);
}

TORVString ExtractFileName(const TORVString& FileName) {
  size_t Slash = LastSeparator(FileName);
  return Slash == TORVString::npos ? FileName : FileName.substr(Slash + 1);
}

TORVString ExtractFileRoot(const TORVString& FileName, const TORVString& Extension) {
  size_t Dot = ExtensionDot(FileName);
  if (Dot == TORVString::npos) return FileName;
  // An empty Extension removes whatever extension is there; any other must match it or the name
  // stays whole.
  if (Extension.empty() || SameString(FileName.substr(Dot), Extension)) return FileName.substr(0, Dot);
  return FileName;
}

TORVString ExtractFileExt(const TORVString& FileName) {
  size_t Dot = ExtensionDot(FileName);
  return Dot == TORVString::npos ? TORVString() : FileName.substr(Dot);
}

TORVString ChangeFileExt(const TORVString& FileName, const TORVString& Extension) {
  size_t Dot = ExtensionDot(FileName);
  return (Dot == TORVString::npos ? FileName : FileName.substr(0, Dot)) + Extension;
}

TORVString EnsureFileExt(const TORVString& FileName, const TORVString& OldExtension,
                         const TORVString& NewExtension) {
  // A table file's first name has no extension to replace yet: the name and
  // the new extension are joined in one string, without a trimmed copy.
  if (OldExtension.empty()) {
    const std::u16string_view Trimmed = TrimStringView(FileName);
    TORVString Result;
    Result.reserve(Trimmed.size() + NewExtension.size());
    Result.append(Trimmed).append(NewExtension);
    return Result;
  }
  TORVString Trimmed = TrimString(FileName);
  // With ".old" and ".new", "t.old" becomes "t.new" but "t.x" becomes "t.x.new".
  if (SameString(ExtractFileExt(Trimmed), OldExtension)) return ChangeFileExt(Trimmed, NewExtension);
  return Trimmed + NewExtension;
}

void AppendFileExtInPlace(TORVString& FileName, std::u16string_view Extension) {
  const std::u16string_view Trimmed = TrimStringView(FileName);
  const size_t Start = static_cast<size_t>(Trimmed.data() - FileName.data());
  // The tail goes first, because Start counts from the front: "  ab " has Start 2, is cut to "
  // ab" and then to "ab". Trimmed must view FileName's own buffer, and Extension must not.
  FileName.erase(Start + Trimmed.size());
  FileName.erase(0, Start);
  FileName.append(Extension);
}

TORVString IncludeTrailingBackslash(const TORVString& Path) { return JoinFileName(Path, {}); }

TORVString JoinFileName(std::u16string_view Folder, std::u16string_view Name) {
  const std::u16string_view Trimmed = TrimStringView(Folder);
  // An empty folder gets no "/", since that would turn Name into an absolute path.
  const bool Separate = !Trimmed.empty() && Trimmed.back() != u'/';
  TORVString Result;
  Result.reserve(Trimmed.size() + (Separate ? 1 : 0) + Name.size());
  Result.append(Trimmed);
  if (Separate) Result += u'/';
  Result.append(Name);
  return Result;
}

TORVString ExcludeTrailingBackslash(const TORVString& Path) {
  TORVString Result = TrimString(Path);
  // One "/" at most is removed, so "/" becomes empty.
  if (!Result.empty() && Result.back() == u'/') Result.pop_back();
  return Result;
}

TORVString StripFilePathAndExtension(const TORVString& FileName, const TORVString& Extension) {
  return ExtractFileRoot(ExtractFileName(FileName), Extension);
}

}  // namespace orv
