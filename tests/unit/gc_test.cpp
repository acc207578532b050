// Collector invariants that no script can see: survivors slide down in their
// order with header word 2 cleared, weak slots of dead objects read nil,
// finalizers of dead ExternalReferences run once, classes live only through
// instances, methods or modules, and a mark stack that overflows gives the
// same result as an ample one. Each test roots what it keeps in the last
// field of vmRoots, which the VM itself leaves nil.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gc.h"
#include "heap.h"

namespace {

// Returns a reference, so an assignment writes the root in place. Reading it again after a
// collection gives the object's new address, which a local Obj copied earlier does not have.
Obj &testRoot() { return FIELD(vmRoots, 30); }

// Size in bytes as collectGarbage counts it, header included: an Array of 7 fields takes 4 * (4 +
// 7) = 44.
int objectBytes(Obj o) { return 4 * (HeaderWords + objWords(o)); }

// Every object of the heap after a collection: no collector bits, word 2
// zero, no free chunk, and the walk ends exactly at freeStart.
void expectCleanHeap() {
    Obj *p = memStart;
    // p[1] counts the words after the header, so a step is HeaderWords + p[1]; the roots with
    // their 30 fields take 34 words. A failed ASSERT leaves this helper only, and the calling test
    // goes on.
    while (p < freeStart) {
        ASSERT_NE(p[0] & ClassIndexMask, 0u) << "free chunk left at " << (p - memStart);
        ASSERT_EQ(p[0] & 0xF0000000u, 0u) << "collector bits left at " << (p - memStart);
        ASSERT_EQ(p[2], 0u) << "word 2 left at " << (p - memStart);
        p += HeaderWords + p[1];
    }
    EXPECT_EQ(p, freeStart);
}

// The elements are allocated before the call, so the new array lies above them in the heap. They
// are held as raw values meanwhile, which works only because no collection runs between these
// allocations.
Obj array(std::initializer_list<Obj> elements) {
    Obj a = newObj(ArrayClass, static_cast<int>(elements.size()), nilObj);
    int i = 1;
    for (Obj e : elements) FIELD(a, i++) = e;
    return a;
}

// A fresh heap holding only what is reachable.
void collectAll() {
    // Must come before the collection: whatever an earlier test left in the root would otherwise
    // survive and upset the byte counts and addresses of the next one.
    testRoot() = nilObj;
    collectGarbage(0);
}

}  // namespace

// Live and dead objects alternate in the heap, so survivors move down by different distances. The
// test then compares addresses, contents and references with what a slide that keeps the order
// must give.
TEST(Collector, SurvivorsSlideDownInOrder) {
    collectAll();
    Obj *before = freeStart;
    Obj a1 = newString("first");
    int garbage = objectBytes(newString("dead one"));
    Obj a2 = newFloat(2.5);
    garbage += objectBytes(newObj(ArrayClass, 7, nilObj));
    garbage += objectBytes(newBinaryData(9));
    Obj cmd = newObj(CommandClass, CmdFieldCount + 1, nilObj);
    FIELD(cmd, Cmd_primName) = newString("log");
    FIELD(cmd, Cmd_lineno) = int2obj(12);
    FIELD(cmd, Cmd_firstArg) = a2;
    // A nonzero value makes the clearing visible below. The hash word set next is the counterpart:
    // it has to come through the move unchanged.
    resolvedOpWord(cmd) = 0x1234;
    hashWord(a1) = int2obj(77);
    // Allocated last on purpose. The root array is then the highest survivor, so the end of its
    // three fields must be the new freeStart.
    testRoot() = array({a1, a2, cmd});
    EXPECT_EQ(objPtr(a1), before) << "nothing dead below it";

    int freed = collectGarbage(0);
    EXPECT_EQ(freed, garbage);
    EXPECT_EQ(freeStart, objPtr(testRoot()) + HeaderWords + 3);
    expectCleanHeap();

    // The locals still hold addresses from before the slide, so each is read again through the
    // root before it is used.
    Obj root = testRoot();
    a1 = FIELD(root, 1);
    a2 = FIELD(root, 2);
    cmd = FIELD(root, 3);
    EXPECT_EQ(objPtr(a1), before) << "objects below the first dead run stay";
    // Obj values compare as addresses, so ascending values show that the order of allocation was
    // kept.
    EXPECT_LT(a1, a2);
    EXPECT_LT(a2, cmd);
    EXPECT_LT(cmd, root);
    EXPECT_STREQ(obj2str(a1), "first");
    EXPECT_EQ(hashWord(a1), int2obj(77)) << "the hash moves with its object";
    EXPECT_EQ(evalFloat(a2), 2.5);
    EXPECT_EQ(resolvedOpWord(cmd), 0u);
    EXPECT_STREQ(obj2str(FIELD(cmd, Cmd_primName)), "log");
    EXPECT_EQ(FIELD(cmd, Cmd_lineno), int2obj(12));
    // The field was stored with the old address of a2. Equality with the reread a2 shows that
    // references inside moved objects are updated too.
    EXPECT_EQ(FIELD(cmd, Cmd_firstArg), a2);
    EXPECT_EQ(vmRoots, ptrObj(memStart));
    // The roots start the heap and take 4 + 30 words, so emptyArray comes directly after them, at
    // byte 136.
    EXPECT_EQ(objPtr(emptyArray), memStart + HeaderWords + 30);
    collectAll();
}

