// The global method cache and method lookup. `methodCache` maps a selector
// String to a flat Array of pairs (class key, Function), the class key being
// the receiver's class index as a small integer (0 for a call without
// arguments). A hit is one Dictionary probe
// (the selector's hash is cached in its header and selectors are interned, so
// the key test usually ends at the identical object) plus a scan of that
// selector's few pairs. A miss searches, in order: the module's extensions of
// the receiver's class, the class's own methods, then the global functions of
// the module, the top-level module and the session module; a hit is added as
// a new pair, and a name found nowhere is not remembered. Entries never
// shrink: clearing a selector leaves it with the shared empty Array.
#include "methodcache.h"

#include "classes.h"
#include "dict.h"
#include "gc.h"

int methodCacheHits = 0;
int methodCacheMisses = 0;
int methodCacheFullClears = 0;
int methodCacheEntryClears = 0;

unsigned methodCacheEpoch = 1;

// The table of recent hits in front of the Dictionary (see the header).
MethodCacheRecentEntry methodCacheRecentTable[MethodCacheRecentSize];
unsigned methodCacheRecentEpoch = 0;
int methodCacheRecentGCCount = -1;

namespace {
using Lookaside = MethodCacheRecentEntry;
inline Lookaside &lookasideSlot(Obj selector, Obj classKey) {
    methodCacheRecentCheck();
    return methodCacheRecentTable[methodCacheRecentIndex(selector, classKey)];
}
}  // namespace

void methodCacheRecentReset() {
    memset(methodCacheRecentTable, 0, sizeof methodCacheRecentTable);
    methodCacheRecentEpoch = methodCacheEpoch;
    methodCacheRecentGCCount = gcCount;
}

void methodCacheClear() {
    methodCacheEpoch++;
    methodCache = newDict(1000);
    methodCacheHits = 0;
    methodCacheMisses = 0;
    methodCacheFullClears++;
}

void methodCacheClearEntry(Obj selector) {
    methodCacheEntryClears++;
    methodCacheEpoch++;
    if (dictHasKey(methodCache, selector)) dictAtPut(methodCache, selector, emptyArray);
}

Obj methodCacheLookup(Obj selector, Obj classKey) {
    Lookaside &memo = lookasideSlot(selector, classKey);
    if (memo.selector == selector && memo.classKey == classKey && selector != nilObj) {
        methodCacheHits++;
        return memo.fn;
    }
    Obj entry = dictAt(methodCache, selector);
    if (isObj(entry) && isPointerObj(entry)) {
        const Obj *pairs = objBody(entry);
        int n = objWords(entry) - 1;
        for (int i = 0; i < n; i += 2) {
            if (pairs[i] == classKey) {
                methodCacheHits++;
                memo = {selector, classKey, pairs[i + 1]};
                return pairs[i + 1];
            }
        }
    }
    methodCacheMisses++;
    return nilObj;
}

Obj methodCacheAdd(Obj selector, Obj classKey, Obj fn) {
    methodCacheEpoch++;
    Obj entry = dictAt(methodCache, selector);
    int n = (isArray(entry)) ? objWords(entry) : 0;
    Obj longer = n > 0 ? copyObj(entry, n + 2, 1) : newArray(2);
    FIELD(longer, n + 1) = classKey;
    FIELD(longer, n + 2) = fn;
    dictAtPut(methodCache, selector, longer);
    return fn;
}

Obj methodCacheStats() {
    Obj stats = newArray(5);
    FIELD(stats, 1) = int2obj(dictCount(methodCache));
    FIELD(stats, 2) = int2obj(methodCacheHits);
    FIELD(stats, 3) = int2obj(methodCacheMisses);
    FIELD(stats, 4) = int2obj(methodCacheFullClears);
    FIELD(stats, 5) = int2obj(methodCacheEntryClears);
    return stats;
}

// The Function named selector in a list of definitions, or nil.
static Obj functionIn(Obj selector, Obj list) {
    int i = indexOfObject(selector, list);
    if (i < 0) return nilObj;
    Obj fn = FIELD(list, i + 1);
    return isFunctionObj(fn) ? fn : nilObj;
}

static inline Obj moduleFunctions(Obj module) {
    return isModuleObj(module) ? FIELD(module, Module_functions) : nilObj;
}

Obj findMethod(Obj selector, Obj receiver, bool hasArgs, Obj module) {
    int classIndex = classOf(receiver);
    // A call without arguments finds only global functions, whatever value
    // stands in the first argument's place; its pairs get the key 0, which no
    // receiver's class has, so they never answer a call with a receiver of
    // that class nor are answered by one.
    Obj classKey = int2obj(hasArgs ? classIndex : 0);
    Obj fn = methodCacheLookup(selector, classKey);
    if (fn != nilObj) return fn;

    if (hasArgs) {
        if (isModuleObj(module)) {
            Obj expanders = FIELD(module, Module_expanders);
            if (isArray(expanders)) {
                for (int i = 1; i <= objWords(expanders); i++) {
                    Obj e = FIELD(expanders, i);
                    if (isFunctionObj(e) && FIELD(e, Func_classIndex) == classKey &&
                        isString(FIELD(e, Func_functionName)) &&
                        sameText(FIELD(e, Func_functionName), selector)) {
                        fn = e;
                        break;
                    }
                }
            }
        }
        if (fn == nilObj) {
            Obj cls = classFromIndex(classIndex);
            if (isClassObj(cls))
                fn = functionIn(selector, FIELD(cls, Class_methods));
        }
    }
    if (fn == nilObj) fn = functionIn(selector, moduleFunctions(module));
    if (fn == nilObj && module != topLevelModule)
        fn = functionIn(selector, moduleFunctions(topLevelModule));
    if (fn == nilObj) {
        if (module == sessionModule) return nilObj;
        fn = functionIn(selector, moduleFunctions(sessionModule));
        if (fn == nilObj) return nilObj;
    }
    return methodCacheAdd(selector, classKey, fn);
}
