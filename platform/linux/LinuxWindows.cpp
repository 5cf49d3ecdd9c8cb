// Top-level windows on X11. Window managers reparent client windows into
// frames, so the search looks at the root's children and one level below.
// Restoring and activating another program's window is asked of the window
// manager (_NET_ACTIVE_WINDOW), which also brings a minimised window back.

#include "platform/Windows.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Installed while a connection works, so a protocol error such as querying a window that was just
// destroyed is dropped instead of reaching Xlib's default handler, which exits the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The class test compares res_class, not res_name, and frees both strings Xlib allocated before
// deciding.
bool Matches(Display* d, Window w, const std::optional<std::string>& cls,
             const std::optional<std::string>& title)
{
    if (cls) {
        XClassHint hint{};
        if (!XGetClassHint(d, w, &hint))
            return false;
        bool same = hint.res_class && *cls == hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (!same)
            return false;
    }
    if (title) {
        char* name = nullptr;
        if (!XFetchName(d, w, &name) || !name)
            return false;
        bool same = *title == name;
        XFree(name);
        if (!same)
            return false;
    }
    // With neither a class nor a title given, nothing matches.
    return cls || title;
}

// Every child at one level is tested before any child is searched, so a match directly under
// parent wins over one nested inside a frame. Returns 0 when the tree query fails or nothing
// matches.
Window Search(Display* d, Window parent, int depth, const std::optional<std::string>& cls,
              const std::optional<std::string>& title)
{
    Window root, par, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, parent, &root, &par, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i)
        if (Matches(d, children[i], cls, title))
            found = children[i];
    for (unsigned i = 0; i < n && !found && depth > 0; ++i)
        found = Search(d, children[i], depth - 1, cls, title);
    // Xlib allocates the children array, so it must be freed even after an early match. It is null
    // when there are no children.
    if (children)
        XFree(children);
    return found;
}

// One connection per call; calls are rare (start-up and a second start).
class Connection {
public:
    // The display opens only when DISPLAY is set and non-empty. Otherwise get() returns null and
    // every caller treats the window as absent. The handler is swapped only once a display is
    // open, so the destructor restores it only in that case.
    Connection()
    {
        const char* display = std::getenv("DISPLAY");
        if (display && *display)
            d_ = XOpenDisplay(display);
        if (d_)
            old_ = XSetErrorHandler(IgnoreXError);
    }
    ~Connection()
    {
        if (!d_)
            return;
        // XSync makes the errors of queued requests arrive while IgnoreXError is still installed,
        // before the old handler returns.
        XSync(d_, False);
        XSetErrorHandler(old_);
        XCloseDisplay(d_);
    }
    Display* get() const { return d_; }

private:
    Display* d_ = nullptr;
    XErrorHandler old_ = nullptr;
};

bool Exists(Display* d, Window w)
{
    XWindowAttributes a;
    // Window 0 is refused without a round trip. For any other id the attribute fetch fails, with
    // its error swallowed, once the window is gone.
    return w != 0 && XGetWindowAttributes(d, w, &a) != 0;
}

void ActivationRequest(Display* d, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // from a pager: the user asked for it
    e.xclient.data.l[1] = CurrentTime;
    // Sending to the root with the redirect and notify masks is how the window manager receives
    // the request. The manager then decides whether to de-iconify, raise and focus.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
}

// An EWMH window manager announces itself on the root window.
bool HasWindowManager(Display* d)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // One window id is read from the root's _NET_SUPPORTING_WM_CHECK. A present property with
    // exactly one value counts as a running manager; the window it names is not checked.
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data) == Success &&
                       data && count == 1;
    if (data)
        XFree(data);
    return found;
}

class X11Windows : public IWindows {
public:
    bool IsWindow(WindowHandle window) override
    {
        // Every call opens and closes its own connection, so a handle is a plain X window id that
        // stays valid across connections.
        Connection c;
        return c.get() && Exists(c.get(), Window(window));
    }

