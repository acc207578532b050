// The interpreter's heap formats, which library code reads and writes: the
// bottom pair, reporter and call frames, block frames, the positions saved in
// a stopped Task, stack growth, profile samples, refused tasks and the report
// of an unknown block-end action. Scripts are parsed from text and run the
// way the script runner runs them; crafted Tasks are built as the library's
// newTask builds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "classes.h"
#include "dict.h"
#include "interp.h"
#include "loader.h"
#include "parser.h"
#include "prims.h"

namespace {

// Runs every script of a text; answers what they printed.
std::string runText(const std::string &text) {
    testing::internal::CaptureStdout();
    parse_runScriptsInBuffer("interp_test", text.c_str(), static_cast<int>(text.size()));
    return testing::internal::GetCapturedStdout();
}

// A script that defines newTask: a Task that will run body, made as library
// code makes one (a fresh stack with nil and STOP at the bottom, no frame).
const std::string NewTaskScript =
    "to newTask body {\n"
    "  t = (new 'Task')\n"
    "  st = (newArray 200)\n"
    "  atPut st 2 100\n"
    "  setField t 'stack' st\n"
    "  setField t 'sp' 3\n"
    "  setField t 'fp' 3\n"
    "  setField t 'mp' 0\n"
    "  setField t 'currentBlock' true\n"
    "  setField t 'nextBlock' body\n"
    "  return t\n"
    "}\n";

Obj parseOne(const char *text) {
    Parser parser;
    Obj script = parse_scriptFromPrompt(&parser, text, static_cast<int>(strlen(text)));
    EXPECT_NE(script, promptIncomplete);
    return script;
}

Obj element(Obj task, int i) { return FIELD(FIELD(task, Task_stack), i); }
int intField(Obj task, int field) { return obj2intRaw(FIELD(task, field)); }
std::string nameOf(Obj cmd) { return reinterpret_cast<const char *>(objBytes(FIELD(cmd, Cmd_primName))); }

// A Task with a stack of `size` elements whose evaluation goes on at `top`,
// with STOP as the block-end action just below it, so the command list ends
// the task.
Obj craftedTask(int size, int top, Obj commands) {
    Obj task = newInstance(classFromIndex(TaskClass), 0);
    Obj stack = newArray(size);
    FIELD(stack, 2) = int2obj(STOP);
    FIELD(stack, top - 1) = int2obj(STOP);
    FIELD(task, Task_stack) = stack;
    FIELD(task, Task_sp) = int2obj(top);
    FIELD(task, Task_fp) = int2obj(top);
    FIELD(task, Task_mp) = int2obj(0);
    FIELD(task, Task_currentBlock) = trueObj;
    FIELD(task, Task_nextBlock) = commands;
    return task;
}

TEST(Interp, RunNilMakesABareTask) {
    EXPECT_EQ(run(nilObj), nilObj);
    ASSERT_TRUE(isTaskObj(currentTask));
    Obj stack = FIELD(currentTask, Task_stack);
    ASSERT_TRUE(isArray(stack));
    EXPECT_EQ(objWords(stack), 200);
    EXPECT_EQ(FIELD(stack, 1), nilObj);
    EXPECT_EQ(FIELD(stack, 2), int2obj(100));
    for (int i = 3; i <= 200; i++) EXPECT_EQ(FIELD(stack, i), nilObj);
    for (int f = Task_sp; f <= objWords(currentTask); f++) EXPECT_EQ(FIELD(currentTask, f), nilObj) << f;
    EXPECT_EQ(currentModule, sessionModule);
}

TEST(Interp, RunAnswersAReportersValueAndNilForACommandList) {
    // A lone command made a Reporter, as the console does.
    Obj reporter = parseOne("3 + 4");
    header0(reporter) = (header0(reporter) & ~ClassIndexMask) | ReporterClass;
    EXPECT_EQ(run(reporter), int2obj(7));
    EXPECT_EQ(run(parseOne("noop (3 + 4)")), nilObj);
    EXPECT_EQ(currentModule, sessionModule);
    // The ended task keeps its value.
    EXPECT_EQ(FIELD(currentTask, Task_currentBlock), nilObj);
}

TEST(Interp, CallFrameAndBlockFrameLayout) {
    runText("to frameDemo a b { z = 9; repeat 2 { yield } }");
    std::string out = runText("frameDemo 1");
    EXPECT_EQ(out, "");
    Obj task = currentTask;
    // Elements: 3 argument a, 4 nil for b, 5 local z, then the call frame at
    // 6..11 with mp 7, then the repeat frame at 12..14; the yield stopped at 15.
    EXPECT_EQ(intField(task, Task_mp), 7);
    EXPECT_EQ(intField(task, Task_sp), 15);
    EXPECT_EQ(intField(task, Task_fp), 15);
    EXPECT_EQ(element(task, 3), int2obj(1));
    EXPECT_EQ(element(task, 4), nilObj);
    EXPECT_EQ(element(task, 5), int2obj(9));
    EXPECT_EQ(element(task, 6), int2obj(3));  // argument base
    EXPECT_EQ(element(task, 7), int2obj(1));  // arguments passed
    ASSERT_TRUE(hasClass(element(task, 8), FunctionClass));
    EXPECT_EQ(element(task, 9), int2obj(0));  // caller's mp: top level
    EXPECT_EQ(nameOf(element(task, 10)), "frameDemo");
    EXPECT_EQ(element(task, 11), int2obj(ReturnToCommand));
    EXPECT_EQ(element(task, 12), int2obj(2));  // passes still to run
    EXPECT_EQ(nameOf(element(task, 13)), "repeat");
    EXPECT_EQ(element(task, 14), int2obj(OpRepeat));
    EXPECT_EQ(nameOf(FIELD(task, Task_currentBlock)), "yield");
    EXPECT_EQ(FIELD(task, Task_nextBlock), nilObj);
    EXPECT_EQ(FIELD(task, Task_waitReason), nilObj);
    for (int i = 15; i <= 200; i++) EXPECT_EQ(element(task, i), nilObj) << i;

    // Loading it again goes on with the next pass, then the task ends.
    run(task);
    EXPECT_EQ(element(task, 12), int2obj(1));
    EXPECT_EQ(intField(task, Task_sp), 15);
    run(task);
    EXPECT_EQ(FIELD(task, Task_currentBlock), nilObj);
}

TEST(Interp, ReporterFrameUnderACallFromAReporter) {
    runText("to insideReporter { yield; return 1 }");
    runText("noop (insideReporter)");
    Obj task = currentTask;
    // reporterFrame at 3 and 4 (the caller's fp, the caller), the call frame
    // at 5..10 with mp 6 and the action 118.
    EXPECT_EQ(element(task, 3), int2obj(3));
    EXPECT_EQ(nameOf(element(task, 4)), "noop");
    EXPECT_EQ(element(task, 5), int2obj(5));
    EXPECT_EQ(element(task, 6), int2obj(0));
    EXPECT_EQ(nameOf(element(task, 9)), "insideReporter");
    EXPECT_EQ(element(task, 10), int2obj(ReturnToReporter));
    EXPECT_EQ(intField(task, Task_mp), 6);
    EXPECT_EQ(intField(task, Task_sp), 11);
}

TEST(Interp, ForFramesOverARangeAndAnArray) {
    runText("to forDemo { for i 3 { yield }; for x (array 7 8) { yield } }");
    runText("forDemo");
    Obj task = currentTask;
    int m = intField(task, Task_mp);
    // Binding of local 0 (i), last value, current value, command, action.
    EXPECT_EQ(element(task, m + 5), int2obj(BindLocal + 0));
    EXPECT_EQ(element(task, m + 6), int2obj(3));
    EXPECT_EQ(element(task, m + 7), int2obj(1));
    EXPECT_EQ(nameOf(element(task, m + 8)), "for");
    EXPECT_EQ(element(task, m + 9), int2obj(OpFor));
    run(task);
    run(task);
    run(task);
    // Now in the loop over the Array: Array, binding, end, index, command, action.
    ASSERT_TRUE(isArray(element(task, m + 5)));
    EXPECT_EQ(element(task, m + 6), int2obj(BindLocal + 1));
    EXPECT_EQ(element(task, m + 7), int2obj(2));
    EXPECT_EQ(element(task, m + 8), int2obj(0));
    EXPECT_EQ(element(task, m + 10), int2obj(ForListEnd));
    run(task);
    run(task);
    EXPECT_EQ(FIELD(task, Task_currentBlock), nilObj);
}

TEST(Interp, SaveClearsTheFreePartAfterDeepRecursion) {
    runText("to deepDown n { if (n == 0) { return 0 }; return (deepDown (n - 1)) }");
    runText("deepDown 2000; yield");
    Obj task = currentTask;
    Obj stack = FIELD(task, Task_stack);
    EXPECT_GT(objWords(stack), 200);
    int sp = intField(task, Task_sp);
    EXPECT_EQ(sp, 3);
    for (int i = sp; i <= objWords(stack); i++) ASSERT_EQ(FIELD(stack, i), nilObj) << i;
}

// A script's collection keeps the registers in vmRoots while it runs and
// leaves every one of those slots nil afterwards, the stack positions too:
// nothing there is a root once the collection has returned.
TEST(Interp, CollectionLeavesNoRegistersInTheRoots) {
    runText("to collectInside { x = 1; repeat 2 { gc } }\ncollectInside");
    for (int slot = Root_sp; slot <= Root_interrupted; slot++)
        EXPECT_EQ(FIELD(vmRoots, slot), nilObj) << "slot " << slot;
}

TEST(Interp, StackGrowsBeforeAnArgumentThatCouldOverrun) {
    // 149 + 3 + 50 = 202 lies beyond the end (201): the stack doubles.
    Obj task = craftedTask(200, 149, parseOne("noop 1 2 3"));
    EXPECT_EQ(run(task), nilObj);
    EXPECT_EQ(objWords(FIELD(task, Task_stack)), 400);
    // 148 + 1 + 50 = 199: no growth.
    task = craftedTask(200, 148, parseOne("noop 1"));
    run(task);
    EXPECT_EQ(objWords(FIELD(task, Task_stack)), 200);
    // The test is made before every argument: a 3-argument command started
    // at 148 grows before its second argument (149 + 3 + 50 > 201).
    task = craftedTask(200, 148, parseOne("noop 1 2 3"));
    run(task);
    EXPECT_EQ(objWords(FIELD(task, Task_stack)), 400);
    // callWith asks for the size of its Array: 200 + 200 + 300.
    task = craftedTask(200, 3, parseOne("callWith 'noop' (newArray 300)"));
    run(task);
    EXPECT_EQ(objWords(FIELD(task, Task_stack)), 700);
}

TEST(Interp, LargeStacksGrowByAtMostTenMillion) {
    Obj task = craftedTask(15000000, 14999951, parseOne("noop 1"));
    run(task);
    EXPECT_EQ(objWords(FIELD(task, Task_stack)), 25000000);
    FIELD(task, Task_stack) = nilObj;
}

TEST(Interp, ProfileSampleRecordsTheCallChain) {
    Obj stack = newArray(2000);
    Obj functions[150];
    // 150 nested frames: frame j at element 10 + 10 j, its caller 10 below.
    for (int j = 0; j < 150; j++) {
        int m = 10 + 10 * j;
        functions[j] = newArray(0);
        FIELD(stack, m + 1) = functions[j];
        FIELD(stack, m + 2) = int2obj(j == 0 ? 0 : m - 10);
    }
    Obj saved = currentTask;
    Obj task = newInstance(classFromIndex(TaskClass), 0);
    Obj samples = newArray(1000);
    FIELD(task, Task_profileArray) = samples;
    FIELD(task, Task_profileIndex) = int2obj(1);
    currentTask = task;
    Obj cmd = parseOne("noop");

    profileTick = 3;
    takeProfileSample(cmd, stack, 30);  // three frames deep
    EXPECT_EQ(profileTick, 0);
    EXPECT_EQ(FIELD(samples, 1), cmd);
    EXPECT_EQ(FIELD(samples, 2), int2obj(3));
    EXPECT_EQ(FIELD(samples, 3), functions[2]);
    EXPECT_EQ(FIELD(samples, 4), functions[1]);
    EXPECT_EQ(FIELD(samples, 5), functions[0]);
    EXPECT_EQ(FIELD(task, Task_profileIndex), int2obj(6));

    // More than 100 frames: only the 100 innermost.
    profileTick = 1;
    takeProfileSample(cmd, stack, 10 + 10 * 149);
    EXPECT_EQ(FIELD(samples, 6), cmd);
    EXPECT_EQ(FIELD(samples, 8), functions[149]);
    EXPECT_EQ(FIELD(samples, 107), functions[50]);
    EXPECT_EQ(FIELD(samples, 108), nilObj);
    EXPECT_EQ(FIELD(task, Task_profileIndex), int2obj(108));

    // At top level a sample is the command and the ticks.
    profileTick = 2;
    takeProfileSample(cmd, stack, 0);
    EXPECT_EQ(FIELD(task, Task_profileIndex), int2obj(110));

    // Never past the end of the array.
    FIELD(task, Task_profileIndex) = int2obj(998);
    profileTick = 1;
    takeProfileSample(cmd, stack, 30);
    EXPECT_EQ(FIELD(samples, 1000), functions[2]);
    EXPECT_EQ(FIELD(task, Task_profileIndex), int2obj(1001));

    // No usable index: the ticks are dropped.
    for (Obj index : {int2obj(0), int2obj(1000), int2obj(1001), nilObj}) {
        FIELD(task, Task_profileIndex) = index;
        profileTick = 5;
        takeProfileSample(cmd, stack, 30);
        EXPECT_EQ(profileTick, 0);
        EXPECT_EQ(FIELD(task, Task_profileIndex), index);
    }
    currentTask = saved;
}

TEST(Interp, RefusedTaskIsLeftUntouched) {
    struct Case {
        int field;
        Obj value;
    } cases[] = {
        {Task_sp, int2obj(202)}, {Task_fp, int2obj(2)},   {Task_fp, nilObj},
        {Task_mp, int2obj(196)}, {Task_mp, int2obj(1)},   {Task_sp, int2obj(2)},
        {Task_mp, int2obj(5)},  // a call frame of nils
    };
    for (const Case &c : cases) {
        Obj task = craftedTask(200, 10, parseOne("noop"));
        FIELD(task, c.field) = c.value;
        Obj stack = FIELD(task, Task_stack);
        FIELD(stack, 2) = nilObj;  // loading would write STOP here
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(task), nilObj);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Task has bad stack in resume\n");
        EXPECT_EQ(FIELD(stack, 2), nilObj);
        EXPECT_EQ(FIELD(task, Task_errorReason), nilObj);
        EXPECT_EQ(FIELD(task, c.field), c.value);
        EXPECT_EQ(currentModule, sessionModule);
    }
    Obj task = craftedTask(200, 10, parseOne("noop"));
    FIELD(task, Task_stack) = newArray(4);
    testing::internal::CaptureStdout();
    run(task);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Task has bad stack in resume\n");
}

