// The versions of the image libraries, as the running program has them (not as it was built).
#include <vips/vips.h>
#include <webp/decode.h>

#include <string>

#include "engine/internal.h"
#include "tamsel/engine/engine.h"

namespace tamsel {

std::string ImageLibraryVersions() {
    const int webp = WebPGetDecoderVersion();
    return std::string("libvips ") + vips_version_string() + ", libwebp " +
           std::to_string((webp >> 16) & 0xff) + "." + std::to_string((webp >> 8) & 0xff) + "." +
           std::to_string(webp & 0xff) + ", LibRaw " + engine::LibRawVersion();
}

}  // namespace tamsel
