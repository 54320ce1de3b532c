#include "app/desktop/ServiceRequest.hpp"

#include <set>

#include <QUrl>

#include "core/FileLocation.hpp"

namespace corvid::app {

std::vector<std::filesystem::path> ServiceRequest::fileLocations(const QStringList& items) {
    std::vector<std::filesystem::path> locations;
    std::set<std::filesystem::path> seen;
    for (const QString& item : items) {
        std::filesystem::path location;
        if (item.startsWith(QLatin1Char('/'))) {
            location = item.toStdString();
        } else {
            const QUrl url(item, QUrl::StrictMode);
            if (!url.isValid() || !url.isLocalFile()) {
                return {};
            }
            location = url.toLocalFile().toStdString();
        }
        location = FileLocation::standardized(location);
        if (seen.insert(location).second) {
            locations.push_back(std::move(location));
        }
    }
    return locations;
}

} // namespace corvid::app
