// Input events: events pushed onto the window system's queue (headless, under
// the dummy video driver) and the event dictionaries that nextEvent answers
// for them: every kind with exactly its keys and values, touch and gesture
// events consumed unanswered, positions scaled to pixels, text and dropped
// paths as Strings, the window size following size-changed events, and the
// keys made once and shared by every dictionary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dict.h"
#include "gc.h"
#include "isolated.h"
#include "libraries.h"
#include "media.h"

namespace {

// Fixture that keeps tests independent of one another: the scale and window size are globals
// shared by the whole process, so they are saved before each test and put back after it. The event
// queue is shared too, and is emptied rather than restored.
class Events : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the libraries start video, since SDL reads the variable then. The final
        // 0 leaves a driver already set in the environment alone.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        ASSERT_TRUE(loadMediaLibraries());
        initGraphics();
        ASSERT_TRUE(SDL_WasInit(SDL_INIT_EVENTS));
        savedScale = mouseScale;
        savedWidth = windowWidth;
        savedHeight = windowHeight;
        // With a scale of 1, positions equal the raw event values; a test that checks scaling sets
        // 2 itself.
        mouseScale = 1;
        // Events left over from start-up or from an earlier test would otherwise be taken for the
        // test's own by only(). Size-changed events drained here may alter the window size, which
        // is why it is saved first.
        while (getEvent() != nilObj) {}
    }
    void TearDown() override {
        mouseScale = savedScale;
        windowWidth = savedWidth;
        windowHeight = savedHeight;
    }
    int savedScale = 1, savedWidth = 0, savedHeight = 0;
};

// SDL_PushEvent answers 1 when the event was queued, 0 when a filter dropped it and a negative
// number on failure, so comparing with 1 catches both losses. It also stamps the event with the
// current tick count. The parameter is a copy, which lets callers pass a temporary.
void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// A copy of text in the window system's own allocation, as it hands over
// dropped paths.
char *libraryCopy(const char *text) {
    // The receiver of a dropped path releases it with SDL_free, so the memory must come from
    // SDL_malloc, with one extra byte for the terminating NUL.
    char *copy = static_cast<char *>(SDL_malloc(strlen(text) + 1));
    strcpy(copy, text);
    return copy;
}

// The one pending event's dictionary, after which the queue must be empty.
Obj only() {
    Obj d = getEvent();
    EXPECT_EQ(getEvent(), nilObj) << "more than one event answered";
    return d;
}

// A newly made String finds the entry because String keys are compared by their text. An absent
// key, or a dict that is not a dictionary, gives nilObj, so the typed readers below record a
// failure instead of crashing.
Obj at(Obj dict, const char *key) { return dictAt(dict, newString(key)); }
int intAt(Obj dict, const char *key) {
    Obj v = at(dict, key);
    EXPECT_TRUE(isInt(v)) << key << " is not an integer";
    // obj2intRaw is applied only to a real small integer; after a recorded failure 0 stands in so
    // that the test can go on.
    return isInt(v) ? obj2intRaw(v) : 0;
}
std::string textAt(Obj dict, const char *key) {
    Obj v = at(dict, key);
    EXPECT_TRUE(isString(v)) << key << " is not a String";
    return isString(v) ? std::string(obj2str(v)) : std::string();
}
// Checks "type" and "timestamp" and that the dictionary holds count keys in all.
void expectKind(Obj d, const char *type, int count) {
    // A failed ASSERT leaves only this helper; the calling test continues with its own checks.
    ASSERT_TRUE(hasClass(d, DictionaryClass));
    EXPECT_EQ(textAt(d, "type"), type);
    EXPECT_TRUE(isInt(at(d, "timestamp")));
    // The exact count is what makes a test fail when a dictionary carries a key that it does not
    // name.
    EXPECT_EQ(dictCount(d), count);
}

SDL_Event event(uint32_t type) {
    SDL_Event e;
    // Clears the whole union, so that fields a test leaves unset read as 0 or null rather than
    // stack contents.
    memset(&e, 0, sizeof e);
    e.type = type;
    return e;
}

TEST_F(Events, AnEmptyQueueAnswersNil) {
    EXPECT_EQ(getEvent(), nilObj);
    EXPECT_EQ(primNextEvent(0, nullptr), nilObj);
}

