// Class and object primitives: the language's reflection on classes and
// values. They make anonymous functions and classes, list primitives,
// functions and classes, tell the class of a value, make and copy instances,
// read and write fields along a path of names or numbers, and give the
// printed form of a value. The work is done by the class-table and module
// services; these wrappers fix the arguments they pass, what they answer and
// how they fail. Every request for a new object whose size comes from the
// caller is checked against the free heap first, so a large count fails with
// "Insufficient memory" instead of ending the process.
#include <cmath>
#include <cstdio>

#include "classes.h"
#include "modules.h"
#include "prims.h"

static bool sameText(Obj a, Obj b) {
    return isString(a) && isString(b) && strcmp(obj2str(a), obj2str(b)) == 0;
}

// ---- Functions ----

Obj primNewFunction(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj argNames = newArray(nargs - 1);
    for (int i = 0; i < nargs - 1; i++) FIELD(argNames, i + 1) = args[i];
    return addMethod(nilObj, nilObj, argNames, currentModule, args[nargs - 1], false);
}

Obj primPrimitiveNames(int, Obj[]) { return primitiveNames(); }

Obj primGlobalFuncs(int, Obj[]) {
    if (!isModuleObj(topLevelModule)) return nilObj;
    return FIELD(topLevelModule, Module_functions);
}

// ---- Classes ----

Obj primDefineClass(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return classNameMustBeString();
    Obj module = currentModule != nilObj ? currentModule : topLevelModule;
    Obj cls = defineClass(args[0], module);
    if (!isClassObj(cls)) return nilObj;
    for (int i = 1; i < nargs; i++) {
        if (!isString(args[i])) return primFailed("Expected string arguments");
        addField(cls, args[i]);
    }
    return cls;
}

Obj primAddClassComment(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0])) return classNameMustBeString();
    if (!isString(args[1])) return primFailed("Class comment must be a string");
    Obj cls = classFromNameInModule(args[0], currentModule);
    if (!isClassObj(cls)) {
        char message[1000];
        snprintf(message, sizeof message, "Unknown class '%.900s'", obj2str(args[0]));
        return primFailed(message);
    }
    Obj comments = copyArrayWith(FIELD(cls, Class_comments), args[1]);
    FIELD(cls, Class_comments) = comments;
    return nilObj;
}

Obj primClasses(int, Obj[]) {
    int count = objWords(classes);
    Obj result = newArray(count);
    int found = 0;
    for (int i = 1; i <= count; i++) {
        Obj cls = FIELD(classes, i);
        if (cls != nilObj) FIELD(result, ++found) = cls;
    }
    if (found < count) result = copyObj(result, found, 1);
    return result;
}

Obj primClass(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj key = args[0];
    if (isInt(key)) {
        int i = obj2intRaw(key);
        if (i < 1 || i > objWords(classes)) return primFailed("Class index out of range");
        return FIELD(classes, i);
    }
    if (isString(key)) return classFromNameInModule(key, currentModule);
    return classNameMustBeString();
}

// ---- Objects ----

Obj primClassOf(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return classFromIndex(classOf(args[0]));
}

// A class name is resolved the way the current module sees class names: its
// own classes hide top-level classes of the same name, and classes of a third
// module are not visible by name at all.
static bool classIsNamed(Obj cls, Obj name) {
    if (!isClassObj(cls)) return false;
    Obj here = currentModule != nilObj ? currentModule : topLevelModule;
    Obj owner = FIELD(cls, Class_module);
    if (owner != here) {
        if (owner != topLevelModule) return false;
        if (classFromNameInModuleNoDelegate(name, here) != nilObj) return false;
    }
    return sameText(FIELD(cls, Class_className), name);
}

Obj primIsClass(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj cls = classFromIndex(classOf(args[0]));
    Obj x = args[1];
    if (isClassObj(x)) return bool2obj(cls == x);
    if (isString(x)) return bool2obj(classIsNamed(cls, x));
    return primFailed("Second argument must be a string or a class");
}

