// Test helper for the desktop program under Xvfb, where no window manager runs:
//   x11_probe find TITLE        prints "viewable", "hidden" or "iconic" for the top-level
//                               window with that title (exit 1 when there is none);
//                               "iconic" when a window manager's WM_STATE says so, or when
//                               the window was mapped asking to start minimised
//   x11_probe close-minimises TITLE
//                               sends the close request and waits up to 5 s for the
//                               window to ask to be minimised (WM_CHANGE_STATE); then does
//                               what a window manager would (WM_STATE iconic, unmapped)
//                               and prints "iconic" (exit 1 when it did not ask)
//   x11_probe close TITLE       sends it a WM_DELETE_WINDOW request, as a window
//                               manager's close button would
//   x11_probe screenshot FILE   saves the screen as PNG and prints how many distinct
//                               colours a sample of it holds
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace {

std::string windowTitle(Display* d, Window w) {
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success && data) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

std::optional<Window> findByTitle(Display* d, Window w, const std::string& title) {
  if (windowTitle(d, w) == title) return w;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) found = findByTitle(d, children[i], title);
  if (children) XFree(children);
  return found;
}

constexpr long kIconicState = 3;

// The state a window manager recorded (WM_STATE), if any.
std::optional<long> wmState(Display* d, Window w) {
  Atom prop = XInternAtom(d, "WM_STATE", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::optional<long> state;
  if (XGetWindowProperty(d, w, prop, 0, 2, False, prop, &type, &format, &items, &after, &data) == Success && data) {
    if (items >= 1) state = reinterpret_cast<long*>(data)[0];
    XFree(data);
  }
  return state;
}

const char* windowState(Display* d, Window w) {
  if (auto s = wmState(d, w)) return *s == kIconicState ? "iconic" : "viewable";
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  if (a.map_state != IsViewable) return "hidden";
  XWMHints* hints = XGetWMHints(d, w);
  bool startIconic = hints && (hints->flags & StateHint) && hints->initial_state == IconicState;
  if (hints) XFree(hints);
  return startIconic ? "iconic" : "viewable";
}

void sendClose(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

int closeExpectingMinimise(Display* d, Window w) {
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);  // iconify requests are sent to the root
  Atom changeState = XInternAtom(d, "WM_CHANGE_STATE", False);
  sendClose(d, w);
  for (int waited = 0; waited < 5000; waited += 20) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == changeState && ev.xclient.window == w &&
          ev.xclient.data.l[0] == kIconicState) {
        Atom prop = XInternAtom(d, "WM_STATE", False);
        long state[2] = {kIconicState, None};
        XChangeProperty(d, w, prop, prop, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
        XUnmapWindow(d, w);
        XSync(d, False);
        std::printf("iconic\n");
        return 0;
      }
    }
    usleep(20000);
  }
  std::printf("not minimised\n");
  return 1;
}

int screenshot(Display* d, const char* file) {
  Window root = DefaultRootWindow(d);
  XWindowAttributes attrs;
  XGetWindowAttributes(d, root, &attrs);
  XImage* img = XGetImage(d, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return 2;
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
  guchar* px = gdk_pixbuf_get_pixels(pix);
  int stride = gdk_pixbuf_get_rowstride(pix);
  std::set<unsigned long> colours;
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      guchar* o = px + y * stride + x * 3;
      o[0] = (p >> 16) & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = p & 0xff;
      if (x % 4 == 0 && y % 4 == 0) colours.insert(p & 0xffffff);
    }
  }
  XDestroyImage(img);
  bool saved = gdk_pixbuf_save(pix, file, "png", nullptr, nullptr);
  g_object_unref(pix);
  std::printf("%zu\n", colours.size());
  return saved ? 0 : 2;
}

}  // namespace

// An X11 system tray as a desktop without a StatusNotifierWatcher has it: owns the
// _NET_SYSTEM_TRAY_S<screen> selection, announces itself with MANAGER, prints "ready" and
// stays until it is ended. (It embeds nothing: the program only needs to see it.)
int trayManager(Display* d) {
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  Window w = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  Atom selection = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  XSetSelectionOwner(d, selection, w, CurrentTime);
  if (XGetSelectionOwner(d, selection) != w) return 1;
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.window = root;
  m.message_type = XInternAtom(d, "MANAGER", False);
  m.format = 32;
  m.data.l[0] = CurrentTime;
  m.data.l[1] = static_cast<long>(selection);
  m.data.l[2] = static_cast<long>(w);
  XSendEvent(d, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&m));
  XFlush(d);
  std::printf("ready\n");
  std::fflush(stdout);
  for (XEvent e;;) XNextEvent(d, &e);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x11_probe find|close|close-minimises|screenshot|tray-manager ARG\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  std::string cmd = argv[1];
  int rc = 0;
  if (cmd == "tray-manager") {
    rc = trayManager(d);
  } else if (cmd == "screenshot") {
    rc = screenshot(d, argv[2]);
  } else {
    auto w = findByTitle(d, DefaultRootWindow(d), argv[2]);
    if (!w) {
      rc = 1;
    } else if (cmd == "find") {
      std::printf("%s\n", windowState(d, *w));
    } else if (cmd == "close") {
      sendClose(d, *w);
    } else if (cmd == "close-minimises") {
      rc = closeExpectingMinimise(d, *w);
    } else {
      rc = 2;
    }
  }
  XCloseDisplay(d);
  return rc;
}
