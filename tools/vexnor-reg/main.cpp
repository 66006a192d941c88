// vexnor-reg: the registry's command-line tool, in the manner of reg.exe.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"
#include "tools/vexnor-reg/RegCommand.h"

namespace {

// Asks on the terminal; without one (scripts, pipes) the command goes ahead.
bool AskOnTerminal(const std::string& question) {
  if (::isatty(STDIN_FILENO) == 0) return true;
  std::cout << question << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const auto form = ::isatty(STDOUT_FILENO) != 0 ? RegTool::TTextForm::Terminal : RegTool::TTextForm::Exact;
    RegTool::TConsole console{std::cout, AskOnTerminal, form};
    return RegTool::RunCommand(RegTool::ParseCommand(args), console);
  } catch (const Exception& e) {
    std::cout.flush();
    std::cerr << "ERROR: " << e.Message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "ERROR: vexnor-reg: " << e.what() << "\n";
    return 1;
  }
}
