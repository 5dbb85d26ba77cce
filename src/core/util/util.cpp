// Shared helpers: system version, temporary file names, collision-free names, name ordering.
#include "tamsel/util/util.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

#include "util/casefold.h"

namespace tamsel {

// ---------------------------------------------------------------------------------------------
// System version

namespace {

std::mutex& VersionSourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::array<int32_t, 3>()>& VersionSource() {
    static std::function<std::array<int32_t, 3>()> source;
    return source;
}

// "6.1.0-18-amd64" → {6, 1, 0}; missing or unreadable parts are 0.
std::array<int32_t, 3> ParseKernelRelease(std::string_view release) {
    std::array<int32_t, 3> parts{0, 0, 0};
    const char* p = release.data();
    const char* end = p + release.size();
    for (size_t i = 0; i < parts.size() && p < end; ++i) {
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc()) {
            parts[i] = 0;
            break;
        }
        p = next;
        if (p == end || *p != '.') break;
        ++p;
    }
    return parts;
}

std::array<int32_t, 3> RunningSystemVersion() {
    {
        std::lock_guard lock(VersionSourceMutex());
        if (VersionSource()) return VersionSource()();
    }
    struct utsname names {};
    if (uname(&names) != 0) return {0, 0, 0};
    return ParseKernelRelease(names.release);
}

int32_t ClampedDifference(int32_t a, int32_t b) {
    int64_t d = static_cast<int64_t>(a) - b;
    if (d > INT32_MAX) return INT32_MAX;
    if (d < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(d);
}

}  // namespace

int CompareSystemVersion(int32_t major, int32_t minor, int32_t bugfix) {
    std::array<int32_t, 3> system = RunningSystemVersion();
    if (system[0] != major) return ClampedDifference(system[0], major);
    if (system[1] != minor) return ClampedDifference(system[1], minor);
    return ClampedDifference(system[2], bugfix);
}

void SetSystemVersionSourceForTesting(std::function<std::array<int32_t, 3>()> source) {
    std::lock_guard lock(VersionSourceMutex());
    VersionSource() = std::move(source);
}

// ---------------------------------------------------------------------------------------------
// Temporary files

std::filesystem::path TemporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

namespace {

bool RandomBytes(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == size) return true;
    // Kernels without getrandom: the standard library's source reads the same device.
    try {
        std::random_device device;
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(device());
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<std::filesystem::path> GetTemporaryFileURL() {
    uint8_t bytes[16];
    if (!RandomBytes(bytes, sizeof bytes)) return std::nullopt;
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    // operator/ puts a separator between the folder and the name exactly when one is missing.
    return TemporaryDirectory() / text;
}

// ---------------------------------------------------------------------------------------------
// Collision-free names

namespace {

enum class ItemState { Free, Taken, Unknown };

// lstat: a dangling symbolic link is an item too, and its name is not free.
ItemState StateOf(const std::filesystem::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return ItemState::Taken;
    if (errno == ENOENT) return ItemState::Free;
    return ItemState::Unknown;
}

std::string JoinName(std::string_view base, std::string_view extension) {
    std::string name(base);
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
}

}  // namespace

std::string NumberedName::FileName() const {
    return JoinName(number == 0 ? base : base + " " + std::to_string(number), extension);
}

std::filesystem::path UniqueFileURLInFolder(const std::filesystem::path& folder,
                                            std::string_view baseName, std::string_view extension,
                                            bool overwrite) {
    std::filesystem::path candidate = folder / JoinName(baseName, extension);
    // A NUL cuts a path short for the system: every check would look at another item, the same
    // one each time. No file system holds such a name; whoever writes it refuses it.
    if (candidate.native().find('\0') != std::string::npos) return candidate;
    for (long n = 1;; ++n) {
        ItemState state = StateOf(candidate);
        // A folder that cannot be checked gives the plain candidate; whoever writes it reports.
        if (state != ItemState::Taken) return candidate;
        if (overwrite) {
            // Files, links and empty folders only: a folder that happens to carry the output's
            // name is never deleted with everything in it.
            std::error_code ec;
            if (std::filesystem::remove(candidate, ec) && !ec) return candidate;
        }
        candidate = folder / JoinName(std::string(baseName) + " " + std::to_string(n), extension);
    }
}

size_t Utf8CharacterLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    if (i >= text.size()) return 0;
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t length = 0;
    uint32_t c = 0, minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode's range are not characters.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

std::string EscapeName(std::string_view name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t length = Utf8CharacterLength(name, i);
        if (length == 0 || name[i] == '%') {
            const auto b = static_cast<uint8_t>(name[i]);
            out += '%';
            out += kDigits[b >> 4];
            out += kDigits[b & 0x0F];
            ++i;
        } else {
            out.append(name.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::optional<std::string> UnescapeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        unsigned value = 0;
        const char* first = text.data() + i + 1;
        auto [end, error] = std::from_chars(first, first + 2, value, 16);
        if (error != std::errc() || end != first + 2) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// File-name ordering

namespace {

// Bytes that are not valid UTF-8 become code points above Unicode's range, one per byte, so
// that every byte string still has one well-defined order.
constexpr char32_t kInvalidByteBase = 0x110000;

char32_t DecodeUtf8(std::string_view s, size_t& i) {
    const size_t length = Utf8CharacterLength(s, i);
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (length == 0) {
        ++i;
        return kInvalidByteBase + b0;
    }
    if (length == 1) {
        ++i;
        return b0;
    }
    char32_t c = b0 & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += length;
    return c;
}

char32_t FoldedAt(std::string_view s, size_t& i) {
    return detail::SimpleCaseFold(detail::FoldWidth(DecodeUtf8(s, i)));
}

bool IsDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

// One step of the comparison: either one folded character or a whole run of digits.
struct Token {
    bool number = false;
    char32_t character = 0;
    std::string digits;  // the run without leading zeros ("" for zero)
};

Token NextToken(std::string_view s, size_t& i) {
    Token token;
    size_t start = i;
    char32_t c = FoldedAt(s, i);
    if (!IsDigit(c)) {
        token.character = c;
        return token;
    }
    token.number = true;
    for (;;) {
        if (!(token.digits.empty() && c == '0')) token.digits += static_cast<char>(c);
        start = i;
        if (i >= s.size()) break;
        c = FoldedAt(s, i);
        if (!IsDigit(c)) {
            i = start;
            break;
        }
    }
    return token;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

int CompareTokens(const Token& a, const Token& b) {
    if (a.number && b.number) {
        // By value: more significant digits is larger; equal lengths compare digit by digit.
        if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size() ? -1 : 1;
        return Sign(a.digits.compare(b.digits));
    }
    // A number against a character sorts where its digits sort among characters; no character
    // lies between '0' and '9', so any digit stands for the whole run.
    char32_t ca = a.number ? U'0' : a.character;
    char32_t cb = b.number ? U'0' : b.character;
    if (ca != cb) return ca < cb ? -1 : 1;
    return 0;
}

}  // namespace

int CompareFileNames(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        Token ta = NextToken(a, i);
        Token tb = NextToken(b, j);
        if (int c = CompareTokens(ta, tb)) return c;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Equal under the loose rules: exact bytes decide, so only identical names give 0.
    int exact = Sign(a.compare(b));
    return exact;
}

}  // namespace tamsel
