/*
 * Turns stored records and the operations' answers into html::Scope values and renders them as
 * finished pages. The functions for the app, rules and audit pages fill a Scope with texts, flags
 * and lists; page() renders the named template with it, then places that markup inside the layout
 * template. Templates come from files embedded in the executable and are parsed once into a set
 * that later calls share. Rendering throws for a value tag whose name is set nowhere, so the keys
 * set here and the templates have to change together.
 */
#include "dashboard/Views.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "Rules.hpp"
#include "dashboard/Html.hpp"
#include "kestrova/base/EmbeddedFiles.hpp"
#include "kestrova/base/JSON.hpp"

namespace kestrova::server {
namespace embedded_templates {
extern const ::kestrova::base::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace embedded_templates

namespace views {
namespace {

using base::Dictionary;
using base::Value;
using html::Scope;

// 1234567 -> "1,234,567"
std::string number(std::int64_t n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: the 7 digits of
    // 1234567 get one before index 1 (6 left) and index 4 (3 left). The test for i > 0 keeps 123
    // from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// What a rule makes a device of its versions do.
std::string ruleKind(const Rule& rule) {
  // Tested before the ui is parsed, so a rule that does not freeze reads "Not frozen" whatever its
  // ui holds. A ui that cannot be read, or has another type or none, falls through to the last
  // text.
  if (!rule.frozen) return "Not frozen";
  auto ui = base::JSONSerialization::read(rule.ui, nullptr);
  const std::string* type = ui ? base::findString(ui->dictionary(), "type") : nullptr;
  if (type && *type == "view") return "Screen";
  if (type && *type == "popup") return "Alert";
  return "Frozen, nothing shown";
}

// One line of what an audit entry's detail says.
std::string auditSummary(const Value* detail) {
  const Dictionary* d = detail ? detail->dictionary() : nullptr;
  // A missing key and an empty text both come back as "", so the tests below treat them alike. A
  // value that is no string, such as a rule's number, is shown by its description.
  auto text = [&](const char* key) -> std::string {
    const Value* v = base::find(d, key);
    if (!v) return "";
    return v->isString() ? *v->string() : v->description();
  };
  // The first key with a text decides, so the order matters: a detail with both "from" and
  // "versions" is described as a move.
  if (!text("from").empty())
    return "rule #" + text("rule") + ": place " + text("from") + " → " + text("to");
  if (!text("versions").empty()) {
    std::string s = "rule #" + text("rule") + ": versions " + text("versions");
    if (text("builds") != "*") s += ", builds " + text("builds");
    return s;
  }
  if (!text("account").empty()) return text("account");
  if (!text("name").empty()) return text("name");
  if (!text("owner").empty()) return "owner " + text("owner");
  return "detail";
}

// Devices per version over the last day and week, for the chart: a bar per window and version.
void devicesChart(Scope& s, const std::vector<DeviceCount>& devices) {
  // Set before the early return, so the template can test it with no devices too. The other chart
  // values are then not set at all and may be used only inside that section.
  s.set("hasDevices", !devices.empty());
  if (devices.empty()) return;
  // Starting from 1 keeps the division in w() from being by zero when every weekly count is 0.
  std::int64_t most = 1;
  for (const auto& d : devices)
    most = std::max(most, d.lastWeek);
  const int rowHeight = 34, labelWidth = 120, barWidth = 440, width = labelWidth + barWidth + 80;
  const int height = static_cast<int>(devices.size()) * rowHeight + 30;
  std::string summary = "Devices per version: ";
  for (std::size_t i = 0; i < devices.size(); ++i)
    summary += (i ? "; " : "") + devices[i].version + " " + std::to_string(devices[i].lastDay) +
               " in the last day, " + std::to_string(devices[i].lastWeek) + " in the last week";
  // Scales a count to the widest weekly bar: with most = 200, a count of 50 becomes 50 / 200 * 440
  // = 110 units wide.
  auto w = [&](std::int64_t n) {
    return static_cast<int>(
        std::lround(static_cast<double>(n) / static_cast<double>(most) * barWidth));
  };
  std::vector<Scope> bars;
  int y = 4;
  for (const auto& d : devices) {
    std::string label = d.version.empty() ? "(none)" : d.version;
    // Lengths are in bytes: a label of 17 or more keeps its first 15 and gets an ellipsis, while
    // one of 16 stays whole.
    if (label.size() > 16) label = label.substr(0, 15) + "…";
    Scope bar;
    bar.set("label", label)
        .set("y", y)
        .set("textY", y + 18)
        .set("dayY", y + 14)
        .set("barX", labelWidth)
        .set("valueX", labelWidth + barWidth + 8)
        .set("weekWidth", w(d.lastWeek))
        .set("dayWidth", w(d.lastDay))
        .set("day", d.lastDay)
        .set("week", d.lastWeek);
    bars.push_back(std::move(bar));
    y += rowHeight;
  }
  // After the loop y is just below the last row, and the legend hangs from it. Two versions have
  // rows at 4 and 38, which leaves y at 72, the legend at 78 and its text at 89, inside a height
  // of 2 * 34 + 30 = 98.
  s.set("chartWidth", width)
      .set("chartHeight", height)
      .set("chartSummary", summary)
      .set("bars", std::move(bars))
      .set("legendY", y + 6)
      .set("legendTextY", y + 17);
}

}  // namespace

const html::Templates& templates() {
  // The static is initialised once, even with concurrent first calls. It points to a set that is
  // never destroyed, so references to it stay valid during program exit. If a template fails to
  // parse, the exception leaves the static unset, the unique_ptr frees the partial set, and the
  // next call tries again.
  static const auto* all = [] {
    auto set = std::make_unique<html::Templates>();
    constexpr std::string_view kSuffix = ".html";
    for (std::size_t i = 0; i < embedded_templates::kFileCount; ++i) {
      std::string_view name = embedded_templates::kFiles[i].name;
      // Requiring a name longer than the suffix leaves out a file called just ".html", which would
      // give an empty template name. Files of other kinds are skipped here and reached through
      // templateFile().
      if (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix)
        set->add(std::string(name.substr(0, name.size() - kSuffix.size())),
                 embedded_templates::kFiles[i].bytes);
    }
    return set.release();
  }();
  return *all;
}

std::string_view templateFile(std::string_view name) {
  // The name must match in full, extension included. A caller cannot tell a missing file from an
  // empty one.
  for (std::size_t i = 0; i < embedded_templates::kFileCount; ++i)
    if (embedded_templates::kFiles[i].name == name) return embedded_templates::kFiles[i].bytes;
  return {};
}

std::string page(const Frame& f, const char* name, Scope scope) {
  Scope frame;
  frame.set("title", f.title).set("signedIn", f.account != nullptr);
  if (f.account) {
    // The token goes into both scopes because the page and the layout are rendered separately, and
    // neither sees the other's values.
    scope.set("csrf", f.csrf);
    frame.set("csrf", f.csrf);
    std::vector<Scope> nav;
    auto item = [&](const char* id, const char* href, const std::string& text) {
      Scope i;
      i.set("href", href).set("text", text).set("current", f.section == id);
      nav.push_back(std::move(i));
    };
    item("apps", "/apps", "Apps");
    item("audit", "/audit", "Audit log");
    // This hides the link from other accounts and nothing more; it does not guard the page behind
    // it.
    if (f.account->admin) item("accounts", "/accounts", "Accounts");
    item("account", "/account", f.account->name);
    frame.set("nav", std::move(nav));
  }
  // The page is rendered first and handed over as Markup; as a plain string its tags would be
  // escaped in the layout.
  frame.set("main", html::Markup{templates().render(name, scope)});
  return templates().render("layout", frame);
}

std::vector<Scope> notice(const std::string& text, const char* kind) {
  if (text.empty()) return {};
  Scope s;
  // The string_view makes this a comparison of text; comparing the two char pointers would compare
  // addresses.
  s.set("kind", kind)
      .set("role", std::string_view(kind) == "error" ? "alert" : "status")
      .set("text", text);
  return {std::move(s)};
}

Scope apps(const std::vector<App>& apps) {
  std::vector<Scope> items;
  for (const App& a : apps) {
    Scope item;
    item.set("href", appPath(a))
        .set("name", a.name)
        .set("bundleId", a.bundleId)
        .set("created", formatTime(a.createdAt));
    items.push_back(std::move(item));
  }
  Scope s;
  // The flag is set before the list is moved from; the other way round it would read an emptied
  // vector.
  s.set("hasApps", !items.empty()).set("apps", std::move(items));
  return s;
}

Scope app(const ops::AppReport& report, std::int64_t now) {
  const App& app = report.app;
  const AppStats& stats = report.stats;
  Scope s;
  // The rule count is cast because a size_t converts equally well to the int64, int and bool
  // overloads of set(), which makes the call ambiguous.
  s.set("appName", app.name)
      .set("bundleId", app.bundleId)
      .set("iconHref", appPath(app, "/icon.png"))
      .set("rulesHref", appPath(app, "/rules"))
      .set("ruleCount", static_cast<std::int64_t>(report.rules.size()))
      .set("newRuleHref", appPath(app, "/rules/new"))
      .set("auditHref", appPath(app, "/audit"))
      .set("keyAction", appPath(app, "/key"))
      .set("removeAction", appPath(app, "/delete"));
  // The chart takes the raw counts, since it computes widths from them; the table rows below show
  // the same counts with thousands separators.
  devicesChart(s, stats.devices);
  std::vector<Scope> devices, checkIns;
  for (const auto& d : stats.devices) {
    Scope row;
    row.set("version", d.version)
        .set("lastDay", number(d.lastDay))
        .set("lastWeek", number(d.lastWeek));
    devices.push_back(std::move(row));
  }
  for (const auto& v : stats.checkIns) {
    // Matched against the present rules at the time now, so the row tells which rule answers this
    // version and build today, not which one answered the counted check-ins.
    const Rule* match = firstMatch(report.rules, v.version, v.build, now);
    Scope row;
    row.set("version", v.version)
        .set("build", v.build)
        .set("count", number(v.checkIns))
        .set("answeredBy", match
                               ? "rule " + std::to_string(match->position) + ": " + ruleKind(*match)
                               : std::string("no rule: not frozen"));
    checkIns.push_back(std::move(row));
  }
  // A count of 0 is passed as an empty text so that a section on refusedKey renders nothing; the
  // text "0" is not empty and would show it.
  s.set("devices", std::move(devices))
      .set("hasCheckIns", !checkIns.empty())
      .set("checkIns", std::move(checkIns))
      .set("refusedKey", stats.refusedKey > 0 ? number(stats.refusedKey) : std::string());
  // The flag is set in both cases, the details only when a list exists, so the template must keep
  // them inside the hasFonts section. The icon below follows the same pattern.
  s.set("hasFonts", report.fonts.has_value());
  if (report.fonts)
    s.set("fontCount", number(static_cast<std::int64_t>(report.fonts->names.size())))
        .set("fontsVersion", report.fonts->appVersion)
        .set("fontsAt", formatTime(report.fonts->receivedAt));
  s.set("hasIcon", report.icon.has_value());
  if (report.icon)
    s.set("iconVersion", report.icon->appVersion)
        .set("iconAt", formatTime(report.icon->receivedAt));
  return s;
}

Scope rules(const App& app, const std::vector<Rule>& rules) {
  std::vector<Scope> items;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const Rule& r = rules[i];
    const std::string base = appPath(app, "/rules/" + std::to_string(r.id));
    const std::string kind = ruleKind(r);
    Scope item;
    // kindClass is chosen by comparing the words ruleKind() returns, so rewording those must be
    // matched here. The move flags go by the index in the list, not by the stored position: the
    // first rule cannot go up nor the last one down, and a single rule can do neither.
    item.set("id", r.id)
        .set("position", r.position)
        .set("kind", kind)
        .set("kindClass", kind == "Screen"  ? "screen"
                          : kind == "Alert" ? "alert"
                                            : "other")
        .set("versions", r.versions)
        .set("builds", r.builds)
        .set("starts", r.startsAt ? formatTime(*r.startsAt) : std::string("at once"))
        .set("asksFor", r.askFonts || r.askIcon
                            ? std::string(r.askFonts ? "fonts" : "") +
                                  (r.askFonts && r.askIcon ? ", " : "") + (r.askIcon ? "icon" : "")
                            : std::string("nothing"))
        .set("moveAction", base + "/move")
        .set("canMoveUp", i > 0)
        .set("canMoveDown", i + 1 < rules.size())
        .set("editHref", base)
        .set("removeAction", base + "/delete");
    items.push_back(std::move(item));
  }
  Scope s;
  s.set("appHref", appPath(app))
      .set("appName", app.name)
      .set("newRuleHref", appPath(app, "/rules/new"))
      .set("hasRules", !items.empty())
      .set("rules", std::move(items));
  return s;
}

Scope audit(const std::vector<AuditEntry>& entries) {
  std::vector<Scope> rows;
  for (const AuditEntry& e : entries) {
    auto detail = base::JSONSerialization::read(e.detail, nullptr);
    Scope row;
    row.set("at", formatTime(e.at))
        .set("actor", e.actor)
        .set("action", e.action)
        .set("bundleId", e.bundleId)
        .set("summary", auditSummary(detail ? &*detail : nullptr))
        .set("detail", detail ? pretty(*detail) : e.detail);
    rows.push_back(std::move(row));
  }
  Scope s;
  s.set("hasEntries", !rows.empty()).set("entries", std::move(rows));
  return s;
}

std::string appPath(const std::string& bundleId, const std::string& rest) {
  // Only the bundle id is escaped as a path segment; rest is appended as it is, so callers pass it
  // ready for a URL and with its leading slash.
  return "/apps/" + html::pathSegment(bundleId) + rest;
}

std::string pretty(const Value& v) {
  auto compactText = base::JSONSerialization::write(v, nullptr);
  if (!compactText) return "{}";
  // The compact text is parsed again because nlohmann's dump() does the indenting. With exceptions
  // off, a failed parse gives a discarded value and the compact text is returned. The library's
  // default object type sorts keys, so they may appear in another order than in the stored text.
  auto parsed = nlohmann::json::parse(*compactText, nullptr, false);
  if (parsed.is_discarded()) return *compactText;
  return parsed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace views
}  // namespace kestrova::server
