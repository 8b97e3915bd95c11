#include "service/APIManager.hpp"

#include <cstdlib>
#include <optional>
#include <vector>

#include "facade/LibraryBundle.hpp"
#include "facade/Logger.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/SystemLog.hpp"
#include "platform/foundation/URL.hpp"

namespace kestrova {
namespace {

constexpr const char* kDefaultBaseURL = "https://" KESTROVA_SERVICE_HOST "/api/";

// A setting's base address with the final "/", or nullopt with the reason in *why.
std::optional<std::string> acceptedBase(const std::string& text, bool httpsOnly, std::string* why) {
  *why = APIManager::baseURLRejection(text);
  if (why->empty() && httpsOnly && platform::URL::URLWithString(text)->scheme != "https")
    *why = "it is not an https address";
  if (!why->empty()) return std::nullopt;
  std::string base = text;
  if (base.back() != '/') base.push_back('/');
  return base;
}

// The base address: KESTROVA_SERVICE_URL (tests, tools) wins over the host's Info.plist key
// KestrovaServiceURL (a self-hosted service, https only), then the built-in host. Each refused
// value gives one system-log line that names the address used instead, never the value.
std::string chooseBaseURL() {
  std::vector<std::string> refused;
  std::optional<std::string> base;
  std::string why;
  if (const char* value = std::getenv("KESTROVA_SERVICE_URL"); value && *value) {
    base = acceptedBase(value, false, &why);
    if (!base) refused.push_back("KESTROVA_SERVICE_URL ignored (" + why + ")");
  }
  const auto bundle = platform::Bundle::mainBundle();
  const platform::Value* plist =
      bundle ? bundle->objectForInfoDictionaryKey("KestrovaServiceURL") : nullptr;
  if (!base && plist) {
    if (!plist->isString())
      refused.push_back("KestrovaServiceURL ignored (it is not text)");
    else if (!plist->string()->empty() && !(base = acceptedBase(*plist->string(), true, &why)))
      refused.push_back("KestrovaServiceURL ignored (" + why + ")");
  }
  const std::string chosen = base.value_or(kDefaultBaseURL);
  for (const auto& line : refused)
    platform::NSLog("[KESTROVA] " + line + "; using " + chosen);
  return chosen;
}

// The documented settings, read once: the base address and the CA certificates to trust.
// Never destroyed, like every process-wide value other threads may read during exit.
const std::string& settings() {
  static const auto* base = new std::string([] {
    if (const char* ca = std::getenv("KESTROVA_CA_BUNDLE"); ca && *ca)
      platform::setTrustedCertificatesFile(ca);
    return chooseBaseURL();
  }());
  return *base;
}

// The shared JSON session, made once on first use; its header fields are fixed then.
const platform::JSONSession& session() {
  static const auto* shared = new platform::JSONSession(
      platform::JSONSession::defaultHTTPHeaders({"Kestrova", libraryBundle()}));
  return *shared;
}

}  // namespace

std::string APIManager::baseURLRejection(const std::string& text) {
  auto url = platform::URL::URLWithString(text);
  if (!url || (url->scheme != "http" && url->scheme != "https"))
    return "it is not an absolute http or https address";
  if (url->scheme == "http" && !url->isLoopback())
    return "plain http is allowed only for a loopback host";
  if (!url->user.empty() || !url->password.empty()) return "it carries credentials";
  if (!url->query.empty() || !url->fragment.empty()) return "it has a query or a fragment";
  return {};
}

std::string APIManager::serviceBaseURL() {
  return settings();
}

void APIManager::post(const std::string& url, const platform::Dictionary& parameters,
                      std::function<void(const Response&)> success,
                      std::function<void(const Error&)> failure) {
  settings();
  session().postJSON(
      url, parameters,
      [success = std::move(success),
       failure = std::move(failure)](const platform::JSONOutcome& outcome) {
        if (const auto* response = std::get_if<Response>(&outcome)) {
          if (success) success(*response);
          return;
        }
        const auto& error = std::get<Error>(outcome);
        Logger::error("Failed to reach kestrova servers: " + error.localizedDescription);
        if (failure) failure(error);
      });
}

void APIManager::checkIn(const platform::Dictionary& parameters,
                         std::function<void(const platform::Dictionary*)> completion) {
  if (!completion) completion = [](const platform::Dictionary*) {};
  post(
      serviceBaseURL() + "devices/log", parameters,
      [completion](const Response& response) { completion(response.value.dictionary()); },
      [completion](const Error&) { completion(nullptr); });
}

}  // namespace kestrova
