// The WebP fallback: libwebp decodes what the image library refuses, into a TIFF of our own.
#include <fcntl.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/internal.h"

namespace tamsel::engine {

namespace {

// Checks WebP bytes held in memory, then either reports their size and band count or decodes them
// into an uncompressed TIFF on disk. Both paths go through Features first, so damaged or oversized
// images are refused before libwebp decodes pixels. The decoding path hands libwebp's buffer to
// WriteTiff, which works out its offsets up front and then writes strictly in file order through
// WriteAll, never seeking. The text below doubles as a marker that IsNotWebP compares, so error
// paths must pass it on unaltered.
constexpr char kNotWebP[] = "cannot read source: not a WebP image";

// Frees libwebp's output buffer on every path.
struct DecodedBuffer {
    WebPDecBuffer* buffer;
    ~DecodedBuffer() { WebPFreeDecBuffer(buffer); }
};

// Loops because write may take fewer bytes than offered. A return of zero sets no errno, so it is
// reported as EIO instead of being retried forever.
Status WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return Status::Error(std::string("cannot write a temporary file: ") +
                                 std::strerror(n < 0 ? errno : EIO));
        p += n;
        size -= static_cast<size_t>(n);
    }
    return Status::Ok();
}

// Little-endian TIFF pieces.
void Put16(std::vector<unsigned char>& out, uint16_t v) {
    // The cast keeps the low byte: 0x0102 goes out as 02 01, whatever the host's byte order.
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // the value itself (short or long), or the offset of the data
};

// Writes a baseline TIFF: one strip, uncompressed, 8 bits per sample, RGB or RGBA with
// unassociated alpha, top-left, 72 dots per inch. The pixels are tightly packed rows.
Status WriteTiff(int fd, const uint8_t* pixels, int stride, uint32_t width, uint32_t height,
                 uint16_t samples) {
    // Widened before multiplying, so the product cannot wrap at 32 bits and slip past the size
    // check.
    const uint64_t rowBytes = uint64_t{width} * samples;
    const uint64_t imageBytes = rowBytes * height;
    // TIFF offsets are 32 bits wide; this bound leaves 65535 bytes for the header and the tail, so
    // none of the sums below wraps.
    if (imageBytes > 0xFFFF0000u) return Status::Error("image too large for a temporary TIFF");

    // Layout: header (8) | pixels | bits per sample | x resolution | y resolution | IFD.
    const uint32_t pixelOffset = 8;
    uint32_t extraOffset = pixelOffset + static_cast<uint32_t>(imageBytes);
    // For a 3 x 1 RGB image, 9 pixel bytes end at 17, so the bits start at 18, the resolutions at
    // 24 and 32, and the IFD at 40.
    extraOffset += extraOffset & 1u;  // TIFF data starts on word boundaries
    const uint32_t bitsOffset = extraOffset;
    const uint32_t xResOffset = bitsOffset + 2u * samples;
    const uint32_t yResOffset = xResOffset + 8;
    const uint32_t ifdOffset = yResOffset + 8;

    // TIFF wants entries in ascending tag order, so a new one must go in its place. Bits per
    // sample holds an offset because three or four shorts do not fit the four-byte value field.
    std::vector<Entry> entries = {
        {256, kLong, 1, width},
        {257, kLong, 1, height},
        {258, kShort, samples, bitsOffset},
        {259, kShort, 1, 1},           // no compression
        {262, kShort, 1, 2},           // RGB
        {273, kLong, 1, pixelOffset},  // strip offset
        {274, kShort, 1, 1},           // top-left
        {277, kShort, 1, samples},
        {278, kLong, 1, height},  // one strip
        {279, kLong, 1, static_cast<uint32_t>(imageBytes)},
        {282, kRational, 1, xResOffset},
        {283, kRational, 1, yResOffset},
        {284, kShort, 1, 1},  // chunky
        {296, kShort, 1, 2},  // inch
    };
    // Has the highest tag, so appending it keeps the order.
    if (samples == 4) entries.push_back({338, kShort, 1, 2});  // unassociated alpha

    std::vector<unsigned char> head;
    head.insert(head.end(), {'I', 'I', 42, 0});
    Put32(head, ifdOffset);
    if (Status s = WriteAll(fd, head.data(), head.size()); !s) return s;

    // Rows with padding after them go out one by one, because the strip must hold exactly
    // imageBytes.
    if (static_cast<uint64_t>(stride) == rowBytes) {
        if (Status s = WriteAll(fd, pixels, imageBytes); !s) return s;
    } else {
        for (uint32_t y = 0; y < height; ++y)
            if (Status s = WriteAll(fd, pixels + static_cast<size_t>(y) * stride, rowBytes); !s)
                return s;
    }

    // The pieces must follow in the order and sizes that the offsets above assumed.
    std::vector<unsigned char> tail;
    // The header's length is even, so an odd pixel count in bytes is exactly the case where
    // extraOffset was rounded up.
    if (imageBytes & 1u) tail.push_back(0);
    for (uint16_t i = 0; i < samples; ++i) Put16(tail, 8);
    for (int i = 0; i < 2; ++i) {  // 72 / 1
        Put32(tail, 72);
        Put32(tail, 1);
    }
    Put16(tail, static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        Put16(tail, e.tag);
        Put16(tail, e.type);
        Put32(tail, e.count);
        // A lone short fills the first two bytes of the field and zeros the rest, keeping each
        // entry at 12 bytes.
        if (e.type == kShort && e.count == 1) {
            Put16(tail, static_cast<uint16_t>(e.value));
            Put16(tail, 0);
        } else {
            Put32(tail, e.value);
        }
    }
    Put32(tail, 0);  // no next IFD
    return WriteAll(fd, tail.data(), tail.size());
}

