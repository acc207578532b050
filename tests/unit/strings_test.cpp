// Splitting a String too large for its pieces and result Array: lines and
// letters must fail with "Insufficient memory" instead of exhausting the heap
// (a script cannot check this: the stop report would print the whole text).
#include <gtest/gtest.h>

#include <string>

#include "prims.h"

Obj primLines(int, Obj[]);
Obj primLetters(int, Obj[]);

namespace {

// 21,000,000 one-byte pieces need 6 words each with their Array, more than
// the whole 125,000,000-word heap, though five words each would fit.
Obj textOf(char byte) {
    const int n = 21000000;
    Obj s = allocateString(n);
    memset(objBytes(s), byte, n);
    return s;
}

void expectOutOfMemory(PrimitiveFunction f, Obj text) {
    Obj *before = freeStart;
    stopFlag = 0;
    errorFlag = 0;
    testing::internal::CaptureStdout();
    Obj result = f(1, &text);
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    bool failed = errorFlag != 0;
    stopFlag = 0;
    errorFlag = 0;
    EXPECT_EQ(result, nilObj);
    EXPECT_TRUE(failed);
    EXPECT_EQ(printed, "Insufficient memory\n");
    // Nothing but the failure's error reason was allocated.
    EXPECT_LT(freeStart - before, 100);
}

}  // namespace

TEST(StringSplits, TooManyPiecesFailBeforeAllocating) {
    expectOutOfMemory(primLetters, textOf('x'));
    expectOutOfMemory(primLines, textOf('\n'));
}
