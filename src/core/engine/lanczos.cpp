// A Lanczos3 reduction of 8-bit images in one pass, with float weights and float sums.
//
// The image library's own 8-bit reduction is fast but inexact where it matters most: its
// vectorised vertical pass works with coarse fixed-point weights, which lets fine detail
// through as a faint false pattern (about 0.6 of a level on a zone plate where an exact filter
// leaves 0.15), and its wider paths (16-bit, float) cost four times as much. Here each output
// row is the weighted sum of its source rows, kept in float, and that row is reduced across in
// float and rounded once: as exact as a float reduction, at about the cost of the library's
// 8-bit one, and it streams strip by strip like the library's own operations.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/internal.h"

namespace tamsel::engine {

namespace {

using vips::VImage;

constexpr double kLobes = 3.0;
constexpr int kMostBands = 4;

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = M_PI * x;
    return std::sin(px) / px;
}

double Lanczos3(double x) {
    return std::abs(x) < kLobes ? Sinc(x) * Sinc(x / kLobes) : 0.0;
}

// The source samples and weights of each output sample along one axis. Output sample i is
// centred on source coordinate (i + 0.5) · scale − 0.5 (pixel centres line up at both edges);
// beyond the edges the edge sample repeats. Weights sum to one.
struct Taps {
    int count = 1;              // per output sample
    std::vector<int> index;     // count per output sample, clamped to the source
    std::vector<float> weight;  // count per output sample

    Taps(int in, int out) {
        if (in == out) {
            index.resize(out);
            for (int i = 0; i < out; ++i) index[i] = i;
            weight.assign(out, 1.0f);
            return;
        }
        const double scale = static_cast<double>(in) / out;
        const double support = kLobes * scale;
        count = static_cast<int>(std::ceil(2.0 * support)) + 1;
        index.resize(static_cast<size_t>(out) * count);
        weight.resize(index.size());
        std::vector<double> w(count);
        for (int i = 0; i < out; ++i) {
            const double centre = (i + 0.5) * scale - 0.5;
            const int first = static_cast<int>(std::floor(centre - support)) + 1;
            double sum = 0.0;
            for (int k = 0; k < count; ++k) {
                w[k] = Lanczos3((first + k - centre) / scale);
                sum += w[k];
            }
            for (int k = 0; k < count; ++k) {
                const size_t at = static_cast<size_t>(i) * count + k;
                index[at] = std::clamp(first + k, 0, in - 1);
                weight[at] = static_cast<float>(w[k] / sum);
            }
        }
    }

