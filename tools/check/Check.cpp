#include "check/Check.hpp"

#include "platform/uikit/UIFont.hpp"

namespace kestrova::tools {

std::vector<Finding> checkConfiguration(const platform::Value& configuration,
                                        const CheckOptions& options, const std::string& root) {
  CheckOptions withFonts = options;
  if (!withFonts.fontExists)
    withFonts.fontExists = [](const std::string& name) {
      return platform::UIFont::fontWithName(name, 16).has_value();
    };
  const std::unique_ptr<config::TextFitter> fitter = makeLayoutFitter();
  return config::check(configuration, withFonts, fitter.get(), root);
}

std::vector<Finding> checkRules(const platform::Value& rules, const CheckOptions& options) {
  std::vector<Finding> all;
  auto add = [&](const platform::Value& configuration, const std::string& root) {
    auto found = checkConfiguration(configuration, options, root);
    all.insert(all.end(), found.begin(), found.end());
  };
  if (const platform::Value* list = rules.find("rules"); list && list->array())
    for (std::size_t i = 0; i < list->array()->size(); ++i)
      if (const platform::Value* config = (*list->array())[i].find("configuration"))
        add(*config, "$.rules[" + std::to_string(i) + "].configuration");
  if (const platform::Value* fallback = rules.find("default")) add(*fallback, "$.default");
  return all;
}

}  // namespace kestrova::tools
