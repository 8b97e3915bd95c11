/*
 * Builds the header fields of a JSON client and turns a POST into a single outcome. Control runs
 * from postJSON, which checks the address and writes the body, to the system transport, whose
 * completion hands the raw result to evaluate and then to the main queue. Failures found before a
 * transfer take the same last step, so a caller's completion is posted to the main queue in those
 * cases too and doesn't run inside postJSON. The header fields are worked out beforehand and
 * copied into each request.
 */
#include "platform/net/JSONSession.hpp"

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/foundation/Languages.hpp"
#include "platform/foundation/URL.hpp"

namespace platform {
namespace {

// A missing key gives "Unknown", so the User-Agent text keeps its shape whatever the bundle lacks.
std::string infoString(const Dictionary* info, const char* key) {
  const std::string* s = findString(info, key);
  return s ? *s : "Unknown";
}

JSONSessionError failure(JSONSessionError::Kind kind, std::string description) {
  JSONSessionError e;
  e.kind = kind;
  e.localizedDescription = std::move(description);
  return e;
}

}  // namespace

std::string JSONSession::acceptLanguage(const std::vector<std::string>& languages) {
  std::string out;
  // The limit of six also keeps the quality a single digit: index 1 gives 10 - 1, so "0.9", and
  // index 5 gives "0.5". For {"en", "de"} the result is "en;q=1.0, de;q=0.9"; an empty list gives
  // an empty string.
  for (std::size_t i = 0; i < languages.size() && i < 6; ++i) {
    if (i > 0) out += ", ";
    out += languages[i];
    out += i == 0 ? ";q=1.0" : ";q=0." + std::to_string(10 - i);
  }
  return out;
}

std::string JSONSession::userAgent(const Dictionary* mainInfo, const OperatingSystemVersion& os,
                                   const ClientIdentity& client) {
  if (mainInfo == nullptr) return client.productToken;
  // Without a bundle or a version in it the last part is "Unknown" alone, with no product token.
  std::string product = "Unknown";
  if (client.bundle)
    if (const std::string* v =
            findString(client.bundle->infoDictionary(), "CFBundleShortVersionString"))
      product = client.productToken + "/" + *v;
  return infoString(mainInfo, "CFBundleExecutable") + "/" +
         infoString(mainInfo, "CFBundleShortVersionString") + " (" +
         infoString(mainInfo, "CFBundleIdentifier") +
         "; build:" + infoString(mainInfo, "CFBundleVersion") + "; iOS " +
         std::to_string(os.majorVersion) + "." + std::to_string(os.minorVersion) + "." +
         std::to_string(os.patchVersion) + ") " + product;
}

// postHeaders_ copies the member, not the moved-from parameter; this relies on defaultHeaders_
// being declared first in the class.
JSONSession::JSONSession(HTTPHeaders defaultHeaders)
    : defaultHeaders_(std::move(defaultHeaders)), postHeaders_(defaultHeaders_) {
  // A content type among the default fields wins, in whatever letter case its name is written.
  if (!headerValue(postHeaders_, "Content-Type"))
    setHeaderValue(postHeaders_, "Content-Type", "application/json");
}

HTTPHeaders JSONSession::defaultHTTPHeaders(const ClientIdentity& client) {
  return {
      {"Accept-Encoding", "gzip;q=1.0, compress;q=0.5"},
      {"Accept-Language", acceptLanguage(preferredLanguages())},
      {"User-Agent", userAgent(Bundle::mainBundle()->infoDictionary(),
                               ProcessInfo::operatingSystemVersion(), client)},
  };
}

JSONOutcome JSONSession::evaluate(TransportResult result) {
  if (result.error) {
    JSONSessionError e =
        failure(JSONSessionError::Kind::transferFailed, result.error->localizedDescription);
    e.underlying = std::move(result.error);
    return e;
  }
  // Copied out now because the response is moved away before the status is last used.
  const int status = result.response.statusCode;
  if (status < 200 || status > 299) {
    JSONSessionError e =
        failure(JSONSessionError::Kind::unacceptableStatusCode,
                "Response status code was unacceptable: " + std::to_string(status) + ".");
    e.statusCode = status;
    return e;
  }
  JSONResponse response;
  response.response = std::move(result.response);
  // Must come before the empty-body check, which would otherwise turn these normally bodiless
  // answers into failures.
  if (status == 204 || status == 205) {
    response.data = std::move(result.body);
    return response;
  }
  if (result.body.empty())
    return failure(JSONSessionError::Kind::inputDataNilOrZeroLength,
                   "Response could not be serialized, input data was nil or zero length.");
  std::string error;
  auto value = JSONSerialization::read(result.body, &error, kMaxJSONDepth);
  if (!value)
    return failure(JSONSessionError::Kind::jsonSerializationFailed,
                   "JSON could not be serialized because of error:\n" + error);
  // The body is moved only after parsing, which reads it.
  response.data = std::move(result.body);
  response.value = std::move(*value);
  return response;
}

void JSONSession::postJSON(const std::string& url, const Dictionary& parameters,
                           std::function<void(const JSONOutcome&)> completion) const {
  // Counted as outstanding work until the outcome has been posted to the main queue.
  auto token = std::make_shared<dispatch::WorkToken>();
  // Moves the completion out when called, so it may run only once; each path through postJSON
  // calls it a single time. The token sits in a shared_ptr, so copies of this lambda share one
  // token.
  auto deliver = [token, completion = std::move(completion)](JSONOutcome outcome) mutable {
    dispatch::asyncMain([completion = std::move(completion), outcome = std::move(outcome)] {
      if (completion) completion(outcome);
    });
    token.reset();  // after the post, so that the work is never seen as finished too early
  };

  if (!URL::URLWithString(url))
    return deliver(failure(JSONSessionError::Kind::invalidURL, "URL is not valid: " + url));
  std::string error;
  auto body = JSONSerialization::write(parameters, &error);
  if (!body)
    return deliver(failure(JSONSessionError::Kind::parameterEncodingFailed,
                           "JSON could not be encoded because of error:\n" + error));

  URLRequest request;
  request.url = url;
  request.httpMethod = "POST";
  request.timeoutInterval = kTimeout;
  request.cachePolicy = URLRequestCachePolicy::useProtocolCachePolicy;
  request.allHTTPHeaderFields = postHeaders_;
  request.httpBody = std::move(*body);

  // The callback captures deliver but not the session: evaluate is static and the header fields
  // were copied, so the session may be destroyed while the transfer runs.
  systemTransport()->perform(std::move(request),
                             [deliver = std::move(deliver)](TransportResult result) mutable {
                               deliver(evaluate(std::move(result)));
                             });
}

}  // namespace platform
