/*
 * Exercises the update path from the version check to the hand-over of a verified installer. Plain
 * tests cover the helpers for versions, addresses, digests and waiter arguments; the UpdateTest
 * fixture drives CheckForUpdate and DownloadAndInstall against canned replies reached through a
 * local proxy. A check turns a manifest into an UpdateInfo, a download turns that into a file in
 * an "upgrade-" folder, and a matching digest leads to a started waiter or, outside Windows, to a
 * package manager command. Replies and environment variables must be in place before the call
 * under test. Messages are compared as text, so rewording one means changing it here too.
 */
#include "service/update.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "platform/platform.h"
#include "support/net_test.h"
#include "support/stand_in_program.h"
#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::ReadFile;
using orvane::testing::Reply;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

// isPlaceholderURL takes updates.example.com for a placeholder but not this host. The tests need
// that difference, because a placeholder address ends a check before any request is sent.
constexpr const char* kManifest = "https://updates.example.org/orvane/version.json";
constexpr const char* kInstaller = "https://downloads.example.org/orvane/setup-1.7.0.bin";

std::string sha256(std::string_view bytes) {
  crypto::Sha256 d;
  d.Update(bytes);
  return d.HexDigest().value();
}

// The default digest "abc" is no real SHA-256, yet a check accepts it because it is not blank;
// only a download compares it with a file. Passing an edition other than kEditionKey leaves this
// build's own entry out, which CheckFailures uses.
std::string manifest(const std::string& version, const std::string& url = kInstaller,
                     const std::string& digest = "abc", std::string_view edition = kEditionKey) {
  // Beside the given entry, an empty one for the other edition.
  std::string_view other = kEditionKey == "windows-amd64" ? "linux-amd64" : "windows-amd64";
  // Doubled braces are fmt's escape for one brace in the output. The arguments go in without JSON
  // escaping, so a quote or backslash in one of them would break the manifest.
  return fmt::format(R"({{"version":"{}","release_notes":"修复若干问题","editions":{{"{}":{{"installer_url":"{}","sha256":"{}"}},"{}":{{}}}}}})",
                     version, edition, url, digest, other);
}

// Versions compare number by number with missing parts as 0, so "1.6" equals "1.6.0", and 10 beats
// 9 where text order would say otherwise. A part counts by its leading digits: "0-rc2" reads as 0,
// which makes 1.6.0-rc2 equal to 1.6.0. A lower-case v is skipped but a capital one is not, so
// "V1" reads as 0 and V1.7.0 ranks below 1.6.0.
TEST(CompareVersions, Cases) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.6", "1.6.0", 0},       {"v1.6.0", "1.6.0", 0},     {"1.10.0", "1.9.9", 1},
      {"V1.7.0", "1.6.0", -1},   {"1.7.0-beta", "1.6.0", 1}, {"1.6.0-rc2", "1.6.0", 0},
      {"1.6.1", "1.6.0", 1},     {"2", "1.6.0", 1},          {"", "0", 0},
      {"1.99999999999999999999", "1.9223372036854775807", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, so the table needs just one order of each
    // pair.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(numericPart("0-rc1"), 0);
  EXPECT_EQ(numericPart("7beta"), 7);
  // A sign is not a digit, so nothing is read and the part counts as 0 rather than as a negative
  // number.
  EXPECT_EQ(numericPart("-1"), 0);
  // Digits beyond the int64_t range stop at its maximum instead of wrapping. That is why the
  // table's two huge minor numbers compare as equal: both read as 9223372036854775807.
  EXPECT_EQ(numericPart("99999999999999999999"), std::numeric_limits<int64_t>::max());
}

