// Camera RAW files through LibRaw: recognised by their content, their header read without
// unpacking anything, then developed (or their embedded preview decoded) into an image that goes
// through the same resizing and writing as every other source. LibRaw's exceptions (it may throw
// std::bad_alloc) stop here; its failures become reasons.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encode/writers.h"
#include "engine/internal.h"

namespace tamsel::engine {

namespace {

// A RAW file is read whole to be developed; larger ones are refused.
constexpr off_t kMaxRawFileBytes = off_t{2} << 30;
// The embedded preview stands in for the development only when its shape is the developed
// image's, within this share: a letterboxed or differently cropped preview is not the photo.
constexpr double kPreviewAspectTolerance = 0.01;
// Half-size development (one pixel per 2 × 2 cell of the sensor, no demosaicing) is taken when
// the drawn image is at most half of the half-size image: the Lanczos step still reduces it by
// two or more, which evens out the half-pixel shift between the colour planes.
constexpr int kHalfSizeMargin = 2;
// What a decoder may ask beyond the end of a whole file: some read their data in fixed blocks
// (16 KiB) and take what comes. More than that missing is data the file does not hold.
constexpr int64_t kReadAheadSlack = 16 * 1024;
// The reason of a file whose RAW data is short, missing or outside the file.
constexpr char kCutShort[] = "damaged image: the RAW data is cut short";

std::atomic<bool> g_dataChecks{true};
std::atomic<void (*)()> g_openHook{nullptr};

enum class Sign { None, Tiff, Camera };

// What the first bytes say. TIFF files may be RAW files (DNG, CR2, NEF, ARW, PEF, SRW, …) or
// ordinary pictures, which LibRaw tells apart; the other signs are RAW formats of their own.
Sign SignOf(std::string_view head) {
    auto has = [&](size_t at, std::string_view sign) {
        return head.size() >= at + sign.size() && head.substr(at, sign.size()) == sign;
    };
    using namespace std::string_view_literals;
    if (has(0, "II*\0"sv) || has(0, "MM\0*"sv)) return Sign::Tiff;
    if (has(0, "IIRO"sv) || has(0, "IIRS"sv) || has(0, "MMOR"sv)) return Sign::Camera;  // ORF
    if (has(0, "IIU\0"sv)) return Sign::Camera;                                         // RW2
    if (has(0, "FUJIFILM"sv)) return Sign::Camera;                                      // RAF
    if (has(4, "ftypcrx "sv)) return Sign::Camera;                                      // CR3
    return Sign::None;
}

// Reads the file through its descriptor, a block at a time: a header is a few kilobytes of a
// file of tens of megabytes, and LibRaw never learns the file's name (nor opens other files
// beside it by that name).
class DescriptorStream final : public LibRaw_abstract_datastream {
  public:
    DescriptorStream(int fd, INT64 size) : fd_(fd), size_(size) {}

    int valid() override { return fd_ >= 0; }
    INT64 size() override { return size_; }
    INT64 tell() override { return at_; }
    int eof() override { return at_ >= size_; }
    void* make_jas_stream() override { return nullptr; }

    int seek(INT64 offset, int whence) override {
        const INT64 base = whence == SEEK_CUR ? at_ : whence == SEEK_END ? size_ : 0;
        // Past either end stops at it, as LibRaw's own streams do (and nothing overflows).
        if (offset > 0 && offset > size_ - base)
            at_ = size_;
        else
            at_ = std::clamp<INT64>(base + offset, 0, size_);
        return 0;
    }

    int read(void* out, size_t size, size_t count) override {
        if (size == 0 || count == 0) return 0;
        const size_t want = count > SIZE_MAX / size ? SIZE_MAX : size * count;
        if (at_ >= size_) {
            Missed(want);
            return 0;
        }
        const size_t total = static_cast<size_t>(std::min<INT64>(want, size_ - at_));
        if (total < want) Missed(want - total);
        char* into = static_cast<char*>(out);
        size_t done = 0;
        while (done < total) {
            if (Cached()) {
                const size_t n = std::min<size_t>(total - done, blockStart_ + blockLength_ - at_);
                std::memcpy(into + done, block_ + (at_ - blockStart_), n);
                done += n;
                at_ += n;
            } else if (total - done >= sizeof block_) {
                const ssize_t n = Read(into + done, total - done, at_);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
                at_ += n;
            } else if (!Fill()) {
                break;
            }
        }
        return static_cast<int>(std::min<size_t>(done / size, INT_MAX));
    }

    int get_char() override {
        if (at_ >= size_) Missed(1);
        if (at_ >= size_ || (!Cached() && !Fill())) return -1;
        return static_cast<unsigned char>(block_[at_++ - blockStart_]);
    }

