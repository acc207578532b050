// The file primitives: whole-file reading and writing, deleting, renaming,
// permission bits, directory listings and creation, absolute paths, the
// executable's own path and the archive it carries. Paths are a String's bytes
// passed to the system unchanged. Every stream or directory opened here is
// closed before the primitive answers. A file that cannot be opened for
// reading, a directory that cannot be listed and a missing archive entry are
// not failures: they answer nil or an empty Array, and library code tests for
// that. readFile takes its size from the open file and never reads more than
// the object it made holds; writeFile counts a failing flush or close as a
// failed write, so a full disk is never reported as success.
#include "prims.h"

#include "archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

static Obj notStringFailure() { return primFailed("First argument must be a string"); }

// The byte size of an open file, or -1 when it has none that can be had
// (a pipe, a terminal, a directory).
static long openFileSize(FILE *file) {
    struct stat info;
    if (fstat(fileno(file), &info) == 0) {
        if (S_ISREG(info.st_mode)) return static_cast<long>(info.st_size);
        if (S_ISDIR(info.st_mode)) return -1;
    }
    if (fseek(file, 0, SEEK_END) != 0) return -1;
    long size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) return -1;
    return size;
}

Obj primReadFile(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return notStringFailure();
    bool binary = nargs > 1 && args[1] == trueObj;
    FILE *file = fopen(obj2str(args[0]), "rb");
    if (!file) return nilObj;
    long size = openFileSize(file);
    if (size < 0) {
        fclose(file);
        return primFailed("File read error");
    }
    if (size > 0x7FFFFFF0L || !canAllocate(static_cast<int>(size / 4))) {
        fclose(file);
        return outOfMemoryFailure();
    }
    int n = static_cast<int>(size);
    Obj result = binary ? newBinaryData(n) : allocateString(n);
    if (result == nilObj) {
        fclose(file);
        return outOfMemoryFailure();
    }
    size_t got = n > 0 ? fread(objBytes(result), 1, static_cast<size_t>(n), file) : 0;
    fclose(file);
    if (got < static_cast<size_t>(n)) return primFailed("File read error");
    return result;
}

Obj primWriteFile(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0])) return notStringFailure();
    Obj data = args[1];
    int count;
    if (isString(data)) {
        count = stringBytes(data);
    } else if (isBinaryData(data)) {
        count = binaryDataBytes(data);
    } else {
        return primFailed("Can only write a String or BinaryData to a file");
    }
    const char *path = obj2str(args[0]);
    FILE *file = fopen(path, "wb");
    if (!file) {
        char message[1000];
        snprintf(message, sizeof message, "Could not open file for writing: %s", path);
        return primFailed(message);
    }
    size_t written = count > 0 ? fwrite(objBytes(data), 1, static_cast<size_t>(count), file) : 0;
    // The close flushes the stream's buffer: a failure there is a failed write too.
    int closed = fclose(file);
    if (written < static_cast<size_t>(count) || closed != 0) return primFailed("cannot write the file");
    return nilObj;
}

Obj primDeleteFile(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return notStringFailure();
    if (remove(obj2str(args[0])) != 0) return primFailed("Delete failed");
    return nilObj;
}

Obj primRenameFile(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0]) || !isString(args[1])) return primFailed("Both arguments must be strings");
    if (rename(obj2str(args[0]), obj2str(args[1])) != 0) return primFailed("Rename failed");
    return nilObj;
}

Obj primSetFileMode(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0])) return notStringFailure();
    if (!isInt(args[1])) return primFailed("Second argument (file mode) must be an integer");
    int ignored = chmod(obj2str(args[0]), static_cast<mode_t>(obj2intRaw(args[1])));
    (void)ignored;
    return nilObj;
}

static Obj listDirectory(int nargs, Obj args[], int wantDirectories) {
    if (nargs < 1) return directoryContents(".", wantDirectories);
    if (!isString(args[0])) return notStringFailure();
    return directoryContents(obj2str(args[0]), wantDirectories);
}

Obj primListFiles(int nargs, Obj args[]) { return listDirectory(nargs, args, 0); }
Obj primListDirectories(int nargs, Obj args[]) { return listDirectory(nargs, args, 1); }

Obj primMakeDirectory(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return notStringFailure();
    if (mkdir(obj2str(args[0]), 0755) != 0) return primFailed("Direction creation failed");
    return nilObj;
}

// A path that does not resolve answers the empty String.
Obj primAbsolutePath(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return notStringFailure();
    char resolved[5001];
    static_assert(sizeof resolved > PATH_MAX, "realpath writes up to PATH_MAX bytes");
    memset(resolved, 0, sizeof resolved);
    if (!realpath(obj2str(args[0]), resolved)) resolved[0] = 0;
    resolved[sizeof resolved - 1] = 0;
    return newString(resolved);
}

Obj primAppPath(int, Obj[]) { return appPath(); }

Obj primListEmbeddedFiles(int, Obj[]) {
    FILE *file = openAppFile();
    if (!file) return nilObj;
    Obj list = embeddedFileList(file);
    fclose(file);
    return list;
}

Obj primReadEmbeddedFile(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return notStringFailure();
    bool binary = nargs > 1 && args[1] == trueObj;
    FILE *file = openAppFile();
    if (!file) return nilObj;
    Obj result = extractEmbeddedFile(file, obj2str(args[0]), binary ? 1 : 0);
    fclose(file);
    return result;
}
