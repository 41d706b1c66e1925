// Where the Windows edition differs: DPAPI sealing, the Run key, the named mutex across
// processes, the named-pipe door, and paths with blanks and Chinese characters.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apputil/single_instance.h"
#include "config/store.h"
#include "platform/platform.h"
#include "platform/windows/wide.h"
#include "secret/seal.h"
#include "platform/autostart.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A folder "张 三" under a fresh temporary folder: a user name with a blank and Chinese.
struct ChineseUserDir {
  TempDir tmp;
  fs::path dir = tmp.path() / fs::path(u8"张 三");
  ChineseUserDir() { fs::create_directories(dir); }
  std::string str() const { return platform::Narrow(dir.wstring()); }
};

std::string readAll(const fs::path& p) {
  auto text = platform::ReadFileIfExists(platform::Narrow(p.wstring()));
  return text && *text ? **text : std::string();
}

// The helper built beside this test binary (tests/windows/probe_main.cpp).
std::string probePath() {
  auto self = platform::ExecutablePath();
  if (!self) return "windows_probe.exe";
  return self->substr(0, self->find_last_of("\\/") + 1) + "windows_probe.exe";
}

// Runs the probe with `args` and returns its exit code.
DWORD runProbe(const std::string& probe, const std::string& args) {
  std::wstring line = L"\"" + platform::Widen(probe) + L"\" " + platform::Widen(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 999;
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 998;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST(WindowsSeal, DpapiFirstBothWaysAndTheFallbackStillOpens) {
  ChineseUserDir home;
  ScopedEnv appData{"APPDATA", home.str()};
  for (const std::string& plain : std::vector<std::string>{"cf-token-123", "中文令牌 ✓", std::string(3000, 'k')}) {
    auto sealed = secret::Seal(plain);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_TRUE(sealed->starts_with("orvane1:dpapi:")) << *sealed;
    auto opened = secret::Open(*sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, plain);
  }
  // DPAPI needs no key file.
  EXPECT_FALSE(fs::exists(home.dir / "ORVANE" / "secret.key"));

  // A value sealed by the fallback opens as well.
  secret::SetPlatformProtectionDisabledForTesting(true);
  auto gcm = secret::Seal("fallback");
  secret::SetPlatformProtectionDisabledForTesting(false);
  ASSERT_TRUE(gcm);
  EXPECT_TRUE(gcm->starts_with("orvane1:gcm:"));
  EXPECT_TRUE(fs::exists(home.dir / "ORVANE" / "secret.key"));
  auto opened = secret::Open(*gcm);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "fallback");

  // A changed DPAPI blob does not open.
  auto sealed = secret::Seal("token");
  ASSERT_TRUE(sealed);
  std::string tampered = *sealed;
  tampered[tampered.size() - 8] = tampered[tampered.size() - 8] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(secret::Open(tampered));
}

TEST(WindowsSettings, APlainTokenIsSealedWithDpapiByTheFirstLoadUnderAChineseUserName) {
  ChineseUserDir home;
  ScopedEnv appData{"APPDATA", home.str()};
  fs::create_directories(home.dir / "ORVANE");
  fs::path file = home.dir / "ORVANE" / "config.json";
  ASSERT_TRUE(platform::WriteFileAtomic(platform::Narrow(file.wstring()),
                                        R"({"cf_api_token":"plain-token-1","zone_id":"z","record_name":"home.example.com"})", 0600));
  auto cfg = config::Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->CFAPIToken, "plain-token-1");
  std::string stored = readAll(file);
  EXPECT_EQ(stored.find("plain-token-1"), std::string::npos) << stored;
  EXPECT_NE(stored.find("orvane1:dpapi:"), std::string::npos) << stored;
  auto again = config::Load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->CFAPIToken, "plain-token-1");
}

// The Run value as stored, or "<none>".
std::wstring runValue() {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"ORVANEClient",
                   RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return L"<none>";
  }
  return buf;
}

class RunKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::SetAutoStart(false)); }
  void TearDown() override { (void)platform::SetAutoStart(false); }
  static void setRaw(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"ORVANEClient", 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
};

TEST_F(RunKeyTest, EdgeCases) {
  // Disabling what is not there succeeds and changes nothing.
  ASSERT_TRUE(platform::SetAutoStart(false));
  auto off = platform::IsAutoStart();
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);

  // Enabling twice: one value holding the current path, quoted, then " /silent".
  ASSERT_TRUE(platform::SetAutoStart(true));
  ASSERT_TRUE(platform::SetAutoStart(true));
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self);
  EXPECT_EQ(platform::Narrow(runValue()), "\"" + *self + "\" /silent");
  auto on = platform::IsAutoStart();
  ASSERT_TRUE(on && *on);

  struct Case {
    const char* name;
    DWORD type;
    std::wstring text;
    DWORD number;
    bool enabled;
    bool error;
  };
  const std::vector<Case> cases = {
      {"empty string", REG_SZ, L"", 0, false, false},
      {"another program's path", REG_SZ, L"\"C:\\Other\\app.exe\" /silent", 0, true, false},
      {"expandable string, not expanded", REG_EXPAND_SZ, L"%ProgramFiles%\\x.exe", 0, true, false},
      {"a number", REG_DWORD, L"", 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.type == REG_DWORD) {
      setRaw(c.type, &c.number, sizeof c.number);
    } else {
      setRaw(c.type, c.text.c_str(), static_cast<DWORD>((c.text.size() + 1) * sizeof(wchar_t)));
    }
    auto got = platform::IsAutoStart();
    EXPECT_EQ(!got, c.error);
    if (got) {
      EXPECT_EQ(*got, c.enabled);
    }
  }

  ASSERT_TRUE(platform::SetAutoStart(false));
  EXPECT_EQ(runValue(), L"<none>");
}

