// Reading a source's dates and hidden-extension flag, and giving them to an output file.
#include "tamsel/util/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace tamsel {
namespace {

// Linux cannot set a file's birth time, so a creation date we were asked to keep travels in an
// extended attribute; the hidden-extension flag has no Linux counterpart and travels the same way.
constexpr char kCreationDateAttribute[] = "user.tamsel.creation-date";
constexpr char kExtensionHiddenAttribute[] = "user.tamsel.extension-hidden";

std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::optional<FileTime>(const std::filesystem::path&)>& BirthTimeHook() {
    static std::function<std::optional<FileTime>(const std::filesystem::path&)> hook;
    return hook;
}

FileTime FromStatx(const struct statx_timestamp& t) {
    return FileTime{static_cast<int64_t>(t.tv_sec), static_cast<int64_t>(t.tv_nsec)};
}

std::optional<std::string> ReadAttribute(const std::filesystem::path& file, const char* name) {
    char buffer[64];
    ssize_t n = getxattr(file.c_str(), name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

// "seconds.nanoseconds" with the fraction as decimal digits ("12.5" is 12 s and 500,000,000 ns).
std::optional<FileTime> ParseFileTime(std::string_view text) {
    FileTime time;
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    if (whole.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), time.seconds);
    if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
    if (dot != std::string_view::npos) {
        std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
        int64_t nanoseconds = 0;
        for (size_t i = 0; i < 9; ++i) {
            int digit = 0;
            if (i < fraction.size()) {
                if (fraction[i] < '0' || fraction[i] > '9') return std::nullopt;
                digit = fraction[i] - '0';
            }
            nanoseconds = nanoseconds * 10 + digit;
        }
        time.nanoseconds = nanoseconds;
    }
    return time;
}

std::string FormatFileTime(const FileTime& time) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld.%09lld", static_cast<long long>(time.seconds),
                  static_cast<long long>(time.nanoseconds));
    return buffer;
}

// Extended attributes are a bonus: a file system or a mount that refuses them loses the two
// entries, nothing else.
bool IsUnsupported(int error) {
    return error == ENOTSUP || error == EPERM;
}

Status WriteAttribute(const std::filesystem::path& file, const char* name,
                      const std::string& value) {
    if (setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0) return Status::Ok();
    int error = errno;
    if (IsUnsupported(error)) return Status::Ok();
    return Status::Error("cannot set " + std::string(name) + " on " + file.string() + ": " +
                         std::strerror(error));
}

}  // namespace

void SetBirthTimeSourceForTesting(
    std::function<std::optional<FileTime>(const std::filesystem::path&)> source) {
    std::lock_guard lock(HookMutex());
    BirthTimeHook() = std::move(source);
}

std::optional<AttributeSet> GetFileAttributes(const std::filesystem::path& source,
                                              const AttributeOptions& options) {
    if (!options.preserveCreationDate) return std::nullopt;

    struct statx info {};
    if (statx(AT_FDCWD, source.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &info) !=
        0)
        return std::nullopt;

    std::optional<FileTime> birthTime;
    {
        std::lock_guard lock(HookMutex());
        if (BirthTimeHook()) {
            birthTime = BirthTimeHook()(source);
        } else if (info.stx_mask & STATX_BTIME) {
            birthTime = FromStatx(info.stx_btime);
        }
    }

    // A date this program recorded wins over the birth time: on Linux the birth time of a file we
    // wrote is only its write time, and the recorded date is the one the user asked to keep.
    std::optional<FileTime> creation;
    if (auto recorded = ReadAttribute(source, kCreationDateAttribute))
        creation = ParseFileTime(*recorded);
    if (!creation) creation = birthTime;
    if (!creation) return std::nullopt;

    AttributeSet set;
    set.creationDate = *creation;
    if (auto hidden = ReadAttribute(source, kExtensionHiddenAttribute)) {
        if (*hidden == "1") set.extensionHidden = true;
        if (*hidden == "0") set.extensionHidden = false;
    }
    if (options.preserveModificationDate && (info.stx_mask & STATX_MTIME))
        set.modificationDate = FromStatx(info.stx_mtime);
    return set;
}

Status ApplyFileAttributes(const std::filesystem::path& file, const AttributeSet& set) {
    if (set.modificationDate) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(set.modificationDate->seconds);
        times[1].tv_nsec = static_cast<long>(set.modificationDate->nanoseconds);
        if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
            return Status::Error("cannot set the modification date of " + file.string() + ": " +
                                 std::strerror(errno));
    }
    if (Status status =
            WriteAttribute(file, kCreationDateAttribute, FormatFileTime(set.creationDate));
        !status.ok())
        return status;
    if (set.extensionHidden) {
        if (Status status =
                WriteAttribute(file, kExtensionHiddenAttribute, *set.extensionHidden ? "1" : "0");
            !status.ok())
            return status;
    }
    return Status::Ok();
}

AttributeSet CurrentTimeAttributes() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    FileTime time{static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec)};
    AttributeSet set;
    set.creationDate = time;
    set.modificationDate = time;
    return set;
}

}  // namespace tamsel
