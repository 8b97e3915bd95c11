#pragma once
// The dashboard's templates (templates/*.html, built into the executable) and the pieces of
// view more than one page fills.

#include <string>
#include <vector>

#include "dashboard/Template.hpp"

namespace kestrova::server::views {

// Every template, by its file's name without ".html"; parsed at the first call.
const html::Templates& templates();

// The notices partial's list: none for an empty text. kind: "error" (an alert), "info" or
// "warning" (a status).
std::vector<html::Scope> notice(const std::string& text, const char* kind = "error");

}  // namespace kestrova::server::views
