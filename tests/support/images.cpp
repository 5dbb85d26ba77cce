// Image fixtures made at test time.
#include "images.h"

#include "testsupport.h"

#include <stdexcept>

namespace tamsel::test {

// Makes test pictures and compares decoded ones. The pattern is computed from pixel coordinates
// with libvips and goes through a named libvips saver into a file; Load reads files back into
// memory, and MaxDifference compares two images pixel by pixel. PngClaiming does without libvips
// and joins the length, type, data and checksum of each chunk by hand.
vips::VImage MakePattern(int width, int height, int bands) {
    EnsureVips();
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage x = xy[0], y = xy[1];
    vips::VImage r = x * (255.0 / std::max(1, width - 1));
    vips::VImage g = y * (255.0 / std::max(1, height - 1));
    vips::VImage b = (x + y) * (255.0 / std::max(1, width + height - 2));
    vips::VImage a = (x * 0.5 + y * 0.5) * (255.0 / std::max(1, (width + height) / 2));
    // Keeps alpha between 40 and 244, so no pixel is fully clear or opaque: at 64 x 48 the far
    // corner has 55 * 255 / 56 = 250.4, which becomes 240.
    a = a.linear(0.8, 40.0);
    vips::VImage out;
    switch (bands) {
        case 1:
            out = r;
            break;
        case 2:
            out = r.bandjoin(a);
            break;
        case 4:
            out = r.bandjoin(g).bandjoin(b).bandjoin(a);
            break;
        default:
            out = r.bandjoin(g).bandjoin(b);
            break;
    }
    out = out.cast(VIPS_FORMAT_UCHAR);
    out = out.copy(vips::VImage::option()->set(
        "interpretation", bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    return out.copy_memory();
}

void SaveImage(const vips::VImage& image, const std::filesystem::path& path,
               const std::string& saver, vips::VOption* options) {
    if (!options) options = vips::VImage::option();
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // The call frees the option object, so a caller must not use its options again.
    vips::VImage::call(saver.c_str(), options->set("in", image)->set("filename", path.c_str()));
}

void MakeJpegWithExif(const std::filesystem::path& path, int width, int height, int orientation) {
    vips::VImage img = MakePattern(width, height, 3).copy();
    img.set("exif-ifd0-Make", "TamselTest");
    img.set("orientation", orientation);
    // libvips counts resolution in pixels per millimetre: 300 / 25.4 is about 11.8.
    img = img.copy(vips::VImage::option()->set("xres", 300.0 / 25.4)->set("yres", 300.0 / 25.4));
    SaveImage(img, path, "jpegsave", vips::VImage::option()->set("Q", 95));
}

vips::VImage Load(const std::filesystem::path& path) {
    EnsureVips();
    return vips::VImage::new_from_file(path.c_str()).copy_memory();
}

double MaxDifference(const vips::VImage& a, const vips::VImage& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.bands() != b.bands()) return -1;
    return (a.cast(VIPS_FORMAT_DOUBLE) - b.cast(VIPS_FORMAT_DOUBLE)).abs().max();
}

namespace {

std::string BigEndian32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // The subtraction turns the low bit into a mask, all ones or all zeros, so the polynomial
        // is applied only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

std::string PngClaiming(uint32_t width, uint32_t height) {
    // The explicit length 5 keeps the zero bytes; 4 + 4 + 5 gives the 13 written as the chunk's
    // length.
    const std::string ihdr =
        "IHDR" + BigEndian32(width) + BigEndian32(height) + std::string("\x08\x02\0\0\0", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += BigEndian32(13) + ihdr + BigEndian32(Crc32(ihdr));
    const std::string idat = "IDAT" + std::string(16, '\0');
    png += BigEndian32(16) + idat + BigEndian32(Crc32(idat));
    const std::string iend = "IEND";
    return png + BigEndian32(0) + iend + BigEndian32(Crc32(iend));
}

}  // namespace tamsel::test
