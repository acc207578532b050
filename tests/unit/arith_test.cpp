// The number primitives called directly, the way the interpreter's slow path
// calls primAdd, primSub and primLess: 31-bit wrapping at the range ends,
// division and modulo signs, float results bit for bit, the conversions'
// failures, and and/or never reading past their deciding argument.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "prims.h"

// These primitives are declared here by hand, while primAdd, primSub, primLess and primIdentical
// are used below without a declaration of their own and so come from the included header. The
// parameter lists have to match the definitions exactly: C++ encodes them in the symbol name, so a
// mismatch shows up as a link error.
Obj primMul(int, Obj[]);
Obj primDiv(int, Obj[]);
Obj primMod(int, Obj[]);
Obj primAbs(int, Obj[]);
Obj primRand(int, Obj[]);
Obj primToFloat(int, Obj[]);
Obj primTruncate(int, Obj[]);
Obj primSqrt(int, Obj[]);
Obj primSin(int, Obj[]);
Obj primCos(int, Obj[]);
Obj primTan(int, Obj[]);
Obj primAtan(int, Obj[]);
Obj primLn(int, Obj[]);
Obj primLessEqual(int, Obj[]);
Obj primEqual(int, Obj[]);
Obj primNotEqual(int, Obj[]);
Obj primGreaterEqual(int, Obj[]);
Obj primGreater(int, Obj[]);
Obj primLogicalAnd(int, Obj[]);
Obj primLogicalOr(int, Obj[]);
Obj primLogicalNot(int, Obj[]);
Obj primBitAnd(int, Obj[]);
Obj primBitOr(int, Obj[]);
Obj primBitXor(int, Obj[]);
Obj primBitShiftL(int, Obj[]);
Obj primBitShiftR(int, Obj[]);
Obj primBitUShiftR(int, Obj[]);

