/*
 * Serves the page files and logos built into the program as GLib resources, and copies the logos
 * to disk as an icon theme for the tray, whose indicator takes a folder path. A resource that does
 * not exist comes back as nullopt, not as an error.
 */
#include "desktop/resources.h"

#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/product.h"
#include "platform/platform.h"

namespace orvane::desktop {

namespace {
std::optional<std::string> lookup(const std::string& path) {
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // GLib may return null for an empty resource, and a string must not be built from a null
  // pointer.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}
}  // namespace

std::optional<std::string> PageFile(std::string_view path) {
  if (path.empty()) path = "index.html";
  // Refuses two dots anywhere, so a name like "a..b.js" is turned away as well.
  if (path.find("..") != std::string_view::npos) return std::nullopt;
  return lookup(fmt::format("/io/orvane/client/page/{}", path));
}

// A size of 48 looks up "/io/orvane/client/icons/48x48.png".
std::optional<std::string> LogoPng(int size) {
  return lookup(fmt::format("/io/orvane/client/icons/{0}x{0}.png", size));
}

// One usable size is enough for success, so a size that fails does not stop the others. If none
// works, the last disk error is returned.
base::Result<std::string> ExtractIconTheme() {
  auto runtime = platform::RuntimeDir(base::kAppId);
  if (!runtime) return base::FailWrap("没有可用的私有运行目录", runtime.error());
  std::string root = *runtime + "/icons";
  bool any = false;
  std::optional<base::Error> failed;
  for (int size : kLogoSizes) {
    auto png = LogoPng(size);
    if (!png || png->empty()) continue;
    std::string dir = fmt::format("{0}/hicolor/{1}x{1}/apps", root, size);
    if (auto made = platform::MakeDirs(dir, 0700); !made) {
      failed = made.error();
      continue;
    }
    std::string file = fmt::format("{}/{}.png", dir, base::kAppId);
    auto existing = platform::ReadFileIfExists(file);
    // A file that cannot be read counts as different and is written again.
    if (existing && *existing && **existing == *png) {
      any = true;  // left by an earlier start: nothing to write
      continue;
    }
    if (auto written = platform::WriteFileAtomic(file, *png, 0600)) {
      any = true;
    } else {
      failed = written.error();
    }
  }
  if (any) return root;
  if (failed) return base::Fail(*failed);
  return base::Fail("程序中没有图标资源");
}

}  // namespace orvane::desktop
