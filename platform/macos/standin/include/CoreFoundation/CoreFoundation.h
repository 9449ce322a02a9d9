// Stand-in platform layer: the CoreFoundation calls of the macOS build (strings, data,
// dictionaries, run loops and, in CFStream.h, socket streams), written from how that code uses them.
#pragma once
#include <MacTypes.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives C code reference-counted, opaque objects. Functions with Create or Copy in their name
// return a reference the caller must release; those with Get lend one that lasts only as long as
// its owner. Since CFTypeRef is a plain void pointer, the compiler cannot catch a wrong cast:
// compare CFGetTypeID with the expected class's type ID first.
typedef const void* CFTypeRef;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef UInt32 CFStringEncoding;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange range;
    range.location = location;
    range.length = length;
    return range;
}

typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef struct __CFRunLoop* CFRunLoopRef;

enum {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFStringRef kCFRunLoopDefaultMode;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeRef CFRetain(CFTypeRef object);
// Unlike free, this must not be given null; callers test the reference first.
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);

CFRunLoopRef CFRunLoopGetCurrent(void);

CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);
CFStringEncoding CFStringGetFastestEncoding(CFStringRef string);
// A shortcut that may return null even for a valid string, so callers need CFStringGetCString as a
// fallback. The pointer is borrowed from the string.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// bufferSize includes the terminating zero; the result is false when the text does not fit or
// cannot be encoded.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// Returns the characters converted, while usedBufferLength receives the bytes: "é" in UTF-8 is 1
// character and 2 bytes. No terminating zero is added.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufferLength,
                         CFIndex* usedBufferLength);
double CFStringGetDoubleValue(CFStringRef string);

CFTypeID CFDataGetTypeID(void);
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

typedef void (*CFDictionaryApplierFunction)(const void* key, const void* value, void* context);
CFTypeID CFDictionaryGetTypeID(void);
// Calls the applier once per entry, in no defined order; context is the only way to pass results
// out.
void CFDictionaryApplyFunction(CFDictionaryRef dictionary, CFDictionaryApplierFunction applier, void* context);

#ifdef __cplusplus
}
#endif

#include <CoreFoundation/CFStream.h>
