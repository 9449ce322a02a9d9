#pragma once
// Fulgor::json: a JSON document as a tree of heap nodes.
//
// IMPLEMENTATION NOTES
// A node is a zero-filled calloc block; texts come from malloc/strdup; everything is released
// with free. A tree has no owner object: the caller keeps the root and releases it with dealloc.
// The children of a node form a doubly linked list in document order (child = first element);
// a node is in at most one list. A node owns its key and, unless it is a reference, its text and
// all its children. Keys are compared with ASCII case folding everywhere.
//
// Parsing and printing recurse once per nesting level; parse refuses documents nested deeper
// than maxParseDepth so that hostile files cannot exhaust the stack.
//
// Thread: any; separate trees may be used on different threads at once, one tree must not be
// used by two threads while either edits it. Nothing here is for the audio thread (it allocates).
#include <cstdint>

#include "foundation/Export.h"

namespace Fulgor {

class FULGOR_EXPORT_CLASS json {
public:
    enum jtype : int32_t {
        JSON_Null = 0,
        JSON_Bool = 1,
        JSON_Integer = 2,
        JSON_Double = 3,
        JSON_String = 4,
        JSON_Array = 5,
        JSON_Object = 6,
    };

    // Arrays and objects nested deeper than this make parse fail.
    static constexpr int maxParseDepth = 512;

    json* next;   // following sibling, null for the last child
    json* prev;   // preceding sibling, null for the first child
    json* child;  // first child of an array or object
    char* key;    // member name of an object member (owned), else null
    union {
        long long intValue;   // JSON_Integer
        double doubleValue;   // JSON_Double
        int32_t boolValue;    // JSON_Bool: 0 or 1
        char* stringValue;    // JSON_String: owned text, may be null (createString(nullptr))
    };
    uint8_t isReference;  // 1: shares children and text with another node, owns only its key
    jtype type;

    // Parses text into a new tree; null on malformed text, nesting deeper than maxParseDepth or
    // out of memory. On success parseEnd (when given) receives the position after the value, after
    // the trailing white space when requireEnd; requireEnd fails unless the text ends there.
    // parseEnd is left unchanged on failure.
    static json* parse(const char* text, const char** parseEnd = nullptr, bool requireEnd = false);
    // Strips white space and comments in place; the result is never longer than the input.
    static void minify(char* text);

    // New detached nodes, or null when memory runs out. createString copies the text; a null
    // text stays null.
    static json* createNull();
    static json* createBool(bool value);
    static json* createInteger(long long value);
    static json* createDouble(double value);
    static json* createString(const char* text);
    static json* createArray();
    static json* createObject();
    // New arrays of integer, double or string nodes in order. A count of 0 or less gives an empty
    // array; when memory runs out for an element, the array built so far is returned (null only
    // when the array node itself cannot be made).
    static json* createIntArray(const int* values, int count);
    static json* createLongLongIntArray(const long long* values, int count);
    static json* createFloatArray(const float* values, int count);
    static json* createDoubleArray(const double* values, int count);
    static json* createStringArray(const char** texts, int count);

    // Releases this node, its subtree and every node after it in its sibling list. For a
    // reference node only the key is released.
    void dealloc();
    // The node rendered as a new heap text (release with free), compact or indented with tabs;
    // null when memory runs out.
    char* print(bool formatted);

    // Number of children (arrays and objects alike).
    int getArraySize();
    // Child at index (0 or less: the first), null past the end.
    json* atIndex(int index);
    // First child whose key equals key ignoring ASCII case, or null.
    json* atKey(const char* key);
    // First child with that key if it has the given type (a string must also have a text).
    // Only the first child with the key is examined.
    json* atKeyWithType(const char* key, jtype wantedType);
    json* nullAtKey(const char* key);
    json* boolAtKey(const char* key);
    json* intAtKey(const char* key);
    json* doubleAtKey(const char* key);
    json* stringAtKey(const char* key);
    json* arrayAtKey(const char* key);
    json* objectAtKey(const char* key);
    // Follows a path of keys ended by a null pointer, each among the children of the previous
    // match; null as soon as a key is missing.
    json* atKeyRecursive(const char* key, ...);
    // The same walk, then the type test of the typed lookup on the final node.
    json* atKeyWithTypeRecursive(jtype wantedType, const char* key, ...);
    json* nullAtKeyRecursive(const char* key, ...);
    json* boolAtKeyRecursive(const char* key, ...);
    json* intAtKeyRecursive(const char* key, ...);
    json* doubleAtKeyRecursive(const char* key, ...);
    json* stringAtKeyRecursive(const char* key, ...);
    json* arrayAtKeyRecursive(const char* key, ...);
    json* objectAtKeyRecursive(const char* key, ...);

    // Appends item (taking ownership); a null item is ignored.
    void addToArray(json* item);
    // Gives item a copy of key (releasing its old key) and appends it (taking ownership); no check
    // for an existing member. A null item is ignored; key must not be null.
    void addToObject(const char* key, json* item);
    // Appends a new reference node sharing item's value and children (item stays the caller's).
    // Nothing happens when memory runs out.
    void addReferenceToArray(json* item);
    void addReferenceToObject(const char* key, json* item);
    // Unlinks and returns the child at index (0 or less: the first) / with key, with no siblings;
    // the caller owns it. Null when there is none.
    json* detachFromArray(int index);
    json* detachFromObject(const char* key);
    // Detach and release; nothing when there is no such child.
    void deleteFromArray(int index);
    void deleteFromObject(const char* key);
    // Puts item where the child at index / with key was and releases the old child; when there is
    // no such child the item is released instead. A null item leaves the container unchanged.
    void replaceInArray(int index, json* item);
    void replaceInObject(const char* key, json* item);
    // A new node with copies of this node's type, value, key and text, no siblings, not a
    // reference; with recurse also copies of all children. Null when memory runs out.
    json* duplicate(bool recurse);
};

}  // namespace Fulgor
