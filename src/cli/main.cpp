// tamsel-batch: converts files and folders from the command line with the same core as the window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "arguments.h"
#include "tamsel/engine.h"
#include "tamsel/imagelist.h"
#include "tamsel/run.h"
#include "tamsel/worker.h"

#ifndef TAMSEL_VERSION
#define TAMSEL_VERSION "unknown"
#endif

namespace {

std::atomic<bool> g_cancelled{false};
std::atomic<int> g_signal{0};

// SIGINT and SIGTERM end the run at once: the run stops its workers and the report of the files
// finished so far is still written. A signal while nothing can stop (a second one) ends the
// program there and then.
void OnInterrupt(int signal) {
    if (g_signal.exchange(signal) != 0) std::_Exit(128 + signal);
    g_cancelled.store(true);
}

struct Report {
    std::string source, output, status, error, warning;
    uint64_t bytesBefore = 0, bytesAfter = 0;
};

nlohmann::json ToJson(const Report& r) {
    return nlohmann::json{{"source", r.source},         {"output", r.output},
                          {"status", r.status},         {"error", r.error},
                          {"warning", r.warning},       {"bytes_before", r.bytesBefore},
                          {"bytes_after", r.bytesAfter}};
}

// Scan results and problems, printed as they come.
class ScanPrinter : public tamsel::ScanObserver {
  public:
    explicit ScanPrinter(std::vector<Report>& reports) : reports_(reports) {}
    void OnSkipped(const std::filesystem::path& path, const std::string& reason) override {
        std::fprintf(stderr, "tamsel-batch: skipped %s: %s\n", path.c_str(), reason.c_str());
        reports_.push_back({path.string(), "", "skipped", reason, "", 0, 0});
    }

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
        } else if (!result.optimization.warning.empty()) {
            if (progress_) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "tamsel-batch: warning: %s: %s\n", result.output.c_str(),
                         result.optimization.warning.c_str());
        }
    }
    bool IsCancelled() override { return g_cancelled.load(); }
    bool IsStopRequested() override { return g_signal.load() != 0; }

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
        // Close-on-exec: no worker or optimizer may hold the report's pipe open.
        reportFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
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
    fs::path destination = fs::absolute(line.destination, ec);
    const bool folder = !ec && fs::is_directory(line.destination, ec);
    if (!folder || access(line.destination.c_str(), W_OK | X_OK) != 0) {
        const std::string why = ec        ? ec.message()
                                : !folder ? std::string("not a folder")
                                          : std::string(std::strerror(errno));
        std::fprintf(stderr, "tamsel-batch: cannot write into the destination folder %s: %s\n",
                     line.destination.c_str(), why.c_str());
        return 2;
    }
    destination = destination.lexically_normal();

    std::vector<Report> reports;
    ScanPrinter scanPrinter(reports);
    std::vector<tamsel::ImageListItem> items;
    bool missingInput = false;
    for (const fs::path& input : line.inputs) {
        struct stat st {};
        fs::path absolute = fs::absolute(input, ec);
        if (lstat(input.c_str(), &st) != 0 || ec) {
            const std::string why = ec                ? ec.message()
                                    : errno == ENOENT ? std::string("no such file or folder")
                                                      : std::string(std::strerror(errno));
            std::fprintf(stderr, "tamsel-batch: %s: %s\n", input.c_str(), why.c_str());
            reports.push_back({input.string(), "", "failed", why, "", 0, 0});
            missingInput = true;
            continue;
        }
        // Entries keep the order of the arguments; a folder's images come in path order. The
        // destination's tree holds earlier outputs and is not scanned.
        absolute = absolute.lexically_normal();
        if (absolute.has_filename() == false && absolute.has_parent_path())
            absolute = absolute.parent_path();
        std::vector<tamsel::ImageListItem> found = tamsel::ScanPaths(
            {absolute}, line.options.addRecursively, &g_cancelled, &scanPrinter, {destination});
        if (fs::is_directory(absolute, ec)) tamsel::SortItemsByPath(found, true);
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
        for (const tamsel::FileResult& r : summary.results) {
            bool ok = r.state == tamsel::FileResult::State::Converted;
            reports.push_back({r.source.string(), r.output.string(), ok ? "converted" : "failed",
                               r.error, r.optimization.warning, r.bytesBefore, r.bytesAfter});
        }
        failed = summary.failed;
        converted = summary.converted;
        cancelled = summary.cancelled;
    }

    if (items.empty() && !cancelled) std::fprintf(stderr, "tamsel-batch: no images to convert\n");
    if (cancelled) std::fprintf(stderr, "tamsel-batch: cancelled\n");
    const auto count = [&](auto predicate) {
        return static_cast<size_t>(std::count_if(reports.begin(), reports.end(), predicate));
    };
    const size_t warned = count([](const Report& r) { return !r.warning.empty(); });
    if (progress || warned > 0) {
        std::fprintf(stderr, "%zu converted, %zu failed, %zu skipped", converted, failed,
                     count([](const Report& r) { return r.status == "skipped"; }));
        if (warned > 0) std::fprintf(stderr, ", %zu with warnings", warned);
        std::fputc('\n', stderr);
    }

    if (line.json) {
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

    if (const int signal = g_signal.load(); signal != 0) return 128 + signal;
    if (failed > 0 || missingInput || cancelled || items.empty()) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> worker = tamsel::RunAsWorkerIfAsked(argc, argv)) return *worker;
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
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Errors travel as values; whatever a library still throws ends the program with a message,
    // never with an abort.
    try {
        return Run(line);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamsel-batch: %s\n", e.what());
        return 2;
    }
}
