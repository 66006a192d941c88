#include "tests/support/TmuxPane.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace TestSupport {

namespace {

constexpr const char* Tmux = "/usr/bin/tmux";
constexpr const char* Pane = "box";
constexpr std::chrono::seconds CommandDeadline{20};

}  // namespace

bool TTmuxPane::Installed() { return ::access(Tmux, X_OK) == 0; }

TTmuxPane::TTmuxPane(const std::vector<std::string>& command, const TTmuxOptions& options) {
  std::string dir = (std::filesystem::temp_directory_path() / "vexnor-tmux-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::string message = "mkdtemp failed for ";
    message += dir;
    throw std::runtime_error(message);
  }
  FDir = dir;
  FSocket = (FDir / "s").string();
  std::string conf = "/dev/null";
  if (options.OnExit == TTmuxOptions::TOnExit::Remain) {
    conf = (FDir / "tmux.conf").string();
    std::ofstream(conf) << "set -g remain-on-exit on\n";
  }
  std::vector<std::string> args = {
      "-f", conf, "new-session", "-d", "-x", std::to_string(options.Width), "-y", std::to_string(options.Height),
      "-s", Pane};
  // The program gets the server's environment (this process's) with these.
  for (const std::string& entry : options.Environment) {
    args.push_back("-e");
    args.push_back(entry);
  }
  args.insert(args.end(), command.begin(), command.end());
  const TRunResult result = Command(args);
  if (result.ExitCode != 0) {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
    std::string message = "tmux failed: ";
    message += result.Err;
    throw std::runtime_error(message);
  }
}

TTmuxPane::~TTmuxPane() {
  try {
    Command({"kill-server"});
  } catch (const std::exception& e) {  // a destructor may not throw: the test fails all the same
    ADD_FAILURE() << e.what();
  }
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
}

std::string TTmuxPane::Screen() const { return Command({"capture-pane", "-p", "-t", Pane}).Out; }

bool TTmuxPane::WaitFor(const std::string& text, std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (Screen().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a screen can only be watched by looking again
  }
}

void TTmuxPane::Keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", Pane};
  args.insert(args.end(), keys.begin(), keys.end());
  Command(args);
}

void TTmuxPane::Literal(const std::string& text) const { Command({"send-keys", "-t", Pane, "-l", text}); }

TRunResult TTmuxPane::Command(std::vector<std::string> args) const {
  args.insert(args.begin(), {"-S", FSocket});
  return Run(Tmux, args, {}, CommandDeadline);
}

}  // namespace TestSupport
