// Carrying the Exif chunk of a PNG across pngcrush, which drops it: metadata the user asked to keep
// must survive a lossless optimization.
#include "optimize/pngchunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "tamsel/util/util.h"

namespace tamsel {
namespace {

// The literal's terminating zero makes this nine bytes long, so the comparison names its length of
// 8 instead of using sizeof.
constexpr char kSignature[] = "\x89PNG\r\n\x1A\n";

// type has a fifth byte that stays zero, which lets strcmp compare it as an ordinary string.
struct Chunk {
    uint64_t offset;  // of the length field
    uint32_t length;  // of the data
    char type[5];
};

uint32_t BigEndian(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Walks the chunk headers; stops at IEND or at the first header that does not fit the file.
template <class Visit>
bool WalkChunks(int fd, uint64_t size, Visit visit) {
    unsigned char head[8];
    if (size < 8 || pread(fd, head, 8, 0) != 8 || std::memcmp(head, kSignature, 8) != 0)
        return false;
    uint64_t offset = 8;
    // Length, type and checksum take 4 bytes each, so 12 is the size of a chunk without data.
    while (offset + 12 <= size) {
        if (pread(fd, head, 8, static_cast<off_t>(offset)) != 8) return false;
        Chunk chunk{offset, BigEndian(head), {}};
        std::memcpy(chunk.type, head + 4, 4);
        // The sum is made in 64 bits, so a length near the 32-bit limit cannot wrap round and
        // pass.
        if (offset + 12 + chunk.length > size) return false;
        // A visitor that returns false has seen enough; the walk still counts as a success.
        if (!visit(chunk)) return true;
        if (std::strcmp(chunk.type, "IEND") == 0) return true;
        offset += 12 + uint64_t{chunk.length};
    }
    return true;
}

}  // namespace

Status CarryExifChunk(const std::filesystem::path& original, const std::filesystem::path& result) {
    UniqueFd in(open(original.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(open(result.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat inStat {
    }, outStat{};
    if (!in || !out || fstat(in.get(), &inStat) != 0 || fstat(out.get(), &outStat) != 0)
        return Status::Error("cannot read the PNG files");

    std::optional<Chunk> exif;
    // The walk's verdict is not used: when no eXIf chunk is found, for whatever reason, result
    // stays as it is and the status is Ok.
    WalkChunks(in.get(), inStat.st_size, [&](const Chunk& c) {
        if (std::strcmp(c.type, "eXIf") == 0) exif = c;
        return !exif;
    });
    if (!exif) return Status::Ok();

    bool resultHasExif = false;
    std::optional<uint64_t> firstIdat;
    if (!WalkChunks(out.get(), outStat.st_size, [&](const Chunk& c) {
            if (std::strcmp(c.type, "eXIf") == 0) resultHasExif = true;
            if (!firstIdat && std::strcmp(c.type, "IDAT") == 0) firstIdat = c.offset;
            return true;
        }))
        return Status::Error("the optimized PNG is not readable");
    if (resultHasExif || !firstIdat) return Status::Ok();

    // The chunk is copied whole, 112 bytes for 100 of data, so its length, type and checksum stay
    // valid without being computed again.
    std::string chunk(12 + exif->length, '\0');
    if (pread(in.get(), chunk.data(), chunk.size(), static_cast<off_t>(exif->offset)) !=
        static_cast<ssize_t>(chunk.size()))
        return Status::Error("cannot read the Exif chunk");
    Result<std::string> bytes = ReadWholeFile(result);
    if (!bytes) return bytes.status();
    bytes->insert(*firstIdat, chunk);
    return WriteFileAtomically(result, *bytes);
}

}  // namespace tamsel
