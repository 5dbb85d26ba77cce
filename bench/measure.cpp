// Benchmark helper: the measurements that need pixels. Built by bench/run with g++ and libvips.
//
//   bench-measure ssim SOURCES_FILE NAME=DIR...
//       For each source (one path a line), a reference: the whole image decoded, in float,
//       reduced with one Lanczos3 step to the size of each tool's output (found in DIR by the
//       source's stem with any extension). Prints one line per tool:
//       "NAME mean-SSIM lowest-SSIM mean-detail files-compared".
//   bench-measure zoneplate make PATH WIDTH HEIGHT
//       Writes the zone plate test chart (below) as an sRGB JPEG at Q 90.
//   bench-measure zoneplate measure CHART NAME=FILE...
//       Prints one line per tool: "NAME SSIM detail aliasing" of its reduced chart.
//   bench-measure encode IMAGE SUFFIX TIMES
//       Loads the image into memory, encodes it TIMES times into a buffer with the saver and
//       options of SUFFIX (".jpg[Q=80]") and prints the median wall time of one encode in
//       seconds: an encode alone, with nothing to read beside it.
//
// The measures, all on luminance (Rec. 601 weights, 0–255, in float) against the reference:
//   SSIM      mean local SSIM (11 × 11 Gaussian window of σ 1.5, the usual constants), the five
//             pixels along the edges left out.
//   detail    gradient energy kept: with g the differences of horizontally and vertically adjacent
//             pixels, Σ g(output)·g(reference) / Σ g(reference)², edges left out as for SSIM:
//             the output's gradients projected on the reference's. 1 keeps the reference's
//             detail; below 1 is softer, above sharper. Noise and false patterns, which do not
//             follow the reference, add nothing (a plain ratio of energies would count them as
//             detail). On the zone plate it is taken only in the pass band (below).
//   aliasing  on the zone plate only: the RMS, in 8-bit levels, of the output minus the reference
//             (its mean over the region taken out, so a uniform shift of grey does not count)
//             over the stop band: the output pixels where the chart's frequency exceeds 1.5
//             times the output's Nyquist frequency on either axis (well past the transition band
//             of a Lanczos3 filter, so the reference is flat there), the edges left out. A good
//             reduction leaves a flat grey there; anything else is a false pattern folded down
//             from detail the output cannot hold.
//
// The zone plate: grey 128 + 120 cos(π f r² / R), r the distance from the centre, R the distance
// from the centre to a corner, f = 0.5: the local frequency rises linearly from 0 at the centre
// to 0.5 cycles per pixel (the chart's own Nyquist frequency) in the corners, with no aliasing of
// its own. The pass band is where the frequency on both axes is below half the output's Nyquist
// frequency.
//   bench-measure floor W H THREADS OUTPUT_DIR QUALITY SOURCES_FILE
//       The least work a fit-into-W×H JPEG conversion must do: decode each source at the JPEG
//       shrink Tamsel uses (the largest that leaves its margin above the output size), and encode
//       the finished output (read from OUTPUT_DIR beforehand) at QUALITY, on THREADS threads.
//       Prints "wall-seconds cpu-seconds" of that part alone.
#include <sys/resource.h>

#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using vips::VImage;

namespace {

std::vector<std::string> ReadLines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The file in dir whose stem is the stem of source, or empty.
fs::path Output(const fs::path& dir, const fs::path& source) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().stem() == source.stem()) return entry.path();
    return {};
}

// Luminance (Rec. 601 weights, as SSIM is usually computed) in float, 0–255.
VImage Luma(const VImage& image) {
    VImage rgb = image;
    if (rgb.bands() == 4 || rgb.bands() == 2)
        rgb = rgb.extract_band(0, VImage::option()->set("n", rgb.bands() - 1));
    if (rgb.bands() == 1) return rgb.cast(VIPS_FORMAT_FLOAT);
    return rgb.cast(VIPS_FORMAT_FLOAT).recomb(VImage::new_matrixv(3, 1, 0.299, 0.587, 0.114));
}

