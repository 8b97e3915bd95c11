#pragma once
// What the service stand-in keeps of what it receives, in one folder, bounded in size:
//   checkins.jsonl, fonts.jsonl, icons.jsonl   one JSON object a line
//   icons/N-<bundle id>.png                     each icon received, named in icons.jsonl
// Past the bound the oldest records go (check-ins, font lists and icons alike, oldest first;
// records already in the folder at start count as older than new ones) until a quarter of the
// bound is free again, so that trimming is rare.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace kestrova::tools {

inline constexpr std::uintmax_t kDefaultRecordMax = 64u << 20;

class RecordFolder {
 public:
  enum class Kind { checkIn, fonts, icon };

  RecordFolder(std::filesystem::path folder, std::uintmax_t maxBytes);
  // Makes the folder, checks that it can be written and takes stock of what it holds; "" when
  // it is ready, else the reason.
  std::string prepare();

  // One line (a compact JSON object) of a check-in or a font list.
  void append(Kind kind, const std::string& line);
  // An icon: writes its PNG and then its line (the fields as JSON with "icon" set to the file's
  // name, which line makes of it); the file's name.
  std::string addIcon(const std::string& bundleId, const std::string& png,
                      const std::function<std::string(const std::string& file)>& line);

  std::uintmax_t bytesHeld() const;

 private:
  struct Record {
    Kind kind;
    std::uintmax_t bytes;
    std::string icon;  // for an icon, its file name
  };
  static const char* fileOf(Kind kind);
  void indexExisting();
  void appendLocked(Kind kind, const std::string& line, std::uintmax_t extra, std::string icon);
  void trimLocked();

  std::filesystem::path folder_;
  std::uintmax_t max_;
  mutable std::mutex mutex_;
  std::deque<Record> records_;
  std::uintmax_t total_ = 0;
  unsigned lastIcon_ = 0;
  bool oversizeReported_ = false;
};

// Text such as "64M", "512K", "1G" or "100000" (bytes; K, M and G are powers of 1024), at
// least 1K; false when it is not.
bool parseByteSize(const std::string& text, std::uintmax_t& bytes);

}  // namespace kestrova::tools
