// The JSON documents a run keeps: limits, format and version checked in one place.
#include "batch/document.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tamsel/util/util.h"

namespace tamsel::batch {
namespace {

// The deepest nesting of arrays and objects in JSON text, strings skipped; stops counting past
// the limit.
int NestingDepth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets after it stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
        // Stopping here returns limit + 1, which is enough for the callers: they only test whether
        // the result exceeds the limit. For example, "[[[[" with limit 2 stops at the third
        // bracket and returns 3.
        if (deepest > limit) break;
    }
    return deepest;
}

}  // namespace

nlohmann::json DocumentHead(const DocumentKind& kind) {
    return {{"format", kind.format}, {"version", kind.version}};
}

Result<nlohmann::json> ParseDocument(std::string_view text, const DocumentKind& kind) {
    using R = Result<nlohmann::json>;
    if (text.size() > kind.maxBytes) return R::Error("too large");
    if (NestingDepth(text, kind.maxDepth) > kind.maxDepth) return R::Error("nested too deeply");
    // A key twice in one object is refused: JSON readers disagree on which one counts, so a
    // document that says two things is not read as either.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    // The parser calls this as it goes. keys holds one set per object still open, so a key is
    // compared only with others of its own object: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    const auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            keys.emplace_back();
        } else if (event == Event::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == Event::key && !keys.empty() && parsed.is_string()) {
            if (!keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
        }
        // True keeps the value; false would drop it from the parsed document.
        return true;
    };
    // With exceptions turned off, a syntax error comes back as a discarded value, so that must be
    // tested before anything else is read.
    nlohmann::json document = nlohmann::json::parse(text, watch, false);
    if (document.is_discarded()) return R::Error("damaged or truncated JSON");
    if (!duplicate.empty()) return R::Error("the key \"" + duplicate + "\" is given twice");
    // The object test comes first because value() throws on other types. A missing format reads as
    // null, which equals no name.
    if (!document.is_object() || document.value("format", nlohmann::json()) != kind.format)
        return R::Error(std::string("its format is not ") + kind.format);
    const nlohmann::json version = document.value("version", nlohmann::json());
    // The type is tested before get(), which throws on a string; 2.0 is refused too, being a
    // float.
    if (!version.is_number_integer() || version.get<int64_t>() != kind.version)
        return R::Error("another version (this program reads version " +
                        std::to_string(kind.version) + ")");
    return document;
}

Result<nlohmann::json> ParseJson(std::string_view text, int maxDepth) {
    using R = Result<nlohmann::json>;
    if (NestingDepth(text, maxDepth) > maxDepth) return R::Error("nested too deeply");
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    // Any JSON value passes, scalars and arrays included, so the caller checks the shape.
    if (value.is_discarded()) return R::Error("damaged or truncated JSON");
    return value;
}

Result<nlohmann::json> ReadDocument(const std::filesystem::path& file, const DocumentKind& kind) {
    Result<std::string> text = ReadWholeFile(file, kind.maxBytes);
    if (!text) return Result<nlohmann::json>::Error(text.message());
    return ParseDocument(*text, kind);
}

}  // namespace tamsel::batch
