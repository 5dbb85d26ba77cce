// Name and folder templates: parsing, and filling them with an entry's facts.
#include "tamsel/options/nametemplate.h"

#include <algorithm>
#include <cctype>

namespace tamsel {
namespace {

// Each name here needs its branch in FieldValue; without one the parser would accept the field and
// it would be filled with nothing.
constexpr const char* kFields[] = {"name", "counter", "date",   "time",   "camera", "lens",
                                   "iso",  "width",   "height", "folder", "ext"};
// Limits one field's value, so that a long one leaves room for the rest of the name.
constexpr size_t kMaxFieldBytes = 100;
// Limits a whole file name, or each single folder of a path.
constexpr size_t kMaxNameBytes = 200;

bool IsField(std::string_view name) {
    return std::find(std::begin(kFields), std::end(kFields), name) != std::end(kFields);
}

bool TakesFormat(std::string_view name) {
    return name == "date" || name == "time";
}

// The cut that keeps at most n bytes without splitting a UTF-8 character.
std::string_view CutAt(std::string_view text, size_t n) {
    // This return also keeps text[n] below in range. That byte is the first one dropped: while it
    // is a continuation byte, the cut moves back. With n = 2, "aé" (61 C3 A9) is cut to "a", not
    // to half a character.
    if (text.size() <= n) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// "YYYY:MM:DD HH:MM:SS" written with a format's directives.
std::string FormatDate(std::string_view date, std::string_view format) {
    // The positions rely on the fixed 19-character layout, which FieldValue checks by length
    // before calling; a shorter date could make substr throw.
    auto part = [&](size_t at, size_t n) { return std::string(date.substr(at, n)); };
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        switch (format[++i]) {
            case 'Y':
                out += part(0, 4);
                break;
            case 'm':
                out += part(5, 2);
                break;
            case 'd':
                out += part(8, 2);
                break;
            case 'H':
                out += part(11, 2);
                break;
            case 'M':
                out += part(14, 2);
                break;
            case 'S':
                out += part(17, 2);
                break;
            default:
                out += format[i];
                break;  // %%
        }
    }
    return out;
}

// The field's value for the entry; empty where the photo lacks it.
std::string FieldValue(const NameTemplate::Piece& piece, const TemplateFacts& facts) {
    const std::string& f = piece.text;
    if (f == "name") return facts.name;
    if (f == "counter") return facts.counter;
    if (f == "date" || f == "time") {
        // The time the photo was taken goes first; the file's time stands in when the photo has
        // none.
        const std::string& when = facts.photo.taken.empty() ? facts.fileTime : facts.photo.taken;
        if (when.size() != 19) return {};
        // The usual formats avoid both '/' and ':'. "2024:05:01 09:07:03" becomes "2024-05-01" as
        // a date and "09-07-03" as a time.
        const std::string_view usual = f == "date" ? "%Y-%m-%d" : "%H-%M-%S";
        return FormatDate(when, piece.format.empty() ? usual : std::string_view(piece.format));
    }
    if (f == "camera") return TidyCamera(facts.photo.make, facts.photo.model);
    if (f == "lens") return facts.photo.lens;
    if (f == "iso") return facts.photo.iso > 0 ? std::to_string(facts.photo.iso) : std::string();
    if (f == "width") return facts.width > 0 ? std::to_string(facts.width) : std::string();
    if (f == "height") return facts.height > 0 ? std::to_string(facts.height) : std::string();
    if (f == "folder") return facts.folder;
    if (f == "ext") return facts.ext;
    return {};
}

// The template filled, each field's value made safe; '/' kept only where the template has it.
std::string Fill(const NameTemplate& t, const TemplateFacts& facts) {
    std::string out;
    for (const NameTemplate::Piece& piece : t.pieces) {
        if (!piece.field) {
            out += piece.text;
            continue;
        }
        std::string value = FieldValue(piece, facts);
        // A date's format is the template's own text: its slashes are folders.
        if (TakesFormat(piece.text) && t.forFolders && !value.empty()) {
            // Only control characters are replaced here. FillFolderTemplate splits the text at its
            // slashes afterwards and passes each part through SafeNamePart.
            std::string safe;
            for (char c : value) safe += static_cast<unsigned char>(c) < 0x20 ? '-' : c;
            out += safe;
            continue;
        }
        value = SafeNamePart(value, kMaxFieldBytes);
        // Tested after cleaning, so a value made only of dots or spaces takes the fallback too.
        // The fallback is added as written; both callers clean the finished text.
        if (value.empty() && piece.fallback) value = *piece.fallback;
        out += value;
    }
    return out;
}

}  // namespace

std::span<const char* const> TemplateFieldNames() {
    return kFields;
}

Result<NameTemplate> ParseNameTemplate(std::string_view text, bool forFolders) {
    using R = Result<NameTemplate>;
    NameTemplate t;
    t.forFolders = forFolders;
    std::string literal;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '}')
            return R::Error("a \"}\" without its \"{\" at character " + std::to_string(i + 1));
        if (static_cast<unsigned char>(c) < 0x20) return R::Error("a control character");
        if (c == '/' && !forFolders) return R::Error("a name cannot hold \"/\"");
        if (c != '{') {
            literal += c;
            continue;
        }
        // Searching for either brace catches a nested "{": in "{name{iso}" the next brace found is
        // not a closing one, and the template is refused.
        const size_t end = text.find_first_of("{}", i + 1);
        if (end == std::string_view::npos || text[end] != '}')
            return R::Error("a \"{\" without its \"}\" at character " + std::to_string(i + 1));
        std::string_view inside = text.substr(i + 1, end - i - 1);
        if (!forFolders && inside.find('/') != std::string_view::npos)
            return R::Error("a name cannot hold \"/\"");
        // The outer loop jumps over the text between braces, so its control characters need this
        // check of their own.
        for (char k : inside)
            if (static_cast<unsigned char>(k) < 0x20) return R::Error("a control character");
        NameTemplate::Piece piece;
        piece.field = true;
        // The fallback is split off before the format, so it may hold a ':' itself: "{time:%H|at:
        // noon}" gives the format "%H" and the fallback "at: noon".
        if (const size_t bar = inside.find('|'); bar != std::string_view::npos) {
            piece.fallback = std::string(inside.substr(bar + 1));
            inside = inside.substr(0, bar);
        }
        // Only the first colon separates, so "{time:%H:%M}" keeps "%H:%M" as its format.
        if (const size_t colon = inside.find(':'); colon != std::string_view::npos) {
            piece.format = std::string(inside.substr(colon + 1));
            inside = inside.substr(0, colon);
            if (piece.format.empty())
                return R::Error("an empty format in {" + std::string(inside) + ":}");
        }
        piece.text = std::string(inside);
        if (!IsField(piece.text)) return R::Error("unknown field {" + piece.text + "}");
        if (!piece.format.empty()) {
            if (!TakesFormat(piece.text)) return R::Error("{" + piece.text + "} takes no format");
            for (size_t k = 0; k < piece.format.size(); ++k) {
                if (piece.format[k] != '%') continue;
                const char d = k + 1 < piece.format.size() ? piece.format[k + 1] : '\0';
                if (std::string_view("YmdHMS%").find(d) == std::string_view::npos || d == '\0')
                    return R::Error("unknown directive %" + std::string(d ? 1 : 0, d) + " in {" +
                                    piece.text + ":" + piece.format + "}");
                // Steps over the directive's letter, so that in "%%Y" the second '%' does not
                // start a directive and Y is plain text.
                ++k;
            }
        }
        // The text gathered so far goes in before the field, which keeps the pieces in the
        // template's order.
        if (!literal.empty()) t.pieces.push_back({std::move(literal), false, {}, std::nullopt});
        // A moved-from string has no promised content, so it is emptied before it gathers the next
        // text.
        literal.clear();
        t.pieces.push_back(std::move(piece));
        i = end;
    }
    if (!literal.empty()) t.pieces.push_back({std::move(literal), false, {}, std::nullopt});
    return t;
}

