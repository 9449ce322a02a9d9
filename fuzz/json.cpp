// Fuzz target: arbitrary bytes through the JSON parser, the printer (both forms), minify and the
// lookups that the stem metadata reader uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "foundation/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (text == nullptr) return 0;
    std::memcpy(text, data, size);
    text[size] = '\0';

    for (const bool requireEnd : {false, true}) {
        const char* end = nullptr;
        Fulgor::json* tree = Fulgor::json::parse(text, &end, requireEnd);
        if (tree == nullptr) continue;
        if (end < text || end > text + size) std::abort();
        for (const bool formatted : {false, true}) {
            char* printed = tree->print(formatted);
            if (printed == nullptr) continue;
            // Our own output must parse again, completely.
            Fulgor::json* again = Fulgor::json::parse(printed, nullptr, true);
            if (again == nullptr) std::abort();
            again->dealloc();
            std::free(printed);
        }
        (void)tree->atKeyRecursive("stems", "name", nullptr);
        (void)tree->stringAtKey("version");
        (void)tree->boolAtKey("enabled");
        Fulgor::json* copy = tree->duplicate(true);
        if (copy != nullptr) copy->dealloc();
        tree->dealloc();
    }

    const size_t before = std::strlen(text);
    Fulgor::json::minify(text);
    if (std::strlen(text) > before) std::abort();
    std::free(text);
    return 0;
}
