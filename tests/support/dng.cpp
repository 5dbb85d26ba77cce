// A small camera RAW file made with libtiff: a Bayer mosaic with the DNG tags a RAW developer
// needs, and optionally an embedded preview.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "images.h"

namespace tamsel::test {

namespace {

const TIFFField* Field(TIFF* tif, uint32_t tag) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (!field) throw std::runtime_error("libtiff does not know tag " + std::to_string(tag));
    return field;
}

// Sets an array tag the way libtiff declares it: with or without its count first.
template <class T>
void SetArray(TIFF* tif, uint32_t tag, const std::vector<T>& values) {
    const bool ok =
        TIFFFieldPassCount(Field(tif, tag))
            ? TIFFSetField(tif, tag, static_cast<uint16_t>(values.size()), values.data())
            : TIFFSetField(tif, tag, values.data());
    if (!ok) throw std::runtime_error("cannot set tag " + std::to_string(tag));
}

// Rational arrays go to libtiff as floats or doubles, as its declaration of the tag says.
void SetRationals(TIFF* tif, uint32_t tag, const std::vector<double>& values) {
    if (TIFFFieldSetGetSize(Field(tif, tag)) == 8) return SetArray(tif, tag, values);
    SetArray(tif, tag, std::vector<float>(values.begin(), values.end()));
}

void Check(int ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("cannot write the DNG: ") + what);
}

}  // namespace

void MakeDng(const std::filesystem::path& path, const DngSpec& spec) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot create " + path.string());
    const uint32_t width = static_cast<uint32_t>(spec.width);
    const uint32_t height = static_cast<uint32_t>(spec.height);
    const uint32_t declaredHeight =
        static_cast<uint32_t>(spec.declaredHeight ? spec.declaredHeight : spec.height);
    const uint32_t declaredWidth =
        static_cast<uint32_t>(spec.declaredWidth ? spec.declaredWidth : spec.width);
    Check(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0), "subfile type");
    Check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, declaredWidth), "width");
    Check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, declaredHeight), "height");
    Check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16), "bits");
    Check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1), "samples");
    Check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), "compression");
    Check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA), "photometric");
    Check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "planar");
    Check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, declaredHeight), "rows per strip");
    Check(TIFFSetField(tif, TIFFTAG_ORIENTATION, spec.orientation), "orientation");
    Check(TIFFSetField(tif, TIFFTAG_MAKE, "TamselTest"), "make");
    Check(TIFFSetField(tif, TIFFTAG_MODEL, "Mosaic 1"), "model");
    Check(TIFFSetField(tif, TIFFTAG_ARTIST, "Test Support"), "artist");
    Check(TIFFSetField(tif, TIFFTAG_DATETIME, "2024:05:06 07:08:09"), "date");
    SetArray<uint8_t>(tif, TIFFTAG_DNGVERSION, {1, 4, 0, 0});
    SetArray<uint8_t>(tif, TIFFTAG_DNGBACKWARDVERSION, {1, 1, 0, 0});
    Check(TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "TamselTest Mosaic 1"), "camera");
    SetArray<uint16_t>(tif, TIFFTAG_CFAREPEATPATTERNDIM, {2, 2});
    SetArray<uint8_t>(tif, TIFFTAG_CFAPATTERN, {0, 1, 1, 2});  // red, green / green, blue
    SetArray<uint32_t>(tif, TIFFTAG_WHITELEVEL, {4095});
    // The camera's colours are sRGB's linear ones: XYZ (D65) to linear sRGB.
    SetRationals(tif, TIFFTAG_COLORMATRIX1,
                 {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570});
    Check(TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21), "illuminant");  // D65
    SetRationals(tif, TIFFTAG_ASSHOTNEUTRAL, {spec.neutral[0], spec.neutral[1], spec.neutral[2]});

    // A grey scene whose first rows (as stored) are twice as bright, seen through the filters:
    // each site records its colour's share, scaled by the channel's gain (the inverse of the
    // neutral the camera measured).
    std::vector<uint16_t> row(declaredWidth);
    for (uint32_t y = 0; y < height; ++y) {
        const double scene = y < height / 6 ? 2.0 * spec.level : spec.level;
        for (uint32_t x = 0; x < declaredWidth; ++x) {
            const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            row[x] = static_cast<uint16_t>(std::min(4095.0, scene * spec.neutral[channel]));
        }
        Check(TIFFWriteScanline(tif, row.data(), y, 0) == 1, "rows");
    }

    if (spec.previewWidth > 0) {
        // The preview: a plain 8-bit RGB picture in one colour, so that a test sees which of the
        // two an output was made from.
        Check(TIFFWriteDirectory(tif), "directory");
        const uint32_t pw = static_cast<uint32_t>(spec.previewWidth);
        const uint32_t ph = static_cast<uint32_t>(spec.previewHeight);
        Check(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE), "preview type");
        Check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, pw), "preview width");
        Check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, ph), "preview height");
        Check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), "preview bits");
        Check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3), "preview samples");
        Check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), "preview compression");
        Check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), "preview photometric");
        Check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "preview planar");
        Check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, ph), "preview rows per strip");
        std::vector<uint8_t> rgb(pw * 3);
        for (uint32_t x = 0; x < pw; ++x) {
            rgb[3 * x] = spec.previewColour[0];
            rgb[3 * x + 1] = spec.previewColour[1];
            rgb[3 * x + 2] = spec.previewColour[2];
        }
        for (uint32_t y = 0; y < ph; ++y)
            Check(TIFFWriteScanline(tif, rgb.data(), y, 0) == 1, "preview rows");
    }
    TIFFClose(tif);
}

}  // namespace tamsel::test
