// runIsolated itself: the assertions of a piece run in a child are reported
// in the parent, at their own file and line, with their text; a fatal one
// ends the piece; a crash and an exit become failures; a skip skips; and what
// the piece changes stays in the child.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>

#include "isolated.h"

namespace {

// Set only inside the child, where fork has given the process its own copy-on-write memory, so the
// parent's copy keeps the value 0.
int changedByThePiece = 0;

TEST(Isolated, PassingPieceReportsNothing) {
    runIsolated([] {
        changedByThePiece = 1;
        EXPECT_EQ(2 + 2, 4);
    });
    EXPECT_EQ(changedByThePiece, 0);  // the change stayed in the child
}

TEST(Isolated, FailuresOfTheChildAreReportedWithTheirText) {
    // EXPECT_NONFATAL_FAILURE wants exactly one non-fatal failure containing the text, so a result
    // lost or reported twice on the way through the pipe fails here too.
    EXPECT_NONFATAL_FAILURE(runIsolated([] { EXPECT_EQ(6 * 7, 41) << "the answer"; }), "the answer");
    EXPECT_NONFATAL_FAILURE(runIsolated([] { EXPECT_EQ(6 * 7, 41); }), "Which is: 42");
    EXPECT_NONFATAL_FAILURE(runIsolated([] { ADD_FAILURE() << "added"; }), "added");
}

TEST(Isolated, EveryFailureKeepsItsPlaceTypeAndText) {
    ::testing::TestPartResultArray results;
    // The line of the first assertion in the piece: 662 + 4 = 666. The three assertions must stay
    // on consecutive lines, since result i is expected at line + i.
    const int line = __LINE__ + 4;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(&results);
        runIsolated([] {
            ADD_FAILURE() << "one";
            ADD_FAILURE() << "two\nover two lines";
            ASSERT_TRUE(false);
        });
    }
    ASSERT_EQ(results.size(), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(results.GetTestPartResult(i).file_name(), __FILE__);
        EXPECT_EQ(results.GetTestPartResult(i).line_number(), line + i);
    }
    EXPECT_STREQ(results.GetTestPartResult(0).message(), "Failed\none");
    // The newline inside the message does not cut the record short, because the record's header
    // carries the message length.
    EXPECT_STREQ(results.GetTestPartResult(1).message(), "Failed\ntwo\nover two lines");
    EXPECT_TRUE(results.GetTestPartResult(1).nonfatally_failed());
    EXPECT_TRUE(results.GetTestPartResult(2).fatally_failed());
}

TEST(Isolated, AFatalFailureEndsThePiece) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(&results);
        // ASSERT_TRUE returns from the lambda only; the child then goes on to exit with status 0,
        // so no second failure about its exit is added.
        runIsolated([] {
            ASSERT_TRUE(false) << "stop here";
            ADD_FAILURE() << "not reached";
        });
    }
    ASSERT_EQ(results.size(), 1);
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("stop here"), std::string::npos);
}

TEST(Isolated, CrashesAndExitsAreFailures) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(&results);
        runIsolated([] {
            ADD_FAILURE() << "before the crash";
            // SIGKILL cannot be caught, so nothing is flushed or destroyed; the earlier failure
            // survives because it was written to the pipe as it was made.
            raise(SIGKILL);
        });
        runIsolated([] { _exit(3); });
    }
    // One forwarded failure and one for the signal from the first piece, then one for the exit
    // status of the second.
    ASSERT_EQ(results.size(), 3);
    EXPECT_STREQ(results.GetTestPartResult(0).message(), "Failed\nbefore the crash");
    EXPECT_STREQ(results.GetTestPartResult(1).message(), "Failed\nthe child died of signal 9");
    EXPECT_STREQ(results.GetTestPartResult(2).message(), "Failed\nthe child exited with status 3");
}

TEST(Isolated, ASkipInTheChildSkipsTheTest) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(&results);
        runIsolated([] { GTEST_SKIP() << "skipped in the child"; });
    }
    // The forwarded skip record is only remembered; the single result comes from the parent's own
    // GTEST_SKIP after the child has exited with 0.
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results.GetTestPartResult(0).skipped());
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("skipped in the child"), std::string::npos);
}

}  // namespace
