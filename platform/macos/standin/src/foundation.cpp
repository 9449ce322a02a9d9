// see StandinFoundation.h: the Foundation classes the macOS build messages (NSObject,
// NSAutoreleasePool, NSString, NSURL, NSNumber, NSArray, NSDictionary, NSData, NSError).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "StandinFoundation.h"

namespace standin {

namespace {

// The layout of the fast-enumeration state the caller passes (platform ABI).
struct FastEnumerationState {
    // Number of items handed out so far; the caller starts it at 0 and passes the same structure
    // each time.
    unsigned long state;
    id* itemsPtr;
    // The caller reads through this pointer on each step and treats a changed value as a mutation
    // during the loop.
    unsigned long* mutationsPtr;
    unsigned long extra[5];
};

// Filled in by registerFoundationClasses and null until then, which is why each new... function
// below calls registerClasses first. As plain pointers they have no initializer that could run
// later and wipe an early registration.
Class nsObject, nsString, nsURL, nsNumber, nsArray, nsDictionary, nsData, nsError;

// ---- NSObject ---------------------------------------------------------------------------------
id classAlloc(id self, SEL) {
    auto* c = static_cast<objc_class*>(static_cast<objc_object*>(self));
    // A null allocator marks classes whose objects come only from the C++ functions or class
    // methods; alloc on them stops the program with the class name.
    if (c->allocate == nullptr) {
        std::fprintf(stderr, "stand-in runtime: +alloc of %s is not supported\n", c->name.c_str());
        std::abort();
    }
    return c->allocate(c);
}
id objectInit(id self, SEL) { return self; }
id objectRetain(id self, SEL) { return retain(self); }
void objectRelease(id self, SEL) { release(self); }
id objectAutorelease(id self, SEL) { return autorelease(self); }
// Searches the class and then its superclasses, so inherited methods count. It looks at instance
// methods only.
BOOL objectRespondsToSelector(id self, SEL, SEL selector) {
    for (Class c = self->isa; c != nullptr; c = c->superclass) {
        if (c->instanceMethods.count(selector) != 0) return YES;
    }
    return NO;
}

// ---- NSAutoreleasePool --------------------------------------------------------------------
id poolInit(id self, SEL) {
    // The pool object itself is the marker: the pop must be given the same object that was pushed.
    pushAutoreleasePool(self);
    return self;
}
// Serves both release and drain. The pop comes first because it needs the pool object to find its
// place in the stack, and the release may free that object.
void poolRelease(id self, SEL) {
    popAutoreleasePool(self);
    release(self);
}

// ---- NSString -----------------------------------------------------------------------------
id stringInitWithUTF8String(id self, SEL, const char* text) {
    // Null or malformed text makes init fail. The release uses up the reference from alloc, so the
    // caller must go on with the returned nil.
    if (text == nullptr || !isValidUtf8(text)) {
        release(self);
        return nullptr;
    }
    static_cast<String*>(static_cast<objc_object*>(self))->utf8 = text;
    return self;
}
// Points into the string's own storage, so it is valid only while the string lives.
const char* stringUTF8String(id self, SEL) { return static_cast<String*>(static_cast<objc_object*>(self))->utf8.c_str(); }
// Counts UTF-16 units, the same measure as CFStringGetLength.
unsigned long stringLength(id self, SEL) {
    return toUtf16(static_cast<String*>(static_cast<objc_object*>(self))->utf8).size();
}
// Reads leading decimal digits: "12abc" gives 12 and "abc" gives 0.
int stringIntValue(id self, SEL) {
    return static_cast<int>(std::strtol(static_cast<String*>(static_cast<objc_object*>(self))->utf8.c_str(), nullptr, 10));
}

// ---- NSURL: a string with a scheme and none of the characters a URL cannot hold ---------------
bool isUrlText(const std::string& text) {
    const size_t colon = text.find(':');
    // No colon, or one in first place, means there is no scheme.
    if (colon == std::string::npos || colon == 0) return false;
    for (unsigned char c : text) {
        // Spaces, control characters and bytes from 0x7F up are refused, so text beyond ASCII has
        // to arrive percent-encoded: "a:b%20c" passes and "a:b c" does not.
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return false;
    }
    return true;
}
id urlInitWithString(id self, SEL, id string) {
    // Null for nil or for an object that is not a string; both make init fail like malformed text.
    auto* text = as<String>(string, "NSString");
    if (text == nullptr || !isUrlText(text->utf8)) {
        release(self);
        return nullptr;
    }
    static_cast<URL*>(static_cast<objc_object*>(self))->text = text->utf8;
    return self;
}
id urlAbsoluteString(id self, SEL) {
    // Makes a new string on each call, so callers must not compare results by pointer.
    return autorelease(newString(static_cast<URL*>(static_cast<objc_object*>(self))->text));
}

// ---- NSNumber ------------------------------------------------------------------------------
id numberWithBool(id, SEL, BOOL value) { return autorelease(newNumber(value ? 1 : 0)); }
id numberWithInt(id, SEL, int value) { return autorelease(newNumber(value)); }
int numberIntValue(id self, SEL) { return static_cast<int>(static_cast<Number*>(static_cast<objc_object*>(self))->value); }
BOOL numberBoolValue(id self, SEL) { return static_cast<Number*>(static_cast<objc_object*>(self))->value != 0 ? YES : NO; }

// ---- NSArray -------------------------------------------------------------------------------
Array* arrayOf(id self) { return static_cast<Array*>(static_cast<objc_object*>(self)); }
unsigned long arrayCount(id self, SEL) { return arrayOf(self)->items.size(); }
id arrayObjectAtIndex(id self, SEL, unsigned long index) {
    // A bad index is a programming error and stops the program, whereas firstObject below gives
    // nil for an empty array.
    if (index >= arrayOf(self)->items.size()) {
        std::fprintf(stderr, "stand-in runtime: index %lu beyond bounds [0 .. %zu)\n", index, arrayOf(self)->items.size());
        std::abort();
    }
    // Borrowed from the array; the caller retains it to keep it past the array's life.
    return arrayOf(self)->items[index];
}
id arrayFirstObject(id self, SEL) { return arrayOf(self)->items.empty() ? nullptr : arrayOf(self)->items[0]; }
// Hands out up to `count` items per call through the caller's buffer, as the platform may.
unsigned long arrayEnumerate(id self, SEL, FastEnumerationState* state, id* buffer, unsigned long count) {
    // The arrays do not change after creation, so one shared value that stays 0 serves them all.
    // It has to be a real variable because the caller dereferences the pointer.
    static unsigned long neverMutated = 0;
    const std::vector<objc_object*>& items = arrayOf(self)->items;
    // Returning 0 ends the caller's loop.
    if (state->state >= items.size() || count == 0) return 0;
    // With 20 items and a buffer of 16, the calls return 16, then 4, then 0.
    const unsigned long n = std::min<unsigned long>(count, items.size() - state->state);
    for (unsigned long i = 0; i < n; i++) buffer[i] = items[state->state + i];
    state->itemsPtr = buffer;
    state->mutationsPtr = &neverMutated;
    state->state += n;
    return n;
}

// ---- NSDictionary --------------------------------------------------------------------------
bool sameKey(objc_object* a, objc_object* b) {
    if (a == b) return true;
    auto* sa = as<String>(a, "NSString");
    auto* sb = as<String>(b, "NSString");
    if (sa != nullptr && sb != nullptr) return sa->utf8 == sb->utf8;
    auto* na = as<Number>(a, "NSNumber");
    auto* nb = as<Number>(b, "NSNumber");
    return na != nullptr && nb != nullptr && na->value == nb->value;
}
id dictionaryWithObjectsForKeysCount(id, SEL, const id* objects, const id* keys, unsigned long count) {
    std::vector<std::pair<objc_object*, objc_object*>> entries;
    // The message passes objects before keys, while entries hold the key first. Both are retained
    // because the dictionary's destructor releases both.
    for (unsigned long i = 0; i < count; i++) entries.emplace_back(retain(keys[i]), retain(objects[i]));
    return autorelease(newDictionary(std::move(entries)));
}
id dictionaryObjectForKey(id self, SEL, id key) {
    // A linear search in insertion order, so the first matching key wins. The value returned is
    // borrowed.
    for (const auto& entry : static_cast<Dictionary*>(static_cast<objc_object*>(self))->entries) {
        if (sameKey(entry.first, key)) return entry.second;
    }
    return nullptr;
}
unsigned long dictionaryCount(id self, SEL) { return static_cast<Dictionary*>(static_cast<objc_object*>(self))->entries.size(); }

// ---- NSData --------------------------------------------------------------------------------
unsigned long dataLength(id self, SEL) { return static_cast<Data*>(static_cast<objc_object*>(self))->bytes.size(); }
// Valid only while the data object lives.
const void* dataBytes(id self, SEL) { return static_cast<Data*>(static_cast<objc_object*>(self))->bytes.data(); }

}  // namespace

// Releases each item once, to match newArray, which takes over references without retaining.
Array::~Array() {
    for (objc_object* item : items) release(item);
}

Dictionary::~Dictionary() {
    for (const auto& entry : entries) {
        release(entry.first);
        release(entry.second);
    }
}

// Returns an object with one reference that the caller owns; class methods such as numberWithInt:
// pass theirs to autorelease.
String* newString(const std::string& utf8) {
    registerClasses();
    auto* s = new String(nsString);
    s->utf8 = utf8;
    return s;
}

Number* newNumber(long long value) {
    registerClasses();
    auto* n = new Number(nsNumber);
    n->value = value;
    return n;
}

Data* newData(const void* bytes, size_t length) {
    registerClasses();
    auto* d = new Data(nsData);
    // Copies the bytes. The test keeps a null pointer out of the copy when length is 0.
    if (length > 0) d->bytes.assign(static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + length);
    return d;
}

Error* newError(long code) {
    registerClasses();
    auto* e = new Error(nsError);
    e->code = code;
    return e;
}

// Takes over one reference per item, so a caller that puts in borrowed objects must retain them
// first.
Array* newArray(std::vector<objc_object*> items) {
    registerClasses();
    auto* a = new Array(nsArray);
    a->items = std::move(items);
    return a;
}

// Takes over one reference to each key and each value, as newArray does for items.
Dictionary* newDictionary(std::vector<std::pair<objc_object*, objc_object*>> entries) {
    registerClasses();
    auto* d = new Dictionary(nsDictionary);
    d->entries = std::move(entries);
    return d;
}

bool isValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the number of bytes that follow: 110 one, 1110 two,
        // 11110 three. Anything else, such as a stray continuation byte, gives -1 and fails.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The lead byte and its followers must all fit: a lone 0xC3 at the end has 1 byte left and
        // needs more than 1, so it fails. This also keeps the loop below inside the text.
        if (extra < 0 || text.size() - i <= size_t(extra)) return false;
        for (int k = 1; k <= extra; k++) {
            // Each following byte must have the form 10xxxxxx.
            if ((static_cast<unsigned char>(text[i + size_t(k)]) & 0xC0) != 0x80) return false;
        }
        i += size_t(extra) + 1;
    }
    return true;
}

