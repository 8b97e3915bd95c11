#pragma once
// Running one case of the current test binary as a child process (see Child.hpp), for tests that
// need a second process of the same app.

#include <string>
#include <vector>

namespace testing_support {

// The argv that runs this test binary's case testName, disabled cases included.
std::vector<std::string> selfTestCaseArgv(const std::string& testName);
// The values of the lines "name=value" in text, in order.
std::vector<std::string> valuesNamed(const std::string& text, const std::string& name);

}  // namespace testing_support
