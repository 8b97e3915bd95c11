#pragma once
// Pieces of the icon upload that are pure functions of their inputs.

#include <map>
#include <memory>
#include <string>

#include "platform/uikit/UIImage.hpp"

namespace kestrova {

// The fixed multipart boundary: 27 hyphens and 29 digits.
inline constexpr const char* kIconBoundary =
    "---------------------------14737809831466499882746641449";

// The multipart/form-data body: one part per field (in the map's order), then the icon part
// and the closing delimiter. Keys and values are written as they are.
std::string iconUploadBody(const std::map<std::string, std::string>& fields,
                           const std::string& png);

}  // namespace kestrova
