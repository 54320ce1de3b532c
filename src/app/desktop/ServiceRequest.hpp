// The items of a request handed over by a file manager, a desktop or another marlet process: a
// list of strings, each a file URI or an absolute path. Any program on the session bus may send
// one, so its size is bounded before anything is made from it.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

namespace corvid::app {

struct ServiceRequest {
    // A file manager's selection is rarely above a few thousand items, and each selected folder
    // may still hold up to the engine's own 100,000 entries.
    static constexpr qsizetype maximumItems = 10'000;
    // Ten thousand paths of about a hundred characters and ten levels each; or 256 of the
    // longest a path can be. Every level is held as a path of its own once the request is read,
    // so the levels are bounded as well as the characters: a request at these bounds is held in
    // about 10 MiB, however its paths are made.
    static constexpr qsizetype maximumTotalLength = 1'048'576;
    static constexpr qsizetype maximumTotalLevels = 100'000;

    static inline const QString tooManyItemsMessage =
        QStringLiteral("한 번에 넘길 수 있는 항목은 10,000개까지입니다. 선택한 항목을 나누어 "
                       "다시 시도해 주세요.");
    static inline const QString tooLongMessage =
        QStringLiteral("선택한 항목의 경로가 모두 합쳐 너무 깁니다. 선택한 항목을 나누어 다시 "
                       "시도해 주세요.");

    // A request's size, counted as its items arrive.
    class Size {
    public:
        void add(const QString& item);
        // The refusal of a request this large, or nothing while it is within the bounds.
        std::optional<QString> refusal() const;

    private:
        qsizetype items_ = 0;
        qsizetype length_ = 0;
        qsizetype levels_ = 0;
    };

    // The refusal of a request this large, or nothing when it is within the bounds.
    static std::optional<QString> sizeRefusal(const QStringList& items);

    // The locations the strings name, in order, each once (by standardized form, the first one
    // kept). A string that is not an absolute path or a local file URL makes the whole request
    // name nothing: something went wrong on the way, and compressing part of a selection would
    // surprise.
    static std::vector<std::filesystem::path> fileLocations(const QStringList& items);
    // The files handed over to be opened or added (Open, `marlet ITEM...`): the same, except that
    // an address of another kind (a web page, a remote or virtual folder: any scheme but file:)
    // is left out and the files beside it are kept. A desktop hands over whatever a person
    // dropped or chose; only what this computer holds can be opened. A file URL that breaks the
    // rules still makes the whole request name nothing.
    static std::vector<std::filesystem::path> openedLocations(const QStringList& items);
};

} // namespace corvid::app
