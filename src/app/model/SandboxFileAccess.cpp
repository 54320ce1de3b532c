/*
 * Grants the engine access to folders. SecurityScopedAccess holds a list of paths under a mutex
 * until its first release. SandboxFileAccess decides how an access is obtained: outside appSandbox
 * it grants one at once. Under appSandbox it reuses a folder remembered in QSettings by its
 * pathKey, or asks for it through a folder panel. A folder picked there must match the request
 * before it is remembered.
 */
#include "app/model/SandboxFileAccess.hpp"

#include <sys/stat.h>

#include "core/ArchiveModels.hpp"
#include "core/FileLocation.hpp"

namespace corvid::app {

SecurityScopedAccess::SecurityScopedAccess(std::vector<std::filesystem::path> paths)
    : activePaths_(std::move(paths)) {}

// The swap under the lock hands the paths to only the first caller. Every later call, including
// the one from the destructor, takes nothing. The taken list is dropped after the lock is let go.
void SecurityScopedAccess::release() {
    std::optional<std::vector<std::filesystem::path>> taken;
    {
        std::lock_guard guard(lock_);
        taken.swap(activePaths_);
    }
    // On Linux there is nothing to stop: dropping the held paths is the whole release.
}

std::vector<std::filesystem::path> SecurityScopedAccess::heldPaths() const {
    std::lock_guard guard(lock_);
    // After release the optional is empty, so this gives an empty list.
    return activePaths_.value_or(std::vector<std::filesystem::path>{});
}

// Requested folders and remembered entries are compared as these strings, so two spellings of one
// place match only when resolution makes them equal.
QString SandboxFileAccess::pathKey(const std::filesystem::path& path) {
    return QString::fromStdString(FileLocation::resolved(path).string());
}

QStringList SandboxFileAccess::rememberedFolders() const {
    const QVariant value = settings_.value(QString::fromLatin1(storeKey));
    // A list with one entry may read back from an INI file as a plain string, so both types are
    // accepted. toStringList turns a single string into a one-entry list.
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QString) {
        return {};
    }
    const QStringList folders = value.toStringList();
    for (const QString& folder : folders) {
        // A single entry that is not absolute makes the whole list count as empty.
        if (!folder.startsWith(QLatin1Char('/'))) {
            return {}; // not a path we wrote: the whole store counts as empty
        }
    }
    return folders;
}

void SandboxFileAccess::store(const QStringList& folders) {
    settings_.setValue(QString::fromLatin1(storeKey), folders);
}

// removeAll also drops duplicates of the key, and the list is written back even when nothing
// matched.
void SandboxFileAccess::removeRemembered(const QString& key) {
    QStringList folders = rememberedFolders();
    folders.removeAll(key);
    store(folders);
}

void SandboxFileAccess::forgetAll() {
    settings_.remove(QString::fromLatin1(storeKey));
}

void SandboxFileAccess::rememberFolder(const std::filesystem::path& folder) {
    if (policy_ != ArchiveEngineExecutionPolicy::appSandbox) {
        return;
    }
    const QString key = pathKey(folder);
    QStringList folders = rememberedFolders();
    // Adding only absent keys keeps each folder once. The store is written either way.
    if (!folders.contains(key)) {
        folders.append(key);
    }
    store(folders);
}

std::unique_ptr<SecurityScopedAccess>
SandboxFileAccess::restoreFolder(const std::filesystem::path& folder) {
    const QString key = pathKey(folder);
    if (!rememberedFolders().contains(key)) {
        return nullptr;
    }
    // A remembered path leads to the folder only while a folder is there.
    struct stat info {};
    // stat follows links, so an entry still counts while its path leads to a directory. A missing
    // path or a non-directory removes the entry.
    if (::stat(key.toStdString().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        removeRemembered(key);
        return nullptr;
    }
    return std::make_unique<SecurityScopedAccess>(
        std::vector<std::filesystem::path>{key.toStdString()});
}

std::unique_ptr<SecurityScopedAccess>
SandboxFileAccess::authorizeOutputFolder(const std::filesystem::path& folder) {
    // Outside appSandbox the access holds the folder exactly as given: no panel is shown and
    // nothing is remembered.
    if (policy_ != ArchiveEngineExecutionPolicy::appSandbox) {
        return std::make_unique<SecurityScopedAccess>(std::vector<std::filesystem::path>{folder});
    }
    if (std::unique_ptr<SecurityScopedAccess> remembered = restoreFolder(folder)) {
        return remembered;
    }
    const QString name = QString::fromStdString(folder.filename().string());
    FilePanelRequest request;
    request.title = QStringLiteral("저장 폴더 접근 허용");
    request.message = QStringLiteral("Marlet이 ‘") + name +
                      QStringLiteral("’ 폴더에 압축 결과를 저장하도록 허용해 주세요. 선택한 "
                                     "폴더는 다음 작업에도 기억합니다.");
    request.prompt = QStringLiteral("이 폴더 허용");
    request.chooseFiles = false;
    request.chooseFolders = true;
    request.startFolder = folder;
    const std::vector<std::filesystem::path> chosen = panels_.open(request);
    // An empty choice means the panel was declined.
    if (chosen.empty()) {
        throw OperationCancelled();
    }
    auto access =
        std::make_unique<SecurityScopedAccess>(std::vector<std::filesystem::path>{chosen.front()});
    // The access is released before refuse is called, so it holds no paths when the mismatch is
    // reported.
    if (pathKey(chosen.front()) != pathKey(folder)) {
        access->release();
        refuse((QStringLiteral("저장 위치인 ‘") + name + QStringLiteral("’ 폴더를 선택해 주세요."))
                   .toStdString());
    }
    // This line is reached only under appSandbox, so the chosen folder is stored by its key.
    rememberFolder(chosen.front());
    return access;
}

} // namespace corvid::app
