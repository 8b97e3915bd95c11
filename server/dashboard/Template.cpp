/*
 * A small template engine: the text is parsed once into a tree of nodes, which can then be
 * rendered any number of times against a scope of named values. Rendering walks the tree with a
 * stack of scopes, pushing one for each item of a list. Partials are looked up by name in the set
 * while rendering, so templates may be added in any order. Mistakes in a template, and values it
 * needs but does not get, are thrown as TemplateError.
 */
#include "dashboard/Template.hpp"

#include "dashboard/Html.hpp"

namespace kestrova::server::html {

// Only Section and Inverted have children. A Partial holds just its name.
struct Template::Node {
  enum class Kind { Text, Value, Raw, Section, Inverted, Partial } kind;
  std::string text;  // the text, or the name
  std::vector<Node> children;
};

namespace {

using Node = Template::Node;
// Stops a partial that includes itself, directly or through others, before it exhausts the call
// stack: 32 levels render, the next one throws.
constexpr int kMaxDepth = 32;  // partials within partials

// Text without its line breaks and the blanks around them.
std::string withoutBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out.push_back(text[i]);
      continue;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\r'))
      out.pop_back();
    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'))
      ++i;
  }
  return out;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return std::string(s);
}

// A dot is an ordinary character here: "a.b" is looked up as one key, not as b within a.
bool isName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

// Counts from 1, by the line breaks before the position.
std::size_t lineAt(std::string_view text, std::size_t at) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i)
    line += text[i] == '\n';
  return line;
}

std::vector<Node> parse(std::string_view text) {
  struct Open {
    std::vector<Node> nodes;
    std::string name;
    Node::Kind kind;
  };
  // One entry for each section still open, above a bottom entry that collects the top level. New
  // nodes go to the last entry.
  std::vector<Open> stack{{{}, "", Node::Kind::Text}};
  auto fail = [&](std::size_t at, const std::string& why) {
    throw TemplateError("line " + std::to_string(lineAt(text, at)) + ": " + why);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find("{{", i);
    std::string plain =
        withoutBreaks(text.substr(i, open == std::string_view::npos ? text.npos : open - i));
    if (!plain.empty()) stack.back().nodes.push_back({Node::Kind::Text, std::move(plain), {}});
    if (open == std::string_view::npos) break;
    // Tested first, since three braces also match the search for two.
    const bool raw = text.substr(open, 3) == "{{{";
    const std::string_view close = raw ? "}}}" : "}}";
    const std::size_t from = open + (raw ? 3 : 2);
    const std::size_t end = text.find(close, from);
    if (end == std::string_view::npos) fail(open, "a tag is not closed");
    std::string tag = trimmed(text.substr(from, end - from));
    i = end + close.size();
    if (raw) {
      if (!isName(tag)) fail(open, "not a name: {{{" + tag + "}}}");
      stack.back().nodes.push_back({Node::Kind::Raw, tag, {}});
      continue;
    }
    // An empty tag gets no sigil and then fails the name check below.
    const char sigil = tag.empty() ? '\0' : tag[0];
    // Comments leave before the name check, so they may hold any text up to the first closing
    // braces.
    if (sigil == '!') continue;
    std::string name = sigil == '#' || sigil == '^' || sigil == '/' || sigil == '>'
                           ? trimmed(std::string_view(tag).substr(1))
                           : tag;
    if (!isName(name)) fail(open, "not a name: {{" + tag + "}}");
    switch (sigil) {
      case '#':
      case '^':
        stack.push_back({{}, name, sigil == '#' ? Node::Kind::Section : Node::Kind::Inverted});
        break;
      case '/': {
        // A section has to close in the reverse order of opening: with a and then b open, closing
        // a is an error. The bottom entry can never be closed.
        if (stack.size() == 1 || stack.back().name != name)
          fail(open, "{{/" + name + "}} closes no {{#" + name + "}}");
        // Taken out before the pop destroys it, then added as one node to the section around it.
        Open done = std::move(stack.back());
        stack.pop_back();
        stack.back().nodes.push_back({done.kind, done.name, std::move(done.nodes)});
        break;
      }
      case '>':
        stack.back().nodes.push_back({Node::Kind::Partial, name, {}});
        break;
      default:
        stack.back().nodes.push_back({Node::Kind::Value, name, {}});
    }
  }
  if (stack.size() > 1) fail(text.size(), "{{#" + stack.back().name + "}} is not closed");
  return std::move(stack.front().nodes);
}

using Stack = std::vector<const Scope*>;

// Searches from the innermost scope outwards, so an item can use the values around its list. An
// inner value hides an outer one of the same name even when it is false or empty.
const Scope::Value* lookUp(const Stack& stack, std::string_view name) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (const Scope::Value* v = (*it)->find(name)) return v;
  return nullptr;
}

