// orvane-sync-keeper: what `orvane-sync run` becomes between passes (see protocol.h). It
// links neither TLS nor HTTP nor the core, so the service idles at the memory of a small C
// program; each pass runs in `orvane-sync pass`, a process that ends with it.
//
// One thread, one poll loop: signals through a signalfd, the status socket's clients, the
// running pass's reply pipe, and the timer of the next pass.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless/keeper/pass_reply.h"
#include "headless/keeper/protocol.h"

extern char** environ;

namespace orvane::keeper {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStopBudget = 3s;         // a pass asked to stop gets this long
// A pass's requests end within a minute (its own deadline); one still running after this
// hangs, and is ended so that the schedule goes on. ORVANE_PASS_BUDGET_SECONDS shortens it
// (the tests).
Clock::duration passBudget() {
  const char* set = std::getenv("ORVANE_PASS_BUDGET_SECONDS");
  long seconds = set ? std::atol(set) : 0;
  return seconds > 0 ? Clock::duration(std::chrono::seconds(seconds)) : Clock::duration(120s);
}
constexpr auto kClientWait = 1s;         // for a status client's request line
constexpr size_t kMaxClients = 8;
constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;
constexpr int64_t kMaxIntervalSec = 10LL * 366 * 24 * 3600;

std::string localTime(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The keeper's own few lines, in the program log's format: to orvane.log (opened per line,
// so a rotation by a pass is followed) and to standard error.
class Log {
 public:
  Log(std::string file, bool journal) : file_(std::move(file)), journal_(journal) {}
  void info(const std::string& text) { line("<6>", "INFO ", text); }
  void warn(const std::string& text) { line("<4>", "WARN ", text); }
  void error(const std::string& text) { line("<3>", "ERROR", text); }

 private:
  void line(const char* priority, const char* tag, const std::string& text) {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms));
    std::string stamped = localTime(std::chrono::system_clock::to_time_t(now), "%Y-%m-%d %H:%M:%S") + millis +
                          " [" + tag + "] " + text + "\n";
    if (!file_.empty()) {
      int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        writeAll(fd, stamped);
        ::close(fd);
      }
    }
    writeAll(STDERR_FILENO, journal_ ? std::string(priority) + "[" + tag + "] " + text + "\n" : stamped);
  }
  std::string file_;
  bool journal_;
};

std::optional<std::string> readAll(int fd, size_t cap) {
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > cap) return std::nullopt;
  }
}

struct Client {
  int fd;
  Clock::time_point deadline;
  std::string line;
};

struct Pass {
  pid_t pid = -1;
  int reply = -1;  // the read end of its standard output
  std::string bytes;
  bool reload = false;
  bool stopping = false;
  Clock::time_point deadline;          // past it, the pass is asked to end
  std::optional<Clock::time_point> killAt;  // asked to end: killed if still there then
};

class Keeper {
 public:
  Keeper(Json handoff, int signals)
      : h_(std::move(handoff)),
        log_(h_.value(kLogFile, ""), h_.value(kJournal, false)),
        signals_(signals),
        settings_(h_[kSettings]),
        carried_(h_[kCarried]),
        period_(periodOf(h_))  {}

