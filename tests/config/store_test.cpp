#include "config/store.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "applog/applog.h"
#include "config/sample_config.h"
#include "platform/platform.h"
#include "secret/seal.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::config {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadFile;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(applog::Init(logs.str(), true)); }
  fs::path dataDir() const { return root / "ORVANE"; }
  fs::path file() const { return dataDir() / "config.json"; }
  std::string log() const { return ReadFile(logs / "orvane.log"); }
  void writeConfig(const std::string& text) {
    fs::create_directories(dataDir());
    WriteFile(file(), text);
  }

  TempDir root;
  TempDir logs;
  ScopedEnv appData{"APPDATA", root.str()};
};

using orvane::testing::SampleConfig;
using orvane::testing::SecondSampleConfig;
Config sample() { return SampleConfig(); }

// Sealed fields: the user's DPAPI on Windows, the key file's AES-GCM on Linux.
#ifdef _WIN32
constexpr const char* kSealed = "orvane1:dpapi:";
#else
constexpr const char* kSealed = "orvane1:gcm:";
#endif

#ifndef _WIN32
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}
#endif

TEST_F(StoreTest, DirectoriesAreCreatedPrivate) {
  auto logDir = LogDir();
  ASSERT_TRUE(logDir);
  EXPECT_EQ(*logDir, (dataDir() / "logs").string());
#ifndef _WIN32  // POSIX modes; on Windows %APPDATA% is the user's own
  EXPECT_EQ(modeOf(dataDir()), 0750u);
  EXPECT_EQ(modeOf(dataDir() / "logs"), 0750u);
#endif
  auto p = Path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, file().string());
}

#ifndef _WIN32  // the XDG fallbacks
using StoreTestLinux = StoreTest;

TEST_F(StoreTestLinux, FallsBackToTheUserConfigDirectory) {
  TempDir xdg;
  ScopedEnv noAppData("APPDATA", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", xdg.str());
  auto dir = AppDir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, (xdg / "ORVANE").string());
}

TEST_F(StoreTestLinux, NoDataDirectoryWithoutAnyHome) {
  ScopedEnv noAppData("APPDATA", std::nullopt);
  ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv noHome("HOME", std::nullopt);
  auto dir = AppDir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "无法定位应用数据目录: neither $XDG_CONFIG_HOME nor $HOME are defined");
}
#endif

TEST_F(StoreTest, DataDirectoryErrors) {
  WriteFile(root / "blocker", "not a directory");
  ScopedEnv blocked("APPDATA", (root / "blocker").string());
  auto dir = AppDir();
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message().starts_with("无法创建应用数据目录 " + (root / "blocker" / "ORVANE").string() + ": "))
      << dir.error().message();
  auto loaded = Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), dir.error().message());
}

