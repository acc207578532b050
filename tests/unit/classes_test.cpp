// The class table and the class-side services: the 18 built-in classes after
// initVMClasses, lookup by index and by name across modules, class names of
// values, instantiation, field indices, slot reuse and the index searches
// with the error lines they print.
#include <gtest/gtest.h>

#include <string>

#include "classes.h"
#include "dict.h"
#include "methodcache.h"
#include "modules.h"
#include "prims.h"

namespace {

Obj S(const char *text) { return newString(text); }

// Copies the characters up to the first zero byte into a std::string, so comparisons are by
// contents and the copy does not depend on the object afterwards. The String's bytes must end in a
// zero.
std::string text(Obj str) { return reinterpret_cast<const char *>(objBytes(str)); }

// Lowers the two flags that a refusal leaves raised. Called after each expected refusal, it keeps
// a later case's flag check from passing on an earlier failure.
void clearFailure() {
    stopFlag = 0;
    errorFlag = 0;
}

}  // namespace

TEST(Classes, BuiltinTableAfterInit) {
    // Build a fresh table and module, then put the process's own back.
    Obj savedClasses = classes, savedTop = topLevelModule, savedSession = sessionModule;
    Obj savedCurrent = currentModule, savedConsole = consoleModule;
    initVMClasses();
    // Listed in order of class index: names[i - 1] belongs to the class in slot i, since FIELD
    // counts from 1 and C arrays from 0. A class moved in the VM's table must move here and in
    // fieldCounts too.
    const char *names[] = {"Nil",       "Boolean",  "Integer",  "Float",   "String",
                           "Array",     "BinaryData", "ExternalReference", "List",
                           "Dictionary", "Command", "Reporter", "Class",   "Function",
                           "Module",    "Task",     "WeakArray", "LargeInteger"};
    int fieldCounts[] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 6, 6, 7, 6, 8, 14, 0, 2};
    // The table is a weak array, so being in it does not keep a class alive. The module's class
    // list, checked next, is an ordinary Array holding the same classes in the same order.
    EXPECT_EQ(objClass(classes), WeakArrayClass);
    ASSERT_EQ(objWords(classes), 18);
    Obj list = FIELD(topLevelModule, Module_classes);
    ASSERT_TRUE(isArray(list));
    ASSERT_EQ(objWords(list), 18);
    EXPECT_EQ(text(FIELD(topLevelModule, Module_moduleName)), "TopLevelModule");
    EXPECT_EQ(sessionModule, topLevelModule);
    EXPECT_EQ(currentModule, topLevelModule);
    EXPECT_EQ(consoleModule, topLevelModule);
    for (int i = 1; i <= 18; i++) {
        Obj cls = FIELD(classes, i);
        ASSERT_EQ(objClass(cls), ClassClass) << i;
        EXPECT_EQ(text(FIELD(cls, Class_className)), names[i - 1]);
        EXPECT_EQ(FIELD(cls, Class_classIndex), int2obj(i));
        EXPECT_EQ(FIELD(cls, Class_module), topLevelModule);
        EXPECT_EQ(FIELD(list, i), cls);
        // This compares identity, not contents: every built-in class starts with the one shared
        // emptyArray. Code that adds a method must therefore put a new array in the field and
        // leave the shared one alone.
        EXPECT_EQ(FIELD(cls, Class_methods), emptyArray);
        EXPECT_EQ(FIELD(cls, Class_comments), emptyArray);
        EXPECT_EQ(FIELD(cls, Class_scripts), nilObj);
        Obj fields = FIELD(cls, Class_fieldNames);
        EXPECT_EQ(objWords(fields), fieldCounts[i - 1]) << names[i - 1];
        if (fieldCounts[i - 1] == 0) {
            EXPECT_EQ(fields, emptyArray);
        }
    }
    // The counts above would not notice names in the wrong order, so the last name is checked at
    // its position: 14 for a Task, 6 for a Command.
    EXPECT_EQ(text(FIELD(FIELD(FIELD(classes, TaskClass), Class_fieldNames), 14)), "errorReason");
    EXPECT_EQ(text(FIELD(FIELD(FIELD(classes, CommandClass), Class_fieldNames), 6)), "nextBlock");
    Obj exports = FIELD(topLevelModule, Module_exports);
    EXPECT_EQ(objClass(exports), DictionaryClass);
    EXPECT_EQ(objWords(FIELD(exports, Dict_keys)), 4);
    // Objects name their class by its index in this table, so later tests need the table that
    // their classes were entered in, along with the modules that list them.
    classes = savedClasses;
    topLevelModule = savedTop;
    sessionModule = savedSession;
    currentModule = savedCurrent;
    consoleModule = savedConsole;
}

