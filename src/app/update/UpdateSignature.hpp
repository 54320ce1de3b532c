// Ed25519 signatures over a feed and a package (libsodium), checked against the public key of
// the build, with Base64 read in its one standard spelling only.
#pragma once

#include <optional>
#include <string_view>

#include <QByteArray>
#include <QByteArrayView>

namespace corvid::app {

struct UpdateSignature {
    static constexpr qsizetype publicKeySize = 32;
    static constexpr qsizetype signatureSize = 64;

    // The bytes of standard, padded Base64 whose re-encoding is the same text (no white space,
    // no spare bits set, no URL alphabet); nothing otherwise.
    static std::optional<QByteArray> decodeBase64(QByteArrayView text);

    // Throws ArchiveEngineError with `refusal` unless `signatureText` is the Base64 of an Ed25519
    // signature of `data` by `publicKey` (32 bytes).
    static void verify(QByteArrayView data, QByteArrayView signatureText,
                       const QByteArray& publicKey, std::string_view refusal);
};

} // namespace corvid::app