// The first collection leaves no gaps, so the second has nothing to move: root and freeStart keep
// their addresses and the answer is 0. It still counts as a collection and resets both allocation
// counters.
TEST(Collector, SecondCollectionFreesNothing) {
    Obj keep = newString("kept");
    testRoot() = array({keep, newObj(ArrayClass, 2, int2obj(3))});
    newString("garbage");
    collectGarbage(0);
    Obj root = testRoot();
    Obj *end = freeStart;
    int gcs = gcCount;
    EXPECT_EQ(collectGarbage(0), 0);
    EXPECT_EQ(testRoot(), root);
    EXPECT_EQ(freeStart, end);
    EXPECT_EQ(gcCount, gcs + 1);
    EXPECT_EQ(allocationsSinceLastGC, 0);
    EXPECT_EQ(bytesAllocatedSinceLastGC, 0);
    expectCleanHeap();
    collectAll();
}

TEST(Collector, VerboseLineAndAnswer) {
    collectAll();
    newObj(ArrayClass, 10, nilObj);
    newString("abc");
    // Neither object is rooted, so both die: 56 bytes for the Array and 20 for the String, whose
    // three characters and terminator fill one word. That makes 76 bytes, which the printed line
    // must give as 19 words.
    int expected = 4 * (HeaderWords + 10) + 4 * (HeaderWords + 1);
    Obj *before = freeStart;
    testing::internal::CaptureStdout();
    int freed = collectGarbage(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(freed, expected);
    EXPECT_EQ((before - freeStart) * 4, freed);
    int words = -1, total = -1, marking = -1, compacting = -1;
    char newline = 0;
    // The fifth conversion takes the character right after the closing parenthesis, so a count of
    // 5 also shows that something follows it; the check below requires a newline.
    ASSERT_EQ(sscanf(out.c_str(), "recovered %d words in %d usecs (marking %d, compacting %d)%c", &words,
                     &total, &marking, &compacting, &newline),
              5)
        << out;
    EXPECT_EQ(words, freed / 4);
    EXPECT_EQ(total, marking + compacting);
    EXPECT_EQ(newline, '\n');
}

TEST(Collector, WeakSlotsOfDeadObjectsReadNil) {
    collectAll();
    Obj weakOnly = newString("weak only");
    Obj alsoStrong = newString("also strong");
    Obj weak = newObj(WeakArrayClass, 4, nilObj);
    // This weak slot is the only reference to the string, so the string dies. Because it lies
    // below the other survivors, they all have to move.
    FIELD(weak, 1) = weakOnly;
    FIELD(weak, 2) = alsoStrong;
    FIELD(weak, 3) = int2obj(5);
    FIELD(weak, 4) = trueObj;
    testRoot() = array({weak, alsoStrong});
    collectGarbage(0);
    weak = FIELD(testRoot(), 1);
    EXPECT_EQ(FIELD(weak, 1), nilObj);
    // The slot must hold the new address of the moved string, not merely something other than nil.
    // The integer and true in the next slots are no references and must stay as they are.
    EXPECT_EQ(FIELD(weak, 2), FIELD(testRoot(), 2));
    EXPECT_STREQ(obj2str(FIELD(weak, 2)), "also strong");
    EXPECT_EQ(FIELD(weak, 3), int2obj(5));
    EXPECT_EQ(FIELD(weak, 4), trueObj);
    expectCleanHeap();
    collectAll();
}

// The collector clears weak slots for at most WeakObjectsLimit arrays; the five beyond that keep
// their elements alive as an ordinary Array would. The test counts the cleared arrays without
// saying which five are kept.
TEST(Collector, WeakArraysBeyondTheTableKeepTheirElements) {
    collectAll();
    Obj holder = newObj(ArrayClass, WeakObjectsLimit + 5, nilObj);
    testRoot() = holder;
    for (int i = 1; i <= WeakObjectsLimit + 5; i++) {
        Obj weak = newObj(WeakArrayClass, 1, nilObj);
        FIELD(weak, 1) = newString("element");
        FIELD(holder, i) = weak;
    }
    collectGarbage(0);
    holder = testRoot();
    int cleared = 0;
    for (int i = 1; i <= WeakObjectsLimit + 5; i++) {
        Obj element = FIELD(FIELD(holder, i), 1);
        if (element == nilObj) {
            cleared++;
        } else {
            EXPECT_STREQ(obj2str(element), "element") << "a WeakArray must never dangle";
        }
    }
    EXPECT_EQ(cleared, WeakObjectsLimit);
    expectCleanHeap();
    collectAll();
}

namespace {
// Counts runs per handle, so a finalizer that runs twice shows up as 2 rather than passing
// unnoticed. The map outlives a single test, which is why the test clears it first.
std::map<uintptr_t, int> finalized;
void countFinalization(Obj ref) {
    // The handle is read before it is set to 0, since 0 stands for a reference with nothing to
    // release.
    finalized[extRefHandle(ref)]++;
    setExtRefHandle(ref, 0);
}
}  // namespace

TEST(Collector, FinalizersOfDeadReferencesRunOnce) {
    collectAll();
    finalized.clear();
    Obj live = newExternalReference(13, countFinalization);
    newExternalReference(11, countFinalization);  // first of a dead run
    newExternalReference(0, countFinalization);   // no handle: nothing to release
    newExternalReference(12, nullptr);            // no finalizer
    newString("between");
    newExternalReference(14, countFinalization);  // inside a dead run
    newExternalReference(15, countFinalization);
    // If the clone carried handle 13, its death would put 13 in the map at the first collection,
    // while the original is still alive.
    cloneObj(live);  // a clone has no handle of its own
    testRoot() = array({live});
    collectGarbage(0);
    std::map<uintptr_t, int> expected = {{11, 1}, {14, 1}, {15, 1}};
    EXPECT_EQ(finalized, expected);
    live = FIELD(testRoot(), 1);
    EXPECT_EQ(extRefHandle(live), 13u);
    EXPECT_EQ(extRefFinalizer(live), countFinalization);
    collectGarbage(0);
    EXPECT_EQ(finalized, expected) << "a second collection finalizes nothing again";
    // Dropping the root kills the last reference, so 13 is added now, and the counts of 11, 14 and
    // 15 must stay at 1.
    collectAll();
    expected[13] = 1;
    EXPECT_EQ(finalized, expected);
}

namespace {
// Appends a class to the class table the way the class table grows: a copy
// one longer replaces it. Without the full start-up, a table of 18 empty
// built-in slots is made first.
Obj enterTestClass(const char *name) {
    if (!isObj(classes)) classes = newObj(WeakArrayClass, BuiltinClassCount, nilObj);
    // Class indices start at 1, so the next one is the table's length plus 1: with 18 built-in
    // slots the first test class gets 19, the next 20. The table is a WeakArray, so an entry alone
    // does not keep a class alive.
    int index = objWords(classes) + 1;
    Obj cls = newObj(ClassClass, 7, nilObj);
    FIELD(cls, Class_className) = newString(name);
    FIELD(cls, Class_classIndex) = int2obj(index);
    Obj table = copyObj(classes, index, 1);
    FIELD(table, index) = cls;
    classes = table;
    return cls;
}
}  // namespace

TEST(Collector, ClassesLiveThroughInstancesAndMethodsOnly) {
    collectAll();
    Obj ghost = enterTestClass("Ghost");
    Obj kept = enterTestClass("Kept");
    Obj methodical = enterTestClass("Methodical");
    // Indices are kept as plain ints because a collection can move the class objects but does not
    // change their slots. A dead class leaves nil in its slot and the table keeps its length.
    int ghostIndex = obj2intRaw(FIELD(ghost, Class_classIndex));
    int keptIndex = obj2intRaw(FIELD(kept, Class_classIndex));
    int methodicalIndex = obj2intRaw(FIELD(methodical, Class_classIndex));
    // Neither object points to its class. The instance names it only by the index in its header
    // and the method only by a small integer field, so the collector has to look both up in the
    // table.
    Obj instance = newObj(keptIndex, 2, nilObj);
    Obj method = newObj(FunctionClass, 6, nilObj);
    FIELD(method, Func_functionName) = newString("run");
    FIELD(method, Func_classIndex) = int2obj(methodicalIndex);
    testRoot() = array({instance, method});

    testing::internal::CaptureStdout();
    collectGarbage(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(FIELD(classes, ghostIndex), nilObj) << "a class nothing keeps leaves its slot";
    Obj keptNow = FIELD(classes, keptIndex);
    ASSERT_TRUE(isObj(keptNow));
    EXPECT_STREQ(obj2str(FIELD(keptNow, Class_className)), "Kept");
    Obj methodicalNow = FIELD(classes, methodicalIndex);
    ASSERT_TRUE(isObj(methodicalNow));
    EXPECT_STREQ(obj2str(FIELD(methodicalNow, Class_className)), "Methodical");
    EXPECT_EQ(objClass(FIELD(testRoot(), 1)), keptIndex);
    expectCleanHeap();

    collectAll();
    EXPECT_EQ(FIELD(classes, keptIndex), nilObj);
    EXPECT_EQ(FIELD(classes, methodicalIndex), nilObj);
}

namespace {
// A few hundred live objects three levels deep, interleaved with garbage;
// answers the garbage's byte count.
int buildTree() {
    int garbage = 0;
    const int width = 300;
    Obj top = newObj(ArrayClass, width, nilObj);
    testRoot() = top;
    // Each round makes four live objects (leaf, float, pair, node) and two dead ones. The dead
    // Strings take 24 bytes each and the dead Arrays 16 to 32, which over 300 rounds gives 7200 +
    // 7200 = 14400 bytes.
    for (int i = 1; i <= width; i++) {
        char text[32];
        snprintf(text, sizeof text, "leaf %d", i);
        Obj leaf = newString(text);
        garbage += objectBytes(newString("garbage"));
        Obj pair = array({int2obj(i), newFloat(i * 0.5)});
        garbage += objectBytes(newObj(ArrayClass, i % 5, nilObj));
        // The reference back to top makes a cycle in each node, so marking ends only if it passes
        // over objects that are already marked.
        FIELD(top, i) = array({leaf, pair, top});
    }
    return garbage;
}

// Rebuilds the values that buildTree stored and compares them through the current root. Multiples
// of 0.5 are exact in binary, so the floats can be compared with equality.
void expectTree() {
    Obj top = testRoot();
    ASSERT_EQ(objWords(top), 300);
    for (int i = 1; i <= 300; i++) {
        Obj node = FIELD(top, i);
        char text[32];
        snprintf(text, sizeof text, "leaf %d", i);
        ASSERT_STREQ(obj2str(FIELD(node, 1)), text);
        ASSERT_EQ(FIELD(FIELD(node, 2), 1), int2obj(i));
        ASSERT_EQ(evalFloat(FIELD(FIELD(node, 2), 2)), i * 0.5);
        ASSERT_EQ(FIELD(node, 3), top);
    }
}
}  // namespace

TEST(Collector, MarkStackOverflowGivesTheSameResult) {
    struct {
        long stackWords;  // free words left above freeStart; -1 for the whole heap
        bool overflows;
    } cases[] = {{-1, false}, {64, true}, {3, true}, {1, true}, {0, true}};
    for (auto &c : cases) {
        collectAll();
        int garbage = buildTree();
        Obj *end = freeStart;
        Obj *savedEnd = memEnd;
        // The mark stack uses the free words between freeStart and memEnd, so lowering memEnd
        // shrinks it. The old end must be back before the next round, whose allocations need the
        // space.
        if (c.stackWords >= 0) memEnd = freeStart + c.stackWords;
        testing::internal::CaptureStdout();
        int freed = collectGarbage(0);
        std::string out = testing::internal::GetCapturedStdout();
        memEnd = savedEnd;
        EXPECT_EQ(freed, garbage) << c.stackWords;
        EXPECT_EQ(freeStart, end - garbage / 4);
        EXPECT_EQ(out.find("mark stack overflow\n") == 0, c.overflows) << c.stackWords << ": " << out;
        if (c.overflows) {
            size_t lines = 0;
            for (char ch : out) lines += ch == '\n';
            // The message is 20 characters long, so three overflows must print exactly 60; any
            // additional text breaks the equality.
            EXPECT_EQ(out.size(), lines * strlen("mark stack overflow\n")) << "nothing else printed";
        } else {
            EXPECT_EQ(out, "");
        }
        expectTree();
        expectCleanHeap();
    }
    collectAll();
}

TEST(Collector, FindGarbageMarksWithoutReclaiming) {
    collectAll();
    Obj before = newString("unreferenced, made before");
    Obj kept = newString("kept");
    testRoot() = array({kept});
    Obj *end = freeStart;
    // Marks but moves nothing, so the locals kept and before stay valid for the checks that
    // follow.
    findGarbage();
    EXPECT_EQ(freeStart, end) << "nothing reclaimed";
    EXPECT_TRUE(isMarked(vmRoots));
    EXPECT_TRUE(isMarked(kept));
    EXPECT_FALSE(isMarked(before));
    Obj after = newString("made after");
    EXPECT_FALSE(isMarked(after));
    EXPECT_TRUE(compactionNeeded);

    // The marks left behind must not let garbage survive or lose new objects.
    Obj lateKeep = newString("rooted after findGarbage");
    // vmRoots still carries its mark from findGarbage. A collection that took old marks as its own
    // would pass over it and never reach this new array or lateKeep.
    testRoot() = array({kept, lateKeep});
    collectGarbage(0);
    EXPECT_FALSE(compactionNeeded);
    EXPECT_FALSE(isMarked(vmRoots));
    EXPECT_STREQ(obj2str(FIELD(testRoot(), 2)), "rooted after findGarbage");
    EXPECT_STREQ(obj2str(FIELD(testRoot(), 1)), "kept");
    expectCleanHeap();
    collectAll();
}

TEST(Collector, GlobalsAreSavedAndRestored) {
    collectAll();
    // Roots the original task so that it survives and its reference is updated. A plain local
    // would hold a stale address by the time it is restored.
    testRoot() = array({currentTask});
    newString("garbage that moves the task down");
    currentTask = newObj(ArrayClass, 3, int2obj(9));
    Obj old = currentTask;
    collectGarbage(0);
    EXPECT_LT(currentTask, old) << "the global follows its object";
    EXPECT_EQ(FIELD(vmRoots, Root_currentTask), currentTask);
    EXPECT_EQ(FIELD(currentTask, 2), int2obj(9));
    // Must precede collectAll, which clears the root that holds the original task.
    currentTask = FIELD(testRoot(), 1);
    collectAll();
}
