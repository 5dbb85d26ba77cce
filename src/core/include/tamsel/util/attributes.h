// The file-system attributes an output can inherit from its source: dates and the hidden-extension
// flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "tamsel/util/status.h"

namespace tamsel {

/// A point in time with nanoseconds, as the file system keeps it.
struct FileTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

/// The attribute set read from a source and applied to an output. A set exists only for a source
/// that has a creation date.
struct AttributeSet {
    FileTime creationDate;                     ///< always present in a set
    std::optional<bool> extensionHidden;       ///< when the source reports the flag
    std::optional<FileTime> modificationDate;  ///< when asked for and the source has one
};

/// What the two date check boxes say.
struct AttributeOptions {
    bool preserveCreationDate = false;     ///< master switch; off: nothing is preserved
    bool preserveModificationDate = true;  ///< only together with the creation date
};

/// Reads the source's attribute set, or nothing when the creation-date option is off, the
/// attributes cannot be read or the source has no creation date.
/// The creation date is the file system's birth time (statx), or the one this program recorded
/// in the extended attribute user.tamsel.creation-date when it wrote the file.
std::optional<AttributeSet> GetFileAttributes(const std::filesystem::path& source,
                                              const AttributeOptions& options);

/// Applies a set to a file: the modification date through utimensat, the creation date and the
/// hidden-extension flag as extended attributes (dropped silently where xattrs are unsupported).
Status ApplyFileAttributes(const std::filesystem::path& file, const AttributeSet& set);

/// The current time as a set (creation and modification date), for outputs an optimizer rewrote
/// when no dates were preserved.
AttributeSet CurrentTimeAttributes();

/// Replaces the birth-time reader (tests: a file system without birth times); an empty function
/// restores statx.
void SetBirthTimeSourceForTesting(
    std::function<std::optional<FileTime>(const std::filesystem::path&)> source);

}  // namespace tamsel