// Three refusals are told apart: a scheme other than https, a host that is an internal address,
// and a host name that belongs to the machine or a local network. Port, letter case, brackets and
// trailing dots must not change the verdict: LOCALHOST, "localhost." and "nas.local.." are refused
// like their plain forms.
TEST(ValidateDownloadURL, Cases) {
  struct Case {
    const char* url;
    const char* want;  // nullptr: allowed
  } cases[] = {
      {"https://downloads.example.org/a.bin", nullptr},
      {"https://8.8.8.8/a.bin", nullptr},
      {"http://downloads.example.org/a.bin", "安装包地址必须使用 https"},
      {"downloads.example.org/a.bin", "安装包地址必须使用 https"},
      {"https://192.168.1.20/a", "安装包地址不得指向内网或本机地址"},
      {"https://10.0.0.5:8443/a", "安装包地址不得指向内网或本机地址"},
      {"https://[::1]/a", "安装包地址不得指向内网或本机地址"},
      {"https://[fe80::1]/a", "安装包地址不得指向内网或本机地址"},
      {"https://[::ffff:127.0.0.1]/a", "安装包地址不得指向内网或本机地址"},
      {"https://0.0.0.0/a", "安装包地址不得指向内网或本机地址"},
      {"https://files.lan/a", "安装包地址不得指向本机或内网主机名"},
      {"https://nas.local/a", "安装包地址不得指向本机或内网主机名"},
      {"https://LOCALHOST/a", "安装包地址不得指向本机或内网主机名"},
      {"https://build.internal/a", "安装包地址不得指向本机或内网主机名"},
      {"https://x.home:443/a", "安装包地址不得指向本机或内网主机名"},
      {"https://a b/", "parse \"https://a b/\": invalid character \" \" in host name"},
      // Hosts that read as internal addresses once a resolver or libcurl has them.
      {"https://127.1/a", "安装包地址不得指向内网或本机地址"},
      {"https://0x7f000001/a", "安装包地址不得指向内网或本机地址"},
      {"https://2130706433/a", "安装包地址不得指向内网或本机地址"},
      {"https://0177.0.0.1/a", "安装包地址不得指向内网或本机地址"},
      {"https://0x7f.0.0.1/a", "安装包地址不得指向内网或本机地址"},
      {"https://127.0.0.1./a", "安装包地址不得指向内网或本机地址"},
      {"https://127.1./a", "安装包地址不得指向内网或本机地址"},
      {"https://0/a", "安装包地址不得指向内网或本机地址"},
      {"https://10.1/a", "安装包地址不得指向内网或本机地址"},
      {"https://0xc0.0xa8.1.1/a", "安装包地址不得指向内网或本机地址"},
      {"https://localhost./a", "安装包地址不得指向本机或内网主机名"},
      {"https://foo.localhost./a", "安装包地址不得指向本机或内网主机名"},
      {"https://nas.local../a", "安装包地址不得指向本机或内网主机名"},
      {"https://1.2.3.4.example.org/a", nullptr},
      {"https://0x8.8.8.8/a", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validateDownloadURL(c.url);
    if (!c.want) {
      // GoogleTest evaluates the streamed text only when the expectation fails, so error() is not
      // asked of a successful result.
      EXPECT_TRUE(r) << c.url << ": " << r.error().message();
    } else {
      // ASSERT rather than EXPECT, because the next line reads error(), which needs a failed
      // result.
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

TEST(IsPlaceholderURL, Cases) {
  EXPECT_TRUE(isPlaceholderURL(RemoteVersionURL));
  // The host is matched without regard to letter case or port.
  EXPECT_TRUE(isPlaceholderURL("https://updates.EXAMPLE.com:8443/x"));
  // An address that cannot be parsed counts as a placeholder too, so it is treated as not
  // configured instead of being requested.
  EXPECT_TRUE(isPlaceholderURL("https://host:port/x"));  // does not parse
  EXPECT_FALSE(isPlaceholderURL(kManifest));
}

class UpdateTest : public orvane::testing::NetTest {
 protected:
  // Registers the reply before asking for it. Tests call this in a loop with new bodies, so they
  // depend on a later On for the same host replacing the earlier one.
  base::Result<UpdateCheck> check(const std::string& body, int status = 200) {
    net.On("updates.example.org", Reply{status, body, "application/json"});
    return CheckForUpdate(base::Context::Background(), net.ProxyUrl(), kEditionKey, kManifest);
  }
  // The private runtime folder: the session's on Linux, the local application data's on Windows.
  fs::path runtimeFolder() const {
#ifdef _WIN32
    return tmp / "ORVANE" / "orvane-client";
#else
    return tmp / "orvane-client";
#endif
  }
  std::vector<fs::path> upgradeDirs() const {
    std::vector<fs::path> dirs;
    // The folder does not exist until a download has created it, and directory_iterator would
    // throw on a missing path. No folder therefore means no upgrade directories.
    if (!fs::exists(runtimeFolder())) return dirs;
    // Iteration order is unspecified, so callers take dirs[0] only after asserting that there is
    // exactly one entry.
    for (const auto& e : fs::directory_iterator(runtimeFolder())) {
      if (e.path().filename().string().starts_with("upgrade-")) dirs.push_back(e.path());
    }
    return dirs;
  }
  base::Result<UpgradeOutcome> download(const UpdateInfo& info, std::vector<std::pair<int64_t, int64_t>>* reports = nullptr,
                          int64_t maxBytes = kMaxInstallerBytes) {
    return DownloadAndInstall(
        base::Context::Background(), net.ProxyUrl(), &info, RestartPlan{program, {"/silent"}},
        [reports](int64_t done, int64_t total) {
          if (reports) reports->emplace_back(done, total);
        },
        maxBytes);
  }
  // The offer is fixed apart from the digest, so a test chooses the outcome with it: sha256 of the
  // served bytes verifies, anything else is refused after the download.
  static UpdateInfo info(const std::string& digest) {
    return UpdateInfo{"1.6.0", "1.7.0", "", kInstaller, digest};
  }

  // Must stay the first of these members: the initialisers of program and of both environment
  // variables read it, and members are built in declaration order.
  TempDir tmp;
  // The program an update would start again, in a folder whose name has Chinese and a blank.
  std::string program = orvane::testing::WriteStandIn(tmp.path() / fs::path(u8"程序 目录"));
  // Downloads go to the private runtime folder (runtimeFolder()).
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", tmp.str()};
  ScopedEnv localAppDataEnv{"LOCALAPPDATA", tmp.str()};
};

TEST_F(UpdateTest, ShippedPlaceholderSendsNothing) {
  // Leaves out the manifest address so that the built-in default is used.
  auto r = CheckForUpdate(base::Context::Background(), net.ProxyUrl(), kEditionKey);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(PlaceholderURL()));
  EXPECT_EQ(r.error().message(),
            "自动升级地址未配置（RemoteVersionURL 仍为占位地址），请在编译发布前替换为您自己的 version.json 地址");
  EXPECT_TRUE(net.Requests().empty());
  // Looks at the proxy as well as at the requests: not even a tunnel may be opened, which an empty
  // request list alone would not show.
  EXPECT_TRUE(net.Proxy().Connects().empty());
}

TEST_F(UpdateTest, NoUpdateForEqualOrOlderVersions) {
  // V1.7.0 belongs in this list because its capital V makes the first part read as 0.
  for (const char* v : {"1.6.0", "v1.6.0", "1.6", "V1.7.0", "1.6.0-rc2"}) {
    auto r = check(manifest(v, "http://insecure.example.org/x"));  // not vetted when not newer
    ASSERT_TRUE(r) << v << ": " << r.error().message();
    EXPECT_FALSE(r->available) << v;
    // The version is passed on as the manifest spells it, but address and digest stay blank.
    // DownloadAndInstall turns down an UpdateInfo with no address, so such a result cannot start a
    // download.
    EXPECT_EQ(r->info, (UpdateInfo{"1.6.0", v, "修复若干问题", "", ""}));
  }
  auto seen = net.Requests("updates.example.org").back();
  EXPECT_EQ(seen.path, "/orvane/version.json");
  EXPECT_EQ(seen.header("user-agent"), "Orvane Client/1.6.0");
  EXPECT_EQ(seen.header("accept"), "application/json");
}

TEST_F(UpdateTest, NewerVersionsAreOffered) {
  // Each of these wins at its first differing part against 1.6.0: 1 over 0, 7 over 6, 2 over 1,
  // and 7 over 6 again, with "-beta" playing no part.
  for (const char* v : {"1.6.1", "1.7", "2", "1.7.0-beta"}) {
    auto r = check(manifest(v, kInstaller, "ABCDEF"));
    ASSERT_TRUE(r) << v << ": " << r.error().message();
    EXPECT_TRUE(r->available) << v;
    EXPECT_EQ(r->info, (UpdateInfo{"1.6.0", v, "修复若干问题", kInstaller, "ABCDEF"}));
  }
  // An installer that could never be verified is not on offer.
  for (const char* digest : {"", "  "}) {
    auto noDigest = check(manifest("1.7.0", kInstaller, digest));
    ASSERT_FALSE(noDigest);
    EXPECT_EQ(noDigest.error().message(), "远端 version.json 未提供安装包 SHA256，为防止更新链被投毒，已中止升级");
  }
}

// Each row fails at a different point: edition lookup, address vetting, HTTP status or parsing.
// The last body is complete, well-formed JSON of about 1.1 million bytes, so it is the size that
// makes it fail, and only the start of its message is fixed.
TEST_F(UpdateTest, CheckFailures) {
  struct Case {
    std::string body;
    int status;
    std::string want;
  } cases[] = {
      {manifest("1.0.0", kInstaller, "x", "other-edition"), 200, fmt::format("version.json 中缺少版本 \"{}\" 的信息", kEditionKey)},
      {R"({"version":"9.9"})", 200, fmt::format("version.json 中缺少版本 \"{}\" 的信息", kEditionKey)},
      {manifest("1.7.0", "http://downloads.example.org/a"), 200, "安装包地址必须使用 https"},
      {manifest("1.7.0", "https://192.168.1.20/a"), 200, "安装包地址不得指向内网或本机地址"},
      {manifest("1.7.0", "https://nas.local/a"), 200, "安装包地址不得指向本机或内网主机名"},
      {"{}", 404, "检查更新失败: HTTP 404"},
      {R"({"version":1.7})", 200, "解析 version.json 失败: json: cannot read number into field \"version\" of type string"},
      {"{\"release_notes\":\"" + std::string(1100000, 'n') + "\"}", 200, "解析 version.json 失败: json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = check(c.body, c.status);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << r.error().message();
  }
  // With the host refused, the error carries the method and the full address; what follows depends
  // on the transport and is left open.
  net.Refuse("updates.example.org");
  auto down = CheckForUpdate(base::Context::Background(), net.ProxyUrl(), kEditionKey, kManifest);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message().starts_with(std::string("检查更新失败: Get \"") + kManifest + "\": "))
      << down.error().message();
}

TEST_F(UpdateTest, UpdateInfoCrossesTheBridgeUnderItsKeys) {
  UpdateInfo u{"1.6.0", "1.7.0", "n", kInstaller, "ab"};
  // Compares the written text rather than parsed values, which fixes the key names and their order
  // as well.
  EXPECT_EQ(json::Write(ToJson(u)),
            std::string(R"({"current_version":"1.6.0","new_version":"1.7.0","release_notes":"n","installer_url":")") +
                kInstaller + R"(","sha256":"ab"})");
  auto back = UpdateInfoFromJson(ToJson(u));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, u);
}

TEST_F(UpdateTest, DownloadRefusalsBeforeAnyRequest) {
  // Everything but the address is filled in, so the blank address alone causes the refusal. A null
  // UpdateInfo must give the same message.
  UpdateInfo empty{"1.6.0", "1.7.0", "", "", "x"};
  EXPECT_EQ(download(empty).error().message(), "没有可下载的安装包信息");
  EXPECT_EQ(DownloadAndInstall(base::Context::Background(), "", nullptr, RestartPlan{program, {}}, nullptr).error().message(),
            "没有可下载的安装包信息");
  // CheckForUpdate vets addresses as well, but an UpdateInfo can also be built from JSON, so the
  // download vets the one it is given again.
  UpdateInfo http{"1.6.0", "1.7.0", "", "http://downloads.example.org/a", "x"};
  EXPECT_EQ(download(http).error().message(), "安装包地址必须使用 https");
  EXPECT_TRUE(net.Requests().empty());
}

TEST_F(UpdateTest, NotFoundCreatesNoDirectory) {
  net.On("downloads.example.org", Reply{404, "gone"});
  auto r = download(info("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "下载安装包失败: HTTP 404");
  // The directory is made only once the reply is known to be good, so a failed status leaves
  // nothing behind.
  EXPECT_TRUE(upgradeDirs().empty());
  EXPECT_EQ(net.Requests("downloads.example.org")[0].header("user-agent"), "Orvane Client/1.6.0");
}

// The digest is judged only after the body has arrived, even when it is blank. Each attempt makes
// a directory of its own: the first row goes from 0 to 1, the second from 1 to 2, and the request
// count grows in step. The directories stay but must be empty.
TEST_F(UpdateTest, DigestProblemsDeleteTheFileAndKeepTheDirectory) {
  std::string body = "installer bytes";
  net.On("downloads.example.org", Reply{200, body});
  struct Case {
    std::string digest;
    std::string want;
  } cases[] = {
      {"  \n", "远端 version.json 未提供安装包 SHA256，为防止更新链被投毒，已中止升级"},
      {sha256("other"), "安装包 SHA256 校验不通过，已中止升级（文件可能被篡改或下载不完整）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto before = upgradeDirs().size();
    auto r = download(info(c.digest));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    auto dirs = upgradeDirs();
    ASSERT_EQ(dirs.size(), before + 1);
    EXPECT_EQ(net.Requests("downloads.example.org").size(), before + 1);  // downloaded first
    for (const auto& d : dirs) EXPECT_TRUE(fs::is_empty(d)) << d;
  }
}

TEST_F(UpdateTest, ProgressReportsTheTotalOrMinusOne) {
  for (bool known : {true, false}) {
    SCOPED_TRACE(known);
    Reply r;
    r.pieces = {std::string(1000, 'a'), std::string(500, 'b')};
    r.unknownLength = !known;
    net.On("downloads.example.org", r);
    std::vector<std::pair<int64_t, int64_t>> reports;
    // The digest is wrong on purpose: the whole body is still read and reported, but no waiter is
    // started.
    auto res = download(info(sha256("nope")), &reports);
    ASSERT_FALSE(res);
    ASSERT_GE(reports.size(), 2u);
    // 1000 + 500 bytes give a total of 1500 when the length is announced, and -1 when it is not.
    for (const auto& [done, total] : reports) EXPECT_EQ(total, known ? 1500 : -1);
    // One piece may arrive in several reads, so the first report need not be 1000; only the last
    // figure is exact.
    EXPECT_GT(reports.front().first, 0);
    EXPECT_EQ(reports.back().first, 1500);
  }
}

TEST_F(UpdateTest, SlowDownloadReportsAboutTwiceASecond) {
  Reply slow;
  // Twelve pieces of 100 bytes at 250 ms apart take nearly 3 seconds. A report for each piece
  // would give at least 12, while one about every half second stays well under the limit of 10.
  for (int i = 0; i < 12; ++i) slow.pieces.push_back(std::string(100, 'x'));
  slow.pieceGap = 250ms;
  net.On("downloads.example.org", slow);
  std::vector<std::pair<int64_t, int64_t>> reports;
  std::vector<std::chrono::steady_clock::time_point> when;
  UpdateInfo offered = info(sha256("no"));
  auto res = DownloadAndInstall(base::Context::Background(), net.ProxyUrl(), &offered, RestartPlan{program, {}},
                                [&](int64_t done, int64_t total) {
                                  reports.emplace_back(done, total);
                                  when.push_back(std::chrono::steady_clock::now());
                                });
  ASSERT_FALSE(res);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_LE(reports.size(), 10u);
  EXPECT_EQ(reports.front().first, 100);   // the first read reports at once
  EXPECT_EQ(reports.back().first, 1200);   // and the end of the body once more
  // The last gap is left out: the closing report comes when the body ends, however soon that is
  // after the one before.
  for (size_t i = 1; i + 1 < when.size(); ++i) EXPECT_GT(when[i] - when[i - 1], 500ms);
}

// Polls for up to 20 seconds (2000 waits of 10 ms), because the waiter is a separate process that
// outlives the call that started it.
std::string waitForFile(const fs::path& p) {
  for (int i = 0; i < 2000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // let a second, unexpected start show up too
  return ReadFile(p);
}

TEST_F(UpdateTest, AVerifiedInstallerIsLeftToAWaiterThatIsACopyOfTheProgram) {
  // Any bytes do for the installer: the waiter runs it, and the stand-in waiter does not.
  std::string installer = "an installer";
  net.On("downloads.example.org", Reply{200, installer});
  ScopedEnv logEnv("ORVANE_TEST_INSTALLER_LOG", (tmp / "started.log").string());
  std::string upper = sha256(installer);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r = download(info(" " + upper + "\n"));  // upper case and a line break are fine
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->kind, UpgradeOutcome::Kind::WaiterStarted);
  auto dirs = upgradeDirs();
  ASSERT_EQ(dirs.size(), 1u);
  // The arguments expected below hold sha256(installer), not the padded upper-case text given to
  // download: the waiter receives the digest trimmed and in the usual case.
  std::string file = platform::JoinPath(dirs[0].string(), "orvane-setup.exe");
  // Exactly one start: the copy beside the installer, with the installer, the program and its flags.
  EXPECT_EQ(waitForFile(tmp / "started.log"),
            orvane::testing::StandInRan({"--finish-update", file, sha256(installer), program, "/silent"}));
  EXPECT_EQ(ReadFile(dirs[0] / "orvane-setup.exe"), installer);
  EXPECT_EQ(ReadFile(dirs[0] / orvane::testing::kStandInName), orvane::testing::StandInProgram());
#ifndef _WIN32  // POSIX modes; on Windows the folder's access list names the user alone
  // The mask keeps the nine read, write and execute bits, and comparing for equality means that
  // group and others must have none of them.
  EXPECT_EQ(fs::status(dirs[0] / "orvane-setup.exe").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  EXPECT_NE(log().find("[INFO ] 新版安装包已下载并校验通过，启动静默安装: 1.7.0\n"), std::string::npos);
}

TEST(WaiterArgs, RoundTrip) {
  RestartPlan plan{"/opt/orvane client/orvane-client", {"/silent", "--x"}};
  auto args = WaiterArgs(WaiterJob{"/run/u/setup.exe", std::string(64, 'a'), plan});
  // WaiterArgs leaves out the program's own name, while ParseWaiterArgs expects a whole command
  // line, so the name is put in front.
  args.insert(args.begin(), "/run/u/orvane-client");
  auto job = ParseWaiterArgs(args);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->installer, "/run/u/setup.exe");
  EXPECT_EQ(job->sha256, std::string(64, 'a'));
  EXPECT_EQ(job->restart.program, plan.program);
  EXPECT_EQ(job->restart.args, plan.args);
  EXPECT_FALSE(ParseWaiterArgs({"orvane-client", "/silent"}));
  // The flag alone is not enough. Installer, digest and program must all follow it; here there are
  // only two values, so no job results.
  EXPECT_FALSE(ParseWaiterArgs({"orvane-client", "--finish-update", "setup.exe", "program"}));
}

TEST_F(UpdateTest, BodyIsCutAtTheSizeLimit) {
  // The limit is lowered for the test; the file must hold exactly its first bytes, which then
  // verify and go to the waiter.
  std::string body = "an installer" + std::string(300, '#');
  // 112 bytes are the 12 of "an installer" and 100 of the 300 '#' signs, out of a body of 312.
  int64_t limit = 112;
  net.On("downloads.example.org", Reply{200, body});
  ScopedEnv logEnv("ORVANE_TEST_INSTALLER_LOG", (tmp / "started.log").string());
  std::vector<std::pair<int64_t, int64_t>> reports;
  // The digest of all 312 bytes cannot match a file that stops at 112, so a cut installer is
  // refused like any other mismatch.
  auto whole = download(info(sha256(body)), &reports, limit);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), "安装包 SHA256 校验不通过，已中止升级（文件可能被篡改或下载不完整）");
  for (const auto& [done, total] : reports) EXPECT_LE(done, limit);

  auto cut = download(info(sha256(body.substr(0, static_cast<size_t>(limit)))), nullptr, limit);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->kind, UpgradeOutcome::Kind::WaiterStarted);
  // Five arguments: the flag, installer, digest, program and "/silent".
  EXPECT_TRUE(waitForFile(tmp / "started.log").starts_with("args:5:--finish-update "));
}

TEST_F(UpdateTest, AWaiterThatCannotStartLeavesTheInstallerVerified) {
  // Overwrites the program that the waiter is copied from, so the copy cannot be run. The path is
  // built from UTF-8 because a narrow string would be read in the local code page on Windows, and
  // the folder name is not ASCII.
  WriteFile(fs::path(std::u8string(program.begin(), program.end())), "not a program at all");
  std::string installer = "an installer";
  net.On("downloads.example.org", Reply{200, installer});
  auto r = download(info(sha256(installer)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("无法启动安装程序: start ")) << r.error().message();
  auto dirs = upgradeDirs();
  ASSERT_EQ(dirs.size(), 1u);
  // Unlike a digest mismatch, a failed start keeps the file, since its bytes were already
  // verified.
  EXPECT_EQ(ReadFile(dirs[0] / "orvane-setup.exe"), installer);
}

#ifndef _WIN32
TEST_F(UpdateTest, APackageManagersProgramGetsTheCommandAndNothingRuns) {
  std::string package = "a package";
  net.On("downloads.example.org", Reply{200, package});
  ScopedEnv logEnv("ORVANE_TEST_INSTALLER_LOG", (tmp / "started.log").string());
  UpdateInfo offered = info(sha256(package));
  // What sets this apart from the waiter tests is the program path under /usr/bin. It changes the
  // outcome, the name of the kept file and the log line.
  auto r = DownloadAndInstall(base::Context::Background(), net.ProxyUrl(), &offered,
                              RestartPlan{"/usr/bin/orvane-client", {"/silent"}}, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->kind, UpgradeOutcome::Kind::LeftToPackageManager);
  auto dirs = upgradeDirs();
  ASSERT_EQ(dirs.size(), 1u);
  fs::path kept = dirs[0] / "orvane-client-update.deb";
  EXPECT_EQ(r->message,
            "新版安装包已下载并校验通过。本程序由系统的软件包管理器安装，不会自行替换；"
            "请运行以下命令完成升级，然后重新启动本程序：sudo apt install '" + kept.string() + "'");
  EXPECT_EQ(ReadFile(kept), package);
  EXPECT_FALSE(fs::exists(dirs[0] / "orvane-setup.exe"));
  // A start would show up only after a moment, so the test waits before concluding that nothing
  // ran.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(tmp / "started.log"));
  EXPECT_NE(log().find("[INFO ] 新版安装包已下载并校验通过，交给软件包管理器安装: 1.7.0\n"), std::string::npos);
}
#endif

TEST_F(UpdateTest, TransportFailureBeforeTheBody) {
  net.Refuse("downloads.example.org");
  auto r = download(info("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(std::string("下载安装包失败: Get \"") + kInstaller + "\": "))
      << r.error().message();
  // No reply came, so the point at which the directory is made was not reached.
  EXPECT_TRUE(upgradeDirs().empty());
}

TEST_F(UpdateTest, AManifestLedOffHttpsIsNeverRead) {
  // The redirect stays on the same host and path and changes only the scheme, so the scheme alone
  // must stop it.
  net.On("updates.example.org", Reply{.status = 302, .headers = {{"Location", "http://updates.example.org/orvane/version.json"}}});
  auto r = CheckForUpdate(base::Context::Background(), net.ProxyUrl(), kEditionKey, kManifest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::string("检查更新失败: Get \"") + kManifest +
                                     "\": 拒绝从 https 重定向到非 https 地址 \"http://updates.example.org/orvane/version.json\"");
  // One request means the first hop was asked and the redirect target was not.
  EXPECT_EQ(net.Requests("updates.example.org").size(), 1u);
}

TEST_F(UpdateTest, EveryDownloadHopIsVetted) {
  // Uses the port of the test's own HTTPS server, so a hop that slipped through would have
  // something to reach and could appear in the request list checked below.
  const std::string internal = fmt::format("https://127.0.0.1:{}/setup.bin", net.HttpsPort());
  struct Case {
    std::string location;
    std::string wantEnd;
  } cases[] = {
      {internal, "安装包地址不得指向内网或本机地址"},
      {"https://127.1/setup.bin", "安装包地址不得指向内网或本机地址"},
      {"https://localhost./setup.bin", "安装包地址不得指向本机或内网主机名"},
      {"http://mirror.example.org/setup.bin", "拒绝从 https 重定向到非 https 地址 \"http://mirror.example.org/setup.bin\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    net.On("downloads.example.org", Reply{.status = 302, .headers = {{"Location", c.location}}});
    auto r = download(info("x"));
    ASSERT_FALSE(r);
    // Only the end is compared; the text in front of it is left open.
    EXPECT_TRUE(r.error().message().ends_with(c.wantEnd)) << r.error().message();
  }
  EXPECT_TRUE(net.Requests("127.0.0.1").empty());
  EXPECT_TRUE(net.Requests("mirror.example.org").empty());
  for (const auto& connect : net.Proxy().Connects()) EXPECT_FALSE(connect.target.starts_with("127.")) << connect.target;

  // A vetted mirror is followed: the digest is checked against what it served.
  net.On("downloads.example.org", Reply{.status = 302, .headers = {{"Location", "https://mirror.example.org/setup.bin"}}});
  net.On("mirror.example.org", Reply{200, "mirrored"});
  // The digest "00" can never match. The mismatch message thus shows that the mirror's body was
  // fetched and hashed, and no waiter is started.
  auto r = download(info("00"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "安装包 SHA256 校验不通过，已中止升级（文件可能被篡改或下载不完整）");
  EXPECT_EQ(net.Requests("mirror.example.org").size(), 1u);
}

TEST_F(UpdateTest, AnInterruptedDownloadLeavesNoPartialInstaller) {
  // The first piece is sent, then the 800 ms deadline passes well within the 3 second gap. The
  // digest given is right for the whole body, so the interruption is the only cause of failure.
  net.On("downloads.example.org", Reply{.pieces = {"first half", "second half"}, .pieceGap = 3000ms});
  auto scoped = base::WithTimeout(base::Context::Background(), 800ms);
  UpdateInfo i = info(sha256("first halfsecond half"));
  auto r = DownloadAndInstall(scoped.ctx, net.ProxyUrl(), &i, RestartPlan{program, {}}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("context deadline exceeded"), std::string::npos) << r.error().message();
  // A directory may or may not be left, but a half-written installer must not be.
  for (const auto& dir : upgradeDirs()) EXPECT_FALSE(fs::exists(dir / "orvane-setup.exe")) << dir;
}

TEST(FileSHA256, KnownDigestAndMissingFile) {
  TempDir dir;
  orvane::testing::WriteFile(dir / "f", "abc");
  auto d = FileSHA256((dir / "f").string());
  ASSERT_TRUE(d);
  // The well-known SHA-256 test value for "abc", so the hash is checked against a fixed result
  // instead of against the same library.
  EXPECT_EQ(*d, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(FileSHA256((dir / "missing").string()));
  // A blank expected digest is an error of its own and must never pass as a match.
  auto none = VerifyFileSHA256((dir / "f").string(), " \t");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "未提供期望的 SHA256 值");
}

}  // namespace
}  // namespace orvane::service
