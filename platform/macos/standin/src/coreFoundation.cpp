// Stand-in platform layer: the CoreFoundation calls of the macOS build over the stand-in's
// Foundation objects (a CFString is an NSString, a CFData an NSData, a CFDictionary an
// NSDictionary), a run loop object per thread, and the constant strings and booleans.
#include <CoreFoundation/CoreFoundation.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

#include "StandinFoundation.h"

namespace {

using namespace standin;

// Callers compare CFGetTypeID with the matching ...GetTypeID function, so what counts is that
// registerCoreFoundationClasses stores these same values. None may be 0, which CFGetTypeID takes
// to mean that a class has no ID.
enum : CFTypeID { StringType = 7, DataType = 20, DictionaryType = 18, RunLoopType = 43 };

// Holds no state; only the identity of the object matters.
struct RunLoop : objc_object {
    using objc_object::objc_object;
};

String* stringOf(CFStringRef string) { return &checked<String>(string, "NSString"); }

// Strings made once and never freed (the platform's constant strings).
CFStringRef immortalString(const char* text) {
    String* s = newString(text);
    markImmortal(s);
    return reinterpret_cast<CFStringRef>(static_cast<objc_object*>(s));
}

// Backed by a Number of 1 or 0, so the constant also answers NSNumber messages such as boolValue.
CFBooleanRef immortalBoolean(bool value) {
    Number* n = newNumber(value ? 1 : 0);
    markImmortal(n);
    return reinterpret_cast<CFBooleanRef>(static_cast<objc_object*>(n));
}

bool isAscii(const std::string& text) {
    // The bytes are read as unsigned char: where char is signed, bytes from 0x80 up would be
    // negative and pass the test.
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
// These constants are built during static initialization, before main. That works because
// newString and newNumber register the classes before using them.
const CFStringRef kCFRunLoopDefaultMode = immortalString("kCFRunLoopDefaultMode");
const CFBooleanRef kCFBooleanTrue = immortalBoolean(true);
const CFBooleanRef kCFBooleanFalse = immortalBoolean(false);
const CFStringRef kCFStreamPropertySocketNativeHandle = immortalString("kCFStreamPropertySocketNativeHandle");
const CFStringRef kCFStreamPropertyShouldCloseNativeSocket = immortalString("kCFStreamPropertyShouldCloseNativeSocket");

CFTypeRef CFRetain(CFTypeRef object) {
    if (object == nullptr) std::abort();  // as on the platform
    return retain(object);
}

void CFRelease(CFTypeRef object) {
    if (object == nullptr) std::abort();  // as on the platform
    release(object);
}

// The nearest class in the superclass chain with an ID decides, so a subclass reports its parent's
// type. An object with no ID along its chain gives 0. The object must not be null, as its isa is
// read at once.
CFTypeID CFGetTypeID(CFTypeRef object) {
    const auto* o = static_cast<const objc_object*>(object);
    for (Class c = o->isa; c != nullptr; c = c->superclass) {
        if (c->typeID != 0) return c->typeID;
    }
    return 0;
}

// One run loop per kernel thread, kept for the process.
CFRunLoopRef CFRunLoopGetCurrent(void) {
    // Allocated and never deleted, so the map is still there for threads that run while statics
    // are destroyed at exit.
    static auto* loops = new std::unordered_map<pid_t, RunLoop*>();
    static std::mutex loopsLock;
    registerClasses();
    std::lock_guard<std::mutex> hold(loopsLock);
    // operator[] inserts a null entry on a thread's first call. `current` refers to that entry, so
    // the assignment below also stores the new object in the map.
    RunLoop*& current = (*loops)[gettid()];
    if (current == nullptr) {
        current = new RunLoop(classNamed("CFRunLoop"));
        markImmortal(current);
    }
    return reinterpret_cast<CFRunLoopRef>(static_cast<objc_object*>(current));
}

CFTypeID CFStringGetTypeID(void) { return StringType; }

// The caller owns the result and releases it. Null text, other encodings and malformed UTF-8 give
// null, so the UTF-16 conversions of such strings start from checked text.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    if (text == nullptr || encoding != kCFStringEncodingUTF8 || !isValidUtf8(text)) return nullptr;
    return reinterpret_cast<CFStringRef>(static_cast<objc_object*>(newString(text)));
}

// Counts UTF-16 units, not bytes or characters: "é" is two bytes but one unit, and an emoji of
// four bytes is two units.
CFIndex CFStringGetLength(CFStringRef string) { return CFIndex(toUtf16(stringOf(string)->utf8).size()); }

CFStringEncoding CFStringGetFastestEncoding(CFStringRef string) {
    return isAscii(stringOf(string)->utf8) ? kCFStringEncodingASCII : kCFStringEncodingUnicode;
}

// A pointer to the text only where the string is stored in that encoding (plain ASCII here),
// else null: callers fall back to copying.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
    const std::string& text = stringOf(string)->utf8;
    if (!isAscii(text)) return nullptr;
    // These three encodings agree on the first 128 codes, so the stored ASCII bytes are right for
    // each of them. The pointer belongs to the string and lasts no longer than it.
    if (encoding != kCFStringEncodingASCII && encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingMacRoman)
        return nullptr;
    return text.c_str();
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    const std::string& text = stringOf(string)->utf8;
    // The size test keeps room for the terminating zero: five bytes of text need a bufferSize of
    // at least 6. On failure the buffer is left untouched.
    if (encoding != kCFStringEncodingUTF8 || buffer == nullptr || bufferSize <= 0 ||
        text.size() >= static_cast<size_t>(bufferSize))
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// UTF-8 only: UTF-16 units of `range` converted, lone surrogates replaced by `lossByte` (or the
// call stops there when it is 0). With a null buffer, counts the bytes needed.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte, Boolean,
                         UInt8* buffer, CFIndex maxBufferLength, CFIndex* usedBufferLength) {
    const std::u16string units = toUtf16(stringOf(string)->utf8);
    // Both parts are known to be non-negative when they are added, and the sum is made in size_t,
    // so it cannot overflow as a signed CFIndex might.
    if (encoding != kCFStringEncodingUTF8 || range.location < 0 || range.length < 0 ||
        size_t(range.location) + size_t(range.length) > units.size()) {
        if (usedBufferLength != nullptr) *usedBufferLength = 0;
        return 0;
    }
    // `converted` counts UTF-16 units read and is the result; `used` counts UTF-8 bytes written or
    // needed.
    CFIndex converted = 0, used = 0;
    for (CFIndex i = range.location; i < range.location + range.length; i++) {
        char32_t point = units[size_t(i)];
        unsigned char bytes[4];
        int count = 0;
        const bool high = point >= 0xD800 && point <= 0xDBFF;
        const bool low = point >= 0xDC00 && point <= 0xDFFF;
        // Both halves of a pair must lie inside the range. A high surrogate in its last position
        // counts as alone, even if the string goes on with the low half.
        if (high && i + 1 < range.location + range.length && units[size_t(i) + 1] >= 0xDC00 && units[size_t(i) + 1] <= 0xDFFF) {
            // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            point = 0x10000 + ((point - 0xD800) << 10) + (units[size_t(i) + 1] - 0xDC00);
        } else if (high || low) {
            if (lossByte == 0) break;
            bytes[count++] = lossByte;
        }
        // A loss byte has already set count to 1, which skips the encoding of the surrogate
        // itself.
        if (count == 0) {
            if (point < 0x80) {
                bytes[count++] = static_cast<unsigned char>(point);
            } else if (point < 0x800) {
                // For example, 0xE9 becomes C3 A9.
                bytes[count++] = static_cast<unsigned char>(0xC0 | (point >> 6));
                bytes[count++] = static_cast<unsigned char>(0x80 | (point & 0x3F));
            } else if (point < 0x10000) {
                // For example, 0x20AC becomes E2 82 AC.
                bytes[count++] = static_cast<unsigned char>(0xE0 | (point >> 12));
                bytes[count++] = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F));
                bytes[count++] = static_cast<unsigned char>(0x80 | (point & 0x3F));
            } else {
                // For example, 0x1F600 becomes F0 9F 98 80.
                bytes[count++] = static_cast<unsigned char>(0xF0 | (point >> 18));
                bytes[count++] = static_cast<unsigned char>(0x80 | ((point >> 12) & 0x3F));
                bytes[count++] = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F));
                bytes[count++] = static_cast<unsigned char>(0x80 | (point & 0x3F));
            }
        }
        // Stops before a character that does not fit whole, so the output never ends inside one.
        // With room for 4 bytes, "aé€" yields 3 bytes and 2 units converted; the caller can go on
        // from there.
        if (buffer != nullptr && used + count > maxBufferLength) break;
        if (buffer != nullptr) std::memcpy(buffer + used, bytes, size_t(count));
        used += count;
        converted += point >= 0x10000 ? 2 : 1;
        // A pair used two units, so the low half is skipped here.
        if (point >= 0x10000) i++;
    }
    if (usedBufferLength != nullptr) *usedBufferLength = used;
    return converted;
}

