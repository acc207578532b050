// Opening the media libraries on first use (see libraries.cpp).
#pragma once

// Opens the media libraries and binds every function of libraries.def, once;
// false (with a line on standard error) when a library or function is
// missing. Later calls answer the first call's outcome.
bool loadMediaLibraries();
// loadMediaLibraries, reporting the primitive failure "Media libraries are
// not available" when they are not.
bool mediaLibrariesReady();
