// Fuzzes leaving the location out of metadata blocks: any EXIF block, IPTC field or XMP packet
// gives a cleaned block or nothing, never a crash; a cleaned EXIF block keeps its size (every
// other tag stays where it was) and has no GPS directory, and cleaning a cleaned block changes
// nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "encode/writers.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsel;
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1,
                            std::min(size, fuzz::kMaxInputBytes) - 1);
    switch (data[0] % 3) {
        case 0: {
            const std::optional<std::string> clean = encode::ExifWithoutLocation(input);
            if (!clean) break;
            if (clean->size() != input.size()) fuzz::Violated("the EXIF block changed its size");
            const auto tags = encode::TiffTagsOfExif(clean->data(), clean->size());
            if (tags && !tags->gps.empty()) fuzz::Violated("a GPS directory is left");
            if (encode::ExifWithoutLocation(*clean) != clean)
                fuzz::Violated("a cleaned EXIF block changed again");
            break;
        }
        case 1: {
            const std::optional<std::string> clean = encode::IptcFieldWithoutLocation(input);
            if (clean && encode::IptcFieldWithoutLocation(*clean) != clean)
                fuzz::Violated("a cleaned IPTC field changed again");
            break;
        }
        default:
            (void)encode::XmpWithoutLocation(input);
            break;
    }
    return 0;
}
