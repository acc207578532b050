// The media and device primitive sets: their entry points, the
// process-wide state that the graphics primitives share (the one window, its
// renderer and staging texture), and the readings that every graphics,
// vector-path, JPEG, text and pixel primitive makes of its arguments: the
// Bitmap, Texture, Color and Rectangle objects of the graphics library (read
// by field position), the current colour, the number, real, option and flag
// rules, the blend modes and the surfaces made over a bitmap's pixels.
#pragma once

#include <cstdint>

#include "libraries.h"
#include "prims.h"

// Empties the font cache of the text primitives (every entry unused,
// its font released) and leaves no current font.
void emptyFontCache();
// Whether the font cache holds a font for the (name, size) pair.
bool fontCacheHolds(const char *name, int size);

// ---- Graphics state (graphics.cpp), owned by the window primitives ----

extern bool graphicsInitialized;
extern SDL_Window *window;
extern SDL_Renderer *renderer;
extern SDL_Texture *tmpTexture;         // 4096 x 4096 ARGB8888 staging texture
extern bool flipWhenReadingTextures;    // render-target reads come bottom row first
extern int mouseScale;                  // pixels per logical window unit, 1 or 2
extern int windowWidth, windowHeight;   // the drawable size in pixels

// Starts the video subsystem once (at exit the window closes and SDL_Quit
// runs).
void initGraphics();
// Destroys the staging texture, the renderer (and with it every texture it
// made) and the window, each if it exists, and forgets all three (window.cpp).
void closeWindow();

// ---- The window under X11 (xwindow.cpp) ----

// Before SDL starts its video driver: puts qo's X error handler in place
// when the X library is already loaded (SDL's own handler then passes the
// errors on to it, and SDL puts it back when it quits).
void startWatchingWindowSystem();
// At exit, before SDL quits: after a window was destroyed by another client,
// the errors that quitting meets come of that loss and are dropped.
void quitWindowSystem();
// Watches a window just made for its destruction by another client, when
// SDL runs it on X11 (otherwise the window is not watched), and waits for
// the server's answers to the requests that made it. Errors that come
// before SDL_CreateWindow returns still go to Xlib's handler: dropping them
// leaves SDL waiting for an event of the dead window, which no handler ends.
void watchNewWindow(SDL_Window *w);
// Once its renderer is made: goes on watching the window, whose X window
// making the renderer may have replaced.
void watchRenderedWindow(SDL_Window *w);
// Whether the watched window was destroyed by another client.
bool windowDestroyedElsewhere();
// True once for a watched window destroyed by another client: the first
// call after the destruction is seen.
bool takeWindowDestroyedElsewhere();
// After SDL destroyed the window: waits for the server's answers to the
// requests about a watched one, then watches nothing.
void forgetWindowSystem();

// ---- Bitmaps (their shape, isShapedBitmap, is in prims.h) ----

enum TextureFields { Texture_width = 1, Texture_height, Texture_ref };

// A shaped bitmap whose width and height are not negative and whose
// pixelData holds exactly width x height words.
bool isValidBitmap(Obj bitmap);
// Width, height and pixel words of a shaped bitmap.
inline int bitmapWidth(Obj bitmap) { return obj2intRaw(FIELD(bitmap, Bitmap_width)); }
inline int bitmapHeight(Obj bitmap) { return obj2intRaw(FIELD(bitmap, Bitmap_height)); }
inline uint32_t *bitmapPixels(Obj bitmap) { return objBody(FIELD(bitmap, Bitmap_pixelData)); }
// A surface over a valid bitmap's pixels, used in place (ARGB masks, pitch
// 4 x width), or null when the library refuses it (or 4 x width is beyond
// an int); the caller frees it with SDL_FreeSurface before answering.
SDL_Surface *surfaceOnBitmap(Obj bitmap);

// ---- Textures ----

// The finalizer of texture references; it also tags them as textures.
void finalizeTexture(Obj ref);
// The texture reference (field 3) of a texture argument when it is an
// ExternalReference made by createTexture, else nil.
Obj textureRefOf(Obj texture);
// The live texture of a texture argument, or null (not a texture, or
// destroyed, or made by the renderer of a window since closed).
SDL_Texture *textureOf(Obj texture);
// The live texture of a texture reference's handle, or null (textures.cpp).
SDL_Texture *textureOfHandle(uintptr_t handle);
// Reverses the order of the rows of width x height pixel words in place.
void flipBitmapY(int width, int height, uint32_t *pixels);
// Copies the width x height pixel words of pixelData into the top-left
// corner of texture through the staging texture; answers nil.
Obj winUpdateTexture(Obj pixelData, SDL_Texture *texture, int width, int height);

// ---- Colours ----

// The current colour: rgb is 0x00RRGGBB, alpha 0..255 (255 at start).
extern uint32_t rgb;
extern int alpha;
// Whether c is a colour (an object with at least three fields); when it is,
// stores its red, green, blue and alpha (255 without a fourth field), each
// clamped to 0..255.
bool colorComponents(Obj c, int *r, int *g, int *b, int *a);
// Makes (rgb, alpha) the current colour, and the renderer's draw colour when
// the window's renderer exists.
void setCurrentColor(uint32_t newRGB, int newAlpha);
// When c is a colour, makes it the current colour and answers true; else
// leaves the current colour and answers false.
bool readColor(Obj c);

// ---- Rectangles ----

// A clip rectangle (an object with at least four fields: left, top, width,
// height; Integers, Floats rounded, anything else 0); false, *out untouched,
// when r is no rectangle. Never fails.
bool readRect(Obj r, SDL_Rect *out);

// ---- Argument rules ----

