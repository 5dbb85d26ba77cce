// Image fixtures made at test time and checks that decode outputs.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tamsel::test {

/// A smooth RGB (or RGBA with bands = 4, grey with 1, grey + alpha with 2) test pattern: a
/// horizontal ramp in red, a vertical ramp in green, a diagonal in blue; alpha a ramp too.
vips::VImage MakePattern(int width, int height, int bands = 3);

/// Saves with a specific saver ("jpegsave", "pngsave", "tiffsave", …) and options.
void SaveImage(const vips::VImage& image, const std::filesystem::path& path,
               const std::string& saver, vips::VOption* options = nullptr);

/// A JPEG with an EXIF block (Make "TamselTest", orientation as given) and 300 dpi.
void MakeJpegWithExif(const std::filesystem::path& path, int width, int height,
                      int orientation = 1);

/// A small DNG: a Bayer mosaic (red, green / green, blue; 16-bit samples up to 4095) of a grey
/// scene whose first sixth of the stored rows is twice as bright, with the camera's neutral as
/// AsShotNeutral (the sites record the scene times it), Make "TamselTest", Model "Mosaic 1",
/// Artist "Test Support" and the orientation; optionally a preview of one colour after it.
struct DngSpec {
    int width = 64, height = 48;
    int orientation = 1;
    double level = 1000;                  ///< the scene's grey, in sensor units
    double neutral[3] = {0.5, 1.0, 0.6};  ///< the camera's response to grey, per channel
    int previewWidth = 0, previewHeight = 0;
    uint8_t previewColour[3] = {0, 0, 255};
    /// Declared sizes larger than the rows written (0: as written): a file cut short, or one
    /// that claims more pixels than it holds.
    int declaredWidth = 0, declaredHeight = 0;
};
void MakeDng(const std::filesystem::path& path, const DngSpec& spec = {});

/// Decodes a file by descriptor-free plain loading (tests only).
vips::VImage Load(const std::filesystem::path& path);

/// The bytes of a PNG whose header claims width × height; its image data is a stub.
std::string PngClaiming(uint32_t width, uint32_t height);

/// The largest absolute difference between two images of the same size and bands (after casting
/// both to double); returns -1 when sizes or bands differ.
double MaxDifference(const vips::VImage& a, const vips::VImage& b);

}  // namespace tamsel::test
