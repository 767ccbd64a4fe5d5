// What the window tests share: the application object, boxes and shell requests answered
// and recorded instead of shown, typing into a widget, waiting for the event loop, and a
// temporary current directory per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QString>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "widgets/dialogs.h"
#include "widgets/forms.h"
#include "widgets/shellapi.h"
#include "tests/support.h"

namespace gui {

namespace fs = std::filesystem;

using ::ReadBytes;
using ::WriteBytes;

// Runs the event loop until `done` holds or the time is up; the result of `done`.
inline bool ProcessUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(1000);
    }
    return true;
}

// Key presses as the keyboard gives them, one per character.
inline void Type(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

inline void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &release);
}

// A click of the left button at `position` in the widget.
inline void Click(QWidget* widget, const QPoint& position) {
    const QPointF local(position), global(widget->mapToGlobal(position));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Every box and shell request of a test, answered without a person. Boxes get the next
// queued answer, or OK.
class Recorder {
public:
    Recorder() {
        SetMessageBoxHook([this](const TMessageBoxRequest& request) {
            Boxes.push_back(request);
            if (Answers.empty()) return mrOk;
            const TModalResult answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
        SetShellExecuteHook([this](const TShellExecuteRequest& request) { Shell.push_back(request); });
    }
    ~Recorder() {
        SetMessageBoxHook(nullptr);
        SetShellExecuteHook(nullptr);
    }
    std::vector<TMessageBoxRequest> Boxes;
    std::deque<TModalResult> Answers;
    std::vector<TShellExecuteRequest> Shell;
};

// Makes a fresh directory the current one for the test and removes it afterwards.
class TempCurrentDirectory {
public:
    TempCurrentDirectory() {
        char pattern[] = "/tmp/quillmar-window-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        FPath = made ? made : "/tmp";
        FPrevious = fs::current_path();
        fs::current_path(FPath);
    }
    ~TempCurrentDirectory() {
        fs::current_path(FPrevious);
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath, FPrevious;
};

}  // namespace gui
