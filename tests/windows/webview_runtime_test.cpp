/*
 * Checks, through fixed tables and literal paths, how an installed runtime version is judged,
 * where the page folder lies and which URLs count as the page's own.
 */
#include "desktop/win32/webview_runtime.h"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

TEST(WebViewRuntime, VersionsAgainstTheLeastOne) {
  // Parts compare as numbers: 120 beats 94, though as text it sorts lower. Exactly four are
  // needed, and a suffix passes only after a blank.
  struct Case {
    const char* installed;
    bool enough;
  } cases[] = {
      {"94.0.992.31", true},       {"94.0.992.30", false},  {"94.0.993.0", true},
      {"94.1.0.0", true},          {"93.9.9999.9999", false}, {"120.0.2210.91", true},
      {"96.0.1054.0 canary", true}, {"94.0.992.31x", false}, {"94.0.992", false},
      {"94.0.992.31.5", false},    {"", false},             {"abc", false},
      {".94.0.992.31", false},     {"-94.0.992.31", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RuntimeIsRecentEnough(c.installed), c.enough) << c.installed;
}

TEST(WebViewRuntime, PageFolderBesideTheProgramAndItsOrigin) {
  EXPECT_EQ(PageFolderOf("C:\\Users\\张 三\\AppData\\Local\\Programs\\Orvane Client\\Orvane-Client.exe"),
            "C:\\Users\\张 三\\AppData\\Local\\Programs\\Orvane Client\\page");
  // With no separator in the path, the folder falls back to the current directory.
  EXPECT_EQ(PageFolderOf("Orvane-Client.exe"), ".\\page");

  // The host must match whole, ignoring case, so a longer name that merely starts with it fails.
  struct Case {
    const wchar_t* url;
    bool page;
  } cases[] = {
      {L"https://app.orvane.example/index.html", true},
      {L"https://APP.Orvane.example/assets/x.png", true},
      {L"https://app.orvane.example", true},
      {L"https://app.orvane.example.evil.test/", false},
      {L"https://app.orvane.examplex/", false},
      {L"http://app.orvane.example/index.html", false},
      {L"https://evil.test/?https://app.orvane.example/", false},
      {L"about:blank", false},
      {L"", false},
  };
  // A failure prints the URL's length: 11 means about:blank.
  for (const auto& c : cases) EXPECT_EQ(IsPageUrl(c.url), c.page) << static_cast<int>(wcslen(c.url));
}

}  // namespace
}  // namespace orvane::desktop
