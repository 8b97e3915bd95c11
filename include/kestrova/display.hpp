#pragma once
// What a toolkit integration (a display backend) needs to show the platform's windows on a
// real display: a description of the visible windows, laid out, a change notification, the
// size of the screen it covers, the user's taps and an opener for addresses. The library's
// own windows are described exactly as the headless renderer draws them. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrova/export.hpp"

namespace kestrova::host {
struct Options;
}

namespace kestrova::display {

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct Font {
  std::string name;        // PostScript name ("" or the platform's name for the system font)
  std::string family;      // "" for the system font
  double size = 17;        // points, as drawn
  std::string familyName;  // the family and the size as the font was given
  double pointSize = 17;
  bool system = false;
  bool bold = false;
  bool italic = false;
};

enum class ViewKind { view, label, button, blur };
enum class BlurStyle { extraLight, light, dark, regular, prominent };
enum class Alignment { natural, left, center, right, justified };

struct View {
  std::uintptr_t id = 0;  // the same while the view lives
  ViewKind kind = ViewKind::view;
  std::string className;   // the platform's class ("UIView", "UILabel", ...)
  std::string identifier;  // accessibility identifier
  Rect frame;              // in its window
  bool hidden = false;
  double alpha = 1;
  std::optional<Color> background;
  double cornerRadius = 0;
  bool clips = false;
  // Labels: text. Buttons: the current title (empty when none). Bounded to what the box can
  // show, ending in an ellipsis where it was cut.
  std::string text;
  // The same, whole, as the view holds it (nullopt: a button without a title).
  std::optional<std::string> source;
  Font font;
  Color textColor;
  Alignment alignment = Alignment::natural;
  int lines = 1;                    // 0: as many as needed
  bool enabled = true;              // buttons
  Rect titleFrame;                  // buttons: where the title is laid out, in the window
  std::optional<Color> wash;        // blur views: the translucent wash drawn over what lies below
  std::optional<BlurStyle> effect;  // blur views: the effect's style (nullopt: none)
  std::vector<View> subviews;
};

enum class ActionStyle { normal, cancel, destructive };

struct AlertAction {
  std::string title;  // bounded as the texts of View
  std::optional<std::string> source;
  ActionStyle style = ActionStyle::normal;
  bool enabled = true;
};

struct Alert {
  std::uintptr_t id = 0;
  std::optional<std::string> title, message;  // bounded as the texts of View
  std::optional<std::string> sourceTitle, sourceMessage;
  std::vector<AlertAction> actions;  // in the order added
};

struct Window {
  std::uintptr_t id = 0;
  double level = 0;
  bool key = false;
  Rect frame;  // on the screen
  View view;   // the window and its views
  // Controllers presented over the content, bottom first: an alert, or a view.
  std::vector<View> presentedViews;
  std::optional<Alert> alert;
  std::size_t alertPosition = 0;  // how many of presentedViews lie below the alert
  std::int64_t resignKeyCount = 0;
};

// Told, on the main thread, that something on screen changed. Changes come in bursts: a
// backend collects them and reads windows() once the burst is over.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void displayDidChange() = 0;
};

// The one observer (nullptr: none).
KESTROVA_API void setObserver(Observer* observer);
// The visible windows, back to front, laid out.
KESTROVA_API std::vector<Window> windows();
// The screen's bounds, in points: the size of what the backend covers.
KESTROVA_API void setScreenSize(double width, double height);
KESTROVA_API Rect screenBounds();
// The user taps the button with that id, as the touch system would deliver it (only when it
// is enabled and on top where it lies). True when it reached the button.
KESTROVA_API bool tap(std::uintptr_t viewId);
// The user taps the alert's button at index. True when tapped.
KESTROVA_API bool tapAlertAction(std::uintptr_t alertId, std::size_t index);
// The system's opener of addresses: only well-formed absolute addresses other than file ones
// reach it; it returns whether it started opening. Empty: addresses are recorded only.
KESTROVA_API void setURLOpener(std::function<bool(const std::string& url)> opener);
// The addresses the application was asked to open, oldest first (the last 256).
KESTROVA_API std::vector<std::string> requestedURLs();

// For a backend that loads the library at run time (dlopen) instead of linking it: what it
// calls, from one C entry point, KestrovaDisplayBackend(). Entries are only ever added at the
// end; any other change to an entry, or to a type one of them takes, raises the version. A
// backend uses the table only when its version is the one it was built with and its size at
// least the one it knows.
inline constexpr std::uint32_t kBackendTableVersion = 2;
struct BackendTable {
  std::uint32_t version;
  std::uint32_t size;  // sizeof(BackendTable) in the library
  void (*setObserver)(Observer* observer);
  std::vector<Window> (*windows)();
  void (*setScreenSize)(double width, double height);
  Rect (*screenBounds)();
  bool (*tap)(std::uintptr_t viewId);
  bool (*tapAlertAction)(std::uintptr_t alertId, std::size_t index);
  void (*setURLOpener)(std::function<bool(const std::string& url)> opener);
  void (*start)(const host::Options& options);  // kestrova/host.hpp
  void (*becomeActive)();
};

}  // namespace kestrova::display

// The library's table for backends, the same for the life of the process.
extern "C" KESTROVA_API const kestrova::display::BackendTable* KestrovaDisplayBackend(void);
