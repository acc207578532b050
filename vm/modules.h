// Modules, functions and methods: making classes in a module, module
// variables, building and installing Functions with the checks a definition
// makes, the walk that decides a function's local names, and the clearing of
// cached call-site bindings that a new definition requires.
#pragma once

#include "classes.h"

Obj defineClass(Obj name, Obj module);
void addModuleVariable(Obj module, Obj name, Obj value);
Obj addMethod(Obj cls, Obj name, Obj argNames, Obj module, Obj body, bool install);

// The local names of a body (locals.cpp): locals followed by the names found,
// or nil when the body is refused (a nested `for` over one variable, a body
// that contains itself; the reason is printed) or the interrupt key ends the
// walk. forVars are the variables of the loops around the body.
Obj collectLocals(Obj argNames, Obj cmdList, Obj fieldNames, Obj locals, Obj forVars);
Obj addReporterLocals(Obj argNames, Obj expr, Obj fieldNames, Obj locals);

// Sets the `cache` field of every Command and Reporter in the heap to nil,
// leaving resolvedOp alone, so each site looks its name up again.
void clearCachedBindings();
