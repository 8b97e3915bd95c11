/*
 * Checks which messages get past the log level and the exact bytes they produce. The tests set a
 * level through the public class or leave the default, capture standard output, log through Logger
 * and compare the whole text. The level is shared static state rather than part of a logger
 * object, so it has to be set before the messages it should filter.
 */
#include <gtest/gtest.h>

#include "facade/Logger.hpp"
#include "kestrova/Kestrova.hpp"
#include "support/Support.hpp"

using kestrova::Logger;
using kestrova::LogLevel;

namespace {

// A level and, for an info and an error message, whether each is expected to come through.
struct FilterRow {
  const char* name;
  LogLevel level;
  bool info, error;
};
void PrintTo(const FilterRow& row, std::ostream* os) {
  *os << row.name;
}

class LoggerFilter : public ::testing::TestWithParam<FilterRow> {};

TEST_P(LoggerFilter, WritesWhatTheLevelLetsThrough) {
  const FilterRow row = GetParam();
  kestrova::Kestrova::setLogLevel(row.level);
  testing_support::CaptureFd out;
  Logger::info("i");
  Logger::error("e");
  // Built in the order of the calls above, so the comparison covers order as well as presence. At
  // level none it stays empty.
  std::string expected;
  if (row.info) expected += "\n[KESTROVA][INFO] i\n";
  if (row.error) expected += "\n[KESTROVA][ERRO] e\n";
  EXPECT_EQ(out.text(), expected);
}

// The levels differ in what happens to info: warning and error drop it, info and verbose keep it.
// Errors are dropped at none alone.
INSTANTIATE_TEST_SUITE_P(Table, LoggerFilter,
                         ::testing::Values(FilterRow{"none", LogLevel::none, false, false},
                                           FilterRow{"info", LogLevel::info, true, true},
                                           FilterRow{"warning", LogLevel::warning, false, true},
                                           FilterRow{"error", LogLevel::error, false, true},
                                           FilterRow{"verbose", LogLevel::verbose, true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Sets no level, so it relies on the default still being in force when it starts. An empty message
// keeps the space after the tag, and a newline inside a message is written as it is, with no
// second prefix.
TEST(Logger, DefaultIsVerboseAndBytesAreExact) {
  testing_support::CaptureFd out;
  Logger::info("");
  Logger::error("two\nlines");
  EXPECT_EQ(out.text(), "\n[KESTROVA][INFO] \n\n[KESTROVA][ERRO] two\nlines\n");
}

// The level is set before the test's first Logger call, and that call must not put the default
// back: the info line is missing from the output.
TEST(Logger, LevelSetBeforeFirstUseHolds) {
  kestrova::Kestrova::setLogLevel(LogLevel::error);
  testing_support::CaptureFd out;
  Logger::info("Active version detected");
  Logger::error("Failed to reach kestrova servers: x");
  EXPECT_EQ(out.text(), "\n[KESTROVA][ERRO] Failed to reach kestrova servers: x\n");
}

}  // namespace
