// Modules, functions and methods. A definition builds a Function (name, class
// index, argument names, local names, body, module) and installs it in its
// class's `methods` or its module's `functions`, replacing one of the same
// name in place. The local names are found by walking the body: assignment
// targets, `for` variables and variables read that are neither arguments nor
// fields; the same walk refuses a `for` nested in a `for` over the same
// variable, and a body that contains itself (a program can reshape a parsed
// body with setField). Outside library-reading mode every installed definition and every
// new module variable clears the cached binding of every call site in the
// heap, so that each site looks its name up again; the method-cache entry of
// a defined name is dropped in every mode. Lists that are not Arrays (a Module
// made by `new` has nil lists) count as empty when something is added.
#include "modules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// ---- Local names ----
//
// One walk serves both searches, with its work on a host-side stack, so that
// neither a deep expression nor a long command list uses the machine stack.
// It visits in the order of a plain recursive search: a command's arguments
// in order, then the rest of its list. A program can reshape a parsed body
// with setField and clone, so the walk does not trust it to be a tree. A
// node reached again in the same scope (the same set of enclosing `for`
// variables; a Reporter's search does not depend on them) can add no name it
// did not add the first time and is passed over, so a shared subtree costs
// one visit. A node reached again while it is still being searched would be
// searched for ever: the definition is refused. A node reached again in a
// larger scope is searched again, as the recursive search would, and that
// ends at the latest in the nested-`for` refusal. Nothing allocated here can
// move a node, since allocation never collects.

static inline int argCount(Obj cmd) { return objWords(cmd) - CmdFieldCount; }
static inline Obj cmdArg(Obj cmd, int i) { return FIELD(cmd, CmdFieldCount + i); }
static inline bool isCodeNode(Obj o) { return hasValueFields(o, CmdFieldCount); }

namespace {

// How a node's arguments are searched. The rest of a command's list is
// searched after its arguments; a Reporter has no list.
enum class Search : uint8_t { Reporter, Assignment, For, Definition, Command };

constexpr int32_t ReporterScope = -1;
constexpr int32_t ListRest = INT32_MAX;  // `next` once the arguments are done

struct WalkFrame {
    Obj node;
    int32_t scope;  // the scope of a command; ReporterScope for a Reporter
    int32_t next;   // the next argument to search, then ListRest
    Search search;
};

enum class Mark : uint8_t { Searching, Done };

struct LocalsWalk {
    Obj argNames, fieldNames, locals;
    // The names found, in order, and the text of every local so far: the
    // Array of locals is made once at the end, since a copy one longer per
    // name would fill the heap with a body of some ten thousand names.
    std::vector<Obj> found{};
    std::unordered_set<std::string_view> known{};
    std::vector<WalkFrame> work{};
    std::unordered_map<uint64_t, Mark> marks{};  // (scope, node) -> progress
    // Scopes: each a sorted set of numbers of `for` variable names, numbered
    // in the order they appear; scope 0 is the empty set.
    std::vector<Obj> forNames{};
    std::vector<std::vector<int>> scopes{{}};
    std::map<std::vector<int>, int32_t> scopeNumbers{{{}, 0}};
};

enum class Outcome { Going, Refused };

uint64_t markKey(Obj node, int32_t scope) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(scope + 1)) << 32) | node;
}

int forNameNumber(LocalsWalk &w, Obj name) {
    for (size_t i = 0; i < w.forNames.size(); i++)
        if (sameText(w.forNames[i], name)) return static_cast<int>(i);
    return -1;
}

// Only Strings are compared as names, so a `for` variable of another kind
// is never found and does not enlarge the scope.
bool scopeHas(LocalsWalk &w, int32_t scope, Obj name) {
    if (!isString(name)) return false;
    int n = forNameNumber(w, name);
    const std::vector<int> &set = w.scopes[static_cast<size_t>(scope)];
    return n >= 0 && std::binary_search(set.begin(), set.end(), n);
}

