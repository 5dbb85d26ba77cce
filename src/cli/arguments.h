// The command line of tamsel-batch: flags to option records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
