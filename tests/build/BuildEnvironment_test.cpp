#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include "support/TestData.h"

// The suite reads conformance data in place; a missing folder would silently skip coverage.
TEST(BuildEnvironment, SharedTestDataIsReachable) {
    struct stat st {};
    ASSERT_EQ(stat(fulgortest::testDataPath("README.md").c_str(), &st), 0)
        << "set FULGOR_SHARED_DIR to the shared folder (now " << fulgortest::sharedDir() << ")";
}

// Exactness depends on the compiler not fusing multiply-adds.
TEST(BuildEnvironment, MultiplyAddIsNotFused) {
    volatile double a = 1.0 + 0x1p-30, b = 1.0 - 0x1p-30, c = -1.0;
    double fused = std::fma(a, b, c);
    double plain = a * b + c;
    EXPECT_NE(fused, plain);
    EXPECT_EQ(plain, 0.0);
}
