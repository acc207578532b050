// The robustness sweep of the core primitive table: every function row is
// called directly with 0 to 5 arguments drawn from the awkward values of
// badinput.h (every combination up to two, every container with every pair
// of numbers for three, fixed pseudo-random samples of three, four and
// five), and the heap is checked after each call. Primitives that end the
// process, pause or beep are left out; the file primitives run inside a fresh
// temporary directory; become runs last, on its own copies.
#include "badinput.h"
#include "isolated.h"


// The sweep runs in a child process: the definitions, globals and classes
// that the awkward calls make stay out of the tests that follow, and a crash
// is reported with the call that caused it (the sanitizers' report names it;
// QO_BADINPUT_TRACE=1 prints every call on standard error).
TEST(BadInput, EveryCorePrimitiveSurvivesAwkwardArguments) {
    int count = 0;
    PrimitiveEntry *table = corePrimitives(&count);
    std::vector<Row> rows, last;
    for (int i = 0; i < count; i++) {
        PrimitiveFunction f = table[i].function;
        if (!f || isOpcodeEntry(f)) continue;
        // These end the process, pause it or make a sound.
        if (named(table[i].name, {"exit", "sleep", "beep"})) continue;
        // Become rewrites references heap-wide: run it after everything else.
        (named(table[i].name, {"replaceObjects"}) ? last : rows).push_back({table[i].name, f});
    }
    rows.insert(rows.end(), last.begin(), last.end());
    ASSERT_GT(rows.size(), 100u);

    // The file primitives create, rename and delete what the awkward names
    // name: they do so in a fresh directory of their own.
    char dirTemplate[] = "/tmp/qo-badinput-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);

    runIsolated([&]() {
        Sweep sweep;
        ASSERT_EQ(chdir(dirTemplate), 0) << "cannot enter the temporary directory";
        startSweep(sweep);
        for (const Row &row : rows) {
            bool blind =
                named(row.name, {"memDumpWords", "memDumpObjects", "startProfileClock", "stopProfileClock"});
            sweepRows(sweep, {row}, blind ? Depth::Blind : Depth::Full);
            if (sweep.problems > 200) break;
        }
        EXPECT_GE(sweep.calls, 100000) << "too few calls made";
    });
    removeTree(dirTemplate);
}
