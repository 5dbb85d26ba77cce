// The web addresses kept in the general settings file.
#include "tamsel/options/services.h"

namespace tamsel {
namespace {

// Fills a set of service addresses from a preference dictionary and copies the same three entries
// between dictionaries, with both directions sharing these keys.
constexpr const char* kLookupKey = "LookupURL";
constexpr const char* kStoreKey = "StoreURL";
constexpr const char* kSupportKey = "SupportURL";

// A missing or empty entry leaves the address at the value it already had.
void Take(const PrefDictionary& dict, const char* key, std::string& address) {
    if (std::optional<std::string> text = PrefString(dict, key); text && !text->empty()) {
        address = *text;
    }
}

}  // namespace

ServiceAddresses ServiceAddressesFromPreferences(const std::optional<PrefDictionary>& dict) {
    ServiceAddresses addresses;
    if (!dict) return addresses;
    Take(*dict, kLookupKey, addresses.lookup);
    Take(*dict, kStoreKey, addresses.store);
    Take(*dict, kSupportKey, addresses.support);
    return addresses;
}

ServiceAddresses LoadServiceAddresses() {
    Result<PrefDictionary> dict = ReadPreferenceDictionary(kGeneralPreferenceFile);
    // A failed read becomes nullopt, so the caller gets default-constructed addresses and no
    // error.
    return ServiceAddressesFromPreferences(dict ? std::optional(*dict) : std::nullopt);
}

void KeepServiceAddresses(const PrefDictionary& stored, PrefDictionary& written) {
    for (const char* key : {kLookupKey, kStoreKey, kSupportKey}) {
        // Copies the raw value, even an empty one that Take would skip; a key absent from stored
        // leaves written's entry untouched.
        if (auto it = stored.find(key); it != stored.end()) written[key] = it->second;
    }
}

}  // namespace tamsel
