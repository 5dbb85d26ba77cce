// Where a picture was taken, left out of its metadata: the GPS directory of the EXIF block, the
// location records of IPTC and the location properties of XMP. Everything else stays as it was.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "encode/writers.h"

namespace tamsel::encode {

namespace {

constexpr uint16_t kGpsPointer = 34853;
constexpr uint32_t kMaxEntries = 1000;  // per directory, as the TIFF tag reader allows

// A TIFF structure held in memory, read and changed in place with bounds checks.
class TiffBytes {
  public:
    TiffBytes(std::string& bytes, size_t base, bool big) : bytes_(bytes), base_(base), big_(big) {}

    bool Has(uint64_t at, uint64_t n) const {
        const uint64_t size = bytes_.size() - base_;
        return at <= size && n <= size - at;
    }
    bool U16(uint64_t at, uint32_t& v) const {
        if (!Has(at, 2)) return false;
        const auto b0 = Byte(at), b1 = Byte(at + 1);
        v = big_ ? (b0 << 8 | b1) : (b1 << 8 | b0);
        return true;
    }
    bool U32(uint64_t at, uint32_t& v) const {
        uint32_t a = 0, b = 0;
        if (!U16(at, a) || !U16(at + 2, b)) return false;
        v = big_ ? (a << 16 | b) : (b << 16 | a);
        return true;
    }
    void PutU16(uint64_t at, uint32_t v) {
        Set(at, big_ ? v >> 8 : v);
        Set(at + 1, big_ ? v : v >> 8);
    }
    void Zero(uint64_t at, uint64_t n) {
        std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(base_ + at), n, '\0');
    }
    void Move(uint64_t to, uint64_t from, uint64_t n) {
        std::memmove(bytes_.data() + base_ + to, bytes_.data() + base_ + from, n);
    }

  private:
    uint32_t Byte(uint64_t at) const { return static_cast<unsigned char>(bytes_[base_ + at]); }
    void Set(uint64_t at, uint32_t v) { bytes_[base_ + at] = static_cast<char>(v & 0xFF); }

