// The optimizer workers: the job, the scratch files, the tool runs and their argument lists.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/optimize/optimize.h"
#include "tamsel/util/status.h"
#include "tamsel/util/util.h"

namespace tamsel {

/// The optimization job: the file being optimized. Lives for one optimizer run.
class File {
  public:
    explicit File(std::filesystem::path filePath) : filePath_(std::move(filePath)) {}
    const std::filesystem::path& filePath() const { return filePath_; }
    /// Size in bytes of the file at path; 0 when it is missing, unreadable or empty.
    static uint64_t fileByteSize(const std::filesystem::path& path);

  private:
    std::filesystem::path filePath_;
};

/// How one child process ended.
struct ToolRun {
    int status = -1;        ///< exit code; -1 when not started, signalled or timed out
    pid_t pid = -1;         ///< the child's process id, when it started
    bool timedOut = false;  ///< killed after the time limit
};

/// LaunchTask with the details the workers need to clean up after a killed tool.
ToolRun RunTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                int timeoutSeconds);

/// The absolute path of an executable found in an absolute directory of $PATH (relative entries
/// and empty ones, which would mean the current folder, are skipped); empty when not found.
/// A name that contains "/" is taken as a path and made absolute.
std::filesystem::path FindExecutable(std::string_view name);

/// A scratch file that removes itself.
class ScratchFile {
  public:
    ScratchFile(UniqueFd fd, std::filesystem::path path)
        : fd_(std::move(fd)), path_(std::move(path)) {}
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&&) = delete;
    ~ScratchFile();
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    void Close() { fd_ = UniqueFd(); }

  private:
    UniqueFd fd_;
    std::filesystem::path path_;
};

/// The scratch file name "tamsel.<class>.<mix>.<counter>.temp" (lower-case hex).
std::string TempFileName(std::string_view className, uint32_t mix, uint32_t counter);

/// What one worker did with its job.
struct AgentOutcome {
    bool started = false;      ///< the tool was started
    int status = -1;           ///< the tool's exit status
    bool replaced = false;     ///< the tool's result now is the job's content
    uint64_t resultBytes = 0;  ///< size of the tool's result (0: none)
    std::string note;          ///< why a result was not used
};

/// Base of one optimizer worker.
class Agent {
  public:
    explicit Agent(const File& file) : file_(file) {}
    virtual ~Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    /// Does the whole optimization synchronously on the calling thread.
    virtual AgentOutcome run() = 0;

  protected:
    const File& file_;  ///< not owned: the job outlives its worker
};

/// A worker that runs one optimizer tool over its job through a scratch file.
class CommandAgent : public Agent {
  public:
    CommandAgent(const File& file, std::filesystem::path executable, int timeoutSeconds)
        : Agent(file), executable_(std::move(executable)), timeoutSeconds_(timeoutSeconds) {}
    /// The worker's class name; part of its scratch file names.
    virtual const char* className() const = 0;
    /// Creates a fresh scratch file exclusively (mode 0600) in the temporary folder. The counter
    /// is process-wide (seeded with pid << 12) and safe to share between threads; a name that is
    /// taken makes it move on to the next value.
    Result<ScratchFile> tempPath();
    /// Runs the worker's tool with the arguments (the first is the name the tool sees).
    ToolRun launchTask(const std::vector<std::string>& arguments) const;

  protected:
    std::filesystem::path executable_;
    int timeoutSeconds_;
};

/// The jpegoptim arguments: "JpegOptim", ["--strip-all", "--keep-icc"], "-q", "--", scratch.
/// The colour profile is kept even when metadata is stripped: it is part of the colours.
std::vector<std::string> JpegOptimArguments(bool strip, const std::filesystem::path& scratch);

/// The pngcrush arguments: "PngCrush", "-try10", "-q", "-reduce", input, output. pngcrush does not
/// know "--"; paths are absolute so that no file name can pass for an option.
std::vector<std::string> PngCrushArguments(const std::filesystem::path& input,
                                           const std::filesystem::path& output);

/// Runs jpegoptim over a copy of the job and puts a smaller result that decodes to the same size
/// in its place.
class JPEGOptimAgent : public CommandAgent {
  public:
    /// quality 100 means no quality limit (lossless); the batch always passes 100.
    JPEGOptimAgent(const File& file, int quality, bool strip, const OptimizerTools& tools);
    const char* className() const override { return "JPEGOptimAgent"; }
    AgentOutcome run() override;
    bool strip() const { return strip_; }
    int maxquality() const { return maxquality_; }

  private:
    int maxquality_;
    bool strip_;
};

/// Runs pngcrush from the job into a scratch file and puts a smaller result (over 70 bytes, a
/// complete PNG with the same pixels) in the job's place.
class VexPngCrushAgent : public CommandAgent {
  public:
    /// The quality is accepted and not used.
    VexPngCrushAgent(const File& file, int quality, const OptimizerTools& tools);
    const char* className() const override { return "VexPngCrushAgent"; }
    AgentOutcome run() override;
};

/// The two kinds of file the optimizers rewrite.
enum class OptimizedKind { Jpeg, Png };

/// Whether an optimizer's result is the picture it replaces: both decode completely through
/// their format's own loader to the same size (and components), and for PNG to the same pixels
/// whatever form the result took (palette, grey, no opaque alpha, 8 instead of 16 bits). The
/// reason when it is not.
Status VerifySamePicture(const std::filesystem::path& original, const std::filesystem::path& result,
                         OptimizedKind kind);

/// Replaces target's content with source's through an AtomicFile beside target, keeping
/// target's permission bits; on failure target is left as it was.
Status ReplaceFileContent(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tamsel
