// The stack-damage fuzzer. Library code (a debugger, a profiler, any script
// with getField, setField and atPut) may write a task's stack, its positions
// and the call sites of its code trees, so every index the interpreter takes
// from them is outside input. Each trial runs one of the programs below in a
// fresh Task, suspends it at a chosen point (a number of single steps, or a
// preemption or failure), damages one to four things a script could damage
// (stack elements, loop and call frames, sp, fp and mp and the other fields
// of the task, the cache, class, binding and fields of call sites, the
// Functions of frames, an entry of the primitive dictionary, the task to
// resume, the profile array, or the running stack from inside the task),
// with edge values (negative numbers with each binding flag, numbers just
// past each bound, opcodes, other objects, objects of too few fields, socket
// handles), resumes it a few times, sometimes damaging it again in between,
// and checks that the VM goes on: the trial must end in one of the VM's own
// reports ("Task has bad stack in resume", a failure with its text, the "VM
// bug" line) or a plain stop or end, never in a signal, a sanitizer report, a
// hang, or a read or write outside an object. The objects the damage puts in
// reach (the task's stack, arrays, strings, receivers, handles) sit between
// guard objects that AddressSanitizer poisons, so that an access past their
// ends is reported even though the whole heap is one block; without the
// sanitizer the guards are compared afterwards. A task that cannot be loaded
// must be refused and left as it was. The heap is walked and collected
// between trials, and a fresh function must then answer as it should.
//
// Two runs: a fixed seed, and a seed that changes at every run and is
// printed. QO_FUZZ_SEED=n replays the changing run with seed n,
// QO_FUZZ_TRIALS=n sets the number of trials of each run, and
// QO_FUZZ_TRIAL=n runs only trial n of the seed (each trial draws its numbers
// from the seed and its own number, so one trial replays alone),
// QO_FUZZ_VERBOSE=1 prints what every trial did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "classes.h"
#include "dict.h"
#include "gc.h"
#include "interp.h"
#include "loader.h"
#include "media.h"
#include "parser.h"
#include "prims.h"
#include "testtask.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define FUZZ_ASAN 1
#else
#define FUZZ_ASAN 0
#endif

namespace {

// ---- The programs the trials suspend ----

// Calls with arguments and locals, a method on its receiver's fields,
// counting, Array and List `for` loops, `repeat`, `while`,
// `uninterruptedly`, recursion, nested reporters, `call` and `callWith`, a
// `return` out of a loop and inline + - < up to three levels deep (one of
// them failing inside). fzHook writes into the running stack once when the
// trial asks it to (the shared Array fzLive: armed, offset from its mp,
// value, or a field of its own Task to write instead), then uses its own
// argument: the way a function that damages its own frame goes on. (No program defines anything or sets a shared variable
// of a new name while it runs: those walk the heap, which the guards below
// must not meet.)
const char *const Definitions = R"QO(
defineClass FzPoint x y
to fzHook a {
  live = (shared 'fzLive')
  if (not (at live 1)) { return (a + 1) }
  atPut live 1 false
  t = (currentTask)
  st = (getField t 'stack')
  p = ((getField t 'mp') + (at live 2))
  if (notNil (at live 4)) {
    setField t (at live 4) (at live 3)
  } (and (p >= 1) (p <= (count st))) {
    atPut st p (at live 3)
  }
  a = (a + 1)
  b = (arg 1)
  n = (argCount)
  r = (lastReceiver)
  return (a + 1)
}
to fzSq a b {
  local 'c' (a * a)
  if (a < b) { c += 1 } else { c = (c - b) }
  return (c + (b - 1))
}
to fzCalls n {
  total = 0
  for i n { total = (total + (fzSq (i + 1) 2)) }
  return total
}
to fzItems items {
  sum = 0
  for x items {
    sum += (x + (count items))
    if (x < 3) { sum = (sum - (fzHook x)) }
  }
  return sum
}
to fzWhile n {
  i = 0
  j = 0
  while (i < n) { i += 1; j = ((i * 2) + (i - 1)) }
  repeat 1.5 { j = (j + 1) }
  return j
}
to fzRepeat n {
  k = 0
  repeat n { uninterruptedly { k = (k + 1) }; waitUntil (k > 0); k = (fzHook k) }
  return k
}
method fzNorm FzPoint k {
  s = 0
  repeat k { s += ((x * x) + (y * y)); x = (x + 1) }
  if ((lastReceiver) == nil) { s = 0 }
  return (s + (fzHook y))
}
to fzFib n {
  if (n < 2) { return n }
  return ((fzFib (n - 1)) + (fzFib (n - 2)))
}
to fzList {
  l = (new 'List' 2 4 (array 10 20 30 40 50))
  s = 0
  for v l { s = (s + (fzHook v)) }
  return s
}
to fzCallWith a {
  f = (function x { return (x + 1) })
  r = ((callWith 'fzSq' (array a 3)) + (call 'fzSq' 2 a))
  if (notNil f) { r = (r + (call f a)) }
  return r
}
to fzFind items target {
  for x items { if (x == target) { return 'found' } }
  return 'missing'
}
to fzInline a b {
  r = (a + ((b - 1) + (a - (b + 2))))
  if ((a + 1) < (b - (a - 3))) { r = (r + 1) }
  return (r + ((a - (b / 0)) + 1))
}
to fzAll {
  r = (array (fzCalls 3) (fzItems (array 4 1 2)) (fzWhile 4) (fzRepeat 3))
  return (array r (fzNorm (new 'FzPoint' 1 2) 3) (fzFib 5) (fzList) (fzCallWith 2) (fzFind r 4) (fzInline 3 4))
}
to fzAnimate {
  n = 0
  animate { n += 1; if (n > 3) { return (fzHook n) } }
}
to fzDeep n {
  if (n < 1) { return 0 }
  return (1 + (fzDeep (n - 1)))
}
to fzDrive t { setField t 'taskToResume' (currentTask); resume t }
)QO";

const char *const Entries[] = {
    "fzCalls 6",
    "fzItems (array 1 2 3 4 5)",
    "fzWhile 8",
    "fzRepeat 5",
    "fzNorm (new 'FzPoint' 1 2) 4",
    "noop (fzFib 6)",
    "fzList",
    "fzCallWith 3",
    "fzFind (array 1 2 3 4) 3",
    "fzInline 5 7",
    "fzAll",
    "fzAnimate",
    "fzDeep 120",
};
constexpr int EntryCount = sizeof Entries / sizeof Entries[0];
int entrySteps[EntryCount];  // single steps each entry takes to its end

