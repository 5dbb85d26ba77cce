// Names and folders from the photo itself: templates of text and fields in braces
// ("{date:%Y-%m-%d} {camera|unknown} {counter}"), filled for each entry from its own facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/util/photofacts.h"
#include "tamsel/util/status.h"

namespace tamsel {

/// A parsed template. Fields: name, counter, date, time, camera, lens, iso, width, height,
/// folder, ext; `{field:FORMAT}` for date and time (%Y %m %d %H %M %S, %% for a percent sign);
/// `{field|fallback}` for the text used where the photo lacks the field.
struct NameTemplate {
    struct Piece {
        std::string text;  ///< literal text, or the field's name
        bool field = false;
        std::string format;  ///< date and time only; empty: the field's usual form
        std::optional<std::string> fallback;
    };
    std::vector<Piece> pieces;
    bool forFolders = false;  ///< '/' separates folders
};

/// The fields, in the order the window's picker offers them.
std::span<const char* const> TemplateFieldNames();

/// Reads a name template (forFolders false: no '/' anywhere) or a folder template. An unknown
/// field, a brace without its partner, a format on a field that takes none or a directive a
/// format does not know is an error naming it.
Result<NameTemplate> ParseNameTemplate(std::string_view text, bool forFolders);

/// What one entry's fields are made of.
struct TemplateFacts {
    std::string name;     ///< the source's name without extension
    std::string counter;  ///< the counter as the run writes it (zero-padded)
    PhotoFacts photo;
    std::string fileTime;  ///< the file's modification time, "YYYY:MM:DD HH:MM:SS" (local)
    uint32_t width = 0;    ///< the output's pixels; 0 when not known
    uint32_t height = 0;
    std::string folder;  ///< the name of the source's folder
    std::string ext;     ///< the source's extension, lower case, without the dot
};

/// The name a template makes (without extension): text from the file is made safe for a file name
/// (no '/', no control characters, no leading dots or dashes, trimmed, at most 100 bytes a
/// field, 200 in all); a name that comes out empty is the source's own.
std::string FillNameTemplate(const NameTemplate& t, const TemplateFacts& facts);

/// The folders a folder template makes, below the destination: each component made safe as a
/// name is, empty ones left out; an empty path when nothing is left.
std::filesystem::path FillFolderTemplate(const NameTemplate& t, const TemplateFacts& facts);

/// Text made safe as (part of) a file name, as above, cut to maxBytes at a character boundary.
std::string SafeNamePart(std::string_view text, size_t maxBytes);

/// Make and model as one name: "Canon EOS 5D Mark IV", not "Canon Canon EOS 5D Mark IV".
std::string TidyCamera(std::string_view make, std::string_view model);

}  // namespace tamsel
