// Hostile settings files load quickly into defaults (a bad file is kept aside, a bad value gives
// that key's default), and saves killed at random moments leave the old or the new file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>
#include <regex>

#include "safety_support.h"
#include "tamsel/options/options.h"

namespace tamsel::test {
namespace {

// The doctype goes between the XML declaration and the root element, the one place XML allows it.
// Nothing is escaped, so a body can hold raw entity references or broken markup.
std::string Plist(const std::string& body, const std::string& doctype = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype + "<plist version=\"1.0\">" +
           body + "</plist>\n";
}

// The value is a whole XML element rather than text, which lets a case give a key an element of
// the wrong type.
std::string Key(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key>" + value;
}

// The loaders take no path, so XDG_CONFIG_HOME is what leads them to this test's own folder. The
// order of the members matters: each initializer uses the ones above it, and the variable's guard
// is destroyed before the directory it names.
class HostileSettings : public ::testing::Test {
  protected:
    TempDir config;
    ScopedEnv home{"XDG_CONFIG_HOME", config.path().string()};
    fs::path folder = config / "tamsel";
    fs::path file = folder / "org.tamsel.Tamsel-Pref.plist";
};

TEST_F(HostileSettings, LoadQuicklyIntoDefaults) {
    WriteFile(config / "secret.txt", "SECRET-MARKER");
    std::string garbage(4096, '\0');
    // A fixed seed gives the same 4096 bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : garbage) c = static_cast<char>(random());
    // Well formed as it stands; the truncated case takes its first half, which leaves the root
    // element open.
    const std::string valid = Plist("<dict>" + Key("ImageType", "<integer>7</integer>") +
                                    Key("Prefix", "<string>trip-</string>") +
                                    Key("NameType", "<integer>2</integer>") + "</dict>");
    // Every array is closed again, so the depth alone is the trouble: 30000 times 7 and 8 bytes,
    // about 450 kB of text.
    std::string deep;
    for (int i = 0; i < 30000; ++i) deep += "<array>";
    for (int i = 0; i < 30000; ++i) deep += "</array>";
    // Each entity from b to k refers ten times to the one before it. With a as "ha", b is 20
    // bytes, c is 200, and k, ten levels up, would be 10^10 copies or about 20 GB if it were
    // expanded.
    std::string laughs = "<!DOCTYPE plist [<!ENTITY a \"ha\">";
    for (char c = 'b'; c <= 'k'; ++c) {
        const std::string previous(1, static_cast<char>(c - 1));
        laughs += "<!ENTITY " + std::string(1, c) + " \"";
        for (int i = 0; i < 10; ++i) laughs += "&" + previous + ";";
        laughs += "\">";
    }
    laughs += "]>\n";

    // Some of the numbers sit just past an integer width: 4294967298 is 2^32 + 2 and would read as
    // 2 if cut to 32 bits, and 18446744073709551615 is 2^64 - 1, which would turn into -1 as a
    // signed 64-bit value.
    struct Case {
        const char* name;
        std::string text;
        bool keptAside;  // the whole file is bad; otherwise only its values are. Entities are
                         // refused by the parser altogether: our files never hold any.
    } cases[] = {
        {"empty", "", true},
        {"truncated", valid.substr(0, valid.size() / 2), true},
        {"binary garbage", garbage, true},
        {"wrong types",
         Plist("<dict>" + Key("ImageType", "<string>banana</string>") +
               Key("ImageQuality", "<array/>") + Key("NameType", "<dict/>") +
               Key("Prefix", "<integer>5</integer>") +
               Key("OptimizationType", "<data>AAAA</data>") + Key("StartFrom", "<true/>") +
               Key("AddRecusrsively", "<string>maybe</string>") + "</dict>"),
         false},
        {"huge numbers",
         Plist("<dict>" + Key("ImageType", "<integer>99999999999999999999999999</integer>") +
               Key("NameType", "<integer>4294967298</integer>") +
               Key("OptimizationType", "<integer>18446744073709551615</integer>") +
               Key("Lead0", "<integer>-9223372036854775808</integer>") +
               Key("StartFrom", "<string>99999999999999999999</string>") +
               Key("PresetIndex", "<integer>9223372036854775807</integer>") + "</dict>"),
         false},
        {"1e308",
         Plist("<dict>" + Key("ImageType", "<real>1e308</real>") +
               Key("ImageQuality", "<real>1e308</real>") + Key("NameType", "<real>-1e308</real>") +
               Key("Lead0", "<real>1e308</real>") + Key("PresetIndex", "<real>1e308</real>") +
               Key("OptimizationType", "<real>nan</real>") + "</dict>"),
         false},
        {"entity expansion",
         Plist("<dict>" + Key("Prefix", "<string>&k;</string>") + "</dict>", laughs), true},
        {"external entity",
         Plist("<dict>" + Key("Prefix", "<string>&x;</string>") + "</dict>",
               "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + (config / "secret.txt").string() +
                   "\">]>\n"),
         true},
        {"30k-deep nesting", Plist("<dict>" + Key("Prefix", deep) + "</dict>"), true},
        {"4 MiB string",
         Plist("<dict>" + Key("Prefix", "<string>" + std::string(4 << 20, 'x') + "</string>") +
               "</dict>"),
         true},
    };
    const BatchOptions defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file kept aside by the previous case would otherwise still be here and upset the count
        // of names below.
        fs::remove_all(folder);
        WriteFile(file, c.text);
        const auto start = std::chrono::steady_clock::now();
        const BatchOptions loaded = LoadGeneralOptions();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 10.0);  // milliseconds in practice

