// Tests of property-list reading and writing and of the preference folder and files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>

#include "tamsel/util/preferences.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::ScopedEnv;

// Wraps a body in the XML declaration and the plist root, so a case spells out only what lies
// inside. The body goes in unescaped and unchecked, which lets the malformed cases reach the
// parser exactly as written.
std::string Plist(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
           std::string(body) + "</plist>\n";
}

TEST(PropertyList, RoundTripsEveryKind) {
    // This dictionary is nested under "preset" below, so the round trip also covers a dictionary
    // inside a dictionary, and a key whose value is the integer 0.
    PrefDictionary inner{{"name", "800 x 600 (Pixels)"}, {"PresetIndex", 0}};
    PrefDictionary dict{
        {"bool", true},
        {"negative", int64_t{-42}},
        {"large", int64_t{1} << 40},
        {"quality", 0.800000011920929},
        {"text", "caf\xc3\xa9 & <friends> \"quoted\""},
        {"empty", ""},
        {"data", PrefData{0, 1, 2, 255}},
        {"list", PrefArray{PrefValue(1), PrefValue("two"), PrefValue(PrefArray{})}},
        {"preset", inner},
        {"emptyDict", PrefDictionary{}},
    };
    Result<std::string> xml = SerializePropertyList(dict);
    ASSERT_TRUE(xml) << xml.message();
    Result<PrefDictionary> back = ParsePropertyList(*xml);
    ASSERT_TRUE(back) << back.message();
    // Equal sizes together with the lookup of each written key below prove that both dictionaries
    // have the same keys, with none lost and none added.
    ASSERT_EQ(back->size(), dict.size());
    for (const auto& [key, value] : dict) {
        // This has to be an ASSERT: at() on the next line would throw for a missing key.
        ASSERT_TRUE(back->count(key)) << key;
        // The index tells which kind the value holds. It catches a change of kind that a loose
        // comparison would miss, such as true coming back as the integer 1.
        EXPECT_EQ(back->at(key).value.index(), value.value.index()) << key;
    }
    // Compared exactly, without a tolerance: a writer that kept only six digits would give 0.8 and
    // fail here.
    EXPECT_EQ(std::get<double>(back->at("quality").value), 0.800000011920929);
    EXPECT_EQ(std::get<int64_t>(back->at("negative").value), -42);
    // 2^40 is 1099511627776, so a step through a 32-bit integer in either direction would lose it.
    EXPECT_EQ(std::get<int64_t>(back->at("large").value), int64_t{1} << 40);
    // The ampersand and the angle brackets must be escaped in the XML and restored by the parser,
    // while the two-byte character must come back as the same bytes.
    EXPECT_EQ(std::get<std::string>(back->at("text").value), "caf\xc3\xa9 & <friends> \"quoted\"");
    EXPECT_EQ(std::get<PrefData>(back->at("data").value), (PrefData{0, 1, 2, 255}));
    EXPECT_EQ(std::get<PrefArray>(back->at("list").value).size(), 3u);
    EXPECT_EQ(PrefString(std::get<PrefDictionary>(back->at("preset").value), "name"),
              "800 x 600 (Pixels)");
}

TEST(PropertyList, TextWithANulIsRefusedNotCut) {
    // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the string
    // would end after "a" and the case would test nothing. XML 1.0 cannot express a NUL, so the
    // whole write fails rather than saving a shortened value.
    EXPECT_FALSE(SerializePropertyList({{"Prefix", std::string("a\0b", 3)}}));
}

