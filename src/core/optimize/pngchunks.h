// Carrying the Exif chunk of a PNG across pngcrush, which drops it.
#pragma once

#include <filesystem>

#include "tamsel/util/status.h"

namespace tamsel {

/// When original has an eXIf chunk and result has none, inserts the original's chunk into result
/// before its first IDAT (rewriting result atomically). Nothing happens otherwise.
Status CarryExifChunk(const std::filesystem::path& original, const std::filesystem::path& result);

}  // namespace tamsel