int32_t scopeWith(LocalsWalk &w, int32_t scope, Obj name) {
    if (!isString(name) || scopeHas(w, scope, name)) return scope;
    int n = forNameNumber(w, name);
    if (n < 0) {
        n = static_cast<int>(w.forNames.size());
        w.forNames.push_back(name);
    }
    std::vector<int> set = w.scopes[static_cast<size_t>(scope)];
    set.insert(std::upper_bound(set.begin(), set.end(), n), n);
    auto found = w.scopeNumbers.find(set);
    if (found != w.scopeNumbers.end()) return found->second;
    int32_t number = static_cast<int32_t>(w.scopes.size());
    w.scopeNumbers.emplace(set, number);
    w.scopes.push_back(std::move(set));
    return number;
}

// Marks a node as being searched; a node already searched in this scope is
// passed over, one still being searched refuses the body.
bool startNode(LocalsWalk &w, Obj node, int32_t scope, bool *fresh) {
    auto [at, inserted] = w.marks.try_emplace(markKey(node, scope), Mark::Searching);
    *fresh = inserted;
    if (inserted || at->second == Mark::Done) return true;
    printf("A function body must not contain itself\n");
    return false;
}

std::string_view textOf(Obj str) {
    const char *bytes = reinterpret_cast<const char *>(objBytes(str));
    return {bytes, strnlen(bytes, 4 * static_cast<size_t>(objWords(str)))};
}

// Adds a name read or assigned to the locals unless it names an argument, a
// field or a local already. Only Strings are names: a target of another kind
// (a malformed tree) is not a variable and is not collected.
void addLocal(LocalsWalk &w, Obj name) {
    if (!isString(name) || indexOfString(name, w.argNames) >= 0 || indexOfString(name, w.fieldNames) >= 0)
        return;
    if (w.known.insert(textOf(name)).second) w.found.push_back(name);
}

// An expression: anything but a Reporter adds nothing, a variable read adds
// its name, any other Reporter is searched argument by argument.
Outcome enterExpression(LocalsWalk &w, Obj expr) {
    if (!hasClass(expr, ReporterClass) || !isCodeNode(expr)) return Outcome::Going;
    if (textIs(FIELD(expr, Cmd_primName), "v")) {
        if (argCount(expr) >= 1) addLocal(w, cmdArg(expr, 1));
        return Outcome::Going;
    }
    bool fresh;
    if (!startNode(w, expr, ReporterScope, &fresh)) return Outcome::Refused;
    if (fresh) w.work.push_back({expr, ReporterScope, 1, Search::Reporter});
    return Outcome::Going;
}

// A command list from cmd on. An assignment's target and a `for` variable
// are taken as the command is entered, before its arguments are searched.
Outcome enterCommands(LocalsWalk &w, Obj cmd, int32_t scope) {
    if (!isCodeNode(cmd)) return Outcome::Going;
    bool fresh;
    if (!startNode(w, cmd, scope, &fresh)) return Outcome::Refused;
    if (!fresh) return Outcome::Going;
    Obj op = FIELD(cmd, Cmd_primName);
    int n = argCount(cmd);
    Search search = Search::Command;
    if ((textIs(op, "=") || textIs(op, "+=")) && n >= 1) {
        addLocal(w, cmdArg(cmd, 1));
        search = Search::Assignment;
    } else if (textIs(op, "for") && n >= 3) {
        Obj var = cmdArg(cmd, 1);
        if (scopeHas(w, scope, var)) {
            printf("Error: Variable %s used in nested FOR loops\n", reinterpret_cast<const char *>(objBytes(var)));
            return Outcome::Refused;
        }
        addLocal(w, var);
        search = Search::For;
    } else if (textIs(op, "function") || textIs(op, "method")) {
        search = Search::Definition;  // a nested definition's names are its own
    }
    w.work.push_back({cmd, scope, 1, search});
    return Outcome::Going;
}

