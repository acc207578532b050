// The class table and the class-side services. `classes` is a WeakArray whose
// element n is the class of index n; it grows one slot at a time by copying,
// and a slot that the collector frees goes to the next class entered. Start-up
// makes the 18 built-in classes first, in the order of ClassIndex, and then
// the top-level module that lists them; their indices are wired into the
// whole VM. Lookup by index is a bounds test and a load; lookup by name is a
// linear scan, which runs when code is defined or first resolved, never per
// call. Every name comparison compares the bytes of two Strings up to the
// first NUL. A list that is not an Array (a Module made by `new` has nil
// lists) counts as empty wherever something is added to it.
#include "classes.h"

#include <cstdio>
#include <cstdlib>

#include "dict.h"

// ---- Names ----

// The number of fields an instance of a built-in record class gets: at least
// the ones the VM reads, plus any the library has added to the class since.
static int instanceFields(int classIndex, int minimum) {
    Obj cls = classFromIndex(classIndex);
    if (isClassObj(cls)) {
        Obj names = FIELD(cls, Class_fieldNames);
        if (isObj(names) && isPointerObj(names) && objWords(names) > minimum) return objWords(names);
    }
    return minimum;
}

static Obj stringArray(int count, const char *const *names) {
    Obj result = newArray(count);
    for (int i = 0; i < count; i++) {
        Obj s = newString(names[i]);
        FIELD(result, i + 1) = s;
    }
    return result;
}

Obj copyArrayWith(Obj array, Obj value) {
    Obj result;
    if (isArray(array)) {
        result = copyObj(array, objWords(array) + 1, 1);
    } else {
        result = newObj(ArrayClass, 1, nilObj);
    }
    FIELD(result, objWords(result)) = value;
    return result;
}

// ---- Creation and registration ----

Obj newModule(const char *name) {
    Obj module = newObj(ModuleClass, instanceFields(ModuleClass, 8), nilObj);
    Obj moduleName = newString(name);
    FIELD(module, Module_moduleName) = moduleName;
    FIELD(module, Module_classes) = emptyArray;
    FIELD(module, Module_functions) = emptyArray;
    FIELD(module, Module_variableNames) = emptyArray;
    FIELD(module, Module_variables) = emptyArray;
    Obj exports = newDict(4);
    FIELD(module, Module_exports) = exports;
    return module;
}

Obj createClass(const char *name, int fieldCount, const char *const *fieldNames) {
    Obj cls = newObj(ClassClass, instanceFields(ClassClass, 7), nilObj);
    Obj className = newString(name);
    FIELD(cls, Class_className) = className;
    Obj names = stringArray(fieldCount, fieldNames);
    FIELD(cls, Class_fieldNames) = names;
    FIELD(cls, Class_methods) = emptyArray;
    FIELD(cls, Class_comments) = emptyArray;
    return cls;
}

Obj addClass(Obj cls) {
    int count = objWords(classes);
    int index = 0;
    for (int i = 1; i <= count; i++) {
        if (FIELD(classes, i) == nilObj) {
            index = i;
            break;
        }
    }
    if (index == 0) {
        classes = copyObj(classes, count + 1, 1);
        index = count + 1;
    }
    FIELD(classes, index) = cls;
    FIELD(cls, Class_classIndex) = int2obj(index);
    return cls;
}

void addField(Obj cls, Obj name) {
    Obj names = FIELD(cls, Class_fieldNames);
    if (isArray(names) && indexOfString(name, names) >= 0) return;
    Obj longer = copyArrayWith(names, name);
    FIELD(cls, Class_fieldNames) = longer;
}

struct BuiltinClass {
    const char *name;
    int fieldCount;
    const char *const *fieldNames;
};

static const char *const listFields[] = {"first", "last", "contents"};
static const char *const dictFields[] = {"tally", "keys", "values"};
static const char *const commandFields[] = {"primName", "lineno", "fileName",
                                            "cache", "cachedClassID", "nextBlock"};
