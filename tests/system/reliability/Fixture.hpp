#pragma once
// What the reliability cases share: a frozen configuration, the check-in record a server
// received, what is on screen, and how many times the heavier cases repeat.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/JSON.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/uikit/Snapshot.hpp"
#include "support/Support.hpp"

namespace reliability {

// An alert with an action and a cancel button.
inline const std::string kFrozenAlert =
    R"({"frozen":true,"ui":{"type":"popup","title":{"text":"Update required"},)"
    R"("message":{"text":"This version is no longer supported."},)"
    R"("action_button":{"title":{"text":"Update"},"target":"https://example.com/update"},)"
    R"("cancel_button":{"title":{"text":"Later"}}}})";

inline std::string errorLine(const std::string& description) {
  return "\n[KESTROVA][ERRO] Failed to reach kestrova servers: " + description + "\n";
}
inline std::string infoLine(const std::string& message) {
  return "\n[KESTROVA][INFO] " + message + "\n";
}

// What f wrote to standard output (and to standard error when err is given). Captured only
// while f runs, so that a failed expectation after it is still printed.
template <class F>
std::string captured(F&& f, std::string* err = nullptr) {
  std::optional<testing_support::CaptureFd> errCapture;
  if (err) errCapture.emplace(2);
  testing_support::CaptureFd out(1);
  f();
  if (err) *err = errCapture->text();
  return out.text();
}

// How many times a repeated case runs: KESTROVA_RELIABILITY_RUNS when set, else fallback.
inline int runs(int fallback) {
  const char* v = std::getenv("KESTROVA_RELIABILITY_RUNS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// The JSON body of a raw HTTP request, parsed.
inline platform::Dictionary bodyOf(const std::string& request) {
  auto head = request.find("\r\n\r\n");
  if (head == std::string::npos) return {};
  auto value = platform::JSONSerialization::read(request.substr(head + 4), nullptr);
  if (!value || !value->isDictionary()) return {};
  return *value->dictionary();
}
inline std::string fieldOf(const std::string& request, const std::string& name) {
  auto body = bodyOf(request);
  const std::string* s = platform::findString(&body, name);
  return s ? *s : std::string("<missing>");
}

// The titles of the alerts presented in the visible windows, back to front.
inline std::vector<std::string> alertTitles() {
  std::vector<std::string> out;
  const platform::Value screen = platform::snapshotScreen();
  const platform::Value* windows = screen.find("windows");
  if (!windows || !windows->array()) return out;
  for (const auto& w : *windows->array()) {
    const platform::Value* presented = w.find("presented");
    if (!presented || !presented->array()) continue;
    for (const auto& p : *presented->array())
      if (const platform::Value* title = p.find("title"); title && title->string())
        out.push_back(*title->string());
  }
  return out;
}

// The configuration kept in the user-defaults file at path, read as a later launch would.
inline std::optional<platform::Value> storedConfiguration(const std::filesystem::path& path) {
  platform::UserDefaults defaults(std::make_shared<platform::PropertyListFileDomain>(path));
  return defaults.objectForKey("io.kestrova.config");
}

// Hostile property lists: arrays nested depth deep (XML), the same in binary form, and a binary
// one of depth arrays each holding the next one twice (2^depth elements once expanded).
inline std::string deepXmlPlist(std::size_t depth) {
  std::string x = "<plist><dict><key>KestrovaKey</key><string>k</string><key>deep</key>";
  for (std::size_t i = 0; i < depth; ++i)
    x += "<array>";
  for (std::size_t i = 0; i < depth; ++i)
    x += "</array>";
  return x + "</dict></plist>";
}
inline std::string binaryArrayChain(std::size_t depth, std::size_t refsEach) {
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
  };
  std::string b = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < depth; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    if (i + 1 == depth) {
      b.push_back('\xA0');  // an empty array ends the chain
      continue;
    }
    b.push_back(static_cast<char>(0xA0 | refsEach));
    for (std::size_t k = 0; k < refsEach; ++k)
      be32(b, static_cast<std::uint32_t>(i + 1));
  }
  const auto table = static_cast<std::uint32_t>(b.size());
  for (auto o : offsets)
    be32(b, o);
  std::string trailer(32, '\0');
  trailer[6] = 4;  // offset size
  trailer[7] = 4;  // reference size
  for (int k = 0; k < 4; ++k) {
    trailer[static_cast<std::size_t>(12 + k)] =
        static_cast<char>((offsets.size() >> (24 - 8 * k)) & 0xFF);
    trailer[static_cast<std::size_t>(28 + k)] = static_cast<char>((table >> (24 - 8 * k)) & 0xFF);
  }
  return b + trailer;
}

inline platform::Value json(const std::string& text) {
  return platform::JSONSerialization::read(text, nullptr).value();
}

}  // namespace reliability

namespace platform {
// Values in test output: as JSON when they can be written so.
inline void PrintTo(const Value& v, std::ostream* os) {
  auto text = JSONSerialization::write(v, nullptr);
  *os << (text ? *text : v.description());
}
}  // namespace platform
