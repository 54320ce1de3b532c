// The metadata of everything Marlet publishes, whatever the engine or an archive asked for: owned
// by the user running Marlet, permissions from that user's umask, no setuid, setgid or sticky
// bit, no extended attributes (ACLs included). Modification times are left as they are: they
// are the archive's honest data.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

namespace corvid {

class PublishedMetadata {
public:
    static constexpr std::string_view foreignOwnerMessage =
        "압축 엔진이 만든 항목 중 다른 사용자 소유의 항목이 있어 결과를 저장하지 않았습니다: ";
    static constexpr std::string_view attributesMessage =
        "압축 엔진이 붙인 확장 속성을 지울 수 없어 결과를 저장하지 않았습니다: ";
    static constexpr std::string_view notRegularResultMessage =
        "압축 엔진이 만든 결과가 일반 파일이 아니어서 저장하지 않았습니다: ";

    // Reads this process's umask and effective user once, for one operation.
    PublishedMetadata();
    PublishedMetadata(mode_t fileCreationMask, uid_t owner);

    // 0777 under the umask; the owner may always list, enter and change its own folder.
    mode_t folderMode() const;
    // 0666 under the umask, and the execute bits the umask allows when `found` has any execute
    // bit, so that the programs an honest archive carries stay programs; the owner may always
    // read and write its own file, even one an archive stored with mode 000.
    mode_t fileMode(mode_t found) const;
    // What `found` (a status read of a regular file or folder) should carry.
    mode_t modeFor(const struct stat& found) const;

    // Makes the item `name` in the open folder `folder` ours: `found` is what a status read that
    // did not follow a link found there just now, already checked to be a regular file with one
    // link or a folder. Refuses an item another user owns, then removes every extended attribute
    // (refusing one that stays, but for a label the system gives every file) and sets `mode`.
    // The item is named by `folder` and `name`, not opened: that is the only way to reach a file
    // or folder its owner may not read, and it needs no more than one call per item when there is
    // nothing to change. Calls by name are safe only on a private tree that nothing else changes
    // any more, which is what the engine leaves once its run has ended. `shown` names the item
    // in refusals (empty for the top folder of a result).
    void takeOver(int folder, const char* name, const struct stat& found, mode_t mode,
                  std::string_view shown) const;

    // takeOver() for the file the engine wrote at `file`, which must be a regular file with one
    // link; its mode is 0666 under the umask, never executable. `shown` names it in refusals.
    void takeOverResultFile(const std::filesystem::path& file, std::string_view shown) const;

    // Removes every extended attribute of a file of our own making, open as `file` (a new copy
    // inherits a default ACL of the folder it is made in), or of `item`, never following a link.
    void clearAttributes(int file, std::string_view shown) const;
    void clearAttributes(const std::filesystem::path& item, std::string_view shown) const;

private:
    mode_t mask_;
    uid_t owner_;
};

} // namespace corvid