static const char *const classFields[] = {"className", "classIndex", "fieldNames", "methods",
                                          "comments", "scripts", "module"};
static const char *const functionFields[] = {"functionName", "classIndex", "argNames",
                                             "localNames", "cmdList", "module"};
static const char *const moduleFields[] = {"moduleName", "classes", "functions", "expanders",
                                           "variableNames", "variables", "exports", "codeHash"};
static const char *const taskFields[] = {"stack", "sp", "fp", "mp", "currentBlock",
                                         "nextBlock", "result", "tickLimit", "taskToResume",
                                         "waitReason", "wakeMSecs", "profileArray",
                                         "profileIndex", "errorReason"};
static const char *const largeIntegerFields[] = {"data", "negative"};

// In the order of ClassIndex: element i - 1 is the class of index i.
static const BuiltinClass builtinClasses[BuiltinClassCount] = {
    {"Nil", 0, nullptr},
    {"Boolean", 0, nullptr},
    {"Integer", 0, nullptr},
    {"Float", 0, nullptr},
    {"String", 0, nullptr},
    {"Array", 0, nullptr},
    {"BinaryData", 0, nullptr},
    {"ExternalReference", 0, nullptr},
    {"List", 3, listFields},
    {"Dictionary", 3, dictFields},
    {"Command", 6, commandFields},
    {"Reporter", 6, commandFields},
    {"Class", 7, classFields},
    {"Function", 6, functionFields},
    {"Module", 8, moduleFields},
    {"Task", 14, taskFields},
    {"WeakArray", 0, nullptr},
    {"LargeInteger", 2, largeIntegerFields},
};

void initVMClasses() {
    classes = newObj(WeakArrayClass, 0, nilObj);
    for (int index = 1; index <= BuiltinClassCount; index++) {
        const BuiltinClass &b = builtinClasses[index - 1];
        Obj cls = createClass(b.name, b.fieldCount, b.fieldNames);
        FIELD(cls, Class_classIndex) = int2obj(index);
        int count = objWords(classes);
        classes = copyObj(classes, count + 1, 1);
        FIELD(classes, count + 1) = cls;
        if (objWords(classes) != index) {
            printf("Implementation error: unexpected class index in defineVMClass()\n");
            fflush(stdout);
            exit(-1);
        }
    }
    Obj module = newModule("TopLevelModule");
    topLevelModule = sessionModule = currentModule = consoleModule = module;
    Obj list = newArray(BuiltinClassCount);
    for (int index = 1; index <= BuiltinClassCount; index++) {
        Obj cls = FIELD(classes, index);
        FIELD(cls, Class_module) = module;
        FIELD(list, index) = cls;
    }
    FIELD(module, Module_classes) = list;
}

// ---- Lookup ----

Obj classFromIndex(int i) {
    if (i < 1 || !isObj(classes) || i > objWords(classes)) return nilObj;
    return FIELD(classes, i);
}

Obj classFromName(Obj name) {
    if (!isString(name)) {
        printf("Error: Key must be String; got %s\n", getClassName(name));
        return nilObj;
    }
    int count = isObj(classes) ? objWords(classes) : 0;
    for (int i = 1; i <= count; i++) {
        Obj cls = FIELD(classes, i);
        if (!isClassObj(cls) || FIELD(cls, Class_module) != topLevelModule) continue;
        Obj className = FIELD(cls, Class_className);
        if (isString(className) && sameText(className, name)) return cls;
    }
    return nilObj;
}

// The class named name among a module's own classes, or nil.
static Obj classInModule(Obj name, Obj module) {
    if (!isModuleObj(module)) return nilObj;
    Obj list = FIELD(module, Module_classes);
    int i = indexOfObject(name, list);
    return i < 0 ? nilObj : FIELD(list, i + 1);
}

