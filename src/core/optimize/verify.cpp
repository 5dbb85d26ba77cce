// Checking an optimizer's result against the output it would replace, by decoding both.
#include <fcntl.h>

#include <vips/vips8>

#include <cerrno>
#include <cstring>
#include <string>

#include "optimize/agents.h"

namespace tamsel {
namespace {

using vips::VImage;

// Decodes a file of a known kind through its own loader, by descriptor, failing on any damage.
// The image stays valid after the descriptor goes: the source holds a duplicate.
VImage Decode(const std::filesystem::path& path, OptimizedKind kind) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) throw vips::VError(path.string() + ": " + std::strerror(errno));
    vips::VSource source = vips::VSource::new_from_descriptor(fd.get());
    vips::VOption* options = VImage::option()
                                 ->set("access", static_cast<int>(VIPS_ACCESS_SEQUENTIAL))
                                 ->set("fail_on", static_cast<int>(VIPS_FAIL_ON_ERROR));
    return kind == OptimizedKind::Png ? VImage::pngload_source(source, options)
                                      : VImage::jpegload_source(source, options);
}

// Both images in one form: colour, an alpha channel, 16 bits. PNG recompressors turn RGB into
// a palette or grey, drop an opaque alpha channel and narrow 16 bits that are 8 bits in disguise;
// none of that may change a pixel.
VImage Widened(VImage image, bool alpha) {
    const bool grey = image.bands() <= 2;
    const bool hasAlpha = image.bands() == 2 || image.bands() == 4;
    const double scale = image.format() == VIPS_FORMAT_USHORT ? 1.0 : 257.0;
    VImage colour = image.extract_band(0, VImage::option()->set("n", grey ? 1 : 3));
    if (grey) colour = VImage::bandjoin({colour, colour, colour});
    VImage out = colour.cast(VIPS_FORMAT_USHORT) * scale;
    if (alpha) {
        out = hasAlpha ? out.bandjoin(image.extract_band(image.bands() - 1) * scale)
                       : out.bandjoin_const({65535});
    }
    return out;
}

std::string Size(const VImage& image) {
    return std::to_string(image.width()) + " × " + std::to_string(image.height());
}

}  // namespace

Status VerifySamePicture(const std::filesystem::path& original, const std::filesystem::path& result,
                         OptimizedKind kind) {
    try {
        vips_error_clear();
        const VImage before = Decode(original, kind);
        const VImage after = Decode(result, kind);
        if (before.width() != after.width() || before.height() != after.height())
            return Status::Error("the result is " + Size(after) + " pixels, not " + Size(before));
        if (kind == OptimizedKind::Jpeg) {
            // A lossless JPEG optimizer keeps the coefficients, so the same decoder gives the same
            // pixels: a result that is cut short and patched with an end marker decodes, but not
            // to these pixels.
            if (before.bands() != after.bands())
                return Status::Error("the result has other colour components");
            const double difference =
                (before.cast(VIPS_FORMAT_INT) - after.cast(VIPS_FORMAT_INT)).abs().max();
            if (difference != 0) return Status::Error("the result's pixels differ");
            return Status::Ok();
        }
        const bool alpha = before.bands() % 2 == 0 || after.bands() % 2 == 0;
        const double difference = (Widened(before, alpha) - Widened(after, alpha)).abs().max();
        if (difference != 0) return Status::Error("the result's pixels differ");
        return Status::Ok();
    } catch (const vips::VError& error) {
        std::string reason;
        for (char c : std::string(error.what())) reason += c == '\n' ? ' ' : c;
        vips_error_clear();
        while (!reason.empty() && reason.back() == ' ') reason.pop_back();
        return Status::Error("the result does not decode: " + reason);
    }
}

}  // namespace tamsel