VImage Blur(const VImage& image) {
    // The usual 11 × 11 Gaussian window of σ 1.5.
    static const VImage mask = VImage::gaussmat(
        1.5, 0.01,
        VImage::option()->set("separable", true)->set("precision", VIPS_PRECISION_FLOAT));
    return image.convsep(mask, VImage::option()->set("precision", VIPS_PRECISION_FLOAT));
}

// Mean and lowest local SSIM of two luminance images of the same size; the 5 pixels at the edge
// (where the window is incomplete) are left out.
double Ssim(const VImage& x, const VImage& y) {
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    VImage mx = Blur(x), my = Blur(y);
    VImage sxx = Blur(x * x) - mx * mx;
    VImage syy = Blur(y * y) - my * my;
    VImage sxy = Blur(x * y) - mx * my;
    VImage map =
        ((mx * my * 2 + c1) * (sxy * 2 + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2));
    const int m = 5;
    if (map.width() <= 2 * m || map.height() <= 2 * m) return map.avg();
    return map.extract_area(m, m, map.width() - 2 * m, map.height() - 2 * m).avg();
}

// A luminance image in memory, for the measures that walk the pixels.
struct Plane {
    int width = 0, height = 0;
    std::vector<float> v;
    float at(int x, int y) const { return v[size_t(y) * width + x]; }
};

Plane ToPlane(const VImage& luma) {
    VImage f = luma.cast(VIPS_FORMAT_FLOAT).copy_memory();
    Plane p;
    p.width = f.width();
    p.height = f.height();
    size_t bytes = 0;
    void* data = f.write_to_memory(&bytes);
    p.v.assign(static_cast<float*>(data), static_cast<float*>(data) + bytes / sizeof(float));
    g_free(data);
    return p;
}

// The output's gradients projected on the reference's, over the reference's gradient energy,
// on the pixels where keep(x, y) holds (both differences of a pixel must lie inside the
// region); 0 when the region is empty.
template <typename Keep>
double Detail(const Plane& out, const Plane& ref, Keep keep) {
    const int m = 5;
    double eo = 0, er = 0;
    for (int y = m; y + 1 < out.height - m; ++y)
        for (int x = m; x + 1 < out.width - m; ++x) {
            if (!keep(x, y) || !keep(x + 1, y) || !keep(x, y + 1)) continue;
            const double ox = out.at(x + 1, y) - out.at(x, y), oy = out.at(x, y + 1) - out.at(x, y);
            const double rx = ref.at(x + 1, y) - ref.at(x, y), ry = ref.at(x, y + 1) - ref.at(x, y);
            eo += ox * rx + oy * ry;
            er += rx * rx + ry * ry;
        }
    return er > 0 ? eo / er : 0.0;
}

// The reference: the whole image in float, reduced with one Lanczos3 step (no box shrink before
// it) to width × height.
VImage Reference(const VImage& full, int width, int height) {
    return full.resize(double(width) / full.width(),
                       VImage::option()
                           ->set("vscale", double(height) / full.height())
                           ->set("kernel", VIPS_KERNEL_LANCZOS3)
                           ->set("gap", 0.0));
}