TEST(Classes, ClassNamesAndIndices) {
    struct {
        Obj value;
        const char *name;
    } cases[] = {{int2obj(7), "Integer"}, {nilObj, "Nil"},     {trueObj, "Boolean"},
                 {falseObj, "Boolean"},   {S("x"), "String"},  {newFloat(1), "Float"},
                 {newArray(2), "Array"},  {newDict(4), "Dictionary"}};
    for (auto &c : cases) EXPECT_STREQ(getClassName(c.value), c.name);
    int count = objWords(classes);
    // An object's header can hold an index with no class behind it. Both ends are tried: with 18
    // classes, 23 lies past the table and 0 lies before its first slot.
    EXPECT_STREQ(getClassName(newObj(count + 5, 0, nilObj)), "Unknown class");
    EXPECT_STREQ(getClassName(newObj(0, 0, nilObj)), "Unknown class");
    EXPECT_EQ(classFromIndex(0), nilObj);
    EXPECT_EQ(classFromIndex(-1), nilObj);
    // Valid indices run from 1 to count; the first one past the end answers nil, as 0 and negative
    // ones do.
    EXPECT_EQ(classFromIndex(count + 1), nilObj);
    EXPECT_EQ(classFromIndex(ListClass), FIELD(classes, ListClass));
    EXPECT_EQ(classFromName(S("List")), FIELD(classes, ListClass));
    EXPECT_EQ(classFromName(S("NoSuchClass")), nilObj);
}

