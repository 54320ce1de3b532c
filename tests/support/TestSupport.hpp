// Helpers shared by the engine tests: fresh temporary folders and small file utilities.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvid::testing {

// The system's temporary folder as the test program found it, before any test pointed TMPDIR
// at a private folder of its own.
inline const std::filesystem::path systemTemporaryFolder = std::filesystem::temp_directory_path();

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (systemTemporaryFolder / "corvid-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream stream(path, std::ios::binary);
    stream << contents;
    if (!stream) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Writes archives with Python: `legacy_zip` stores names in a code page without the UTF-8 flag,
// as Windows does (host system 0, folders marked by their attribute); `legacy_tar` writes a GNU
// tar whose names are in a code page.
inline const std::string legacyArchiveWriters = R"(
import io, tarfile, warnings, zipfile
warnings.simplefilter('ignore')  # a name written twice on purpose
class LegacyName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode(self.codec), self.flag_bits & ~0x800
def legacy_zip(path, codec, items, utf8_items=()):
    with zipfile.ZipFile(path, 'w') as archive:
        for name, data in items:
            info = LegacyName(name)
            info.codec, info.create_system = codec, 0
            if data is None:
                info.external_attr = 0x10
            archive.writestr(info, data or b'')
        for name, data in utf8_items:
            archive.writestr(name, data)
def legacy_tar(path, mode, codec, items):
    with tarfile.open(path, mode, format=tarfile.GNU_FORMAT, encoding=codec) as archive:
        for name, data in items:
            info = tarfile.TarInfo(name.rstrip('/'))
            if data is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                archive.addfile(info)
            else:
                info.size, info.mode = len(data), 0o644
                archive.addfile(info, io.BytesIO(data))
)";

// Runs a shell command line for test set-up only (making archives with general tools).
inline int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const std::filesystem::path& path) {
    std::string result = "'";
    for (const char c : path.string()) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// True when this process has no child left, running or unreaped.
inline bool hasNoChildren() {
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// Points the temporary folder (TMPDIR) at a fresh folder for as long as it lives, so a test can
// prove that nothing was left behind there.
class PrivateTemporaryDirectory {
public:
    PrivateTemporaryDirectory() {
        if (const char* previous = std::getenv("TMPDIR")) {
            previous_ = previous;
        }
        ::setenv("TMPDIR", folder_.path().c_str(), 1);
    }
    PrivateTemporaryDirectory(const PrivateTemporaryDirectory&) = delete;
    PrivateTemporaryDirectory& operator=(const PrivateTemporaryDirectory&) = delete;
    ~PrivateTemporaryDirectory() {
        if (previous_) {
            ::setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    const std::filesystem::path& path() const { return folder_.path(); }
    bool isEmpty() const { return std::filesystem::is_empty(folder_.path()); }

private:
    TemporaryFolder folder_;
    std::optional<std::string> previous_;
};

// Lowers this process's descriptor limit for as long as it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }

private:
    rlimit previous_{};
};

// Sets this process's umask for as long as it lives.
class FileCreationMask {
public:
    explicit FileCreationMask(mode_t mask) : previous_(::umask(mask)) {}
    FileCreationMask(const FileCreationMask&) = delete;
    FileCreationMask& operator=(const FileCreationMask&) = delete;
    ~FileCreationMask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// The permission and special bits of the item at `path` (a link is not followed); -1 when there
// is none.
inline int modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The descriptors this process holds open.
inline std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

// Names in a folder, sorted, for "nothing else appeared" checks.
inline std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every item below `root` (links not followed) with its kind and, for files, their size and a
// digest of their bytes (small files verbatim): two equal snapshots mean the folder is exactly
// as it was.
inline std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> items;
    for (std::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
        // Lexically: resolving the item's path would follow a link it names.
        const std::string relative = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            items[relative] = "link -> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            items[relative] = "folder";
        } else if (it->is_regular_file()) {
            const std::string bytes = readFile(it->path());
            items[relative] = bytes.size() <= 64
                                  ? "file " + bytes
                                  : "file of " + std::to_string(bytes.size()) + " bytes, digest " +
                                        std::to_string(std::hash<std::string>{}(bytes));
        } else {
            items[relative] = "other";
        }
    }
    return items;
}

// The prefix that runs a program as the unprivileged user "nobody" when the tests run as root:
// some attacks only show, and some refusals only hold, for a normal user. Empty otherwise.
inline std::vector<std::string> asNormalUser() {
    if (::geteuid() != 0) {
        return {};
    }
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

// Lets a normal user (see asNormalUser) read and write `folder`.
inline void openToNormalUser(const std::filesystem::path& folder) {
    if (::geteuid() == 0) {
        ::chown(folder.c_str(), 65534, 65534);
    }
}

// In a child just forked: becomes `argv[0]` with `argv`, or exits with 127.
[[noreturn]] inline void executeProgram(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
}

// A program started with its standard output and error sent to files, for tests that need its
// exit status, its whole output, or to signal it while it runs.
class ProgramRun {
public:
    ProgramRun(const std::vector<std::string>& argv, const std::filesystem::path& outputFolder)
        : output_(outputFolder / "stdout"), error_(outputFolder / "stderr") {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(error_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            executeProgram(argv);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    ~ProgramRun() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    void signal(int number) const { ::kill(pid_, number); }

    // The exit status once the program has ended; nothing while it runs.
    std::optional<int> poll() {
        if (!status_) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return status_;
    }

    int wait() {
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return *status_;
    }
    std::string output() const { return readFile(output_); }
    std::string error() const { return readFile(error_); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path output_;
    std::filesystem::path error_;
};

} // namespace corvid::testing