std::string SafeNamePart(std::string_view text, size_t maxBytes) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so UTF-8 text passes through whole.
        if (u < 0x20 || u == 0x7F) continue;
        out += c == '/' ? '-' : c;
    }
    // No leading dots or dashes (a hidden file, an option), no spaces at either end.
    size_t start = 0;
    // Slashes have already become dashes, so leading ones go here as well: "/../a" turns into
    // "-..-a" and then "a".
    while (start < out.size() && (out[start] == '.' || out[start] == '-' || IsSpace(out[start])))
        ++start;
    out.erase(0, start);
    while (!out.empty() && IsSpace(out.back())) out.pop_back();
    // The cut can leave a space at the new end, which is why spaces are trimmed once more after
    // it.
    out = std::string(CutAt(out, maxBytes));
    while (!out.empty() && IsSpace(out.back())) out.pop_back();
    return out;
}

std::string TidyCamera(std::string_view make, std::string_view model) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
        while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
        return s;
    };
    make = trim(make);
    model = trim(model);
    // "NIKON CORPORATION" and "NIKON D850": the model names the maker already.
    const std::string_view brand = make.substr(0, make.find(' '));
    // Compares ASCII letters without case. An empty prefix counts as no match, although every
    // string starts with one.
    auto startsWith = [](std::string_view s, std::string_view prefix) {
        if (prefix.empty() || s.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(s[i])) !=
                std::tolower(static_cast<unsigned char>(prefix[i])))
                return false;
        return true;
    };
    std::string joined;
    if (model.empty())
        joined = make;
    else if (make.empty() || startsWith(model, brand))
        joined = model;
    else
        joined = std::string(make) + " " + std::string(model);
    // Each run of spaces and tabs inside the joined name becomes one space.
    std::string out;
    for (char c : joined)
        if (!(IsSpace(c) && !out.empty() && out.back() == ' ')) out += IsSpace(c) ? ' ' : c;
    return out;
}

// The whole name is cleaned again because template text and fallbacks have not been, and joined
// fields can exceed the limit. If nothing is left, the entry's own name is used, cleaned if
// possible and otherwise unchanged.
std::string FillNameTemplate(const NameTemplate& t, const TemplateFacts& facts) {
    std::string name = SafeNamePart(Fill(t, facts), kMaxNameBytes);
    if (name.empty()) name = SafeNamePart(facts.name, kMaxNameBytes);
    return name.empty() ? facts.name : name;
}

std::filesystem::path FillFolderTemplate(const NameTemplate& t, const TemplateFacts& facts) {
    const std::string text = Fill(t, facts);
    std::filesystem::path folder;
    size_t start = 0;
    // With <= the part after the last slash is handled even when it is empty. start then passes
    // the end of the text, which ends the loop.
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        const std::string part =
            SafeNamePart(std::string_view(text).substr(start, slash - start), kMaxNameBytes);
        // Empty parts are skipped, so "a//b/" gives a/b, and a ".." part, cleaned to nothing,
        // cannot climb out of the folder. No part begins with '/', which would make /= discard
        // what was built so far.
        if (!part.empty()) folder /= part;
        start = slash + 1;
    }
    return folder;
}

}  // namespace tamsel
