// Definition, module and method-cache primitives: `to` and `method` define
// global functions and methods through addMethod, `addClass` enters a
// hand-made Class in the class table, the module readers and setters reach
// the four module variables, and two primitives reach the method cache. A
// definition the object model refuses is not a failure: addMethod prints its
// reason and the primitive answers nil.
#include <cstdio>

#include "classes.h"
#include "methodcache.h"
#include "modules.h"
#include "prims.h"

// ---- Functions ----

Obj primDefineFunction(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    Obj name = args[0];
    if (!isString(name)) return primFailed("Function name must be a String");
    Obj argNames = newArray(nargs - 2);
    for (int i = 1; i < nargs - 1; i++) FIELD(argNames, i) = args[i];
    return addMethod(nilObj, name, argNames, currentModule, args[nargs - 1], true);
}

Obj primAddMethod(int nargs, Obj args[]) {
    if (nargs < 3) return notEnoughArgsFailure();
    Obj name = args[0];
    if (!isString(name)) return primFailed("Method name must be a String");
    Obj module = currentModule != nilObj ? currentModule : topLevelModule;
    Obj cls = args[1];
    if (isString(cls)) {
        cls = classFromNameInModuleNoDelegate(args[1], module);
        if (!hasClass(cls, ClassClass)) {
            char message[1000];
            snprintf(message, sizeof message, "Missing class '%.400s' for method '%.400s'",
                     obj2str(args[1]), obj2str(name));
            return primFailed(message);
        }
    } else if (!hasClass(cls, ClassClass)) {
        return primFailed("Class must be a string or a class");
    }
    // The receiver comes first: "this", then the names given.
    Obj argNames = newArray(nargs - 2);
    Obj self = newString("this");
    FIELD(argNames, 1) = self;
    for (int i = 2; i < nargs - 1; i++) FIELD(argNames, i) = args[i];
    return addMethod(cls, name, argNames, module, args[nargs - 1], true);
}

// ---- Classes ----

Obj primAddClass(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj cls = args[0];
    if (!isClassObj(cls)) return primFailed("Argument must be a class.");
    int count = objWords(classes);
    for (int i = 1; i <= count; i++) {
        if (FIELD(classes, i) == cls) return nilObj;
    }
    addClass(cls);
    return nilObj;
}

// ---- Module support ----

Obj primModule(int, Obj[]) { return topLevelModule; }
Obj primSessionModule(int, Obj[]) { return sessionModule; }
Obj primConsoleModule(int, Obj[]) { return consoleModule; }
Obj primThisModule(int, Obj[]) { return currentModule; }
Obj primTopLevelModule(int, Obj[]) { return topLevelModule; }

Obj primSetSessionModule(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!hasClass(args[0], ModuleClass)) return primFailed("The argument has to be a module");
    sessionModule = consoleModule = currentModule = args[0];
    return nilObj;
}

Obj primSetConsoleModule(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!hasClass(args[0], ModuleClass)) return primFailed("The argument has to be a module");
    consoleModule = currentModule = args[0];
    return nilObj;
}

// ---- Method cache ----

Obj primClearMethodCache(int nargs, Obj args[]) {
    if (nargs > 0 && isString(args[0])) {
        methodCacheClearEntry(args[0]);
    } else {
        methodCacheClear();
    }
    return nilObj;
}

Obj primMethodCacheStats(int, Obj[]) { return methodCacheStats(); }
