#pragma once

// What the program remembers between runs (the last phone, where windows were left, grid
// columns, folders): one QSettings over $XDG_CONFIG_HOME/qvreg/state.ini, kept apart from the
// service settings of qvreg.ini, which may be the administrator's. Never a secret.

#include <QSettings>
#include <QString>

namespace app {

// $XDG_CONFIG_HOME/qvreg/state.ini (~/.config/qvreg/state.ini).
QString DefaultStateFilePath();

// The remembered state, opened on first use from the file UseStateFile named, else the
// default one. A file that cannot be read as an ini file is renamed to state.ini.corrupt, one
// line says so in the log, and the defaults are used. Changes reach the file by themselves
// from the event loop, through a new file renamed over the old one.
QSettings& State();

// Reads and writes path from now on (tests and the screenshot tool use a file of their own);
// pending changes of the file before are written first.
void UseStateFile(const QString& path);

// The file State() reads and writes.
QString StateFilePath();

// Writes pending changes now.
void SaveState();

}  // namespace app
