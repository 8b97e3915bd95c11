#pragma once
// The dashboard's style sheet and script, built into the executable (no CDN, no files to
// deploy beside it).

#include <string_view>

namespace kestrova::server {

// The bytes of assets/<name>, or "" for a name it does not have.
std::string_view dashboardAsset(std::string_view name);

}  // namespace kestrova::server
