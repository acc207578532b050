// Global and shared variable primitives: module variables reached by name
// from anywhere. Globals are the variables of sessionModule; shared variables
// those of currentModule or of a module passed explicitly. A module keeps its
// variables in two parallel Arrays, variableNames and variables, scanned from
// the start on every access (modules hold few variables). A missing variable
// reads as nil; writing one that is missing appends it through
// addModuleVariable, which also clears the cached variable bindings so that
// scripts resolve the new name.
#include "classes.h"
#include "modules.h"
#include "prims.h"

static double numberValue(Obj o) {
    if (isInt(o)) return obj2intRaw(o);
    if (isFloat(o)) return evalFloat(o);
    return largeIntToDouble(o);
}

// The position (from 1) of name in the module's variables, or 0. Lists that
// are not Arrays count as empty, and a name without a value slot as missing.
static int variableIndex(Obj module, Obj name) {
    if (!isModuleObj(module)) return 0;
    Obj names = FIELD(module, Module_variableNames);
    Obj values = FIELD(module, Module_variables);
    if (!isArray(names) || !isArray(values)) return 0;
    int i = indexOfString(name, names);
    if (i < 0 || i >= objWords(values)) return 0;
    return i + 1;
}

static Obj readVariable(Obj module, Obj name) {
    int i = variableIndex(module, name);
    return i ? FIELD(FIELD(module, Module_variables), i) : nilObj;
}

// A values list shorter than the names (only library code changing a module
// by hand can make one) is padded with nils first, so a name that is present
// always has a slot to write.
static void writeVariable(Obj module, Obj name, Obj value) {
    if (!isModuleObj(module)) return;
    Obj names = FIELD(module, Module_variableNames);
    Obj values = FIELD(module, Module_variables);
    if (isArray(names) && isArray(values) && objWords(values) < objWords(names)) {
        Obj padded = copyObj(values, objWords(names), 1);
        FIELD(module, Module_variables) = padded;
    }
    int i = variableIndex(module, name);
    if (i) {
        FIELD(FIELD(module, Module_variables), i) = value;
    } else {
        addModuleVariable(module, name, value);
    }
}

Obj primGetGlobal(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("First argument must be a string");
    Obj value = readVariable(sessionModule, args[0]);
    if (value == nilObj && nargs > 1) value = args[1];
    return value;
}

Obj primSetGlobal(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("First argument must be a string");
    writeVariable(sessionModule, args[0], args[1]);
    return args[1];
}

Obj primGetShared(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("First argument must be a string");
    Obj module = currentModule;
    if (nargs > 1) {
        module = args[1];
        if (!hasClass(module, ModuleClass)) return primFailed("Second argument must be a module");
    }
    return readVariable(module, args[0]);
}

Obj primSetShared(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("First argument must be a string");
    Obj module = currentModule;
    if (nargs > 2) {
        module = args[2];
        if (!hasClass(module, ModuleClass)) return primFailed("Third argument must be a module");
    }
    writeVariable(module, args[0], args[1]);
    return nilObj;
}

Obj primIncreaseShared(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("First argument must be a string");
    Obj module = currentModule;
    if (nargs > 2) {
        module = args[2];
        if (!hasClass(module, ModuleClass)) return primFailed("Third argument must be a module");
    }
    Obj value = readVariable(module, args[0]);
    Obj amount = args[1];
    Obj sum;
    if (isInt(value) && isInt(amount)) {
        // Both fit in 31 bits, so the 32-bit sum cannot overflow; int2obj
        // keeps its low 31 bits, wrapping as small integers do.
        sum = int2obj(obj2intRaw(value) + obj2intRaw(amount));
    } else {
        if (!isNumber(value)) return primFailed("Shared variable value is not a number");
        if (!isNumber(amount)) return primFailed("Amount to increase is not a number");
        sum = newFloat(numberValue(value) + numberValue(amount));
    }
    writeVariable(module, args[0], sum);
    return nilObj;
}
