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
#include <deque>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "arguments.h"
#include "tamsel/batch/journal.h"
#include "tamsel/batch/plan.h"
#include "tamsel/batch/run.h"
#include "tamsel/engine/engine.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/util/units.h"
#include "tamsel/util/util.h"
#include "tamsel/util/worker.h"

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
    std::string note;
    size_t argument = 0;  ///< the command-line path it came from
    int32_t quality = 0;  ///< chosen by the size limit; 0 when none
};

std::string Hex(uint8_t byte, char lead) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {lead, kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

// A line for the terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8 are
// written as \xNN, so that a name cannot end the line or steer the terminal.
std::string TerminalText(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t length = tamsel::Utf8CharacterLength(text, i);
        const auto b0 = static_cast<uint8_t>(text[i]);
        const bool c1 = length == 2 && b0 == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
        if (length == 0 || b0 < 0x20 || b0 == 0x7F) {
            out += '\\';
            out += Hex(b0, 'x');
            ++i;
        } else if (c1) {
            out += '\\';
            out += Hex(static_cast<uint8_t>(text[i + 1]), 'x');
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// One line on stderr, prefixed with the program's name.
void Say(const std::string& text) {
    const std::string line = "tamsel-batch: " + TerminalText(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

nlohmann::json ToJson(const Report& r) {
    // The names as text for display (bytes that are not UTF-8 shown as U+FFFD), and beside them
    // in a form that gives back their exact bytes.
    return nlohmann::json{{"source", r.source},
                          {"source_escaped", tamsel::EscapeName(r.source)},
                          {"output", r.output},
                          {"output_escaped", tamsel::EscapeName(r.output)},
                          {"status", r.status},
                          {"error", r.error},
                          {"warning", r.warning},
                          {"bytes_before", r.bytesBefore},
                          {"bytes_after", r.bytesAfter},
                          {"note", r.note},
                          {"quality", r.quality ? nlohmann::json(r.quality) : nlohmann::json()}};
}

// Scan results and problems, printed as they come.
class ScanPrinter : public tamsel::ScanObserver {
  public:
    explicit ScanPrinter(std::vector<Report>& reports) : reports_(reports) {}
    void OnSkipped(const std::filesystem::path& path, const std::string& reason) override {
        Say("skipped " + path.string() + ": " + reason);
        reports_.push_back({path.string(), "", "skipped", reason, "", 0, 0, "", argument});
    }
    // A file or folder that could not be read is a failure of the run, not a skip.
    void OnUnreadable(const std::filesystem::path& path, const std::string& reason) override {
        Say("failed " + path.string() + ": " + reason);
        reports_.push_back({path.string(), "", "failed", reason, "", 0, 0, "", argument});
        ++failures_;
    }
    size_t failures() const { return failures_; }
    size_t argument = 0;  ///< the path being scanned

  private:
    std::vector<Report>& reports_;
    size_t failures_ = 0;
};

class RunPrinter : public tamsel::RunObserver {
  public:
    explicit RunPrinter(bool progress) : progress_(progress) {}
    void OnEntryStarted(size_t index, size_t total, const std::filesystem::path& source) override {
        if (progress_)
            std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", index + 1, total,
                         TerminalText(source.filename().string()).c_str());
    }
    void OnEntryFinished(size_t, const tamsel::FileResult& result) override {
        if (result.state == tamsel::FileResult::State::Converted && progress_) {
            // On a terminal every file says what it weighed and weighs now.
            std::fprintf(stderr, "\r\033[K%s: %s\n",
                         TerminalText(result.output.filename().string()).c_str(),
                         tamsel::ByteChangeText(result.bytesBefore, result.bytesAfter).c_str());
        }
        if (result.state == tamsel::FileResult::State::Failed) {
            if (progress_) std::fputs("\r\033[K", stderr);
            Say("failed " + result.source.string() + ": " + result.error);
        } else if (!result.optimization.warning.empty() || !result.note.empty()) {
            if (progress_) std::fputs("\r\033[K", stderr);
            if (!result.note.empty()) Say("note " + result.source.string() + ": " + result.note);
            if (!result.optimization.warning.empty())
                Say("warning: " + result.output.string() + ": " + result.optimization.warning);
        }
    }
    bool IsCancelled() override { return g_cancelled.load(); }
    bool IsStopRequested() override { return g_signal.load() != 0; }

  private:
    bool progress_;
};

// The plan, one line per entry on the terminal ("create  a.jpg -> out/a.png"), or as the JSON
// document on reportFd.
void PrintPlan(const tamsel::RunPlan& plan, const std::optional<std::vector<size_t>>& selected,
               int reportFd) {
    tamsel::RunPlan shown = plan;
    if (selected) {
        shown.entries.clear();
        for (size_t i : *selected) shown.entries.push_back(plan.entries[i]);
    }
    if (reportFd >= 0) {
        const std::string text = tamsel::PlanToJson(shown);
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(reportFd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return;
    }
    for (const tamsel::PlanEntry& e : shown.entries) {
        std::string text = tamsel::PlanActionName(e.action);
        text.resize(8, ' ');
        text += e.source.string();
        if (e.action == tamsel::PlanAction::Fail) {
            text += ": " + e.reason;
        } else {
            text += " -> " + e.Output().string();
            if (!e.reason.empty()) text += " (" + e.reason + ")";
        }
        std::fputs((TerminalText(text) + "\n").c_str(), stdout);
    }
    const tamsel::PlanCounts c = shown.Counts();
    std::fprintf(stderr,
                 "tamsel-batch: %zu to create, %zu to replace, %zu renamed, %zu to skip, %zu "
                 "failing; nothing written\n",
                 c.create, c.replace, c.renamed, c.skip, c.fail);
}

// --list-runs: the journals, newest first, one line each (or a JSON array).
int ListRuns(const tamsel::cli::CommandLine& line) {
    const std::vector<tamsel::RunRecord> runs = tamsel::ListRunJournals(tamsel::RunJournalFolder());
    if (line.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const tamsel::RunRecord& r : runs)
            array.push_back({{"id", r.id},
                             {"started", r.started},
                             {"destination", r.destination.string()},
                             {"state", r.damaged ? "damaged" : r.state},
                             {"created", r.created},
                             {"replaced", r.replaced}});
        std::fputs(
            (array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(),
            stdout);
        return 0;
    }
    for (const tamsel::RunRecord& r : runs) {
        const std::string text =
            r.damaged ? r.id + "  damaged journal"
                      : r.id + "  " + r.state + "  " + std::to_string(r.created) + " created, " +
                            std::to_string(r.replaced) + " replaced  " + r.destination.string();
        std::fputs((TerminalText(text) + "\n").c_str(), stdout);
    }
    if (runs.empty()) std::fputs("tamsel-batch: no runs to undo\n", stderr);
    return 0;
}

// --undo [RUN]
int Undo(const tamsel::cli::CommandLine& line) {
    tamsel::Result<tamsel::UndoReport> undone =
        tamsel::UndoRun(tamsel::RunJournalFolder(), line.undoRun);
    if (!undone) {
        Say(undone.message());
        return 1;
    }
    for (const std::string& kept : undone->keptChanged) Say(kept);
    for (const std::string& problem : undone->problems) Say(problem);
    // A run with something left to do is not marked undone: undo can be run again.
    std::fprintf(stderr, "tamsel-batch: run %s %s: %zu outputs removed, %zu files put back",
                 TerminalText(undone->id).c_str(),
                 undone->problems.empty() ? "undone" : "partly undone", undone->removed,
                 undone->restored);
    if (!undone->keptChanged.empty())
        std::fprintf(stderr, ", %zu left alone", undone->keptChanged.size());
    if (!undone->problems.empty())
        std::fprintf(stderr, ", %zu left to undo (run --undo again)", undone->problems.size());
    std::fputc('\n', stderr);
    return undone->problems.empty() ? 0 : 1;
}

int Run(const tamsel::cli::CommandLine& line) {
    if (line.listRuns) return ListRuns(line);
    if (line.undo) return Undo(line);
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
        // Without its own descriptor the report would go nowhere while the run says it worked.
        if (reportFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            Say(std::string("cannot keep standard output for the report: ") + std::strerror(errno));
            return 2;
        }
    }

    // Worker processes read and convert the images and start the image library themselves: the
    // run needs only its private temporary folder, where theirs go.
    if (line.options.isolateConversions && tamsel::CanHostWorkers()) {
        (void)tamsel::UsePrivateTemporaryDirectory();
    } else if (tamsel::Status s = tamsel::InitializeEngine("tamsel-batch"); !s) {
        Say(s.message());
        return 1;
    }

    // A plan file brings its options, destination and names; the command line may only choose
    // the shard, the number of jobs and to skip what is done.
    tamsel::BatchOptions options = line.options;
    std::optional<tamsel::RunPlan> plan;
    std::optional<std::vector<size_t>> selected;
    if (!line.fromPlan.empty()) {
        tamsel::Result<tamsel::RunPlan> read = tamsel::ReadPlanFile(line.fromPlan);
        if (!read) {
            Say(read.message());
            return 2;
        }
        plan = std::move(*read);
        options = plan->options;
        if (line.given.count(tamsel::OptionId::Jobs)) options.jobs = line.options.jobs;
        if (line.given.count(tamsel::OptionId::InProcess))
            options.isolateConversions = line.options.isolateConversions;
        plan->options = options;
        if (!line.shard.empty()) {
            tamsel::Result<tamsel::Shard> shard = tamsel::ParseShard(line.shard);
            if (!shard) {
                Say(shard.message());
                return 2;
            }
            selected = tamsel::ShardEntries(*plan, *shard);
        }
        if (line.given.count(tamsel::OptionId::Existing)) {
            std::vector<size_t> all(plan->entries.size());
            for (size_t i = 0; i < all.size(); ++i) all[i] = i;
            tamsel::SkipFinishedEntries(*plan, selected ? *selected : all);
        }
    }

    tamsel::RequestCheck check = tamsel::IsConversionOptionsValid(options);
    if (!check.ok()) {
        Say(check.problem->message);
        return 2;
    }
    tamsel::ImageConversion request = check.checked->request;

    // The destination: an existing folder we can write into, created when missing (a dry run
    // creates nothing and plans a missing folder as empty).
    std::error_code ec;
    const fs::path wanted = plan ? plan->destination : line.destination;
    if (!line.dryRun) fs::create_directories(wanted, ec);
    fs::path destination = fs::absolute(wanted, ec);
    const bool folder = !ec && fs::is_directory(wanted, ec);
    const bool missingForDryRun = line.dryRun && !fs::exists(wanted, ec);
    if (!missingForDryRun && (!folder || access(wanted.c_str(), W_OK | X_OK) != 0)) {
        const std::string why = ec        ? ec.message()
                                : !folder ? std::string("not a folder")
                                          : std::string(std::strerror(errno));
        Say("cannot write into the destination folder " + wanted.string() + ": " + why);
        return 2;
    }
    destination = destination.lexically_normal();

    std::vector<Report> reports;
    ScanPrinter scanPrinter(reports);
    std::vector<tamsel::ImageListItem> items;
    std::vector<size_t> itemArgument;  // the command-line path each entry came from
    bool missingInput = false;
    // Headers are read by as many workers at once as the run converts files.
    tamsel::SetProbeReaders(static_cast<int>(tamsel::ResolveJobCount(options.jobs)));
    tamsel::PathScanner scanner(line.options.addRecursively, &g_cancelled, &scanPrinter,
                                {destination});
    for (size_t argument = 0; argument < line.inputs.size(); ++argument) {
        const fs::path& input = line.inputs[argument];
        scanPrinter.argument = argument;
        struct stat st {};
        fs::path absolute = fs::absolute(input, ec);
        if (lstat(input.c_str(), &st) != 0 || ec) {
            const std::string why = ec                ? ec.message()
                                    : errno == ENOENT ? std::string("no such file or folder")
                                                      : std::string(std::strerror(errno));
            Say(input.string() + ": " + why);
            reports.push_back({input.string(), "", "failed", why, "", 0, 0, "", argument});
            missingInput = true;
            continue;
        }
        // Entries keep the order of the arguments; a folder's images come in path order. The
        // destination's tree holds earlier outputs and is not scanned.
        absolute = absolute.lexically_normal();
        if (absolute.has_filename() == false && absolute.has_parent_path())
            absolute = absolute.parent_path();
        std::vector<tamsel::ImageListItem> found = scanner.Scan(absolute);
        if (fs::is_directory(absolute, ec)) tamsel::SortItemsByPath(found, true);
        itemArgument.insert(itemArgument.end(), found.size(), argument);
        items.insert(items.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    }
    if (!plan) plan = tamsel::MakeRunPlan(items, options, request, destination);
    const size_t planned = selected ? selected->size() : plan->entries.size();

    if (!line.planFile.empty()) {
        if (tamsel::Status s = tamsel::WritePlanFile(*plan, line.planFile); !s) {
            Say("cannot write the plan: " + s.message());
            return 2;
        }
    }
    if (line.dryRun) {
        PrintPlan(*plan, selected, line.json ? reportFd : -1);
        return 0;
    }

    size_t failed = 0, converted = 0, skipped = 0;
    bool cancelled = g_cancelled.load();
    if (!cancelled && planned > 0) {
        RunPrinter runPrinter(progress);
        std::optional<tamsel::RunJournal> journal;
        if (tamsel::Result<tamsel::RunJournal> opened =
                tamsel::RunJournal::Begin(tamsel::RunJournalFolder(), *plan);
            opened) {
            journal.emplace(std::move(*opened));
        } else {
            Say("no undo for this run: " + opened.message());
        }
        tamsel::RunSummary summary = tamsel::RunPlannedBatch(*plan, selected, request, runPrinter,
                                                             {}, journal ? &*journal : nullptr);
        if (journal) journal->End(summary.cancelled);
        if (progress) std::fputs("\r\033[K", stderr);
        // Results come in list order, but a cancelled run has fewer: each finds its entry.
        std::map<std::string, std::deque<size_t>> argumentOf;
        for (size_t i = 0; i < items.size(); ++i)
            argumentOf[items[i].ImageURL.string()].push_back(itemArgument[i]);
        for (const tamsel::FileResult& r : summary.results) {
            const char* status = r.state == tamsel::FileResult::State::Converted ? "converted"
                                 : r.state == tamsel::FileResult::State::Skipped ? "skipped"
                                                                                 : "failed";
            size_t argument = 0;
            if (auto it = argumentOf.find(r.source.string());
                it != argumentOf.end() && !it->second.empty()) {
                argument = it->second.front();
                it->second.pop_front();
            }
            reports.push_back({r.source.string(), r.output.string(), status, r.error,
                               r.optimization.warning, r.bytesBefore, r.bytesAfter, r.note,
                               argument, r.qualityUsed});
        }
        failed = summary.failed;
        converted = summary.converted;
        skipped = summary.skipped;
        cancelled = summary.cancelled;
    }
    (void)skipped;

    if (planned == 0 && !cancelled) std::fprintf(stderr, "tamsel-batch: no images to convert\n");
    if (cancelled) std::fprintf(stderr, "tamsel-batch: cancelled\n");
    const auto count = [&](auto predicate) {
        return static_cast<size_t>(std::count_if(reports.begin(), reports.end(), predicate));
    };
    const size_t warned = count([](const Report& r) { return !r.warning.empty(); });
    if (progress || warned > 0) {
        std::fprintf(stderr, "%zu converted, %zu failed, %zu skipped", converted,
                     failed + scanPrinter.failures(),
                     count([](const Report& r) { return r.status == "skipped"; }));
        if (warned > 0) std::fprintf(stderr, ", %zu with warnings", warned);
        uint64_t before = 0, after = 0;
        for (const Report& r : reports) {
            if (r.status != "converted") continue;
            before += r.bytesBefore;
            after += r.bytesAfter;
        }
        if (converted > 0)
            std::fprintf(stderr, "; %s", tamsel::ByteChangeText(before, after).c_str());
        std::fputc('\n', stderr);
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

    if (const int signal = g_signal.load(); signal != 0) return 128 + signal;
    if (failed > 0 || scanPrinter.failures() > 0 || missingInput || cancelled || planned == 0)
        return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> worker = tamsel::RunAsWorkerIfAsked(argc, argv)) return *worker;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    tamsel::cli::ParseOutcome parsed = tamsel::cli::ParseCommandLine(arguments);
    if (!parsed.commandLine) {
        std::fprintf(stderr, "tamsel-batch: %s\nTry 'tamsel-batch --help' for more information.\n",
                     TerminalText(parsed.error).c_str());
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
    // The workers' fork server loads the image library while the paths are scanned.
    tamsel::PrepareWorkers();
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
