// Tree to JSON text (see Json.h).
//
// IMPLEMENTATION NOTES
// The output grows in whole multiples of printGrowthBytes, always keeping room for the
// terminating zero. Compact output has no white space at all; formatted output indents with tabs:
// a container that is a member value does not indent its opening bracket, one that is the node
// printed or an array element does; arrays of scalars print on one line ("[ 1, 2, 3 ]").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/Json.h"

namespace Fulgor {
namespace {

constexpr uint32_t printGrowthBytes = 2048;
// Texts beyond this are refused rather than letting the 32-bit sizes wrap.
constexpr uint32_t maxPrintBytes = 0x7FFFF800u;

// The growing output of printing.
struct printInfo {
    char* buffer;
    uint32_t capacity;  // bytes allocated
    uint32_t length;    // bytes written
};

class Printer {
public:
    explicit Printer(printInfo* info) : info_(info) {}

    // Makes room for need more bytes plus the terminating zero; false when memory runs out.
    bool reserve(uint32_t need) {
        const uint32_t free = info_->capacity - info_->length;
        if (need < free) return true;
        if (need > maxPrintBytes - info_->capacity) return false;
        const uint32_t missing = need + 1 - free;
        const uint32_t growth = (missing + printGrowthBytes - 1) / printGrowthBytes * printGrowthBytes;
        char* grown = static_cast<char*>(std::realloc(info_->buffer, info_->capacity + growth));
        if (grown == nullptr) return false;
        info_->buffer = grown;
        info_->capacity += growth;
        return true;
    }

    bool put(const char* text, uint32_t size) {
        if (!reserve(size)) return false;
        std::memcpy(info_->buffer + info_->length, text, size);
        info_->length += size;
        return true;
    }
    bool put(char c) { return put(&c, 1); }
    bool put(const char* text) { return put(text, static_cast<uint32_t>(std::strlen(text))); }
    bool indent(int depth) {
        for (int i = 0; i < depth; i++) {
            if (!put('\t')) return false;
        }
        return true;
    }

    bool quoted(const char* text) {
        if (text == nullptr) return put("null");
        if (!put('"')) return false;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        while (*p != 0) {
            const unsigned char c = *p;
            bool ok = true;
            switch (c) {
                case '"': ok = put("\\\""); break;
                case '\\': ok = put("\\\\"); break;
                case '\b': ok = put("\\b"); break;
                case '\t': ok = put("\\t"); break;
                case '\n': ok = put("\\n"); break;
                case '\f': ok = put("\\f"); break;
                case '\r': ok = put("\\r"); break;
                default:
                    if (c < 0x20) {
                        char escape[8];
                        std::snprintf(escape, sizeof escape, "\\u%04x", c);
                        ok = put(escape);
                    } else if (c >= 0x80) {
                        const int sequence = wellFormedUtf8Length(p);
                        if (sequence > 0) {
                            ok = put(reinterpret_cast<const char*>(p), static_cast<uint32_t>(sequence));
                            p += sequence;
                            if (!ok) return false;
                            continue;
                        }
                        // A stray byte becomes the UTF-8 form of its value.
                        const char twoBytes[2] = {static_cast<char>(0xC0 | (c >> 6)),
                                                  static_cast<char>(0x80 | (c & 0x3F))};
                        ok = put(twoBytes, 2);
                    } else {
                        ok = put(static_cast<char>(c));
                    }
            }
            if (!ok) return false;
            p++;
        }
        return put('"');
    }

