// The media libraries (SDL, cairo, libjpeg, PortAudio, FreeType, fontconfig,
// ALSA) are opened on the first call of a media primitive rather than by the
// loader at start-up: together they pull in some seventy shared objects,
// which would make an empty program start several times slower. Their
// functions are reached through the record `lib`, whose pointers
// loadMediaLibraries fills from the opened libraries with dlsym. qo defines
// no function of a library's name, so the libraries' calls among themselves
// go to their own definitions.
#include "libraries.h"

#include <dlfcn.h>

#include "prims.h"

MediaLibraryFunctions lib = {};

namespace {

enum Library { SDL, Cairo, JPEG, PortAudio, FreeType, Fontconfig, ALSA, LibraryCount };

// The shared-object names, found by the build from the installed libraries.
const char *const libraryFiles[LibraryCount] = {QO_SONAME_SDL, QO_SONAME_CAIRO, QO_SONAME_JPEG,
                                                QO_SONAME_PORTAUDIO, QO_SONAME_FREETYPE, QO_SONAME_FONTCONFIG,
                                                QO_SONAME_ALSA};

// Stores the address of the function name of library i in *slot; false
// (with a line on standard error) when the library has no such function.
template <typename Function>
bool bind(void *const handles[], Library i, const char *name, Function *slot) {
    void *address = dlsym(handles[i], name);
    if (!address) {
        fprintf(stderr, "qo: %s has no function %s\n", libraryFiles[i], name);
        return false;
    }
    *slot = reinterpret_cast<Function>(address);
    return true;
}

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
    MediaLibraryFunctions bound = {};
    bool found = true
#define QO_LIBRARY_FUNCTION(library, name) &&bind(handles, library, #name, &bound.name)
#include "libraries.def"
#undef QO_LIBRARY_FUNCTION
        ;
    if (!found) {
        state = -1;
        return false;
    }
    lib = bound;
    state = 1;
    return true;
}

bool mediaLibrariesReady() {
    if (loadMediaLibraries()) return true;
    primFailed("Media libraries are not available");
    return false;
}
