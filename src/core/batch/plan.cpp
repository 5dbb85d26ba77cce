// The plan of a run: names, actions and known failures worked out before anything is written,
// and the plan file that carries them to other processes.
#include "tamsel/batch/plan.h"
#include "tamsel/util/util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "batch/document.h"
#include "batch/internal.h"
#include "tamsel/batch/naming.h"
#include "tamsel/batch/renameexample.h"
#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"
#include "tamsel/options/optiontable.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A plan is an object of arrays of objects: anything nested deeper is not one of ours.
// Version 2 holds every option that changes a run's result (version 1 lacked the resize box, so
// its runs cannot be repeated exactly and it is refused).
constexpr batch::DocumentKind kPlanDocument{"tamsel-run-plan", 2, kMaxPlanFileBytes, 8};
// PlanFromJson compares the parsed array with this limit before it reserves room for the entries.
constexpr size_t kMaxPlanEntries = 10'000'000;

// These words are part of the plan file: PlanActionName writes them and PlanActionForName looks
// them up. Changing a word makes plans written with the old one be refused as "unknown action".
constexpr struct {
    PlanAction action;
    const char* name;
} kActionNames[] = {
    {PlanAction::Create, "create"},   {PlanAction::Replace, "replace"},
    {PlanAction::Renamed, "renamed"}, {PlanAction::Skip, "skip"},
    {PlanAction::Fail, "fail"},
};

// stat follows symbolic links, so a link to a regular file counts as one. A failed stat, as for a
// missing file or a dangling link, gives false.
bool IsRegularFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A missing path, a folder and an empty file all give 0, so 0 does not tell whether the file is
// there.
uint64_t FileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

