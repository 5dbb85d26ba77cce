// One-page PDF documents drawn with cairo.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encode/writers.h"
#include "tamsel/util/units.h"

namespace tamsel::encode {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Carries the target file and the first write failure through cairo's untyped closure pointer.
struct StreamState {
    AtomicFile* file;
    Status status;
};

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
    auto* state = static_cast<StreamState*>(closure);
    // Once a write has failed, later chunks are refused without touching the file, so the first
    // error stays in the state for WritePdf to return.
    if (!state->status.ok()) return CAIRO_STATUS_WRITE_ERROR;
    state->status = state->file->Write(data, length);
    return state->status.ok() ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// 72 dpi stands in for a resolution that is missing or makes no sense.
double UsableDpi(double dpi) {
    return std::isfinite(dpi) && dpi > 0 ? dpi : 72.0;
}

// Cairo's own pixel layout: native-endian 32-bit words of premultiplied alpha, red, green, blue.
Result<Surface> MakeImageSurface(const vips::VImage& image) {
    int width = image.width(), height = image.height(), bands = image.bands();
    // Four bands are read as RGBA and anything else as opaque RGB from the first three, so the
    // image needs at least three bands of 8 bits.
    cairo_format_t format = bands == 4 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    Surface surface(cairo_image_surface_create(format, width, height));
    // Cairo reports a failed creation, such as a side too large for it, through the surface's
    // status and not as a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return Result<Surface>::Error(cairo_status_to_string(cairo_surface_status(surface.get())));
    size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> pixels(image.write_to_memory(&size), &g_free);
    const auto* in = static_cast<const uint8_t*>(pixels.get());
    cairo_surface_flush(surface.get());
    uint8_t* rows = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        // The stride is in bytes and may include padding, while the libvips buffer is packed
        // without gaps; hence the two different row offsets.
        auto* out = reinterpret_cast<uint32_t*>(rows + static_cast<size_t>(y) * stride);
        const uint8_t* p = in + static_cast<size_t>(y) * width * bands;
        for (int x = 0; x < width; ++x, p += bands) {
            uint32_t a = bands == 4 ? p[3] : 255;
            // Adding 127 rounds to the nearest level: 200 at alpha 127 gives 25527 / 255 = 100,
            // where plain division would give 99.
            auto premultiply = [a](uint32_t v) { return (v * a + 127) / 255; };
            out[x] = a << 24 | premultiply(p[0]) << 16 | premultiply(p[1]) << 8 | premultiply(p[2]);
        }
    }
    // Cairo must be told that its pixels were changed directly; this pairs with the flush before
    // the loop.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace

Status WritePdf(const vips::VImage& image, OutputResolution resolution, AtomicFile& file) {
    Result<Surface> picture = MakeImageSurface(image);
    if (!picture) return Status::Error(picture.message());
    // Each axis uses its own resolution, so pixels that aren't square keep their printed shape:
    // 3000 pixels at 300 dpi make 10 inches.
    double pageWidth = image.width() * kPointsPerInch / UsableDpi(resolution.horizontal);
    double pageHeight = image.height() * kPointsPerInch / UsableDpi(resolution.vertical);

    // Declared before the surface so that it outlives it: cairo may call WriteToFile until the
    // surface is finished.
    StreamState state{&file, Status::Ok()};
    Surface pdf(cairo_pdf_surface_create_for_stream(&WriteToFile, &state, pageWidth, pageHeight));
    Context cr(cairo_create(pdf.get()));
    // From here one drawing unit is one image pixel, so the picture fills the page exactly.
    cairo_scale(cr.get(), pageWidth / image.width(), pageHeight / image.height());
    cairo_set_source_surface(cr.get(), picture->get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    cairo_paint(cr.get());
    cairo_show_page(cr.get());
    // Drawing errors stick to the context, so they are read before it is released.
    cairo_status_t drawing = cairo_status(cr.get());
    cr.reset();
    // Finishing writes out what is left of the document through WriteToFile, so the state and the
    // surface's status are final only after it.
    cairo_surface_finish(pdf.get());
    cairo_status_t finished = cairo_surface_status(pdf.get());
    // The file's own error comes first, since cairo knows it only as a general write error.
    if (!state.status.ok()) return state.status;
    if (drawing != CAIRO_STATUS_SUCCESS) return Status::Error(cairo_status_to_string(drawing));
    if (finished != CAIRO_STATUS_SUCCESS) return Status::Error(cairo_status_to_string(finished));
    return Status::Ok();
}

}  // namespace tamsel::encode