TEST_F(StoreTest, NoFileGivesDefaultsAndWritesNothing) {
  auto c = Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, Default());
  EXPECT_TRUE(fs::is_directory(dataDir()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(StoreTest, SaveWritesTheLayoutSealedAndPrivate) {
  Config c = sample();
  ASSERT_TRUE(c.Save());
  std::string text = ReadFile(file());
  const char* layout = (
      "\\{\n"
      "  \"secret_enc_version\": 1,\n"
      "  \"cf_api_token\": \"SEALED[A-Za-z0-9+/=]+\",\n"
      "  \"zone_id\": \"SEALED[A-Za-z0-9+/=]+\",\n"
      "  \"record_name\": \"SEALED[A-Za-z0-9+/=]+\",\n"
      "  \"record_type\": \"AAAA\",\n"
      "  \"ttl\": 120,\n"
      "  \"check_interval_sec\": 600,\n"
      "  \"dingtalk_webhook\": \"SEALED[A-Za-z0-9+/=]+\",\n"
      "  \"wecom_webhook\": \"SEALED[A-Za-z0-9+/=]+\",\n"
      "  \"notify_on_start\": true,\n"
      "  \"auto_start\": true,\n"
      "  \"proxy_url\": \"SEALED[A-Za-z0-9+/=]+\",\n"
      "  \"debug\": true\n"
      "\\}");
  // The layout with the seal's prefix in place of SEALED.
  std::string pattern = std::regex_replace(std::string(layout), std::regex("SEALED"), kSealed);
  EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;
#ifndef _WIN32
  EXPECT_EQ(modeOf(file()), 0600u);
#endif
  for (const char* secret : {"cf-token", "home.example.com", "access_token=d", "key=w", "7890"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  auto back = Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
}

TEST_F(StoreTest, EmptyFieldsStayEmptyAndIntervalIsNormalisedInBothPlaces) {
  Config c = Default();
  c.CheckIntervalSec = 10;
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(c.CheckIntervalSec, 30);
  std::string text = ReadFile(file());
  EXPECT_NE(text.find("\"check_interval_sec\": 30,"), std::string::npos);
  EXPECT_NE(text.find("\"cf_api_token\": \"\","), std::string::npos);
  EXPECT_NE(text.find("\"proxy_url\": \"\","), std::string::npos);
}

TEST_F(StoreTest, EmptyObjectLoadsNormalisedZeroValuesAndIsMigrated) {
  writeConfig("{}");
  auto c = Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->RecordType, "A");
  EXPECT_EQ(c->TTL, 1);
  EXPECT_EQ(c->CheckIntervalSec, 30);
  EXPECT_TRUE(ReadFile(file()).starts_with("{\n  \"secret_enc_version\": 1,\n"));
  EXPECT_NE(log().find("[INFO ] 旧版明文配置已自动迁移为本机加密存储\n"), std::string::npos);
}

TEST_F(StoreTest, UnparseableFilesFailWithTheParseMessage) {
  for (const char* text : {"", R"({"ttl": "60"})", R"({"ttl": 60} trailing)", "[1,2]"}) {
    SCOPED_TRACE(text);
    writeConfig(text);
    auto c = Load();
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message().starts_with("解析配置文件失败（文件可能已损坏）: json: "))
        << c.error().message();
    EXPECT_EQ(ReadFile(file()), text);  // a damaged file is never overwritten
  }
}

TEST_F(StoreTest, UnreadableFileFailsWithTheReadMessage) {
  fs::create_directories(file());
  auto c = Load();
  ASSERT_FALSE(c);
  // Anything but a regular file is refused unread (a FIFO or a device would hang or never end).
  EXPECT_EQ(c.error().message(), "读取配置文件失败: " + file().string() + " 不是普通文件，未读取");
}

TEST_F(StoreTest, OldPlainFileIsLoadedAndRewrittenSealed) {
  writeConfig(R"({"CF_API_TOKEN": "plain-token", "zone_id": "orvane1:gcm:AAAA", "ttl": 300,
                  "unknown": {"x": 1}, "debug": null})");
  auto c = Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->CFAPIToken, "plain-token");
  EXPECT_EQ(c->ZoneID, "orvane1:gcm:AAAA");  // taken as plain text in an old file
  EXPECT_EQ(c->TTL, 300);
  std::string text = ReadFile(file());
  EXPECT_NE(text.find("\"secret_enc_version\": 1"), std::string::npos);
  EXPECT_EQ(text.find("plain-token"), std::string::npos);
  EXPECT_NE(text.find(std::string("\"cf_api_token\": \"") + kSealed), std::string::npos) << text;
  auto again = Load();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
}

TEST_F(StoreTest, FailedMigrationKeepsTheOldFileAndStillLoads) {
  writeConfig(R"({"cf_api_token": "plain-token"})");
  fs::create_directories(platform::TempPathFor(file().string()));  // the save cannot write its temp file
  auto c = Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->CFAPIToken, "plain-token");
  EXPECT_EQ(ReadFile(file()), R"({"cf_api_token": "plain-token"})");
  EXPECT_NE(log().find("[WARN ] 旧明文配置自动迁移加密失败：写入配置文件失败: open "), std::string::npos)
      << log();
  EXPECT_NE(log().find("（保留原文件，下次保存时重试）\n"), std::string::npos);
}