int SsimCommand(int argc, char** argv) {
    const std::vector<std::string> sources = ReadLines(argv[2]);
    std::vector<std::pair<std::string, fs::path>> tools;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        const size_t eq = arg.find('=');
        tools.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    struct Score {
        double sum = 0, low = 1, detail = 0;
        int count = 0;
    };
    std::vector<Score> scores(tools.size());
    std::mutex mutex;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t s; (s = next++) < sources.size();) {
            const fs::path source = sources[s];
            VImage full = VImage::new_from_file(source.c_str()).cast(VIPS_FORMAT_FLOAT);
            full = full.copy_memory();
            std::map<std::pair<int, int>, VImage> references;
            for (size_t t = 0; t < tools.size(); ++t) {
                const fs::path out = Output(tools[t].second, source);
                if (out.empty()) continue;
                VImage got = VImage::new_from_file(out.c_str());
                const auto size = std::make_pair(got.width(), got.height());
                auto it = references.find(size);
                if (it == references.end())
                    it =
                        references
                            .emplace(size,
                                     Luma(Reference(full, got.width(), got.height())).copy_memory())
                            .first;
                if (it->second.width() != got.width() || it->second.height() != got.height())
                    continue;
                VImage luma = Luma(got).copy_memory();
                const double ssim = Ssim(it->second, luma);
                const double detail =
                    Detail(ToPlane(luma), ToPlane(it->second), [](int, int) { return true; });
                std::lock_guard lock(mutex);
                scores[t].sum += ssim;
                scores[t].low = std::min(scores[t].low, ssim);
                scores[t].detail += detail;
                ++scores[t].count;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    for (size_t t = 0; t < tools.size(); ++t) {
        const Score& s = scores[t];
        std::printf("%s %.4f %.4f %.4f %d\n", tools[t].first.c_str(),
                    s.count ? s.sum / s.count : 0.0, s.count ? s.low : 0.0,
                    s.count ? s.detail / s.count : 0.0, s.count);
    }
    return 0;
}

// The zone plate's highest frequency, in the corners, in cycles per pixel.
constexpr double kChartTopFrequency = 0.5;

int MakeZonePlate(const std::string& path, int width, int height) {
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double R = std::hypot(cx, cy);
    VImage xy = VImage::xyz(width, height).cast(VIPS_FORMAT_DOUBLE);
    VImage dx = xy.extract_band(0) - cx, dy = xy.extract_band(1) - cy;
    // Phase π f r² / R (in degrees, as libvips's cos takes them): local frequency f r / R.
    VImage phase = (dx * dx + dy * dy) * (180.0 * kChartTopFrequency / R);
    VImage grey =
        (phase.cos() * 120.0 + 128.0).round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
    VImage rgb = VImage::bandjoin({grey, grey, grey})
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    rgb.jpegsave(path.c_str(), VImage::option()->set("Q", 90));
    return 0;
}

int MeasureZonePlate(int argc, char** argv) {
    const std::string chart = argv[3];
    VImage full = VImage::new_from_file(chart.c_str()).cast(VIPS_FORMAT_FLOAT).copy_memory();
    const int W = full.width(), H = full.height();
    const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, R = std::hypot(cx, cy);
    for (int i = 4; i < argc; ++i) {
        std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq), file = arg.substr(eq + 1);
        VImage got = VImage::new_from_file(file.c_str());
        const int w = got.width(), h = got.height();
        VImage ref = Luma(Reference(full, w, h)).copy_memory();
        VImage luma = Luma(got).copy_memory();
        const Plane o = ToPlane(luma), r = ToPlane(ref);
        // The chart's frequency under output pixel (x, y), per axis, in cycles per output pixel.
        const double sx = double(W) / w, sy = double(H) / h;
        auto fx = [&](int x) {
            return std::abs(kChartTopFrequency * (((x + 0.5) * sx - 0.5) - cx) / R) * sx;
        };
        auto fy = [&](int y) {
            return std::abs(kChartTopFrequency * (((y + 0.5) * sy - 0.5) - cy) / R) * sy;
        };
        const double nyquist = 0.5;
        auto stop = [&](int x, int y) { return fx(x) > 1.5 * nyquist || fy(y) > 1.5 * nyquist; };
        auto pass = [&](int x, int y) { return fx(x) < 0.5 * nyquist && fy(y) < 0.5 * nyquist; };
        double sum = 0, sum2 = 0;
        long n = 0;
        const int m = 5;  // the edges, where tools extend the image each their own way
        for (int y = m; y < h - m; ++y)
            for (int x = m; x < w - m; ++x) {
                if (!stop(x, y)) continue;
                const double d = o.at(x, y) - r.at(x, y);
                sum += d;
                sum2 += d * d;
                ++n;
            }
        const double mean = n ? sum / n : 0.0;
        const double aliasing = n ? std::sqrt(std::max(0.0, sum2 / n - mean * mean)) : 0.0;
        std::printf("%s %.4f %.4f %.3f\n", name.c_str(), Ssim(ref, luma), Detail(o, r, pass),
                    aliasing);
    }
    return 0;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int FloorCommand(char** argv) {
    const int boxW = std::atoi(argv[2]), boxH = std::atoi(argv[3]);
    const int threads = std::max(1, std::atoi(argv[4]));
    const fs::path outputs = argv[5];
    const int quality = std::atoi(argv[6]);
    const std::vector<std::string> sources = ReadLines(argv[7]);
    vips_concurrency_set(1);

    // Untimed: the headers, the shrink factors and the finished outputs in memory.
    struct Job {
        std::string source;
        int shrink = 1;
        VImage output;
    };
    std::vector<Job> jobs;
    for (const std::string& source : sources) {
        VImage header = VImage::new_from_file(source.c_str());
        const double f = std::min(double(boxW) / header.width(), double(boxH) / header.height());
        const int tw = int(std::lround(header.width() * f)),
                  th = int(std::lround(header.height() * f));
        // Tamsel's rule: each decode scale only while the decoded image stays this many times
        // the output's size.
        int shrink = 1;
        for (auto [s, margin] : {std::pair{8, 3.5}, std::pair{4, 5.0}, std::pair{2, 3.25}}) {
            if ((header.width() + s - 1) / s >= margin * tw &&
                (header.height() + s - 1) / s >= margin * th) {
                shrink = s;
                break;
            }
        }
        const fs::path out = Output(outputs, source);
        if (out.empty()) {
            std::fprintf(stderr, "bench-measure: no output for %s in %s\n", source.c_str(),
                         outputs.c_str());
            return 1;
        }
        jobs.push_back({source, shrink, VImage::new_from_file(out.c_str()).copy_memory()});
    }

    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t j; (j = next++) < jobs.size();) {
            VImage decoded = VImage::new_from_file(jobs[j].source.c_str(),
                                                   VImage::option()
                                                       ->set("shrink", jobs[j].shrink)
                                                       ->set("access", VIPS_ACCESS_SEQUENTIAL));
            decoded.copy_memory();  // every pixel decoded
            VipsBlob* blob = jobs[j].output.jpegsave_buffer(VImage::option()->set("Q", quality));
            vips_area_unref(reinterpret_cast<VipsArea*>(blob));
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f %.3f\n", wall, CpuSeconds() - cpu0);
    return 0;
}

}  // namespace