namespace {

// A primitive reports trouble through a flag and printed text as well as its result, so all three
// are captured together and the checks below can compare them after the global flags are cleared.
struct Outcome {
    Obj result;
    std::string printed;  // what the call wrote on standard output
    bool failed;          // the error flag was set
};

// Runs one primitive in isolation. The vector is taken by value so that its data() is a writable
// argument array; for a call without arguments the count is 0 and there is nothing behind the
// pointer to read.
Outcome call(PrimitiveFunction f, std::vector<Obj> args) {
    // Both flags are cleared before the call, so that a failure in an earlier case is not counted
    // against this one.
    stopFlag = 0;
    errorFlag = 0;
    testing::internal::CaptureStdout();
    Obj result = f(static_cast<int>(args.size()), args.data());
    fflush(stdout);
    // errorFlag is sampled here, before the reset below. Swapping the two steps would make every
    // outcome look successful.
    Outcome o{result, testing::internal::GetCapturedStdout(), errorFlag != 0};
    // Cleared again because many cases fail on purpose, and a flag left set would leak into
    // whatever code runs next.
    stopFlag = 0;
    errorFlag = 0;
    return o;
}

Obj I(int n) { return int2obj(n); }
Obj F(double d) { return newFloat(d); }

// Builds a LargeInteger by hand from its magnitude bytes, most significant first, with the sign
// kept apart: {1, 0, 0, 0, 0} is 1 * 256^4 = 4294967296, and the same bytes with negative set are
// -4294967296.
Obj largeInt(std::vector<uint8_t> magnitude, bool negative) {
    Obj data = newBinaryData(static_cast<int>(magnitude.size()));
    memcpy(objBytes(data), magnitude.data(), magnitude.size());
    Obj big = newObj(LargeIntegerClass, 2, nilObj);
    FIELD(big, LargeInt_data) = data;
    FIELD(big, LargeInt_negative) = bool2obj(negative);
    return big;
}

// The double of a Float result, compared bit for bit (so -0.0 is not 0.0).
uint64_t bitsOf(double d) {
    // Copying the bytes gives the bit pattern without reading a double through a pointer of
    // another type, which the language does not allow.
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

// Checks success, the type and then the value. The type check is an ASSERT because obj2intRaw
// means nothing for a word that is not an integer; it leaves this helper but not the calling test,
// so a table loop goes on with its next case.
void expectInt(const Outcome &o, int n, const char *what) {
    EXPECT_FALSE(o.failed) << what << ": " << o.printed;
    ASSERT_TRUE(isInt(o.result)) << what;
    EXPECT_EQ(obj2intRaw(o.result), n) << what;
}

// Demands a Float with exactly the expected bits, so a result that is off by one unit in the last
// place fails.
void expectFloat(const Outcome &o, double d, const char *what) {
    EXPECT_FALSE(o.failed) << what << ": " << o.printed;
    ASSERT_TRUE(isFloat(o.result)) << what;
    // A NaN has many bit patterns and its sign can vary, so being a NaN is enough here.
    if (std::isnan(d)) {
        EXPECT_TRUE(std::isnan(evalFloat(o.result))) << what;
    } else {
        EXPECT_EQ(bitsOf(evalFloat(o.result)), bitsOf(d)) << what << " gave " << evalFloat(o.result);
    }
}

// For failures that end the call: the flag is set, exactly one line is printed and the result is
// nil. Primitives that report a bad argument and carry on with 0 do not fit this check and are
// tested separately.
void expectFailure(const Outcome &o, const char *text, const char *what) {
    EXPECT_TRUE(o.failed) << what;
    EXPECT_EQ(o.printed, std::string(text) + "\n") << what;
    EXPECT_EQ(o.result, nilObj) << what;
}

}  // namespace

// Small integers run from -1073741824 to 1073741823, and results keep their low 31 bits,
// sign-extended. Three times the maximum is 3221225469; less 2147483648 that is 1073741821. 32768
// * 32768 is 2^30, one above the maximum, and so becomes the minimum.
TEST(Arith, IntegerResultsWrapIn31Bits) {
    // Division belongs in this table when it comes out even, as 12 / 4 does; 7 / 2 answers a Float
    // and is tested with the Floats. A modulo result takes the sign of the dividend: -7 % 3 is -1
    // and 7 % -3 is 1.
    struct {
        PrimitiveFunction f;
        std::vector<int> args;
        int result;
        const char *what;
    } cases[] = {
        {primAdd, {}, 0, "(+)"},
        {primMul, {}, 1, "(*)"},
        {primAdd, {5}, 5, "(+ 5)"},
        {primAdd, {1, 2, 3, 4}, 10, "(+ 1 2 3 4)"},
        {primAdd, {MaxSmallInt, 1}, MinSmallInt, "max + 1"},
        {primAdd, {MaxSmallInt, MaxSmallInt, MaxSmallInt}, 1073741821, "3 x max"},
        {primSub, {MinSmallInt, 1}, MaxSmallInt, "min - 1"},
        {primSub, {MinSmallInt}, MinSmallInt, "-(min)"},
        {primSub, {7}, -7, "-(7)"},
        {primMul, {65536, 65536}, 0, "65536 * 65536"},
        {primMul, {32768, 32768}, MinSmallInt, "32768 * 32768"},
        {primMul, {1024, 1024, 1024}, MinSmallInt, "(* 1024 1024 1024)"},
        {primMul, {MinSmallInt, -1}, MinSmallInt, "min * -1"},
        {primDiv, {12, 4}, 3, "12 / 4"},
        {primDiv, {0, 5}, 0, "0 / 5"},
        {primDiv, {MinSmallInt, -1}, MinSmallInt, "min / -1"},
        {primMod, {11, 4}, 3, "11 % 4"},
        {primMod, {-7, 3}, -1, "-7 % 3"},
        {primMod, {7, -3}, 1, "7 % -3"},
        {primMod, {MinSmallInt, -1}, 0, "min % -1"},
        {primAbs, {-7}, 7, "abs -7"},
        {primAbs, {MinSmallInt}, MinSmallInt, "abs min"},
        {primTruncate, {-5}, -5, "truncate -5"},
    };
    for (auto &c : cases) {
        std::vector<Obj> args;
        for (int n : c.args) args.push_back(I(n));
        expectInt(call(c.f, args), c.result, c.what);
    }
}

// One Float among the arguments makes the whole result a Float. Angles are in degrees, and atan
// takes y before x and answers from 0 up to 360: for -1 -1 the plain arctangent is -135, which
// becomes 225.
TEST(Arith, FloatResults) {
    // Two rows depend on how the result is computed. (- 0.0) must negate, since 0 - 0.0 would give
    // +0.0, and the bitwise check tells them apart. sin 360 is exactly 0.0, which the sine of 2 pi
    // as a double is not, so whole turns have to be taken off before the conversion to radians.
    struct {
        PrimitiveFunction f;
        std::vector<Obj> args;
        double result;
        const char *what;
    } cases[] = {
        {primAdd, {F(2.5)}, 2.5, "(+ 2.5)"},
        {primAdd, {I(1), F(2.5), I(3)}, 6.5, "(+ 1 2.5 3)"},
        {primMul, {I(2), F(0.5), I(3)}, 3.0, "(* 2 0.5 3)"},
        {primSub, {F(0.0)}, -0.0, "(- 0.0)"},
        {primSub, {I(1), F(0.5)}, 0.5, "1 - 0.5"},
        {primDiv, {I(7), I(2)}, 3.5, "7 / 2"},
        {primDiv, {I(-7), I(2)}, -3.5, "-7 / 2"},
        {primDiv, {F(6.0), I(3)}, 2.0, "6.0 / 3"},
        {primDiv, {I(1), F(NAN)}, NAN, "1 / NaN"},
        {primMod, {F(7.5), I(2)}, 1.5, "7.5 % 2"},
        {primMod, {F(-7.5), I(2)}, -1.5, "-7.5 % 2"},
        {primMod, {F(7.5), I(-2)}, 1.5, "7.5 % -2"},
        {primAbs, {F(-2.5)}, 2.5, "abs -2.5"},
        {primToFloat, {I(2)}, 2.0, "toFloat 2"},
        {primSqrt, {I(-1)}, NAN, "sqrt -1"},
        {primLn, {I(0)}, -INFINITY, "ln 0"},
        {primSin, {I(30)}, 0.49999999999999994, "sin 30"},
        {primSin, {I(180)}, 1.2246467991473532e-16, "sin 180"},
        {primSin, {I(360)}, 0.0, "sin 360"},
        {primSin, {I(-90)}, -1.0, "sin -90"},
        {primCos, {I(90)}, 6.123233995736766e-17, "cos 90"},
        {primCos, {I(360)}, 1.0, "cos 360"},
        {primTan, {I(90)}, 1.633123935319537e16, "tan 90"},
        {primAtan, {I(1), I(1)}, 45.0, "atan 1 1"},
        {primAtan, {I(1), I(0)}, 90.0, "atan 1 0"},
        {primAtan, {I(0), I(-1)}, 180.0, "atan 0 -1"},
        {primAtan, {I(-1), I(0)}, 270.0, "atan -1 0"},
        {primAtan, {I(-1), I(-1)}, 225.0, "atan -1 -1"},
        {primAtan, {I(0), I(0)}, 0.0, "atan 0 0"},
    };
    for (auto &c : cases) expectFloat(call(c.f, c.args), c.result, c.what);

    // Comparing the object words tests identity, not numeric value.
    Obj f = F(1.5);
    EXPECT_EQ(call(primToFloat, {f}).result, f);  // a Float converts to itself
    Outcome one = call(primAdd, {f});
    EXPECT_NE(one.result, f);  // a lone Float argument answers a new Float
}

// Values that fit in 32 bits are cut to 31 bits: 2000000000.5 loses its fraction and then
// 2147483648, giving -147483648, and 2147483647 has all low bits set and gives -1. Values beyond
// 32 bits, infinities and NaN answer 0; 1e10 does not wrap.
TEST(Arith, Truncate) {
    struct {
        double value;
        int result;
    } cases[] = {
        {2.9, 2}, {-2.9, -2}, {1e10, 0}, {-1e10, 0}, {2000000000.5, -147483648},
        {1073741824.0, MinSmallInt}, {2147483647.0, -1}, {-2147483648.0, 0},
        {NAN, 0}, {INFINITY, 0}, {-INFINITY, 0},
    };
    // The temporary string behind c_str() lives until the end of the full expression, so the label
    // stays valid throughout expectInt.
    for (auto &c : cases) expectInt(call(primTruncate, {F(c.value)}), c.result, std::to_string(c.value).c_str());
}

// Addition, subtraction and multiplication refuse a LargeInteger, while division, modulo, abs,
// sqrt and truncate read it as a double. Truncating 4294967296 gives 0 because it is beyond 32
// bits.
TEST(Arith, LargeIntegersReadAsDoubles) {
    Obj big = largeInt({1, 0, 0, 0, 0}, false);  // 4294967296
    Obj negBig = largeInt({1, 0, 0, 0, 0}, true);
    const char *allArgs = "All arguments must be integers or floats";
    expectFailure(call(primAdd, {I(1), big}), allArgs, "1 + big");
    expectFailure(call(primSub, {big, I(1)}), allArgs, "big - 1");
    expectFailure(call(primMul, {big, I(2)}), allArgs, "big * 2");
    expectFloat(call(primDiv, {big, I(2)}), 2147483648.0, "big / 2");
    expectFloat(call(primMod, {big, I(7)}), fmod(4294967296.0, 7), "big % 7");
    expectFloat(call(primAbs, {negBig}), 4294967296.0, "abs -big");
    expectFloat(call(primSqrt, {big}), 65536.0, "sqrt big");
    expectInt(call(primTruncate, {big}), 0, "truncate big");
    // The flag and the message are checked here without expectFailure, which would also require a
    // nil result.
    Outcome toFloat = call(primToFloat, {big});
    EXPECT_TRUE(toFloat.failed);
    EXPECT_EQ(toFloat.printed, "Expected integer\n");
    // The divisor is a LargeInteger object whose magnitude is 0, so the zero test has to look at
    // the converted value and not at the argument's type or word.
    expectFailure(call(primDiv, {I(5), largeInt({0}, false)}), "Cannot divide by zero", "5 / big 0");
}

// Covers two kinds of failure: the first table holds calls that give up and answer nil, the second
// holds calls that report a bad argument and still compute a result.
TEST(Arith, Failures) {
    Obj s = newString("a");
    // The row that divides a String by nil prints one message, not two: a bad divisor ends the
    // call before the dividend is reported. Minus zero counts as zero because the two compare
    // equal as doubles.
    struct {
        PrimitiveFunction f;
        std::vector<Obj> args;
        const char *text;
    } cases[] = {
        {primSub, {}, "Not enough arguments"},
        {primSub, {s}, "Argument must be an integer or float"},
        {primSub, {nilObj}, "Argument must be an integer or float"},
        {primSub, {I(1), I(2), I(3)}, "Too many arguments"},
        {primSub, {I(1), s}, "All arguments must be integers or floats"},
        {primAdd, {I(1), I(2), trueObj}, "All arguments must be integers or floats"},
        {primAdd, {s, I(1)}, "All arguments must be integers or floats"},
        {primMul, {nilObj}, "All arguments must be integers or floats"},
        {primDiv, {I(5)}, "Not enough arguments"},
        {primDiv, {I(5), I(0)}, "Cannot divide by zero"},
        {primDiv, {I(5), F(0.0)}, "Cannot divide by zero"},
        {primDiv, {I(5), F(-0.0)}, "Cannot divide by zero"},
        {primDiv, {I(5), s}, "Expected integer or float"},
        {primDiv, {s, nilObj}, "Expected integer or float"},
        {primMod, {I(5), I(0)}, "Cannot use zero as modulus"},
        {primMod, {F(5.5), F(0.0)}, "Cannot use zero as modulus"},
        {primMod, {I(5), s}, "Expected integer or float"},
        {primMod, {I(5)}, "Not enough arguments"},
        {primAtan, {I(1)}, "Not enough arguments"},
        {primAbs, {}, "Not enough arguments"},
        {primSqrt, {}, "Not enough arguments"},
        {primToFloat, {}, "Not enough arguments"},
        {primTruncate, {}, "Not enough arguments"},
    };
    // The expected message doubles as the label of the case.
    for (auto &c : cases) expectFailure(call(c.f, c.args), c.text, c.text);

    // A bad argument of a one-argument function or a bad dividend reports and
    // reads as 0: the call still completes.
    struct {
        PrimitiveFunction f;
        std::vector<Obj> args;
        const char *text;
        double result;
    } reads[] = {
        {primSqrt, {nilObj}, "Expected integer or float", 0.0},
        {primToFloat, {s}, "Expected integer", 0.0},
        {primDiv, {s, I(4)}, "Expected integer or float", 0.0},
        {primAbs, {s}, "Expected integer or float", 0.0},
        {primSin, {trueObj}, "Expected integer or float", 0.0},
    };
    // With the bad argument read as 0, each of these works out to 0.0: a String divided by 4 is 0
    // / 4. The result must be a Float, not nil, although the error flag is set.
    for (auto &r : reads) {
        Outcome o = call(r.f, r.args);
        EXPECT_TRUE(o.failed) << r.text;
        EXPECT_EQ(o.printed, std::string(r.text) + "\n");
        ASSERT_TRUE(isFloat(o.result)) << r.text;
        EXPECT_EQ(evalFloat(o.result), r.result);
    }
    // Kept out of the table because truncate answers the integer 0 where the others answer a
    // Float.
    Outcome t = call(primTruncate, {s});
    EXPECT_EQ(t.printed, "Expected integer or float\n");
    EXPECT_EQ(t.result, I(0));
    // Two bad arguments of atan report twice.
    EXPECT_EQ(call(primAtan, {nilObj, s}).printed, "Expected integer or float\nExpected integer or float\n");
}

// No argument means 1 to 100, one means 1 to that number, and two give both ends, inclusive. A
// Float argument makes the answer a Float, and a single one starts its range at 0.0.
TEST(Arith, Rand) {
    // Integer forms: the answer is an integer of the range, and over 200
    // draws every value of a small range turns up (a miss has odds below
    // 10^-8).
    struct {
        std::vector<Obj> args;
        int low, high;
        std::set<int> seen;
    } ranges[] = {
        {{}, 1, 100, {}},
        {{I(6)}, 1, 6, {}},
        {{I(0), I(1)}, 0, 1, {}},
        {{newString("a"), I(10)}, 1, 10, {}},
        {{I(-3), I(-1)}, -3, -1, {}},
        {{I(MinSmallInt), I(MaxSmallInt)}, MinSmallInt, MaxSmallInt, {}},
    };
    // Each round draws once from every integer range and checks the bounds at once; the values
    // collected in seen are judged after the loop.
    for (int i = 0; i < 200; i++) {
        for (auto &range : ranges) {
            Obj r = call(primRand, range.args).result;
            ASSERT_TRUE(isInt(r)) << range.low << " to " << range.high;
            EXPECT_GE(obj2intRaw(r), range.low);
            EXPECT_LE(obj2intRaw(r), range.high);
            range.seen.insert(obj2intRaw(r));
        }
        Outcome f = call(primRand, {F(2.5)});
        ASSERT_TRUE(isFloat(f.result));
        EXPECT_TRUE(evalFloat(f.result) >= 0.0 && evalFloat(f.result) <= 2.5);
        f = call(primRand, {I(1), F(2.0)});
        ASSERT_TRUE(isFloat(f.result));
        EXPECT_TRUE(evalFloat(f.result) >= 1.0 && evalFloat(f.result) <= 2.0);
    }
    for (auto &range : ranges) {
        // Ranges of ten values or fewer must be covered completely. For 1 to 100 that cannot be
        // asked, since 200 draws would often miss a value. The subtraction just fits an int for
        // the full range: 1073741823 + 1073741824 is 2147483647.
        if (range.high - range.low < 10) {
            EXPECT_EQ(range.seen.size(), static_cast<size_t>(range.high - range.low + 1)) << range.low;
        }
    }
    // The index refers to the last row of the table, so a row inserted before it shifts the
    // meaning. Among 2^31 possible values 200 draws should hardly repeat; far fewer distinct
    // values would mean that part of the range is unreachable.
    EXPECT_GT(ranges[5].seen.size(), 190u) << "the whole range of small integers";
    expectInt(call(primRand, {I(5), I(5)}), 5, "rand 5 5");
    // When the low end is above the high end the answer is the high end. The next case follows the
    // same rule, as the default low end of 1 is above 0.
    expectInt(call(primRand, {I(10), I(5)}), 5, "rand 10 5");
    expectInt(call(primRand, {I(0)}), 0, "rand 0");
    Outcome bad = call(primRand, {nilObj, F(1.0)});
    EXPECT_EQ(bad.printed, "Expected integer or float\n");
    ASSERT_TRUE(isFloat(bad.result));
}

// Runs six operators over each pair, so that their answers are pinned against each other as well
// as one by one. Pairs without an order, such as 3 and a String or two Arrays, do not fail: they
// answer true to != and >= and false to the rest.
TEST(Compare, OrderingAndEquality) {
    Obj nan = F(NAN), nan2 = F(NAN);
    Obj abc = newString("abc"), abc2 = newString("abc"), abd = newString("abd");
    Obj big = largeInt({1, 0, 0, 0, 0}, false);
    // Five-byte Strings that are the same up to the NUL at index 2 and differ after it. The table
    // expects them to compare equal.
    Obj nulA = allocateString(5), nulB = allocateString(5);
    memcpy(objBytes(nulA), "ab\0cd", 5);
    memcpy(objBytes(nulB), "ab\0xy", 5);
    // Expected answers of <, <=, ==, !=, >=, > in that order.
    struct {
        // A plus stands for true. The byte 0xC3 is 195 and sorts after 'z', 122; read as a signed
        // char it would be -61 and sort before it. A NaN object equals itself because it is the
        // same object, while two NaN objects are unequal.
        Obj a, b;
        const char *answers;
        const char *what;
    } cases[] = {
        {I(3), F(3.0), "-++-+-", "3 vs 3.0"},
        {I(3), F(3.5), "++-+--", "3 vs 3.5"},
        {I(2), F(2.0), "-++-+-", "2 vs 2.0"},
        {F(-0.0), F(0.0), "-++-+-", "-0.0 vs 0.0"},
        {F(4294967296.0), big, "-++-+-", "Float vs LargeInteger"},
        {I(MinSmallInt), I(MaxSmallInt), "++-+--", "min vs max"},
        {abc, abd, "++-+--", "abc vs abd"},
        {newString("B"), newString("a"), "++-+--", "B vs a"},
        {newString(""), newString("a"), "++-+--", "'' vs a"},
        {newString("\xC3\xA9"), newString("z"), "---+++", "bytes compare unsigned"},
        {abc, abc2, "-++-+-", "two equal Strings"},
        {nulA, nulB, "-++-+-", "differ after a NUL"},
        {I(3), abc, "---++-", "3 vs abc"},
        {nilObj, nilObj, "-++-+-", "nil vs nil"},
        {nilObj, falseObj, "---++-", "nil vs false"},
        {nan, I(1), "---+++", "NaN vs 1"},
        {I(1), nan, "---+++", "1 vs NaN"},
        {nan, nan, "-++-+-", "NaN vs itself"},
        {nan, nan2, "---+++", "two NaN objects"},
        {newArray(1), newArray(1), "---++-", "two Arrays"},
    };
    // The order must match the positions in the answers strings, since the same index selects the
    // operator and its expected answer.
    PrimitiveFunction ops[] = {primLess, primLessEqual, primEqual, primNotEqual, primGreaterEqual, primGreater};
    for (auto &c : cases) {
        for (int i = 0; i < 6; i++) {
            Outcome o = call(ops[i], {c.a, c.b});
            EXPECT_FALSE(o.failed);
            EXPECT_EQ(o.result, bool2obj(c.answers[i] == '+')) << c.what << " operator " << i;
        }
    }
    // Identity compares object words: equal small integers have the same word, while two Floats or
    // Strings with equal contents are separate objects.
    EXPECT_EQ(call(primIdentical, {I(5), I(5)}).result, trueObj);
    EXPECT_EQ(call(primIdentical, {F(1.5), F(1.5)}).result, falseObj);
    EXPECT_EQ(call(primIdentical, {abc, abc2}).result, falseObj);
    EXPECT_EQ(call(primIdentical, {nilObj, nilObj}).result, trueObj);
    // Short calls read missing arguments as nil.
    EXPECT_EQ(call(primEqual, {}).result, trueObj);
    // The missing argument is nil, which has no order relative to 1, so the answer is false.
    EXPECT_EQ(call(primLess, {I(1)}).result, falseObj);
}

TEST(Compare, LogicStopsAtTheDecidingArgument) {
    // Words past the deciding argument are left as garbage, as the interpreter
    // leaves the slots of unevaluated arguments; reading one would fail.
    const Obj junk = 0xDEADBEE0;
    // With no arguments, and answers true and or answers false. A value that is not a boolean
    // fails when it is reached, even if a later argument would decide the result: or with a String
    // followed by true answers nil.
    struct {
        PrimitiveFunction f;
        std::vector<Obj> args;
        Obj result;
        bool failed;
    } cases[] = {
        {primLogicalAnd, {}, trueObj, false},
        {primLogicalOr, {}, falseObj, false},
        {primLogicalAnd, {trueObj, trueObj, trueObj}, trueObj, false},
        {primLogicalAnd, {trueObj, falseObj, junk}, falseObj, false},
        {primLogicalAnd, {falseObj, junk}, falseObj, false},
        {primLogicalOr, {trueObj, junk, junk}, trueObj, false},
        {primLogicalOr, {falseObj, falseObj}, falseObj, false},
        {primLogicalAnd, {trueObj, I(1)}, nilObj, true},
        {primLogicalOr, {falseObj, nilObj}, nilObj, true},
        {primLogicalOr, {newString("oops"), trueObj}, nilObj, true},
        {primLogicalNot, {trueObj}, falseObj, false},
        {primLogicalNot, {falseObj}, trueObj, false},
        {primLogicalNot, {I(1)}, nilObj, true},
        {primLogicalNot, {}, nilObj, true},
    };
    // Does not use expectFailure because successes and failures share the table; the message is
    // compared for the failures.
    for (auto &c : cases) {
        Outcome o = call(c.f, c.args);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.failed, c.failed);
        if (c.failed) {
            EXPECT_EQ(o.printed, "Expected a boolean (true or false)\n");
        }
    }
}