// Decides sections and inverted sections. A number is stored as text, so 0 becomes "0" and counts
// as true. The last line assumes a list: another alternative in Scope::Value would make std::get
// throw there.
bool truthy(const Scope::Value* v) {
  if (v == nullptr) return false;
  if (const auto* b = std::get_if<bool>(v)) return *b;
  if (const auto* s = std::get_if<std::string>(v)) return !s->empty();
  if (const auto* m = std::get_if<Markup>(v)) return !m->html.empty();
  return !std::get<std::vector<Scope>>(*v).empty();
}

void render(const std::vector<Node>& nodes, Stack& stack, const Templates* partials, int depth,
            std::string& out) {
  for (const Node& n : nodes) {
    switch (n.kind) {
      case Node::Kind::Text:
        out += n.text;
        break;
      case Node::Kind::Value:
      case Node::Kind::Raw: {
        const Scope::Value* v = lookUp(stack, n.text);
        // A missing text is an error, while a missing name in a section merely counts as false.
        if (v == nullptr) throw TemplateError("no value for {{" + n.text + "}}");
        // Plain strings are escaped even in triple braces. Only a Markup value in triple braces
        // goes out as it is.
        if (const auto* s = std::get_if<std::string>(v)) {
          out += escape(*s);
        } else if (const auto* m = std::get_if<Markup>(v)) {
          out += n.kind == Node::Kind::Raw ? m->html : escape(m->html);
        } else {
          throw TemplateError("{{" + n.text + "}} is a flag or a list, not a text");
        }
        break;
      }
      case Node::Kind::Section: {
        const Scope::Value* v = lookUp(stack, n.text);
        // Each item is rendered with its own scope on top; an empty list renders nothing. Other
        // true values render the children once, with no new scope.
        if (const auto* items = v ? std::get_if<std::vector<Scope>>(v) : nullptr) {
          for (const Scope& item : *items) {
            stack.push_back(&item);
            render(n.children, stack, partials, depth, out);
            stack.pop_back();
          }
        } else if (truthy(v)) {
          render(n.children, stack, partials, depth, out);
        }
        break;
      }
      case Node::Kind::Inverted:
        if (!truthy(lookUp(stack, n.text))) render(n.children, stack, partials, depth, out);
        break;
      case Node::Kind::Partial:
        if (partials == nullptr) throw TemplateError("{{>" + n.text + "}} outside a set");
        if (depth >= kMaxDepth) throw TemplateError("{{>" + n.text + "}} nests too deep");
        // The partial sees the same scopes as the place that includes it. Only this call raises
        // the depth, since sections nest no deeper than the parsed text does.
        render(partials->get(n.text).nodes(), stack, partials, depth + 1, out);
        break;
    }
  }
}

}  // namespace

Scope& Scope::set(const std::string& name, std::string text) {
  values_[name] = std::move(text);
  return *this;
}
// Without this overload a string literal would choose the bool one, because pointer to bool is a
// built-in conversion and beats the one to std::string.
Scope& Scope::set(const std::string& name, const char* text) {
  values_[name] = std::string(text);
  return *this;
}
Scope& Scope::set(const std::string& name, std::int64_t number) {
  values_[name] = std::to_string(number);
  return *this;
}
Scope& Scope::set(const std::string& name, bool flag) {
  values_[name] = flag;
  return *this;
}
Scope& Scope::set(const std::string& name, Markup markup) {
  values_[name] = std::move(markup);
  return *this;
}
Scope& Scope::set(const std::string& name, std::vector<Scope> items) {
  values_[name] = std::move(items);
  return *this;
}

const Scope::Value* Scope::find(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

// Parsing happens here, so a malformed template throws on construction. The set is kept as a
// pointer and must outlive the template.
Template::Template(std::string_view text, const Templates* partials)
    : nodes_(parse(text)), partials_(partials) {}
// Defined here because destroying or moving the nodes needs the complete Node, which is defined
// above.
Template::~Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

std::string Template::render(const Scope& scope) const {
  std::string out;
  Stack stack{&scope};
  // Qualified because the member function of the same name hides the free one.
  html::render(nodes_, stack, partials_, 0, out);
  return out;
}

void Templates::add(const std::string& name, std::string_view text) {
  try {
    // The template is built before the entry is touched, so a failed parse adds nothing and keeps
    // an earlier template of that name. Each one points back to this set, which must therefore
    // stay at its address.
    templates_[name] = std::make_unique<Template>(text, this);
  } catch (const TemplateError& e) {
    throw TemplateError(name + ": " + e.what());
  }
}

// The reference holds until a template of the same name is added again, which destroys the old
// one.
const Template& Templates::get(std::string_view name) const {
  auto it = templates_.find(name);
  if (it == templates_.end()) throw TemplateError("no template " + std::string(name));
  return *it->second;
}

}  // namespace kestrova::server::html
