/*
 * Helpers that windows share, largely independent of one another: conversions between Qt and
 * standard strings and paths, window placement, fonts and colours, key handling in text fields,
 * and the answer to a command line. The key filter and the console writer stay private to this
 * file and are reached through leaveUndoToWindow and answerCommandLine. Fonts and palettes are
 * checked by what the system really delivers, with a fallback where that falls short.
 */
#include "uikit.h"

#include "numbers.h"

#include <algorithm>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

namespace uikit {

QString withFullStop(const QString& text) {
    return QString::fromStdString(calibration::withFullStop(text.toStdString()));
}

QString fileErrorText(const calibration::FileError& e) {
    return QString::fromStdString(e.readOnly() ? e.withReason("Файл только для чтения")
                                               : std::string(e.what()));
}

// Windows paths go through wide characters, so no name is squeezed into an 8-bit code page.
// Elsewhere encodeName here and decodeName in fromPath are each other's inverse, so a path must be
// converted by this pair and not by toStdString.
std::filesystem::path toPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromPath(const std::filesystem::path& path) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

void placeOnScreen(QWidget& window, const QSize& wanted) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window.resize(wanted);
        return;
    }
    const QRect free = screen->availableGeometry();
    // leave room for the frame the window manager adds
    const QSize room = free.size() - QSize(16, 48);
    // The minimum hint is itself bounded to the room, so a window with a large minimum still gets
    // a size that fits. With a free area of 1024x768 the room is 1008x720, and a wanted 1200x600
    // becomes 1008x600, if the hint is no larger. An invalid hint (-1, -1) changes nothing.
    QSize size = wanted.boundedTo(room).expandedTo(window.minimumSizeHint().boundedTo(room));
    window.resize(size);
    QRect r(QPoint(0, 0), size);
    r.moveCenter(free.center());
    window.move(r.topLeft());
}

void installQtTranslations(QCoreApplication& app) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    const QString dir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
    // A static Windows build carries its copy inside the program.
    auto* qt = new QTranslator(&app);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // The copy in the program's resources is tried first, and the installed one only if that
    // fails. Installing does not pass ownership: the translator lives as the application's child,
    // and is deleted at once when neither copy loads.
    if (qt->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QStringLiteral(":/translations")) ||
        qt->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), dir))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
}