TEST(Interp, DamagedCallFramesAreNeverFollowed) {
    runText("to damaged a { yield; return a }");
    runText("noop (damaged 5)");
    Obj task = currentTask;
    int m = intField(task, Task_mp);
    Obj stack = FIELD(task, Task_stack);
    // An argument base far outside the stack: the task is refused.
    FIELD(stack, m - 1) = int2obj(100000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(task), nilObj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Task has bad stack in resume\n");
    // A caller's mp that names no frame: the return reports a VM bug.
    FIELD(stack, m - 1) = int2obj(5);
    FIELD(stack, m + 2) = int2obj(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(task), nilObj);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("VM bug: unknown blockEndAction", 0), 0u);
    debugeeTask = nilObj;
}

TEST(Interp, UnknownBlockEndActionIsReported) {
    Obj task = craftedTask(200, 4, nilObj);
    FIELD(FIELD(task, Task_stack), 3) = int2obj(999);
    FIELD(task, Task_currentBlock) = parseOne("noop");
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(task), nilObj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VM bug: unknown blockEndAction 1999 sp 9\n");
    EXPECT_EQ(debugeeTask, task);
    EXPECT_EQ(currentTask, nilObj);
    EXPECT_EQ(currentModule, sessionModule);
    debugeeTask = nilObj;

    // A for frame's action whose frame would reach below the bottom pair.
    task = craftedTask(200, 5, nilObj);
    FIELD(FIELD(task, Task_stack), 3) = parseOne("noop");
    FIELD(FIELD(task, Task_stack), 4) = int2obj(OpFor);
    FIELD(task, Task_currentBlock) = parseOne("noop");
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(task), nilObj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VM bug: unknown blockEndAction 231 sp 11\n");
    debugeeTask = nilObj;
}

