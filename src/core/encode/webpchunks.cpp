// The Exif chunk of a WebP file holds the TIFF structure itself, where a JPEG's segment has the
// name "Exif\0\0" before it. The image library's writer keeps the name: readers then find an
// Exif block that does not start as one (exiftool warns of an improper header; stricter readers
// skip it, orientation and all).
#include <cstdint>
#include <string>
#include <string_view>

#include "encode/writers.h"

namespace tamsel::encode {
namespace {

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

void PutLittleEndian32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

std::string WithBareWebpExif(std::string file) {
    constexpr std::string_view kName("Exif\0\0", 6);
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WEBP") != 0)
        return file;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = LittleEndian32(file, at + 4);
        if (size > file.size() - at - 8) return file;  // not ours to mend
        if (file.compare(at, 4, "EXIF") == 0 && size >= kName.size() &&
            std::string_view(file).substr(at + 8, kName.size()) == kName) {
            // Six bytes fewer keep the chunk's padding to an even length as it was.
            file.erase(at + 8, kName.size());
            PutLittleEndian32(file, at + 4, size - static_cast<uint32_t>(kName.size()));
            PutLittleEndian32(file, 4, static_cast<uint32_t>(file.size() - 8));
            return file;
        }
        at += 8 + size + (size & 1);
    }
    return file;
}

}  // namespace tamsel::encode
