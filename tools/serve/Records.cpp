/*
 * Keeps what the service receives in a folder of bounded size: one list file per kind of record,
 * and a file for each icon. A queue in memory mirrors the lists, oldest record first, with the
 * bytes each one takes; total_ is their sum. prepare fills the queue from an earlier run, append
 * and addIcon write to disk and then queue, and trimLocked drops from the front once the sum
 * passes the limit. The public methods that touch this state take the mutex, and the private
 * helpers rely on it being held.
 */
#include "serve/Records.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "Files.hpp"
#include "kestrova/base/JSON.hpp"

namespace kestrova::tools {
namespace {

namespace fs = std::filesystem;

// Keeps a recorded file name to [A-Za-z0-9._-].
std::string safeName(const std::string& s) {
  // Each byte outside the set becomes one underscore, so "a/b" gives "a_b" and no path separator
  // survives.
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    out.push_back(ok ? c : '_');
  }
  // An empty name becomes "_", and a leading dot is pushed back, so ".." gives "_..", which cannot
  // mean the parent folder.
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out.substr(0, 100);
}

}  // namespace

// Reads digits with an optional K, M or G in powers of 1024: "64K" gives 64 * 1024 = 65536. Sizes
// under 1024 bytes are refused, but bytes has been overwritten by then, so callers must go by the
// result.
bool parseByteSize(const std::string& text, std::uintmax_t& bytes) {
  if (text.empty() || text.size() > 12) return false;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  if (digits == 0) return false;
  std::uintmax_t unit = 1;
  const std::string suffix = text.substr(digits);
  if (suffix == "K" || suffix == "k")
    unit = 1u << 10;
  else if (suffix == "M" || suffix == "m")
    unit = 1u << 20;
  else if (suffix == "G" || suffix == "g")
    unit = 1u << 30;
  else if (!suffix.empty())
    return false;
  // At most 12 characters got this far, so std::stoull cannot overflow. The next test keeps n
  // below 2^33, so that even times 2^30 the product fits in 64 bits.
  const std::uintmax_t n = std::stoull(text.substr(0, digits));
  if (n > (UINTMAX_MAX >> 31)) return false;
  bytes = n * unit;
  return bytes >= 1024;
}

RecordFolder::RecordFolder(fs::path folder, std::uintmax_t maxBytes)
    : folder_(std::move(folder)), max_(maxBytes) {}

const char* RecordFolder::fileOf(Kind kind) {
  switch (kind) {
    case Kind::checkIn:
      return "checkins.jsonl";
    case Kind::fonts:
      return "fonts.jsonl";
    case Kind::icon:
      break;
  }
  return "icons.jsonl";
}

std::string RecordFolder::prepare() {
  // The parent comes first, and both folders must be writable before anything in them is read.
  for (const fs::path& folder : {folder_, folder_ / "icons"})
    if (std::string why = prepareWritableFolder(folder); !why.empty()) return why;
  std::lock_guard lock(mutex_);
  // Indexing adds to the queue and the total without clearing them, so prepare is meant to run
  // once, before records are added. Trimming follows because the earlier run may have had a larger
  // limit.
  indexExisting();
  trimLocked();
  return {};
}

