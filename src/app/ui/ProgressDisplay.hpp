// The one way an operation's progress is shown, in the main window's status bar and in the file
// manager's panel alike: a bar of a thousand steps, the share in whole percent ("57%"), and the
// operation's message. Without a share the bar either moves without a range (the panel) or is
// hidden with the percentage (the status bar), as its place asks.
#pragma once

#include <optional>

#include <QString>

class QLabel;
class QProgressBar;

namespace corvid::app {

class ProgressDisplay {
public:
    enum class Unknown { hidden, moving };

    // The widgets belong to their window; this only writes into them.
    ProgressDisplay(QProgressBar* bar, QLabel* percent, QLabel* message, Unknown unknown);

    // Shows `fraction` and `message`; with `running` false the bar and the percentage are hidden
    // where an unknown share hides them too.
    void show(std::optional<double> fraction, const QString& message, bool running = true);

private:
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* message_;
    Unknown unknown_;
};

} // namespace corvid::app
