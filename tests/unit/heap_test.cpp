// Heap walks, become, the dumps and the memory primitives, and the edge of
// the heap: the allocation margin and the out-of-memory end of the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "gc.h"
#include "heap.h"
#include "prims.h"

namespace {

// A reference to the last of the 30 fields of vmRoots, so assigning to it makes an object
// reachable for the collector and storing nilObj lets it go again.
Obj &testRoot() { return FIELD(vmRoots, 30); }

// The elements already exist when the array is allocated, so the array lies after them in the
// heap. Fields count from 1, hence the start at i = 1.
Obj array(std::initializer_list<Obj> elements) {
    Obj a = newObj(ArrayClass, static_cast<int>(elements.size()), nilObj);
    int i = 1;
    for (Obj e : elements) FIELD(a, i++) = e;
    return a;
}

// The distance from memStart in bytes: objPtr counts 4-byte words. The first object, vmRoots, is
// at 0; its 16 header bytes and 30 fields put emptyArray at 16 + 120 = 136.
int heapOffset(Obj o) { return static_cast<int>((objPtr(o) - memStart) * 4); }

}  // namespace

// A walk starts from nilObj, and class 0 accepts an object of whatever class. vmRoots is both the
// first object and an Array, so both starts find it.
TEST(HeapWalk, ObjectAfter) {
    EXPECT_EQ(objectAfter(nilObj, 0), vmRoots);
    EXPECT_EQ(objectAfter(nilObj, ArrayClass), vmRoots);
    EXPECT_EQ(objectAfter(vmRoots, 0), emptyArray);
    Obj s = newString("walk");
    Obj firstString = objectAfter(nilObj, StringClass);
    ASSERT_TRUE(isString(firstString));
    // The nil check in the loop also ends a failed walk: after the last object comes nilObj, and a
    // walk from nilObj would start over at vmRoots and never stop.
    for (Obj o = objectAfter(nilObj, 0); o != firstString; o = objectAfter(o, 0)) {
        ASSERT_NE(o, nilObj);
        ASSERT_NE(objClass(o), StringClass) << "a String lies before the first one found";
    }
    // This holds only while nothing has been allocated since s. Immediates, unlike the nilObj that
    // starts a walk, have no successor and answer nil.
    EXPECT_EQ(objectAfter(s, 0), nilObj) << "the last object";
    EXPECT_EQ(objectAfter(int2obj(7), 0), nilObj);
    EXPECT_EQ(objectAfter(trueObj, 0), nilObj);
    EXPECT_EQ(objectAfter(falseObj, 0), nilObj);
    // The String lies between the two Floats, so the search by class must step over it while the
    // search with class 0 must stop at it.
    Obj f = newFloat(1.0);
    newString("x");
    Obj g = newFloat(2.0);
    EXPECT_EQ(objectAfter(f, FloatClass), g);
    EXPECT_STREQ(obj2str(objectAfter(f, 0)), "x");
}

TEST(HeapWalk, ReferencesToObject) {
    Obj target = newString("target");
    std::vector<Obj> holders;
    // Holder 7 names the target twice but must be listed once, which keeps the count at 250. The
    // filler strings make the walk cross objects that are not holders, and the results must come
    // in heap order, the order of creation.
    for (int i = 0; i < 250; i++) {
        Obj holder = i == 7 ? array({target, int2obj(1), target}) : array({int2obj(i), target});
        holders.push_back(holder);
        if (i % 3 == 0) newString("filler");
    }
    Obj found = referencesToObject(target);
    ASSERT_EQ(objWords(found), 250);
    for (int i = 0; i < 250; i++) EXPECT_EQ(FIELD(found, i + 1), holders[i]) << i;

    // A small integer is found in the fields that hold it.
    Obj a = array({int2obj(987654321)});
    Obj b = array({nilObj, int2obj(987654321)});
    Obj ints = referencesToObject(int2obj(987654321));
    ASSERT_EQ(objWords(ints), 2);
    EXPECT_EQ(FIELD(ints, 1), a);
    EXPECT_EQ(FIELD(ints, 2), b);

    // A binary object's words are never read as values.
    Obj data = newBinaryData(4);
    // The object's only word now has the same bits as a reference to target, yet the count must
    // stay at 250. The earlier result array does not add to it either, since it holds the holders
    // and not target.
    memcpy(objBytes(data), &target, 4);
    Obj again = referencesToObject(target);
    EXPECT_EQ(objWords(again), 250);
    EXPECT_EQ(objWords(referencesToObject(newString("nobody"))), 0);
}