// Resolution takes only entries that the registry made: an ExternalReference
// without finalizer whose word is an opcode or a slot of the table of
// primitive functions. Anything else put over an entry leaves the name
// undefined.
void ignoreHandle(Obj) {}
TEST(Interp, OnlyRegistryEntriesResolve) {
    Obj name = newString("sqrt");
    Obj original = dictAt(primitiveDictionary, name);
    ASSERT_TRUE(isExtRef(original));
    uintptr_t tableEnd = 2 * static_cast<uintptr_t>(primFunctionCount);
    struct {
        uintptr_t word;
        Finalizer finalizer;
    } const foreign[] = {
        {tableEnd, nullptr},                   // the first word past the table
        {tableEnd + 1000000, nullptr},         // far past it
        {uintptr_t{1} << 40, nullptr},         // wider than a word of the heap
        {2 * 134 + 1, nullptr},                // odd, but no opcode
        {2 * 100 + 1, nullptr},                // STOP, a block-end action only
        {1, nullptr},                          // the small integer 0
        {extRefHandle(original), ignoreHandle},  // a good word with a finalizer
    };
    for (const auto &entry : foreign) {
        dictAtPut(primitiveDictionary, name, newExternalReference(entry.word, entry.finalizer));
        std::string out = runText("log (sqrt 16)");
        EXPECT_EQ(out.rfind("Undefined function: sqrt\n", 0), 0u) << entry.word << ": " << out;
    }
    dictAtPut(primitiveDictionary, name, original);
    EXPECT_EQ(runText("log (sqrt 16)"), "4.0 \n");
    debugeeTask = nilObj;
}

