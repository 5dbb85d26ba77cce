// What a source says about itself for names: its date taken, camera, lens and ISO, from the Exif
// block (or a TIFF's or camera RAW file's own tags) and the XMP packet.
#include <vips/vips8>

#include <algorithm>
#include <optional>
#include <string>

#include "encode/writers.h"
#include "engine/internal.h"
#include "tamsel/util/photofacts.h"

namespace tamsel::engine {
namespace {

using encode::TiffEntry;
using encode::TiffTags;

constexpr uint16_t kMake = 0x010F, kModel = 0x0110, kDateTimeOriginal = 0x9003,
                   kCreateDate = 0x9004, kLensModel = 0xA434, kIso = 0x8827;

const TiffEntry* Find(const std::vector<TiffEntry>& entries, uint16_t tag) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [tag](const TiffEntry& e) { return e.tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

// An ASCII tag's text up to its first NUL, at most kMaxPhotoFactBytes.
std::string Ascii(const TiffEntry* entry) {
    if (!entry || entry->type != 2) return {};
    std::string text = entry->value.substr(0, std::min<size_t>(entry->count, entry->value.size()));
    text = text.substr(0, text.find('\0'));
    if (text.size() > kMaxPhotoFactBytes) text.resize(kMaxPhotoFactBytes);
    return text;
}

// The first value of a SHORT or LONG tag.
int64_t Whole(const TiffEntry* entry, bool bigEndian) {
    if (!entry || entry->count < 1) return 0;
    const std::string& v = entry->value;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(v[i]); };
    if (entry->type == 3 && v.size() >= 2)
        return bigEndian ? (byte(0) << 8) | byte(1) : (byte(1) << 8) | byte(0);
    if (entry->type == 4 && v.size() >= 4) {
        const uint32_t n = bigEndian ? (uint32_t{byte(0)} << 24) | (uint32_t{byte(1)} << 16) |
                                           (uint32_t{byte(2)} << 8) | byte(3)
                                     : (uint32_t{byte(3)} << 24) | (uint32_t{byte(2)} << 16) |
                                           (uint32_t{byte(1)} << 8) | byte(0);
        return n;
    }
    return 0;
}

std::string Blob(const vips::VImage& image, const char* name) {
    // Sources read by our own readers (camera RAW, WebP the library refuses) have no header
    // image of the library's.
    if (!image.get_image() || image.get_typeof(name) != VIPS_TYPE_BLOB) return {};
    size_t length = 0;
    const void* data = image.get_blob(name, &length);
    return std::string(static_cast<const char*>(data), length);
}

// A property of an XMP packet, as an attribute (name="value") or an element
// (<name>value</name>); empty when it has none.
std::string XmpProperty(std::string_view xmp, std::string_view name) {
    for (size_t at = xmp.find(name); at != std::string_view::npos; at = xmp.find(name, at + 1)) {
        size_t after = at + name.size();
        if (after < xmp.size() && xmp[after] == '=' && after + 1 < xmp.size() &&
            (xmp[after + 1] == '"' || xmp[after + 1] == '\'')) {
            const char quote = xmp[after + 1];
            const size_t end = xmp.find(quote, after + 2);
            if (end != std::string_view::npos)
                return std::string(xmp.substr(after + 2, end - after - 2));
        }
        if (at > 0 && xmp[at - 1] == '<' && after < xmp.size() && xmp[after] == '>') {
            const size_t end = xmp.find('<', after + 1);
            if (end != std::string_view::npos)
                return std::string(
                    xmp.substr(after + 1, std::min(end - after - 1, kMaxPhotoFactBytes)));
        }
    }
    return {};
}

}  // namespace

PhotoFacts PhotoFactsOf(const OpenedSource& source) {
    PhotoFacts facts;
    std::optional<TiffTags> tags;
    const std::string exif = Blob(source.header, VIPS_META_EXIF_NAME);
    if (!exif.empty()) {
        tags = encode::TiffTagsOfExif(exif.data(), exif.size());
    } else if (source.raw && !source.raw->exif.empty()) {
        tags = encode::TiffTagsOfExif(source.raw->exif.data(), source.raw->exif.size());
    } else if (source.fd && (source.raw || source.operation.rfind("tiffload", 0) == 0)) {
        tags = encode::TiffTagsOfFile(source.fd.get(), source.raw != nullptr);
    }
    if (tags) {
        facts.make = Ascii(Find(tags->ifd0, kMake));
        facts.model = Ascii(Find(tags->ifd0, kModel));
        facts.lens = Ascii(Find(tags->exif, kLensModel));
        facts.iso = Whole(Find(tags->exif, kIso), tags->bigEndian);
        facts.taken = NormalisedPhotoDate(Ascii(Find(tags->exif, kDateTimeOriginal)));
        if (facts.taken.empty())
            facts.taken = NormalisedPhotoDate(Ascii(Find(tags->exif, kCreateDate)));
    }
    std::string xmp = Blob(source.header, VIPS_META_XMP_NAME);
    if (xmp.empty() && source.raw) xmp = source.raw->xmp;
    for (const auto& [name, bytes] : source.metadata)
        if (xmp.empty() && name == VIPS_META_XMP_NAME) xmp = bytes;
    for (const char* property :
         {"exif:DateTimeOriginal", "xmp:CreateDate", "photoshop:DateCreated"}) {
        if (!facts.taken.empty()) break;
        facts.taken = NormalisedPhotoDate(XmpProperty(xmp, property));
    }
    return facts;
}

}  // namespace tamsel::engine
