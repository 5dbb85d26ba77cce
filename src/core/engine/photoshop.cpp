// CMYK Photoshop files: the merged image read here, since the fallback loader hands their black
// ink over as an opaque alpha (and aborts on a fifth channel). Other colour modes are left to it.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/internal.h"
#include "tamsel/util/units.h"

namespace tamsel::engine {

namespace {

constexpr uint16_t kCmykMode = 4;

// A bounded reader of big-endian numbers; reading past the end marks it failed.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    uint64_t Number(int size) {
        if (!Has(static_cast<uint64_t>(size))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < size; ++i) v = v << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += static_cast<size_t>(size);
        return v;
    }
    std::string_view Take(uint64_t n) {
        if (!Has(n)) return {};
        std::string_view out = bytes_.substr(at_, static_cast<size_t>(n));
        at_ += static_cast<size_t>(n);
        return out;
    }
    void Skip(uint64_t n) { Take(n); }
    bool Has(uint64_t n) {
        if (failed_ || n > bytes_.size() - at_) failed_ = true;
        return !failed_;
    }
    bool failed() const { return failed_; }

  private:
    std::string_view bytes_;
    size_t at_ = 0;
    bool failed_ = false;
};

// PackBits: a count byte n, then n + 1 literal bytes (n < 128) or one byte repeated 257 − n
// times (n > 128); 128 is nothing. False when the row does not fill exactly.
bool UnpackRow(std::string_view packed, unsigned char* row, size_t length) {
    size_t in = 0, out = 0;
    while (out < length) {
        if (in >= packed.size()) return false;
        const auto n = static_cast<unsigned char>(packed[in++]);
        if (n < 128) {
            const size_t count = n + 1u;
            if (in + count > packed.size() || out + count > length) return false;
            std::memcpy(row + out, packed.data() + in, count);
            in += count;
            out += count;
        } else if (n > 128) {
            const size_t count = 257u - n;
            if (in >= packed.size() || out + count > length) return false;
            std::memset(row + out, packed[in++], count);
            out += count;
        }
    }
    return true;
}

Status Damaged(const char* what) {
    return Status::Error(std::string("damaged image: the Photoshop file's ") + what +
                         " is cut short or malformed");
}

}  // namespace

bool IsCmykPhotoshop(std::string_view bytes) {
    Reader r(bytes);
    if (r.Take(4) != "8BPS") return false;
    const uint64_t version = r.Number(2);
    r.Skip(6 + 2 + 4 + 4);
    const uint64_t depth = r.Number(2);
    const uint64_t mode = r.Number(2);
    return !r.failed() && (version == 1 || version == 2) && (depth == 8 || depth == 16) &&
           mode == kCmykMode;
}

