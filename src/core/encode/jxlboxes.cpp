// JPEG XL files with camera data: the image saver writes a bare codestream without Exif or XMP,
// so the file is wrapped in the format's box container with an Exif and an XML box added.
#include <cstdint>
#include <string>
#include <string_view>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

constexpr std::string_view kSignatureBox("\0\0\0\x0CJXL \r\n\x87\n", 12);

void AppendBigEndian32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

uint32_t BigEndian32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

void AppendBox(std::string& out, std::string_view type, std::string_view payload) {
    AppendBigEndian32(out, static_cast<uint32_t>(8 + payload.size()));
    out += type;
    out += payload;
}

}  // namespace

std::string WithJxlMetadata(std::string file, std::string_view exif, std::string_view xmp) {
    // Exif as stored in JPEG files starts with its APP1 name; the box holds the TIFF data after
    // a four-byte offset to it.
    constexpr std::string_view kExifName("Exif\0\0", 6);
    if (exif.substr(0, kExifName.size()) == kExifName) exif.remove_prefix(kExifName.size());
    if (exif.size() < 8) exif = {};
    if (exif.empty() && xmp.empty()) return file;
    // Boxes larger than 4 GiB need the long size form; camera data never comes near it.
    if (exif.size() > UINT32_MAX - 16 || xmp.size() > UINT32_MAX - 16) return file;

    std::string boxes;
    if (!exif.empty()) {
        std::string payload(4, '\0');
        payload += exif;
        AppendBox(boxes, "Exif", payload);
    }
    if (!xmp.empty()) AppendBox(boxes, "xml ", xmp);

    std::string out;
    if (file.compare(0, kSignatureBox.size(), kSignatureBox) == 0) {
        // Already boxed: the new boxes go after the signature and the file type box.
        size_t at = kSignatureBox.size();
        if (file.size() < at + 8 || file.compare(at + 4, 4, "ftyp") != 0) return file;
        const uint32_t ftypSize = BigEndian32(file, at);
        if (ftypSize < 8 || ftypSize > file.size() - at) return file;
        at += ftypSize;
        out.reserve(file.size() + boxes.size());
        out.append(file, 0, at);
        out += boxes;
        out.append(file, at, std::string::npos);
        return out;
    }
    if (file.size() < 2 || static_cast<uint8_t>(file[0]) != 0xFF ||
        static_cast<uint8_t>(file[1]) != 0x0A)
        return file;  // not a codestream we know
    if (file.size() > UINT32_MAX - 8) return file;
    out.reserve(file.size() + boxes.size() + 64);
    out += kSignatureBox;
    AppendBox(out, "ftyp", std::string_view("jxl \0\0\0\0jxl ", 12));
    out += boxes;
    AppendBox(out, "jxlc", file);
    return out;
}

}  // namespace tamsel::encode