TEST_F(StoreTest, FieldSealedUnderAnotherKeyLoadsEmptyWithOneWarnLine) {
  Config c = sample();
  ASSERT_TRUE(c.Save());
  std::string text = ReadFile(file());
  std::string foreign;
  {
    // Sealed with the key file of another settings folder (DPAPI, which knows only the
    // user, is put aside for it).
    TempDir other;
    ScopedEnv otherRoot("APPDATA", other.str());
    secret::SetPlatformProtectionDisabledForTesting(true);
    auto sealed = secret::Seal("fedcba9876543210fedcba9876543210");
    secret::SetPlatformProtectionDisabledForTesting(false);
    ASSERT_TRUE(sealed);
    foreign = *sealed;
  }
  text = std::regex_replace(text, std::regex("\"zone_id\": \"[^\"]*\""), "\"zone_id\": \"" + foreign + "\"");
  WriteFile(file(), text);

  auto loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ZoneID, "");
  Config want = sample();
  want.ZoneID = "";
  // Why it could not be opened depends on the system: the key's check failed, or (where the
  // user's protection sealed the rest) there is no key file at all.
  ASSERT_EQ(loaded->Unopened.size(), 1u);
  EXPECT_EQ(loaded->Unopened[0].field, "zone_id");
  EXPECT_FALSE(loaded->Unopened[0].message.empty());
  want.Unopened = loaded->Unopened;
  EXPECT_EQ(*loaded, want);
  std::string l = log();
  const std::string line =
      "[WARN ] 敏感字段 zone_id 解密失败（可能已更换 Windows 用户/机器），已按空值处理，请重新填写。\n";
  auto first = l.find(line);
  ASSERT_NE(first, std::string::npos) << l;
  EXPECT_EQ(l.find("解密失败", first + line.size()), std::string::npos);
  EXPECT_EQ(ReadFile(file()), text);  // not rewritten
}

TEST_F(StoreTest, CurrentFileWithPlainValuesLoadsThemAndIsNotRewritten) {
  std::string text = "{\"secret_enc_version\": 1, \"cf_api_token\": \"plain\", \"record_name\": \"A.Example.com \"}";
  writeConfig(text);
  auto c = Load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->CFAPIToken, "plain");
  EXPECT_EQ(c->RecordName, "a.example.com");
  EXPECT_EQ(ReadFile(file()), text);
}


TEST_F(StoreTest, ReaderRulesInvalidTextReadsAsReplacementAndTheLaterCaseWins) {
  writeConfig("{\"secret_enc_version\": 1, \"cf_api_token\": \"to\xff" "ken\", \"wecom_webhook\": \"x\\ud800y\", "
              "\"ttl\": 60, \"TTL\": 120, \"record_name\": \"a.example.com\", \"Record_Name\": \"b.example.com\"}");
  auto c = Load();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->CFAPIToken, "to\xEF\xBF\xBDken");
  EXPECT_EQ(c->WecomWebhook, "x\xEF\xBF\xBDy");
  EXPECT_EQ(c->TTL, 120);
  EXPECT_EQ(c->RecordName, "b.example.com");
}

TEST_F(StoreTest, ParseErrorsNeverQuoteTheFile) {
  writeConfig(R"({"secret_enc_version": 1, "cf_api_token": "cf-SUPERSECRET-123)");
  auto c = Load();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message().find("SUPERSECRET"), std::string::npos) << c.error().message();
  EXPECT_EQ(c.error().message().find("cf-"), std::string::npos) << c.error().message();
}

#ifndef _WIN32  // symbolic links, POSIX modes and the immutable flag
TEST_F(StoreTestLinux, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  fs::create_directories(dataDir());
  fs::path victim = root / "victim.txt";
  WriteFile(victim, "precious");
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink(victim, platform::TempPathFor(file().string()));
  Config c = sample();
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(modeOf(victim), 0644u);
  auto loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->CFAPIToken, sample().CFAPIToken);
}

#endif

TEST_F(StoreTest, FailedTempWriteLeavesTheOldFile) {
  Config c = sample();
  ASSERT_TRUE(c.Save());
  std::string before = ReadFile(file());
  fs::create_directories(platform::TempPathFor(file().string()));
  Config next = Default();
  auto r = next.Save();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("写入配置文件失败: open ")) << r.error().message();
  EXPECT_EQ(ReadFile(file()), before);
}

#ifndef _WIN32
// Makes a file immutable (even for root) for the life of the scope, so that renaming over
// it fails. Nothing when the file system does not support the flag.
class Immutable {
 public:
  explicit Immutable(const fs::path& p) : path_(p) { ok_ = set(true); }
  ~Immutable() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path path_;
  bool ok_ = false;
};

TEST_F(StoreTestLinux, FailedRenameLeavesTheOldFileAndTheTempFile) {
  Config c = sample();
  ASSERT_TRUE(c.Save());
  std::string before = ReadFile(file());
  Immutable lock(file());
  if (!lock.ok()) {
    // Without the immutable flag: a directory in the file's place cannot be renamed over.
    fs::rename(file(), dataDir() / "saved.json");
    fs::create_directories(file() / "child");
  }
  Config next = Default();
  auto r = next.Save();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("保存配置文件失败: rename ")) << r.error().message();
  EXPECT_TRUE(fs::exists(platform::TempPathFor(file().string())));
  if (lock.ok()) {
    EXPECT_EQ(ReadFile(file()), before);
  }
}
#endif

