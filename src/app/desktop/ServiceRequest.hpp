// The items of a request handed over by a file manager, a desktop or another marlet process: a
// list of strings, each a file URI or an absolute path.
#pragma once

#include <filesystem>
#include <vector>

#include <QStringList>

namespace corvid::app {

struct ServiceRequest {
    // The locations the strings name, in order, each once (by standardized form, the first one
    // kept). A string that is not an absolute path or a local file URL makes the whole request
    // name nothing: something went wrong on the way, and compressing part of a selection would
    // surprise.
    static std::vector<std::filesystem::path> fileLocations(const QStringList& items);
};

} // namespace corvid::app
