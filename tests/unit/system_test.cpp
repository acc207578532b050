// System primitives whose effects a script cannot see well: the bell byte,
// the wrap of the millisecond clock, and the command line as recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "prims.h"

namespace {

TEST(System, BeepWritesTheBellByte) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(primBeep(0, nullptr), nilObj);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a");
}

// The clock keeps 30 bits: 2^30 milliseconds after the start it reads about 0.
TEST(System, ClockWrapsAfterThirtyBits) {
    struct timeval saved = startTime;
    startTime.tv_sec -= 1073741;
    startTime.tv_usec -= 824000;
    if (startTime.tv_usec < 0) {
        startTime.tv_usec += 1000000;
        startTime.tv_sec -= 1;
    }
    Obj msecs = primMsecsSinceStart(0, nullptr);
    startTime = saved;
    ASSERT_TRUE(isInt(msecs));
    EXPECT_GE(obj2intRaw(msecs), 0);
    EXPECT_LT(obj2intRaw(msecs), 60000);
    Obj now = primMsecsSinceStart(0, nullptr);
    EXPECT_GE(obj2intRaw(now), 0);
}

TEST(System, CommandLineAsRecorded) {
    char a[] = "qo", b[] = "a.qo", c[] = "-";
    char *argv[] = {a, b, c, nullptr};
    recordCommandLine(3, argv);
    Obj line = primCommandLine(0, nullptr);
    ASSERT_TRUE(isArray(line));
    ASSERT_EQ(objWords(line), 3);
    EXPECT_STREQ(obj2str(FIELD(line, 1)), "qo");
    EXPECT_STREQ(obj2str(FIELD(line, 2)), "a.qo");
    EXPECT_STREQ(obj2str(FIELD(line, 3)), "-");
    recordCommandLine(0, nullptr);
    EXPECT_EQ(objWords(primCommandLine(0, nullptr)), 0);
}

}  // namespace
