// Helpers shared by the definition, object and variable primitives: a module
// or class that library code made by hand (`new 'Module'`, `new 'Class'`)
// starts with nil where its lists belong. Before such an object takes a new
// definition, its lists are made real (empty) Arrays, so the object-model
// services that copy a list one longer never see anything but an Array.
#pragma once

#include "prims.h"

// The module that definitions go into: currentModule, or topLevelModule
// when that is nil.
Obj definitionModule();

// Makes classes, functions, variableNames and variables of a Module Arrays
// (a list that is not an Array counts as empty), and pads variables to the
// length of variableNames so the two stay parallel. No effect on anything
// that is not a Module.
void ensureModuleLists(Obj module);

// Makes fieldNames and methods of a Class Arrays. No effect on anything
// that is not a Class.
void ensureClassLists(Obj cls);
