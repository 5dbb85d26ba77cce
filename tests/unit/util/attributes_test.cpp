// Reading and applying creation dates, modification dates and the hidden-extension flag.
#include "tamsel/util/attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <ctime>

#include "testsupport.h"

namespace tamsel {
namespace {

using test::TempDir;
using test::WriteFile;

// The nanoseconds test both shapes of fraction: 123456789 fills nine digits, while 5 needs eight
// leading zeros. As decimal seconds the second date is 978307200.000000005; written without the
// padding it would read back as half a second.
constexpr FileTime kYear2000{946684800, 123456789};
constexpr FileTime kYear2001{978307200, 5};

// Support depends on the file system under the temporary folder, so it is probed with a real
// one-byte write. The probe is removed again to leave the file without extra attributes.
bool SupportsUserXattrs(const std::filesystem::path& file) {
    if (setxattr(file.c_str(), "user.tamsel.probe", "1", 1, 0) != 0) return false;
    removexattr(file.c_str(), "user.tamsel.probe");
    return true;
}

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Asks stat directly instead of GetFileAttributes, so checks of an applied date don't rest on the
// code under test.
FileTime ModificationTime(const std::filesystem::path& file) {
    struct stat info {};
    stat(file.c_str(), &info);
    return FileTime{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Flags of 0 create the attribute or replace it, which lets loops call this repeatedly on one
// file. A failed ASSERT here returns only from this helper; the calling test goes on.
void SetAttribute(const std::filesystem::path& file, const char* name, std::string_view value) {
    ASSERT_EQ(setxattr(file.c_str(), name, value.data(), value.size(), 0), 0);
}

// Restores the statx reader when a test that simulates a file system without birth times ends.
struct BirthTimeOverride {
    // The lambda holds its own copy of the value and gives the same answer for every path, even
    // one that doesn't exist.
    explicit BirthTimeOverride(std::optional<FileTime> value) {
        SetBirthTimeSourceForTesting([value](const std::filesystem::path&) { return value; });
    }
    // Runs also when a failed ASSERT leaves the test early, so the override can't leak into the
    // next test of the process.
    ~BirthTimeOverride() { SetBirthTimeSourceForTesting({}); }
};

class AttributesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(source, "source");
        // A skip in SetUp also keeps the test body from running.
        if (!SupportsUserXattrs(source)) GTEST_SKIP() << "no user xattrs on " << dir.path();
    }
    // Must stay declared before source, whose initializer uses it.
    TempDir dir;
    std::filesystem::path source = dir / "source.jpg";
};

// The options are creation first, modification second. Asking for the modification date alone
// still gives no set.
TEST_F(AttributesTest, NothingWhenTheCreationDateIsNotKept) {
    EXPECT_FALSE(GetFileAttributes(source, {false, true}));
    EXPECT_FALSE(GetFileAttributes(source, {false, false}));
}

TEST_F(AttributesTest, BirthTimeIsTheCreationDateAndModificationDateOnlyWhenAsked) {
    struct statx info {};
    ASSERT_EQ(statx(AT_FDCWD, source.c_str(), 0, STATX_BTIME, &info), 0);
    // The kernel leaves this bit out of the mask when the file system reports no birth time;
    // stx_btime then means nothing.
    if (!(info.stx_mask & STATX_BTIME)) GTEST_SKIP() << "no birth times here";
    ASSERT_TRUE(ApplyFileAttributes(source, {kYear2000, std::nullopt, kYear2001}).ok());
    // Applying the set recorded a creation date, which would win over the birth time. Without it
    // the birth time is read, while the 2001 modification date stays in place.
    removexattr(source.c_str(), "user.tamsel.creation-date");

    auto onlyCreation = GetFileAttributes(source, {true, false});
    ASSERT_TRUE(onlyCreation);
    EXPECT_EQ(onlyCreation->creationDate,
              (FileTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec}));
    EXPECT_FALSE(onlyCreation->modificationDate);
    EXPECT_FALSE(onlyCreation->extensionHidden);