TEST(Classes, LookupAcrossModules) {
    Obj m = newModule("LookupA");
    Obj other = newModule("LookupB");
    Obj foo = defineClass(S("LookupFoo"), m);
    ASSERT_EQ(objClass(foo), ClassClass);
    EXPECT_EQ(FIELD(foo, Class_module), m);
    // The index table is shared by all modules, so the index finds a class that the plain name
    // lookup on the next line, which looks only at the top level, does not.
    EXPECT_EQ(classFromIndex(obj2intRaw(FIELD(foo, Class_classIndex))), foo);
    EXPECT_EQ(classFromName(S("LookupFoo")), nilObj);
    EXPECT_EQ(classFromNameInModule(S("LookupFoo"), m), foo);
    EXPECT_EQ(classFromNameInModule(S("LookupFoo"), other), nilObj);
    // A name missing from the given module is looked up in the top-level module next, but never in
    // a sibling, as the line above shows.
    EXPECT_EQ(classFromNameInModule(S("List"), other), FIELD(classes, ListClass));
    EXPECT_EQ(classFromNameInModuleNoDelegate(S("LookupFoo"), m), foo);
    EXPECT_EQ(classFromNameInModuleNoDelegate(S("List"), m), nilObj);
    // Without delegation the search ends at the module given, and nil stands for the top-level
    // module.
    EXPECT_EQ(classFromNameInModuleNoDelegate(S("List"), nilObj), FIELD(classes, ListClass));
    EXPECT_EQ(classFromNameInModuleNoDelegate(S("List"), topLevelModule), FIELD(classes, ListClass));

    // A top-level class of the same name is found by name; the module's own wins in it.
    Obj top = defineClass(S("LookupFoo"), nilObj);
    // Only the target module is searched for an existing class, so the one in m does not stop a
    // second of the same name at the top level.
    EXPECT_NE(top, foo);
    EXPECT_EQ(classFromName(S("LookupFoo")), top);
    EXPECT_EQ(classFromNameInModule(S("LookupFoo"), m), foo);
    EXPECT_EQ(classFromNameInModule(S("LookupFoo"), other), top);
    // Defining a name that its module already has answers the existing class, which keeps its
    // index and its instances valid.
    EXPECT_EQ(defineClass(S("LookupFoo"), nilObj), top);
    EXPECT_EQ(defineClass(S("LookupFoo"), m), foo);

    testing::internal::CaptureStdout();
    EXPECT_EQ(classFromName(int2obj(3)), nilObj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Key must be String; got Integer\n");
}

TEST(Classes, NewInstance) {
    Obj list = newInstance(S("List"), 0);
    ASSERT_TRUE(isObj(list));
    EXPECT_EQ(objClass(list), ListClass);
    EXPECT_EQ(objWords(list), 3);
    for (int i = 1; i <= 3; i++) EXPECT_EQ(FIELD(list, i), nilObj);
    // The second argument adds indexable words after the named fields: List has 3 fields, and 3 +
    // 2 = 5.
    EXPECT_EQ(objWords(newInstance(S("List"), 2)), 5);
    EXPECT_EQ(objWords(newInstance(FIELD(classes, DictionaryClass), 0)), 3);
    Obj n = newInstance(S("Nil"), 0);
    EXPECT_EQ(objClass(n), NilClass);
    EXPECT_EQ(objWords(n), 0);

    struct {
        Obj classOrName;
        const char *message;
    } refusals[] = {
        {S("String"), "You cannot use new or newIndexable to instantiate objects containing binary data\n"},
        {S("Float"), "You cannot use new or newIndexable to instantiate objects containing binary data\n"},
        {FIELD(classes, BinaryDataClass), "You cannot use new or newIndexable to instantiate objects containing binary data\n"},
        {S("ExternalReference"), "You cannot use new or newIndexable to instantiate objects containing binary data\n"},
        {S("NoSuchClassAnywhere"), "Unknown class\n"},
        {int2obj(5), "Unknown class\n"},
        {newArray(2), "Unknown class\n"},
        // A class never entered in the table has no index to give.
        {createClass("Unregistered", 0, nullptr), "Unknown class\n"},
    };
    for (auto &r : refusals) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(newInstance(r.classOrName, 0), nilObj);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message);
        EXPECT_TRUE(stopFlag && errorFlag);
        clearFailure();
    }

    // By name, the current module's own class comes first.
    Obj m = newModule("InstanceModule");
    Obj local = defineClass(S("List"), m);
    // The single field tells the two Lists apart: an instance of this one has 1 word, of the
    // built-in one 3. It must be added before the instance is made, because an object's size is
    // fixed then.
    addField(local, S("only"));
    Obj saved = currentModule;
    currentModule = m;
    Obj inst = newInstance(S("List"), 0);
    EXPECT_EQ(objClass(inst), obj2intRaw(FIELD(local, Class_classIndex)));
    EXPECT_EQ(objWords(inst), 1);
    currentModule = saved;
}

