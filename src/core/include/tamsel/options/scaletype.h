// Scale types: how a requested size is applied to an image.
#pragma once

#include <cstdint>

namespace tamsel {

/// Scale types, the tags of the scale menu and the request's scaleType.
namespace scale_type {
enum : int32_t {
    kFitToWidth = 0,
    kFitToHeight = 1,
    kFitToRectangle = 2,
    kCentreCrop = 3,
    kStretch = 4,
    kFillRectangle = 5,
    kFillAndCrop = 6,
};
inline constexpr int32_t kFirst = kFitToWidth, kLast = kFillAndCrop;
inline constexpr bool IsValid(int32_t scale) {
    return scale >= kFirst && scale <= kLast;
}
}  // namespace scale_type

}  // namespace tamsel
