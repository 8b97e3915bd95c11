/*
 * Runs the configuration library's checker with the simulator's text fitter and, unless the caller
 * brings a font test, its list of installed fonts, either on one configuration or on each one in a
 * rules document.
 */
#include "check/Check.hpp"

#include "kestrova/simulator.hpp"

namespace kestrova::tools {

std::vector<Finding> checkConfiguration(const base::Value& configuration,
                                        const CheckOptions& options, const std::string& root) {
  // A copy, because options is const and the caller's own must keep its empty fontExists.
  CheckOptions withFonts = options;
  if (!withFonts.fontExists) withFonts.fontExists = simulator::fontInstalled;
  const std::unique_ptr<config::TextFitter> fitter = simulator::layoutFitter();
  return config::check(configuration, withFonts, fitter.get(), root);
}

std::vector<Finding> checkRules(const base::Value& rules, const CheckOptions& options) {
  std::vector<Finding> all;
  auto add = [&](const base::Value& configuration, const std::string& root) {
    auto found = checkConfiguration(configuration, options, root);
    all.insert(all.end(), found.begin(), found.end());
  };
  // A rule without a configuration is passed over but still counts in i, so paths keep the file's
  // numbering: the third rule reports under $.rules[2].configuration.
  if (const base::Value* list = rules.find("rules"); list && list->array())
    for (std::size_t i = 0; i < list->array()->size(); ++i)
      if (const base::Value* config = (*list->array())[i].find("configuration"))
        add(*config, "$.rules[" + std::to_string(i) + "].configuration");
  if (const base::Value* fallback = rules.find("default")) add(*fallback, "$.default");
  return all;
}

}  // namespace kestrova::tools
