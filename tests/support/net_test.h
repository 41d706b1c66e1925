// Base fixture for tests that go through the fake internet: the test CA trusted, no proxy
// from the environment unless a test sets one, and a log file and settings folder of the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include "applog/applog.h"
#include "config/config.h"
#include "support/fake_internet.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::testing {

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(applog::Init(logs.str(), true)); }
  std::string log() const { return ReadFile(logs / "orvane.log"); }

  // A complete record whose requests all go through the fake internet's proxy.
  config::Config ProxiedConfig() const {
    config::Config c = config::Default();
    c.CFAPIToken = FakeCloudflare::kToken;
    c.ZoneID = FakeCloudflare::kZone;
    c.RecordName = "home.example.com";
    c.TTL = 120;
    c.ProxyURL = net.ProxyUrl();
    return c;
  }

  FakeInternet net;
  TempDir logs;
  // The settings folder (and the change history in it) is the test's own, never the user's.
  ScopedEnv appData{"APPDATA", logs.str()};
  ScopedEnv caFile{"SSL_CERT_FILE", std::string(TestCAFile())};
  ScopedEnv caDir{"SSL_CERT_DIR", std::nullopt};
  ScopedEnv httpsProxy{"HTTPS_PROXY", std::nullopt};
  ScopedEnv httpsProxyLower{"https_proxy", std::nullopt};
  ScopedEnv httpProxy{"HTTP_PROXY", std::nullopt};
  ScopedEnv httpProxyLower{"http_proxy", std::nullopt};
  ScopedEnv noProxy{"NO_PROXY", std::nullopt};
  ScopedEnv noProxyLower{"no_proxy", std::nullopt};
};

}  // namespace orvane::testing