        // Comparing with a default-constructed object keeps the test valid when a default changes.
        EXPECT_EQ(loaded.outputType, defaults.outputType);
        EXPECT_EQ(loaded.quality, defaults.quality);
        EXPECT_EQ(loaded.optimization, defaults.optimization);
        EXPECT_EQ(loaded.nameType, defaults.nameType);
        EXPECT_EQ(loaded.lead0, defaults.lead0);
        EXPECT_EQ(loaded.startFrom, defaults.startFrom);
        EXPECT_EQ(loaded.presetIndex, defaults.presetIndex);
        EXPECT_EQ(loaded.addRecursively, defaults.addRecursively);
        // Whatever became of an entity, it is neither the file behind it nor a blown-up text.
        EXPECT_EQ(loaded.prefix.find("SECRET-MARKER"), std::string::npos);
        // This also covers the 4 MiB string, whose 4194304 characters must not come through as the
        // prefix.
        EXPECT_LT(loaded.prefix.size(), 1000u);

        const std::vector<std::string> names = FolderNames(folder);
        if (c.keptAside) {
            // Exactly one name means that the bad file was moved, not copied, and that no fresh
            // settings file took its place. It must be fatal, as names[0] is read next.
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(
                std::regex_match(names[0], std::regex(R"(.*\.plist\.corrupt-\d{8}T\d{6}Z)")))
                << names[0];
            // Setting aside keeps the content byte for byte, the NUL bytes of the garbage
            // included.
            EXPECT_EQ(ReadFile(folder / names[0]), c.text);
        } else {
            // With only bad values the file stays under its own name, and nothing is set aside.
            EXPECT_EQ(names, std::vector<std::string>{file.filename()});
        }
    }
}

// Which of the two values wins is left open; the load only has to settle on one that the file
// holds.
TEST_F(HostileSettings, DuplicateKeysGiveOneOfTheirValues) {
    WriteFile(file, Plist("<dict>" + Key("ImageType", "<integer>7</integer>") +
                          Key("ImageType", "<integer>3</integer>") + "</dict>"));
    const BatchOptions loaded = LoadGeneralOptions();
    EXPECT_TRUE(loaded.outputType == 7 || loaded.outputType == 3) << loaded.outputType;
}

