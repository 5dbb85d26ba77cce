// The cost of naming many outputs of one name into one folder (a flat run of files all called
// p.png): the collision-free naming that looks at the disk for every candidate name, against the
// run's names kept in memory with one look at the folder. Each output is created before the next
// is named, as in a run. Prints one line for bench/run's report.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tamsel/batch/naming.h"
#include "tamsel/util/util.h"

namespace {

namespace fs = std::filesystem;

void Create(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 5000;
    char pattern[] = "/tmp/tamsel-bench-naming-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    const fs::path before = root / "before", after = root / "after";
    fs::create_directories(before);
    fs::create_directories(after);

    // Before: one look (lstat) at every candidate, p.png, p 1.png, … until a free one.
    auto start = std::chrono::steady_clock::now();
    unsigned long long looks = 0;
    for (long i = 0; i < files; ++i) {
        const fs::path name = tamsel::UniqueFileURLInFolder(before, "p", "png", false);
        const std::string stem = name.stem().string();
        looks += stem == "p" ? 1 : std::stoull(stem.substr(2)) + 1;
        Create(name);
    }
    const double old = Seconds(start);

    // Now: the folder listed once, the names the run holds and wrote kept in memory.
    start = std::chrono::steady_clock::now();
    tamsel::OutputNames names;
    const tamsel::NumberedName plain{after, "p", "png", 0};
    for (long i = 0; i < files; ++i) {
        const tamsel::NumberedName name = names.FirstFree(plain).name;
        names.Hold(name, static_cast<size_t>(i));
        Create(name.Path());
        names.Settle(static_cast<size_t>(i), name.Path());
    }
    const double now = Seconds(start);

    std::printf(
        "N1 naming %ld same-named files (--flat): looking at every candidate %.2f s "
        "(%llu lstat calls); names in memory %.3f s (%zu folder listing); "
        "time ratio %.4f\n",
        files, old, looks, now, names.FolderLooks(), old > 0 ? now / old : 0.0);
    std::error_code error;
    fs::remove_all(root, error);
    return 0;
}
