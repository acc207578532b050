// The reader's node shapes and diagnostics. Each case parses a source text
// script by script and compares a compact print of the trees, and the
// diagnostics printed, with what is expected. The tree print:
//   [name args]   a Command          (name args)   a Reporter
//   {a; b}        a chain of Commands linked through nextBlock
//   'text'        a String           12, 0.5f, nil, true, false
// Scripts are separated by " | ".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "dict.h"
#include "loader.h"
#include "parser.h"

namespace {

// Declared ahead because printNode and printTree call each other: a node prints its arguments as
// trees, and a tree prints its nodes.
std::string printTree(Obj v);

// Prints one node without following Cmd_nextBlock, which is left to printTree. Arguments run from
// Cmd_firstArg to the last word, so a Command for 3 + 4 gives `[+ 3 4]` and one without arguments
// gives `[foo]`.
std::string printNode(Obj node) {
    bool reporter = objClass(node) == ReporterClass;
    std::string s = reporter ? "(" : "[";
    s += reinterpret_cast<const char *>(objBytes(FIELD(node, Cmd_primName)));
    for (int i = Cmd_firstArg; i <= objWords(node); i++) s += " " + printTree(FIELD(node, i));
    return s + (reporter ? ")" : "]");
}

// nil, the booleans and integers are settled first, so the switch on the class handles only what
// remains. A Command is taken as the head of a chain, which puts braces around even a single one:
// `{[foo]}`.
std::string printTree(Obj v) {
    if (v == nilObj) return "nil";
    if (v == trueObj) return "true";
    if (v == falseObj) return "false";
    if (isInt(v)) return std::to_string(obj2intRaw(v));
    char buf[64];
    switch (objClass(v)) {
    // %g drops trailing zeros, and the added f keeps a whole float apart from an integer: 1000.0
    // prints as 1000f and 0.5 as 0.5f.
    case FloatClass: snprintf(buf, sizeof buf, "%gf", evalFloat(v)); return buf;
    case StringClass: return "'" + std::string(reinterpret_cast<const char *>(objBytes(v))) + "'";
    case ReporterClass: return printNode(v);
    case CommandClass: {
        std::string s = "{";
        for (Obj c = v; c != nilObj; c = FIELD(c, Cmd_nextBlock)) {
            if (c != v) s += "; ";
            s += printNode(c);
        }
        return s + "}";
    }
    // An unexpected class prints its number, so a wrong tree shows up as a readable mismatch.
    default: snprintf(buf, sizeof buf, "<class %d>", objClass(v)); return buf;
    }
}

// lastOk holds the parser's ok flag after the last script. It tells a voided script from one that
// is the literal nil, since both print as nil in trees.
struct Parsed {
    std::string trees, output;
    int lastOk;
};

// Every script of the text, as parse_nextScript hands them out.
Parsed parseAll(const std::string &text, int fromPrompt = 0) {
    // The parser is given a pointer and a length, and text outlives the loop that reads from it.
    Parser p;
    parse_setSourceString(&p, "t", text.data(), static_cast<int>(text.size()));
    Parsed result;
    // Flushing before the capture keeps text still waiting in the stdout buffer out of the result;
    // the flush after the loop brings the last diagnostics into it.
    fflush(stdout);
    testing::internal::CaptureStdout();
    bool first = true;
    // parse_firstChar skips blanks and comments and answers -1 at the end, so trailing space or a
    // final comment does not produce an extra nil script.
    while (parse_firstChar(&p) >= 0) {
        Obj script = parse_nextScript(&p, fromPrompt);
        if (!first) result.trees += " | ";
        result.trees += printTree(script);
        first = false;
    }
    fflush(stdout);
    result.output = testing::internal::GetCapturedStdout();
    result.lastOk = p.ok;
    return result;
}

// output is compared in full, so a row with an empty string also demands that nothing is printed.
// The t in the expected lines is the source name that parseAll passes.
struct Case {
    const char *source, *trees, *output;
};

// Infix needs exactly three items: `a + b + c` has five, so a becomes the operation and the
// operators become string arguments. Lone values inside a chain are dropped, as in `foo; 3; bar`,
// but a lone value that is a whole script is kept. Integers span -1073741824 to 1073741823, that
// is -2^30 to 2^30 - 1; one step beyond either end prints a diagnostic and leaves nil in the
// argument's place. An `else` must stand on the same line as the closing brace of its `if`.
const Case cases[] = {
    // assignment and variable reads
    {"x = 3", "{[= 'x' 3]}", ""},
    {"x = y", "{[= 'x' (v 'y')]}", ""},
    {"x += 1\nlocal y 3\nfor i 10 { log i }",
     "{[+= 'x' 1]} | {[local 'y' 3]} | {[for 'i' 10 {[log (v 'i')]}]}", ""},
    {"help foo\nclassComment Foo 'c'", "{[help 'foo']} | {[classComment 'Foo' 'c']}", ""},
    {"to double n { return (n * 2) }", "{[to 'double' 'n' {[return (* (v 'n') 2)]}]}", ""},
    {"method area Rect { return (w * h) }\ndefineClass Rect w h",
     "{[method 'area' 'Rect' {[return (* (v 'w') (v 'h'))]}]} | {[defineClass 'Rect' 'w' 'h']}",
     ""},
    {"function a b { }\nfunction a b", "{[function 'a' 'b' nil]} | {[function 'a' (v 'b')]}", ""},
    // infix form
    {"3 + 4", "{[+ 3 4]}", ""},
    {"(3 + 4)", "{[+ 3 4]}", ""},
    {"foo (3 + 4)", "{[foo (+ 3 4)]}", ""},
    {"call + 3\ncallWith + 3\n'call' + 3", "{[call '+' 3]} | {[callWith '+' 3]} | {[+ 'call' 3]}",
     ""},
    {"a === b\nx >>> 2\nx ! 2", "{[=== (v 'a') (v 'b')]} | {[>>> (v 'x') 2]} | {[x (v '!') 2]}", ""},
    {"a + b + c", "{[a '+' (v 'b') '+' (v 'c')]}", ""},
    {"foo + 3 4", "{[foo '+' 3 4]}", ""},
    // operation names
    {"'foo' 1 2", "{[foo 1 2]}", ""},
    {"3 foo", "nil", "t:1 Operator must be a string; missing parentheses around a subexpression?\n"},
    {"(1) 2", "nil", "t:1 Operator must be a string; missing parentheses around a subexpression?\n"},
    {"x\n(x)\nfoo (x)", "{[x]} | {[x]} | {[foo (x)]}", ""},
    // lone values and quoted strings
    {"'hello'\n42\ntrue\nnil", "'hello' | 42 | true | nil", ""},
    {"log 'it''s' ''", "{[log 'it's' '']}", ""},
    {"log ('abc') (('d'))", "{[log 'abc' 'd']}", ""},
    {"log 'abc", "nil", "t:1 Missing closing string quote?\n"},
    {"log 'a\nb\nc", "nil", "t:3 Missing closing string quote?\n"},
    // if and else
    {"if a { b } else { c }", "{[if (v 'a') {[b]} true {[c]}]}", ""},
    {"if a { b }\nelse { c }", "{[if (v 'a') {[b]}]} | nil",
     "t:2 Operator must be a string; missing parentheses around a subexpression?\n"},
    // numbers and words
    {"log -5 - 5 -x .5 -.5", "{[log -5 '-' 5 (v '-x') 0.5f (v '-.5')]}", ""},
    {"log 1073741823 -1073741824 1073741824 -1073741825 99999999999999999999", "{[log 1073741823 -1073741824 nil nil nil]}",
     "t:1 Integer out of range\nt:1 Integer out of range\nt:1 Integer out of range\n"},
    {"log 1-2 1.5.2 2e 1e3 2E-1 0x10 3abc", "{[log 1 1.5f 2f 1000f 0.2f 0 (v 'x10') 3 (v 'abc')]}", ""},
    {"log a\fb\x01" "c", "{[log (v 'a') (v 'b') (v 'c')]}", ""},
    {"log a(b c{d e'f", "{[log (v 'a(b') (v 'c{d') (v 'e'f')]}", ""},
    {"log a//b x-1 3//b", "{[log (v 'a//b') (v 'x-1') 3]}", ""},
    {"log \xC3\xA9t\xC3\xA9", "{[log (v '\xC3\xA9t\xC3\xA9')]}", ""},
    // statements, semicolons and lists
    {";\nfoo", "nil | {[foo]}", "t:1 Empty command or reporter\n"},
    {"3; foo", "3 | {[foo]}", ""},
    {"foo; 3; bar", "{[foo]; [bar]}", ""},
    {"foo;\n\n  bar\nbaz", "{[foo]; [bar]} | {[baz]}", ""},
    {"{a 1; b 2}\n{\n a 1\n\n b 2\n}", "{[a 1]; [b 2]} | {[a 1]; [b 2]}", ""},
    {"{ a; 3; (b 1); 'x'; c }", "{[a]; [b 1]; [c]}", ""},
    {"{ a ;; b }", "{[a]; [b]}", "t:1 Empty command or reporter\n"},
    {"foo 1 // comment\nbar", "{[foo 1]} | {[bar]}", ""},
    {"{ a\n b } c", "{[a]; [b]} | {[c]}", ""},
    {"repeat 3 {\n  log 1\n}", "{[repeat 3 {[log 1]}]}", ""},
    // diagnostics
    {"foo ()", "{[foo nil]}", "t:1 Empty command or reporter\n"},
    {"()", "nil", "t:1 Empty command or reporter\n"},
    {"foo 1 ) bar", "{[foo 1]} | {[bar]}", "t:1 Unexpected ')' encountered\n"},
    {"}\nfoo", "nil | {[foo]}", "t:1 Unexpected '}' encountered\n"},
    {"foo; } bar", "{[foo]} | {[bar]}", "t:1 Unexpected '}' encountered\n"},
    {"foo (bar ; baz\nqux", "nil | {[qux]}", "t:1 Missing ')'\n"},
    {"{ foo (bar }\nbaz }\nqux", "nil | {[qux]}", "t:1 Missing ')'\n"},
    {"foo (1 +\n 2)\nbar", "{[foo (+ 1 2)]} | {[bar]}", ""},
};

TEST(Parser, TreesAndDiagnostics) {
    // All rows run even when one fails, and the source text is added to the message to identify
    // the row.
    for (const Case &c : cases) {
        Parsed r = parseAll(c.source);
        EXPECT_EQ(r.trees, c.trees) << "source: " << c.source;
        EXPECT_EQ(r.output, c.output) << "source: " << c.source;
    }
}

// The infix form applies to exactly the 20 operators; a near miss is a word.
TEST(Parser, InfixOperators) {
    const char *operators[] = {"=",  "+=", "+",  "-",   "*", "/", "%",  "<",  "<=", "==",
                               "!=", ">=", ">",  "===", "&", "|", "^",  "<<", ">>", ">>>"};
    for (const char *op : operators) {
        // The two assignments take their left word as a name, the others read it as a variable: `a
        // = 3` gives `{[= 'a' 3]}` and `a < 3` gives `{[< (v 'a') 3]}`.
        std::string expected = std::string("{[") + op + " " +
                               (strcmp(op, "=") == 0 || strcmp(op, "+=") == 0 ? "'a'" : "(v 'a')") +
                               " 3]}";
        EXPECT_EQ(parseAll(std::string("a ") + op + " 3").trees, expected) << op;
        // As a plain argument, an operator is a string and not a variable read.
        EXPECT_EQ(parseAll(std::string("log ") + op).trees, std::string("{[log '") + op + "']}") << op;
    }
    // With a near miss in the middle, a becomes the operation and the word a variable read: `a **
    // 3` gives `{[a (v '**') 3]}`.
    const char *words[] = {"!", "=>", "<>", "====", ">>>>", "+-", "**", "=<", "<<<", "!==", "&&"};
    for (const char *w : words)
        EXPECT_EQ(parseAll(std::string("a ") + w + " 3").trees, std::string("{[a (v '") + w + "') 3]}") << w;
}

// Inputs that end inside a group void the last script without a message.
TEST(Parser, VoidAtEndOfInput) {
    const char *sources[] = {"foo (1 2", "{ foo", "foo { bar\n baz", "log 'abc"};
    for (const char *s : sources) {
        // Passing 1 for fromPrompt is what silences the reader here: the table above has the same
        // `log 'abc` with 0, and there it prints the missing quote.
        Parsed r = parseAll(s, 1);
        EXPECT_EQ(r.trees, "nil") << s;
        EXPECT_EQ(r.output, "") << s;
        EXPECT_EQ(r.lastOk, 0) << s;
    }
    // The counterpart of the loop: a complete script leaves ok set, so the zeros above come from
    // the unfinished input.
    EXPECT_EQ(parseAll("foo 1").lastOk, 1);
}

// Parses only the first script of the text. The text and the parser are static, so they outlive
// the call, but the next call overwrites both. Trees from earlier calls are still compared
// afterwards, so they may not depend on the source buffer.
Obj firstScript(const std::string &text, const char *name = "t") {
    static std::string keep;
    keep = text;
    static Parser p;
    parse_setSourceString(&p, name, keep.data(), static_cast<int>(keep.size()));
    return parse_nextScript(&p, 0);
}

TEST(Parser, NodeFields) {
    Obj cmd = firstScript("\n\nfoo 'a' (bar\n x) {\n baz\n}");
    ASSERT_TRUE(hasClass(cmd, CommandClass));
    EXPECT_EQ(objWords(cmd), CmdFieldCount + 3);
    EXPECT_EQ(resolvedOpWord(cmd), 0u);
    EXPECT_EQ(FIELD(cmd, Cmd_lineno), int2obj(3));
    EXPECT_EQ(FIELD(cmd, Cmd_cache), nilObj);
    EXPECT_EQ(FIELD(cmd, Cmd_cachedClassID), nilObj);
    EXPECT_EQ(FIELD(cmd, Cmd_nextBlock), nilObj);
    Obj fileName = FIELD(cmd, Cmd_fileName);
    ASSERT_TRUE(isString(fileName));
    EXPECT_STREQ(obj2str(fileName), "t");
    Obj quoted = FIELD(cmd, Cmd_firstArg);
    ASSERT_TRUE(isString(quoted));
    // One letter and its terminating zero fit in a single word.
    EXPECT_EQ(objWords(quoted), 1);
    Obj reporter = FIELD(cmd, Cmd_firstArg + 1);
    ASSERT_TRUE(hasClass(reporter, ReporterClass));
    EXPECT_EQ(FIELD(reporter, Cmd_lineno), int2obj(3));
    // Compared by identity: the nodes of one script share one file name object.
    EXPECT_EQ(FIELD(reporter, Cmd_fileName), fileName);
    // A variable read takes the lineno of the node it is an argument of.
    Obj read = FIELD(reporter, Cmd_firstArg);
    ASSERT_TRUE(hasClass(read, ReporterClass));
    EXPECT_EQ(objWords(read), CmdFieldCount + 1);
    EXPECT_EQ(FIELD(read, Cmd_lineno), int2obj(3));
    Obj list = FIELD(cmd, Cmd_firstArg + 2);
    ASSERT_TRUE(hasClass(list, CommandClass));
    // A command inside braces carries its own line, not that of the command that holds the block.
    EXPECT_EQ(FIELD(list, Cmd_lineno), int2obj(5));
    EXPECT_EQ(resolvedOpWord(list), 0u);
    // The statement form of a parenthesised expression becomes a Command.
    Obj paren = firstScript("(3 + 4)");
    ASSERT_TRUE(hasClass(paren, CommandClass));
    EXPECT_TRUE(isPointerObj(paren));
    ASSERT_EQ(objWords(paren), CmdFieldCount + 2);
    EXPECT_STREQ(obj2str(FIELD(paren, Cmd_primName)), "+");
    EXPECT_EQ(FIELD(paren, Cmd_firstArg), int2obj(3));
    EXPECT_EQ(FIELD(paren, Cmd_firstArg + 1), int2obj(4));
}

TEST(Parser, LinesInStringsAndComments) {
    // CR LF and LF CR count one line; two LFs count two; a comment ends its line.
    Obj s = firstScript("log 'a\r\nb\n\rc\n\nd'\nfoo");
    Obj text = FIELD(s, Cmd_firstArg);
    // Line breaks stay in the string byte for byte, whatever they count as in line numbers: four
    // letters and six CR or LF bytes make 10.
    EXPECT_EQ(stringBytes(text), 10);
    EXPECT_EQ(memcmp(objBytes(text), "a\r\nb\n\rc\n\nd", 10), 0);
    Parser &p = *new Parser;
    std::string src = "log 'a\r\nb'\r\n// c\n\r\nfoo";
    parse_setSourceString(&p, "t", src.data(), static_cast<int>(src.size()));
    parse_nextScript(&p, 0);
    Obj foo = parse_nextScript(&p, 0);
    ASSERT_TRUE(hasClass(foo, CommandClass));
    EXPECT_EQ(FIELD(foo, Cmd_lineno), int2obj(5));
    delete &p;
}

TEST(Parser, Interning) {
    Obj a = firstScript("x = (x + xyz)");
    Obj b = firstScript("foo x xyz");
    Obj x1 = FIELD(a, Cmd_firstArg);
    // The path goes to the second argument of `=`, which is the `+` reporter, then to its first
    // argument, the variable read, and from there to the name it reads.
    Obj x2 = FIELD(FIELD(FIELD(a, Cmd_firstArg + 1), Cmd_firstArg), Cmd_firstArg);
    Obj x3 = FIELD(FIELD(b, Cmd_firstArg), Cmd_firstArg);
    EXPECT_EQ(x1, x2);
    // The sharing reaches across separate parses, not just within one script.
    EXPECT_EQ(x1, x3);
    // Here the operation names of two different variable reads are compared, and they too are one
    // object.
    EXPECT_EQ(FIELD(FIELD(b, Cmd_firstArg), Cmd_primName), FIELD(FIELD(b, Cmd_firstArg + 1), Cmd_primName));
    // Quoted strings and words over 30 bytes are fresh objects.
    Obj q1 = FIELD(firstScript("log 'x'"), Cmd_firstArg);
    Obj q2 = FIELD(firstScript("log 'x'"), Cmd_firstArg);
    EXPECT_NE(q1, q2);
    // 30 bytes is the longest word that is shared, so the pair tests both sides of the limit.
    std::string word31(31, 'w'), word30(30, 'w');
    EXPECT_NE(FIELD(firstScript(word31), Cmd_primName), FIELD(firstScript(word31), Cmd_primName));
    EXPECT_EQ(FIELD(firstScript(word30), Cmd_primName), FIELD(firstScript(word30), Cmd_primName));
    // A long source name labels every node, with its own copy per script.
    std::string longName(40, 'n');
    // At 40 bytes the source name is past that limit, so two scripts get equal text in different
    // objects, while the name `short` below is one object for both.
    Obj n1 = FIELD(firstScript("foo", longName.c_str()), Cmd_fileName);
    Obj n2 = FIELD(firstScript("foo", longName.c_str()), Cmd_fileName);
    EXPECT_STREQ(obj2str(n1), longName.c_str());
    EXPECT_NE(n1, n2);
    EXPECT_EQ(FIELD(firstScript("foo", "short"), Cmd_fileName), FIELD(firstScript("bar", "short"), Cmd_fileName));
}

TEST(Parser, LongTokens) {
    // A word is cut at 1000 bytes and reading goes on right there, so 1001 letters become two
    // arguments of 1000 and 1 letters.
    std::string word(1001, 'a');
    Obj s = firstScript("log " + word);
    ASSERT_EQ(objWords(s), CmdFieldCount + 2);
    EXPECT_EQ(stringBytes(FIELD(FIELD(s, Cmd_firstArg), Cmd_firstArg)), 1000);
    EXPECT_STREQ(obj2str(FIELD(FIELD(s, Cmd_firstArg + 1), Cmd_firstArg)), "a");
    // The literal has 1002 bytes. The first 1000 are read as a float and the two fives left over
    // become the integer 55.
    std::string number = "1." + std::string(1000, '5');
    Obj n = firstScript("log " + number);
    ASSERT_EQ(objWords(n), CmdFieldCount + 2);
    EXPECT_TRUE(isFloat(FIELD(n, Cmd_firstArg)));
    EXPECT_EQ(FIELD(n, Cmd_firstArg + 1), int2obj(55));
    // Many items and a long literal grow their buffers without a bound.
    std::string many = "log";
    // The numbers run from 0 to 4999, so the last of the 5000 arguments, at index CmdFieldCount +
    // 5000, must be 4999.
    for (int i = 0; i < 5000; i++) many += " " + std::to_string(i);
    Obj m = firstScript(many);
    ASSERT_EQ(objWords(m), CmdFieldCount + 5000);
    EXPECT_EQ(FIELD(m, CmdFieldCount + 5000), int2obj(4999));
    std::string text(100000, 'q');
    Obj t = firstScript("log '" + text + "'");
    EXPECT_EQ(stringBytes(FIELD(t, Cmd_firstArg)), 100000);
}

// Nesting past the bound voids the script with one diagnostic and reading goes
// on after the group; nesting up to the bound reads normally.
TEST(Parser, DeepNesting) {
    // Exactly MaxParseDepth parentheses are still accepted, and redundant ones leave no nodes
    // behind: the argument is the plain 1.
    std::string ok = "log " + std::string(MaxParseDepth, '(') + "1" + std::string(MaxParseDepth, ')');
    Parsed r = parseAll(ok);
    EXPECT_EQ(r.trees, "{[log 1]}");
    EXPECT_EQ(r.output, "");

    int deep = 200000;
    // The closing parentheses inside the string and the comment must not count while the group is
    // skipped. If they did, the skip would end too early and foo would not be the next script.
    std::string parens = "log " + std::string(deep, '(') + "1 'a)' // )\n" + std::string(deep, ')') + "\nfoo";
    r = parseAll(parens);
    EXPECT_EQ(r.trees, "nil | {[foo]}");
    EXPECT_EQ(r.output, "t:1 Too many nested parentheses or braces\n");

    // Each level opens a block inside the `if` of the level above, with a command in front of it,
    // so the bound is also tested on chains in braces. The closing braces match the opened ones,
    // which lets `bar 1` be read as a script of its own.
    std::string braces = "if true ";
    for (int i = 0; i < deep; i++) braces += "{ x; if a ";
    braces += "{ y }";
    for (int i = 0; i < deep; i++) braces += " }";
    braces += "\nbar 1";
    r = parseAll(braces);
    EXPECT_EQ(r.trees, "nil | {[bar 1]}");
    EXPECT_EQ(r.output, "t:1 Too many nested parentheses or braces\n");

    // The group is never closed, so skipping it runs to the end of the input and the script is
    // void.
    r = parseAll("foo " + std::string(deep, '{'));
    EXPECT_EQ(r.trees, "nil");
    EXPECT_EQ(r.lastOk, 0);
}

TEST(Parser, FirstCharAndAtEnd) {
    Parser p;
    std::string src = "  // c\n\t x";
    parse_setSourceString(&p, "t", src.data(), static_cast<int>(src.size()));
    // parse_atEnd is 0 although only blanks and a comment come first; parse_firstChar then moves
    // past them to x and counts the line it crosses.
    EXPECT_EQ(parse_atEnd(&p), 0);
    EXPECT_EQ(parse_firstChar(&p), 'x');
    EXPECT_EQ(p.lineNumber, 2);
    std::string high = "\xE9";
    parse_setSourceString(&p, "t", high.data(), 1);
    // A byte above 127 must come back as a positive value, since a negative one could be taken for
    // the end mark -1.
    EXPECT_EQ(parse_firstChar(&p), 0xE9);
    // Length 6 cuts the source right after the c of the comment, before its line feed. The same
    // Parser is used again, so the line count of 2 below also shows that setting a source starts
    // the count afresh.
    parse_setSourceString(&p, "t", src.data(), 6);
    EXPECT_EQ(parse_firstChar(&p), -1);
    EXPECT_EQ(parse_atEnd(&p), 1);
    EXPECT_EQ(p.lineNumber, 2);  // a comment that runs to the end still counts its line
}

TEST(Parser, Prompt) {
    // A null tree stands for the answer promptIncomplete, which is a different object from the nil
    // that a faulty entry yields.
    struct {
        const char *entry, *tree, *output;
    } prompts[] = {
        {"   \t ", nullptr, ""},
        {"// only a comment", nullptr, ""},
        {"foo (1", nullptr, ""},
        {"log 'abc", nullptr, ""},
        {"if a {\n log 1", nullptr, ""},
        {"foo (1 ; 2)", nullptr, "<prompt>:1 Missing ')'\n"},
        {"foo 1\nbar 2", "{[foo 1]}", ""},
        {"\n\nfoo x", "{[foo (v 'x')]}", ""},
        {"42", "42", ""},
        {"3 foo", "nil", "<prompt>:1 Operator must be a string; missing parentheses around a subexpression?\n"},
    };
    // Of an entry with two scripts, such as `foo 1` and `bar 2` on separate lines, only the first
    // is answered. `foo (1 ; 2)` prints its diagnostic and still counts as incomplete, whereas `3
    // foo` prints one and answers nil.
    for (auto &c : prompts) {
        Parser p;
        std::string text = c.entry;
        fflush(stdout);
        testing::internal::CaptureStdout();
        Obj script = parse_scriptFromPrompt(&p, text.data(), static_cast<int>(text.size()));
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.tree) EXPECT_EQ(printTree(script), c.tree) << c.entry;
        else EXPECT_EQ(script, promptIncomplete) << c.entry;
        EXPECT_EQ(out, c.output) << c.entry;
    }
}

