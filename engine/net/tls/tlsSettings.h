#pragma once
// Process-wide settings of the TLS client and the trust anchors it verifies servers with.
//
// - Trust anchors come from the system's CA bundle, or from the PEM file a setting names. The
//   file is read and parsed once per name; RSA certificates become anchors, others are skipped.
//   Their key caches are filled before they are shared, so connections on several threads only
//   read them.
// - TLS 1.2 is the protocol floor; TLS 1.0 and 1.1 are offered only when allowed (RFC 8996).
//
// Thread: any; the settings are atomic or locked, and anchors stay alive while a connection
// holds them.
#include <memory>

#include "net/x509/x509.h"

namespace Fulgor {

constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// A parsed anchor chain (empty: version 0 in `first`).
struct TrustAnchors {
    X509Certificate first;
    TrustAnchors();
    ~TrustAnchors();
    TrustAnchors(const TrustAnchors&) = delete;
    TrustAnchors& operator=(const TrustAnchors&) = delete;
};

// Null or empty restores the system bundle.
void tlsSetTrustAnchorFile(const char* path);
void tlsSetLegacyVersionsAllowed(bool allowed);
[[nodiscard]] bool tlsLegacyVersionsAllowed();
// The anchors of the current setting (loaded on first use); never null, possibly empty.
[[nodiscard]] std::shared_ptr<const TrustAnchors> tlsTrustAnchors();
// Appends every RSA certificate of a PEM text to the chain; returns how many were added.
int X509ParsePemBundle(X509Certificate* chain, const char* text, size_t length);

}  // namespace Fulgor
