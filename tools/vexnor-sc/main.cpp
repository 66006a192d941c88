// vexnor-sc: sc.exe for the platform's service control manager.
#include <iostream>
#include <string>
#include <vector>

#include "tools/vexnor-sc/ScTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ScTool::TScTool tool(std::cout);
  int code = tool.Run(args);
  std::cout.flush();
  return code;
}