// With the key missing, replaced by another or unreadable, the sealed fields load empty; a
// save of anything else (here the TTL, as a tray toggle or `config set ttl` would) keeps their
// sealed text as it is, and the right key put back opens them. A new value replaces one. A
// key that exists but cannot be read is never replaced: the save that needs it fails.
TEST_F(StoreTest, AKeyProblemNeverDestroysASealedSecret) {
  secret::SetPlatformProtectionDisabledForTesting(true);  // the key file's sealing, on every system
  const fs::path key = dataDir() / "secret.key";
  for (const std::string damage : {"missing", "replaced", "unreadable"}) {
    SCOPED_TRACE(damage);
    fs::remove_all(dataDir());
    Config c = sample();
    ASSERT_TRUE(c.Save());
    const std::string rightKey = ReadFile(key);
    const std::string sealedFile = ReadFile(file());
    auto sealedMember = [](const std::string& text, const std::string& name) {
      std::smatch m;
      std::regex_search(text, m, std::regex("\"" + name + "\": \"([^\"]*)\""));
      return m[1].str();
    };
    fs::remove(key);
    if (damage == "replaced") WriteFile(key, std::string(32, 'x'));
    if (damage == "unreadable") fs::create_directories(key);

    auto loaded = Load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->CFAPIToken, "");
    EXPECT_EQ(loaded->DingtalkWebhook, "");
    ASSERT_EQ(loaded->Unopened.size(), 6u);
    EXPECT_EQ(loaded->Unopened[0].field, "cf_api_token");
    EXPECT_EQ(fs::exists(key), damage != "missing") << "loading made no key";

    loaded->TTL = 300;
    ASSERT_TRUE(loaded->Save());
    std::string after = ReadFile(file());
    for (const char* name : {"cf_api_token", "zone_id", "record_name", "dingtalk_webhook", "wecom_webhook", "proxy_url"}) {
      EXPECT_EQ(sealedMember(after, name), sealedMember(sealedFile, name)) << name << " kept as it was";
    }
    EXPECT_NE(after.find("\"ttl\": 300"), std::string::npos);

    Config withToken = *loaded;
    withToken.CFAPIToken = "new-token";
    auto saved = withToken.Save();
    if (damage == "unreadable") {
      ASSERT_FALSE(saved) << "a key that cannot be read is not replaced";
      EXPECT_EQ(ReadFile(file()), after) << "nothing written";
      EXPECT_TRUE(fs::is_directory(key));
    } else {
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(withToken.Unopened.size(), 5u) << "the token is no longer one that could not be opened";
      auto reloaded = Load();
      ASSERT_TRUE(reloaded);
      EXPECT_EQ(reloaded->CFAPIToken, "new-token");
    }

    fs::remove_all(key);
    WriteFile(key, rightKey);
    auto restored = Load();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->DingtalkWebhook, sample().DingtalkWebhook) << "the right key opens what was kept";
    EXPECT_EQ(restored->ZoneID, sample().ZoneID);
    if (damage == "unreadable") {
      EXPECT_EQ(restored->CFAPIToken, sample().CFAPIToken);
    }
  }
  secret::SetPlatformProtectionDisabledForTesting(false);
}

// The robots' own settings are written only when set, sealed like the webhooks; a record
// without them writes the file as before.
TEST_F(StoreTest, TheRobotsSettingsAreSealedAndLeftOutWhenEmpty) {
  Config c = sample();
  ASSERT_TRUE(c.Save());
  std::string plain = ReadFile(file());
  for (const char* key : {"dingtalk_secret", "feishu_webhook", "feishu_secret"}) {
    EXPECT_EQ(plain.find(key), std::string::npos) << key;
  }
  c.DingtalkSecret = "SEC0123456789abcdef";
  c.FeishuWebhook = "https://open.feishu.cn/open-apis/bot/v2/hook/0f1e2d3c";
  c.FeishuSecret = "abcDEF0123456789";
  ASSERT_TRUE(c.Save());
  std::string text = ReadFile(file());
  EXPECT_NE(text.find(std::string("\"feishu_webhook\": \"") + kSealed), std::string::npos) << text;
  EXPECT_EQ(text.find("0f1e2d3c"), std::string::npos);
  EXPECT_EQ(text.find("SEC0123"), std::string::npos);
  // After the twelve, in their order.
  EXPECT_LT(text.find("\"debug\""), text.find("\"dingtalk_secret\""));
  EXPECT_LT(text.find("\"dingtalk_secret\""), text.find("\"feishu_webhook\""));
  EXPECT_LT(text.find("\"feishu_webhook\""), text.find("\"feishu_secret\""));
  auto loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, c);
}

