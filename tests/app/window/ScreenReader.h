#pragma once

#include "tests/support/ScopedEnv.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's Display

// What a screen reader and a keyboard user do with an X display: read the applications'
// accessible objects over the AT-SPI bus, type keys (XTest) and look at the screen. Kept apart
// from Qt's headers, whose macros clash with GLib's and Xlib's names.
namespace tandrel::test {

// The AT-SPI roles the tests look for, as AtspiRole numbers: AT-SPI keeps the numbers, while
// the names it gives them change between versions ("push button" became "button").
enum class Role : int {
    dialog = 16,
    label = 29,
    list = 31,
    pushButton = 43,
    statusBar = 54,
    heading = 83
};

// One accessible object as AT-SPI reports it.
struct AccessibleObject {
    Role role = {};       // any AtspiRole, not only those named above
    std::string roleName; // for messages only
    std::string name;
    std::string description;
    int parent = -1; // index in the same list; -1 for the application
    bool showing = false;
    bool focused = false;
    bool enabled = false;
    int x = 0, y = 0, width = 0, height = 0; // on the screen
};

class ScreenReader {
public:
    // Connects to the accessibility bus of this session bus and display; AT-SPI finds both in
    // the process environment, which holds them while the reader lives.
    ScreenReader(const std::string& display, const std::string& sessionBus);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Every object of the application called `application`, depth first; empty while the
    // application is not on the bus.
    std::vector<AccessibleObject> objects(const std::string& application) const;

private:
    ScopedEnv environment_;
};

// Whether `objects[index]` lies inside `objects[ancestor]`.
bool inside(const std::vector<AccessibleObject>& objects, int index, int ancestor);

// A connection to an X display used as its user would: focus, keys, pixels.
class XDisplay {
public:
    explicit XDisplay(const std::string& name);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool connected() const { return display_ != nullptr; }
    // Gives the keyboard to the top-level window with this title, as a window manager does
    // when it maps a window; false when there is none.
    bool focusWindow(const std::string& title);
    // Presses and releases the key with this keysym name ("Tab", "Return", "Right", "w"),
    // with Control held when asked.
    void press(const std::string& keysym, bool control = false);
    // The pixels of a rectangle of the screen as 0xAARRGGBB, row by row.
    std::vector<std::uint32_t> grab(int x, int y, int width, int height);

private:
    ::_XDisplay* display_ = nullptr;
};

} // namespace tandrel::test