    char* gets(char* out, int size) override {
        if (size <= 0 || at_ >= size_) return nullptr;
        int n = 0;
        while (n < size - 1) {
            const int c = get_char();
            if (c < 0) break;
            out[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        out[n] = '\0';
        return out;
    }

    int scanf_one(const char* format, void* value) override {
        // A number in text, as a few old formats store them: read it from a short copy.
        if (at_ >= size_) return 0;
        char text[32];
        const INT64 start = at_;
        int n = 0;
        for (int c; n < static_cast<int>(sizeof text) - 1 && (c = get_char()) >= 0;)
            text[n++] = static_cast<char>(c);
        text[n] = '\0';
        at_ = start;
        const int result = std::sscanf(text, format, value);
        if (result > 0) {
            // Past the number: up to the next separator, as LibRaw's own streams do.
            for (int skipped = 0; at_ < size_; ++skipped) {
                ++at_;
                const int c = get_char();
                if (c >= 0) --at_;
                if (c <= 0 || c == ' ' || c == '\t' || c == '\n' || skipped >= 24) break;
            }
        }
        return result;
    }

    /// The bytes asked for beyond the end of the file since the last call.
    int64_t TakeMissed() { return std::exchange(missed_, 0); }

  private:
    void Missed(size_t bytes) {
        missed_ = bytes > static_cast<size_t>(INT64_MAX - missed_) ? INT64_MAX : missed_ + bytes;
    }

    bool Cached() const { return at_ >= blockStart_ && at_ < blockStart_ + blockLength_; }

    ssize_t Read(char* into, size_t n, INT64 at) {
        for (;;) {
            const ssize_t got = pread(fd_, into, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            return got;
        }
    }

    bool Fill() {
        const ssize_t n = Read(block_, sizeof block_, at_);
        if (n <= 0) {
            blockLength_ = 0;
            return false;
        }
        blockStart_ = at_;
        blockLength_ = n;
        return true;
    }

    int fd_;
    INT64 size_;
    INT64 at_ = 0;
    char block_[64 * 1024];
    INT64 blockStart_ = 0, blockLength_ = 0;
    int64_t missed_ = 0;
};

// A whole file in memory as LibRaw reads it, counting what is asked beyond its end.
class CountingBufferStream final : public LibRaw_buffer_datastream {
  public:
    CountingBufferStream(std::string& bytes)
        : LibRaw_buffer_datastream(bytes.data(), bytes.size()), size_(bytes.size()) {}

    int read(void* out, size_t size, size_t count) override {
        const INT64 at = tell();
        const int got = LibRaw_buffer_datastream::read(out, size, count);
        if (size > 0 && count > 0) {
            const size_t want = count > SIZE_MAX / size ? SIZE_MAX : size * count;
            const size_t left = at >= size_ ? 0 : static_cast<size_t>(size_ - at);
            if (want > left) Missed(want - left);
        }
        return got;
    }

    int get_char() override {
        const int c = LibRaw_buffer_datastream::get_char();
        if (c < 0) Missed(1);
        return c;
    }

    int64_t TakeMissed() { return std::exchange(missed_, 0); }

  private:
    void Missed(size_t bytes) {
        missed_ = bytes > static_cast<size_t>(INT64_MAX - missed_) ? INT64_MAX : missed_ + bytes;
    }

    INT64 size_;
    int64_t missed_ = 0;
};

// While LibRaw develops, every block the C library hands out starts cleared (and every block
// given back is overwritten): a decoder that leaves part of its output unwritten leaves zeros,
// never the pixels of a file read earlier by this process. The setting is the process's; the
// last development to end turns it off.
class ClearedAllocations {
  public:
    ClearedAllocations() {
        if (users_.fetch_add(1) == 0) mallopt(M_PERTURB, 0xFF);  // new blocks hold 0x00
    }
    ~ClearedAllocations() {
        if (users_.fetch_sub(1) == 1) mallopt(M_PERTURB, 0);
    }
    ClearedAllocations(const ClearedAllocations&) = delete;
    ClearedAllocations& operator=(const ClearedAllocations&) = delete;

  private:
    static inline std::atomic<int> users_{0};
};

// What LibRaw reports through its callbacks instead of failing: damaged data, failed
// allocations. Counted here, never printed.
struct Trouble {
    int data = 0;
    int memory = 0;
};
void OnDataError(void* data, const char*, const int) {
    ++static_cast<Trouble*>(data)->data;
}
void OnMemoryError(void* data, const char*, const char*) {
    ++static_cast<Trouble*>(data)->memory;
}

// LibRaw's own cap on the memory of the RAW data it unpacks: as much as the largest image the
// pixel limit lets through needs at four 16-bit samples per pixel, which is how LibRaw holds an
// image while it develops it.
unsigned MemoryLimitMegabytes(const EngineLimits& limits) {
    constexpr uint64_t kBytesPerPixel = 8, kMegabyte = 1 << 20;
    const uint64_t pixels = std::min<uint64_t>(limits.maxPixels, UINT64_MAX / kBytesPerPixel);
    const uint64_t megabytes = (pixels * kBytesPerPixel + kMegabyte - 1) / kMegabyte;
    return static_cast<unsigned>(std::clamp<uint64_t>(megabytes, 1, UINT_MAX));
}

// A processor set up the way every RAW file here is developed: the camera's white balance,
// sRGB primaries and tone curve, 16 bits per sample, and the pixels left in the orientation
// the sensor recorded (the engine turns them upright after scaling, as for any other source).
std::unique_ptr<LibRaw> NewProcessor(Trouble& trouble, const EngineLimits& limits) {
    if (void (*hook)() = g_openHook.load()) hook();
    auto processor = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    processor->set_dataerror_handler(OnDataError, &trouble);
    processor->set_memerror_handler(OnMemoryError, &trouble);
    libraw_output_params_t& params = processor->imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1;  // sRGB
    params.gamm[0] = 1.0 / 2.4;
    params.gamm[1] = 12.92;
    params.output_bps = 16;
    params.user_flip = 0;
    params.max_raw_memory_mb = MemoryLimitMegabytes(limits);
    return processor;
}

struct ProcessedDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedDeleter>;

void FreeProcessed(VipsImage*, void* image) {
    LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(image));
}

std::string Reason(int code) {
    switch (code) {
        case LIBRAW_FILE_UNSUPPORTED:
            return "cannot read source: LibRaw cannot read this camera RAW file (damaged, or from "
                   "a camera it does not know)";
        case LIBRAW_TOO_BIG:
            return "image too large: LibRaw needs more memory for it than the limit allows";
        case LIBRAW_UNSUFFICIENT_MEMORY:
        case LIBRAW_MEMPOOL_OVERFLOW:
            return "not enough memory for this file";
        case LIBRAW_DATA_ERROR:
            return "damaged image: the RAW data is corrupt";
        case LIBRAW_IO_ERROR:
            return kCutShort;
        default:
            return "cannot read source: LibRaw: " + std::string(LibRaw::strerror(code));
    }
}

// The failure of a LibRaw error code: running out of the memory the limit allows is the
// TooLarge kind, as a source over the pixel limit is.
Status RawFailure(int code, const LibRaw* processor = nullptr) {
    const bool memory = code == LIBRAW_UNSUFFICIENT_MEMORY || code == LIBRAW_TOO_BIG ||
                        code == LIBRAW_MEMPOOL_OVERFLOW;
    std::string reason = Reason(code);
    if (memory && code != LIBRAW_TOO_BIG && processor) {
        // The sensor's samples as read, and four 16-bit samples a pixel as developed.
        const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
        const uint64_t bytes = uint64_t{sizes.raw_width} * sizes.raw_height * (2 + 8);
        if (bytes > 0)
            reason += " (about " + std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB needed)";
    }
    return Status::Error(reason, memory ? FailureKind::TooLarge : FailureKind::Failed);
}

// The EXIF orientation (1–8) of LibRaw's flip code (bit 4 transposes, bit 2 turns rows over,
// bit 1 columns).
int OrientationOfFlip(int flip) {
    constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? kOrientation[flip] : 1;
}

Status CheckPixels(uint64_t width, uint64_t height, const EngineLimits& limits) {
    if (width == 0 || height == 0) return Status::Error("damaged image: it has no pixels");
    if (width * height > limits.maxPixels) return OverPixelLimit(width, height, limits);
    return Status::Ok();
}

// The size the header declares, refused before anything is unpacked when it is above the pixel
// limit: the sensor area LibRaw allocates and the developed image.
Status CheckDeclaredSize(const LibRaw& processor, const EngineLimits& limits) {
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    if (Status s = CheckPixels(sizes.raw_width, sizes.raw_height, limits); !s) return s;
    return CheckPixels(sizes.width, sizes.height, limits);
}

// What the first directory of a TIFF file says about its first picture.
struct FirstPicture {
    uint32_t subfileType = 0, width = 0, height = 0, photometric = UINT32_MAX;
};

std::optional<FirstPicture> ReadFirstPicture(int fd) {
    unsigned char head[8];
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
    const bool big = head[0] == 'M';
    auto u16 = [big](const unsigned char* p) {
        return big ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    };
    auto u32 = [&](const unsigned char* p) {
        return big ? u16(p) << 16 | u16(p + 2) : u16(p + 2) << 16 | u16(p);
    };
    const uint32_t at = u32(head + 4);
    unsigned char countBytes[2];
    if (pread(fd, countBytes, 2, at) != 2) return std::nullopt;
    const uint32_t count = std::min<uint32_t>(u16(countBytes), 1000);
    std::string entries(size_t{count} * 12, '\0');
    if (pread(fd, entries.data(), entries.size(), off_t{at} + 2) !=
        static_cast<ssize_t>(entries.size()))
        return std::nullopt;
    FirstPicture picture;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const unsigned char*>(entries.data()) + 12 * i;
        const uint32_t type = u16(e + 2);
        const uint32_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : UINT32_MAX;
        switch (u16(e)) {
            case 254:
                picture.subfileType = value;
                break;
            case 256:
                picture.width = value;
                break;
            case 257:
                picture.height = value;
                break;
            case 262:
                picture.photometric = value;
                break;
            default:
                break;
        }
    }
    return picture;
}

// Whether a TIFF file LibRaw opened is an ordinary picture after all (a 16-bit grey scan, say,
// whose maker also makes cameras): not a DNG or CR2, and its first picture is a full-size one
// in a colour model of pictures, exactly the area LibRaw would develop. Camera RAW files start
// with a small preview, or store their sensor data with a colour filter model.
bool IsOrdinaryPicture(int fd, const LibRaw& processor) {
    if (processor.imgdata.idata.dng_version != 0) return false;
    char cr2[3] = {};
    if (pread(fd, cr2, 3, 8) == 3 && std::memcmp(cr2, "CR\2", 3) == 0) return false;
    const std::optional<FirstPicture> first = ReadFirstPicture(fd);
    if (!first) return false;
    constexpr uint32_t kPictureModels[] = {0, 1, 2, 3, 5, 6, 8};
    const bool pictureModel = std::find(std::begin(kPictureModels), std::end(kPictureModels),
                                        first->photometric) != std::end(kPictureModels);
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    return (first->subfileType & 1) == 0 && pictureModel && first->width == sizes.raw_width &&
           first->height == sizes.raw_height;
}

// ---- whether the RAW data is there -------------------------------------------------------------

// The TIFF structure of a RAW file (most are one), read as far as it says where the pictures'
// data lies: the directories of the first chain and their sub-directories.
class TiffStructure {
  public:
    TiffStructure(int fd, off_t size) : fd_(fd), size_(size) {}

