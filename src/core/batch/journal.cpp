// The run journal and undo: outputs created and files replaced, the replaced ones kept in the
// freedesktop Trash until the run is undone or the user empties the Trash.
#include "tamsel/batch/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "batch/document.h"
#include "tamsel/util/util.h"
#include "util/takeover.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// An object of arrays of objects, at most 1 GiB: anything else is damage.
constexpr batch::DocumentKind kJournalDocument{"tamsel-run-journal", 1, uint64_t{1} << 30, 8};
constexpr const char* kJournalSuffix = ".json";

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string UtcText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

using Checksum = std::unique_ptr<GChecksum, void (*)(GChecksum*)>;

// The content's SHA-256, or nothing when the file cannot be read.
std::optional<std::string> ContentHash(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    Checksum sum(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        g_checksum_update(sum.get(), buffer.data(), n);
    }
    close(fd);
    return std::string(g_checksum_get_string(sum.get()));
}

// A symbolic link's content is the path it holds: its SHA-256, or nothing when it is no link.
std::optional<std::string> LinkHash(const fs::path& path, uint64_t size) {
    std::vector<char> target(size + 1);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<uint64_t>(n) != size) return std::nullopt;
    Checksum sum(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
    g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(target.data()), n);
    return std::string(g_checksum_get_string(sum.get()));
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
    std::optional<std::string> hash = file.link ? LinkHash(path, file.size) : ContentHash(path);
    if (!hash) return std::nullopt;
    file.sha256 = *hash;
    return file;
}

// What changed in the file since it was recorded; empty when nothing did.
std::string ChangeOf(const JournalFile& recorded, const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "it is gone";
    if (recorded.link ? !S_ISLNK(st.st_mode) : !S_ISREG(st.st_mode))
        return recorded.link ? "it is no longer a symbolic link" : "it is no longer a file";
    if (static_cast<uint64_t>(st.st_size) != recorded.size) return "its size changed";
    if (MtimeNs(st) != recorded.mtimeNs) return "its modification time changed";
    std::optional<std::string> hash =
        recorded.link ? LinkHash(path, recorded.size) : ContentHash(path);
    if (!hash || *hash != recorded.sha256) return "its content changed";
    return {};
}

// ---------------------------------------------------------------------------------------------
// The Trash

// The Trash folders a file on this volume may go to: the home Trash, and the volume's own.
std::vector<fs::path> TrashFoldersFor(const fs::path& original) {
    std::vector<fs::path> folders;
    folders.push_back(fs::path(g_get_user_data_dir()) / "Trash");
    struct stat st {};
    fs::path top = original.parent_path();
    if (::stat(top.c_str(), &st) != 0) return folders;
    const dev_t device = st.st_dev;
    while (top.has_relative_path()) {
        struct stat up {};
        if (::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != device) break;
        top = top.parent_path();
    }
    const std::string uid = std::to_string(getuid());
    folders.push_back(top / ".Trash" / uid);
    folders.push_back(top / (".Trash-" + uid));
    return folders;
}

