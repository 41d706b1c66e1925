// The Windows implementation of the platform interface. Every path and text crosses the
// system calls as UTF-16 (Widen/Narrow); errors carry the system's own text.
#include <windows.h>
#include <bcrypt.h>
#include <dpapi.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/product.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows/wide.h"

namespace orvane::platform {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string WindowsErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text) {
    std::wstring_view view(text, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' || view.back() == L'.')) {
      view.remove_suffix(1);
    }
    out = Narrow(view);
  }
  if (text) LocalFree(text);
  if (out.empty()) out = fmt::format("系统错误 {}", code);
  return out;
}

namespace {

std::string env(const char* name) {
  std::wstring wname = Widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

base::Error lastError(std::string_view op, std::string_view path) { return SystemError(op, path, static_cast<int>(GetLastError())); }

bool notFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Owns one kernel handle.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      close();
      h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~UniqueHandle() { close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool close() {
    if (!valid()) return true;
    return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE h_;
};

base::Result<> writeHandle(HANDLE h, std::string_view bytes, const std::string& path, size_t* written = nullptr) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
      if (written) *written = done;
      return base::Fail(lastError("write", path));
    }
    done += n;
  }
  if (written) *written = done;
  return {};
}

// Opens an existing file for reading, shared with writers and with renames over it.
UniqueHandle openForReading(const std::string& path, DWORD extraFlags = 0) {
  return UniqueHandle(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | extraFlags, nullptr));
}

}  // namespace

base::Error SystemError(std::string_view op, std::string_view path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, WindowsErrorText(static_cast<unsigned long>(err))));
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return Narrow(dir);
}

namespace {
// The folder the environment variable names, else the shell's known folder; `missing` says
// which when neither gives one.
base::Result<std::string> userFolder(const char* variable, REFKNOWNFOLDERID id, const char* missing) {
  std::string named = env(variable);
  if (!named.empty()) return named;
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path ? Narrow(path) : std::string();
  CoTaskMemFree(path);
  if (out.empty()) return base::Fail(missing);
  return out;
}
}  // namespace

base::Result<std::string> UserConfigDir() {
  return userFolder("APPDATA", FOLDERID_RoamingAppData, "找不到用户的应用数据目录 (%APPDATA%)");
}

base::Result<std::string> AppDataRoot() { return UserConfigDir(); }

base::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Fail(lastError("GetModuleFileName", "程序"));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() >= 32768) return base::Fail("GetModuleFileName: path too long");
    buf.resize(buf.size() * 2);
  }
  std::string path = Narrow(buf);
  if (GetFileAttributesW(buf.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return base::Fail(fmt::format("程序文件不存在: {}（可能已被删除或正在重新安装）", path));
  }
  return path;
}

base::Result<> MakeDirs(const std::string& path, unsigned) {
  if (path.empty()) return base::Fail("mkdir: empty path");
  // Skip the root: "C:\", "\\server\share\" or a leading separator.
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    start = path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
  } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    size_t server = path.find_first_of("/\\", 2);
    size_t share = server == std::string::npos ? std::string::npos : path.find_first_of("/\\", server + 1);
    start = share == std::string::npos ? path.size() : share + 1;
  } else if (isSeparator(path[0])) {
    start = 1;
  }
  for (size_t pos = start; pos <= path.size(); ++pos) {
    if (pos != path.size() && !isSeparator(path[pos])) continue;
    if (pos == start) continue;
    std::string part = path.substr(0, pos);
    std::wstring wpart = Widen(part);
    if (CreateDirectoryW(wpart.c_str(), nullptr)) continue;
    DWORD err = GetLastError();
    DWORD attrs = GetFileAttributesW(wpart.c_str());
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) {
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
      if (attrs != INVALID_FILE_ATTRIBUTES) return base::Fail(SystemError("mkdir", part, ERROR_DIRECTORY));
    }
    return base::Fail(SystemError("mkdir", part, static_cast<int>(err)));
  }
  return {};
}

base::Result<bool> ReadFileChunks(const std::string& path, const std::function<void(std::string_view)>& piece) {
  UniqueHandle h = openForReading(path);
  if (!h.valid()) {
    DWORD err = GetLastError();
    if (notFound(err)) return false;
    return base::Fail(SystemError("open", path, static_cast<int>(err)));
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return base::Fail(lastError("read", path));
    if (n == 0) break;
    piece(std::string_view(buf, n));
  }
  return true;
}

