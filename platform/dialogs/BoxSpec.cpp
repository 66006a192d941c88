/*
 * Reads the ampersand marks in button labels: one walk drops them for display, the other finds the
 * letter a mark points at.
 */
#include "platform/dialogs/BoxSpec.h"

namespace Dialogs {

std::string PlainLabel(const std::string& label) {
  std::string plain;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // An ampersand at the very end is kept.
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    plain += label[i];
  }
  return plain;
}

char AccessLetter(const std::string& label) {
  for (std::size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != '&') continue;
    if (label[i + 1] != '&') return label[i + 1];
    ++i;  // "&&" is a literal ampersand
  }
  return 0;
}

}  // namespace Dialogs