// Shift counts use their low five bits, so 32 acts as 0, 33 as 1 and -1 as 31. Results are then
// cut to 31 bits: 1 << 30 lands on the sign bit and gives the minimum, and 1 << 31 falls outside
// and gives 0.
TEST(Compare, Bitwise) {
    // The unsigned shift works on the 32-bit form of the number. -100 is 4294967196 unsigned;
    // shifted by 2 it is 1073741799, which fits, but shifted by 1 it is 2147483598, which wraps to
    // -50.
    struct {
        PrimitiveFunction f;
        int x, y, result;
        const char *what;
    } cases[] = {
        {primBitAnd, 2, 3, 2, "2 & 3"},
        {primBitAnd, -1, 255, 255, "-1 & 255"},
        {primBitOr, 3, 4, 7, "3 | 4"},
        {primBitOr, 5, -8, -3, "5 | -8"},
        {primBitXor, 2, 3, 1, "2 ^ 3"},
        {primBitXor, -1, MaxSmallInt, MinSmallInt, "-1 ^ max"},
        {primBitShiftL, 1, 3, 8, "1 << 3"},
        {primBitShiftL, 1, 30, MinSmallInt, "1 << 30"},
        {primBitShiftL, 1, 31, 0, "1 << 31"},
        {primBitShiftL, 1, 32, 1, "1 << 32"},
        {primBitShiftL, 1, -1, 0, "1 << -1"},
        {primBitShiftL, MaxSmallInt, 1, -2, "max << 1"},
        {primBitShiftL, -1, 31, 0, "-1 << 31"},
        {primBitShiftR, -100, 2, -25, "-100 >> 2"},
        {primBitShiftR, -1, 40, -1, "-1 >> 40"},
        {primBitShiftR, 5, 33, 2, "5 >> 33"},
        {primBitUShiftR, -100, 2, 1073741799, "-100 >>> 2"},
        {primBitUShiftR, -1, 2, MaxSmallInt, "-1 >>> 2"},
        {primBitUShiftR, -100, 1, -50, "-100 >>> 1"},
        {primBitUShiftR, -1, 1, -1, "-1 >>> 1"},
        {primBitUShiftR, -100, 0, -100, "-100 >>> 0"},
    };
    for (auto &c : cases) expectInt(call(c.f, {I(c.x), I(c.y)}), c.result, c.what);

    // An operand that is not an integer is reported and read as 0, so the result is still an
    // integer: 0 & 1 is 0.
    Outcome o = call(primBitAnd, {F(1.5), I(1)});
    EXPECT_EQ(o.printed, "Expected integer\n");
    EXPECT_EQ(o.result, I(0));
    // Each bad operand prints its own line, as both are converted before they are combined.
    o = call(primBitOr, {nilObj, newString("x")});
    EXPECT_EQ(o.printed, "Expected integer\nExpected integer\n");
    EXPECT_EQ(o.result, I(0));
    // The missing shift count is reported and taken as 0, which leaves 1 unchanged.
    o = call(primBitShiftL, {I(1)});
    EXPECT_EQ(o.printed, "Expected integer\n");
    EXPECT_EQ(o.result, I(1));
}
