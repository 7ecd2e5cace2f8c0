#pragma once

// Where each window was left (its normal geometry and whether it was maximised), remembered
// under the window's name and put back when it opens again, on a screen that still exists.

#include <QList>
#include <QRect>
#include <QString>

class QWidget;

namespace app {

// Where a window saved at saved goes on screens (their available areas): where it was when
// one screen holds it whole; otherwise on the screen it overlapped most (the first without
// any), no larger than that screen and centred on it.
QRect FitOntoScreens(const QRect& saved, const QList<QRect>& screens);

// From now on window's place is saved under key as it is hidden or closed and when the
// program ends, and put back each time it is shown (fitted onto today's screens). True when a
// place was saved before; window is then moved there (shown maximised when it was, or when it
// no longer fits and has a frame of the window manager's).
bool RememberWindowPlace(QWidget* window, const QString& key);

// Saves window's place under key now.
void SaveWindowPlace(const QWidget& window, const QString& key);

}  // namespace app
