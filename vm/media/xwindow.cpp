// The window under the X11 video driver: noticing that another client
// destroyed it. SDL goes on sending requests about its window (the input
// extension's grabs when the window is unmapped, the images of every
// presented frame), and the server answers each with BadWindow or
// BadDrawable. Xlib's own error handler, which SDL's handler hands every
// error to, prints the error and calls exit from inside the library, whose
// at-exit SDL_Quit then trips over Xlib's half-finished request and aborts.
// So qo puts a handler of its own in front of Xlib's. An error saying that
// the open window no longer exists marks it destroyed, and the event
// primitive turns that into one quit event, the request that closing a
// window sends. From then on, until the window is closed, every error comes
// of the loss (SDL and the GL library go on using what they made for the
// window, its graphics contexts and GL context, and the server answers with
// errors about those) and is dropped; so are the errors while SDL quits at
// exit after such a loss. Other errors go on to the handler that was there
// before. Closing the window waits for the server's answers to the last
// requests about it. Errors that come before SDL_CreateWindow returns are
// left to Xlib's handler (see watchNewWindow in media.h).
// The X library and SDL_GetWindowWMInfo are bound here rather than in
// libraries.def: the X library is there only when SDL has loaded it (it is
// taken without being loaded anew), and the X headers' macros (None, Bool,
// Status, ...) stay out of the other media files.
#include <dlfcn.h>

#include "media.h"

// SDL_syswm.h brings in Xlib.h, whose macros must not reach media.h.
#include <SDL2/SDL_syswm.h>

namespace {

using ErrorHandler = int (*)(Display *, XErrorEvent *);

struct {
    decltype(&::SDL_GetWindowWMInfo) SDL_GetWindowWMInfo;
    decltype(&::XSetErrorHandler) XSetErrorHandler;
    decltype(&::XSync) XSync;
    decltype(&::XQueryExtension) XQueryExtension;
} x11 = {};

bool bound = false;

ErrorHandler previousHandler = nullptr;
Display *display = nullptr;
Window watched = 0;      // the X window of `window`, or 0
int glxErrorBase = -1;   // the first error code of the GL extension, or -1
bool destroyed = false;  // the server said `watched` no longer exists
bool reported = false;   // its quit event was answered
bool lostOne = false;    // some window of this process was destroyed so
bool quitting = false;   // SDL quits after such a loss
// Whether onXError was in place when SDL started its video driver: SDL's
// handler then hands it every error, and it must not be put in front of
// SDL's as well, which would make each pass the errors to the other.
bool beforeSDL = false;
// While the renderer is being made, SDL may replace the window's X window
// (more than once, when the OpenGL renderer fails and the software one is
// made) by one whose id qo learns only afterwards: the first error then that
// says some other window or drawable does not exist is kept until the id is
// known, and it and the errors that follow it are dropped meanwhile.
bool opening = false;
Window stray = 0;

// Binds the four functions from the libraries that are already loaded;
// tried again until it succeeds (SDL may load the X library only when it
// starts its video driver).
bool bindX11() {
    if (bound) return true;
    void *sdl = dlopen(QO_SONAME_SDL, RTLD_NOW | RTLD_NOLOAD);
    void *xlib = dlopen(QO_SONAME_X11, RTLD_NOW | RTLD_NOLOAD);
    if (!sdl || !xlib) return false;
    x11.SDL_GetWindowWMInfo = reinterpret_cast<decltype(x11.SDL_GetWindowWMInfo)>(dlsym(sdl, "SDL_GetWindowWMInfo"));
    x11.XSetErrorHandler = reinterpret_cast<decltype(x11.XSetErrorHandler)>(dlsym(xlib, "XSetErrorHandler"));
    x11.XSync = reinterpret_cast<decltype(x11.XSync)>(dlsym(xlib, "XSync"));
    x11.XQueryExtension = reinterpret_cast<decltype(x11.XQueryExtension)>(dlsym(xlib, "XQueryExtension"));
    bound = x11.SDL_GetWindowWMInfo && x11.XSetErrorHandler && x11.XSync && x11.XQueryExtension;
    return bound;
}

// Whether an error code says that the resource it names does not exist as
// a window or drawable: the core protocol's codes, and the GL extension's
// (its drawable and window codes, 2 and 12 after its first), which is what
// a frame presented through OpenGL meets.
bool isNoSuchDrawable(int code) {
    return code == BadWindow || code == BadDrawable ||
           (glxErrorBase >= 0 && (code == glxErrorBase + 2 || code == glxErrorBase + 12));
}

// Runs inside Xlib, on the interpreter thread (the only one that calls
// SDL's video functions).
int onXError(Display *d, XErrorEvent *e) {
    if (watched && e->resourceid == watched && isNoSuchDrawable(e->error_code)) destroyed = lostOne = true;
    if (opening && !stray && isNoSuchDrawable(e->error_code)) {
        stray = e->resourceid;
        lostOne = true;
    }
    if ((watched && destroyed) || (opening && stray) || quitting) return 0;
    return previousHandler ? previousHandler(d, e) : 0;
}

// Puts onXError in front of the handler in place, unless it is that one
// already.
void installHandler() {
    ErrorHandler current = x11.XSetErrorHandler(onXError);
    if (current != onXError) previousHandler = current;
}

// The X window of w, or 0 when SDL does not run it on X11.
Window xWindowOf(SDL_Window *w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!x11.SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    display = info.info.x11.display;
    return info.info.x11.window;
}

}  // namespace

void startWatchingWindowSystem() {
    if (!bindX11()) return;
    installHandler();
    beforeSDL = true;
}

void quitWindowSystem() { quitting = lostOne; }

void watchNewWindow(SDL_Window *w) {
    if (!bindX11()) return;
    Window x = xWindowOf(w);
    if (!x) return;
    // Without the X library loaded before SDL started, the handler goes in
    // front of SDL's, anew after SDL quit and started again.
    if (!beforeSDL) installHandler();
    int opcode, event, error;
    glxErrorBase = x11.XQueryExtension(display, "GLX", &opcode, &event, &error) ? error : -1;
    watched = x;
    destroyed = false;
    reported = false;
    opening = true;
    stray = 0;
    // The answers to the requests that made the window tell whether it
    // still exists.
    x11.XSync(display, False);
}

void watchRenderedWindow(SDL_Window *w) {
    if (!opening) return;
    x11.XSync(display, False);
    opening = false;
    Window x = xWindowOf(w);
    // A window that SDL made and replaced while opening may have been
    // destroyed by another client too; the window it ends with is alive
    // unless an error said otherwise.
    if (x != watched) {
        watched = x;
        destroyed = x && stray == x;
    }
    stray = 0;
}

bool windowDestroyedElsewhere() { return watched && destroyed; }

bool takeWindowDestroyedElsewhere() {
    if (!windowDestroyedElsewhere() || reported) return false;
    reported = true;
    return true;
}

void forgetWindowSystem() {
    if (watched) x11.XSync(display, False);
    watched = 0;
    destroyed = false;
    reported = false;
    opening = false;
    stray = 0;
}
