// Modules, functions and methods (stubs until the real code lands).
#include "modules.h"

Obj defineClass(Obj, Obj) { return nilObj; }
void addModuleVariable(Obj, Obj, Obj) {}
Obj addMethod(Obj, Obj, Obj, Obj, Obj, bool) { return nilObj; }
Obj collectLocals(Obj, Obj, Obj, Obj locals, Obj) { return locals; }
Obj addReporterLocals(Obj, Obj, Obj, Obj locals) { return locals; }
void clearCachedBindings() {}
