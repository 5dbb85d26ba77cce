// Fuzzes the file test and the probe: any bytes under any of the names a folder may hold are
// accepted or rejected with a reason, never crash, and an accepted file has a size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "imagelist/internal.h"
#include "tamsel/engine/engine.h"

namespace {

const char* const kNames[] = {"a.jpg",  "a.png", "a.gif", "a.tif", "a.webp", "a.bmp", "a.psd",
                              "a.tga",  "a.ico", "a.sgi", "a.exr", "a.jp2",  "a.ppm", "a.hdr",
                              "a.heic", "a",     "a.pdf", "a.txt", "a.PICT", "a.Webp"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)tamsel::fuzz::ScratchFolder();
    return tamsel::InitializeEngine("fuzz") ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsel;
    if (size == 0 || size > fuzz::kMaxInputBytes) return -1;
    const std::string name = kNames[data[0] % std::size(kNames)];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::filesystem::path file = fuzz::WriteScratch("input-" + name, bytes);
    detail::Examined examined = detail::ExamineFile(file, std::nullopt);
    if (examined.item) {
        if (!(examined.item->Width > 0) || !(examined.item->Height > 0))
            fuzz::Violated("an entry without a size");
    } else if (examined.reason.empty()) {
        fuzz::Violated("a file rejected without a reason");
    }
    std::filesystem::remove(file);
    return 0;
}
