// The location left out of EXIF, IPTC and XMP blocks: every form a block may take, and blocks
// that are damaged or hostile, which are refused rather than half cleaned.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "encode/writers.h"

namespace tamsel::encode {
namespace {

// A little-endian EXIF block: IFD0 with Artist, the GPS pointer and Copyright; a GPS directory
// holding a latitude (three rationals, stored apart) and its reference.
std::string ExifWithGps(uint32_t gpsAt = 0) {
    std::string t("II*\0", 4);
    auto u16 = [&](uint32_t v) { t += {char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u32(8);
    // IFD0 at 8: 3 entries (8 + 2 + 36 + 4 = 50).
    const uint32_t artistAt = 50, gps = gpsAt ? gpsAt : 60;
    u16(3);
    u16(315), u16(2), u32(10), u32(artistAt);     // Artist, "Ada Examp"
    u16(34853), u16(4), u32(1), u32(gps);         // GPS directory
    u16(33432), u16(2), u32(4), u32(0x00594441);  // Copyright "ADY", in the entry
    u32(0);
    t += std::string("Ada Examp\0", 10);  // 50 … 59
    // GPS at 60: 2 entries (60 + 2 + 24 + 4 = 90), the latitude's rationals at 90.
    u16(2);
    u16(1), u16(2), u32(2), u32(0x0000004E);  // LatitudeRef "N"
    u16(2), u16(5), u32(3), u32(90);          // Latitude
    u32(0);
    for (uint32_t v : {47u, 1u, 22u, 1u, 2172u, 100u}) u32(v);
    return std::string("Exif\0\0", 6) + t;
}

TEST(LocationBlocks, ExifLosesItsGpsDirectoryAndKeepsTheRest) {
    const std::string exif = ExifWithGps();
    const std::optional<std::string> clean = ExifWithoutLocation(exif);
    ASSERT_TRUE(clean);
    ASSERT_EQ(clean->size(), exif.size());  // every other tag stays where it was
    // Read back by the tag reader: the author and copyright, and no GPS directory.
    const std::optional<TiffTags> tags = TiffTagsOfExif(clean->data(), clean->size());
    ASSERT_TRUE(tags);
    EXPECT_TRUE(tags->gps.empty());
    ASSERT_EQ(tags->ifd0.size(), 2u);
    EXPECT_EQ(tags->ifd0[0].value, std::string("Ada Examp\0", 10));
    EXPECT_EQ(tags->ifd0[1].tag, 33432);
    // Nothing of the directory or its values is left in the bytes.
    EXPECT_EQ(clean->substr(6 + 60), std::string(exif.size() - 66, '\0'));
    // Without a GPS directory the block is left as it is.
    EXPECT_EQ(ExifWithoutLocation(*clean), clean);
}

TEST(LocationBlocks, DamagedBlocksAreRefusedNotHalfCleaned) {
    const std::string exif = ExifWithGps();
    // A GPS directory out of the block, or across the header or the first directory.
    std::string pointsAway = ExifWithGps(0x7FFFFFF0), intoIfd0 = ExifWithGps(10),
                intoHeader = ExifWithGps(2);
    const std::optional<std::string> none;
    EXPECT_EQ(ExifWithoutLocation(pointsAway), none);
    EXPECT_EQ(ExifWithoutLocation(intoIfd0), none);
    EXPECT_EQ(ExifWithoutLocation(intoHeader), none);
    EXPECT_EQ(ExifWithoutLocation(exif.substr(0, 40)), none);  // IFD0 cut short
    EXPECT_EQ(ExifWithoutLocation(exif.substr(0, 70)), none);  // the GPS directory cut short
    EXPECT_EQ(ExifWithoutLocation("Exif\0\0MM"), none);
    EXPECT_EQ(ExifWithoutLocation(""), none);

    // IPTC: City (2:90) goes, the copyright notice (2:116) stays, in either length form.
    const std::string city = std::string("\x1C\x02\x5A\x00\x06Zurich", 11);
    const std::string notice = std::string(
        "\x1C\x02\x74\x80\x02\x00\x03"
        "Ada",
        10);
    EXPECT_EQ(IptcWithoutLocation(city + notice + std::string(2, '\0')), notice);
    EXPECT_EQ(IptcWithoutLocation(notice + city.substr(0, 7)), none);              // cut short
    EXPECT_EQ(IptcWithoutLocation(std::string("\x1C\x02\x74\x80\x09", 5)), none);  // bad length
    EXPECT_EQ(IptcWithoutLocation("junk"), none);
    // Inside Photoshop resources, as a JPEG holds them, beside a resource left alone.
    auto resource = [](uint16_t id, const std::string& data) {
        std::string r = "8BIM";
        r += {char(id >> 8), char(id & 0xFF), 0, 0, 0, 0, 0, char(data.size())};
        r += data;
        if (data.size() % 2) r += '\0';
        return r;
    };
    const std::string name("Photoshop 3.0\0", 14);
    EXPECT_EQ(IptcFieldWithoutLocation(name + resource(0x0404, city + notice) +
                                       resource(0x03ED, "resolution")),
              name + resource(0x0404, notice) + resource(0x03ED, "resolution"));
    EXPECT_EQ(IptcFieldWithoutLocation(name + resource(0x0404, city).substr(0, 15)), none);
}

TEST(LocationBlocks, XmpLosesLocationPropertiesInEitherFormAndUnderAnyPrefix) {
    const std::string xmp =
        R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>)"
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
        R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description rdf:about="" xmlns:e="http://ns.adobe.com/exif/1.0/" )"
        R"(xmlns:ps="http://ns.adobe.com/photoshop/1.0/" )"
        R"(xmlns:dc="http://purl.org/dc/elements/1.1/" )"
        R"(xmlns:Iptc4xmpExt="http://iptc.org/std/Iptc4xmpExt/2008-02-29/" )"
        R"(e:GPSLatitude="47,22.36N" ps:City="Zurich" ps:Credit="Ada" e:ExposureTime="1/50">)"
        R"(<ps:Country>Switzerland</ps:Country><e:GPSAltitude>428/1</e:GPSAltitude>)"
        R"(<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li rdf:parseType="Resource">)"
        R"(<Iptc4xmpExt:City>Zurich</Iptc4xmpExt:City></rdf:li></rdf:Bag>)"
        R"(</Iptc4xmpExt:LocationShown><dc:rights><rdf:Alt><rdf:li xml:lang="x-default">)"
        R"(Ada 2026</rdf:li></rdf:Alt></dc:rights></rdf:Description></rdf:RDF></x:xmpmeta>)"
        R"(<?xpacket end="w"?>)";
    const std::optional<std::string> clean = XmpWithoutLocation(xmp);
    ASSERT_TRUE(clean);
    for (const char* gone : {"GPS", "City", "Zurich", "Country", "Switzerland", "LocationShown"})
        EXPECT_EQ(clean->find(gone), std::string::npos) << gone << " in " << *clean;
    for (const char* kept : {"<?xpacket begin=", "ps:Credit=\"Ada\"", "e:ExposureTime=\"1/50\"",
                             "Ada 2026", "<?xpacket end=\"w\"?>"})
        EXPECT_NE(clean->find(kept), std::string::npos) << kept << " not in " << *clean;
    EXPECT_EQ(clean->find("<?xml"), std::string::npos);

    EXPECT_EQ(XmpWithoutLocation("<x:xmpmeta><unclosed>"), std::nullopt);
    EXPECT_EQ(XmpWithoutLocation(""), std::nullopt);
    // Entities that would grow without end are the parser's to refuse, quickly.
    std::string bomb = R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaaaa">)";
    for (char c = 'b'; c <= 'k'; ++c)
        bomb += std::string("<!ENTITY ") + c + " \"" + std::string(10, '&') + "\">";
    for (char c = 'b'; c <= 'k'; ++c) {
        std::string refs;
        for (int i = 0; i < 10; ++i) refs += std::string("&") + char(c - 1) + ";";
        bomb.replace(bomb.find(std::string(10, '&')), 10, refs);
    }
    bomb += "]><x>&k;</x>";
    const std::optional<std::string> bombed = XmpWithoutLocation(bomb);
    EXPECT_TRUE(!bombed || bombed->size() < (1u << 20));
}

}  // namespace
}  // namespace tamsel::encode
