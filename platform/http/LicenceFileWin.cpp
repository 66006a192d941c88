#include "platform/http/LicenceFile.h"

#include "platform/runtime/ModulePath.h"

namespace Http {

std::string LicenceFilePath() {
  const std::string program = ExecutablePath();
  const std::string folder = program.substr(0, program.size() - ExtractFileName(program).size());
  return folder + "LICENSES.txt";
}

}  // namespace Http
