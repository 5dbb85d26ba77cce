// Writes the seed inputs of the fuzz targets into a folder (one sub-folder per target): small
// images of every format the engine reads, settings files as the program writes them, names, and
// the images that plan seeds are made from.
#include <vips/vips8>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "images.h"
#include "tamsel/engine/engine.h"
#include "tamsel/options/options.h"
#include "tamsel/util/preferences.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets a one-value tag of the first directory of a little-endian TIFF (as libtiff writes them
// here) to value; the file stays as it is when the tag is not there.
std::string WithTag(std::string tiff, uint16_t tag, uint32_t value) {
    auto u16 = [&](size_t at) {
        return at + 2 <= tiff.size()
                   ? static_cast<uint32_t>(static_cast<unsigned char>(tiff[at]) |
                                           static_cast<unsigned char>(tiff[at + 1]) << 8)
                   : 0u;
    };
    const uint32_t first = u16(4) | u16(6) << 16;
    const uint32_t count = u16(first);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = first + 2 + 12 * size_t{i};
        if (at + 12 > tiff.size() || u16(at) != tag) continue;
        const bool isShort = u16(at + 2) == 3;
        for (int b = 0; b < (isShort ? 2 : 4); ++b)
            tiff[at + 8 + b] = static_cast<char>(value >> (8 * b));
    }
    return tiff;
}

