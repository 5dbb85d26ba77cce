// JPEG 2000 files with camera data and their colour profile: the image saver writes the boxed
// format with neither, and an enumerated colour space (sRGB or grey) only. The Exif block and
// the XMP packet go into "uuid" boxes of the kinds readers look for, after the codestream, and a
// profile that the format allows replaces the enumerated colour space.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

constexpr std::string_view kSignatureBox("\0\0\0\x0CjP  \r\n\x87\n", 12);
// The "uuid" box kinds of XMP and of Exif (the latter is sixteen ASCII characters).
constexpr std::string_view kXmpUuid(
    "\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);
constexpr std::string_view kExifUuid("JpgTiffExif->JP2", 16);

uint32_t BigEndian32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

void PutBigEndian32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i) & 0xFF);
}

void AppendBigEndian32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A box of the file: where it starts, the length of its header and its whole length.
struct Box {
    size_t at = 0, header = 8, length = 0;
    std::string_view type;
    bool toEnd = false;  // its length field says 0: it runs to the end of the file
};

// The boxes from `at` to `end`; nothing when they do not tile that range exactly.
bool ReadBoxes(std::string_view file, size_t at, size_t end, std::vector<Box>& boxes) {
    while (at < end) {
        if (end - at < 8 || boxes.size() >= 1024) return false;
        Box box;
        box.at = at;
        box.type = file.substr(at + 4, 4);
        uint64_t length = BigEndian32(file, at);
        if (length == 1) {
            if (end - at < 16) return false;
            length = uint64_t{BigEndian32(file, at + 8)} << 32 | BigEndian32(file, at + 12);
            box.header = 16;
        } else if (length == 0) {
            length = end - at;
            box.toEnd = true;
        }
        if (length < box.header || length > end - at) return false;
        box.length = static_cast<size_t>(length);
        boxes.push_back(box);
        at += box.length;
    }
    return true;
}

std::string MakeBox(std::string_view type, std::string_view payload) {
    std::string box;
    AppendBigEndian32(box, static_cast<uint32_t>(8 + payload.size()));
    box += type;
    box += payload;
    return box;
}

}  // namespace

bool IsRestrictedIcc(std::string_view icc, int colourBands) {
    // A profile that says how long it is and is that long, with the signature of the format.
    if (icc.size() < 132 || BigEndian32(icc, 0) != icc.size() || icc.substr(36, 4) != "acsp")
        return false;
    const std::string_view device = icc.substr(12, 4), space = icc.substr(16, 4),
                           connection = icc.substr(20, 4);
    if (device != "scnr" && device != "mntr") return false;
    // What the tags must say: grey by one tone curve, colour by three primaries and their curves.
    std::vector<std::string_view> needed;
    if (space == "GRAY" && colourBands == 1 && (connection == "XYZ " || connection == "Lab ")) {
        needed = {"kTRC"};
    } else if (space == "RGB " && colourBands == 3 && connection == "XYZ ") {
        needed = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
    } else {
        return false;
    }
    const uint32_t count = BigEndian32(icc, 128);
    if (count > (icc.size() - 132) / 12) return false;
    unsigned found = 0;  // a bit for each needed tag seen
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 132 + 12 * size_t{i};
        const uint32_t offset = BigEndian32(icc, entry + 4), size = BigEndian32(icc, entry + 8);
        if (offset > icc.size() || size > icc.size() - offset) return false;
        for (size_t k = 0; k < needed.size(); ++k)
            if (icc.substr(entry, 4) == needed[k]) found |= 1u << k;
    }
    return found == (1u << needed.size()) - 1;
}

std::string WithJp2Metadata(std::string file, std::string_view icc, int colourBands,
                            std::string_view exif, std::string_view xmp) {
    // Exif as stored in JPEG files starts with its APP1 name; the box holds the TIFF data alone.
    constexpr std::string_view kExifName("Exif\0\0", 6);
    if (exif.substr(0, kExifName.size()) == kExifName) exif.remove_prefix(kExifName.size());
    if (exif.size() < 8 || (exif.substr(0, 4) != std::string_view("II*\0", 4) &&
                            exif.substr(0, 4) != std::string_view("MM\0*", 4)))
        exif = {};
    if (!icc.empty() && !IsRestrictedIcc(icc, colourBands)) icc = {};
    if (icc.empty() && exif.empty() && xmp.empty()) return file;
    // Boxes larger than 4 GiB need the long size form; camera data never comes near it.
    constexpr size_t kLargest = UINT32_MAX / 2;
    if (exif.size() > kLargest || xmp.size() > kLargest || icc.size() > kLargest) return file;
    // Only the boxed format has boxes: a bare codestream stays as it is.
    if (file.compare(0, kSignatureBox.size(), kSignatureBox) != 0) return file;
    std::vector<Box> boxes;
    if (!ReadBoxes(file, 0, file.size(), boxes)) return file;

    if (!icc.empty()) {
        // The first colour specification of the header box is the one readers use: a profile
        // (method 2, restricted to what every reader can apply) takes its place.
        for (const Box& header : boxes) {
            if (header.type != "jp2h") continue;
            std::vector<Box> inside;
            if (header.header != 8 || header.toEnd ||
                !ReadBoxes(file, header.at + 8, header.at + header.length, inside))
                break;
            for (const Box& colour : inside) {
                if (colour.type != "colr") continue;
                std::string payload("\x02\x00\x00", 3);
                payload += icc;
                const std::string replacement = MakeBox("colr", payload);
                const uint64_t length =
                    uint64_t{header.length} - colour.length + replacement.size();
                if (length > UINT32_MAX) break;
                file.replace(colour.at, colour.length, replacement);
                PutBigEndian32(file, header.at, static_cast<uint32_t>(length));
                break;
            }
            break;
        }
        boxes.clear();
        if (!ReadBoxes(file, 0, file.size(), boxes)) return file;
    }

    if (exif.empty() && xmp.empty()) return file;
    // The last box may run to the end of the file: it gets its length, so that boxes can follow.
    const Box& last = boxes.back();
    if (last.toEnd) {
        if (last.length > UINT32_MAX) return file;
        PutBigEndian32(file, last.at, static_cast<uint32_t>(last.length));
    }
    if (!exif.empty()) file += MakeBox("uuid", std::string(kExifUuid) + std::string(exif));
    if (!xmp.empty()) file += MakeBox("uuid", std::string(kXmpUuid) + std::string(xmp));
    return file;
}

}  // namespace tamsel::encode