TEST_F(Events, TouchFingerAndGestureEventsAreConsumedAndSkipped) {
    for (uint32_t t : {SDL_FINGERDOWN, SDL_FINGERUP, SDL_FINGERMOTION, SDL_DOLLARGESTURE, SDL_DOLLARRECORD,
                       SDL_MULTIGESTURE})
        push(event(t));
    EXPECT_EQ(getEvent(), nilObj);
    // The quit event sits between two skipped ones: the first getEvent in only() passes over the
    // finger motion to reach it, and the second consumes the gesture and answers nil.
    push(event(SDL_FINGERMOTION));
    push(event(SDL_QUIT));
    push(event(SDL_MULTIGESTURE));
    expectKind(only(), "quit", 2);
}

TEST_F(Events, QuitHoldsOnlyTypeAndTimestamp) {
    push(event(SDL_QUIT));
    Obj d = only();
    expectKind(d, "quit", 2);
    EXPECT_GE(intAt(d, "timestamp"), 0);
    // The push set the timestamp, so it cannot be later than the tick count read now.
    EXPECT_LE(intAt(d, "timestamp"), static_cast<int>(SDL_GetTicks()));
}

TEST_F(Events, UnlistedTypesAnswerTheirTypeCode) {
    for (uint32_t t : {static_cast<uint32_t>(SDL_TEXTEDITING), static_cast<uint32_t>(SDL_CLIPBOARDUPDATE),
                       static_cast<uint32_t>(SDL_USEREVENT), static_cast<uint32_t>(SDL_DROPBEGIN)}) {
        push(event(t));
        Obj d = only();
        // Here "type" holds an integer, not a String as it does for the named kinds.
        EXPECT_EQ(at(d, "type"), int2obj(static_cast<int>(t)));
        EXPECT_TRUE(isInt(at(d, "timestamp")));
        EXPECT_EQ(dictCount(d), 2);
    }
}

TEST_F(Events, WindowEventsCarryDataOnlyWhenMovedOrResized) {
    windowWidth = 640;
    windowHeight = 480;
    // A scale of 2 shows which values are scaled: data1 and data2 must come back as sent, while
    // the stored window size is doubled.
    mouseScale = 2;
    struct Case {
        uint8_t eventID;
        bool hasData;
    };
    for (Case c : {Case{SDL_WINDOWEVENT_SHOWN, false}, Case{SDL_WINDOWEVENT_MOVED, true},
                   Case{SDL_WINDOWEVENT_RESIZED, true}, Case{SDL_WINDOWEVENT_FOCUS_GAINED, false}}) {
        SDL_Event e = event(SDL_WINDOWEVENT);
        e.window.windowID = 3;
        e.window.event = c.eventID;
        e.window.data1 = -30;
        e.window.data2 = 70;
        push(e);
        Obj d = only();
        // Four keys are type, timestamp, windowID and eventID; data1 and data2 make six.
        expectKind(d, "window", c.hasData ? 6 : 4);
        EXPECT_EQ(intAt(d, "windowID"), 3);
        EXPECT_EQ(intAt(d, "eventID"), c.eventID);
        if (c.hasData) {
            EXPECT_EQ(intAt(d, "data1"), -30);
            EXPECT_EQ(intAt(d, "data2"), 70);
        }
    }
    // Only size-changed events move the window size, in pixels.
    EXPECT_EQ(windowWidth, 640);
    EXPECT_EQ(windowHeight, 480);
    SDL_Event e = event(SDL_WINDOWEVENT);
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 300;
    e.window.data2 = 200;
    push(e);
    Obj d = only();
    expectKind(d, "window", 6);
    EXPECT_EQ(intAt(d, "data1"), 300);
    EXPECT_EQ(intAt(d, "data2"), 200);
    // 300 x 2 = 600 and 200 x 2 = 400, although the dictionary still says 300 and 200.
    EXPECT_EQ(windowWidth, 600);
    EXPECT_EQ(windowHeight, 400);
}

