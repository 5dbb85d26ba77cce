// The optimizer workers: scratch files, jpegoptim and pngcrush runs, and putting results in place.
#include "optimize/agents.h"
#include "optimize/pngchunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tamsel {
namespace {

// The tool keeps its input when it cannot make it smaller; one that writes less than this has
// produced no usable PNG (a signature and the three required chunks alone take 57 bytes).
constexpr uint64_t kSmallestUsablePng = 70;

// The error number comes in as an argument, so callers hand over errno before the string work here
// can change it.
std::string ErrorText(const std::filesystem::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

// One read that is repeated when a signal interrupts it. The count may be smaller than asked, 0
// means end of file, and -1 leaves errno for the caller.
ssize_t ReadSome(int fd, void* buffer, size_t size) {
    ssize_t n;
    do {
        n = read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Reads at a given offset without moving the descriptor's own position, looping because pread may
// return fewer bytes than asked. End of file before size bytes counts as failure; a size of 0
// succeeds without reading.
bool PreadExactly(int fd, void* buffer, size_t size, off_t offset) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Copies from the current position of both descriptors until the source ends; it neither rewinds
// nor truncates, so the destination should be fresh. An error names the path of the side that
// failed.
Status CopyDescriptor(int from, int to, const std::filesystem::path& fromPath,
                      const std::filesystem::path& toPath) {
    std::array<char, 1 << 16> buffer;
    for (;;) {
        ssize_t n = ReadSome(from, buffer.data(), buffer.size());
        if (n < 0) return Status::Error(ErrorText(fromPath, errno));
        if (n == 0) return Status::Ok();
        const char* data = buffer.data();
        size_t left = static_cast<size_t>(n);
        // A write may take only part of the block: if 4096 of 65536 bytes go out, the loop goes on
        // with the remaining 61440.
        while (left > 0) {
            ssize_t written = write(to, data, left);
            if (written < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so EIO stands in for it; treating it as an error
            // also keeps the loop from spinning forever.
            if (written <= 0) return Status::Error(ErrorText(toPath, written < 0 ? errno : EIO));
            data += written;
            left -= static_cast<size_t>(written);
        }
    }
}

// Cheap checks that a tool's result is a whole file of the right kind: the signature at the start
// and the closing marker at the end (a tool that ran out of disk space leaves neither).
bool LooksComplete(const std::filesystem::path& path, std::string_view head,
                   std::string_view tail) {
    // Type and size are taken from the opened descriptor, so they describe the same file the bytes
    // are read from. O_NOFOLLOW makes a symbolic link at this path fail.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Keeps the tail's offset from going negative and the two markers from overlapping: a JPEG
    // needs at least 3 + 2 = 5 bytes, a PNG 8 + 12 = 20.
    if (static_cast<size_t>(info.st_size) < head.size() + tail.size()) return false;
    std::string start(head.size(), '\0'), end(tail.size(), '\0');
    return PreadExactly(fd.get(), start.data(), start.size(), 0) &&
           PreadExactly(fd.get(), end.data(), end.size(),
                        info.st_size - static_cast<off_t>(tail.size())) &&
           start == head && end == tail;
}

constexpr std::string_view kJpegHead("\xFF\xD8\xFF", 3);
constexpr std::string_view kJpegTail("\xFF\xD9", 2);
constexpr std::string_view kPngHead("\x89PNG\r\n\x1A\n", 8);
// The explicit length matters: without it the view would end at the first zero byte and be empty,
// and an empty tail matches every file.
constexpr std::string_view kPngTail("\0\0\0\0IEND\xAE\x42\x60\x82", 12);

// Normalizing works on the text alone, so "/a/../b" becomes "/b" without looking at the disk or
// resolving links. If no absolute path can be formed, the path is used as given.
std::string Absolute(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal().string();
}

// Zero means not seeded yet. The static is created on first use, which the language makes safe
// between threads.
std::atomic<uint32_t>& TempCounter() {
    static std::atomic<uint32_t> counter{0};
    return counter;
}

// Several threads may see 0 at once, but only one exchange succeeds; the others find the counter
// seeded and ignore their failure. The addition then gives each caller its own value, the first
// getting the seed itself. Process 1234 starts at 1234 * 4096 = 0x4d2000, and its next value is
// 0x4d2001.
uint32_t NextTempCounter() {
    auto& counter = TempCounter();
    uint32_t current = counter.load();
    if (current == 0) {
        const uint32_t seed = static_cast<uint32_t>(getpid()) << 12;
        counter.compare_exchange_strong(current, seed);
    }
    return counter.fetch_add(1);
}

// jpegoptim writes its result beside the file as "jpegoptim-<uid>-<pid>.XXXXXX.tmp" and renames
// it over the file; a tool killed on its time limit leaves that file behind.
void RemoveJpegOptimLeftovers(const std::filesystem::path& folder, pid_t pid) {
    // The process id limits the removal to the stopped run's own file, so parallel runs keep
    // theirs. The closing dot matters too: without it, process 12 would also match the files of
    // process 123.
    const std::string prefix =
        "jpegoptim-" + std::to_string(getuid()) + "-" + std::to_string(pid) + ".";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".tmp"))
            std::filesystem::remove(entry.path(), error);
    }
}

// A configured path wins over the default name. An empty result means the tool was not found,
// which run() checks before doing anything else.
std::filesystem::path ToolPath(const std::filesystem::path& configured, std::string_view name) {
    return FindExecutable(configured.empty() ? name : std::string_view(configured.native()));
}

}  // namespace

// Follows symbolic links. Directories and other non-regular files also give 0, so callers can
// treat 0 as "nothing usable here".
uint64_t File::fileByteSize(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<uint64_t>(info.st_size);
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {
    // A moved-from path has unspecified content. Clearing it marks the old object as owning
    // nothing; otherwise its destructor could delete the file the new object now holds.
    other.path_.clear();
}

// Removal goes by name, so it also catches a file that a tool has renamed over the original
// scratch. An empty path means the file was handed to another object.
ScratchFile::~ScratchFile() {
    fd_ = UniqueFd();
    if (!path_.empty()) unlink(path_.c_str());
}

std::string TempFileName(std::string_view className, uint32_t mix, uint32_t counter) {
    // The longest text, ".ffffffff.ffffffff.temp", takes 23 characters and a terminator, so it
    // fits.
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, ".%x.%x.temp", mix, counter);
    return "tamsel." + std::string(className) + numbers;
}

Result<ScratchFile> CommandAgent::tempPath() {
    // The two addresses only help to keep the names of different workers apart; uniqueness rests
    // on the counter and on the exclusive creation below.
    const auto mix = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&file_) ^
                                           reinterpret_cast<uintptr_t>(this));
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(TemporaryDirectory(), error);
    if (error) return Result<ScratchFile>::Error("no temporary folder: " + error.message());
    // Starting with EEXIST lets the loop begin. Only a taken name leads to another attempt, at
    // most 100 in all; an error such as a full disk or a missing permission ends it at once and is
    // the one reported.
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 100 && lastError == EEXIST; ++attempt) {
        std::filesystem::path path = folder / TempFileName(className(), mix, NextTempCounter());
        // O_EXCL makes creation fail if the name exists, even as a symbolic link, so no existing
        // file is opened. O_CLOEXEC keeps the descriptor from being inherited by the tools.
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return ScratchFile(UniqueFd(fd), std::move(path));
        lastError = errno;
    }
    return Result<ScratchFile>::Error("cannot create a scratch file in " + folder.string() + ": " +
                                      std::strerror(lastError));
}

