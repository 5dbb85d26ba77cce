// The web addresses in the general settings file: defaults, entries set by hand, and their
// survival when the window writes the file.
#include "tamsel/options/services.h"

#include <gtest/gtest.h>

#include "tamsel/options/options.h"
#include "testsupport.h"

namespace tamsel {
namespace {

TEST(ServiceAddresses, DefaultsAndEntriesSetByHand) {
    const ServiceAddresses defaults;
    const ServiceAddresses none = ServiceAddressesFromPreferences(std::nullopt);
    EXPECT_EQ(none.lookup, defaults.lookup);
    EXPECT_EQ(none.store, defaults.store);
    EXPECT_EQ(none.support, defaults.support);

    const PrefDictionary dict{{"LookupURL", "http://127.0.0.1:8080/lookup"},
                              {"StoreURL", ""},             // empty: the default
                              {"SupportURL", int64_t{3}}};  // not a text: the default
    const ServiceAddresses set = ServiceAddressesFromPreferences(dict);
    EXPECT_EQ(set.lookup, "http://127.0.0.1:8080/lookup");
    EXPECT_EQ(set.store, defaults.store);
    EXPECT_EQ(set.support, defaults.support);
}

TEST(ServiceAddresses, SurviveTheWindowWritingTheSettings) {
    test::TempDir config;
    test::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    PrefDictionary byHand{{"SupportURL", "https://example.org/help"}, {"NameType", int64_t{1}}};
    ASSERT_TRUE(WritePreferenceDictionary(byHand, kGeneralPreferenceFile).ok());

    BatchOptions options;
    options.nameType = 2;
    ASSERT_TRUE(SaveGeneralOptions(options).ok());
    EXPECT_EQ(LoadServiceAddresses().support, "https://example.org/help");
    EXPECT_EQ(LoadGeneralOptions().nameType, 2);
}

}  // namespace
}  // namespace tamsel
