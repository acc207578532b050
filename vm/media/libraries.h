// The functions of the media libraries, bound when they are first needed
// (see libraries.cpp). The media code calls them through `lib`, a record
// with one pointer per function of libraries.def, each of the type the
// library's header declares: `lib.SDL_CreateWindow(...)`.
#pragma once

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <jpeglib.h>
#include <portaudio.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

struct MediaLibraryFunctions {
#define QO_LIBRARY_FUNCTION(library, name) decltype(&::name) name;
#include "libraries.def"
#undef QO_LIBRARY_FUNCTION
};

// Every pointer is null until loadMediaLibraries succeeds.
extern MediaLibraryFunctions lib;

// Opens the media libraries and binds every function of libraries.def, once;
// false (with a line on standard error) when a library or function is
// missing. Later calls answer the first call's outcome.
bool loadMediaLibraries();
// loadMediaLibraries, reporting the primitive failure "Media libraries are
// not available" when they are not.
bool mediaLibrariesReady();
