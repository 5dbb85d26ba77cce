// The JSON documents a run keeps (plans, journals): a format name and a version on top, limits on
// size and nesting, read the same way for both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tamsel/util/status.h"

namespace tamsel::batch {

/// What a document of ours is: {"format": format, "version": version, …}, at most maxBytes long
/// and nested no deeper than maxDepth (arrays and objects).
struct DocumentKind {
    const char* format;
    int version;
    uint64_t maxBytes;
    int maxDepth;
};

/// The head of a new document of that kind: {"format": …, "version": …}.
nlohmann::json DocumentHead(const DocumentKind& kind);

/// The document as a JSON object, or why the text is not one of that kind (too large, nested too
/// deeply, damaged or truncated JSON, another format, another version). The nesting is counted
/// before parsing, so hostile text never reaches the parser's recursion.
Result<nlohmann::json> ParseDocument(std::string_view text, const DocumentKind& kind);

/// JSON text of no kind in particular (a line of a longer document), nested at most maxDepth.
Result<nlohmann::json> ParseJson(std::string_view text, int maxDepth);

/// ParseDocument on a file's content; a file over the size limit is refused unread.
Result<nlohmann::json> ReadDocument(const std::filesystem::path& file, const DocumentKind& kind);

}  // namespace tamsel::batch