// The number of named fields an instance of classOrName would get, or -1
// when newInstance will refuse it (and report why itself). Resolution
// follows newInstance: the current module's classes, then the top level.
static int instanceFieldCount(Obj classOrName) {
    Obj cls = isString(classOrName) ? classFromNameInModule(classOrName, currentModule)
                                    : classOrName;
    if (!isClassObj(cls)) return -1;
    Obj index = FIELD(cls, Class_classIndex);
    if (!isInt(index)) return -1;
    int k = obj2intRaw(index);
    if (k == FloatClass || k == StringClass || k == BinaryDataClass ||
        k == ExternalReferenceClass)
        return -1;
    Obj names = FIELD(cls, Class_fieldNames);
    return (isObj(names) && isPointerObj(names)) ? objWords(names) : 0;
}

// new and newIndexable: count indexable words after the named fields, then
// the values from args[first] on copied into words 1, 2, ... as far as the
// instance reaches.
static Obj instantiate(Obj classOrName, int count, int nargs, Obj args[], int first) {
    int fields = instanceFieldCount(classOrName);
    if (fields >= 0 && !canAllocate(fields + count)) return outOfMemoryFailure();
    Obj result = newInstance(classOrName, count);
    if (!isObj(result)) return nilObj;
    int words = objWords(result);
    for (int i = first, w = 1; i < nargs && w <= words; i++, w++) FIELD(result, w) = args[i];
    return result;
}

Obj primNew(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    return instantiate(args[0], 0, nargs, args, 1);
}

Obj primNewIndexable(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    int count = (nargs > 1 && isInt(args[1])) ? obj2intRaw(args[1]) : 0;
    if (count < 0) return sizeFailure();
    return instantiate(args[0], count, nargs, args, 2);
}

Obj primNewBinaryData(int nargs, Obj args[]) {
    int count = (nargs > 0 && isInt(args[0])) ? obj2intRaw(args[0]) : 0;
    if (count < 0) return sizeFailure();
    if (!canAllocate(count / 4)) return outOfMemoryFailure();
    Obj result = newBinaryData(count);
    if (result == nilObj) return outOfMemoryFailure();
    return result;
}

Obj primClone(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj value = args[0];
    if (!canAllocate(isObj(value) ? objWords(value) : 0)) return outOfMemoryFailure();
    return cloneObj(value);
}

Obj primGetField(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj current = args[0];
    for (int i = 1; i < nargs; i++) {
        int index = getFieldIndex(current, args[i]);
        if (index < 0) return badFieldIndexFailure();
        current = FIELD(current, index + 1);
    }
    return current;
}

Obj primSetField(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    Obj current = args[0];
    for (int i = 1; i < nargs - 2; i++) {
        if (isObj(current) && isBinaryObj(current)) return primFailed("Binary object in setField path");
        int index = getFieldIndex(current, args[i]);
        if (index < 0) return badFieldIndexFailure();
        current = FIELD(current, index + 1);
    }
    int index = getFieldIndex(current, args[nargs - 2]);
    if (index < 0) return badFieldIndexFailure();
    FIELD(current, index + 1) = args[nargs - 1];
    return nilObj;
}

// ---- Printed form ----

// True when d survives a round trip through a signed 32-bit integer; values
// outside that range (and NaN) never do, and are not converted at all.
static bool isInt32Valued(double d) {
    return d >= -2147483648.0 && d <= 2147483647.0 && d == static_cast<double>(static_cast<int32_t>(d));
}

Obj primToString(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj value = args[0];
    int digits = (nargs > 1 && isInt(args[1])) ? obj2intRaw(args[1]) : 6;
    if (digits < 1) digits = 1;
    if (digits > 16) digits = 16;
    if (isString(value)) return value;
    char text[1000];
    if (isInt(value)) {
        snprintf(text, sizeof text, "%d", obj2intRaw(value));
    } else if (value == nilObj) {
        snprintf(text, sizeof text, "nil");
    } else if (value == trueObj || value == falseObj) {
        snprintf(text, sizeof text, "%s", value == trueObj ? "true" : "false");
    } else if (isFloat(value)) {
        double d = evalFloat(value);
        if (isInt32Valued(d)) {
            snprintf(text, sizeof text, "%.1f", d);
        } else if (std::isnan(d)) {
            snprintf(text, sizeof text, "nan");  // the C library may spell it "-nan"
        } else {
            snprintf(text, sizeof text, "%.*g", digits, d);
        }
    } else {
        snprintf(text, sizeof text, "<%.990s>", getClassName(value));
    }
    return newString(text);
}