base::Result<std::optional<FileTail>> ReadRegularFileTail(const std::string& path, size_t maxBytes, Links links) {
  // Unless told to follow, a link is opened as itself.
  UniqueHandle h = openForReading(path, (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0) | FILE_FLAG_BACKUP_SEMANTICS);
  if (!h.valid()) {
    DWORD err = GetLastError();
    if (notFound(err)) return std::optional<FileTail>();
    return base::Fail(SystemError("open", path, static_cast<int>(err)));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return base::Fail(lastError("stat", path));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return base::Fail(fmt::format("{} 是符号链接，未读取", path));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h.get()) != FILE_TYPE_DISK) {
    return base::Fail(fmt::format("{} 不是普通文件，未读取", path));
  }
  int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  int64_t from = size > static_cast<int64_t>(maxBytes) ? size - static_cast<int64_t>(maxBytes) : 0;
  FileTail tail;
  tail.truncated = from > 0;
  LARGE_INTEGER at;
  at.QuadPart = from;
  if (!SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN)) return base::Fail(lastError("seek", path));
  tail.bytes.resize(static_cast<size_t>(size - from));
  size_t got = 0;
  while (got < tail.bytes.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(tail.bytes.size() - got, 1u << 30));
    if (!ReadFile(h.get(), tail.bytes.data() + got, want, &n, nullptr)) return base::Fail(lastError("read", path));
    if (n == 0) break;  // shrank meanwhile
    got += n;
  }
  tail.bytes.resize(got);
  return std::optional<FileTail>(std::move(tail));
}

base::Result<OutputFile> OutputFile::Open(const std::string& path, Mode mode) {
  // Never through a link planted at the name. An appended file (the log) takes a second
  // appender (the update waiter, while the program that started it still holds the file):
  // appends land whole at the end.
  bool append = mode == Mode::Append;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (append ? FILE_SHARE_WRITE : 0);
  HANDLE h = CreateFileW(Widen(path).c_str(), append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE,
                         share, nullptr, append ? OPEN_ALWAYS : CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(lastError("open", path));
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  return OutputFile(reinterpret_cast<intptr_t>(h), path, size.QuadPart);
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)), initialSize_(o.initialSize_) {}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(o.handle_, -1);
    path_ = std::move(o.path_);
    initialSize_ = o.initialSize_;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Result<> OutputFile::Write(std::string_view bytes, size_t* written) {
  return writeHandle(reinterpret_cast<HANDLE>(handle_), bytes, path_, written);
}

base::Result<> OutputFile::Close() {
  if (handle_ == -1) return {};
  if (!CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)))) return base::Fail(lastError("close", path_));
  return {};
}

base::Result<> RemoveFile(const std::string& path) {
  if (!DeleteFileW(Widen(path).c_str()) && !notFound(GetLastError())) return base::Fail(lastError("remove", path));
  return {};
}

base::Result<> RenameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Fail(lastError("rename", from));
  }
  return {};
}

bool PathExists(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

base::Result<std::string> MakeUniqueDir(const std::string& parent, std::string_view prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
      return base::Fail("mkdtemp: random source failed");
    }
    std::string name = JoinPath(parent, prefix);
    for (unsigned char b : random) name += kAlphabet[b % 36];
    if (CreateDirectoryW(Widen(name).c_str(), nullptr)) return name;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return base::Fail(lastError("mkdtemp", name));
  }
  return base::Fail(fmt::format("mkdtemp {}: no free name", parent));
}

base::Result<> MakeExecutable(const std::string&) { return {}; }  // any file may be run

void WriteStdout(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  (void)writeHandle(out, bytes, "stdout");
}

void WriteStderr(std::string_view bytes) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  (void)writeHandle(err, bytes, "stderr");
}