// Runs the file by its path with stdout captured, flushing on both sides so that buffered text
// lands neither too early nor too late.
std::string runFileOutput(const std::string &path) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    parse_runFile(path.c_str());
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Binary mode keeps the bytes and the size exactly as given, which the size limit cases depend on.
// The caller removes the file.
std::string writeTemp(const std::string &name, const std::string &content) {
    std::string path = testing::TempDir() + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
}

// Scripts that run nothing: the outcome shows only in the messages.
TEST(Parser, RunFileMessages) {
    EXPECT_EQ(runFileOutput("/nonexistent/x.qo"), "File not found: /nonexistent/x.qo\n");
    std::string empty = writeTemp("qo_empty.qo", "");
    EXPECT_EQ(runFileOutput(empty), "");
    // Lone values are read and run without printing anything, so the empty output also means that
    // no diagnostic was raised.
    std::string numbers = writeTemp("qo_numbers.qo", "1\n2.5\n'x'\n");
    EXPECT_EQ(runFileOutput(numbers), "");
    std::string open = writeTemp("qo_open.qo", "1\n{ 2\n");
    EXPECT_EQ(runFileOutput(open), "Premature end of file; missing '}'? " + open + "\n");
    std::string quote = writeTemp("qo_quote.qo", "1\n'abc\n");
    EXPECT_EQ(runFileOutput(quote), quote + ":3 Missing closing string quote?\nPremature end of file; missing '}'? " + quote + "\n");
    // 1000000 bytes is the largest size accepted; the next file is one byte longer and is refused
    // with its size in the message.
    std::string exact = writeTemp("qo_exact.qo", std::string(1000000, ' '));
    EXPECT_EQ(runFileOutput(exact), "");
    std::string big = writeTemp("qo_big.qo", std::string(1000001, ' '));
    EXPECT_EQ(runFileOutput(big), "File too large for buffer: " + big + " (1000001 bytes)\n");
    std::string dir = testing::TempDir();
    // A directory exists, so it must give the read error and not the message for a missing file.
    EXPECT_EQ(runFileOutput(dir), "File read error: " + dir + "\n");
    remove(empty.c_str());
    remove(numbers.c_str());
    remove(open.c_str());
    remove(quote.c_str());
    remove(exact.c_str());
    remove(big.c_str());
}