// Takes the next step of the top frame: one argument searched, the rest of
// the list entered, or the node finished.
Outcome step(LocalsWalk &w) {
    WalkFrame f = w.work.back();
    int n = argCount(f.node);
    if (f.next == ListRest || (f.search == Search::Reporter && f.next > n)) {
        w.marks[markKey(f.node, f.scope)] = Mark::Done;
        w.work.pop_back();
        return Outcome::Going;
    }
    int i = f.next;
    switch (f.search) {
    case Search::Reporter:
        w.work.back().next = i + 1;
        return enterExpression(w, cmdArg(f.node, i));
    case Search::Assignment:
        if (i < 2) i = 2;  // the target was taken on entry
        if (i > 2 || n < 2) break;
        w.work.back().next = i + 1;
        return enterExpression(w, cmdArg(f.node, 2));
    case Search::For:
        if (i < 2) i = 2;
        if (i == 2) {
            w.work.back().next = 3;
            return enterExpression(w, cmdArg(f.node, 2));
        }
        if (i > 3) break;  // further arguments are not searched
        w.work.back().next = 4;
        return enterCommands(w, cmdArg(f.node, 3), scopeWith(w, f.scope, cmdArg(f.node, 1)));
    case Search::Definition:
        break;
    case Search::Command:
        for (; i <= n; i++) {
            Obj arg = cmdArg(f.node, i);
            if (hasClass(arg, CommandClass) || hasClass(arg, ReporterClass)) {
                w.work.back().next = i + 1;
                return hasClass(arg, CommandClass) ? enterCommands(w, arg, f.scope) : enterExpression(w, arg);
            }
        }
        break;
    }
    w.work.back().next = ListRest;
    return enterCommands(w, FIELD(f.node, Cmd_nextBlock), f.scope);
}

// Runs the walk to its end and answers the locals given followed by the
// names found. A refusal has printed its line; the interrupt key ends the
// walk quietly, leaving the stop to the interpreter.
Obj finishWalk(LocalsWalk &w, Outcome start) {
    if (start == Outcome::Refused) return nilObj;
    while (!w.work.empty()) {
        if (interruptPending) return nilObj;
        if (step(w) == Outcome::Refused) return nilObj;
    }
    if (w.found.empty()) return w.locals;
    int given = isArray(w.locals) ? objWords(w.locals) : 0;
    Obj result = isArray(w.locals) ? copyObj(w.locals, given + static_cast<int>(w.found.size()), 1)
                                   : newArray(static_cast<int>(w.found.size()));
    for (size_t i = 0; i < w.found.size(); i++) FIELD(result, given + 1 + static_cast<int>(i)) = w.found[i];
    return result;
}

// A walk that starts from the locals given, which are Strings.
LocalsWalk startWalk(Obj argNames, Obj fieldNames, Obj locals) {
    LocalsWalk w{argNames, fieldNames, locals};
    if (isArray(locals))
        for (int i = 1; i <= objWords(locals); i++)
            if (isString(FIELD(locals, i))) w.known.insert(textOf(FIELD(locals, i)));
    return w;
}

}  // namespace

Obj addReporterLocals(Obj argNames, Obj expr, Obj fieldNames, Obj locals) {
    if (locals == nilObj) return nilObj;
    LocalsWalk w = startWalk(argNames, fieldNames, locals);
    return finishWalk(w, enterExpression(w, expr));
}

Obj collectLocals(Obj argNames, Obj cmdList, Obj fieldNames, Obj locals, Obj forVars) {
    if (locals == nilObj) return nilObj;
    LocalsWalk w = startWalk(argNames, fieldNames, locals);
    int32_t scope = 0;
    if (isArray(forVars))
        for (int i = 1; i <= objWords(forVars); i++) scope = scopeWith(w, scope, FIELD(forVars, i));
    return finishWalk(w, enterCommands(w, cmdList, scope));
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
