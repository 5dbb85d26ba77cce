// Rendering: scale the source to the draw rectangle, sharpen, choose the canvas colour space,
// turn it upright and place it on the canvas.
#include <algorithm>
#include <cmath>

#include "engine/internal.h"
#include "tamsel/encode/formats.h"
#include "tamsel/util/units.h"

namespace tamsel::engine {

namespace {

using vips::VImage;

bool IsGrey(VipsInterpretation i) {
    return i == VIPS_INTERPRETATION_B_W || i == VIPS_INTERPRETATION_GREY16;
}
bool IsRgb(VipsInterpretation i) {
    return i == VIPS_INTERPRETATION_sRGB || i == VIPS_INTERPRETATION_RGB16;
}
bool IsCmyk(VipsInterpretation i) {
    return i == VIPS_INTERPRETATION_CMYK;
}
bool IsIntegerFormat(VipsBandFormat f) {
    return !vips_band_format_isfloat(f) && !vips_band_format_iscomplex(f);
}

// Alpha is the last band after the colour bands of the interpretation.
bool HasAlpha(const VImage& image) {
    const VipsInterpretation i = image.interpretation();
    const int bands = image.bands();
    if (IsGrey(i)) return bands == 2;
    if (IsCmyk(i)) return bands == 5;
    return bands == 4;
}

// The value of a fully opaque alpha sample.
double MaxAlpha(const VImage& image) {
    switch (image.format()) {
        case VIPS_FORMAT_UCHAR:
        case VIPS_FORMAT_CHAR:
            return 255.0;
        case VIPS_FORMAT_USHORT:
        case VIPS_FORMAT_SHORT:
            return 65535.0;
        default:
            // Floats keep alpha on the 8-bit scale, linear light (scRGB) too.
            switch (image.interpretation()) {
                case VIPS_INTERPRETATION_RGB16:
                case VIPS_INTERPRETATION_GREY16:
                    return 65535.0;
                default:
                    return 255.0;
            }
    }
}

// Back to an integer format with rounding (a plain cast would drop the fraction).
VImage CastRounded(const VImage& image, VipsBandFormat format) {
    if (image.format() == format) return image;
    if (IsIntegerFormat(format) && !IsIntegerFormat(image.format()))
        return image.round(VIPS_OPERATION_ROUND_RINT).cast(format);
    return image.cast(format);
}

VImage WithInterpretation(const VImage& image, VipsInterpretation interpretation) {
    if (image.interpretation() == interpretation) return image;
    return image.copy(VImage::option()->set("interpretation", static_cast<int>(interpretation)));
}

// Undoes coded storage (LABQ, Radiance) so that the operations below see plain samples.
VImage Decoded(const VImage& image) {
    switch (image.coding()) {
        case VIPS_CODING_LABQ:
            return image.LabQ2Lab();
        case VIPS_CODING_RAD:
            return image.rad2float();
        default:
            return image;
    }
}

// Forces an exact size after scaling: the library may land one pixel off; the missing edge
// repeats the last row or column (never black), a surplus is cut.
VImage ExactSize(VImage image, int width, int height) {
    if (image.width() > width || image.height() > height)
        image = image.extract_area(0, 0, std::min(image.width(), width),
                                   std::min(image.height(), height));
    if (image.width() < width || image.height() < height)
        image = image.embed(0, 0, width, height,
                            VImage::option()->set("extend", static_cast<int>(VIPS_EXTEND_COPY)));
    return image;
}

// Beyond this reduction one Lanczos step alone would take too many taps (and libvips refuses
// kernels of more than a few hundred): an exact box average comes first, leaving the Lanczos
// step a reduction of at least half this. Only sources without shrink-on-load, reduced more
// than 16 times, get there.
constexpr double kMaxLanczosReduction = 16.0;

// The whole box factor that leaves the Lanczos step between half of kMaxLanczosReduction and
// kMaxLanczosReduction, or 1.
int BoxShrink(double reduction) {
    if (reduction <= kMaxLanczosReduction) return 1;
    return static_cast<int>(std::floor(reduction / (kMaxLanczosReduction / 2.0)));
}

// Beyond this reduction the library's Lanczos step runs on 16-bit samples (see Resample).
constexpr double kMaxEightBitReduction = 4.0;

// Scales to exactly width × height with one Lanczos3 step, in the source's own colour space
// (gamma-encoded, as every viewer and the usual reference measure it). The library's default
// would average boxes of pixels before its Lanczos step ("gap"), and a box average folds fine
// detail back into the image as moiré; here the Lanczos filter does the whole reduction.
// 8-bit reductions, the common case, go through ReduceExactly (float weights and sums, one
// rounding), which costs about what the library's 8-bit path costs; that path's fixed-point
// vertical pass leaves about 0.6 of a level of false pattern where fine detail is reduced away
// (0.13 exactly), and beyond a reduction of 4 its many small weights dim coarse detail. What
// else the library scales (16-bit and float samples, enlargements) it scales exactly enough;
// 8-bit samples it must still scale by more than 4 are widened to 16 bits (the value × 256)
// first. Alpha is premultiplied around the scaling so that transparent pixels lend no colour
// to their neighbours (no dark or coloured fringes along transparent edges).
VImage Resample(const VImage& image, int width, int height, bool alpha) {
    if (image.width() == width && image.height() == height) return image;
    const VipsBandFormat format = image.format();
    const VipsInterpretation interpretation = image.interpretation();
    const double maxAlpha = MaxAlpha(image);
    VImage work = image;
    if (alpha) work = work.premultiply(VImage::option()->set("max_alpha", maxAlpha));
    const int hbox = BoxShrink(static_cast<double>(work.width()) / width);
    const int vbox = BoxShrink(static_cast<double>(work.height()) / height);
    if (hbox > 1 || vbox > 1) work = work.shrink(hbox, vbox);
    if (CanReduceExactly(work, width, height))
        return WithInterpretation(ReduceExactly(work, width, height), interpretation);
    const bool widen =
        work.format() == VIPS_FORMAT_UCHAR && (work.width() > kMaxEightBitReduction * width ||
                                               work.height() > kMaxEightBitReduction * height);
    if (widen) work = work.cast(VIPS_FORMAT_USHORT) << 8;
    const double hscale = static_cast<double>(width) / work.width();
    const double vscale = static_cast<double>(height) / work.height();
    work = work.resize(hscale, VImage::option()
                                   ->set("vscale", vscale)
                                   ->set("kernel", static_cast<int>(VIPS_KERNEL_LANCZOS3))
                                   ->set("gap", 0.0));
    work = ExactSize(work, width, height);
    if (alpha) work = work.unpremultiply(VImage::option()->set("max_alpha", maxAlpha));
    if (widen) work = work.cast(VIPS_FORMAT_FLOAT) * (1.0 / 256.0);
    return WithInterpretation(CastRounded(work, format), interpretation);
}

// Our luminance sharpening: an unsharp mask of σ 1 on the lightness channel with slope 1.5,
// which on reduced photographs adds about a third to the gradient energy (crisper edges, still
// no halo: the default limits of 10 L* lighter and 20 L* darker cap the overshoot). Differences
// under 2 L* are left alone (slope 0), so noise, JPEG blocks and any faint leftover pattern of
// the reduction in flat areas are not amplified.
VImage SharpenLightness(const VImage& colour) {
    return colour.sharpen(VImage::option()
                              ->set("sigma", 1.0)
                              ->set("x1", 2.0)
                              ->set("y2", 10.0)
                              ->set("y3", 20.0)
                              ->set("m1", 0.0)
                              ->set("m2", 1.5));
}

// Ink channels have no lightness of their own that survives a round trip through Lab, so CMYK
// gets the same small unsharp step on every ink, at a gentler amount.
VImage SharpenInks(const VImage& colour) {
    const double amount = 1.0;
    VImage f = colour.cast(VIPS_FORMAT_FLOAT);
    VImage blur = f.gaussblur(
        0.5, VImage::option()->set("precision", static_cast<int>(VIPS_PRECISION_FLOAT)));
    return f * (1.0 + amount) - blur * amount;
}

// Sharpens the colour bands; alpha is left alone. Formats other than 8 and 16 bits and colour
// spaces without a lightness are not sharpened.
VImage Sharpen(const VImage& image, bool alpha) {
    const VipsBandFormat format = image.format();
    const VipsInterpretation interpretation = image.interpretation();
    if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT) return image;
    const int colourBands = image.bands() - (alpha ? 1 : 0);
    VImage colour = alpha ? image.extract_band(0, VImage::option()->set("n", colourBands)) : image;
    if ((IsRgb(interpretation) && colourBands == 3) || (IsGrey(interpretation) && colourBands == 1))
        colour = SharpenLightness(colour);
    else if (IsCmyk(interpretation) && colourBands == 4)
        colour = SharpenInks(colour);
    else
        return image;
    colour = WithInterpretation(CastRounded(colour, format), interpretation);
    return alpha ? colour.bandjoin(image.extract_band(colourBands)) : colour;
}

// The alpha band scaled to 8 bits.
VImage AlphaTo8Bit(const VImage& alpha, double maxAlpha) {
    if (alpha.format() == VIPS_FORMAT_UCHAR) return alpha;
    return CastRounded(alpha * (255.0 / maxAlpha), VIPS_FORMAT_UCHAR);
}

// The canvas of a CMYK TIFF: 8-bit device CMYK through the built-in CMYK profile, from the
// source's embedded profile when it has a usable one, else from sRGB (or from the CMYK profile
// for a CMYK source). The profile travels with the image into the file. Alpha stays as an extra
// band.
VImage ToCmykCanvas(const VImage& image, bool alpha) {
    const int colourBands = image.bands() - (alpha ? 1 : 0);
    const double maxAlpha = MaxAlpha(image);
    VImage colour = alpha ? image.extract_band(0, VImage::option()->set("n", colourBands)) : image;
    const char* inputProfile = "srgb";
    if (IsCmyk(colour.interpretation())) {
        inputProfile = "cmyk";
    } else if (!IsRgb(colour.interpretation())) {
        // Grey, Lab and other spaces go through sRGB; their embedded profile (a grey one, say)
        // no longer describes the samples.
        colour =
            colour.colourspace(colour.format() == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16
                                                                     : VIPS_INTERPRETATION_sRGB);
        colour.remove(VIPS_META_ICC_NAME);
    }
    colour = colour.icc_transform("cmyk", VImage::option()
                                              ->set("input_profile", inputProfile)
                                              ->set("embedded", true)
                                              ->set("depth", 8));
    colour = WithInterpretation(CastRounded(colour, VIPS_FORMAT_UCHAR), VIPS_INTERPRETATION_CMYK);
    if (!alpha) return colour;
    return colour.bandjoin(AlphaTo8Bit(image.extract_band(colourBands), maxAlpha));
}

// CMYK with alpha where the output cannot keep CMYK: RGB through the sRGB profile, alpha kept.
VImage CmykToRgb(const VImage& image) {
    const VipsBandFormat format = image.format();
    const bool sixteen = format == VIPS_FORMAT_USHORT;
    VImage colour = image.extract_band(0, VImage::option()->set("n", 4));
    VImage alpha = image.extract_band(4);
    colour = colour.icc_transform("srgb", VImage::option()
                                              ->set("input_profile", "cmyk")
                                              ->set("embedded", true)
                                              ->set("depth", sixteen ? 16 : 8));
    const VipsBandFormat target = sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    colour = WithInterpretation(CastRounded(colour, target),
                                sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    if (alpha.format() != target)
        alpha = sixteen ? alpha.cast(target) : AlphaTo8Bit(alpha, MaxAlpha(image));
    return colour.bandjoin(alpha);
}

// Turns the pixels upright for their orientation (1–8), so that what is stored is what is seen.
VImage Upright(const VImage& image, int orientation) {
    if (orientation == 1) return image;
    VImage tagged = image.copy();
    tagged.set(VIPS_META_ORIENTATION, orientation);
    return tagged.autorot();
}

// Places the drawn image on the canvas: the draw rectangle's origin is bottom-left in canvas
// pixels; a negative origin cuts, a rectangle smaller than the canvas leaves zero samples.
VImage Place(const VImage& image, const Geometry& geometry) {
    const int cw = static_cast<int>(geometry.canvasWidth);
    const int ch = static_cast<int>(geometry.canvasHeight);
    const int x0 = static_cast<int>(std::llround(geometry.rect.x));
    const int y0 = static_cast<int>(std::llround(geometry.rect.TopDown(geometry.canvasHeight)));
    const int w = image.width(), h = image.height();
    if (x0 == 0 && y0 == 0 && w == cw && h == ch) return image;
    const int left = std::max(0, x0), top = std::max(0, y0);
    const int right = std::min(cw, x0 + w), bottom = std::min(ch, y0 + h);
    if (right <= left || bottom <= top) throw vips::VError("the image lies outside the canvas");
    VImage visible = image;
    if (left - x0 != 0 || top - y0 != 0 || right - left != w || bottom - top != h)
        visible = image.extract_area(left - x0, top - y0, right - left, bottom - top);
    if (visible.width() == cw && visible.height() == ch) return visible;
    return visible.embed(left, top, cw, ch,
                         VImage::option()
                             ->set("extend", static_cast<int>(VIPS_EXTEND_BACKGROUND))
                             ->set("background", std::vector<double>{0.0}));
}

// Marks the finished image: upright (orientation 1) and with the resolution to write.
VImage Finish(const VImage& image, const OutputResolution& resolution) {
    VImage out = image.copy(VImage::option()
                                ->set("xres", resolution.horizontal / kMillimetresPerInch)
                                ->set("yres", resolution.vertical / kMillimetresPerInch));
    out.set(VIPS_META_ORIENTATION, 1);
    return out;
}

// The JPEG decoder can scale by 1/2, 1/4 or 1/8 while it decodes (a decoded side is the stored
// side divided and rounded up), which is far cheaper than decoding everything. But its scaling
// works block by block and lets fine detail through as false patterns just below the decoded
// size's own limit; only a Lanczos step that reduces a good deal further filters them out. So
// each factor is taken only when the decoded image is still this many times the drawn size.
// Measured on a zone plate (a chart of rising frequencies) as the leftover pattern where a
// perfect reduction leaves flat grey, in 8-bit levels: 1/2 leaves 5.3 at a margin of 2, 0.78 at
// 3, 0.39 at 3.25, 0.21 at 3.5 (a full decode: 0.15–0.3); 1/4, whose tiny transforms leak most,
// 1.8 at 3, 1.25 at 3.5, 0.45 at 5; 1/8, a plain block average, 0.91 at 3 and 0.56 at 3.5.
struct ShrinkOnLoad {
    int shrink;
    double margin;
};
constexpr ShrinkOnLoad kJpegShrinks[] = {{8, 3.5}, {4, 5.0}, {2, 3.25}};

// WebP scales while it decodes by any factor; its own scaler averages areas like JPEG's 1/8,
// so it is asked only for large reductions and to the same margin above the drawn size (never
// below it, whichever way the decoder rounds), for the Lanczos step to finish.
constexpr double kWebPMargin = 3.5;
double WebPScale(int width, int height, int drawWidth, int drawHeight) {
    if (drawWidth <= 0 || drawHeight <= 0 || width <= 0 || height <= 0) return 1.0;
    const double scale = std::max(kWebPMargin * (drawWidth + 0.5) / width,
                                  kWebPMargin * (drawHeight + 0.5) / height);
    return scale <= 0.5 ? scale : 1.0;
}

}  // namespace

int JpegShrink(int width, int height, int drawWidth, int drawHeight) {
    if (drawWidth <= 0 || drawHeight <= 0) return 1;
    for (const ShrinkOnLoad& step : kJpegShrinks) {
        const int decodedWidth = (width + step.shrink - 1) / step.shrink;
        const int decodedHeight = (height + step.shrink - 1) / step.shrink;
        if (decodedWidth >= step.margin * drawWidth && decodedHeight >= step.margin * drawHeight)
            return step.shrink;
    }
    return 1;
}

VImage BuildOutputImage(const OpenedSource& source, const Geometry& geometry, int32_t outputType,
                        bool rawDevelop) {
    const int orientation = source.info.orientation;
    const bool cmykTiff = FormatForCode(outputType).cmykCanvas;

    if (geometry.action == Geometry::Action::KeepPixels && !cmykTiff) {
        // Resampling off: the source's own pixels, only turned upright.
        LoadOptions load;
        load.sequential = orientation == 1;  // turning needs the whole image at hand
        VImage image = Upright(Decoded(LoadPixels(source, load)), orientation);
        return Finish(image, geometry.resolution);
    }

    Geometry draw = geometry;
    if (geometry.action == Geometry::Action::KeepPixels) {
        // A CMYK TIFF needs a CMYK canvas even when the pixels keep their size.
        draw.canvasWidth = static_cast<uint32_t>(source.DisplayedWidth());
        draw.canvasHeight = static_cast<uint32_t>(source.DisplayedHeight());
        draw.rect = {0.0, 0.0, static_cast<double>(draw.canvasWidth),
                     static_cast<double>(draw.canvasHeight)};
        draw.sharpen = false;
    }

    // The draw size as displayed, and as stored (swapped for orientations 5–8).
    const int drawWidth = static_cast<int>(std::llround(draw.rect.width));
    const int drawHeight = static_cast<int>(std::llround(draw.rect.height));
    const bool swapped = orientation >= 5;
    const int storedWidth = swapped ? drawHeight : drawWidth;
    const int storedHeight = swapped ? drawWidth : drawHeight;

    // Shrink while decoding where the decoder can, never below the draw size.
    LoadOptions load;
    load.jpegShrink = JpegShrink(source.info.width, source.info.height, storedWidth, storedHeight);
    load.webpScale = WebPScale(source.info.width, source.info.height, storedWidth, storedHeight);
    load.rawDrawWidth = storedWidth;
    load.rawDrawHeight = storedHeight;
    // The embedded preview has 8 bits: it stands in only where the output keeps no more.
    // Pixels kept at their size are the developed ones.
    load.rawPreview = !rawDevelop && FormatForCode(outputType).depth == Depth::Eight &&
                      geometry.action != Geometry::Action::KeepPixels;
    VImage image = Decoded(LoadPixels(source, load));

    // Grey with alpha keeps its alpha like colour does: the writer flattens it onto white where
    // the format holds no alpha.
    const bool alpha = HasAlpha(image);

    image = Resample(image, storedWidth, storedHeight, alpha);
    if (draw.sharpen) image = Sharpen(image, alpha);

    if (cmykTiff)
        image = ToCmykCanvas(image, alpha);
    else if (alpha && IsCmyk(image.interpretation()) && outputType != output_type::kTiff)
        image = CmykToRgb(image);

    if (orientation != 1) {
        // Turning reads the image out of order: keep the scaled (output-sized) pixels at hand.
        image = Upright(image.copy_memory(), orientation);
    }
    image = Place(image, draw);
    return Finish(image, geometry.resolution);
}

}  // namespace tamsel::engine
