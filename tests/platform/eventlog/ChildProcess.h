#pragma once
// A program started by a test, without a shell: standard input from
// /dev/null, standard output and error on pipes that this object reads.
// Every wait has a deadline; a child still running when the object goes is
// killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

class TChildProcess {
public:
  TChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next line of standard output (without its line end), or nothing when
  // the output ended or the timeout passed first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

  void Signal(int signal);

  // Reads both pipes to their end and reaps the child: the exit code, 128 +
  // the signal for a child killed by one, or -1 when the timeout passed (the
  // child is then killed).
  int Wait(std::chrono::milliseconds timeout);

  // What was read so far and not handed out by ReadLine.
  const std::string& Output() const { return FOut; }
  const std::string& Errors() const { return FErr; }

private:
  bool Pump(std::chrono::steady_clock::time_point deadline);

  pid_t FPid = -1;
  int FOutFd = -1;
  int FErrFd = -1;
  std::string FOut;
  std::string FErr;
};

}  // namespace TestSupport
