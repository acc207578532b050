// Input events: the conversion of the window system's queued events into the
// event dictionaries that `nextEvent` answers. Every key of those
// dictionaries, and every type name stored under "type", is one String made
// once, at the first call, and kept in the `eventKeys` Array (a root of the
// collector); conversion stores these very objects, so an event allocates
// only its dictionary and, for text and dropped files, one String. Touch
// finger and gesture events are consumed and never answered. A size-changed
// window event also updates the window size that the graphics primitives use.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dict.h"
#include "media.h"

// The keys and type names, in the order of their slots in eventKeys.
enum EventKey {
    Key_button, Key_eventID, Key_file, Key_data1, Key_data2, Key_keycode, Key_modifierKeys, Key_keysym,
    Key_repeat, Key_state, Key_text, Key_timestamp, Key_type, Key_which, Key_windowID, Key_x, Key_xRel,
    Key_y, Key_yRel,
    Type_dropFile, Type_keyDown, Type_keyUp, Type_mouseDown, Type_mouseMove, Type_mouseUp, Type_mousewheel,
    Type_quit, Type_textinput, Type_window,
    EventKeyCount
};

static const char *const eventKeyNames[EventKeyCount] = {
    "button", "eventID", "file", "data1", "data2", "keycode", "modifierKeys", "keysym", "repeat", "state",
    "text", "timestamp", "type", "which", "windowID", "x", "xRel", "y", "yRel",
    "dropFile", "keyDown", "keyUp", "mouseDown", "mouseMove", "mouseUp", "mousewheel", "quit", "textinput",
    "window",
};

constexpr int EventKeysSize = 50;

static bool eventKeysMade = false;
// The slot of each key String in eventKeys, recorded as the Strings are made.
static int keySlot[EventKeyCount];
// Whether the horizontal wheel amount is negated, so that it has one sign
// whichever convention the window system's library follows.
static bool hScrollSign = false;

static void initEventKeys() {
    eventKeys = newArray(EventKeysSize);
    int next = 0;
    for (int k = 0; k < EventKeyCount; k++) {
        if (next >= EventKeysSize) {
            printf("implementation error: event keys is not large enough in event");
            fflush(stdout);
            exit(-1);
        }
        FIELD(eventKeys, next + 1) = newString(eventKeyNames[k]);
        keySlot[k] = next++;
    }
    // The window system delivers dropped files only when asked to.
    lib.SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // Versions before 2.0.3 report the horizontal wheel with the opposite sign.
    SDL_version v;
    lib.SDL_GetVersion(&v);
    hScrollSign = SDL_VERSIONNUM(v.major, v.minor, v.patch) >= SDL_VERSIONNUM(2, 0, 3);
    eventKeysMade = true;
}

// The key String of k; a table that is no longer an Array of the size made
// at the first call can only come from corrupted memory, so the process ends.
static Obj eventKey(int k) {
    if (!hasClass(eventKeys, ArrayClass) || keySlot[k] < 0 || keySlot[k] >= objWords(eventKeys)) {
        printf("implementation error! bad key index in events");
        fflush(stdout);
        exit(-1);
    }
    return FIELD(eventKeys, keySlot[k] + 1);
}

static void put(Obj dict, int key, Obj value) { dictAtPut(dict, eventKey(key), value); }
// A 32-bit value of the window system keeps its low 31 bits as a small integer.
static void putInt(Obj dict, int key, uint32_t value) { put(dict, key, int2obj(static_cast<int>(value))); }
// A position in window units as pixels; the product wraps like any 32-bit value.
static uint32_t scaled(int32_t v) { return static_cast<uint32_t>(static_cast<int64_t>(mouseScale) * v); }

static bool isTouchOrGesture(uint32_t type) {
    return (type >= SDL_FINGERDOWN && type <= SDL_FINGERMOTION) ||
           (type >= SDL_DOLLARGESTURE && type <= SDL_MULTIGESTURE);
}

static void convertWindowEvent(Obj dict, const SDL_WindowEvent &e) {
    put(dict, Key_type, eventKey(Type_window));
    putInt(dict, Key_windowID, e.windowID);
    putInt(dict, Key_eventID, e.event);
    if (e.event == SDL_WINDOWEVENT_MOVED || e.event == SDL_WINDOWEVENT_RESIZED ||
        e.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        putInt(dict, Key_data1, static_cast<uint32_t>(e.data1));
        putInt(dict, Key_data2, static_cast<uint32_t>(e.data2));
    }
    // The graphics primitives work in pixels; the event reports window units.
    if (e.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        windowWidth = static_cast<int>(scaled(e.data1));
        windowHeight = static_cast<int>(scaled(e.data2));
    }
}