    // The reason when the data of the picture LibRaw develops (the one whose data starts at
    // dataOffset) lies outside the file; for a DNG also when that picture holds less than its
    // size and compression need, or when any directory or picture lies outside the file. Other
    // makers' files are held to their RAW data only: some carry odd pointers to extras.
    Status Check(INT64 dataOffset, bool dng) {
        unsigned char head[8];
        if (!Read(0, head, sizeof head)) return Status::Ok();
        big_ = head[0] == 'M';
        std::vector<uint32_t> pending{U32(head + 4)};
        std::vector<uint32_t> seen;
        while (!pending.empty() && seen.size() < kMaxDirectories) {
            const uint32_t at = pending.back();
            pending.pop_back();
            if (at == 0 || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
            seen.push_back(at);
            Directory directory;
            if (off_t{at} >= size_ || !ReadDirectory(at, directory)) {
                if (dng) return Status::Error(kCutShort);
                continue;
            }
            if (Status s = CheckPieces(directory, dataOffset, dng); !s) return s;
            pending.insert(pending.end(), directory.children.begin(), directory.children.end());
            if (directory.next != 0) pending.push_back(directory.next);
        }
        return Status::Ok();
    }

  private:
    static constexpr size_t kMaxDirectories = 64;
    static constexpr uint32_t kMaxPieces = 1u << 20;

    struct Directory {
        uint32_t width = 0, height = 0, bits = 0, samples = 1, compression = 1;
        uint32_t tileWidth = 0, tileLength = 0;
        std::vector<uint32_t> offsets, counts;
        uint32_t offsetsAt = 0;  // where the offsets are stored, when not in the entry
        std::vector<uint32_t> children;
        uint32_t next = 0;
    };

    bool Read(off_t at, void* into, size_t n) const {
        if (at < 0 || at > size_ || static_cast<off_t>(n) > size_ - at) return false;
        return pread(fd_, into, n, at) == static_cast<ssize_t>(n);
    }
    uint32_t U16(const unsigned char* p) const {
        return big_ ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    }
    uint32_t U32(const unsigned char* p) const {
        return big_ ? U16(p) << 16 | U16(p + 2) : U16(p + 2) << 16 | U16(p);
    }

    // The values of a SHORT, LONG or IFD entry; false when they lie outside the file.
    bool Values(const unsigned char* entry, std::vector<uint32_t>& values, uint32_t* at) const {
        const uint32_t type = U16(entry + 2), count = U32(entry + 4);
        const size_t unit = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
        if (unit == 0 || count == 0) return true;
        if (count > kMaxPieces) return false;
        std::vector<unsigned char> bytes(size_t{count} * unit);
        if (bytes.size() <= 4) {
            std::memcpy(bytes.data(), entry + 8, bytes.size());
        } else {
            const uint32_t offset = U32(entry + 8);
            if (at) *at = offset;
            if (!Read(offset, bytes.data(), bytes.size())) return false;
        }
        values.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            values[i] = unit == 2 ? U16(&bytes[2 * i]) : U32(&bytes[4 * i]);
        return true;
    }

    bool ReadDirectory(uint32_t at, Directory& d) const {
        unsigned char countBytes[2];
        if (!Read(at, countBytes, 2)) return false;
        const uint32_t count = U16(countBytes);
        std::vector<unsigned char> entries(size_t{count} * 12 + 4);
        if (!Read(off_t{at} + 2, entries.data(), entries.size())) return false;
        d.next = U32(&entries[size_t{count} * 12]);
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned char* e = &entries[size_t{i} * 12];
            std::vector<uint32_t> values;
            uint32_t valuesAt = 0;
            if (!Values(e, values, &valuesAt)) return false;
            const uint32_t first = values.empty() ? 0 : values[0];
            switch (U16(e)) {
                case 256:
                    d.width = first;
                    break;
                case 257:
                    d.height = first;
                    break;
                case 258:
                    d.bits = first;
                    break;
                case 259:
                    d.compression = first;
                    break;
                case 277:
                    d.samples = std::max<uint32_t>(1, first);
                    break;
                case 322:
                    d.tileWidth = first;
                    break;
                case 323:
                    d.tileLength = first;
                    break;
                case 273:
                case 324:
                    d.offsets = std::move(values);
                    d.offsetsAt = valuesAt;
                    break;
                case 279:
                case 325:
                    d.counts = std::move(values);
                    break;
                case 330:
                    d.children = std::move(values);
                    break;
                default:
                    break;
            }
        }
        return true;
    }