    std::string& bytes_;
    size_t base_;
    bool big_;
};

// Whether the byte range [at, at + n) lies across [from, to).
bool Overlaps(uint64_t at, uint64_t n, uint64_t from, uint64_t to) {
    return at < to && at + n > from;
}

// Zeroes a directory and the values it points to. A value whose type is unknown has no size to
// zero; its entry goes all the same. Nothing of the header and the first directory ([0, keep))
// may be among them: such a block is damaged beyond cleaning.
bool ZeroDirectory(TiffBytes& tiff, uint32_t at, uint64_t keepFrom, uint64_t keepTo) {
    uint32_t count = 0;
    if (!tiff.U16(at, count) || count > kMaxEntries || !tiff.Has(at, 2 + 12ull * count))
        return false;
    const uint64_t size = 2 + 12ull * count + (tiff.Has(at, 2 + 12ull * count + 4) ? 4 : 0);
    if (Overlaps(at, size, 0, 8) || Overlaps(at, size, keepFrom, keepTo)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = uint64_t{at} + 2 + 12ull * i;
        uint32_t type = 0, n = 0, pointer = 0;
        if (!tiff.U16(entry + 2, type) || !tiff.U32(entry + 4, n) || !tiff.U32(entry + 8, pointer))
            return false;
        const uint64_t bytes = uint64_t{TiffTypeSize(type)} * n;
        // Values that point outside the block are not in it: nothing to zero there.
        if (bytes <= 4 || !tiff.Has(pointer, bytes)) continue;
        if (Overlaps(pointer, bytes, 0, 8) || Overlaps(pointer, bytes, keepFrom, keepTo))
            return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = uint64_t{at} + 2 + 12ull * i;
        uint32_t type = 0, n = 0, pointer = 0;
        (void)(tiff.U16(entry + 2, type) && tiff.U32(entry + 4, n) && tiff.U32(entry + 8, pointer));
        const uint64_t bytes = uint64_t{TiffTypeSize(type)} * n;
        if (bytes > 4 && tiff.Has(pointer, bytes)) tiff.Zero(pointer, bytes);
    }
    // With the pointer to a next directory, where the block has room for one.
    tiff.Zero(at, size);
    return true;
}

// IPTC datasets of the place shown: content location code and name, city, sub-location,
// province or state, country code and country name (all of the application record, 2).
bool IsLocationDataset(unsigned record, unsigned dataset) {
    if (record != 2) return false;
    switch (dataset) {
        case 26:
        case 27:
        case 90:
        case 92:
        case 95:
        case 100:
        case 101:
            return true;
        default:
            return false;
    }
}

// XMP properties of the location, by schema (namespace name, not prefix: any prefix may stand
// for it) and property name; "*" after a name matches any name that starts with it.
struct LocationProperty {
    const char* schema;
    const char* name;
};
constexpr LocationProperty kLocationProperties[] = {
    {"http://ns.adobe.com/exif/1.0/", "GPS*"},
    {"http://ns.adobe.com/photoshop/1.0/", "City"},
    {"http://ns.adobe.com/photoshop/1.0/", "State"},
    {"http://ns.adobe.com/photoshop/1.0/", "Country"},
    {"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", "Location"},
    {"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", "CountryCode"},
    {"http://iptc.org/std/Iptc4xmpExt/2008-02-29/", "LocationShown"},
    {"http://iptc.org/std/Iptc4xmpExt/2008-02-29/", "LocationCreated"},
};

bool IsLocationProperty(const xmlNs* ns, const xmlChar* name) {
    if (!ns || !ns->href || !name) return false;
    const std::string_view schema(reinterpret_cast<const char*>(ns->href));
    const std::string_view property(reinterpret_cast<const char*>(name));
    for (const LocationProperty& p : kLocationProperties) {
        if (schema != p.schema) continue;
        std::string_view wanted(p.name);
        if (wanted.back() == '*') {
            wanted.remove_suffix(1);
            if (property.substr(0, wanted.size()) == wanted) return true;
        } else if (property == wanted) {
            return true;
        }
    }
    return false;
}

// Takes the location properties out of an element and everything below it, whether they are
// written as attributes (the short form) or as elements. The parser limits the depth.
void RemoveLocation(xmlNode* element) {
    for (xmlAttr* attribute = element->properties; attribute;) {
        xmlAttr* next = attribute->next;
        if (IsLocationProperty(attribute->ns, attribute->name)) xmlRemoveProp(attribute);
        attribute = next;
    }
    for (xmlNode* child = element->children; child;) {
        xmlNode* next = child->next;
        if (child->type == XML_ELEMENT_NODE) {
            if (IsLocationProperty(child->ns, child->name)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else {
                RemoveLocation(child);
            }
        }
        child = next;
    }
}

void IgnoreMessage(void*, const char*, ...) {}
void IgnoreError(void*, xmlErrorPtr) {}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// Photoshop image resources: "8BIM", a 16-bit id, a Pascal name padded to an even length, a
// 32-bit size and the data, padded to an even length.
std::optional<std::string> ResourcesWithoutLocation(std::string_view bytes) {
    std::string out;
    size_t at = 0;
    const auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
    while (at < bytes.size()) {
        if (at + 12 > bytes.size() || bytes.substr(at, 4) != "8BIM") return std::nullopt;
        const uint32_t id = u8(at + 4) << 8 | u8(at + 5);
        size_t name = 1 + u8(at + 6);
        name += name % 2;
        const size_t sizeAt = at + 6 + name;
        if (sizeAt + 4 > bytes.size()) return std::nullopt;
        const uint32_t size =
            u8(sizeAt) << 24 | u8(sizeAt + 1) << 16 | u8(sizeAt + 2) << 8 | u8(sizeAt + 3);
        const size_t dataAt = sizeAt + 4;
        if (size > bytes.size() - dataAt) return std::nullopt;
        const std::string_view data = bytes.substr(dataAt, size);
        std::optional<std::string> kept(std::in_place, data);
        switch (id) {
            case 0x0404:  // IPTC records
                kept = IptcWithoutLocation(data);
                break;
            case 0x0422:  // EXIF, the TIFF structure alone
            case 0x0423:
                kept = ExifWithoutLocation(std::string(data));
                break;
            case 0x0424:  // XMP
                kept = XmpWithoutLocation(data);
                break;
            default:
                break;
        }
        // A block that cannot be read is left out, with what it may hold.
        if (kept && kept->size() <= UINT32_MAX) {
            out.append(bytes.substr(at, sizeAt - at));
            const auto n = static_cast<uint32_t>(kept->size());
            out += {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
            out += *kept;
            if (n % 2) out.push_back('\0');
        }
        at = dataAt + size + size % 2;
    }
    return out;
}

}  // namespace

std::optional<std::string> ExifWithoutLocation(std::string exif) {
    const size_t base = exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0 ? 6 : 0;
    if (exif.size() < base + 8) return std::nullopt;
    bool big = false;
    if (exif.compare(base, 4, "MM\0*", 4) == 0) {
        big = true;
    } else if (exif.compare(base, 4, "II*\0", 4) != 0) {
        return std::nullopt;
    }
    TiffBytes tiff(exif, base, big);
    uint32_t first = 0, count = 0;
    if (!tiff.U32(4, first) || first < 8 || !tiff.U16(first, count) || count > kMaxEntries ||
        !tiff.Has(first, 2 + 12ull * count + 4))
        return std::nullopt;
    const uint64_t firstEnd = uint64_t{first} + 2 + 12ull * count + 4;
    for (uint32_t i = 0; i < count;) {
        const uint64_t entry = uint64_t{first} + 2 + 12ull * i;
        uint32_t tag = 0, gps = 0;
        if (!tiff.U16(entry, tag)) return std::nullopt;
        if (tag != kGpsPointer) {
            ++i;
            continue;
        }
        // A GPS directory that cannot be read whole may leave some of the location behind, and
        // one that lies across the header or the first directory would take them with it: such
        // a block is not to be trusted.
        if (!tiff.U32(entry + 8, gps) || !ZeroDirectory(tiff, gps, first, firstEnd))
            return std::nullopt;
        // The later entries and the pointer to the next directory move up by one entry.
        const uint64_t rest = 12ull * (count - i - 1) + 4;
        tiff.Move(entry, entry + 12, rest);
        tiff.Zero(entry + rest, 12);
        --count;
        tiff.PutU16(first, count);
    }
    return exif;
}

std::optional<std::string> IptcWithoutLocation(std::string_view records) {
    std::string out;
    size_t at = 0;
    const auto u8 = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(records[i]));
    };
    while (at < records.size()) {
        // Padding after the last dataset (resources are padded to an even length).
        if (records[at] == '\0' && records.find_first_not_of('\0', at) == std::string_view::npos)
            break;
        if (records[at] != 0x1C || at + 5 > records.size()) return std::nullopt;
        const uint32_t record = u8(at + 1), dataset = u8(at + 2);
        uint64_t length = u8(at + 3) << 8 | u8(at + 4);
        size_t dataAt = at + 5;
        if (length & 0x8000) {
            // The extended form: the low bits count the bytes of the length that follows.
            const size_t lengthBytes = length & 0x7FFF;
            if (lengthBytes == 0 || lengthBytes > 4 || dataAt + lengthBytes > records.size())
                return std::nullopt;
            length = 0;
            for (size_t i = 0; i < lengthBytes; ++i) length = length << 8 | u8(dataAt + i);
            dataAt += lengthBytes;
        }
        if (length > records.size() - dataAt) return std::nullopt;
        const size_t end = dataAt + static_cast<size_t>(length);
        if (!IsLocationDataset(record, dataset)) out.append(records.substr(at, end - at));
        at = end;
    }
    return out;
}

