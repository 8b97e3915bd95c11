#pragma once
// The dashboard's views: its templates (templates/*.html, built into the executable), the
// frame every page shares, and the values of the pages that show stored things, filled from
// what the operations answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/Template.hpp"
#include "kestrova/base/Value.hpp"
#include "ops/Operations.hpp"
#include "storage/Storage.hpp"

namespace kestrova::server::views {

// Every template, by its file's name without ".html"; parsed at the first call.
const html::Templates& templates();
// A file of templates/ as it was built in ("editor-fields.json"), or empty.
std::string_view templateFile(std::string_view name);

// Where a page sits in the frame.
struct Frame {
  std::string title;
  const Account* account = nullptr;  // signed in: the nav and the sign-out form
  std::string csrf;                  // the session's token, given to the page's forms too
  std::string section;               // "apps", "audit", "account", "accounts"
};
// The page's template filled with scope, in the frame.
std::string page(const Frame& frame, const char* name, html::Scope scope);

// The notices partial's list: none for an empty text. kind: "error" (an alert), "info" or
// "warning" (a status).
std::vector<html::Scope> notice(const std::string& text, const char* kind = "error");

// The values of the pages of that name.
html::Scope apps(const std::vector<App>& apps);
html::Scope app(const ops::AppReport& report, std::int64_t now);
html::Scope rules(const App& app, const std::vector<Rule>& rules);
html::Scope audit(const std::vector<AuditEntry>& entries);

std::string appPath(const std::string& bundleId, const std::string& rest = {});
inline std::string appPath(const App& app, const std::string& rest = {}) {
  return appPath(app.bundleId, rest);
}
// JSON indented for people.
std::string pretty(const base::Value& v);

}  // namespace kestrova::server::views
