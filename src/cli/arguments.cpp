// Parsing the command line of tamsel-batch into option records. Every check happens here, before
// anything touches the file system.
#include "arguments.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <sstream>

#include "tamsel/formats.h"
#include "tamsel/optimize.h"
#include "tamsel/request.h"
#include "tamsel/units.h"

namespace tamsel::cli {
namespace {

using Names = std::vector<std::pair<std::string, int32_t>>;

const Names kOutputTypes = {
    {"keep", output_type::kKeep},
    {"jpeg", output_type::kJpeg},
    {"jpg", output_type::kJpeg},
    {"png", output_type::kPng},
    {"webp", output_type::kWebp},
    {"avif", output_type::kAvif},
    {"heic", output_type::kHeif},
    {"heif", output_type::kHeif},
    {"jxl", output_type::kJpegXl},
    {"tiff", output_type::kTiff},
    {"cmyk-tiff", output_type::kCmykTiff},
    {"tiff-nometa", output_type::kTiffNoMetadata},
    {"gif", output_type::kGif},
    {"jp2", output_type::kJpeg2000},
    {"bmp", output_type::kBmp},
    {"psd", output_type::kPhotoshop},
    {"exr", output_type::kOpenExr},
    {"tga", output_type::kTarga},
    {"icns", output_type::kIcns},
    {"sgi", output_type::kSgi},
    {"pdf", output_type::kPdf},
    {"ico", output_type::kIco},
};
const Names kScaleTypes = {{"fit-width", 0}, {"fit-height", 1}, {"fit", 2},      {"crop", 3},
                           {"stretch", 4},   {"fill", 5},       {"fill-crop", 6}};
const Names kUnits = {{"percent", 1}, {"px", 2}, {"in", 3}, {"cm", 4}, {"mm", 5}, {"pt", 6}};
const Names kCounter = {{"before", 1}, {"none", 2}, {"after", 3}};
const Names kKeepDates = {{"none", 0}, {"created", 1}, {"all", 2}};
const Names kOptimize = {{"none", 0},
                         {"jpeg", kOptimizeJpeg},
                         {"png", kOptimizePng},
                         {"all", kOptimizeJpeg | kOptimizePng}};

std::optional<int64_t> ParseInteger(const std::string& text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string NameList(const Names& names) {
    std::string out;
    for (const auto& [name, code] : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// A name of the list, or a number when numbers are allowed within [low, high].
std::optional<int32_t> ParseChoice(const std::string& text, const Names& names, int64_t low,
                                   int64_t high) {
    for (const auto& [name, code] : names)
        if (name == text) return code;
    if (auto n = ParseInteger(text); n && *n >= low && *n <= high) return static_cast<int32_t>(*n);
    return std::nullopt;
}

// How one flag is written and what it does.
struct Flag {
    std::string name;     // long name without "--"
    char shortName;       // 0 for none
    std::string metavar;  // empty: takes no value
    std::string help;     // used when the option table has no line for it
};

const std::vector<Flag>& Flags() {
    static const std::vector<Flag> flags = {
        {"dest", 'o', "DIR", "destination folder (created when missing)"},
        {"type", 't', "TYPE", "output type: " + NameList(kOutputTypes) + ", or a code"},
        {"quality", 'q', "0-100", "quality of JPEG and JPEG 2000 outputs"},
        {"scale", 0, "MODE", "scale mode: " + NameList(kScaleTypes)},
        {"unit", 0, "UNIT", "size unit: " + NameList(kUnits)},
        {"width", 0, "N", "width in the size unit"},
        {"height", 0, "N", "height in the size unit"},
        {"resample", 0, "", "make new pixels (default)"},
        {"no-resample", 0, "", "keep the pixels, change only the print size"},
        {"upsample", 0, "", "allow results larger than the source"},
        {"no-upsample", 0, "", "never enlarge (default)"},
        {"sharpen", 0, "", "sharpen the resized image"},
        {"no-sharpen", 0, "", "do not sharpen (default)"},
        {"dpi", 0, "N", "set the output resolution, 1-3000 dots per inch"},
        {"preset", 0, "NAME", "a saved preset, or a fixed size such as 1920x1080"},
        {"name", 0, "TEXT", "new name for every output"},
        {"prefix", 0, "TEXT", "text before the source name"},
        {"suffix", 0, "TEXT", "text after the source name"},
        {"counter", 0, "POS", "counter position: before, after or none"},
        {"zeros", 0, "N", "leading zeros of the counter, 0-9"},
        {"start", 0, "N", "first counter value"},
        {"overwrite", 0, "", "replace existing files instead of numbering"},
        {"no-overwrite", 0, "", "number new names beside existing files (default)"},
        {"flat", 0, "", "put every output in the destination itself"},
        {"no-recursive", 0, "", "do not descend into sub-folders"},
        {"recursive", 0, "", "descend into sub-folders (default)"},
        {"strip", 0, "", "do not copy metadata (the colour profile stays)"},
        {"keep-dates", 0, "WHICH", "keep source dates: none, created or all"},
        {"optimize", 0, "WHICH", "optimize outputs: none, jpeg, png or all"},
        {"max-pixels", 0, "N", "refuse sources with more pixels (default 268402689)"},
        {"max-bytes", 0, "SIZE", "largest output file, e.g. 200K"},
        {"jobs", 'j', "N", "images converted at once, 1-64 (default: one per core)"},
        {"json", 0, "", "print a report on stdout, one object per file"},
        {"help", 'h', "", "show this help"},
        {"version", 'V', "", "show the version"},
    };
    return flags;
}

const Flag* FindLong(const std::string& name) {
    for (const Flag& f : Flags())
        if (f.name == name) return &f;
    return nullptr;
}
const Flag* FindShort(char c) {
    for (const Flag& f : Flags())
        if (f.shortName == c) return &f;
    return nullptr;
}

std::string HelpLine(const Flag& flag) {
    // The option table's help line is the one description of an option; the CLI-only flags
    // carry their own.
    std::string help = flag.help;
    for (const OptionDeclaration& d : OptionDeclarations())
        if (d.cliFlag && flag.name == d.cliFlag && d.help && *d.help) help = d.help;
    return help;
}

}  // namespace

std::string HelpText() {
    std::ostringstream out;
    out << "Usage: tamsel-batch PATH... -o DIR [OPTIONS]\n"
           "Converts image files and folders (scanned for images) into DIR: resize, change\n"
           "the format, rename, keep metadata and dates, optimize JPEG and PNG outputs.\n\n"
           "Options:\n";
    for (const Flag& f : Flags()) {
        std::string left = "  ";
        left += f.shortName ? std::string("-") + f.shortName + ", " : "    ";
        left += "--" + f.name + (f.metavar.empty() ? "" : " " + f.metavar);
        std::string help = HelpLine(f);
        if (left.size() < 28) {
            out << left << std::string(28 - left.size(), ' ');
        } else {
            out << left << "\n" << std::string(28, ' ');
        }
        // Wrap the description within 79 columns.
        size_t column = 28;
        std::istringstream words(help);
        std::string word;
        bool first = true;
        while (words >> word) {
            if (!first && column + 1 + word.size() > 79) {
                out << "\n" << std::string(28, ' ');
                column = 28;
                first = true;
            }
            if (!first) {
                out << ' ';
                ++column;
            }
            out << word;
            column += word.size();
            first = false;
        }
        out << "\n";
    }
    out << "\nDefaults are those of the window: keep the format, fit to width 100 percent,\n"
           "metadata kept, JPEG outputs optimized. Exit status: 0 when every file\n"
           "converted, 1 when any failed, 2 for a usage error.\n";
    return out.str();
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments) {
    ParseOutcome outcome;
    CommandLine line;
    auto fail = [&](std::string message) {
        outcome.error = std::move(message);
        return outcome;
    };

    // --help and --version win over everything else, even over mistakes elsewhere on the line.
    for (const std::string& arg : arguments) {
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") line.showHelp = true;
        if (arg == "--version" || arg == "-V") line.showVersion = true;
    }
    if (line.showHelp || line.showVersion) {
        outcome.commandLine = std::move(line);
        return outcome;
    }

    // Split into (flag, value) pairs and paths first, so that the preset applies before the
    // flags that refine it.
    std::vector<std::pair<const Flag*, std::string>> given;
    bool onlyPaths = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (onlyPaths || arg.size() < 2 || arg[0] != '-') {
            line.inputs.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPaths = true;
            continue;
        }
        const Flag* flag = nullptr;
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            std::string name = arg.substr(2);
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            flag = FindLong(name);
            if (!flag) return fail("unknown option --" + name);
        } else {
            flag = FindShort(arg[1]);
            if (!flag) return fail(std::string("unknown option -") + arg[1]);
            if (arg.size() > 2) value = arg.substr(2);
        }
        if (flag->metavar.empty()) {
            if (value) return fail("--" + flag->name + " takes no value");
            value = "";
        } else if (!value) {
            if (i + 1 >= arguments.size()) return fail("--" + flag->name + " needs a value");
            value = arguments[++i];
        }
        given.emplace_back(flag, *value);
    }

    BatchOptions& o = line.options;
    for (const auto& [flag, value] : given) {
        if (flag->name != "preset") continue;
        if (Status s = ApplyPreset(value, o); !s) return fail(s.message());
    }

    bool scaleGiven = false, unitGiven = false, dpiGiven = false, upsampleGiven = false,
         sharpenGiven = false, nameGiven = false, prefixGiven = false;
    for (const auto& entry : given) {
        // Named references, not a structured binding: older compilers cannot capture those.
        const auto& flag = entry.first;
        const std::string& value = entry.second;
        const std::string& n = flag->name;
        auto bad = [&](const std::string& expected) {
            return fail("invalid value \"" + value + "\" for --" + n + ": " + expected);
        };
        if (n == "dest") {
            if (value.empty()) return bad("a folder");
            line.destination = value;
        } else if (n == "type") {
            auto c = ParseChoice(value, kOutputTypes, 0, INT32_MAX);
            if (!c) return bad(NameList(kOutputTypes) + " or a code");
            o.outputType = *c;
        } else if (n == "quality") {
            auto q = ParseInteger(value);
            if (!q || *q < 0 || *q > 100) return bad("a whole number from 0 to 100");
            o.quality = static_cast<double>(*q) / 100.0;
            o.qualityEnabled = true;
        } else if (n == "scale") {
            auto c = ParseChoice(value, kScaleTypes, 0, 6);
            if (!c) return bad(NameList(kScaleTypes) + " or 0-6");
            o.scaleType = *c;
            scaleGiven = true;
        } else if (n == "unit") {
            auto c = ParseChoice(value, kUnits, 1, 6);
            if (!c) return bad(NameList(kUnits) + " or 1-6");
            o.sizeUnit = *c;
            unitGiven = true;
        } else if (n == "width") {
            o.width = value;
        } else if (n == "height") {
            o.height = value;
        } else if (n == "resample" || n == "no-resample") {
            o.resample = n == "resample";
        } else if (n == "upsample" || n == "no-upsample") {
            o.upsample = n == "upsample";
            upsampleGiven = o.upsample;
        } else if (n == "sharpen" || n == "no-sharpen") {
            o.sharpen = n == "sharpen";
            sharpenGiven = o.sharpen;
        } else if (n == "dpi") {
            auto d = ParseInteger(value);
            if (!d || *d < 1) return bad("a whole number of dots per inch from 1 to 3000");
            o.setResolution = true;
            o.resolution = value;
            dpiGiven = true;
        } else if (n == "name") {
            o.nameType = 1;
            o.prefix = value;
            nameGiven = true;
        } else if (n == "prefix" || n == "suffix") {
            o.nameType = 2;
            (n == "prefix" ? o.prefix : o.suffix) = value;
            prefixGiven = true;
        } else if (n == "counter") {
            auto c = ParseChoice(value, kCounter, -1, -1);
            if (!c) return bad(NameList(kCounter));
            o.numberType = *c;
        } else if (n == "zeros") {
            auto z = ParseInteger(value);
            if (!z || *z < 0 || *z > 9) return bad("a whole number from 0 to 9");
            o.lead0 = std::to_string(*z);
        } else if (n == "start") {
            auto s = ParseInteger(value);
            if (!s || *s < 0 || *s > 2147483647) return bad("a whole number from 0 to 2147483647");
            o.startFrom = std::to_string(*s);
        } else if (n == "overwrite" || n == "no-overwrite") {
            o.overwrite = n == "overwrite";
        } else if (n == "flat") {
            o.maintainDirectory = false;
        } else if (n == "recursive" || n == "no-recursive") {
            o.addRecursively = n == "recursive";
        } else if (n == "strip") {
            o.metadata = false;
        } else if (n == "keep-dates") {
            auto c = ParseChoice(value, kKeepDates, -1, -1);
            if (!c) return bad(NameList(kKeepDates));
            o.preserveCreationDate = *c >= 1;
            o.preserveModificationDate = *c == 2;
        } else if (n == "optimize") {
            auto c = ParseChoice(value, kOptimize, 0, 3);
            if (!c) return bad(NameList(kOptimize));
            o.optimization = *c;
        } else if (n == "max-pixels") {
            auto m = ParseInteger(value);
            if (!m || *m < 1 || static_cast<uint64_t>(*m) > kLargestMaxPixels)
                return bad("a whole number of pixels up to " + std::to_string(kLargestMaxPixels));
            o.maxPixels = static_cast<uint64_t>(*m);
        } else if (n == "max-bytes") {
            std::optional<uint64_t> bytes = ParseByteSize(value);
            if (!bytes) return bad("a size such as 200000, 200K, 1.5M or 300KB (0: no limit)");
            o.maxBytes = *bytes;
        } else if (n == "jobs") {
            auto j = ParseInteger(value);
            if (!j || *j < 0 || *j > kMaxConversionJobs)
                return bad("a whole number from 1 to " + std::to_string(kMaxConversionJobs) +
                           ", or 0 for one per core");
            o.jobs = static_cast<int32_t>(*j);
        } else if (n == "json") {
            line.json = true;
        }
    }

    // What the window would not let anyone set.
    if (nameGiven && prefixGiven)
        return fail("--name cannot be combined with --prefix or --suffix");
    const bool proportionalBox = o.scaleType == 2 || o.scaleType == 5 || o.scaleType == 6;
    if (proportionalBox && o.sizeUnit == 1) {
        if (unitGiven)
            return fail("--unit percent cannot be used with --scale fit, fill or fill-crop");
        o.sizeUnit = 2;  // the window switches to pixels for these scale modes
    }
    if (!o.resample) {
        if (o.scaleType != 0 && o.scaleType != 1)
            return fail(scaleGiven ? "without resampling only --scale fit-width or fit-height apply"
                                   : "the preset needs resampling");
        if (o.sizeUnit == 2)
            return fail(
                "without resampling the size is a print size: use percent, in, cm, mm or pt");
        if (dpiGiven)
            return fail("--dpi needs resampling; without it the print size sets the resolution");
        if (upsampleGiven || sharpenGiven) return fail("--upsample and --sharpen need resampling");
    }
    if (line.inputs.empty()) return fail("no input files or folders given");
    if (line.destination.empty()) return fail("no destination folder given (-o DIR)");

    outcome.commandLine = std::move(line);
    return outcome;
}

}  // namespace tamsel::cli