// Primitives a damaged binding may name: none of them moves objects, walks
// the heap, defines anything or touches files.
const char *const SafePrims[] = {"*", "/", "abs", "at", "atPut", "count", "array", "newArray", "==", "<=",
                                 "not", "and", "or", "getField", "setField", "toString", "copyArray",
                                 "byteAt", "intAt", "yield", "noopPrim", "halt", "classOf", "hash"};
// Names whose primitive-dictionary entry is damaged: what the programs call.
const char *const EntryNames[] = {"+", "-", "<", "*", "at", "count", "abs", "==", "array", "getField",
                                  "atPut", "new", "shared"};

// ---- Random numbers ----

struct Rng {
    uint64_t s;
    Rng(uint64_t seed, uint64_t trial) : s(seed * 0x9E3779B97F4A7C15ull + trial * 0xD1B54A32D192ED03ull + 1) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
};

// ---- What the trial did, for the reports of a crash or a hang ----

char described[8192];
size_t describedLength = 0;

[[gnu::format(printf, 1, 2)]] void note(const char *format, ...) {
    if (describedLength >= sizeof described - 1) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(described + describedLength, sizeof described - describedLength, format, args);
    va_end(args);
    if (n > 0) describedLength += static_cast<size_t>(n);
    if (describedLength > sizeof described - 1) describedLength = sizeof described - 1;
}

// Standard error by plain writes: these run in signal handlers and
// sanitizer callbacks too.
void toStderr(const char *bytes, size_t length) {
    ssize_t written = write(2, bytes, length);
    (void)written;
}
void toStderr(const char *text) { toStderr(text, strlen(text)); }

void writeDescription(const char *head = "\nstack fuzz: the failing trial: ") {
    toStderr(head);
    toStderr(described, describedLength);
    toStderr("\n");
}

// The last lines the VM printed in the trial (standard output is kept in a
// file while trials run), then the trial.
int outputFile = -1, savedStdout = -1;
bool inTrial = false;
void writeTail() {
    fflush(stdout);
    off_t end = lseek(outputFile, 0, SEEK_END);
    char tail[2048];
    off_t from = end > static_cast<off_t>(sizeof tail) ? end - static_cast<off_t>(sizeof tail) : 0;
    ssize_t n = pread(outputFile, tail, static_cast<size_t>(end - from), from);
    if (n <= 0) return;
    toStderr("\nstack fuzz: the end of what the VM printed:\n");
    toStderr(tail, static_cast<size_t>(n));
}
void onExit() {
    if (!inTrial) return;
    writeTail();
    toStderr("\nstack fuzz: the process ended inside a trial");
    writeDescription();
}

#if FUZZ_ASAN
void onDeath() {
    writeTail();
    writeDescription();
}
#endif
}  // namespace

// The undefined-behaviour sanitizer calls this at each report (it ends the
// process without the death callback).
extern "C" void __ubsan_on_report() {
    writeTail();
    writeDescription();
}

