// Camera, location and authorship tags of TIFF structures: read from TIFF files and EXIF blocks,
// written as an EXIF block or into a TIFF file that has been written without them.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

// Converts TIFF directories to lists of entries and back, for whole TIFF files and for EXIF blocks
// in memory. Reading goes through a callback that fetches bytes at an offset, so Reader and
// ReadTags work alike on a descriptor and on a buffer. Values stay in the byte order of their
// source, which TiffTags records, until Layout converts them for the target and Writer lays out
// the directories with their offsets. ExifBlock and AddTiffTags both build on Layout, while
// WithExifPixelSize and WithExifResolution overwrite bytes in place, so that no offset in the
// block moves. The IPTC functions at the end are separate and deal with Photoshop image resources.
constexpr uint16_t kExifPointer = 34665, kGpsPointer = 34853;
// A directory that claims more entries is refused as a whole, whereas a single value above the
// next limit is skipped and its neighbours are still read.
constexpr uint32_t kMaxEntries = 1000;         // per directory
constexpr uint32_t kMaxValueBytes = 1u << 20;  // per tag
// Shared by the directories of one ReadTags call through a running total, not granted to each of
// them.
constexpr size_t kMaxTotalBytes = 8u << 20;    // per file

// What the first directory describes about the picture's origin rather than its pixels.
constexpr uint16_t kDescriptiveTags[] = {270, 271, 272, 306, 315, 316, 33432};
// Exif tags that describe the file they came from: its pixel size and the interoperability
// directory (not carried).
constexpr uint16_t kStaleExifTags[] = {40962, 40963, 40965};

// The size of one byte-order unit of a type: rationals are two longs.
size_t UnitSize(uint16_t type) {
    // A rational must be reversed as two halves of four bytes: reversing all eight at once would
    // also swap numerator and denominator.
    return type == 5 || type == 10 ? 4 : TiffTypeSize(type);
}

using ReadAt = std::function<bool(uint64_t offset, size_t n, char* out)>;

// Reads integers in the byte order given at construction. Bounds are the callback's concern: it
// must return false for a range it cannot deliver in full, and each method passes that failure on.
class Reader {
  public:
    Reader(ReadAt read, bool big) : read_(std::move(read)), big_(big) {}
    bool U16(uint64_t at, uint32_t& v) const {
        unsigned char b[2];
        if (!read_(at, 2, reinterpret_cast<char*>(b))) return false;
        // The bytes 00 2A give 42 in big-endian order and 0x2A00 in little-endian order.
        v = big_ ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
        return true;
    }
    bool U32(uint64_t at, uint32_t& v) const {
        // Built from two U16 reads, each already in the right byte order, so only the order of the
        // halves is left to choose.
        uint32_t a = 0, b = 0;
        if (!U16(at, a) || !U16(at + 2, b)) return false;
        v = big_ ? (a << 16 | b) : (b << 16 | a);
        return true;
    }
    bool Bytes(uint64_t at, size_t n, std::string& out) const {
        // The buffer is allocated before anything is read, so callers must bound n first, as
        // ReadDirectory does with kMaxValueBytes.
        out.resize(n);
        // An empty value succeeds without a read, so an entry with a count of 0 is kept even if
        // its offset leads nowhere.
        return n == 0 || read_(at, n, out.data());
    }

  private:
    ReadAt read_;
    bool big_;
};

