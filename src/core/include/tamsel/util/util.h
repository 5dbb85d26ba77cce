// Shared helpers: system version, temporary and collision-free file names, file-name ordering,
// exclusive and atomic file creation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel/util/status.h"

namespace tamsel {

/// The application's bundle identifier; fills "%@" in the preference file names.
inline constexpr char kBundleIdentifier[] = "org.tamsel.Tamsel";

/// Compares the running system's version (kernel release from uname: major.minor.patch) with the
/// given one: < 0 older, 0 same, > 0 newer. Callers test the sign only. Kept as part of the
/// helpers' interface; no feature on this system depends on the version today.
int CompareSystemVersion(int32_t major, int32_t minor, int32_t bugfix);
/// Replaces the version source (tests); an empty function restores uname.
void SetSystemVersionSourceForTesting(std::function<std::array<int32_t, 3>()> source);

/// The length in bytes of the valid UTF-8 character that starts at text[i]; 0 when the byte
/// there starts none (a stray continuation byte, a cut or overlong sequence, a surrogate).
size_t Utf8CharacterLength(std::string_view text, size_t i);

/// A name byte for byte in valid UTF-8 (for JSON): "%" and every byte outside a valid UTF-8
/// character become %XX, so that replacing each %XX by its byte gives the name back exactly.
std::string EscapeName(std::string_view name);
/// The bytes of an escaped name; nothing when an escape is malformed.
std::optional<std::string> UnescapeName(std::string_view text);

/// The temporary folder: $TMPDIR when set and non-empty, else /tmp.
std::filesystem::path TemporaryDirectory();

/// This process's private temporary folder, made on the first call: $TMPDIR/tamsel-<pid>-XXXXXX
/// (else /tmp/…), mode 0700. $TMPDIR then names it, so TemporaryDirectory(), the image libraries
/// and child processes all put their scratch files there. It is removed when the process exits
/// normally; the folders of processes that ended otherwise are removed when the next one is made.
/// Later calls return the same folder. Changes the environment: call before starting threads.
Result<std::filesystem::path> UsePrivateTemporaryDirectory();

/// Removes from parent the private temporary folders (tamsel-<pid>-XXXXXX, real folders owned by
/// this user) whose process no longer runs. Returns how many were removed.
size_t RemoveStalePrivateTemporaryDirectories(const std::filesystem::path& parent);

/// A fresh path in the temporary folder named by a random UUID; nothing is created.
/// Callers that create the file must do so exclusively (see CreateExclusiveFile).
std::optional<std::filesystem::path> GetTemporaryFileURL();

/// An output name in the numbered sequence of the naming rules: folder / base.ext for number 0,
/// folder / "base N.ext" for number N (no dot for an empty extension).
struct NumberedName {
    std::filesystem::path folder;
    std::string base;
    std::string extension;
    int64_t number = 0;