// No save writes a file the program would refuse to read: a field beyond its length is a
// field problem, and a save with one is refused.
TEST_F(StoreTest, AnOversizeFieldIsAProblemAndIsNotSaved) {
  Config c = sample();
  ASSERT_TRUE(c.Save());
  const std::string before = ReadFile(file());
  Config big = sample();
  big.DingtalkWebhook = "https://oapi.dingtalk.com/robot/send?access_token=" + std::string(800 * 1024, 'a');
  auto problems = Config(big).NormalizeAndListProblems(false);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].field, "dingtalk_webhook");
  EXPECT_NE(problems[0].message.find("过长"), std::string::npos) << problems[0].message;
  auto saved = big.Save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find("钉钉 Webhook 过长"), std::string::npos) << saved.error().message();
  EXPECT_EQ(ReadFile(file()), before);
  ASSERT_TRUE(Load());
}

#ifdef ORVANE_SAVE_LOOP_PATH
namespace {
// Runs the save-loop helper with `args`, each of `count` copies at once; true when all of
// them ended with 0.
bool runHelpers(int count, const std::vector<std::string>& args) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> words{ORVANE_SAVE_LOOP_PATH};
    words.insert(words.end(), args.begin(), args.end());
    if (auto at = words.back().find("{i}"); at != std::string::npos) words.back().replace(at, 3, std::to_string(i));
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, ORVANE_SAVE_LOOP_PATH, nullptr, nullptr, argv.data(), environ) != 0) return false;
    pids.push_back(pid);
  }
  bool all = true;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return all;
}
}  // namespace

// Two processes changing the file at once (as two `config set`, or the desktop beside one):
// each load, change and save takes its turn, so every save succeeds and none is lost.
TEST_F(StoreTest, TwoProcessesChangingTheFileAtOnceLoseNothing) {
  Config c = sample();
  c.TTL = 1000;
  ASSERT_TRUE(c.Save());
  ASSERT_TRUE(runHelpers(2, {"add-to-ttl", "100"})) << "every save of both succeeded";
  auto loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->TTL, 1200) << "each of the 200 changes is in the file";
  EXPECT_EQ(loaded->CFAPIToken, sample().CFAPIToken);
  for (const auto& entry : fs::directory_iterator(dataDir())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << "left behind: " << entry.path();
  }
}

// Processes sealing at once while there is no key yet: one of them makes it, and every value
// any of them sealed opens with the key on disk.
TEST_F(StoreTest, ProcessesMakingTheKeyAtOnceAllSealWithTheOneOnDisk) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dataDir());
    fs::create_directories(dataDir());
    ASSERT_TRUE(runHelpers(4, {"seal", (dataDir() / "sealed-").string() + "{i}"}));
    for (int i = 0; i < 4; ++i) {
      auto opened = secret::Open(ReadFile(dataDir() / ("sealed-" + std::to_string(i))));
      ASSERT_TRUE(opened) << "helper " << i << ": " << opened.error().message();
      EXPECT_EQ(*opened, "token " + std::to_string(i));
    }
  }
}

// A child that saves two records in turn, forever, is killed at random moments: every time
// the file must load as one of the two records, never empty or half-written.
TEST_F(StoreTest, KilledMidSaveLeavesOldOrNewRecord) {
  Config a = SampleConfig();
  Config b = SecondSampleConfig();
  ASSERT_TRUE(a.Save());
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    pid_t pid = 0;
    const char* argv[] = {ORVANE_SAVE_LOOP_PATH, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, ORVANE_SAVE_LOOP_PATH, nullptr, nullptr,
                            const_cast<char**>(argv), environ),
              0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto loaded = Load();
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().message();
    EXPECT_TRUE(*loaded == a || *loaded == b) << "round " << round;
  }
}
#endif

}  // namespace
}  // namespace orvane::config
