/*
 * Turns an image path into an argument vector in one pass, the program name by simpler rules than
 * the arguments. A blank path gives an empty vector, which callers must check before using the
 * first token.
 */
#include "tools/vexnor-scm/ImagePath.h"

namespace ScmTool {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitImagePath(const std::string& imagePath) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const std::size_t n = imagePath.size();
  while (i < n && IsBlank(imagePath[i])) ++i;
  if (i == n) return tokens;

  // The program name.
  std::string program;
  if (imagePath[i] == '"') {
    ++i;
    while (i < n && imagePath[i] != '"') program.push_back(imagePath[i++]);
    if (i < n) ++i;  // the closing quote
  }
  // Text joined to the closing quote still belongs to the program: "/opt/a b"/run gives /opt/a
  // b/run.
  while (i < n && !IsBlank(imagePath[i])) {
    if (imagePath[i] != '"') program.push_back(imagePath[i]);
    ++i;
  }
  tokens.push_back(program);

  // The arguments.
  for (;;) {
    while (i < n && IsBlank(imagePath[i])) ++i;
    if (i == n) break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(imagePath[i]))) {
      if (imagePath[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && imagePath[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && imagePath[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote; two give one
          // backslash and leave the quote for the next pass, where it opens or closes a quoted
          // part.
          argument.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            argument.push_back('"');
            ++i;
          }
        } else {
          argument.append(slashes, '\\');
        }
      } else if (imagePath[i] == '"') {
        if (quoted && i + 1 < n && imagePath[i + 1] == '"') {
          argument.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.push_back(imagePath[i++]);
      }
    }
    tokens.push_back(argument);
  }
  return tokens;
}

}  // namespace ScmTool
