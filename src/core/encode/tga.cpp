// Targa files: uncompressed true colour or grey, rows stored from the top as the header says.
#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

void AppendLe16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

std::string EncodeTarga(const vips::VImage& input) {
    if (input.width() > 0xFFFF || input.height() > 0xFFFF)
        throw vips::VError("a Targa file is at most 65535 pixels on each side");
    vips::VImage image = input;
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    // Grey with alpha has no widely read Targa layout: it is stored as colour with alpha.
    if (image.bands() == 2) {
        vips::VImage grey = image.extract_band(0);
        image = vips::VImage::bandjoin({grey, grey, image});
    }
    const int bands = image.bands();
    if (bands != 1 && bands != 3 && bands != 4)
        throw vips::VError("a Targa file holds grey, RGB or RGB with alpha");
    const bool grey = bands == 1;
    const bool alpha = bands == 4;

    std::string out;
    const size_t pixels = static_cast<size_t>(image.width()) * image.height();
    out.reserve(18 + pixels * bands + 26);
    out.push_back(0);                                // no image identification field
    out.push_back(0);                                // no colour map
    out.push_back(static_cast<char>(grey ? 3 : 2));  // uncompressed grey or true colour
    out.append(5, '\0');                             // colour map specification (none)
    AppendLe16(out, 0);                              // x origin
    AppendLe16(out, 0);                              // y origin
    AppendLe16(out, static_cast<uint32_t>(image.width()));
    AppendLe16(out, static_cast<uint32_t>(image.height()));
    out.push_back(static_cast<char>(bands * 8));
    // Bit 5: the first row stored is the top one. Bits 0–3: the number of alpha bits.
    out.push_back(static_cast<char>(0x20 | (alpha ? 8 : 0)));

    size_t length = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&length), &g_free);
    const auto* data = static_cast<const unsigned char*>(memory.get());
    const size_t start = out.size();
    out.resize(start + pixels * bands);
    char* row = out.data() + start;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char* p = data + i * bands;
        if (grey) {
            *row++ = static_cast<char>(p[0]);
        } else {  // stored blue, green, red (, alpha)
            *row++ = static_cast<char>(p[2]);
            *row++ = static_cast<char>(p[1]);
            *row++ = static_cast<char>(p[0]);
            if (alpha) *row++ = static_cast<char>(p[3]);
        }
    }
    // The footer of the format's second version: no extension or developer area.
    out.append(8, '\0');
    out.append("TRUEVISION-XFILE.");
    out.push_back('\0');
    return out;
}

}  // namespace tamsel::encode
