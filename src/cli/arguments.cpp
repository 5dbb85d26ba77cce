// Parsing the command line of tamsel-batch into option records. Every check happens here, before
// anything touches the file system.
#include "arguments.h"

#include <set>
#include <sstream>

#include "tamsel/options/optiontable.h"
#include "tamsel/options/resizecontrols.h"
#include "tamsel/util/units.h"

namespace tamsel::cli {
namespace {

// Help lines start their description in this column and end by column 79.
constexpr size_t kHelpColumn = 30;
constexpr size_t kHelpWidth = 79;

// How a flag is written in the help: "-q, --quality N" or "    --upsample, --no-upsample".
std::string FlagTitle(const OptionSpec& spec) {
    // The four spaces are as wide as "-q, ", so long names line up whether or not there is a short
    // flag.
    std::string left = spec.shortFlag ? std::string("-") + spec.shortFlag + ", " : "    ";
    if (spec.flag) left += std::string("--") + spec.flag;
    if (spec.flag && spec.negation) left += ", ";
    if (spec.negation) left += std::string("--") + spec.negation;
    if (spec.metavar) left += std::string(" ") + spec.metavar;
    return left;
}

// Writes one help entry, with left in the margin and text wrapped in the column beside it.
// Splitting on whitespace turns line breaks and runs of spaces in the text into single spaces.
// Widths are counted in bytes.
void AppendWrapped(std::ostringstream& out, const std::string& left, const std::string& text) {
    out << "  " << left;
    size_t column = 2 + left.size();
    // At least two spaces must separate the title from its description. A title of 26 characters
    // ends at column 28 and just fits; one of 27 gets a line of its own. This also keeps the
    // subtraction below from wrapping around.
    if (column + 2 > kHelpColumn) {
        out << "\n";
        column = 0;
    }
    out << std::string(kHelpColumn - column, ' ');
    column = kHelpColumn;
    std::istringstream words(text);
    std::string word;
    bool first = true;
    while (words >> word) {
        // The 1 is the space before the word. The first word of a line is exempt, so a word longer
        // than the 49 columns available runs over the edge instead of leaving an empty line.
        if (!first && column + 1 + word.size() > kHelpWidth) {
            out << "\n" << std::string(kHelpColumn, ' ');
            column = kHelpColumn;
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

// One flag as the command line gave it.
struct Given {
    const OptionSpec* spec;
    bool negated;
    // Empty for switches, whose meaning is held by negated alone.
    std::string value;
};

}  // namespace

std::string HelpText() {
    std::ostringstream out;
    out << "Usage: tamsel-batch PATH... -o DIR [OPTIONS]\n"
           "Converts image files and folders (scanned for images) into DIR: resize, change\n"
           "the format, rename, keep metadata and dates, optimize JPEG and PNG outputs.\n\n"
           "Options:\n";
    for (const OptionSpec& spec : OptionTable()) {
        // An option with neither spelling cannot be typed, so it gets no line.
        if (!spec.flag && !spec.negation) continue;
        AppendWrapped(out, FlagTitle(spec), FullHelp(spec));
    }
    out << "\nDefaults are those of the window. Exit status: 0 when every file converted,\n"
           "1 when any failed, 2 for a usage error.\n";
    return out.str();
}

// Works in stages: look for help, split the arguments, apply the options in two passes, then check
// how they combine. The first mistake ends the parse, and commandLine is filled in just on the
// successful returns.
ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments) {
    ParseOutcome outcome;
    CommandLine line;
    auto fail = [&](std::string message) {
        outcome.error = std::move(message);
        return outcome;
    };

    // --help and --version win over everything else, even over mistakes elsewhere on the line.
    for (const std::string& arg : arguments) {
        // What follows "--" is a path, so a file named --help can still be converted.
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") line.showHelp = true;
        if (arg == "--version" || arg == "-V") line.showVersion = true;
    }
    if (line.showHelp || line.showVersion) {
        outcome.commandLine = std::move(line);
        return outcome;
    }

    // Split into flags with their values and paths first, so that a preset applies before the
    // flags that refine it.
    std::vector<Given> given;
    bool onlyPaths = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // A lone "-" and an empty argument also count as paths.
        if (onlyPaths || arg.size() < 2 || arg[0] != '-') {
            line.inputs.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPaths = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string name;
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            name = arg.substr(2);
            // Only the first "=" separates, so --prefix=a=b gives the value "a=b".
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            spec = OptionForFlag(name);
            if (!spec) return fail("unknown option --" + name);
        } else {
            spec = OptionForShortFlag(arg[1]);
            if (!spec) return fail(std::string("unknown option -") + arg[1]);
            // Messages and the negation test below use the long name, also when the short flag was
            // typed.
            name = spec->flag;
            // The rest of the argument is the value: -q80 gives "80". Short switches therefore
            // cannot be bundled, as the second letter would be a value and is refused below.
            if (arg.size() > 2) value = arg.substr(2);
        }
        const bool negated = spec->negation && name == spec->negation;
        if (spec->kind == OptionKind::Switch) {
            if (value) return fail("--" + name + " takes no value");
            value = "";
        } else if (!value) {
            if (i + 1 >= arguments.size()) return fail("--" + name + " needs a value");
            // The next argument is taken whatever it looks like, even with a leading dash, so a
            // value such as "-small" works. Advancing i keeps it from being read again as a flag
            // or path.
            value = arguments[++i];
        }
        given.push_back({spec, negated, *value});
    }

    BatchOptions& o = line.options;
    std::set<OptionId> seen;
    // Turns one given flag into its effect. Options about the run itself land in line; the others
    // change the batch options through the table's own functions, where apply takes precedence
    // over set.
    auto apply = [&](const Given& g) -> Status {
        const OptionSpec& spec = *g.spec;
        // A switch is true as typed and false in its negated form; other kinds replace this with
        // the parsed text.
        OptionValue value = !g.negated;
        if (spec.kind != OptionKind::Switch) {
            Result<OptionValue> parsed = ParseOptionValue(spec, g.value);
            if (!parsed) return Status::Error(parsed.message());
            value = *parsed;
        }
        // Recorded even when the value equals the default, since the checks below ask what was
        // typed and not what differs.
        seen.insert(spec.id);
        switch (spec.id) {
            case OptionId::Destination:
                line.destination = std::get<std::string>(value.value);
                return Status::Ok();
            case OptionId::Json:
                line.json = true;
                return Status::Ok();
            case OptionId::DryRun:
                line.dryRun = true;
                return Status::Ok();
            case OptionId::PlanFile:
                line.planFile = std::get<std::string>(value.value);
                return Status::Ok();
            case OptionId::FromPlan:
                line.fromPlan = std::get<std::string>(value.value);
                return Status::Ok();
            case OptionId::Shard:
                line.shard = std::get<std::string>(value.value);
                return Status::Ok();
            case OptionId::Undo:
                line.undo = true;
                return Status::Ok();
            case OptionId::ListRuns:
                line.listRuns = true;
                return Status::Ok();
            default:
                break;
        }
        if (spec.apply) return spec.apply(o, value);
        if (spec.set) return spec.set(o, value);
        return Status::Ok();
    };
    // Options marked appliedFirst go in before the rest wherever they stand on the line, so a
    // later pass can override them. Within each pass the order of the line holds, and the last of
    // two equal flags wins.
    for (const Given& g : given) {
        if (!g.spec->appliedFirst) continue;
        if (Status s = apply(g); !s) return fail(s.message());
    }
    // These hold the last explicit request, so --upsample followed by --no-upsample counts as not
    // asked. Values that come from a preset do not count either.
    bool upsampleAsked = false, sharpenAsked = false;
    for (const Given& g : given) {
        if (g.spec->appliedFirst) continue;
        if (Status s = apply(g); !s) return fail(s.message());
        if (g.spec->id == OptionId::Upsample) upsampleAsked = !g.negated;
        if (g.spec->id == OptionId::Sharpen) sharpenAsked = !g.negated;
    }
    auto given_ = [&](OptionId id) { return seen.count(id) > 0; };
    line.given = seen;
    auto flagOf = [](OptionId id) { return std::string("--") + Option(id).flag; };
    auto nameOf = [](OptionId id, int32_t code) {
        return std::string(ChoiceName(Option(id), code));
    };

    // Falls back to the negated spelling, then the table name, because an option may lack a
    // positive flag and a string cannot be built from null.
    const auto flagName = [](OptionId id) {
        const OptionSpec& spec = Option(id);
        return std::string(spec.flag ? spec.flag : spec.negation ? spec.negation : spec.name);
    };
    // Undoing and listing runs, and running a plan, take no files: the journal or the plan
    // holds them.
    if (line.undo || line.listRuns) {
        if (line.undo && line.listRuns) return fail("--undo and --list-runs cannot be combined");
        // The set is ordered by identifier, so with several offenders the message names the lowest
        // one, not the first typed.
        for (OptionId id : seen)
            if (id != OptionId::Undo && id != OptionId::ListRuns && id != OptionId::Json)
                return fail(std::string("--") + (line.undo ? "undo" : "list-runs") +
                            " cannot be combined with --" + flagName(id));
        if (line.listRuns && !line.inputs.empty()) return fail("--list-runs takes no paths");
        if (line.inputs.size() > 1) return fail("--undo takes at most one run");
        // Here the single path is the name of a run. It moves to undoRun and the inputs are
        // cleared, so that it is not taken for a file to convert.
        if (line.undo && !line.inputs.empty()) line.undoRun = line.inputs.front().string();
        line.inputs.clear();
        outcome.commandLine = std::move(line);
        return outcome;
    }
    if (!line.shard.empty() && line.fromPlan.empty()) return fail("--shard needs --from-plan");
    // This branch returns before the size and destination checks, which do not apply because the
    // plan holds those choices. Options missing from the list below are refused rather than
    // ignored.
    if (!line.fromPlan.empty()) {
        for (OptionId id : seen) {
            if (id == OptionId::FromPlan || id == OptionId::Shard || id == OptionId::Existing ||
                id == OptionId::Jobs || id == OptionId::Json || id == OptionId::DryRun ||
                id == OptionId::InProcess)
                continue;
            return fail("--from-plan takes the options of the plan; --" + flagName(id) +
                        " cannot be given with it");
        }
        if (given_(OptionId::Existing) && o.existing != existing_files::kSkip)
            return fail("--from-plan takes the plan's names; only --existing skip may be given");
        if (!line.inputs.empty()) return fail("--from-plan takes no paths: the plan holds them");
        outcome.commandLine = std::move(line);
        return outcome;
    }

    // What the window would not let anyone set; the resize box's rules are the core's.
    if (given_(OptionId::NewName) && (given_(OptionId::Prefix) || given_(OptionId::Suffix)))
        return fail("--name cannot be combined with --prefix or --suffix");
    // Percent that was typed is an error, while percent left by the defaults or a preset gives way
    // to pixels. This must come before the checks below: they then see pixels, which makes a
    // missing size an error.
    if (ScaleTypeNeedsAbsoluteUnit(o.scaleType) && o.sizeUnit == size_unit::kPercent) {
        if (given_(OptionId::SizeUnit))
            return fail("--unit percent cannot be used with --scale " +
                        nameOf(OptionId::ScaleType, o.scaleType));
        o.sizeUnit = size_unit::kPixels;  // the window switches to pixels for these scale modes
    }
    if (!o.resample) {
        // The mode may come from a preset, so the message blames --scale only when it was typed.
        if (ScaleTypeNeedsResampling(o.scaleType))
            return fail(given_(OptionId::ScaleType)
                            ? "without resampling only --scale fit-width or fit-height apply"
                            : "the preset needs resampling");
        if (UnitNeedsResampling(o.sizeUnit))
            return fail(
                "without resampling the size is a print size: use percent, in, cm, mm or pt");
        if (given_(OptionId::Resolution))
            return fail("--dpi needs resampling; without it the print size sets the resolution");
        if (upsampleAsked || sharpenAsked) return fail("--upsample and --sharpen need resampling");
    }
    // Sizes are never made up: a box needs both sides, and a unit other than percent needs the
    // size it measures (the window's 100 is a percentage).
    const bool preset = given_(OptionId::Preset);
    // A preset counts as giving both sides, since its sizes were chosen on purpose.
    const bool hasWidth = preset || given_(OptionId::Width);
    const bool hasHeight = preset || given_(OptionId::Height);
    const bool usesWidth = ScaleTypeUsesWidth(o.scaleType);
    const bool usesHeight = ScaleTypeUsesHeight(o.scaleType);
    if (usesWidth && usesHeight && (!hasWidth || !hasHeight)) {
        return fail("--scale " + nameOf(OptionId::ScaleType, o.scaleType) +
                    " needs both --width and --height: " +
                    (!hasWidth && !hasHeight ? "both are"
                     : !hasWidth             ? flagOf(OptionId::Width) + " is"
                                             : flagOf(OptionId::Height) + " is") +
                    " missing");
    }
    // A mode that uses both sides has already been refused if one was missing, so here exactly one
    // side is in use and the message can name it from usesWidth. With percent, a missing size
    // keeps the value already in the options.
    if (o.sizeUnit != size_unit::kPercent &&
        ((usesWidth && !hasWidth) || (usesHeight && !hasHeight))) {
        return fail("--unit " + nameOf(OptionId::SizeUnit, o.sizeUnit) + " needs a size: " +
                    flagOf(usesWidth ? OptionId::Width : OptionId::Height) + " is missing");
    }
    // Checked last, so a mistake in the options is reported before a missing path or destination.
    // The modes that need neither have returned by now.
    if (line.inputs.empty()) return fail("no input files or folders given");
    if (line.destination.empty()) return fail("no destination folder given (-o DIR)");

    outcome.commandLine = std::move(line);
    return outcome;
}

}  // namespace tamsel::cli
