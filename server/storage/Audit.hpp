#pragma once
// The detail texts of audit entries.

#include <initializer_list>
#include <string>
#include <utility>

#include "storage/Storage.hpp"

namespace kestrova::server {

std::string auditDetail(std::initializer_list<std::pair<const char*, std::string>> members);
std::string ruleDetail(const Rule& rule);

}  // namespace kestrova::server
