#pragma once
// Reading the files the programs under test write, as they are on disk.

#include <filesystem>
#include <string>

namespace TestSupport {

// The bytes of the file at `path` (no line-end translation); empty when it
// cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace TestSupport
