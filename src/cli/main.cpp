// tamsel-batch: converts files and folders from the command line with the same core as the window.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "arguments.h"
#include "tamsel/engine.h"
#include "tamsel/imagelist.h"
#include "tamsel/run.h"

#ifndef TAMSEL_VERSION
#define TAMSEL_VERSION "unknown"
#endif

namespace {

std::atomic<bool> g_cancelled{false};

void OnInterrupt(int) {
    // The first Ctrl-C lets the running entry finish; a second one ends the program at once.
    if (g_cancelled.exchange(true)) std::_Exit(130);
}

struct Report {
    std::string source, output, status, error;
    uint64_t bytesBefore = 0, bytesAfter = 0;
    size_t argument = 0;  ///< the command-line path it came from
    int32_t quality = 0;  ///< chosen by the size limit; 0 when none
};

nlohmann::json ToJson(const Report& r) {
    return nlohmann::json{{"source", r.source},
                          {"output", r.output},
                          {"status", r.status},
                          {"error", r.error},
                          {"bytes_before", r.bytesBefore},
                          {"bytes_after", r.bytesAfter},
                          {"quality", r.quality ? nlohmann::json(r.quality) : nlohmann::json()}};
}

// Scan results and problems, printed as they come.
class ScanPrinter : public tamsel::ScanObserver {
  public:
    explicit ScanPrinter(std::vector<Report>& reports) : reports_(reports) {}
    void OnSkipped(const std::filesystem::path& path, const std::string& reason) override {
        std::fprintf(stderr, "tamsel-batch: skipped %s: %s\n", path.c_str(), reason.c_str());
        reports_.push_back({path.string(), "", "skipped", reason, 0, 0, argument});
    }
    size_t argument = 0;  ///< the path being scanned

  private:
    std::vector<Report>& reports_;
};

class RunPrinter : public tamsel::RunObserver {
  public:
    explicit RunPrinter(bool progress) : progress_(progress) {}
    void OnEntryStarted(size_t index, size_t total, const std::filesystem::path& source) override {
        if (progress_)
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", index + 1, total,
                         source.filename().c_str());
    }
    void OnEntryFinished(size_t, const tamsel::FileResult& result) override {
        if (result.state == tamsel::FileResult::State::Failed) {
            if (progress_) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "tamsel-batch: failed %s: %s\n", result.source.c_str(),
                         result.error.c_str());
        }
    }
    bool IsCancelled() override { return g_cancelled.load(); }

  private:
    bool progress_;
};

