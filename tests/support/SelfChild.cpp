/*
 * Builds the command line that runs one case of the current test binary again, disabled or not,
 * and extracts the values of "name=value" lines from text such as its output.
 */
#include "support/SelfChild.hpp"

#include <sstream>

#include "platform/foundation/Process.hpp"

namespace testing_support {

std::vector<std::string> selfTestCaseArgv(const std::string& testName) {
  return {platform::Process::currentExecutablePath().string(), "--gtest_filter=" + testName,
          "--gtest_also_run_disabled_tests"};
}

std::vector<std::string> valuesNamed(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  // Only lines that begin with the name and '=' count, and later '=' signs stay in the value:
  // "k=a=b" gives "a=b".
  while (std::getline(in, line))
    if (line.starts_with(name + "=")) out.push_back(line.substr(name.size() + 1));
  return out;
}

}  // namespace testing_support
