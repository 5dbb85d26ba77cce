// The remembered destination folder as an opaque, persistent reference ("DestinationURL").
#pragma once

#include <filesystem>
#include <optional>

#include "tamsel/util/preferences.h"

namespace tamsel {

/// The reference bytes of a folder: a small versioned header followed by the UTF-8 absolute
/// path. Nothing for an empty or relative path.
std::optional<PrefData> MakeFolderReference(const std::filesystem::path& folder);

/// The folder a well-formed reference names, whether or not it is there now (a drive that is not
/// attached): for saying which folder is missing.
std::optional<std::filesystem::path> FolderOfReference(const PrefData& reference);

/// The folder a reference names, when the reference is well formed and the folder exists, is a
/// directory (links followed) and can be read, written and entered. Nothing otherwise.
std::optional<std::filesystem::path> ResolveFolderReference(const PrefData& reference);

}  // namespace tamsel