// Whether the folder exists or could be made: every existing step a folder, no step one the run
// is about to write as a file, and the first missing step inside a folder we may write into.
bool FolderCanBeMade(const fs::path& root, const fs::path& folder,
                     const std::unordered_set<std::string>& plannedFiles) {
    // Worked out from the spelling alone, without asking the disk: root /d and folder /d/a/b give
    // a/b, so the loops below test /d/a and then /d/a/b.
    const fs::path relative = folder.lexically_relative(root);
    fs::path step = root;
    // A dry run plans into a destination that is not there yet: the run makes it and every
    // folder below it, so the plan names the folders the run writes into.
    struct stat rootStat {};
    if (::stat(root.c_str(), &rootStat) != 0) {
        // Only ENOENT means the destination is not there yet. Other errors, such as a folder that
        // may not be searched, refuse the mirrored or template folder, and the caller keeps the
        // one it had.
        if (errno != ENOENT) return false;
        for (const fs::path& part : relative) {
            step /= part;
            if (plannedFiles.contains(batch::WriteKey(step))) return false;
        }
        return true;
    }
    for (const fs::path& part : relative) {
        const fs::path parent = step;
        step /= part;
        // Asked before the disk is, because a planned file need not exist yet: when an earlier
        // entry will write the file /d/a, the folder /d/a/b cannot be made, though stat finds
        // nothing at /d/a.
        if (plannedFiles.contains(batch::WriteKey(step))) return false;
        struct stat st {};
        if (::stat(step.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // The walk ends at the first missing step. errno still belongs to the stat above and has
        // to be read before access can change it. Making a folder needs both write and search
        // permission on its parent.
        return errno == ENOENT && access(parent.c_str(), W_OK | X_OK) == 0;
    }
    return true;
}

// Names the entries in list order, as a one-at-a-time run finds them.
class Planner {
  public:
    // The items, options and request are kept as references and must outlive the planner; the
    // destination is copied.
    Planner(const std::vector<ImageListItem>& items, const BatchOptions& options,
            const ImageConversion& request, const fs::path& destination)
        : items_(items),
          options_(options),
          request_(request),
          destination_(destination),
          policy_(ExistingFilesPolicy(options)) {
        bool hasBaseName = false;
        int32_t counterPosition = 0;
        pattern_ = CheckAndGetNewFileName(RenameOptionsFromBatchOptions(options), hasBaseName,
                                          counterPosition);
        startNumber_ = StartNumberFromBatchOptions(options);
        templates_ = RunTemplatesOf(options);
        zeroCount_ = RenameOptionsFromBatchOptions(options).zeroCount;
        // Only NameReplacing looks into this set, so the other policies leave it empty. It is
        // filled completely before the first entry is named, since an early entry must also keep
        // off the sources of later ones.
        if (policy_ == existing_files::kReplace)
            for (const ImageListItem& item : items)
                sourceKeys_.insert(batch::ReadKey(item.ImageURL));
    }

    // Must be called with rising i, once for each entry: the names, folders and failures found
    // here depend on what Take recorded for the earlier entries.
    PlanEntry Next(size_t i) {
        const ImageListItem& item = items_[i];
        PlanEntry entry;
        entry.index = i;
        entry.source = item.ImageURL;
        // The counter follows the position in the list, so failing and skipped entries use up
        // their number too: with a start number of 5, the third item (i = 2) gets 7 whatever
        // became of the first two.
        entry.counter = startNumber_ + static_cast<int64_t>(i);
        entry.sourceBytes = FileSize(item.ImageURL);
        const double pixels = static_cast<double>(item.Width) * static_cast<double>(item.Height);
        // Converting a double that does not fit into uint64_t is undefined, hence the upper bound,
        // well below 2^64. A NaN fails both comparisons and gives 0, which PlanToJson leaves out.
        entry.pixels = pixels > 0 && pixels < 1e18 ? static_cast<uint64_t>(pixels) : 0;

        // One entry goes straight into the destination; longer runs mirror the sub-folders below
        // an added folder when asked, or use the root where the folder cannot be made.
        fs::path folder = destination_;
        // With one item the folder stays the destination even when maintainDirectory is set.
        if (items_.size() > 1) {
            if (std::optional<fs::path> mirrored = MirroredFolderOf(
                    item.ImageURL, destination_, item.ParentFolderName, options_.maintainDirectory);
                mirrored && FolderCanBeMade(destination_, *mirrored, plannedFiles_))
                folder = *mirrored;
        }
        // Names and folders from the photo's facts, read by the header reader when it was listed.
        std::optional<TemplateFacts> facts;
        // The facts are worked out when at least one template is present; the two places below
        // that dereference them each test for a template first.
        if (templates_.name || templates_.folder) {
            const auto [width, height] = OutputPixelsOf(request_.resizeOptions, item);
            facts = TemplateFactsOf(item, entry.counter, zeroCount_, width, height);
        }
        if (templates_.folder) {
            const fs::path below = FillFolderTemplate(*templates_.folder, *facts);
            // The template folder goes below the folder chosen so far: with /d/a mirrored and b/c
            // from the template, the entry goes to /d/a/b/c. If that cannot be made, the entry
            // stays in /d/a.
            if (!below.empty() && FolderCanBeMade(destination_, folder / below, plannedFiles_))
                folder /= below;
        }

        const int32_t outputType = request_.conversionOptions.outputType;
        // A failing entry returns before Take, so it claims no output name and a later entry may
        // still have it. Its name holds just the folder, and PlanToJson writes no name fields for
        // it.
        if (std::string why = KnownFailure(item, outputType); !why.empty()) {
            entry.action = PlanAction::Fail;
            entry.reason = std::move(why);
            entry.name = NumberedName{folder, "", "", 0};
            return entry;
        }
        NumberedName plain = OutputNameOf(item.ImageURL, folder, pattern_, entry.counter,
                                          outputType, item.CameraRaw);
        // The template replaces the base alone; the folder, extension and number stay as
        // OutputNameOf set them.
        if (templates_.name) plain.base = FillNameTemplate(*templates_.name, *facts);
        entry.name = plain;
        switch (policy_) {
            case existing_files::kReplace:
                NameReplacing(entry, plain);
                break;
            case existing_files::kSkip:
                NameSkipping(entry, plain);
                break;
            default:
                // Existing files are left alone under this policy: the entry moves to a free
                // number. If the number differs from the one asked for, the entry counts as
                // Renamed.
                entry.name = names_.FirstFree(plain).name;
                entry.action =
                    entry.name.number == plain.number ? PlanAction::Create : PlanAction::Renamed;
                break;
        }
        // Skipped entries take their name as well, so that a later entry wanting the same name is
        // numbered instead of being matched with the same finished file.
        Take(entry.name, i);
        return entry;
    }

  private:
    // What makes the entry fail whatever is converted before it.
    std::string KnownFailure(const ImageListItem& item, int32_t outputType) {
        const fs::path& source = item.ImageURL;
        // A source an earlier entry writes is read after it was written.
        if (!plannedFiles_.contains(batch::WriteKey(source))) {
            struct stat st {};
            if (::stat(source.c_str(), &st) != 0)
                return "cannot read " + source.string() + ": " + std::strerror(errno);
            if (!S_ISREG(st.st_mode)) return "cannot read " + source.string() + ": not a file";
            if (access(source.c_str(), R_OK) != 0)
                return "cannot read " + source.string() + ": " + std::strerror(errno);
        }
        const double pixels = static_cast<double>(item.Width) * static_cast<double>(item.Height);
        // The product is formed in double, where large sides cannot overflow as integers would. An
        // image of exactly maxPixels still passes.
        if (pixels > static_cast<double>(request_.limits.maxPixels))
            return "image too large: " + std::to_string(static_cast<uint64_t>(item.Width)) + " × " +
                   std::to_string(static_cast<uint64_t>(item.Height)) +
                   " pixels exceeds the limit of " + std::to_string(request_.limits.maxPixels);
        // The format is resolved for each item, since it can depend on the source and on whether
        // it is a camera raw, not just on the chosen output type.
        const OutputFormat format =
            FormatForCode(ResolveOutputFormat(outputType, source, item.CameraRaw).code);
        if (format.saver == Saver::None)
            return std::string("cannot write ") + format.name + " files";
        // An empty text means no known failure; Next tests for that.
        return {};
    }

    // Replacing takes what was there before the run, never what an earlier entry writes, and a
    // source only when it is the entry's own: otherwise the next free number.
    void NameReplacing(PlanEntry& entry, const NumberedName& plain) {
        const OutputNames::Use use = names_.UseOf(plain);
        const std::string plainKey = batch::WriteKey(plain.Path());
        // sourceKeys_ is filled with ReadKey but searched with WriteKey, so both functions must
        // give one file the same key. An entry whose output is its own source is no clash and may
        // replace it.
        const bool otherSource =
            sourceKeys_.contains(plainKey) && plainKey != batch::ReadKey(entry.source);
        if (use != OutputNames::Use::Written && !otherSource) {
            struct stat st {};
            // lstat looks at the name itself, so for a symbolic link the inode is that of the
            // link; SkipFinishedEntries compares it with lstat again. A file that has vanished
            // since UseOf looked makes the entry a Create.
            const bool there =
                use == OutputNames::Use::Existing && ::lstat(plain.Path().c_str(), &st) == 0;
            entry.action = there ? PlanAction::Replace : PlanAction::Create;
            if (there) entry.replacedInode = static_cast<uint64_t>(st.st_ino);
            return;
        }
        // The search starts at number 1 because the plain name has just been ruled out. The test
        // handed to FirstFree keeps numbered names off the run's sources too.
        NumberedName numbered = plain;
        numbered.number = 1;
        entry.name = names_
                         .FirstFree(numbered,
                                    [&](const fs::path& path) {
                                        return sourceKeys_.contains(batch::WriteKey(path));
                                    })
                         .name;
        entry.action = PlanAction::Renamed;
        // The reason is set for this kind of renaming alone. When both causes apply, being a
        // source is the one named.
        entry.reason = plain.FileName() +
                       (otherSource ? " is a source of this run" : " is written by this run");
    }

    // A complete file under the name counts as this entry's output, converted by an earlier run:
    // names the run itself takes are numbered, as they would have been then.
    void NameSkipping(PlanEntry& entry, NumberedName name) {
        // Suppose two sources both want a.jpg and an earlier run wrote a.jpg and its number 1. The
        // first entry finds a.jpg existing, is skipped and takes the name. The second finds a.jpg
        // written by this run, goes on to number 1, finds that file and is skipped as well. If
        // number 1 were free, it would be Renamed.
        for (;;) {
            const OutputNames::Use use = names_.UseOf(name);
            if (use == OutputNames::Use::Free) {
                entry.action = name.number == 0 ? PlanAction::Create : PlanAction::Renamed;
                break;
            }
            // An existing name that is not a regular file, such as a folder, is no finished
            // output, so the loop passes on to the next number.
            if (use == OutputNames::Use::Existing && IsRegularFile(name.Path())) {
                entry.action = PlanAction::Skip;
                break;
            }
            name.number = name.number == 0 ? 1 : name.number + 1;
        }
        entry.name = name;
    }

    // Records the name twice: names_ decides whether later entries may use it, while plannedFiles_
    // tells FolderCanBeMade which paths will be files and KnownFailure which sources the run
    // itself writes.
    void Take(const NumberedName& name, size_t i) {
        names_.Hold(name, i);
        names_.Settle(i, name.Path());
        plannedFiles_.insert(batch::WriteKey(name.Path()));
    }

    // References to the caller's objects; MakeRunPlan keeps them alive while it uses the planner.
    const std::vector<ImageListItem>& items_;
    const BatchOptions& options_;
    const ImageConversion& request_;
    const fs::path destination_;
    const int32_t policy_;
    std::optional<NamePattern> pattern_;
    RunTemplates templates_;
    int64_t zeroCount_ = 0;
    int64_t startNumber_ = 0;
    OutputNames names_;
    // Keys from ReadKey, for every item of the run, and empty unless the policy is to replace.
    std::unordered_set<std::string> sourceKeys_;
    // Keys from WriteKey, one added by each Take, so the set describes the entries before the
    // current one.
    std::unordered_set<std::string> plannedFiles_;
};

// ---------------------------------------------------------------------------------------------
// The plan file

json OptionsToJson(const BatchOptions& options) {
    json out = json::object();
    for (const OptionSpec& spec : OptionTable()) {
        if (!StoredInRuns(spec)) continue;
        const PrefValue stored = StoredValue(spec, spec.get(options));
        // The types are compared exactly, so a bool is stored as a JSON boolean and not as a
        // number. A value of another type would write no key, and OptionsFromJson would then
        // refuse the plan because the option is missing.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>)
                    out[spec.name] = EscapeName(v);
                else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> ||
                                   std::is_same_v<T, double>)
                    out[spec.name] = v;
            },
            stored.value);
    }
    return out;
}

