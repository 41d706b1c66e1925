// Start-at-login on Windows: the value "ORVANEClient" under the current user's Run key,
// holding the quoted program path followed by " /silent".
#include <windows.h>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/windows/wide.h"
#include "platform/autostart.h"

namespace orvane::platform {

namespace {

// Turns start-at-login on or off and reports its state, with the registry value as the only
// record. SetAutoStart looks up the running program's path each time it enables, so enabling again
// after the program has moved replaces the old path. IsAutoStart only asks whether a non-empty
// string is stored; it does not compare it with this program's path.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"ORVANEClient";

base::Error systemError(LSTATUS code) { return base::Error(platform::WindowsErrorText(static_cast<DWORD>(code))); }

// Closes the key on every path.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

}  // namespace

base::Result<> SetAutoStart(bool enable) {
  Key key;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key.h, nullptr);
  if (rc != ERROR_SUCCESS) return base::FailWrap("打开开机启动注册表项失败", systemError(rc));
  if (!enable) {
    rc = RegDeleteValueW(key.h, kValueName);
    // A value that is already gone counts as success, so disabling twice is no error.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return base::FailWrap("取消开机启动失败", systemError(rc));
    return {};
  }
  auto program = platform::ExecutablePath();
  if (!program) return base::FailWrap("获取程序路径失败", program.error());
  std::wstring data = platform::Widen(fmt::format("\"{}\" /silent", *program));
  // The size is in bytes and includes the terminating null: 10 characters are stored as (10 + 1) *
  // 2 = 22 bytes.
  rc = RegSetValueExW(key.h, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return base::FailWrap("写入开机启动失败", systemError(rc));
  return {};
}

base::Result<bool> IsAutoStart() {
  Key key;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key.h);
  if (rc != ERROR_SUCCESS) return base::FailWrap("读取开机启动注册表项失败", systemError(rc));
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this yields only the type and byte size, so a non-string is refused before
  // its data is read.
  rc = RegQueryValueExW(key.h, kValueName, nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return base::Fail(systemError(rc));
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    return base::Fail(fmt::format("开机启动注册表值 ORVANEClient 的类型不是字符串 (类型 {})", type));
  }
  // The extra character covers an odd byte size lost in the division: 22 bytes give 11 + 1 = 12
  // characters, later cut to the 11 read.
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  rc = RegQueryValueExW(key.h, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
  if (rc != ERROR_SUCCESS) return base::Fail(systemError(rc));
  data.resize(got / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();  // stored with or without its null
  return !data.empty();
}

}  // namespace orvane::platform
