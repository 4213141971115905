// One line of the buffered file I/O settings: a file pattern, block
// size (KB), maximum memory (MB), flush age (seconds) and whether a flush
// goes to disk, as comma text. The engine reads the lines when it starts
// and the options editor when it opens.
#pragma once

#include <cstdint>

#include "base/orvtype.h"

namespace orv {

struct TORVBufferSettingsEntry {
  TORVString FilePattern;
  int32_t BlockSize = 0;
  int32_t MaximumMemory = 0;
  int32_t FlushAge = 0;
  bool FlushToDisk = false;
};

// Exactly five items, trimmed, the last three numbers and a Boolean; any
// other line raises "Invalid engine file IO buffer settings found: " with
// the items split from it, one per line.
TORVBufferSettingsEntry ParseBufferedFileIOSetting(const TORVString& Line);
// The line the options editor writes: the file pattern always in
// double quotes, inner quotes doubled.
TORVString BufferedFileIOSettingLine(const TORVBufferSettingsEntry& Setting);

}  // namespace orv