    int First(int i) const { return index[static_cast<size_t>(i) * count]; }
    int Last(int i) const { return index[static_cast<size_t>(i) * count + count - 1]; }
};

struct Reduction {
    VImage in;  // holds the source while the output lives
    Taps across, down;
    int bands;
};

void FreeReduction(VipsImage*, gpointer reduction) {
    delete static_cast<Reduction*>(reduction);
}

// The source rows of one output row, weighted and summed into a float row, a block of samples
// at a time so that the sums stay in the fastest cache while every row is added.
void SumRows(const Taps& down, int y, const VipsRegion* in, int left, size_t n, float* sum) {
    constexpr size_t kBlock = 512;
    const size_t at = static_cast<size_t>(y) * down.count;
    for (size_t x0 = 0; x0 < n; x0 += kBlock) {
        const size_t m = std::min(kBlock, n - x0);
        float acc[kBlock] = {};
        for (int k = 0; k < down.count; ++k) {
            const float w = down.weight[at + k];
            const auto* row = reinterpret_cast<const unsigned char*>(
                                  VIPS_REGION_ADDR(in, left, down.index[at + k])) +
                              x0;
            for (size_t x = 0; x < m; ++x) acc[x] += w * static_cast<float>(row[x]);
        }
        std::copy(acc, acc + m, sum + x0);
    }
}

// One output row from the summed row, across, rounded to 8 bits.
template <int Bands>
void ReduceRow(const Taps& across, const float* sum, int left, int from, int width,
               unsigned char* q) {
    for (int x = from; x < from + width; ++x) {
        float acc[Bands] = {};
        const size_t at = static_cast<size_t>(x) * across.count;
        const float* p = sum + static_cast<size_t>(across.index[at] - left) * Bands;
        const float* w = across.weight.data() + at;
        // The indices run one by one except where the edge repeats.
        const bool inside =
            across.index[at + across.count - 1] - across.index[at] == across.count - 1;
        for (int k = 0; k < across.count; ++k) {
            const float* s = inside
                                 ? p + k * Bands
                                 : sum + static_cast<size_t>(across.index[at + k] - left) * Bands;
            for (int b = 0; b < Bands; ++b) acc[b] += w[k] * s[b];
        }
        for (int b = 0; b < Bands; ++b)
            *q++ = static_cast<unsigned char>(std::clamp(std::lrint(acc[b]), 0L, 255L));
    }
}

int Generate(VipsRegion* out, void* sequence, void*, void* data, gboolean*) {
    auto* in = static_cast<VipsRegion*>(sequence);
    const auto* r = static_cast<const Reduction*>(data);
    const VipsRect& area = out->valid;
    const int left = r->across.First(area.left);
    const int right = r->across.Last(area.left + area.width - 1);
    const int top = r->down.First(area.top);
    const int bottom = r->down.Last(area.top + area.height - 1);
    VipsRect need{left, top, right - left + 1, bottom - top + 1};
    if (vips_region_prepare(in, &need)) return -1;

    const size_t n = static_cast<size_t>(need.width) * r->bands;
    std::vector<float> sum(n);
    for (int y = area.top; y < area.top + area.height; ++y) {
        SumRows(r->down, y, in, left, n, sum.data());
        auto* q = reinterpret_cast<unsigned char*>(VIPS_REGION_ADDR(out, area.left, y));
        switch (r->bands) {
            case 1:
                ReduceRow<1>(r->across, sum.data(), left, area.left, area.width, q);
                break;
            case 2:
                ReduceRow<2>(r->across, sum.data(), left, area.left, area.width, q);
                break;
            case 3:
                ReduceRow<3>(r->across, sum.data(), left, area.left, area.width, q);
                break;
            default:
                ReduceRow<4>(r->across, sum.data(), left, area.left, area.width, q);
                break;
        }
    }
    return 0;
}

}  // namespace

bool CanReduceExactly(const VImage& image, int width, int height) {
    return image.format() == VIPS_FORMAT_UCHAR && image.coding() == VIPS_CODING_NONE &&
           image.bands() <= kMostBands && width <= image.width() && height <= image.height() &&
           (width < image.width() || height < image.height());
}

VImage ReduceExactly(const VImage& image, int width, int height) {
    VipsImage* out = vips_image_new();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, image.get_image(), nullptr)) {
        g_object_unref(out);
        throw vips::VError();
    }
    out->Xsize = width;
    out->Ysize = height;
    auto* reduction = new Reduction{image, Taps(image.width(), width), Taps(image.height(), height),
                                    image.bands()};
    g_signal_connect(out, "close", G_CALLBACK(FreeReduction), reduction);
    if (vips_image_generate(out, vips_start_one, Generate, vips_stop_one, image.get_image(),
                            reduction)) {
        g_object_unref(out);
        throw vips::VError();
    }
    VImage reduced(out);
    // A source read once from top to bottom keeps only its latest rows. Every output strip needs
    // several times its height of them: a thread that falls behind the others on a busy machine
    // would ask for rows already gone ("out of order read"). Strips of the output are handed out
    // in order instead, as the library does after its own reductions.
    if (vips_image_get_typeof(image.get_image(), VIPS_META_SEQUENTIAL))
        reduced = reduced.sequential(VImage::option()->set("tile_height", 10));
    return reduced;
}

}  // namespace tamsel::engine
