#pragma once

// Every modal window of the program opens here, so that a test can receive it, drive it by its
// controls' object names and close it, without a blocking event loop.

#include <QDialog>
#include <functional>

namespace app {

// Takes over a modal window: drives it and usually closes it. The window is shown, modal, when
// the handler gets it; one still open afterwards is closed as by Esc.
using ModalHandler = std::function<void(QDialog&)>;

// Installs handler for every later modal window and returns the previous one; an empty handler
// puts the real modal loop back.
ModalHandler SetModalHandler(ModalHandler handler);

// Centres window on the main window and shows it modally until it closes; returns its result.
int ShowModal(QDialog& window);

// Where window goes when centred on the main window (or on its screen without one).
QPoint CentredOnMainWindow(const QSize& windowSize);

}  // namespace app