// The entries of one directory; only_ (when not empty) limits them to those tags.
bool ReadDirectory(const Reader& reader, uint32_t offset, std::vector<TiffEntry>& out,
                   size_t& total, uint32_t* next = nullptr) {
    // On false, entries appended before the failure remain in `out`, and `next` has not been
    // written.
    uint32_t count = 0;
    if (!reader.U16(offset, count) || count > kMaxEntries) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // A directory is a 2-byte count followed by entries of 12 bytes: tag (2), type (2), count
        // (4) and value field (4). With the directory at offset 8, entry 1 starts at 8 + 2 + 12 =
        // 22.
        const uint64_t at = uint64_t{offset} + 2 + 12 * i;
        uint32_t tag = 0, type = 0, n = 0;
        if (!reader.U16(at, tag) || !reader.U16(at + 2, type) || !reader.U32(at + 4, n))
            return false;
        const size_t size = TiffTypeSize(type);
        // Dividing the limit instead of multiplying the count keeps `size * n` from overflowing.
        // For rationals of 8 bytes the limit is 131072 values.
        if (size == 0 || n > kMaxValueBytes / size) continue;  // unknown type, or far too big
        const size_t bytes = size * n;
        // Counted from the claimed size before anything is read, so entries that share the same
        // bytes count each time, and so do those dropped below.
        total += bytes;
        if (total > kMaxTotalBytes) return false;
        TiffEntry entry{static_cast<uint16_t>(tag), static_cast<uint16_t>(type), n, {}, false};
        uint64_t valueAt = at + 8;
        // Up to four bytes sit in the value field itself, such as two SHORTs; anything longer,
        // such as one rational, leaves an offset there.
        if (bytes > 4) {
            uint32_t pointer = 0;
            if (!reader.U32(at + 8, pointer)) return false;
            valueAt = pointer;
        }
        if (!reader.Bytes(valueAt, bytes, entry.value)) continue;  // points outside: dropped
        out.push_back(std::move(entry));
    }
    if (next) {
        // The link to the next directory follows the last entry. If the data ends before it, 0
        // marks the end of the chain and the entries read still count.
        if (!reader.U32(uint64_t{offset} + 2 + 12 * count, *next)) *next = 0;
    }
    return true;
}

// Returns 0 for an entry that is not a 4-byte offset (LONG or IFD), which ReadTags takes as no
// directory. The value is still in source order here, hence the `big` argument.
uint32_t PointerValue(const TiffEntry& entry, bool big) {
    if (entry.value.size() < 4 || (entry.type != 4 && entry.type != 13)) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(entry.value.data());
    return big ? (uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3])
               : (uint32_t{b[3]} << 24 | b[2] << 16 | b[1] << 8 | b[0]);
}

// The byte order a classic TIFF header declares: true for big-endian; nothing for anything else.
std::optional<bool> IsBigEndianTiff(const char* header) {
    // The number 42 after the order mark is compared too, which is what keeps BigTIFF out: it has
    // 43 there.
    if (std::memcmp(header, "II*\0", 4) == 0) return false;
    if (std::memcmp(header, "MM\0*", 4) == 0) return true;
    return std::nullopt;
}

// The byte order of the TIFF structures that camera RAW formats put behind signatures of their
// own (ORF, RW2), or nothing.
std::optional<bool> IsBigEndianCameraTiff(const char* header) {
    if (std::memcmp(header, "IIRO", 4) == 0 || std::memcmp(header, "IIRS", 4) == 0 ||
        std::memcmp(header, "IIU\0", 4) == 0)
        return false;
    if (std::memcmp(header, "MMOR", 4) == 0) return true;
    return std::nullopt;
}

// Fails only if the header or the first directory cannot be read. Damage in the Exif or GPS
// directory costs entries of that directory, not the whole result.
std::optional<TiffTags> ReadTags(const ReadAt& read, bool cameraRaw = false) {
    char header[8];
    if (!read(0, 8, header)) return std::nullopt;
    std::optional<bool> order = IsBigEndianTiff(header);
    // Only the signature differs for these files: the offset of the first directory is then read
    // from byte 4 as in any classic TIFF.
    if (!order && cameraRaw) order = IsBigEndianCameraTiff(header);
    if (!order) return std::nullopt;  // not classic TIFF (BigTIFF included)
    const bool big = *order;
    Reader reader(read, big);
    uint32_t first = 0;
    if (!reader.U32(4, first)) return std::nullopt;
    TiffTags tags;
    tags.bigEndian = big;
    size_t total = 0;
    std::vector<TiffEntry> ifd0;
    if (!ReadDirectory(reader, first, ifd0, total)) return std::nullopt;
    for (TiffEntry& entry : ifd0) {
        // The pointers are followed but not kept as entries, since their offsets mean nothing
        // outside this source. Layout makes new ones.
        if (entry.tag == kExifPointer || entry.tag == kGpsPointer) {
            const uint32_t at = PointerValue(entry, big);
            std::vector<TiffEntry>& into = entry.tag == kExifPointer ? tags.exif : tags.gps;
            // A pointer back to the first directory is ignored, or its entries would be taken for
            // Exif or GPS tags. The return value is dropped on purpose: whatever was read before a
            // failure is kept.
            if (at != 0 && at != first) ReadDirectory(reader, at, into, total);
        } else if (std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), entry.tag) !=
                   std::end(kDescriptiveTags)) {
            tags.ifd0.push_back(std::move(entry));
        }
    }
    // Values of type 13 are offsets of further directories, which are not copied, so they would
    // point at unrelated bytes in the new structure.
    std::erase_if(tags.exif, [](const TiffEntry& e) {
        return e.type == 13 || std::find(std::begin(kStaleExifTags), std::end(kStaleExifTags),
                                         e.tag) != std::end(kStaleExifTags);
    });
    std::erase_if(tags.gps, [](const TiffEntry& e) { return e.type == 13; });
    return tags;
}

