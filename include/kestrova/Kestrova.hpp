#pragma once
// Kestrova: lets an app's developer freeze a released version of the app from a remote service.
// Linking the library and putting the developer key into the app's Info.plist under
// "KestrovaKey" is all a host must do: the library checks in on every activation by itself.

#if defined(__cplusplus) && __cplusplus < 201703L
#error "Kestrova needs C++17 or later (std::optional, std::filesystem): compile with -std=c++17"
#endif

#if defined(__GNUC__)
#define KESTROVA_API __attribute__((visibility("default")))
#else
#define KESTROVA_API
#endif

extern "C" {
// 1.0
KESTROVA_API extern const double KestrovaVersionNumber;
// what(1) identification: "@(#)PROGRAM:Kestrova  PROJECT:<project>-1\n"
KESTROVA_API extern const unsigned char KestrovaVersionString[];
}

namespace kestrova {

// Which messages the library writes to standard output. Compared for equality only.
enum class LogLevel { none, info, warning, error, verbose };

class KESTROVA_API Kestrova {
 public:
  Kestrova() = default;
  // One check-in run now, from any thread; returns once the request has been handed over.
  static void run();
  static void setLogLevel(LogLevel level);
};

}  // namespace kestrova
