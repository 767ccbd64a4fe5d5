// The registration window in a temporary current directory, with its boxes and shell
// requests recorded.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

#include "app/uRegDB.h"
#include "base/classes.h"
#include "tests/widgets/gui_helpers.h"

inline constexpr const char* kHeaderLine = "ProductID\tProductName\tFirstName\tSurname\tEmailAddress\tRegKey\r\n";

using Row = std::vector<std::string>;

class RegistrationWindow : public ::testing::Test {
protected:
    // Rescue files go to the test's folder, never to the user's, and so does the configuration
    // (the signing key of the licence keys).
    void SetUp() override {
        ::setenv("XDG_STATE_HOME", (directory.Path() / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (directory.Path() / "config").c_str(), 1);
        ::unsetenv("QUILLMAR_SIGNING_KEY");
    }
    void TearDown() override {
        if (Application) Application->HandleTerminationSignals(false);
        form.reset();
        FileFaults() = {};
    }

    // Starts the window the way the program does; `shown` also shows and activates it.
    void Start(bool shown = false) {
        TForm1* made = nullptr;
        Application->CreateForm(made);
        form.reset(made);
        if (shown) {
            form->Show();
            ASSERT_TRUE(gui::ProcessUntil([this] { return QApplication::activeWindow() == form->Widget(); }));
        }
    }

    // A close request as the close box makes it.
    bool CloseByCloseBox() {
        form->Widget()->close();
        QApplication::processEvents();
        return form->Closed();
    }

    QLineEdit* Box(TDBEdit* edit) const { return edit->Editor(); }
    // The current record's six values, in field order.
    Row Current() const {
        Row row;
        for (const char* name : {"ProductID", "ProductName", "FirstName", "Surname", "EmailAddress", "RegKey"})
            row.push_back(form->dxMemData1->FieldByName(name)->AsString());
        return row;
    }
    // Every record, from the first; the table is left on the last.
    std::vector<Row> Records() const {
        std::vector<Row> rows;
        form->dxMemData1->First();
        while (!form->dxMemData1->Eof()) {
            rows.push_back(Current());
            form->dxMemData1->Next();
        }
        return rows;
    }
    std::string DataFile() const { return gui::ReadBytes("Quillmar.DAT"); }

    gui::TempCurrentDirectory directory;
    gui::Recorder recorder;
    std::unique_ptr<TForm1> form;
};
