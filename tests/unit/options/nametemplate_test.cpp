// Name and folder templates: what reads as one, what each field gives, and text from a file that
// never becomes a path or a hidden file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamsel/options/nametemplate.h"
#include "tamsel/util/photofacts.h"

namespace tamsel::test {
namespace {

// The photo's date and the file's date differ, so a result shows which one was used. The lens
// holds a slash and the model already starts with the make, which gives the cleaning rules
// something to do.
TemplateFacts Facts() {
    TemplateFacts f;
    f.name = "IMG_0042";
    f.counter = "007";
    f.photo.taken = "2017:09:19 10:11:12";
    f.photo.make = "Canon";
    f.photo.model = "Canon EOS 5D Mark IV";
    f.photo.lens = "EF24-70mm f/2.8L II USM";
    f.photo.iso = 400;
    f.fileTime = "2020:01:02 03:04:05";
    f.width = 800;
    f.height = 600;
    f.folder = "Trip";
    f.ext = "cr2";
    return f;
}

// Parses the text as a file name template, not a folder template, and fills it. A parse error is
// recorded without stopping the test and gives an empty string, so the remaining rows of a table
// still run.
std::string Name(std::string_view text, const TemplateFacts& facts = Facts()) {
    Result<NameTemplate> t = ParseNameTemplate(text, false);
    EXPECT_TRUE(t) << text << ": " << t.message();
    return t ? FillNameTemplate(*t, facts) : std::string();
}

TEST(NameTemplate, FieldsFormatsAndFallbacks) {
    // Everything the photo would supply is taken away and the sizes are zero, which counts as
    // missing. The name, counter and file time stay, because the fallback rows rely on them.
    TemplateFacts bare = Facts();
    bare.photo = PhotoFacts{};
    bare.width = bare.height = 0;
    // A percent sign outside braces is plain text, while inside a date format it starts a code and
    // has to be doubled: on the 19th "{date:%d%%}" gives "19%".
    const struct {
        const char* text;
        std::string expected;
        TemplateFacts facts;
    } cases[] = {
        {"{name}-{counter}", "IMG_0042-007", Facts()},
        {"{date}", "2017-09-19", Facts()},
        {"{time}", "10-11-12", Facts()},
        {"{date:%Y%m%d}_{time:%H%M%S} 100% {date:%d%%}", "20170919_101112 100% 19%", Facts()},
        {"{camera}", "Canon EOS 5D Mark IV", Facts()},
        {"{lens}", "EF24-70mm f-2.8L II USM", Facts()},  // never a folder
        {"{iso} {width}x{height} {folder}.{ext}", "400 800x600 Trip.cr2", Facts()},
        // Without the photo's own date, the file's; missing fields take the fallback or nothing.
        {"{date:%Y-%m-%d %H.%M.%S}", "2020-01-02 03.04.05", bare},
        {"{camera|unknown} {lens|}{iso|no ISO} {width|?}", "unknown no ISO ?", bare},
        {"{camera}{lens}{iso}", "IMG_0042", bare},  // an empty name is the source's own
    };
    for (const auto& c : cases) EXPECT_EQ(Name(c.text, c.facts), c.expected) << c.text;
}

TEST(NameTemplate, TextFromTheFileIsNeverAPath) {
    TemplateFacts f = Facts();
    // Leading dots, slashes and dashes are dropped and a slash further in becomes a dash, so
    // "../../etc/passwd" ends as "etc-passwd". Text is cut at 100 bytes: 99 letters and a two-byte
    // character make 101, so the whole character goes.
    const struct {
        std::string model;
        std::string expected;
    } cases[] = {
        {"../../etc/passwd", "etc-passwd"},
        {"/absolute", "absolute"},
        {".hidden", "hidden"},
        {"--option", "option"},
        {std::string("bell\x07 tab\t new\nline"), "bell tab newline"},
        {"  spaced  ", "spaced"},
        {std::string(10240, 'x'), std::string(100, 'x')},
        // Cut at a character, never inside one.
        {std::string(99, 'x') + "\xc3\xbc", std::string(99, 'x')},
    };
    for (const auto& c : cases) {
        // With a make present the camera field would put it before the model, and the leading
        // characters under test would no longer lead.
        f.photo.make.clear();
        f.photo.model = c.model;
        EXPECT_EQ(Name("{camera}", f), c.expected) << c.model;
    }
    // Folders: one component a field, '/' only where the template puts one.
    f.photo.model = "../../x";
    // The slash inside the date format makes two levels here, because the template's own text put
    // it there. The closing ".." is dropped, and the model "../../x" shrinks to "x".
    Result<NameTemplate> folders = ParseNameTemplate("{date:%Y/%m}/{camera}/..", true);
    ASSERT_TRUE(folders) << folders.message();
    EXPECT_EQ(FillFolderTemplate(*folders, f), "2017/09/x");
    // The lens is missing and its fallback is empty, so the component vanishes together with its
    // slash instead of leaving "/", which would be an absolute path.
    EXPECT_EQ(FillFolderTemplate(*ParseNameTemplate("{lens|}/", true), TemplateFacts{}), "");
}

TEST(NameTemplate, WhatDoesNotReadIsNamed) {
    const struct {
        const char* text;
        bool forFolders;
        // A piece of text that the error message has to contain, so that the user learns which
        // part of the template was refused.
        const char* named;
    } cases[] = {
        {"{bogus}", false, "{bogus}"},
        {"{date", false, "{"},
        {"date}", false, "}"},
        {"{date:%Q}", false, "%Q"},
        {"{camera:%Y}", false, "takes no format"},
        {"{date:}", false, "format"},
        {"a/b", false, "/"},
        {"{camera|a/b}", false, "/"},
        {"{{name}}", false, "{"},
    };
    for (const auto& c : cases) {
        Result<NameTemplate> t = ParseNameTemplate(c.text, c.forFolders);
        EXPECT_FALSE(t) << c.text;
        if (!t) {
            EXPECT_NE(t.message().find(c.named), std::string::npos) << t.message();
        }
    }
    // The same slash that is refused in "a/b" above is accepted once the template is read for
    // folders.
    EXPECT_TRUE(ParseNameTemplate("{date:%Y}/{date:%m}", true));
}

TEST(NameTemplate, CameraNamesAndDates) {
    // The make is put in front when the model does not already begin with its first word: "NIKON
    // CORPORATION" adds nothing to "NIKON D850", but "SONY" is added to "ILCE-7M3". Outer spaces
    // go and inner runs shrink to one.
    const std::pair<std::pair<const char*, const char*>, const char*> cameras[] = {
        {{"Canon", "Canon EOS 5D Mark IV"}, "Canon EOS 5D Mark IV"},
        {{"NIKON CORPORATION", "NIKON D850"}, "NIKON D850"},
        {{"SONY", "ILCE-7M3"}, "SONY ILCE-7M3"},
        {{"  FUJIFILM ", " X-T3  "}, "FUJIFILM X-T3"},
        {{"", "Pixel  7"}, "Pixel 7"},
        {{"Apple", ""}, "Apple"},
    };
    for (const auto& [in, expected] : cameras)
        EXPECT_EQ(TidyCamera(in.first, in.second), expected) << in.first << " / " << in.second;

    // A zone offset is cut off without shifting the hour, and missing time parts become zero. The
    // calendar is checked too: 29 February passes in 2016 and fails in 2017, and hour 24 is
    // refused. What cannot be read gives an empty string.
    const std::pair<const char*, const char*> dates[] = {
        {"2017:09:19 10:11:12", "2017:09:19 10:11:12"},
        {"2017-09-19T10:11:12+02:00", "2017:09:19 10:11:12"},
        {"2017-09-19T10:11", "2017:09:19 10:11:00"},
        {"2017-09-19", "2017:09:19 00:00:00"},
        {"2016:02:29 00:00:00", "2016:02:29 00:00:00"},
        {"0000:00:00 00:00:00", ""},
        {"2017:02:29 00:00:00", ""},
        {"2017:13:01 00:00:00", ""},
        {"2017:09:19 24:00:00", ""},
        {"    :  :     :  :  ", ""},
        {"yesterday", ""},
    };
    for (const auto& [in, expected] : dates) EXPECT_EQ(NormalisedPhotoDate(in), expected) << in;
}

}  // namespace
}  // namespace tamsel::test
