// Output naming: the name pattern of a run, the mirrored destination folder and the output file.
#include "tamsel/batch/naming.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/util.h"

namespace tamsel {
namespace {

using Piece = NamePattern::Piece;
using Kind = NamePattern::Kind;

// The zero-count field offers 0 to 9; anything else read from a settings file is held to that.
constexpr int64_t kMaxZeroCount = 9;

Piece Literal(std::string text) {
    return Piece{Kind::Literal, std::move(text), 1};
}
Piece BaseName() {
    return Piece{Kind::BaseName, {}, 1};
}
Piece Counter(int width) {
    return Piece{Kind::Counter, {}, width};
}

// Digits zero-padded to width; the sign of a negative number stands before the zeros ("-05").
std::string FormatCounter(int64_t value, int width) {
    uint64_t magnitude =
        value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (digits.size() < static_cast<size_t>(width))
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

// A base name is one path component: a "/" (or a NUL, which would cut the name short) typed into
// the rename box must not reach into another folder, and "", "." and ".." name no file at all.
std::string MakeSafeBaseName(std::string name) {
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), '\0', '-');
    if (name.empty() || name == "." || name == "..") return "untitled";
    return name;
}

std::string SourceBaseName(const std::filesystem::path& source) {
    return source.filename().stem().string();
}

// The path's components without empty ones (a trailing "/" yields an empty last component).
std::vector<std::filesystem::path> Components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path.lexically_normal())
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

std::optional<NamePattern> CheckAndGetNewFileName(const RenameOptions& options, bool& hasBaseName,
                                                  int32_t& counterPosition) {
    counterPosition = options.counterPosition;
    const int width =
        static_cast<int>(std::clamp<int64_t>(options.zeroCount, 0, kMaxZeroCount)) + 1;
    const bool before = options.counterPosition == counter_position::kBefore;
    const bool none = options.counterPosition == counter_position::kNone;

    NamePattern pattern;
    auto& pieces = pattern.pieces;
    switch (options.namingMode) {
        case name_type::kNewName:
            if (before) pieces.push_back(Counter(width));
            pieces.push_back(Literal(options.text));
            if (!before && !none) pieces.push_back(Counter(width));
            return pattern;
        case name_type::kPrefixSuffix:
            hasBaseName = true;
            if (before) pieces.push_back(Counter(width));
            pieces.push_back(Literal(options.text));
            pieces.push_back(BaseName());
            pieces.push_back(Literal(options.suffix));
            if (!before && !none) pieces.push_back(Counter(width));
            return pattern;
        default:
            return std::nullopt;
    }
}

std::string FillNamePattern(const std::optional<NamePattern>& pattern, std::string_view baseName,
                            int64_t counter) {
    if (!pattern) return MakeSafeBaseName(std::string(baseName));
    std::string name;
    for (const Piece& piece : pattern->pieces) {
        switch (piece.kind) {
            case Kind::Literal:
                name += piece.text;
                break;
            case Kind::BaseName:
                name += baseName;
                break;
            case Kind::Counter:
                name += FormatCounter(counter, std::max(1, piece.width));
                break;
        }
    }
    return MakeSafeBaseName(std::move(name));
}

std::optional<std::filesystem::path> MirroredFolderOf(
    const std::filesystem::path& source, const std::filesystem::path& destinationRoot,
    const std::optional<std::filesystem::path>& parentFolder, bool maintainDirectory) {
    if (!maintainDirectory || !parentFolder || parentFolder->empty()) return std::nullopt;

    const auto parent = Components(*parentFolder);
    const auto file = Components(source);
    // The source must lie below the folder it was found in; anything else (a list entry edited by
    // hand, a folder renamed since) keeps its output in the destination root.
    if (file.size() <= parent.size() + 1 || !std::equal(parent.begin(), parent.end(), file.begin()))
        return std::nullopt;

    std::filesystem::path folder = destinationRoot;
    for (size_t i = parent.size(); i + 1 < file.size(); ++i) {
        const auto& part = file[i];
        if (part == "." || part == ".." || part.has_root_path()) return std::nullopt;
        folder /= part;
    }
    return folder;
}

