// The rename options of a run and the rename box's example name.
#include "tamsel/batch/renameexample.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "tamsel/batch/run.h"
#include "tamsel/engine/geometry.h"

#include "util/textnumber.h"

namespace tamsel {

// Turns the batch options into rename settings and works out the name a listed file would get,
// writing nothing to disk. The example for a list item first tries the name template, filled with
// facts about the file, its counter and its planned output size. Without a usable template it
// falls back to the overload built on the older rename pattern. Both paths add the row to the
// start number, and both keep the source's extension.
RenameOptions RenameOptionsFromBatchOptions(const BatchOptions& options) {
    RenameOptions rename;
    rename.namingMode = options.nameType;
    rename.text = options.prefix;
    rename.suffix = options.suffix;
    rename.counterPosition = options.numberType;
    // Text beyond the range is pulled to its nearest end, so "12" counts as 9.
    rename.zeroCount = std::clamp<int64_t>(TextIntegerValue(options.lead0), 0, 9);
    return rename;
}

int64_t StartNumberFromBatchOptions(const BatchOptions& options) {
    return TextIntegerValue(options.startFrom);
}

std::string RenameExampleName(const BatchOptions& options, const std::filesystem::path& fileName,
                              int64_t row) {
    bool hasBaseName = false;
    // Position 2 means no counter: the sum below is then skipped and counter stays 0.
    int32_t counterPosition = 2;
    const std::optional<NamePattern> pattern = CheckAndGetNewFileName(
        RenameOptionsFromBatchOptions(options), hasBaseName, counterPosition);
    if (!pattern) return fileName.string();
    int64_t counter = 0;
    // Row 2 with start number 10 gives 12; a sum that does not fit is pinned instead of wrapping
    // round.
    if (counterPosition != 2 &&
        __builtin_add_overflow(row, StartNumberFromBatchOptions(options), &counter)) {
        counter = std::numeric_limits<int64_t>::max();
    }
    return FillNamePattern(pattern, fileName.stem().string(), counter) +
           fileName.extension().string();
}

TemplateFacts TemplateFactsOf(const ImageListItem& item, int64_t counter, int64_t zeroCount,
                              uint32_t outputWidth, uint32_t outputHeight) {
    TemplateFacts facts;
    facts.name = item.ImageURL.stem().string();
    std::string digits = std::to_string(counter < 0 ? -counter : counter);
    // The width is one digit more than the zero count: with zeroCount 2, counter 7 becomes "007"
    // and 1234 stays whole. The sign is added after padding, so -7 becomes "-007".
    const size_t width = static_cast<size_t>(std::clamp<int64_t>(zeroCount, 0, 9)) + 1;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    facts.counter = (counter < 0 ? "-" : "") + digits;
    facts.photo = item.Facts;
    struct stat st {};
    // A file that cannot be read here just leaves fileTime unset; the other facts are still filled
    // in.
    if (::stat(item.ImageURL.c_str(), &st) == 0) {
        std::tm local{};
        if (localtime_r(&st.st_mtim.tv_sec, &local)) {
            char text[64];
            if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local))
                facts.fileTime = NormalisedPhotoDate(text);
        }
    }
    facts.width = outputWidth;
    facts.height = outputHeight;
    facts.folder = item.ImageURL.parent_path().filename().string();
    std::string ext = item.ImageURL.extension().string();
    // extension() includes the dot, so ".JPG" ends up as "jpg".
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    facts.ext = ext;
    return facts;
}

std::pair<uint32_t, uint32_t> OutputPixelsOf(const ImageResizeOptions& resize,
                                             const ImageListItem& item) {
    // A size of 0 by 0 tells the caller that the output size is not known.
    if (!(item.Width > 0) || !(item.Height > 0)) return {0, 0};
    Result<Geometry> geometry =
        PlanConversion(resize, item.Width, item.Height, item.Resolution, item.Resolution);
    if (!geometry) return {0, 0};
    return {geometry->canvasWidth, geometry->canvasHeight};
}

RunTemplates RunTemplatesOf(const BatchOptions& options) {
    RunTemplates t;
    // A template that does not parse is left unset, just like an empty one, so callers see no
    // error from here.
    if (!options.nameTemplate.empty())
        if (Result<NameTemplate> name = ParseNameTemplate(options.nameTemplate, false))
            t.name = *name;
    if (!options.folderTemplate.empty())
        if (Result<NameTemplate> folder = ParseNameTemplate(options.folderTemplate, true))
            t.folder = *folder;
    return t;
}

std::string RenameExampleName(const BatchOptions& options, const ImageListItem& item, int64_t row) {
    const RunTemplates templates = RunTemplatesOf(options);
    if (!templates.name) return RenameExampleName(options, item.ImageURL.filename(), row);
    int64_t counter = 0;
    if (__builtin_add_overflow(row, StartNumberFromBatchOptions(options), &counter))
        counter = std::numeric_limits<int64_t>::max();
    std::pair<uint32_t, uint32_t> pixels{0, 0};
    // Options that fail the check still get an example name, only with both pixel facts at 0.
    const RequestCheck check = IsConversionOptionsValid(options);
    if (check.ok()) pixels = OutputPixelsOf(check.checked->request.resizeOptions, item);
    const TemplateFacts facts =
        TemplateFactsOf(item, counter, RenameOptionsFromBatchOptions(options).zeroCount,
                        pixels.first, pixels.second);
    return FillNameTemplate(*templates.name, facts) + item.ImageURL.extension().string();
}

}  // namespace tamsel