TEST_F(Events, KeysGiveScancodeAndKeyCodeWithoutItsScancodeBit) {
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode sym;
        int keycode, keysym;
    };
    // SDL builds the key code of a key without a character as its scancode with bit 30 set:
    // SDLK_RIGHT is 1073741824 + 79, and clearing the bit leaves 79. Character keys keep their
    // character code, such as 97 for a. The 9 key and Caps Lock therefore both give keysym 57, and
    // only keycode (38 against 57) tells them apart.
    for (Case c : {Case{SDL_SCANCODE_RIGHT, SDLK_RIGHT, 79, 79}, Case{SDL_SCANCODE_9, SDLK_9, 38, 57},
                   Case{SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 57, 57}, Case{SDL_SCANCODE_A, SDLK_a, 4, 97},
                   Case{SDL_SCANCODE_SPACE, SDLK_SPACE, 44, 32}}) {
        SDL_Event e = event(SDL_KEYDOWN);
        e.key.windowID = 1;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = c.scancode;
        e.key.keysym.sym = c.sym;
        push(e);
        Obj d = only();
        expectKind(d, "keyDown", 8);
        EXPECT_EQ(intAt(d, "keycode"), c.keycode);
        EXPECT_EQ(intAt(d, "keysym"), c.keysym);
        EXPECT_EQ(intAt(d, "state"), 1);
    }
    SDL_Event e = event(SDL_KEYUP);
    e.key.windowID = 2;
    e.key.state = SDL_RELEASED;
    e.key.repeat = 1;
    e.key.keysym.scancode = SDL_SCANCODE_LCTRL;
    e.key.keysym.sym = SDLK_LCTRL;
    e.key.keysym.mod = KMOD_LCTRL | KMOD_LSHIFT;
    push(e);
    Obj d = only();
    expectKind(d, "keyUp", 8);
    EXPECT_EQ(intAt(d, "windowID"), 2);
    EXPECT_EQ(intAt(d, "state"), 0);
    EXPECT_EQ(intAt(d, "repeat"), 1);
    EXPECT_EQ(intAt(d, "keycode"), 224);
    EXPECT_EQ(intAt(d, "keysym"), 224);
    // Left Control is 64 and left Shift is 1, giving 65.
    EXPECT_EQ(intAt(d, "modifierKeys"), 65);
}

TEST_F(Events, TextInputAnswersItsTextAsAString) {
    // The samples include a two-byte UTF-8 character and a text of 31 bytes, which with its NUL
    // exactly fills SDL's 32-byte buffer.
    for (const char *text : {"a", "h\xC3\xA9llo", "", "0123456789012345678901234567890"}) {
        SDL_Event e = event(SDL_TEXTINPUT);
        e.text.windowID = 1;
        strcpy(e.text.text, text);
        push(e);
        Obj d = only();
        expectKind(d, "textinput", 4);
        EXPECT_EQ(intAt(d, "windowID"), 1);
        EXPECT_EQ(textAt(d, "text"), text);
    }
    // A text buffer without its terminating NUL is read only up to its end.
    SDL_Event e = event(SDL_TEXTINPUT);
    // Every byte is filled, so a reader that relied on finding a NUL would run on into whatever
    // follows the buffer.
    memset(e.text.text, 'x', sizeof e.text.text);
    push(e);
    EXPECT_EQ(textAt(only(), "text"), std::string(sizeof e.text.text, 'x'));
}

TEST_F(Events, PointerPositionsAreScaledToPixelsAndMotionIsNot) {
    mouseScale = 2;
    SDL_Event e = event(SDL_MOUSEMOTION);
    e.motion.windowID = 1;
    // SDL_TOUCH_MOUSEID is an unsigned 32-bit value with all bits set; it must be answered as the
    // signed integer -1.
    e.motion.which = SDL_TOUCH_MOUSEID;
    // The state is a mask of held buttons: left is 1 and right is 4, hence 5 below. In the button
    // events further down, the right button is instead the plain number 3.
    e.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
    e.motion.x = 10;
    e.motion.y = 20;
    e.motion.xrel = 3;
    e.motion.yrel = -1;
    push(e);
    Obj d = only();
    expectKind(d, "mouseMove", 9);
    EXPECT_EQ(intAt(d, "windowID"), 1);
    EXPECT_EQ(intAt(d, "which"), -1);
    EXPECT_EQ(intAt(d, "state"), 5);
    // The position is doubled, 10 to 20 and 20 to 40, while xRel and yRel stay 3 and -1.
    EXPECT_EQ(intAt(d, "x"), 20);
    EXPECT_EQ(intAt(d, "y"), 40);
    EXPECT_EQ(intAt(d, "xRel"), 3);
    EXPECT_EQ(intAt(d, "yRel"), -1);

    for (uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event b = event(type);
        b.button.windowID = 1;
        b.button.which = 0;
        b.button.button = SDL_BUTTON_RIGHT;
        b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        b.button.x = 7;
        // A negative position, as when the pointer is outside the window, is scaled with its sign
        // kept: -4 becomes -8.
        b.button.y = -4;
        push(b);
        Obj d = only();
        expectKind(d, type == SDL_MOUSEBUTTONDOWN ? "mouseDown" : "mouseUp", 8);
        EXPECT_EQ(intAt(d, "which"), 0);
        EXPECT_EQ(intAt(d, "button"), 3);
        EXPECT_EQ(intAt(d, "state"), type == SDL_MOUSEBUTTONDOWN ? 1 : 0);
        EXPECT_EQ(intAt(d, "x"), 14);
        EXPECT_EQ(intAt(d, "y"), -8);
    }
}

