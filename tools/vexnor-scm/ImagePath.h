#pragma once
// Splits a service's image path the way a Windows command line is split, so
// that the program can be run directly, never through a shell.
//
// The first token is the program: up to the next blank or tab, or, when it
// begins with a double quote, up to the next double quote (the quotes are
// removed; backslashes are kept as they are). Every further token is an
// argument: blanks and tabs separate them; double quotes group and are
// removed; 2n backslashes before a quote give n backslashes, 2n+1 give n and
// a literal quote; two quotes inside a quoted part give one literal quote;
// other backslashes are literal. Nothing else is special.

#include <string>
#include <vector>

namespace ScmTool {

std::vector<std::string> SplitImagePath(const std::string& imagePath);

}  // namespace ScmTool
