// Benchmark helper: the measurements that need pixels. Built by bench/run with g++ and libvips.
//
//   bench-measure ssim SOURCES_FILE NAME=DIR...
//       For each source (one path a line), a reference: the whole image decoded, in float,
//       reduced with one Lanczos3 step to the size of each tool's output (found in DIR by the
//       source's stem with any extension). Prints one line per tool:
//       "NAME mean-SSIM lowest-SSIM files-compared", SSIM over luminance with a Gaussian window.
//   bench-measure floor W H THREADS OUTPUT_DIR QUALITY SOURCES_FILE
//       The least work a fit-into-W×H JPEG conversion must do: decode each source at the
//       largest JPEG shrink that stays at or above the output size, and encode the finished
//       output (read from OUTPUT_DIR beforehand) at QUALITY, on THREADS threads. Prints
//       "wall-seconds cpu-seconds" of that part alone.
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

int SsimCommand(int argc, char** argv) {
    const std::vector<std::string> sources = ReadLines(argv[2]);
    std::vector<std::pair<std::string, fs::path>> tools;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        const size_t eq = arg.find('=');
        tools.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    struct Score {
        double sum = 0, low = 1;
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
                if (it == references.end()) {
                    VImage ref =
                        full.resize(double(got.width()) / full.width(),
                                    VImage::option()
                                        ->set("vscale", double(got.height()) / full.height())
                                        ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                        ->set("gap", 0.0));
                    it = references.emplace(size, Luma(ref).copy_memory()).first;
                }
                if (it->second.width() != got.width() || it->second.height() != got.height())
                    continue;
                const double ssim = Ssim(it->second, Luma(got));
                std::lock_guard lock(mutex);
                scores[t].sum += ssim;
                scores[t].low = std::min(scores[t].low, ssim);
                ++scores[t].count;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    for (size_t t = 0; t < tools.size(); ++t) {
        const Score& s = scores[t];
        std::printf("%s %.4f %.4f %d\n", tools[t].first.c_str(), s.count ? s.sum / s.count : 0.0,
                    s.count ? s.low : 0.0, s.count);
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
        int shrink = 1;
        for (int s : {8, 4, 2}) {
            if ((header.width() + s - 1) / s >= tw && (header.height() + s - 1) / s >= th) {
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

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "ssim" && argc >= 4) return SsimCommand(argc, argv);
        if (mode == "floor" && argc == 8) return FloorCommand(argv);
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "bench-measure: %s\n", e.what());
        return 1;
    }
    std::fprintf(
        stderr,
        "usage: bench-measure ssim SOURCES NAME=DIR... | floor W H THREADS DIR Q SOURCES\n");
    return 2;
}
