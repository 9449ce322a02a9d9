// Stand-in platform layer: the message-dispatch runtime's basic types as the macOS build's C++
// code uses them (objects, classes and selectors are opaque pointers).
#pragma once

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
typedef void (*IMP)(void);
typedef signed char BOOL;

#define YES ((BOOL)1)
#define NO ((BOOL)0)
#ifndef nil
#define nil nullptr
#endif
