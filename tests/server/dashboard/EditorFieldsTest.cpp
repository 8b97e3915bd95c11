#include <gtest/gtest.h>

#include <string>

#include "dashboard/Editor.hpp"
#include "kestrova/config/Fields.hpp"

namespace config = kestrova::config;
namespace editor = kestrova::server::editor;

// The editor's form is made from the configuration's fields and its template's labels: every
// field the library reads has its place in the form, and what the form holds reads back as it.
TEST(EditorFields, EveryFieldOfTheConfigurationIsInTheFormAndReadsBack) {
  editor::View view;
  view.values = editor::newRuleForm();
  const std::string form = editor::render(view);
  editor::Form all = editor::newRuleForm();
  for (const config::Field& f : config::fields()) {
    const std::string path(f.path);
    EXPECT_NE(form.find("name=\"" + path + "\""), std::string::npos) << path << " has no field";
    if (f.kind == config::FieldKind::flag || f.kind == config::FieldKind::presence)
      all[path] = "on";
    else if (f.kind != config::FieldKind::type && all[path].empty())
      all[path] = f.kind == config::FieldKind::color ? "#102030" : "7";
  }
  EXPECT_EQ(editor::formOf(editor::configurationOf(all)), [&] {
    editor::Form read = all;
    for (const char* rule : {"versions", "builds"})
      read.erase(rule);
    return read;
  }());
}
