// Property-list dictionaries (XML through libplist) and the preference files in the config folder.
#include "tamsel/util/preferences.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "tamsel/util/util.h"

namespace tamsel {

namespace {

// A settings file is a few kilobytes; anything near this is not ours.
constexpr size_t kMaxPropertyListBytes = 4 * 1024 * 1024;
// libplist parses recursively and has no depth limit of its own.
constexpr int kMaxNesting = 64;

// libplist reads and writes reals with the C library's strtod and printf, which follow the
// calling thread's numeric locale: a German session would read "0.8" as 0. Stored numbers are
// always in the C notation, so the thread uses the C locale while libplist works.
class ScopedCNumericLocale {
  public:
    ScopedCNumericLocale() {
        // The thread's other categories (the text encoding) stay as they are.
        locale_t base = duplocale(uselocale(static_cast<locale_t>(0)));
        if (!base) return;
        c_ = newlocale(LC_NUMERIC_MASK, "C", base);
        if (!c_) {
            freelocale(base);
            return;
        }
        previous_ = uselocale(c_);
    }
    ~ScopedCNumericLocale() {
        if (!c_) return;
        uselocale(previous_);
        freelocale(c_);
    }
    ScopedCNumericLocale(const ScopedCNumericLocale&) = delete;
    ScopedCNumericLocale& operator=(const ScopedCNumericLocale&) = delete;

