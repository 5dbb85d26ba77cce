// The rename options of a run as the window holds them, and the example name the rename box
// shows: the same pattern, filled the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tamsel/batch/naming.h"
#include "tamsel/batch/request.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/options/nametemplate.h"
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

/// The facts a template fills for a list entry: the counter value and zero count, the output's
/// size in pixels (0 × 0 when not known), and the file's own name, folder, modification time
/// and photo facts (as its header reader found them).
TemplateFacts TemplateFactsOf(const ImageListItem& item, int64_t counter, int64_t zeroCount,
                              uint32_t outputWidth, uint32_t outputHeight);

/// The output's size in pixels for the entry as listed; 0 × 0 when it is not known.
std::pair<uint32_t, uint32_t> OutputPixelsOf(const ImageResizeOptions& resize,
                                             const ImageListItem& item);

/// The templates of a run, parsed once; nothing where the options have none (or one that does
/// not read, which the options never hold).
struct RunTemplates {
    std::optional<NameTemplate> name;
    std::optional<NameTemplate> folder;
};
RunTemplates RunTemplatesOf(const BatchOptions& options);

/// The example name for a list entry at the 0-based row: from the name template where there is
/// one (the entry's own facts, its output size for the options' resize box), else as above.
std::string RenameExampleName(const BatchOptions& options, const ImageListItem& item, int64_t row);

}  // namespace tamsel