// The plan's options, all of them, each as the option stores it: an unknown key, a missing one,
// a value of another type or one the option refuses makes the whole plan refused.
Status OptionsFromJson(const json& in, BatchOptions& options) {
    if (!in.is_object()) return Status::Error("the plan's options are not an object");
    // Keys are checked first and values afterwards: this loop finds keys that the table lacks, the
    // next one finds table options that the plan lacks.
    for (const auto& item : in.items()) {
        const std::string& key = item.key();
        const auto& table = OptionTable();
        if (std::none_of(table.begin(), table.end(),
                         [&](const OptionSpec& s) { return StoredInRuns(s) && key == s.name; }))
            return Status::Error("the plan's options: unknown option \"" + EscapeName(key) + "\"");
    }
    // Filled apart from the caller's options, which stay unchanged when a later option is refused.
    BatchOptions read;
    for (const OptionSpec& spec : OptionTable()) {
        if (!StoredInRuns(spec)) continue;
        const std::string where = std::string("the plan's option ") + spec.name + ": ";
        auto it = in.find(spec.name);
        if (it == in.end()) return Status::Error(where + "missing");
        PrefValue stored;
        if (it->is_boolean()) {
            stored = it->get<bool>();
        } else if (it->is_number_integer()) {
            // The library keeps non-negative integers as unsigned. Without this test 2^63 would
            // turn into -2^63 when read as int64_t. Integers are also tested before is_number,
            // which is true for them too.
            if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t{INT64_MAX})
                return Status::Error(where + "out of range");
            stored = it->get<int64_t>();
        } else if (it->is_number()) {
            stored = it->get<double>();
        } else if (it->is_string()) {
            std::optional<std::string> text = UnescapeName(it->get<std::string>());
            if (!text) return Status::Error(where + "damaged text");
            stored = *text;
        } else {
            return Status::Error(where + "not a number or a text");
        }
        Result<OptionValue> value = ReadStoredValueStrictly(spec, stored);
        if (!value) return Status::Error(where + value.message());
        if (Status s = spec.set(read, *value); !s) return Status::Error(where + s.message());
    }
    options = std::move(read);
    return Status::Ok();
}

