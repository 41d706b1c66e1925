// Test helper: runs the fake internet as a process of its own for the desktop tests. Prints
// one JSON line {"proxy": ..., "ca": ...} when it is ready and serves until its standard
// input closes. The address echo answers with the address given as the first argument.
#include <cstdio>
#include <iostream>
#include <string>

#include "base/json.h"
#include "support/fake_internet.h"

int main(int argc, char** argv) {
  using namespace orvane::testing;
  std::string address = argc > 1 ? argv[1] : "203.0.113.7";
  FakeInternet net;
  for (const char* host : {"api.ipify.org", "api6.ipify.org"}) net.On(host, Reply{200, address + "\n"});
  orvane::json::Value ready = orvane::json::Value::object();
  ready["proxy"] = net.ProxyUrl();
  ready["ca"] = TestCAFile();
  std::cout << orvane::json::Write(ready) << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    // Requests are printed on demand: a line "requests" lists them as JSON.
    if (line == "requests") {
      orvane::json::Value list = orvane::json::Value::array();
      for (const auto& r : net.Requests()) {
        orvane::json::Value item = orvane::json::Value::object();
        item["host"] = r.host;
        item["method"] = r.method;
        item["target"] = r.target;
        item["body"] = r.body;
        list.push_back(item);
      }
      std::cout << orvane::json::Write(list) << std::endl;
    }
  }
  return 0;
}
