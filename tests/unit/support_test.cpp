// The shared primitive helpers: failure texts, the LargeInteger conversions
// at their edges, and the printed form of every kind of value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "largeint.h"
#include "capture.h"
#include "dict.h"
#include "prims.h"

namespace {

// Copies the bytes, most significant first, so that a comparison covers both their number and
// their values. The data field is read unchecked, so n must be a well-formed LargeInteger.
std::vector<uint8_t> magnitudeOf(Obj n) {
    Obj data = FIELD(n, LargeInt_data);
    return std::vector<uint8_t>(objBytes(data), objBytes(data) + binaryDataBytes(data));
}

// The first flush sends text still buffered from earlier to the real output, not into the capture.
// The second pushes the printed value out of the buffer before the capture is read.
std::string printed(Obj value) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    printObj(value);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Support, FailureHelpersPrintStopAndAnswerNil) {
    struct Case {
        Obj (*helper)();
        const char *text;
    } cases[] = {
        {notEnoughArgsFailure, "Not enough arguments"},
        {sizeFailure, "Size must be a non-negative integer"},
        {arrayClassFailure, "Must be an Array"},
        {indexClassFailure, "Index must be an integer"},
        {outOfRangeFailure, "Index out of range"},
        {notBinaryDataFailure, "First argument must be a BinaryData"},
        {notStringOrBinaryFailure, "First argument must be a String or BinaryData"},
        {outOfMemoryFailure, "Insufficient memory"},
        {classNameMustBeString, "Class name must be a string"},
        {badFieldIndexFailure, "Object has no field with that name or index or contains binary data"},
    };
    for (const Case &c : cases) {
        Obj answer = 1;
        EXPECT_EQ(output([&] { answer = c.helper(); }), std::string(c.text) + "\n");
        EXPECT_EQ(answer, nilObj);
        EXPECT_NE(stopFlag, 0);
        EXPECT_NE(errorFlag, 0);
    }
    Obj answer = 1;
    EXPECT_EQ(output([&] { answer = primFailed("Own text"); }), "Own text\n");
    EXPECT_EQ(answer, nilObj);
    clearFlags();
}

TEST(Support, Uint32Obj) {
    // 1073741823 is 2^30 - 1, the largest value answered as a small integer; from 2^30 on, the
    // cases below expect a LargeInteger.
    EXPECT_EQ(uint32Obj(0), int2obj(0));
    EXPECT_EQ(uint32Obj(1073741823), int2obj(1073741823));
    // The bytes are listed most significant first. All four bytes of 0x81020304 differ, so a wrong
    // order cannot pass.
    struct Case {
        uint32_t u;
        std::vector<uint8_t> bytes;
    } cases[] = {{1073741824u, {0x40, 0, 0, 0}}, {4294967295u, {0xff, 0xff, 0xff, 0xff}},
                 {0x81020304u, {0x81, 0x02, 0x03, 0x04}}};
    for (const Case &c : cases) {
        Obj n = uint32Obj(c.u);
        ASSERT_TRUE(hasClass(n, LargeIntegerClass));
        EXPECT_EQ(magnitudeOf(n), c.bytes);
        EXPECT_EQ(FIELD(n, LargeInt_negative), nilObj);
        EXPECT_EQ(uint32Value(n), c.u);  // and back
    }
}

TEST(Support, Uint32Value) {
    // The bytes 1, 2 make 1 * 256 + 2 = 258. Of five bytes only the first four count, so 1, 0, 0,
    // 0, 5 gives 0x01000000. A sign field of true means negative, while nil and false do not.
    // Every failure answers 0.
    struct Case {
        Obj value;
        uint32_t answer;
        const char *failure;  // nullptr: none
    } cases[] = {
        {int2obj(0), 0, nullptr},
        {int2obj(1073741823), 1073741823u, nullptr},
        {int2obj(-1), 0, "negative integer"},
        {largeInt({0x01, 0x02}, nilObj), 258, nullptr},
        {largeInt({0x01, 0x00, 0x00, 0x00, 0x05}, nilObj), 0x01000000u, nullptr},
        {largeInt({0xff, 0xff, 0xff, 0xff}, falseObj), 4294967295u, nullptr},
        {largeInt({}, nilObj), 0, nullptr},
        {largeInt({0x05}, trueObj), 0, "negative integer"},
        {newFloat(3.0), 0, "Expect Large Integer"},
        {nilObj, 0, "Expect Large Integer"},
        {trueObj, 0, "Expect Large Integer"},
        {newString("12"), 0, "Expect Large Integer"},
    };
    for (const Case &c : cases) {
        // No case expects 1, so a call that leaves the answer unset is noticed.
        uint32_t answer = 1;
        std::string out = output([&] { answer = uint32Value(c.value); });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(out, c.failure ? std::string(c.failure) + "\n" : "");
        EXPECT_EQ(stopFlag != 0, c.failure != nullptr);
    }
    Obj malformed = largeInt({1}, nilObj);
    // The object keeps its class but its data is now a small integer, which leads to a different
    // message than a value of the wrong class.
    FIELD(malformed, LargeInt_data) = int2obj(5);
    EXPECT_EQ(output([&] { EXPECT_EQ(uint32Value(malformed), 0u); }), "malformed Large Integer object found\n");
    clearFlags();
}

