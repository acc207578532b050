// Heap walks (stub until the real ones land).
#include "heap.h"

Obj objectAfter(Obj, int) { return nilObj; }
Obj referencesToObject(Obj) { return nilObj; }
void replaceObjects(Obj, Obj) {}
void dumpObj(Obj) {}
void memDumpObjects() {}
void memDumpWords() {}