  int run() {
    listen();
    for (;;) {
      if (pass_.pid < 0 && !stopping_) startDuePass();
      std::vector<pollfd> fds{{signals_, POLLIN, 0}, {listener_, POLLIN, 0}, {pass_.reply, POLLIN, 0}};
      for (auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), timeoutMs()) < 0 && errno != EINTR) {
        log_.error(std::string("等待事件失败: ") + std::strerror(errno));
        return 1;
      }
      if (fds[2].revents) readReply();
      if (fds[0].revents && takeSignals()) return stop();
      endOverduePass();
      if (fds[1].revents) accept();
      serveClients(fds);
    }
  }

 private:
  static Clock::duration periodOf(int64_t sec) {
    return std::chrono::seconds(std::clamp<int64_t>(sec, 1, kMaxIntervalSec));
  }
  static Clock::duration periodOf(const Json& handoff) {
    auto it = handoff.find(kIntervalSec);
    return periodOf(it != handoff.end() && it->is_number_integer() ? it->get<int64_t>() : 300);
  }

  // A pass past its budget is asked to end, and killed if it is still there kStopBudget later.
  // Its process ending is what ends the wait (SIGCHLD), never its output closing: a child of
  // the pass may keep that open.
  void endOverduePass() {
    if (pass_.pid < 0) return;
    auto now = Clock::now();
    if (pass_.killAt && now >= *pass_.killAt) {
      ::kill(pass_.pid, SIGKILL);
      pass_.killAt = Clock::time_point::max();
    } else if (!pass_.killAt && now >= pass_.deadline) {
      log_.warn("同步进程超过 " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(passBudget()).count()) +
                " 秒仍未结束，已结束它；下次检查照常进行");
      ::kill(pass_.pid, SIGTERM);
      pass_.killAt = now + kStopBudget;
    }
  }

  int timeoutMs() const {
    Clock::time_point until = Clock::time_point::max();
    if (pass_.pid < 0 && (next_ || reloadPending_)) until = reloadPending_ ? Clock::now() : *next_;
    if (pass_.pid >= 0) until = std::min(until, pass_.killAt ? *pass_.killAt : pass_.deadline);
    for (const auto& c : clients_) until = std::min(until, c.deadline);
    if (until == Clock::time_point::max()) return -1;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(ms, 0, 24LL * 3600 * 1000));
  }

  // A reload asked for comes first; else a pass when its time has come (the first at once).
  void startDuePass() {
    if (reloadPending_) {
      reloadPending_ = false;
      spawn(true);
      return;
    }
    auto now = Clock::now();
    if (next_ && now < *next_) return;
    if (next_) {
      // Ticks keep their schedule; those that fell while a pass ran are dropped but one.
      do *next_ += period_;
      while (*next_ <= now);
    }
    spawn(false);
  }

  void spawn(bool reload) {
    Json request{{kSettings, settings_}, {kCarried, carried_}, {kReload, reload}};
    std::string text = request.dump();
    int in = ::memfd_create("orvane-pass-request", MFD_CLOEXEC);
    int out[2] = {-1, -1};
    if (in < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      log_.error(std::string("无法启动同步进程: ") + std::strerror(errno));
      if (in >= 0) ::close(in);
      return passFailed();
    }
    writeAll(in, text);
    ::lseek(in, 0, SEEK_SET);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);  // the keeper's blocked signals are its own
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::string program = h_.value(kProgram, "");
    std::string config = h_.value(kConfigFile, "");
    std::string command(kPassCommand);
    char* argv[] = {program.data(), const_cast<char*>("--config"), config.data(), command.data(), nullptr};
    pid_t pid = -1;
    int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in);
    ::close(out[1]);
    if (err != 0) {
      ::close(out[0]);
      log_.error("无法启动同步进程 " + program + ": " + std::strerror(err));
      return passFailed();
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    pass_ = Pass{pid, out[0], {}, reload, false, Clock::now() + passBudget(), std::nullopt};
  }

  // A pass that could not start is tried again at the next tick, as a failed pass is.
  void passFailed() {
    if (!next_) next_ = Clock::now() + period_;
  }

  void readReply() {
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(pass_.reply, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && pass_.bytes.size() < kMaxMessageBytes) pass_.bytes.append(buf, static_cast<size_t>(n));
      if (n > 0) continue;
      if (n == 0) {  // the pass closed its output: it is ending
        ::close(std::exchange(pass_.reply, -1));
      }
      return;
    }
  }

  // The pass has ended: take what it left.
  void passEnded(int waitStatus) {
    if (pass_.reply >= 0) {
      readReply();  // what is there now; the descriptor stays non-blocking
      if (pass_.reply >= 0) ::close(pass_.reply);
    }
    Pass ended = std::exchange(pass_, Pass{});
    if (ended.stopping) return;
    bool clean = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    if (!clean) {
      log_.warn(WIFSIGNALED(waitStatus)
                    ? "同步进程意外结束（信号 " + std::to_string(WTERMSIG(waitStatus)) + "），下次检查照常进行"
                    : "同步进程未给出结果（退出码 " + std::to_string(WEXITSTATUS(waitStatus)) + "），下次检查照常进行");
      return passFailed();
    }
    auto reply = ReadPassReply(ended.bytes);
    if (!reply) {
      log_.warn("同步进程的结果无法读取（" + std::to_string(ended.bytes.size()) + " 字节），下次检查照常进行");
      return passFailed();
    }
    if (ended.reload && (reply->adopted != true || !reply->settings)) return;  // the running record stays
    if (ended.reload) settings_ = *reply->settings;
    auto period = reply->intervalSec ? periodOf(*reply->intervalSec) : period_;
    if (reply->carried) carried_ = *reply->carried;
    // After the first pass, a reload or a changed interval, the next is one interval away.
    if (!next_ || ended.reload || period != period_) next_ = Clock::now() + period;
    period_ = period;
  }

  // Takes every pending signal; true when the keeper is to end.
  bool takeSignals() {
    signalfd_siginfo info{};
    bool end = false;
    while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      switch (info.ssi_signo) {
        case SIGCHLD: reap(); break;
        case SIGHUP:
          log_.info("收到 SIGHUP，重新读取配置文件");
          reloadPending_ = true;  // after the pass under way, if any
          break;
        default: end = true; break;
      }
    }
    return end;
  }

  void reap() {
    int status = 0;
    for (;;) {
      pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0) return;
      if (pid == pass_.pid) passEnded(status);
    }
  }

  int stop() {
    stopping_ = true;
    log_.info("收到结束信号，程序退出中");
    if (pass_.pid > 0) {
      pass_.stopping = true;
      ::kill(pass_.pid, SIGTERM);
      auto deadline = Clock::now() + kStopBudget;
      int status = 0;
      while (::waitpid(pass_.pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
          log_.warn("同步进程未在 3 秒内结束，已强制结束");
          ::kill(pass_.pid, SIGKILL);
          ::waitpid(pass_.pid, &status, 0);
          break;
        }
        ::poll(nullptr, 0, 20);
      }
    }
    for (auto& c : clients_) ::close(c.fd);
    if (listener_ >= 0) {
      ::close(listener_);
      ::unlink(socketPath().c_str());
    }
    log_.info("程序退出");
    return 0;
  }

  std::string socketPath() const { return h_.value(kSocket, ""); }

  // The status door (see headless/status_socket.h); a stale socket of an earlier run is
  // replaced: the instance lock is ours.
  void listen() {
    std::string path = socketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    int fd = -1;
    if (path.size() < sizeof addr.sun_path) {
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    } else {
      errno = ENAMETOOLONG;
    }
    if (fd >= 0) {
      ::unlink(path.c_str());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
        listener_ = fd;
        return;
      }
      int err = errno;
      ::close(fd);
      errno = err;
    }
    log_.warn("无法提供状态查询（orvane-sync status 将只显示历史记录）: " + path + ": " + std::strerror(errno));
  }

  void accept() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (clients_.size() >= kMaxClients) {
        ::close(fd);
        continue;
      }
      clients_.push_back({fd, Clock::now() + kClientWait, {}});
    }
  }

  void serveClients(const std::vector<pollfd>& fds) {
    auto now = Clock::now();
    std::vector<Client> kept;
    for (size_t i = 0; i < clients_.size(); ++i) {
      Client& c = clients_[i];
      bool done = now >= c.deadline;
      const pollfd* p = 3 + i < fds.size() && fds[3 + i].fd == c.fd ? &fds[3 + i] : nullptr;
      if (!done && p && p->revents) {
        char buf[64];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) c.line.append(buf, static_cast<size_t>(n));
        if (auto nl = c.line.find('\n'); nl != std::string::npos) {
          if (c.line.substr(0, nl) == "status") sendAll(c.fd, statusJson() + "\n");
          done = true;
        }
        done = done || n == 0 || c.line.size() > 64 || (n < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (done) {
        ::close(c.fd);
      } else {
        kept.push_back(c);
      }
    }
    clients_ = std::move(kept);
  }

  static void sendAll(int fd, std::string_view bytes) {
    // A small answer to a fresh connection fits its buffer; a client that reads nothing loses it.
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The last pass's status, with what only the keeper knows: that it runs, and when next.
  std::string statusJson() const {
    Json status = carried_.is_object() && carried_.contains(kStatus) ? carried_[kStatus] : Json::object();
    status[kRunning] = true;
    if (next_) {
      auto wall = std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(*next_ - Clock::now());
      std::time_t t = std::chrono::system_clock::to_time_t(wall);
      status[kNextCheck] = localTime(t, "%Y-%m-%d %H:%M:%S");
      status[kNextCheckUnix] = static_cast<int64_t>(t);
    } else {
      status[kNextCheck] = "";
      status[kNextCheckUnix] = 0;
    }
    return status.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  Json h_;
  Log log_;
  int signals_;
  int listener_ = -1;
  Json settings_;
  Json carried_;
  Clock::duration period_;
  std::optional<Clock::time_point> next_;  // nothing until the first pass has ended
  bool reloadPending_ = false;
  bool stopping_ = false;
  Pass pass_;
  std::vector<Client> clients_;
};

}  // namespace
}  // namespace orvane::keeper

int main(int argc, char** argv) {
  using namespace orvane::keeper;
  // The hand-over's descriptor is the only argument; nobody but `orvane-sync run` starts this.
  int handoffFd = argc == 2 ? std::atoi(argv[1]) : -1;
  auto text = handoffFd > 2 ? readAll(handoffFd, kMaxMessageBytes) : std::nullopt;
  if (handoffFd > 2) ::close(handoffFd);
  Json handoff = text ? Json::parse(*text, nullptr, false) : Json();
  if (!handoff.is_object()) {
    std::fprintf(stderr, "orvane-sync-keeper: 只由 orvane-sync run 启动\n");
    return 64;
  }
  // The lock stays held by this process; only the passes must not inherit it.
  if (int lock = handoff.value(kLockFd, -1); lock >= 0) ::fcntl(lock, F_SETFD, FD_CLOEXEC);

  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::fprintf(stderr, "orvane-sync-keeper: signalfd: %s\n", std::strerror(errno));
    return 1;
  }
  return Keeper(std::move(handoff), signalFd).run();
}