TEST(HeapWalk, ReplaceObjectsReplacesHeapFieldsOnly) {
    Obj a = newString("a"), b = newString("b"), c = newString("c");
    Obj holderA = array({a, int2obj(5), a});
    Obj holderB = array({b});
    // currentTask is borrowed as a VM global outside the heap's fields, and must be put back
    // because a String is no Task.
    Obj savedTask = currentTask;
    currentTask = a;
    Obj oldArray = array({a, b});
    Obj newArray = array({b, c});
    // The mapping is a to b and b to c, applied once per field: a field with a becomes b and is
    // not carried on to c. The two argument arrays are heap objects too, so {a, b} turns into {b,
    // c} and {b, c} into {c, c}.
    replaceObjects(oldArray, newArray);
    EXPECT_EQ(FIELD(holderA, 1), b);
    EXPECT_EQ(FIELD(holderA, 2), int2obj(5));
    EXPECT_EQ(FIELD(holderA, 3), b) << "each old object becomes its own new one, once";
    EXPECT_EQ(FIELD(holderB, 1), c);
    EXPECT_EQ(FIELD(oldArray, 1), b);
    EXPECT_EQ(FIELD(oldArray, 2), c);
    EXPECT_EQ(FIELD(newArray, 1), c) << "an element of new that is in old is replaced too";
    EXPECT_EQ(FIELD(newArray, 2), c);
    EXPECT_EQ(currentTask, a) << "VM globals keep the old object";
    currentTask = savedTask;
}

TEST(HeapWalk, ReplaceObjectsPassesOverImmediatesAndRepeats) {
    Obj x = newString("x"), y = newString("y"), z = newString("z");
    Obj holder = array({nilObj, int2obj(5), trueObj, falseObj, x});
    Obj blanks = newObj(ArrayClass, 3, nilObj);
    // The immediates are paired with y, which must then appear nowhere; replacing nil in earnest
    // would fill every empty field in the heap. x is listed twice, with z first and y second, and
    // z must win.
    Obj oldArray = array({nilObj, int2obj(5), trueObj, falseObj, x, x});
    Obj newArray = array({y, y, y, y, z, y});
    replaceObjects(oldArray, newArray);
    EXPECT_EQ(FIELD(holder, 1), nilObj);
    EXPECT_EQ(FIELD(holder, 2), int2obj(5));
    EXPECT_EQ(FIELD(holder, 3), trueObj);
    EXPECT_EQ(FIELD(holder, 4), falseObj);
    EXPECT_EQ(FIELD(holder, 5), z) << "the first position of a repeated object counts";
    for (int i = 1; i <= 3; i++) EXPECT_EQ(FIELD(blanks, i), nilObj) << "nil fields elsewhere stay nil";

    // Many objects at once: each replaced by its own partner.
    const int n = 500;
    Obj olds = newObj(ArrayClass, n, nilObj), news = newObj(ArrayClass, n, nilObj);
    for (int i = 1; i <= n; i++) {
        FIELD(olds, i) = newFloat(i);
        FIELD(news, i) = int2obj(i);
    }
    Obj refs = newObj(ArrayClass, n, nilObj);
    // The references run backwards through olds, so a replacement by field position instead of by
    // object would show. Field 1 holds the Float 500 and must end as the integer 500.
    for (int i = 1; i <= n; i++) FIELD(refs, i) = FIELD(olds, n + 1 - i);
    replaceObjects(olds, news);
    for (int i = 1; i <= n; i++) ASSERT_EQ(FIELD(refs, i), int2obj(n + 1 - i));
}

