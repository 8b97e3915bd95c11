// Every kept fuzz input (seeds and every input that once failed) goes through its target again.

#include <gtest/gtest.h>

#include <filesystem>

#include "Targets.hpp"
#include "support/Support.hpp"

namespace {

TEST(FuzzReplay, EveryKeptInputRunsCleanly) {
  const std::filesystem::path root = std::filesystem::path(KESTROVA_SOURCE_DIR) / "fuzz" / "corpus";
  std::size_t inputs = 0;
  for (const auto& target : kestrova::fuzz::targets()) {
    SCOPED_TRACE(target.name);
    auto dir = root / target.name;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no corpus for " << target.name;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      std::string bytes = testing_support::readFile(file.path());
      target.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace
