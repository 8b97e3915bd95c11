#pragma once
// Version and build ranges of rules: "*", "2.3.1" (exact), "< 2.4.0", ">= 2.3 < 2.3.5".
// Every comparison in a range must hold. Versions compare component by component (split at
// "."; a missing component counts as 0, so 2.3 equals 2.3.0); components that are both numbers
// compare as numbers, others as text. An empty version matches only "*". Versions in a range
// hold letters, digits and . - + _.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::server {

// <0, 0 or >0 as a is before, equal to or after b.
int compareVersions(std::string_view a, std::string_view b);

class Range {
 public:
  static constexpr std::size_t kMaxText = 256;
  // nullopt with the reason in *error when text is not a range.
  static std::optional<Range> parse(std::string_view text, std::string* error);
  bool matches(std::string_view value) const;

 private:
  enum class Op { Less, LessEqual, Greater, GreaterEqual, Equal };
  struct Term {
    Op op;
    std::string operand;
  };
  bool any_ = false;
  std::vector<Term> terms_;
};

}  // namespace kestrova::server
