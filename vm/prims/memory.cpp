// The "Memory" primitives (stubs until the real ones land).
#include "../heap.h"

Obj primMemStats(int, Obj[]) { return nilObj; }
Obj primObjectAfter(int, Obj[]) { return nilObj; }
Obj primObjectReferences(int, Obj[]) { return nilObj; }
Obj primReplaceObjects(int, Obj[]) { return nilObj; }
Obj primFindGarbage(int, Obj[]) { return nilObj; }
Obj primIsGarbage(int, Obj[]) { return nilObj; }
Obj primObjAddr(int, Obj[]) { return nilObj; }
Obj primObjWords(int, Obj[]) { return nilObj; }
Obj primMemDumpWords(int, Obj[]) { return nilObj; }
Obj primMemDumpObjects(int, Obj[]) { return nilObj; }
Obj primObjData(int, Obj[]) { return nilObj; }
