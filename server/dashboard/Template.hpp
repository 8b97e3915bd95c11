#pragma once
// The dashboard's page templates: text with {{name}} (the value, HTML-escaped), {{{name}}}
// (markup the code made, inserted as is; a text value is escaped there too), {{#name}}...
// {{/name}} (once per item of a list, once for true or a non-empty text; nothing for false, an
// empty value or a name not set), {{^name}}...{{/name}} (the opposite), {{>name}} (another
// template of the same set, with the same values) and {{! a comment }}.
//
// A line break and the blanks around it are left out of the output, so that a template can put
// one element on each line: text that needs a blank between two parts keeps them on one line.
// A {{name}} whose name is set nowhere is a fault of the page's code: rendering throws.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::server::html {

struct TemplateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Markup made by the code (another template's output, an escaped text): {{{name}}} inserts it.
struct Markup {
  std::string html;
};

// The values a template reads. An item of a list reads its own values first, then those of
// the scopes around it.
class Scope {
 public:
  Scope& set(const std::string& name, std::string text);
  Scope& set(const std::string& name, const char* text);
  Scope& set(const std::string& name, std::int64_t number);
  Scope& set(const std::string& name, int number) {
    return set(name, static_cast<std::int64_t>(number));
  }
  Scope& set(const std::string& name, bool flag);
  Scope& set(const std::string& name, Markup markup);
  Scope& set(const std::string& name, std::vector<Scope> items);

  using Value = std::variant<std::string, Markup, bool, std::vector<Scope>>;
  const Value* find(std::string_view name) const;

 private:
  std::map<std::string, Value, std::less<>> values_;
};

class Templates;

// One parsed template.
class Template {
 public:
  // Throws TemplateError for an unclosed or mismatched section or an unknown tag.
  explicit Template(std::string_view text, const Templates* partials = nullptr);
  ~Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  std::string render(const Scope& scope) const;

  struct Node;
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  std::vector<Node> nodes_;
  const Templates* partials_ = nullptr;
};

// A set of named templates that include each other ({{>name}}).
class Templates {
 public:
  void add(const std::string& name, std::string_view text);
  // Throws TemplateError for a name the set does not have.
  const Template& get(std::string_view name) const;
  std::string render(std::string_view name, const Scope& scope) const {
    return get(name).render(scope);
  }

 private:
  std::map<std::string, std::unique_ptr<Template>, std::less<>> templates_;
};

}  // namespace kestrova::server::html