// Reads a leading number and ignores what follows it; text without one gives 0.
double CFStringGetDoubleValue(CFStringRef string) { return std::strtod(stringOf(string)->utf8.c_str(), nullptr); }

CFTypeID CFDataGetTypeID(void) { return DataType; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    // A negative length would turn into a huge size_t in the call below.
    if (length < 0) return nullptr;
    return reinterpret_cast<CFDataRef>(static_cast<objc_object*>(newData(bytes, size_t(length))));
}

CFIndex CFDataGetLength(CFDataRef data) { return CFIndex(checked<Data>(data, "NSData").bytes.size()); }

const UInt8* CFDataGetBytePtr(CFDataRef data) { return checked<Data>(data, "NSData").bytes.data(); }

CFTypeID CFDictionaryGetTypeID(void) { return DictionaryType; }

// Visits entries in stored order. The applier gets borrowed keys and values and must retain what
// it wants to keep.
void CFDictionaryApplyFunction(CFDictionaryRef dictionary, CFDictionaryApplierFunction applier, void* context) {
    for (const auto& entry : checked<Dictionary>(dictionary, "NSDictionary").entries) applier(entry.first, entry.second, context);
}

}  // extern "C"

namespace standin {

// Runs after the Foundation classes are defined, because it adds the type IDs to those existing
// classes.
void registerCoreFoundationClasses() {
    classNamed("NSString")->typeID = StringType;
    classNamed("NSData")->typeID = DataType;
    classNamed("NSDictionary")->typeID = DictionaryType;
    defineClass("CFRunLoop", classNamed("NSObject"), nullptr)->typeID = RunLoopType;
}

}  // namespace standin
