/*
 * Passes a callable from any thread to the default main context, which runs it once on a later
 * turn and then deletes it.
 */
#include "desktop/gui_thread.h"

#include <glib.h>

namespace orvane::desktop {

void RunOnGuiThread(std::function<void()> f) {
  auto* task = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orvane::desktop