TEST_F(HostileSettings, ADamagedPresetFileIsKeptAsideToo) {
    // The text ends inside an open key element, so it cannot be parsed as a whole.
    WriteFile(folder / "org.tamsel.Tamsel-ResizePref.plist", "<plist><dict><key>x");
    BatchOptions options;
    // The damage shows as a preset that could not be applied, and the same call moves the file
    // aside.
    EXPECT_FALSE(ApplyPreset("Holiday", options));
    const std::vector<std::string> names = FolderNames(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("org.tamsel.Tamsel-ResizePref.plist.corrupt-")) << names[0];
}

// The saver writes version A and version B of the file in turn until it is killed. 20 moments,
// spread over the first saves, keep the suite fast.
TEST_F(HostileSettings, SavesKilledAtRandomMomentsLeaveTheOldOrTheNewFile) {
    // Saved before any saver starts, so that a kill before its first save still finds a complete
    // version A to read.
    ASSERT_TRUE(WritePreferenceDictionary({{"Round", "A"}, {"Prefix", std::string(200000, 'A')}},
                                          kGeneralPreferenceFile));
    // The saver runs in place of the batch tool, with the same configuration folder as this
    // process, so both work on one file.
    BatchSetup setup;
    setup.program = TAMSEL_SETTINGS_SAVER;
    setup.env["XDG_CONFIG_HOME"] = config.path().string();
    // The seed fixes the delays, not the step a kill lands on, which still depends on scheduling.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> moment(0, 40000);  // microseconds
    for (int round = 0; round < 20; ++round) {
        const int delay = moment(random);
        SCOPED_TRACE(::testing::Message() << "killed after " << delay << " µs");
        // The file is not reset between rounds: each saver starts from whatever the last kill
        // left.
        BatchProcess saver({}, config.path(), setup);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        saver.Kill();
        // SIGKILL as the cause of death shows that the saver was still running and had not failed
        // by itself. Waiting here also ensures that it has stopped writing before the file is
        // read.
        EXPECT_EQ(saver.Wait().signal, SIGKILL);
        Result<PrefDictionary> read = ReadPreferenceDictionary(kGeneralPreferenceFile);
        ASSERT_TRUE(read) << read.message();
        const std::optional<std::string> version = PrefString(*read, "Round");
        ASSERT_TRUE(version == "A" || version == "B");
        // Length and letter must both match Round: A goes with 200000 times 'A', B with 300000
        // times 'B'. A file mixed from two saves, say Round B with 200000 characters, fails here.
        EXPECT_EQ(PrefString(*read, "Prefix"),
                  std::string(*version == "A" ? 200000 : 300000, (*version)[0]));
        // Nothing kept aside as damaged. A kill between naming the finished temporary file and
        // renaming it over the target can leave that hidden name behind for a moment; the target
        // itself is always whole (checked above).
        std::vector<std::string> names;
        // A name with ".corrupt-" passes this filter, so a file set aside as damaged would make
        // the comparison below fail.
        for (const std::string& name : FolderNames(folder))
            if (!name.starts_with("stdout-") && !name.starts_with("stderr-") &&
                !(name.starts_with(".") && name.find(".tamsel-") != std::string::npos))
                names.push_back(name);
        EXPECT_EQ(names, std::vector<std::string>{file.filename()});
    }
    // Once such a leftover is older than any save takes, the next save clears it.
    for (const std::string& name : FolderNames(folder)) {
        if (!name.starts_with(".")) continue;
        // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
        // modification time an hour back, which makes the leftover look old without waiting.
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, (folder / name).c_str(), times, 0);
    }
    ASSERT_TRUE(WritePreferenceDictionary({{"Round", "C"}}, kGeneralPreferenceFile));
    // This holds as well when no kill happened to leave a temporary file behind.
    for (const std::string& name : FolderNames(folder))
        EXPECT_FALSE(name.starts_with(".") && name.find(".tamsel-") != std::string::npos) << name;
}

}  // namespace
}  // namespace tamsel::test
