// Events pushed into SDL's queue and read back through real windows: routing by window,
// keys, held keys on focus loss, wheel, touch deferral, text, quit and the own caption bar.
#include "platform/sdl_window.h"
#include "platform/window.h"
#include "tests/platform/live_window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

using namespace vesk;
using platform::InputEvent;
using platform::Window;

namespace {

// Every pushed event carries this SDL number, and it decides which window's poll hands the event
// out.
uint32_t idOf(Window& w) { return SDL_GetWindowID(static_cast<SDL_Window*>(w.nativeHandle())); }

// SDL_PushEvent copies the event and returns 1 when it was queued, 0 when a filter dropped it and
// a negative value on error, so comparing with 1 catches both failures. The assertion leaves only
// this helper; the calling test goes on.
void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// Symbol and scancode are separate arguments so that a test can imitate another keyboard layout,
// such as symbol A on the physical Q key. The modifiers are not derived from the key: a test that
// wants Alt held passes KMOD_LALT itself.
SDL_Event keyEvent(uint32_t window, bool down, SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod = 0,
                   bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event windowEvent(uint32_t window, SDL_WindowEventID what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = what;
    return e;
}

SDL_Event textEvent(uint32_t window, const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window;
    // At most one byte less than the array is copied. The event was zeroed first, so the text
    // stays terminated even when the input is cut.
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    return e;
}

SDL_Event motionEvent(uint32_t window, int x, int y, bool touch = false) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window;
    // SDL marks mouse events it makes out of touches with this id. It is the one thing that tells
    // a touch record from a mouse record here, and it switches on the deferral that
    // TouchTapTakesThreePolls checks.
    e.motion.which = touch ? SDL_TOUCH_MOUSEID : 0;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event buttonEvent(uint32_t window, bool down, int x, int y, uint8_t button = SDL_BUTTON_LEFT, bool touch = false) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window;
    e.button.which = touch ? SDL_TOUCH_MOUSEID : 0;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event wheelEvent(uint32_t window, float dx, float dy, bool flipped, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window;
    e.wheel.preciseX = dx;
    e.wheel.preciseY = dy;
    // The whole-number fields drop the fraction, so 1.5 becomes 1 here. The tests expect 1.5 back,
    // which can come only from the precise fields above.
    e.wheel.x = static_cast<Sint32>(dx);
    e.wheel.y = static_cast<Sint32>(dy);
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    return e;
}

SDL_Event plainEvent(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

// One record per line, with the fields its kind uses.
std::string describe(const std::vector<InputEvent>& events) {
    std::ostringstream s;
    for (const InputEvent& e : events) {
        // The number of the kind opens each line, and kinds without fields of interest print
        // nothing more: a close request is just "9".
        s << int(e.kind);
        switch (e.kind) {
        case InputEvent::PointerMoved: s << " at " << e.x << "," << e.y; break;
        case InputEvent::ButtonPressed: case InputEvent::ButtonReleased:
            s << " button " << e.button << " at " << e.x << "," << e.y;
            break;
        case InputEvent::Wheel: case InputEvent::HorizontalWheel: s << " wheel " << e.wheel << " at " << e.x << "," << e.y; break;
        case InputEvent::KeyPressed: case InputEvent::KeyReleased:
            s << " key " << e.key << (e.repeat ? " repeat" : "") << (e.system ? " system" : "");
            break;
        case InputEvent::Character: s << " char " << e.character; break;
        case InputEvent::Resized: s << " size " << e.x << "x" << e.y; break;
        default: break;
        }
        s << "\n";
    }
    return s.str();
}

// Opens windows whose start-up events have already been drained, so that a test sees little
// besides what it pushes. Tests open through open(), push SDL events carrying idOf() and compare
// the text from poll().
class LiveWindowEvents : public test::LiveWindowTest {
protected:
    std::unique_ptr<Window> open(int width, int height, bool ownCaption = false) {
        platform::WindowDesc d = desc(width, height);
        d.ownCaption = ownCaption;
        auto w = openWindow(d);
        // The caller owns the window and the list keeps a plain pointer. The list is read only by
        // settle(), which runs inside open(), so windows opened earlier must still be alive when
        // another one is opened.
        if (w) windows_.push_back(w.get());
        settle();
        return w;
    }

    // Lets the window system's own start-up events arrive and throws them away.
    void settle() {
        // Five rounds of 20 ms give late events about 100 ms to arrive. Every window opened so far
        // is polled, because opening a second one can also send focus events to the first.
        for (int i = 0; i < 5; ++i) {
            SDL_Delay(20);
            for (Window* w : windows_) {
                std::vector<InputEvent> ignored;
                w->pollEvents(ignored);
            }
        }
    }

    // This poll's records, without the focus and size reports the window system adds on its own.
    static std::string poll(Window& w) {
        // The order of the remaining records is kept. Tests about focus or size reports cannot use
        // this helper for them and have to call pollEvents themselves.
        std::vector<InputEvent> out, kept;
        w.pollEvents(out);
        for (const InputEvent& e : out) {
            if (e.kind != InputEvent::FocusGained && e.kind != InputEvent::FocusLost && e.kind != InputEvent::Resized)
                kept.push_back(e);
        }
        return describe(kept);
    }

    // Not owned; see open().
    std::vector<Window*> windows_;
};

} // namespace

// Events for both windows are interleaved in SDL's single queue. Polling a first must hand out a's
// two records and still keep b's for b's own poll; the last two polls show that nothing is
// delivered twice.
TEST_F(LiveWindowEvents, EachWindowPollsOnlyItsOwn) {
    auto a = open(320, 240), b = open(320, 240);
    ASSERT_TRUE(a && b);
    push(keyEvent(idOf(*a), true, SDLK_a, SDL_SCANCODE_A));
    push(keyEvent(idOf(*b), true, SDLK_b, SDL_SCANCODE_B));
    push(textEvent(idOf(*b), "x"));
    push(windowEvent(idOf(*a), SDL_WINDOWEVENT_CLOSE));
    push(keyEvent(idOf(*b) + 1000, true, SDLK_c, SDL_SCANCODE_C)); // no such window: dropped
    EXPECT_EQ(poll(*a), "4 key 65\n9\n");
    EXPECT_EQ(poll(*b), "4 key 66\n6 char 120\n");
    EXPECT_EQ(poll(*a), "");
    EXPECT_EQ(poll(*b), "");
}

// A letter symbol decides the code whatever the physical key: A on the Q position gives 65. "&" is
// neither letter nor digit, so the position decides and the physical 1 gives 49. Alt in the
// modifiers makes F4 a system key, F10 and Alt are system keys anyway, and the application Back
// key reports 27, the same code as Escape.
TEST_F(LiveWindowEvents, KeysByLayoutAndPosition) {
    auto w = open(320, 240);
    ASSERT_TRUE(w);
    const uint32_t id = idOf(*w);
    push(keyEvent(id, true, SDLK_a, SDL_SCANCODE_Q));            // AZERTY: the key labelled A
    push(keyEvent(id, true, SDLK_AMPERSAND, SDL_SCANCODE_1));    // AZERTY: "&" on the physical 1
    push(keyEvent(id, true, SDLK_F4, SDL_SCANCODE_F4, KMOD_LALT, true));
    push(keyEvent(id, true, SDLK_F10, SDL_SCANCODE_F10));
    push(keyEvent(id, true, SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT));
    push(keyEvent(id, true, SDLK_AC_BACK, SDL_SCANCODE_AC_BACK));
    push(keyEvent(id, true, SDLK_MUTE, SDL_SCANCODE_MUTE));      // no code: ignored
    push(keyEvent(id, false, SDLK_a, SDL_SCANCODE_Q));
    EXPECT_EQ(poll(*w), "4 key 65\n4 key 49\n4 key 115 repeat system\n4 key 121 system\n4 key 18 system\n"
                        "4 key 27\n5 key 65\n");
}

// Keys still down when focus goes are released in ascending order of code, not in the order
// pressed: Z, Ctrl, B and Alt come out as 17, 18, 66, 90. A was already released, so it gets no
// second release. Alt's release carries the system flag although a focus event has no modifiers.
TEST_F(LiveWindowEvents, FocusLossReleasesHeldKeysInOrder) {
    auto w = open(320, 240);
    ASSERT_TRUE(w);
    const uint32_t id = idOf(*w);
    push(keyEvent(id, true, SDLK_z, SDL_SCANCODE_Z));
    push(keyEvent(id, true, SDLK_a, SDL_SCANCODE_A));
    push(keyEvent(id, true, SDLK_LCTRL, SDL_SCANCODE_LCTRL));
    push(keyEvent(id, true, SDLK_b, SDL_SCANCODE_B));
    push(keyEvent(id, false, SDLK_a, SDL_SCANCODE_A));
    push(keyEvent(id, true, SDLK_RALT, SDL_SCANCODE_RALT));
    push(windowEvent(id, SDL_WINDOWEVENT_FOCUS_LOST));
    // By now no key is held, so the second loss must add no releases.
    push(windowEvent(id, SDL_WINDOWEVENT_FOCUS_LOST));
    EXPECT_EQ(poll(*w), "4 key 90\n4 key 65\n4 key 17\n4 key 66\n5 key 65\n4 key 18 system\n"
                        "5 key 17\n5 key 18 system\n5 key 66\n5 key 90\n");
}

// One SDL wheel event can yield two records, the vertical one (3) before the horizontal one (11).
// A flipped direction negates both axes, and an axis at zero yields no record, so the last event
// disappears entirely.
TEST_F(LiveWindowEvents, WheelBothAxes) {
    auto w = open(320, 240);
    ASSERT_TRUE(w);
    const uint32_t id = idOf(*w);
    push(wheelEvent(id, 2.0f, 1.5f, false, 10, 20));
    push(wheelEvent(id, 2.0f, 1.5f, true, 11, 21));
    push(wheelEvent(id, -1.0f, 0.0f, false, 12, 22));
    push(wheelEvent(id, 0.0f, 0.0f, false, 13, 23));
    EXPECT_EQ(poll(*w), "3 wheel 1.5 at 10,20\n11 wheel 2 at 10,20\n3 wheel -1.5 at 11,21\n11 wheel -2 at 11,21\n"
                        "11 wheel -1 at 12,22\n");
}

// Touch motion, press and release are spread over successive polls even though all three are
// already queued before the first.
TEST_F(LiveWindowEvents, TouchTapTakesThreePolls) {
    auto w = open(320, 240);
    ASSERT_TRUE(w);
    const uint32_t id = idOf(*w);
    push(motionEvent(id, 50, 60, true));
    push(buttonEvent(id, true, 50, 60, SDL_BUTTON_LEFT, true));
    push(buttonEvent(id, false, 50, 60, SDL_BUTTON_LEFT, true));
    EXPECT_EQ(poll(*w), "0 at 50,60\n");
    EXPECT_EQ(poll(*w), "1 button 0 at 50,60\n");
    EXPECT_EQ(poll(*w), "2 button 0 at 50,60\n");
    EXPECT_EQ(poll(*w), "");

    // A mouse record behind a deferred touch record waits its turn; a press comes with the
    // motion after it.
    push(buttonEvent(id, true, 5, 6, SDL_BUTTON_LEFT, true));
    // This motion and the release after it come from a mouse, but they queue up behind the
    // deferred touch press. The key is not held back, so it is reported first although it was
    // pushed last. The press at 5,6 and the motion to 7,8 share one poll, and the release needs
    // another.
    push(motionEvent(id, 7, 8));
    push(buttonEvent(id, false, 7, 8, SDL_BUTTON_RIGHT));
    push(keyEvent(id, true, SDLK_x, SDL_SCANCODE_X));
    EXPECT_EQ(poll(*w), "4 key 88\n1 button 0 at 5,6\n0 at 7,8\n");
    EXPECT_EQ(poll(*w), "2 button 1 at 7,8\n");

    // Mouse input alone goes straight through.
    push(motionEvent(id, 1, 2));
    push(buttonEvent(id, true, 1, 2, SDL_BUTTON_MIDDLE));
    push(buttonEvent(id, false, 1, 2, SDL_BUTTON_MIDDLE));
    push(buttonEvent(id, true, 1, 2, SDL_BUTTON_X1)); // other buttons are ignored
    EXPECT_EQ(poll(*w), "0 at 1,2\n1 button 2 at 1,2\n2 button 2 at 1,2\n");
}

// The bytes are UTF-8 for two characters, two bytes for U+00E9 and four for U+1F600. Each becomes
// one record with the whole code point, 233 and 128512, rather than one per byte or per UTF-16
// unit.
TEST_F(LiveWindowEvents, TypedText) {
    auto w = open(320, 240);
    ASSERT_TRUE(w);
    push(textEvent(idOf(*w), "\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_EQ(poll(*w), "6 char 233\n6 char 128512\n");
}

TEST_F(LiveWindowEvents, QuitGoesToTheLowestWindow) {
    // With no window open a quit request has nowhere to go.
    push(plainEvent(SDL_QUIT));
    // Pumping now takes the request off the queue while no window exists. Left queued, it would go
    // to the first window and be thrown away by settle(), and the polls below would prove nothing.
    platform::pumpWindowEvents();
    auto a = open(320, 240), b = open(320, 240);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(poll(*a), "");
    EXPECT_EQ(poll(*b), "");

    push(plainEvent(SDL_QUIT));
    // Ids are compared instead of assuming that the window opened first has the lower one.
    Window& lowest = idOf(*a) < idOf(*b) ? *a : *b;
    Window& other = idOf(*a) < idOf(*b) ? *b : *a;
    // The other window is polled first on purpose: its poll takes the quit from SDL's queue and
    // must keep it for the lowest window.
    EXPECT_EQ(poll(other), "");
    EXPECT_EQ(poll(lowest), "9\n");
}

TEST_F(LiveWindowEvents, ForegroundReturnsAreCounted) {
    auto a = open(320, 240), b = open(320, 240);
    ASSERT_TRUE(a && b);
    // open() has already polled both windows several times, yet the count is 0: it does not count
    // calls to pollEvents.
    EXPECT_EQ(a->pollCount(), 0);
    push(plainEvent(SDL_APP_DIDENTERFOREGROUND));
    push(plainEvent(SDL_APP_WILLENTERBACKGROUND));
    push(plainEvent(SDL_APP_DIDENTERFOREGROUND));
    EXPECT_EQ(poll(*a), "");
    EXPECT_EQ(a->pollCount(), 2);
    // Each of the two foreground events counts once and the background event not at all. The count
    // reaches b although only a was polled.
    EXPECT_EQ(b->pollCount(), 2);
}

// Polls directly, because the fixture's poll() would filter out the size record.
TEST_F(LiveWindowEvents, SizeChangesAreReportedInPixels) {
    auto w = open(320, 240);
    ASSERT_TRUE(w);
    SDL_SetWindowSize(static_cast<SDL_Window*>(w->nativeHandle()), 300, 200);
    std::vector<InputEvent> out;
    w->pollEvents(out);
    bool reported = false;
    // One matching record is enough; the window system may add others around it.
    for (const InputEvent& e : out) reported |= e.kind == InputEvent::Resized && e.x == 300 && e.y == 200;
    EXPECT_TRUE(reported) << describe(out);
    EXPECT_EQ(w->pixelWidth(), 300);
    EXPECT_EQ(w->pixelHeight(), 200);
}

TEST_F(LiveWindowEvents, OwnCaptionButtons) {
    // 640 pixels wide at scale 1: close at x 596..628, the second button at 556..588, both at
    // y 10..42, the bar 40 high.
    auto w = open(640, 480, true);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->pixelWidth(), 640);
    const uint32_t id = idOf(*w);
    float x = 0, y = 0, size = 0, height = 0;
    w->captionButtons(&x, &y, &size, &height);
    EXPECT_EQ(x, 596);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(height, 40);

    // Hover reads 0 off the bar, 1 over the close button, 2 while that button is held with the
    // pointer on it, and 3 over the rest of the bar, or when the held pointer has moved there.
    push(motionEvent(id, 610, 20));
    EXPECT_EQ(poll(*w), "0 at 610,20\n");
    EXPECT_EQ(w->captionHover(), 1);
    push(buttonEvent(id, true, 610, 20));
    EXPECT_EQ(poll(*w), "") << "the press belongs to the caption";
    EXPECT_EQ(w->captionHover(), 2);
    push(motionEvent(id, 300, 20));
    EXPECT_EQ(poll(*w), "") << "motion while a caption button is held is consumed";
    EXPECT_EQ(w->captionHover(), 3);
    // Coming back onto the button arms it again, so the release that follows closes the window.
    // The close arrives as a single record 9, with no button record.
    push(motionEvent(id, 612, 22));
    EXPECT_EQ(poll(*w), "");
    EXPECT_EQ(w->captionHover(), 2);
    push(buttonEvent(id, false, 612, 22));
    EXPECT_EQ(poll(*w), "9\n") << "the own close button";
    EXPECT_EQ(w->captionHover(), 1);

    // 570 lies within the second button's 556..588. Press and release in one poll are enough for
    // record 13.
    push(buttonEvent(id, true, 570, 20));
    push(buttonEvent(id, false, 570, 20));
    EXPECT_EQ(poll(*w), "13\n") << "the second button";

    // The press arms the close button, but the release at 300,300 is outside it. Neither a close
    // nor the release itself is reported, and hover returns to 0 because that point is below the
    // bar.
    push(buttonEvent(id, true, 610, 20));
    push(buttonEvent(id, false, 300, 300));
    EXPECT_EQ(poll(*w), "") << "released away from the button: nothing";
    EXPECT_EQ(w->captionHover(), 0);

    push(buttonEvent(id, true, 610, 20, SDL_BUTTON_RIGHT));
    push(buttonEvent(id, false, 610, 20, SDL_BUTTON_RIGHT));
    EXPECT_EQ(poll(*w), "1 button 1 at 610,20\n2 button 1 at 610,20\n") << "only the left button works the caption";

    // The bar is 40 high, so y 39 is its last row and y 40 is already content. With no button
    // held, the motion is reported in both places.
    push(motionEvent(id, 300, 39));
    EXPECT_EQ(poll(*w), "0 at 300,39\n");
    EXPECT_EQ(w->captionHover(), 3);
    push(motionEvent(id, 300, 40));
    EXPECT_EQ(poll(*w), "0 at 300,40\n");
    EXPECT_EQ(w->captionHover(), 0);
    push(motionEvent(id, 610, 20));
    // Leaving the window resets hover without any record of its own; the text below holds only the
    // motion.
    push(windowEvent(id, SDL_WINDOWEVENT_LEAVE));
    EXPECT_EQ(poll(*w), "0 at 610,20\n");
    EXPECT_EQ(w->captionHover(), 0);
}
