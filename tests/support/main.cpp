// The test programs' entry: starts libvips once, then runs every test.
#include <gtest/gtest.h>

#include "testsupport.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tamsel::test::EnsureVips();
    return RUN_ALL_TESTS();
}