TEST_F(RunKeyTest, AProgramUnderABlankAndChinesePathRegistersItsWholePath) {
  ChineseUserDir home;
  fs::path probe = home.dir / "Orvane Client" / L"探针.exe";
  fs::create_directories(probe.parent_path());
  fs::copy_file(fs::path(platform::Widen(probePath())), probe);
  ASSERT_EQ(runProbe(platform::Narrow(probe.wstring()), "autostart on"), 0u);
  EXPECT_EQ(runValue(), L"\"" + probe.wstring() + L"\" /silent");
  auto on = platform::IsAutoStart();
  ASSERT_TRUE(on && *on);
}

TEST(WindowsInstanceGuard, ANamedMutexPerSessionAcrossProcesses) {
  auto guard = apputil::EnsureSingleInstance();
  ASSERT_TRUE(guard.first);
  EXPECT_EQ(runProbe(probePath(), "guard 0"), 20u);  // held here
  guard.release();
  guard.release();  // a second release does nothing
  EXPECT_EQ(runProbe(probePath(), "guard 0"), 10u);  // free again

  // The name is the one other tools look for.
  HANDLE other = CreateMutexW(nullptr, FALSE, L"Local\\Orvane-Client-Single-Instance-Mutex");
  ASSERT_NE(other, nullptr);
  auto second = apputil::EnsureSingleInstance();
  EXPECT_FALSE(second.first);
  CloseHandle(other);
}

TEST(WindowsLocalListener, LinesArriveOverTheUsersPipe) {
  TempDir dir;
  std::string path = platform::Narrow((dir.path() / fs::path(u8"张 三.sock")).wstring());
  EXPECT_FALSE(platform::SendLocalLine(path, "show", std::chrono::milliseconds(200)));  // nobody listens
  std::mutex mu;
  std::vector<std::string> lines;
  auto listener = platform::LocalListener::Start(path, [&](std::string line) {
    std::lock_guard l(mu);
    lines.push_back(std::move(line));
  });
  ASSERT_TRUE(listener) << listener.error().message();
  ASSERT_TRUE(platform::SendLocalLine(path, "show", std::chrono::milliseconds(2000)));
  ASSERT_TRUE(platform::SendLocalLine(path, "again", std::chrono::milliseconds(2000)));
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard l(mu);
      if (lines.size() == 2) break;
    }
    Sleep(10);
  }
  {
    // Each connection is served on its own: lines of two connections may come in either order.
    std::lock_guard l(mu);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"again", "show"}));
  }
  listener->reset();
  EXPECT_FALSE(platform::SendLocalLine(path, "late", std::chrono::milliseconds(200)));
}

TEST(WindowsPlatform, FilesUnderAChineseFolderWithBlanks) {
  ChineseUserDir home;
  std::string dir = home.str() + "\\深 层\\文件夹";
  ASSERT_TRUE(platform::MakeDirs(dir, 0700));
  ASSERT_TRUE(platform::MakeDirs(dir, 0700));  // existing is fine
  std::string file = dir + "\\设置.json";
  ASSERT_TRUE(platform::WriteFileAtomic(file, "one", 0600));
  ASSERT_TRUE(platform::WriteFileAtomic(file, "two", 0600));  // replaces
  EXPECT_EQ(readAll(home.dir / u8"深 层" / u8"文件夹" / u8"设置.json"), "two");
  EXPECT_FALSE(platform::PathExists(platform::TempPathFor(file)));

  auto out = platform::OutputFile::Open(dir + "\\日志.log", platform::OutputFile::Mode::Append);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->Write("a"));
  ASSERT_TRUE(out->Close());
  auto again = platform::OutputFile::Open(dir + "\\日志.log", platform::OutputFile::Mode::Append);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->initialSize(), 1);
  EXPECT_FALSE(platform::OutputFile::Open(dir + "\\日志.log", platform::OutputFile::Mode::CreateNew));

  auto tail = platform::ReadRegularFileTail(file, 2);
  ASSERT_TRUE(tail && *tail);
  EXPECT_EQ((*tail)->bytes, "wo");
  EXPECT_TRUE((*tail)->truncated);
  EXPECT_FALSE(platform::ReadRegularFileTail(dir, 10));  // a folder is refused

  ASSERT_TRUE(platform::RenameFile(file, file + ".bak"));
  EXPECT_TRUE(platform::PathExists(file + ".bak"));
  ASSERT_TRUE(platform::RemoveFile(file + ".bak"));
  ASSERT_TRUE(platform::RemoveFile(file + ".bak"));  // gone is fine
  auto missing = platform::ReadFileIfExists(file);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto unique = platform::MakeUniqueDir(dir, "upgrade-");
  ASSERT_TRUE(unique);
  EXPECT_TRUE(fs::is_directory(fs::path(platform::Widen(*unique))));
}

