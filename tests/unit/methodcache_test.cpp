// Method lookup and the method cache: the order in which findMethod searches
// (extensions, the receiver's class, then the module, top-level and session
// functions), what a hit and a miss count, entry and full clears, and the
// module-free cache key.
#include <gtest/gtest.h>

#include <vector>

#include "classes.h"
#include "dict.h"
#include "gc.h"
#include "heap.h"
#include "methodcache.h"
#include "modules.h"

namespace {

Obj S(const char *text) { return newString(text); }

Obj args(int n) {
    Obj a = newArray(n);
    for (int i = 1; i <= n; i++) FIELD(a, i) = S(i == 1 ? "this" : "arg");
    return a;
}

std::vector<int> stats() {
    Obj s = methodCacheStats();
    std::vector<int> out;
    for (int i = 1; i <= objWords(s); i++) out.push_back(obj2intRaw(FIELD(s, i)));
    return out;
}

// Module globals that a test replaces, put back when it ends.
struct SavedModules {
    Obj top = topLevelModule, session = sessionModule, current = currentModule;
    ~SavedModules() {
        topLevelModule = top;
        sessionModule = session;
        currentModule = current;
    }
};

}  // namespace

TEST(MethodCache, CountersAndClears) {
    int full = methodCacheFullClears, entries = methodCacheEntryClears;
    methodCacheClear();
    EXPECT_EQ(stats(), (std::vector<int>{0, 0, 0, full + 1, entries}));
    EXPECT_EQ(objWords(FIELD(methodCache, Dict_keys)), 1000);

    Obj sel = S("counted");
    Obj fn = newObj(FunctionClass, 6, nilObj);
    EXPECT_EQ(methodCacheLookup(sel, int2obj(IntegerClass)), nilObj);
    EXPECT_EQ(methodCacheAdd(sel, int2obj(IntegerClass), fn), fn);
    EXPECT_EQ(methodCacheLookup(S("counted"), int2obj(IntegerClass)), fn);
    EXPECT_EQ(methodCacheLookup(sel, int2obj(StringClass)), nilObj);
    EXPECT_EQ(stats(), (std::vector<int>{1, 1, 2, full + 1, entries}));
    Obj entry = dictAt(methodCache, sel);
    ASSERT_EQ(objWords(entry), 2);
    EXPECT_EQ(FIELD(entry, 1), int2obj(IntegerClass));
    EXPECT_EQ(FIELD(entry, 2), fn);

    // A cleared selector keeps its key, with the shared empty Array.
    methodCacheClearEntry(sel);
    methodCacheClearEntry(S("neverSeen"));
    EXPECT_EQ(dictAt(methodCache, sel), emptyArray);
    EXPECT_EQ(methodCacheLookup(sel, int2obj(IntegerClass)), nilObj);
    EXPECT_EQ(stats(), (std::vector<int>{1, 1, 3, full + 1, entries + 2}));
    methodCacheAdd(sel, int2obj(ArrayClass), fn);
    EXPECT_EQ(objWords(dictAt(methodCache, sel)), 2);

    methodCacheClear();
    EXPECT_EQ(stats(), (std::vector<int>{0, 0, 0, full + 2, entries + 2}));
}

TEST(MethodCache, LookupOrder) {
    SavedModules saved;
    Obj m = newModule("LookupOrderModule");
    Obj cls = defineClass(S("LookupOrderThing"), m);
    Obj instance = newInstance(cls, 0);
    Obj method = addMethod(cls, S("m"), args(1), m, nilObj, true);
    Obj global = addMethod(nilObj, S("m"), args(0), m, nilObj, true);
    methodCacheClear();

    EXPECT_EQ(findMethod(S("m"), instance, true, m), method);
    EXPECT_EQ(findMethod(S("m"), int2obj(3), true, m), global);
    EXPECT_EQ(findMethod(S("m"), instance, false, m), global);  // without arguments
    // Whatever stands in the first argument's place of a call without
    // arguments, its pair never answers a call with arguments, nor the reverse.
    methodCacheClear();
    EXPECT_EQ(findMethod(S("m"), instance, false, m), global);
    EXPECT_EQ(findMethod(S("m"), instance, true, m), method);
    EXPECT_EQ(findMethod(S("m"), instance, false, m), global);
    EXPECT_EQ(findMethod(S("m"), nilObj, false, m), global);
    EXPECT_EQ(findMethod(S("nothing"), instance, true, m), nilObj);
    EXPECT_EQ(dictHasKey(methodCache, S("nothing")), false);  // a miss is not remembered

    // Hits come from the cache: the same pair found again counts a hit.
    EXPECT_EQ(findMethod(S("m"), int2obj(3), true, m), global);
    int hits = methodCacheHits;
    EXPECT_EQ(findMethod(S("m"), int2obj(9), true, m), global);
    EXPECT_EQ(methodCacheHits, hits + 1);

    // An extension of the class in the module's expanders wins over its method.
    Obj ext = addMethod(cls, S("m"), args(1), m, nilObj, false);
    Obj otherClassExt = addMethod(cls, S("m"), args(1), m, nilObj, false);
    FIELD(otherClassExt, Func_classIndex) = int2obj(ListClass);
    Obj expanders = newArray(3);
    FIELD(expanders, 1) = int2obj(5);  // not a Function: passed over
    FIELD(expanders, 2) = otherClassExt;
    FIELD(expanders, 3) = ext;
    FIELD(m, Module_expanders) = expanders;
    methodCacheClearEntry(S("m"));
    EXPECT_EQ(findMethod(S("m"), instance, true, m), ext);
    EXPECT_EQ(findMethod(S("m"), newInstance(S("List"), 0), true, m), otherClassExt);
    EXPECT_EQ(findMethod(S("m"), int2obj(1), true, m), global);

    // Redefining drops the pairs of the name for every class.
    Obj newer = addMethod(cls, S("m"), args(1), m, nilObj, true);
    EXPECT_EQ(dictAt(methodCache, S("m")), emptyArray);
    FIELD(m, Module_expanders) = nilObj;
    EXPECT_EQ(findMethod(S("m"), instance, true, m), newer);
    EXPECT_EQ(objWords(dictAt(methodCache, S("m"))), 2);
}

