// System primitives whose effects a script cannot see well: the bell byte,
// the wrap of the millisecond clock, and the command line as recorded.
#include <gtest/gtest.h>

#include <sys/time.h>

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

// Milliseconds from the start to t, as the clock counts them.
long long msecsSince(const struct timeval &start, const struct timeval &t) {
    return static_cast<long long>(t.tv_sec - start.tv_sec) * 1000 + (t.tv_usec - start.tv_usec) / 1000;
}

// The clock answers the milliseconds since the start, in 30 bits: 2^30
// milliseconds later it reads as it did at the start.
TEST(System, ClockCountsFromTheStartAndWrapsAfterThirtyBits) {
    struct timeval saved = startTime;
    for (long long shift : {0ll, 1ll << 30, 3ll << 30}) {
        startTime.tv_sec = saved.tv_sec - static_cast<time_t>(shift / 1000);
        startTime.tv_usec = saved.tv_usec - static_cast<suseconds_t>(shift % 1000 * 1000);
        if (startTime.tv_usec < 0) {
            startTime.tv_usec += 1000000;
            startTime.tv_sec -= 1;
        }
        struct timeval before, after;
        gettimeofday(&before, nullptr);
        Obj msecs = primMsecsSinceStart(0, nullptr);
        gettimeofday(&after, nullptr);
        ASSERT_TRUE(isInt(msecs)) << shift;
        // Within a millisecond of the reading (the sum truncates each part).
        EXPECT_GE(obj2intRaw(msecs), msecsSince(saved, before) - 1) << shift;
        EXPECT_LE(obj2intRaw(msecs), msecsSince(saved, after) + 1) << shift;
    }
    startTime = saved;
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
