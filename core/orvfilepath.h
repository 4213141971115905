// Helpers that split and join file names and paths, for every folder that
// builds a file name: "/" separates the parts of a path.
#pragma once

#include <string_view>

#include "base/orvtype.h"

namespace orv {

bool IsRelativePath(const TORVString& Path);
TORVString ExtractFilePath(const TORVString& FileName);
TORVString ExtractFileName(const TORVString& FileName);
TORVString ExtractFileRoot(const TORVString& FileName, const TORVString& Extension);
TORVString ExtractFileExt(const TORVString& FileName);
TORVString ChangeFileExt(const TORVString& FileName, const TORVString& Extension);
TORVString EnsureFileExt(const TORVString& FileName, const TORVString& OldExtension,
                         const TORVString& NewExtension);
// EnsureFileExt(FileName, u"", Extension) written over FileName, which
// keeps its buffer when it has room.
void AppendFileExtInPlace(TORVString& FileName, std::u16string_view Extension);
TORVString IncludeTrailingBackslash(const TORVString& Path);
// IncludeTrailingBackslash(Folder) + Name, made as one string: a table's
// files are named so at every opening.
TORVString JoinFileName(std::u16string_view Folder, std::u16string_view Name);
TORVString ExcludeTrailingBackslash(const TORVString& Path);
TORVString StripFilePathAndExtension(const TORVString& FileName, const TORVString& Extension);

}  // namespace orv
