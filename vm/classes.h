// The class table and the class-side services. Every heap object names its
// class by an index into `classes`, a WeakArray whose element n is the class
// of index n; the 18 built-in classes are made first, in a fixed order, and
// listed by the top-level module. Name searches compare byte-string views (up
// to the first NUL); positions answered by the index searches count from 0,
// with -1 for "not found".
#pragma once

#include "qo.h"

void initVMClasses();
Obj newModule(const char *name);
Obj createClass(const char *name, int fieldCount, const char *const *fieldNames);
Obj addClass(Obj cls);
void addField(Obj cls, Obj name);
Obj copyArrayWith(Obj array, Obj value);

Obj classFromIndex(int i);
Obj classFromName(Obj name);
Obj classFromNameInModule(Obj name, Obj module);
Obj classFromNameInModuleNoDelegate(Obj name, Obj module);
const char *getClassName(Obj value);
Obj newInstance(Obj classOrName, int extraFields);
int getFieldIndex(Obj obj, Obj key);
int indexOfString(Obj str, Obj array);
int indexOfObject(Obj name, Obj array);
