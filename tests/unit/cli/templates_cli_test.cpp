// Names and folders from the photo itself, end to end: fixtures whose metadata exiftool wrote,
// the date order (taken, created, XMP, then the file's time), hostile values, and a dry run that
// names exactly what the run writes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "batchtool.h"
#include "images.h"
#include "testsupport.h"

namespace tamsel::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Outputs(const fs::path& root) {
    std::set<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(root).string());
    return names;
}

class TemplatesCli : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!RunProgram({"exiftool", "-ver"})) GTEST_SKIP() << "exiftool is not installed";
    }
    // A small JPEG with the tags exiftool writes.
    fs::path Photo(const std::string& name, std::vector<std::string> tags) {
        const fs::path file = in / name;
        MakeJpegWithExif(file, 120, 90);
        // Written by exiftool, not by this program; -all= first so that only these tags count.
        std::vector<std::string> args = {"exiftool", "-q", "-q", "-overwrite_original", "-all="};
        args.insert(args.end(), tags.begin(), tags.end());
        args.push_back(file.string());
        EXPECT_TRUE(RunProgram(args)) << name;
        return file;
    }
    BatchRun Batch(std::vector<std::string> args) {
        return RunBatchTool(args, scratch.path(), setup);
    }

    TempDir scratch, work, home;
    const fs::path in = work / "in";
    BatchSetup setup = [this] {
        BatchSetup s;
        s.env = {{"XDG_STATE_HOME", (home / "state").string()}, {"TZ", "UTC"}};
        return s;
    }();
};

TEST_F(TemplatesCli, NamesAndFoldersComeFromThePhotosOwnFacts) {
    Photo("a.jpg", {"-DateTimeOriginal=2017:09:19 10:11:12", "-CreateDate=2001:01:01 01:01:01",
                    "-XMP:CreateDate=2002:02:02 02:02:02", "-Make=NIKON CORPORATION",
                    "-Model=NIKON D850", "-LensModel=24-70mm f/2.8", "-ISO=400"});
    Photo("b.jpg",
          {"-CreateDate=2016:05:06 07:08:09", "-Make=Canon", "-Model=Canon EOS 5D Mark IV"});
    Photo("c.jpg", {"-XMP:CreateDate=2015-03-04T05:06:07+02:00"});
    // Hostile values: a path for a camera, control characters, a date that is no date, 10 KB.
    const fs::path hostile =
        Photo("d.jpg", {"-DateTimeOriginal=0000:00:00 00:00:00", "-Make=../../etc", "-Model=x\ty",
                        "-LensModel=" + std::string(10240, 'L')});
    // No date at all (or none that is a date): the file's modification time.
    const fs::path plain = Photo("e.jpg", {});
    struct timespec times[2] = {{1262304000, 0}, {1262304000, 0}};  // 2010-01-01 00:00:00 UTC
    for (const fs::path& file : {hostile, plain})
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const std::vector<std::string> options = {
        in.string(),
        "-t",
        "png",
        "--scale",
        "fit",
        "--unit",
        "px",
        "--width",
        "60",
        "--height",
        "60",
        "--flat",
        "--zeros",
        "2",
        "--start",
        "5",
        "--name-template",
        "{date:%Y%m%d-%H%M%S} {camera|no camera} {lens|no lens} {iso|x} {width}x{height} {counter}",
        "--folder-template",
        "{date:%Y}/{camera|unknown}"};
    auto with = [&](const fs::path& out, std::vector<std::string> extra) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-o", out.string()});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const fs::path out = work / "out", dry = work / "dry";
    BatchRun plan = Batch(with(dry, {"--dry-run"}));
    ASSERT_EQ(plan.exit, 0) << plan.err;
    BatchRun run = Batch(with(out, {}));
    ASSERT_EQ(run.exit, 0) << run.err;

    const std::string lens(100, 'L');
    const std::set<std::string> expected = {
        "2017/NIKON D850/20170919-101112 NIKON D850 24-70mm f-2.8 400 60x45 005.png",
        "2016/Canon EOS 5D Mark IV/20160506-070809 Canon EOS 5D Mark IV no lens x 60x45 006.png",
        "2015/unknown/20150304-050607 no camera no lens x 60x45 007.png",
        "2010/etc x y/20100101-000000 etc x y " + lens + " x 60x45 008.png",
        "2010/unknown/20100101-000000 no camera no lens x 60x45 009.png",
    };
    EXPECT_EQ(Outputs(out), expected);
    // The dry run names the same files, under the folder it would write into.
    for (const std::string& name : expected)
        EXPECT_NE(plan.out.find((dry / name).string()), std::string::npos) << name;

    // A template that does not read is a usage error naming what is wrong; nothing is written.
    BatchRun bad =
        Batch({in.string(), "-o", (work / "bad").string(), "--name-template", "{date} {shutter}"});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.err.find("{shutter}"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(work / "bad"));
}

}  // namespace
}  // namespace tamsel::test