// The name of the n-th file of one name in the Trash ("a.png", "a.2.png", …), as GIO names them.
std::string TrashName(const std::string& base, int n) {
    if (n == 1) return base;
    const size_t dot = base.find('.');
    if (dot == std::string::npos) return base + "." + std::to_string(n);
    return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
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

std::optional<fs::path> PathField(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    std::optional<std::string> text = UnescapeName(it->get<std::string>());
    if (!text || text->empty() || text->find('\0') != std::string::npos) return std::nullopt;
    fs::path path(*text);
    if (!path.is_absolute()) return std::nullopt;
    return path.lexically_normal();
}

std::optional<JournalFile> FileFromJson(const json& j, bool replaced) {
    if (!j.is_object()) return std::nullopt;
    JournalFile f;
    std::optional<fs::path> path = PathField(j, "path");
    if (!path) return std::nullopt;
    f.path = *path;
    const json size = j.value("size", json()), mtime = j.value("mtime_ns", json()),
               hash = j.value("sha256", json());
    if (!size.is_number_unsigned() || !mtime.is_number_integer() || !hash.is_string())
        return std::nullopt;
    f.size = size.get<uint64_t>();
    f.mtimeNs = mtime.get<int64_t>();
    f.sha256 = hash.get<std::string>();
    if (f.sha256.size() != 64) return std::nullopt;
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
    std::string id, started, state;
    fs::path destination;
    std::vector<JournalFile> created, replaced;
};

Result<Journal> ReadJournal(const fs::path& file) {
    using R = Result<Journal>;
    const auto damaged = [&](const std::string& why) {
        return R::Error(file.string() + ": damaged journal (" + why + ")");
    };
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return R::Error(file.string() + ": no such journal");
    Result<json> read = batch::ReadDocument(file, kJournalDocument);
    if (!read) return damaged(read.message());
    const json& j = *read;
    Journal journal;
    journal.id = j.value("id", std::string());
    journal.started = j.value("started", std::string());
    journal.state = j.value("state", std::string());
    std::optional<fs::path> destination = PathField(j, "destination");
    if (journal.id.empty() || !destination) return damaged("no id or destination");
    journal.destination = *destination;
    for (const char* key : {"created", "replaced"}) {
        const json list = j.value(key, json());
        if (!list.is_array()) return damaged(std::string("no list of ") + key + " files");
        const bool replaced = std::string(key) == "replaced";
        for (const json& item : list) {
            std::optional<JournalFile> f = FileFromJson(item, replaced);
            if (!f) return damaged(std::string("a ") + key + " file is incomplete");
            (replaced ? journal.replaced : journal.created).push_back(std::move(*f));
        }
    }
    return journal;
}

std::string JournalText(const Journal& journal) {
    json created = json::array(), replaced = json::array();
    for (const JournalFile& f : journal.created) created.push_back(FileToJson(f));
    for (const JournalFile& f : journal.replaced) replaced.push_back(FileToJson(f));
    json j = batch::DocumentHead(kJournalDocument);
    j["id"] = journal.id;
    j["started"] = journal.started;
    j["state"] = journal.state;
    j["destination"] = EscapeName(journal.destination.string());
    j["created"] = std::move(created);
    j["replaced"] = std::move(replaced);
    return j.dump() + "\n";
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
    const std::string stamp = UtcText("%Y%m%d-%H%M%S");
    journal.destination_ = plan.destination;
    journal.started_ = UtcText("%Y-%m-%dT%H:%M:%SZ");
    for (int n = 0; n < 1000; ++n) {
        journal.id_ = stamp + "-" + std::to_string(getpid()) + (n ? "-" + std::to_string(n) : "");
        journal.file_ = folder / (journal.id_ + kJournalSuffix);
        // Claims the name; the content comes by atomic replacement.
        const int fd = open(journal.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            if (Status s = journal.Save(); !s) {
                fs::remove(journal.file_, error);
                return R::Error(s.message());
            }
            return journal;
        }
        if (errno != EEXIST) return R::Error(journal.file_.string() + ": " + std::strerror(errno));
    }
    return R::Error(folder.string() + ": no free journal name");
}

Status RunJournal::Save() {
    Journal j{id_, started_, state_, destination_, created_, replaced_};
    lastSaveNs_ = NowNs();
    unsaved_ = 0;
    return WriteFileAtomically(file_, JournalText(j));
}

// Outputs are cheap to lose from the journal (undo would leave them): they are saved in
// batches, at most a second apart.
void RunJournal::SaveSoon() {
    ++unsaved_;
    if (unsaved_ >= 256 || NowNs() - lastSaveNs_ > 1'000'000'000) (void)Save();
}

// The file gets a second name in the Trash (the freedesktop layout: files/ and info/), on its
// own volume: the home Trash when it shares the home folder's volume, else the volume's
// .Trash-UID. The file keeps its place until its replacement is renamed over it, so a killed run
// never leaves the name empty; the Trash entry is the old content, byte for byte.
Result<fs::path> RunJournal::SetAside(const fs::path& path) {
    using R = Result<fs::path>;
    std::optional<JournalFile> file = Identify(path);
    if (!file) return R::Error("cannot read " + path.string() + " to keep it in the Trash");
    struct stat st {
    }, home{};
    ::lstat(path.c_str(), &st);
    std::vector<fs::path> candidates = TrashFoldersFor(path);
    fs::path trash;
    if (::stat(g_get_home_dir(), &home) == 0 && home.st_dev == st.st_dev) {
        trash = candidates[0];
    } else {
        trash = candidates[2];  // the volume's .Trash-UID
    }
    std::error_code error;
    fs::create_directories(trash / "files", error);
    fs::create_directories(trash / "info", error);
    ::chmod(trash.c_str(), 0700);
    std::unique_ptr<char, void (*)(void*)> escaped(
        g_uri_escape_string(
            (trash == candidates[0] ? path : path.lexically_relative(trash.parent_path())).c_str(),
            "/", TRUE),
        g_free);
    const std::string base = path.filename().string();
    for (int n = 1; n < 100000; ++n) {
        const std::string name = TrashName(base, n);
        const fs::path info = trash / "info" / (name + ".trashinfo");
        const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return R::Error("cannot keep " + path.string() +
                            " in the Trash: " + std::strerror(errno));
        }
        const std::string text = "[Trash Info]\nPath=" + std::string(escaped.get()) +
                                 "\nDeletionDate=" + UtcText("%Y-%m-%dT%H:%M:%S") + "\n";
        const bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        const fs::path kept = trash / "files" / name;
        // A second name for the file itself; a symbolic link gets one for the link, not for
        // what it points to.
        if (!wrote || linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), 0) != 0) {
            const int why = wrote ? errno : EIO;
            unlink(info.c_str());
            if (why == EEXIST) continue;
            return R::Error("cannot keep " + path.string() +
                            " in the Trash: " + std::strerror(why));
        }
        file->trashed = kept;
        file->trashInfo = info;
        replaced_.push_back(*file);
        // Recorded before the replacement is written.
        if (Status s = Save(); !s) return R::Error(s.message());
        return kept;
    }
    return R::Error("cannot keep " + path.string() + " in the Trash: no free name");
}

