// What an edit box refuses of what is typed or pasted is told in the status bar; a paste
// keeps what the box can hold.
#include <QApplication>
#include <QClipboard>

#include "base/datafilelock.h"
#include "tests/widgets/registration_window_test.h"

namespace {

const std::string kOneRecord = std::string(kHeaderLine) + "P1\tQuill\tAnn\tAdams\tann@example.com\tK1\r\n";

}  // namespace

TEST_F(RegistrationWindow, RefusedInputIsToldAndAPasteKeepsWhatTheBoxCanHold) {
    gui::WriteBytes("Quillmar.DAT", kOneRecord);
    Start();
    struct Case {
        const char* what;
        bool paste;  // else typed
        QString input;
        QString shown;  // after "Ann"
        std::string status;
    };
    // The registration table holds every character; a box refuses only what no field can
    // hold, and counts its size in characters.
    const Case cases[] = {
        {"a letter with a mark, typed", false, QString::fromUtf8("\u0159"), QString::fromUtf8("\u0159"), ""},
        {"a Greek letter, typed", false, QString::fromUtf8("\u03a9"), QString::fromUtf8("\u03a9"), ""},
        {"an emoji, typed", false, QString::fromUtf8("\U0001F600"), QString::fromUtf8("\U0001F600"), ""},
        {"a name in Czech, pasted", true, QString::fromUtf8("Dvo\u0159\u00e1k"), QString::fromUtf8("Dvo\u0159\u00e1k"), ""},
        {"Chinese, pasted", true, QString::fromUtf8("\u5f20\u4f1f"), QString::fromUtf8("\u5f20\u4f1f"), ""},
        {"a control character, pasted", true, QString::fromUtf8("a\u0001b"), "ab",
         "Pasted without U+0001; no field can hold a control character."},
        {"line breaks and tabs", true, "a\tb\r\nc\n", "abc", "Pasted without its line breaks and tabs."},
        {"longer than the field", true, QString(30, QLatin1Char('z')), QString(22, QLatin1Char('z')),
         "Paste cut at 25 characters, the field's size: 8 characters left out."},
        {"longer, with an emoji that counts as one character", true,
         QString::fromUtf8("\U0001F600") + QString(23, QLatin1Char('z')),
         QString::fromUtf8("\U0001F600") + QString(21, QLatin1Char('z')),
         "Paste cut at 25 characters, the field's size: 2 characters left out."},
    };
    QLineEdit* name = Box(form->DBEdit2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form->dxMemData1->Cancel();
        form->StatusBar1->SetSimpleText("");
        name->end(false);
        if (c.paste) {
            QApplication::clipboard()->setText(c.input);
            gui::PressKey(name, Qt::Key_V, Qt::ControlModifier);
        } else {
            // One keystroke, though the character may take two UTF-16 units.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, c.input);
            QApplication::sendEvent(name, &press);
        }
        EXPECT_EQ(name->text(), "Ann" + c.shown);
        EXPECT_EQ(form->StatusBar1->SimpleText(), c.status);
        // Nothing taken, nothing edited.
        EXPECT_EQ(form->dxMemData1->State(), c.shown.isEmpty() ? dsBrowse : dsEdit);
    }
    // What was kept reaches the field; typing at the box's edge stops without a word.
    form->dxMemData1->Cancel();
    form->StatusBar1->SetSimpleText("");
    QLineEdit* id = Box(form->DBEdit1);
    id->end(false);
    gui::Type(id, QString(20, QLatin1Char('x')));
    EXPECT_EQ(id->text(), "P1" + QString(13, QLatin1Char('x')));
    EXPECT_EQ(form->StatusBar1->SimpleText(), "");
    form->dxMemData1->Post();
    EXPECT_EQ(form->dxMemData1ProductID->AsString(), "P1" + std::string(13, 'x'));
}

TEST_F(RegistrationWindow, TypingInAReadOnlyWindowSaysWhyNothingChanges) {
    gui::WriteBytes("Quillmar.DAT", kOneRecord);
    TDataFileLock first("Quillmar.DAT");
    ASSERT_TRUE(first.Acquired());
    Start();
    form->StatusBar1->SetSimpleText("");
    gui::Type(Box(form->DBEdit3), "x");
    EXPECT_EQ(Box(form->DBEdit3)->text(), "Adams");
    EXPECT_EQ(form->StatusBar1->SimpleText(),
              "Nothing can be changed in this window: Quillmar.DAT is open in another Quillmar window.");
    EXPECT_EQ(form->dxMemData1->State(), dsBrowse);
}