int Run(const tamsel::cli::CommandLine& line) {
    namespace fs = std::filesystem;
    tamsel::TuneAllocatorForBatches(line.options.jobs);
    const bool progress = isatty(STDERR_FILENO) == 1;

    // With --json, stdout carries the report only: everything else that might write there
    // (libraries, the optimizer tools) goes to stderr.
    int reportFd = STDOUT_FILENO;
    if (line.json) {
        std::fflush(stdout);
        reportFd = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }

    if (tamsel::Status s = tamsel::InitializeEngine("tamsel-batch"); !s) {
        std::fprintf(stderr, "tamsel-batch: %s\n", s.message().c_str());
        return 1;
    }

    tamsel::RequestCheck check = tamsel::IsConversionOptionsValid(line.options);
    if (!check.ok()) {
        std::fprintf(stderr, "tamsel-batch: %s\n", check.problem->message.c_str());
        return 2;
    }
    tamsel::ImageConversion request = check.checked->request;

    // The destination: an existing folder we can write into, created when missing.
    std::error_code ec;
    fs::create_directories(line.destination, ec);
    if (!fs::is_directory(line.destination) || access(line.destination.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "tamsel-batch: cannot write into the destination folder %s\n",
                     line.destination.c_str());
        return 2;
    }
    const fs::path destination = fs::absolute(line.destination).lexically_normal();

    std::vector<Report> reports;
    ScanPrinter scanPrinter(reports);
    std::vector<tamsel::ImageListItem> items;
    std::vector<size_t> itemArgument;  // the command-line path each entry came from
    bool missingInput = false;
    for (size_t argument = 0; argument < line.inputs.size(); ++argument) {
        const fs::path& input = line.inputs[argument];
        scanPrinter.argument = argument;
        struct stat st {};
        if (lstat(input.c_str(), &st) != 0) {
            std::fprintf(stderr, "tamsel-batch: %s: no such file or folder\n", input.c_str());
            reports.push_back(
                {input.string(), "", "failed", "no such file or folder", 0, 0, argument});
            missingInput = true;
            continue;
        }
        // Entries keep the order of the arguments; a folder's images come in path order.
        fs::path absolute = fs::absolute(input).lexically_normal();
        if (absolute.has_filename() == false && absolute.has_parent_path())
            absolute = absolute.parent_path();
        std::vector<tamsel::ImageListItem> found =
            tamsel::ScanPaths({absolute}, line.options.addRecursively, &g_cancelled, &scanPrinter);
        if (fs::is_directory(absolute)) tamsel::SortItemsByPath(found, true);
        itemArgument.insert(itemArgument.end(), found.size(), argument);
        items.insert(items.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    }

    size_t failed = 0, converted = 0;
    bool cancelled = g_cancelled.load();
    if (!cancelled && !items.empty()) {
        RunPrinter runPrinter(progress);
        tamsel::RunSummary summary =
            tamsel::RunBatch(items, line.options, request, destination, runPrinter);
        if (progress) std::fputs("\r\033[K", stderr);
        // Results come in list order, but a cancelled run has fewer: each finds its entry.
        std::map<std::string, std::deque<size_t>> argumentOf;
        for (size_t i = 0; i < items.size(); ++i)
            argumentOf[items[i].ImageURL.string()].push_back(itemArgument[i]);
        for (const tamsel::FileResult& r : summary.results) {
            bool ok = r.state == tamsel::FileResult::State::Converted;
            size_t argument = 0;
            if (auto it = argumentOf.find(r.source.string());
                it != argumentOf.end() && !it->second.empty()) {
                argument = it->second.front();
                it->second.pop_front();
            }
            reports.push_back({r.source.string(), r.output.string(), ok ? "converted" : "failed",
                               r.error, r.bytesBefore, r.bytesAfter, argument, r.qualityUsed});
        }
        failed = summary.failed;
        converted = summary.converted;
        cancelled = summary.cancelled;
    }

    if (items.empty() && !cancelled) std::fprintf(stderr, "tamsel-batch: no images to convert\n");
    if (cancelled) std::fprintf(stderr, "tamsel-batch: cancelled\n");
    if (progress) {
        std::fprintf(
            stderr, "%zu converted, %zu failed, %zu skipped\n", converted, failed,
            static_cast<size_t>(std::count_if(reports.begin(), reports.end(), [](const Report& r) {
                return r.status == "skipped";
            })));
    }

    if (line.json) {
        // One entry per file in the order of the paths given; a folder's own in path order.
        std::stable_sort(reports.begin(), reports.end(),
                         [](const Report& a, const Report& b) { return a.argument < b.argument; });
        nlohmann::json array = nlohmann::json::array();
        for (const Report& r : reports) array.push_back(ToJson(r));
        std::string text =
            array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(reportFd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }

    if (failed > 0 || missingInput || cancelled || items.empty()) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    tamsel::cli::ParseOutcome parsed = tamsel::cli::ParseCommandLine(arguments);
    if (!parsed.commandLine) {
        std::fprintf(stderr, "tamsel-batch: %s\nTry 'tamsel-batch --help' for more information.\n",
                     parsed.error.c_str());
        return 2;
    }
    const tamsel::cli::CommandLine& line = *parsed.commandLine;
    if (line.showHelp) {
        std::fputs(tamsel::cli::HelpText().c_str(), stdout);
        return 0;
    }
    if (line.showVersion) {
        std::printf("tamsel-batch %s\n", TAMSEL_VERSION);
        return 0;
    }
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    return Run(line);
}