namespace {

// A new file nobody else can have prepared; a leftover of ours (or a planted link, which
// DeleteFileW removes as itself) is removed once.
base::Result<UniqueHandle> createFresh(const std::string& path) {
  std::wstring wpath = Widen(path);
  for (int attempt = 0;; ++attempt) {
    UniqueHandle h(CreateFileW(wpath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (h.valid()) return h;
    DWORD err = GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt > 0 ||
        (!DeleteFileW(wpath.c_str()) && !notFound(GetLastError()))) {
      return base::Fail(SystemError("open", path, static_cast<int>(err)));
    }
  }
}

}  // namespace

std::string TempPathFor(const std::string& path) { return fmt::format("{}.tmp-{}", path, GetCurrentProcessId()); }

namespace {

// `bytes` in a new file at `tmp`, flushed to the disk; nothing left there on a failure.
base::Result<> writeFresh(const std::string& tmp, std::string_view bytes) {
  auto h = createFresh(tmp);
  if (!h) return base::Fail(h.error());
  auto written = writeHandle(h->get(), bytes, tmp);
  if (written && !FlushFileBuffers(h->get())) written = base::Fail(lastError("sync", tmp));
  if (written && !h->close()) written = base::Fail(lastError("close", tmp));
  if (!written) {
    h->close();
    DeleteFileW(Widen(tmp).c_str());
  }
  return written;
}

}  // namespace

base::Result<bool> detail::CreateOnce(const std::string& path, std::string_view bytes, unsigned) {
  const std::string tmp = TempPathFor(path);
  if (auto written = writeFresh(tmp, bytes); !written) return base::Fail(written.error());
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces: the first one made the file.
  BOOL moved = MoveFileExW(Widen(tmp).c_str(), Widen(path).c_str(), MOVEFILE_WRITE_THROUGH);
  DWORD err = GetLastError();
  if (moved) return true;
  DeleteFileW(Widen(tmp).c_str());
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return base::Fail(SystemError("rename", path, static_cast<int>(err)));
}

base::Result<> detail::ReplaceContents(const std::string& path, std::string_view bytes, unsigned,
                                       AtomicStep* failedStep) {
  const std::string tmp = TempPathFor(path);
  if (failedStep) *failedStep = AtomicStep::Write;
  if (auto written = writeFresh(tmp, bytes); !written) return written;
  // Another program reading the file without sharing its deletion (a virus scanner, an
  // editor, a backup) holds up a replace for a moment: try again for about a second.
  const std::wstring from = Widen(tmp), to = Widen(path);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD err = GetLastError();
    bool held = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!held || attempt == 40) {
      if (failedStep) *failedStep = AtomicStep::Rename;
      return base::Fail(base::Error(fmt::format("rename {} {}: {}", tmp, path, WindowsErrorText(err))));
    }
    Sleep(25);
  }
}

namespace {

// The SID of the user this process runs as (the bytes of a SID), empty when unreadable.
std::vector<BYTE> userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  UniqueHandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  auto bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

std::wstring sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring out(text);
  LocalFree(text);
  return out;
}

// The user's SID as text ("S-1-5-21-…"), empty when it cannot be read.
std::wstring userSidText() {
  auto sid = userSid();
  return sid.empty() ? std::wstring() : sidText(sid.data());
}

// Besides the user, only the system and the administrators (who can take any folder
// anyway) may own a private folder or be let into it. An elevated administrator's folders
// belong to the Administrators group.
bool trustedBesidesUser(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Why the folder at `path` is not this user's private folder, or nothing when it is: a real
// folder (no link), owned by the user, with an access list that lets no other user in.
std::optional<std::string> privateDirProblem(const std::string& path) {
  std::wstring wpath = Widen(path);
  DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return lastError("stat", path).message();
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return fmt::format("{} 是符号链接", path);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fmt::format("{} 不是文件夹", path);

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err = GetNamedSecurityInfoW(wpath.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &sd);
  if (err != ERROR_SUCCESS) return SystemError("GetNamedSecurityInfo", path, static_cast<int>(err)).message();
  std::unique_ptr<void, decltype(&LocalFree)> freeSd(sd, &LocalFree);
  auto me = userSid();
  if (me.empty()) return std::string("无法读取当前用户的 SID");
  if (!owner || !(EqualSid(owner, me.data()) || trustedBesidesUser(owner))) {
    return fmt::format("{} 属于其他用户 ({})", path, Narrow(sidText(owner)));
  }
  if (!dacl) return fmt::format("{} 没有访问控制列表，任何用户都可访问", path);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return lastError("GetAce", path).message();
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
      return fmt::format("{} 的访问控制列表含有无法核对的条目 (类型 {})", path, ace->AceType);
    }
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (EqualSid(sid, me.data()) || trustedBesidesUser(sid)) continue;
    return fmt::format("{} 的访问控制列表允许其他用户 ({}) 访问", path, Narrow(sidText(sid)));
  }
  return std::nullopt;
}

}  // namespace

