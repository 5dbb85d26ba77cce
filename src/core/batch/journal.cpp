// The run journal and undo: outputs created and files replaced, the replaced ones kept in the
// freedesktop Trash until the run is undone or the user empties the Trash.
#include "tamsel/batch/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "batch/document.h"
#include "tamsel/util/util.h"
#include "util/takeover.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The first line of a journal; the steps follow one per line. At most 1 GiB: anything else is
// damage.
constexpr batch::DocumentKind kJournalDocument{"tamsel-run-journal", 2, uint64_t{1} << 30, 8};
constexpr const char* kJournalSuffix = ".json";
constexpr int kStepDepth = 4;
// A running journal is written into room made beforehand (zeros, written out and synced), so
// that syncing a step writes its bytes only, not the file's size or new blocks each time. A run
// ends by cutting the file to what it holds; one that was killed leaves zeros after it.
constexpr size_t kJournalRoom = 1 << 20;

std::string UtcText(const char* format, std::time_t now = std::time(nullptr)) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Tests end the process after that many steps of a run (or of an undo), to show that a kill at
// that moment loses nothing; TAMSEL_TEST_KILL_SIGNAL gives another signal than SIGKILL (one the
// run handles). Only test programs set these variables.
uint64_t KillPoint(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return 0;
    return std::strtoull(value, nullptr, 10);
}

using Checksum = std::unique_ptr<GChecksum, void (*)(GChecksum*)>;

// The SHA-256 of what fd holds from its start, and its length.
std::optional<ContentPrint> HashDescriptor(int fd) {
    Checksum sum(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t size = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        g_checksum_update(sum.get(), buffer.data(), n);
        size += static_cast<uint64_t>(n);
    }
    return ContentPrint{size, g_checksum_get_string(sum.get())};
}

// A symbolic link's content is the path it holds: its SHA-256, or nothing when it is no link.
std::optional<std::string> LinkHashAt(int dir, const char* name, uint64_t size) {
    std::vector<char> target(size + 1);
    const ssize_t n = readlinkat(dir, name, target.data(), target.size());
    if (n < 0 || static_cast<uint64_t>(n) != size) return std::nullopt;
    Checksum sum(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
    g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(target.data()), n);
    return std::string(g_checksum_get_string(sum.get()));
}

std::optional<std::string> ContentHashAt(int dir, const char* name) {
    UniqueFd fd(openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::optional<ContentPrint> print = HashDescriptor(fd.get());
    if (!print) return std::nullopt;
    return print->sha256;
}

int64_t MtimeNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// A regular file's or a symbolic link's identity now: size, modification time and content hash.
// A link is never followed: it is the link that is replaced, kept and put back.
std::optional<JournalFile> Identify(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return std::nullopt;
    JournalFile file;
    file.path = path;
    file.link = S_ISLNK(st.st_mode);
    file.size = static_cast<uint64_t>(st.st_size);
    file.mtimeNs = MtimeNs(st);
    std::optional<std::string> hash = file.link ? LinkHashAt(AT_FDCWD, path.c_str(), file.size)
                                                : ContentHashAt(AT_FDCWD, path.c_str());
    if (!hash) return std::nullopt;
    file.sha256 = *hash;
    return file;
}

// What changed in the file (name in the open folder dir) since it was recorded; empty when
// nothing did. The content decides: a date set since is no change.
std::string ChangeAt(const JournalFile& recorded, int dir, const std::string& name) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "it is gone";
    if (recorded.link ? !S_ISLNK(st.st_mode) : !S_ISREG(st.st_mode))
        return recorded.link ? "it is no longer a symbolic link" : "it is no longer a file";
    if (static_cast<uint64_t>(st.st_size) != recorded.size) return "its size changed";
    std::optional<std::string> hash = recorded.link ? LinkHashAt(dir, name.c_str(), recorded.size)
                                                    : ContentHashAt(dir, name.c_str());
    if (!hash || *hash != recorded.sha256) return "its content changed";
    return {};
}

// ---------------------------------------------------------------------------------------------
// The Trash

fs::path DataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return fs::path(data).lexically_normal();
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : g_get_home_dir()) / ".local" / "share")
        .lexically_normal();
}

fs::path HomeTrash() {
    return DataHome() / "Trash";
}

