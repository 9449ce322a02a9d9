// Stand-in platform layer, internal: the object model under every stand-in object.
//
// IMPLEMENTATION NOTES
// Every object of the stand-in (Foundation and media objects, CoreFoundation values, sample
// buffers) derives from objc_object: a C++ object with its class and a reference count, freed
// when the count reaches zero. CFRetain/CFRelease and the retain/release messages are the same
// operation, as the platform's toll-free bridging has it. A class is an objc_object too (sent
// class messages); its method tables map selectors to plain functions of the method's exact
// type, which objc_msgSend (objcMsgSend.S) jumps to with the caller's registers untouched.
// Classes are built once, on first use, and never change afterwards, so lookups need no lock.
#pragma once
#include <objc/message.h>
#include <objc/runtime.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

namespace standin {
// Live stand-in objects (for the control interface's leak checks); classes count too.
long liveObjects();
void countObjectCreated();
void countObjectDestroyed();
}  // namespace standin

struct objc_object {
    explicit objc_object(Class objectClass) : isa(objectClass) { standin::countObjectCreated(); }
    objc_object(const objc_object&) = delete;
    objc_object& operator=(const objc_object&) = delete;
    virtual ~objc_object() { standin::countObjectDestroyed(); }

    Class isa;
    std::atomic<long> references{1};
};

struct objc_class : objc_object {
    objc_class(const char* className, Class superclassOf, objc_object* (*allocator)(Class));

    std::string name;
    Class superclass;
    objc_object* (*allocate)(Class);  // +alloc; null for classes that are never allocated by callers
    unsigned long typeID = 0;          // CFGetTypeID of its instances (0: inherited)
    std::unordered_map<SEL, IMP> instanceMethods;
    std::unordered_map<SEL, IMP> classMethods;
};

namespace standin {

// The allocator of a class whose instances are T (defineClass).
template <typename T>
objc_object* allocateAs(Class c) {
    return new T(c);
}

template <typename Function>
IMP method(Function function) {
    return reinterpret_cast<IMP>(function);
}

// Defines a class (registered under its name for objc_getClass). Called while the registry is
// built (registerClasses), never later.
Class defineClass(const char* name, Class superclass, objc_object* (*allocator)(Class));
// The class of that name; aborts when there is none (a stand-in class missing is a bug). Does
// not build the registry: for code that runs once the registry exists (or while it is built).
Class classNamed(const char* name);
// Builds every class once (thread-safe); objc_getClass and classNamed call it.
void registerClasses();

// Typed message send, for stand-in code that talks to its own objects like the platform code.
template <typename Result = id, typename... Arguments>
Result send(const void* receiver, const char* selector, Arguments... arguments) {
    using Function = Result (*)(id, SEL, Arguments...);
    return reinterpret_cast<Function>(objc_msgSend)(static_cast<id>(const_cast<void*>(receiver)),
                                                   sel_registerName(selector), arguments...);
}

// Reference counting (also CFRetain/CFRelease).
id retain(const void* object);
void release(const void* object);
// Hands the object to the calling thread's innermost autorelease pool.
id autorelease(const void* object);
// Autorelease pools (NSAutoreleasePool): push and pop on the calling thread.
void pushAutoreleasePool(objc_object* pool);
void popAutoreleasePool(objc_object* pool);

// Makes the object live as long as the process (constant strings, run loops): releases are
// ignored and it no longer counts as live.
void markImmortal(objc_object* object);

// True when the object's class is `wanted` or derives from it.
bool isKindOf(const void* object, Class wanted);
template <typename T>
T* as(const void* object, const char* className) {
    return isKindOf(object, classNamed(className)) ? static_cast<T*>(static_cast<objc_object*>(const_cast<void*>(object)))
                                                   : nullptr;
}

// The object as a T, which it must be: anything else is a caller's error, which ends the process
// as the platform would.
[[noreturn]] void wrongObject(const void* object, const char* className);
template <typename T>
T& checked(const void* object, const char* className) {
    T* typed = as<T>(object, className);
    if (typed == nullptr) wrongObject(object, className);
    return *typed;
}

// Class registration of each area (called by registerClasses).
void registerFoundationClasses();
void registerCoreFoundationClasses();
void registerCoreMediaClasses();
void registerAVFoundationClasses();
void registerStreamClasses();

}  // namespace standin
