// The media libraries (SDL, cairo, libjpeg, PortAudio, FreeType, fontconfig,
// ALSA) are opened on the first call of a media primitive rather than by the
// loader at start-up: together they pull in some seventy shared objects,
// which would make an empty program start several times slower. Each listed
// function (libraries.def) is defined here as a one-instruction jump through
// a pointer that loadMediaLibraries fills from the opened library, so the
// code that calls them is ordinary code against the libraries' own headers.
#include "libraries.h"

#include <dlfcn.h>

#include <cstdio>

#include "prims.h"

// One pointer and one jump per function (x86-64: the host of this VM).
#define QO_LIBRARY_FUNCTION(library, name)                                              \
    extern "C" {                                                                      \
    void *qoLibrarySlot_##name = nullptr;                                             \
    }                                                                                 \
    asm(".pushsection .text\n.globl " #name "\n.type " #name ", @function\n" #name     \
        ":\n\tjmp *qoLibrarySlot_" #name "(%rip)\n.size " #name ", . - " #name "\n.popsection\n");
#include "libraries.def"
#undef QO_LIBRARY_FUNCTION

namespace {

enum Library { SDL, Cairo, JPEG, PortAudio, FreeType, Fontconfig, ALSA, LibraryCount };

// The shared-object names, found by the build from the installed libraries.
const char *const libraryFiles[LibraryCount] = {QO_SONAME_SDL, QO_SONAME_CAIRO, QO_SONAME_JPEG,
                                                QO_SONAME_PORTAUDIO, QO_SONAME_FREETYPE, QO_SONAME_FONTCONFIG,
                                                QO_SONAME_ALSA};

struct LibraryFunction {
    Library library;
    const char *name;
    void **slot;
};

#define QO_LIBRARY_FUNCTION(library, name) {library, #name, &qoLibrarySlot_##name},
const LibraryFunction functions[] = {
#include "libraries.def"
};
#undef QO_LIBRARY_FUNCTION

int state = 0;  // 0 not tried, 1 loaded, -1 failed

}  // namespace

bool loadMediaLibraries() {
    if (state) return state > 0;
    void *handles[LibraryCount] = {};
    for (int i = 0; i < LibraryCount; i++) {
        handles[i] = dlopen(libraryFiles[i], RTLD_NOW | RTLD_GLOBAL);
        if (!handles[i]) {
            fprintf(stderr, "qo: cannot open %s: %s\n", libraryFiles[i], dlerror());
            state = -1;
            return false;
        }
    }
    for (const LibraryFunction &f : functions) {
        *f.slot = dlsym(handles[f.library], f.name);
        if (!*f.slot) {
            fprintf(stderr, "qo: %s has no function %s\n", libraryFiles[f.library], f.name);
            state = -1;
            return false;
        }
    }
    state = 1;
    return true;
}

bool mediaLibrariesReady() {
    if (loadMediaLibraries()) return true;
    primFailed("Media libraries are not available");
    return false;
}