    Status CheckPieces(const Directory& d, INT64 dataOffset, bool dng) const {
        if (d.offsets.empty()) return Status::Ok();
        const bool developed =
            dataOffset == d.offsets[0] || (d.offsetsAt != 0 && dataOffset == INT64{d.offsetsAt});
        if (!dng && !developed) return Status::Ok();
        uint64_t stored = 0;
        for (size_t i = 0; i < d.offsets.size() && i < d.counts.size(); ++i) {
            if (d.counts[i] == 0) continue;
            if (uint64_t{d.offsets[i]} + d.counts[i] > static_cast<uint64_t>(size_))
                return Status::Error(kCutShort);
            stored += d.counts[i];
        }
        if (!dng || !developed) return Status::Ok();
        if (d.counts.size() < d.offsets.size()) return Status::Error(kCutShort);
        if (d.compression == 1) {
            // Stored as it is: every row (or tile) whole.
            const uint64_t tileWidth = d.tileWidth ? d.tileWidth : d.width;
            const uint64_t tileLength = d.tileWidth ? d.tileLength : d.height;
            if (tileWidth == 0 || tileLength == 0) return Status::Ok();
            const uint64_t width = (d.width + tileWidth - 1) / tileWidth * tileWidth;
            const uint64_t height = (d.height + tileLength - 1) / tileLength * tileLength;
            const uint64_t rows = d.tileWidth ? height : d.height;
            const uint64_t needed =
                (rows * (d.tileWidth ? width : d.width) * d.samples * d.bits + 7) / 8;
            if (stored < needed) return Status::Error(kCutShort);
        } else if (d.compression == 7 || d.compression == 34892) {
            // JPEG, lossless or not: every piece starts as one.
            for (uint32_t offset : d.offsets) {
                unsigned char start[2];
                if (!Read(offset, start, 2) || start[0] != 0xFF || start[1] != 0xD8)
                    return Status::Error(kCutShort);
            }
        }
        return Status::Ok();
    }