// Values from one byte order into the other, unit by unit.
TiffEntry InOrder(TiffEntry entry, bool fromBig, bool toBig) {
    // In little-endian order the rational 1/72 is 01 00 00 00 48 00 00 00; reversed in units of
    // four it becomes 00 00 00 01 00 00 00 48.
    const size_t unit = UnitSize(entry.type);
    // A kept field is already in the order of the file it is written back to. Units of 0 must
    // leave here as well, because the loop below would not advance with them.
    if (fromBig == toBig || entry.keepField || unit <= 1) return entry;
    for (size_t at = 0; at + unit <= entry.value.size(); at += unit)
        std::reverse(entry.value.begin() + at, entry.value.begin() + at + unit);
    return entry;
}

// The counterpart of Reader: appends integers to a string in one byte order. It does not convert
// entry values, which must already be in that order when they reach Directory.
class Writer {
  public:
    explicit Writer(bool big) : big_(big) {}
    void U16(std::string& out, uint32_t v) const {
        // The casts keep the low 16 bits and drop the rest, so callers must pass values that fit.
        char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
        if (big_) std::swap(b[0], b[1]);
        out.append(b, 2);
    }
    void U32(std::string& out, uint32_t v) const {
        if (big_) {
            U16(out, v >> 16);
            U16(out, v & 0xFFFF);
        } else {
            U16(out, v & 0xFFFF);
            U16(out, v >> 16);
        }
    }
    // One directory and its out-of-line values at absolute offset `start`.
    std::string Directory(std::vector<TiffEntry> entries, uint32_t start, uint32_t next) const {
        // TIFF requires the entries of a directory in ascending order of tag. The vector is a
        // copy, so the caller's order is untouched.
        std::sort(entries.begin(), entries.end(),
                  [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        std::string dir, data;
        // The values follow the count, the entries and the 4-byte link. Three entries at offset 8
        // put the first value at 8 + 2 + 36 + 4 = 50.
        const uint32_t dataStart = start + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        U16(dir, static_cast<uint32_t>(entries.size()));
        for (const TiffEntry& e : entries) {
            U16(dir, e.tag);
            U16(dir, e.type);
            U32(dir, e.count);
            // A kept field may itself be an offset to data elsewhere in the file, so it is copied
            // as it is, whatever size its type and count imply.
            if (e.keepField || e.value.size() <= 4) {
                std::string field = e.value;
                // Short values stand at the start of the field in either byte order, with zeros
                // after them.
                field.resize(4, '\0');
                dir += field;
            } else {
                // The offset must be taken before the value is appended. It is absolute, so the
                // result is valid only when placed at `start`.
                U32(dir, dataStart + static_cast<uint32_t>(data.size()));
                data += e.value;
                // The padding also makes the length of the result even, so with an even `start`
                // whatever follows begins on a word boundary too.
                if (data.size() % 2) data.push_back('\0');  // values start on a word boundary
            }
        }
        U32(dir, next);
        return dir + data;
    }
    // The value is written in this writer's order, so such an entry must not go through InOrder
    // again.
    TiffEntry Pointer(uint16_t tag, uint32_t offset) const {
        std::string value;
        U32(value, offset);
        return {tag, 4, 1, value, false};
    }

  private:
    bool big_;
};

// IFD0 (the given entries plus pointers), the Exif and the GPS directory, laid out from `start`.
std::string Layout(const TiffTags& tags, std::vector<TiffEntry> ifd0, bool big, uint32_t start,
                   uint32_t next) {
    const Writer w(big);
    auto convert = [&](const std::vector<TiffEntry>& in) {
        std::vector<TiffEntry> out;
        for (const TiffEntry& e : in) out.push_back(InOrder(e, tags.bigEndian, big));
        return out;
    };
    // The entries passed in win over the carried ones: a tag the target file already has is not
    // replaced or doubled.
    for (const TiffEntry& e : convert(tags.ifd0)) {
        const bool present = std::any_of(ifd0.begin(), ifd0.end(),
                                         [&](const TiffEntry& x) { return x.tag == e.tag; });
        if (!present) ifd0.push_back(e);
    }
    // These offsets belong to another layout; new pointers are added below for the directories
    // that have entries.
    std::erase_if(ifd0,
                  [](const TiffEntry& e) { return e.tag == kExifPointer || e.tag == kGpsPointer; });
    // Sizes first: the pointers are filled in once the directories' places are known.
    const size_t pointers = (tags.exif.empty() ? 0 : 1) + (tags.gps.empty() ? 0 : 1);
    // A pointer takes 12 bytes whatever its offset, so dummies give the final size. Two short
    // entries and one pointer at offset 8 take 2 + 36 + 4 = 42 bytes, which puts the Exif
    // directory at 50.
    auto placeholder = ifd0;
    for (size_t i = 0; i < pointers; ++i) placeholder.push_back(w.Pointer(65535, 0));
    const uint32_t ifd0Size = static_cast<uint32_t>(w.Directory(placeholder, start, next).size());
    const std::vector<TiffEntry> exif = convert(tags.exif), gps = convert(tags.gps);
    uint32_t exifAt = start + ifd0Size;
    std::string exifBytes = exif.empty() ? std::string() : w.Directory(exif, exifAt, 0);
    uint32_t gpsAt = exifAt + static_cast<uint32_t>(exifBytes.size());
    std::string gpsBytes = gps.empty() ? std::string() : w.Directory(gps, gpsAt, 0);
    // The conditions must match those that counted the placeholders, or the first directory would
    // change size and the offsets after it would be wrong.
    if (!exif.empty()) ifd0.push_back(w.Pointer(kExifPointer, exifAt));
    if (!gps.empty()) ifd0.push_back(w.Pointer(kGpsPointer, gpsAt));
    return w.Directory(ifd0, start, next) + exifBytes + gpsBytes;
}

// Where an EXIF block (with or without its "Exif" name) has its TIFF structure, and its byte
// order; nothing for a block too short or of no known order.
struct ExifLayout {
    // 6 when the name comes first, otherwise 0. Offsets inside the structure count from here, so
    // every edit of the block has to add it.
    size_t base = 0;
    bool big = false;
};
std::optional<ExifLayout> ExifLayoutOf(const std::string& exif) {
    const size_t base = exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0 ? 6 : 0;
    // Ensures the full 8-byte header is there before it is compared, and lets ExifReader subtract
    // the base from the size without wrapping.
    if (exif.size() < base + 8) return std::nullopt;
    const std::optional<bool> order = IsBigEndianTiff(exif.data() + base);
    if (!order) return std::nullopt;
    return ExifLayout{base, *order};
}

// Reads the block's TIFF structure in place (offsets from its start), bounded by the block.
Reader ExifReader(const std::string& exif, const ExifLayout& layout) {
    // The reader refers to the string rather than holding a copy, so the string must outlive it.
    // Replacements of equal length made meanwhile are seen by later reads.
    const size_t base = layout.base;
    return Reader(
        [&exif, base](uint64_t offset, size_t n, char* out) {
            // The offset is tested first, so that the subtraction in the second test cannot wrap,
            // and no sum of untrusted numbers is formed.
            if (offset > exif.size() - base || n > exif.size() - base - offset) return false;
            std::memcpy(out, exif.data() + base + offset, n);
            return true;
        },
        layout.big);
}

}  // namespace

bool TiffTags::empty() const {
    return ifd0.empty() && exif.empty() && gps.empty();
}

std::optional<TiffTags> TiffTagsOfFile(int fd, bool cameraRaw) {
    // pread leaves the descriptor's file position alone, and the loop gathers short reads. An
    // error or the end of the file before n bytes counts as failure.
    return ReadTags(
        [fd](uint64_t offset, size_t n, char* out) {
            size_t done = 0;
            while (done < n) {
                ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
                if (got <= 0) return false;
                done += static_cast<size_t>(got);
            }
            return true;
        },
        cameraRaw);
}

std::optional<TiffTags> TiffTagsOfExif(const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    // Offsets in the structure count from its byte order mark, so the name is taken off before
    // reading.
    if (length >= 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0) {
        bytes += 6;
        length -= 6;
    }
    return ReadTags([bytes, length](uint64_t offset, size_t n, char* out) {
        if (offset > length || n > length - offset) return false;
        std::memcpy(out, bytes + offset, n);
        return true;
    });
}

std::string ExifBlock(const TiffTags& tags) {
    std::string tiff = tags.bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    // The first directory comes right after the 8-byte header: four bytes of signature and this
    // offset.
    Writer(tags.bigEndian).U32(tiff, 8);
    // With no entries of a target file to keep, the first directory consists of the carried tags
    // and the pointers. Source and target order are the same, so no value is reversed.
    tiff += Layout(tags, {}, tags.bigEndian, 8, 0);
    return std::string("Exif\0\0", 6) + tiff;
}

std::string WithExifPixelSize(std::string exif, uint32_t width, uint32_t height) {
    const std::optional<ExifLayout> layout = ExifLayoutOf(exif);
    if (!layout) return exif;
    const size_t base = layout->base;
    const bool big = layout->big;
    const Reader reader = ExifReader(exif, *layout);
    // The Exif directory, through its pointer in the first one.
    uint32_t first = 0, count = 0, exifAt = 0;
    if (!reader.U32(4, first) || !reader.U16(first, count) || count > kMaxEntries) return exif;
    // Stops at the first Exif pointer with an offset other than 0. The value field is read as a
    // LONG without a look at the entry's type.
    for (uint32_t i = 0; i < count && exifAt == 0; ++i) {
        uint32_t tag = 0;
        const uint64_t at = uint64_t{first} + 2 + 12 * i;
        if (!reader.U16(at, tag)) return exif;
        if (tag == kExifPointer && !reader.U32(at + 8, exifAt)) return exif;
    }
    if (exifAt == 0 || !reader.U16(exifAt, count) || count > kMaxEntries) return exif;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t{exifAt} + 2 + 12 * i;
        uint32_t tag = 0, n = 0;
        if (!reader.U16(at, tag) || !reader.U32(at + 4, n)) return exif;
        // Only a single value fits the rewrite below; entries with another count are left alone.
        if ((tag != 40962 && tag != 40963) || n != 1) continue;
        // One LONG, which holds any size, in the entry's own value field.
        std::string field;
        // The ten bytes replace all of the entry but its tag, so a size stored as SHORT becomes a
        // LONG and the block keeps its length. A width of 4000 in big-endian order is 00 04, 00 00
        // 00 01, 00 00 0F A0.
        const Writer writer(big);
        writer.U16(field, 4);
        writer.U32(field, 1);
        writer.U32(field, tag == 40962 ? width : height);
        exif.replace(base + at + 2, field.size(), field);
    }
    return exif;
}

