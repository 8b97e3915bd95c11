#pragma once
#include <string>
#include <vector>

namespace kestrova::tools {
int appCommand(const std::vector<std::string>& args);
int demoCommand(const std::vector<std::string>& args);
int serveCommand(const std::vector<std::string>& args);
int checkCommand(const std::vector<std::string>& args);
int previewCommand(const std::vector<std::string>& args);
}  // namespace kestrova::tools
