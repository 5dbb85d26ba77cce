// Image fixtures made at test time.
#include "images.h"

#include "testsupport.h"

#include <stdexcept>

namespace tamsel::test {

vips::VImage MakePattern(int width, int height, int bands) {
    EnsureVips();
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage x = xy[0], y = xy[1];
    vips::VImage r = x * (255.0 / std::max(1, width - 1));
    vips::VImage g = y * (255.0 / std::max(1, height - 1));
    vips::VImage b = (x + y) * (255.0 / std::max(1, width + height - 2));
    vips::VImage a = (x * 0.5 + y * 0.5) * (255.0 / std::max(1, (width + height) / 2));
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
    vips::VImage::call(saver.c_str(), options->set("in", image)->set("filename", path.c_str()));
}

void MakeJpegWithExif(const std::filesystem::path& path, int width, int height, int orientation) {
    vips::VImage img = MakePattern(width, height, 3).copy();
    img.set("exif-ifd0-Make", "TamselTest");
    img.set("orientation", orientation);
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

}  // namespace tamsel::test
