/*
 * Reads another process's accessible objects over AT-SPI, and drives and photographs an X display
 * through Xlib and XTest. The reader finds the application by name on the accessibility desktop
 * and flattens its tree into one list, in which parents are indexes; inside() then answers
 * questions of nesting from that list alone. The display part works on its own connection: focus a
 * window by title, send keys to whatever has the focus, read pixels back. GLib and Xlib hand out
 * references and buffers that the caller must release, so each lookup here is paired with its
 * release.
 */
#include "tests/app/window/ScreenReader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

namespace tandrel::test {

namespace {

// The header repeats these numbers so that its users need no AT-SPI header. A number that differs
// from the library's stops the build here.
static_assert(static_cast<int>(Role::dialog) == ATSPI_ROLE_DIALOG &&
              static_cast<int>(Role::label) == ATSPI_ROLE_LABEL &&
              static_cast<int>(Role::list) == ATSPI_ROLE_LIST &&
              static_cast<int>(Role::pushButton) == ATSPI_ROLE_PUSH_BUTTON &&
              static_cast<int>(Role::statusBar) == ATSPI_ROLE_STATUS_BAR &&
              static_cast<int>(Role::heading) == ATSPI_ROLE_HEADING);

// Takes over a string that GLib allocated: copies it, then frees it. Null becomes an empty string,
// and g_free accepts null.
std::string take(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// Appends `object` and then its subtree, parents before children. Errors are not asked for (the
// nullptr arguments): an object that disappears during the walk yields defaults or a null child,
// not a failure.
void collect(AtspiAccessible* object, int parent, std::vector<AccessibleObject>& into) {
    AccessibleObject found;
    found.role = static_cast<Role>(atspi_accessible_get_role(object, nullptr));
    // The tests compare focus names such as "push button Codex"; AT-SPI 2.56 renamed that role
    // "button", so the one role name they rely on is fixed here.
    found.roleName = found.role == Role::pushButton
                         ? std::string("push button")
                         : take(atspi_accessible_get_role_name(object, nullptr));
    found.name = take(atspi_accessible_get_name(object, nullptr));
    found.description = take(atspi_accessible_get_description(object, nullptr));
    found.parent = parent;
    if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        found.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        found.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        found.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
        g_object_unref(states);
    }
    // Not every object has a place on the screen. Without this interface the rectangle stays at
    // zero.
    if (AtspiComponent* component = atspi_accessible_get_component_iface(object)) {
        if (AtspiRect* box =
                atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            found.x = box->x;
            found.y = box->y;
            found.width = box->width;
            found.height = box->height;
            g_free(box);
        }
        g_object_unref(component);
    }
    // The index is taken before the push, so it is this object's own place, and the children get
    // it as their parent. An index stays valid when the vector grows, which a pointer into it
    // would not.
    const int index = static_cast<int>(into.size());
    into.push_back(found);
    const int children = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < children; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr)) {
            collect(child, index, into);
            g_object_unref(child);
        }
    }
}

} // namespace

// The environment is set in the initializer, before the body runs, because atspi_init() looks the
// display and the bus up there.
ScreenReader::ScreenReader(const std::string& display, const std::string& sessionBus)
    : environment_({{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", sessionBus}}) {
    atspi_init();
}

// The body runs before members are destroyed, so the library is shut down while the environment
// still names its bus.
ScreenReader::~ScreenReader() {
    atspi_exit();
}

std::vector<AccessibleObject> ScreenReader::objects(const std::string& application) const {
    std::vector<AccessibleObject> found;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) {
        return found;
    }
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    // Stops at the first application with the name: collect() adds at least the application
    // itself, so `found` is no longer empty.
    for (int i = 0; i < count && found.empty(); ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app != nullptr && take(atspi_accessible_get_name(app, nullptr)) == application) {
            collect(app, -1, found);
        }
        if (app != nullptr) {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return found;
}

// Climbs the parent indexes until it meets `ancestor` or -1. With parents {-1, 0, 1}, object 2
// climbs over 1 to 0, so it is inside 0. An object is not inside itself, since the climb starts at
// its parent. `index` must be valid.
bool inside(const std::vector<AccessibleObject>& objects, int index, int ancestor) {
    for (int at = objects[index].parent; at >= 0; at = objects[at].parent) {
        if (at == ancestor) {
            return true;
        }
    }
    return false;
}

XDisplay::XDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}

XDisplay::~XDisplay() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

bool XDisplay::focusWindow(const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
        return false;
    }
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
            found = title == name;
            XFree(name);
        }
        if (found) {
            // Happens inside the loop, while the window list is still allocated; `found` then ends
            // the loop, so the first window with the title wins.
            XSetInputFocus(display_, children[i], RevertToParent, CurrentTime);
        }
    }
    XFree(children);
    // Waits until the server has handled the request, so keys sent next go to the window just
    // focused.
    XSync(display_, False);
    return found;
}

// Control goes down before the key and comes up after it, so the key is seen with the modifier
// held. The events go to the server, which delivers them to the window that has the focus.
void XDisplay::press(const std::string& keysym, bool control) {
    const KeyCode key = XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
    const KeyCode controlKey = XKeysymToKeycode(display_, XK_Control_L);
    if (control) {
        XTestFakeKeyEvent(display_, controlKey, True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    if (control) {
        XTestFakeKeyEvent(display_, controlKey, False, CurrentTime);
    }
    XSync(display_, False);
}

std::vector<std::uint32_t> XDisplay::grab(int x, int y, int width, int height) {
    std::vector<std::uint32_t> pixels;
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Keeps the 24 colour bits and sets the alpha byte to opaque: a pixel read as 0x123456
            // is stored as 0xFF123456.
            pixels.push_back(0xFF000000u |
                             static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return pixels;
}

} // namespace tandrel::test