    bool value(json* node, int depth, bool formatted, bool isMemberValue) {
        char number[64];
        switch (node->type) {
            case json::JSON_Null: return put("null");
            case json::JSON_Bool: return put(node->boolValue ? "true" : "false");
            case json::JSON_Integer:
                std::snprintf(number, sizeof number, "%lld", node->intValue);
                return put(number);
            case json::JSON_Double: {
                const double magnitude = node->doubleValue < 0 ? -node->doubleValue : node->doubleValue;
                const bool scientific = magnitude < 1e-6 || magnitude > 1e9 || magnitude != magnitude;
                // %f is used only up to 1e9, so every rendering fits the small buffer.
                std::snprintf(number, sizeof number, scientific ? "%e" : "%f", node->doubleValue);
                return put(number);
            }
            case json::JSON_String: return quoted(node->stringValue);
            case json::JSON_Array: return array(node, depth, formatted, isMemberValue);
            case json::JSON_Object: return object(node, depth, formatted, isMemberValue);
        }
        return put("null");  // a corrupted type prints as null rather than failing
    }

private:
    // Length of the well-formed UTF-8 sequence starting at a byte from 0x80 up, or 0.
    static int wellFormedUtf8Length(const unsigned char* p) {
        int continuation;
        if (p[0] >= 0xC0 && p[0] <= 0xDF) {
            continuation = 1;
        } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
            continuation = 2;
        } else if (p[0] >= 0xF0 && p[0] <= 0xF7) {
            continuation = 3;
        } else {
            return 0;
        }
        // Each continuation byte is checked before the next is read, so the terminating zero
        // stops the walk inside the text.
        for (int i = 1; i <= continuation; i++) {
            if (p[i] < 0x80 || p[i] > 0xBF) return 0;
        }
        return continuation + 1;
    }

    static bool isContainer(const json* node) {
        return node->type == json::JSON_Array || node->type == json::JSON_Object;
    }

    bool array(json* node, int depth, bool formatted, bool isMemberValue) {
        if (formatted && !isMemberValue && !indent(depth)) return false;
        if (!put('[')) return false;
        if (node->child == nullptr) return put(']');
        if (!formatted) {
            for (json* c = node->child; c != nullptr; c = c->next) {
                if (!value(c, depth + 1, false, false)) return false;
                if (c->next != nullptr && !put(',')) return false;
            }
            return put(']');
        }
        bool hasContainer = false;
        for (json* c = node->child; c != nullptr; c = c->next) hasContainer = hasContainer || isContainer(c);
        if (!hasContainer) {
            if (!put(' ')) return false;
            for (json* c = node->child; c != nullptr; c = c->next) {
                if (!value(c, depth + 1, true, false)) return false;
                if (c->next != nullptr && !put(',')) return false;
                if (!put(' ')) return false;
            }
            return put(']');
        }
        if (!put('\n')) return false;
        for (json* c = node->child; c != nullptr; c = c->next) {
            // Container elements indent themselves; scalars are written as they are.
            if (!value(c, depth + 1, true, false)) return false;
            if (c->next != nullptr && !put(',')) return false;
            if (!put('\n')) return false;
        }
        return indent(depth) && put(']');
    }

    bool object(json* node, int depth, bool formatted, bool isMemberValue) {
        if (formatted && !isMemberValue && !indent(depth)) return false;
        if (!put('{')) return false;
        if (node->child == nullptr) return put('}');
        if (formatted && !put('\n')) return false;
        for (json* c = node->child; c != nullptr; c = c->next) {
            if (formatted && !indent(depth + 1)) return false;
            if (!quoted(c->key) || !put(':')) return false;
            if (formatted && !put(' ')) return false;
            if (!value(c, depth + 1, formatted, true)) return false;
            if (c->next != nullptr && !put(',')) return false;
            if (formatted && !put('\n')) return false;
        }
        if (formatted && !indent(depth)) return false;
        return put('}');
    }

    printInfo* info_;
};

}  // namespace

char* json::print(bool formatted) {
    printInfo info{static_cast<char*>(std::malloc(printGrowthBytes)), printGrowthBytes, 0};
    if (info.buffer == nullptr) return nullptr;
    Printer printer(&info);
    if (!printer.value(this, 0, formatted, false)) {
        std::free(info.buffer);
        return nullptr;
    }
    info.buffer[info.length] = '\0';
    return info.buffer;
}

void json::minify(char* text) {
    if (text == nullptr) return;
    char* out = text;
    const char* in = text;
    while (*in != '\0') {
        const char c = *in;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            in++;
        } else if (c == '/' && in[1] == '/') {
            while (*in != '\0' && *in != '\n') in++;
        } else if (c == '/' && in[1] == '*') {
            in += 2;
            while (*in != '\0' && !(in[0] == '*' && in[1] == '/')) in++;
            if (*in != '\0') in += 2;
        } else if (c == '"') {
            *out++ = *in++;
            while (*in != '\0' && *in != '"') {
                if (*in == '\\' && in[1] != '\0') *out++ = *in++;
                *out++ = *in++;
            }
            if (*in == '"') *out++ = *in++;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

}  // namespace Fulgor
