/*
 * Builds configurations from dotted paths to hold the field list and the reader to each other.
 * putField picks a sample by the field's kind and put stores it, making the dictionaries on the
 * way. Each sample goes into a fresh copy of the base, to be tried alone, and into one dictionary
 * that gathers them all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrova/config/Fields.hpp"
#include "kestrova/config/Read.hpp"

namespace config = kestrova::config;
using kestrova::base::Dictionary;
using kestrova::base::Value;

namespace {

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // With <= an empty path still gives one empty key, so put can rely on keys.back().
  while (i <= path.size()) {
    std::size_t dot = path.find('.', i);
    if (dot == std::string_view::npos) dot = path.size();
    out.emplace_back(path.substr(i, dot - i));
    i = dot + 1;
  }
  return out;
}

void put(Dictionary& root, std::string_view path, Value value) {
  auto keys = split(path);
  Dictionary* d = &root;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    Value& v = (*d)[keys[i]];
    if (!v.isDictionary()) v = Dictionary{};
    d = v.mutableDictionary();
  }
  Value& last = (*d)[keys.back()];
  // An empty dictionary sent for a presence field must not wipe out members that earlier fields
  // have put there.
  if (!(value.isDictionary() && last.isDictionary())) last = std::move(value);
}

// A value of the field's kind that differs from the library's default.
Value sample(config::FieldKind kind) {
  switch (kind) {
    case config::FieldKind::flag:
      return true;
    case config::FieldKind::type:
      return "popup";
    case config::FieldKind::presence:
      return Dictionary{};
    case config::FieldKind::text:
      return "x";
    case config::FieldKind::color:
      return "#123456";
    case config::FieldKind::number:
      return "0.5";
    case config::FieldKind::fontName:
      return "Nowhere Sans";
  }
  return Value();
}

void putField(Dictionary& root, const config::Field& f) {
  put(root, f.path, sample(f.kind));
  // A font is read only with both its name and its size.
  const std::string path(f.path);
  // "name" and "size" both have four letters, so "ui.title.font.name" becomes "ui.title.font.",
  // ready for the other key.
  const std::string font = path.substr(0, path.size() - 4);
  if (path.ends_with(".font.name")) put(root, font + "size", "12");
  if (path.ends_with(".font.size")) put(root, font + "name", "Nowhere Sans");
}

}  // namespace

// The list and the reader agree: each field changes what the library reads, and a
// configuration with every field is read without a key ignored.
TEST(ConfigFields, EveryFieldIsReadAndNothingElse) {
  Dictionary base;
  put(base, "ui.type", "view");
  const config::Configuration defaults = config::readConfiguration(base);
  Dictionary all = base;
  for (const config::Field& f : config::fields()) {
    Dictionary one = base;
    putField(one, f);
    putField(all, f);
    EXPECT_FALSE(config::readConfiguration(one) == defaults) << f.path << " is not read";
    // Compares addresses, so f has to be a reference into the list and not a copy.
    EXPECT_EQ(config::findField(f.path), &f);
  }
  // The type field's sample has left "popup" here, which would bring in the alert's own rules.
  put(all, "ui.type", "view");
  std::vector<config::Finding> findings;
  config::readConfiguration(all, &findings);
  for (const auto& finding : findings)
    EXPECT_FALSE(finding.ignored) << finding.path << ": " << finding.message;
  EXPECT_EQ(config::findField("ui.title.shadow"), nullptr);
}