    int fd_;
    off_t size_;
    bool big_ = false;
};

// Whether the file holds the RAW data (and the preview) its header declares, as far as the
// header says where they are: before anything is unpacked, so that the preview of a file whose
// data is missing stands in for nothing either.
Status CheckDataPresent(int fd, off_t fileBytes, std::string_view head, LibRaw& processor) {
    if (!g_dataChecks.load()) return Status::Ok();
    const libraw_internal_data_t& internal = *processor.get_internal_data_pointer();
    const unpacker_data_t& unpacker = internal.unpacker_data;
    const INT64 size = fileBytes;
    if (unpacker.data_offset < 0 || unpacker.data_offset >= size) return Status::Error(kCutShort);
    if (unpacker.data_size > 0 && unpacker.data_offset + INT64{unpacker.data_size} > size)
        return Status::Error(kCutShort);
    const libraw_thumbnail_t& thumb = processor.imgdata.thumbnail;
    if (thumb.tlength > 0 && (internal.internal_data.toffset < 0 ||
                              internal.internal_data.toffset + INT64{thumb.tlength} > size))
        return Status::Error(kCutShort);
    if (head.size() >= 12 && head.substr(4, 8) == "ftypcrx ") {
        const int track = unpacker.crx_track_selected;
        if (track >= 0 && track < LIBRAW_CRXTRACKS_MAXCOUNT) {
            const crx_data_header_t& crx = unpacker.crx_header[track];
            if (crx.MediaOffset < 0 || crx.MediaOffset + INT64{crx.MediaSize} > size)
                return Status::Error(kCutShort);
        }
    }
    if (head.size() >= 4 && (head.substr(0, 2) == "II" || head.substr(0, 2) == "MM")) {
        TiffStructure tiff(fd, fileBytes);
        return tiff.Check(unpacker.data_offset, processor.imgdata.idata.dng_version != 0);
    }
    return Status::Ok();
}

// ---- camera tags as an EXIF block ---------------------------------------------------------------

std::string Little(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

void PutText(std::vector<encode::TiffEntry>& into, uint16_t tag, const char* text, size_t max) {
    std::string value(text, strnlen(text, max));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (value.empty()) return;
    value.push_back('\0');
    into.push_back({tag, 2, static_cast<uint32_t>(value.size()), value, false});
}

// A positive number as a fraction with the largest power-of-ten denominator that fits, or an
// exposure time under a second as 1/n when it is one.
std::string Rational(double value) {
    uint64_t numerator = 0, denominator = 1;
    if (value > 0 && value < 1 && std::abs(1 / value - std::round(1 / value)) < 1e-3) {
        numerator = 1;
        denominator = static_cast<uint64_t>(std::round(1 / value));
    } else {
        for (denominator = 10000; denominator > 1 && value * denominator > 4e9; denominator /= 10) {
        }
        numerator = static_cast<uint64_t>(std::llround(std::min(value * denominator, 4e9)));
    }
    return Little(numerator, 4) + Little(denominator, 4);
}

void PutRationals(std::vector<encode::TiffEntry>& into, uint16_t tag,
                  std::initializer_list<double> values) {
    std::string bytes;
    for (double v : values) {
        if (!std::isfinite(v) || v < 0) return;
        bytes += Rational(v);
    }
    if (!bytes.empty() && (values.size() > 1 || *values.begin() > 0))
        into.push_back({tag, 5, static_cast<uint32_t>(values.size()), bytes, false});
}

void PutDate(std::vector<encode::TiffEntry>& into, uint16_t tag, time_t when) {
    if (when <= 0) return;
    struct tm local {};
    char text[32];
    if (!localtime_r(&when, &local) ||
        !std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local))
        return;
    PutText(into, tag, text, sizeof text);
}

// The camera, exposure, authorship and location that LibRaw parsed, for formats that are not
// TIFF structures (CR3, RAF).
encode::TiffTags TagsFromFields(const LibRaw& processor) {
    const libraw_data_t& d = processor.imgdata;
    encode::TiffTags tags;
    PutText(tags.ifd0, 270, d.other.desc, sizeof d.other.desc);
    PutText(tags.ifd0, 271, d.idata.make, sizeof d.idata.make);
    PutText(tags.ifd0, 272, d.idata.model, sizeof d.idata.model);
    PutDate(tags.ifd0, 306, d.other.timestamp);
    PutText(tags.ifd0, 315, d.other.artist, sizeof d.other.artist);
    PutRationals(tags.exif, 33434, {d.other.shutter});
    PutRationals(tags.exif, 33437, {d.other.aperture});
    if (d.other.iso_speed >= 1 && d.other.iso_speed <= 65535)
        tags.exif.push_back(
            {34855, 3, 1, Little(static_cast<uint64_t>(std::lround(d.other.iso_speed)), 2), false});
    PutDate(tags.exif, 36867, d.other.timestamp);
    PutRationals(tags.exif, 37386, {d.other.focal_len});
    PutText(tags.exif, 42036, d.lens.Lens, sizeof d.lens.Lens);
    const libraw_gps_info_t& gps = d.other.parsed_gps;
    const bool north = gps.latref == 'N' || gps.latref == 'S';
    const bool east = gps.longref == 'E' || gps.longref == 'W';
    if (gps.gpsparsed && north && east) {
        tags.gps.push_back({0, 1, 4, std::string("\2\2\0\0", 4), false});
        const char latitudeRef[2] = {gps.latref, '\0'}, longitudeRef[2] = {gps.longref, '\0'};
        PutText(tags.gps, 1, latitudeRef, 2);
        PutRationals(tags.gps, 2, {gps.latitude[0], gps.latitude[1], gps.latitude[2]});
        PutText(tags.gps, 3, longitudeRef, 2);
        PutRationals(tags.gps, 4, {gps.longitude[0], gps.longitude[1], gps.longitude[2]});
        if (gps.altitude >= 0) {
            tags.gps.push_back({5, 1, 1, std::string(1, gps.altref == 1 ? '\1' : '\0'), false});
            PutRationals(tags.gps, 6, {gps.altitude});
        }
    }
    return tags;
}

// The tags of the file itself where it is a TIFF structure (most RAW formats are), else those
// LibRaw parsed. The maker's private notes stay behind: their offsets point into the RAW file.
std::string ExifOf(int fd, const LibRaw& processor) {
    std::optional<encode::TiffTags> tags = encode::TiffTagsOfFile(fd, true);
    if (!tags || tags->empty()) tags = TagsFromFields(processor);
    std::erase_if(tags->exif, [](const encode::TiffEntry& e) { return e.tag == 37500; });
    return tags->empty() ? std::string() : encode::ExifBlock(*tags);
}

// ---- reading ------------------------------------------------------------------------------------

// The image LibRaw developed, handed to the image library without a copy: the pixels are freed
// when the last image made from them goes.
vips::VImage Wrap(ProcessedImage image) {
    const bool grey = image->colors == 1;
    vips::VImage wrapped =
        vips::VImage::new_from_memory(image->data, image->data_size, image->width, image->height,
                                      image->colors, VIPS_FORMAT_USHORT);
    g_signal_connect(wrapped.get_image(), "postclose", G_CALLBACK(FreeProcessed), image.release());
    return wrapped.copy(vips::VImage::option()->set(
        "interpretation",
        static_cast<int>(grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)));
}

// LibRaw's own threads. Debian builds it with OpenMP, which gives every thread that develops a
// file a team of one thread per core: N jobs on N cores would run N² threads, each job's team
// fighting the others for the cores. A development gets the image library's share of the cores
// instead, which a batch sets to the cores divided among its workers, processes or threads: all
// of them for one job, one each when there are as many jobs as cores. OpenMP keeps the count per
// calling thread, so it is set before every development. The function is looked up rather than
// linked: a LibRaw built without OpenMP has none, and then there is nothing to share.
void ShareCoresWithLibRaw() {
    using SetThreads = void (*)(int);
    static const auto setThreads =
        reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads) setThreads(std::max(1, vips_concurrency_get()));
}

Result<vips::VImage> Develop(const OpenedSource& source, bool half) {
    const RawSource& raw = *source.raw;
    ShareCoresWithLibRaw();
    Result<std::string> bytes = ReadAll(source.fd.get(), raw.fileBytes);
    if (!bytes) return bytes.status();
    const ClearedAllocations cleared;
    CountingBufferStream stream(*bytes);  // outlives the processor reading it
    Trouble trouble;
    std::unique_ptr<LibRaw> processor = NewProcessor(trouble, raw.limits);
    processor->imgdata.params.half_size = half ? 1 : 0;
    int code = processor->open_datastream(&stream);
    if (code != LIBRAW_SUCCESS) return RawFailure(code);
    if (Status s = CheckDeclaredSize(*processor, raw.limits); !s) return s;
    (void)stream.TakeMissed();  // tags that point past the end are no pixels
    code = processor->unpack();
    const bool checks = g_dataChecks.load();
    if (checks && (code == LIBRAW_IO_ERROR || stream.TakeMissed() > kReadAheadSlack))
        return Result<vips::VImage>::Error(kCutShort);
    if (code != LIBRAW_SUCCESS) return RawFailure(code, processor.get());
    if (checks && (trouble.data > 0 || processor->error_count() > 0))
        return Result<vips::VImage>::Error("damaged image: the RAW data is cut short or corrupt");
    if (trouble.memory > 0) return RawFailure(LIBRAW_UNSUFFICIENT_MEMORY, processor.get());
    code = processor->dcraw_process();
    if (code != LIBRAW_SUCCESS) return RawFailure(code, processor.get());
    ProcessedImage image(processor->dcraw_make_mem_image(&code));
    if (!image) return RawFailure(code);
    // LibRaw's own buffers and the file's bytes go before the pixels move on.
    processor.reset();
    bytes->clear();
    bytes->shrink_to_fit();
    const uint64_t expected =
        uint64_t{image->width} * image->height * image->colors * (image->bits / 8);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 ||
        (image->colors != 1 && image->colors != 3) || image->width == 0 || image->height == 0 ||
        image->data_size != expected)
        return Result<vips::VImage>::Error(
            "cannot read source: LibRaw developed this file into an image of an unknown kind");
    return Wrap(std::move(image));
}

