// The rename options of a run and the rename box's example name.
#include "tamsel/batch/renameexample.h"

#include <algorithm>
#include <limits>

#include "util/textnumber.h"

namespace tamsel {

RenameOptions RenameOptionsFromBatchOptions(const BatchOptions& options) {
    RenameOptions rename;
    rename.namingMode = options.nameType;
    rename.text = options.prefix;
    rename.suffix = options.suffix;
    rename.counterPosition = options.numberType;
    rename.zeroCount = std::clamp<int64_t>(TextIntegerValue(options.lead0), 0, 9);
    return rename;
}

int64_t StartNumberFromBatchOptions(const BatchOptions& options) {
    return TextIntegerValue(options.startFrom);
}

std::string RenameExampleName(const BatchOptions& options, const std::filesystem::path& fileName,
                              int64_t row) {
    bool hasBaseName = false;
    int32_t counterPosition = 2;
    const std::optional<NamePattern> pattern = CheckAndGetNewFileName(
        RenameOptionsFromBatchOptions(options), hasBaseName, counterPosition);
    if (!pattern) return fileName.string();
    int64_t counter = 0;
    if (counterPosition != 2 &&
        __builtin_add_overflow(row, StartNumberFromBatchOptions(options), &counter)) {
        counter = std::numeric_limits<int64_t>::max();
    }
    return FillNamePattern(pattern, fileName.stem().string(), counter) +
           fileName.extension().string();
}

}  // namespace tamsel
