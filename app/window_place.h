#pragma once

// Where each window was left (its normal geometry, whether it was maximised and its frame),
// remembered under the window's name and put back when it opens again, on a screen that still
// exists.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>

class QWidget;

namespace app {

// Where a window saved at saved (its client area; frame the window manager's border around
// it) goes on screens (their available areas): where it was when one screen holds it whole,
// frame and all; otherwise on the screen it overlapped most (the first without any), no larger
// than that screen, frame and all, and centred on it, so that its title bar stays in reach.
QRect FitOntoScreens(const QRect& saved, const QList<QRect>& screens, const QMargins& frame = {});

// From now on window's place is saved under key as it is hidden or closed and when the
// program ends, and put back each time it is shown (fitted onto today's screens, and fitted
// again once the window manager's frame is known). True when a place was saved before; window
// is then moved there, maximised when it was. Fitted onto a smaller screen and left there, the
// window keeps the place saved for the larger one.
bool RememberWindowPlace(QWidget* window, const QString& key);

// Saves window's place under key now.
void SaveWindowPlace(const QWidget& window, const QString& key);

}  // namespace app
