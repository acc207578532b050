// A fuzz of the reader: random byte strings, random soups of the language's
// tokens (brackets, quotes, operators, words, numbers, comments) and a few
// pathological texts go through every entry point of the parser (scripts of
// a source buffer, console entries, `parse`), and the token soups that parse
// are also run, each in a fresh Task under a tick limit so that no loop can
// hang the test. Nothing may crash or upset the sanitizers, every tree must
// be made of well-formed nodes, and the VM must go on. It runs in a child
// process, since the scripts it runs assign variables of the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "classes.h"
#include "gc.h"
#include "interp.h"
#include "isolated.h"
#include "testtask.h"
#include "parser.h"
#include "prims.h"

namespace {

uint32_t nextRandom(uint32_t &state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// What is wrong with a parse result, or "": a script is nil, or a tree of
// Commands and Reporters whose operation names are Strings and whose chains
// and arguments are values of the heap.
std::string treeProblem(Obj v, int depth) {
    if (depth > MaxParseDepth + 10) return "tree deeper than the nesting bound";
    if (!isObj(v)) return "";
    Obj *p = objPtr(v);
    if (p < memStart || p >= freeStart) return "a node outside the heap";
    int cls = objClass(v);
    if (cls != CommandClass && cls != ReporterClass) return "";
    if (objWords(v) < CmdFieldCount) return "a node with too few fields";
    if (!isString(FIELD(v, Cmd_primName))) return "a node without a name String";
    for (int i = Cmd_firstArg; i <= objWords(v); i++) {
        std::string problem = treeProblem(FIELD(v, i), depth + 1);
        if (!problem.empty()) return problem;
    }
    // The chain of commands is followed iteratively: it can be long.
    if (cls == CommandClass && depth == 0) {
        for (Obj next = FIELD(v, Cmd_nextBlock); next != nilObj; next = FIELD(next, Cmd_nextBlock)) {
            if (!hasClass(next, CommandClass) || objWords(next) < CmdFieldCount) return "a bad nextBlock";
            for (int i = Cmd_firstArg; i <= objWords(next); i++) {
                std::string problem = treeProblem(FIELD(next, i), depth + 1);
                if (!problem.empty()) return problem;
            }
        }
    } else if (cls == CommandClass) {
        Obj next = FIELD(v, Cmd_nextBlock);
        if (next != nilObj) return treeProblem(next, 0);
    }
    return "";
}

// Runs a script in a fresh Task that stops after a bounded number of loop
// ends.
void runLimited(Obj script) {
    Obj task = newTestTask();
    FIELD(task, Task_nextBlock) = script;
    FIELD(task, Task_tickLimit) = int2obj(500);
    currentModule = consoleModule;
    run(task);
    currentTask = nilObj;
    stopFlag = 0;
    errorFlag = 0;
}

// Words that would end the process, pause it, touch files, recurse without
// bound (a definition calling itself) or turn the tick limit off: a soup that
// holds one is parsed but not run.
bool safeToRun(const std::string &text) {
    static const char *const unsafe[] = {
        "exit", "sleep", "beep", "File", "Directory", "to", "method", "function", "call", "resume",
        "uninterruptedly", "replaceObjects", "ProfileClock", "setSessionModule", "setConsoleModule",
        "memDump", "help"};
    for (const char *word : unsafe)
        if (text.find(word) != std::string::npos) return false;
    return true;
}

struct Fuzz {
    int problems = 0;
    int scriptsRun = 0;

    // Each problem is a failure of the test; after 50 the rest are not shown.
    void note(const std::string &what, const std::string &text) {
        if (what.empty() || ++problems > 50) return;
        std::string shown;
        for (unsigned char c : text.substr(0, 120)) {
            char buf[8];
            if (c >= 32 && c < 127) shown += static_cast<char>(c);
            else snprintf(buf, sizeof buf, "\\x%02x", c), shown += buf;
        }
        ADD_FAILURE() << what << " for the text \"" << shown << "\"";
    }

    // Every entry point on one text; runs its scripts when asked.
    void feed(const std::string &text, bool runScripts) {
        // Nothing of one text outlives it: collect after every 4 MB, since
        // each definition walks the whole heap (to clear cached bindings).
        static Obj *collectedTo = nullptr;
        if (!collectedTo || freeStart - collectedTo > (1 << 20)) {
            collectGarbage(0);
            collectedTo = freeStart;
        }
        const char *bytes = text.data();
        int length = static_cast<int>(text.size());
        Parser parser;
        parse_setSourceString(&parser, "fuzz", bytes, length);
        for (int guard = 0; guard <= length + 1; guard++) {
            int before = parser.pos;
            Obj script = parse_nextScript(&parser, 0);
            note(treeProblem(script, 0), text);
            if (parser.pos < 0 || parser.pos > parser.end) {
                note("the parser left its text", text);
                break;
            }
            if (runScripts && (hasClass(script, CommandClass) || hasClass(script, ReporterClass)))
            {
                runLimited(script);
                scriptsRun++;
            }
            if (parser.pos >= parser.end) break;
            if (parser.pos == before && script == nilObj) {
                note("the parser made no progress", text);
                break;
            }
        }
        Parser prompt;
        Obj entry = parse_scriptFromPrompt(&prompt, bytes, length);
        if (entry != promptIncomplete) note(treeProblem(entry, 0), text);

        // `parse` reads its String up to the first NUL.
        Obj source = allocateString(length);
        memcpy(objBytes(source), bytes, static_cast<size_t>(length));
        stopFlag = 0;
        errorFlag = 0;
        Obj scripts = primParse(1, &source);
        stopFlag = 0;
        errorFlag = 0;
        if (!isArray(scripts)) note("parse answered no Array", text);
        else
            for (int i = 1; i <= objWords(scripts); i++) note(treeProblem(FIELD(scripts, i), 0), text);

        Parser number;
        parse_setSourceString(&number, "fuzz", bytes, length);
        Obj n = readNum(&number);
        if (isObj(n) && !isFloat(n)) note("readNum answered neither a number nor nil", text);
    }
};

std::string randomBytes(uint32_t &state) {
    int length = static_cast<int>(nextRandom(state) % 160);
    std::string s;
    for (int i = 0; i < length; i++) {
        uint32_t r = nextRandom(state);
        // Mostly printable, with the bytes the reader treats specially.
        static const char special[] = "(){}'\"\\/ \n\t;.-+eE0123456789abz#";
        s += r % 4 == 0 ? static_cast<char>(r >> 8) : special[(r >> 8) % (sizeof special - 1)];
    }
    return s;
}

// A random sequence of tokens; a balanced soup closes its brackets in order
// and leaves out lone quotes, so that most balanced soups parse.
std::string tokenSoup(uint32_t &state, bool balanced) {
    static const char *const tokens[] = {
        "(", ")", "{", "}", "(", ")", "{", "}", "'", "\"", "''", "'a b'", "'it''s'", "'\\n'", "+", "-", "*", "/",
        "%", "=", "==", "!=", "<", "<=", ">", "+=", "&", "|", "<<", "->", "//", "// note\n", "\n", ";", " ", " ",
        "  ", "\t", "x", "y", "n", "foo", "log", "if", "else", "repeat", "while", "for", "waitUntil", "animate",
        "return", "local", "my", "setMy", "this", "arg", "argCount", "count", "at", "atPut", "array", "newArray",
        "join", "v", "noop", "error", "halt", "gc", "new", "defineClass", "global", "setGlobal", "to", "method",
        "function", "call", "1", "0", "-1", "7", "-3", "0.5", "-2.5e-3", "1e5", "1e400", "99999999999",
        "1073741823", "-1073741824", "1.", ".5", "--", "-e", "3e", "true", "false", "nil", "#", "\\", "...", ",",
        "\xc3\xa9", "\xff", "\xcc\x81"};
    constexpr int tokenCount = sizeof tokens / sizeof tokens[0];
    int length = static_cast<int>(nextRandom(state) % 40);
    std::string s, open;
    for (int i = 0; i < length; i++) {
        const char *token = tokens[nextRandom(state) % tokenCount];
        if (balanced) {
            char c = token[0];
            if (c == '(' || c == '{') open += c;
            if (c == ')' || c == '}') {
                if (open.empty()) continue;
                token = open.back() == '(' ? ")" : "}";
                open.pop_back();
            }
            if ((c == '\'' && strlen(token) == 1) || c == '"') continue;
        }
        s += token;
        if (nextRandom(state) % 3) s += ' ';
    }
    while (!open.empty()) {
        s += open.back() == '(' ? ")" : "}";
        open.pop_back();
    }
    return s;
}

// A random well-formed program: definitions of functions and methods,
// assignments, logs, calls of primitives, of the defined functions (through
// `call` and `callWith` too) and the control structures, over expressions of
// literals, variables and operators, so that the interpreter gets real work.
// Function fK calls only the functions defined before it, so no program
// recurses without bound.
struct ProgramMaker {
    uint32_t &state;
    int callable = 0;  // f0 .. f(callable-1) may be called
    bool inMethod = false;

    uint32_t pick(uint32_t n) { return nextRandom(state) % n; }

    std::string function() { return "f" + std::to_string(pick(static_cast<uint32_t>(callable))); }

    std::string statements(int depth) {
        static const char *const loops[] = {"if", "repeat", "while", "for i", "waitUntil", "animate"};
        static const char *const prims[] = {
            "log", "noop", "atPut", "at", "count", "array", "newArray", "join", "substring", "byteAt",
            "toString", "hash", "halt", "error", "gc", "isNil", "not", "and", "or", "abs", "sqrt", "letters",
            "words", "clone", "getField", "setField", "classOf", "new", "string", "return", "local", "arg",
            "argCount", "lastReceiver", "resume", "callWith 'log'", "call '+'", "call nil", "callWith 3",
            "fillArray", "copyArray", "replaceArrayRange", "byteAtPut", "isClass", "global", "setGlobal",
            "shared", "setShared", "getPixelRGB", "intAt", "uint32AtPut", "float32At", "inflate", "crc",
            "atPut x", "setField x", "fillArray x", "callWith", "call", "uninterruptedly"};
        std::string s;
        int n = 1 + static_cast<int>(pick(4));
        for (int i = 0; i < n; i++) {
            uint32_t r = pick(8);
            if (r == 0) {
                s += std::string(pick(2) ? "x" : "y") + (pick(2) ? " = " : " += ") + expression(depth + 1);
            } else if (r == 1 && depth < 4) {
                s += std::string(loops[pick(6)]) + " " + expression(depth + 1) + " { " + statements(depth + 1) + " }";
                if (pick(4) == 0) s += " else { " + statements(depth + 1) + " }";
            } else if (r == 2 && callable > 0) {
                s += pick(3) == 0 ? "call '" + function() + "'" : function();
                int args = static_cast<int>(pick(4));
                for (int k = 0; k < args; k++) s += " " + expression(depth + 1);
            } else if (r == 3 && inMethod) {
                static const char *const own[] = {"setMy 'a' ", "increaseMy 'b' ", "log (my 'a') ", "log this "};
                s += std::string(own[pick(4)]) + expression(depth + 1);
            } else {
                s += prims[pick(sizeof prims / sizeof prims[0])];
                int args = static_cast<int>(pick(4));
                for (int k = 0; k < args; k++) s += " " + expression(depth + 1);
            }
            s += pick(2) ? "\n" : "; ";
        }
        return s;
    }

    std::string expression(int depth) {
        static const char *const atoms[] = {
            "0", "1", "-1", "7", "2.5", "-0.0", "1e300", "1073741823", "-1073741824", "'abc'", "''",
            "'\xc3\xa9\xcc\x81'", "true", "false", "nil", "x", "y", "i", "(array 1 'b' nil)", "(newArray 3)",
            "(newBinaryData 5)", "'Array'", "(new 'P' 1 2)", "(currentTask)", "(arg 1)", "(argCount)",
            "(lastReceiver)", "(function a { return a })", "(globalFuncs)", "(classOf 3)", "(newBinaryData 0)",
            "(at (parse 'log 1; log 2') 1)", "(at (parse '{ x = 3 }') 1)", "(parse '(3 + 4)')", "(classes)",
            "(thisModule)", "(new 'Task')", "(new 'Module')", "(new 'Function')", "(new 'Command')",
            "(newIndexable 'Array' 2)", "(newIndexable 'Reporter' 2)", "(toFloat 3)", "(sqrt -1)",
            "(1e300 * 1e300)", "(string 255 0 65)", "(array)", "(newArray 0)", "(1 << 29)", "(new 'P')",
            "(new 'Task' (newArray 10) 5 5 0 nil (at (parse '{ log 1 }') 1))",
            "(new 'Task' (newArray 10) 11 8 2 nil (at (parse '{ return 3 }') 1))",
            "(new 'Task' (array 1 2 3 4 5 6) 7 3 0 (at (parse '(3 + 4)') 1))"};
        static const char *const ops[] = {"+", "-", "*", "/", "%", "<", "<=", "==", "!=", "&", "|", "<<", ">>", "^"};
        if (depth > 5 || pick(3) != 0) return atoms[pick(sizeof atoms / sizeof atoms[0])];
        uint32_t r = pick(4);
        if (r == 0 && callable > 0) {
            std::string call = pick(4) == 0 ? "(callWith '" + function() + "' (array" : "(" + function();
            int args = static_cast<int>(pick(4));
            for (int k = 0; k < args; k++) call += " " + expression(depth + 1);
            return call + (call[1] == 'c' ? "))" : ")");
        }
        if (r < 3) return "(" + expression(depth + 1) + " " + ops[pick(14)] + " " + expression(depth + 1) + ")";
        return "(at " + expression(depth + 1) + " " + expression(depth + 1) + ")";
    }

    std::string program() {
        // Variables of the session are declared before use, most of the time.
        std::string s = pick(5) ? "setShared 'x' 0; setShared 'y' nil; setShared 'i' 1\n" : "";
        bool withClass = pick(2);
        if (withClass) s += "defineClass P a b\n";
        int functions = static_cast<int>(pick(4));
        for (int k = 0; k < functions; k++) {
            static const char *const params[] = {"", " p", " p q", " x"};
            inMethod = withClass && pick(3) == 0;
            std::string head = inMethod ? "method f" + std::to_string(k) + " P" : "to f" + std::to_string(k);
            s += head + params[pick(4)] + " { " + statements(2) + " return " + expression(3) + " }\n";
            inMethod = false;
            callable = k + 1;
        }
        return s + statements(0);
    }
};

std::vector<std::string> pathologicalTexts() {
    std::vector<std::string> texts = {
        "", " ", "\n", "'", "\"", "(", ")", "{", "}", "((", "))", "{{", "}}", "(}", "{)", "'unterminated",
        "log 'a", "log (1 + ", "x = {", "if true { log 1 } else", "//", "// comment without end",
        std::string("log 1\0log 2", 11), std::string(1, '\0'), "-", "--1", "1e", "1e+", "1e-", "-.", "-e5",
        "0000000000000000000000000000001", "99999999999999999999999999999999999", "1e99999", "-1e99999",
        "1.7976931348623157e308", "'\xff\xfe'", "log \xc3", "\\", "a\\b", "((((x))))", "{ { { } } }",
        "for i 3 { for i 3 { log i } }", "repeat 3 { x += 1 }", "while (x < 5) { x += 1 }",
        "if false { } true { } false", "local", "local x", "x =", "= 3", "+= 1", "my", "setMy", "(arg 0)",
        "(arg -1)", "return", "return 1 2 3", "log (count)", "(at)", "(v)", "(v 1 2)", "(=)", "(local)"};
    // Nesting around the reader's depth bound, and very long tokens.
    for (int n : {MaxParseDepth - 1, MaxParseDepth, MaxParseDepth + 1, 3 * MaxParseDepth}) {
        texts.push_back(std::string(n, '('));
        texts.push_back(std::string(n, '(') + "x" + std::string(n, ')'));
        texts.push_back(std::string(n, '{'));
        std::string nested;
        for (int i = 0; i < n; i++) nested += "if true {";
        texts.push_back(nested);
        texts.push_back(std::string(n, '-') + "1");
    }
    texts.push_back(std::string(5000, '9'));
    texts.push_back(std::string(5000, 'a'));
    texts.push_back("'" + std::string(5000, 'a'));
    texts.push_back("1." + std::string(5000, '5') + "e5");
    texts.push_back(std::string(5000, 'e'));
    texts.push_back(std::string(3000, '\''));
    std::string lines;
    for (int i = 0; i < 3000; i++) lines += "x\n";
    texts.push_back(lines);
    return texts;
}

}  // namespace

TEST(ParserFuzz, RandomTextsParseAndRunWithoutHarm) {
    runIsolated([]() {
        Fuzz fuzz;
        for (const std::string &text : pathologicalTexts()) fuzz.feed(text, false);
        // QO_FUZZ_SCALE=n makes n times as many texts, from another seed.
        const char *scaleText = getenv("QO_FUZZ_SCALE");
        int scale = scaleText && atoi(scaleText) > 0 ? atoi(scaleText) : 1;
        uint32_t state = 0x9E3779B9u + static_cast<uint32_t>(scale - 1);
        for (int i = 0; i < 6000 * scale; i++) fuzz.feed(randomBytes(state), false);
        int ran = 0;
        for (int i = 0; i < 6000 * scale; i++) {
            std::string soup = tokenSoup(state, i % 2 == 0);
            bool safe = safeToRun(soup);
            ran += safe;
            fuzz.feed(soup, safe);
        }
        for (int i = 0; i < 2000 * scale; i++) {
            std::string program = ProgramMaker{state}.program();
            // Now and then a program cut short, or with one byte changed.
            uint32_t r = nextRandom(state);
            if (r % 5 == 0) program.resize(nextRandom(state) % (program.size() + 1));
            else if (r % 5 == 1 && !program.empty()) program[nextRandom(state) % program.size()] = "(){}'"[r % 5];
            fuzz.feed(program, true);
        }
        EXPECT_GE(ran, 2000) << "too few token soups were run";
        EXPECT_GE(fuzz.scriptsRun, 6000) << "too few scripts were run";
        if (getenv("QO_FUZZ_STATS"))
            fprintf(stderr, "%d soups, %d scripts run, %ld heap words live\n", ran, fuzz.scriptsRun, static_cast<long>(freeStart - memStart));
        collectGarbage(0);
    });
}