base::Result<> EnsurePrivateDir(const std::string& path) {
  std::wstring wpath = Widen(path);
  // Only the user, and nothing inherited from the folder above.
  std::wstring user = userSidText();
  if (user.empty()) return base::Fail("无法读取当前用户的 SID");
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return base::Fail(lastError("ConvertStringSecurityDescriptor", path));
  }
  std::unique_ptr<void, decltype(&LocalFree)> freeSd(sd, &LocalFree);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), sd, FALSE};
  if (!CreateDirectoryW(wpath.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return base::Fail(lastError("mkdir", path));
  }
  if (auto problem = privateDirProblem(path)) return base::Fail(*problem);
  return {};
}

base::Result<std::string> LocalAppDataDir() {
  return userFolder("LOCALAPPDATA", FOLDERID_LocalAppData, "找不到用户的本地应用数据目录 (%LOCALAPPDATA%)");
}

// Under the user's local application data, never the temporary folder: %TEMP% can be a
// folder every user shares (C:\Temp on managed machines, C:\Windows\Temp as a fallback),
// where another user could make our folder first.
base::Result<std::string> RuntimeDir(std::string_view appId, std::string* fallbackReason) {
  if (fallbackReason) fallbackReason->clear();
  auto local = LocalAppDataDir();
  if (!local) return base::Fail("没有可用的私有运行目录: " + local.error().message());
  std::string root = JoinPath(*local, base::kDataDirName);
  if (auto made = MakeDirs(root, 0700); !made) return base::Fail("没有可用的私有运行目录: " + made.error().message());
  std::string dir = JoinPath(root, appId);
  if (auto ok = EnsurePrivateDir(dir); !ok) return base::Fail("没有可用的私有运行目录: " + ok.error().message());
  return dir;
}