// The embedded preview decoded, when it can stand in for the development: a JPEG or 8-bit RGB
// picture at least as large as drawn, of the developed image's shape. Nothing otherwise, and
// nothing when it does not decode (the development then goes ahead).
std::optional<vips::VImage> DecodePreview(const OpenedSource& source, const LoadOptions& load,
                                          std::string& failure) {
    const RawSource& raw = *source.raw;
    const int drawWidth = load.rawDrawWidth, drawHeight = load.rawDrawHeight;
    auto fits = [&](int width, int height) {
        const double shape = static_cast<double>(width) / height;
        const double developed = static_cast<double>(source.info.width) / source.info.height;
        return width >= drawWidth && height >= drawHeight &&
               std::abs(shape / developed - 1.0) <= kPreviewAspectTolerance;
    };
    if (raw.previewWidth <= 0 || raw.previewHeight <= 0 ||
        !fits(raw.previewWidth, raw.previewHeight))
        return std::nullopt;
    const ClearedAllocations cleared;
    DescriptorStream stream(source.fd.get(), raw.fileBytes);
    Trouble trouble;
    std::unique_ptr<LibRaw> processor = NewProcessor(trouble, raw.limits);
    if (processor->open_datastream(&stream) != LIBRAW_SUCCESS) return std::nullopt;
    (void)stream.TakeMissed();
    const int unpacked = processor->unpack_thumb();
    // A preview whose bytes the file does not hold is a file cut short, whichever way it would
    // be read.
    if (g_dataChecks.load() && stream.TakeMissed() > 0) {
        failure = kCutShort;
        return std::nullopt;
    }
    if (unpacked != LIBRAW_SUCCESS || trouble.data > 0) return std::nullopt;
    int code = 0;
    ProcessedImage thumb(processor->dcraw_make_mem_thumb(&code));
    if (!thumb) return std::nullopt;
    vips::VImage image;
    try {
        if (thumb->type == LIBRAW_IMAGE_JPEG) {
            VipsBlob* blob = vips_blob_copy(thumb->data, thumb->data_size);
            vips::VOption* options = vips::VImage::option()->set("buffer", blob);
            vips_area_unref(reinterpret_cast<VipsArea*>(blob));
            const int shrink =
                JpegShrink(raw.previewWidth, raw.previewHeight, drawWidth, drawHeight);
            options->set("shrink", shrink)
                ->set("fail_on", static_cast<int>(VIPS_FAIL_ON_ERROR))
                ->set("out", &image);
            vips::VImage::call("jpegload_buffer", options);
            if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR) return std::nullopt;
            image = image.copy_memory();  // decoded now: a damaged preview fails here, not later
            // The preview's own sizes are stale; the camera's tags come from the RAW file.
            for (const char* field : {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME,
                                      VIPS_META_ORIENTATION})
                image.remove(field);
            // What the shrink left must still hold the drawn size.
            const bool whole = image.width() * shrink >= raw.previewWidth - shrink &&
                               image.height() * shrink >= raw.previewHeight - shrink;
            if (!whole || image.width() < drawWidth || image.height() < drawHeight)
                return std::nullopt;
        } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->bits == 8 && thumb->colors == 3 &&
                   thumb->data_size == uint64_t{thumb->width} * thumb->height * 3) {
            // Copied while LibRaw's buffer is still there.
            image = vips::VImage::new_from_memory(thumb->data, thumb->data_size, thumb->width,
                                                  thumb->height, 3, VIPS_FORMAT_UCHAR)
                        .copy(vips::VImage::option()->set(
                            "interpretation", static_cast<int>(VIPS_INTERPRETATION_sRGB)))
                        .copy_memory();
            if (!fits(image.width(), image.height())) return std::nullopt;
        } else {
            return std::nullopt;
        }
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
    return image;
}