// A name component a plan may hold: one path component, not "." or "..".
bool SafeComponent(std::string_view name, bool emptyAllowed) {
    // Whether an empty name passes is up to the caller: an extension may be empty, while a base or
    // a folder part may not. A NUL is refused further down because the system calls would end the
    // path there.
    if (name.empty()) return emptyAllowed;
    return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// An empty text is a valid result; callers that need content test for it. The messages do not say
// which entry is meant, so PlanFromJson puts the position in front where it passes them on.
Result<std::string> Text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return Result<std::string>::Error(std::string("entry without ") + key);
    std::optional<std::string> text = UnescapeName(it->get<std::string>());
    if (!text) return Result<std::string>::Error(std::string("damaged ") + key);
    return *text;
}

}  // namespace

// An action without a row in the table is written as "fail".
const char* PlanActionName(PlanAction action) {
    for (const auto& a : kActionNames)
        if (a.action == action) return a.name;
    return "fail";
}

// The comparison is exact, including case. An unknown word gives nullopt and not Fail, so that the
// reader can refuse the plan.
std::optional<PlanAction> PlanActionForName(std::string_view name) {
    for (const auto& a : kActionNames)
        if (name == a.name) return a.action;
    return std::nullopt;
}

// Counted afresh on each call, so the result follows changes made by SkipFinishedEntries.
PlanCounts RunPlan::Counts() const {
    PlanCounts c;
    for (const PlanEntry& e : entries) {
        switch (e.action) {
            case PlanAction::Create:
                ++c.create;
                break;
            case PlanAction::Replace:
                ++c.replace;
                break;
            case PlanAction::Renamed:
                ++c.renamed;
                break;
            case PlanAction::Skip:
                ++c.skip;
                break;
            case PlanAction::Fail:
                ++c.fail;
                break;
        }
    }
    return c;
}

