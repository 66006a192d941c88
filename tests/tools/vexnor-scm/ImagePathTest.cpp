// The split of a service's image path into the program and its arguments.
#include "tools/vexnor-scm/ImagePath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TSplitCase {
  const char* ImagePath;
  std::vector<std::string> Expected;
};

TEST(ImagePathTest, SplitsLikeAWindowsCommandLine) {
  const TSplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"/usr/bin/svc", {"/usr/bin/svc"}},
      {"\"/opt/my dir/svc\"", {"/opt/my dir/svc"}},
      {"\"/opt/my dir/svc\" -a  b", {"/opt/my dir/svc", "-a", "b"}},
      {"/bin/svc \"one two\" three", {"/bin/svc", "one two", "three"}},
      {"/bin/svc a\"b c\"d", {"/bin/svc", "ab cd"}},
      {"/bin/svc \"\"", {"/bin/svc", ""}},
      {"/bin/svc a\\\\\"b c\"", {"/bin/svc", "a\\b c"}},  // 2n backslashes + quote
      {"/bin/svc a\\\"b", {"/bin/svc", "a\"b"}},          // 2n+1 backslashes + quote
      {"/bin/svc a\\b\\\\c", {"/bin/svc", "a\\b\\\\c"}},  // plain backslashes stay
      {"/bin/svc \"say \"\"hi\"\"\"", {"/bin/svc", "say \"hi\""}},
      {"/bin/svc ;rm -rf $HOME `x` |y", {"/bin/svc", ";rm", "-rf", "$HOME", "`x`", "|y"}},
      {"\"C:\\dir\\svc.exe\" /x", {"C:\\dir\\svc.exe", "/x"}},
      {"\t/bin/svc\targ", {"/bin/svc", "arg"}},
      {"\"/unterminated path", {"/unterminated path"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ScmTool::SplitImagePath(c.ImagePath), c.Expected) << c.ImagePath;
}

}  // namespace