// Expects text that passed isValidUtf8, since it takes the sequence length from the lead byte
// without checking the bytes that follow.
std::u16string toUtf16(const std::string& utf8) {
    std::u16string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t point = c;
        int extra = 0;
        if (c >= 0xF0) {
            point = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            point = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            point = c & 0x1F;
            extra = 1;
        }
        // Each following byte adds six bits: F0 9F 98 80 goes from 0 to 0x1F, 0x7D8 and 0x1F600.
        // The bound on i + k prevents reading past the end of a sequence that is cut short.
        for (int k = 1; k <= extra && i + size_t(k) < utf8.size(); k++) point = (point << 6) | (utf8[i + size_t(k)] & 0x3F);
        i += size_t(extra) + 1;
        if (point >= 0x10000) {
            // Points from 0x10000 up need two units: 0x1F600 less 0x10000 is 0xF600, whose upper
            // part 0x3D gives 0xD83D and whose low ten bits 0x200 give 0xDE00.
            point -= 0x10000;
            out.push_back(char16_t(0xD800 + (point >> 10)));
            out.push_back(char16_t(0xDC00 + (point & 0x3FF)));
        } else {
            out.push_back(char16_t(point));
        }
    }
    return out;
}

void registerFoundationClasses() {
    // Defined first because the other classes name it as their superclass.
    nsObject = defineClass("NSObject", nullptr, allocateAs<objc_object>);
    // The only alloc. It uses the allocator of the class that receives the message, so a subclass
    // needs no alloc of its own.
    nsObject->classMethods[sel_registerName("alloc")] = method(classAlloc);
    nsObject->instanceMethods[sel_registerName("init")] = method(objectInit);
    nsObject->instanceMethods[sel_registerName("retain")] = method(objectRetain);
    nsObject->instanceMethods[sel_registerName("release")] = method(objectRelease);
    nsObject->instanceMethods[sel_registerName("autorelease")] = method(objectAutorelease);
    nsObject->instanceMethods[sel_registerName("respondsToSelector:")] = method(objectRespondsToSelector);

    // A plain object without fields is enough, since the pool stack refers to the pool only by its
    // pointer.
    Class pool = defineClass("NSAutoreleasePool", nsObject, allocateAs<objc_object>);
    pool->instanceMethods[sel_registerName("init")] = method(poolInit);
    pool->instanceMethods[sel_registerName("release")] = method(poolRelease);
    pool->instanceMethods[sel_registerName("drain")] = method(poolRelease);

    nsString = defineClass("NSString", nsObject, allocateAs<String>);
    nsString->instanceMethods[sel_registerName("initWithUTF8String:")] = method(stringInitWithUTF8String);
    nsString->instanceMethods[sel_registerName("UTF8String")] = method(stringUTF8String);
    nsString->instanceMethods[sel_registerName("length")] = method(stringLength);
    nsString->instanceMethods[sel_registerName("intValue")] = method(stringIntValue);

    nsURL = defineClass("NSURL", nsObject, allocateAs<URL>);
    nsURL->instanceMethods[sel_registerName("initWithString:")] = method(urlInitWithString);
    nsURL->instanceMethods[sel_registerName("absoluteString")] = method(urlAbsoluteString);

    // From here on the classes have no allocator: numbers and dictionaries come from class methods
    // or the C++ functions, the others from the C++ functions alone.
    nsNumber = defineClass("NSNumber", nsObject, nullptr);
    nsNumber->classMethods[sel_registerName("numberWithBool:")] = method(numberWithBool);
    nsNumber->classMethods[sel_registerName("numberWithInt:")] = method(numberWithInt);
    nsNumber->instanceMethods[sel_registerName("intValue")] = method(numberIntValue);
    nsNumber->instanceMethods[sel_registerName("boolValue")] = method(numberBoolValue);

    nsArray = defineClass("NSArray", nsObject, nullptr);
    nsArray->instanceMethods[sel_registerName("count")] = method(arrayCount);
    nsArray->instanceMethods[sel_registerName("objectAtIndex:")] = method(arrayObjectAtIndex);
    nsArray->instanceMethods[sel_registerName("firstObject")] = method(arrayFirstObject);
    nsArray->instanceMethods[sel_registerName("countByEnumeratingWithState:objects:count:")] = method(arrayEnumerate);

    nsDictionary = defineClass("NSDictionary", nsObject, nullptr);
    nsDictionary->classMethods[sel_registerName("dictionaryWithObjects:forKeys:count:")] =
        method(dictionaryWithObjectsForKeysCount);
    nsDictionary->instanceMethods[sel_registerName("objectForKey:")] = method(dictionaryObjectForKey);
    nsDictionary->instanceMethods[sel_registerName("count")] = method(dictionaryCount);

    nsData = defineClass("NSData", nsObject, nullptr);
    nsData->instanceMethods[sel_registerName("length")] = method(dataLength);
    nsData->instanceMethods[sel_registerName("bytes")] = method(dataBytes);

    nsError = defineClass("NSError", nsObject, nullptr);
}

}  // namespace standin
