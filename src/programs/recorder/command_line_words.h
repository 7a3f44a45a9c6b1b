#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voka {

// A text as the programs' error lines quote it: 'text'.
inline std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A command line's words, one option at a time, as every program of the box takes them:
// "--name=value" is split at its first "=", and "--name value" gives the next word as the value
// when the option asks for one.
class CommandLineWords {
public:
    CommandLineWords(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    // The next word into `word` and `option` (and `value`, where it had "="); false after the last.
    bool next() {
        if (++index_ >= argc_) return false;
        word = argv_[index_];
        option = word;
        value = {};
        has_value_ = false;
        if (const std::size_t equals = option.find('='); option.starts_with("--") && equals != std::string_view::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
            has_value_ = true;
        }
        return true;
    }

    // The option's value, from its "=" or else the next word; without one, false and `error` says so.
    bool take_value(std::string& error) {
        if (has_value_) return true;
        if (index_ + 1 >= argc_) {
            error = std::string(option) + ": a value is needed";
            return false;
        }
        value = argv_[++index_];
        return true;
    }

    // False, with `error` saying why the option's value is refused: "--rate: why: 'value'".
    bool refuse(std::string_view why, std::string& error) const {
        error = std::string(option) + ": " + std::string(why) + ": " + quoted(value);
        return false;
    }

    std::string_view word;  // as given
    std::string_view option;
    std::string_view value;

private:
    int argc_;
    const char* const* argv_;
    int index_ = 0;
    bool has_value_ = false;
};

}  // namespace voka
