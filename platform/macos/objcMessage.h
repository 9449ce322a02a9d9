#pragma once
// Messages to the media framework's classes from C++ (macOS build): each send casts
// objc_msgSend to the method's exact type, as the runtime requires. A message to nil does
// nothing and answers zero.
#include <objc/message.h>
#include <objc/runtime.h>

namespace Fulgor::objc {

template <typename Result = id, typename... Arguments>
inline Result send(const void* receiver, const char* selector, Arguments... arguments) {
    using Method = Result (*)(id, SEL, Arguments...);
    return reinterpret_cast<Method>(objc_msgSend)(static_cast<id>(const_cast<void*>(receiver)), sel_registerName(selector),
                                                 arguments...);
}

// Methods that return a structure larger than 16 bytes (x86-64 passes its address first).
template <typename Result, typename... Arguments>
inline Result sendStret(const void* receiver, const char* selector, Arguments... arguments) {
    using Method = Result (*)(id, SEL, Arguments...);
    return reinterpret_cast<Method>(objc_msgSend_stret)(static_cast<id>(const_cast<void*>(receiver)),
                                                       sel_registerName(selector), arguments...);
}

// The class object of that name, for class messages (alloc and the like).
inline id classNamed(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

// [[Class alloc] init...]: a new object the caller owns, or nil.
template <typename... Arguments>
inline id create(const char* className, const char* initializer, Arguments... arguments) {
    return send(send(classNamed(className), "alloc"), initializer, arguments...);
}

inline void release(id object) {
    if (object != nullptr) send<void>(object, "release");
}

}  // namespace Fulgor::objc
