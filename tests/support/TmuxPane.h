#pragma once
// A program run on a real terminal: a tmux server of this test's own (its own
// socket in a fresh temp folder, no user configuration) with one pane of a set
// size running the program. The test reads the pane's screen and types keys
// into it. The destructor ends the server and removes the folder. One thread.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace TestSupport {

struct TTmuxOptions {
  int Width = 100;
  int Height = 30;
  std::vector<std::string> Environment = {};  // "NAME=value" entries for the program
  // The pane stays on the screen after its program has ended, so that its
  // last screen can still be read.
  enum class TOnExit { Close, Remain } OnExit = TOnExit::Close;
};

class TTmuxPane {
public:
  // Starts `command` (its program first) in the pane; throws when tmux fails.
  explicit TTmuxPane(const std::vector<std::string>& command, const TTmuxOptions& options = {});
  ~TTmuxPane();
  TTmuxPane(const TTmuxPane&) = delete;
  TTmuxPane& operator=(const TTmuxPane&) = delete;

  // Whether tmux is there to run a pane at all.
  static bool Installed();

  // The pane's screen as text, one line per row.
  std::string Screen() const;
  // Waits until the screen shows `text`; false at the deadline. A screen
  // gives no event when it changes: it can only be watched by looking again.
  bool WaitFor(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(15)) const;
  // Sends tmux key names ("Enter", "C-c", "F10").
  void Keys(const std::vector<std::string>& keys) const;
  // Types `text` as it is.
  void Literal(const std::string& text) const;

private:
  // A command to this pane's server; throws past its deadline.
  TRunResult Command(std::vector<std::string> args) const;

  std::filesystem::path FDir;
  std::string FSocket;
};

}  // namespace TestSupport
