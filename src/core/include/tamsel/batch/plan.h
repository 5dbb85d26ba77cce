// The plan of a run: every entry's source, output name and what will happen there, worked out
// before anything is written. The run follows its plan; a dry run prints it; a plan file lets
// other processes (shards) convert parts of one run with exactly its names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/batch/request.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/options/options.h"
#include "tamsel/util/status.h"
#include "tamsel/util/util.h"

namespace tamsel {

/// What happens at an entry's output.
enum class PlanAction {
    Create,   ///< a new file under the planned name
    Replace,  ///< an existing file is replaced (moved to the Trash first when journaled)
    Renamed,  ///< the name was taken: a numbered name is used
    Skip,     ///< the output is there already (resuming a run)
    Fail,     ///< known to fail before converting; the reason says why
};
const char* PlanActionName(PlanAction action);
std::optional<PlanAction> PlanActionForName(std::string_view name);

/// One entry of a plan.
struct PlanEntry {
    size_t index = 0;  ///< position in the run's list
    std::filesystem::path source;
    NumberedName name;  ///< the output, as folder, base, extension and number
    PlanAction action = PlanAction::Create;
    std::string reason;  ///< Fail: why; Renamed in replace mode: why the name was not replaced
    int64_t counter = 0;
    uint64_t sourceBytes = 0;
    uint64_t pixels = 0;         ///< the source's pixels as listed (0: unknown)
    uint64_t replacedInode = 0;  ///< Replace: the file there when planned (its inode number)

    std::filesystem::path Output() const { return name.Path(); }
};

/// How many entries of each action a plan holds.
struct PlanCounts {
    size_t create = 0, replace = 0, renamed = 0, skip = 0, fail = 0;
};

/// A whole run, decided.
struct RunPlan {
    std::filesystem::path destination;  ///< absolute
    BatchOptions options;
    std::vector<PlanEntry> entries;

    PlanCounts Counts() const;
};

/// The answer to an output name that is taken, as the options give it: the existing-files
/// choice, with the overwrite switch standing for replace.
int32_t ExistingFilesPolicy(const BatchOptions& options);

/// Works out the run without writing anything (no folder is created): the mirrored folders, the
/// names in list order as a one-at-a-time run finds them, and the failures known in advance (an
/// unreadable source, one over the pixel limit, an output type nothing writes). Every entry that
/// is not known to fail is counted as written, so later names step around it.
RunPlan MakeRunPlan(const std::vector<ImageListItem>& items, const BatchOptions& options,
                    const ImageConversion& request, const std::filesystem::path& destination);

/// The plan as JSON text: a versioned document with the destination, the options (as the
/// settings file stores them) and the entries. Names whose bytes are not UTF-8 are written
/// escaped, so that reading the plan gives them back exactly.
std::string PlanToJson(const RunPlan& plan);

/// Reads a plan written by PlanToJson. Refuses, with a message, anything else: another program's
/// JSON, another version, a truncated or oversized document, nesting deeper than a plan has, and
/// outputs that would not lie below the plan's destination ("..", absolute or odd names).
Result<RunPlan> PlanFromJson(std::string_view text);

/// Writes the plan file atomically; reads one (refusing files over the size limit unread).
Status WritePlanFile(const RunPlan& plan, const std::filesystem::path& file);
Result<RunPlan> ReadPlanFile(const std::filesystem::path& file);

/// The largest plan file read.
inline constexpr uint64_t kMaxPlanFileBytes = uint64_t{1} << 30;

/// A shard of a plan: "I/N" (0 ≤ I < N ≤ 100000), or "auto/N", which takes I from
/// SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX (whichever is set; getenv is injectable for tests).
struct Shard {
    size_t index = 0;
    size_t count = 1;
};
Result<Shard> ParseShard(std::string_view text, const char* (*getenvFn)(const char*) = nullptr);

/// The entries of the plan a shard converts: those whose index ≡ shard.index (mod shard.count).
std::vector<size_t> ShardEntries(const RunPlan& plan, const Shard& shard);

/// Resuming a plan: the selected entries whose output is there already and complete become
/// Skip (a file to be replaced counts as done once another file has taken its name).
void SkipFinishedEntries(RunPlan& plan, const std::vector<size_t>& selected);

}  // namespace tamsel
