#pragma once
// A program started by a test, without a shell: the one way the tests start
// programs (Run, RunOnTerminal and TBackground in Process.h are built on it).
//
// The child starts with no signal blocked and every signal at its default
// action, whatever this process blocks or ignores (so a SIGINT sent to it
// acts as a Ctrl-C at a terminal would), with this process's environment and
// the entries given (replacing a variable of the same name). Its standard
// input is /dev/null or a pipe the test writes; its standard output and error
// go to two pipes, to one pipe as one stream, to a pseudo-terminal in raw mode
// (the program's own bytes, no line-end translation) or to files.
//
// Every wait has a deadline. A wait for some output (WaitForOutput, ReadLine,
// WaitForReport) answers false or nothing when it passes, or when the output
// ends first; a wait for the end (WaitForExit) kills and reaps the child when
// it passes and throws std::runtime_error naming the program, with the output
// so far. The exit code is the exit status, or 128 + the signal that ended
// the child. The destructor kills (SIGKILL) and reaps a child still running.
//
// One thread uses an object. A child that stops reading its input does not
// end this process with SIGPIPE: the rest of the input is dropped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

enum class TChildInput {
  DevNull,  // reads as an empty file
  Pipe,     // what Write gives, until CloseInput
};

enum class TChildOutput {
  Pipes,     // standard output in Out(), standard error in Err()
  Merged,    // both in Out(), in the order written
  Terminal,  // both on a pseudo-terminal, in Out(); the output ends when every holder closed it
  Files,     // to OutFile and ErrFile (created or emptied): a program left running in the background
};

enum class TChildUser {
  Same,    // this process's user
  Nobody,  // 65534, no groups: setpriv drops root before the program starts
};

struct TChildOptions {
  TChildInput Input = TChildInput::DevNull;
  TChildOutput Output = TChildOutput::Pipes;
  TChildUser User = TChildUser::Same;
  std::vector<std::string> Environment = {};  // "NAME=value" entries
  std::filesystem::path OutFile = {};         // with TChildOutput::Files
  std::filesystem::path ErrFile = {};
  // When not -1, the child gets the write end of a pipe at this descriptor
  // (after its standard streams are set up, so it may be one of them), for
  // the program to report on; WaitForReport reads it.
  int ReportFd = -1;
};

// The exit code of a wait status: the exit status, or 128 + the signal.
int ExitCodeOf(int status);

class TChildProcess {
public:
  // Starts `program` with `args`; throws when it cannot be started.
  TChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args, TChildOptions options = {});
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }

  // With TChildInput::Pipe: `text` goes to the child's standard input, as
  // much at once as the pipe takes, the rest while the next waits run.
  void Write(const std::string& text);
  // The child's standard input ends once what was written has gone.
  void CloseInput();

  // Reads the output until Out() holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // The next line of the output after those handed out before, without its line end.
  std::optional<std::string> ReadLine(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Reads the report descriptor until it has given `text`.
  bool WaitForReport(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(20));

  void Signal(int signal);
  // Reads the output to its end and reaps the child: its exit code.
  int WaitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Sends `signal` and waits for the end like WaitForExit, but past the
  // deadline kills the child instead of throwing (the code is then
  // 128 + SIGKILL). A child already reaped gives its code again.
  int Stop(int signal, std::chrono::milliseconds deadline = std::chrono::seconds(30));

  const std::string& Out() const { return FOut; }
  const std::string& Err() const { return FErr; }
  // Out() past the lines ReadLine handed out.
  std::string Unread() const { return FOut.substr(FLinesRead); }
  const std::string& Reported() const { return FReported; }

private:
  enum class TPump { Progress, Closed, DeadlinePassed };
  using TClock = std::chrono::steady_clock;

  TPump Pump(TClock::time_point deadline);
  void WriteSome();
  void CloseInputNow();
  bool AwaitEnd(TClock::time_point deadline);
  int Reap();
  [[noreturn]] void KillAndThrow(std::chrono::milliseconds deadline);

  std::string FName;
  pid_t FPid = -1;
  int FPidFd = -1;
  int FIn = -1, FOutFd = -1, FErrFd = -1, FReportFd = -1;
  bool FCloseInput = false;  // once FPending has gone
  bool FInputGone = false;   // the child closed its input
  std::string FPending;
  std::string FOut, FErr, FReported;
  std::size_t FLinesRead = 0;
  std::optional<int> FExitCode;
};

}  // namespace TestSupport
