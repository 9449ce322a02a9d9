// Stand-in platform layer: message sending. As on the platform, callers cast objc_msgSend to
// the exact function type of the method (receiver, selector, arguments); on x86-64 a method
// that returns a structure larger than 16 bytes is called through objc_msgSend_stret, whose
// first argument is the address of the result. A message to nil returns zero.
#pragma once
#include <objc/runtime.h>

#ifdef __cplusplus
extern "C" {
#endif

void objc_msgSend(void);
void objc_msgSend_stret(void);

#ifdef __cplusplus
}
#endif