    bool IsMinimised(WindowHandle window) override
    {
        Connection c;
        if (!c.get() || !Exists(c.get(), Window(window)))
            return false;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // WM_STATE's first 32-bit item holds the state, and IconicState means minimised. A window
        // without the property, such as a frame or an unmanaged window, reports false.
        const Atom wmState = XInternAtom(c.get(), "WM_STATE", False);
        bool iconic = false;
        if (XGetWindowProperty(c.get(), Window(window), wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32 && count >= 1)
            iconic = reinterpret_cast<long*>(data)[0] == IconicState;
        if (data)
            XFree(data);
        return iconic;
    }

    void RestoreFromMinimised(WindowHandle window) override
    {
        Connection c;
        if (c.get() && Exists(c.get(), Window(window)))
            ActivationRequest(c.get(), Window(window));
    }

    void BringToFront(WindowHandle window) override
    {
        Connection c;
        if (!c.get() || !Exists(c.get(), Window(window)))
            return;
        // The direct raise acts even if no manager handles the activation request that follows.
        XRaiseWindow(c.get(), Window(window));
        ActivationRequest(c.get(), Window(window));
    }

    std::optional<WindowRect> GetWindowRect(WindowHandle window) override
    {
        Connection c;
        XWindowAttributes a;
        if (!c.get() || window == 0 || !XGetWindowAttributes(c.get(), Window(window), &a))
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        // Translating the window's origin to the root gives its screen position even inside a
        // frame, where a.x and a.y are relative to the frame. Example: offset 5,30 in a frame at
        // 100,200 gives 105,230, so a 400x300 window yields the rect 105,230 to 505,530.
        if (!XTranslateCoordinates(c.get(), Window(window), a.root, 0, 0, &x, &y, &child))
            return std::nullopt;
        return WindowRect{x, y, x + a.width, y + a.height};
    }

    void MoveWindow(WindowHandle window, int left, int top) override
    {
        Connection c;
        if (!c.get() || !Exists(c.get(), Window(window)))
            return;
        // With no manager, the window's own position is its screen position, so it is moved
        // directly.
        if (!HasWindowManager(c.get())) {
            XMoveWindow(c.get(), Window(window), left, top);
            XRaiseWindow(c.get(), Window(window));
            return;
        }
        // A managed window is moved by its window manager, which places the
        // frame so that the window itself lands where it is asked to go.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = Window(window);
        e.xclient.message_type = XInternAtom(c.get(), "_NET_MOVERESIZE_WINDOW", False);
        e.xclient.format = 32;
        // Under EWMH, StaticGravity makes left and top apply to the client window rather than its
        // frame. Bits 8 and 9 say only x and y are given, and the 2 in bits 12 to 15 marks the
        // request as coming from a pager.
        e.xclient.data.l[0] = StaticGravity | (1 << 8) | (1 << 9) | (2 << 12);
        e.xclient.data.l[1] = left;
        e.xclient.data.l[2] = top;
        XSendEvent(c.get(), DefaultRootWindow(c.get()), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &e);
        XRaiseWindow(c.get(), Window(window));
        XFlush(c.get());
    }

    WindowHandle FindWindow(const std::optional<std::string>& className,
                            const std::optional<std::string>& title) override
    {
        // The same steps as Connection, done inline: no DISPLAY gives 0, errors are ignored during
        // the search, then the connection syncs before the old handler is restored.
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return 0;
        Display* d = XOpenDisplay(display);
        if (!d)
            return 0;
        auto old = XSetErrorHandler(IgnoreXError);
        // Depth 1 from the root reaches the top-level windows and their direct children, which is
        // where clients sit inside frames.
        Window w = Search(d, DefaultRootWindow(d), 1, className, title);
        XSync(d, False);
        XSetErrorHandler(old);
        XCloseDisplay(d);
        return w;
    }
};

} // namespace

IWindows& DefaultWindows()
{
    // Built on first use and holds no state; every call opens its own connection.
    static X11Windows windows;
    return windows;
}

} // namespace platform
