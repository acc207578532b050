// The process-wide roots of the object model. Outside a collection they live
// here; the collector copies them into vmRoots (fields 11 to 21) before it
// marks and back after it compacts, since the objects may have moved.
#include "qo.h"

Obj vmRoots = nilObj;
Obj emptyArray = nilObj;
Obj sharedStrings = nilObj;
Obj classes = nilObj;
Obj eventKeys = nilObj;
Obj topLevelModule = nilObj;
Obj sessionModule = nilObj;
Obj currentModule = nilObj;
Obj consoleModule = nilObj;
Obj currentTask = nilObj;
Obj debugeeTask = nilObj;
Obj methodCache = nilObj;
Obj primitiveDictionary = nilObj;
int readingLibrary = 0;
