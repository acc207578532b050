// The shape predicates the interpreter and the primitives trust before reading
// fields: each accepts an object of its class (or classes) with at least its
// minimum field count and nothing else, whatever the word it is given.
#include <gtest/gtest.h>

#include "interp.h"
#include "qo.h"

namespace {

struct Shape {
    const char *name;
    bool (*accepts)(Obj);
    int classes[2];  // the accepted classes; 0 when there is one
    int minimum;     // the fewest fields accepted
};

const Shape shapes[] = {
    {"isCallSite", isCallSite, {CommandClass, ReporterClass}, CmdFieldCount},
    {"isFunctionObj", isFunctionObj, {FunctionClass, 0}, Func_module},
    {"isClassObj", isClassObj, {ClassClass, 0}, Class_module},
    {"isModuleObj", isModuleObj, {ModuleClass, 0}, Module_variables},
    {"isTaskObj", isTaskObj, {TaskClass, 0}, Task_errorReason},
};

TEST(Shapes, NoImmediateValueIsAnObject) {
    const Obj words[] = {nilObj, trueObj, falseObj, int2obj(0), int2obj(1), int2obj(-1),
                         int2obj(MaxSmallInt), int2obj(MinSmallInt), int2obj(CommandClass)};
    for (Obj w : words) {
        EXPECT_FALSE(isObj(w)) << w;
        for (const Shape &s : shapes) EXPECT_FALSE(s.accepts(w)) << s.name << " of word " << w;
    }
}

TEST(Shapes, ClassAndMinimumFieldCount) {
    for (const Shape &s : shapes) {
        for (int cls : s.classes) {
            if (cls == 0) continue;
            struct {
                int words;
                bool accepted;
            } sizes[] = {{0, false}, {s.minimum - 1, false}, {s.minimum, true}, {s.minimum + 1, true},
                         {s.minimum + 9, true}};
            for (auto &z : sizes) {
                Obj o = newObj(cls, z.words, nilObj);
                EXPECT_TRUE(isObj(o));
                EXPECT_EQ(s.accepts(o), z.accepted) << s.name << " of class " << cls << ", " << z.words << " fields";
            }
        }
        // Every other class, with fields to spare, is refused.
        for (int other = 1; other <= BuiltinClassCount + 2; other++) {
            if (other == s.classes[0] || other == s.classes[1]) continue;
            EXPECT_FALSE(s.accepts(newObj(other, s.minimum + 2, nilObj))) << s.name << " of class " << other;
        }
    }
}

// Strings and Floats hold bytes, not values; a class index that agrees with
// the accepted one in its low bits is another class.
TEST(Shapes, BinaryObjectsAndLargeClassIndices) {
    for (const Shape &s : shapes) {
        EXPECT_FALSE(s.accepts(newString("a string long enough to have many words")));
        EXPECT_FALSE(s.accepts(newFloat(1.5)));
        EXPECT_FALSE(s.accepts(newObj(s.classes[0] + 0x10000, s.minimum + 2, nilObj))) << s.name;
        EXPECT_FALSE(s.accepts(newObj(s.classes[0] + 0x100, s.minimum + 2, nilObj))) << s.name;
    }
}

}  // namespace