// A pipe has no size to seek to: it is read up to the limit.
TEST(Parser, RunFileFromPipe) {
    // In the first row the brace is in the last two bytes, so its message appears only if
    // everything before it was read too. The last two rows both report 1000001 bytes: reading
    // stops one byte past the limit, however much is still to come.
    struct {
        size_t bytes;
        const char *tail, *expected;
    } pipes[] = {
        {200000, "{\n", "Premature end of file; missing '}'? %s\n"},
        {1000001, "", "File too large for buffer: %s (1000001 bytes)\n"},
        {5000000, "", "File too large for buffer: %s (1000001 bytes)\n"},
    };
    // Once the read end is closed, a write would otherwise end the whole process by signal.
    // Ignored, it makes write answer -1 and the loop in the writer breaks.
    signal(SIGPIPE, SIG_IGN);
    for (auto &c : pipes) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string content = std::string(c.bytes, '\n') + c.tail;
        // A pipe holds only a limited amount, so writing all of the content from this thread would
        // block with nobody reading. The lambda uses content and fds by reference, which is why it
        // must be joined before the iteration ends.
        std::thread writer([&] {
            size_t done = 0;
            while (done < content.size()) {
                // write may take only part of what is offered, so done moves on by the count it
                // answers.
                ssize_t n = write(fds[1], content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // Closing the write end is what gives the reader its end of file.
            close(fds[1]);
        });
        // This path lets parse_runFile, which takes only a name, open the pipe of this process.
        std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
        std::string out = runFileOutput(path);
        close(fds[0]);  // unblocks a writer that still has bytes left
        // Joining before the close above could hang: with 5000000 bytes the reader stops early and
        // the writer would wait for room in the pipe.
        writer.join();
        char expected[200];
        // The row's text serves as the format, with the path of this run filled in for its %s.
        snprintf(expected, sizeof expected, c.expected, path.c_str());
        EXPECT_EQ(out, expected) << c.bytes;
    }
}

}  // namespace