    auto both = GetFileAttributes(source, {true, true});
    ASSERT_TRUE(both && both->modificationDate);
    EXPECT_EQ(*both->modificationDate, kYear2001);
}

// The file does have a modification date and it is asked for, but without a creation date no set
// is returned.
TEST_F(AttributesTest, NoBirthTimeAndNoRecordedDateGivesNothingAtAll) {
    BirthTimeOverride noBirthTime(std::nullopt);
    EXPECT_FALSE(GetFileAttributes(source, {true, true}));
    EXPECT_FALSE(GetFileAttributes(dir / "missing.jpg", {true, true}));
}

TEST_F(AttributesTest, RecordedCreationDateIsUsedAndWinsOverTheBirthTime) {
    SetAttribute(source, "user.tamsel.creation-date", "946684800.5");
    for (std::optional<FileTime> birth : {std::optional<FileTime>(), std::optional(kYear2001)}) {
        BirthTimeOverride override(birth);
        auto set = GetFileAttributes(source, {true, false});
        ASSERT_TRUE(set);
        // The digits after the point are a decimal fraction, so .5 becomes 500000000 nanoseconds,
        // not 5.
        EXPECT_EQ(set->creationDate, (FileTime{946684800, 500000000}));
    }
}

TEST_F(AttributesTest, MalformedRecordedDatesAreIgnored) {
    BirthTimeOverride birth(kYear2001);
    // Digits are required on both sides of the point, and the ten-digit fraction is finer than
    // nanoseconds. Each refused text falls back to the birth time.
    for (const char* text : {"", "abc", "12.", ".5", "12.1234567890", "12x", "1.2.3"}) {
        SetAttribute(source, "user.tamsel.creation-date", text);
        auto set = GetFileAttributes(source, {true, false});
        ASSERT_TRUE(set) << text;
        EXPECT_EQ(set->creationDate, kYear2001) << text;
    }
}

TEST_F(AttributesTest, HiddenExtensionFlagIsReadWhenPresent) {
    // Supplies the creation date without which no set, and so no flag, would be returned.
    BirthTimeOverride birth(kYear2000);
    // An unknown value such as "yes" leaves the flag unset instead of false, and the rest of the
    // set is still returned.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"1", true}, {"0", false}, {"yes", std::nullopt}};
    for (const auto& [value, expected] : cases) {
        SetAttribute(source, "user.tamsel.extension-hidden", value);
        auto set = GetFileAttributes(source, {true, false});
        ASSERT_TRUE(set);
        EXPECT_EQ(set->extensionHidden, expected) << value;
    }
}

TEST_F(AttributesTest, AppliedSetReadsBackAndLeavesModificationAloneWithoutOne) {
    std::filesystem::path output = dir / "output.png";
    WriteFile(output, "output");
    ASSERT_TRUE(ApplyFileAttributes(output, {kYear2000, true, kYear2001}).ok());
    auto set = GetFileAttributes(output, {true, true});
    ASSERT_TRUE(set && set->modificationDate);
    EXPECT_EQ(set->creationDate, kYear2000);
    EXPECT_EQ(set->extensionHidden, true);
    EXPECT_EQ(*set->modificationDate, kYear2001);

    // Replaces the creation date only; the modification date from the first call must survive.
    ASSERT_TRUE(ApplyFileAttributes(output, {kYear2001, std::nullopt, std::nullopt}).ok());
    EXPECT_EQ(ModificationTime(output), kYear2001);
    EXPECT_EQ(GetFileAttributes(output, {true, false})->creationDate, kYear2001);
}

TEST_F(AttributesTest, ApplyingToAMissingFileFails) {
    EXPECT_FALSE(ApplyFileAttributes(dir / "gone.png", {kYear2000, true, kYear2001}).ok());
    // Without a modification date to set, the failure has to come from the other attributes.
    EXPECT_FALSE(ApplyFileAttributes(dir / "gone.png", {kYear2000, true, std::nullopt}).ok());
}

// The batch reads the source's set and gives it to the freshly written output.
TEST_F(AttributesTest, ResultingDatesFollowTheTwoCheckBoxes) {
    ASSERT_TRUE(ApplyFileAttributes(source, {kYear2000, true, kYear2001}).ok());
    struct Row {
        bool creationBox, modificationBox;
        bool sourceCreation, sourceModification;
    };
    // In the second row the modification box alone carries nothing over, since no set is read
    // without the creation box.
    const Row rows[] = {
        {false, false, false, false},
        {false, true, false, false},
        {true, false, true, false},
        {true, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.creationBox << "/" << row.modificationBox);
        std::filesystem::path output = dir / "written.png";
        // A new file per row, so no attribute or date from the row before remains.
        std::filesystem::remove(output);
        WriteFile(output, "new content");
        if (auto set = GetFileAttributes(source, {row.creationBox, row.modificationBox})) {
            ASSERT_TRUE(ApplyFileAttributes(output, *set).ok());
        }

        auto written = GetFileAttributes(output, {true, true});
        FileTime modification = ModificationTime(output);
        if (row.sourceModification) {
            EXPECT_EQ(modification, kYear2001);
        } else {
            // The minute of slack allows for slow runs, yet a copied 2001 date would miss it by
            // years.
            EXPECT_GE(modification.seconds, Now() - 60);
        }
        if (row.sourceCreation) {
            ASSERT_TRUE(written);
            EXPECT_EQ(written->creationDate, kYear2000);
            // The flag has no box of its own; it travels with the creation date.
            EXPECT_EQ(written->extensionHidden, true);
        } else {
            // A new file: no recorded date; its own birth time (where there is one) is now.
            if (written) {
                EXPECT_GE(written->creationDate.seconds, Now() - 60);
                EXPECT_FALSE(written->extensionHidden);
            }
        }
    }
}

TEST(CurrentTimeAttributes, BothDatesAreNow) {
    AttributeSet set = CurrentTimeAttributes();
    ASSERT_TRUE(set.modificationDate);
    // Equal to the nanosecond, so both dates have to come from one clock reading.
    EXPECT_EQ(set.creationDate, *set.modificationDate);
    EXPECT_NEAR(static_cast<double>(set.creationDate.seconds), static_cast<double>(Now()), 5.0);
    EXPECT_FALSE(set.extensionHidden);
}

}  // namespace
}  // namespace tamsel
