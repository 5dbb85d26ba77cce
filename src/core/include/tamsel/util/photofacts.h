// What a photograph says about itself that names and folders can be made of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

/// Read from a file's Exif and XMP by the header reader while the file is listed. Texts are as
/// the file has them (at most kMaxPhotoFactBytes each); names made of them clean them up. Empty
/// (0 for the ISO) where the file says nothing usable.
struct PhotoFacts {
    /// When the picture was taken, "YYYY:MM:DD HH:MM:SS": Exif DateTimeOriginal, else its
    /// CreateDate, else the XMP's; only a real date counts ("0000:00:00 00:00:00" does not).
    std::string taken;
    std::string make;
    std::string model;
    std::string lens;
    int64_t iso = 0;

    bool operator==(const PhotoFacts&) const = default;
};

/// The longest text a fact keeps.
inline constexpr size_t kMaxPhotoFactBytes = 1024;

/// "YYYY:MM:DD HH:MM:SS" from an Exif date ("2017:09:19 10:11:12") or an XMP one
/// ("2017-09-19T10:11:12+02:00", "2017-09-19"); nothing for anything that is not a real date.
std::string NormalisedPhotoDate(std::string_view text);

}  // namespace tamsel