ToolRun CommandAgent::launchTask(const std::vector<std::string>& arguments) const {
    return RunTool(executable_, arguments, timeoutSeconds_);
}

std::vector<std::string> JpegOptimArguments(bool strip, const std::filesystem::path& scratch) {
    std::vector<std::string> arguments{"JpegOptim"};
    if (strip) {
        arguments.push_back("--strip-all");
        arguments.push_back("--keep-icc");
    }
    arguments.push_back("-q");
    arguments.push_back("--");
    arguments.push_back(Absolute(scratch));
    return arguments;
}

std::vector<std::string> PngCrushArguments(const std::filesystem::path& input,
                                           const std::filesystem::path& output) {
    // With -reduce the result may have another colour type or bit depth than the input, so it has
    // to be compared by its pixels, not by its form.
    return {"PngCrush", "-try10", "-q", "-reduce", Absolute(input), Absolute(output)};
}

Status ReplaceFileContent(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
    // The permissions must be read before the commit, since afterwards the path leads to the new
    // file. This also makes a missing target an error instead of creating it.
    struct stat targetInfo {};
    if (stat(target.c_str(), &targetInfo) != 0) return Status::Error(ErrorText(target, errno));
    UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return Status::Error(ErrorText(source, errno));
    Result<AtomicFile> out = AtomicFile::Create(target);
    if (!out) return out.status();
    if (Status status = CopyDescriptor(in.get(), out->fd(), source, out->temporaryPath()); !status)
        return status;
    if (Status status = out->Commit(); !status) return status;
    // The new content keeps the permissions the file had.
    const mode_t mode = targetInfo.st_mode & 07777;
    struct stat now {};
    // A failing chmod is not reported: the new content is already in place by then, so the
    // replacement still counts as done.
    if (stat(target.c_str(), &now) == 0 && (now.st_mode & 07777) != mode)
        chmod(target.c_str(), mode);
    return Status::Ok();
}

