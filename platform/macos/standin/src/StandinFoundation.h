// Stand-in platform layer, internal: the Foundation value objects (strings, URLs, numbers,
// arrays, dictionaries, data, errors) that the media objects hand out and CoreFoundation reads.
// Each new* function returns an object the caller owns (+1).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "StandinObject.h"

namespace standin {

struct String : objc_object {
    using objc_object::objc_object;
    std::string utf8;
};

struct URL : objc_object {
    using objc_object::objc_object;
    std::string text;
};

struct Number : objc_object {
    using objc_object::objc_object;
    long long value = 0;
};

// Holds a reference to each element.
struct Array : objc_object {
    using objc_object::objc_object;
    ~Array() override;
    std::vector<objc_object*> items;
};

// Holds a reference to each key and value.
struct Dictionary : objc_object {
    using objc_object::objc_object;
    ~Dictionary() override;
    std::vector<std::pair<objc_object*, objc_object*>> entries;
};

struct Data : objc_object {
    using objc_object::objc_object;
    std::vector<unsigned char> bytes;
};

struct Error : objc_object {
    using objc_object::objc_object;
    long code = 0;
};

String* newString(const std::string& utf8);
Number* newNumber(long long value);
Data* newData(const void* bytes, size_t length);
Error* newError(long code);
// Takes over the callers' references to the items.
Array* newArray(std::vector<objc_object*> items);
Dictionary* newDictionary(std::vector<std::pair<objc_object*, objc_object*>> entries);

// True when the text is well-formed UTF-8.
bool isValidUtf8(const std::string& text);
// The text in UTF-16 code units.
std::u16string toUtf16(const std::string& utf8);

}  // namespace standin
