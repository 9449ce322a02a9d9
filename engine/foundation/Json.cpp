// Tree building, lookups, editing and release of the JSON document (see Json.h).
#include "foundation/Json.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "foundation/JsonDetail.h"

namespace Fulgor {

namespace detail {

// Builds, searches, edits and frees JSON trees whose nodes hang as sibling lists under a parent's
// child pointer. The create functions make detached nodes, the add and replace functions link them
// into a container, and the detach functions unlink them and clear their sibling pointers. That
// clearing matters because dealloc follows next and frees the rest of the list. Lookups scan
// children from the front through keysEqual, so the first match wins, and the typed ones then test
// that single node. keysEqual folds only A to Z and stops at the first difference, so "ab" against
// "abc" ends at the zero byte.
bool keysEqual(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    for (;; a++, b++) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// The zero fill is relied on everywhere: links, key and text start null, isReference starts 0, and
// the type starts as JSON_Null because that enumerator is 0.
json* newNode() { return static_cast<json*>(std::calloc(1, sizeof(json))); }

}  // namespace detail

namespace {

using detail::keysEqual;
using detail::newNode;

json* newNodeOfType(json::jtype type) {
    json* node = newNode();
    if (node != nullptr) node->type = type;
    return node;
}

char* copyText(const char* text) { return text == nullptr ? nullptr : strdup(text); }

// Walks to the tail on each call, so filling a container of n items this way takes on the order of
// n * n steps. The item must arrive with no siblings: the empty case leaves its prev as it is, and
// a leftover next would bring its followers into this list.
void appendChild(json* container, json* item) {
    json* last = container->child;
    if (last == nullptr) {
        container->child = item;
        return;
    }
    while (last->next != nullptr) last = last->next;
    last->next = item;
    item->prev = last;
}

void unlink(json* container, json* item) {
    if (item->prev != nullptr) item->prev->next = item->next;
    if (item->next != nullptr) item->next->prev = item->prev;
    // The first child has no prev to patch, so the container's head pointer has to move on
    // instead.
    if (container->child == item) container->child = item->next;
    // A cleared next is what lets a caller dealloc the detached item without also freeing the
    // siblings it used to have.
    item->prev = nullptr;
    item->next = nullptr;
}

// Puts replacement where old is in container's list; old leaves the list with no siblings.
void swapIn(json* container, json* old, json* replacement) {
    replacement->next = old->next;
    replacement->prev = old->prev;
    if (replacement->next != nullptr) replacement->next->prev = replacement;
    if (replacement->prev != nullptr) replacement->prev->next = replacement;
    if (container->child == old) container->child = replacement;
    old->next = nullptr;
    old->prev = nullptr;
}

// A string node created from a null text fails here, so the typed lookups report it as absent
// although atKey still finds it.
bool hasType(json* node, json::jtype type) {
    if (node == nullptr || node->type != type) return false;
    return type != json::JSON_String || node->stringValue != nullptr;
}

// The first key comes separately because it is the named parameter of the variadic callers; the
// rest are read one at a time until the null pointer. That terminator must be passed as a pointer,
// since va_arg reads it as one. When a key is missing the remaining arguments stay unread.
// Afterwards the caller may only call va_end on keys.
json* walkPath(json* node, const char* key, va_list keys) {
    json* match = node->atKey(key);
    while (match != nullptr) {
        const char* nextKey = va_arg(keys, const char*);
        if (nextKey == nullptr) break;
        match = match->atKey(nextKey);
    }
    return match;
}

// Releases one node that is in no list, and what it owns.
void releaseDetached(json* item) {
    item->next = nullptr;
    item->dealloc();
}

template <typename T, typename MakeElement>
json* createArrayOf(const T* values, int count, MakeElement makeElement) {
    json* array = json::createArray();
    if (array == nullptr) return nullptr;
    json* last = nullptr;
    // A null values pointer gives an empty array whatever the count. Keeping the tail in last
    // avoids the full walk that appendChild would make for each element.
    for (int i = 0; i < count && values != nullptr; i++) {
        json* element = makeElement(values[i]);
        if (element == nullptr) break;  // out of memory: what was built so far
        if (last == nullptr) {
            array->child = element;
        } else {
            last->next = element;
            element->prev = last;
        }
        last = element;
    }
    return array;
}

}  // namespace

json* json::createNull() { return newNodeOfType(JSON_Null); }

json* json::createBool(bool value) {
    json* node = newNodeOfType(JSON_Bool);
    if (node != nullptr) node->boolValue = value ? 1 : 0;
    return node;
}

json* json::createInteger(long long value) {
    json* node = newNodeOfType(JSON_Integer);
    if (node != nullptr) node->intValue = value;
    return node;
}

json* json::createDouble(double value) {
    json* node = newNodeOfType(JSON_Double);
    if (node != nullptr) node->doubleValue = value;
    return node;
}

json* json::createString(const char* text) {
    json* node = newNodeOfType(JSON_String);
    if (node == nullptr || text == nullptr) return node;
    node->stringValue = strdup(text);
    if (node->stringValue == nullptr) {
        // Plain free is enough, as the node owns neither key, text nor children yet.
        std::free(node);
        return nullptr;
    }
    return node;
}

json* json::createArray() { return newNodeOfType(JSON_Array); }
json* json::createObject() { return newNodeOfType(JSON_Object); }

json* json::createIntArray(const int* values, int count) {
    return createArrayOf(values, count, [](int v) { return createInteger(v); });
}
json* json::createLongLongIntArray(const long long* values, int count) {
    return createArrayOf(values, count, [](long long v) { return createInteger(v); });
}
json* json::createFloatArray(const float* values, int count) {
    return createArrayOf(values, count, [](float v) { return createDouble(static_cast<double>(v)); });
}
json* json::createDoubleArray(const double* values, int count) {
    return createArrayOf(values, count, [](double v) { return createDouble(v); });
}
json* json::createStringArray(const char** texts, int count) {
    return createArrayOf(texts, count, [](const char* t) { return createString(t); });
}

// Loops over siblings but recurses into children, so stack depth grows with nesting and not with
// list length. Called on a node still linked in a container, it would free the later siblings too
// and leave the container pointing at freed memory.
void json::dealloc() {
    json* node = this;
    while (node != nullptr) {
        // Read before the node is freed, since next lives inside it.
        json* following = node->next;
        if (!node->isReference) {
            if (node->child != nullptr) node->child->dealloc();
            // The type test is required because the text pointer shares its storage with the
            // numbers; freeing it for an integer node would pass the number to free.
            if (node->type == JSON_String) std::free(node->stringValue);
        }
        std::free(node->key);
        std::free(node);
        node = following;
    }
}

int json::getArraySize() {
    int size = 0;
    for (json* c = child; c != nullptr; c = c->next) size++;
    return size;
}

json* json::atIndex(int index) {
    json* c = child;
    // With two children, index 2 steps to the second child, then to null, and returns null. A
    // negative index never enters the loop.
    while (c != nullptr && index > 0) {
        c = c->next;
        index--;
    }
    return c;
}

json* json::atKey(const char* wantedKey) {
    for (json* c = child; c != nullptr; c = c->next) {
        // Array elements have null keys, and keysEqual treats two null keys as equal, so both are
        // tested first to keep a null wantedKey from matching an element.
        if (c->key != nullptr && wantedKey != nullptr && keysEqual(c->key, wantedKey)) return c;
    }
    return nullptr;
}

json* json::atKeyWithType(const char* wantedKey, jtype wantedType) {
    json* match = atKey(wantedKey);
    return hasType(match, wantedType) ? match : nullptr;
}

json* json::nullAtKey(const char* k) { return atKeyWithType(k, JSON_Null); }
json* json::boolAtKey(const char* k) { return atKeyWithType(k, JSON_Bool); }
json* json::intAtKey(const char* k) { return atKeyWithType(k, JSON_Integer); }
json* json::doubleAtKey(const char* k) { return atKeyWithType(k, JSON_Double); }
json* json::stringAtKey(const char* k) { return atKeyWithType(k, JSON_String); }
json* json::arrayAtKey(const char* k) { return atKeyWithType(k, JSON_Array); }
json* json::objectAtKey(const char* k) { return atKeyWithType(k, JSON_Object); }

json* json::atKeyRecursive(const char* firstKey, ...) {
    va_list keys;
    va_start(keys, firstKey);
    json* match = walkPath(this, firstKey, keys);
    va_end(keys);
    return match;
}

json* json::atKeyWithTypeRecursive(jtype wantedType, const char* firstKey, ...) {
    va_list keys;
    va_start(keys, firstKey);
    json* match = walkPath(this, firstKey, keys);
    va_end(keys);
    return hasType(match, wantedType) ? match : nullptr;
}

// Each variant needs its own va_start, because a variadic function cannot pass its arguments on to
// another one except as a va_list; the macro repeats that frame around walkPath.
#define FULGOR_JSON_TYPED_PATH(name, wantedType)                      \
    json* json::name(const char* firstKey, ...) {                     \
        va_list keys;                                                 \
        va_start(keys, firstKey);                                     \
        json* match = walkPath(this, firstKey, keys);                 \
        va_end(keys);                                                 \
        return hasType(match, wantedType) ? match : nullptr;          \
    }
FULGOR_JSON_TYPED_PATH(nullAtKeyRecursive, JSON_Null)
FULGOR_JSON_TYPED_PATH(boolAtKeyRecursive, JSON_Bool)
FULGOR_JSON_TYPED_PATH(intAtKeyRecursive, JSON_Integer)
FULGOR_JSON_TYPED_PATH(doubleAtKeyRecursive, JSON_Double)
FULGOR_JSON_TYPED_PATH(stringAtKeyRecursive, JSON_String)
FULGOR_JSON_TYPED_PATH(arrayAtKeyRecursive, JSON_Array)
FULGOR_JSON_TYPED_PATH(objectAtKeyRecursive, JSON_Object)
#undef FULGOR_JSON_TYPED_PATH

void json::addToArray(json* item) {
    if (item == nullptr) return;
    appendChild(this, item);
}

void json::addToObject(const char* newKey, json* item) {
    if (item == nullptr || newKey == nullptr) return;
    // Copied before the old key is freed, so newKey may point at the item's own current key.
    char* keyCopy = strdup(newKey);
    if (keyCopy == nullptr) {
        // A member without a key would break the object; the item was handed over, so release it.
        releaseDetached(item);
        return;
    }
    std::free(item->key);
    item->key = keyCopy;
    appendChild(this, item);
}

void json::addReferenceToArray(json* item) {
    if (item == nullptr) return;
    json* reference = newNode();
    if (reference == nullptr) return;
    // Copies the value, text pointer and child pointer, but also the item's key and links, which
    // must be replaced before the node is used. The item has to outlive the reference, whose
    // shared pointers dangle once the item is released.
    std::memcpy(static_cast<void*>(reference), item, sizeof(json));
    reference->key = nullptr;
    reference->next = nullptr;
    reference->prev = nullptr;
    reference->isReference = 1;
    appendChild(this, reference);
}

void json::addReferenceToObject(const char* newKey, json* item) {
    if (item == nullptr || newKey == nullptr) return;
    json* reference = newNode();
    if (reference == nullptr) return;
    std::memcpy(static_cast<void*>(reference), item, sizeof(json));
    reference->key = strdup(newKey);
    if (reference->key == nullptr) {
        // Here next still holds the item's sibling pointer, so dealloc would free nodes of the
        // item's list; only the block itself is released.
        std::free(reference);
        return;
    }
    reference->next = nullptr;
    reference->prev = nullptr;
    reference->isReference = 1;
    appendChild(this, reference);
}

json* json::detachFromArray(int index) {
    json* item = atIndex(index);
    if (item != nullptr) unlink(this, item);
    return item;
}

json* json::detachFromObject(const char* wantedKey) {
    json* item = atKey(wantedKey);
    if (item != nullptr) unlink(this, item);
    return item;
}

void json::deleteFromArray(int index) {
    json* item = detachFromArray(index);
    if (item != nullptr) item->dealloc();
}

// Removes the first match only; a later member with the same key then becomes the one that lookups
// find.
void json::deleteFromObject(const char* wantedKey) {
    json* item = detachFromObject(wantedKey);
    if (item != nullptr) item->dealloc();
}

void json::replaceInArray(int index, json* item) {
    if (item == nullptr) return;
    json* old = atIndex(index);
    if (old == nullptr) {
        releaseDetached(item);
        return;
    }
    swapIn(this, old, item);
    old->dealloc();
}

void json::replaceInObject(const char* wantedKey, json* item) {
    if (item == nullptr) return;
    json* old = atKey(wantedKey);
    // Copied while both the old member and the item are intact, since wantedKey may point into
    // either one's key. The new member takes the spelling of wantedKey: replacing "Name" through
    // "name" leaves "name".
    char* keyCopy = old != nullptr ? strdup(wantedKey) : nullptr;
    if (keyCopy == nullptr) {  // no such member (or no memory for the key)
        releaseDetached(item);
        return;
    }
    std::free(item->key);
    item->key = keyCopy;
    swapIn(this, old, item);
    // swapIn has cleared the old node's links, so this frees only that node and its subtree.
    old->dealloc();
}

// isReference stays 0 in the copy, so duplicating a reference gives a node that owns its text and
// children. Without recurse, a copied array or object is empty.
json* json::duplicate(bool recurse) {
    json* copy = newNode();
    if (copy == nullptr) return nullptr;
    copy->type = type;
    std::memcpy(&copy->intValue, &intValue, sizeof(intValue));  // the whole 8-byte value
    if (type == JSON_String) {
        // Overwrites the pointer that the copy above took from the source, so that the two nodes
        // do not free the same text.
        copy->stringValue = copyText(stringValue);
        if (stringValue != nullptr && copy->stringValue == nullptr) {
            std::free(copy);
            return nullptr;
        }
    }
    if (key != nullptr) {
        copy->key = strdup(key);
        if (copy->key == nullptr) {
            copy->dealloc();
            return nullptr;
        }
    }
    if (!recurse) return copy;
    json* last = nullptr;
    for (json* c = child; c != nullptr; c = c->next) {
        json* childCopy = c->duplicate(true);
        if (childCopy == nullptr) {
            // Children copied so far are already linked under copy, so one call releases them all.
            // Unlike createArrayOf, a failure here returns no partial result.
            copy->dealloc();
            return nullptr;
        }
        if (last == nullptr) {
            copy->child = childCopy;
        } else {
            last->next = childCopy;
            childCopy->prev = last;
        }
        last = childCopy;
    }
    return copy;
}

}  // namespace Fulgor
