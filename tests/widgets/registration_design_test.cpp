// The registration window's design: its controls' names, parents, places, sizes, texts,
// bindings, hints and tab order, and the table behind them.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "tests/widgets/registration_window_test.h"

namespace {

struct Placement {
    const char* name;
    const char* parent;
    int left, top, width, height;
};

constexpr Placement kPlacements[] = {
    {"Panel1", "Form1", 0, 0, 417, 41},         {"DBNavigator1", "Panel1", 8, 8, 240, 25},
    {"Label1", "Form1", 8, 48, 51, 13},         {"DBEdit1", "Form1", 80, 48, 137, 21},
    {"Label5", "Form1", 8, 72, 68, 13},         {"DBEdit5", "Form1", 80, 72, 121, 21},
    {"Label2", "Form1", 8, 96, 50, 13},         {"DBEdit2", "Form1", 80, 96, 193, 21},
    {"Label3", "Form1", 8, 120, 42, 13},        {"DBEdit3", "Form1", 80, 120, 193, 21},
    {"Label4", "Form1", 8, 144, 66, 13},        {"DBEdit4", "Form1", 80, 144, 281, 21},
    {"Label6", "Form1", 8, 168, 41, 13},        {"DBEdit6", "Form1", 80, 168, 121, 21},
    {"Panel2", "Form1", 0, 192, 417, 48},       {"Button1", "Panel2", 8, 11, 113, 25},
    {"Label7", "Panel2", 128, 4, 271, 39},      {"RichEdit1", "Panel2", 128, 8, 281, 25},
    {"StatusBar1", "Form1", 0, 240, 417, 19},
};

// Where a control of the design is in a window whose client area is `width` x `height`:
// the design's place, but the status bar keeps to the window's bottom edge, as wide as the
// window, as a bar aligned to the bottom does (at the design's size, its designed place).
QRect PlacedAt(const Placement& p, int width, int height) {
    if (std::string(p.name) == "StatusBar1") return QRect(0, height - p.height, width, p.height);
    return QRect(p.left, p.top, p.width, p.height);
}

struct Binding {
    const char* edit;
    const char* label;
    const char* caption;
    const char* field;
    const char* fieldComponent;
    int size;
};

constexpr Binding kBindings[] = {
    {"DBEdit1", "Label1", "Product ID", "ProductID", "dxMemData1ProductID", 15},
    {"DBEdit5", "Label5", "Product Name", "ProductName", "dxMemData1ProductName", 25},
    {"DBEdit2", "Label2", "First Name", "FirstName", "dxMemData1FirstName", 25},
    {"DBEdit3", "Label3", "Surname", "Surname", "dxMemData1Surname", 25},
    {"DBEdit4", "Label4", "Email Address", "EmailAddress", "dxMemData1EmailAddress", 255},
    {"DBEdit6", "Label6", "Reg Key", "RegKey", "dxMemData1RegKey", 20},
    // Below the design, the order the registration came from.
    {"OrderIDEdit", "OrderIDLabel", "Order ID", "OrderID", "dxMemData1OrderID", 100},
    {"OrderDateEdit", "OrderDateLabel", "Order Date", "OrderDate", "dxMemData1OrderDate", 25},
    {"ProcessorEdit", "ProcessorLabel", "Processor", "Processor", "dxMemData1Processor", 20},
    {"QuantityLineEdit", "QuantityLineLabel", "Quantity", "QuantityLine", "dxMemData1QuantityLine", 20},
    {"StatusEdit", "StatusLabel", "Status", "Status", "dxMemData1Status", 10},
    {"NoteEdit", "NoteLabel", "Note", "Note", "dxMemData1Note", 255},
};

}  // namespace

