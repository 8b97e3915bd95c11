#pragma once
// What marks a declaration as part of libkestrova.so's interface (the rest is hidden).

#if defined(__GNUC__)
#define KESTROVA_API __attribute__((visibility("default")))
#else
#define KESTROVA_API
#endif
