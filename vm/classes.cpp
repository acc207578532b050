// The class table and class-side services (stubs until the real code lands).
#include "classes.h"

void initVMClasses() {}
Obj newModule(const char *) { return nilObj; }
Obj createClass(const char *, int, const char *const *) { return nilObj; }
Obj addClass(Obj cls) { return cls; }
void addField(Obj, Obj) {}
Obj copyArrayWith(Obj, Obj) { return nilObj; }
Obj classFromIndex(int) { return nilObj; }
Obj classFromName(Obj) { return nilObj; }
Obj classFromNameInModule(Obj, Obj) { return nilObj; }
Obj classFromNameInModuleNoDelegate(Obj, Obj) { return nilObj; }
const char *getClassName(Obj) { return "Unknown class"; }
Obj newInstance(Obj, int) { return nilObj; }
int getFieldIndex(Obj, Obj) { return -1; }
int indexOfString(Obj, Obj) { return -1; }
int indexOfObject(Obj, Obj) { return -1; }
