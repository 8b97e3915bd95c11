/*
 * Turns a request body into form parts in one forward pass and gives up at the first irregularity
 * instead of skipping it. The boundary comes from the Content-Type value; pos then moves from
 * delimiter to delimiter, and each round checks a part's header lines before slicing out its data.
 * The slices point into the caller's body, so that buffer has to outlive the returned parts, while
 * names, file names and types are copied.
 */
#include "Multipart.hpp"

#include <cctype>
#include <set>

namespace kestrova::server {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The value of param (lower-case name) in a header value "type; a=1; b="x"", or nullopt.
std::optional<std::string> parameter(std::string_view value, std::string_view param) {
  std::size_t i = value.find(';');
  // At the top of each round i sits on a semicolon, and the text before the first one is ignored.
  // For form-data; name="icon" the name is read up to the '=' and the value between the quotes,
  // which gives icon.
  while (i != std::string_view::npos) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
      ++i;
    std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name = lower(trim(value.substr(i, eq - i)));
    std::size_t j = eq + 1;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      ++j;
      while (j < value.size() && value[j] != '"') {
        // A backslash makes the next character literal, so an escaped quote becomes part of the
        // value instead of ending it.
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v.push_back(value[j++]);
      }
      if (j >= value.size()) return std::nullopt;  // unterminated quote
      ++j;
    } else {
      std::size_t end = value.find(';', j);
      v = std::string(trim(value.substr(j, end == std::string_view::npos ? end : end - j)));
      j = end == std::string_view::npos ? value.size() : end;
    }
    if (name == param) return v;
    // Searching from j, which is past the closing quote, keeps a semicolon inside a quoted value
    // from being taken as a separator.
    i = value.find(';', j);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<FormPart>> parseMultipart(std::string_view contentType,
                                                    std::string_view body, std::string* error,
                                                    std::size_t maxParts) {
  auto fail = [&](const char* why) -> std::optional<std::vector<FormPart>> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (lower(trim(contentType.substr(0, contentType.find(';')))) != "multipart/form-data")
    return fail("the body is not multipart/form-data");
  auto boundary = parameter(contentType, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70)
    return fail("the multipart boundary is missing or longer than 70 characters");
  const std::string first = "--" + *boundary;
  // The line break belongs to the delimiter and not to the data before it. Only a boundary at the
  // very start of the body can stand without one.
  const std::string delimiter = "\r\n--" + *boundary;

  std::size_t pos;
  if (body.substr(0, first.size()) == first)
    pos = first.size();
  else if (std::size_t at = body.find(delimiter); at != std::string_view::npos)
    pos = at + delimiter.size();  // after a preamble
  else
    return fail("no multipart boundary in the body");

  std::vector<FormPart> parts;
  std::set<std::string> names;
  for (;;) {
    // pos can equal the body's size; substr then gives an empty view, and the line break test
    // below refuses the body.
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(pos, 2) != "\r\n") return fail("a boundary not followed by a line break");
    pos += 2;
    // Tested before a further part is read, so exactly maxParts parts followed by the closing
    // delimiter still succeed.
    if (parts.size() == maxParts) return fail("too many multipart parts");
    const std::size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos || headEnd - pos > 2048)
      return fail("a multipart part without a complete header");
    FormPart part;
    bool disposition = false;
    std::string_view head = body.substr(pos, headEnd - pos);
    while (!head.empty()) {
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return fail("a malformed multipart header line");
      std::string name = lower(trim(line.substr(0, colon)));
      std::string_view value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        if (disposition) return fail("two Content-Disposition lines in one part");
        if (lower(trim(value.substr(0, value.find(';')))) != "form-data")
          return fail("a part that is not form-data");
        auto n = parameter(value, "name");
        if (!n || n->empty()) return fail("a part without a name");
        part.name = *n;
        part.filename = parameter(value, "filename").value_or("");
        disposition = true;
      } else if (name == "content-type") {
        part.contentType = std::string(value);
      }
    }
    if (!disposition) return fail("a part without Content-Disposition");
    // Names are compared with their case kept. Because repeats are refused, a caller can store
    // parts by name without overwriting one.
    if (!names.insert(part.name).second) return fail("a form field that occurs twice");
    const std::size_t start = headEnd + 4;
    // An empty part has the delimiter directly after its blank line; end then equals start and the
    // body is an empty view.
    const std::size_t end = body.find(delimiter, start);
    if (end == std::string_view::npos) return fail("the multipart body is cut off");
    part.body = body.substr(start, end - start);
    parts.push_back(std::move(part));
    pos = end + delimiter.size();
  }
}

}  // namespace kestrova::server
