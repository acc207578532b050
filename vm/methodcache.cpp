// The method cache and method lookup (stubs until the real code lands).
#include "methodcache.h"

int methodCacheHits = 0;
int methodCacheMisses = 0;
int methodCacheFullClears = 0;
int methodCacheEntryClears = 0;

void methodCacheClear() {}
void methodCacheClearEntry(Obj) {}
Obj methodCacheLookup(Obj, Obj) { return nilObj; }
Obj methodCacheAdd(Obj, Obj, Obj fn) { return fn; }
Obj methodCacheStats() { return nilObj; }
Obj findMethod(Obj, Obj, bool, Obj) { return nilObj; }