  private:
    locale_t c_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// ---------------------------------------------------------------------------------------------
// Nesting guard

bool StartsWith(std::string_view s, size_t at, std::string_view prefix) {
    return s.compare(at, prefix.size(), prefix) == 0;
}

// Whether the element at `at` (just past '<' and an optional '/') is named `name`.
bool IsElement(std::string_view s, size_t at, std::string_view name) {
    if (!StartsWith(s, at, name)) return false;
    size_t end = at + name.size();
    return end < s.size() &&
           (s[end] == '>' || s[end] == '/' || std::isspace(static_cast<uint8_t>(s[end])));
}

// The deepest nesting of <dict> and <array> elements, skipping what an XML parser skips
// (comments, CDATA, processing instructions, the document type). Nothing when the text is
// malformed in a way that would make the count unreliable.
std::optional<int> ContainerDepth(std::string_view s) {
    int depth = 0, deepest = 0;
    size_t i = 0;
    auto skipTo = [&](std::string_view terminator) {
        size_t end = s.find(terminator, i);
        if (end == std::string_view::npos) return false;
        i = end + terminator.size();
        return true;
    };
    while ((i = s.find('<', i)) != std::string_view::npos) {
        if (StartsWith(s, i, "<!--")) {
            i += 4;
            if (!skipTo("-->")) return std::nullopt;
        } else if (StartsWith(s, i, "<![CDATA[")) {
            i += 9;
            if (!skipTo("]]>")) return std::nullopt;
        } else if (StartsWith(s, i, "<?")) {
            i += 2;
            if (!skipTo("?>")) return std::nullopt;
        } else if (StartsWith(s, i, "<!")) {
            // A document type, possibly with an internal subset in brackets.
            size_t close = s.find('>', i);
            size_t bracket = s.find('[', i);
            if (bracket != std::string_view::npos && bracket < close) {
                i = bracket;
                if (!skipTo("]")) return std::nullopt;
            }
            if (!skipTo(">")) return std::nullopt;
        } else if (i + 1 < s.size() && s[i + 1] == '/') {
            if (IsElement(s, i + 2, "dict") || IsElement(s, i + 2, "array")) --depth;
            ++i;
        } else {
            if (IsElement(s, i + 1, "dict") || IsElement(s, i + 1, "array")) {
                size_t close = s.find('>', i);
                if (close == std::string_view::npos) return std::nullopt;
                bool empty = s[close - 1] == '/';
                if (!empty && ++depth > deepest) deepest = depth;
            }
            ++i;
        }
    }
    return deepest;
}

// ---------------------------------------------------------------------------------------------
// libplist ↔ PrefValue

std::optional<PrefValue> FromPlist(plist_t node);

std::optional<PrefDictionary> DictionaryFromPlist(plist_t node) {
    PrefDictionary dict;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (!iter) return dict;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (!key) break;
        std::string name(key);
        std::free(key);
        if (!value) break;
        // Entries of kinds the settings never hold (dates, UIDs) are left out.
        if (std::optional<PrefValue> v = FromPlist(value)) dict[std::move(name)] = std::move(*v);
    }
    std::free(iter);
    return dict;
}

std::optional<PrefValue> FromPlist(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return PrefValue(v != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return PrefValue(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PrefValue(v);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            return PrefValue(std::string(p ? p : "", p ? length : 0));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            const auto* bytes = reinterpret_cast<const uint8_t*>(p);
            return PrefValue(PrefData(bytes, bytes + (p ? length : 0)));
        }
        case PLIST_ARRAY: {
            PrefArray array;
            uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (uint32_t i = 0; i < size; ++i) {
                if (std::optional<PrefValue> v = FromPlist(plist_array_get_item(node, i))) {
                    array.push_back(std::move(*v));
                }
            }
            return PrefValue(std::move(array));
        }
        case PLIST_DICT:
            if (std::optional<PrefDictionary> d = DictionaryFromPlist(node))
                return PrefValue(std::move(*d));
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool HasNul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

Result<PlistPtr> ToPlist(const PrefValue& value, int depth);

Result<PlistPtr> DictionaryToPlist(const PrefDictionary& dict, int depth) {
    PlistPtr node(plist_new_dict());
    for (const auto& [key, value] : dict) {
        if (HasNul(key)) return Result<PlistPtr>::Error("a key contains a NUL character");
        Result<PlistPtr> child = ToPlist(value, depth + 1);
        if (!child) return child;
        plist_dict_set_item(node.get(), key.c_str(), child->release());
    }
    return node;
}

Result<PlistPtr> ToPlist(const PrefValue& value, int depth) {
    if (depth > kMaxNesting) return Result<PlistPtr>::Error("nested too deeply");
    struct Visitor {
        int depth;
        Result<PlistPtr> operator()(bool v) const { return PlistPtr(plist_new_bool(v)); }
        Result<PlistPtr> operator()(int64_t v) const {
            return PlistPtr(plist_new_uint(static_cast<uint64_t>(v)));
        }
        Result<PlistPtr> operator()(double v) const { return PlistPtr(plist_new_real(v)); }
        Result<PlistPtr> operator()(const std::string& v) const {
            // A C string cannot carry it; writing it cut short would change the setting silently.
            if (HasNul(v)) return Result<PlistPtr>::Error("a text contains a NUL character");
            return PlistPtr(plist_new_string(v.c_str()));
        }
        Result<PlistPtr> operator()(const PrefData& v) const {
            return PlistPtr(plist_new_data(reinterpret_cast<const char*>(v.data()), v.size()));
        }
        Result<PlistPtr> operator()(const PrefArray& v) const {
            PlistPtr node(plist_new_array());
            for (const PrefValue& item : v) {
                Result<PlistPtr> child = ToPlist(item, depth + 1);
                if (!child) return child;
                plist_array_append_item(node.get(), child->release());
            }
            return node;
        }
        Result<PlistPtr> operator()(const PrefDictionary& v) const {
            return DictionaryToPlist(v, depth);
        }
    };
    return std::visit(Visitor{depth}, value.value);
}

// ---------------------------------------------------------------------------------------------
// Reading entries

const PrefValue* Find(const PrefDictionary& dict, std::string_view key) {
    auto it = dict.find(std::string(key));
    return it == dict.end() ? nullptr : &it->second;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<uint8_t>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<uint8_t>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<uint8_t>(a[i])) != std::tolower(static_cast<uint8_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Folder and files

std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

// Creates the folder and its missing parents, private to the user as the base-directory rules
// ask for folders made on the user's behalf.
Status EnsureFolder(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    struct stat st {};
    for (const auto& part : folder) {
        partial /= part;
        if (stat(partial.c_str(), &st) == 0) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return Status::Error(partial.string() + ": " + std::strerror(errno));
        }
    }
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Status::Error(folder.string() + ": not a folder");
    }
    return Status::Ok();
}

// The file a path names after its symbolic links, even when the last one dangles.
std::filesystem::path BehindLinks(const std::filesystem::path& path) {
    std::filesystem::path file = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(file, ec); ++hops) {
        std::filesystem::path target = std::filesystem::read_symlink(file, ec);
        if (ec) break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file.lexically_normal();
}

// Renames a settings file that cannot be read as settings to "<name>.corrupt-<UTC time>", never
// over another file. The new path, or the reason it stayed.
Result<std::filesystem::path> SetAside(const std::filesystem::path& file) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = file.string() + ".corrupt-" + stamp;
    for (int n = 0; n < 100; ++n) {
        const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return std::filesystem::path(aside);
        if (errno == EEXIST) continue;
        // File systems without the flag: take a name nothing has, then move.
        if (errno == EINVAL && access(aside.c_str(), F_OK) != 0 &&
            rename(file.c_str(), aside.c_str()) == 0)
            return std::filesystem::path(aside);
        break;
    }
    return Result<std::filesystem::path>::Error(file.string() + ": " + std::strerror(errno));
}

Result<std::filesystem::path> PreferenceFilePath(std::string_view format) {
    std::filesystem::path folder = PreferencesFolder();
    if (folder.empty()) return Result<std::filesystem::path>::Error("no home folder");
    if (Status s = EnsureFolder(folder); !s) return s;
    return folder / PreferenceFileName(format);
}

}  // namespace

std::optional<double> PrefNumber(const PrefDictionary& dict, std::string_view key) {
    const PrefValue* v = Find(dict, key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<bool>(&v->value)) return *b ? 1.0 : 0.0;
    if (auto* i = std::get_if<int64_t>(&v->value)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v->value)) return *d;
    if (auto* s = std::get_if<std::string>(&v->value)) return ParseNumber(*s);
    return std::nullopt;
}

