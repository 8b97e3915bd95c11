// The dashboard's template engine: escaping by default, markup only where both the template and
// the code say so, sections over lists and flags, missing values, malformed templates; and every
// template built into the service parses.

#include <gtest/gtest.h>

#include "dashboard/Template.hpp"
#include "dashboard/Views.hpp"

using kestrova::server::html::Markup;
using kestrova::server::html::Scope;
using kestrova::server::html::Template;
using kestrova::server::html::TemplateError;
using kestrova::server::html::Templates;

namespace {

std::string render(const std::string& text, const Scope& scope) {
  return Template(text).render(scope);
}

TEST(Template, ValuesAreEscapedAndMarkupIsRawOnlyInATripleTag) {
  const std::string hostile = "<script>alert(\"x\")</script> & 'y'";
  const std::string escaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;y&#39;";
  Scope s;
  s.set("text", hostile).set("markup", Markup{"<b>bold</b>"});
  EXPECT_EQ(render("<p title=\"{{text}}\">{{text}}</p>", s),
            "<p title=\"" + escaped + "\">" + escaped + "</p>");
  // A text stays text in a triple tag; markup is escaped in a double one.
  EXPECT_EQ(render("{{{text}}}", s), escaped);
  EXPECT_EQ(render("{{{markup}}}|{{markup}}", s), "<b>bold</b>|&lt;b&gt;bold&lt;/b&gt;");
  // Tags in a value are not read as tags.
  s.set("braces", "{{markup}}");
  EXPECT_EQ(render("{{braces}}", s), "{{markup}}");
}

TEST(Template, AMissingValueIsAnErrorButAMissingSectionIsFalse) {
  Scope s;
  s.set("flag", true).set("list", std::vector<Scope>{});
  EXPECT_THROW(render("<p>{{nothing}}</p>", s), TemplateError);
  EXPECT_THROW(render("{{{nothing}}}", s), TemplateError);
  EXPECT_THROW(render("{{flag}}", s), TemplateError) << "a flag is no text";
  EXPECT_THROW(render("{{list}}", s), TemplateError) << "a list is no text";
  EXPECT_EQ(render("[{{#nothing}}x{{/nothing}}][{{^nothing}}y{{/nothing}}]", s), "[][y]");
}

TEST(Template, SectionsRepeatOverListsAndTestFlagsAndTexts) {
  std::vector<Scope> items;
  for (const char* name : {"a", "<b>"}) {
    Scope item;
    item.set("name", name).set("first", items.empty());
    items.push_back(std::move(item));
  }
  Scope s;
  s.set("items", std::move(items)).set("outer", "o").set("on", true).set("off", false);
  s.set("empty", "").set("full", "t").set("none", std::vector<Scope>{});
  // An item reads its own values first, then the scope around it.
  EXPECT_EQ(
      render("{{#items}}<i{{#first}} class=\"first\"{{/first}}>{{name}}{{outer}}</i>{{/items}}", s),
      "<i class=\"first\">ao</i><i>&lt;b&gt;o</i>");
  EXPECT_EQ(render("{{#on}}1{{/on}}{{#off}}2{{/off}}{{^off}}3{{/off}}{{^on}}4{{/on}}", s), "13");
  EXPECT_EQ(render("{{#empty}}1{{/empty}}{{#full}}2{{/full}}{{^empty}}3{{/empty}}", s), "23");
  EXPECT_EQ(render("{{#none}}1{{/none}}{{^none}}2{{/none}}{{^items}}3{{/items}}", s), "2");
  // An item that sets a name hides the outer one, even when empty.
  Scope hiding;
  hiding.set("outer", "");
  s.set("hiding", std::vector<Scope>{hiding});
  EXPECT_EQ(render("{{#hiding}}[{{outer}}]{{#outer}}x{{/outer}}{{/hiding}}", s), "[]");
}

TEST(Template, LineBreaksAndTheirIndentationAreLeftOut) {
  Scope s;
  s.set("v", "a\nb");
  EXPECT_EQ(render("<ul>\n  <li>one two</li>\n\t<li>{{v}}</li>  \n</ul>\n", s),
            "<ul><li>one two</li><li>a\nb</li></ul>")
      << "breaks in values stay";
  EXPECT_EQ(render("{{! a comment }}\n<p>x</p>", s), "<p>x</p>");
}

TEST(Template, MalformedTemplatesAreRefusedWithTheirLine) {
  const char* cases[] = {
      "{{#a}}never closed", "{{#a}}{{/b}}", "{{/a}}",   "{{a",      "{{{a}}", "{{a b}}", "{{}}",
      "{{#}}{{/}}",         "x\n\n{{<a}}",  "{{{#a}}}", "{{a\"b}}",
  };
  for (const char* text : cases)
    EXPECT_THROW(Template{text}, TemplateError) << text;
  try {
    Template("one\ntwo\n{{/x}}");
    FAIL();
  } catch (const TemplateError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
}

TEST(Template, PartialsShareTheValuesAndCannotNestForever) {
  Templates set;
  set.add("item", "<li>{{name}}</li>");
  set.add("list", "<ul>{{#items}}{{>item}}{{/items}}</ul>");
  set.add("loop", "x{{>loop}}");
  std::vector<Scope> items(2);
  items[0].set("name", "a");
  items[1].set("name", "&");
  Scope s;
  s.set("items", std::move(items));
  EXPECT_EQ(set.render("list", s), "<ul><li>a</li><li>&amp;</li></ul>");
  EXPECT_THROW(set.render("loop", s), TemplateError);
  EXPECT_THROW(set.render("missing", s), TemplateError);
  EXPECT_THROW(Template("{{>item}}").render(s), TemplateError) << "no set to look in";
}

TEST(Template, EveryTemplateOfTheDashboardParses) {
  const Templates& all = kestrova::server::views::templates();
  for (const char* name : {"layout", "csrf", "notices", "error", "sign-in", "apps", "key", "app",
                           "devices-chart", "rules", "rule-editor", "editor", "editor-field",
                           "problems", "audit", "account", "accounts"})
    EXPECT_NO_THROW(all.get(name)) << name;
}

}  // namespace
