// The primitive registry: the ordered list of primitive tables (sets), the
// primitive dictionary that maps each name to its opcode or function slot
// (primslots.h), the `help` listing, the
// list of primitive names, and the loading of further sets from plug-in
// libraries in "plugins/". Start-up registers the core set here, then the
// media sets and the plug-ins; the sets never change afterwards. Every walk
// over them is the one of nextRow, which stops at the first empty slot and
// never goes past the last of the 100 slots.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dict.h"
#include "prims.h"

PrimitiveSet primSets[MaxPrimitiveSets];
int primSetCount = 0;

// ---- Registration ----

void addPrimitiveSet(PrimitiveEntry *table, int count) {
    if (primSetCount >= MaxPrimitiveSets) {
        failure("Too many primitive sets");
        stop();
        return;
    }
    primSets[primSetCount].table = table;
    primSets[primSetCount].count = count;
    primSetCount++;
}

// The one walk over the registered sets: a position in it, and the step to
// the next row in registration order (null after the last). The walk ends at
// the first slot whose count is 0 or less.
struct RowCursor {
    int set = 0;
    int row = -1;
};
static PrimitiveEntry *nextRow(RowCursor *at) {
    while (at->set < MaxPrimitiveSets && primSets[at->set].count > 0) {
        if (++at->row < primSets[at->set].count) return &primSets[at->set].table[at->row];
        at->set++;
        at->row = -1;
    }
    return nullptr;
}

void initPrimitiveTable() {
    memset(primSets, 0, sizeof primSets);
    int count = 0;
    primSets[0].table = corePrimitives(&count);
    primSets[0].count = count;
    primSetCount = 1;
}

// A plug-in file is loaded only when nobody else can have put code into it:
// the file must belong to the user running qo or to root, and neither the
// file nor the "plugins/" folder may be writable by its group or by others
// (any member of a shared group could put code there). A process running
// with raised privileges (real and effective user differ) loads none, since
// "plugins/" lies in a working directory that the invoking user chooses.
// Files failing a check are passed over silently, like files that cannot be
// opened as libraries.
static bool trustedPath(const char *path, bool isDirectory) {
    struct stat info;
    // The folder may be a link to a folder; the file itself must not be a link.
    if ((isDirectory ? stat(path, &info) : lstat(path, &info)) != 0) return false;
    if (isDirectory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return false;
    return info.st_uid == getuid() || info.st_uid == 0;
}

void loadPrimitivePlugins() {
    if (getuid() != geteuid() || getgid() != getegid()) return;
    if (!trustedPath("plugins", true)) return;
    Obj names = directoryContents("plugins", 0);
    int count = objWords(names);
    for (int i = 1; i <= count; i++) {
        char path[1000];
        int n = snprintf(path, sizeof path, "plugins/%s", obj2str(FIELD(names, i)));
        if (n < 0 || n >= static_cast<int>(sizeof path)) continue;
        if (!trustedPath(path, false)) continue;
        void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library) continue;
        PrimListFunction listFunction = reinterpret_cast<PrimListFunction>(dlsym(library, "primList"));
        if (!listFunction) {
            printf("Plugin library %s does not export primList() function\n", path);
            continue;  // the library stays loaded, as every plug-in does
        }
        int rows = 0;
        PrimitiveEntry *table = listFunction(&rows);
        addPrimitiveSet(table, rows);
    }
}

// ---- The primitive dictionary ----

// The word that stands for a row's function in a call site's resolvedOp and in
// the dictionary: an opcode keeps its odd word; a function gets the even word
// 2 * slot of its entry in primFunctions (slot 0 is never used, so the word is
// never 0, which means "unresolved").
static Obj functionWord(PrimitiveFunction f) {
    if (isOpcodeEntry(f)) return static_cast<Obj>(reinterpret_cast<uintptr_t>(f));
    return primSlotWord(f);
}