namespace {
// A key that one of the field's window's commands has as its shortcut (Ctrl+K, which a text
// field would take to delete the rest of its line).
bool windowHasShortcut(QObject* field, QKeyEvent* key) {
    auto* widget = qobject_cast<QWidget*>(field);
    if (!widget || !widget->window())
        return false;
    const QKeySequence pressed(int(key->modifiers()) | key->key());
    // actions() lists only what was added to the window widget itself, so a command must be added
    // there to be found. The pressed sequence holds one stroke, so a shortcut of several strokes
    // never matches.
    for (const QAction* a : widget->window()->actions())
        for (const QKeySequence& s : a->shortcuts())
            if (s == pressed)
                return true;
    return false;
}

// Qt first offers a key to the focused field as ShortcutOverride; a field that accepts it gets the
// key, and the window's shortcut does not fire. The filter therefore answers in the field's place,
// ignoring the event and returning true so that the field never sees it. If the command is off, no
// shortcut fires and the key comes back as KeyPress, which is swallowed in the second branch.
class UndoToWindow : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Tested apart, as the platform's own Redo keys need not include Ctrl+Y.
            const bool ctrlY = key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_Y;
            if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) || ctrlY ||
                windowHasShortcut(watched, key)) {
                event->ignore(); // not the field's: the window's shortcut takes it
                return true;
            }
        } else if (event->type() == QEvent::KeyPress &&
                   windowHasShortcut(watched, static_cast<QKeyEvent*>(event))) {
            return true; // a command's key while it is off: nothing, not the field's own use
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

std::optional<std::pair<int, int>> changedLines(const QString& before, const QString& after) {
    if (before == after)
        return std::nullopt;
    using Size = decltype(before.size()); // int in Qt 5
    const Size common = std::min(before.size(), after.size());
    Size head = 0;
    while (head < common && before[head] == after[head])
        ++head;
    Size tail = 0; // equal characters at the ends, not reaching into the equal start
    // Without the limit, repeated text would be counted twice: from "aa" to "aaa" head is already
    // 2, and a tail of 2 would put the end of the change before its start.
    while (tail < common - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const int first = int(after.left(head).count(QLatin1Char('\n')));
    const int last = int(after.left(after.size() - tail).count(QLatin1Char('\n')));
    return std::pair{first, std::max(first, last)};
}

QFont fixedFont(double pointSize) {
    auto fixed = [pointSize](QFont f) {
        f.setPointSizeF(pointSize);
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
        return f;
    };
    const QFont system = fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // QFont holds only what is asked for; QFontInfo tells what the system resolved it to. Each
    // candidate is judged by the latter.
    if (QFontInfo(system).fixedPitch())
        return system;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QStringList families = QFontDatabase::families();
    auto isFixed = [](const QString& family) { return QFontDatabase::isFixedPitch(family); };
#else
    const QFontDatabase db;
    const QStringList families = db.families();
    auto isFixed = [&db](const QString& family) { return db.isFixedPitch(family); };
#endif
    for (const char* name : {"Courier New", "Consolas", "Lucida Console"}) {
        QFont f = system;
        f.setFamily(QString::fromLatin1(name));
        // The name must be installed as well: a missing family is silently replaced, perhaps by
        // another fixed font, which would pass the pitch test.
        if (families.contains(f.family()) && QFontInfo(f).fixedPitch())
            return f;
    }
    for (const QString& family : families)
        if (isFixed(family) && !family.startsWith(QLatin1Char('@'))) { // '@': vertical writing
            QFont f = system;
            f.setFamily(family);
            if (QFontInfo(f).fixedPitch())
                return f;
        }
    // Nothing fixed was found, so the caller still gets a usable font of the right size, though
    // perhaps a proportional one.
    return system;
}

void distinctDisabledColours(QWidget& window) {
    QPalette p = window.palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        const QColor on = p.color(QPalette::Active, role);
        if (p.color(QPalette::Disabled, role) != on)
            continue;
        // Each role is mixed with the background it is drawn on, one part text to two parts
        // background: black (0) on white (255) gives 170 in each channel.
        const QColor back =
            p.color(QPalette::Active, role == QPalette::Text         ? QPalette::Base
                                      : role == QPalette::ButtonText ? QPalette::Button
                                                                     : QPalette::Window);
        p.setColor(QPalette::Disabled, role,
                   QColor((on.red() + 2 * back.red()) / 3, (on.green() + 2 * back.green()) / 3,
                          (on.blue() + 2 * back.blue()) / 3));
    }
    window.setPalette(p);
}

namespace {

// Standard output or error of a program that may have no console (a Windows window program).
void writeOut(const std::string& utf8, bool error) {
#ifdef _WIN32
    const DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, so its failure on a valid handle means redirected
    // output. A console handle passes both tests and goes straight to WriteConsoleW.
    if (h && h != INVALID_HANDLE_VALUE && !GetConsoleMode(h, &mode)) {
        // sent to a file or a pipe: the bytes as they are
        DWORD written = 0;
        WriteFile(h, utf8.data(), DWORD(utf8.size()), &written, nullptr);
        return;
    }
    if (!h || h == INVALID_HANDLE_VALUE) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return; // started without a console: nowhere to say it
        h = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return;
    }
    // WriteConsoleW takes UTF-16, so Cyrillic text does not depend on the console's code page.
    const std::wstring wide = QString::fromUtf8(utf8.data(), int(utf8.size())).toStdWString();
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), DWORD(wide.size()), &written, nullptr);
#else
    std::FILE* f = error ? stderr : stdout;
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fflush(f);
#endif
}

} // namespace

// Arguments are taken in order and the first that settles the matter wins: an unknown option
// before --help gives 2, not the usage with 0. The operand is only counted here; reading it is
// left to the caller.
std::optional<int> answerCommandLine(int argc, char** argv, const char* program,
                                     const char* usage) {
    // Qt's own options pass to Qt, which takes them out of the arguments the program sees
    static const char* const kQtWithValue[] = {"platform",        "platformpluginpath",
                                               "platformtheme",   "plugin",
                                               "qwindowgeometry", "qwindowicon",
                                               "qwindowtitle",    "style",
                                               "stylesheet",      "session",
                                               "display",         "geometry"};
    static const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    auto qtOption = [](const std::string& a, const auto& names) {
        // rfind looks no further than index 1, so one or two leading dashes are dropped and later
        // ones kept: "-style" and "--style" both give "style".
        const std::string name = a.substr(a.rfind('-', 1) + 1);
        for (const char* n : names)
            if (name == n)
                return true;
        return false;
    };
    int operands = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help" || a == "/?") {
            writeOut(usage, false);
            return 0;
        }
        if (a.size() > 1 && a[0] == '-' && qtOption(a, kQtWithValue)) {
            // Skips the option's value, which would otherwise count as an operand.
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && qtOption(a, kQtFlags))
            continue;
        std::string why;
        // A lone "-" is no option and counts as an operand.
        if (a.size() > 1 && a[0] == '-')
            why = "неизвестный параметр «" + a + "»";
        else if (++operands > 1)
            why = "лишний аргумент «" + a + "»";
        if (!why.empty()) {
            writeOut(std::string(program) + ": " + why + "\n" + usage, true);
            return 2;
        }
    }
    return std::nullopt;
}

// The filter is the field's child and is destroyed with it.
void leaveUndoToWindow(QWidget* field) { field->installEventFilter(new UndoToWindow(field)); }

} // namespace uikit