TEST(Interp, VariableBindings) {
    runText("to bindingDemo a b { c = 1; yield }");
    runText("bindingDemo 1 2");
    int mp = intField(currentTask, Task_mp);
    EXPECT_EQ(variableBinding(newString("a"), mp), BindArg + 0);
    EXPECT_EQ(variableBinding(newString("b"), mp), BindArg + 1);
    EXPECT_EQ(variableBinding(newString("c"), mp), BindLocal + 0);
    EXPECT_EQ(variableBinding(newString("d"), mp), BindUnknown);
    EXPECT_EQ(variableBinding(int2obj(3), mp), BindBadName);
    EXPECT_EQ(variableBinding(newString("nowhere"), 0), BindUnknown);
}

TEST(Interp, InterruptStopsTheRunningScriptWithItsMessage) {
    pthread_t interpreter = pthread_self();
    std::thread sender([interpreter] {
        usleep(50000);
        pthread_kill(interpreter, SIGINT);
    });
    std::string out = runText("to spinForever { while true { noop } }\nspinForever");
    sender.join();
    EXPECT_NE(out.find("\nUser interrupt. (Type \"exit\" to quit QO.)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Stopped at (interp_test:1)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("To debug, type: db = (debug)\n"), std::string::npos) << out;
    Obj reason = FIELD(currentTask, Task_errorReason);
    ASSERT_TRUE(isString(reason));
    EXPECT_STREQ(reinterpret_cast<const char *>(objBytes(reason)), interruptMessage);
    EXPECT_EQ(debugeeTask, currentTask);
    EXPECT_EQ(interruptPending, 0);
    debugeeTask = nilObj;
}

// An interrupt that arrives while control passes to another task (after the
// last stop check; `resume` clears the flags that the handler set) is not
// lost: the task being loaded stops at once with it. A finalizer stands in
// for the handler, setting only the pending flag during the collection just
// before the `resume`.
void pendInterrupt(Obj) { interruptPending = 1; }
TEST(Interp, InterruptPendingWhenATaskIsLoadedStopsIt) {
    newExternalReference(1, pendInterrupt);  // garbage at the script's collection
    std::string out = runText(NewTaskScript +
        std::string("to pendingInterrupt {\n"
        "  t = (newTask (getField (function { log 'never runs' }) 'cmdList'))\n"
        "  setField t 'taskToResume' (currentTask)\n"
        "  gc\n"
        "  resume t\n"
        "  log 'resumer goes on' (getField t 'waitReason') (getField t 'currentBlock') (getField t 'errorReason')\n"
        "}\n"
        "pendingInterrupt"));
    EXPECT_EQ(out, std::string("resumer goes on error true ") + interruptMessage + " \n");
    EXPECT_EQ(interruptPending, 0);
    debugeeTask = nilObj;
}

// Two tasks that name each other: the interrupt key stops the looping one,
// control passes to the other, which ends; the interrupted task is not
// loaded again through taskToResume, so one interrupt ends the run. (It was
// loaded again and went on looping, until a second interrupt found the
// other task ended.)
TEST(Interp, AnInterruptedTaskIsNotLoadedAgainThroughTaskToResume) {
    pthread_t interpreter = pthread_self();
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        usleep(50000);
        for (int i = 0; i < 50 && !done; i++) {
            pthread_kill(interpreter, SIGINT);
            sent++;
            for (int w = 0; w < 20 && !done; w++) usleep(10000);
        }
    });
    std::string out = runText(NewTaskScript +
        std::string("to spinner { while true { noop } }\n"
        "to pingPong {\n"
        "  t = (newTask (getField (function { spinner }) 'cmdList'))\n"
        "  o = (newTask (getField (function { noop }) 'cmdList'))\n"
        "  setField o 'taskToResume' t\n"
        "  setField t 'taskToResume' o\n"
        "  setShared 'spun' t\n"
        "  resume t\n"
        "  log 'not reached'\n"
        "}\n"
        "pingPong\n"));
    done = true;
    sender.join();
    EXPECT_EQ(sent.load(), 1) << out;
    EXPECT_EQ(out, std::string("\n") + interruptMessage + "\n");
    EXPECT_EQ(runText("log (getField (shared 'spun') 'waitReason') (getField (shared 'spun') 'errorReason')"),
              std::string("error ") + interruptMessage + " \n");
    debugeeTask = nilObj;
}

