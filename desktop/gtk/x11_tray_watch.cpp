/*
 * Tracks whether an X11 tray manager runs by asking who owns the default screen's tray selection.
 * Start reads the owner once and installs a GDK event filter, which calls update when a manager
 * announces itself or the current owner's window is destroyed. The callback hears later changes
 * only, so the first state has to be taken from present().
 */
#include "desktop/gtk/x11_tray_watch.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <string>

namespace orvane::desktop {

struct X11TrayWatch::State {
  Display* display = nullptr;
  GdkDisplay* gdkDisplay = nullptr;
  Atom selection = None;  // _NET_SYSTEM_TRAY_S<screen>, owned by the tray manager
  Atom manager = None;    // the message a new manager announces itself with
  Window owner = None;
  std::function<void(bool)> changed;

  // Reads the selection's owner and watches it for its end.
  void update() {
    // The owner can vanish between the query and XSelectInput, which then raises an X error; XSync
    // brings that error in while the trap still holds it.
    gdk_x11_display_error_trap_push(gdkDisplay);
    Window now = XGetSelectionOwner(display, selection);
    if (now != None) XSelectInput(display, now, StructureNotifyMask);  // its DestroyNotify
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdkDisplay) != 0) now = None;  // gone meanwhile
    bool was = owner != None;
    owner = now;
    // One manager replacing another within a single update leaves both sides true, so nothing is
    // reported.
    if (was != (owner != None)) changed(owner != None);
  }

  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer self) {
    auto* s = static_cast<State*>(self);
    auto* e = static_cast<XEvent*>(raw);
    // MANAGER messages announce owners of other selections too, so data.l[1] must name this one.
    if ((e->type == ClientMessage && e->xclient.message_type == s->manager &&
         static_cast<Atom>(e->xclient.data.l[1]) == s->selection) ||
        (e->type == DestroyNotify && s->owner != None && e->xdestroywindow.window == s->owner)) {
      s->update();
    }
    return GDK_FILTER_CONTINUE;
  }
};

std::unique_ptr<X11TrayWatch> X11TrayWatch::Start(std::function<void(bool)> changed) {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return nullptr;
  auto s = std::make_unique<State>();
  s->gdkDisplay = gd;
  s->display = GDK_DISPLAY_XDISPLAY(gd);
  int screen = DefaultScreen(s->display);
  s->selection = XInternAtom(s->display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  s->manager = XInternAtom(s->display, "MANAGER", False);
  s->changed = std::move(changed);
  // A new manager announces itself on the root window; GDK's own interest there stays.
  Window root = RootWindow(s->display, screen);
  XWindowAttributes attrs{};
  XGetWindowAttributes(s->display, root, &attrs);
  // XSelectInput replaces this client's whole mask on the window, hence the OR with the mask
  // already there.
  XSelectInput(s->display, root, attrs.your_event_mask | StructureNotifyMask);
  gdk_window_add_filter(nullptr, &State::filter, s.get());
  gdk_x11_display_error_trap_push(gd);
  s->owner = XGetSelectionOwner(s->display, s->selection);
  if (s->owner != None) XSelectInput(s->display, s->owner, StructureNotifyMask);
  XSync(s->display, False);
  if (gdk_x11_display_error_trap_pop(gd) != 0) s->owner = None;
  return std::unique_ptr<X11TrayWatch>(new X11TrayWatch(std::move(s)));
}

X11TrayWatch::X11TrayWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The filter holds a raw pointer to the state, so it must go before state_ is freed.
X11TrayWatch::~X11TrayWatch() { gdk_window_remove_filter(nullptr, &State::filter, state_.get()); }

bool X11TrayWatch::present() const { return state_->owner != None; }

}  // namespace orvane::desktop
