// Access to the folders the engine writes into. On Linux a program is not confined by its
// distribution, so an access holds the paths it was opened for and nothing else; the remembered
// store keeps plain resolved folder paths. Under the appSandbox policy the order of the checks is
// kept all the same: the policy, a remembered folder, the folder panel, the same-folder test.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <QSettings>
#include <QStringList>

#include "app/model/FilePanels.hpp"
#include "core/ArchiveEngineExecutionPolicy.hpp"

namespace corvid::app {

// Access to a set of paths, held open from creation until release() or destruction and
// released exactly once, from any thread.
class SecurityScopedAccess {
public:
    explicit SecurityScopedAccess(std::vector<std::filesystem::path> paths);
    SecurityScopedAccess(const SecurityScopedAccess&) = delete;
    SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;
    ~SecurityScopedAccess() { release(); }

    void release();
    // The paths still held; empty once released.
    std::vector<std::filesystem::path> heldPaths() const;

private:
    mutable std::mutex lock_;
    std::optional<std::vector<std::filesystem::path>> activePaths_;
};

class SandboxFileAccess {
public:
    static constexpr const char* storeKey = "sandbox.authorizedOutputFolders";

    SandboxFileAccess(QSettings& settings, ArchiveEngineExecutionPolicy policy, FilePanels& panels)
        : settings_(settings), policy_(policy), panels_(panels) {}

    ArchiveEngineExecutionPolicy executionPolicy() const { return policy_; }

    // Access that covers `folder`: at once outside appSandbox; under it from a remembered folder,
    // or after the person picks exactly that folder in a panel, which is then remembered. Throws
    // OperationCancelled when the panel is declined, ArchiveEngineError when another folder is
    // picked.
    std::unique_ptr<SecurityScopedAccess>
    authorizeOutputFolder(const std::filesystem::path& folder);

    // Remembers a folder the person has just chosen (appSandbox only).
    void rememberFolder(const std::filesystem::path& folder);

    // A remembered access to `folder`, or nothing; an entry that no longer leads to that folder
    // is forgotten.
    std::unique_ptr<SecurityScopedAccess> restoreFolder(const std::filesystem::path& folder);

    // The remembered folders by path key; a damaged store counts as empty.
    QStringList rememberedFolders() const;
    void removeRemembered(const QString& key);
    // Forgets every remembered folder; accesses already handed out stay open.
    void forgetAll();

    // The path key of a location: standardized, every link resolved.
    static QString pathKey(const std::filesystem::path& path);

private:
    void store(const QStringList& folders);

    QSettings& settings_;
    ArchiveEngineExecutionPolicy policy_;
    FilePanels& panels_;
};

} // namespace corvid::app
