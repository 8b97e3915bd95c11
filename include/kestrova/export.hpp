#pragma once
// What marks a declaration as part of libkestrova.so's interface (the rest is hidden), and the
// language level every public header needs.

#if defined(__cplusplus) && __cplusplus < 201703L
#error "Kestrova needs C++17 or later (std::optional, std::filesystem): compile with -std=c++17"
#endif

#if defined(__GNUC__)
#define KESTROVA_API __attribute__((visibility("default")))
#else
#define KESTROVA_API
#endif
