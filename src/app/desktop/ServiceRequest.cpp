#include "app/desktop/ServiceRequest.hpp"

#include <optional>
#include <set>

#include <QUrl>

#include "core/FileLocation.hpp"

namespace corvid::app {
namespace {

// The absolute path a string names, or nothing. A file URL names a path of this computer only:
// no other host (whose path would be read here as a local one), no query or fragment (which
// would be dropped), no relative path (which would be taken from this process's working folder).
std::optional<QString> absolutePathOf(const QString& item) {
    QString path;
    if (item.startsWith(QLatin1Char('/'))) {
        path = item;
    } else {
        const QUrl url(item, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile() || url.hasQuery() || url.hasFragment() ||
            !(url.authority().isEmpty() || url.authority() == QLatin1String("localhost"))) {
            return std::nullopt;
        }
        path = url.path(QUrl::FullyDecoded);
    }
    // A decoded "%00" would end the path early at the system's interface.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    return path;
}

// A URL of a scheme other than file: ("https://…", "sftp://…", "trash:///…").
bool isOtherAddress(const QString& item) {
    if (item.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QUrl url(item, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && url.scheme() != QLatin1String("file");
}

std::vector<std::filesystem::path> locationsOf(const QStringList& items, bool skipOtherAddresses) {
    std::vector<std::filesystem::path> locations;
    std::set<std::filesystem::path> seen;
    for (const QString& item : items) {
        const std::optional<QString> path = absolutePathOf(item);
        if (!path) {
            if (skipOtherAddresses && isOtherAddress(item)) {
                continue;
            }
            return {};
        }
        std::filesystem::path location = FileLocation::standardized(path->toStdString());
        if (seen.insert(location).second) {
            locations.push_back(std::move(location));
        }
    }
    return locations;
}

} // namespace

void ServiceRequest::Size::add(const QString& item) {
    ++items_;
    length_ += item.size();
    levels_ += item.count(QLatin1Char('/'));
}

std::optional<QString> ServiceRequest::Size::refusal() const {
    if (items_ > maximumItems) {
        return tooManyItemsMessage;
    }
    if (length_ > maximumTotalLength || levels_ > maximumTotalLevels) {
        return tooLongMessage;
    }
    return std::nullopt;
}

std::optional<QString> ServiceRequest::sizeRefusal(const QStringList& items) {
    Size size;
    for (const QString& item : items) {
        size.add(item);
        if (size.refusal()) {
            break;
        }
    }
    return size.refusal();
}

std::vector<std::filesystem::path> ServiceRequest::fileLocations(const QStringList& items) {
    return locationsOf(items, false);
}

std::vector<std::filesystem::path> ServiceRequest::openedLocations(const QStringList& items) {
    return locationsOf(items, true);
}

} // namespace corvid::app