TEST_F(Events, WheelNegatesTheHorizontalAmountAndScalesNeither) {
    mouseScale = 2;
    SDL_Event e = event(SDL_MOUSEWHEEL);
    e.wheel.windowID = 1;
    e.wheel.which = 4;
    // Both amounts are nonzero with a scale of 2, so a negated y or a doubled value would show: 1
    // must become -1, and -2 must stay -2.
    e.wheel.x = 1;
    e.wheel.y = -2;
    push(e);
    Obj d = only();
    expectKind(d, "mousewheel", 6);
    EXPECT_EQ(intAt(d, "which"), 4);
    // The libraries of this platform are past the change of sign.
    EXPECT_EQ(intAt(d, "x"), -1);
    EXPECT_EQ(intAt(d, "y"), -2);
}

TEST_F(Events, DroppedFilesArriveAsStringsOfTheirPaths) {
    const char *path = "/tmp/a folder/\xC3\xA9t\xC3\xA9.txt";
    SDL_Event e = event(SDL_DROPFILE);
    e.drop.file = libraryCopy(path);  // the conversion frees it
    push(e);
    Obj d = only();
    expectKind(d, "dropFile", 3);
    EXPECT_EQ(textAt(d, "file"), path);
    // Dropped text is answered by its type code alone, and also freed.
    SDL_Event t = event(SDL_DROPTEXT);
    t.drop.file = libraryCopy("some text");
    push(t);
    Obj dt = only();
    EXPECT_EQ(at(dt, "type"), int2obj(SDL_DROPTEXT));
    EXPECT_EQ(dictCount(dt), 2);
}

TEST_F(Events, KeysAreMadeOnceAndSharedByEveryDictionary) {
    push(event(SDL_QUIT));
    push(event(SDL_QUIT));
    // Both events are taken before any check, so the two dictionaries exist together and can be
    // compared for shared objects.
    Obj first = getEvent(), second = getEvent();
    ASSERT_TRUE(hasClass(eventKeys, ArrayClass));
    ASSERT_EQ(objWords(eventKeys), 50);
    // The order matters: entry i is expected in field i + 1 of eventKeys, because fields count
    // from 1. The literal indexes below depend on it: 12 is "timestamp", 13 is "type" and 27 is
    // "quit". A name inserted earlier in the list shifts them.
    static const char *const names[] = {
        "button", "eventID", "file", "data1", "data2", "keycode", "modifierKeys", "keysym", "repeat", "state",
        "text", "timestamp", "type", "which", "windowID", "x", "xRel", "y", "yRel",
        "dropFile", "keyDown", "keyUp", "mouseDown", "mouseMove", "mouseUp", "mousewheel", "quit", "textinput",
        "window"};
    int n = sizeof names / sizeof names[0];
    for (int i = 0; i < n; i++) {
        ASSERT_TRUE(isString(FIELD(eventKeys, i + 1))) << i;
        EXPECT_STREQ(obj2str(FIELD(eventKeys, i + 1)), names[i]);
    }
    for (int i = n; i < 50; i++) EXPECT_EQ(FIELD(eventKeys, i + 1), nilObj) << i;
    // Obj values are compared by identity here, so an equal String made separately for one event
    // would fail.
    EXPECT_EQ(at(first, "type"), FIELD(eventKeys, 27));
    EXPECT_EQ(at(second, "type"), FIELD(eventKeys, 27));
    Obj keys = FIELD(first, Dict_keys);
    for (int i = 1; i <= objWords(keys); i++) {
        Obj k = FIELD(keys, i);
        // Unused slots of the key array hold nil.
        if (k == nilObj) continue;
        EXPECT_TRUE(k == FIELD(eventKeys, 12) || k == FIELD(eventKeys, 13)) << "a key made anew";
    }
}

TEST_F(Events, TheKeysSurviveACollection) {
    runIsolated([] {
        // Makes sure the keys exist before the collection. No object is held in a local across it;
        // the dictionary checked below is created afterwards, so the test depends only on
        // eventKeys being kept and still referring to valid Strings.
        getEvent();
        collectGarbage(0);
        SDL_Event e = event(SDL_TEXTINPUT);
        strcpy(e.text.text, "after");
        SDL_PushEvent(&e);
        Obj d = getEvent();
        ASSERT_TRUE(hasClass(d, DictionaryClass)) << "no dictionary after a collection";
        EXPECT_EQ(textAt(d, "type"), "textinput");
        EXPECT_EQ(textAt(d, "text"), "after");
    });
}

}  // namespace
