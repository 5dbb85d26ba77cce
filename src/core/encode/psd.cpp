// Photoshop files: one flat image (no layers) of 8 or 16 bits, its resolution and metadata in
// image resources.
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

// Photoshop's own limit for its classic format.
constexpr int kMaxSide = 30000;

void Be16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void Be32(std::string& out, uint32_t v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}

// One image resource: signature, id, an empty name, the size and the data, padded to even.
void Resource(std::string& out, uint16_t id, const std::string& data) {
    out += "8BIM";
    Be16(out, id);
    Be16(out, 0);  // empty Pascal name, padded
    Be32(out, static_cast<uint32_t>(data.size()));
    out += data;
    if (data.size() % 2) out.push_back('\0');
}

std::string Blob(const vips::VImage& image, const char* field) {
    if (image.get_typeof(field) != VIPS_TYPE_BLOB) return {};
    size_t length = 0;
    const void* data = image.get_blob(field, &length);
    return std::string(static_cast<const char*>(data), length);
}

// Dots per inch as the 16.16 fixed-point number the resolution resource holds.
uint32_t Fixed(double dpi) {
    if (!std::isfinite(dpi) || dpi <= 0) dpi = 72.0;
    return static_cast<uint32_t>(std::clamp(std::round(dpi * 65536.0), 65536.0, 32767.0 * 65536));
}

// PackBits of one row: runs of 2–128 equal bytes, literal stretches of up to 128.
void PackRow(const unsigned char* row, size_t n, std::string& out) {
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<char>(257 - run));
            out.push_back(static_cast<char>(row[i]));
            i += run;
            continue;
        }
        size_t literal = 1;
        while (i + literal < n && literal < 128 &&
               !(i + literal + 1 < n && row[i + literal] == row[i + literal + 1]))
            ++literal;
        out.push_back(static_cast<char>(literal - 1));
        out.append(reinterpret_cast<const char*>(row + i), literal);
        i += literal;
    }
}

}  // namespace

std::string EncodePsd(const vips::VImage& image, OutputResolution resolution) {
    const int width = image.width(), height = image.height(), bands = image.bands();
    if (width > kMaxSide || height > kMaxSide)
        throw vips::VError("a Photoshop file is at most 30000 pixels on each side");
    const bool sixteen = image.format() == VIPS_FORMAT_USHORT;
    if ((!sixteen && image.format() != VIPS_FORMAT_UCHAR) ||
        (bands != 1 && bands != 3 && bands != 4))
        throw vips::VError("a Photoshop file holds 8 or 16-bit grey, RGB or CMYK");
    const bool cmyk = bands == 4;  // alpha never arrives here: it is flattened before
    if (cmyk && image.interpretation() != VIPS_INTERPRETATION_CMYK)
        throw vips::VError("a Photoshop file holds 8 or 16-bit grey, RGB or CMYK");

    std::string out = "8BPS";
    Be16(out, 1);
    out.append(6, '\0');
    Be16(out, static_cast<uint32_t>(bands));
    Be32(out, static_cast<uint32_t>(height));
    Be32(out, static_cast<uint32_t>(width));
    Be16(out, sixteen ? 16 : 8);
    Be16(out, bands == 1 ? 1 : cmyk ? 4 : 3);  // grey, RGB, CMYK
    Be32(out, 0);                              // no colour mode data

    std::string resources;
    std::string info;
    Be32(info, Fixed(resolution.horizontal));
    Be16(info, 1);  // pixels per inch
    Be16(info, 1);  // width shown in inches
    Be32(info, Fixed(resolution.vertical));
    Be16(info, 1);
    Be16(info, 1);
    Resource(resources, 0x03ED, info);
    if (std::string icc = Blob(image, VIPS_META_ICC_NAME); !icc.empty())
        Resource(resources, 0x040F, icc);
    if (std::string iptc = Blob(image, VIPS_META_IPTC_NAME); !iptc.empty()) {
        if (std::string records = IptcRecords(iptc.data(), iptc.size()); !records.empty())
            Resource(resources, 0x0404, records);
    }
    if (std::string exif = Blob(image, VIPS_META_EXIF_NAME); !exif.empty()) {
        // Only what describes the picture's origin: the source's orientation, size and
        // resolution no longer hold.
        if (std::optional<TiffTags> tags = TiffTagsOfExif(exif.data(), exif.size());
            tags && !tags->empty())
            Resource(resources, 0x0422, ExifBlock(*tags).substr(6));
    }
    if (std::string xmp = Blob(image, VIPS_META_XMP_NAME); !xmp.empty())
        Resource(resources, 0x0424, xmp);
    Be32(out, static_cast<uint32_t>(resources.size()));
    out += resources;
    Be32(out, 0);  // no layers: the image data below is the picture

    size_t length = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&length), &g_free);
    const auto* pixels = static_cast<const unsigned char*>(memory.get());
    const size_t sample = sixteen ? 2 : 1;
    const size_t rowBytes = static_cast<size_t>(width) * sample;
    // Planes, one channel after the other, samples big-endian; CMYK stores ink inverted.
    std::string row(rowBytes, '\0');
    auto planeRow = [&](int channel, int y) {
        const unsigned char* p =
            pixels + (static_cast<size_t>(y) * width * bands + channel) * sample;
        for (int x = 0; x < width; ++x, p += bands * sample) {
            if (sixteen) {
                uint16_t v;
                std::memcpy(&v, p, 2);
                if (cmyk) v = static_cast<uint16_t>(65535 - v);
                row[2 * x] = static_cast<char>(v >> 8);
                row[2 * x + 1] = static_cast<char>(v);
            } else {
                row[x] = static_cast<char>(cmyk ? 255 - p[0] : p[0]);
            }
        }
    };
    if (sixteen) {
        Be16(out, 0);  // raw
        for (int c = 0; c < bands; ++c) {
            for (int y = 0; y < height; ++y) {
                planeRow(c, y);
                out += row;
            }
        }
        return out;
    }
    Be16(out, 1);  // PackBits, with the packed length of every row first
    std::string counts, packed;
    for (int c = 0; c < bands; ++c) {
        for (int y = 0; y < height; ++y) {
            planeRow(c, y);
            const size_t before = packed.size();
            PackRow(reinterpret_cast<const unsigned char*>(row.data()), rowBytes, packed);
            Be16(counts, static_cast<uint32_t>(packed.size() - before));
        }
    }
    return out + counts + packed;
}

}  // namespace tamsel::encode
