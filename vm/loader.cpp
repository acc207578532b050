// The loader: runs the scripts of a source file, a byte buffer, a String or
// the archive's library sources in order, each parsed only after the one
// before it has run, so that a script sees every function, class and
// variable that the earlier scripts defined. Source files are read whole into
// one process-wide buffer of 1,000,000 bytes; the read is a loop that stops
// one byte past the limit, so pipes and /dev/stdin work as well as regular
// files. A library source is copied out of the object memory before it runs,
// so a collection started by one of its scripts cannot move or reclaim the
// text the parser is reading.
#include "loader.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "archive.h"
#include "interp.h"

namespace {

constexpr int FileBufferSize = 1000000;
char fileBuffer[FileBufferSize];

}  // namespace

void parse_runScripts(Parser *parser, const char *name) {
    do {
        Obj script = parse_nextScript(parser, 0);
        if (hasClass(script, CommandClass) || hasClass(script, ReporterClass)) {
            currentModule = consoleModule;
            run(script);
        }
    } while (parser->pos < parser->end);
    if (!parser->ok) printf("Premature end of file; missing '}'? %s\n", name);
}

void parse_runFile(const char *path) {
    FILE *file = fopen(path, "rb");
    if (!file) {
        printf("File not found: %s\n", path);
        return;
    }
    // Read in a loop rather than trusting a size taken by seeking, which a
    // pipe cannot give; one byte beyond the buffer tells that there is more.
    size_t count = 0;
    bool readError = false;
    while (count < FileBufferSize) {
        size_t got = fread(fileBuffer + count, 1, FileBufferSize - count, file);
        if (got == 0) {
            readError = ferror(file) != 0;
            break;
        }
        count += got;
    }
    if (readError) {
        printf("File read error: %s\n", path);
        fclose(file);
        return;
    }
    if (count == FileBufferSize && fgetc(file) != EOF) {
        // A regular file's real size is known; of a stream only that it is larger.
        struct stat info;
        long size = FileBufferSize + 1;
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) size = static_cast<long>(info.st_size);
        printf("File too large for buffer: %s (%ld bytes)\n", path, size);
        fclose(file);
        return;
    }
    fclose(file);
    if (count == 0) return;
    Parser parser;
    parse_setSourceString(&parser, path, fileBuffer, static_cast<int>(count));
    parse_runScripts(&parser, path);
}

void parse_runScriptsInBuffer(const char *name, const char *bytes, int length) {
    if (length <= 0) return;
    Parser parser;
    parse_setSourceString(&parser, name, bytes, length);
    parse_runScripts(&parser, name);
}

// ---- The library ----

void loadQOFile(const char *name, Obj source) {
    if (!isString(source)) return;
    int length = stringBytes(source);
    std::vector<char> text(objBytes(source), objBytes(source) + length);
    Parser parser;
    parse_setSourceString(&parser, name, text.data(), length);
    parse_runScripts(&parser, name);
}

void importLibrary() {
    FILE *file = openAppFile();
    if (!file) return;
    int count = seekZipDirectory(file);
    char entryName[MaxEntryName + 1];
    for (int i = 0; i < count; i++) {
        int localOffset = readDirEntry(file, entryName);
        if (localOffset == -1 || strncmp(entryName, "lib/", 4) != 0) continue;
        long position = ftell(file);
        Obj source = extractFileData(entryFileOffset(localOffset), file, 0);
        loadQOFile(entryName, source);
        if (fseek(file, position, SEEK_SET) != 0) break;
    }
    if (dataStart >= 0) {
        Obj startup = extractEmbeddedFile(file, "startup.qo", 0);
        loadQOFile("startup.qo", startup);
    }
    fclose(file);
}
