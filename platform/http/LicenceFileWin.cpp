#include "platform/http/LicenceFile.h"

#include "platform/runtime/ModulePath.h"

namespace Http {

std::string LicenceFilePath() {
  // A folder the ANSI code page cannot write would show as "?"s: the box
  // then names the file by where it lies.
  const std::optional<std::string> ansi = Platform::AnsiExecutablePath();
  if (!ansi) return "LICENSES.txt beside " + ExecutableFileName();
  const std::string& program = *ansi;
  const std::string folder = program.substr(0, program.size() - ExtractFileName(program).size());
  return folder + "LICENSES.txt";
}

}  // namespace Http