    std::string FileName() const;
    std::filesystem::path Path() const { return folder / FileName(); }
};

/// The first free name in folder: base.ext, "base 1.ext", "base 2.ext", … (no dot for an empty
/// extension). With overwrite set, an existing item is removed and its name reused; only when it
/// cannot be removed does numbering go on. Never fails.
std::filesystem::path UniqueFileURLInFolder(const std::filesystem::path& folder,
                                            std::string_view baseName, std::string_view extension,
                                            bool overwrite);

/// File-name ordering: case-insensitive, digit runs by value (img2 < img10), full-width and
/// half-width forms equal, and a final exact tie-break so that only identical strings are 0.
/// Returns -1, 0 or +1.
int CompareFileNames(std::string_view a, std::string_view b);

/// An open file descriptor that closes itself.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

/// Creates a new file exclusively (O_CREAT|O_EXCL, mode 0600) at folder/name; when the name is
/// taken, the stem gets ".1", ".2", … before the extension until a free name is found.
/// Returns the open descriptor and the path actually created.
struct ExclusiveFile {
    UniqueFd fd;
    std::filesystem::path path;
};
Result<ExclusiveFile> CreateExclusiveFile(const std::filesystem::path& folder,
                                          std::string_view name);

/// A file written in the target's own folder and renamed over the target only by Commit(), so the
/// target is never left empty or half-written. Where the file system allows, the file has no name
/// until Commit(), and a process killed while writing leaves nothing behind; elsewhere it is a
/// hidden temporary file beside the target, removed when the AtomicFile goes without Commit().
class AtomicFile {
  public:
    /// Creates the temporary file (exclusive, 0600) beside target.
    static Result<AtomicFile> Create(const std::filesystem::path& target);
    /// Create() with a named temporary file only (tests; file systems without unnamed files).
    static Result<AtomicFile> CreateNamed(const std::filesystem::path& target);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    int fd() const { return fd_.get(); }
    /// Where the unfinished file can be reached: its hidden name, or /proc/self/fd/N for a file
    /// without a name.
    const std::filesystem::path& temporaryPath() const { return tempPath_; }
    /// The file has no name until Commit().
    bool isUnnamed() const { return unnamed_; }
    const std::filesystem::path& targetPath() const { return target_; }
    /// Writes all bytes at the current position.
    Status Write(const void* data, size_t size);
    /// Flushes the file to disk and renames it over the target. A file it replaces passes on its
    /// mode, owner and group (as far as permitted) and its extended attributes, except those the
    /// new file has already and our own date attributes; a new file gets mode 0666 minus the umask.
    Status Commit();
    /// Like Commit(), but only where no item has the target's name: the name is taken in one step
    /// or not at all, so a file made there meanwhile (by another program, another run) is never
    /// replaced. False when the name was taken; the file then stays unpublished and can be given
    /// another target with Retarget().
    Result<bool> CommitAsNew();
    /// Points an uncommitted file at another target in the same folder.
    void Retarget(std::filesystem::path target) { target_ = std::move(target); }

  private:
    AtomicFile(UniqueFd fd, std::filesystem::path temp, std::filesystem::path target, bool unnamed);
    Status LinkUnnamed(std::filesystem::path& linked);
    Status Prepare(bool replacing);
    void SyncFolder() const;
    UniqueFd fd_;
    std::filesystem::path tempPath_;
    std::filesystem::path target_;
    bool committed_ = false;
    bool unnamed_ = false;
};

/// Told by every AtomicFile committed on the calling thread before the file takes its name. A
/// journal records there what is about to be published; an error keeps the file from being
/// published. announce: the name (target) and the file (fd), its content final, before the file
/// is synced, so that recording it and syncing it may go on at once; confirm: once the file is on
/// disk, just before it takes the name (always called after an announce).
struct PublishWitness {
    std::function<Status(const std::filesystem::path& target, int fd)> announce;
    std::function<Status()> confirm;
    explicit operator bool() const { return static_cast<bool>(announce); }
};

/// Installs a witness for the calling thread while the object lives (the previous one after).
class ScopedPublishWitness {
  public:
    explicit ScopedPublishWitness(PublishWitness witness);
    ScopedPublishWitness(const ScopedPublishWitness&) = delete;
    ScopedPublishWitness& operator=(const ScopedPublishWitness&) = delete;
    ~ScopedPublishWitness();

  private:
    PublishWitness previous_;
};

/// Opens the folder at relative (a path without "..") below the open folder root without
/// following a symbolic link on the way and without leaving root (openat2 with
/// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one O_NOFOLLOW step per
/// name). Missing folders are made (with mode, less the umask) when create is set. The error
/// names a link met on the way.
Result<UniqueFd> OpenFolderBeneath(int root, const std::filesystem::path& relative, bool create,
                                   unsigned mode = 0777);
/// The same from a root given by path; the root itself may be a link (its user named it).
Result<UniqueFd> OpenFolderBeneath(const std::filesystem::path& root,
                                   const std::filesystem::path& relative, bool create,
                                   unsigned mode = 0777);

/// Writes bytes to path through an AtomicFile.
Status WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

/// Removes the hidden temporary files of target's AtomicFiles that a killed process left beside
/// it (finished or not), when they are regular files last written at least minimumAge ago; a
/// save in progress is never that old. Returns how many were removed.
size_t RemoveStaleTemporaryFiles(const std::filesystem::path& target,
                                 std::chrono::seconds minimumAge);

/// Reads a whole file (for small files: settings, headers).
Result<std::string> ReadWholeFile(const std::filesystem::path& path, size_t maxBytes = SIZE_MAX);

}  // namespace tamsel
