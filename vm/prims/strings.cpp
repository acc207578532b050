// String primitives and the UTF-8 letter scanner.
//
// Scripts index strings by letters: a letter is one code point followed by
// every combining character (U+0300..036F, U+1DC0..1DFF, U+20D0..20FF,
// U+FE20..FE2F) that comes right after it. utf8_next decodes one code point,
// reading every malformed sequence as U+FFFD, and never passes the NUL that
// ends a String's text, because NUL is never a continuation byte; utf8_skip
// passes one letter. Every primitive reads a String up to its first NUL and
// answers new Strings, never shared with its argument. lines, words and
// letters scan twice, counting and then copying, so their result Array is
// made once at its exact size after canAllocate agreed to the whole result.
// parse turns source text into code trees with a parser record of its own.
#include "../parser.h"
#include "prims.h"

static const int ReplacementChar = 0xFFFD;

static inline bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

static inline bool isCombining(int c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

// No overlong forms or surrogates are refused here: C0 80 decodes to 0, which
// every caller takes as the end of the text.
int utf8_next(const char *text, int *pos) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text) + *pos;
    int b = s[0];
    if (b == 0) return 0;
    if (b < 0x80) {
        *pos += 1;
        return b;
    }
    if (b < 0xC0 || b >= 0xF8) {
        *pos += 1;
        return ReplacementChar;
    }
    if (b < 0xE0) {
        if (!isContinuation(s[1])) {
            *pos += 1;
            return ReplacementChar;
        }
        *pos += 2;
        return ((b & 0x1F) << 6) | (s[1] & 0x3F);
    }
    if (b < 0xF0) {
        for (int i = 1; i < 3; i++) {
            if (!isContinuation(s[i])) {
                *pos += i;
                return ReplacementChar;
            }
        }
        *pos += 3;
        return ((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    }
    for (int i = 1; i < 4; i++) {
        if (!isContinuation(s[i])) {
            *pos += i;
            return ReplacementChar;
        }
    }
    *pos += 4;
    int c = ((b & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return c > 0x10FFFF ? ReplacementChar : c;
}

int utf8_skip(const char *text, int *pos) {
    int p = *pos;
    int c = static_cast<uint8_t>(text[p]);
    if (c < 0x80) {
        if (c == 0) return 0;
        p++;
    } else {
        c = utf8_next(text, &p);
        if (c == 0) return 0;  // an overlong zero ends the text where it stands
    }
    // Combining characters are all multi-byte, so an ASCII byte ends the letter.
    while (static_cast<uint8_t>(text[p]) >= 0x80) {
        int q = p;
        if (!isCombining(utf8_next(text, &q))) break;
        p = q;
    }
    *pos = p;
    return 1;
}

// An ASCII byte followed by another byte below 0x80 (the NUL included) is a
// whole letter, so ASCII text is counted without decoding.
int countLetters(const char *text) {
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    int count = 0, i = 0;
    while (s[i]) {
        if (s[i] < 0x80 && s[i + 1] < 0x80) {
            count++;
            i++;
        } else {
            if (!utf8_skip(text, &i)) break;
            count++;
        }
    }
    return count;
}

// ---- Helpers ----

static inline bool isText(Obj o) { return isString(o) && objWords(o) > 0; }

static Obj stringFromBytes(const char *bytes, int byteCount) {
    Obj result = allocateString(byteCount);
    memcpy(objBytes(result), bytes, static_cast<size_t>(byteCount));
    return result;
}

static Obj notStringFailure() { return primFailed("First argument must be a string"); }

// Room for a result Array of n new Strings cut from str: the pieces take at
// most the source's words plus five words each (header and terminator), and
// the Array itself its n fields and header.
static bool canAllocatePieces(Obj str, int n) {
    int64_t words = static_cast<int64_t>(objWords(str)) + 6 * static_cast<int64_t>(n) + HeaderWords;
    return words < 0x40000000 && canAllocate(static_cast<int>(words));
}

// ---- Primitives ----

Obj primSubstring(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj str = args[0];
    if (!isText(str)) return notStringFailure();
    int start = (nargs > 1 && isInt(args[1])) ? obj2intRaw(args[1]) : 1;
    if (start <= 0) start = 1;
    int end = (nargs > 2 && isInt(args[2])) ? obj2intRaw(args[2]) : MaxSmallInt;
    int byteCount = stringBytes(str);
    if (end > byteCount) end = byteCount;  // a letter has at least one byte
    if (start > end) return allocateString(0);
    const char *text = obj2str(str);
    int pos = 0;
    for (int i = 1; i < start; i++) {
        if (!utf8_skip(text, &pos)) return allocateString(0);
    }
    int first = pos;
    for (int n = end - start + 1; n > 0; n--) {
        if (!utf8_skip(text, &pos)) break;
    }
    return stringFromBytes(text + first, pos - first);
}

// The result is sized by the texts it joins (each up to its first NUL), summed
// in 64 bits and asked of canAllocate, so a huge join fails instead of
// overflowing the size or exhausting the heap.
Obj primJoinStringArray(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj array = args[0];
    if (!isArray(array)) return primFailed("joinStringArray expects an array of strings");
    int count = objWords(array);
    if (count == 0) return allocateString(0);
    const char *separator = "";
    if (nargs > 1 && args[1] != nilObj) {
        if (!isText(args[1])) return primFailed("Optional second arg must be a string or nil");
        separator = obj2str(args[1]);
    }
    int first = (nargs > 2 && isInt(args[2])) ? obj2intRaw(args[2]) : 1;
    int last = (nargs > 3 && isInt(args[3])) ? obj2intRaw(args[3]) : count;
    if (first < 1 || first > last || last > count) return primFailed("Bad start or stop index");
    size_t separatorBytes = strlen(separator);
    int64_t total = static_cast<int64_t>(separatorBytes) * (last - first);
    for (int i = first; i <= last; i++) {
        Obj s = FIELD(array, i);
        if (!isText(s)) return primFailed("joinStringArray expects an array of strings");
        total += static_cast<int64_t>(strlen(obj2str(s)));
    }
    if (total / 4 + 1 >= 0x40000000 || !canAllocate(static_cast<int>(total / 4 + 1))) {
        return outOfMemoryFailure();
    }
    Obj result = allocateString(static_cast<int>(total));
    char *dst = reinterpret_cast<char *>(objBytes(result));
    for (int i = first; i <= last; i++) {
        if (i > first) {
            memcpy(dst, separator, separatorBytes);
            dst += separatorBytes;
        }
        const char *s = obj2str(FIELD(array, i));
        size_t n = strlen(s);
        memcpy(dst, s, n);
        dst += n;
    }
    return result;
}

// CR LF, LF CR, a lone CR and a lone LF each end a line; the position past
// the separator at s[i], or i when there is none.
static inline int skipLineSeparator(const uint8_t *s, int i) {
    if (s[i] == '\r') return s[i + 1] == '\n' ? i + 2 : i + 1;
    if (s[i] == '\n') return s[i + 1] == '\r' ? i + 2 : i + 1;
    return i;
}

Obj primLines(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj str = args[0];
    if (!isText(str)) return notStringFailure();
    const uint8_t *s = objBytes(str);
    int lineCount = 1;
    for (int i = 0; s[i];) {
        int next = skipLineSeparator(s, i);
        if (next != i) lineCount++;
        i = next == i ? i + 1 : next;
    }
    if (!canAllocatePieces(str, lineCount)) return outOfMemoryFailure();
    Obj result = newArray(lineCount);
    int lineStart = 0, line = 1, i = 0;
    for (;;) {
        int next = s[i] ? skipLineSeparator(s, i) : i;
        if (s[i] == 0 || next != i) {
            FIELD(result, line++) = stringFromBytes(reinterpret_cast<const char *>(s) + lineStart, i - lineStart);
            if (s[i] == 0) break;
            i = lineStart = next;
        } else {
            i++;
        }
    }
    return result;
}

// A word is a maximal run of bytes above 0x20; bytes 0x80..0xFF belong to words.
Obj primWords(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj str = args[0];
    if (!isText(str)) return notStringFailure();
    const uint8_t *s = objBytes(str);
    int wordCount = 0;
    for (int i = 0; s[i]; i++) {
        if (s[i] > ' ' && (i == 0 || s[i - 1] <= ' ')) wordCount++;
    }
    if (!canAllocatePieces(str, wordCount)) return outOfMemoryFailure();
    Obj result = newArray(wordCount);
    int w = 1, i = 0;
    while (s[i]) {
        while (s[i] && s[i] <= ' ') i++;
        if (!s[i]) break;
        int start = i;
        while (s[i] > ' ') i++;
        FIELD(result, w++) = stringFromBytes(reinterpret_cast<const char *>(s) + start, i - start);
    }
    return result;
}

Obj primLetters(int nargs, Obj args[]) {
    Obj str = nargs > 0 ? args[0] : nilObj;
    if (!isText(str)) return notStringFailure();
    const char *text = obj2str(str);
    int letterCount = countLetters(text);
    if (!canAllocatePieces(str, letterCount)) return outOfMemoryFailure();
    Obj result = newArray(letterCount);
    int pos = 0;
    for (int n = 1; n <= letterCount; n++) {
        int start = pos;
        utf8_skip(text, &pos);
        FIELD(result, n) = stringFromBytes(text + start, pos - start);
    }
    return result;
}

// The byte count is bounded by the interpreter's stack, so no canAllocate.
// A value that is not a small integer gives the low byte of its word read as
// one; a zero byte ends the text as far as every text operation goes.
Obj primString(int nargs, Obj args[]) {
    Obj result = allocateString(nargs);
    uint8_t *bytes = objBytes(result);
    for (int i = 0; i < nargs; i++) bytes[i] = static_cast<uint8_t>(obj2intRaw(args[i]) & 0xFF);
    if (isBadUTF8(reinterpret_cast<const char *>(bytes))) return primFailed("Invalid UTF8 string");
    return result;
}

// A one-line expression comes back as a Reporter so that its value can be
// taken: every script that is a single Command becomes a Reporter in place,
// unless the text starts with a brace, which asks for the scripts as read.
// Collection ends at the first script that reads as nil: the end of the text,
// a script the parser voided, or the word nil itself.
Obj primParse(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isText(args[0])) return notStringFailure();
    const char *text = obj2str(args[0]);
    Parser parser;
    parse_setSourceString(&parser, "<parse>", text, static_cast<int>(strlen(text)));
    bool keepCommands = parse_firstChar(&parser) == '{';
    Obj scripts = newArray(20);
    int count = 0;
    for (;;) {
        Obj script = parse_nextScript(&parser, 0);
        if (script == nilObj) break;
        if (!keepCommands && hasClass(script, CommandClass) && FIELD(script, Cmd_nextBlock) == nilObj) {
            header0(script) = (header0(script) & ~ClassIndexMask) | ReporterClass;
        }
        if (count == objWords(scripts)) scripts = copyObj(scripts, 2 * count, 1);
        FIELD(scripts, ++count) = script;
    }
    return copyObj(scripts, count, 1);
}
