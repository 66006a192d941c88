// vexnor-check: checks the sites of Vexnor Cron's settings now, without the service.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/vexnor-check/CheckTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    CheckTool::TCheckTool tool(std::cout, std::cerr);
    int code = tool.Run(args);
    std::cout.flush();
    return code;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "vexnor-check: " << e.what() << "\n";
    return CheckTool::TCheckTool::BadUsageOrSettings;
  }
}
