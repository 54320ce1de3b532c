// What one start of marlet asks for, read from its own arguments. Qt is never given them: it
// takes "-platform", "-platformpluginpath" and the like wherever they stand, so a file of that
// name would become an option, and a file must stay a file.
//
//   marlet [--] [FILE...]                  show the window; open one archive, or add files
//   marlet --service compress [--] ITEM... compress the items next to themselves
//   marlet --service extract [--] ARCHIVE... extract each archive next to itself
//   marlet --gapplication-service          started by the session bus; wait for its requests
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace corvid::app {

struct CommandLine {
    enum class Kind { show, open, compress, extract, serviceOnly };

    static inline const QString usage =
        QStringLiteral("usage: marlet [--] [FILE...] | marlet --service compress [--] ITEM... | "
                       "marlet --service extract [--] ARCHIVE... | marlet --gapplication-service");

    Kind kind = Kind::show;
    // Absolute paths and URIs, in the order given.
    QStringList items;

    // The request `arguments` (the program's name left out) make, each relative path resolved
    // at once against `workingFolder`; nothing when marlet does not understand them. Before
    // "--", an argument starting with "-" must be one of marlet's own options; after it, every
    // argument is an item.
    static std::optional<CommandLine> parse(const QStringList& arguments,
                                            const QString& workingFolder);

    // An item that starts with a URI scheme and "://" (as a desktop's "%U" passes them) is a
    // URI; anything else is a path, even with "://" further in.
    static bool isUri(const QString& item);

    bool operator==(const CommandLine&) const = default;
};

} // namespace corvid::app