TEST(Support, LargeIntToDoubleAndBody) {
    // The bytes 1, 0, 0, 0, 0 make 2^32, which needs more than the four bytes uint32Value reads.
    // Only a sign field of exactly true negates; false and the integer 1 both leave the value
    // positive.
    EXPECT_EQ(largeIntToDouble(largeInt({1, 0, 0, 0, 0}, trueObj)), -4294967296.0);
    EXPECT_EQ(largeIntToDouble(largeInt({1, 0, 0, 0, 0}, falseObj)), 4294967296.0);
    EXPECT_EQ(largeIntToDouble(largeInt({1, 0, 0, 0, 0}, int2obj(1))), 4294967296.0);
    EXPECT_EQ(largeIntToDouble(largeInt({}, trueObj)), -0.0);
    // Nine bytes: rounded byte by byte, as the sum is built. The second ends
    // one unit lower than one rounding of the whole magnitude would
    // (0x1.213cf4c28eac1p+69).
    EXPECT_EQ(largeIntToDouble(largeInt({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11}, nilObj)),
              0x1.23456789abcdfp+68);
    EXPECT_EQ(largeIntToDouble(largeInt({0x24, 0x27, 0x9e, 0x98, 0x51, 0xd5, 0x81, 0x42, 0x04}, nilObj)),
              0x1.213cf4c28eac0p+69);

    Obj n = largeInt({7, 8}, nilObj);
    // The body is a pointer into the data object itself, not a copy of its bytes.
    EXPECT_EQ(largeIntBody(n), objBytes(FIELD(n, LargeInt_data)));
    EXPECT_EQ(output([&] { EXPECT_EQ(largeIntBody(int2obj(3)), nullptr); }), "Expect Large Integer\n");
    EXPECT_EQ(output([&] { EXPECT_EQ(largeIntToDouble(newFloat(2.0)), 0.0); }), "Expect Large Integer\n");
    // An Array is an object but holds no binary data, so both functions must report the number as
    // malformed, with nullptr and 0.0 as their answers.
    FIELD(n, LargeInt_data) = newArray(1);
    EXPECT_EQ(output([&] { EXPECT_EQ(largeIntBody(n), nullptr); }), "malformed Large Integer object found\n");
    EXPECT_EQ(output([&] { EXPECT_EQ(largeIntToDouble(n), 0.0); }), "malformed Large Integer object found\n");
    clearFlags();
}

TEST(Support, PrintedForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A whole Float in the signed 32-bit range prints with ".0", up to 2147483647.0 and down to
    // -2147483648.0. One step beyond, it prints with six significant digits, as 2.14748e+09. A nan
    // loses its sign, while an infinity keeps it.
    struct Case {
        Obj value;
        const char *text;
    } cases[] = {
        {int2obj(0), "0"},
        {int2obj(-1073741824), "-1073741824"},
        {nilObj, "nil"},
        {trueObj, "true"},
        {falseObj, "false"},
        {newFloat(2.5), "2.5"},
        {newFloat(3.0), "3.0"},
        {newFloat(-0.0), "-0.0"},
        {newFloat(0.1), "0.1"},
        {newFloat(1e20), "1e+20"},
        {newFloat(1e10), "1e+10"},
        {newFloat(2147483647.0), "2147483647.0"},
        {newFloat(-2147483648.0), "-2147483648.0"},
        {newFloat(2147483648.0), "2.14748e+09"},
        {newFloat(-2147483649.0), "-2.14748e+09"},
        {newFloat(1e300), "1e+300"},
        {newFloat(nan), "nan"},
        {newFloat(-nan), "nan"},
        {newFloat(inf), "inf"},
        {newFloat(-inf), "-inf"},
        {newString("abc"), "abc"},
        {newString(""), ""},
        {newDict(4), "<Dictionary>"},
        {newArray(2), "<Array>"},
        {largeInt({1}, nilObj), "<LargeInteger>"},
    };
    for (const Case &c : cases) EXPECT_EQ(printed(c.value), c.text);

    // A String stops at its first NUL, and never reads past its own words.
    Obj s = newString("abcdefgh");
    // The zero replaces the "d", so only the three bytes before it are printed.
    objBytes(s)[3] = 0;
    EXPECT_EQ(printed(s), "abc");
    Obj full = allocateString(8);
    // Filling every word to its end, four bytes each, leaves no NUL in the object. Only the
    // object's size can then stop the printing, and the expected length comes from the same word
    // count.
    memset(objBytes(full), 'z', 4 * objWords(full));
    EXPECT_EQ(printed(full), std::string(4 * objWords(full), 'z'));

    fflush(stdout);
    testing::internal::CaptureStdout();
    printlnObj(int2obj(7));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "7\n");
}

TEST(Support, Log) {
    Obj args[] = {newString("hello!"), int2obj(1), trueObj};
    // A space follows each value, the last one too, and then comes the newline; with no values
    // only the newline is left.
    EXPECT_EQ(output([&] { EXPECT_EQ(primLog(3, args), nilObj); }), "hello! 1 true \n");
    EXPECT_EQ(output([&] { primLog(0, args); }), "\n");
    // Logging is not a failure, so neither call may have stopped the program.
    EXPECT_EQ(stopFlag, 0);
}

}  // namespace
