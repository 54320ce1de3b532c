// A cursor over the program's arguments, shared by the global options and every command.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::cli {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CommandLine {
public:
    CommandLine(int argc, char** argv) : arguments_(argv + (argc > 0 ? 1 : 0), argv + argc) {}

    bool atEnd() const { return position_ >= arguments_.size(); }

    // An option is anything starting with "-" before a "--"; after "--" everything is an
    // operand, so a path starting with "-" can still be named.
    bool nextIsOption() {
        if (atEnd() || endOfOptions_) {
            return false;
        }
        if (arguments_[position_] == "--") {
            endOfOptions_ = true;
            ++position_;
            return false;
        }
        return arguments_[position_].size() > 1 && arguments_[position_].front() == '-';
    }

    std::string take() {
        if (atEnd()) {
            throw UsageError("missing argument");
        }
        return arguments_[position_++];
    }

    std::string takeOperand(std::string_view name) {
        nextIsOption(); // consumes a "--" that ends the options
        if (atEnd()) {
            throw UsageError("missing " + std::string(name));
        }
        return arguments_[position_++];
    }

    std::vector<std::string> takeRemainingOperands() {
        nextIsOption();
        std::vector<std::string> rest(arguments_.begin() + static_cast<long>(position_),
                                      arguments_.end());
        position_ = arguments_.size();
        return rest;
    }

    void expectEnd() const {
        if (!atEnd()) {
            throw UsageError("unexpected argument: " + arguments_[position_]);
        }
    }

    bool contains(std::string_view argument) const {
        for (const std::string& candidate : arguments_) {
            if (candidate == "--") {
                return false;
            }
            if (candidate == argument) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::string> arguments_;
    std::size_t position_ = 0;
    bool endOfOptions_ = false;
};

} // namespace corvid::cli
