// Fuzzes plan files, which come from other machines and schedulers: whatever the text holds, it
// is refused with a reason or read as a plan whose outputs are distinct files below its
// destination, and a plan that was read writes out and reads back as the same plan.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tamsel/batch/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsel;
    namespace fs = std::filesystem;
    if (size > fuzz::kMaxInputBytes) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Result<RunPlan> plan = PlanFromJson(text);
    if (!plan) {
        if (plan.message().empty()) fuzz::Violated("a plan refused without a reason");
        return 0;
    }
    if (!plan->destination.is_absolute()) fuzz::Violated("a relative destination");
    std::set<fs::path> outputs;
    for (const PlanEntry& entry : plan->entries) {
        if (entry.action == PlanAction::Fail) continue;
        const fs::path output = entry.Output().lexically_normal();
        const fs::path relative = output.lexically_relative(plan->destination);
        if (relative.empty() || relative.is_absolute())
            fuzz::Violated("an output outside the destination");
        for (const fs::path& part : relative)
            if (part == ".." || part == "." || part.empty())
                fuzz::Violated("an output outside the destination");
        if (entry.name.FileName().find('/') != std::string::npos)
            fuzz::Violated("an output name with a separator");
        if (!outputs.insert(output).second) fuzz::Violated("two entries write one output");
    }

    const std::string written = PlanToJson(*plan);
    const Result<RunPlan> again = PlanFromJson(written);
    if (!again) fuzz::Violated("a plan that was read does not read back");
    if (PlanToJson(*again) != written) fuzz::Violated("a plan read back is another plan");
    return 0;
}
