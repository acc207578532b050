// Definitions: local names found in a body (shared subtrees, bodies that
// contain themselves and the interrupt key during a long walk included), the
// refusals of a definition and the lines they print, installing in place,
// module variables, classes in modules (Modules made with nil lists
// included) and the clearing of cached call-site bindings with and without
// library-reading mode.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "classes.h"
#include "dict.h"
#include "isolated.h"
#include "methodcache.h"
#include "modules.h"

namespace {

Obj S(const char *text) { return newString(text); }

// Builds an Array of Strings in the order given. FIELD counts elements from 1, so i starts there,
// and an empty list gives an Array of no elements.
Obj names(std::initializer_list<const char *> list) {
    Obj a = newArray(static_cast<int>(list.size()));
    int i = 1;
    for (const char *n : list) FIELD(a, i++) = S(n);
    return a;
}

// Copies each String's bytes up to the first NUL, so the tests compare contents and order, not the
// identity of the Strings.
std::vector<std::string> texts(Obj array) {
    std::vector<std::string> out;
    for (int i = 1; i <= objWords(array); i++)
        out.push_back(reinterpret_cast<const char *>(objBytes(FIELD(array, i))));
    return out;
}

// A code node (Command or Reporter) named op with the given arguments.
Obj node(int cls, const char *op, std::initializer_list<Obj> args) {
    // One word per argument follows the fixed fields: a node with two arguments has CmdFieldCount
    // + 2 words. Filling with nil leaves Cmd_nextBlock and Cmd_cache empty until a test sets them.
    Obj n = newObj(cls, CmdFieldCount + static_cast<int>(args.size()), nilObj);
    FIELD(n, Cmd_primName) = S(op);
    FIELD(n, Cmd_lineno) = int2obj(1);
    int i = Cmd_firstArg;
    for (Obj a : args) FIELD(n, i++) = a;
    return n;
}
Obj cmd(const char *op, std::initializer_list<Obj> args) { return node(CommandClass, op, args); }
Obj rep(const char *op, std::initializer_list<Obj> args) { return node(ReporterClass, op, args); }
// Reading a variable is a Reporter named v whose single argument is the name. An assignment
// instead takes its target as a plain String, as in cmd("=", {S("y"), var("x")}).
Obj var(const char *name) { return rep("v", {S(name)}); }
// Chains the commands through Cmd_nextBlock by changing the nodes themselves, and answers the
// first, or nil for an empty list. The last node's own link is left as it was, and the same node
// given twice would close a loop.
Obj list(std::initializer_list<Obj> cmds) {
    Obj first = nilObj, prev = nilObj;
    for (Obj c : cmds) {
        if (prev == nilObj) first = c;
        else FIELD(prev, Cmd_nextBlock) = c;
        prev = c;
    }
    return first;
}

// Runs a definition and answers what it printed.
std::string printed(Obj *result, Obj cls, Obj name, Obj args, Obj module, Obj body, bool install) {
    // The capture spans the addMethod call alone, so the text compared holds nothing printed
    // earlier. The new function goes back through result because the return value is the text.
    testing::internal::CaptureStdout();
    *result = addMethod(cls, name, args, module, body, install);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Modules, LocalNames) {
    Obj m = newModule("LocalsModule");
    // to f x { y = x; return z }
    Obj body = list({cmd("=", {S("y"), var("x")}), cmd("return", {var("z")})});
    // x is an argument and so is no local. y counts as the target of an assignment, and z counts
    // although it is only read.
    Obj fn = addMethod(nilObj, S("f"), names({"x"}), m, body, true);
    ASSERT_TRUE(hasClass(fn, FunctionClass));
    EXPECT_EQ(texts(FIELD(fn, Func_argNames)), (std::vector<std::string>{"x"}));
    EXPECT_EQ(texts(FIELD(fn, Func_localNames)), (std::vector<std::string>{"y", "z"}));
    // Class index 0 stands for a function without a class; a method carries the index of its
    // class, as checked further down.
    EXPECT_EQ(FIELD(fn, Func_classIndex), int2obj(0));
    // The body is kept as the same object, not as a copy.
    EXPECT_EQ(FIELD(fn, Func_cmdList), body);
    EXPECT_EQ(FIELD(fn, Func_module), m);

    // Order of first appearance through every kind of node; nested
    // definitions, non-code arguments and reused names add nothing.
    Obj inner = list({cmd("+=", {S("total"), rep("+", {var("a"), rep("*", {var("b"), int2obj(2)})})}),
                      cmd("to", {S("g"), cmd("=", {S("inTo"), int2obj(1)})})});
    Obj body2 = list({
        cmd("if", {var("cond"), inner}),
        cmd("for", {S("i"), rep("range", {int2obj(1), var("n")}),
                    list({cmd("=", {S("total"), var("i")}), cmd("log", {var("c")})})}),
        cmd("function", {cmd("=", {S("hidden"), int2obj(1)})}),
        cmd("method", {cmd("=", {S("hidden2"), int2obj(1)})}),
        cmd("log", {S("text"), int2obj(3), var("x")}),
        cmd("=", {S("x"), var("total")}),
    });
    Obj fn2 = addMethod(nilObj, S("f2"), names({"x"}), m, body2, false);
    ASSERT_NE(fn2, nilObj);
    // The order follows the walk: cond from the if, then total before a and b, since the target
    // precedes its expression. The body under a "to" node is walked, so inTo counts while the
    // String g does not; those under "function" and "method" are skipped. In the for, i comes
    // before n and c. The later uses of total add nothing, and x is an argument.
    EXPECT_EQ(texts(FIELD(fn2, Func_localNames)),
              (std::vector<std::string>{"cond", "total", "a", "b", "inTo", "i", "n", "c"}));

    // In a method, fields are not locals.
    Obj cls = defineClass(S("LocalsThing"), m);
    // The field has to exist before the method is defined, since addMethod tells fields from
    // locals by looking at the class at that moment.
    addField(cls, S("size"));
    Obj mbody = list({cmd("=", {S("size"), var("other")}), cmd("=", {S("tmp"), var("size")})});
    Obj meth = addMethod(cls, S("grow"), names({"this"}), nilObj, mbody, true);
    ASSERT_NE(meth, nilObj);
    EXPECT_EQ(texts(FIELD(meth, Func_localNames)), (std::vector<std::string>{"other", "tmp"}));
    EXPECT_EQ(FIELD(meth, Func_classIndex), FIELD(cls, Class_classIndex));
    // The module passed was nil, yet the method belongs to m, the module in which its class was
    // defined.
    EXPECT_EQ(FIELD(meth, Func_module), m);
    EXPECT_EQ(FIELD(FIELD(cls, Class_methods), 1), meth);
}

TEST(Modules, RefusedDefinitions) {
    Obj m = newModule("RefusalModule");
    Obj cls = defineClass(S("RefusalThing"), m);
    addField(cls, S("count"));
    Obj thisBody = cmd("return", {var("this")});
    // A cycle through the arguments: the first operand of this + is the node itself.
    Obj ownArgument = rep("+", {var("a"), int2obj(1)});
    FIELD(ownArgument, Cmd_firstArg) = ownArgument;
    // A cycle through the chain: the second command's Cmd_nextBlock leads back to the first.
    Obj loopsBack = list({cmd("log", {int2obj(1)}), cmd("log", {int2obj(2)})});
    FIELD(FIELD(loopsBack, Cmd_nextBlock), Cmd_nextBlock) = loopsBack;
    Obj fn;
    // A nil cls makes the case a function definition, otherwise it is a method of cls. line is the
    // whole expected output, newline included, so an extra message fails the case as well.
    struct {
        Obj cls, args, body;
        const char *line;
    } cases[] = {
        {nilObj, names({}), int2obj(3),
         "A function body is zero or more commands inside curly braces, such as { print 'hi' }\n"},
        {nilObj, names({}), rep("+", {int2obj(1), int2obj(2)}),
         "A function body is zero or more commands inside curly braces, such as { print 'hi' }\n"},
        {cls, names({"this", "count"}), nilObj, "Argument names must be different from field names\n"},
        {nilObj, names({}), thisBody, "You can only use 'this' in a method\n"},
        {nilObj, names({"this"}), nilObj, "You can only use 'this' in a method\n"},
        {nilObj, names({}),
         cmd("for", {S("i"), int2obj(3), cmd("for", {S("i"), int2obj(2), cmd("log", {var("i")})})}),
         "Error: Variable i used in nested FOR loops\n"},
        {nilObj, names({}),
         cmd("for", {S("i"), int2obj(3),
                     list({cmd("log", {int2obj(1)}),
                           cmd("if", {trueObj, cmd("for", {S("i"), int2obj(2), nilObj})})})}),
         "Error: Variable i used in nested FOR loops\n"},
        {nilObj, names({}), cmd("return", {ownArgument}), "A function body must not contain itself\n"},
        {nilObj, names({}), loopsBack, "A function body must not contain itself\n"},
    };
    // Taken before the cases so that the check after the loop shows that no refusal cleared a
    // cache entry.
    int entryClears = methodCacheEntryClears;
    for (auto &c : cases) {
        // Every case asks for installing, so the lists found empty after the loop show that the
        // refusal came before anything was entered.
        EXPECT_EQ(printed(&fn, c.cls, S("refused"), c.args, m, c.body, true), c.line);
        EXPECT_EQ(fn, nilObj);
    }
    EXPECT_EQ(FIELD(m, Module_functions), emptyArray);
    EXPECT_EQ(FIELD(cls, Class_methods), emptyArray);
    EXPECT_EQ(methodCacheEntryClears, entryClears);

    // The same bodies are accepted where they are legal.
    EXPECT_EQ(printed(&fn, cls, S("me"), names({"this"}), m, thisBody, true), "");
    ASSERT_NE(fn, nilObj);
    EXPECT_EQ(texts(FIELD(fn, Func_argNames)), (std::vector<std::string>{"this"}));
    EXPECT_EQ(FIELD(fn, Func_localNames), emptyArray);
    // The same variable in two loops side by side is legal, because the first loop has ended when
    // the second begins. The name is still listed once.
    Obj twoLoops = list({cmd("for", {S("i"), int2obj(3), nilObj}), cmd("for", {S("i"), int2obj(2), nilObj})});
    EXPECT_EQ(printed(&fn, nilObj, S("loops"), names({}), m, twoLoops, true), "");
    ASSERT_NE(fn, nilObj);
    EXPECT_EQ(texts(FIELD(fn, Func_localNames)), (std::vector<std::string>{"i"}));

    // A nil module falls back to the top level, with a warning.
    EXPECT_EQ(printed(&fn, nilObj, S("modulesTestNilModule"), names({}), nilObj, nilObj, false),
              "Warning: Nil module in addMethod; defining function in topLevelModule\n");
    EXPECT_EQ(FIELD(fn, Func_module), topLevelModule);
}

// A body whose walk is long but finite: every level is reached both inside
// and outside a loop over a variable of its own, so the bottom is reached
// under each of 2^40 sets of enclosing loop variables. The interrupt key
// ends the walk and refuses the definition; the interpreter then stops the
// script. (The child ends by the alarm if the walk does not see the key.)
TEST(Modules, TheInterruptKeyEndsALongWalk) {
    runIsolated([] {
        alarm(20);
        Obj m = newModule("InterruptModule");
        Obj level = cmd("log", {var("bottom")});
        // Each round puts the previous level into the tree twice, once inside a loop over a new
        // variable and once beside it. The nodes are shared, so the tree grows by a few nodes a
        // round while the paths double: after two rounds the bottom is reached under no loop, v0,
        // v1, and both, which is 4 sets.
        for (int i = 0; i < 40; i++) {
            std::string name = "v" + std::to_string(i);
            level = cmd("log", {cmd("for", {S(name.c_str()), int2obj(1), level}), level});
        }
        // Taken on the thread that will walk the body, so that the signal is delivered there and
        // not to the sender.
        pthread_t walker = pthread_self();
        std::thread sender([walker] {
            // Waits 50 ms so that the walk can get under way before the key arrives.
            usleep(50000);
            pthread_kill(walker, SIGINT);
        });
        Obj fn = addMethod(nilObj, S("interrupted"), names({}), m, level, true);
        // The thread must be joined before its object is destroyed, or the process would
        // terminate.
        sender.join();
        EXPECT_EQ(fn, nilObj);
        EXPECT_EQ(FIELD(m, Module_functions), emptyArray);
        // Both flags are still set after the refusal, which is how the interpreter learns that the
        // script has to stop.
        EXPECT_EQ(interruptPending, 1);
        EXPECT_EQ(stopFlag, 1);
        // Cancels the pending alarm, which would otherwise still be running after the checks.
        alarm(0);
    });
}

TEST(Modules, InstallReplacesInPlace) {
    Obj m = newModule("InstallModule");
    Obj a = addMethod(nilObj, S("first"), names({}), m, nilObj, true);
    Obj f1 = addMethod(nilObj, S("f"), names({}), m, nilObj, true);
    Obj c = addMethod(nilObj, S("last"), names({}), m, nilObj, true);
    // Defines f again with another argument list. The new Function takes element 2, where f1 was,
    // so the list stays at three elements and its neighbours keep their places.
    Obj f2 = addMethod(nilObj, S("f"), names({"x"}), m, nilObj, true);
    ASSERT_NE(f1, f2);
    Obj fns = FIELD(m, Module_functions);
    ASSERT_EQ(objWords(fns), 3);
    EXPECT_EQ(FIELD(fns, 1), a);
    EXPECT_EQ(FIELD(fns, 2), f2);
    EXPECT_EQ(FIELD(fns, 3), c);

    // function (install false): nothing entered, no cache touched.
    int entryClears = methodCacheEntryClears;
    Obj anon = addMethod(nilObj, nilObj, names({"x"}), m, nilObj, false);
    ASSERT_TRUE(hasClass(anon, FunctionClass));
    EXPECT_EQ(FIELD(anon, Func_functionName), nilObj);
    // Compares the list object itself: a definition that is not installed must not even replace
    // the Array.
    EXPECT_EQ(FIELD(m, Module_functions), fns);
    EXPECT_EQ(objWords(fns), 3);
    EXPECT_EQ(methodCacheEntryClears, entryClears);
    // The counterpart of the check above: installing clears exactly one entry of the method cache,
    // that of the name.
    addMethod(nilObj, S("f"), names({}), m, nilObj, true);
    EXPECT_EQ(methodCacheEntryClears, entryClears + 1);
}

TEST(Modules, ClassesAndVariables) {
    Obj m = newModule("VariablesModule");
    Obj cls = defineClass(S("VarThing"), m);
    int index = obj2intRaw(FIELD(cls, Class_classIndex));
    addField(cls, S("a"));
    Obj inst = newInstance(cls, 0);
    // Defining an existing name answers the same class with its index and fields intact, so
    // instances made earlier stay valid.
    EXPECT_EQ(defineClass(S("VarThing"), m), cls);
    EXPECT_EQ(FIELD(cls, Class_classIndex), int2obj(index));
    // getFieldIndex counts from 0, unlike FIELD, so the first field a answers 0.
    EXPECT_EQ(getFieldIndex(inst, S("a")), 0);
    EXPECT_EQ(FIELD(FIELD(m, Module_classes), 1), cls);
    // A freed element of the module's classes is reused.
    FIELD(FIELD(m, Module_classes), 1) = nilObj;
    Obj second = defineClass(S("VarOther"), m);
    EXPECT_EQ(objWords(FIELD(m, Module_classes)), 1);
    EXPECT_EQ(FIELD(FIELD(m, Module_classes), 1), second);

    addModuleVariable(m, S("count"), int2obj(1));
    addModuleVariable(m, S("name"), S("x"));
    // A name already present keeps its value: count stays 1 instead of becoming 99, and no second
    // element is added.
    addModuleVariable(m, S("count"), int2obj(99));
    EXPECT_EQ(texts(FIELD(m, Module_variableNames)), (std::vector<std::string>{"count", "name"}));
    EXPECT_EQ(objWords(FIELD(m, Module_variables)), 2);
    EXPECT_EQ(FIELD(FIELD(m, Module_variables), 1), int2obj(1));
    addModuleVariable(nilObj, S("ignored"), int2obj(1));
}

// A Module made with `new 'Module'` has nil in every list.
TEST(Modules, ModuleWithNilLists) {
    Obj m = newInstance(S("Module"), 0);
    ASSERT_TRUE(hasClass(m, ModuleClass));
    FIELD(m, Module_moduleName) = S("Bare");
    // The capture covers all four definitions, since none of them may print a warning about the
    // nil lists.
    testing::internal::CaptureStdout();
    Obj cls = defineClass(S("BareThing"), m);
    addModuleVariable(m, S("v"), int2obj(5));
    Obj fn = addMethod(nilObj, S("bareFn"), names({}), m, nilObj, true);
    Obj meth = addMethod(cls, S("bareMethod"), names({"this"}), m, nilObj, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The first definition has to put an Array in place of nil before it can enter the class.
    ASSERT_TRUE(isArray(FIELD(m, Module_classes)));
    EXPECT_EQ(FIELD(FIELD(m, Module_classes), 1), cls);
    EXPECT_EQ(FIELD(cls, Class_module), m);
    EXPECT_EQ(texts(FIELD(m, Module_variableNames)), (std::vector<std::string>{"v"}));
    EXPECT_EQ(FIELD(FIELD(m, Module_variables), 1), int2obj(5));
    ASSERT_TRUE(isArray(FIELD(m, Module_functions)));
    EXPECT_EQ(FIELD(FIELD(m, Module_functions), 1), fn);
    EXPECT_EQ(FIELD(FIELD(cls, Class_methods), 1), meth);
    EXPECT_EQ(classFromNameInModule(S("BareThing"), m), cls);
}

TEST(Modules, DefinitionsClearCachedBindings) {
    Obj m = newModule("BindingsModule");
    Obj site = cmd("log", {int2obj(1)});
    Obj expr = rep("+", {int2obj(1), int2obj(2)});
    // An Array long enough to have a word at Cmd_cache, where it is an ordinary element. Clearing
    // must go by the class of the object, or it would overwrite this data.
    Obj other = newArray(6);
    // Sets every binding again before each step, because the previous step may have cleared them.
    auto bind = [&] {
        FIELD(site, Cmd_cache) = trueObj;
        FIELD(expr, Cmd_cache) = int2obj(7);
        resolvedOpWord(site) = 42;
        FIELD(other, Cmd_cache) = trueObj;
    };
    int saved = readingLibrary;

    readingLibrary = 0;
    bind();
    addMethod(nilObj, S("bindingsF"), names({}), m, nilObj, true);
    EXPECT_EQ(FIELD(site, Cmd_cache), nilObj);
    EXPECT_EQ(FIELD(expr, Cmd_cache), nilObj);
    // Only Cmd_cache is cleared; the resolved operation word keeps the value that bind stored.
    EXPECT_EQ(resolvedOpWord(site), 42u);
    EXPECT_EQ(FIELD(other, Cmd_cache), trueObj);  // not a code node
    bind();
    // A new module variable clears the bindings just as an installed function does.
    addModuleVariable(m, S("bindingsV"), nilObj);
    EXPECT_EQ(FIELD(site, Cmd_cache), nilObj);

    readingLibrary = 1;
    bind();
    int entryClears = methodCacheEntryClears;
    addMethod(nilObj, S("bindingsF"), names({}), m, nilObj, true);
    addModuleVariable(m, S("bindingsW"), nilObj);
    EXPECT_EQ(FIELD(site, Cmd_cache), trueObj);
    EXPECT_EQ(FIELD(expr, Cmd_cache), int2obj(7));
    // While the library is being read the bindings stay, but installing still clears the name's
    // method cache entry. The count rises by one, so adding the variable clears none.
    EXPECT_EQ(methodCacheEntryClears, entryClears + 1);

    readingLibrary = 0;
    bind();
    addMethod(nilObj, S("bindingsAnon"), names({}), m, nilObj, false);  // not installed
    EXPECT_EQ(FIELD(site, Cmd_cache), trueObj);
    // readingLibrary is global and other tests see it. The checks here are all EXPECTs, which
    // carry on after a failure; an ASSERT would return before this line.
    readingLibrary = saved;
}