std::optional<std::string> IptcFieldWithoutLocation(std::string_view field) {
    if (field.empty()) return std::string();
    if (field[0] == 0x1C) return IptcWithoutLocation(field);
    constexpr std::string_view kPhotoshop("Photoshop 3.0\0", 14);
    const bool named = field.substr(0, kPhotoshop.size()) == kPhotoshop;
    std::optional<std::string> resources =
        ResourcesWithoutLocation(named ? field.substr(kPhotoshop.size()) : field);
    if (!resources) return std::nullopt;
    return named ? std::string(kPhotoshop) + *resources : *resources;
}

std::optional<std::string> XmpWithoutLocation(std::string_view xmp) {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    if (xmp.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    // The parser's messages (a packet in an encoding it cannot read, say) would reach the
    // terminal: this thread's handlers are quiet while it works.
    struct QuietErrors {
        QuietErrors() : generic(xmlGenericError), context(xmlGenericErrorContext) {
            xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
            xmlSetStructuredErrorFunc(nullptr, IgnoreError);
        }
        ~QuietErrors() {
            xmlSetGenericErrorFunc(context, generic);
            xmlSetStructuredErrorFunc(nullptr, nullptr);
        }
        xmlGenericErrorFunc generic;
        void* context;
    } quiet;
    // No network, no external entities, no messages on the terminal; the parser's own limits on
    // depth and entity expansion stay in force.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(xmp.data(), static_cast<int>(xmp.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) return std::nullopt;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return std::nullopt;
    if (IsLocationProperty(root->ns, root->name)) return std::nullopt;
    RemoveLocation(root);
    // The packet as it was, without an XML declaration (a packet starts with its wrapper).
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer) return std::nullopt;
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
    if (!save) return std::nullopt;
    const long saved = xmlSaveDoc(save, doc.get());
    if (xmlSaveClose(save) < 0 || saved < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace tamsel::encode
