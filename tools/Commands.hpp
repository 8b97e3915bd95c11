#pragma once
// The subcommands of `kestrova`, their help texts and the conventions they share: help and the
// version on standard output with status 0, wrong usage on standard error with status 2.

#include <string>
#include <vector>

namespace kestrova::tools {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;  // the work itself failed or found something
inline constexpr int kExitUsage = 2;    // arguments or inputs the command cannot use

struct Command {
  const char* name;
  const char* summary;  // one line for `kestrova help`
  const char* usage;    // the whole help text, ending in a line feed
  int (*run)(const std::vector<std::string>& args);
};

// Every subcommand, in the order `kestrova help` lists them.
const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

// "kestrova NAME: problem" on standard error, then how to get help; returns kExitUsage.
int usageError(const char* name, const std::string& problem);
// "kestrova NAME: message" on standard error.
void complain(const char* name, const std::string& message);

extern const char* const kAppUsage;
extern const char* const kServeUsage;
extern const char* const kPreviewUsage;
extern const char* const kCheckUsage;
extern const char* const kDemoUsage;

int appCommand(const std::vector<std::string>& args);
int demoCommand(const std::vector<std::string>& args);
int serveCommand(const std::vector<std::string>& args);
int checkCommand(const std::vector<std::string>& args);
int previewCommand(const std::vector<std::string>& args);

}  // namespace kestrova::tools
