#include "app/desktop.h"

#include <QGuiApplication>
#include <QIcon>

// The icon is built into the program, which is made from a static library: its resources
// are brought in by name.
static void LoadProgramResources() { Q_INIT_RESOURCE(quillmar); }

void UseDesktopIdentity() {
    LoadProgramResources();
    QGuiApplication::setWindowIcon(QIcon(":/quillmar/icon.svg"));
    QCoreApplication::setApplicationName(WindowClass);
    QGuiApplication::setDesktopFileName(DesktopId);
}