// overwrite wins over the existing setting. A value of existing other than kSkip falls back to
// numbering, which leaves the files that are there untouched.
int32_t ExistingFilesPolicy(const BatchOptions& options) {
    if (options.overwrite) return existing_files::kReplace;
    return options.existing == existing_files::kSkip ? existing_files::kSkip
                                                     : existing_files::kNumber;
}

// Entry i describes items[i]. PlanFromJson insists on this order and ShardEntries selects by it.
RunPlan MakeRunPlan(const std::vector<ImageListItem>& items, const BatchOptions& options,
                    const ImageConversion& request, const std::filesystem::path& destination) {
    RunPlan plan;
    plan.destination = destination;
    plan.options = options;
    plan.entries.reserve(items.size());
    Planner planner(items, options, request, destination);
    for (size_t i = 0; i < items.size(); ++i) plan.entries.push_back(planner.Next(i));
    return plan;
}

std::string PlanToJson(const RunPlan& plan) {
    json entries = json::array();
    for (const PlanEntry& e : plan.entries) {
        // An entry directly in the destination gives ".", which is stored as an empty text;
        // PlanFromJson turns that back into the destination.
        const fs::path folder = e.name.folder.lexically_relative(plan.destination);
        json entry = {{"index", e.index},
                      {"source", EscapeName(e.source.string())},
                      {"action", PlanActionName(e.action)},
                      {"counter", e.counter},
                      {"source_bytes", e.sourceBytes}};
        if (e.action != PlanAction::Fail) {
            entry["folder"] = EscapeName(folder == "." ? std::string() : folder.string());
            entry["base"] = EscapeName(e.name.base);
            entry["extension"] = EscapeName(e.name.extension);
            entry["number"] = e.name.number;
            // PlanFromJson does not read "output" or the summary below: it builds the path again
            // from destination, folder, base, extension and number, so editing "output" in a plan
            // changes nothing.
            entry["output"] = EscapeName(e.Output().string());
        }
        if (!e.reason.empty()) entry["reason"] = EscapeName(e.reason);
        // Zero stands for unknown and is left out, here and for the inode; on reading, the field
        // then keeps its default.
        if (e.pixels) entry["pixels"] = e.pixels;
        if (e.replacedInode) entry["replaces_inode"] = e.replacedInode;
        entries.push_back(std::move(entry));
    }
    const PlanCounts c = plan.Counts();
    json document = batch::DocumentHead(kPlanDocument);
    document["destination"] = EscapeName(plan.destination.string());
    document["options"] = OptionsToJson(plan.options);
    document["summary"] = {{"create", c.create},
                           {"replace", c.replace},
                           {"renamed", c.renamed},
                           {"skip", c.skip},
                           {"fail", c.fail}};
    document["entries"] = std::move(entries);
    // dump throws on a string that is not valid UTF-8, so names and paths should not enter the
    // document without EscapeName.
    return document.dump(1, '\t') + "\n";
}

