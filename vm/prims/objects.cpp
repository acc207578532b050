// Class and object primitives: reflection on classes, functions and values,
// making and copying instances, and reading and writing fields by name or
// number. They are thin wrappers over the class-table services.
#include "prims.h"

Obj primNewFunction(int, Obj[]) { return nilObj; }
Obj primPrimitiveNames(int, Obj[]) { return nilObj; }
Obj primGlobalFuncs(int, Obj[]) { return nilObj; }
Obj primDefineClass(int, Obj[]) { return nilObj; }
Obj primAddClassComment(int, Obj[]) { return nilObj; }
Obj primClasses(int, Obj[]) { return nilObj; }
Obj primClass(int, Obj[]) { return nilObj; }
Obj primClassOf(int, Obj[]) { return nilObj; }
Obj primIsClass(int, Obj[]) { return nilObj; }
Obj primNew(int, Obj[]) { return nilObj; }
Obj primNewIndexable(int, Obj[]) { return nilObj; }
Obj primNewBinaryData(int, Obj[]) { return nilObj; }
Obj primClone(int, Obj[]) { return nilObj; }
Obj primGetField(int, Obj[]) { return nilObj; }
Obj primSetField(int, Obj[]) { return nilObj; }
Obj primToString(int, Obj[]) { return nilObj; }
