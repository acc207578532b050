// Start-up of the process: makes the object memory, initialises the VM in its
// fixed order (initQO), takes the command line in order (batch files, the
// embedded library, the switch to the console), makes the session module,
// runs the library's `startup` function when there is one, and offers the
// interactive console, a read-evaluate-print loop over standard input and
// output. While the command line is processed the VM is in library-reading
// mode, so the definitions it makes do not clear cached call sites.
#include "startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "classes.h"
#include "dict.h"
#include "gc.h"
#include "interp.h"
#include "loader.h"
#include "mediasets.h"
#include "methodcache.h"
#include "modules.h"
#include "parser.h"
#include "prims.h"

void initQO() {
    gettimeofday(&startTime, nullptr);
    srand(static_cast<unsigned>(startTime.tv_usec));
    vmRoots = newObj(ArrayClass, VMRootsSize, nilObj);
    emptyArray = newObj(ArrayClass, 0, nilObj);  // newArray(0) answers emptyArray itself
    sharedStrings = newDict(10000);
    initVMClasses();
    eventKeys = newArray(0);
    initPrimitiveTable();
    addMediaPrimitiveSets();
    loadPrimitivePlugins();
    initPrimitiveDictionary();
    methodCacheClear();
    installInterruptHandler();
}

static void printUsage() {
    printf("QO is a general purpose blocks language for casual programmers\n");
    printf("  qo\t\t\tRun interactively (without libraries)\n");
    printf("  qo file1 file2 ...\tRuns the given QO files in batch mode\n");
    printf("  qo lib/*.qo -\t\tRun interactively, after loading libraries\n");
    printf("A hyphen (-) enters interactive mode.\n");
    printf("Arguments after a hyphen (-) or double hyphen (--) are not run as QO files\n");
    printf("  but can be processed by QO code using the commandLine primitive.\n");
}

// Takes the arguments in order; answers true when "-" selected the console.
static bool processArguments(int argc, char **argv) {
    if (argc < 2) {
        importLibrary();
        return false;
    }
    if (strcmp(argv[1], "-help") == 0 || strcmp(argv[1], "-h") == 0) {
        printUsage();
        exit(0);
    }
    if (strcmp(argv[1], "--") == 0) return false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "-") == 0) return true;
        if (strcmp(arg, "-e") == 0) {
            importLibrary();
        } else {
            parse_runFile(arg);
        }
        if (i + 1 >= argc || strcmp(argv[i + 1], "--") == 0) break;
    }
    return false;
}

static bool isFunctionNamed(Obj f, const char *name) {
    return isFunctionObj(f) && textIs(FIELD(f, Func_functionName), name);
}

// Runs the top-level function `startup` when the loaded code defines one.
static void runStartupFunction() {
    Obj functions = FIELD(topLevelModule, Module_functions);
    if (!isArray(functions)) return;
    int count = objWords(functions);
    for (int i = 1; i <= count; i++) {
        if (isFunctionNamed(FIELD(functions, i), "startup")) {
            static const char text[] = "startup";
            Parser parser;
            Obj script = parse_scriptFromPrompt(&parser, text, 7);
            if (script != promptIncomplete) run(script);
            return;
        }
    }
}

// ---- The console ----

constexpr int EntrySize = 10000;  // at most 9,999 bytes of one entry
constexpr int LineSize = 500;     // a line is read in pieces of at most 499 bytes

[[noreturn]] static void endConsole() {
    printf("Goodbye!\n");
    fflush(stdout);
    exit(0);
}