// The first unusable field ends the reading with an error, so a caller gets a complete plan or
// none.
Result<RunPlan> PlanFromJson(std::string_view text) {
    using R = Result<RunPlan>;
    Result<json> parsed = batch::ParseDocument(text, kPlanDocument);
    if (!parsed) return R::Error("not a usable plan: " + parsed.message());
    const json& document = *parsed;

    RunPlan plan;
    Result<std::string> destination = Text(document, "destination");
    if (!destination) return R::Error("the plan has no destination");
    if (destination->find('\0') != std::string::npos)
        return R::Error("the plan's destination is damaged");
    plan.destination = fs::path(*destination).lexically_normal();
    // A relative destination would mean a different folder in each process, depending on its
    // working directory.
    if (!plan.destination.is_absolute()) return R::Error("the plan's destination is not absolute");
    // One spelling of every path ("/d/" is "/d"), so that outputs compare as the files they are.
    if (!plan.destination.has_filename() && plan.destination.has_relative_path())
        plan.destination = plan.destination.parent_path();
    const json options = document.value("options", json());
    if (options.is_null()) return R::Error("the plan has no options");
    if (Status s = OptionsFromJson(options, plan.options); !s) return R::Error(s.message());

    const json entries = document.value("entries", json());
    if (!entries.is_array()) return R::Error("the plan has no entries");
    if (entries.size() > kMaxPlanEntries) return R::Error("the plan has too many entries");
    plan.entries.reserve(entries.size());
    // Holds the output paths as spelled. Two entries for one file are found because the
    // destination and each folder are normalised before the paths are built.
    std::unordered_set<std::string> outputs;
    for (size_t i = 0; i < entries.size(); ++i) {
        const json& e = entries[i];
        const std::string where = "plan entry " + std::to_string(i) + ": ";
        if (!e.is_object()) return R::Error(where + "not an object");
        PlanEntry entry;
        const json index = e.value("index", json());
        // The index has to equal the position: shards and selections address entries by position,
        // so a reordered or shortened list must not pass.
        if (!index.is_number_unsigned() || index.get<uint64_t>() != i)
            return R::Error(where + "out of order");
        entry.index = i;
        Result<std::string> source = Text(e, "source");
        if (!source || source->empty() || source->find('\0') != std::string::npos)
            return R::Error(where + "no source");
        entry.source = *source;
        // value() throws when the key holds something other than the type asked for, so the type
        // is tested first. A missing or non-text action becomes an empty name, which no row
        // matches.
        std::optional<PlanAction> action = PlanActionForName(e.value("action", json("")).is_string()
                                                                 ? e.value("action", std::string())
                                                                 : std::string());
        if (!action) return R::Error(where + "unknown action");
        entry.action = *action;
        const json counter = e.value("counter", json());
        if (!counter.is_number_integer()) return R::Error(where + "no counter");
        entry.counter = counter.get<int64_t>();
        if (e.contains("reason")) {
            Result<std::string> reason = Text(e, "reason");
            if (!reason) return R::Error(where + reason.message());
            entry.reason = *reason;
        }
        // The sizes and the inode are optional: a missing value or one of the wrong type leaves
        // the default and does not refuse the plan.
        if (const json bytes = e.value("source_bytes", json()); bytes.is_number_unsigned())
            entry.sourceBytes = bytes.get<uint64_t>();
        if (const json pixels = e.value("pixels", json()); pixels.is_number_unsigned())
            entry.pixels = pixels.get<uint64_t>();
        if (const json inode = e.value("replaces_inode", json()); inode.is_number_unsigned())
            entry.replacedInode = inode.get<uint64_t>();
        entry.name.folder = plan.destination;
        if (entry.action != PlanAction::Fail) {
            Result<std::string> folder = Text(e, "folder");
            Result<std::string> base = Text(e, "base");
            Result<std::string> extension = Text(e, "extension");
            if (!folder || !base || !extension) return R::Error(where + "no output name");
            // Outputs lie below the destination: relative folders of plain components only.
            fs::path relative(*folder);
            if (relative.is_absolute() || folder->find('\0') != std::string::npos)
                return R::Error(where + "output outside the destination");
            // The parts are tested before normalising, which would fold "a/../b" into "b" and hide
            // the "..". A trailing slash yields an empty last part, so "a/" is refused as well.
            for (const fs::path& part : relative)
                if (!SafeComponent(part.string(), false))
                    return R::Error(where + "output outside the destination");
            relative = relative.lexically_normal();  // "a//b" is "a/b"
            if (!SafeComponent(*base, false) || !SafeComponent(*extension, true))
                return R::Error(where + "bad output name");
            const json number = e.value("number", json());
            // A number above INT64_MAX becomes negative in the conversion and is refused by the
            // same test.
            if (!number.is_number_integer() || number.get<int64_t>() < 0)
                return R::Error(where + "bad output number");
            // Joining an empty path would add a slash, giving "/d/" instead of "/d", so an empty
            // folder uses the destination as it is.
            entry.name =
                NumberedName{relative.empty() ? plan.destination : plan.destination / relative,
                             *base, *extension, number.get<int64_t>()};
            // The parts passed on their own; the name they form together has to be a single
            // component as well.
            if (!SafeComponent(entry.name.FileName(), false))
                return R::Error(where + "bad output name");
            // Skipped entries count too, since they hold their output name like the others.
            if (!outputs.insert(entry.Output().string()).second)
                return R::Error(where + "two entries write one output");
        }
        plan.entries.push_back(std::move(entry));
    }
    return plan;
}

