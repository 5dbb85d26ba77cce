// Folder walks against what a hostile or careless tree holds: link loops and dangling links are
// reported once each, and a destination inside the tree is not walked again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "images.h"
#include "tamsel/imagelist/imagelist.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void MakePng(const fs::path& path) {
    test::SaveImage(test::MakePattern(8, 6), path, "pngsave");
}

class Skips : public ScanObserver {
  public:
    void OnSkipped(const fs::path& path, const std::string& reason) override {
        reasons[path.lexically_relative(top).string()].push_back(reason);
    }
    fs::path top;
    std::map<std::string, std::vector<std::string>> reasons;
};

std::vector<std::string> Found(const std::vector<ImageListItem>& items, const fs::path& top) {
    std::vector<std::string> out;
    for (const ImageListItem& item : items) out.push_back(item.ImageURL.lexically_relative(top));
    return out;
}

TEST(FolderWalk, ADestinationInsideTheTreeIsNotWalkedAgain) {
    TempDir dir;
    const fs::path pics = dir / "pics";
    MakePng(pics / "a.png");
    MakePng(pics / "trip" / "b.png");
    MakePng(pics / "web" / "a.png");  // an earlier run's outputs
    MakePng(pics / "web" / "trip" / "b.png");
    fs::create_directory_symlink(pics / "web", dir / "web-link");
    // However the destination is spelt, it is the same folder.
    for (const fs::path& destination :
         {pics / "web", dir / "web-link", pics / "trip" / ".." / "web"}) {
        SCOPED_TRACE(destination.string());
        Skips skips;
        skips.top = pics;
        std::vector<ImageListItem> items = ScanPaths({pics}, true, nullptr, &skips, {destination});
        EXPECT_EQ(Found(items, pics), (std::vector<std::string>{"a.png", "trip/b.png"}));
        ASSERT_EQ(skips.reasons["web"].size(), 1u);
        EXPECT_EQ(skips.reasons["web"][0], "the destination folder: not scanned");
    }
    // A folder converted in place is its own destination, and is walked.
    std::vector<ImageListItem> inPlace =
        ScanPaths({pics / "trip"}, true, nullptr, nullptr, {pics / "trip"});
    EXPECT_EQ(Found(inPlace, pics), std::vector<std::string>{"trip/b.png"});
}

TEST(FolderWalk, LinkLoopsAndDanglingLinksAreReportedOnceEach) {
    TempDir dir;
    const fs::path top = dir / "top";
    MakePng(top / "a.png");
    MakePng(top / "sub" / "b.png");
    fs::create_directory_symlink(top, top / "sub" / "up");  // a loop through a link
    fs::create_symlink(top / "x.jpg", top / "y.jpg");       // two links chasing
    fs::create_symlink(top / "y.jpg", top / "x.jpg");       // each other
    fs::create_symlink(dir / "gone.png", top / "dangling.png");
    Skips skips;
    skips.top = top;
    std::vector<ImageListItem> items = ScanPaths({top}, true, nullptr, &skips);
    EXPECT_EQ(Found(items, top), (std::vector<std::string>{"a.png", "sub/b.png"}));
    const std::map<std::string, std::string> expected = {
        {"sub/up", "symbolic link to a folder: not followed"},
        {"x.jpg", "symbolic link loop"},
        {"y.jpg", "symbolic link loop"},
        {"dangling.png", "dangling symbolic link"},
    };
    for (const auto& [name, reason] : expected) {
        ASSERT_EQ(skips.reasons[name].size(), 1u) << name;
        EXPECT_EQ(skips.reasons[name][0], reason) << name;
    }
    EXPECT_EQ(skips.reasons.size(), expected.size());
}

}  // namespace
}  // namespace tamsel
