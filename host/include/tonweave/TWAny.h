#pragma once

// TWAny: the host's dynamically typed value; TWAnyMap: a string-keyed map of them that keeps
// its keys in insertion order (descriptions list their entries in a meaningful order).
//
// Conversions are strict: convert<T>() and TWAnyMap::get<T>() answer only the type that is
// stored and raise std::bad_any_cast for any other, so an int is not a float. All of this is
// header code; the host and every extension compile their own copies, and nothing here depends
// on typeinfo being shared between them.

#include <any>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tonweave/Result.h"

namespace tonweave {

class TWAny;

class TWAnyMap {
public:
    using Entry = std::pair<std::string, TWAny>;

    TWAnyMap() = default;
    TWAnyMap(std::initializer_list<Entry> entries);

    bool hasKey(const std::string& key) const;
    // A copy of the value under the key; std::out_of_range when the key is missing.
    TWAny at(const std::string& key) const;
    // The value under the key converted to T, or the fallback when the key is missing; a value
    // of another type raises std::bad_any_cast.
    template <typename T>
    T get(const std::string& key, T fallback) const;
    // Inserts at the end, or replaces the value in place when the key exists.
    void set(const std::string& key, TWAny value);
    bool remove(const std::string& key);

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    std::vector<std::string> keys() const;
    std::vector<Entry>::const_iterator begin() const { return entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries.end(); }

private:
    const TWAny* find(const std::string& key) const;
    std::vector<Entry> entries;
};

class TWAny {
public:
    // The callables that travel in a TWAny: property getters and setters in their result and
    // plain forms, and action handlers.
    using ResultGetter = std::function<Result<TWAny>()>;
    using PlainGetter = std::function<TWAny()>;
    using ResultSetter = std::function<Result<void>(const TWAny&)>;
    using PlainSetter = std::function<void(const TWAny&)>;
    using ActionHandler = std::function<Result<TWAny>(const TWAnyMap&)>;

    TWAny() = default;
    TWAny(bool held) : value(held) {}
    TWAny(int held) : value(held) {}
    TWAny(float held) : value(held) {}
    TWAny(double held) : value(held) {}
    TWAny(std::string held) : value(std::move(held)) {}
    TWAny(const char* held) : value(std::string(held)) {}
    TWAny(TWAnyMap held) : value(std::move(held)) {}
    TWAny(ResultGetter held) : value(std::move(held)) {}
    TWAny(PlainGetter held) : value(std::move(held)) {}
    TWAny(ResultSetter held) : value(std::move(held)) {}
    TWAny(PlainSetter held) : value(std::move(held)) {}
    TWAny(ActionHandler held) : value(std::move(held)) {}

    bool isEmpty() const { return value.index() == 0; }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }

    // The stored value as T; std::bad_any_cast when another type (or nothing) is stored.
    template <typename T>
    T convert() const {
        if (const T* held = std::get_if<T>(&value)) return *held;
        throw std::bad_any_cast();
    }

    // "empty", "bool", "int", "float", "double", "string", "map" or "function".
    const char* typeName() const {
        static constexpr const char* names[] = {"empty", "bool", "int", "float", "double", "string",
                                                "map", "function", "function", "function",
                                                "function", "function"};
        return names[value.index()];
    }

private:
    std::variant<std::monostate, bool, int, float, double, std::string, TWAnyMap, ResultGetter,
                 PlainGetter, ResultSetter, PlainSetter, ActionHandler>
        value;
};

inline TWAnyMap::TWAnyMap(std::initializer_list<Entry> list) {
    for (const Entry& entry : list) set(entry.first, entry.second);
}

inline const TWAny* TWAnyMap::find(const std::string& key) const {
    for (const Entry& entry : entries)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

inline bool TWAnyMap::hasKey(const std::string& key) const { return find(key) != nullptr; }

inline TWAny TWAnyMap::at(const std::string& key) const {
    if (const TWAny* found = find(key)) return *found;
    throw std::out_of_range("TWAnyMap has no key '" + key + "'");
}

template <typename T>
T TWAnyMap::get(const std::string& key, T fallback) const {
    const TWAny* found = find(key);
    return found ? found->convert<T>() : fallback;
}

inline void TWAnyMap::set(const std::string& key, TWAny value) {
    for (Entry& entry : entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries.emplace_back(key, std::move(value));
}

inline bool TWAnyMap::remove(const std::string& key) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first == key) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}

inline std::vector<std::string> TWAnyMap::keys() const {
    std::vector<std::string> result;
    result.reserve(entries.size());
    for (const Entry& entry : entries) result.push_back(entry.first);
    return result;
}

}  // namespace tonweave
