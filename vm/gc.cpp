// The garbage collector (stub until the real one lands).
#include "gc.h"

int gcCount = 0;
bool compactionNeeded = false;
bool markStackOverflowed = false;

int collectGarbage(int) { gcCount++; return 0; }
void initGarbageCollector() {}
void markLoop() {}
void markAndTrace(Obj) {}
void processWeakObjects() {}
void compact() {}
void saveVMRoots() {}
void restoreVMRoots() {}
bool isMarked(Obj obj) { return (header0(obj) & MarkBit) != 0; }
void findGarbage() {}
