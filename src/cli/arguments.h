// The command line of tamsel-batch: flags to option records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tamsel/options/options.h"

namespace tamsel::cli {

/// Everything a command line asks for.
struct CommandLine {
    BatchOptions options;
    std::vector<std::filesystem::path> inputs;
    std::filesystem::path destination;
    bool json = false;
    bool dryRun = false;             ///< print the plan, write nothing
    std::filesystem::path planFile;  ///< write the plan there
    std::filesystem::path fromPlan;  ///< run this plan file
    std::string shard;               ///< "I/N" or "auto/N", with fromPlan
    bool undo = false;               ///< undo the last run, or undoRun
    std::string undoRun;
    bool listRuns = false;
    std::set<OptionId> given;  ///< the options the command line gave
    bool showHelp = false;
    bool showVersion = false;
};

/// Parses argv (without argv[0]). A usage error gives its message.
struct ParseOutcome {
    std::optional<CommandLine> commandLine;
    std::string error;
};
ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments);

/// The --help text, within 79 columns.
std::string HelpText();

}  // namespace tamsel::cli