void RunJournal::PutBack(const fs::path& path) {
    for (auto it = replaced_.begin(); it != replaced_.end(); ++it) {
        if (it->path != path) continue;
        unlink(it->trashed.c_str());
        unlink(it->trashInfo.c_str());
        replaced_.erase(it);
        (void)Save();
        return;
    }
}

void RunJournal::Written(const fs::path& output, const fs::path&) {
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
    std::optional<JournalFile> file = Identify(output);
    if (!file) return;
    created_.push_back(std::move(*file));
    SaveSoon();
}

void RunJournal::End(bool cancelled) {
    state_ = cancelled ? "cancelled" : "finished";
    (void)Save();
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
            record.created = journal->created.size();
            record.replaced = journal->replaced.size();
        }
        records.push_back(std::move(record));
    }
    return records;
}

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
    Result<Journal> read = ReadJournal(file);
    if (!read) return R::Error(read.message());
    Journal journal = std::move(*read);
    if (journal.state == "undone") return R::Error("run " + journal.id + " was undone already");

    UndoReport report;
    report.id = journal.id;
    // Decide everything first; then act.
    std::vector<const JournalFile*> remove;
    for (const JournalFile& f : journal.created) {
        std::string change = ChangeOf(f, f.path);
        if (!change.empty()) {
            report.keptChanged.push_back(f.path.string() + ": left alone, " + change +
                                         " since the run");
            continue;
        }
        // An output whose replaced file cannot come back stays: it is the only copy left.
        bool restorable = true;
        for (const JournalFile& r : journal.replaced) {
            if (r.path != f.path) continue;
            if (!ChangeOf(r, r.trashed).empty()) {
                restorable = false;
                report.problems.push_back(f.path.string() +
                                          ": left alone, the file it replaced is no longer in "
                                          "the Trash as it went there");
            }
        }
        if (restorable) remove.push_back(&f);
    }
    for (const JournalFile* f : remove) {
        if (unlink(f->path.c_str()) == 0) {
            ++report.removed;
        } else {
            report.problems.push_back(f->path.string() + ": " + std::strerror(errno));
        }
    }
    for (const JournalFile& r : journal.replaced) {
        if (!ChangeOf(r, r.trashed).empty()) {
            report.problems.push_back(r.path.string() +
                                      ": not put back, the Trash no longer "
                                      "holds it as it went there");
            continue;
        }
        std::error_code error;
        fs::create_directories(r.path.parent_path(), error);
        if (renameat2(AT_FDCWD, r.trashed.c_str(), AT_FDCWD, r.path.c_str(), RENAME_NOREPLACE) !=
            0) {
            report.problems.push_back(r.path.string() + ": not put back from the Trash (" +
                                      std::strerror(errno) + "); it is still there");
            continue;
        }
        unlink(r.trashInfo.c_str());
        ++report.restored;
    }
    journal.state = "undone";
    if (Status s = WriteFileAtomically(file, JournalText(journal)); !s)
        report.problems.push_back(s.message());
    return report;
}

}  // namespace tamsel