// A number rounded to the nearest integer, halves away from zero; values
// outside the 32-bit range give INT32_MIN.
int roundedInt(double d);
// Number rule: argument i (from 0) when it is present: an Integer itself, nil
// the default, a Float or LargeInteger rounded; anything else reports
// "Expected integer or float" and reads as 0. Absent: the default.
int intArg(int nargs, Obj args[], int i, int defaultValue);
// Real rule: an Integer, Float or LargeInteger as a double; anything else
// (nil included, and an absent argument) reports "Expected integer or float"
// and reads as 0.0.
double realArg(int nargs, Obj args[], int i);
// Option rule: an Integer itself; anything else (absent included) the
// default; never fails.
int optionArg(int nargs, Obj args[], int i, int defaultValue);
// Flag rule: exactly true.
inline bool flagArg(int nargs, Obj args[], int i) { return i < nargs && args[i] == trueObj; }

// The blend mode of the graphics library for a mode number (0 copy, 1 alpha
// blending, 2 additive, 4 modulate; other numbers passed on as they are).
inline SDL_BlendMode blendModeOf(int mode) { return static_cast<SDL_BlendMode>(mode); }
// fillRect's and drawBitmap's mode: clamped to 0..4.
inline SDL_BlendMode clampedBlendMode(int mode) { return blendModeOf(mode < 0 ? 0 : mode > 4 ? 4 : mode); }

// ---- Input events (events.cpp) ----

// The next queued input event as an event dictionary, or nil when none is
// pending; touch-finger and gesture events are consumed and skipped.
Obj getEvent();

// ---- Sockets ----

// The finalizer of socket handles; it also tags them as sockets. Shuts down
// and closes an open socket and marks its handle closed.
void finalizeSocket(Obj ref);

// ---- MIDI output (midi.cpp) ----

// The one message of a MIDI send: its time stamp (0: at once), its length
// (2 or 3) and its bytes.
struct MidiShortPacket {
    uint64_t timeStamp;
    int length;
    uint8_t data[3];
};
struct MidiPacketList {
    int packetCount;
    MidiShortPacket packet[1];
};
// Rewritten by each sendMIDI of two or more arguments.
extern MidiPacketList midiPacketList;

// ---- Entry points of the media tables ----

Obj primOpenWindow(int nargs, Obj args[]);
Obj primCloseWindow(int nargs, Obj args[]);
Obj primClearWindowBuffer(int nargs, Obj args[]);
Obj primShowTexture(int nargs, Obj args[]);
Obj primFlipWindowBuffer(int nargs, Obj args[]);
Obj primWindowSize(int nargs, Obj args[]);
Obj primSetFullScreen(int nargs, Obj args[]);
Obj primCreateTexture(int nargs, Obj args[]);
Obj primDestroyTexture(int nargs, Obj args[]);
Obj primReadTexture(int nargs, Obj args[]);
Obj primUpdateTexture(int nargs, Obj args[]);
Obj primFillRect(int nargs, Obj args[]);
Obj primDrawBitmap(int nargs, Obj args[]);
Obj primDrawLineOnBitmap(int nargs, Obj args[]);
Obj primUnmultiplyAlpha(int nargs, Obj args[]);
Obj primInterpolatedPixel(int nargs, Obj args[]);
Obj primBitmapsTouch(int nargs, Obj args[]);
Obj primNextEvent(int nargs, Obj args[]);
Obj primGetClipboard(int nargs, Obj args[]);
Obj primSetClipboard(int nargs, Obj args[]);
Obj primShowKeyboard(int nargs, Obj args[]);
Obj primCairoFill(int nargs, Obj args[]);
Obj primCairoStroke(int nargs, Obj args[]);
Obj primJPEGEncode(int nargs, Obj args[]);
Obj primJPEGDecode(int nargs, Obj args[]);
Obj primDrawString(int nargs, Obj args[]);
Obj primStringWidth(int nargs, Obj args[]);
Obj primFontNames(int nargs, Obj args[]);
Obj primSetFont(int nargs, Obj args[]);
Obj primFontAscent(int nargs, Obj args[]);
Obj primFontDescent(int nargs, Obj args[]);
Obj primOpenClientSocket(int nargs, Obj args[]);
Obj primOpenServerSocket(int nargs, Obj args[]);
Obj primAcceptConnection(int nargs, Obj args[]);
Obj primRemoteAddress(int nargs, Obj args[]);
Obj primReadSocket(int nargs, Obj args[]);
Obj primWriteSocket(int nargs, Obj args[]);
Obj primCloseSocket(int nargs, Obj args[]);
Obj primSocketStatus(int nargs, Obj args[]);
Obj primOpenAudio(int nargs, Obj args[]);
Obj primCloseAudio(int nargs, Obj args[]);
Obj primMsecsUntilSamplesNeeded(int nargs, Obj args[]);
Obj primSamplesNeeded(int nargs, Obj args[]);
Obj primWriteSamples(int nargs, Obj args[]);
Obj primReadWAVFile(int nargs, Obj args[]);
Obj primFft(int nargs, Obj args[]);
Obj primSendMIDI(int nargs, Obj args[]);
Obj primStartSpeech(int nargs, Obj args[]);
Obj primStopSpeech(int nargs, Obj args[]);
Obj primStartAudioInput(int nargs, Obj args[]);
Obj primStopAudioInput(int nargs, Obj args[]);
Obj primReadAudioInput(int nargs, Obj args[]);
Obj primOpenSerialPort(int nargs, Obj args[]);
Obj primCloseSerialPort(int nargs, Obj args[]);
Obj primReadSerialPort(int nargs, Obj args[]);
Obj primWriteSerialPort(int nargs, Obj args[]);