TEST(MemoryPrims, Failures) {
    Obj arr2 = array({nilObj, nilObj}), arr3 = array({nilObj, nilObj, nilObj});
    Obj s = newString("s");
    Obj holder = array({arr2});
    // The primitives get the size of args as their argument count, and an empty list gives them
    // nothing to read, so they must test the count first. An explicit nil class index is refused
    // like a String and does not mean "any class".
    struct {
        Obj (*prim)(int, Obj[]);
        std::vector<Obj> args;
        const char *text;
    } cases[] = {
        {primObjectAfter, {s, s}, "Second argument (class index) must be an integer\n"},
        {primObjectAfter, {nilObj, nilObj}, "Second argument (class index) must be an integer\n"},
        {primObjectReferences, {}, "Not enough arguments\n"},
        {primReplaceObjects, {}, "Not enough arguments\n"},
        {primReplaceObjects, {arr2}, "Not enough arguments\n"},
        {primReplaceObjects, {int2obj(1), arr2}, "Both arguments must be arrays\n"},
        {primReplaceObjects, {arr2, s}, "Both arguments must be arrays\n"},
        {primReplaceObjects, {arr2, arr3}, "Argument arrays must be the same size\n"},
        {primIsGarbage, {}, "Not enough arguments\n"},
        {primObjAddr, {}, "Not enough arguments\n"},
        {primObjWords, {}, "Not enough arguments\n"},
        {primObjData, {}, "Not enough arguments\n"},
    };
    for (auto &c : cases) {
        Obj result = trueObj;
        testing::internal::CaptureStdout();
        result = c.prim(static_cast<int>(c.args.size()), c.args.data());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(result, nilObj) << c.text;
        EXPECT_TRUE(stopFlag && errorFlag) << c.text;
        // Both flags are global and would otherwise make the next case pass without its primitive
        // setting them.
        stopFlag = 0;
        errorFlag = 0;
    }
    EXPECT_EQ(FIELD(holder, 1), arr2) << "a refused replaceObjects changes nothing";
}

TEST(MemoryPrims, StatsAddressesAndData) {
    Obj stats = primMemStats(0, nullptr);
    ASSERT_EQ(objWords(stats), 5);
    for (int i = 1; i <= 5; i++) EXPECT_TRUE(isInt(FIELD(stats, i)));
    // The bytes in use include the stats array itself: its offset plus its header and five fields,
    // which is the end of the last object.
    EXPECT_EQ(FIELD(stats, 1), int2obj(heapOffset(stats) + 4 * (HeaderWords + 5)));
    EXPECT_EQ(FIELD(stats, 2), int2obj(500000000));
    EXPECT_EQ(FIELD(stats, 5), int2obj(gcCount));
    int allocated = obj2intRaw(FIELD(stats, 4));
    newObj(ArrayClass, 7, nilObj);
    Obj later = primMemStats(0, nullptr);
    // Headers count as allocated bytes, and so does the second stats array: 44 for the 7-element
    // array and 36 for the stats make 80. The object count in field 3 rises by 2 for the same
    // reason.
    EXPECT_EQ(obj2intRaw(FIELD(later, 4)), allocated + (16 + 4 * 7) + (16 + 4 * 5));
    EXPECT_EQ(obj2intRaw(FIELD(later, 3)), obj2intRaw(FIELD(stats, 3)) + 2);

    Obj args[1];
    // An addr of -1 skips the address check, because the String's place depends on what was
    // allocated before. Its five characters need two words. Immediates answer 0 for both, the same
    // address as vmRoots.
    struct {
        Obj value;
        int addr, words;
    } cases[] = {{vmRoots, 0, 30}, {emptyArray, 136, 0}, {newString("hello"), -1, 2}, {int2obj(5), 0, 0},
                 {nilObj, 0, 0}, {trueObj, 0, 0}};
    for (auto &c : cases) {
        args[0] = c.value;
        if (c.addr >= 0) {
            EXPECT_EQ(primObjAddr(1, args), int2obj(c.addr));
        }
        EXPECT_EQ(primObjWords(1, args), int2obj(c.words));
    }
    args[0] = newString("hi");
    EXPECT_EQ(primObjAddr(1, args), int2obj(heapOffset(args[0])));

    args[0] = newFloat(1.0);
    Obj data = primObjData(1, args);
    // 1.0 is the double 0x3FF0000000000000; stored low byte first, its last two bytes are 0xF0 =
    // 240 and 0x3F = 63.
    const int expected[] = {0, 0, 0, 0, 0, 0, 240, 63};
    ASSERT_EQ(objWords(data), 8);
    for (int i = 0; i < 8; i++) EXPECT_EQ(FIELD(data, i + 1), int2obj(expected[i]));
    args[0] = int2obj(3);
    EXPECT_EQ(primObjData(1, args), nilObj);
    args[0] = array({int2obj(0)});  // a pointer object's raw field bytes
    data = primObjData(1, args);
    ASSERT_EQ(objWords(data), 4);
    // The integer 0 is stored as the tagged word 1, so the lowest byte is 1 and the next is 0.
    EXPECT_EQ(FIELD(data, 1), int2obj(1));
    EXPECT_EQ(FIELD(data, 2), int2obj(0));
}

