// Print resolution in the fields of formats whose writers leave it out, and the orientation of
// XMP packets.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

uint32_t Be32(const std::string& s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void PutBe32(std::string& s, size_t i, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[i + k] = static_cast<char>(v >> (24 - 8 * k));
}

void PutLe32(std::string& s, size_t i, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
}

void AppendBe16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

bool Usable(double dpi) {
    return std::isfinite(dpi) && dpi > 0;
}

// One resolution box of JPEG 2000 ("resc" or "resd"): grid points per metre as N ÷ D × 10^E on
// each axis. Dots per inch ÷ 0.0254 = dpi × 100 ÷ 254 × 100; finer steps where they fit 16 bits.
std::string Jp2ResolutionBox(const char* type, OutputResolution resolution) {
    auto axis = [](double dpi, uint32_t& numerator, int& exponent) {
        for (int decimals = 2; decimals >= 0; --decimals) {
            double n = std::round(dpi * std::pow(10.0, decimals));
            if (n <= 65535.0 || decimals == 0) {
                numerator = static_cast<uint32_t>(std::clamp(n, 1.0, 65535.0));
                exponent = 4 - decimals;
                return;
            }
        }
    };
    uint32_t vn = 0, hn = 0;
    int ve = 0, he = 0;
    axis(resolution.vertical, vn, ve);
    axis(resolution.horizontal, hn, he);
    std::string box;
    box.append({0, 0, 0, 18});
    box.append(type, 4);
    AppendBe16(box, vn);
    AppendBe16(box, 254);
    AppendBe16(box, hn);
    AppendBe16(box, 254);
    box.push_back(static_cast<char>(ve));
    box.push_back(static_cast<char>(he));
    return box;
}

}  // namespace

std::string WithJfifDensity(std::string jpeg, OutputResolution resolution) {
    if (jpeg.size() < 4 || static_cast<unsigned char>(jpeg[0]) != 0xFF ||
        static_cast<unsigned char>(jpeg[1]) != 0xD8)
        return jpeg;
    if (!Usable(resolution.horizontal) || !Usable(resolution.vertical)) return jpeg;
    auto density = [](double dpi) {
        return static_cast<uint32_t>(std::clamp(std::round(dpi), 1.0, 65535.0));
    };
    // An existing JFIF segment right after the start of image gets the density; else one is put
    // there, before the Exif segment, where the format wants it.
    const bool hasJfif = static_cast<unsigned char>(jpeg[2]) == 0xFF &&
                         static_cast<unsigned char>(jpeg[3]) == 0xE0 && jpeg.size() >= 20 &&
                         jpeg.compare(6, 5, std::string("JFIF\0", 5)) == 0;
    std::string segment;
    if (!hasJfif) {
        segment.append({static_cast<char>(0xFF), static_cast<char>(0xE0), 0, 16});
        segment.append("JFIF\0", 5);
        segment.append({1, 1});
    }
    std::string fields;
    fields.push_back(1);  // dots per inch
    AppendBe16(fields, density(resolution.horizontal));
    AppendBe16(fields, density(resolution.vertical));
    if (hasJfif) {
        jpeg.replace(13, 5, fields);
        return jpeg;
    }
    segment += fields;
    segment.append({0, 0});  // no thumbnail
    jpeg.insert(2, segment);
    return jpeg;
}

void SetBmpResolution(std::string& bmp, OutputResolution resolution) {
    // The info header follows the 14-byte file header; every variant of 40 bytes or more has the
    // pixels per metre at 24 and 28.
    if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0) return;
    const uint32_t infoSize = static_cast<unsigned char>(bmp[14]) |
                              static_cast<unsigned char>(bmp[15]) << 8 |
                              static_cast<unsigned char>(bmp[16]) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(bmp[17])) << 24;
    if (infoSize < 40) return;
    auto perMetre = [](double dpi) {
        return Usable(dpi) ? static_cast<uint32_t>(std::min(std::round(dpi / 0.0254), 2.0e9)) : 0u;
    };
    PutLe32(bmp, 38, perMetre(resolution.horizontal));
    PutLe32(bmp, 42, perMetre(resolution.vertical));
}

std::string WithJp2Resolution(std::string jp2, OutputResolution resolution) {
    if (!Usable(resolution.horizontal) || !Usable(resolution.vertical)) return jp2;
    // The boxes of the file: the header box ("jp2h") gets a resolution box ("res ") holding the
    // capture and the default display resolution.
    for (size_t at = 0; at + 8 <= jp2.size();) {
        uint32_t length = Be32(jp2, at);
        if (length < 8 || at + length > jp2.size()) return jp2;  // 0 or 1: large boxes, not here
        if (jp2.compare(at + 4, 4, "jp2h") == 0) {
            std::string res;
            res.append({0, 0, 0, 8 + 18 + 18});
            res.append("res ");
            res += Jp2ResolutionBox("resc", resolution);
            res += Jp2ResolutionBox("resd", resolution);
            jp2.insert(at + length, res);
            PutBe32(jp2, at, length + static_cast<uint32_t>(res.size()));
            return jp2;
        }
        at += length;
    }
    return jp2;
}

std::string UprightXmp(std::string xmp) {
    // tiff:Orientation as an attribute or as an element; the value keeps its length.
    static const std::regex attribute(R"((tiff:Orientation\s*=\s*["'])\s*[0-9]+\s*(["']))");
    static const std::regex element(R"((<tiff:Orientation>)\s*[0-9]+\s*(</tiff:Orientation>))");
    xmp = std::regex_replace(xmp, attribute, "$011$2");
    return std::regex_replace(xmp, element, "$011$2");
}

}  // namespace tamsel::encode
