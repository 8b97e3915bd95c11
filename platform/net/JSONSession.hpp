#pragma once
// The HTTP client for JSON services: a session with default header fields, JSON POST, status
// validation, JSON parsing of the answer and delivery of exactly one outcome on the main queue.
// Transfers go through systemTransport(); the answer is judged and parsed on the transport's
// thread as it completes (a hand-over to a queue of its own cost another thread's wake-up, about
// 30 µs, on the way to the decision).

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/Value.hpp"
#include "platform/net/Transport.hpp"

namespace platform {

// Who the client is, for "User-Agent": its product token and the bundle that holds its code.
struct ClientIdentity {
  std::string productToken;
  std::shared_ptr<const Bundle> bundle;
};

// A successful answer: the response, its raw body and the parsed document (null for 204/205).
struct JSONResponse {
  HTTPURLResponse response;
  std::string data;
  Value value;
  int statusCode() const { return response.statusCode; }
  const HTTPHeaders& headers() const { return response.allHeaderFields; }
};

struct JSONSessionError {
  enum class Kind {
    invalidURL,
    parameterEncodingFailed,
    transferFailed,
    unacceptableStatusCode,
    inputDataNilOrZeroLength,
    jsonSerializationFailed,
  };
  Kind kind = Kind::transferFailed;
  std::string localizedDescription;
  std::optional<URLError> underlying;  // transferFailed
  int statusCode = 0;                  // unacceptableStatusCode
};

using JSONOutcome = std::variant<JSONResponse, JSONSessionError>;

class JSONSession {
 public:
  // Answers nested deeper than this are refused while parsing (a failure like any bad JSON).
  static constexpr std::size_t kMaxJSONDepth = 128;
  static constexpr std::chrono::milliseconds kTimeout{60000};

  // The three fields sent with every request, computed now: "Accept-Encoding",
  // "Accept-Language" (from preferredLanguages()) and "User-Agent" (from the main bundle, the
  // process info and the client's identity).
  static HTTPHeaders defaultHTTPHeaders(const ClientIdentity& client);
  // At most six languages with the qualities 1.0 down to 0.5, joined by ", ".
  static std::string acceptLanguage(const std::vector<std::string>& languages);
  // "<executable>/<version> (<identifier>; build:<build>; iOS <x.y.z>) <token>/<version>", or the
  // token alone when mainInfo is nullptr.
  static std::string userAgent(const Dictionary* mainInfo, const OperatingSystemVersion& os,
                               const ClientIdentity& client);

  explicit JSONSession(HTTPHeaders defaultHeaders);
  const HTTPHeaders& defaultHeaders() const { return defaultHeaders_; }

  // POSTs parameters as a compact JSON body and reports exactly one outcome, on the main queue.
  // The request starts before this returns; an address that does not parse or parameters that
  // cannot be written fail without a transfer.
  void postJSON(const std::string& url, const Dictionary& parameters,
                std::function<void(const JSONOutcome&)> completion) const;

  // The answer rules, in order: transfer error; status outside 200-299; 204/205 (null value);
  // empty body; body that is not JSON; otherwise the document's value.
  static JSONOutcome evaluate(TransportResult result);

 private:
  HTTPHeaders defaultHeaders_;
  HTTPHeaders postHeaders_;  // a POST's fields: the default ones and "Content-Type"
};

}  // namespace platform
