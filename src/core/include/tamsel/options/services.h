// The web addresses the window uses: the store lookup, the store page and the support page.
#pragma once

#include <optional>
#include <string>

#include "tamsel/util/preferences.h"

namespace tamsel {

/// The addresses, each a key of the general settings file that is set by hand and kept when the
/// window writes the file: "LookupURL", "StoreURL", "SupportURL".
struct ServiceAddresses {
    /// Asked for the application's store identifier, with "country" and "bundleId" (or "id").
    std::string lookup = "https://tamsel.org/lookup";
    /// The application's store page is this address followed by "/app/id<identifier>".
    std::string store = "https://tamsel.org/store";
    std::string support = "https://tamsel.org/support";
};

/// The addresses from a general settings dictionary; a missing, empty or non-text entry keeps
/// its default. Without a dictionary, all defaults.
ServiceAddresses ServiceAddressesFromPreferences(const std::optional<PrefDictionary>& dict);

/// The addresses from the general settings file (defaults when it is missing or unreadable).
ServiceAddresses LoadServiceAddresses();

/// Copies the address entries of a stored dictionary into one about to be written.
void KeepServiceAddresses(const PrefDictionary& stored, PrefDictionary& written);

}  // namespace tamsel
