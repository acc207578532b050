// Modules, functions and methods. A definition builds a Function (name, class
// index, argument names, local names, body, module) and installs it in its
// class's `methods` or its module's `functions`, replacing one of the same
// name in place. The local names are found by walking the body (locals.cpp),
// which also refuses a `for` nested in a `for` over the same variable and a
// body that contains itself. Outside library-reading mode every installed
// definition and every new module variable clears the cached binding of
// every call site in the heap, so that each site looks its name up again;
// the method-cache entry of a defined name is dropped in every mode. Lists
// that are not Arrays (a Module made by `new` has nil lists) count as empty
// when something is added.
#include "modules.h"

#include <cstdio>

#include "dict.h"
#include "methodcache.h"

static bool arrayHasText(Obj array, const char *text) {
    if (!isArray(array)) return false;
    for (int i = 1; i <= objWords(array); i++)
        if (textIs(FIELD(array, i), text)) return true;
    return false;
}

Obj defineClass(Obj name, Obj module) {
    if (!isModuleObj(module)) module = topLevelModule;
    Obj found = classFromNameInModuleNoDelegate(name, module);
    if (found != nilObj || !isString(name)) return found;
    Obj cls = createClass(reinterpret_cast<const char *>(objBytes(name)), 0, nullptr);
    addClass(cls);
    FIELD(cls, Class_module) = module;
    Obj list = FIELD(module, Module_classes);
    int count = isArray(list) ? objWords(list) : 0;
    for (int i = 1; i <= count; i++) {
        if (FIELD(list, i) == nilObj) {
            FIELD(list, i) = cls;
            return cls;
        }
    }
    Obj longer = copyArrayWith(list, cls);
    FIELD(module, Module_classes) = longer;
    return cls;
}

void addModuleVariable(Obj module, Obj name, Obj value) {
    if (!isModuleObj(module)) return;
    Obj names = FIELD(module, Module_variableNames);
    if (isArray(names) && indexOfString(name, names) >= 0) return;
    int count = isArray(names) ? objWords(names) : 0;
    Obj newNames = copyArrayWith(names, name);
    FIELD(module, Module_variableNames) = newNames;
    // The values stay parallel to the names whatever the old values list was.
    Obj values = FIELD(module, Module_variables);
    Obj newValues = isArray(values) ? copyObj(values, count + 1, 1) : newArray(count + 1);
    FIELD(newValues, count + 1) = value;
    FIELD(module, Module_variables) = newValues;
    if (!readingLibrary) clearCachedBindings();
}

void clearCachedBindings() {
    Obj *p = memStart;
    Obj *end = freeStart;
    while (p < end) {
        uint32_t h = p[0];
        uint32_t cls = h & ClassIndexMask;
        if ((cls == CommandClass || cls == ReporterClass) && (h & PointerBit) &&
            p[1] >= static_cast<uint32_t>(Cmd_cache))
            p[HeaderWords - 1 + Cmd_cache] = nilObj;
        p += HeaderWords + p[1];
    }
}

// ---- Definitions ----

Obj addMethod(Obj cls, Obj name, Obj argNames, Obj module, Obj body, bool install) {
    if (body != nilObj && !hasClass(body, CommandClass)) {
        printf("A function body is zero or more commands inside curly braces, such as { print 'hi' }\n");
        return nilObj;
    }
    if (!isClassObj(cls)) cls = nilObj;
    Obj fieldNames = nilObj;
    if (cls != nilObj) {
        fieldNames = FIELD(cls, Class_fieldNames);
        if (isArray(argNames) && isArray(fieldNames)) {
            for (int i = 1; i <= objWords(argNames); i++) {
                if (indexOfString(FIELD(argNames, i), fieldNames) >= 0) {
                    printf("Argument names must be different from field names\n");
                    return nilObj;
                }
            }
        }
        module = FIELD(cls, Class_module);
    }
    if (module == nilObj) {
        module = topLevelModule;
        printf("Warning: Nil module in addMethod; defining function in topLevelModule\n");
    } else if (!isModuleObj(module)) {
        module = topLevelModule;
    }
    Obj localNames = collectLocals(argNames, body, fieldNames, emptyArray, emptyArray);
    if (localNames == nilObj) return nilObj;
    if (cls == nilObj && (arrayHasText(localNames, "this") || arrayHasText(argNames, "this"))) {
        printf("You can only use 'this' in a method\n");
        return nilObj;
    }

    // Room for any fields the library has added to Function.
    Obj functionClass = classFromIndex(FunctionClass);
    Obj functionNames = isClassObj(functionClass) ? FIELD(functionClass, Class_fieldNames) : nilObj;
    int fields = isArray(functionNames) && objWords(functionNames) > 6 ? objWords(functionNames) : 6;
    Obj fn = newObj(FunctionClass, fields, nilObj);
    FIELD(fn, Func_functionName) = name;
    FIELD(fn, Func_classIndex) = cls != nilObj ? FIELD(cls, Class_classIndex) : int2obj(0);
    FIELD(fn, Func_argNames) = argNames;
    FIELD(fn, Func_localNames) = localNames;
    FIELD(fn, Func_cmdList) = body;
    FIELD(fn, Func_module) = module;
    if (!install) return fn;

    Obj owner = cls != nilObj ? cls : module;
    int listField = cls != nilObj ? static_cast<int>(Class_methods) : static_cast<int>(Module_functions);
    Obj list = FIELD(owner, listField);
    int i = (isArray(list) && isString(name)) ? indexOfObject(name, list) : -1;
    if (i >= 0) {
        FIELD(list, i + 1) = fn;
    } else {
        Obj longer = copyArrayWith(list, fn);
        FIELD(owner, listField) = longer;
    }
    if (!readingLibrary) clearCachedBindings();
    if (isString(name)) methodCacheClearEntry(name);
    return fn;
}
