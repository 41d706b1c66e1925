/*
 * Looks up a newer installer in a remote JSON manifest and, on request, downloads, verifies and
 * launches it. CheckForUpdate picks the caller's edition, compares versions and returns an
 * UpdateInfo. That info travels through the page as JSON, so DownloadAndInstall checks its URL and
 * digest again. The installer is streamed into a fresh directory and hashed, then left to the
 * system's package manager or started through a detached copy of the program. The copy receives
 * its job as command-line arguments, which WaiterArgs and ParseWaiterArgs must lay out in the same
 * order.
 */
#include "service/update.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/ip.h"
#include "base/product.h"
#include "base/text.h"
#include "base/url.h"
#include "crypto/crypto.h"
#include "platform/platform.h"
#include "service/http.h"

#ifndef ORVANE_UPDATE_MANIFEST_URL
// A build can define its own address. As long as the host contains example.com, CheckForUpdate
// refuses before it sends a request.
#define ORVANE_UPDATE_MANIFEST_URL "https://updates.example.com/orvane/version.json"
#endif

namespace orvane::service {

const std::string_view RemoteVersionURL = ORVANE_UPDATE_MANIFEST_URL;

namespace {

constexpr auto kCheckTimeout = std::chrono::seconds(20);
constexpr auto kDownloadTimeout = std::chrono::seconds(7200);
constexpr auto kProgressEvery = std::chrono::milliseconds(500);
constexpr const char* kNoDigest = "远端 version.json 未提供安装包 SHA256，为防止更新链被投毒，已中止升级";

}  // namespace

namespace detail {
// Missing editions leave the map empty, which CheckForUpdate later reports as a missing edition.
// One malformed entry fails the whole manifest, even when the caller wants another edition.
base::Result<Manifest> parseManifest(std::string_view body) {
  auto v = json::Parse(body);
  if (!v) return base::Fail(v.error());
  Manifest m;
  json::ObjectReader r(*v);
  if (auto ok = r.Read("version", m.Version).Read("release_notes", m.ReleaseNotes).Finish(); !ok) {
    return base::Fail(ok.error());
  }
  if (const json::Value* e = r.Find("editions")) {
    if (!e->is_object()) {
      return base::Fail(fmt::format("json: cannot read {} into field \"editions\" of type object", json::KindName(*e)));
    }
    for (const auto& [key, entry] : e->items()) {
      json::ObjectReader er(entry);
      Edition ed;
      if (auto ok = er.Read("installer_url", ed.InstallerURL).Read("sha256", ed.SHA256).Finish(); !ok) {
        return base::Fail(ok.error());
      }
      m.editions[key] = std::move(ed);
    }
  }
  return m;
}
}  // namespace detail

namespace {

// Counts the body as it passes and reports: at the first read, then at most every 500 ms,
// and once more when the body ends.
class progressReader {
 public:
  // Keeps a reference to the callback, not a copy, so the callback must outlive the reader.
  progressReader(int64_t total, const ProgressFunc& cb) : total_(total), cb_(cb) {}
  void read(size_t n) {
    downloaded_ += static_cast<int64_t>(n);
    maybeReport(false);
  }
  void end() { maybeReport(true); }
  int64_t downloaded() const { return downloaded_; }