int EncodeCommand(char** argv) {
    const vips::VImage image = vips::VImage::new_from_file(argv[2]).copy_memory();
    std::vector<double> times;
    for (int i = 0; i < std::max(1, std::atoi(argv[4])); ++i) {
        const auto start = std::chrono::steady_clock::now();
        void* buffer = nullptr;
        size_t length = 0;
        image.write_to_buffer(argv[3], &buffer, &length);
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        g_free(buffer);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f\n", times[times.size() / 2]);
    return 0;
}

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "ssim" && argc >= 4) return SsimCommand(argc, argv);
        if (mode == "floor" && argc == 8) return FloorCommand(argv);
        if (mode == "encode" && argc == 5) return EncodeCommand(argv);
        const std::string sub = argc > 2 ? argv[2] : "";
        if (mode == "zoneplate" && sub == "make" && argc == 6)
            return MakeZonePlate(argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
        if (mode == "zoneplate" && sub == "measure" && argc >= 5)
            return MeasureZonePlate(argc, argv);
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "bench-measure: %s\n", e.what());
        return 1;
    }
    std::fprintf(
        stderr,
        "usage: bench-measure ssim SOURCES NAME=DIR... | floor W H THREADS DIR Q SOURCES\n"
        "       bench-measure zoneplate make PATH W H | zoneplate measure CHART NAME=FILE...\n"
        "       bench-measure encode IMAGE SUFFIX TIMES\n");
    return 2;
}
