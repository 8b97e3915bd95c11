/*
 * Pins down the exact bytes the logger writes and which levels let them through. The table test
 * sets a level, starts the capture, logs one info and one error message, and compares the captured
 * text with what its row predicts. The level is set through a static call, so it outlasts the test
 * that sets it.
 */
#include <gtest/gtest.h>

#include "facade/Logger.hpp"
#include "support/Support.hpp"

using kestrova::Logger;
using kestrova::LogLevel;

namespace {

struct FilterRow {
  LogLevel level;
  bool info, error;
};

class LoggerFilter : public ::testing::TestWithParam<FilterRow> {};

TEST_P(LoggerFilter, WritesWhatTheLevelLetsThrough) {
  const FilterRow row = GetParam();
  kestrova::Kestrova::setLogLevel(row.level);
  testing_support::CaptureFd out;
  Logger::info("i");
  Logger::error("e");
  // Built in the order of the calls, info before error; at level none it stays empty, so any
  // output fails.
  std::string expected;
  if (row.info) expected += "\n[KESTROVA][INFO] i\n";
  if (row.error) expected += "\n[KESTROVA][ERRO] e\n";
  EXPECT_EQ(out.text(), expected);
}

// The warning and error rows expect the same result: info is dropped and errors pass.
INSTANTIATE_TEST_SUITE_P(Table, LoggerFilter,
                         ::testing::Values(FilterRow{LogLevel::none, false, false},
                                           FilterRow{LogLevel::info, true, true},
                                           FilterRow{LogLevel::warning, false, true},
                                           FilterRow{LogLevel::error, false, true},
                                           FilterRow{LogLevel::verbose, true, true}));

// Sets no level itself, so it relies on no earlier test in the process having left a stricter one.
TEST(Logger, DefaultIsVerboseAndBytesAreExact) {
  testing_support::CaptureFd out;
  Logger::info("");
  Logger::error("two\nlines");
  // An empty message keeps the prefix and its trailing space, and a newline inside a message gets
  // no prefix of its own.
  EXPECT_EQ(out.text(), "\n[KESTROVA][INFO] \n\n[KESTROVA][ERRO] two\nlines\n");
}

TEST(Logger, LevelSetBeforeFirstUseHolds) {
  kestrova::Kestrova::setLogLevel(LogLevel::error);
  testing_support::CaptureFd out;
  Logger::info("Active version detected");
  Logger::error("Failed to reach kestrova servers: x");
  EXPECT_EQ(out.text(), "\n[KESTROVA][ERRO] Failed to reach kestrova servers: x\n");
}

}  // namespace
