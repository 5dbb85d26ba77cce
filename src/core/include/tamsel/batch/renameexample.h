// The rename options of a run as the window holds them, and the example name the rename box
// shows: the same pattern, filled the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tamsel/batch/naming.h"
#include "tamsel/options/options.h"

namespace tamsel {

/// The rename options a run builds its name pattern from (the zero count read as a whole number
/// and held to 0–9).
RenameOptions RenameOptionsFromBatchOptions(const BatchOptions& options);

/// The counter value of a run's first image: the start number read as a whole number.
int64_t StartNumberFromBatchOptions(const BatchOptions& options);

/// The name a run gives the file shown at the 0-based row of the list when it converts the whole
/// list, with the file's own extension in place of the output type's: fileName unchanged when
/// files keep their names; otherwise the pattern filled with the file's base name and the counter
/// row + start number (no counter at position 2).
std::string RenameExampleName(const BatchOptions& options, const std::filesystem::path& fileName,
                              int64_t row);

}  // namespace tamsel
