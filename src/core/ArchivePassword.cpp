#include "core/ArchivePassword.hpp"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/ArchiveModels.hpp"
#include "core/Platform.hpp"

namespace corvid {

void ArchivePassword::forbidCoreDumps() noexcept {
    // Never undone, not even once the last password is wiped: a typed password has also passed
    // through a front's own strings (a text field's, the UTF-8 copy made from it), whose freed
    // memory nobody can wipe, so a core written later could still hold pieces of it. The kernel
    // refuses this call only for a value other than 0 and 1.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

ArchivePassword::Page ArchivePassword::newPage() {
    forbidCoreDumps();
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = (maximumBytes + 1 + pageSize - 1) / pageSize * pageSize;
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        platform::throwErrno("mmap password page");
    }
    Page page(static_cast<char*>(mapped), PageRelease{size});
    // Left out of every core, even of one the kernel writes for a process that is not dumpable
    // (with fs.suid_dumpable at 2 it hands such a core to root or to a crash collector).
    if (::madvise(mapped, size, MADV_DONTDUMP) != 0) {
        platform::throwErrno("madvise MADV_DONTDUMP");
    }
    // Kept out of swap where the limit on locked memory allows it; where it does not, the page
    // is still never dumped, so a refusal here is no reason to refuse the password.
    ::mlock(mapped, size);
    return page;
}

void ArchivePassword::PageRelease::operator()(char* page) const noexcept {
    ::explicit_bzero(page, size);
    ::munlock(page, size);
    ::munmap(page, size);
}

ArchivePassword::ArchivePassword(std::string_view text) {
    if (text.size() > maximumBytes) {
        refuse(tooLongMessage);
    }
    std::memcpy(bytes_.get(), text.data(), text.size());
    size_ = text.size();
    bytes_.get()[size_] = '\n';
    check();
}

std::unique_ptr<ArchivePassword> ArchivePassword::readLine(int fd) {
    std::unique_ptr<ArchivePassword> held(new ArchivePassword());
    ArchivePassword& password = *held;
    bool tooLong = false;
    while (true) {
        char byte = 0;
        const ssize_t count = ::read(fd, &byte, 1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::throwErrno("read password");
        }
        if (count == 0 || byte == '\n') {
            break;
        }
        if (password.size_ == maximumBytes) {
            // Keep reading to the end of the line, so that nothing after it is consumed.
            tooLong = true;
            continue;
        }
        password.bytes_.get()[password.size_++] = byte;
    }
    if (tooLong) {
        refuse(tooLongMessage);
    }
    char* bytes = password.bytes_.get();
    if (password.size_ > 0 && bytes[password.size_ - 1] == '\r') {
        bytes[--password.size_] = '\0';
    }
    bytes[password.size_] = '\n';
    password.check();
    return held;
}

bool ArchivePassword::isAscii() const {
    for (std::size_t index = 0; index < size_; ++index) {
        if (static_cast<unsigned char>(bytes_.get()[index]) >= 0x80) {
            return false;
        }
    }
    return true;
}

void ArchivePassword::check() const {
    if (size_ == 0) {
        refuse(emptyMessage);
    }
    for (std::size_t index = 0; index < size_; ++index) {
        const auto byte = static_cast<unsigned char>(bytes_.get()[index]);
        if (byte < 0x20 || byte == 0x7f) {
            refuse(controlCharacterMessage);
        }
    }
}

} // namespace corvid
