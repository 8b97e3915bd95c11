#pragma once
// multipart/form-data bodies, read strictly: a boundary from the Content-Type, at most a few
// parts, each with a form-data disposition and a name that occurs once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::server {

struct FormPart {
  std::string name, filename, contentType;
  std::string_view body;  // points into the request body
};

// nullopt with the reason in *error when the body is not such a form.
std::optional<std::vector<FormPart>> parseMultipart(std::string_view contentType,
                                                    std::string_view body, std::string* error,
                                                    std::size_t maxParts = 16);

}  // namespace kestrova::server