Result<std::string> CmykPhotoshopAsTiff(
    std::string_view bytes, const EngineLimits& limits,
    std::vector<std::pair<std::string, std::string>>& metadata) {
    Reader r(bytes);
    r.Skip(4);
    const bool big = r.Number(2) == 2;  // the large-document variant: wider lengths and counts
    r.Skip(6);
    const uint64_t channels = r.Number(2);
    const uint64_t height = r.Number(4);
    const uint64_t width = r.Number(4);
    const int bytesPerSample = r.Number(2) == 16 ? 2 : 1;
    r.Skip(2);
    // The format's own bounds: 30,000 pixels a side, 300,000 for the large-document variant.
    const uint64_t longest = big ? 300000 : 30000;
    if (r.failed() || channels < 4 || channels > 56 || width == 0 || height == 0 ||
        width > longest || height > longest)
        return Damaged("header");
    if (width * height > limits.maxPixels) return OverPixelLimit(width, height, limits);
    r.Skip(r.Number(4));  // colour mode data

    // Image resources: resolution, colour profile and the metadata blocks.
    Reader resources(r.Take(r.Number(4)));
    if (r.failed()) return Damaged("image resources");
    double dpi[2] = {0.0, 0.0};
    std::string_view icc, xmp, iptc, exif;
    while (!resources.failed() && resources.Has(12)) {
        if (resources.Take(4) != "8BIM") break;
        const uint64_t id = resources.Number(2);
        const uint64_t nameLength = resources.Number(1);
        resources.Skip(nameLength + (nameLength % 2 == 0 ? 1 : 0));  // padded to even
        const uint64_t size = resources.Number(4);
        const std::string_view data = resources.Take(size);
        if (size % 2) resources.Skip(1);
        if (resources.failed()) break;
        switch (id) {
            case 0x03ED:  // resolution: 16.16 pixels per inch, horizontal then vertical
                if (data.size() >= 16) {
                    Reader res(data);
                    dpi[0] = static_cast<double>(res.Number(4)) / 65536.0;
                    res.Skip(4);
                    dpi[1] = static_cast<double>(res.Number(4)) / 65536.0;
                }
                break;
            case 0x040F:
                icc = data;
                break;
            case 0x0424:
                xmp = data;
                break;
            case 0x0404:
                iptc = data;
                break;
            case 0x0422:
                exif = data;
                break;
            default:
                break;
        }
    }

    // A negative layer count says the first extra channel of the merged image is its
    // transparency; other extra channels are saved selections.
    const uint64_t layerAndMask = r.Number(big ? 8 : 4);
    Reader layers(r.Take(layerAndMask));
    if (r.failed()) return Damaged("layer section");
    bool alpha = false;
    if (layerAndMask > 0 && layers.Number(big ? 8 : 4) > 0) {
        const auto count = static_cast<int16_t>(layers.Number(2));
        alpha = count < 0 && channels >= 5 && !layers.failed();
    }
    const int bands = alpha ? 5 : 4;

    const uint64_t compression = r.Number(2);
    const size_t rowBytes = static_cast<size_t>(width) * bytesPerSample;
    const size_t plane = rowBytes * height;
    // Nothing is allocated for more than the file holds: every row takes at least a byte per
    // 128 samples packed (two bytes: a count and a value), each sample unpacked.
    const uint64_t lengthBytes = channels * height * (big ? 4 : 2);
    const uint64_t leastData =
        compression == 0
            ? static_cast<uint64_t>(plane) * bands
            : lengthBytes + static_cast<uint64_t>(bands) * height * 2 * ((rowBytes + 127) / 128);
    if (compression <= 1 && !r.Has(leastData)) return Damaged("image data");
    std::vector<unsigned char> planes(plane * bands);
    if (compression == 0) {
        for (int c = 0; c < bands; ++c) {
            const std::string_view data = r.Take(plane);
            if (r.failed()) return Damaged("image data");
            std::memcpy(planes.data() + plane * c, data.data(), plane);
        }
    } else if (compression == 1) {
        std::vector<uint64_t> lengths(static_cast<size_t>(channels * height));
        for (uint64_t& length : lengths) length = r.Number(big ? 4 : 2);
        for (int c = 0; c < bands; ++c) {
            for (uint64_t y = 0; y < height; ++y) {
                const std::string_view packed = r.Take(lengths[c * height + y]);
                if (r.failed() ||
                    !UnpackRow(packed, planes.data() + plane * c + rowBytes * y, rowBytes))
                    return Damaged("image data");
            }
        }
    } else {
        return Status::Error(
            "cannot read source: this Photoshop file's merged image is compressed in a way "
            "this program cannot read");
    }

    // Interleaved samples in the machine's order. The inks are stored inverted (the highest
    // value is no ink); transparency is not.
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<unsigned char> interleaved(pixels * bands * bytesPerSample);
    for (int c = 0; c < bands; ++c) {
        const unsigned char* in = planes.data() + plane * c;
        const bool invert = c < 4;
        if (bytesPerSample == 1) {
            for (size_t i = 0; i < pixels; ++i)
                interleaved[i * bands + c] = invert ? 255 - in[i] : in[i];
        } else {
            auto* out = reinterpret_cast<uint16_t*>(interleaved.data());
            for (size_t i = 0; i < pixels; ++i) {
                const auto v = static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
                out[i * bands + c] = invert ? static_cast<uint16_t>(65535 - v) : v;
            }
        }
    }
    try {
        vips::VImage image = vips::VImage::new_from_memory(
            interleaved.data(), interleaved.size(), static_cast<int>(width),
            static_cast<int>(height), bands,
            bytesPerSample == 1 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
        image = image.copy(vips::VImage::option()->set("interpretation",
                                                       static_cast<int>(VIPS_INTERPRETATION_CMYK)));
        if (dpi[0] > 0 && dpi[1] > 0)
            image = image.copy(vips::VImage::option()
                                   ->set("xres", dpi[0] / kMillimetresPerInch)
                                   ->set("yres", dpi[1] / kMillimetresPerInch));
        // The TIFF writer would drop EXIF and IPTC: the blocks travel beside it.
        metadata.clear();
        for (const auto& [field, data] :
             {std::pair{VIPS_META_ICC_NAME, icc}, std::pair{VIPS_META_XMP_NAME, xmp},
              std::pair{VIPS_META_IPTC_NAME, iptc}})
            if (!data.empty()) metadata.emplace_back(field, std::string(data));
        if (!exif.empty()) {
            // The library reads EXIF blocks as JPEG files carry them, after their marker name.
            const std::string_view marker("Exif\0\0", 6);
            metadata.emplace_back(VIPS_META_EXIF_NAME,
                                  exif.substr(0, 6) == marker
                                      ? std::string(exif)
                                      : std::string(marker) + std::string(exif));
        }
        // An uncompressed TIFF in memory, which the TIFF loader reads like any other source.
        void* buffer = nullptr;
        size_t length = 0;
        image.write_to_buffer(".tif", &buffer, &length,
                              vips::VImage::option()->set("compression", 0));
        std::string tiff(static_cast<const char*>(buffer), length);
        g_free(buffer);
        return tiff;
    } catch (const vips::VError& e) {
        return Status::Error("damaged image: " + VipsMessage(e.what()));
    }
}

}  // namespace tamsel::engine
