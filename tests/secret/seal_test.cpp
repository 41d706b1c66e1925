#include "secret/seal.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::secret {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadFile;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

// The fallback: AES-256-GCM under the key file, whatever the platform offers first.
class SealTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPlatformProtectionDisabledForTesting(true); }
  void TearDown() override { SetPlatformProtectionDisabledForTesting(false); }
  TempDir root;
  ScopedEnv appData{"APPDATA", root.str()};
  fs::path keyFile() const { return root / "ORVANE" / "secret.key"; }
};

std::string b64(const std::string& raw) {
  // Only for building fixtures: seal a value, then swap its payload.
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < raw.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) n |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) n |= static_cast<unsigned char>(raw[i + 2]);
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += i + 1 < raw.size() ? a[(n >> 6) & 63] : '=';
    out += i + 2 < raw.size() ? a[n & 63] : '=';
  }
  return out;
}

TEST_F(SealTest, RoundTripsAndUsesAFreshNonceEachTime) {
  for (const std::string& plain : std::vector<std::string>{"cf-token-123", "中文令牌 ✓", "x", std::string(5000, 'k')}) {
    auto sealed = Seal(plain);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_TRUE(sealed->starts_with("orvane1:gcm:")) << *sealed;
    auto opened = Open(*sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, plain);
  }
  auto a = Seal("same"), b = Seal("same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  auto empty = Seal("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST_F(SealTest, KeyFileIsCreatedOncePrivateAndReused) {
  ASSERT_TRUE(Seal("one"));
  ASSERT_EQ(fs::file_size(keyFile()), 32u);
  std::string key = ReadFile(keyFile());
  ASSERT_TRUE(Seal("two"));
  EXPECT_EQ(ReadFile(keyFile()), key);
#ifndef _WIN32  // POSIX modes; on Windows the profile's access list keeps it private
  struct stat st{};
  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root / "ORVANE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
#endif
}

TEST_F(SealTest, OpenCases) {
  struct Case {
    std::string in;
    std::string want;           // when it opens
    const base::Error* shared;  // when it fails with a shared error
    const char* text;           // when it fails with another text
  } cases[] = {
      {"", "", nullptr, nullptr},
      {"plain-token", "plain-token", nullptr, nullptr},
      {"https://oapi.dingtalk.com/robot/send?access_token=x", "https://oapi.dingtalk.com/robot/send?access_token=x", nullptr, nullptr},
      {"orvane1", "orvane1", nullptr, nullptr},
      {"ORVANE1:gcm:AAAA", "ORVANE1:gcm:AAAA", nullptr, nullptr},
      {"orvane1:", "", &MalformedEnvelope(), nullptr},
      {"orvane1::" + b64("abc"), "", &MalformedEnvelope(), nullptr},
      {"orvane1:gcm", "", &MalformedEnvelope(), nullptr},
      {"orvane1:gcm:not base64!", "", &MalformedEnvelope(), nullptr},
      {"orvane1:gcm:QUJD", "", nullptr, "密文过短"},
      {"orvane1:GCM:" + b64("abc"), "", &UnknownAlgorithm(), nullptr},
      {"orvane1:aes:" + b64("abc"), "", &UnknownAlgorithm(), nullptr},
      {"orvane1:dpapi:", "", nullptr, "空数据"},
      {"orvane1:gcm:" + b64(std::string(11, 'n')), "", nullptr, "密文过短"},
      {"orvane1:gcm:" + b64(std::string(40, 'n')), "", nullptr, "cipher: message authentication failed"},
  };
  ASSERT_TRUE(Seal("a key for the cases"));  // the last case needs a key to fail against
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = Open(c.in);
    if (!c.shared && !c.text) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else if (c.shared) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(*c.shared));
      EXPECT_EQ(got.error().message(), c.shared->message());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.text);
    }
  }
  EXPECT_EQ(MalformedEnvelope().message(), "密文信封格式不正确");
  EXPECT_EQ(UnknownAlgorithm().message(), "不支持的密文算法");
}

TEST_F(SealTest, TamperedCiphertextFailsAuthentication) {
  auto sealed = Seal("secret value");
  ASSERT_TRUE(sealed);
  std::string s = *sealed;
  s[s.size() - 6] = s[s.size() - 6] == 'A' ? 'B' : 'A';
  auto got = Open(s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "cipher: message authentication failed");
}

// Opening only reads the key: without it a value does not open, and nothing is made or
// moved, so that putting the key back opens every value again. Sealing makes a new key.
TEST_F(SealTest, OpeningWithoutTheKeyFileMakesNoKeyAndTheKeyPutBackOpensAgain) {
  auto sealed = Seal("token");
  ASSERT_TRUE(sealed);
  std::string oldKey = ReadFile(keyFile());
  for (const auto& damage : {"missing", "short", "unreadable"}) {
    SCOPED_TRACE(damage);
    fs::remove(keyFile());
    if (std::string(damage) == "short") WriteFile(keyFile(), oldKey.substr(0, 31));
    if (std::string(damage) == "unreadable") fs::create_directories(keyFile());  // a folder in its place
    auto got = Open(*sealed);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find("secret.key"), std::string::npos) << got.error().message();
    EXPECT_EQ(fs::exists(keyFile()), std::string(damage) != "missing");
    EXPECT_FALSE(fs::exists(root / "ORVANE" / "secret.key.bad")) << "opening moved nothing aside";
    fs::remove_all(keyFile());
  }
  WriteFile(keyFile(), oldKey);
  auto back = Open(*sealed);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, "token");

  fs::remove(keyFile());
  auto resealed = Seal("token");
  ASSERT_TRUE(resealed);
  EXPECT_NE(ReadFile(keyFile()), oldKey);
  auto stale = Open(*sealed);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "cipher: message authentication failed");
}

// A key file that exists but cannot be read is never replaced: the seal that needs it fails.
TEST_F(SealTest, AnUnreadableKeyFileFailsTheSealAndStaysAsItIs) {
  fs::create_directories(keyFile());  // reading it fails; it is not missing
  auto sealed = Seal("token");
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(fs::is_directory(keyFile()));
}

TEST_F(SealTest, WrongLengthKeyIsReplacedAndTheOldOneKeptAside) {
  for (size_t len : {31u, 33u}) {
    SCOPED_TRACE(len);
    fs::create_directories(root / "ORVANE");
    fs::remove(root / "ORVANE" / "secret.key.bad");
    std::string bad(len, 'k');
    WriteFile(keyFile(), bad);
    auto sealed = Seal("value");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    EXPECT_EQ(ReadFile(root / "ORVANE" / "secret.key.bad"), bad);
    auto opened = Open(*sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "value");
  }
}

TEST_F(SealTest, UnreadableKeyFileIsAnErrorAndIsLeftAlone) {
  fs::create_directories(keyFile());  // exists, cannot be read as a file
  fs::path inside = keyFile() / "keep";
  WriteFile(inside, "x");
  auto sealed = Seal("value");
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().message().find("secret.key"), std::string::npos);
  EXPECT_TRUE(fs::exists(inside));
}

TEST_F(SealTest, ConcurrentFirstUseMakesOneKey) {
  std::vector<std::thread> threads;
  std::vector<std::string> sealed(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto s = Seal("v" + std::to_string(i));
      if (s) sealed[i] = *s;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    auto opened = Open(sealed[i]);
    ASSERT_TRUE(opened) << i;
    EXPECT_EQ(*opened, "v" + std::to_string(i));
  }
}

}  // namespace
}  // namespace orvane::secret
