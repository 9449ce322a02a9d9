/*
 * Holds the process-wide TLS settings and turns a PEM bundle into the shared anchor chain.
 * tlsSetTrustAnchorFile only records a path and drops the cached chain; the next tlsTrustAnchors
 * call reads and parses the file while holding the cache's lock, so concurrent first callers wait
 * and then share one result. Each PEM block is decoded to DER and handed to X509ParseDer. The
 * legacy version switch is a separate atomic that takes no lock.
 */
#include "net/tls/tlsSettings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/crypto/pem.h"

namespace Fulgor {
namespace {

constexpr const char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr const char kEnd[] = "-----END CERTIFICATE-----";
// A bundle larger than this is not a CA bundle.
constexpr long kMaxBundleBytes = 16L << 20;

std::atomic<bool> legacyAllowed{false};

struct AnchorCache {
    std::mutex lock;
    std::string path = kSystemCaBundle;
    std::shared_ptr<const TrustAnchors> anchors;  // of `path`, loaded on first use
};

AnchorCache& cache() {
    static AnchorCache instance;
    return instance;
}

bool readFile(const std::string& path, std::vector<char>* text) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char chunk[65536];
    size_t got = 0;
    // Reading stops once 16 MiB are held, and the return below then reports failure, so a file of
    // exactly that size is refused too.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && static_cast<long>(text->size()) < kMaxBundleBytes)
        text->insert(text->end(), chunk, chunk + got);
    std::fclose(file);
    return static_cast<long>(text->size()) < kMaxBundleBytes;
}

std::shared_ptr<const TrustAnchors> load(const std::string& path) {
    auto anchors = std::make_shared<TrustAnchors>();
    std::vector<char> text;
    // A file that cannot be read leaves the chain empty; the cache keeps that result until a path
    // is set again.
    if (readFile(path, &text)) {
        (void)X509ParsePemBundle(&anchors->first, text.data(), text.size());
        X509PrepareAnchors(&anchors->first);
    }
    return anchors;
}

const char* find(const char* from, const char* end, const char* needle) {
    const size_t length = std::strlen(needle);
    // Testing the bytes left first keeps memcmp inside the text.
    for (const char* p = from; static_cast<size_t>(end - p) >= length; ++p) {
        if (std::memcmp(p, needle, length) == 0) return p;
    }
    return nullptr;
}

}  // namespace

TrustAnchors::TrustAnchors() { X509Init(&first); }
TrustAnchors::~TrustAnchors() { X509Free(&first); }

void tlsSetTrustAnchorFile(const char* path) {
    AnchorCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.path = path && *path ? path : kSystemCaBundle;
    // Drops only the cache's reference: holders of the old chain keep it alive.
    c.anchors.reset();
}

void tlsSetLegacyVersionsAllowed(bool allowed) { legacyAllowed.store(allowed, std::memory_order_relaxed); }
bool tlsLegacyVersionsAllowed() { return legacyAllowed.load(std::memory_order_relaxed); }

std::shared_ptr<const TrustAnchors> tlsTrustAnchors() {
    AnchorCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.anchors) c.anchors = load(c.path);
    return c.anchors;
}

int X509ParsePemBundle(X509Certificate* chain, const char* text, size_t length) {
    int added = 0;
    const char* end = text + length;
    const char* block = text;
    while ((block = find(block, end, kBegin)) != nullptr) {
        const char* blockEnd = find(block, end, kEnd);
        if (!blockEnd) break;
        // PEMtoDER decodes in place up to the closing marker's first '-'.
        std::string copy(block, static_cast<size_t>(blockEnd - block) + 1);
        const int derLength = PEMtoDER(copy.data());
        if (derLength > 0 && X509ParseDer(chain, reinterpret_cast<const unsigned char*>(copy.data()), derLength)) ++added;
        // sizeof counts the terminating zero: 26 - 1 = 25 characters, landing just behind the
        // marker.
        block = blockEnd + sizeof kEnd - 1;
    }
    return added;
}

}  // namespace Fulgor