TEST(Classes, FieldIndex) {
    Obj list = newInstance(S("List"), 0);
    // Number keys count from 1 but answers count from 0, so key 3 gives 2 and key 4 is past List's
    // three fields. A Float is not taken as a number, and strings, integers and nil have no fields
    // to find.
    struct {
        Obj obj;
        Obj key;
        int index;
    } cases[] = {
        {list, int2obj(3), 2},       {list, int2obj(1), 0},        {list, int2obj(4), -1},
        {list, int2obj(0), -1},      {list, S("contents"), 2},     {list, S("first"), 0},
        {list, S("size"), -1},       {list, nilObj, -1},           {list, newFloat(1), -1},
        {S("abc"), int2obj(1), -1},  {S("abc"), S("x"), -1},       {int2obj(4), int2obj(1), -1},
        {nilObj, int2obj(1), -1},
    };
    for (auto &c : cases) EXPECT_EQ(getFieldIndex(c.obj, c.key), c.index);

    Obj cls = defineClass(S("FieldIndexThing"), nilObj);
    const char *fields[] = {"a", "b", "c"};
    for (const char *f : fields) addField(cls, S(f));
    addField(cls, S("b"));  // already present: nothing changes
    EXPECT_EQ(objWords(FIELD(cls, Class_fieldNames)), 3);
    Obj old = newInstance(cls, 0);
    addField(cls, S("d"));
    Obj young = newInstance(cls, 0);
    // The class now lists "d" at position 3, but this instance was made with 3 words, 0 to 2. The
    // answer must respect the object's own size, or a caller would reach past its end.
    EXPECT_EQ(getFieldIndex(old, S("d")), -1);
    EXPECT_EQ(getFieldIndex(young, S("d")), 3);
    // New fields go at the end of the list, so positions in older instances stay right.
    EXPECT_EQ(getFieldIndex(old, S("c")), 2);

    // An object whose class slot is empty has no fields by name or number.
    Obj orphan = newObj(objWords(classes) + 3, 2, nilObj);
    // The object does have 2 words, so a check of its size alone would accept key 1.
    EXPECT_EQ(getFieldIndex(orphan, int2obj(1)), -1);
}

TEST(Classes, IndexSearches) {
    Obj names = newArray(4);
    FIELD(names, 1) = int2obj(1);
    FIELD(names, 2) = S("beta");
    FIELD(names, 3) = S("alpha");
    FIELD(names, 4) = S("alpha");
    // The answer counts from 0 and is the first match: "alpha" is in slots 3 and 4, which gives 2.
    EXPECT_EQ(indexOfString(S("alpha"), names), 2);
    EXPECT_EQ(indexOfString(S("beta"), names), 1);
    EXPECT_EQ(indexOfString(S("gamma"), names), -1);
    // A key that is not a String is quietly not found, even though slot 1 holds that very integer.
    // indexOfObject prints an error for such a key instead.
    EXPECT_EQ(indexOfString(int2obj(1), names), -1);
    EXPECT_EQ(indexOfString(S("alpha"), nilObj), -1);

    Obj things = newArray(5);
    FIELD(things, 1) = nilObj;
    FIELD(things, 2) = int2obj(3);
    FIELD(things, 3) = S("target");  // a binary object, never matched
    FIELD(things, 4) = FIELD(classes, ListClass);
    FIELD(things, 5) = newModule("target");
    EXPECT_EQ(indexOfObject(S("List"), things), 3);
    // Elements are matched by their own class or module name. The String "target" in slot 3 is
    // passed over and the module in slot 5 answers 4.
    EXPECT_EQ(indexOfObject(S("target"), things), 4);
    EXPECT_EQ(indexOfObject(S("none"), things), -1);
    EXPECT_EQ(indexOfObject(S("Integer"), classes), IntegerClass - 1);  // a WeakArray is searched
    EXPECT_EQ(indexOfObject(S("x"), nilObj), -1);

    struct {
        int (*search)(Obj, Obj);
        Obj key, array;
        const char *line;
    } errors[] = {
        {indexOfString, S("a"), newInstance(S("List"), 0), "Error: indexOfString expected Array or nil; got List\n"},
        {indexOfString, S("a"), classes, "Error: indexOfString expected Array or nil; got WeakArray\n"},
        {indexOfObject, int2obj(2), names, "Error: Key must be String; got Integer\n"},
        {indexOfObject, S("a"), newDict(4), "Error: indexOfObject expected Array or nil; got Dictionary\n"},
    };
    for (auto &e : errors) {
        testing::internal::CaptureStdout();
        // A refusal gives the same -1 as a failed search, so only the printed line tells them
        // apart.
        EXPECT_EQ(e.search(e.key, e.array), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), e.line);
    }

    Obj a = copyArrayWith(names, trueObj);
    EXPECT_EQ(objWords(a), 5);
    EXPECT_EQ(FIELD(a, 5), trueObj);
    // The copy is shallow: old elements are the same objects, and the new value takes the added
    // last slot.
    EXPECT_EQ(FIELD(a, 2), FIELD(names, 2));
    Obj b = copyArrayWith(nilObj, int2obj(1));
    EXPECT_TRUE(isArray(b));
    EXPECT_EQ(objWords(b), 1);
    Obj c = copyArrayWith(emptyArray, falseObj);
    // Even an empty source gives a new array, since writing into the shared emptyArray would
    // change it for every holder.
    EXPECT_NE(c, emptyArray);
    EXPECT_EQ(objWords(c), 1);
}