JPEGOptimAgent::JPEGOptimAgent(const File& file, int quality, bool strip,
                               const OptimizerTools& tools)
    : CommandAgent(file, ToolPath(tools.jpegoptim, "jpegoptim"), tools.timeoutSeconds),
      maxquality_(quality),
      strip_(strip) {}

// Works on a copy, so the job stays untouched until the last step of the chain below. Each way out
// before that leaves a note and replaced false, and the scratch file removes itself on return.
AgentOutcome JPEGOptimAgent::run() {
    AgentOutcome outcome;
    if (executable_.empty()) {
        outcome.note = "jpegoptim is not installed";
        return outcome;
    }
    const std::filesystem::path& job = file_.filePath();
    const uint64_t before = File::fileByteSize(job);
    UniqueFd input(open(job.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input || before == 0) {
        outcome.note =
            "nothing to optimize: " + (input ? job.string() + " is empty" : ErrorText(job, errno));
        return outcome;
    }
    Result<ScratchFile> scratch = tempPath();
    if (!scratch) {
        outcome.note = scratch.message();
        return outcome;
    }
    if (Status copied = CopyDescriptor(input.get(), scratch->fd(), job, scratch->path()); !copied) {
        outcome.note = copied.message();
        return outcome;
    }
    // Later steps go by path, because the tool may put a new file under this name and an open
    // descriptor would still refer to the old one. The path stays set, so the file is still
    // removed at the end.
    scratch->Close();

    // jpegoptim rewrites the scratch in place (through a file of its own beside it).
    const ToolRun run = launchTask(JpegOptimArguments(strip_, scratch->path()));
    if (run.timedOut) RemoveJpegOptimLeftovers(scratch->path().parent_path(), run.pid);
    outcome.started = run.pid > 0;
    outcome.status = run.status;
    // If the tool left its input as it was, this is the size of the copy, which equals before and
    // ends as "no gain" below.
    outcome.resultBytes = File::fileByteSize(scratch->path());
    // The checks run from cheap to costly, and each condition is evaluated only when the ones
    // before it passed. A timed-out run has status -1, so it lands here and gets its own note.
    if (run.status != 0) {
        outcome.note = run.timedOut
                           ? "jpegoptim took too long and was stopped"
                           : "jpegoptim failed (status " + std::to_string(run.status) + ")";
    } else if (outcome.resultBytes == 0) {
        outcome.note = "jpegoptim left no result";
    } else if (outcome.resultBytes >= before) {
        // An equal size is no gain either: a file of 48000 bytes is replaced only by one of 47999
        // or fewer.
        outcome.note = "no gain";
    } else if (!LooksComplete(scratch->path(), kJpegHead, kJpegTail)) {
        outcome.note = "jpegoptim's result is not a complete JPEG";
    } else if (Status same = VerifySamePicture(job, scratch->path(), OptimizedKind::Jpeg); !same) {
        outcome.note = "jpegoptim's result is not the same picture: " + same.message();
    } else if (Status replaced = ReplaceFileContent(scratch->path(), job); !replaced) {
        outcome.note = "cannot put the result in place: " + replaced.message();
    } else {
        outcome.replaced = true;
    }
    return outcome;
}

VexPngCrushAgent::VexPngCrushAgent(const File& file, int /*quality*/, const OptimizerTools& tools)
    : CommandAgent(file, ToolPath(tools.pngcrush, "pngcrush"), tools.timeoutSeconds) {}

// Unlike the JPEG worker, this one makes no copy, since the tool reads the job and writes
// elsewhere. The size comparison comes late, after the Exif step, which can change the result's
// size.
AgentOutcome VexPngCrushAgent::run() {
    AgentOutcome outcome;
    if (executable_.empty()) {
        outcome.note = "pngcrush is not installed";
        return outcome;
    }
    const std::filesystem::path& job = file_.filePath();
    const uint64_t before = File::fileByteSize(job);
    if (before == 0) {
        outcome.note = "nothing to optimize: " + job.string() + " is missing or empty";
        return outcome;
    }
    Result<ScratchFile> scratch = tempPath();
    if (!scratch) {
        outcome.note = scratch.message();
        return outcome;
    }
    // Creating the file has reserved its name. If the tool succeeds without writing anything, the
    // file is still empty and fails the smallest-size check below.
    scratch->Close();

    // pngcrush reads the job and writes its result over the (empty) scratch file.
    const ToolRun run = launchTask(PngCrushArguments(job, scratch->path()));
    outcome.started = run.pid > 0;
    outcome.status = run.status;
    outcome.resultBytes = File::fileByteSize(scratch->path());
    if (run.status != 0) {
        outcome.note = run.timedOut ? "pngcrush took too long and was stopped"
                                    : "pngcrush failed (status " + std::to_string(run.status) + ")";
    } else if (outcome.resultBytes <= kSmallestUsablePng) {
        outcome.note = "pngcrush left no usable result";
    } else if (!LooksComplete(scratch->path(), kPngHead, kPngTail)) {
        outcome.note = "pngcrush's result is not a complete PNG";
    } else if (Status carried = CarryExifChunk(job, scratch->path()); !carried) {
        outcome.note = "cannot keep the Exif data: " + carried.message();
    } else if ((outcome.resultBytes = File::fileByteSize(scratch->path())) >= before) {
        // The size is measured again because carrying the Exif data can use up the gain: 990 bytes
        // against 1000 would pass, but not once grown to 1010. From here resultBytes holds this
        // final size.
        outcome.note = "no gain";
    } else if (Status same = VerifySamePicture(job, scratch->path(), OptimizedKind::Png); !same) {
        // The comparison runs on the scratch after its last change, so what was checked is exactly
        // what gets put in place.
        outcome.note = "pngcrush's result is not the same picture: " + same.message();
    } else if (Status replaced = ReplaceFileContent(scratch->path(), job); !replaced) {
        outcome.note = "cannot put the result in place: " + replaced.message();
    } else {
        outcome.replaced = true;
    }
    return outcome;
}

}  // namespace tamsel
