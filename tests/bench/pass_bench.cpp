// The pass benchmark behind scripts/bench. Runs real passes (the runner's own stages)
// against a fake internet started elsewhere and prints what they cost, beside the floor:
// the same requests from one kept libcurl handle, and from the curl tool.
//
//   pass_bench cpu <proxy fixed> <proxy flipping> <CA file> <passes>
//       CPU per unchanged pass (the fixed echo) and per changed pass (the flipping one)
//   pass_bench growth <proxy flipping> <CA file> <passes>
//       RSS and open descriptors after a warm-up and after <passes> changed passes
// Output: one "key value" line per figure.
#include <curl/curl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "applog/applog.h"
#include "base/json.h"
#include "config/config.h"
#include "service/runner.h"
#include "support/fake_internet.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using orvane::testing::FakeCloudflare;

constexpr const char* kEcho = "https://api.ipify.org";
const std::string kApi = std::string("https://api.cloudflare.com/client/v4/zones/") + FakeCloudflare::kZone + "/dns_records";
const std::string kList = kApi + "?name=home.example.com&type=A&page=1&per_page=10";

double cpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

orvane::config::SharedConfig configFor(const std::string& proxy) {
  auto c = std::make_shared<orvane::config::Config>(orvane::config::Default());
  c->CFAPIToken = FakeCloudflare::kToken;
  c->ZoneID = FakeCloudflare::kZone;
  c->RecordName = "home.example.com";
  c->RecordType = "A";
  c->TTL = 1;
  c->ProxyURL = proxy;
  return c;
}

// CPU per pass of the program's own runner.
double runnerPassMs(const std::string& proxy, int passes) {
  auto runner = orvane::service::NewRunner(configFor(proxy));
  for (int i = 0; i < 3; ++i) (void)runner->RunNow();  // the first creates the record
  double before = cpuMs(RUSAGE_SELF);
  int failed = 0;
  for (int i = 0; i < passes; ++i) failed += runner->RunNow() ? 0 : 1;
  double after = cpuMs(RUSAGE_SELF);
  if (failed) std::fprintf(stderr, "pass_bench: %d of %d passes failed\n", failed, passes);
  return (after - before) / passes;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The same requests from one kept easy handle: the floor a client of libcurl can reach.
double keptHandlePassMs(const std::string& proxy, const std::string& ca, bool changed, int passes) {
  CURL* e = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("Authorization: Bearer ") + FakeCloudflare::kToken).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  std::string put = R"({"type":"A","name":"home.example.com","content":"203.0.113.8","ttl":1,"proxied":false})";
  std::string recordUrl;
  auto request = [&](const std::string& url, const char* method) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    if (std::string(method) == "PUT") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, put.c_str());
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    }
    return curl_easy_perform(e) == CURLE_OK;
  };
  auto pass = [&] {
    bool ok = request(kEcho, "GET") && request(kList, "GET");
    if (changed) ok = ok && request(recordUrl, "PUT");
    return ok;
  };
  // The record the runner passes made: its ID from the list.
  std::string listed;
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &listed);
  request(kList, "GET");
  if (auto doc = orvane::json::Parse(listed); doc && doc->contains("result") && !(*doc)["result"].empty()) {
    recordUrl = kApi + "/" + (*doc)["result"][0]["id"].get<std::string>();
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
  for (int i = 0; i < 3; ++i) pass();
  double before = cpuMs(RUSAGE_SELF);
  int failed = 0;
  for (int i = 0; i < passes; ++i) failed += pass() ? 0 : 1;
  double after = cpuMs(RUSAGE_SELF);
  if (failed) std::fprintf(stderr, "pass_bench: %d of %d kept-handle passes failed\n", failed, passes);
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  return (after - before) / passes;
}

// The same requests from the curl tool, one process per pass (it parses the CA file each time).
double curlToolPassMs(const std::string& proxy, const std::string& ca, int passes) {
  std::vector<std::string> args = {"curl", "-s", "-x", proxy, "--cacert", ca, "-o", "/dev/null", kEcho,
                                   "--next", "-s", "-x", proxy, "--cacert", ca, "-o", "/dev/null",
                                   "-H", std::string("Authorization: Bearer ") + FakeCloudflare::kToken, kList};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double before = cpuMs(RUSAGE_CHILDREN);
  for (int i = 0; i < passes; ++i) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return (cpuMs(RUSAGE_CHILDREN) - before) / passes;
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

long openDescriptors() {
  long n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  orvane::testing::TempDir logs;
  setenv("APPDATA", logs.str().c_str(), 1);  // the change history goes here, not to the user's
  if (!orvane::applog::Init(logs.str(), false)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (a.size() == 5 && a[0] == "cpu") {
    const std::string &fixed = a[1], &flipping = a[2], &ca = a[3];
    int passes = std::atoi(a[4].c_str());
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
    std::printf("unchanged_pass_ms %.3f\n", runnerPassMs(fixed, passes));
    std::printf("changed_pass_ms %.3f\n", runnerPassMs(flipping, passes));
    std::printf("kept_handle_unchanged_ms %.3f\n", keptHandlePassMs(fixed, ca, false, passes));
    std::printf("kept_handle_changed_ms %.3f\n", keptHandlePassMs(flipping, ca, true, passes));
    std::printf("curl_tool_unchanged_ms %.3f\n", curlToolPassMs(fixed, ca, std::min(passes, 50)));
    return 0;
  }
  if (a.size() == 4 && a[0] == "growth") {
    const std::string &flipping = a[1], &ca = a[2];
    int passes = std::atoi(a[3].c_str());
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
    auto runner = orvane::service::NewRunner(configFor(flipping));
    for (int i = 0; i < 200; ++i) (void)runner->RunNow();
    std::printf("rss_kib_start %ld\nfds_start %ld\n", residentKiB(), openDescriptors());
    int failed = 0;
    for (int i = 0; i < passes; ++i) failed += runner->RunNow() ? 0 : 1;
    std::printf("rss_kib_end %ld\nfds_end %ld\nfailed_passes %d\n", residentKiB(), openDescriptors(), failed);
    return 0;
  }
  std::fprintf(stderr, "usage: pass_bench cpu <proxy fixed> <proxy flipping> <CA file> <passes>\n"
                       "       pass_bench growth <proxy flipping> <CA file> <passes>\n");
  return 2;
}
