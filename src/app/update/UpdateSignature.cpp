/*
 * Checks detached Ed25519 signatures with libsodium and turns every refusal into an
 * ArchiveEngineError that carries the caller's sentence plus a technical detail. verify
 * initialises the library, rejects a key of the wrong length, decodes the signature through
 * decodeBase64 and its size check, then lets libsodium compare it with the data.
 */
#include "app/update/UpdateSignature.hpp"

#include <stdexcept>

#include <sodium.h>

#include "core/ArchiveModels.hpp"

namespace corvid::app {
namespace {

// The sentence for the person, and the technical words behind it as the error's detail.
[[noreturn]] void refuseWith(std::string_view message, std::string_view detail) {
    throw ArchiveEngineError(std::string(message), std::string(detail));
}

void initialiseOnce() {
    // Thread-safe and repeatable; below zero only when the library cannot work at all.
    static const int status = sodium_init();
    if (status < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

} // namespace

std::optional<QByteArray> UpdateSignature::decodeBase64(QByteArrayView text) {
    const QByteArray encoded = text.toByteArray();
    QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Decoding and re-encoding must give the same text, so only one spelling passes: "QQ==" is
    // accepted, while "QR==" also decodes to "A" but re-encodes as "QQ==" and is refused. Empty
    // text is refused explicitly.
    if (encoded.isEmpty() || result.decodingStatus != QByteArray::Base64DecodingStatus::Ok ||
        result.decoded.toBase64() != encoded) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

void UpdateSignature::verify(QByteArrayView data, QByteArrayView signatureText,
                             const QByteArray& publicKey, std::string_view refusal) {
    initialiseOnce();
    if (publicKey.size() != publicKeySize) {
        refuseWith(refusal, "the public key is not 32 bytes");
    }
    const std::optional<QByteArray> signature = decodeBase64(signatureText);
    if (!signature || signature->size() != signatureSize) {
        refuseWith(refusal, "the signature is not the standard Base64 of 64 bytes");
    }
    // Both lengths are checked above, so libsodium reads exactly 64 signature bytes and 32 key
    // bytes; it returns 0 only on a match.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                    reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<unsigned long long>(data.size()),
                                    reinterpret_cast<const unsigned char*>(publicKey.constData())) !=
        0) {
        refuseWith(refusal, "the Ed25519 signature does not match");
    }
}

} // namespace corvid::app