TEST(MemoryPrims, FindGarbageAndIsGarbage) {
    Obj args[1];
    testRoot() = nilObj;
    // Starts from a heap without marks. It has to come before the strings are made, since a C++
    // local does not keep an object alive through a collection.
    collectGarbage(0);
    Obj unreferenced = newString("nobody keeps me");
    Obj kept = newString("kept");
    testRoot() = kept;
    args[0] = kept;
    EXPECT_EQ(primIsGarbage(1, args), trueObj) << "no findGarbage since the collection";
    // Marks what can be reached from the roots at this moment, and primIsGarbage then only reads
    // the marks. That is why the String made afterwards counts as garbage, while immediates, which
    // carry no mark, never do.
    EXPECT_EQ(primFindGarbage(0, nullptr), nilObj);
    Obj after = newString("after");
    struct {
        Obj value;
        Obj garbage;
    } cases[] = {{vmRoots, falseObj}, {kept, falseObj}, {unreferenced, trueObj}, {after, trueObj},
                 {int2obj(5), falseObj}, {nilObj, falseObj}};
    for (auto &c : cases) {
        args[0] = c.value;
        EXPECT_EQ(primIsGarbage(1, args), c.garbage);
    }
    // From here on the strings above may not be used: nothing refers to them when the collection
    // runs. vmRoots survives it, so it serves for the last check.
    testRoot() = nilObj;
    collectGarbage(0);
    args[0] = vmRoots;
    EXPECT_EQ(primIsGarbage(1, args), trueObj) << "a collection clears every mark";
}

TEST(MemoryPrims, Dumps) {
    Obj s = newString("hi");
    Obj f = newFloat(1.5);
    // Eight bytes below memStart, which the dump shows as offset -8. Offsets in a dump are
    // relative to the heap's start, but a "bad object" line prints the raw word.
    Obj outside = ptrObj(memStart) - 8;  // an object word that lies below the heap
    Obj a = array({int2obj(-3), nilObj, trueObj, falseObj, s, outside});
    char expected[512];
    snprintf(expected, sizeof expected,
             "%d\t(6 words) fmt 1 Array\n\tint: -3\n\tnil\n\ttrue\n\tfalse\n\t%d\n\t-8 - BAD OOP?\n", heapOffset(a),
             heapOffset(s));
    testing::internal::CaptureStdout();
    dumpObj(a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

    struct {
        Obj obj;
        std::string text;
    } cases[] = {
        {s, std::to_string(heapOffset(s)) + "\t(1 words) fmt 0 'hi'\n"},
        {f, std::to_string(heapOffset(f)) + "\t(2 words) fmt 0 classID: 4\n"},
        {nilObj, "bad object 0\n"},
        {ptrObj(freeStart), "bad object " + std::to_string(static_cast<int>(ptrObj(freeStart))) + "\n"},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStdout();
        dumpObj(c.obj);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }

    // Class 60 has no name to print. The same object is dumped three times with a changed header:
    // the mark bit turns fmt 1 into 33, and a zero header reads as a free chunk.
    Obj odd = newObj(60, 0, nilObj);
    testing::internal::CaptureStdout();
    dumpObj(odd);
    header0(odd) |= MarkBit;
    dumpObj(odd);
    header0(odd) = 0;  // read as a free chunk
    dumpObj(odd);
    std::string at = std::to_string(heapOffset(odd));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              at + "\t(0 words) fmt 1 classID: 60Bad class?\n" + at + "\t(0 words) fmt 33 classID: 60Bad class?\n" + at +
                  "\t(0 words) FREE\nBad class?\n");
    // Leaves a well-formed empty Array behind, because the full dump below and later heap walks
    // pass over this object.
    header0(odd) = ArrayClass | PointerBit;

    testing::internal::CaptureStdout();
    primMemDumpObjects(0, nullptr);
    std::string objects = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests only for a prefix. The dump of the whole heap is too long to
    // compare, so its head and its last line stand for it.
    EXPECT_EQ(objects.rfind("----- Object Memory (" + std::to_string(static_cast<int>(ptrObj(memStart))) +
                                ") -----\n0\t(30 words) fmt 1 Array\n",
                            0),
              0u);
    EXPECT_EQ(objects.substr(objects.size() - 6), "-----\n");
}

