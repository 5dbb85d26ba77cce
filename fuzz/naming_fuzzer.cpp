// Fuzzes output naming: the name pattern from the rename options, the output file name and the
// mirrored folder. Whatever the user types and the sources are called, the output stays one file
// in its folder, and its folder stays below the destination.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tamsel/batch/naming.h"

// The order of the Consume calls is part of the input format: moving one gives saved inputs
// another meaning. Once the data runs out, numbers fall to the low end of their range and strings
// are empty, so even an empty input runs through all the checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsel;
    namespace fs = std::filesystem;
    FuzzedDataProvider input(data, size);
    RenameOptions rename;
    rename.namingMode = input.ConsumeIntegralInRange<int32_t>(-1, 3);
    rename.counterPosition = input.ConsumeIntegralInRange<int32_t>(0, 4);
    rename.zeroCount = input.ConsumeIntegral<int64_t>();
    rename.text = input.ConsumeRandomLengthString(64);
    rename.suffix = input.ConsumeRandomLengthString(64);
    const int64_t counter = input.ConsumeIntegral<int64_t>();
    const int32_t outputType = input.ConsumeIntegralInRange<int32_t>(-2, 110);
    const bool overwrite = input.ConsumeBool();
    const std::string sourceName = input.ConsumeRandomLengthString(64);
    const std::string subPath = input.ConsumeRandomLengthString(64);

    bool hasBaseName = false;
    int32_t position = 0;
    const std::optional<NamePattern> pattern =
        CheckAndGetNewFileName(rename, hasBaseName, position);

    const fs::path destination = fuzz::ScratchFolder() / "dest";
    const fs::path added = fs::path("/pictures");
    // Joining with an absolute path drops the left side, so a subPath of "/x" puts the source
    // outside added, and ".." parts can climb out of it too.
    const fs::path source = added / subPath / (sourceName.empty() ? "x.jpg" : sourceName);
    const fs::path folder = GetDestinationFolderURL(source, destination, added, true);
    // Normalizing folds ".." parts before the comparison without touching the disk: dest/a/../../x
    // becomes a sibling of dest, relative "../x", and is caught. The destination itself gives "."
    // and passes.
    const fs::path relative = folder.lexically_normal().lexically_relative(destination);
    if (relative.empty() || *relative.begin() == "..")
        fuzz::Violated("the output folder is not below the destination");

    const fs::path output =
        GetDestinationFileURL(source, folder, pattern, counter, outputType, overwrite);
    const std::string name = output.filename().string();
    if (output.parent_path() != folder) fuzz::Violated("the output is not in its folder");
    if (name.empty() || name == "." || name == "..") fuzz::Violated("the output has no name");
    // A NUL would end the name early in system calls that take C strings.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        fuzz::Violated("the output name has a separator");
    fuzz::ClearScratch();
    return 0;
}