namespace {

DATA_BLOB blobOf(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// One DPAPI call over `data`; its output is copied out, wiped and freed on every path.
template <typename Call>
base::Result<std::string> dpapi(const char* name, std::string_view data, std::string_view entropy, Call call) {
  DATA_BLOB in = blobOf(data);
  DATA_BLOB salt = blobOf(entropy);
  DATA_BLOB out{};
  if (!call(&in, &salt, &out)) return base::Fail(fmt::format("{}: {}", name, WindowsErrorText(GetLastError())));
  std::string result(reinterpret_cast<char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return result;
}

}  // namespace

base::Result<std::string> ProtectData(std::string_view data, std::string_view entropy) {
  return dpapi("CryptProtectData", data, entropy, [](DATA_BLOB* in, DATA_BLOB* salt, DATA_BLOB* out) {
    return CryptProtectData(in, nullptr, salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
  });
}

base::Result<std::string> UnprotectData(std::string_view data, std::string_view entropy) {
  return dpapi("CryptUnprotectData", data, entropy, [](DATA_BLOB* in, DATA_BLOB* salt, DATA_BLOB* out) {
    return CryptUnprotectData(in, nullptr, salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
  });
}

// The named mutex lives in the logon session's namespace: each user's session has its own.
base::Result<InstanceLock> InstanceLock::TryAcquire() {
  std::wstring name = Widen(fmt::format("Local\\{}-Single-Instance-Mutex", base::kInstanceName));
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD err = GetLastError();
  if (h && err == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return InstanceLock(-1, State::Busy);
  }
  if (!h) return base::Fail(SystemError("CreateMutex", Narrow(name), static_cast<int>(err)));
  return InstanceLock(reinterpret_cast<intptr_t>(h), State::Held);
}

// A lock file: LockFileEx's lock goes with the handle, so closing it releases the lock.
base::Result<InstanceLock> InstanceLock::TryAcquireFile(const std::string& path) {
  UniqueHandle h(CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return base::Fail(lastError("open", path));
  OVERLAPPED whole{};
  if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return InstanceLock(-1, State::Busy);
    return base::Fail(SystemError("LockFileEx", path, static_cast<int>(err)));
  }
  return InstanceLock(reinterpret_cast<intptr_t>(h.release()), State::Held);
}

void InstanceLock::Release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

namespace {

constexpr size_t kMaxLine = 256;
constexpr auto kLineWait = std::chrono::seconds(1);

// A listener's path names a pipe. The pipe namespace is the machine's, shared by every user
// and session, so the name starts with the user's SID and the session: another user's
// program, or the same user's in another session, never meets ours. (Any character but a
// backslash may follow \\.\pipe\.)
std::wstring pipeName(const std::string& path) {
  static const std::wstring owner = [] {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return userSidText() + L"-" + std::to_wstring(session) + L"-";
  }();
  std::string name = path;
  std::replace(name.begin(), name.end(), '\\', '/');
  return L"\\\\.\\pipe\\" + owner + Widen(name);
}

// One pipe instance waiting for its client. Overlapped, so that waiting can be cut short.
struct PipeInstance {
  UniqueHandle pipe;
  UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
};

base::Result<std::unique_ptr<PipeInstance>> newInstance(const std::wstring& name, bool first) {
  auto p = std::make_unique<PipeInstance>();
  // The default access list lets other users read at most; writing a line needs our user.
  p->pipe = UniqueHandle(CreateNamedPipeW(name.c_str(),
                                          PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                          PIPE_UNLIMITED_INSTANCES, 0, kMaxLine, 0, nullptr));
  if (!p->pipe.valid()) return base::Fail(SystemError("CreateNamedPipe", Narrow(name), static_cast<int>(GetLastError())));
  p->ov.hEvent = p->event.get();
  return p;
}

}  // namespace

struct LocalListener::State {
  std::wstring name;
  std::function<void(std::string)> onLine;
  UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::mutex deliverMu;
  bool stopped = false;
  std::thread thread;

  void deliver(const std::string& line) {
    std::lock_guard l(deliverMu);
    if (!stopped) onLine(line);
  }

  // Each connection on a thread of its own, cut off after a second: a slow client never
  // holds up the next. The thread shares the state, so it may outlive the listener.
  static void serve(std::shared_ptr<State> self, std::shared_ptr<PipeInstance> conn) {
    LineAssembler line(kMaxLine);
    bool deliver = false;
    auto deadline = std::chrono::steady_clock::now() + kLineWait;
    for (;;) {
      char buf[kMaxLine];
      DWORD n = 0;
      ResetEvent(conn->event.get());
      BOOL ok = ReadFile(conn->pipe.get(), buf, sizeof buf, &n, &conn->ov);
      if (!ok && GetLastError() == ERROR_IO_PENDING) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        HANDLE waitOn[2] = {self->stop.get(), conn->event.get()};
        DWORD woke = WaitForMultipleObjects(2, waitOn, FALSE, static_cast<DWORD>(std::max<int64_t>(0, left.count())));
        if (woke != WAIT_OBJECT_0 + 1) {  // stopping, or too slow: closed unread
          CancelIo(conn->pipe.get());
          GetOverlappedResult(conn->pipe.get(), &conn->ov, &n, TRUE);
          break;
        }
        ok = GetOverlappedResult(conn->pipe.get(), &conn->ov, &n, FALSE);
      }
      if (!ok) {
        deliver = GetLastError() == ERROR_BROKEN_PIPE;  // the sender closed: what came is its line
        break;
      }
      if (line.Add(std::string_view(buf, n))) {
        deliver = true;
        break;
      }
    }
    DisconnectNamedPipe(conn->pipe.get());
    if (deliver) self->deliver(line.line());
  }

  static void acceptLoop(std::shared_ptr<State> self, std::shared_ptr<PipeInstance> pipe) {
    for (;;) {
      ResetEvent(pipe->event.get());
      bool connected = ConnectNamedPipe(pipe->pipe.get(), &pipe->ov) != 0;
      DWORD err = GetLastError();
      if (!connected && err == ERROR_IO_PENDING) {
        HANDLE waitOn[2] = {self->stop.get(), pipe->event.get()};
        if (WaitForMultipleObjects(2, waitOn, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
          CancelIo(pipe->pipe.get());
          DWORD unused = 0;
          GetOverlappedResult(pipe->pipe.get(), &pipe->ov, &unused, TRUE);
          return;
        }
        DWORD unused = 0;
        connected = GetOverlappedResult(pipe->pipe.get(), &pipe->ov, &unused, FALSE) != 0;
      } else if (!connected && (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA)) {
        connected = true;  // came before we asked (and may have gone): its line may be waiting
      }
      // The next instance is up before this one is served, so no client finds no pipe.
      auto next = newInstance(self->name, false);
      if (!next) return;
      std::shared_ptr<PipeInstance> served = std::move(pipe);
      pipe = std::move(*next);
      if (connected) std::thread(serve, self, std::move(served)).detach();
    }
  }
};

base::Result<std::unique_ptr<LocalListener>> LocalListener::Start(const std::string& path,
                                                                   std::function<void(std::string)> onLine) {
  auto state = std::make_shared<State>();
  state->name = pipeName(path);
  state->onLine = std::move(onLine);
  if (!state->stop.valid()) return base::Fail(lastError("CreateEvent", path));
  auto first = newInstance(state->name, true);
  if (!first) return base::Fail(first.error());
  state->thread = std::thread(State::acceptLoop, state, std::shared_ptr<PipeInstance>(std::move(*first)));
  return std::unique_ptr<LocalListener>(new LocalListener(std::move(state)));
}

LocalListener::~LocalListener() {
  {
    std::lock_guard l(state_->deliverMu);
    state_->stopped = true;
  }
  SetEvent(state_->stop.get());
  if (state_->thread.joinable()) state_->thread.join();
}

base::Result<> SendLocalLine(const std::string& path, std::string_view line, std::chrono::milliseconds timeout) {
  std::wstring name = pipeName(path);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  UniqueHandle h;
  for (;;) {
    // The listener may know who we are, never act as us.
    h = UniqueHandle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (h.valid()) break;
    DWORD err = GetLastError();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (err != ERROR_PIPE_BUSY || left.count() <= 0) return base::Fail(SystemError("connect", path, static_cast<int>(err)));
    WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count()));
  }
  // The user just started this process, so it may hand the foreground on: the listener
  // (the running program, asked to show its window) could not take it on its own.
  ULONG server = 0;
  if (GetNamedPipeServerProcessId(h.get(), &server)) AllowSetForegroundWindow(server);
  return writeHandle(h.get(), std::string(line) + "\n", path);
}

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

namespace {

// `program` with `args`, its standard streams on the null device; the caller closes both
// handles of the result.
base::Result<PROCESS_INFORMATION> startWithNulStreams(const std::string& program, const std::vector<std::string>& args) {
  std::wstring wprogram = Widen(program);
  std::wstring commandLine = quoteArgument(wprogram);
  for (const auto& a : args) commandLine += L" " + quoteArgument(Widen(a));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle nulIn(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  UniqueHandle nulOut(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nulIn.valid() || !nulOut.valid()) return base::Fail(lastError("open", "NUL"));

  // Only the two null-device handles are handed down, whatever else this process has open.
  HANDLE handed[2] = {nulIn.get(), nulOut.get()};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) return base::Fail(lastError("start", program));
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nulIn.get();
  si.StartupInfo.hStdOutput = nulOut.get();
  si.StartupInfo.hStdError = nulOut.get();
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(wprogram.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return base::Fail(SystemError("start", program, static_cast<int>(err)));
  return pi;
}

}  // namespace

base::Result<> StartDetached(const std::string& program, const std::vector<std::string>& args) {
  auto started = startWithNulStreams(program, args);
  if (!started) return base::Fail(started.error());
  CloseHandle(started->hThread);
  CloseHandle(started->hProcess);
  return {};
}

base::Result<int> RunAndWait(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout) {
  auto started = startWithNulStreams(program, args);
  if (!started) return base::Fail(started.error());
  CloseHandle(started->hThread);
  UniqueHandle process(started->hProcess);
  DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count()));
  if (waited == WAIT_TIMEOUT) {
    return base::Fail(fmt::format("{} 在 {} 秒内没有结束", program,
                                  std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  }
  DWORD code = 0;
  if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code)) return base::Fail(lastError("wait", program));
  return static_cast<int>(code);
}

base::Result<std::optional<std::string>> HandToPackageManager(const std::string&, const std::string&) {
  // A per-user installation is the user's own to replace.
  return std::optional<std::string>();
}

}  // namespace orvane::platform
