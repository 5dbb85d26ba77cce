// Tests of the remembered destination's folder reference.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tamsel/options/folderref.h"
#include "testsupport.h"

namespace tamsel {
namespace {

using test::TempDir;

TEST(FolderReference, RoundTripsAnExistingFolderWithSpacesAndUnicode) {
    TempDir dir;
    const std::filesystem::path folder = dir / "Fotos für Oma 100%";
    std::filesystem::create_directories(folder);
    std::optional<PrefData> reference = MakeFolderReference(folder);
    ASSERT_TRUE(reference);
    std::optional<std::filesystem::path> resolved = ResolveFolderReference(*reference);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, folder);
}

TEST(FolderReference, RefusesWhatIsNoLongerAUsableFolder) {
    TempDir dir;
    const std::filesystem::path folder = dir / "out";
    std::filesystem::create_directories(folder);
    // The bytes are taken once, while the folder exists, and resolved again after each change
    // below. What changes between the checks is the file system alone, so usability has to be
    // tested when the reference is resolved.
    const PrefData reference = *MakeFolderReference(folder);

    // Replaced by a file.
    std::filesystem::remove(folder);
    test::WriteFile(folder, "x");
    EXPECT_FALSE(ResolveFolderReference(reference));
    // Deleted.
    std::filesystem::remove(folder);
    EXPECT_FALSE(ResolveFolderReference(reference));
    // Not writable (root may write anywhere, so only checked for other users).
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0500);
    if (::geteuid() != 0) {
        EXPECT_FALSE(ResolveFolderReference(reference));
    }
    ::chmod(folder.c_str(), 0700);
    // The folder was removed and created anew since the reference was made, so success here shows
    // that the reference follows the path and is not tied to the original directory.
    EXPECT_TRUE(ResolveFolderReference(reference));
}

TEST(FolderReference, RefusesMalformedBytes) {
    TempDir dir;
    PrefData good = *MakeFolderReference(dir.path());
    // The first nine bytes stand before the path, and the last of them, at index 8, is the one the
    // next case changes to get an unsupported version. With nothing after them there is no path to
    // resolve.
    PrefData headerOnly(good.begin(), good.begin() + 9);
    PrefData otherVersion = good;
    otherVersion[8] = 2;
    PrefData relative(good.begin(), good.begin() + 9);
    // A complete header followed by the one-letter path "a": the header is accepted, so the
    // refusal has to come from the path not being absolute.
    relative.push_back('a');
    PrefData withNul = good;
    withNul.push_back(0);
    // The last entry is a real, existing path without the header, which must not pass as a
    // reference.
    for (const PrefData& bad : {PrefData{}, headerOnly, otherVersion, relative, withNul,
                                PrefData(dir.path().native().begin(), dir.path().native().end())}) {
        EXPECT_FALSE(ResolveFolderReference(bad));
    }
    EXPECT_FALSE(MakeFolderReference("relative/path"));
    EXPECT_FALSE(MakeFolderReference(""));
}

}  // namespace
}  // namespace tamsel