TEST_F(RegistrationWindow, ControlsSitWhereTheDesignPlacesThem) {
    Start(true);
    EXPECT_EQ(form->Name(), "Form1");
    // The design's caption, then the data file the window works on.
    EXPECT_EQ(form->Caption(), "Quillmar - Quillmar.DAT");
    // The window opens where designed, grown below and beside the design's 417 x 259
    // client area to hold the search box and the list.
    EXPECT_EQ((std::vector<int>{form->Left(), form->Top(), form->Width(), form->Height()}),
              (std::vector<int>{216, 122, 808, 667}));
    EXPECT_EQ(form->ClientWidth(), 800);
    EXPECT_EQ(form->ClientHeight(), 640);
    EXPECT_EQ(form->Widget()->size(), QSize(800, 640));
    EXPECT_EQ(form->Font().Name(), "MS Sans Serif");
    EXPECT_EQ(form->Font().Height(), 11);
    EXPECT_EQ(form->Font().Size(), 8);

    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        auto* control = dynamic_cast<TControl*>(form->FindComponent(p.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->Owner(), form.get());
        ASSERT_NE(control->Parent(), nullptr);
        EXPECT_EQ(control->Parent()->Name(), p.parent);
        const QRect placed = PlacedAt(p, form->ClientWidth(), form->ClientHeight());
        EXPECT_EQ((std::vector<int>{control->Left(), control->Top(), control->Width(), control->Height()}),
                  (std::vector<int>{placed.left(), placed.top(), placed.width(), placed.height()}));
        // The Qt widget is where the control is; a label may be wider than its box.
        const QRect g = control->Widget()->geometry();
        EXPECT_EQ(g.topLeft(), placed.topLeft());
        if (!dynamic_cast<TLabel*>(control)) {
            EXPECT_EQ(g.size(), placed.size());
        }
        EXPECT_EQ(control->Widget()->parentWidget(), control->Parent()->Widget());
    }

    EXPECT_EQ(form->Panel1->Align(), alTop);
    EXPECT_EQ(form->Panel2->Align(), alBottom);
    EXPECT_EQ(form->StatusBar1->Align(), alBottom);
    for (TPanel* panel : {form->Panel1, form->Panel2}) {
        EXPECT_EQ(panel->BevelOuter(), bvRaised);
        EXPECT_EQ(panel->BevelInner(), bvLowered);
        EXPECT_EQ(panel->Caption(), "");
    }
    EXPECT_FALSE(form->Button1->Caption().empty());
    EXPECT_EQ(form->Label7->Caption(),
              "Upon clicking this button, the Registrations Details will be\n"
              "generated and copied to the clipboard. The mail message\n"
              "window opens and you can paste the data.");
    EXPECT_FALSE(form->RichEdit1->Visible());
    EXPECT_FALSE(form->RichEdit1->Showing());
    EXPECT_EQ(form->RichEdit1->Lines().Count(), 0);
    EXPECT_EQ(form->StatusBar1->SimpleText(), "");

    // Texts that the stand-in face draws are not cut off.
    for (TLabel* label : {form->Label1, form->Label2, form->Label3, form->Label4, form->Label5, form->Label6,
                          form->Label7}) {
        auto* qlabel = qobject_cast<QLabel*>(label->Widget());
        ASSERT_NE(qlabel, nullptr);
        EXPECT_LE(qlabel->fontMetrics().size(0, qlabel->text()).width(), qlabel->width()) << label->Name();
        EXPECT_LE(label->Left() + qlabel->width(), label->Parent()->ClientWidth()) << label->Name();
    }
    // The edit boxes are right of the widest label.
    EXPECT_LT(form->Label5->Widget()->geometry().right(), form->DBEdit1->Left());
}

