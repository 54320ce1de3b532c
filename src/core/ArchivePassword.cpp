#include "core/ArchivePassword.hpp"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <unistd.h>

#include "core/ArchiveModels.hpp"
#include "core/Platform.hpp"

namespace corvid {

ArchivePassword::ArchivePassword(std::string_view text) {
    if (text.size() > maximumBytes) {
        refuse(tooLongMessage);
    }
    std::memcpy(bytes_.data(), text.data(), text.size());
    size_ = text.size();
    bytes_[size_] = '\n';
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
        password.bytes_[password.size_++] = byte;
    }
    if (tooLong) {
        refuse(tooLongMessage);
    }
    if (password.size_ > 0 && password.bytes_[password.size_ - 1] == '\r') {
        password.bytes_[--password.size_] = '\0';
    }
    password.bytes_[password.size_] = '\n';
    password.check();
    return held;
}

ArchivePassword::~ArchivePassword() {
    ::explicit_bzero(bytes_.data(), bytes_.size());
}

bool ArchivePassword::isAscii() const {
    for (std::size_t index = 0; index < size_; ++index) {
        if (static_cast<unsigned char>(bytes_[index]) >= 0x80) {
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
        const auto byte = static_cast<unsigned char>(bytes_[index]);
        if (byte < 0x20 || byte == 0x7f) {
            refuse(controlCharacterMessage);
        }
    }
}

} // namespace corvid