// Reads the next piece of a line into line: bytes up to and including a LF,
// at most LineSize - 1 of them, NUL-terminated. Answers the number of bytes
// read, which counts every byte (a NUL byte inside the line included), or -1
// at the end of input or on a read error. A read interrupted by a signal is
// repeated.
static int readPieceOrEnd(char *line) {
    int n = 0;
    while (n < LineSize - 1) {
        int c = getc(stdin);
        if (c == EOF) {
            if (ferror(stdin) && errno == EINTR) {
                clearerr(stdin);
                continue;
            }
            if (n == 0 || ferror(stdin)) return -1;
            break;
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = 0;
    return n;
}

// As readPieceOrEnd, but the end of input or a read error ends the console.
static int readPiece(char *line) {
    int n = readPieceOrEnd(line);
    if (n < 0) endConsole();
    return n;
}

static void printPromptHead() {
    if (consoleModule == sessionModule) {
        printf("qo");
        return;
    }
    Obj name = isModuleObj(consoleModule) ? FIELD(consoleModule, Module_moduleName) : nilObj;
    if (isString(name) && objBytes(name)[0]) {
        printf("%s", obj2str(name));
    } else {
        printf("unnamed module");
    }
}

static bool isCommandNamed(Obj script, const char *name) {
    return hasClass(script, CommandClass) && objWords(script) >= Cmd_firstArg &&
           textIs(FIELD(script, Cmd_primName), name);
}

static void evaluateEntry(Obj script) {
    if (!hasClass(script, CommandClass) && !hasClass(script, ReporterClass)) {
        printlnObj(script);
        return;
    }
    // Only the console declares the targets of assignments and loops, so that
    // a later read of the variable finds it.
    if (isCommandNamed(script, "=") || isCommandNamed(script, "+=") || isCommandNamed(script, "for")) {
        Obj name = FIELD(script, Cmd_firstArg);
        if (isString(name)) addModuleVariable(consoleModule, name, nilObj);
    }
    if (hasClass(script, CommandClass) && FIELD(script, Cmd_nextBlock) == nilObj) {
        header0(script) = (header0(script) & ~ClassIndexMask) | ReporterClass;
    }
    currentModule = consoleModule;
    Obj result = run(script);
    if (succeeded()) printlnObj(result);
}

// One console entry: reads lines until the entry parses as a whole script.
// Answers nil with *abandoned set when the entry was dropped.
static Obj readEntry(char *entry, bool *abandoned) {
    static char line[LineSize];
    int length = 0;
    int emptyLines = 0;
    entry[0] = 0;
    *abandoned = false;
    Parser parser;
    Obj script = parse_scriptFromPrompt(&parser, entry, 0);
    while (script == promptIncomplete) {
        printf("> ");
        fflush(stdout);
        // Gather one whole line (or the rest of the input) before parsing, so
        // that a long line is never parsed cut in the middle.
        bool full = false;
        int pieceLength = 0;
        for (;;) {
            int n = readPiece(line);
            pieceLength = n;
            if (length + n > EntrySize - 1) {
                full = true;
                n = EntrySize - 1 - length;
            }
            memcpy(entry + length, line, n);
            length += n;
            entry[length] = 0;
            if (full) break;
            if (length > 0 && entry[length - 1] == '\n') break;
            if (feof(stdin)) break;
        }
        if (full) {
            // Drop the rest of the line that overflowed, then the entry.
            while (!memchr(line, '\n', pieceLength) && !feof(stdin)) {
                pieceLength = readPieceOrEnd(line);
                if (pieceLength < 0) break;
            }
            printf("Input too long (at most %d bytes); entry dropped.\n", EntrySize - 1);
            *abandoned = true;
            return nilObj;
        }
        if (length >= 2 && entry[length - 1] == '\n' && entry[length - 2] == '\n') {
            if (emptyLines >= 2) {
                printf("Abandoning multiline input.\n");
                *abandoned = true;
                return nilObj;
            }
            emptyLines++;
        } else {
            emptyLines = 0;
        }
        script = parse_scriptFromPrompt(&parser, entry, length);
    }
    return script;
}

[[noreturn]] static void runConsole() {
    static char entry[EntrySize];
    printf("Welcome to QO!\n");
    for (;;) {
        printPromptHead();
        bool abandoned;
        Obj script = readEntry(entry, &abandoned);
        if (!abandoned) evaluateEntry(script);
    }
}

// ---- The process ----

int qoMain(int argc, char **argv) {
    memInit(500);
    initQO();
    readingLibrary = 1;
    recordCommandLine(argc, argv);
    bool console = processArguments(argc, argv);
    readingLibrary = 0;
    debugeeTask = nilObj;  // not a root of the collector
    collectGarbage(0);
    if (sessionModule == topLevelModule) {
        Obj session = newModule("SessionModule");
        sessionModule = session;
        consoleModule = session;
        currentModule = session;
    }
    runStartupFunction();
    if (!console) return 0;
    runConsole();
}
