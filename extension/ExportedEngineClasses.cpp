// Engine classes promised to hosts (extension/exports.map) that no code of the library calls.
// The engine is a static archive, so the linker would leave them out of the shared object;
// these references keep the objects that define them.
#include "net/crypto/RSA.h"

namespace {

[[maybe_unused]] __attribute__((used)) const auto keepRsaPublicKey = &Fulgor::RSAPublicKey::createFromDER;
[[maybe_unused]] __attribute__((used)) const auto keepRsaPrivateKey = &Fulgor::RSAPrivateKey::createFromDER;

}  // namespace
