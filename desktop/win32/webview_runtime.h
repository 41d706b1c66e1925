// What the window needs of the WebView2 runtime, without any COM: the least version, how an
// installed version compares with it, and where the page is served from.
#pragma once

#include <string>
#include <string_view>

namespace orvane::desktop {

inline constexpr std::string_view kLeastRuntimeVersion = "94.0.992.31";
// Where the user gets the runtime: the Evergreen bootstrapper's documented download link
// (the browser downloads it; the program downloads nothing itself).
inline constexpr const wchar_t* kRuntimeDownloadPage = L"https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// True when `installed`, as the loader reports it ("120.0.2210.91", or "96.0.1054.0 canary"
// for a preview channel), is kLeastRuntimeVersion or later; false for text that is not a
// version of four numbers.
bool RuntimeIsRecentEnough(std::string_view installed);

// The page's host name: the page folder installed beside the program is mapped to it, so
// nothing of the page comes from the network. (.example names are never real hosts.)
inline constexpr std::wstring_view kPageHost = L"app.orvane.example";
inline constexpr std::wstring_view kPageUrl = L"https://app.orvane.example/index.html";

// The page folder of a program at `programPath`: "page" beside it.
std::string PageFolderOf(std::string_view programPath);

// True for a URL of the app's own page (scheme, host and nothing else decide).
bool IsPageUrl(std::wstring_view url);

}  // namespace orvane::desktop