// Parses only the bitstream's header, so success does not prove that the pixels decode.
Result<WebPBitstreamFeatures> Features(std::string_view bytes, const EngineLimits& limits) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) !=
        VP8_STATUS_OK)
        return Result<WebPBitstreamFeatures>::Error(kNotWebP);
    // A negative size would turn into a huge number here, but the next test returns before the
    // product is used.
    const uint64_t pixels = uint64_t(features.width) * uint64_t(features.height);
    if (features.width <= 0 || features.height <= 0)
        return Result<WebPBitstreamFeatures>::Error("damaged image: the WebP image has no pixels");
    if (pixels > limits.maxPixels) return OverPixelLimit(features.width, features.height, limits);
    return features;
}

}  // namespace

bool IsNotWebP(const Status& status) {
    return status.message() == kNotWebP;
}

Result<SourceHeader> ReadWebPHeader(std::string_view bytes, const EngineLimits& limits) {
    Result<WebPBitstreamFeatures> features = Features(bytes, limits);
    if (!features) return features.status();
    SourceHeader header;
    header.width = features->width;
    header.height = features->height;
    header.bands = features->has_alpha ? 4 : 3;
    header.loader = "libwebp";
    return header;
}

Status DecodeWebPToTIFF(std::string_view bytes, const std::filesystem::path& tiffPath,
                        const EngineLimits& limits) {
    WebPDecoderConfig config;
    // Must come before any field is set, since it resets the whole configuration; it fails when
    // the library's ABI does not match the headers.
    if (!WebPInitDecoderConfig(&config)) return Status::Error("cannot start the WebP decoder");
    Result<WebPBitstreamFeatures> features = Features(bytes, limits);
    if (!features) return features.status();
    if (features->has_animation)
        return Status::Error("cannot read source: animated WebP images are not supported");
    config.input = *features;

    // Straight alpha keeps the colour of translucent pixels exactly; premultiplying 8-bit
    // samples would lose it.
    const bool alpha = features->has_alpha != 0;
    // This choice and the sample count given to WriteTiff must agree: four bytes per pixel with
    // alpha, three without.
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // Set up before decoding so that failures are covered too, and declared after config so that
    // it runs while config still exists.
    DecodedBuffer guard{&config.output};
    const VP8StatusCode status =
        WebPDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &config);
    if (status != VP8_STATUS_OK)
        return Status::Error("damaged image: the WebP data does not decode (libwebp status " +
                             std::to_string(static_cast<int>(status)) + ")");

    // A fresh name, created exclusively: an existing file or link there is never followed.
    const int fd =
        open(tiffPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Status::Error(std::string("cannot create a temporary file: ") +
                             std::strerror(errno));
    UniqueFd file(fd);
    // Only a view: the pixels belong to config.output until the guard frees them.
    const WebPRGBABuffer& rgba = config.output.u.RGBA;
    Status written =
        WriteTiff(fd, rgba.rgba, rgba.stride, static_cast<uint32_t>(config.output.width),
                  static_cast<uint32_t>(config.output.height), alpha ? 4 : 3);
    if (!written) {
        // Reached only after the exclusive create succeeded, so the partial file removed is the
        // one made here.
        unlink(tiffPath.c_str());
        return written;
    }
    return Status::Ok();
}

}  // namespace tamsel::engine