TEST(PropertyList, BadInputFailsWithoutCrashing) {
    std::string deep;
    // With 100000 levels, a parser that recursed once per level without a limit could run out of
    // stack, which would end the test program instead of failing one check.
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    for (int i = 0; i < 100000; ++i) deep += "</array>";
    std::string nested65, nested64;
    // Under the outer dictionary these 65 arrays make 66 nested containers, which must be refused.
    // The accepted case further down has the dictionary, one array and 62 more, 64 in all.
    // Together they pin the depth limit from both sides.
    for (int i = 0; i < 65; ++i) nested65 += "<array>";
    for (int i = 0; i < 65; ++i) nested65 += "</array>";
    // Closing tags hidden in a comment must not hide the real depth.
    std::string hidden = "<dict><key>a</key>";
    // A count that took the commented closing tags for real ones would go back to its starting
    // depth on each round, while the arrays really reach 200 levels.
    for (int i = 0; i < 200; ++i) hidden += "<array><!-- </array> -->";
    // The last case is a document that parses on its own, as the final check of this test shows,
    // so it must fail because of the 5 MiB of blanks in front of it.
    const std::string cases[] = {
        "",
        "not xml at all",
        Plist("<array><integer>1</integer></array>"),     // root is not a dictionary
        Plist("<dict><key>a</key><integer>1</integer>"),  // cut short
        Plist("<dict><!-- never closed"),
        Plist("<dict>" + deep + "</dict>"),
        Plist("<dict><key>a</key>" + nested65 + "</dict>"),
        Plist(hidden),
        std::string(5 * 1024 * 1024, ' ') + Plist("<dict/>"),
    };
    for (const std::string& text : cases) {
        // Only the first 80 characters are printed, because the deepest case alone is about 1.5
        // million characters long.
        EXPECT_FALSE(ParsePropertyList(text)) << text.substr(0, 80);
    }
    for (int i = 0; i < 62; ++i) nested64 += "<array>";
    for (int i = 0; i < 62; ++i) nested64 += "</array>";
    EXPECT_TRUE(
        ParsePropertyList(Plist("<dict><key>a</key><array>" + nested64 + "</array></dict>")));
    // An empty dictionary is valid input. This also shows that the wrapper itself is not what
    // makes the cases above fail.
    EXPECT_TRUE(ParsePropertyList(Plist("<dict/>")));
}

TEST(PropertyList, ReadsNumbersOfEveryKind) {
    Result<PrefDictionary> dict = ParsePropertyList(Plist(
        "<dict><key>i</key><integer>3</integer><key>r</key><real>0.5</real>"
        "<key>t</key><true/><key>f</key><false/><key>s</key><string> 12.5 </string>"
        "<key>word</key><string>twelve</string><key>yes</key><string>YES</string>"
        "<key>d</key><data>AAE=</data><key>date</key><date>2012-05-01T00:00:00Z</date></dict>"));
    ASSERT_TRUE(dict) << dict.message();
    // The getter returns an optional, so comparing it with a plain number also fails when there is
    // no value.
    EXPECT_EQ(PrefNumber(*dict, "i"), 3.0);
    EXPECT_EQ(PrefNumber(*dict, "r"), 0.5);
    EXPECT_EQ(PrefNumber(*dict, "t"), 1.0);
    EXPECT_EQ(PrefNumber(*dict, "f"), 0.0);
    // The blanks around 12.5 are skipped only for the number; read as text further down, the same
    // value still has them.
    EXPECT_EQ(PrefNumber(*dict, "s"), 12.5);
    // Text that is no number gives no value, not 0, so a caller can tell it from a stored false,
    // which reads as 0.0.
    EXPECT_EQ(PrefNumber(*dict, "word"), std::nullopt);
    EXPECT_EQ(PrefNumber(*dict, "d"), std::nullopt);
    EXPECT_EQ(PrefNumber(*dict, "missing"), std::nullopt);
    EXPECT_EQ(PrefBool(*dict, "i"), true);
    EXPECT_EQ(PrefBool(*dict, "f"), false);
    // 0.5 counts as true: the test is for nonzero, and cutting the value to an integer first would
    // turn it into false.
    EXPECT_EQ(PrefBool(*dict, "r"), true);
    EXPECT_EQ(PrefBool(*dict, "yes"), true);
    EXPECT_EQ(PrefString(*dict, "s"), " 12.5 ");
    // Conversion goes one way: text can be read as a number, but a number is not turned into text.
    EXPECT_EQ(PrefString(*dict, "i"), std::nullopt);
    EXPECT_FALSE(dict->count("date"));  // a kind the settings never hold is left out
}

