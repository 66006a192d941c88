#pragma once
// The store's limits: how long a key or value name may be, how large a value's
// data and how deep keys may nest. The store refuses what passes them, and
// vexnor-reg checks an import against them before it changes anything.

#include <cstddef>

namespace Registry {

constexpr std::size_t MaxKeyNameLength = 255;
constexpr std::size_t MaxValueNameLength = 16383;
constexpr std::size_t MaxKeyDepth = 512;
constexpr std::size_t MaxDataSize = 1024 * 1024;

}  // namespace Registry
