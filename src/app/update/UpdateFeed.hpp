// The update feed: an RSS appcast in the sparkle vocabulary, signed as a whole. Its signature is
// proved before a single element of it is read; only then is it parsed, strictly (no document
// type, so no entity of any kind), into the offered packages.
//
// The signed-feed convention: the feed ends with one comment,
//   <!-- sparkle-signatures:
//   edSignature: BASE64
//   length: N
//   -->
// where N is the number of bytes before the comment, and the signature (Ed25519, Base64) is
// over exactly those bytes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "app/update/PackageVersion.hpp"

namespace corvid::app {

// One package the feed offers.
struct UpdateItem {
    PackageVersion version;       // sparkle:version, the Debian version of the package
    QString displayVersion;       // sparkle:shortVersionString, or the version
    QString notes;                // the item's description: release notes, possibly HTML
    QString architecture;         // sparkle:hardwareRequirements, a Debian architecture
    QUrl packageURL;              // the enclosure's https address
    qint64 packageLength = 0;     // the enclosure's length in bytes
    QByteArray packageSignature;  // the enclosure's sparkle:edSignature, Base64 text
};

class UpdateFeed {
public:
    static constexpr qint64 byteLimit = qint64(1) << 20;
    static constexpr qint64 packageByteLimit = qint64(512) << 20;
    static constexpr const char* debianPackageType = "application/vnd.debian.binary-package";

    static constexpr std::string_view tooLargeMessage =
        "업데이트 정보가 1MiB보다 커서 받지 않았습니다. 잠시 뒤 다시 확인해 주세요.";
    static constexpr std::string_view unsignedMessage =
        "업데이트 정보의 서명을 확인하지 못해 업데이트를 받지 않았습니다. 잠시 뒤 다시 확인하거나 "
        "Marlet 누리집에서 새 버전을 받아 주세요.";
    static constexpr std::string_view unreadableMessage =
        "업데이트 정보를 읽을 수 없어 업데이트를 받지 않았습니다. 잠시 뒤 다시 확인해 주세요.";

    // Proves the signature with `publicKey` (32 bytes), then parses the signed bytes. Throws
    // ArchiveEngineError with one of the messages above.
    static std::vector<UpdateItem> read(const QByteArray& feed, const QByteArray& publicKey);

    // The newest item for `architecture` that is newer than `current`; nothing when there is
    // none (an older or equal version is never offered).
    static std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items,
                                            const PackageVersion& current,
                                            const QString& architecture);
};

} // namespace corvid::app