TEST(PreferencesFolder, FollowsTheBaseDirectoryRules) {
    // A fixed home makes the fallback paths below independent of the account that runs the test.
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(PreferencesFolder(), fs::path("/cfg/tamsel"));
    }
    // An empty or relative value counts as not set. A relative one would otherwise make the folder
    // depend on the current directory.
    for (const char* ignored : {"", "relative/config"}) {
        ScopedEnv config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(PreferencesFolder(), fs::path("/home/someone/.config/tamsel")) << ignored;
    }
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(PreferencesFolder(), fs::path("/home/someone/.config/tamsel"));
    EXPECT_EQ(PreferenceFileName(kGeneralPreferenceFile), "org.tamsel.Tamsel-Pref.plist");
    EXPECT_EQ(PreferenceFileName(kPresetPreferenceFile), "org.tamsel.Tamsel-ResizePref.plist");
}

TEST(PreferenceFiles, MissingFileFailsAndIsNotCreatedWritingCreatesIt) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    const fs::path file = dir / "config" / "tamsel" / "org.tamsel.Tamsel-Pref.plist";

    EXPECT_FALSE(ReadPreferenceDictionary(kGeneralPreferenceFile));
    // This has to be checked before the write below, which creates the file.
    EXPECT_FALSE(fs::exists(file));

    // The "config" folder does not exist yet either, so the write has to make two levels of
    // folders before the file.
    ASSERT_TRUE(WritePreferenceDictionary({{"ImageType", 2}, {"ImageQuality", 0.5}},
                                          kGeneralPreferenceFile));
    struct stat st {};
    ASSERT_EQ(stat((dir / "config" / "tamsel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Result<PrefDictionary> read = ReadPreferenceDictionary(kGeneralPreferenceFile);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(PrefNumber(*read, "ImageType"), 2.0);

    // Rewritten whole: keys not written this time are gone; nothing is left beside the file.
    ASSERT_TRUE(WritePreferenceDictionary({{"NameType", 1}}, kGeneralPreferenceFile));
    read = ReadPreferenceDictionary(kGeneralPreferenceFile);
    ASSERT_TRUE(read);
    // A write that merged into the old file would leave three keys here: ImageType, ImageQuality
    // and NameType.
    EXPECT_EQ(read->size(), 1u);
    // Any leftover temporary file, hidden or not, would raise the count to 2; subfolders are not
    // counted.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        entries += !entry.is_directory();
    EXPECT_EQ(entries, 1u);
}

TEST(PreferenceFiles, DamagedFileIsKeptAsideAndTheNextSaveMakesANewOne) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    const fs::path file = dir / "tamsel" / "org.tamsel.Tamsel-Pref.plist";
    // The first read moves the damaged file away, so each round has to write it again under the
    // original name.
    for (int round = 0; round < 2; ++round) {
        test::WriteFile(file, "<plist><dict><key>a");
        Result<PrefDictionary> read = ReadPreferenceDictionary(kGeneralPreferenceFile);
        ASSERT_FALSE(read);
        EXPECT_NE(read.message().find("kept as org.tamsel.Tamsel-Pref.plist.corrupt-"),
                  std::string::npos)
            << read.message();
    }
    // Two in the same second do not overwrite each other.
    const std::vector<std::string> names = test::FolderNames(file.parent_path());
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        // The "-1" is optional because the two rounds may fall into different seconds; then the
        // time stamps already differ and neither name needs a number.
        EXPECT_TRUE(std::regex_match(
            name, std::regex(R"(org\.tamsel\.Tamsel-Pref\.plist\.corrupt-\d{8}T\d{6}Z(-1)?)")))
            << name;
        EXPECT_EQ(test::ReadFile(file.parent_path() / name), "<plist><dict><key>a");
    }
    EXPECT_FALSE(ReadPreferenceDictionary(kGeneralPreferenceFile));  // now simply missing
    ASSERT_TRUE(WritePreferenceDictionary({{"NameType", 1}}, kGeneralPreferenceFile));
    EXPECT_TRUE(ReadPreferenceDictionary(kGeneralPreferenceFile));
    // Two kept copies and the new file. A third copy would mean that the read of the missing file,
    // or of the good one, had set something aside.
    EXPECT_EQ(test::FolderNames(file.parent_path()).size(), 3u);
}

