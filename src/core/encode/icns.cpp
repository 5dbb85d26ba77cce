// Apple icon files made of PNG-compressed elements.
#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

struct IconElement {
    int size;
    char type[5];
};

// The element types that hold a PNG of one square size. Smaller sizes than 128 use the types
// that were defined for PNG data from the start, so every reader that takes PNG elements takes
// them all.
constexpr std::array<IconElement, 7> kElements = {{
    {16, "icp4"},
    {32, "icp5"},
    {64, "icp6"},
    {128, "ic07"},
    {256, "ic08"},
    {512, "ic09"},
    {1024, "ic10"},
}};

void AppendBe32(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

std::string PngBytes(const vips::VImage& image) {
    return TakeBlobBytes(image.pngsave_buffer(vips::VImage::option()->set("bitdepth", 8)));
}

// The image scaled to fit a size × size square, centred on transparency. Resampling runs on
// premultiplied colour so that transparent pixels lend no colour to their neighbours.
vips::VImage FitSquare(const vips::VImage& rgba, int size) {
    int side = std::max(rgba.width(), rgba.height());
    int width =
        std::clamp(static_cast<int>(std::lround(1.0 * rgba.width() * size / side)), 1, size);
    int height =
        std::clamp(static_cast<int>(std::lround(1.0 * rgba.height() * size / side)), 1, size);
    vips::VImage scaled = rgba;
    if (width != rgba.width() || height != rgba.height()) {
        scaled = rgba.premultiply().resize(
            1.0 * width / rgba.width(),
            vips::VImage::option()->set("vscale", 1.0 * height / rgba.height()));
        scaled = scaled.unpremultiply().cast(VIPS_FORMAT_UCHAR);
        // The resampler may round a side to one pixel more or less than asked.
        width = std::min(scaled.width(), size);
        height = std::min(scaled.height(), size);
        scaled = scaled.crop(0, 0, width, height);
    }
    return scaled.embed((size - width) / 2, (size - height) / 2, size, size,
                        vips::VImage::option()
                            ->set("extend", VIPS_EXTEND_BACKGROUND)
                            ->set("background", std::vector<double>{0, 0, 0, 0}));
}

}  // namespace

std::string TakeBlobBytes(VipsBlob* blob) {
    BlobPtr owner(blob);
    size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    return std::string(static_cast<const char*>(data), length);
}

std::vector<int> IcnsSizes(int side) {
    std::vector<int> sizes;
    for (const IconElement& element : kElements) {
        if (element.size <= side) sizes.push_back(element.size);
    }
    if (sizes.empty()) sizes.push_back(kElements.front().size);
    return sizes;
}

std::string EncodeIcns(const vips::VImage& image) {
    // Every element is scaled from the full image, so the pixels are read more than once: a
    // copy in memory keeps that working for images that can only be read from top to bottom.
    vips::VImage rgba = (image.has_alpha() ? image : image.bandjoin_const({255})).copy_memory();
    std::string body;
    for (int size : IcnsSizes(std::max(image.width(), image.height()))) {
        const IconElement& element =
            *std::find_if(kElements.begin(), kElements.end(),
                          [&](const IconElement& e) { return e.size == size; });
        std::string png = PngBytes(FitSquare(rgba, size));
        body.append(element.type, 4);
        AppendBe32(body, static_cast<uint32_t>(png.size() + 8));
        body += png;
    }
    std::string file = "icns";
    AppendBe32(file, static_cast<uint32_t>(body.size() + 8));
    return file + body;
}

}  // namespace tamsel::encode
