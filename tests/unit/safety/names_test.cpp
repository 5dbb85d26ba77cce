// Names are never parsed, end to end: loader options, ImageMagick prefixes and option-like names
// are ordinary files to the engine and to the optimizers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "safety_support.h"

namespace tamsel::test {
namespace {

TEST(Names, ThatLookLikeInstructionsAreOrdinaryFiles) {
    TempDir scratch, work;
    const fs::path in = work / "in", out = work / "out";
    struct Case {
        const char* name;
        int width, height;
    } cases[] = {
        {"pic.jpg", 64, 48},         {"pic.jpg[shrink=8]", 32, 20}, {"mvg:x.jpg", 40, 30},
        {"ephemeral:x.png", 30, 20}, {"-m5.jpg", 50, 40},           {"-m5.png", 36, 24},
        {"--help.jpg", 20, 10},
    };
    for (const Case& c : cases) {
        const bool png = std::string(c.name).find(".png") != std::string::npos;
        SaveImage(MakePattern(c.width, c.height), in / c.name, png ? "pngsave" : "jpegsave",
                  png ? nullptr : vips::VImage::option()->set("Q", 95));
    }
    BatchRun run = RunBatchTool({in.string(), "-o", out.string(), "--json", "--optimize", "all"},
                                scratch.path());
    ASSERT_EQ(run.exit, 0) << run.err;
    std::map<std::string, std::string> outputs;
    for (const auto& entry : nlohmann::json::parse(run.out))
        outputs[fs::path(entry["source"].get<std::string>()).filename()] = entry["output"];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fs::exists(in / c.name));  // "ephemeral:" would have deleted it
        ASSERT_TRUE(outputs.count(c.name));
        // Each output is its own source's picture, at its size, and close to it: jpegoptim
        // taking "-m5" for its option would have re-encoded it at quality 5.
        vips::VImage output = Load(outputs[c.name]);
        EXPECT_EQ(output.width(), c.width);
        EXPECT_EQ(output.height(), c.height);
        const std::string source = ReadFile(in / c.name);  // read by content, not by name
        EXPECT_LE(MaxDifference(output, vips::VImage::new_from_buffer(source, "")), 24);
    }
}

}  // namespace
}  // namespace tamsel::test
