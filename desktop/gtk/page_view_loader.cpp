#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "desktop/gtk/page_view.h"
#include "platform/platform.h"

namespace orvane::desktop {

base::Result<std::unique_ptr<PageView>> LoadPageView(PageViewHooks hooks) {
  // Beside the program in a build tree; in its library folder once installed.
  std::vector<std::filesystem::path> candidates;
  if (auto exe = platform::ExecutablePath()) {
    auto dir = std::filesystem::path(*exe).parent_path();
    candidates = {dir / "orvane-page.so", dir / ORVANE_PAGE_MODULE_RELDIR / "orvane-page.so"};
  }
  std::string why = "找不到程序文件的位置";
  for (const auto& file : candidates) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      why = fmt::format("缺少页面模块 {}", file.lexically_normal().string());
      continue;
    }
    // Loaded once and kept: the view lives until the program ends.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return base::Fail(fmt::format("无法载入页面模块: {}", dlerror()));
    auto make = reinterpret_cast<decltype(&orvane_page_view_new)>(dlsym(module, "orvane_page_view_new"));
    if (!make) return base::Fail(fmt::format("页面模块 {} 不完整", file.string()));
    std::unique_ptr<PageView> view(make(&hooks));
    if (!view) return base::Fail("无法创建网页视图");
    return view;
  }
  return base::Fail(why);
}

}  // namespace orvane::desktop