Result<OpenedSource> OpenRaw(UniqueFd fd, off_t fileBytes, Sign sign, std::string_view head,
                             const EngineLimits& limits, bool headerOnly, bool* notRaw) {
    Trouble trouble;
    std::unique_ptr<LibRaw> processor = NewProcessor(trouble, limits);
    DescriptorStream stream(fd.get(), fileBytes);
    const int code = processor->open_datastream(&stream);
    // A TIFF file that LibRaw does not take for a RAW file is a picture for the image library.
    if (sign == Sign::Tiff && (code != LIBRAW_SUCCESS || IsOrdinaryPicture(fd.get(), *processor))) {
        *notRaw = true;
        return Status::Error(kUnreadableSource);
    }
    if (code != LIBRAW_SUCCESS) return RawFailure(code);
    if (Status s = CheckDeclaredSize(*processor, limits); !s) return s;
    if (Status s = CheckDataPresent(fd.get(), fileBytes, head, *processor); !s) return s;

    auto info = std::make_shared<RawSource>();
    info->fileBytes = fileBytes;
    info->limits = limits;
    const libraw_thumbnail_t& thumb = processor->imgdata.thumbnail;
    // Its kind is known once it is unpacked; DecodePreview takes only JPEG and 8-bit RGB.
    if (processor->thumbOK() && thumb.tlength > 0) {
        info->previewWidth = thumb.twidth;
        info->previewHeight = thumb.theight;
    }
    if (!headerOnly) {
        info->exif = ExifOf(fd.get(), *processor);
        const libraw_iparams_t& ids = processor->imgdata.idata;
        if (ids.xmpdata && ids.xmplen > 0) info->xmp.assign(ids.xmpdata, ids.xmplen);
    }

    OpenedSource opened;
    opened.info.orientation = OrientationOfFlip(processor->imgdata.sizes.flip);
    // The developed size: after the corrections for rotated sensors and pixels that are not
    // square, before any turn (the pixels are developed as the sensor recorded them).
    if (processor->adjust_sizes_info_only() != LIBRAW_SUCCESS)
        return RawFailure(LIBRAW_UNSPECIFIED_ERROR);
    const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
    if (Status s = CheckPixels(sizes.iwidth, sizes.iheight, limits); !s) return s;
    opened.info.width = sizes.iwidth;
    opened.info.height = sizes.iheight;
    opened.info.bands = processor->imgdata.idata.colors == 1 ? 1 : 3;
    opened.info.loader = "libraw";
    opened.operation = "libraw";
    opened.fd = std::move(fd);
    opened.raw = std::move(info);
    return opened;
}

}  // namespace

