// A window shell that only records what App asks of it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "desktop/shell_context.h"

namespace orvane::desktop {

// Turns each request to the shell into a line of text, kept in call order, so a test can compare
// what was asked with plain strings; no window, tray or clipboard is touched. One mutex guards the
// list, and calls() returns a copy, so later requests don't alter it.
class RecordingShell : public ShellContext {
 public:
  void ShowWindow() override { add("show"); }
  void Unminimise() override { add("unminimise"); }
  void Emit(const std::string& name, json::Value args) override { add("emit " + name + " " + json::Write(args)); }
  void Quit() override { add("quit"); }
  void WriteClipboard(std::string text) override { add("clipboard " + text); }
  void SetTrayHost(bool present) override { add(present ? "tray host" : "no tray host"); }
  std::vector<std::string> calls() {
    std::lock_guard l(mu);
    return seen;
  }

 private:
  void add(std::string s) {
    std::lock_guard l(mu);
    seen.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> seen;
};

}  // namespace orvane::desktop