TEST_F(RegistrationWindow, EditBoxesAreBoundToTheFieldsOfTheTable) {
    Start();
    TdxMemData* table = form->dxMemData1;
    EXPECT_TRUE(table->Active());
    EXPECT_FALSE(table->ReadOnly());
    EXPECT_EQ(table->SortedField(), "");
    EXPECT_TRUE(table->SortOptions().Empty());
    EXPECT_EQ(table->Delimiter(), '\t');
    EXPECT_EQ(form->DataSource1->DataSet(), table);
    EXPECT_TRUE(form->DataSource1->AutoEdit());

    std::vector<std::string> order;
    for (int i = 0; i < table->FieldCount(); ++i)
        if (table->Fields().Fields(i) != table->RecIdField()) order.push_back(table->Fields().Fields(i)->FieldName());
    EXPECT_EQ(order, (std::vector<std::string>{"ProductID", "ProductName", "FirstName", "Surname", "EmailAddress",
                                               "RegKey", "OrderID", "OrderDate", "Processor", "QuantityLine",
                                               "Status", "Note"}));

    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.edit);
        auto* edit = dynamic_cast<TDBEdit*>(form->FindComponent(b.edit));
        auto* label = dynamic_cast<TLabel*>(form->FindComponent(b.label));
        auto* field = dynamic_cast<TStringField*>(form->FindComponent(b.fieldComponent));
        ASSERT_TRUE(edit && label && field);
        EXPECT_EQ(label->Caption(), b.caption);
        EXPECT_EQ(edit->DataSource(), form->DataSource1);
        EXPECT_EQ(edit->DataField(), b.field);
        EXPECT_EQ(edit->Field(), field);
        EXPECT_EQ(field->FieldName(), b.field);
        EXPECT_EQ(field->Size(), b.size);
        EXPECT_EQ(field->DataType(), ftString);
        EXPECT_EQ(field->DataSet(), table);
        EXPECT_EQ(field->Owner(), form.get());
        EXPECT_FALSE(field->Required() || field->ReadOnly() || field->Calculated());
        EXPECT_EQ(edit->MaxLength(), b.size);
        // Typing stops at the field's size.
        gui::Type(Box(edit), QString(b.size + 1, QLatin1Char('w')));
        EXPECT_EQ(Box(edit)->text().size(), b.size);
        table->Cancel();
    }
}

TEST_F(RegistrationWindow, NavigatorShowsAllTenButtonsWithTheirHints) {
    Start();
    TDBNavigator* nav = form->DBNavigator1;
    EXPECT_EQ(nav->DataSource(), form->DataSource1);
    EXPECT_TRUE(nav->ShowHint());
    EXPECT_FALSE(nav->TabStop());
    const char* const hints[] = {"First record", "Prior record", "Next record", "Last record", "Insert record",
                                 "Delete record", "Edit record", "Post edit", "Cancel edit", "Refresh data"};
    // The tooltips name each button's key after its hint.
    const char* const keys[] = {"Ctrl+PgUp", "Ctrl+Up", "Ctrl+Down", "Ctrl+PgDown", "Ctrl+N",
                                "Ctrl+D",    "F2",      "Ctrl+S",    "Ctrl+R",      "F5"};
    int previousRight = -1;
    for (int i = 0; i < NavigatorButtonCount; ++i) {
        const auto button = static_cast<TNavigateBtn>(i);
        SCOPED_TRACE(hints[i]);
        EXPECT_TRUE(nav->ButtonVisible(button));
        EXPECT_EQ(nav->Hints()[static_cast<size_t>(i)], hints[i]);
        QAbstractButton* b = nav->Button(button);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->toolTip(), QString::fromLatin1(hints[i]) + " (" + keys[i] + ")");
        EXPECT_EQ(b->accessibleName(), QString::fromLatin1(hints[i]));
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        // Side by side, left to right, filling the navigator.
        EXPECT_EQ(b->geometry().left(), previousRight + 1);
        EXPECT_EQ(b->height(), 25);
        previousRight = b->geometry().right();
    }
    EXPECT_EQ(previousRight, 239);
}