// The device of the nearest folder on the way to path that exists.
std::optional<dev_t> DeviceOf(fs::path path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return st.st_dev;
        if (!path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
}

// Opens a folder of this user's that is no link; with strict, its mode must be 0700 too. A
// missing one is made (mode 0700) when create is set.
Result<UniqueFd> OwnFolder(const fs::path& path, bool strict, bool create) {
    using R = Result<UniqueFd>;
    bool made = false;
    if (create) {
        if (::mkdir(path.c_str(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            return R::Error(path.string() + ": " + std::strerror(errno));
    }
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return R::Error(path.string() + " is a symbolic link or no folder");
    if (st.st_uid != getuid()) return R::Error(path.string() + " belongs to another user");
    // A folder we just made has 0700 less the umask: never more, so it is set to 0700 itself.
    if (made && fchmod(fd.get(), 0700) == 0) st.st_mode = (st.st_mode & ~07777) | 0700;
    if (strict && (st.st_mode & 07777) != 0700)
        return R::Error(path.string() + " has mode " + [&] {
            char text[8];
            std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
            return std::string(text);
        }() + ", not 0700");
    return fd;
}

// A recorded Trash folder: shaped as one (the home Trash, $topdir/.Trash/$uid or
// $topdir/.Trash-$uid) and, at the moment, a folder of this user's.
bool TrashShaped(const fs::path& folder) {
    const std::string uid = std::to_string(getuid());
    return folder == HomeTrash() ||
           (folder.filename() == uid && folder.parent_path().filename() == ".Trash") ||
           folder.filename() == ".Trash-" + uid;
}

// The name of the n-th file of one name in the Trash ("a.png", "a.2.png", …), as GIO names them.
std::string TrashName(const std::string& base, int n) {
    if (n == 1) return base;
    const size_t dot = base.find('.');
    if (dot == std::string::npos) return base + "." + std::to_string(n);
    return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

// A Trash folder's files/ and info/, opened (made when missing) as folders of this user's.
struct TrashFolders {
    UniqueFd files, info;
};
Result<TrashFolders> OpenTrash(const fs::path& trash, bool create) {
    using R = Result<TrashFolders>;
    // Only the volume's .Trash-$uid must have mode 0700; the others must be ours.
    const bool strict = trash.filename() == ".Trash-" + std::to_string(getuid());
    Result<UniqueFd> top = OwnFolder(trash, strict, create);
    if (!top) return R::Error(top.message());
    Result<UniqueFd> files = OwnFolder(trash / "files", false, create);
    if (!files) return R::Error(files.message());
    Result<UniqueFd> info = OwnFolder(trash / "info", false, create);
    if (!info) return R::Error(info.message());
    return TrashFolders{std::move(*files), std::move(*info)};
}

// ---------------------------------------------------------------------------------------------
// The journal file

json FileToJson(const JournalFile& f) {
    json j = {{"path", EscapeName(f.path.string())},
              {"size", f.size},
              {"mtime_ns", f.mtimeNs},
              {"sha256", f.sha256}};
    if (f.link) j["link"] = true;
    if (!f.trashed.empty()) {
        j["trashed"] = EscapeName(f.trashed.string());
        j["trash_info"] = EscapeName(f.trashInfo.string());
    }
    return j;
}

std::optional<fs::path> PathValue(const json& value) {
    if (!value.is_string()) return std::nullopt;
    std::optional<std::string> text = UnescapeName(value.get<std::string>());
    if (!text || text->empty() || text->find('\0') != std::string::npos) return std::nullopt;
    fs::path path(*text);
    if (!path.is_absolute()) return std::nullopt;
    return path.lexically_normal();
}

std::optional<fs::path> PathField(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    return PathValue(*it);
}

bool IsHash(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<JournalFile> FileFromJson(const json& j, bool replaced) {
    if (!j.is_object()) return std::nullopt;
    JournalFile f;
    std::optional<fs::path> path = PathField(j, "path");
    if (!path) return std::nullopt;
    f.path = *path;
    const json size = j.value("size", json()), mtime = j.value("mtime_ns", json(0)),
               hash = j.value("sha256", json());
    if (!size.is_number_unsigned() || !mtime.is_number_integer() || !hash.is_string())
        return std::nullopt;
    f.size = size.get<uint64_t>();
    f.mtimeNs = mtime.get<int64_t>();
    f.sha256 = hash.get<std::string>();
    if (!IsHash(f.sha256)) return std::nullopt;
    const json link = j.value("link", json(false));
    if (!link.is_boolean()) return std::nullopt;
    f.link = link.get<bool>();
    if (replaced) {
        std::optional<fs::path> trashed = PathField(j, "trashed");
        std::optional<fs::path> info = PathField(j, "trash_info");
        if (!trashed || !info) return std::nullopt;
        f.trashed = *trashed;
        f.trashInfo = *info;
    }
    return f;
}

struct Journal {
    std::string id, started, state = "running";
    fs::path destination;
    std::vector<fs::path> trashes;
    std::vector<JournalFile> asides;     ///< files set aside, in order
    std::set<fs::path> putBack;          ///< Trash names given up again
    std::vector<JournalFile> published;  ///< outputs about to be published (no date)
};

// Whether path lies below folder (not folder itself), by name.
bool Below(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// A journal may name nothing but files below its destination and Trash entries in the Trash
// folders it recorded; anything else is a journal undo must not follow.
Status Confined(const Journal& journal) {
    for (const fs::path& trash : journal.trashes)
        if (!TrashShaped(trash))
            return Status::Error(trash.string() + " is no Trash folder of this user's");
    const auto outside = [&](const fs::path& path) {
        return Status::Error(path.string() + " is outside the run's destination " +
                             journal.destination.string());
    };
    for (const JournalFile& f : journal.published)
        if (!Below(f.path, journal.destination)) return outside(f.path);
    for (const JournalFile& f : journal.asides) {
        if (!Below(f.path, journal.destination)) return outside(f.path);
        const fs::path name = f.trashed.filename();
        const fs::path trash = f.trashed.parent_path().parent_path();
        if (name.empty() || f.trashed.parent_path().filename() != "files" ||
            std::find(journal.trashes.begin(), journal.trashes.end(), trash) ==
                journal.trashes.end() ||
            f.trashInfo != trash / "info" / (name.string() + ".trashinfo"))
            return Status::Error(f.trashed.string() + " is not in a Trash folder of the run");
    }
    return Status::Ok();
}

// Reads a journal: its first line, then one step per line. A last line cut short (no line end)
// is a step whose change was never made, since each change waits for its step to be written.
Result<Journal> ParseJournal(const fs::path& file, std::string_view text) {
    using R = Result<Journal>;
    const auto damaged = [&](const std::string& why) {
        return R::Error(file.string() + ": damaged journal (" + why + ")");
    };
    // The room a killed run had not used yet: zeros only.
    if (const size_t zero = text.find('\0'); zero != std::string_view::npos) {
        if (text.find_first_not_of('\0', zero) != std::string_view::npos)
            return damaged("bytes after its end");
        text = text.substr(0, zero);
    }
    Journal journal;
    bool head = true;
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) break;  // cut short
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber);
        if (head) {
            Result<json> first = batch::ParseDocument(line, kJournalDocument);
            if (!first) return damaged(first.message());
            const json& j = *first;
            const json id = j.value("id", json()), started = j.value("started", json());
            std::optional<fs::path> destination = PathField(j, "destination");
            if (!id.is_string() || id.get<std::string>().empty() || !started.is_string() ||
                !destination)
                return damaged("no id or destination");
            journal.id = id.get<std::string>();
            journal.started = started.get<std::string>();
            journal.destination = *destination;
            head = false;
            continue;
        }
        Result<json> parsed = batch::ParseJson(line, kStepDepth);
        if (!parsed) return damaged(where + ": " + parsed.message());
        const json& step = *parsed;
        if (!step.is_object() || step.size() != 1) return damaged(where + ": not a step");
        const std::string kind = step.begin().key();
        const json& value = step.begin().value();
        if (kind == "trash") {
            std::optional<fs::path> trash = PathValue(value);
            if (!trash) return damaged(where + ": no Trash folder");
            journal.trashes.push_back(*trash);
        } else if (kind == "aside") {
            std::optional<JournalFile> f = FileFromJson(value, true);
            if (!f) return damaged(where + ": a replaced file is incomplete");
            journal.asides.push_back(std::move(*f));
        } else if (kind == "put_back") {
            std::optional<fs::path> trashed = PathValue(value);
            if (!trashed) return damaged(where + ": no Trash entry");
            journal.putBack.insert(*trashed);
        } else if (kind == "publish") {
            std::optional<JournalFile> f = FileFromJson(value, false);
            if (!f) return damaged(where + ": an output is incomplete");
            journal.published.push_back(std::move(*f));
        } else if (kind == "state") {
            const std::string state = value.is_string() ? value.get<std::string>() : "";
            if (state != "finished" && state != "cancelled" && state != "undone")
                return damaged(where + ": unknown state");
            journal.state = state;
        } else {
            return damaged(where + ": unknown step");
        }
    }
    if (head) return damaged("no first line");
    if (Status confined = Confined(journal); !confined)
        return damaged("it names a path undo must not touch: " + confined.message());
    return journal;
}

Result<Journal> ReadJournal(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Result<Journal>::Error(file.string() + ": no such journal");
    Result<std::string> text = ReadWholeFile(file, kJournalDocument.maxBytes);
    if (!text)
        return Result<Journal>::Error(file.string() + ": damaged journal (" + text.message() + ")");
    return ParseJournal(file, *text);
}

std::string StepLine(const char* kind, json value) {
    json step = json::object();
    step[kind] = std::move(value);
    return step.dump() + "\n";
}

// Writes bytes at offset (or at the end, with offset negative).
Status WriteLine(int fd, std::string_view line, off_t offset = -1) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = offset < 0 ? write(fd, line.data() + done, line.size() - done)
                                     : pwrite(fd, line.data() + done, line.size() - done,
                                              offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return Status::Error(std::string("cannot write the journal: ") +
                                 std::strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
    return Status::Ok();
}

// The journal files in folder, oldest first (ids sort by time).
std::vector<fs::path> JournalFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return files;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.size() <= std::strlen(kJournalSuffix) ||
            name.compare(name.size() - std::strlen(kJournalSuffix), std::string::npos,
                         kJournalSuffix) != 0)
            continue;
        files.push_back(folder / name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::optional<ContentPrint> PrintOfOpenFile(int fd) {
    return HashDescriptor(fd);
}

Result<fs::path> TrashFolderFor(const fs::path& path) {
    using R = Result<fs::path>;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return R::Error(path.string() + ": " + std::strerror(errno));
    const fs::path data = DataHome();
    if (DeviceOf(data) == st.st_dev) {
        std::error_code error;
        fs::create_directories(data, error);
        Result<TrashFolders> trash = OpenTrash(HomeTrash(), true);
        if (!trash) return R::Error("the home Trash cannot be used: " + trash.message());
        return HomeTrash();
    }
    // The top folder of the file's volume.
    fs::path top = path.parent_path();
    while (top.has_relative_path()) {
        struct stat up {};
        if (::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        top = top.parent_path();
    }
    const std::string uid = std::to_string(getuid());
    // The volume's shared Trash: a real folder with the sticky bit, so that no one removes
    // another's folder in it; else (or when this user's folder in it is not fit) the user's own.
    std::string why;
    struct stat shared {};
    if (::lstat((top / ".Trash").c_str(), &shared) == 0) {
        if (S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
            Result<TrashFolders> trash = OpenTrash(top / ".Trash" / uid, true);
            if (trash) return top / ".Trash" / uid;
            why = "; " + trash.message();
        } else {
            why = "; " + (top / ".Trash").string() +
                  " is not a folder with the sticky bit (a link, or open to all)";
        }
    }
    Result<TrashFolders> own = OpenTrash(top / (".Trash-" + uid), true);
    if (!own) return R::Error("no Trash of this user's on its volume: " + own.message() + why);
    return top / (".Trash-" + uid);
}

fs::path RunJournalFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/') return fs::path(state) / "tamsel" / "runs";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : g_get_home_dir()) / ".local" / "state" / "tamsel" /
           "runs";
}

Result<RunJournal> RunJournal::Begin(const fs::path& folder, const RunPlan& plan) {
    using R = Result<RunJournal>;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return R::Error(folder.string() + ": " + error.message());

    // Keep the newest: this run's journal makes one more.
    std::vector<fs::path> old = JournalFiles(folder);
    while (old.size() >= kKeptJournals) {
        fs::remove(old.front(), error);
        old.erase(old.begin());
    }

    RunJournal journal;
    journal.mutex_ = std::make_unique<std::mutex>();
    journal.killAfter_ = KillPoint("TAMSEL_TEST_KILL_AFTER_STEP");
    if (const uint64_t signal = KillPoint("TAMSEL_TEST_KILL_SIGNAL"); signal > 0 && signal < 65)
        journal.killSignal_ = static_cast<int>(signal);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string stamp = UtcText("%Y%m%d-%H%M%S", now.tv_sec);
    journal.destination_ = plan.destination.lexically_normal();
    // Ids of one length that sort as the runs started: the second, its nanoseconds, the process
    // and a number, all zero-padded (two runs of one second once sorted by process number as
    // text, and "-1.json" before ".json").
    char fine[64];
    std::snprintf(fine, sizeof fine, "%09ld-%07ld", static_cast<long>(now.tv_nsec),
                  static_cast<long>(getpid()));
    for (int n = 0; n < 1000; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        journal.id_ = stamp + "-" + fine + "-" + number;
        journal.file_ = folder / (journal.id_ + kJournalSuffix);
        const int fd =
            open(journal.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return R::Error(journal.file_.string() + ": " + std::strerror(errno));
        journal.fd_ = UniqueFd(fd);
        // Held while the run lasts: undo leaves a run alone that is still going.
        flock(fd, LOCK_EX | LOCK_NB);
        json head = batch::DocumentHead(kJournalDocument);
        head["id"] = journal.id_;
        head["started"] = UtcText("%Y-%m-%dT%H:%M:%SZ");
        head["destination"] = EscapeName(journal.destination_.string());
        const std::string first = head.dump() + "\n";
        Status written = journal.MakeRoom(first.size());
        if (written) written = WriteLine(fd, first, 0);
        journal.end_ = static_cast<off_t>(first.size());
        if (written && fdatasync(fd) != 0)
            written = Status::Error(journal.file_.string() + ": " + std::strerror(errno));
        if (!written) {
            fs::remove(journal.file_, error);
            return R::Error(written.message());
        }
        UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) fsync(dir.get());
        return journal;
    }
    return R::Error(folder.string() + ": no free journal name");
}

Status RunJournal::MakeRoom(size_t bytes) {
    if (static_cast<size_t>(end_) + bytes <= room_) return Status::Ok();
    const std::string zeros(kJournalRoom, '\0');
    while (static_cast<size_t>(end_) + bytes > room_) {
        if (Status s = WriteLine(fd_.get(), zeros, static_cast<off_t>(room_)); !s) return s;
        room_ += kJournalRoom;
    }
    return Status::Ok();
}

Status RunJournal::Append(const std::string& line, bool sync) {
    if (Status s = MakeRoom(line.size()); !s) return s;
    if (Status s = WriteLine(fd_.get(), line, end_); !s) return s;
    end_ += static_cast<off_t>(line.size());
    dirty_ = true;
    if (sync) {
        if (fdatasync(fd_.get()) != 0)
            return Status::Error(std::string("cannot write the journal: ") + std::strerror(errno));
        dirty_ = false;
    }
    if (killAfter_ != 0 && ++steps_ == killAfter_) raise(killSignal_);
    return Status::Ok();
}

// The file gets a second name in the Trash (the freedesktop layout: files/ and info/), on its
// own volume. The file keeps its place until its replacement is renamed over it, so a killed run
// never leaves the name empty; the Trash entry is the old content, byte for byte.
Result<fs::path> RunJournal::SetAside(const fs::path& path) {
    using R = Result<fs::path>;
    std::lock_guard lock(*mutex_);
    std::optional<JournalFile> file = Identify(path);
    if (!file) return R::Error("cannot read " + path.string() + " to keep it in the Trash");
    const auto cannot = [&](const std::string& why) {
        return R::Error("cannot keep " + path.string() + " in the Trash: " + why);
    };
    Result<fs::path> trash = TrashFolderFor(path);
    if (!trash) return cannot(trash.message());
    Result<TrashFolders> folders = OpenTrash(*trash, true);
    if (!folders) return cannot(folders.message());
    if (std::find(trashes_.begin(), trashes_.end(), *trash) == trashes_.end()) {
        if (Status s = Append(StepLine("trash", EscapeName(trash->string())), false); !s)
            return cannot(s.message());
        trashes_.push_back(*trash);
    }
    std::unique_ptr<char, void (*)(void*)> escaped(
        g_uri_escape_string(
            (*trash == HomeTrash() ? path : path.lexically_relative(trash->parent_path())).c_str(),
            "/", TRUE),
        g_free);
    const std::string base = path.filename().string();
    for (int n = 1; n < 100000; ++n) {
        const std::string name = TrashName(base, n);
        const std::string infoName = name + ".trashinfo";
        struct stat st {};
        if (fstatat(folders->files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            fstatat(folders->info.get(), infoName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        file->trashed = *trash / "files" / name;
        file->trashInfo = *trash / "info" / infoName;
        // Written before the Trash entry is made, and on disk with the step of the output
        // that replaces the file, before that output takes the name: a second name in the Trash
        // alone loses nothing, the file keeps its own.
        if (Status s = Append(StepLine("aside", FileToJson(*file)), false); !s)
            return cannot(s.message());
        const auto giveUp = [&] {
            (void)Append(StepLine("put_back", EscapeName(file->trashed.string())), false);
        };
        const int fd = openat(folders->info.get(), infoName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int why = errno;
            giveUp();
            if (why == EEXIST) continue;
            return cannot(std::strerror(why));
        }
        const std::string text = "[Trash Info]\nPath=" + std::string(escaped.get()) +
                                 "\nDeletionDate=" + UtcText("%Y-%m-%dT%H:%M:%S") + "\n";
        const bool wrote = WriteLine(fd, text).ok();
        close(fd);
        // A second name for the file itself; a symbolic link gets one for the link, not for
        // what it points to.
        if (!wrote || linkat(AT_FDCWD, path.c_str(), folders->files.get(), name.c_str(), 0) != 0) {
            const int why = wrote ? errno : EIO;
            unlinkat(folders->info.get(), infoName.c_str(), 0);
            giveUp();
            if (why == EEXIST) continue;
            return cannot(std::strerror(why));
        }
        replaced_.push_back(*file);
        return file->trashed;
    }
    return cannot("no free name");
}

// The Trash entry goes only while path still holds the file itself: once the replacement took
// the name, the Trash entry is the only copy of the file.
void RunJournal::PutBack(const fs::path& path) {
    std::lock_guard lock(*mutex_);
    for (auto it = replaced_.begin(); it != replaced_.end(); ++it) {
        if (it->path != path) continue;
        struct stat here {
        }, kept{};
        if (::lstat(path.c_str(), &here) == 0 && ::lstat(it->trashed.c_str(), &kept) == 0 &&
            here.st_dev == kept.st_dev && here.st_ino == kept.st_ino) {
            (void)Append(StepLine("put_back", EscapeName(it->trashed.string())), false);
            unlink(it->trashed.c_str());
            unlink(it->trashInfo.c_str());
        }
        replaced_.erase(it);
        return;
    }
}

Status RunJournal::Publishing(const fs::path& output, uint64_t size, const std::string& sha256) {
    std::lock_guard lock(*mutex_);
    JournalFile file;
    file.path = output.lexically_normal();
    file.size = size;
    file.sha256 = sha256;
    return Append(StepLine("publish", FileToJson(file)), false);
}

Status RunJournal::Sync() {
    std::lock_guard lock(*mutex_);
    if (!dirty_) return Status::Ok();
    if (fdatasync(fd_.get()) != 0)
        return Status::Error(std::string("cannot write the journal: ") + std::strerror(errno));
    dirty_ = false;
    return Status::Ok();
}

void RunJournal::Written(const fs::path& output, const fs::path&) {
    std::lock_guard lock(*mutex_);
    // A replacement keeps what the file it replaced had: permissions, owner, attributes.
    for (const JournalFile& replaced : replaced_) {
        if (replaced.path != output) continue;
        struct stat old {};
        const int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 && ::lstat(replaced.trashed.c_str(), &old) == 0 && S_ISREG(old.st_mode))
            TakeOverFrom(replaced.trashed, old, fd);
        if (fd >= 0) close(fd);
        break;
    }
}

void RunJournal::End(bool cancelled) {
    std::lock_guard lock(*mutex_);
    (void)Append(StepLine("state", cancelled ? "cancelled" : "finished"), false);
    // The room left over goes.
    if (ftruncate(fd_.get(), end_) == 0) room_ = static_cast<size_t>(end_);
    (void)fdatasync(fd_.get());
    fd_ = UniqueFd();  // and the lock with it
}

std::vector<RunRecord> ListRunJournals(const fs::path& folder) {
    std::vector<RunRecord> records;
    std::vector<fs::path> files = JournalFiles(folder);
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        RunRecord record;
        record.id = it->stem().string();
        Result<Journal> journal = ReadJournal(*it);
        if (!journal) {
            record.damaged = true;
        } else {
            record.started = journal->started;
            record.destination = journal->destination;
            record.state = journal->state;
            std::set<fs::path> replaced, created;
            for (const JournalFile& f : journal->asides)
                if (!journal->putBack.count(f.trashed)) replaced.insert(f.path);
            for (const JournalFile& f : journal->published)
                if (!replaced.count(f.path)) created.insert(f.path);
            record.created = created.size();
            record.replaced = replaced.size();
        }
        records.push_back(std::move(record));
    }
    return records;
}

namespace {

// One undo: every path the run may have changed, looked at as it is now.
class Undoer {
  public:
    Undoer(const Journal& journal, UndoReport& report)
        : journal_(journal),
          report_(report),
          killAfter_(KillPoint("TAMSEL_TEST_KILL_AFTER_UNDO_STEP")) {}

    void Run() {
        // Each path once, newest change first.
        std::vector<fs::path> order;
        std::map<fs::path, std::vector<const JournalFile*>> asides, prints;
        for (const JournalFile& f : journal_.asides) {
            if (journal_.putBack.count(f.trashed)) continue;
            if (!asides.count(f.path) && !prints.count(f.path)) order.push_back(f.path);
            asides[f.path].push_back(&f);
        }
        for (const JournalFile& f : journal_.published) {
            if (!asides.count(f.path) && !prints.count(f.path)) order.push_back(f.path);
            prints[f.path].push_back(&f);
        }
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            Undo(*it, asides[*it], prints[*it]);
    }

  private:
    void Step() {
        if (killAfter_ != 0 && ++steps_ == killAfter_) raise(SIGKILL);
    }

    // Whether the file there is one the run wrote (a regular file of a recorded size and hash).
    static bool Ours(const std::vector<const JournalFile*>& prints, int dir, const char* name) {
        struct stat st {};
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
        bool sized = false;
        for (const JournalFile* f : prints) sized = sized || f->size == uint64_t(st.st_size);
        if (!sized) return false;
        std::optional<std::string> hash = ContentHashAt(dir, name);
        if (!hash) return false;
        for (const JournalFile* f : prints)
            if (f->size == uint64_t(st.st_size) && f->sha256 == *hash) return true;
        return false;
    }

    void Problem(const fs::path& path, const std::string& why) {
        report_.problems.push_back(path.string() + ": " + why);
    }

    void Undo(const fs::path& path, const std::vector<const JournalFile*>& asides,
              const std::vector<const JournalFile*>& prints) {
        const fs::path relative = path.lexically_relative(journal_.destination);
        const std::string name = relative.filename().string();
        // The folder is opened without following a link below the destination; a replaced
        // file's folder is made again when it is gone.
        Result<UniqueFd> folder =
            OpenFolderBeneath(journal_.destination, relative.parent_path(), !asides.empty());
        if (!folder) {
            struct stat st {};
            if (asides.empty() && ::lstat(path.parent_path().c_str(), &st) != 0 && errno == ENOENT)
                return;  // the output's folder is gone, and the output with it
            Problem(path, "left alone, " + folder.message());
            return;
        }
        const int dir = folder->get();
        for (auto it = asides.rbegin(); it != asides.rend(); ++it) {
            if (!PutBack(**it, dir, name, prints)) return;
        }
        if (!asides.empty()) return;
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // never made
        if (!Ours(prints, dir, name.c_str())) {
            report_.keptChanged.push_back(path.string() +
                                          ": left alone, it is not the file the run wrote "
                                          "(changed since the run)");
            return;
        }
        if (unlinkat(dir, name.c_str(), 0) != 0) {
            Problem(path, std::string("not removed (") + std::strerror(errno) + ")");
            return;
        }
        Step();
        ++report_.removed;
    }

    // Puts one replaced file back; false when the path is to be left as it is.
    bool PutBack(const JournalFile& kept, int dir, const std::string& name,
                 const std::vector<const JournalFile*>& prints) {
        const fs::path& path = kept.path;
        const fs::path trash = kept.trashed.parent_path().parent_path();
        Result<TrashFolders> folders = OpenTrash(trash, false);
        struct stat here {
        }, there{};
        const bool present = fstatat(dir, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0;
        const std::string trashName = kept.trashed.filename().string();
        const std::string infoName = kept.trashInfo.filename().string();
        const bool inTrash = folders && fstatat(folders->files.get(), trashName.c_str(), &there,
                                                AT_SYMLINK_NOFOLLOW) == 0;
        if (!folders) {
            if (present && ChangeAt(kept, dir, name).empty()) return true;  // the file itself
            Problem(path, "not put back, " + folders.message());
            return false;
        }
        if (!inTrash) {
            // Never set aside, or taken out of the Trash since.
            unlinkat(folders->info.get(), infoName.c_str(), 0);
            if (present && ChangeAt(kept, dir, name).empty()) return true;  // the file itself
            if (present && Ours(prints, dir, name.c_str())) {
                report_.keptChanged.push_back(path.string() +
                                              ": left alone, the file it replaced is no longer "
                                              "in the Trash");
                return false;
            }
            return true;
        }
        if (present && here.st_dev == there.st_dev && here.st_ino == there.st_ino) {
            // The replacement never took the name: the Trash entry is a second name only.
            unlinkat(folders->files.get(), trashName.c_str(), 0);
            unlinkat(folders->info.get(), infoName.c_str(), 0);
            Step();
            return true;
        }
        if (std::string change = ChangeAt(kept, folders->files.get(), trashName); !change.empty()) {
            report_.keptChanged.push_back(path.string() +
                                          ": not put back, the Trash no longer "
                                          "holds it as it went there (" +
                                          change + ")");
            return false;
        }
        if (present && !Ours(prints, dir, name.c_str())) {
            report_.keptChanged.push_back(path.string() +
                                          ": left alone, it changed since the run; the file it "
                                          "replaced stays in the Trash as " +
                                          kept.trashed.string());
            return false;
        }
        // Renamed over the output: the name holds one or the other at every moment.
        const int moved = present
                              ? renameat(folders->files.get(), trashName.c_str(), dir, name.c_str())
                              : renameat2(folders->files.get(), trashName.c_str(), dir,
                                          name.c_str(), RENAME_NOREPLACE);
        if (moved != 0) {
            Problem(path, std::string("not put back from the Trash (") + std::strerror(errno) +
                              "); it is still there");
            return false;
        }
        Step();
        unlinkat(folders->info.get(), infoName.c_str(), 0);
        ++report_.restored;
        if (present) ++report_.removed;  // the output it was renamed over is gone too
        return true;
    }

    const Journal& journal_;
    UndoReport& report_;
    const uint64_t killAfter_;
    uint64_t steps_ = 0;
};

}  // namespace

Result<UndoReport> UndoRun(const fs::path& folder, const std::string& id) {
    using R = Result<UndoReport>;
    fs::path file;
    if (id.empty()) {
        std::vector<fs::path> files = JournalFiles(folder);
        for (auto it = files.rbegin(); it != files.rend() && file.empty(); ++it) {
            Result<Journal> journal = ReadJournal(*it);
            if (!journal) return R::Error(journal.message());  // the newest run is damaged
            if (journal->state != "undone") file = *it;
        }
        if (file.empty()) return R::Error("no run to undo");
    } else {
        if (id.find('/') != std::string::npos || id.empty() || id[0] == '.')
            return R::Error("no run " + id);
        file = folder / (id + kJournalSuffix);
    }
    // A run still going holds its journal locked.
    UniqueFd fd(open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return R::Error(file.string() + ": " + std::strerror(errno));
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return R::Error("run " + file.stem().string() + " is still going");
    Result<Journal> read = ReadJournal(file);
    if (!read) return R::Error(read.message());
    const Journal& journal = *read;
    if (journal.state == "undone") return R::Error("run " + journal.id + " was undone already");

    UndoReport report;
    report.id = journal.id;
    Undoer(journal, report).Run();
    // Done only when nothing is left that another undo could do.
    if (report.problems.empty()) {
        // After the last whole line: a line cut short, or room a killed run left, goes first.
        Result<std::string> text = ReadWholeFile(file, kJournalDocument.maxBytes);
        off_t end = 0;
        if (text) {
            const size_t zero = std::min(text->find('\0'), text->size());
            const size_t last = text->rfind('\n', zero == 0 ? 0 : zero - 1);
            end = last == std::string::npos ? 0 : static_cast<off_t>(last + 1);
        }
        Status marked = text && end > 0 && ftruncate(fd.get(), end) == 0
                            ? WriteLine(fd.get(), StepLine("state", "undone"), end)
                            : Status::Error(file.string() + ": cannot mark the run undone");
        if (marked && fdatasync(fd.get()) != 0)
            marked = Status::Error(file.string() + ": " + std::strerror(errno));
        if (!marked) report.problems.push_back(marked.message());
    }
    return report;
}

}  // namespace tamsel
