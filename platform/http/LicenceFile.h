#pragma once
// Where the licence texts of the libraries the program links lie on the
// machine it is installed on: the Debian package's copyright file on Linux,
// the licence file the Windows package puts beside the program.

#include <string>

namespace Http {

std::string LicenceFilePath();

}  // namespace Http