std::string WithExifResolution(std::string exif, double horizontalDpi, double verticalDpi) {
    const std::optional<ExifLayout> layout = ExifLayoutOf(exif);
    if (!layout) return exif;
    const size_t base = layout->base;
    const bool big = layout->big;
    const Reader reader = ExifReader(exif, *layout);
    // A resolution as a fraction in hundredths, or whole when it is whole.
    auto fraction = [](double dpi) {
        // Values that cannot be used become 72. The upper bound also keeps the hundredths at 100
        // million at most, well within 32 bits.
        if (!std::isfinite(dpi) || dpi <= 0 || dpi > 1e6) dpi = 72;
        // 300 gives 300/1 and 299.72 gives 29972/100. The tolerance lets a value that misses a
        // whole number only by rounding error count as whole.
        const double whole = std::round(dpi);
        return std::abs(dpi - whole) < 1e-6
                   ? std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(whole), 1}
                   : std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(std::round(dpi * 100)),
                                                   100};
    };
    uint32_t first = 0, count = 0;
    if (!reader.U32(4, first) || !reader.U16(first, count) || count > kMaxEntries) return exif;
    const Writer writer(big);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t{first} + 2 + 12 * i;
        uint32_t tag = 0, type = 0, n = 0, valueAt = 0;
        if (!reader.U16(at, tag) || !reader.U16(at + 2, type) || !reader.U32(at + 4, n) ||
            !reader.U32(at + 8, valueAt))
            return exif;
        // Other types or counts are left alone, since the eight bytes written below are exactly
        // one rational.
        if ((tag == 282 || tag == 283) && type == 5 && n == 1) {
            // The fraction lies outside the entry, where the entry points.
            if (valueAt > exif.size() - base || exif.size() - base - valueAt < 8) continue;
            const auto [numerator, denominator] =
                fraction(tag == 282 ? horizontalDpi : verticalDpi);
            std::string value;
            writer.U32(value, numerator);
            writer.U32(value, denominator);
            exif.replace(base + valueAt, value.size(), value);
        } else if (tag == 296 && type == 3 && n == 1) {
            std::string value;
            // A SHORT fills the first two bytes of the value field; the other two stay as they
            // are.
            writer.U16(value, 2);  // inches
            exif.replace(base + at + 8, value.size(), value);
        }
    }
    return exif;
}