static void convertKeyEvent(Obj dict, const SDL_KeyboardEvent &e) {
    put(dict, Key_type, eventKey(e.type == SDL_KEYDOWN ? Type_keyDown : Type_keyUp));
    putInt(dict, Key_windowID, e.windowID);
    putInt(dict, Key_state, e.state);
    putInt(dict, Key_repeat, e.repeat);
    putInt(dict, Key_keycode, e.keysym.scancode);
    // Keys without a character have their scancode with bit 30 set as key code.
    putInt(dict, Key_keysym, static_cast<uint32_t>(e.keysym.sym) & 0x3fffffff);
    putInt(dict, Key_modifierKeys, e.keysym.mod);
}

static Obj getEventDictionary(SDL_Event &event) {
    Obj dict = newDict(15);
    putInt(dict, Key_type, event.type);
    putInt(dict, Key_timestamp, event.common.timestamp);
    switch (event.type) {
    case SDL_QUIT:
        put(dict, Key_type, eventKey(Type_quit));
        break;
    case SDL_WINDOWEVENT:
        convertWindowEvent(dict, event.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        convertKeyEvent(dict, event.key);
        break;
    case SDL_TEXTINPUT: {
        put(dict, Key_type, eventKey(Type_textinput));
        putInt(dict, Key_windowID, event.text.windowID);
        char text[sizeof event.text.text + 1];
        memcpy(text, event.text.text, sizeof event.text.text);
        text[sizeof event.text.text] = 0;  // never read past the event's buffer
        put(dict, Key_text, newString(text));
        break;
    }
    case SDL_MOUSEMOTION:
        put(dict, Key_type, eventKey(Type_mouseMove));
        putInt(dict, Key_windowID, event.motion.windowID);
        putInt(dict, Key_which, event.motion.which);
        putInt(dict, Key_state, event.motion.state);
        putInt(dict, Key_x, scaled(event.motion.x));
        putInt(dict, Key_y, scaled(event.motion.y));
        putInt(dict, Key_xRel, static_cast<uint32_t>(event.motion.xrel));
        putInt(dict, Key_yRel, static_cast<uint32_t>(event.motion.yrel));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        put(dict, Key_type, eventKey(event.type == SDL_MOUSEBUTTONDOWN ? Type_mouseDown : Type_mouseUp));
        putInt(dict, Key_windowID, event.button.windowID);
        putInt(dict, Key_which, event.button.which);
        putInt(dict, Key_button, event.button.button);
        putInt(dict, Key_state, event.button.state);
        putInt(dict, Key_x, scaled(event.button.x));
        putInt(dict, Key_y, scaled(event.button.y));
        break;
    case SDL_MOUSEWHEEL:
        put(dict, Key_type, eventKey(Type_mousewheel));
        putInt(dict, Key_windowID, event.wheel.windowID);
        putInt(dict, Key_which, event.wheel.which);
        putInt(dict, Key_x, hScrollSign ? 0u - static_cast<uint32_t>(event.wheel.x) : static_cast<uint32_t>(event.wheel.x));
        putInt(dict, Key_y, static_cast<uint32_t>(event.wheel.y));
        break;
    case SDL_DROPFILE:
        put(dict, Key_type, eventKey(Type_dropFile));
        put(dict, Key_file, newString(event.drop.file ? event.drop.file : ""));
        lib.SDL_free(event.drop.file);
        break;
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
        // Answered by their type code alone; the library's copy of the text
        // (if any) is ours to free.
        lib.SDL_free(event.drop.file);
        break;
#if SDL_VERSION_ATLEAST(2, 0, 22)
    case SDL_TEXTEDITING_EXT:
        lib.SDL_free(event.editExt.text);
        break;
#endif
    default:
        break;
    }
    return dict;
}

Obj getEvent() {
    if (!eventKeysMade) initEventKeys();
    SDL_Event event;
    // A window destroyed by another client asks to quit, as a closed one
    // does; the request joins the queue behind the events already in it.
    if (takeWindowDestroyedElsewhere()) {
        event = {};
        event.type = SDL_QUIT;
        lib.SDL_PushEvent(&event);
    }
    while (lib.SDL_PollEvent(&event)) {
        if (isTouchOrGesture(event.type)) continue;
        return getEventDictionary(event);
    }
    return nilObj;
}

Obj primNextEvent(int, Obj[]) { return getEvent(); }
