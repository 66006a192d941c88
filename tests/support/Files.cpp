/*
 * Reads a whole file by streaming its buffer, opened in binary mode, into a string.
 */
#include "tests/support/Files.h"

#include <fstream>
#include <sstream>

namespace TestSupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace TestSupport