Obj classFromNameInModule(Obj name, Obj module) {
    if (module != nilObj && module != topLevelModule) {
        Obj cls = classInModule(name, module);
        if (cls != nilObj) return cls;
    }
    return classFromName(name);
}

Obj classFromNameInModuleNoDelegate(Obj name, Obj module) {
    if (module == nilObj || module == topLevelModule) return classFromName(name);
    return classInModule(name, module);
}

const char *getClassName(Obj value) {
    Obj cls = classFromIndex(classOf(value));
    if (!isClassObj(cls)) return "Unknown class";
    Obj name = FIELD(cls, Class_className);
    if (!isString(name)) return "Unknown class";
    return reinterpret_cast<const char *>(objBytes(name));
}

Obj newInstance(Obj classOrName, int extraFields) {
    Obj cls = classOrName;
    if (isString(classOrName)) {
        cls = nilObj;
        if (currentModule != nilObj && currentModule != topLevelModule)
            cls = classInModule(classOrName, currentModule);
        if (cls == nilObj) cls = classFromName(classOrName);
    }
    // A class must sit in its own slot of the table: one never entered (or
    // with a forged index) has no class index its instances could name.
    Obj index = isClassObj(cls) ? FIELD(cls, Class_classIndex) : nilObj;
    if (!isInt(index) || classFromIndex(obj2intRaw(index)) != cls) {
        failure("Unknown class");
        stop();
        return nilObj;
    }
    int k = obj2intRaw(index);
    if (k == FloatClass || k == StringClass || k == BinaryDataClass ||
        k == ExternalReferenceClass) {
        failure("You cannot use new or newIndexable to instantiate objects containing binary data");
        stop();
        return nilObj;
    }
    Obj names = FIELD(cls, Class_fieldNames);
    int fields = (isObj(names) && isPointerObj(names)) ? objWords(names) : 0;
    int total = fields + extraFields;
    // A Command or Reporter always has the fields of a call site, whatever
    // its class's field names say now: the interpreter tells an argument
    // that is a call site by its class alone, and then reads its cache.
    if ((k == CommandClass || k == ReporterClass) && total < CmdFieldCount) total = CmdFieldCount;
    return newObj(k, total < 0 ? 0 : total, nilObj);
}

int getFieldIndex(Obj obj, Obj key) {
    if (!isObj(obj) || !isPointerObj(obj)) return -1;
    Obj cls = classFromIndex(objClass(obj));
    if (!isClassObj(cls)) return -1;
    int fields = objWords(obj);
    if (isInt(key)) {
        int k = obj2intRaw(key);
        return (k >= 1 && k <= fields) ? k - 1 : -1;
    }
    if (isString(key)) {
        int i = indexOfString(key, FIELD(cls, Class_fieldNames));
        return i < fields ? i : -1;
    }
    return -1;
}

int indexOfString(Obj str, Obj array) {
    if (array == nilObj || !isString(str)) return -1;
    if (!isArray(array)) {
        printf("Error: indexOfString expected Array or nil; got %s\n", getClassName(array));
        return -1;
    }
    int count = objWords(array);
    for (int i = 0; i < count; i++) {
        Obj el = FIELD(array, i + 1);
        if (isString(el) && sameText(el, str)) return i;
    }
    return -1;
}

int indexOfObject(Obj name, Obj array) {
    if (array == nilObj) return -1;
    if (!isString(name)) {
        printf("Error: Key must be String; got %s\n", getClassName(name));
        return -1;
    }
    if (!isArray(array) && !hasClass(array, WeakArrayClass)) {
        printf("Error: indexOfObject expected Array or nil; got %s\n", getClassName(array));
        return -1;
    }
    int count = objWords(array);
    for (int i = 0; i < count; i++) {
        Obj el = FIELD(array, i + 1);
        if (!hasValueFields(el, 1)) continue;
        Obj first = FIELD(el, 1);
        if (isString(first) && sameText(first, name)) return i;
    }
    return -1;
}