// What an earlier run left: each line a record, an icon counted with its file; numbering of
// new icons goes on after the highest number found.
void RecordFolder::indexExisting() {
  for (Kind kind : {Kind::checkIn, Kind::fonts, Kind::icon}) {
    std::ifstream in(folder_ / fileOf(kind), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // The 1 is for the newline getline removed, matching how appendLocked counts a line.
      Record r{kind, line.size() + 1, {}};
      if (kind == Kind::icon) {
        auto v = base::JSONSerialization::read(line, nullptr);
        const std::string* icon =
            v && v->isDictionary() ? base::findString(v->dictionary(), "icon") : nullptr;
        // A name that safeName would alter is not followed, so a line in the list cannot lead to a
        // file outside the icons folder. The record then counts for its line alone.
        if (icon && !icon->empty() && safeName(*icon) == *icon) {
          std::error_code ec;
          const auto size = fs::file_size(folder_ / "icons" / *icon, ec);
          if (!ec) r.bytes += size;
          r.icon = *icon;
        }
      }
      total_ += r.bytes;
      records_.push_back(std::move(r));
    }
  }
  std::error_code ec;
  for (fs::directory_iterator it(folder_ / "icons", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dash = name.find('-');
    // An icon's number is what stands before the first dash, as in 12-com.example.demo.png; names
    // without one are passed over. A prefix that is not a number makes std::stoul throw, which
    // skips the file too.
    if (dash == 0 || dash == std::string::npos) continue;
    try {
      lastIcon_ = std::max(lastIcon_, static_cast<unsigned>(std::stoul(name.substr(0, dash))));
    } catch (const std::exception&) {
    }
  }
}

void RecordFolder::append(Kind kind, const std::string& line) {
  std::lock_guard lock(mutex_);
  appendLocked(kind, line, 0, {});
}

std::string RecordFolder::addIcon(const std::string& bundleId, const std::string& png,
                                  const std::function<std::string(const std::string&)>& line) {
  std::lock_guard lock(mutex_);
  // The number goes up with each icon, so two from the same app get different names and neither
  // overwrites the other.
  std::string name = std::to_string(++lastIcon_) + "-" + safeName(bundleId) + ".png";
  std::ofstream out(folder_ / "icons" / name, std::ios::binary | std::ios::trunc);
  out << png;
  // The callback builds the line once the name is known, and runs with the lock held. The image's
  // size is passed as extra, so trimming weighs the file along with its line.
  appendLocked(Kind::icon, line(name), png.size(), name);
  return name;
}

void RecordFolder::appendLocked(Kind kind, const std::string& line, std::uintmax_t extra,
                                std::string icon) {
  std::ofstream out(folder_ / fileOf(kind), std::ios::app | std::ios::binary);
  out << line << '\n';
  const std::uintmax_t bytes = line.size() + 1 + extra;
  // A record larger than the whole limit is still written and queued; the trim below then drops
  // everything, this record included. The message appears once per RecordFolder.
  if (bytes > max_ && !oversizeReported_) {
    std::fprintf(stderr,
                 "kestrova serve: a record of %ju bytes is larger than --record-max (%ju bytes); "
                 "it is not kept\n",
                 bytes, max_);
    oversizeReported_ = true;
  }
  records_.push_back({kind, bytes, std::move(icon)});
  total_ += bytes;
  trimLocked();
}

// Drops the oldest records until a quarter of the bound is free: their icon files go, and each
// list file keeps only its newest lines (written to a temporary file, then renamed over it).
void RecordFolder::trimLocked() {
  if (total_ <= max_) return;
  // Going down to three quarters spares a rewrite on each append: with a limit of 1000 bytes, a
  // total of 1010 is cut to 750 or less.
  const std::uintmax_t target = max_ - max_ / 4;
  std::size_t drop[3] = {0, 0, 0};
  while (!records_.empty() && total_ > target) {
    Record& r = records_.front();
    // Counts are indexed by the kind's number, so the kinds must stay within 0 to 2. Each count is
    // also the number of lines to cut from the top of that file, which holds only while queue and
    // file keep the same order.
    ++drop[static_cast<int>(r.kind)];
    if (!r.icon.empty()) {
      std::error_code ec;
      fs::remove(folder_ / "icons" / r.icon, ec);
    }
    total_ -= r.bytes;
    records_.pop_front();
  }
  for (Kind kind : {Kind::checkIn, Kind::fonts, Kind::icon}) {
    const std::size_t n = drop[static_cast<int>(kind)];
    if (n == 0) continue;
    const fs::path file = folder_ / fileOf(kind);
    // The temporary file lies in the same folder, so the rename stays on one filesystem.
    const fs::path temporary = folder_ / (std::string(".") + fileOf(kind) + ".trim");
    {
      // The enclosing block closes both streams before the rename, so buffered lines have been
      // flushed by then.
      std::ifstream in(file, std::ios::binary);
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      std::string line;
      for (std::size_t skipped = 0; std::getline(in, line);) {
        if (skipped < n) {
          ++skipped;
          continue;
        }
        out << line << '\n';
      }
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
  }
}

std::uintmax_t RecordFolder::bytesHeld() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace kestrova::tools