TEST(MemoryPrims, DumpWords) {
    // A tiny heap of its own makes the word dump short enough to compare whole.
    Obj *savedStart = memStart, *savedFree = freeStart;
    // The tiny heap lies in free memory beyond the live objects, so the String overwrites none of
    // them. Both pointers must be restored before anything else uses the heap.
    Obj *tiny = freeStart + 16;
    memStart = tiny;
    freeStart = tiny;
    Obj s = newString("ab");
    (void)s;
    testing::internal::CaptureStdout();
    memDumpWords();
    std::string out = testing::internal::GetCapturedStdout();
    memStart = savedStart;
    freeStart = savedFree;
    char head[64];
    snprintf(head, sizeof head, "----- Memory (%u) -----\n", static_cast<unsigned>(ptrObj(tiny)));
    char words[256];
    // Five words: class index 5, a size of one word, two zero header words, then "ab" as 97 + 98 *
    // 256 = 25185. The addresses are offsets from memStart, and printing them with %p here too
    // gives the null one the platform's own form.
    snprintf(words, sizeof words, "%p: 5\n%p: 1\n%p: 0\n%p: 0\n%p: %d\n", reinterpret_cast<void *>(0),
             reinterpret_cast<void *>(4), reinterpret_cast<void *>(8), reinterpret_cast<void *>(12),
             reinterpret_cast<void *>(16), 'a' | ('b' << 8));
    EXPECT_EQ(out, std::string(head) + words + "-----\n");
}

TEST(HeapEdge, AllocationMargin) {
    Obj *savedEnd = memEnd;
    // A request fits if its 4 header words, its own words and a margin of 5000 come to strictly
    // less than the free words. For one word that is 5005, so 5005 free words fail and 5006 pass.
    struct {
        long freeWords;
        int request;
        bool fits;
    } cases[] = {{5005, 0, true}, {5004, 0, false}, {5005, 1, false}, {5006, 1, true}, {4000, 0, false}};
    for (auto &c : cases) {
        memEnd = freeStart + c.freeWords;
        EXPECT_EQ(canAllocate(c.request), c.fits) << c.freeWords << " " << c.request;
    }
    memEnd = freeStart + 5006;
    EXPECT_EQ(newBinaryData(8), nilObj) << "two words leave only 5004 free";
    Obj *before = freeStart;
    memEnd = freeStart + 5007;
    Obj data = newBinaryData(8);
    EXPECT_NE(data, nilObj);
    EXPECT_EQ(objPtr(data), before);
    // newObj does not keep the margin that newBinaryData asks for: with 5 free words, a bare
    // 4-word header still fits.
    memEnd = freeStart + 5;
    Obj last = newObj(ArrayClass, 0, nilObj);  // its end lies strictly below memEnd
    EXPECT_EQ(objPtr(last) + 4, freeStart);
    memEnd = savedEnd;
}

TEST(HeapEdgeDeathTest, OutOfMemoryEndsTheProcess) {
    long freeWords = memEnd - freeStart;
    // The request plus its header needs exactly the free words, so its end would touch memEnd, one
    // word too far. The report counts the refused object as used, which brings the figure to the
    // full distance from memStart to memEnd.
    long used = (freeStart - memStart) + HeaderWords + (freeWords - 4);
    char expected[256];
    snprintf(expected, sizeof expected,
             "Out of memory!\nAttempting to create class ID: 6, wordCount: %ld\n%ld words used out of 125000000\n",
             freeWords - 4, used);
    // The statement runs in a child process, so the exit and the redirected output do not touch
    // the test program itself.
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the report goes to standard output; let the test read it
            newObj(ArrayClass, static_cast<int>(freeWords - 4), nilObj);
        },
        testing::ExitedWithCode(1), expected);
}