 private:
  void maybeReport(bool atEnd) {
    if (!cb_) return;
    auto now = std::chrono::steady_clock::now();
    // After a report at 0 ms, a read at exactly 500 ms stays silent and one at 501 ms reports. The
    // final call skips the interval, so the last total is not lost.
    if (!atEnd && reported_ && now - lastReport_ <= kProgressEvery) return;
    cb_(downloaded_, total_);
    lastReport_ = now;
    reported_ = true;
  }
  int64_t total_;
  int64_t downloaded_ = 0;
  const ProgressFunc& cb_;
  std::chrono::steady_clock::time_point lastReport_{};
  bool reported_ = false;
};

}  // namespace

const base::Error& PlaceholderURL() {
  static const base::Error e(
      "自动升级地址未配置（RemoteVersionURL 仍为占位地址），请在编译发布前替换为您自己的 version.json 地址");
  return e;
}

// What CheckUpdate hands the page and the page hands back to StartUpgrade.
constexpr json::Member<UpdateInfo> kInfoMembers[] = {
    {"current_version", &UpdateInfo::CurrentVersion},
    {"new_version", &UpdateInfo::NewVersion},
    {"release_notes", &UpdateInfo::ReleaseNotes},
    {"installer_url", &UpdateInfo::InstallerURL},
    {"sha256", &UpdateInfo::SHA256},
};

json::Value ToJson(const UpdateInfo& u) { return json::WriteMembers<UpdateInfo>(u, kInfoMembers); }

// The result comes from the page and is not checked here beyond its JSON types; DownloadAndInstall
// does the checking.
base::Result<UpdateInfo> UpdateInfoFromJson(const json::Value& v) {
  return json::ReadMembers<UpdateInfo>(v, kInfoMembers);
}

// A URL that cannot be parsed counts as a placeholder too. The host is lowercased and searched for
// the text, so subdomains match in any letter case.
bool isPlaceholderURL(std::string_view url) {
  auto u = base::ParseUrl(url);
  return !u || base::ToLowerASCII(u->host).find("example.com") != std::string::npos;
}

// Reads the leading digits only: "12-rc1" gives 12, while "rc1" and an empty component give 0.
int64_t numericPart(std::string_view component) {
  int64_t value = 0;
  for (char c : component) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined. A number too large for
    // int64_t saturates at the maximum and so compares as the highest, instead of wrapping to a
    // negative.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::numeric_limits<int64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

// Compares component by component as numbers: "v1.10" against "1.9.3" ties on 1, then 10 beats 9
// and gives 1. Missing components count as 0, so "1.2" equals "1.2.0"; suffixes after the digits
// are ignored, so "1.2.0-rc1" equals "1.2.0" as well.
int CompareVersions(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) {
    if (v.starts_with('v')) v.remove_prefix(1);
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      size_t dot = v.find('.', start);
      parts.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return parts;
  };
  auto pa = split(a), pb = split(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    int64_t x = i < pa.size() ? numericPart(pa[i]) : 0;
    int64_t y = i < pb.size() ? numericPart(pb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

// Requires https and refuses hosts that name this machine or a local network. DownloadAndInstall
// uses it for the first URL and again as the redirect check, so it must give its verdict from the
// URL alone.
base::Result<> validateDownloadURL(std::string_view url) {
  auto u = base::ParseUrl(url);
  if (!u) return base::Fail(u.error());
  if (u->scheme != "https") return base::Fail("安装包地址必须使用 https");
  // The host as the download will read it: libcurl writes out numeric forms such as "127.1"
  // or "0x7f000001", and a resolver takes the legacy ones it leaves alone ("10.1").
  auto host = RequestHost(url);
  if (!host) return base::Fail(host.error());
  auto ip = base::ParseIP(*host);
  if (!ip) ip = base::ParseLegacyIPv4(*host);
  // An address literal is decided here by its range; the name suffixes below are meant for host
  // names.
  if (ip) {
    if (ip->IsLoopback() || ip->IsPrivate() || ip->IsLinkLocalUnicast() || ip->IsUnspecified()) {
      return base::Fail("安装包地址不得指向内网或本机地址");
    }
    return {};
  }
  for (std::string_view suffix : {".localhost", ".local", ".internal", ".home", ".lan"}) {
    if (host->ends_with(suffix)) return base::Fail("安装包地址不得指向本机或内网主机名");
  }
  // The suffix ".localhost" needs a leading dot, so the bare name is tested separately.
  if (*host == "localhost") return base::Fail("安装包地址不得指向本机或内网主机名");
  return {};
}

base::Result<UpdateCheck> CheckForUpdate(const base::Context& ctx, const std::string& proxyUrl,
                                         std::string_view edition, std::string_view manifestUrl) {
  if (isPlaceholderURL(manifestUrl)) return base::Fail(PlaceholderURL());
  auto client = newHTTPClient(proxyUrl, kCheckTimeout);
  if (!client) return base::Fail(client.error());
  HttpRequest req;
  req.url = std::string(manifestUrl);
  req.headers = {{"User-Agent", std::string(base::kUserAgent)}, {"Accept", "application/json"}};
  auto resp = (*client)->Do(ctx, req);
  if (!resp) return base::FailWrap("检查更新失败", resp.error());
  if (resp->status != 200) return base::Fail(fmt::format("检查更新失败: HTTP {}", resp->status));
  auto manifest = detail::parseManifest(resp->body);
  if (!manifest) return base::FailWrap("解析 version.json 失败", manifest.error());

  auto entry = manifest->editions.find(std::string(edition));
  if (entry == manifest->editions.end()) {
    return base::Fail(fmt::format("version.json 中缺少版本 {} 的信息", base::Quote(edition)));
  }
  const detail::Edition& ed = entry->second;

  UpdateCheck out;
  out.info.CurrentVersion = std::string(base::kVersion);
  out.info.NewVersion = manifest->Version;
  out.info.ReleaseNotes = manifest->ReleaseNotes;
  // Equal or older is a success with `available` false and no installer URL. It returns before the
  // URL and digest checks, so an incomplete edition entry does not disturb a program that is up to
  // date.
  if (CompareVersions(manifest->Version, base::kVersion) <= 0) return out;
  if (auto ok = validateDownloadURL(ed.InstallerURL); !ok) return base::Fail(ok.error());
  // Without a digest the download could never be verified: nothing is on offer.
  if (base::TrimSpace(ed.SHA256).empty()) return base::Fail(kNoDigest);
  out.info.InstallerURL = ed.InstallerURL;
  out.info.SHA256 = ed.SHA256;
  out.available = true;
  return out;
}

// Hashes chunk by chunk, so the installer is not held in memory whole. A missing file comes back
// as false instead of an error and is turned into one here.
base::Result<std::string> FileSHA256(const std::string& path) {
  crypto::Sha256 digest;
  auto existed = platform::ReadFileChunks(path, [&](std::string_view p) { digest.Update(p); });
  if (!existed) return base::Fail(existed.error());
  if (!*existed) return base::Fail(fmt::format("open {}: 文件不存在", path));
  return digest.HexDigest();
}

// Three outcomes: an error when there is no digest or the file cannot be read, false on a
// mismatch, true on a match. Spaces around the expected digest and its letter case do not matter.
base::Result<bool> VerifyFileSHA256(const std::string& path, std::string_view expected) {
  std::string want = base::TrimSpace(expected);
  if (want.empty()) return base::Fail("未提供期望的 SHA256 值");
  auto got = FileSHA256(path);
  if (!got) return base::Fail(got.error());
  return base::EqualFoldASCII(*got, want);
}

base::Result<UpgradeOutcome> DownloadAndInstall(const base::Context& ctx, const std::string& proxyUrl, const UpdateInfo* info,
                                  const RestartPlan& restart, const ProgressFunc& progress, int64_t maxBytes) {
  if (!info || info->InstallerURL.empty()) return base::Fail("没有可下载的安装包信息");
  if (auto ok = validateDownloadURL(info->InstallerURL); !ok) return base::Fail(ok.error());
  auto client = newHTTPClient(proxyUrl, kDownloadTimeout);
  if (!client) return base::Fail(client.error());
  HttpRequest req;
  req.url = info->InstallerURL;
  req.headers = {{"User-Agent", std::string(base::kUserAgent)}};
  req.checkRedirect = validateDownloadURL;  // every hop, not only the first

  std::string dir;
  std::string file;
  // Engaged once the target file has been created, which tells the failure path below that there
  // is something to delete.
  std::optional<platform::OutputFile> out;
  std::optional<progressReader> counter;
  int64_t room = maxBytes;
  bool limitReached = false;
  // The sink's own failures are kept here, so that the caller gets their message without the
  // wrapping given to transport errors.
  std::optional<base::Error> ownError;  // an error of ours, returned as it stands

  BodySink sink;
  // Nothing is created on disk until a 200 has arrived, so a refused download leaves no directory
  // behind.
  sink.onResponse = [&](long status, int64_t length) -> base::Result<> {
    if (status != 200) {
      ownError = base::Error(fmt::format("下载安装包失败: HTTP {}", status));
      return base::Fail(*ownError);
    }
    auto runtime = platform::RuntimeDir(base::kAppId);
    if (!runtime) {
      ownError = base::Error::Wrap("无法准备下载目录", runtime.error());
      return base::Fail(*ownError);
    }
    auto made = platform::MakeUniqueDir(*runtime, "upgrade-");
    if (!made) {
      ownError = made.error();
      return base::Fail(*ownError);
    }
    dir = *made;
    file = platform::JoinPath(dir, "orvane-setup.exe");
    auto opened = platform::OutputFile::Open(file, platform::OutputFile::Mode::CreateNew);
    if (!opened) {
      ownError = opened.error();
      return base::Fail(*ownError);
    }
    out = std::move(*opened);
    // From here on a failed stream is reported as a write failure; before this point it is a
    // download failure.
    counter.emplace(length, progress);
    return {};
  };
  sink.onData = [&](std::string_view piece) -> base::Result<bool> {
    // The limit sits outside the counter: bytes past it are neither counted nor written.
    std::string_view take = piece.substr(0, static_cast<size_t>(std::min<int64_t>(room, piece.size())));
    counter->read(take.size());
    if (auto w = out->Write(take); !w) {
      ownError = base::Error::Wrap("写入安装包失败", w.error());
      return base::Fail(*ownError);
    }
    // With 10 bytes of room and a piece of 16, the first 10 are written, room drops to 0 and
    // returning false ends the stream. Reaching the limit is not an error in itself: a file cut
    // short fails the digest check below, while a body of exactly maxBytes can still pass.
    room -= static_cast<int64_t>(take.size());
    if (room == 0) limitReached = true;
    return !limitReached;
  };

  auto streamed = (*client)->Stream(ctx, req, sink);
  if (!streamed) {
    // Half an installer is of no use to anyone: it goes.
    if (out) {
      // The file object goes first, because on Windows a file that is still open usually cannot be
      // deleted.
      out.reset();
      (void)platform::RemoveFile(file);
    }
    if (ownError) return base::Fail(*ownError);
    if (counter) return base::FailWrap("写入安装包失败", streamed.error());
    return base::FailWrap("下载安装包失败", streamed.error());
  }
  if (!limitReached) counter->end();
  // Closed before hashing, so that the digest covers the finished file and a late write error is
  // caught here.
  if (auto closed = out->Close(); !closed) return base::Fail(closed.error());

  auto refuse = [&](base::Error why) -> base::Result<UpgradeOutcome> {
    (void)platform::RemoveFile(file);
    return base::Fail(std::move(why));
  };
  if (base::TrimSpace(info->SHA256).empty()) return refuse(base::Error(kNoDigest));
  auto match = VerifyFileSHA256(file, info->SHA256);
  if (!match) return refuse(base::Error::Wrap("安装包校验失败", match.error()));
  if (!*match) return refuse(base::Error("安装包 SHA256 校验不通过，已中止升级（文件可能被篡改或下载不完整）"));
  // Either an error, a command for the user to run, or nothing. With a command the verified
  // installer stays on disk and the program keeps running; with nothing the code goes on to launch
  // it.
  auto handed = platform::HandToPackageManager(restart.program, file);
  if (!handed) return base::FailWrap("无法交给软件包管理器", handed.error());
  if (*handed) {
    applog::Infof("新版安装包已下载并校验通过，交给软件包管理器安装: {}", info->NewVersion);
    return UpgradeOutcome{UpgradeOutcome::Kind::LeftToPackageManager,
                          fmt::format("新版安装包已下载并校验通过。本程序由系统的软件包管理器安装，不会自行替换；"
                                      "请运行以下命令完成升级，然后重新启动本程序：{}", **handed)};
  }
  applog::Infof("新版安装包已下载并校验通过，启动静默安装: {}", info->NewVersion);
  // The owner may run it now that it is verified; it was written without the bit.
  if (auto runnable = platform::MakeExecutable(file); !runnable) return base::FailWrap("无法启动安装程序", runnable.error());
  // The waiter runs from a copy beside the installer, so that the installer may replace the
  // program's own file while the waiter waits for it.
  std::string waiter = platform::JoinPath(dir, platform::FileName(restart.program));
  if (auto copied = platform::CopyToNewFile(restart.program, waiter); !copied) {
    return base::FailWrap("无法启动安装程序", copied.error());
  }
  // The digest goes along in trimmed, lowercase form, so the waiter knows which content was
  // verified here.
  const WaiterJob job{file, base::ToLowerASCII(base::TrimSpace(info->SHA256)), restart};
  if (auto started = platform::StartDetached(waiter, WaiterArgs(job)); !started) {
    return base::FailWrap("无法启动安装程序", started.error());
  }
  applog::Infof("已启动升级安装程序，应用即将退出");
  // The waiter is now waiting for this program to end, so the caller has to exit for the
  // installation to go ahead.
  return UpgradeOutcome{UpgradeOutcome::Kind::WaiterStarted, {}};
}

// The restart arguments come last because their number varies; everything before them has a fixed
// position.
std::vector<std::string> WaiterArgs(const WaiterJob& job) {
  std::vector<std::string> args{std::string(kFinishUpdateFlag), job.installer, job.sha256, job.restart.program};
  args.insert(args.end(), job.restart.args.begin(), job.restart.args.end());
  return args;
}

std::optional<WaiterJob> ParseWaiterArgs(const std::vector<std::string>& argv) {
  // The list from WaiterArgs sits one place later here, after the program name in argv[0]. Five
  // entries are the least: program name, flag, installer, digest and program to restart; a sixth
  // would be the first restart argument.
  if (argv.size() < 5 || argv[1] != kFinishUpdateFlag) return std::nullopt;
  return WaiterJob{argv[2], argv[3], RestartPlan{argv[4], std::vector<std::string>(argv.begin() + 5, argv.end())}};
}

}  // namespace orvane::service
