/*
 * Orders version strings and tests them against ranges of comparisons. Range::parse turns text
 * into terms, or sets any_ for a lone "*", and matches runs compareVersions once per term until
 * one fails. Versions are compared as text pieces and never converted to integers, so a component
 * of any length works.
 */
#include "Versions.hpp"

namespace kestrova::server {
namespace {

bool allDigits(std::string_view s) {
  // An empty component is not a number, so it is compared as text.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Numbers of any length: leading zeros dropped, then the longer is larger.
int compareNumbers(std::string_view a, std::string_view b) {
  // The last digit is kept, so "000" becomes "0" and not an empty string.
  while (a.size() > 1 && a.front() == '0')
    a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0')
    b.remove_prefix(1);
  // Without leading zeros the length decides: 10 is above 9. At equal length, text order of digits
  // is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string_view component(std::string_view s, std::size_t& pos) {
  // Reading the last component sets pos to one past the end, and from then on each call yields
  // "0". Against 2.3.1, the version 2.3 therefore reads 2, 3, 0 and comes out lower.
  if (pos > s.size()) return "0";
  std::size_t end = s.find('.', pos);
  if (end == std::string_view::npos) end = s.size();
  std::string_view c = s.substr(pos, end - pos);
  pos = end + 1;
  return c;
}

bool isOperatorChar(char c) {
  return c == '<' || c == '>' || c == '=';
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  std::size_t pa = 0, pb = 0;
  while (pa <= a.size() || pb <= b.size()) {
    std::string_view ca = component(a, pa), cb = component(b, pb);
    int c = 0;
    if (allDigits(ca) && allDigits(cb))
      c = compareNumbers(ca, cb);
    else if (ca != cb)
      c = ca.compare(cb) < 0 ? -1 : 1;
    if (c != 0) return c;
  }
  return 0;
}

std::optional<Range> Range::parse(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<Range> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (text.size() > kMaxText) return fail("a range is at most 256 characters");
  auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  Range range;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && isSpace(text[i]))
      ++i;
  };
  skip();
  if (i < text.size() && text[i] == '*') {
    ++i;
    skip();
    if (i != text.size()) return fail("\"*\" stands alone");
    range.any_ = true;
    return range;
  }
  while (skip(), i < text.size()) {
    std::size_t start = i;
    while (i < text.size() && isOperatorChar(text[i]))
      ++i;
    std::string_view op = text.substr(start, i - start);
    Op parsed;
    if (op.empty() || op == "=" || op == "==")
      parsed = Op::Equal;
    else if (op == "<")
      parsed = Op::Less;
    else if (op == "<=")
      parsed = Op::LessEqual;
    else if (op == ">")
      parsed = Op::Greater;
    else if (op == ">=")
      parsed = Op::GreaterEqual;
    else
      return fail("unknown comparison \"" + std::string(op) + "\"");
    skip();
    start = i;
    // An operator ends the operand as a space does, so ">=2.3<2.3.5" gives two terms.
    while (i < text.size() && !isSpace(text[i]) && !isOperatorChar(text[i]))
      ++i;
    std::string_view operand = text.substr(start, i - start);
    if (operand.empty()) return fail("a comparison without a version");
    for (char c : operand) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '-' || c == '+' || c == '_';
      if (!ok) return fail("a version holds letters, digits and . - + _ only");
    }
    if (operand.front() == '.' || operand.back() == '.' ||
        operand.find("..") != std::string_view::npos)
      return fail("\"" + std::string(operand) + "\" has an empty component");
    range.terms_.push_back({parsed, std::string(operand)});
  }
  // Empty or blank text ends here. Accepted, it would leave matches with no term to fail, and
  // every non-empty version would match.
  if (range.terms_.empty()) return fail("an empty range (use \"*\" for any version)");
  return range;
}

bool Range::matches(std::string_view value) const {
  if (any_) return true;
  if (value.empty()) return false;
  for (const Term& t : terms_) {
    const int c = compareVersions(value, t.operand);
    bool ok = false;
    switch (t.op) {
      case Op::Less:
        ok = c < 0;
        break;
      case Op::LessEqual:
        ok = c <= 0;
        break;
      case Op::Greater:
        ok = c > 0;
        break;
      case Op::GreaterEqual:
        ok = c >= 0;
        break;
      case Op::Equal:
        ok = c == 0;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace kestrova::server
