#include "support/SelfChild.hpp"

#include <unistd.h>

#include <climits>
#include <sstream>

namespace testing_support {

std::vector<std::string> selfTestCaseArgv(const std::string& testName) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  return {self, "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests"};
}

std::vector<std::string> valuesNamed(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name + "=")) out.push_back(line.substr(name.size() + 1));
  return out;
}

}  // namespace testing_support
