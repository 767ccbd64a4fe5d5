// The registration window's place between runs: its size, its place on the screen, whether
// it was maximized, and the list's column widths. The window that may change the records
// keeps them in window.conf in the user's configuration folder when it closes; the next
// start takes them up. A read-only second window keeps nothing, so that it does not move
// the first one's place.
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QTableView>

#include <algorithm>
#include <optional>

#include "app/mailsettings.h"
#include "app/uRegDB.h"

namespace {

// Column widths outside these bounds are no operator's choice (a damaged file).
constexpr int kMinColumnWidth = 16;
constexpr int kMaxColumnWidth = 4000;

// The settings file, or none when the configuration folder cannot be named.
std::optional<QString> PlaceFileName() {
    try {
        return QString::fromStdString(QuillmarConfigFolder() + "/window.conf");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void TForm1::RestorePlace() {
    const std::optional<QString> fileName = PlaceFileName();
    if (!fileName) return;
    QSettings place(*fileName, QSettings::IniFormat);
    const int frameWidth = Width() - ClientWidth(), frameHeight = Height() - ClientHeight();

    bool sized = false, placed = false;
    const int width = place.value("window/width").toInt(&sized);
    const int height = sized ? place.value("window/height").toInt(&sized) : 0;
    const int left = place.value("window/left").toInt(&placed);
    const int top = placed ? place.value("window/top").toInt(&placed) : 0;
    if (sized && width > 0 && height > 0) {
        QRect window(placed ? left : Left(), placed ? top : Top(), width + frameWidth, height + frameHeight);
        // A place on a screen that is no longer there falls back to the default place; a size
        // larger than the screen it is on is cut to that screen.
        QScreen* screen = placed ? QGuiApplication::screenAt(window.center()) : nullptr;
        if (!screen) {
            window.moveTo(Left(), Top());
            screen = QGuiApplication::screenAt(window.topLeft()) ? QGuiApplication::screenAt(window.topLeft())
                                                                 : QGuiApplication::primaryScreen();
        }
        if (screen) {
            const QRect available = screen->availableGeometry();
            window.setWidth(std::min(window.width(), available.width()));
            window.setHeight(std::min(window.height(), available.height()));
        }
        SetBounds(window.left(), window.top(), window.width(), window.height());
    }
    if (place.value("window/maximized").toBool())
        Widget()->setWindowState(Widget()->windowState() | Qt::WindowMaximized);

    const QStringList widths = place.value("list/columnWidths").toString().split(',', Qt::SkipEmptyParts);
    for (int i = 0; i < widths.size() && i < DBGrid1->Columns().Count(); ++i) {
        bool number = false;
        const int columnWidth = widths[i].trimmed().toInt(&number);
        if (number && columnWidth >= kMinColumnWidth && columnWidth <= kMaxColumnWidth)
            DBGrid1->Columns().Items(i)->SetWidth(columnWidth);
    }
}

void TForm1::KeepPlace() {
    if (ReadOnlyWindow()) return;
    const std::optional<QString> fileName = PlaceFileName();
    QWidget* window = Widget();
    if (!fileName || !window) return;
    QSettings place(*fileName, QSettings::IniFormat);
    // A maximized window keeps the size it had before, for when it is restored.
    const bool maximized = window->isMaximized();
    const QRect normal = maximized ? window->normalGeometry() : QRect(window->pos(), window->size());
    place.setValue("window/left", normal.left());
    place.setValue("window/top", normal.top());
    place.setValue("window/width", normal.width());
    place.setValue("window/height", normal.height());
    place.setValue("window/maximized", maximized);
    // The widths as the operator left them in the list, which may differ from the columns'
    // own after a drag of a heading's edge.
    QStringList widths;
    const QHeaderView* header = DBGrid1->View() ? DBGrid1->View()->horizontalHeader() : nullptr;
    for (int i = 0; i < DBGrid1->Columns().Count(); ++i)
        widths << QString::number(header ? header->sectionSize(i) : DBGrid1->Columns().Items(i)->Width());
    place.setValue("list/columnWidths", widths.join(','));
    // A place that cannot be kept is no failure of the close: the next start takes the
    // default place.
    place.sync();
}