TEST(PreferenceFiles, FilesThatCannotBeReadAreLeftAlone) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    fs::create_directories(dir / "tamsel");
    const fs::path file = dir / "tamsel" / "org.tamsel.Tamsel-Pref.plist";
    // A plain blocking open of a FIFO waits for a writer, and none comes here, so such a reader
    // would hang the test.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(ReadPreferenceDictionary(kGeneralPreferenceFile));
    // Not being readable is different from being damaged: the entry keeps its name and no
    // ".corrupt-" copy appears.
    EXPECT_EQ(test::FolderNames(dir / "tamsel"), std::vector<std::string>{file.filename()});
}

// A link is read through, but nothing is ever renamed or replaced through it: the file it names
// may belong to someone else and lie anywhere.
TEST(PreferenceFiles, ADamagedLinkedFileIsLeftAsItIs) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    test::WriteFile(dir / "dotfiles" / "prefs.plist", "garbage");
    fs::create_directories(dir / "config" / "tamsel");
    const fs::path link = dir / "config" / "tamsel" / "org.tamsel.Tamsel-Pref.plist";
    fs::create_symlink(dir / "dotfiles" / "prefs.plist", link);
    EXPECT_FALSE(ReadPreferenceDictionary(kGeneralPreferenceFile));
    // A regular file with such contents would be renamed; here neither the linked file nor the
    // link may move.
    EXPECT_EQ(test::FolderNames(dir / "dotfiles"), std::vector<std::string>{"prefs.plist"});
    EXPECT_TRUE(fs::is_symlink(link));
    ASSERT_TRUE(WritePreferenceDictionary({{"NameType", 2}}, kGeneralPreferenceFile));
    EXPECT_EQ(test::ReadFile(dir / "dotfiles" / "prefs.plist"), "garbage");
    // The save puts a regular file in place of the link itself, which is why the garbage behind
    // the link is still there.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(ParsePropertyList(test::ReadFile(link)));
}

TEST(PreferenceFiles, ALinkedFileIsReadThroughButSavedAsOurOwn) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    // Kept in a variable so that the linked file can be compared byte for byte after the save.
    const std::string linked = Plist("<dict><key>NameType</key><integer>1</integer></dict>");
    test::WriteFile(dir / "dotfiles" / "prefs.plist", linked);
    fs::create_directories(dir / "config" / "tamsel");
    const fs::path link = dir / "config" / "tamsel" / "org.tamsel.Tamsel-Pref.plist";
    fs::create_symlink(dir / "dotfiles" / "prefs.plist", link);
    Result<PrefDictionary> read = ReadPreferenceDictionary(kGeneralPreferenceFile);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(PrefNumber(*read, "NameType"), 1.0);
    ASSERT_TRUE(WritePreferenceDictionary({{"NameType", 2}}, kGeneralPreferenceFile));
    EXPECT_EQ(test::ReadFile(dir / "dotfiles" / "prefs.plist"), linked);
    EXPECT_FALSE(fs::is_symlink(link));
    // The same path now gives 2 while the file once linked still says 1, so the two are separate
    // from here on.
    Result<PrefDictionary> saved = ReadPreferenceDictionary(kGeneralPreferenceFile);
    ASSERT_TRUE(saved);
    EXPECT_EQ(PrefNumber(*saved, "NameType"), 2.0);
}

}  // namespace
}  // namespace tamsel
