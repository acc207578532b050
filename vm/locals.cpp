// The walk that decides a function's local names: assignment targets, `for`
// variables and variables read, in the order of first appearance, that are
// neither arguments nor fields; it refuses a `for` nested in a `for` over the
// same variable, and a body that contains itself.
//
// The walk keeps its work on a host-side stack, so that neither a deep
// expression nor a long command list uses the machine stack, and visits in
// the order of a plain recursive search: a command's arguments in order, then
// the rest of its list. A program can reshape a parsed body with setField
// and clone, so the walk does not trust it to be a tree. A node reached again
// in the same scope (the same set of enclosing `for` variables; a Reporter's
// search does not depend on them) can add no name that it did not add the
// first time and is passed over, so a shared subtree costs one visit. A node
// reached again while it is still being searched would be searched for ever:
// the body is refused. A node reached again in a larger scope is searched
// again, as the recursive search would, and that ends at the latest in the
// nested-`for` refusal. Nothing allocated here can move a node, since
// allocation never collects.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dict.h"
#include "modules.h"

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

// The mark of each (scope, node) pair, by open addressing: no node is 0, so
// the key 0 marks a free slot.
struct MarkTable {
    std::vector<uint64_t> keys = std::vector<uint64_t>(64, 0);
    std::vector<Mark> marks = std::vector<Mark>(64, Mark::Searching);
    int bits = 6;
    size_t used = 0;

    size_t slotOf(uint64_t key) const {
        size_t mask = keys.size() - 1;
        size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
        while (keys[i] != 0 && keys[i] != key) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<uint64_t> oldKeys(2 * keys.size(), 0);
        std::vector<Mark> oldMarks(2 * keys.size(), Mark::Searching);
        oldKeys.swap(keys);
        oldMarks.swap(marks);
        bits++;
        for (size_t j = 0; j < oldKeys.size(); j++) {
            if (oldKeys[j] == 0) continue;
            size_t i = slotOf(oldKeys[j]);
            keys[i] = oldKeys[j];
            marks[i] = oldMarks[j];
        }
    }
    // The mark of key; *added tells that it was not there and is now
    // Searching.
    Mark &at(uint64_t key, bool *added) {
        size_t i = slotOf(key);
        *added = keys[i] == 0;
        if (*added) {
            if (2 * (used + 1) > keys.size()) {
                grow();
                i = slotOf(key);
            }
            keys[i] = key;
            marks[i] = Mark::Searching;
            used++;
        }
        return marks[i];
    }
    void clear() {
        if (keys.size() > 4096) *this = MarkTable();
        else if (used) std::fill(keys.begin(), keys.end(), 0);
        used = 0;
    }
};

// A scope is the set of its parent and one more `for` variable name (by its
// number). Each set has one number: a set reached by another path is found
// by its hash (the exclusive or of one random word per name) and compared.
struct Scope {
    int32_t parent, name, size;
    uint64_t hash;
};

struct LocalsWalk {
    Obj argNames, fieldNames, locals;
    // The names found, in order, and the text of every local so far: the
    // Array of locals is made once at the end, since a copy one longer per
    // name would fill the heap with a body of some ten thousand names.
    std::vector<Obj> found;
    std::unordered_set<std::string_view> known;
    std::vector<WalkFrame> work;
    MarkTable marks;
    std::unordered_map<std::string_view, int32_t> forNames;  // `for` variable text -> number
    std::vector<Scope> scopes;
    std::unordered_map<uint64_t, int32_t> scopeAfter;      // (scope, name) -> scope
    std::unordered_multimap<uint64_t, int32_t> scopeSets;  // hash -> scope
    // Per name number: whether a `for` over it encloses the node being
    // entered, which is what the scope of that node holds.
    std::vector<uint8_t> enclosing;
    std::vector<uint32_t> seenIn;  // for comparing two scopes
    uint32_t comparisons = 0;
};

enum class Outcome { Going, Refused };

uint64_t markKey(Obj node, int32_t scope) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(scope + 1)) << 32) | node;
}

std::string_view textOf(Obj str) {
    const char *bytes = reinterpret_cast<const char *>(objBytes(str));
    return {bytes, strnlen(bytes, 4 * static_cast<size_t>(objWords(str)))};
}

