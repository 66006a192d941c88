// vexnor-sc: sc.exe for the platform's service control manager.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/vexnor-sc/ScTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A terminal gets stored texts escaped; a pipe or a file their exact bytes.
  const auto form = ::isatty(STDOUT_FILENO) != 0 ? TerminalText::TTextForm::Terminal : TerminalText::TTextForm::Exact;
  ScTool::TScTool tool(std::cout, form);
  int code = tool.Run(args);
  std::cout.flush();
  return code;
}