Status AddTiffTags(int fd, const TiffTags& tags) {
    if (tags.empty()) return Status::Ok();
    // Unlike the reader in TiffTagsOfFile, this makes a single call and takes a short read as
    // failure.
    auto read = [fd](uint64_t offset, size_t n, char* out) {
        return pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    };
    char header[8];
    if (!read(0, 8, header)) return Status::Error("cannot read the TIFF header");
    const std::optional<bool> order = IsBigEndianTiff(header);
    if (!order) return Status::Ok();  // BigTIFF: written without them
    const bool big = *order;
    const Reader reader(read, big);
    uint32_t first = 0, count = 0, next = 0;
    if (!reader.U32(4, first) || !reader.U16(first, count) || count > kMaxEntries)
        return Status::Error("cannot read the TIFF directory");
    // The directory as written, each entry's value field kept as it is (its data stays where it
    // is in the file).
    std::vector<TiffEntry> ifd0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = uint64_t{first} + 2 + 12 * i;
        uint32_t tag = 0, type = 0, n = 0;
        TiffEntry entry;
        if (!reader.U16(at, tag) || !reader.U16(at + 2, type) || !reader.U32(at + 4, n) ||
            !reader.Bytes(at + 8, 4, entry.value))
            return Status::Error("cannot read the TIFF directory");
        entry.tag = static_cast<uint16_t>(tag);
        entry.type = static_cast<uint16_t>(type);
        entry.count = n;
        // Makes Layout copy the four bytes untouched. Offsets in them remain valid because the old
        // data does not move and the new directory is only appended.
        entry.keepField = true;
        ifd0.push_back(std::move(entry));
    }
    // Passed on to the new first directory, so that further pages of the file stay reachable.
    if (!reader.U32(uint64_t{first} + 2 + 12 * count, next)) next = 0;
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return Status::Error("cannot read the TIFF file");
    // Rounds up to an even offset: 1001 becomes 1002 and 1000 stays 1000.
    const uint32_t start = static_cast<uint32_t>((end + 1) & ~off_t{1});
    // Classic TIFF offsets have 32 bits. A file so near 4 GiB that the new directories might not
    // fit keeps its contents, and the call still succeeds.
    if (static_cast<uint64_t>(end) + kMaxTotalBytes * 2 > 0xFFFFFFFFull) return Status::Ok();
    std::string bytes = Layout(tags, ifd0, big, start, next);
    // Writing starts at the old end, so one filler byte brings the directory to the offset it was
    // laid out for.
    if (start != end) bytes.insert(0, 1, '\0');
    auto write = [fd](const std::string& data, off_t at) {
        size_t done = 0;
        while (done < data.size()) {
            // pwrite may take fewer bytes than asked, so the rest is written in further rounds.
            ssize_t n = pwrite(fd, data.data() + done, data.size() - done, at + done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    // The new first directory goes after everything; the header then points to it.
    std::string pointer;
    Writer(big).U32(pointer, start);
    // The order matters: the header is changed only once the directory is complete. If the first
    // write fails, the header still leads to the old directory and the file reads as before.
    if (!write(bytes, end) || !write(pointer, 4))
        return Status::Error("cannot write the TIFF tags: " + std::string(std::strerror(errno)));
    return Status::Ok();
}

std::string IptcRecords(const void* data, size_t length) {
    const std::string_view bytes(static_cast<const char*>(data), length);
    // 0x1C is the marker that opens an IPTC dataset, so these are bare records and are returned
    // whole.
    if (!bytes.empty() && bytes[0] == 0x1C) return std::string(bytes);
    // Photoshop's image resources: "8BIM", the id, a padded Pascal name, a size and the data.
    constexpr std::string_view kPhotoshop("Photoshop 3.0\0", 14);
    // The name is optional: without it the walk starts with the first resource.
    size_t at = bytes.substr(0, kPhotoshop.size()) == kPhotoshop ? kPhotoshop.size() : 0;
    // Twelve bytes are the least a resource takes: signature 4, id 2, empty padded name 2 and size
    // 4.
    while (at + 12 <= bytes.size() && bytes.substr(at, 4) == "8BIM") {
        const auto u8 = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const uint32_t id = u8(at + 4) << 8 | u8(at + 5);
        // The length byte counts towards the padding: an empty name takes 1 + 0, padded to 2, and
        // a name of four letters takes 5, padded to 6.
        size_t name = 1 + u8(at + 6);
        name += name % 2;
        const size_t sizeAt = at + 6 + name;
        if (sizeAt + 4 > bytes.size()) break;
        const uint32_t size = uint32_t{u8(sizeAt)} << 24 | u8(sizeAt + 1) << 16 |
                              u8(sizeAt + 2) << 8 | u8(sizeAt + 3);
        const size_t dataAt = sizeAt + 4;
        // A size that runs past the end stops the search with an empty result rather than
        // returning cut-off records.
        if (size > bytes.size() - dataAt) break;
        if (id == 0x0404) return std::string(bytes.substr(dataAt, size));
        // Data of odd length is followed by a filler byte that its size does not include.
        at = dataAt + size + size % 2;
    }
    return {};
}

std::string PhotoshopIptc(const std::string& records) {
    std::string out("Photoshop 3.0\0", 14);
    out += "8BIM";
    // The id 0x0404 is the one IptcRecords looks for. The two zeros are the empty name: its length
    // byte and the padding.
    out += {0x04, 0x04, 0, 0};  // IPTC, no name
    const auto size = static_cast<uint32_t>(records.size());
    // Big-endian, and without the filler byte. Records of 5 bytes are stored with size 5 and one
    // zero after them, 32 bytes in all with the name and the resource header.
    out += {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
            static_cast<char>(size >> 8), static_cast<char>(size)};
    out += records;
    if (records.size() % 2) out.push_back('\0');
    return out;
}

size_t TiffTypeSize(uint32_t type) {
    // ReadDirectory relies on the 0 of the default case to skip entries whose length it cannot
    // know, among them the 64-bit types that BigTIFF adds.
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

}  // namespace tamsel::encode
