/*
 * Turns marlet's own arguments into a CommandLine: the kind of start and the items, each kept as
 * an absolute path or a URI. parse reads a leading service option first, then takes each remaining
 * argument as an item, with the first "--" ending options. It rejects the whole line on any
 * unknown option, empty item, or relative path without an absolute working folder.
 */
#include "app/desktop/CommandLine.hpp"

#include <QDir>

namespace corvid::app {
namespace {

// ASCII only, so a letter from any other script never starts a scheme.
bool isAsciiLetter(QChar character) {
    return (character >= QLatin1Char('a') && character <= QLatin1Char('z')) ||
           (character >= QLatin1Char('A') && character <= QLatin1Char('Z'));
}

bool isSchemeCharacter(QChar character) {
    return isAsciiLetter(character) ||
           (character >= QLatin1Char('0') && character <= QLatin1Char('9')) ||
           character == QLatin1Char('+') || character == QLatin1Char('-') ||
           character == QLatin1Char('.');
}

} // namespace

bool CommandLine::isUri(const QString& item) {
    if (item.isEmpty() || !isAsciiLetter(item.front())) {
        return false;
    }
    qsizetype end = 1;
    while (end < item.size() && isSchemeCharacter(item[end])) {
        ++end;
    }
    return QStringView(item).sliced(end).startsWith(QLatin1String("://"));
}

std::optional<CommandLine> CommandLine::parse(const QStringList& arguments,
                                              const QString& workingFolder) {
    CommandLine request;
    qsizetype index = 0;
    // This option must stand alone; any further argument rejects the line.
    if (!arguments.isEmpty() && arguments.front() == QLatin1String("--gapplication-service")) {
        request.kind = Kind::serviceOnly;
        return arguments.size() == 1 ? std::optional(request) : std::nullopt;
    }
    if (!arguments.isEmpty() && arguments.front() == QLatin1String("--service")) {
        if (arguments.size() < 2) {
            return std::nullopt;
        }
        // No item is required here: "--service compress" alone yields a compress request with no
        // items.
        if (arguments[1] == QLatin1String("compress")) {
            request.kind = Kind::compress;
        } else if (arguments[1] == QLatin1String("extract")) {
            request.kind = Kind::extract;
        } else {
            return std::nullopt;
        }
        index = 2;
    }
    bool optionsEnded = false;
    for (; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        // Only the first "--" ends options; a later "--" becomes an item resolved like any
        // relative path.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith(QLatin1Char('-'))) {
            return std::nullopt;
        }
        // An empty item would name the working folder itself.
        if (argument.isEmpty()) {
            return std::nullopt;
        }
        if (isUri(argument) || argument.startsWith(QLatin1Char('/'))) {
            request.items.append(argument);
        } else if (QDir::isAbsolutePath(workingFolder)) {
            // "a.zip" with working folder "/home/u" becomes "/home/u/a.zip".
            request.items.append(QDir(workingFolder).absoluteFilePath(argument));
        } else {
            // The working folder is gone or unknown: a relative path names nothing certain.
            return std::nullopt;
        }
    }
    // Only a plain start with items becomes open; compress and extract keep their kind.
    if (request.kind == Kind::show && !request.items.isEmpty()) {
        request.kind = Kind::open;
    }
    return request;
}

} // namespace corvid::app