namespace {
#if !FUZZ_ASAN
void onSignal(int sig) {
    writeTail();
    writeDescription();
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

// ---- Guards around the objects that damage puts in reach ----

constexpr Obj GuardPattern = 0xA5A5A5A5u;
struct Guard {
    Obj obj;
    int words;  // header and fields
};
std::vector<Guard> guards;

Obj newGuard(int fields) {
    Obj g = newBinaryObj(BinaryDataClass, fields);
    for (int i = 1; i <= fields; i++) FIELD(g, i) = GuardPattern;
    guards.push_back({g, HeaderWords + fields});
    return g;
}

// An object made by `make` with a guard before it that ends on an 8-byte
// boundary (the sanitizer poisons whole 8-byte granules) and one after it.
template <typename F>
Obj guarded(F make) {
    uintptr_t next = reinterpret_cast<uintptr_t>(freeStart);
    newGuard(((next + 4 * (HeaderWords + 4)) & 7) ? 5 : 4);
    Obj o = make();
    newGuard(4);
    return o;
}

void poisonGuards() {
#if FUZZ_ASAN
    for (const Guard &g : guards) ASAN_POISON_MEMORY_REGION(objPtr(g.obj), 4u * g.words);
#endif
}

void unpoisonGuards() {
#if FUZZ_ASAN
    for (const Guard &g : guards) ASAN_UNPOISON_MEMORY_REGION(objPtr(g.obj), 4u * g.words);
#endif
}

// Which guard changed, if any ("" when none).
std::string guardProblem() {
    for (const Guard &g : guards) {
        Obj *p = objPtr(g.obj);
        if ((p[0] & ClassIndexMask) != BinaryDataClass || static_cast<int>(p[1]) != g.words - HeaderWords ||
            p[2] != 0 || p[3] != 0)
            return "the header of a guard object was written";
        for (int i = HeaderWords; i < g.words; i++) {
            if (p[i] != GuardPattern) return "a guard object's field was written";
        }
    }
    return "";
}

// ---- The heap after a trial ----

// Every object's header is sound and every pointer field refers to the
// start of an object: what a write outside an object breaks first.
std::string heapProblem() {
    size_t words = static_cast<size_t>(freeStart - memStart);
    std::vector<bool> starts(words + 1, false);
    int classCount = objWords(classes);
    Obj *p = memStart;
    while (p < freeStart) {
        size_t at = static_cast<size_t>(p - memStart);
        uint32_t w0 = p[0];
        int cls = static_cast<int>(w0 & ClassIndexMask);
        char where[64];
        snprintf(where, sizeof where, " at word %zu", at);
        if (cls < 1 || cls > classCount) return std::string("bad class index") + where;
        if (w0 & 0xF8000000u) return std::string("collector or unknown bits set") + where;
        if (p[2] != 0 && cls != CommandClass && cls != ReporterClass) return std::string("word 2 set") + where;
        if (p[3] != 0 && !isInt(p[3])) return std::string("hash word not an integer") + where;
        if (p[1] > static_cast<uint32_t>(freeStart - p) - HeaderWords) return std::string("size past the heap") + where;
        starts[at] = true;
        p += HeaderWords + p[1];
    }
    if (p != freeStart) return "the walk does not end at freeStart";
    for (p = memStart; p < freeStart; p += HeaderWords + p[1]) {
        if (!(p[0] & PointerBit)) continue;
        for (uint32_t i = 0; i < p[1]; i++) {
            Obj v = p[HeaderWords + i];
            if (!isObj(v)) continue;
            Obj *q = objPtr(v);
            if (q < memStart || q >= freeStart || !starts[static_cast<size_t>(q - memStart)]) {
                char text[96];
                snprintf(text, sizeof text, "field %u of the object at word %zu is no object", i + 1,
                         static_cast<size_t>(p - memStart));
                return text;
            }
        }
    }
    return "";
}

// ---- Standard output of a trial, kept in a file ----

void captureOutput() {
    fflush(stdout);
    if (outputFile < 0) {
        char name[] = "/tmp/qo-stackfuzz-XXXXXX";
        outputFile = mkstemp(name);
        unlink(name);
    }
    savedStdout = dup(1);
    dup2(outputFile, 1);
}

void releaseOutput() {
    fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
}

off_t outputMark() {
    fflush(stdout);
    return lseek(outputFile, 0, SEEK_END);
}

std::string outputSince(off_t mark) {
    off_t end = outputMark();
    std::string text(static_cast<size_t>(end - mark), '\0');
    if (end > mark && pread(outputFile, text.data(), text.size(), mark) < 0) text.clear();
    return text;
}

// ---- The watchdog: the interrupt key for a long run, a hang when that fails ----

std::atomic<long> runStarted{0};  // milliseconds, 0 outside run
std::atomic<long> runNumber{0};   // counts the watched runs
std::atomic<long> trialStarted{0};  // milliseconds, 0 between trials
pthread_t interpreterThread;
std::atomic<bool> watching{false};

long nowMs() {
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void watchdog() {
    long interrupted = -1;  // the run that was sent the interrupt key
    long lastKey = 0;       // when
    while (watching) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        long number = runNumber;
        long started = runStarted;
        long now = nowMs();
        long trial = trialStarted;
        if (trial != 0 && now - trial > 60000) {
            // Stuck outside the runs that the interrupt key reaches.
            toStderr("\nstack fuzz: HANG: a trial did not end in a minute");
            writeDescription();
            _exit(3);
        }
        if (started == 0) continue;
        // A damaged loop may run long, and one that allocates would fill
        // the heap (a script without the library never collects): both are
        // stopped with the interrupt key, as a user would stop them, again
        // every half second, since the key stops only the running task and
        // the task it switches to may resume it. (The allocation counter is
        // read without a lock: an estimate will do.)
        bool longRun = now - started > 300 || bytesAllocatedSinceLastGC > 150000000;
        if (longRun && (interrupted != number || now - lastKey > 500) && runNumber == number && runStarted != 0) {
            interrupted = number;
            lastKey = now;
            pthread_kill(interpreterThread, SIGINT);
        }
        if (interrupted == number && now - started > 10000) {
            toStderr("\nstack fuzz: HANG: the interrupt key, pressed every half second, did not stop the run");
            writeDescription();
            _exit(3);
        }
    }
}

Obj watchedRun(Obj x) {
    runNumber++;
    runStarted = nowMs();
    Obj r = run(x);
    runStarted = 0;
    return r;
}

// ---- Building code ----

Obj parseOne(const char *text) {
    Parser parser;
    return parse_scriptFromPrompt(&parser, text, static_cast<int>(strlen(text)));
}

// A one-command list whose first argument is replaced by the literal value.
Obj callWithLiteral(const char *text, Obj value) {
    Obj cmd = parseOne(text);
    FIELD(cmd, Cmd_firstArg) = value;
    return cmd;
}

void setSharedValue(const char *name, Obj value) {
    char text[64];
    snprintf(text, sizeof text, "setShared '%s' nil", name);
    Obj cmd = parseOne(text);
    FIELD(cmd, Cmd_firstArg + 1) = value;
    run(cmd);
}

// fzHook's instructions, disarmed.
Obj newLiveArray() {
    Obj live = newArray(4);
    FIELD(live, 1) = falseObj;
    return live;
}

Obj newFuzzTask(Obj commands, int stackSize) {
    Obj task = newTestTask(stackSize);
    FIELD(task, Task_currentBlock) = trueObj;
    FIELD(task, Task_nextBlock) = commands;
    return task;
}

Obj primWord(const char *name) {
    Obj entry = dictAt(primitiveDictionary, newString(name));
    return isExtRef(entry) ? static_cast<Obj>(extRefHandle(entry)) : 0;
}

bool isNamed(Obj s, const char *name) { return isString(s) && strEQ(name, s); }

Obj functionNamed(const char *name) {
    Obj fns = FIELD(topLevelModule, Module_functions);
    for (int i = 1; isArray(fns) && i <= objWords(fns); i++) {
        Obj f = FIELD(fns, i);
        if (hasClass(f, FunctionClass) && isNamed(FIELD(f, Func_functionName), name)) return f;
    }
    return nilObj;
}

// Every call site of the programs: the functions' bodies, the method's and
// the entry's, through arguments and nextBlock.
void collectSites(Obj o, std::vector<Obj> &sites) {
    while (isObj(o) && (objClass(o) == CommandClass || objClass(o) == ReporterClass) &&
           objWords(o) >= CmdFieldCount) {
        for (Obj s : sites) {
            if (s == o) return;
        }
        sites.push_back(o);
        for (int i = Cmd_firstArg; i <= objWords(o); i++) collectSites(FIELD(o, i), sites);
        o = FIELD(o, Cmd_nextBlock);
    }
}

bool isVariableSite(Obj site) {
    Obj name = FIELD(site, Cmd_primName);
    for (const char *v : {"v", "=", "+=", "local", "my", "setMy", "increaseMy"}) {
        if (isString(name) && strEQ(v, name)) return true;
    }
    return false;
}

const char *siteName(Obj site) {
    Obj name = FIELD(site, Cmd_primName);
    return isString(name) ? reinterpret_cast<const char *>(objBytes(name)) : "?";
}

// What the interrupt handler prints.
const char *const InterruptLine = "\nUser interrupt. (Type \"exit\" to quit QO.)\n";

// ---- Outcomes ----

enum Outcome { Ended, Stopped, Failed, Refused, VMBug, Interrupted, OutcomeCount };
const char *const OutcomeNames[] = {"ended", "stopped", "failed", "refused", "VM bug", "interrupted"};

enum Damage {
    StackElement, FrameElement, LoopFrame, Position, SiteCache, SiteClass, SiteBinding, SiteField,
    PrimEntry, Resumer, LiveWrite, TaskField, Profile, FunctionField, DamageCount
};
const char *const DamageNames[] = {"stack element", "call frame", "loop frame", "sp/fp/mp",
                                   "call-site cache", "call-site class", "resolvedOp", "call-site field",
                                   "primitive entry", "taskToResume", "running stack", "task field",
                                   "profile sample", "function or class"};

// Short names of the kinds for QO_FUZZ_SKIP (a comma-separated list), which
// leaves kinds out while looking for other faults.
const char *const DamageKeys[] = {"stack", "frame", "loop", "position", "cache", "class",
                                  "binding", "field", "prim", "resumer", "live", "task", "profile", "function"};
bool skipped[DamageCount];

void readSkipped() {
    const char *list = getenv("QO_FUZZ_SKIP");
    for (int d = 0; d < DamageCount; d++) {
        const char *at = list ? strstr(list, DamageKeys[d]) : nullptr;
        skipped[d] = at && (at == list || at[-1] == ',') &&
                     (at[strlen(DamageKeys[d])] == ',' || at[strlen(DamageKeys[d])] == 0);
    }
}

struct Stats {
    int trials = 0;
    int outcomes[OutcomeCount] = {};
    int damages[DamageCount] = {};
    int steps = 0;
};

// ---- One trial ----

Damage pickKind(int r) {
    return r < 20 ? StackElement : r < 31 ? FrameElement : r < 42 ? LoopFrame : r < 54 ? Position
         : r < 64 ? SiteCache : r < 67 ? SiteClass : r < 73 ? SiteBinding : r < 77 ? SiteField
         : r < 81 ? PrimEntry : r < 85 ? Resumer : r < 89 ? LiveWrite : r < 93 ? TaskField : r < 96 ? Profile
         : FunctionField;
}

struct Trial {
    Rng rng;
    Obj task = nilObj;
    Obj stack = nilObj;
    std::vector<Obj> sites;
    std::vector<Obj> pool;  // objects a damaged word may name
    std::vector<Obj> shortShapes;  // the pool's objects of too few fields
    std::vector<std::pair<Obj, Obj>> primEntries;  // damaged names and their entries
    Obj live = nilObj;  // fzHook's instructions
    Obj pointClass = nilObj;  // FzPoint, whose field names outlive the trial
    Obj savedFieldNames = nilObj;
    bool fieldNamesSaved = false;
    bool resumerDamaged = false;
    bool profiled = false;
    std::string problem;  // a broken rule found while resuming

    // The task's fields (taskToResume left out) and its stack's elements.
    void snapshot(std::vector<Obj> &words) {
        for (int f = 1; f <= objWords(task); f++) words.push_back(f == Task_taskToResume ? 0 : FIELD(task, f));
        Obj st = FIELD(task, Task_stack);
        if (isArray(st)) {
            for (int i = 1; i <= objWords(st); i++) words.push_back(FIELD(st, i));
        }
    }

    Trial(uint64_t seed, int index) : rng(seed, static_cast<uint64_t>(index)) {}

    int size() const { return objWords(stack); }
    int field(int f) const { return isInt(FIELD(task, f)) ? obj2intRaw(FIELD(task, f)) : 0; }

    // The first binding of each kind, narrow and wide, the failed ones and
    // the end of the wide ranges.
    static constexpr int bindingFlags[] = {BindArg,      BindLocal,     BindField,     BindModule,
                                           BindBadName,  BindUnknown,   BindTooMany,   WideBindArg,
                                           WideBindLocal, WideBindField, WideBindModule, WideBindEnd};
    static constexpr unsigned FlagCount = sizeof bindingFlags / sizeof bindingFlags[0];

    // Small integers at and around every bound the interpreter checks: the
    // binding flags with negative values and values just past their ranges,
    // the opcodes and block-end actions, the stack's size and positions.
    int edgeInt() {
        switch (rng.below(8)) {
        case 0: {
            static const int plain[] = {0, 1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6, MaxSmallInt, MinSmallInt,
                                        MaxSmallInt - 1, MinSmallInt + 1, 1 << 29, -(1 << 29), 0x3FF, 0xFFF};
            return plain[rng.below(sizeof plain / sizeof plain[0])];
        }
        case 1:
        case 2: {
            int f = bindingFlags[rng.below(FlagCount)];
            static const int offsets[] = {0, 1, 2, -1, 0x3FF, 0x400, 0xFFF, 0x1000, 200, 199, WideBindSpan - 1};
            int v = f + offsets[rng.below(sizeof offsets / sizeof offsets[0])];
            switch (rng.below(4)) {
            case 0: return v;
            case 1: return -v;
            case 2: return MinSmallInt + v;  // negative with the flag bit set
            default: return v | (1 << (11 + rng.below(19)));
            }
        }
        case 3: return rng.between(100, 133);
        case 4: {
            int anchors[] = {size(), field(Task_sp), field(Task_fp), field(Task_mp), 2 * size()};
            return anchors[rng.below(5)] + rng.between(-6, 6);
        }
        case 5: return rng.between(-40, 300);
        case 6: return static_cast<int>(rng.next() % (1u << 31)) + MinSmallInt;
        default: return rng.between(-3, 3) + (rng.chance(50) ? 0x800 : 0x400);
        }
    }

    // A variable binding as the cache or a `for` frame holds one, in range
    // or just past it, or negative with the flag bits.
    int bindingInt() {
        int f = bindingFlags[rng.below(FlagCount)];
        int k = rng.chance(50)   ? rng.between(0, 8)
                : rng.chance(50) ? 0x3FF + rng.between(0, 2)
                : rng.chance(50) ? 0xFFF + rng.between(0, 2)
                                 : WideBindSpan - 1 + rng.between(0, 2);
        switch (rng.below(4)) {
        case 0: return f + k;
        case 1: return MinSmallInt + f + k;
        case 2: return -(f + k);
        default: return (f + k) | (1 << (12 + rng.below(18)));
        }
    }

    Obj value() {
        int r = rng.below(100);
        if (r < 50) return int2obj(edgeInt());
        if (r < 60) {
            static const Obj consts[] = {nilObj, trueObj, falseObj};
            return consts[rng.below(3)];
        }
        if (!pool.empty()) return pool[rng.below(static_cast<int>(pool.size()))];
        return nilObj;
    }

    void makePool() {
        for (int n : {0, 1, 2, 5}) {
            pool.push_back(guarded([&] {
                Obj a = newObj(ArrayClass, n, nilObj);
                for (int i = 1; i <= n; i++) FIELD(a, i) = int2obj(i);
                return a;
            }));
        }
        pool.push_back(guarded([] { return newString("fzSq"); }));
        pool.push_back(guarded([] { return newString(""); }));
        pool.push_back(guarded([] { return newFloat(2.5); }));
        pool.push_back(guarded([] { return newBinaryData(5); }));
        // A socket handle whose descriptor, read as a binding, lies just
        // past the table of primitive functions.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int high = fd >= 0 ? fcntl(fd, F_DUPFD, 2 * primFunctionCount) : -1;
        if (high >= 0) {
            close(fd);
            fd = high;
        }
        pool.push_back(guarded([&] { return newExternalReference(static_cast<uintptr_t>(fd), finalizeSocket); }));
        pool.push_back(guarded([] { return newExternalReference(static_cast<uintptr_t>(2 * primFunctionCount), nullptr); }));
        Obj className = newString("FzPoint");
        pool.push_back(guarded([&] {
            Obj p = newInstance(className, 0);
            FIELD(p, 1) = int2obj(3);
            return p;
        }));
        Obj contents = guarded([] { return newObj(ArrayClass, 3, int2obj(7)); });
        pool.push_back(guarded([&] {
            Obj l = newInstance(classFromIndex(ListClass), 0);
            FIELD(l, List_first) = int2obj(1);
            FIELD(l, List_last) = int2obj(3);
            FIELD(l, List_contents) = contents;
            return l;
        }));
        pool.push_back(task);
        pool.push_back(stack);
        pool.push_back(guarded([] { return newFuzzTask(nilObj, 10); }));
        pool.push_back(functionNamed("fzSq"));
        pool.push_back(functionNamed("fzHook"));
        // Objects of the interpreter's classes made as a script makes them
        // with fewer fields than the interpreter uses: by `new` while the
        // class's field names are shortened (call sites, a Function, a
        // Task, a List; the VM may refuse to make some of them short).
        for (int cls : {ReporterClass, CommandClass, FunctionClass, TaskClass, ListClass}) {
            Obj c = classFromIndex(cls);
            if (!hasClass(c, ClassClass)) continue;
            Obj names = FIELD(c, Class_fieldNames);
            Obj shorter = newArray(rng.between(0, isArray(names) ? objWords(names) - 1 : 0));
            FIELD(c, Class_fieldNames) = shorter;
            shortShapes.push_back(guarded([&] { return newInstance(c, 0); }));
            FIELD(c, Class_fieldNames) = names;
        }
        pool.insert(pool.end(), shortShapes.begin(), shortShapes.end());
        for (int i = 0; i < 4 && !sites.empty(); i++) pool.push_back(sites[rng.below(static_cast<int>(sites.size()))]);
    }

    // The elements of the frames on the stack: call frames along the mp
    // chain, and the block frames found by their actions below sp.
    int frameIndex(bool loops, bool exact = false) {
        std::vector<int> found;
        int top = field(Task_sp);
        if (top > size()) top = size();
        if (loops) {
            for (int i = 3; i < top; i++) {
                Obj a = FIELD(stack, i);
                if (a == int2obj(OpFor) || a == int2obj(ForListEnd) || a == int2obj(OpRepeat) ||
                    a == int2obj(OpWhile) || a == int2obj(OpUninterruptedly) || a == int2obj(OpIf))
                    found.push_back(i);
            }
            if (found.empty()) return 0;
            return found[rng.below(static_cast<int>(found.size()))] - rng.below(6);
        }
        int m = field(Task_mp);
        for (int hops = 0; m > 1 && m + 4 <= size() && hops < 50; hops++) {
            found.push_back(m);
            Obj caller = FIELD(stack, m + 2);
            if (!isInt(caller) || obj2intRaw(caller) >= m) break;
            m = obj2intRaw(caller);
        }
        if (found.empty()) return 0;
        return found[rng.below(static_cast<int>(found.size()))] + (exact ? 0 : rng.between(-4, 4));
    }

    void damageElement(int i, Damage kind, Stats &stats) {
        if (i < 1 || i > size()) i = rng.between(1, size());
        Obj v = kind == LoopFrame && rng.chance(30) ? int2obj(bindingInt()) : value();
        note("; %s %d (was %d) := word %d", DamageNames[kind], i, static_cast<int>(FIELD(stack, i)), static_cast<int>(v));
        FIELD(stack, i) = v;
        stats.damages[kind]++;
    }

    Obj siteValue(int kind) {
        if (kind == SiteBinding) {
            static const int opcodes[] = {0, 101, 102, 103, 104, 105, 106, 110, 111, 112, 113, 114, 115, 117,
                                          121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133};
            if (rng.chance(60)) {
                int op = opcodes[rng.below(sizeof opcodes / sizeof opcodes[0])];
                return op ? int2obj(op) : 0;
            }
            return primWord(SafePrims[rng.below(sizeof SafePrims / sizeof SafePrims[0])]);
        }
        if (kind == SiteClass) return rng.chance(50) ? int2obj(rng.between(0, 20)) : value();
        if (kind == SiteField && rng.chance(30) && !shortShapes.empty())
            return shortShapes[rng.below(static_cast<int>(shortShapes.size()))];
        if (kind == SiteCache && rng.chance(50)) return int2obj(bindingInt());
        return rng.chance(70) ? int2obj(edgeInt()) : value();
    }

    void damage(Stats &stats) {
        int r = rng.below(100);
        Damage kind = pickKind(r);
        if (skipped[kind]) return;
        switch (kind) {
        case StackElement: {
            int top = field(Task_sp);
            int i = rng.chance(60) ? rng.between(top - 15, top + 1) : rng.between(1, size());
            damageElement(i, kind, stats);
            return;
        }
        case FrameElement:
        case LoopFrame: {
            int i = frameIndex(kind == LoopFrame);
            damageElement(i, kind, stats);
            return;
        }
        case Position: {
            static const int fields[] = {Task_sp, Task_fp, Task_mp};
            static const char *const names[] = {"sp", "fp", "mp"};
            int which = rng.below(3);
            Obj v = rng.chance(60) ? int2obj(field(fields[which]) + rng.between(-6, 6)) : rng.chance(70) ? int2obj(edgeInt()) : value();
            note("; %s := word %d (was %d)", names[which], static_cast<int>(v), static_cast<int>(FIELD(task, fields[which])));
            FIELD(task, fields[which]) = v;
            stats.damages[kind]++;
            return;
        }
        case SiteCache:
        case SiteClass:
        case SiteBinding:
        case SiteField: {
            if (sites.empty()) return;
            int s = rng.below(static_cast<int>(sites.size()));
            // A variable operation's cache is its binding: aim most of the
            // cache damage there.
            for (int tries = 0; kind == SiteCache && tries < 20 && rng.chance(70) && !isVariableSite(sites[s]); tries++)
                s = rng.below(static_cast<int>(sites.size()));
            Obj site = sites[s];
            Obj v = siteValue(kind);
            if (kind == SiteBinding) {
                note("; resolvedOp of site %d (%s) := word %d", s, siteName(site), static_cast<int>(v));
                resolvedOpWord(site) = v;
            } else {
                int f = kind == SiteCache   ? Cmd_cache
                        : kind == SiteClass ? Cmd_cachedClassID
                        : rng.chance(60) && objWords(site) >= Cmd_firstArg ? rng.between(Cmd_firstArg, objWords(site))
                                                                             : rng.between(1, objWords(site));
                note("; field %d of site %d (%s) := word %d", f, s, siteName(site), static_cast<int>(v));
                FIELD(site, f) = v;
            }
            stats.damages[kind]++;
            return;
        }
        case PrimEntry: {
            Obj name = newString(EntryNames[rng.below(sizeof EntryNames / sizeof EntryNames[0])]);
            uintptr_t past = 2 * static_cast<uintptr_t>(primFunctionCount);
            uintptr_t handle;
            switch (rng.below(6)) {
            case 0: handle = past + static_cast<uintptr_t>(rng.below(3)); break;
            case 1: handle = 0xFFFFFFFEu; break;
            case 2: handle = uintptr_t{1} << 40; break;
            case 3: handle = int2obj(rng.chance(50) ? 100 : rng.between(116, 119)); break;
            case 4: handle = int2obj(rng.between(134, 5000)); break;
            default: handle = past * 64; break;
            }
            Obj entry = rng.chance(20) ? value()
                        : guarded([&] { return newExternalReference(handle, rng.chance(50) ? finalizeSocket : nullptr); });
            Obj old = dictAt(primitiveDictionary, name);
            primEntries.push_back({name, old});
            note("; primitive entry %s := word %d (handle %zu)", obj2str(name), static_cast<int>(entry), static_cast<size_t>(handle));
            dictAtPut(primitiveDictionary, name, entry);
            stats.damages[kind]++;
            return;
        }
        case Resumer: {
            Obj other;
            switch (rng.below(4)) {
            case 0: other = task; break;
            case 1: {
                other = newFuzzTask(parseOne("noop"), 20);
                FIELD(other, Task_taskToResume) = task;
                break;
            }
            case 2: {
                other = newFuzzTask(parseOne("noop"), 20);
                watchedRun(other);  // an ended task
                break;
            }
            default: other = guarded([] { return newFuzzTask(nilObj, 10); }); break;
            }
            note("; taskToResume := word %d (the task is word %d)", static_cast<int>(other), static_cast<int>(task));
            FIELD(task, Task_taskToResume) = other;
            resumerDamaged = true;
            stats.damages[kind]++;
            return;
        }
        case TaskField: {
            // The stack replaced by a shorter copy or another array, or the
            // commands and result that loading takes as they are.
            int which = rng.below(6);
            Obj v;
            if (which == 5) {
                // The debugger's restart of a frame: sp and fp just above it,
                // its function's body as the next command.
                int m = frameIndex(false, true);
                if (m < 2 || m + 1 > size()) return;
                Obj f = FIELD(stack, m + 1);
                note("; restart the frame at %d", m);
                FIELD(task, Task_sp) = int2obj(m + 5);
                FIELD(task, Task_fp) = int2obj(m + 5);
                FIELD(task, Task_mp) = int2obj(m);
                FIELD(task, Task_currentBlock) = trueObj;
                FIELD(task, Task_nextBlock) = hasClass(f, FunctionClass) && objWords(f) >= Func_cmdList ? FIELD(f, Func_cmdList) : value();
            } else if (which == 0) {
                int n = rng.chance(50) ? rng.between(field(Task_fp) - 3, field(Task_sp) + 3) : rng.between(5, 12);
                if (n < 5 || n > size() + 3) n = 5;
                Obj old = stack;
                v = guarded([&] { return copyObj(old, n, 1); });
                stack = v;
                note("; stack := a copy of its first %d elements", n);
                FIELD(task, Task_stack) = v;
            } else {
                static const int fields[] = {Task_stack, Task_currentBlock, Task_nextBlock, Task_result, Task_stack};
                static const char *const names[] = {"stack", "currentBlock", "nextBlock", "result", "stack"};
                v = rng.chance(40) && !sites.empty() ? sites[rng.below(static_cast<int>(sites.size()))] : value();
                if (fields[which] == Task_stack && !(isArray(v) && objWords(v) > 4)) v = pool[rng.below(4)];
                note("; %s := word %d", names[which], static_cast<int>(v));
                FIELD(task, fields[which]) = v;
                if (fields[which] == Task_stack && isArray(v) && objWords(v) > 4) stack = v;
            }
            stats.damages[kind]++;
            return;
        }
        case Profile: {
            // A profile sample walks the call frames from mp when the first
            // operation after loading completes.
            int n = rng.chance(50) ? rng.between(2, 8) : rng.between(100, 300);
            Obj samples = guarded([&] { return newArray(n); });
            int index = rng.chance(70) ? rng.between(-1, n + 1) : edgeInt();
            note("; profileArray := %d elements, profileIndex := %d", n, index);
            FIELD(task, Task_profileArray) = samples;
            FIELD(task, Task_profileIndex) = int2obj(index);
            profiled = true;
            stats.damages[kind]++;
            return;
        }
        case FunctionField: {
            // The Function of a frame (or of a program) has its argument
            // names, locals, body, class or module changed under the frames
            // that use it; or the receiver's class gets other field names.
            if (hasClass(pointClass, ClassClass) && rng.chance(20)) {
                Obj names = FIELD(pointClass, Class_fieldNames);
                Obj v = rng.chance(60) ? guarded([&] { return newArray(rng.chance(50) ? 0 : rng.between(3, 1200)); }) : value();
                if (!fieldNamesSaved) {
                    savedFieldNames = names;
                    fieldNamesSaved = true;
                }
                note("; fieldNames of FzPoint := word %d", static_cast<int>(v));
                FIELD(pointClass, Class_fieldNames) = v;
                stats.damages[kind]++;
                return;
            }
            int m = frameIndex(false, true);
            Obj f = m >= 2 && m + 1 <= size() ? FIELD(stack, m + 1) : nilObj;
            // (Only the fields a Function has: one of too few fields may be
            // in the frame.)
            if (!hasClass(f, FunctionClass) || objWords(f) < Func_module) f = functionNamed(rng.chance(50) ? "fzHook" : "fzSq");
            if (!hasClass(f, FunctionClass)) return;
            static const int fields[] = {Func_argNames, Func_localNames, Func_cmdList, Func_classIndex, Func_module};
            int which = fields[rng.below(5)];
            Obj v;
            if (which == Func_argNames || which == Func_localNames) {
                int n = rng.chance(50) ? rng.between(0, 3) : rng.between(4, 1100);
                v = rng.chance(70) ? guarded([&] { return newObj(ArrayClass, n, newString("q")); }) : value();
            } else if (which == Func_classIndex) {
                v = rng.chance(60) ? int2obj(rng.between(-2, objWords(classes) + 2)) : value();
            } else if (which == Func_cmdList) {
                v = rng.chance(60) && !sites.empty() ? sites[rng.below(static_cast<int>(sites.size()))] : value();
            } else {
                v = value();
            }
            note("; field %d of the Function %s := word %d", which,
                 isString(FIELD(f, Func_functionName)) ? reinterpret_cast<const char *>(objBytes(FIELD(f, Func_functionName))) : "?",
                 static_cast<int>(v));
            FIELD(f, which) = v;
            stats.damages[kind]++;
            return;
        }
        default: {
            int off = rng.between(-14, 6);
            Obj v = value();
            FIELD(live, 1) = trueObj;
            FIELD(live, 2) = int2obj(off);
            FIELD(live, 4) = nilObj;
            if (rng.chance(30)) {
                // A field of the running task, which is out of date while it
                // runs: its stack replaced, its positions or commands changed.
                static const int fields[] = {Task_stack, Task_sp, Task_fp, Task_mp, Task_currentBlock,
                                             Task_nextBlock, Task_taskToResume, Task_profileIndex};
                int f = fields[rng.below(8)];
                if (f == Task_stack && rng.chance(70)) v = pool[rng.below(4)];
                FIELD(live, 4) = int2obj(f);
                note("; running task: fzHook sets its field %d to word %d", f, static_cast<int>(v));
            } else {
                note("; running stack: fzHook writes word %d at its mp %+d", static_cast<int>(v), off);
            }
            FIELD(live, 3) = v;
            stats.damages[kind]++;
            return;
        }
        }
    }

    // Resumes the damaged task until it ends or something ends the trial.
    Outcome resumeAll(Stats &stats) {
        Outcome last = Stopped;
        bool direct = resumerDamaged || rng.chance(50);
        // Or single steps, each a fresh load of the damaged task.
        bool stepping = !direct && rng.chance(25);
        Obj step = stepping ? callWithLiteral("resume nil true", task) : nilObj;
        for (int round = 0; round < (stepping ? 16 : 4); round++) {
            if (round > 0 && rng.chance(30)) {
                // A second round of damage on the stopped task, as a
                // debugger that pokes at a task between steps.
                if (isArray(FIELD(task, Task_stack)) && objWords(FIELD(task, Task_stack)) > 4) stack = FIELD(task, Task_stack);
                int count = 1 + rng.below(2);
                note("; then");
                for (int i = 0; i < count; i++) damage(stats);
                poisonGuards();
            }
            if (profiled) profileTick = 1;
            // A task that cannot be loaded must be refused with the report
            // and left exactly as it was (but the taskToResume the driver
            // sets first); `resume` of one whose mp is nil does nothing.
            const char *refusal = taskLoadProblem(task);
            if (refusal && !direct && FIELD(task, Task_mp) == nilObj) refusal = "";
            std::vector<Obj> before;
            if (refusal) snapshot(before);
            off_t mark = outputMark();
            watchedRun(direct ? task : stepping ? step : callWithLiteral("fzDrive nil", task));
            std::string out = outputSince(mark);
            if (refusal) {
                std::vector<Obj> after;
                snapshot(after);
                // (An interrupt key meant for the run before may come late.)
                for (size_t at; (at = out.find(InterruptLine)) != std::string::npos;) out.erase(at, strlen(InterruptLine));
                if (*refusal ? out.rfind(refusal, 0) != 0 : !out.empty()) problem = std::string("a task that cannot be loaded was not refused with ") + refusal;
                else if (after != before) problem = "a refused task was changed";
                return Refused;
            }
            if (out.find("Task has bad stack in resume") != std::string::npos ||
                out.find("Bad task in resume") != std::string::npos)
                return Refused;
            if (out.find("VM bug") != std::string::npos) return VMBug;
            if (out.find("User interrupt") != std::string::npos) return Interrupted;
            if (FIELD(task, Task_currentBlock) == nilObj) return Ended;
            Obj reason = FIELD(task, Task_waitReason);
            last = isNamed(reason, "error") ? Failed : Stopped;
            if (last == Failed && out.empty()) {
                problem = "a task stopped with an error and printed nothing";
                return Failed;
            }
            FIELD(task, Task_waitReason) = nilObj;
        }
        return last;
    }

    // Suspends the program: single steps, or a preemption at a loop end,
    // or the failure inside fzInline.
    void suspend(int entry, Stats &stats) {
        if (rng.chance(75)) {
            int steps = 1 + rng.below(entrySteps[entry]);
            Obj step = parseOne("resume nil true");
            FIELD(step, Cmd_firstArg) = task;
            int done = 0;
            while (done < steps && FIELD(task, Task_currentBlock) != nilObj) {
                watchedRun(step);
                done++;
            }
            stats.steps += done;
            note("; %d single steps", done);
        } else {
            int limit = rng.between(1, 40);
            FIELD(task, Task_tickLimit) = int2obj(limit);
            watchedRun(task);
            note("; run with tick limit %d", limit);
        }
        FIELD(task, Task_waitReason) = nilObj;
    }
};

void restorePrimEntries(Trial &t) {
    for (auto it = t.primEntries.rbegin(); it != t.primEntries.rend(); ++it) dictAtPut(primitiveDictionary, it->first, it->second);
    t.primEntries.clear();
}

// Runs one trial; answers "" when the VM went on, else what went wrong.
std::string runTrial(uint64_t seed, int index, Stats &stats) {
    describedLength = 0;
    note("QO_FUZZ_SEED=%llu QO_FUZZ_TRIAL=%d", static_cast<unsigned long long>(seed), index);
    if (getenv("QO_FUZZ_SKIP")) note(" QO_FUZZ_SKIP=%s", getenv("QO_FUZZ_SKIP"));
    Trial t(seed, index);
    guards.clear();
    parse_runScriptsInBuffer("stackfuzz", Definitions, static_cast<int>(strlen(Definitions)));
    t.live = newLiveArray();
    setSharedValue("fzLive", t.live);
    int entry = t.rng.below(EntryCount);
    note(": %s", Entries[entry]);
    Obj commands = parseOne(Entries[entry]);
    // Small stacks grow on the way; a large one is cleared only below its
    // high-water mark when saved.
    int r = t.rng.below(100);
    t.task = newFuzzTask(commands, r < 20 ? 40 : r < 30 ? 5000 : InitialStackSize);
    t.suspend(entry, stats);

    // The stack the damage works on, between guards.
    Obj saved = FIELD(t.task, Task_stack);
    if (!isArray(saved)) return "the suspended task has no stack";
    t.stack = guarded([&] { return copyObj(saved, objWords(saved), 1); });
    FIELD(t.task, Task_stack) = t.stack;
    note("; sp %d fp %d mp %d of %d", t.field(Task_sp), t.field(Task_fp), t.field(Task_mp), t.size());

    // The call sites of every function and of the method, but the driver's.
    Obj fns = FIELD(topLevelModule, Module_functions);
    for (int i = 1; isArray(fns) && i <= objWords(fns); i++) {
        Obj f = FIELD(fns, i);
        if (hasClass(f, FunctionClass) && !isNamed(FIELD(f, Func_functionName), "fzDrive"))
            collectSites(FIELD(f, Func_cmdList), t.sites);
    }
    Obj point = classFromNameInModule(newString("FzPoint"), topLevelModule);
    t.pointClass = point;
    Obj methods = hasClass(point, ClassClass) ? FIELD(point, Class_methods) : nilObj;
    for (int i = 1; isArray(methods) && i <= objWords(methods); i++) {
        if (hasClass(FIELD(methods, i), FunctionClass)) collectSites(FIELD(FIELD(methods, i), Func_cmdList), t.sites);
    }
    collectSites(commands, t.sites);
    t.makePool();
    int count = 1 + t.rng.below(4);
    for (int i = 0; i < count; i++) t.damage(stats);
    // Time slicing bounds what a damaged loop can do; a small limit stops
    // the task at almost every loop end.
    FIELD(t.task, Task_tickLimit) = int2obj(t.rng.chance(30) ? t.rng.between(0, 5) : t.rng.between(50, 400));

    poisonGuards();
    Outcome outcome = t.resumeAll(stats);
    profileTick = 0;
    unpoisonGuards();
    note("; outcome: %s", OutcomeNames[outcome]);
    stats.outcomes[outcome]++;
    stats.trials++;

    restorePrimEntries(t);
    if (t.fieldNamesSaved) FIELD(t.pointClass, Class_fieldNames) = t.savedFieldNames;
    std::string problem = t.problem;
    if (problem.empty()) problem = guardProblem();
    if (problem.empty()) problem = heapProblem();
    if (!problem.empty()) return problem;
    guards.clear();
    currentTask = nilObj;
    debugeeTask = nilObj;
    collectGarbage(0);
    problem = heapProblem();
    if (!problem.empty()) return "after a collection: " + problem;
    // The VM goes on: a function defined afresh answers as it should.
    const char *sane = "to fzSane n { s = 0; for i n { s = (s + i) }; return s }";
    parse_runScriptsInBuffer("stackfuzz", sane, static_cast<int>(strlen(sane)));
    Obj check = parseOne("fzSane 4");
    header0(check) = (header0(check) & ~ClassIndexMask) | ReporterClass;
    Obj answer = run(check);
    if (answer != int2obj(10)) answer = run(check);  // once more, in case a late interrupt key stopped it
    if (answer != int2obj(10)) return "the VM did not go on: fzSane 4 answered word " + std::to_string(answer);
    return "";
}

// The single steps each program takes to its end, measured once.
void measureEntries() {
    parse_runScriptsInBuffer("stackfuzz", Definitions, static_cast<int>(strlen(Definitions)));
    setSharedValue("fzLive", newLiveArray());
    for (int e = 0; e < EntryCount; e++) {
        Obj task = newFuzzTask(parseOne(Entries[e]), InitialStackSize);
        Obj step = parseOne("resume nil true");
        FIELD(step, Cmd_firstArg) = task;
        int n = 0;
        while (FIELD(task, Task_currentBlock) != nilObj && n < 5000) {
            run(step);
            n++;
        }
        entrySteps[e] = n;
    }
    currentTask = nilObj;
    debugeeTask = nilObj;
    collectGarbage(0);
}

int envInt(const char *name, int fallback) {
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

// The number of trials of each run: enough to reach every damage kind many
// times, few enough that the sanitizer build spends well under a minute.
constexpr int DefaultTrials = 2000;

void fuzz(uint64_t seed, const char *which) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        captureOutput();
        measureEntries();
        releaseOutput();
        interpreterThread = pthread_self();
        atexit(onExit);
        readSkipped();
#if FUZZ_ASAN
        __sanitizer_set_death_callback(onDeath);
#else
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, onSignal);
#endif
    }
    int trials = envInt("QO_FUZZ_TRIALS", DefaultTrials);
    int only = envInt("QO_FUZZ_TRIAL", -1);
    bool verbose = envInt("QO_FUZZ_VERBOSE", 0) != 0;  // every trial's description on standard error
    Stats stats;
    watching = true;
    std::thread dog(watchdog);
    long start = nowMs();
    captureOutput();
    std::string problem;
    int failedTrial = -1;
    for (int i = 0; i < trials && problem.empty(); i++) {
        if (only >= 0 && i != only) continue;
        inTrial = true;
        trialStarted = nowMs();
        problem = runTrial(seed, i, stats);
        trialStarted = 0;
        inTrial = false;
        if (verbose) writeDescription("stack fuzz: ");
        if (!problem.empty()) failedTrial = i;
        if (lseek(outputFile, 0, SEEK_END) > (1 << 24) && ftruncate(outputFile, 0) == 0) lseek(outputFile, 0, SEEK_SET);
    }
    releaseOutput();
    long elapsed = nowMs() - start;
    watching = false;
    dog.join();
    printf("stack fuzz, %s seed %llu: %d trials in %ld ms (%.0f trials/s), %d single steps\n", which,
           static_cast<unsigned long long>(seed), stats.trials, elapsed,
           elapsed > 0 ? 1000.0 * stats.trials / elapsed : 0.0, stats.steps);
    printf("  outcomes:");
    for (int o = 0; o < OutcomeCount; o++) printf(" %s %d", OutcomeNames[o], stats.outcomes[o]);
    printf("\n  damage:");
    for (int d = 0; d < DamageCount; d++) printf(" %s %d,", DamageNames[d], stats.damages[d]);
    printf("\n");
    if (!problem.empty()) {
        writeDescription();
        FAIL() << "trial " << failedTrial << ": " << problem << "\n  " << std::string(described, describedLength);
    }
}

TEST(StackFuzz, FixedSeed) { fuzz(20261227, "fixed"); }

TEST(StackFuzz, ChangingSeed) {
    const char *given = getenv("QO_FUZZ_SEED");
    uint64_t seed = given && *given ? strtoull(given, nullptr, 10)
                                    : static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
    printf("stack fuzz: changing seed %llu (replay with QO_FUZZ_SEED=%llu)\n", static_cast<unsigned long long>(seed),
           static_cast<unsigned long long>(seed));
    fuzz(seed, "changing");
}

}  // namespace
