// kestrova-service-preview: `kestrova preview` as a program of its own, which kestrova-service
// runs as a child for each of its dashboard's pictures. The simulated host a picture is drawn
// in is process-wide, and the service itself holds nothing of the library.
//
// Beside the picture it tells the service, with --findings FILE, what only the library's own
// layout knows: where texts do not fit (and the contrast of texts as they are drawn), and
// which of the configuration's fonts this machine lacks (the picture draws the system font
// in their place). FILE gets {"findings": [{"path", "message", "ignored", "warning"}, ...],
// "missingFonts": [name, ...]}.

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppHost.hpp"
#include "Commands.hpp"
#include "Files.hpp"
#include "kestrova/base/JSON.hpp"
#include "kestrova/config/Check.hpp"
#include "kestrova/config/Read.hpp"
#include "kestrova/simulator.hpp"

namespace {

using kestrova::base::Array;
using kestrova::base::Dictionary;
using kestrova::base::Value;
namespace config = kestrova::config;

std::string key(const config::Finding& f) {
  return f.path + '\n' + f.message;
}

Value layoutFindings(const Value& configuration, double width, double height) {
  config::CheckOptions options;
  options.screenWidth = width;
  options.screenHeight = height;
  options.fontExists = [](const std::string&) { return true; };  // the app's fonts: the service's
  const auto fitter = kestrova::simulator::layoutFitter();
  std::set<std::string> plain;
  for (const auto& f : config::check(configuration, options, nullptr))
    plain.insert(key(f));
  Array findings;
  for (const auto& f : config::check(configuration, options, fitter.get()))
    if (!plain.count(key(f)))
      findings.push_back(Dictionary{{"path", f.path},
                                    {"message", f.message},
                                    {"ignored", f.ignored},
                                    {"warning", f.warning}});
  Array missing;
  if (const Dictionary* d = configuration.dictionary()) {
    const Value* inner = config::isAnswer(*d) ? kestrova::base::find(d, config::kUIKey) : nullptr;
    const Dictionary* ui = config::isAnswer(*d) ? (inner ? inner->dictionary() : nullptr) : d;
    const config::UI typed = ui ? config::readUI(*ui) : config::UI{};
    std::set<std::string> seen;
    for (const config::Label* label :
         {&typed.title, &typed.message, &typed.actionButton.title, &typed.cancelButton.title})
      if (label->font && !label->font->name.empty() && seen.insert(label->font->name).second &&
          !kestrova::simulator::fontInstalled(label->font->name))
        missing.push_back(label->font->name);
  }
  return Dictionary{{"findings", std::move(findings)}, {"missingFonts", std::move(missing)}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string findingsFile, screen = "390x844";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--findings" && i + 1 < argc) {
      findingsFile = argv[++i];
      continue;
    }
    if (a == "--screen" && i + 1 < argc) screen = argv[i + 1];
    args.push_back(a);
  }
  const int status = kestrova::tools::previewCommand(args);
  if (!findingsFile.empty() && !args.empty()) {
    double width = 390, height = 844;
    std::string why;
    auto bytes = kestrova::tools::readInputFile(args.front(), &why);
    auto value = bytes ? kestrova::base::JSONSerialization::read(*bytes, nullptr) : std::nullopt;
    if (value && kestrova::tools::parseScreenSize(screen, width, height)) {
      auto text =
          kestrova::base::JSONSerialization::write(layoutFindings(*value, width, height), nullptr);
      std::ofstream out(findingsFile, std::ios::binary | std::ios::trunc);
      if (text) out << *text;
    }
  }
  return status;
}
