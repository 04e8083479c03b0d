#pragma once
// What both windows need beyond their own logic: text and path conversion, the standard error
// box's full-stop rule, placing a window on the screen, and Qt's own texts in Russian.

#include "fileio.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <utility>

class QCoreApplication;
class QFont;
class QSize;
class QWidget;

namespace uikit {

/// UTF-8 text of the source as a QString.
inline QString u(const char* utf8) { return QString::fromUtf8(utf8); }

/// The text of a framework error box: a full stop added after characters sorting after ".".
QString withFullStop(const QString& text);

/// The message of a file error for a window: as the system words it, except a file the user
/// made read-only, which is said in Russian ("… Файл только для чтения").
QString fileErrorText(const calibration::FileError& e);

/// A path as the file system names it: UTF-16 on Windows, the local 8-bit encoding elsewhere.
std::filesystem::path toPath(const QString& path);
QString fromPath(const std::filesystem::path& path);

/// Sizes a top-level window to wanted, or to the screen's free area where that is smaller, and
/// centres it there.
void placeOnScreen(QWidget& window, const QSize& wanted);

/// Leaves the undo and redo keys (Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z) pressed in a field of the window
/// to the window, whose undo acts on its document wherever the focus is; and every key one of
/// the window's commands has (a text field would take Ctrl+K to delete the rest of its line),
/// also while that command is off.
void leaveUndoToWindow(QWidget* field);

/// The lines of after (0-based, first and last) that differ from before, lines apart at "\n":
/// what an edit changed, read as the text before and after it. A deletion gives the line where
/// it was (first == last). None when the texts are equal.
std::optional<std::pair<int, int>> changedLines(const QString& before, const QString& after);

/// A fixed-pitch font of the given size: the system's own fixed font where it is one, else
/// Windows' fixed fonts (Courier New, Consolas, Lucida Console), else any fixed-pitch family
/// installed (under Wine the system's choice may name a font that is not there).
QFont fixedFont(double pointSize);

/// Makes a window's disabled text and buttons look disabled: where the style's palette gives
/// disabled text the colour of enabled text (as under Wine), a grey between text and background.
void distinctDisabledColours(QWidget& window);

/// What a window program's command line asks before any window opens: with -h or --help (or
/// "/?") the usage (UTF-8) goes to standard output and the answer is 0; an unknown option or
/// more than one operand is said with the usage on standard error, answer 2. None when the
/// program is to start (with its operand, if any). On Windows the text goes to the console
/// the program was started from, or where its output was sent.
std::optional<int> answerCommandLine(int argc, char** argv, const char* program, const char* usage);

/// Loads Qt's own Russian texts (standard buttons, file dialogs) when they are installed.
void installQtTranslations(QCoreApplication& app);

} // namespace uikit
