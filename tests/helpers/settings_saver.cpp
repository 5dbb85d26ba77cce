// Saves the general settings file over and over, alternating two versions, until it is killed:
// the tests of interrupted saves kill it at random moments.
#include <string>

#include "tamsel/util/preferences.h"

namespace {

tamsel::PrefDictionary Version(bool second) {
    // Large enough for a save to take a while: the kill must be able to land inside one.
    const char mark = second ? 'B' : 'A';
    return {{"Round", std::string(1, mark)},
            {"Prefix", std::string(second ? 300000 : 200000, mark)},
            {"NameType", second ? 2 : 1}};
}

}  // namespace

int main() {
    for (unsigned round = 0;; ++round) {
        if (!tamsel::WritePreferenceDictionary(Version(round % 2 == 1),
                                               tamsel::kGeneralPreferenceFile))
            return 1;
    }
}