TEST(WindowsPlatform, SystemFoldersAndErrorTexts) {
  ChineseUserDir home;
  ScopedEnv appData{"APPDATA", home.str()};
  auto root = platform::AppDataRoot();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, home.str());
  auto dir = config::AppDir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::is_directory(home.dir / "ORVANE"));

  ScopedEnv localAppData{"LOCALAPPDATA", home.str()};
  auto runtime = platform::RuntimeDir("orvane-client");
  ASSERT_TRUE(runtime) << runtime.error().message();
  EXPECT_EQ(*runtime, home.str() + "\\ORVANE\\orvane-client");

  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->ends_with("orvane_core_tests.exe")) << *self;

  // The system's own words, not a number.
  std::string text = platform::SystemError("open", "x", ERROR_FILE_NOT_FOUND).message();
  EXPECT_TRUE(text.starts_with("open x: ")) << text;
  EXPECT_EQ(text.find("系统错误"), std::string::npos) << text;
}

// The SIDs a folder's access list lets in, as text.
std::vector<std::wstring> allowedSids(const fs::path& dir) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::vector<std::wstring> out;
  if (GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS) {
    return {L"(unreadable)"};
  }
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    GetAce(dacl, i, reinterpret_cast<void**>(&ace));
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text);
    out.emplace_back(text ? text : L"?");
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

// A folder made with an access list from SDDL, as another user's program could make it.
void makeFolderWith(const fs::path& dir, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), sd, FALSE};
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), &attributes));
  LocalFree(sd);
}

// Where %TEMP% is shared, another user could make the folder first and swap what the update
// waiter runs: the runtime folder lives in the user's local data, lets only the user in, and
// a folder there that lets anyone else in is refused, with nothing put in it.
TEST(WindowsPlatform, TheRuntimeFolderLetsOnlyTheUserInAndRefusesOneThatLetsOthersIn) {
  ChineseUserDir home;
  ScopedEnv localAppData{"LOCALAPPDATA", home.str()};
  ScopedEnv sharedTmp{"TMP", home.str()};
  ScopedEnv sharedTemp{"TEMP", home.str()};
  auto runtime = platform::RuntimeDir("orvane-client");
  ASSERT_TRUE(runtime) << runtime.error().message();
  fs::path made = home.dir / "ORVANE" / "orvane-client";
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_FALSE(fs::exists(home.dir / "orvane-client")) << "nothing in the temporary folder";
  // The user, and at most the system and the administrators (wine adds the system).
  std::vector<std::wstring> allowed = allowedSids(made);
  EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(), [](const std::wstring& s) { return s.starts_with(L"S-1-5-21-"); }));
  for (const auto& sid : allowed) {
    EXPECT_TRUE(sid.starts_with(L"S-1-5-21-") || sid == L"S-1-5-18" || sid == L"S-1-5-32-544") << platform::Narrow(sid);
  }
  EXPECT_TRUE(platform::RuntimeDir("orvane-client")) << "the folder it made is accepted again";

  // Everyone (S-1-1-0) let in, by a folder made before ours. (Other groups, such as the
  // Users group, are refused alike; wine keeps no access list beside the file's mode bits.)
  for (const wchar_t* sddl : {L"D:P(A;OICI;FA;;;WD)"}) {
    fs::path planted = home.dir / "ORVANE" / "planted";
    fs::remove_all(planted);
    makeFolderWith(planted, sddl);
    auto refused = platform::RuntimeDir("planted");
    ASSERT_FALSE(refused) << platform::Narrow(sddl);
    EXPECT_NE(refused.error().message().find("没有可用的私有运行目录"), std::string::npos) << refused.error().message();
    EXPECT_NE(refused.error().message().find("允许其他用户"), std::string::npos) << refused.error().message();
    EXPECT_TRUE(fs::is_empty(planted));
  }
}

TEST(WindowsPlatform, StartDetachedRunsAProgramUnderAChinesePath) {
  ChineseUserDir home;
  fs::path probe = home.dir / L"安装 程序.exe";
  fs::copy_file(fs::path(platform::Widen(probePath())), probe);
  // The probe registers itself: proof that it ran, with its arguments, from that path.
  ASSERT_TRUE(platform::SetAutoStart(false));
  ASSERT_TRUE(platform::StartDetached(platform::Narrow(probe.wstring()), {"autostart", "on"}));
  std::wstring seen;
  for (int i = 0; i < 500 && seen.find(L"安装 程序") == std::wstring::npos; ++i) {
    Sleep(20);
    seen = runValue();
  }
  EXPECT_EQ(seen, L"\"" + probe.wstring() + L"\" /silent");
  ASSERT_TRUE(platform::SetAutoStart(false));
}

}  // namespace
}  // namespace orvane
