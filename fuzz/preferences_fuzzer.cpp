// Fuzzes the settings reader: the property-list parser with its size and depth guards, and the
// options made from what it returns.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "tamsel/options/options.h"
#include "tamsel/util/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Result<PrefDictionary> dict = ParsePropertyList(bytes);
    if (!dict) return 0;
    // Whatever was read gives options within their ranges, and writes back out and in again.
    const BatchOptions options = OptionsFromGeneralPreferences(*dict);
    if (options.quality < 0 || options.quality > 1) fuzz::Violated("quality out of range");
    if (options.nameType < 0 || options.nameType > 2) fuzz::Violated("naming mode out of range");
    Result<std::string> text = SerializePropertyList(*dict);
    if (text && !ParsePropertyList(*text)) fuzz::Violated("a written list does not read back");
    (void)UserPresetNames(*dict);
    BatchOptions preset;
    ApplyPresetRecord(*dict, preset);
    return 0;
}
