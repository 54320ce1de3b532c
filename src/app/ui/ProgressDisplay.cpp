/*
 * Writes an optional fraction and a message into a bar and two labels, mapping the fraction onto
 * 1000 bar steps. When the share is unknown, the Unknown mode chooses between hiding the bar and
 * animating it.
 */
#include "app/ui/ProgressDisplay.hpp"

#include <QLabel>
#include <QProgressBar>

#include "app/model/ModelTypes.hpp"

namespace corvid::app {

namespace {

// A fraction of 0.5739 becomes 573.9 and is truncated to 573 steps.
constexpr int barSteps = 1000;

} // namespace

ProgressDisplay::ProgressDisplay(QProgressBar* bar, QLabel* percent, QLabel* message,
                                 Unknown unknown)
    : bar_(bar), percent_(percent), message_(message), unknown_(unknown) {}

void ProgressDisplay::show(std::optional<double> fraction, const QString& message, bool running) {
    message_->setText(message);
    message_->setAccessibleName(message);
    // A moving display keeps its percentage visible when idle. A hidden one shows it only while
    // running.
    const bool shown = running || unknown_ == Unknown::moving;
    percent_->setVisible(shown && fraction.has_value());
    if (fraction) {
        percent_->setText(percentText(*fraction));
        percent_->setAccessibleName(percent_->text());
        bar_->setRange(0, barSteps);
        // The value is neither rounded nor clamped, so a fraction outside 0..1 goes outside the
        // range.
        bar_->setValue(static_cast<int>(*fraction * barSteps));
    } else if (unknown_ == Unknown::moving) {
        // No range: an indeterminate, moving bar.
        bar_->setRange(0, 0);
    }
    // In moving mode the bar's visibility is never touched here.
    if (unknown_ == Unknown::hidden) {
        bar_->setVisible(running && fraction.has_value());
    }
}

} // namespace corvid::app
