// Everything corvid writes, through one place that decides which bytes a terminal is handed.
// Archives, folders and entries are named by anyone: a name may carry the escape sequences that
// set a terminal's title, clear its screen or answer back as if typed.
#pragma once

#include <string>
#include <string_view>

namespace corvid::cli {

// Standard output holds the result a script reads; standard error the messages a person reads.
enum class Stream { output, error };

// `text` as a terminal may be handed it: every control character (C0, DEL, C1) written as
// "\u00xx", invalid UTF-8 as U+FFFD.
std::string escaped(std::string_view text);

// A name as it is stored, shown byte for byte: UTF-8 that is no control character as it is,
// every other byte as "\xNN", so that a name in a legacy code page can be told apart.
std::string storedBytes(std::string_view name);

// Writes `text` and a line break. Standard error is always escaped: a person reads it, at the
// terminal or later from a log shown on one. A result on standard output is escaped when standard
// output is a terminal and written exactly otherwise, so that a script gets the very path made.
void writeLine(Stream stream, std::string_view text);

// The engine's own words behind a failure, on standard error, each line indented by two spaces.
void writeDetail(std::string_view detail);

} // namespace corvid::cli
