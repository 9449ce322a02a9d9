// Stand-in platform layer: class and selector lookup of the message-dispatch runtime.
#pragma once
#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif

// The class object of that name (sent class messages such as alloc), or null.
Class objc_getClass(const char* name);
// The unique selector of that name.
SEL sel_registerName(const char* name);
// Called by fast enumeration when a collection changed during the walk.
void objc_enumerationMutation(id collection);

#ifdef __cplusplus
}
#endif
