// Thumbnails: a source decoded small and turned upright, and the PNG files that keep them.
#include "tamsel/engine/thumbnail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>

#include "engine/internal.h"

namespace tamsel {
namespace {

using vips::VImage;

// Any decoded image as 8-bit sRGB with an alpha band.
VImage ToRgba8(VImage image) {
    // LabQ and Radiance pixels are packed codes that band and colour arithmetic cannot use, so
    // they are unpacked first. The interpretation is read only afterwards, because unpacking
    // changes it.
    if (image.coding() == VIPS_CODING_LABQ) image = image.LabQ2Lab();
    if (image.coding() == VIPS_CODING_RAD) image = image.rad2float();
    const VipsInterpretation interpretation = image.interpretation();
    // The profile transform takes the four inks alone, so a fifth band, the alpha, is set aside
    // here and joined again after it.
    if (interpretation == VIPS_INTERPRETATION_CMYK && image.bands() >= 4) {
        VImage alpha;
        if (image.bands() >= 5) alpha = image.extract_band(4);
        VImage colour = image.extract_band(0, VImage::option()->set("n", 4));
        // The file's embedded profile is used where it has one; the built-in "cmyk" profile is the
        // fallback.
        colour = colour.icc_transform(
            "srgb",
            VImage::option()->set("input_profile", "cmyk")->set("embedded", true)->set("depth", 8));
        if (alpha.get_image()) {
            // `image` is still the undecorated source here, so its format gives the alpha's range:
            // for 16 bits, 65535 * 255 / 65535 = 255.
            if (alpha.format() != VIPS_FORMAT_UCHAR)
                alpha = (alpha * (255.0 / (image.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0)))
                            .cast(VIPS_FORMAT_UCHAR);
            colour = colour.bandjoin(alpha);
        }
        image = colour;
    } else if (interpretation != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    // A cast alone cuts the fraction off, so 254.7 would become 254; rounding first gives 255.
    if (image.format() != VIPS_FORMAT_UCHAR)
        image = image.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
    // From here the band count is brought to exactly four. The order matters: one band becomes
    // three and then gets its alpha from the last step, while grey with alpha goes straight to
    // four.
    if (image.bands() > 4) image = image.extract_band(0, VImage::option()->set("n", 4));
    if (image.bands() == 1) image = image.bandjoin({image, image});
    if (image.bands() == 2) {
        VImage grey = image.extract_band(0);
        image = grey.bandjoin({grey, grey, image.extract_band(1)});
    }
    if (image.bands() == 3) image = image.bandjoin_const({255.0});
    return image;
}

// Image operations are lazy, so writing to memory is what runs the whole chain, decoding included.
// Errors in the pixel data can therefore surface here, as exceptions that the callers catch.
Result<ThumbnailImage> ToPixels(const VImage& image) {
    ThumbnailImage out;
    out.width = image.width();
    out.height = image.height();
    size_t size = 0;
    void* data = image.write_to_memory(&size);
    if (!data) return Result<ThumbnailImage>::Error("cannot make a thumbnail");
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.rgba.assign(bytes, bytes + size);
    g_free(data);
    // Holds the promise of four bytes per pixel: 128 x 96 must give exactly 49152 bytes.
    if (out.rgba.size() != size_t(out.width) * size_t(out.height) * 4)
        return Result<ThumbnailImage>::Error("cannot make a thumbnail");
    return out;
}

// A PNG chunk: length, type, data and the CRC-32 of type and data.
std::string PngChunk(std::string_view type, const std::string& data) {
    // Built once, on the first call: entry n is the result of eight shift steps on the byte n, so
    // `add` needs one lookup per byte.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    auto add = [&](std::string_view bytes) {
        for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    };
    add(type);
    add(data);
    crc ^= 0xFFFFFFFFu;
    auto be = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length counts the data alone, without type or CRC: ten bytes of data make a chunk of 22.
    return be(static_cast<uint32_t>(data.size())) + std::string(type) + data + be(crc);
}

// Needs four readable bytes at `p`. Each is widened before its shift, as a first byte of 128 or
// more would overflow a signed int.
uint32_t BigEndian(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The text chunks of a PNG, wherever they are: the image library reads only those before the
// pixels, and other programs write theirs after them. tEXt and uncompressed iTXt are read;
// compressed text is not used for the keys that matter here.
PngText PngTextChunks(std::string_view bytes) {
    // Walks from chunk to chunk by their lengths, starting after the eight-byte signature. A chunk
    // that is cut short ends the walk, and the texts found until then are returned.
    PngText text;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t offset = 8;
    while (offset + 12 <= bytes.size()) {
        const uint32_t length = BigEndian(data + offset);
        // The loop condition keeps this subtraction from going below zero. With 100 bytes and
        // offset 33, at most 55 bytes of data fit.
        if (length > bytes.size() - offset - 12) break;
        const std::string_view type = bytes.substr(offset + 4, 4);
        const std::string_view body = bytes.substr(offset + 8, length);
        if (type == "tEXt") {
            if (const size_t zero = body.find('\0'); zero != std::string_view::npos)
                text.emplace_back(std::string(body.substr(0, zero)),
                                  std::string(body.substr(zero + 1)));
        } else if (type == "iTXt") {
            // keyword \0 compressed method language \0 translated keyword \0 text
            const size_t zero = body.find('\0');
            // Two bytes must follow the keyword's zero: the compression flag, which must be 0, and
            // the method. For a five-letter keyword these are bytes 6 and 7, and the language
            // starts at 8.
            if (zero != std::string_view::npos && zero + 3 <= body.size() && body[zero + 1] == 0) {
                const size_t language = body.find('\0', zero + 3);
                // A missing language terminator is passed on as npos; npos + 1 would wrap to 0 and
                // search from the keyword again.
                const size_t translated =
                    language == std::string_view::npos ? language : body.find('\0', language + 1);
                if (translated != std::string_view::npos)
                    text.emplace_back(std::string(body.substr(0, zero)),
                                      std::string(body.substr(translated + 1)));
            }
        } else if (type == "IEND") {
            break;
        }
        offset += 12 + size_t{length};
    }
    return text;
}

// The decoder's own reduction that keeps the decoded image at least as large as the box.
int JpegShrinkFor(int width, int height, int box) {
    // Needs a box of at least 1. For 4000 x 3000 and box 256 the reduction is 15.6, so 8 is chosen
    // and 500 x 375 is left for the exact resize; for box 1200 it is 3.3, giving 2.
    const double reduction = double(std::max(width, height)) / box;
    for (int shrink : {8, 4, 2})
        if (reduction >= shrink) return shrink;
    return 1;
}

}  // namespace

// Decodes as small as the format allows, resizes to the box, converts to RGBA and turns the
// picture last. Exceptions from any of these steps come back as an error result.
Result<ThumbnailImage> MakeThumbnail(const std::filesystem::path& file, int box,
                                     const EngineLimits& limits) {
    if (box < 1) return Result<ThumbnailImage>::Error("no thumbnail size given");
    if (Status s = InitializeEngine(); !s) return s;
    try {
        // The library gathers its messages in one buffer; old ones would otherwise show up in this
        // file's error.
        vips_error_clear();
        Result<engine::OpenedSource> source = engine::OpenSource(file, limits);
        if (!source) return source.status();
        const SourceHeader& info = source->info;
        engine::LoadOptions load;
        load.jpegShrink = JpegShrinkFor(info.width, info.height, box);
        const double scale = double(box) / std::max(1, std::max(info.width, info.height));
        // Only a reduction to half or less is left to the decoder: 4000 pixels to 256 gives 0.064,
        // but 400 to 256 gives 0.64 and decodes at full size.
        load.webpScale = scale <= 0.5 ? scale : 1.0;
        if (source->raw) {
            // A camera's own preview is enough for a thumbnail: developing the sensor's data
            // takes seconds. Without a large enough preview the development goes at half size
            // where the thumbnail is that much smaller.
            const double fit = std::min(scale, 1.0);
            // `fit` never enlarges, and the minimum of 1 keeps thin pictures from vanishing: 10000
            // x 10 in a box of 256 would round to a height of 0.
            load.rawDrawWidth = std::max(1, static_cast<int>(std::lround(info.width * fit)));
            load.rawDrawHeight = std::max(1, static_cast<int>(std::lround(info.height * fit)));
            load.rawPreview = true;
        }
        VImage image = engine::LoadPixels(*source, load);
        if (image.width() > box || image.height() > box) {
            // Rotation is off because the orientation is applied below; doing it here too would
            // turn the picture twice.
            image = image.thumbnail_image(box, VImage::option()
                                                   ->set("height", box)
                                                   ->set("size", VIPS_SIZE_DOWN)
                                                   ->set("no_rotate", true));
        }
        // Turning reads pixels out of their stored order, which a decoder streaming from the top
        // cannot serve, so the small image is rendered to memory first.
        image = ToRgba8(image).copy_memory();
        if (info.orientation > 1 && info.orientation <= 8) {
            // The copy gives this image its own metadata to change. The orientation from the
            // source header then decides the turn, whatever tag the decoded image carries.
            image = image.copy();
            image.set(VIPS_META_ORIENTATION, info.orientation);
            image = image.autorot();
        }
        return ToPixels(image);
    } catch (const vips::VError& e) {
        return Result<ThumbnailImage>::Error("cannot make a thumbnail: " +
                                             engine::VipsMessage(e.what()));
    } catch (const std::exception& e) {
        return Result<ThumbnailImage>::Error(std::string("cannot make a thumbnail: ") + e.what());
    }
}

Result<std::string> EncodeThumbnailPng(const ThumbnailImage& image, const PngText& text) {
    if (image.width < 1 || image.height < 1 ||
        image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
        return Result<std::string>::Error("no thumbnail pixels");
    if (Status s = InitializeEngine(); !s) return s;
    try {
        // The pixels are wrapped, not copied, so `image` must stay alive until the PNG is written
        // below. Bare memory does not say what its bands mean, hence the sRGB label.
        VImage pixels =
            VImage::new_from_memory(const_cast<uint8_t*>(image.rgba.data()), image.rgba.size(),
                                    image.width, image.height, 4, VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation",
                                            static_cast<int>(VIPS_INTERPRETATION_sRGB)));
        void* data = nullptr;
        size_t size = 0;
        pixels.write_to_buffer(".png", &data, &size,
                               VImage::option()->set("compression", 6)->set("strip", true));
        std::string bytes(static_cast<const char*>(data), size);
        g_free(data);
        // The image library would compress the text (zTXt); readers of the cache look for plain
        // tEXt chunks, which go right after the header.
        constexpr size_t kAfterHeader = 8 + 12 + 13;
        // The chunks go in at byte 33, which is right only if the header chunk comes first; its
        // type stands at byte 12, after the signature and the length.
        if (bytes.size() < kAfterHeader || bytes.compare(12, 4, "IHDR") != 0)
            return Result<std::string>::Error("cannot write a thumbnail");
        std::string chunks;
        for (const auto& [key, value] : text) {
            // PNG allows keywords of 1 to 79 bytes, and a zero byte separates keyword and text, so
            // neither may contain one. One bad entry fails the whole encoding.
            if (key.empty() || key.size() > 79 || key.find('\0') != std::string::npos ||
                value.find('\0') != std::string::npos)
                return Result<std::string>::Error("invalid PNG text: " + key);
            chunks += PngChunk("tEXt", key + '\0' + value);
        }
        bytes.insert(kAfterHeader, chunks);
        return bytes;
    } catch (const vips::VError& e) {
        return Result<std::string>::Error("cannot write a thumbnail: " +
                                          engine::VipsMessage(e.what()));
    }
}

// The pixels come from the image library, the texts from a separate walk over the same bytes.
Result<ThumbnailPng> ReadThumbnailPng(std::string_view bytes, int maxBox) {
    if (Status s = InitializeEngine(); !s) return s;
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    try {
        // The PNG reader by name: a cache file is read as a PNG or not at all.
        VImage image = VImage::pngload_buffer(blob);
        // The loaded image holds its own reference to the bytes, so this one can go before the
        // pixels are decoded. Clearing the pointer keeps the handler below from releasing it
        // again.
        vips_area_unref(VIPS_AREA(blob));
        blob = nullptr;
        // Loading has read only the header so far, so an oversized picture is refused before its
        // pixels are decoded.
        if (image.width() > maxBox || image.height() > maxBox)
            return Result<ThumbnailPng>::Error("thumbnail too large");
        ThumbnailPng out;
        out.text = PngTextChunks(bytes);
        Result<ThumbnailImage> pixels = ToPixels(ToRgba8(image));
        if (!pixels) return pixels.status();
        out.image = std::move(*pixels);
        return out;
    } catch (const vips::VError& e) {
        if (blob) vips_area_unref(VIPS_AREA(blob));
        return Result<ThumbnailPng>::Error("cannot read a thumbnail: " +
                                           engine::VipsMessage(e.what()));
    }
}

}  // namespace tamsel