// Tasks in a ring, each looping in a user function and naming the next as
// its taskToResume: each interrupt stops the running one and hands control
// to the next, but never to one stopped before in the run, so the run ends
// at the interrupt that stops the last of them (the second for a pair), and
// the next script runs. (Only the task stopped last was passed over: a pair
// switched back and forth for ever, and no interrupt could end the run.)
// Each spinner gives up after 20 seconds, so that a run the interrupts
// cannot end fails the test instead of hanging it.
TEST(Interp, InterruptsEndARingOfLoopingTasks) {
    runText(NewTaskScript +
        "to ringSpinner { deadline = ((msecsSinceStart) + 20000); while ((msecsSinceStart) < deadline) { noop } }\n"
        "to spinRing n {\n"
        "  ring = (newArray n)\n"
        "  for i n { atPut ring i (newTask (getField (function { ringSpinner }) 'cmdList')) }\n"
        "  for i n { setField (at ring i) 'taskToResume' (at ring ((i % n) + 1)) }\n"
        "  setShared 'ring' ring\n"
        "  resume (at ring 1)\n"
        "  log 'not reached'\n"
        "}\n"
        "to ringStops {\n"
        "  for t (shared 'ring') {\n"
        "    top = (at (getField t 'stack') ((getField t 'mp') + 1))\n"
        "    log (getField t 'waitReason') (getField t 'errorReason') (getField top 'functionName')\n"
        "  }\n"
        "}\n");
    for (int tasks : {2, 3}) {
        pthread_t interpreter = pthread_self();
        std::atomic<bool> done{false};
        std::atomic<int> sent{0};
        std::thread sender([&] {
            usleep(50000);
            while (!done) {
                pthread_kill(interpreter, SIGINT);
                sent++;
                for (int w = 0; w < 10 && !done; w++) usleep(10000);
            }
        });
        std::string out = runText("spinRing " + std::to_string(tasks) + "\n");
        done = true;
        sender.join();
        EXPECT_EQ(sent.load(), tasks) << out;
        // The interrupt messages, then the report of the last stop (at
        // whichever operation of ringSpinner it came).
        std::string expected;
        for (int i = 0; i < tasks; i++) expected += std::string("\n") + interruptMessage + "\n";
        expected += "Stopped at (interp_test:";
        EXPECT_EQ(out.substr(0, expected.size()), expected);
        EXPECT_TRUE(out.ends_with("\nTo debug, type: db = (debug)\n")) << out;
        // Every task of the ring was stopped by an interrupt, where it looped.
        std::string each = std::string("error ") + interruptMessage + " ringSpinner \n";
        std::string all;
        for (int i = 0; i < tasks; i++) all += each;
        EXPECT_EQ(runText("ringStops"), all) << tasks << " tasks";
        debugeeTask = nilObj;
    }
}

TEST(ProfileClock, TicksArriveAndTheHandlerRestartsCalls) {
    profileTick = 0;
    primStartProfileClock(0, nullptr);
    struct sigaction action;
    sigaction(SIGPROF, nullptr, &action);
    EXPECT_TRUE(action.sa_flags & SA_RESTART);
    EXPECT_TRUE(action.sa_flags & SA_SIGINFO);
    EXPECT_TRUE(action.sa_flags & SA_NODEFER);
    for (int i = 0; i < 200 && profileTick == 0; i++) usleep(1000);
    primStopProfileClock(0, nullptr);
    EXPECT_GT(profileTick, 0);
    EXPECT_FALSE(timerActive.load());
    usleep(5000);  // the timer thread ends after at most one more tick
    profileTick = 0;
}

}  // namespace
