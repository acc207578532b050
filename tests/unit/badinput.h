// The machinery of the bad-input sweeps: the table of awkward argument
// values (immediates at the edges of the small-integer range, odd Floats,
// Strings that are empty, malformed or long, empty and mixed Arrays, short
// BinaryData, a Dictionary, a Class, a Command, a Task, a null
// ExternalReference, a fieldless object, malformed LargeIntegers, an Array
// holding itself, a Module and a Function whose fields are all nil, a
// bitmap-shaped Array whose pixels are too few and a patch grid), the checks
// made after each call (the objects the call made walk cleanly, the argument
// objects and the roots kept their headers, the answer is an immediate or a
// well-formed object, and every few calls the whole heap walks with its
// fields), and the walk of one primitive through 0 to 5 arguments drawn from
// the table. A sweep may add values of its own after the table's, leave out
// calls that would wait or reach outside the machine, and tidy up after
// each call.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "classes.h"
#include "dict.h"
#include "gc.h"
#include "interp.h"
#include "parser.h"
#include "prims.h"
#include "testtask.h"

namespace {

// ---- The awkward values ----

constexpr int ValueCount = 39;
const char *const valueNames[] = {
    "nil", "true", "false", "0", "1", "3", "7", "8", "-1", "1073741823", "-1073741824", "1.5", "NaN", "inf", "-inf",
    "-0.0", "1e300", "''", "bad UTF-8", "long String", "empty Array", "mixed Array", "BinaryData(0)",
    "BinaryData(7)", "Dictionary", "Class", "Command", "Task", "ExternalReference(0)", "fieldless object",
    "LargeInteger(nil data)", "LargeInteger(String data)", "LargeInteger(9 bytes)", "Reporter",
    "Array holding itself", "Module(nil fields)", "Function(nil fields)", "bitmap 3x3 over 7 bytes",
    "grid of 12 numbers"};

static_assert(sizeof valueNames / sizeof valueNames[0] == ValueCount);

// Kept alive across collections: the fieldless class's one persistent
// instance (so the weak class table keeps the class), the running task and
// one object of the sweep's own.
Obj &sweepRoot() { return FIELD(vmRoots, 29); }

Obj fieldlessInstance() { return FIELD(sweepRoot(), 1); }
Obj sweepTask() { return FIELD(sweepRoot(), 2); }
// Free for a sweep's own persistent object.
[[maybe_unused]] Obj &sweepKeep() { return FIELD(sweepRoot(), 3); }



// The first script of a source text, parsed by the reader.
Obj parsed(const char *source) {
    Parser parser;
    parse_setSourceString(&parser, "badinput", source, static_cast<int>(strlen(source)));
    return parse_nextScript(&parser, 0);
}

Obj largeInteger(Obj data, Obj negative) {
    Obj n = newObj(LargeIntegerClass, 2, nilObj);
    FIELD(n, LargeInt_data) = data;
    FIELD(n, LargeInt_negative) = negative;
    return n;
}

Obj binaryData(int n) {
    Obj d = newBinaryData(n);
    for (int i = 0; i < n; i++) objBytes(d)[i] = static_cast<uint8_t>(0xF0 + i);
    return d;
}

// A fresh instance of awkward value number `which` (in valueNames order).
Obj makeValue(int which) {
    static std::string text;
    while (text.size() < 3000) text += "word two\nthird   line\t\xc3\xa9\xcc\x81 ";
    switch (which) {
        case 0: return nilObj;
        case 1: return trueObj;
        case 2: return falseObj;
        case 3: return int2obj(0);
        case 4: return int2obj(1);
        case 5: return int2obj(3);  // a grid width, a bitmap's size
        case 6: return int2obj(7);  // the last byte of the 7-byte BinaryData
        case 7: return int2obj(8);  // just past it
        case 8: return int2obj(-1);
        case 9: return int2obj(MaxSmallInt);
        case 10: return int2obj(MinSmallInt);
        case 11: return newFloat(1.5);
        case 12: return newFloat(std::nan(""));
        case 13: return newFloat(INFINITY);
        case 14: return newFloat(-INFINITY);
        case 15: return newFloat(-0.0);
        case 16: return newFloat(1e300);
        case 17: return newString("");
        case 18: return newString("a\xff\xfe\xc3(\xe2\x82 \xf0\x9f\x98 z\xcc");
        case 19: return newString(text.c_str());
        case 20: return newArray(0);
        case 21: {
            Obj mixed = newArray(6);
            FIELD(mixed, 1) = int2obj(3);
            Obj s = newString("s");
            FIELD(mixed, 2) = s;
            Obj f = newFloat(2.5);
            FIELD(mixed, 4) = f;
            FIELD(mixed, 5) = trueObj;
            Obj inner = newArray(1);
            FIELD(mixed, 6) = inner;
            return mixed;
        }
        case 22: return binaryData(0);
        case 23: return binaryData(7);
        case 24: {
            Obj dict = newDict(4);
            dictAtPut(dict, newString("k"), int2obj(1));
            dictAtPut(dict, int2obj(2), newString("v"));
            return dict;
        }
        case 25: return createClass("BadInputShape", 0, nullptr);  // never entered in the class table
        case 26: return parsed("noop 1 'two' (noop 3)\nnoop");
        case 27: return newTestTask();
        case 28: return newExternalReference(0, nullptr);
        case 29: return fieldlessInstance();
        case 30: return largeInteger(nilObj, trueObj);
        case 31: return largeInteger(newString("xy"), int2obj(5));
        case 32: return largeInteger(binaryData(9), trueObj);
        case 33: return parsed("(noop 1 2)");
        case 34: {
            Obj cycle = newArray(2);
            FIELD(cycle, 1) = cycle;
            FIELD(cycle, 2) = int2obj(5);
            return cycle;
        }
        case 35: return newObj(ModuleClass, Module_codeHash, nilObj);
        case 36: return newObj(FunctionClass, Func_module, nilObj);
        case 37: {  // read as a Bitmap: width, height, and too few pixels
            Obj bitmap = newArray(3);
            FIELD(bitmap, 1) = int2obj(3);
            FIELD(bitmap, 2) = int2obj(3);
            Obj pixels = binaryData(7);
            FIELD(bitmap, 3) = pixels;
            return bitmap;
        }
        case 38: {  // a patch grid (3 x 4 or 4 x 3) of numbers and one odd value
            Obj grid = newArray(12);
            for (int i = 1; i <= 11; i++) FIELD(grid, i) = int2obj(i * 100);
            Obj f = newFloat(-1e300);
            FIELD(grid, 5) = f;
            FIELD(grid, 12) = trueObj;
            return grid;
        }
    }
    ADD_FAILURE() << "no awkward value " << which;
    return nilObj;
}

// ---- Consistency checks ----

std::string hex(const void *p) {
    char buf[32];
    snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

bool knownBinaryClass(int cls) {
    return cls == FloatClass || cls == StringClass || cls == BinaryDataClass || cls == ExternalReferenceClass;
}

bool knownPointerClass(int cls) {
    return cls == ArrayClass || cls == ListClass || cls == DictionaryClass || cls == CommandClass ||
           cls == ReporterClass || cls == ClassClass || cls == FunctionClass || cls == ModuleClass ||
           cls == TaskClass || cls == LargeIntegerClass;
}

// What is wrong with the header of the object at p, or nullptr.
const char *headerProblem(const Obj *p) {
    uint32_t h = p[0];
    int cls = static_cast<int>(h & ClassIndexMask);
    if (!isObj(classes)) return "the class table is gone";
    if (cls < 1 || cls > objWords(classes)) return "bad class index";
    // findGarbage leaves its marks (MarkBit, ScannedBit) for isGarbage.
    if ((h & ScannedBit) && !compactionNeeded) return "scanned bit left set";
    if (p[1] > static_cast<uint32_t>(freeStart - p - HeaderWords)) return "field count beyond freeStart";
    bool pointer = (h & PointerBit) != 0;
    if (pointer && (h & PadBytesMask)) return "pad bytes on a pointer object";
    if (knownBinaryClass(cls) && pointer) return "binary class with pointer format";
    if (knownPointerClass(cls) && !pointer) return "pointer class with binary format";
    if (cls != CommandClass && cls != ReporterClass && p[2] != 0) return "header word 2 is not 0";
    return nullptr;
}

// Walks [from, freeStart); with fields, checks every pointer field of every
// object of the whole heap (from must be memStart) against the object starts.
std::string walkProblem(Obj *from, bool fields) {
    std::vector<uint8_t> starts;
    if (fields) starts.assign(static_cast<size_t>(freeStart - memStart), 0);
    Obj *p = from;
    while (p < freeStart) {
        const char *problem = headerProblem(p);
        if (problem) return "object at " + hex(p) + ": " + problem;
        if (fields) starts[static_cast<size_t>(p - memStart)] = 1;
        p += HeaderWords + p[1];
    }
    if (p != freeStart) return "the walk passes freeStart";
    if (!fields) return "";
    for (p = memStart; p < freeStart; p += HeaderWords + p[1]) {
        if (!(p[0] & PointerBit)) continue;
        for (uint32_t i = 0; i < p[1]; i++) {
            Obj f = p[HeaderWords + i];
            if (!isObj(f)) continue;
            Obj *q = objPtr(f);
            if (q < memStart || q >= freeStart || !starts[static_cast<size_t>(q - memStart)])
                return "field " + std::to_string(i + 1) + " of the object at " + hex(p) + " (class " +
                       std::to_string(p[0] & ClassIndexMask) + ") is the bad reference " + std::to_string(f);
        }
    }
    return "";
}

std::string valueProblem(Obj v) {
    if (!isObj(v)) return "";
    Obj *p = objPtr(v);
    if (p < memStart || p >= freeStart || (v & 3)) return "answer " + std::to_string(v) + " is outside the heap";
    const char *problem = headerProblem(p);
    return problem ? std::string("answer: ") + problem : "";
}

// ---- The sweep ----

struct Row {
    const char *name;
    PrimitiveFunction function;
};

struct Sweep;

// A sweep's values: the table's, then those of its own.
struct ValueTable {
    int count;
    const char *const *names;
    Obj (*make)(int which);
};

Obj makeValue(int which);
const ValueTable awkwardValues = {ValueCount, valueNames, makeValue};
constexpr int MaxValues = 64;
constexpr int MaxArgs = 12;

struct Sweep {
    ValueTable values = awkwardValues;
    // Whether to leave a call out (it would wait or reach outside the
    // machine); the arguments are made, the function not yet called.
    bool (*skip)(const char *name, int nargs, const Obj args[]) = nullptr;
    // Runs after each call (and each call left out), before the checks:
    // closes what the call or its arguments opened.
    void (*tidy)(int nargs, Obj args[], Obj result) = nullptr;
    // Each problem is a failure of the test; the sweep stops early once
    // there are many, since they usually share one cause.
    int problems = 0;
    void report(const std::string &problem) {
        problems++;
        ADD_FAILURE() << problem;
    }
    // The call under way, for the hang alarm.
    const char *name = "";
    int nargs = 0;
    int picks[MaxArgs] = {};
    int calls = 0;
    int skipped = 0;
};

Sweep *activeSweep = nullptr;

// Names the call under way on standard error: on a hang (SIGALRM, then the
// process aborts) or, in builds without sanitizers, on a crash.
void reportCall(int signalNumber) {
    const char *text = signalNumber == SIGALRM ? "\nbadinput: a primitive call hangs: "
                                               : "\nbadinput: a primitive call crashed: ";
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    if (activeSweep) {
        ignored = write(STDERR_FILENO, activeSweep->name, strlen(activeSweep->name));
        for (int i = 0; i < activeSweep->nargs; i++) {
            const char *value = activeSweep->values.names[activeSweep->picks[i]];
            ignored = write(STDERR_FILENO, " <", 2);
            ignored = write(STDERR_FILENO, value, strlen(value));
            ignored = write(STDERR_FILENO, ">", 1);
        }
    }
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    signal(signalNumber, SIG_DFL);
    if (signalNumber == SIGALRM) abort();
    raise(signalNumber);
}

std::string describe(const Sweep &sweep, const char *name, int nargs, const int picks[]) {
    std::string s = name;
    for (int i = 0; i < nargs; i++) s += std::string(" <") + sweep.values.names[picks[i]] + ">";
    return s;
}

// One call, from fresh values, and the checks after it.
void callOnce(Sweep &sweep, const Row &row, int nargs, const int picks[]) {
    sweep.name = row.name;
    sweep.nargs = nargs;
    for (int i = 0; i < nargs; i++) sweep.picks[i] = picks[i];
    static const bool trace = getenv("QO_BADINPUT_TRACE") != nullptr;
    if (trace) fprintf(stderr, "%s\n", describe(sweep, row.name, nargs, picks).c_str());
    // Each value picked is made once, so a value picked twice is one object.
    Obj values[MaxValues];
    bool made[MaxValues] = {};
    Obj args[MaxArgs];
    uint32_t header[MaxArgs], words[MaxArgs];
    for (int i = 0; i < nargs; i++) {
        if (!made[picks[i]]) {
            values[picks[i]] = sweep.values.make(picks[i]);
            made[picks[i]] = true;
        }
        args[i] = values[picks[i]];
        if (isObj(args[i])) {
            header[i] = header0(args[i]) & ~(MarkBit | ScannedBit);
            words[i] = objPtr(args[i])[1];
        }
    }
    if (sweep.skip && sweep.skip(row.name, nargs, args)) {
        if (sweep.tidy) sweep.tidy(nargs, args, nilObj);
        // The values of calls left out are garbage too.
        if (++sweep.skipped % 128 == 0) collectGarbage(0);
        return;
    }
    Obj savedSession = sessionModule, savedCurrent = currentModule, savedConsole = consoleModule;
    Obj savedTop = topLevelModule;
    Obj *before = freeStart;
    currentTask = sweepTask();
    stopFlag = 0;
    errorFlag = 0;
    Obj result = row.function(nargs, args);
    // A start makes the timer thread; the stop ends it before the next row.
    if (row.function == primStartProfileClock) primStopProfileClock(0, nullptr);
    if (sweep.tidy) sweep.tidy(nargs, args, result);
    stopFlag = 0;
    errorFlag = 0;
    interruptPending = 0;
    currentTask = nilObj;
    sessionModule = savedSession;
    currentModule = savedCurrent;
    consoleModule = savedConsole;
    topLevelModule = savedTop;

    std::string problem;
    if (freeStart < before || freeStart > memEnd) problem = "freeStart moved to " + hex(freeStart);
    if (problem.empty()) problem = walkProblem(before, false);
    for (int i = 0; problem.empty() && i < nargs; i++) {
        if (!isObj(args[i])) continue;
        if ((header0(args[i]) & ~(MarkBit | ScannedBit)) != header[i] || objPtr(args[i])[1] != words[i])
            problem = "the header of argument " + std::to_string(i + 1) + " changed";
    }
    if (problem.empty()) problem = valueProblem(result);
    if (problem.empty() && (!isObj(vmRoots) || headerProblem(objPtr(vmRoots))))
        problem = "vmRoots is damaged";
    if (problem.empty() && ++sweep.calls % 128 == 0) problem = walkProblem(memStart, true);
    if (!problem.empty()) sweep.report(describe(sweep, row.name, nargs, picks) + ": " + problem);
    // Nothing of the sweep but its rooted objects outlives a call, so a
    // collection may run between any two: it keeps the heap walks short.
    if (sweep.calls % 128 == 0 && problem.empty()) collectGarbage(0);
}

std::vector<int> indicesOf(std::initializer_list<const char *> names) {
    std::vector<int> indices;
    for (const char *name : names) {
        int i = 0;
        while (i < ValueCount && strcmp(valueNames[i], name) != 0) i++;
        if (i < ValueCount) indices.push_back(i);
        else ADD_FAILURE() << "no awkward value " << name;
    }
    return indices;
}

uint32_t nextRandom(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// How far a row is swept: every combination up to two arguments and the
// samples beyond; one call per count (for functions that read no
// argument); or each value once alone and a sample of pairs and triples
// (for functions whose every call is costly, such as one that starts a
// process); or each value once alone and once followed by true (for
// functions whose every call takes many milliseconds).
enum class Depth { Full, Blind, Sampled, Few };

void sweepRow(Sweep &sweep, const Row &row, Depth depth) {
    const int n = sweep.values.count;
    int picks[5] = {0, 0, 0, 0, 0};
    uint32_t state = 12345;
    for (const char *c = row.name; *c; c++) state = state * 31 + static_cast<uint8_t>(*c);
    callOnce(sweep, row, 0, picks);
    if (depth == Depth::Few) {
        for (int a = 0; a < n; a++) {
            picks[0] = a;
            callOnce(sweep, row, 1, picks);
            picks[1] = 1;  // true
            callOnce(sweep, row, 2, picks);
        }
        return;
    }
    if (depth == Depth::Sampled) {
        for (int a = 0; a < n; a++) {
            picks[0] = a;
            callOnce(sweep, row, 1, picks);
            for (int k = 0; k < 4; k++) {
                picks[0] = a;
                picks[1] = static_cast<int>(nextRandom(state) % n);
                callOnce(sweep, row, 2, picks);
                picks[0] = picks[1];
                picks[1] = a;
                callOnce(sweep, row, 2, picks);
            }
            picks[0] = a;
            picks[1] = static_cast<int>(nextRandom(state) % n);
            picks[2] = static_cast<int>(nextRandom(state) % n);
            callOnce(sweep, row, 3, picks);
        }
        return;
    }
    if (depth == Depth::Blind) {
        // Heap-wide dumps and the profiling clock read no argument: one
        // call per count is enough.
        for (int n = 1; n <= 3; n++) callOnce(sweep, row, n, picks);
        return;
    }
    for (int a = 0; a < n; a++) {
        picks[0] = a;
        callOnce(sweep, row, 1, picks);
        for (int b = 0; b < n; b++) {
            picks[1] = b;
            callOnce(sweep, row, 2, picks);
        }
    }
    // Three arguments: every first value with a sample of the other two
    // (QO_BADINPUT_DEEP=1: every combination, a run of some minutes).
    static const bool deep = getenv("QO_BADINPUT_DEEP") != nullptr;
    if (deep) {
        for (int a = 0; a < n; a++)
            for (int b = 0; b < n; b++)
                for (int c = 0; c < n; c++) {
                    picks[0] = a;
                    picks[1] = b;
                    picks[2] = c;
                    callOnce(sweep, row, 3, picks);
                }
    }
    for (int a = 0; a < n; a++) {
        for (int k = 0; k < 8; k++) {
            picks[0] = a;
            picks[1] = static_cast<int>(nextRandom(state) % n);
            picks[2] = static_cast<int>(nextRandom(state) % n);
            callOnce(sweep, row, 3, picks);
        }
    }
    // A container (String, Array, BinaryData, object) with numbers, every
    // combination for three arguments and a sample for four and five: the
    // index, range and size checks of the primitives that take them.
    static const std::vector<int> containers =
        indicesOf({"''", "bad UTF-8", "long String", "empty Array", "mixed Array", "BinaryData(0)",
                   "BinaryData(7)", "Dictionary", "Class", "Command", "Task", "fieldless object",
                   "LargeInteger(nil data)", "LargeInteger(9 bytes)", "Array holding itself",
                   "bitmap 3x3 over 7 bytes", "grid of 12 numbers"});
    static const std::vector<int> numbers =
        indicesOf({"0", "1", "3", "7", "8", "-1", "1073741823", "-1073741824", "1.5", "NaN", "nil"});
    const int numberCount = static_cast<int>(numbers.size());
    for (int c : containers) {
        picks[0] = c;
        for (int b : numbers) {
            picks[1] = b;
            for (int d : numbers) {
                picks[2] = d;
                callOnce(sweep, row, 3, picks);
            }
        }
        for (int k = 0; k < 12; k++) {
            for (int i = 1; i < 4; i++) picks[i] = numbers[nextRandom(state) % numberCount];
            picks[1 + nextRandom(state) % 3] = static_cast<int>(nextRandom(state) % n);
            callOnce(sweep, row, 4, picks);
        }
    }
    for (int k = 0; k < 60; k++) {
        for (int i = 0; i < 5; i++) picks[i] = static_cast<int>(nextRandom(state) % n);
        if (k % 2) picks[0] = containers[k % containers.size()];
        callOnce(sweep, row, 4 + k % 2, picks);
    }
}

// Removes the sweep's directory even where setFileMode took the permission
// bits of a directory inside it away.
void removeTree(const std::filesystem::path &path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        std::vector<std::filesystem::path> entries;
        for (const auto &entry : std::filesystem::directory_iterator(path, ec)) entries.push_back(entry.path());
        for (const auto &entry : entries) removeTree(entry);
    }
    std::filesystem::remove(path, ec);
}

bool named(const char *name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (strcmp(name, n) == 0) return true;
    return false;
}

// Makes the sweep's persistent objects (a registered class without fields
// and an instance of it, and the task the calls run in) and arms the hang
// alarm and, in builds without sanitizers (which report crashes themselves,
// with the call's stack), the crash report.
void startSweep(Sweep &sweep) {
    Obj cls = addClass(createClass("BadInputThing", 0, nullptr));
    Obj thing = newInstance(cls, 0);
    sweepRoot() = newArray(3);
    FIELD(sweepRoot(), 1) = thing;
    Obj task = newTestTask();
    FIELD(sweepRoot(), 2) = task;
    collectGarbage(0);

    activeSweep = &sweep;
    struct sigaction action = {};
    action.sa_handler = reportCall;
    sigaction(SIGALRM, &action, nullptr);
#ifndef __SANITIZE_ADDRESS__
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &action, nullptr);
#endif
}

// Sweeps the rows in order, each within the hang alarm's time, and walks
// the whole heap after each, before and after a collection
// (QO_BADINPUT_TIMES=1 prints each row's time on standard error).
void sweepRows(Sweep &sweep, const std::vector<Row> &rows, Depth depth) {
    static const bool times = getenv("QO_BADINPUT_TIMES") != nullptr;
    static const bool deep = getenv("QO_BADINPUT_DEEP") != nullptr;
    for (const Row &row : rows) {
        alarm(deep ? 600 : 60);
        auto t0 = std::chrono::steady_clock::now();
        sweepRow(sweep, row, depth);
        if (times)
            fprintf(stderr, "%s %.3f\n", row.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        alarm(0);
        primStopProfileClock(0, nullptr);
        std::string problem = walkProblem(memStart, true);
        if (!problem.empty()) sweep.report(std::string("after ") + row.name + ": " + problem);
        collectGarbage(0);
        problem = walkProblem(memStart, true);
        if (!problem.empty())
            sweep.report(std::string("after the collection after ") + row.name + ": " + problem);
    }
}

}  // namespace
