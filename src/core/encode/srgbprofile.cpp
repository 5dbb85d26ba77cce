// The sRGB profile embedded in outputs converted for the web: an ICC version 2 display profile of
// the sRGB primaries and tone curve, under a kilobyte, where a full one takes several.
#include <cmath>
#include <cstdint>
#include <string>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

// Points of the tone curve. Readers join them with straight lines: 256 of them keep the curve
// within a hundredth of an 8-bit level of the formula, where it bends most (near black).
constexpr int kCurvePoints = 256;

void Be16(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void Be32(std::string& out, uint32_t v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}
// A number as the format's s15Fixed16.
void Fixed(std::string& out, double v) {
    Be32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0))));
}
void Pad(std::string& out) {
    while (out.size() % 4) out += '\0';
}

std::string XyzTag(double x, double y, double z) {
    std::string tag = "XYZ ";
    Be32(tag, 0);
    Fixed(tag, x);
    Fixed(tag, y);
    Fixed(tag, z);
    return tag;
}

// The sRGB tone curve: encoded value to linear light.
double SrgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::string MakeProfile() {
    // The tags' data, each at a four-byte boundary.
    std::string desc = "desc";
    Be32(desc, 0);
    const std::string name = "sRGB";
    Be32(desc, static_cast<uint32_t>(name.size() + 1));
    desc += name;
    desc += '\0';
    Be32(desc, 0);                  // no Unicode description: language
    Be32(desc, 0);                  // and count
    Be16(desc, 0);                  // no ScriptCode description: code
    desc += '\0';                   // count
    desc += std::string(67, '\0');  // and its fixed field
    std::string cprt = "text";
    Be32(cprt, 0);
    cprt += "CC0";
    cprt += '\0';
    std::string curve = "curv";
    Be32(curve, 0);
    Be32(curve, kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i)
        Be16(curve, static_cast<uint32_t>(
                        std::lround(SrgbToLinear(i / double(kCurvePoints - 1)) * 65535.0)));

    // The white of the display, and the primaries adapted to the connection space's D50 white.
    struct Tag {
        const char* signature;
        std::string data;
    };
    const Tag tags[] = {
        {"desc", desc},
        {"cprt", cprt},
        {"wtpt", XyzTag(0.9505, 1.0, 1.0890)},
        {"rXYZ", XyzTag(0.436065674, 0.222488403, 0.013916016)},
        {"gXYZ", XyzTag(0.385147095, 0.716873169, 0.097076416)},
        {"bXYZ", XyzTag(0.143066406, 0.060607910, 0.714096069)},
        {"rTRC", curve},
    };
    // The three curves are one: gTRC and bTRC point at rTRC's data.
    constexpr int kEntries = 9;
    const uint32_t tableSize = 4 + 12 * kEntries;
    std::string data, table;
    Be32(table, kEntries);
    uint32_t curveAt = 0, curveSize = 0;
    for (const Tag& tag : tags) {
        const auto at = static_cast<uint32_t>(128 + tableSize + data.size());
        table += tag.signature;
        Be32(table, at);
        Be32(table, static_cast<uint32_t>(tag.data.size()));
        if (std::string(tag.signature) == "rTRC") {
            curveAt = at;
            curveSize = static_cast<uint32_t>(tag.data.size());
        }
        data += tag.data;
        Pad(data);
    }
    for (const char* signature : {"gTRC", "bTRC"}) {
        table += signature;
        Be32(table, curveAt);
        Be32(table, curveSize);
    }

    std::string header;
    Be32(header, static_cast<uint32_t>(128 + table.size() + data.size()));
    Be32(header, 0);           // no preferred colour management module
    Be32(header, 0x02100000);  // version 2.1
    header += "mntrRGB XYZ ";
    // Date and time: 2026-01-01 00:00:00.
    for (uint32_t v : {2026u, 1u, 1u, 0u, 0u, 0u}) Be16(header, v);
    header += "acsp";
    header += std::string(4 + 4 + 4 + 4 + 8 + 4, '\0');  // platform … attributes, intent
    Fixed(header, 0.9642);                               // the connection space's white, D50
    Fixed(header, 1.0);
    Fixed(header, 0.8249);
    header += std::string(128 - header.size(), '\0');  // creator, identifier, reserved
    return header + table + data;
}

}  // namespace

const std::string& CompactSrgbProfile() {
    static const std::string profile = MakeProfile();
    return profile;
}

}  // namespace tamsel::encode