std::filesystem::path GetDestinationFolderURL(
    const std::filesystem::path& source, const std::filesystem::path& destinationRoot,
    const std::optional<std::filesystem::path>& parentFolder, bool maintainDirectory) {
    const std::optional<std::filesystem::path> folder =
        MirroredFolderOf(source, destinationRoot, parentFolder, maintainDirectory);
    if (!folder) return destinationRoot;
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error || !std::filesystem::is_directory(*folder, error)) return destinationRoot;
    return *folder;
}

NumberedName OutputNameOf(const std::filesystem::path& source, const std::filesystem::path& folder,
                          const std::optional<NamePattern>& pattern, int64_t counter,
                          int32_t outputType, bool cameraRaw) {
    return NumberedName{folder, FillNamePattern(pattern, SourceBaseName(source), counter),
                        ResolveOutputFormat(outputType, source, cameraRaw).extension, 0};
}

std::filesystem::path GetDestinationFileURL(const std::filesystem::path& source,
                                            const std::filesystem::path& folder,
                                            const std::optional<NamePattern>& pattern,
                                            int64_t counter, int32_t outputType, bool overwrite,
                                            bool cameraRaw) {
    const NumberedName name = OutputNameOf(source, folder, pattern, counter, outputType, cameraRaw);
    if (overwrite) return name.Path();
    return UniqueFileURLInFolder(folder, name.base, name.extension, false);
}

// ---------------------------------------------------------------------------------------------
// The names of a run

OutputNames::Folder& OutputNames::FolderOf(const std::filesystem::path& folder) {
    auto [it, added] = folders_.try_emplace(folder.string());
    if (added) {
        // One listing. A folder that cannot be listed counts as empty: an output is published
        // only where no file is, so nothing is replaced for want of a look.
        ++looks_;
        const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(where.c_str()), closedir);
        if (dir) {
            while (const dirent* entry = readdir(dir.get()))
                it->second.existing.insert(entry->d_name);
        }
    }
    return it->second;
}

std::string OutputNames::CursorKey(const NumberedName& name) {
    return name.base + '/' + name.extension;  // "/" is in no base name
}

OutputNames::Use OutputNames::UseOf(const NumberedName& name) {
    Folder& folder = FolderOf(name.folder);
    const std::string file = name.FileName();
    if (folder.held.contains(file)) return Use::Held;
    if (folder.written.contains(file)) return Use::Written;
    if (folder.existing.contains(file)) return Use::Existing;
    return Use::Free;
}

OutputNames::Found OutputNames::FirstFree(
    NumberedName start, const std::function<bool(const std::filesystem::path&)>& excluded) {
    Folder& folder = FolderOf(start.folder);
    int64_t& cursor = folder.cursor[CursorKey(start)];
    // Names below the cursor were found taken for good (in the folder, written, excluded).
    start.number = std::max(start.number, cursor);
    for (;; ++start.number) {
        const std::string file = start.FileName();
        if (auto held = folder.held.find(file); held != folder.held.end()) {
            cursor = start.number;
            return {start, held->second};
        }
        if (folder.written.contains(file) || folder.existing.contains(file)) continue;
        if (excluded && excluded(start.Path())) continue;
        cursor = start.number;
        return {start, std::nullopt};
    }
}

void OutputNames::Hold(const NumberedName& name, size_t entry) {
    FolderOf(name.folder).held[name.FileName()] = entry;
    holds_[entry] = name;
}

void OutputNames::Settle(size_t entry, const std::optional<std::filesystem::path>& written) {
    auto it = holds_.find(entry);
    if (it == holds_.end()) return;
    const NumberedName name = it->second;
    holds_.erase(it);
    Folder& folder = FolderOf(name.folder);
    folder.held.erase(name.FileName());
    if (!written) {
        // Free again: a later entry may take it, as it would one after the other.
        int64_t& cursor = folder.cursor[CursorKey(name)];
        cursor = std::min(cursor, name.number);
        return;
    }
    // Taken either way: by the output, or by what made the output take another name.
    folder.written.insert(name.FileName());
    if (written->parent_path() == name.folder) folder.written.insert(written->filename().string());
}

}  // namespace tamsel
