#pragma once
// NSURL, as far as requests need it: an absolute address parsed into its parts (libcurl's URL
// parser), and the loopback rule that transport security applies to plain http.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct URL {
  // An absolute URL with a scheme and a host; nullopt for relative, malformed or blank text
  // (spaces and control characters included).
  static std::optional<URL> URLWithString(std::string_view text);

  std::string absoluteString;  // as given
  std::string scheme;          // lower case
  std::string host;            // without the brackets of an IPv6 literal
  int port = -1;               // -1 when the address gives none
  std::string user, password, query, fragment;
  std::string path;  // "/" at least

  // The host names this machine: 127.0.0.0/8, ::1 or "localhost".
  bool isLoopback() const;
};

// Whether host (a name or an address literal, with or without IPv6 brackets) is loopback.
bool isLoopbackHost(std::string_view host);

}  // namespace platform