Status WritePlanFile(const RunPlan& plan, const std::filesystem::path& file) {
    return WriteFileAtomically(file, PlanToJson(plan));
}

Result<RunPlan> ReadPlanFile(const std::filesystem::path& file) {
    using R = Result<RunPlan>;
    Result<std::string> text = ReadWholeFile(file, kMaxPlanFileBytes);
    if (!text) return R::Error(text.message());
    Result<RunPlan> plan = PlanFromJson(*text);
    // PlanFromJson sees only the text, so the path of the file is added here.
    if (!plan) return R::Error(file.string() + ": " + plan.message());
    return plan;
}

// Changes the chosen entries in place, so that a repeated run leaves out what is already done.
// Positions beyond the plan are ignored.
void SkipFinishedEntries(RunPlan& plan, const std::vector<size_t>& selected) {
    for (size_t i : selected) {
        if (i >= plan.entries.size()) continue;
        PlanEntry& entry = plan.entries[i];
        if (entry.action == PlanAction::Skip || entry.action == PlanAction::Fail) continue;
        // The file to be replaced is known by its own inode: a symbolic link there is the link,
        // not what it points to.
        struct stat own {};
        struct stat st {};
        // Both calls are needed: lstat gives the inode of the name itself, stat tells whether it
        // leads to a regular file. A missing output or a dangling link leaves the entry to be
        // done.
        if (::lstat(entry.Output().c_str(), &own) != 0 ||
            ::stat(entry.Output().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // With inode 500 recorded, finding 500 again means the old file is still there and the
        // entry stays Replace; finding 731 means a new file took its place and the entry is
        // skipped. This relies on outputs being put in place as new files, since writing into the
        // old one would keep its inode. For Create and Renamed a regular file is enough.
        if (entry.action == PlanAction::Replace &&
            static_cast<uint64_t>(own.st_ino) == entry.replacedInode)
            continue;
        entry.action = PlanAction::Skip;
    }
}

Result<Shard> ParseShard(std::string_view text, const char* (*getenvFn)(const char*)) {
    using R = Result<Shard>;
    // The whole text must be digits: from_chars takes no leading space or plus sign, and the end
    // check refuses "4x". A value too large for size_t is refused too.
    const auto number = [](std::string_view digits) -> std::optional<size_t> {
        size_t value = 0;
        if (digits.empty()) return std::nullopt;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    };
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return R::Error("--shard takes I/N, e.g. 0/4");
    // Everything after the first slash is N, so "1/2/3" fails on "2/3".
    std::optional<size_t> count = number(text.substr(slash + 1));
    if (!count || *count < 1 || *count > 100000)
        return R::Error("--shard: N must be a number from 1 to 100000");
    std::string_view first = text.substr(0, slash);
    std::optional<size_t> index;
    if (first == "auto") {
        const auto get =
            getenvFn ? getenvFn : [](const char* name) -> const char* { return std::getenv(name); };
        const char* variable = "SLURM_ARRAY_TASK_ID";
        const char* value = get(variable);
        // The assignment inside the call keeps variable in step with the value, so the message
        // below names the one that was read. An empty variable counts as unset.
        if (!value || !*value) value = get(variable = "JOB_COMPLETION_INDEX");
        if (!value || !*value)
            return R::Error(
                "--shard auto: neither SLURM_ARRAY_TASK_ID nor JOB_COMPLETION_INDEX "
                "is set");
        index = number(value);
        if (!index) return R::Error(std::string("--shard auto: ") + variable + " is not a number");
    } else {
        index = number(first);
        if (!index) return R::Error("--shard takes I/N, e.g. 0/4");
    }
    // Shards count from 0: 3/4 is the last of four and 4/4 is refused. A job array used with
    // auto/4 therefore has to number its tasks 0 to 3.
    if (*index >= *count) return R::Error("--shard: I must be below N");
    return Shard{*index, *count};
}

// Deals the entries out in turn: with 10 entries, shard 1/4 gets 1, 5 and 9. The shards 0 to N-1
// together cover each entry once. count must be at least 1, as ParseShard ensures, or the loop
// would not advance; an index beyond the entries gives an empty list.
std::vector<size_t> ShardEntries(const RunPlan& plan, const Shard& shard) {
    std::vector<size_t> selected;
    for (size_t i = shard.index; i < plan.entries.size(); i += shard.count) selected.push_back(i);
    return selected;
}

}  // namespace tamsel
