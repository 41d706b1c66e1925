// Test helper: runs the fake internet as a process of its own for the desktop tests. Prints
// one JSON line {"proxy": ..., "ca": ...} when it is ready and serves until its standard
// input closes. The address echo answers with the address given as the first argument, or
// with each of a comma-separated list in turn (so that every pass finds a new address).
// A second argument "fresh" makes every request use a connection of its own. The robots check
// signatures with fixed secrets (DingTalk SECdingtalk0123456789abcdef, Feishu
// feishu0123456789). Commands come on standard input, one a line.
#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/json.h"
#include "support/fake_internet.h"

int main(int argc, char** argv) {
  using namespace orvane::testing;
  std::vector<std::string> addresses;
  std::stringstream given(argc > 1 ? argv[1] : "203.0.113.7");
  for (std::string a; std::getline(given, a, ',');) addresses.push_back(a);
  FakeInternet net;
  if (argc > 2 && std::string(argv[2]) == "fresh") net.CloseConnectionsAfterEachRequest();
  auto turn = std::make_shared<std::atomic<size_t>>(0);
  for (const char* host : {"api.ipify.org", "api6.ipify.org"}) {
    net.On(host, [addresses, turn](const SeenRequest&) {
      return Reply{200, addresses[(*turn)++ % addresses.size()] + "\n"};
    });
  }
  // The group robots in signed mode, with the secrets the tests use (kRobotSecrets in harness.js).
  net.On("oapi.dingtalk.com", [](const SeenRequest& r) { return DingtalkRobot(r, "SECdingtalk0123456789abcdef"); });
  net.On("qyapi.weixin.qq.com", WecomRobot);
  net.On("open.feishu.cn", [](const SeenRequest& r) { return FeishuRobot(r, "feishu0123456789"); });
  orvane::json::Value ready = orvane::json::Value::object();
  ready["proxy"] = net.ProxyUrl();
  ready["ca"] = TestCAFile();
  std::cout << orvane::json::Write(ready) << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    // "cloudflare refuses" makes Cloudflare answer every request with 403 (a token taken
    // back), "cloudflare answers" ends that; each is acknowledged with a line "ok".
    // "cloudflare refuses <file>" answers 403 with the file's bytes instead.
    if (line == "cloudflare refuses" || line == "cloudflare answers" || line.starts_with("cloudflare refuses ")) {
      if (line.starts_with("cloudflare refuses ")) {
        std::ifstream in(line.substr(19), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        net.Cloudflare().Override(Reply{403, bytes, "application/json"});
      } else if (line == "cloudflare refuses") {
        net.Cloudflare().Override(Reply{403, R"({"success":false,"errors":[{"code":9109,"message":"Invalid access token"}],"messages":[],"result":null})",
                                        "application/json"});
      } else {
        net.Cloudflare().Override(std::nullopt);
      }
      std::cout << "ok" << std::endl;
    }
    // "serve <host> <file> [<ms>]" answers every request to the host with the file's bytes
    // (an installer, say), in eight pieces <ms> apart when given; acknowledged with "ok".
    if (line.starts_with("serve ")) {
      std::istringstream words(line.substr(6));
      std::string host, file;
      int gapMs = 0;
      words >> host >> file >> gapMs;
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Reply reply{200, bytes, "application/octet-stream"};
      if (gapMs > 0) {
        const size_t step = bytes.size() / 8 + 1;
        for (size_t at = 0; at < bytes.size(); at += step) reply.pieces.push_back(bytes.substr(at, step));
        reply.pieceGap = std::chrono::milliseconds(gapMs);
      }
      net.On(host, reply);
      std::cout << "ok" << std::endl;
    }
    // Requests are printed on demand: a line "requests" lists them as JSON.
    if (line == "requests") {
      orvane::json::Value list = orvane::json::Value::array();
      for (const auto& r : net.Requests()) {
        orvane::json::Value item = orvane::json::Value::object();
        item["host"] = r.host;
        item["method"] = r.method;
        item["target"] = r.target;
        item["body"] = r.body;
        item["authorization"] = r.header("authorization");
        list.push_back(item);
      }
      std::cout << orvane::json::Write(list) << std::endl;
    }
  }
  return 0;
}
