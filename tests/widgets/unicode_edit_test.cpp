// The window's controls over a UTF-8 table: an edit box takes every character but the
// control characters and counts its field's size in characters, the grid shows the text as
// it is, a rich edit box in UTF-8 carries it to the clipboard as typed, and a UTF-8 label
// shows it.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <memory>

#include "memdata/dxmdaset.h"
#include "tests/widgets/gui_helpers.h"
#include "widgets/comctrls.h"
#include "widgets/dbctrls.h"
#include "widgets/dbgrids.h"
#include "widgets/stdctrls.h"

namespace {

// Names in several scripts with letters beyond ASCII, each short enough for the twelve-character
// Name field, so no test here hits the size limit by accident.
const char* const kNames[] = {"Jiří Dvořák", "Łukasz", "Çağlar", "Αλέξης", "Алексей", "张伟"};

// Each test gets a shown form over a UTF-8 memory table with one string field, Name, of size 12,
// plus an edit box and a grid bound to it through one data source. The box's refused-input event
// stores its message in refused, so a test can check whether and why input was held back.
class Utf8Controls : public ::testing::Test {
protected:
    Utf8Controls() {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 400, 300);
        table = new TdxMemData(form.get());
        table->SetCodePage(cpUtf8);
        name = new TStringField(form.get());
        name->SetFieldName("Name");
        // Twelve is the limit that the emoji paste later fills exactly.
        name->SetSize(12);
        name->SetDataSet(table);
        table->SetActive(true);
        source = new TDataSource(form.get());
        source->SetDataSet(table);
        edit = new TDBEdit(form.get());
        edit->SetParent(form.get());
        edit->SetBounds(0, 0, 200, 24);
        edit->SetDataSource(source);
        edit->SetDataField("Name");
        edit->SetOnInputRefused([this](TObject*, const AnsiString& message) { refused = message; });
        grid = new TDBGrid(form.get());
        grid->SetParent(form.get());
        grid->SetBounds(0, 30, 400, 200);
        grid->Columns().Add("Name");
        grid->SetDataSource(source);
        form->Show();
    }
    QLineEdit* Box() const { return qobject_cast<QLineEdit*>(edit->Widget()); }
    // Puts the text on the clipboard and sends Ctrl+V to the line edit, so the text goes through
    // the box's own paste handling rather than a direct setText.
    void Paste(const QString& text) {
        QApplication::clipboard()->setText(text);
        gui::PressKey(Box(), Qt::Key_V, Qt::ControlModifier);
    }
    // A key press with key code 0 and the character as its text reaches the box as typed input,
    // not as a named key.
    void TypeOne(const QString& character) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, character);
        QApplication::sendEvent(Box(), &press);
    }

    gui::Recorder recorder;
    std::unique_ptr<TForm> form;
    TdxMemData* table = nullptr;
    TStringField* name = nullptr;
    TDataSource* source = nullptr;
    TDBEdit* edit = nullptr;
    TDBGrid* grid = nullptr;
    std::string refused;
};

}  // namespace

TEST_F(Utf8Controls, TypedAndPastedNamesReachTheFieldAndTheGridAsWritten) {
    for (const char* text : kNames) {
        SCOPED_TRACE(text);
        table->Append();
        Box()->setFocus();
        const QString typed = QString::fromUtf8(text);
        // The first half typed one character at a time, the rest pasted.
        const QList<uint> codes = typed.toUcs4();
        // The split counts code points, not UTF-16 units: "Łukasz" has 6, so "Łuk" is typed and
        // "asz" pasted; "张伟" has 2, so one is typed and one pasted.
        const qsizetype half = codes.size() / 2;
        // Each code point is rebuilt into a one-character QString, so a character outside the BMP
        // would not be split into surrogate halves.
        for (qsizetype i = 0; i < half; ++i) TypeOne(QString::fromUcs4(reinterpret_cast<const char32_t*>(&codes[i]), 1));
        Paste(QString::fromUcs4(reinterpret_cast<const char32_t*>(codes.data() + half), codes.size() - half));
        EXPECT_EQ(Box()->text(), typed);
        EXPECT_EQ(refused, "");
        table->Post();
        // AsString gives the field's UTF-8 bytes, compared with the source literal byte for byte.
        EXPECT_EQ(name->AsString(), text);
        // RecNo counts from 1 and the grid's rows from 0, so the posted record is row RecNo - 1.
        EXPECT_EQ(grid->CellText(table->RecNo() - 1, 0), typed);
    }
    // Shown again from the table.
    table->First();
    // Moving to the first record makes the box reload its text from the table, which proves the
    // stored bytes decode back to the first name.
    EXPECT_EQ(Box()->text(), QString::fromUtf8(kNames[0]));
}

TEST_F(Utf8Controls, OnlyControlCharactersAreRefusedAndTheSizeCountsCharacters) {
    table->Append();
    // Both U+0001 and U+007F are control characters and are dropped; the message lists each
    // refused one in U+ form.
    Paste(QString::fromUtf8("Jiří\x01\x7F Dvořák"));
    EXPECT_EQ(Box()->text(), QString::fromUtf8("Jiří Dvořák"));
    EXPECT_EQ(refused, "Pasted without U+0001, U+007F; no field can hold control characters.");
    Box()->clear();
    // Twelve characters of two UTF-16 units each fit the field of twelve.
    const QString emoji = QString::fromUtf8("\U0001F600");
    QString twelve;
    for (int i = 0; i < 12; ++i) twelve += emoji;
    refused.clear();
    // Fourteen emoji of two UTF-16 units each: a limit counted in units would keep 6, but counted
    // in characters the box keeps 12 and reports the 2 it left out.
    Paste(twelve + emoji + emoji);
    EXPECT_EQ(Box()->text(), twelve);
    EXPECT_EQ(refused, "Paste cut at 12 characters, the field's size: 2 characters left out.");
    table->Post();
    EXPECT_EQ(QString::fromStdString(name->AsString()), twelve);
}

TEST_F(Utf8Controls, AUtf8RichEditCarriesItsTextToTheClipboardAsTyped) {
    auto* rich = new TRichEdit(form.get());
    rich->SetParent(form.get());
    rich->SetCodePage(cpUtf8);
    for (const char* text : kNames) rich->Lines().Add(text);
    rich->SelectAll();
    rich->CopyToClipboard();
    QString expected;
    // Lines are joined with CRLF, with no line end after the last.
    for (const char* text : kNames) expected += (expected.isEmpty() ? "" : "\r\n") + QString::fromUtf8(text);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_EQ(rich->SelText(), expected.toStdString());
}

TEST_F(Utf8Controls, AUtf8LabelShowsItsCaptionAsWrittenAndAWindows1252LabelItsBytes) {
    auto* label = new TLabel(form.get());
    label->SetParent(form.get());
    auto* shown = qobject_cast<QLabel*>(label->Widget());
    // The single byte 0xE7 in Windows-1252 is shown as ç.
    label->SetCaption("Fran\xE7ois");  // Windows-1252, the default
    EXPECT_EQ(shown->text(), QString::fromUtf8("François"));
    label->SetCodePage(cpUtf8);
    for (const char* text : kNames) {
        label->SetCaption(text);
        EXPECT_EQ(shown->text(), QString::fromUtf8(text));
        EXPECT_EQ(label->Caption(), text);
    }
}
