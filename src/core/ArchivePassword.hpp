// A password a person typed for an archive. Its bytes live in this object only, in a page of its
// own that no core dump holds and that is wiped when it goes away; it is never copied into a
// string, printed or written anywhere but the engine's standard input.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace corvid {

class ArchivePassword {
public:
    static constexpr std::size_t maximumBytes = 1024;
    static constexpr std::string_view emptyMessage = "암호가 비어 있습니다. 암호를 입력해 주세요.";
    static constexpr std::string_view tooLongMessage =
        "암호가 너무 깁니다. 1024바이트 이하의 암호를 입력해 주세요.";
    static constexpr std::string_view controlCharacterMessage =
        "암호에 줄 바꿈이나 제어 문자가 있습니다. 암호를 다시 입력해 주세요.";

    // Refuses an empty password, one longer than maximumBytes, and one holding a control
    // character (the engine reads the password as one line).
    explicit ArchivePassword(std::string_view text);

    // Reads exactly one line from `fd` and nothing after it, one byte at a time, so that the
    // rest of the stream stays unread. A final "\r" is dropped; the end of the stream ends the
    // line too.
    static std::unique_ptr<ArchivePassword> readLine(int fd);

    ArchivePassword(const ArchivePassword&) = delete;
    ArchivePassword& operator=(const ArchivePassword&) = delete;
    ~ArchivePassword() = default;

    // The password followed by "\n", as the engine reads it from its standard input. Valid as
    // long as this object.
    std::string_view line() const { return {bytes_.get(), size_ + 1}; }

    // Letters, digits, symbols and spaces of ASCII only: all the engine takes to encrypt a ZIP.
    bool isAscii() const;

    // Makes this process one that is never dumped, for the rest of its life: no core file is
    // written for it, and no other process of the same user may attach to it or read its
    // memory. Every password does this before it holds a byte; a front whose own memory holds a
    // password first (a text field being typed into) calls it itself. Safe from any thread.
    static void forbidCoreDumps() noexcept;

private:
    // Wipes, unlocks and unmaps the page that held a password.
    struct PageRelease {
        std::size_t size = 0;
        void operator()(char* page) const noexcept;
    };
    using Page = std::unique_ptr<char, PageRelease>;
    // A zeroed page of its own, large enough for the longest password and its line break.
    static Page newPage();

    ArchivePassword() = default;
    void check() const;

    Page bytes_ = newPage();
    std::size_t size_ = 0;
};

} // namespace corvid