static bool isCategoryRow(const PrimitiveEntry &row) { return strcmp(row.name, "-----") == 0; }

void initPrimitiveDictionary() {
    primitiveDictionary = newDict(500);
    RowCursor at;
    while (PrimitiveEntry *row = nextRow(&at)) {
        if (isCategoryRow(*row) || !row->function) continue;
        Obj word = functionWord(row->function);
        Obj ref = newExternalReference(word, nullptr);
        dictAtPut(primitiveDictionary, newString(row->name), ref);
    }
}

PrimitiveEntry *primLookup(const char *name) {
    RowCursor at;
    while (PrimitiveEntry *row = nextRow(&at)) {
        if (strcmp(row->name, name) == 0) return row;
    }
    return nullptr;
}

Obj primitiveNames() {
    constexpr int MaxNames = 2000;
    const char *names[MaxNames];
    int count = 0;
    RowCursor at;
    while (count < MaxNames) {
        PrimitiveEntry *row = nextRow(&at);
        if (!row) break;
        if (!isCategoryRow(*row)) names[count++] = row->name;
    }
    Obj result = newArray(count);
    for (int i = 0; i < count; i++) {
        Obj name = newString(names[i]);
        FIELD(result, i + 1) = name;
    }
    return result;
}

// ---- Directory listing ----

// The type the listing reports; where the file system reports none, the
// entry itself is asked (without following a link, so links stay out).
static unsigned char entryType(const char *path, const struct dirent *entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    char full[5000];
    int n = snprintf(full, sizeof full, "%s/%s", *path ? path : ".", entry->d_name);
    struct stat info;
    if (n < 0 || n >= static_cast<int>(sizeof full) || lstat(full, &info) != 0) return DT_UNKNOWN;
    if (S_ISREG(info.st_mode)) return DT_REG;
    if (S_ISDIR(info.st_mode)) return DT_DIR;
    return DT_UNKNOWN;
}

Obj directoryContents(const char *path, int wantDirectories) {
    DIR *dir = opendir(*path ? path : ".");
    if (!dir) return newArray(0);
    int capacity = 100;
    Obj names = newArray(capacity);
    int count = 0;
    unsigned char wantedType = wantDirectories ? DT_DIR : DT_REG;
    for (struct dirent *entry = readdir(dir); entry; entry = readdir(dir)) {
        if (entryType(path, entry) != wantedType) continue;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (count == capacity) {
            capacity *= 2;
            names = copyObj(names, capacity, 1);
        }
        Obj name = newString(entry->d_name);
        FIELD(names, ++count) = name;
    }
    closedir(dir);
    return copyObj(names, count, 1);
}

// ---- help ----

Obj primHelp(int nargs, Obj args[]) {
    if (nargs > 0 && isString(args[0])) {
        char reply[10001];
        PrimitiveEntry *row = primLookup(obj2str(args[0]));
        // A text that does not fit the buffer is cut at its end.
        if (row) {
            snprintf(reply, sizeof reply, "%s", row->help);
        } else {
            snprintf(reply, sizeof reply, "Unknown command: %s", obj2str(args[0]));
        }
        return newString(reply);
    }

    constexpr int MaxListing = 9999;
    static char listing[MaxListing + 1];
    int length = 0;
    listing[0] = 0;
    RowCursor at;
    while (PrimitiveEntry *row = nextRow(&at)) {
        char piece[200];
        int n;
        if (isCategoryRow(*row)) {
            n = snprintf(piece, sizeof piece, "\n-- %s --\n", row->help);
        } else if (row->help[0]) {
            n = snprintf(piece, sizeof piece, "   %s\n", row->name);
        } else {
            continue;
        }
        // A piece longer than its buffer is passed over rather than cut.
        if (n < 0 || n >= static_cast<int>(sizeof piece)) continue;
        if (length + n > MaxListing) continue;
        memcpy(listing + length, piece, n + 1);
        length += n;
    }
    return newString(listing);
}