TEST_F(RegistrationWindow, TabVisitsTheBoxesAndTheSendButtonInTheDesignedOrder) {
    Start(true);
    const std::vector<TWinControl*> children = {form->Panel1, form->DBEdit1, form->DBEdit2, form->DBEdit3,
                                                form->DBEdit4, form->Panel2, form->DBEdit5, form->DBEdit6};
    for (size_t i = 0; i < children.size(); ++i) EXPECT_EQ(children[i]->TabOrder(), static_cast<int>(i));
    EXPECT_LT(form->Button1->TabOrder(), form->RichEdit1->TabOrder());

    // The window opens in the first box; Tab goes round the design's order.
    ASSERT_TRUE(form->DBEdit1->Focused());
    std::vector<std::string> visited;
    for (int i = 0; i < 17; ++i) {
        gui::PressKey(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        visited.push_back(focus ? focus->objectName().toStdString() : "");
    }
    // After the design's boxes come the order's boxes, the search box and the list, then
    // the buttons beside the navigator (Undo and Redo have nothing to do yet).
    EXPECT_EQ(visited, (std::vector<std::string>{"DBEdit2", "DBEdit3", "DBEdit4", "Button1", "DBEdit5", "DBEdit6",
                                                 "OrderIDEdit", "OrderDateEdit", "ProcessorEdit", "QuantityLineEdit",
                                                 "StatusEdit", "NoteEdit", "SearchEdit", "DBGrid1", "ImportButton",
                                                 "ExportButton", "DBEdit1"}));
}

TEST_F(RegistrationWindow, TheDesignKeepsItsPlaceAndTheDeskFillsTheWindowAsItChangesSize) {
    Start(true);
    struct Size {
        int width, height;  // asked for, client area
        int clientWidth, clientHeight;  // given
    };
    // The smallest window still holds the design, the order's boxes, the search row and a
    // few rows of the list.
    const Size sizes[] = {{1000, 800, 1000, 800}, {600, 500, 600, 500}, {200, 100, 417, 480}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.width);
        form->Widget()->resize(size.width, size.height);
        QApplication::processEvents();
        EXPECT_EQ(form->Widget()->size(), QSize(size.clientWidth, size.clientHeight));
        EXPECT_EQ(form->ClientWidth(), size.clientWidth);
        EXPECT_EQ(form->Width(), size.clientWidth + 8);
        for (TControl* c : std::initializer_list<TControl*>{form->Panel1, form->DBEdit4, form->Panel2, form->StatusBar1,
                                                           form->Button1}) {
            const Placement* p = nullptr;
            for (const Placement& q : kPlacements)
                if (c->Name() == q.name) p = &q;
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(c->Widget()->geometry(), PlacedAt(*p, size.clientWidth, size.clientHeight)) << p->name;
        }
        // Below the design: the order's boxes, the search row, then the list down to the
        // window's bottom edge.
        const QRect search = form->SearchEdit->Widget()->geometry();
        const QRect grid = form->DBGrid1->Widget()->geometry();
        std::vector<QWidget*> below = {form->SearchEdit->Widget(), form->SearchCount->Widget(),
                                       form->SearchLabel->Widget(), form->DBGrid1->Widget()};
        for (const TForm1::TOrderBox& box : form->OrderBoxes) {
            for (QWidget* w : {box.Label->Widget(), box.Edit->Widget()}) {
                EXPECT_GE(w->geometry().top(), 259);
                EXPECT_LT(w->geometry().bottom(), search.top());
                EXPECT_LE(w->geometry().right(), 416);
                below.push_back(w);
            }
        }
        EXPECT_GE(search.top(), 259);
        EXPECT_GT(grid.top(), search.bottom());
        EXPECT_EQ(grid.left(), 0);
        EXPECT_EQ(grid.width(), size.clientWidth);
        EXPECT_EQ(grid.bottom(), size.clientHeight - 19 - 1);
        EXPECT_GE(form->DBGrid1->VisibleRowCount(), 3);
        // Nothing overlaps the design.
        for (QWidget* w : below)
            EXPECT_FALSE(w->geometry().intersects(QRect(0, 0, 417, 259))) << w->objectName().toStdString();
    }
}