std::optional<bool> PrefBool(const PrefDictionary& dict, std::string_view key) {
    if (const PrefValue* v = Find(dict, key)) {
        if (auto* s = std::get_if<std::string>(&v->value)) {
            std::string_view text = Trim(*s);
            if (EqualsIgnoringCase(text, "true") || EqualsIgnoringCase(text, "yes")) return true;
            if (EqualsIgnoringCase(text, "false") || EqualsIgnoringCase(text, "no")) return false;
        }
    }
    std::optional<double> n = PrefNumber(dict, key);
    if (!n) return std::nullopt;
    return *n != 0;
}

std::optional<std::string> PrefString(const PrefDictionary& dict, std::string_view key) {
    const PrefValue* v = Find(dict, key);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&v->value)) return *s;
    return std::nullopt;
}

std::filesystem::path PreferencesFolder() {
    // Only an absolute $XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return std::filesystem::path(config) / "tamsel";
    }
    std::filesystem::path home = HomeFolder();
    if (home.empty()) return {};
    return home / ".config" / "tamsel";
}

std::string PreferenceFileName(std::string_view format) {
    std::string name;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            name += kBundleIdentifier;
            ++i;
        } else {
            name += format[i];
        }
    }
    return name;
}

Result<PrefDictionary> ParsePropertyList(std::string_view bytes) {
    if (bytes.size() > kMaxPropertyListBytes)
        return Result<PrefDictionary>::Error("property list too large");
    std::optional<int> depth = ContainerDepth(bytes);
    if (!depth) return Result<PrefDictionary>::Error("malformed property list");
    if (*depth > kMaxNesting)
        return Result<PrefDictionary>::Error("property list nested too deeply");
    plist_t raw = nullptr;
    {
        ScopedCNumericLocale numbers;
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    }
    PlistPtr root(raw);
    if (!root) return Result<PrefDictionary>::Error("not an XML property list");
    if (plist_get_node_type(root.get()) != PLIST_DICT) {
        return Result<PrefDictionary>::Error("property list is not a dictionary");
    }
    std::optional<PrefDictionary> dict = DictionaryFromPlist(root.get());
    if (!dict) return Result<PrefDictionary>::Error("unreadable property list");
    return std::move(*dict);
}

Result<std::string> SerializePropertyList(const PrefDictionary& dict) {
    Result<PlistPtr> root = DictionaryToPlist(dict, 1);
    if (!root) return root.status();
    char* xml = nullptr;
    uint32_t length = 0;
    {
        ScopedCNumericLocale numbers;
        plist_to_xml(root->get(), &xml, &length);
    }
    if (!xml) return Result<std::string>::Error("cannot write property list");
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

namespace {
// Saving a settings file takes milliseconds; a hidden temporary of it this old is a leftover.
constexpr std::chrono::seconds kStaleTemporaryAge{60};
}  // namespace

Result<PrefDictionary> ReadPreferenceDictionary(std::string_view format) {
    Result<std::filesystem::path> path = PreferenceFilePath(format);
    if (!path) return path.status();
    const std::filesystem::path file = BehindLinks(*path);
    Result<std::string> bytes = ReadWholeFile(file, kMaxPropertyListBytes);
    std::string problem;
    if (!bytes) {
        // Only a file too large to be ours is bad; one that cannot be read is left alone.
        struct stat st {};
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) <= kMaxPropertyListBytes)
            return bytes.status();
        problem = "property list too large";
    } else {
        Result<PrefDictionary> dict = ParsePropertyList(*bytes);
        if (dict) return dict;
        problem = dict.message();
    }
    // The defaults take over; the file is kept for the user to look at, out of the way of the
    // next save. Only our own regular file is moved: a link (and whatever it names, perhaps far
    // outside the config folder) is left exactly as it is.
    std::string message = path->string() + ": " + problem;
    struct stat own {};
    if (lstat(path->c_str(), &own) == 0 && S_ISREG(own.st_mode) && own.st_uid == geteuid()) {
        if (Result<std::filesystem::path> aside = SetAside(*path))
            message += "; kept as " + aside->filename().string();
    } else {
        message += "; left as it is";
    }
    return Result<PrefDictionary>::Error(message);
}

Status WritePreferenceDictionary(const PrefDictionary& dict, std::string_view format) {
    Result<std::filesystem::path> path = PreferenceFilePath(format);
    if (!path) return path.status();
    Result<std::string> text = SerializePropertyList(dict);
    if (!text) return text.status();
    // A link in the config folder was read through, but a save never writes through it: the
    // file it names may be anyone's and anywhere. The save replaces the link with our own file.
    Status written = WriteFileAtomically(*path, *text);
    // A save killed in the instant between naming its finished file and moving it into place
    // leaves that hidden name behind; the next save clears it.
    if (written) RemoveStaleTemporaryFiles(*path, kStaleTemporaryAge);
    return written;
}

}  // namespace tamsel