std::string Encoded(const vips::VImage& image, const char* format) {
    VipsBlob* blob = nullptr;
    if (std::string(format) == "jpg")
        blob = image.jpegsave_buffer();
    else if (std::string(format) == "png")
        blob = image.pngsave_buffer();
    else if (std::string(format) == "gif")
        blob = image.gifsave_buffer();
    else if (std::string(format) == "tif")
        blob = image.tiffsave_buffer();
    else if (std::string(format) == "webp")
        blob = image.webpsave_buffer();
    else
        blob = image.magicksave_buffer(vips::VImage::option()->set("format", format));
    size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    std::string bytes(static_cast<const char*>(data), length);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    if (!tamsel::InitializeEngine(argv[0])) return 1;

    // Settings: a general file and a preset file as the program writes them.
    tamsel::BatchOptions options;
    options.nameType = 2;
    options.prefix = "trip-";
    auto general =
        tamsel::SerializePropertyList(tamsel::GeneralPreferencesFromOptions(options, true, true));
    tamsel::PrefDictionary presets{
        {"Web", tamsel::PrefValue(tamsel::PresetRecordFromOptions(options))}};
    auto presetFile = tamsel::SerializePropertyList(presets);
    if (!general || !presetFile) return 1;
    Write(out / "preferences" / "general.plist", *general);
    Write(out / "preferences" / "presets.plist", *presetFile);

    // Names: the rename options and source names, as bytes.
    Write(out / "naming" / "prefix", std::string("\x02\x03\x02", 3) + "IMG_%d/../x.jpg");
    Write(out / "naming" / "plain", "photo.jpg");

    // Lookup answers: the list the service gives, and one object with the identifier last.
    Write(out / "lookup" / "results",
          R"({"resultCount":1,"results":[{"bundleId":"org.tamsel.Tamsel","trackId":123456}]})");
    Write(out / "lookup" / "flat", R"({"trackId":"42","bundleId":"org.tamsel.Tamsel"})");

    // Images: the first byte chooses the file test's name (see filetest_fuzzer.cpp); the
    // conversion target takes its choices from the last bytes.
    const vips::VImage image =
        vips::VImage::xyz(16, 12)[0].cast(VIPS_FORMAT_UCHAR).bandjoin_const({80, 160});
    const vips::VImage rgb =
        image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const struct {
        const char* format;
        int fileTestName;  // index into the file test's names
    } formats[] = {{"jpg", 0}, {"png", 1}, {"gif", 2}, {"tif", 3}, {"webp", 4},
                   {"bmp", 5}, {"psd", 6}, {"tga", 7}, {"ico", 8}, {"sgi", 9}};
    for (const auto& f : formats) {
        const std::string bytes = Encoded(rgb, f.format);
        Write(out / "filetest" / f.format, std::string(1, char(f.fileTestName)) + bytes);
        Write(out / "convert" / f.format, bytes + std::string(16, '\x01'));
    }

    // Metadata blocks with a location (the first byte says which kind): an EXIF block with a
    // GPS directory, IPTC records in Photoshop resources, an XMP packet.
    {
        std::string tiff("II*\0\x08\0\0\0", 8);
        auto u16 = [&](uint32_t v) { tiff += {char(v & 0xFF), char(v >> 8 & 0xFF)}; };
        auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
        u16(2);
        u16(33432), u16(2), u32(4), u32(0x00594441);  // Copyright
        u16(34853), u16(4), u32(1), u32(38);          // the GPS directory
        u32(0);
        u16(2);
        u16(1), u16(2), u32(2), u32(0x4E);  // latitude reference
        u16(2), u16(5), u32(3), u32(68);    // latitude
        u32(0);
        for (uint32_t v : {47u, 1u, 22u, 1u, 2172u, 100u}) u32(v);
        Write(out / "location" / "exif",
              std::string(1, '\0') + "Exif" + std::string(2, '\0') + tiff);
        const std::string city("\x1C\x02\x5A\x00\x06Zurich", 11);
        const std::string notice(
            "\x1C\x02\x74\x00\x03"
            "Ada",
            8);
        const std::string records = city + notice;
        Write(out / "location" / "iptc",
              std::string("\x01Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0", 26) +
                  char(records.size()) + records + std::string(records.size() % 2, '\0'));
        Write(out / "location" / "xmp",
              "\x02<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
              "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
              "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" photoshop:City=\"Zurich\">"
              "<photoshop:Country>Switzerland</photoshop:Country></rdf:Description></rdf:RDF>"
              "</x:xmpmeta>");
    }

    // Sources of the plans that the plan target's seeds are made of (plan_seeds.cmake): a JPEG,
    // a PNG with a name that is not UTF-8 in a sub-folder, and one over the seeds' pixel limit.
    Write(out / "plan-sources" / "a.jpg", Encoded(rgb, "jpg"));
    Write(out / "plan-sources" / "sub" / "caf\xE9.png", Encoded(rgb, "png"));
    Write(out / "plan-sources" / "big.png",
          Encoded(vips::VImage::xyz(40, 30)[0].cast(VIPS_FORMAT_UCHAR), "png"));

    // Camera RAW files: small DNGs, upright and turned, with and without a preview, whole and
    // without their data; the first byte picks the conversion's choices (see raw_fuzzer.cpp).
    tamsel::test::DngSpec plain, turned;
    turned.orientation = 6;
    turned.previewWidth = 32;
    turned.previewHeight = 24;
    const fs::path scratch = out / "raw" / "made.dng";
    for (const auto& [name, spec, choices] :
         {std::tuple{"plain", plain, '\x31'}, std::tuple{"turned", turned, '\x12'}}) {
        fs::create_directories(scratch.parent_path());
        tamsel::test::MakeDng(scratch, spec);
        std::ifstream in(scratch, std::ios::binary);
        const std::string dng((std::istreambuf_iterator<char>(in)), {});
        Write(out / "raw" / name, std::string(1, choices) + dng);
        // And without their data: cut short, their pixels pointed outside the file, fewer
        // bytes than their size needs, a compression their data does not have.
        const std::string prefix(1, choices);
        for (int tenths : {3, 6, 9})
            Write(out / "raw" / (std::string(name) + "-cut" + std::to_string(tenths)),
                  prefix + dng.substr(0, dng.size() * tenths / 10));
        Write(out / "raw" / (std::string(name) + "-far"), prefix + WithTag(dng, 273, 0x7FFFFFF0));
        Write(out / "raw" / (std::string(name) + "-half"), prefix + WithTag(dng, 279, 64 * 48));
        Write(out / "raw" / (std::string(name) + "-lossless"), prefix + WithTag(dng, 259, 7));
    }
    tamsel::test::DngSpec taller = plain;
    taller.declaredHeight = 2 * plain.height;  // half of the rows are missing
    tamsel::test::MakeDng(scratch, taller);
    {
        std::ifstream in(scratch, std::ios::binary);
        Write(out / "raw" / "short",
              "\x05" + std::string((std::istreambuf_iterator<char>(in)), {}));
    }
    fs::remove(scratch);
    return 0;
}