std::optional<Result<OpenedSource>> OpenRawSource(const std::filesystem::path& file,
                                                  const EngineLimits& limits, bool headerOnly) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return std::nullopt;  // the usual path says why
    char head[16] = {};
    const ssize_t n = pread(fd.get(), head, sizeof head, 0);
    const Sign sign = SignOf(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
    if (sign == Sign::None) return std::nullopt;
    if (st.st_size > kMaxRawFileBytes)
        return sign == Sign::Tiff ? std::nullopt
                                  : std::optional<Result<OpenedSource>>(Status::Error(
                                        "cannot read source: the file is too large to read"));
    bool notRaw = false;
    try {
        const ClearedAllocations cleared;
        Result<OpenedSource> opened =
            OpenRaw(std::move(fd), st.st_size, sign, std::string_view(head, n > 0 ? n : 0), limits,
                    headerOnly, &notRaw);
        if (notRaw) return std::nullopt;
        return opened;
    } catch (const std::bad_alloc&) {
        return Result<OpenedSource>(RawFailure(LIBRAW_UNSUFFICIENT_MEMORY));
    } catch (const std::exception& e) {
        return Result<OpenedSource>(Status::Error(std::string("cannot read source: ") + e.what()));
    } catch (...) {
        return Result<OpenedSource>(RawFailure(LIBRAW_UNSPECIFIED_ERROR));
    }
}

vips::VImage LoadRawPixels(const OpenedSource& source, const LoadOptions& load) {
    const RawSource& raw = *source.raw;
    if (raw.failure) throw vips::VError(*raw.failure);
    std::string failure;
    try {
        const bool sized = load.rawDrawWidth > 0 && load.rawDrawHeight > 0;
        if (sized && load.rawPreview) {
            if (std::optional<vips::VImage> preview = DecodePreview(source, load, failure))
                return *preview;
        }
        if (!failure.empty()) {
            raw.failure = failure;
            throw vips::VError(failure);
        }
        const bool half = sized && source.info.width / 2 >= kHalfSizeMargin * load.rawDrawWidth &&
                          source.info.height / 2 >= kHalfSizeMargin * load.rawDrawHeight;
        Result<vips::VImage> developed = Develop(source, half);
        if (developed) return *developed;
        failure = developed.message();
    } catch (const vips::VError&) {
        throw;
    } catch (const std::bad_alloc&) {
        failure = Reason(LIBRAW_UNSUFFICIENT_MEMORY);
    } catch (const std::exception& e) {
        failure = std::string("cannot read source: ") + e.what();
    } catch (...) {
        failure = Reason(LIBRAW_UNSPECIFIED_ERROR);
    }
    raw.failure = failure;
    throw vips::VError(failure);
}

void SetRawDataChecksForTesting(bool on) {
    g_dataChecks.store(on);
}

void SetRawOpenHookForTesting(void (*hook)()) {
    g_openHook.store(hook);
}

std::string LibRawVersion() {
    return LibRaw::version();
}

}  // namespace tamsel::engine