// A slot freed by the collector goes to the next class entered.
TEST(Classes, FreedSlotIsReused) {
    // Collections run by earlier tests may have freed slots: fill them first.
    for (int i = 1; i <= objWords(classes); i++) {
        // Each filler takes a free slot instead of lengthening the table, so the loop ends with no
        // gaps and the next class must go at the end.
        if (FIELD(classes, i) == nilObj) addClass(createClass("SlotFiller", 0, nullptr));
    }
    Obj doomed = defineClass(S("SlotDoomed"), nilObj);
    int index = obj2intRaw(FIELD(doomed, Class_classIndex));
    int count = objWords(classes);
    FIELD(classes, index) = nilObj;  // what the collector does when the class dies
    Obj heir = defineClass(S("SlotHeir"), nilObj);
    EXPECT_EQ(FIELD(heir, Class_classIndex), int2obj(index));
    EXPECT_EQ(objWords(classes), count);
    // The heir took the only gap, so this class lengthens the table by one: from 40 slots, say, it
    // would get index 41.
    Obj next = addClass(createClass("SlotNext", 0, nullptr));
    EXPECT_EQ(FIELD(next, Class_classIndex), int2obj(count + 1));
    EXPECT_EQ(objWords(classes), count + 1);
    EXPECT_EQ(classFromIndex(count + 1), next);
}

// Each shape test passes the records the VM makes and refuses one a field
// short of what the VM reads from it, so a primitive that takes a class
// refuses a short one instead of writing past its fields.
TEST(Classes, ShortRecordsFailTheirShapeTests) {
    // Field constants count from 1, so the number of the last field needed is also the smallest
    // size that passes.
    struct {
        bool (*test)(Obj);
        int cls;
        int fields;
    } shapes[] = {{isClassObj, ClassClass, Class_module},
                  {isFunctionObj, FunctionClass, Func_module},
                  {isModuleObj, ModuleClass, Module_variables},
                  {isTaskObj, TaskClass, Task_errorReason}};
    for (auto &s : shapes) {
        EXPECT_TRUE(s.test(newObj(s.cls, s.fields, nilObj))) << s.cls;
        EXPECT_FALSE(s.test(newObj(s.cls, s.fields - 1, nilObj))) << s.cls;
        // Size alone is not enough: an Array with as many words is refused for its class.
        EXPECT_FALSE(s.test(newObj(ArrayClass, s.fields, nilObj))) << s.cls;
    }
    EXPECT_TRUE(isClassObj(classFromIndex(ArrayClass)));
    EXPECT_TRUE(isModuleObj(topLevelModule));

    Obj shortClass = newObj(ClassClass, 1, nilObj);
    // Made straight after the short record, so that a write past its one field would be likely to
    // damage this array's header, which is checked below.
    Obj after = newArray(1);
    Obj args[] = {shortClass};
    testing::internal::CaptureStdout();
    primAddClass(1, args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Argument must be a class.\n");
    EXPECT_EQ(objClass(after), ArrayClass);
    EXPECT_EQ(objWords(after), 1);
    clearFailure();
}
