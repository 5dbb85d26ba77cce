// Output naming: the name pattern built once per run, the mirrored destination folder and the
// output file name with its extension and collision-free number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tamsel/util/util.h"

namespace tamsel {

/// Naming modes of the rename options.
namespace name_type {
enum : int32_t { kKeepName = 0, kNewName = 1, kPrefixSuffix = 2 };
}

/// Where the counter goes in a name.
namespace counter_position {
enum : int32_t { kBefore = 1, kNone = 2, kAfter = 3 };
}

/// What a run does with an output name that is taken before the run.
namespace existing_files {
enum : int32_t { kNumber = 0, kReplace = 1, kSkip = 2 };
}

/// The rename options as the rename box holds them.
struct RenameOptions {
    int32_t namingMode = name_type::kKeepName;  ///< name_type
    std::string text;                           ///< the new name (mode 1) or the prefix (mode 2)
    std::string suffix;                         ///< mode 2
    int32_t counterPosition = counter_position::kAfter;  ///< anything unknown is after
    int64_t zeroCount = 0;  ///< 0–9: the counter is padded to zeroCount + 1 digits
};

/// A name made of literal text, the source's base name and the counter. The user's text is
/// always literal: a percent sign typed stays a percent sign.
struct NamePattern {
    enum class Kind { Literal, BaseName, Counter };
    struct Piece {
        Kind kind;
        std::string text;  ///< for Literal
        int width = 1;     ///< for Counter: minimum digits, zero-padded, never cut
    };
    std::vector<Piece> pieces;
};

/// Builds the pattern for the run; nothing in mode 0 (files keep their names). Always sets
/// counterPosition; sets hasBaseName to true only in mode 2 and leaves it untouched otherwise.
std::optional<NamePattern> CheckAndGetNewFileName(const RenameOptions& options, bool& hasBaseName,
                                                  int32_t& counterPosition);

/// The output base name (without extension) for a source base name and a counter value.
std::string FillNamePattern(const std::optional<NamePattern>& pattern, std::string_view baseName,
                            int64_t counter);

/// The output folder: the destination root, or, with maintainDirectory on and a parent folder
/// recorded, the source's sub-folder path below that folder re-created below the root (the
/// added folder's own name is not repeated). Creation failures fall back to the root.
std::filesystem::path GetDestinationFolderURL(
    const std::filesystem::path& source, const std::filesystem::path& destinationRoot,
    const std::optional<std::filesystem::path>& parentFolder, bool maintainDirectory);

/// The folder GetDestinationFolderURL would use, worked out from the names alone: nothing when
/// the output goes to the destination root. Nothing is created.
std::optional<std::filesystem::path> MirroredFolderOf(
    const std::filesystem::path& source, const std::filesystem::path& destinationRoot,
    const std::optional<std::filesystem::path>& parentFolder, bool maintainDirectory);

/// The output file: folder / (pattern filled) . (extension of the output type, or the kept
/// format's for 0); collision-free ("name 1.ext", …) unless overwrite is on.
/// cameraRaw: the source is a camera RAW file, as its list entry says.
std::filesystem::path GetDestinationFileURL(const std::filesystem::path& source,
                                            const std::filesystem::path& folder,
                                            const std::optional<NamePattern>& pattern,
                                            int64_t counter, int32_t outputType, bool overwrite,
                                            bool cameraRaw = false);

/// The output name before numbering: folder / (pattern filled) . extension, as number 0.
/// cameraRaw: the source is a camera RAW file (as its list entry says), which "keep the format"
/// writes as JPEG.
NumberedName OutputNameOf(const std::filesystem::path& source, const std::filesystem::path& folder,
                          const std::optional<NamePattern>& pattern, int64_t counter,
                          int32_t outputType, bool cameraRaw);

/// The output names of one run. Each folder is looked at once, when the run first names a file
/// in it; from then on the run knows what it held then, which names its entries hold while they
/// convert and which they wrote. Finding a free name costs no look at the disk and, for many
/// files of one name, no walk over the numbers handed out before.
class OutputNames {
  public:
    /// What stands at a name.
    enum class Use { Free, Existing, Written, Held };
    struct Found {
        NumberedName name;
        std::optional<size_t> holder;  ///< the entry holding it, when that entry is still running
    };

    Use UseOf(const NumberedName& name);
    /// From start.number on, the first name that was not in the folder, was not written by the
    /// run and is not `excluded`; or the first held by a running entry, with that entry (whose
    /// outcome decides whether it is free). Nothing is held by this call.
    Found FirstFree(NumberedName start,
                    const std::function<bool(const std::filesystem::path&)>& excluded = {});
    /// The entry converts into name until Settle.
    void Hold(const NumberedName& name, size_t entry);
    /// The entry is done: written (to the name it held, or to another it had to take), or not.
    void Settle(size_t entry, const std::optional<std::filesystem::path>& written);
    /// How many folders were looked at.
    size_t FolderLooks() const { return looks_; }

  private:
    struct Folder {
        std::unordered_set<std::string> existing;  ///< as first looked at
        std::unordered_set<std::string> written;
        std::unordered_map<std::string, size_t> held;
        std::unordered_map<std::string, int64_t> cursor;  ///< per base and extension
    };
    Folder& FolderOf(const std::filesystem::path& folder);
    static std::string CursorKey(const NumberedName& name);

    std::unordered_map<std::string, Folder> folders_;
    std::unordered_map<size_t, NumberedName> holds_;
    size_t looks_ = 0;
};

}  // namespace tamsel