TEST(MethodCache, ModuleChain) {
    SavedModules saved;
    Obj top = newModule("ChainTop");
    Obj session = newModule("ChainSession");
    Obj a = newModule("ChainA");
    topLevelModule = top;
    sessionModule = session;
    Obj inSession = addMethod(nilObj, S("sessionOnly"), args(0), session, nilObj, true);
    Obj inTop = addMethod(nilObj, S("topOnly"), args(0), top, nilObj, true);
    Obj inA = addMethod(nilObj, S("shared"), args(0), a, nilObj, true);
    Obj topShared = addMethod(nilObj, S("shared"), args(0), top, nilObj, true);
    methodCacheClear();

    EXPECT_EQ(findMethod(S("sessionOnly"), nilObj, false, top), inSession);
    EXPECT_EQ(findMethod(S("sessionOnly"), int2obj(1), false, a), inSession);
    methodCacheClear();
    EXPECT_EQ(findMethod(S("sessionOnly"), nilObj, false, session), inSession);  // step 3
    EXPECT_EQ(findMethod(S("topOnly"), nilObj, false, session), inTop);
    EXPECT_EQ(findMethod(S("topOnly"), nilObj, false, a), inTop);
    EXPECT_EQ(findMethod(S("shared"), int2obj(2), false, a), inA);
    // The key holds no module: module A's find is answered in the top level too.
    EXPECT_EQ(findMethod(S("shared"), int2obj(2), false, top), inA);
    EXPECT_EQ(findMethod(S("shared"), nilObj, false, top), inA);
    methodCacheClearEntry(S("shared"));
    EXPECT_EQ(findMethod(S("shared"), int2obj(2), false, top), topShared);

    // From the session module nothing further is searched.
    Obj lone = newModule("ChainLone");
    addMethod(nilObj, S("loneFn"), args(0), lone, nilObj, true);
    EXPECT_EQ(findMethod(S("loneFn"), nilObj, false, session), nilObj);
    // A module with nil lists (made by new) is searched as empty.
    Obj bare = newInstance(S("Module"), 0);
    EXPECT_EQ(findMethod(S("topOnly"), newInstance(S("List"), 0), true, bare), inTop);
}

// Repeated lookups are answered from a table in front of the Dictionary; it
// must answer exactly what the Dictionary would, and count the same, across
// entry clears, full clears, collections and becomes.
TEST(MethodCache, RepeatedLookupsStayExact) {
    methodCacheClear();
    Obj anchor = newArray(3);
    FIELD(vmRoots, objWords(vmRoots)) = anchor;
    FIELD(anchor, 1) = S("lookasideSelector");
    FIELD(anchor, 2) = newObj(FunctionClass, Func_module, nilObj);
    FIELD(anchor, 3) = newObj(FunctionClass, Func_module, nilObj);
    Obj key = int2obj(StringClass);
    auto sel = [&] { return FIELD(anchor, 1); };

    methodCacheAdd(sel(), key, FIELD(anchor, 2));
    for (int i = 0; i < 3; i++) EXPECT_EQ(methodCacheLookup(sel(), key), FIELD(anchor, 2));
    EXPECT_EQ(stats()[1], 3);

    methodCacheClearEntry(sel());
    EXPECT_EQ(methodCacheLookup(sel(), key), nilObj);
    EXPECT_EQ(stats()[2], 1);

    methodCacheAdd(sel(), key, FIELD(anchor, 2));
    EXPECT_EQ(methodCacheLookup(sel(), key), FIELD(anchor, 2));
    collectGarbage(0);
    EXPECT_EQ(methodCacheLookup(sel(), key), FIELD(anchor, 2));
    EXPECT_EQ(methodCacheLookup(S("lookasideSelector"), key), FIELD(anchor, 2));

    Obj from = newArray(1), to = newArray(1);
    FIELD(from, 1) = FIELD(anchor, 2);
    FIELD(to, 1) = FIELD(anchor, 3);
    Obj cached = FIELD(anchor, 3);
    replaceObjects(from, to);
    EXPECT_EQ(methodCacheLookup(sel(), key), cached);

    methodCacheClear();
    EXPECT_EQ(methodCacheLookup(sel(), key), nilObj);
    FIELD(vmRoots, objWords(vmRoots)) = nilObj;
}
