// Passing a replaced file's permissions, owner and extended attributes on to its replacement.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace tamsel {

/// Gives the open file fd the extended attributes (other than the program's own), owner, group
/// and permission bits (set-id bits left out) of the file replaced, whose stat is old.
void TakeOverFrom(const std::filesystem::path& replaced, const struct stat& old, int fd);

}  // namespace tamsel