uint64_t nameHash(int32_t name) {
    uint64_t z = static_cast<uint64_t>(name) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The number of a `for` variable; -1 for a name of another kind, which is
// never found and does not enlarge a scope.
int32_t forNameNumber(LocalsWalk &w, Obj name) {
    if (!isString(name)) return -1;
    auto [at, added] = w.forNames.try_emplace(textOf(name), static_cast<int32_t>(w.enclosing.size()));
    if (added) {
        w.enclosing.push_back(0);
        w.seenIn.push_back(0);
    }
    return at->second;
}

// Whether scope a holds every name of scope b and name.
bool scopeHolds(LocalsWalk &w, int32_t a, int32_t b, int32_t name) {
    uint32_t stamp = ++w.comparisons;
    for (int32_t s = a; s > 0; s = w.scopes[static_cast<size_t>(s)].parent)
        w.seenIn[static_cast<size_t>(w.scopes[static_cast<size_t>(s)].name)] = stamp;
    if (w.seenIn[static_cast<size_t>(name)] != stamp) return false;
    for (int32_t s = b; s > 0; s = w.scopes[static_cast<size_t>(s)].parent)
        if (w.seenIn[static_cast<size_t>(w.scopes[static_cast<size_t>(s)].name)] != stamp) return false;
    return true;
}

// The scope of scope and one more name, which it does not hold.
int32_t scopeWith(LocalsWalk &w, int32_t scope, int32_t name) {
    uint64_t step = (static_cast<uint64_t>(scope) << 32) | static_cast<uint32_t>(name);
    auto known = w.scopeAfter.find(step);
    if (known != w.scopeAfter.end()) return known->second;
    const Scope &from = w.scopes[static_cast<size_t>(scope)];
    Scope next{scope, name, from.size + 1, from.hash ^ nameHash(name)};
    int32_t number = -1;
    auto [first, last] = w.scopeSets.equal_range(next.hash);
    for (auto s = first; s != last && number < 0; ++s)
        if (w.scopes[static_cast<size_t>(s->second)].size == next.size && scopeHolds(w, s->second, scope, name))
            number = s->second;
    if (number < 0) {
        number = static_cast<int32_t>(w.scopes.size());
        w.scopes.push_back(next);
        w.scopeSets.emplace(next.hash, number);
    }
    w.scopeAfter.emplace(step, number);
    return number;
}

// Marks a node as being searched; a node already searched in this scope is
// passed over (*fresh false), one still being searched refuses the body.
bool startNode(LocalsWalk &w, Obj node, int32_t scope, bool *fresh) {
    Mark &mark = w.marks.at(markKey(node, scope), fresh);
    if (*fresh || mark == Mark::Done) return true;
    printf("A function body must not contain itself\n");
    return false;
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
        int32_t name = forNameNumber(w, var);
        if (name >= 0 && w.enclosing[static_cast<size_t>(name)]) {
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
// the list entered, or the node finished. A `for` encloses what is entered
// from its body until the body is done.
Outcome step(LocalsWalk &w) {
    WalkFrame f = w.work.back();
    int n = argCount(f.node);
    if (f.next == ListRest || (f.search == Search::Reporter && f.next > n)) {
        bool added;
        w.marks.at(markKey(f.node, f.scope), &added) = Mark::Done;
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
    case Search::For: {
        if (i < 2) i = 2;
        if (i == 2) {
            w.work.back().next = 3;
            return enterExpression(w, cmdArg(f.node, 2));
        }
        int32_t name = forNameNumber(w, cmdArg(f.node, 1));
        if (i == 3) {
            w.work.back().next = 4;
            int32_t inner = f.scope;
            if (name >= 0) {
                inner = scopeWith(w, f.scope, name);
                w.enclosing[static_cast<size_t>(name)] = 1;
            }
            return enterCommands(w, cmdArg(f.node, 3), inner);
        }
        // The body is done; further arguments are not searched.
        if (name >= 0) w.enclosing[static_cast<size_t>(name)] = 0;
        break;
    }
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

// A table that grew large is given back rather than kept for the next walk.
template <typename Table> void emptyTable(Table &t) {
    if (t.bucket_count() > 1024) t = Table();
    else t.clear();
}

// The walk's tables are kept from one definition to the next (none runs
// inside another), so a small body allocates little on the host side. The
// walk starts from the locals given, which are Strings, and in the scope of
// the `for` variables given.
LocalsWalk &startWalk(Obj argNames, Obj fieldNames, Obj locals, Obj forVars, int32_t *scope) {
    static LocalsWalk w{nilObj, nilObj, nilObj, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0};
    w.argNames = argNames;
    w.fieldNames = fieldNames;
    w.locals = locals;
    w.work.clear();
    w.found.clear();
    w.marks.clear();
    emptyTable(w.known);
    emptyTable(w.forNames);
    emptyTable(w.scopeAfter);
    emptyTable(w.scopeSets);
    w.scopes.assign(1, Scope{0, 0, 0, 0});
    w.enclosing.clear();
    w.seenIn.clear();
    w.comparisons = 0;
    if (isArray(locals))
        for (int i = 1; i <= objWords(locals); i++)
            if (isString(FIELD(locals, i))) w.known.insert(textOf(FIELD(locals, i)));
    *scope = 0;
    for (int i = 1; isArray(forVars) && i <= objWords(forVars); i++) {
        int32_t name = forNameNumber(w, FIELD(forVars, i));
        if (name < 0 || w.enclosing[static_cast<size_t>(name)]) continue;
        *scope = scopeWith(w, *scope, name);
        w.enclosing[static_cast<size_t>(name)] = 1;
    }
    return w;
}

}  // namespace

Obj addReporterLocals(Obj argNames, Obj expr, Obj fieldNames, Obj locals) {
    if (locals == nilObj) return nilObj;
    int32_t scope;
    LocalsWalk &w = startWalk(argNames, fieldNames, locals, nilObj, &scope);
    return finishWalk(w, enterExpression(w, expr));
}

Obj collectLocals(Obj argNames, Obj cmdList, Obj fieldNames, Obj locals, Obj forVars) {
    if (locals == nilObj) return nilObj;
    int32_t scope;
    LocalsWalk &w = startWalk(argNames, fieldNames, locals, forVars, &scope);
    return finishWalk(w, enterCommands(w, cmdList, scope));
}
