// The data-aware grid over a table of its own: its rows follow the visible records, the
// selected row is the current record both ways, it reads only the rows on screen and
// never moves the current record by painting, the record being edited shows what is
// typed, and a heading click reaches the handler.
#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <memory>

#include "memdata/dxmdaset.h"
#include "tests/widgets/gui_helpers.h"
#include "widgets/dbctrls.h"
#include "widgets/dbgrids.h"
#include "widgets/stdctrls.h"

namespace {

std::string Name(int i) { return "Name" + std::to_string(i); }
std::string Code(int i) { return "C" + std::to_string(i); }

class Grid : public ::testing::Test {
protected:
    // A shown form holding a grid of about ten rows over `records` records "Name<i>", "C<i>".
    void Make(int records) {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 400 + 8, 400 + 27);
        table = new TdxMemData(form.get());
        for (const char* name : {"Name", "Code"}) {
            auto* field = new TStringField(form.get());
            field->SetFieldName(name);
            field->SetSize(20);
            field->SetDataSet(table);
        }
        table->SetActive(true);
        table->DisableControls();
        for (int i = 0; i < records; ++i) {
            table->Append();
            table->FieldByName("Name")->SetAsString(Name(i));
            table->FieldByName("Code")->SetAsString(Code(i));
            table->Post();
        }
        table->First();
        table->EnableControls();
        source = new TDataSource(form.get());
        source->SetDataSet(table);
        grid = new TDBGrid(form.get());
        grid->SetParent(form.get());
        const int rowHeight = grid->View()->verticalHeader()->defaultSectionSize();
        const int header = grid->View()->horizontalHeader()->sizeHint().height();
        grid->SetBounds(0, 0, 400, header + 10 * rowHeight + 4);
        grid->Columns().Add("Name")->Title().SetCaption("The name");
        grid->Columns().Add("Code");
        grid->SetDataSource(source);
        form->Show();
        Paint();
    }
    // What a repaint of the grid reads.
    void Paint() {
        QApplication::processEvents();
        grid->View()->viewport()->grab();
    }
    QModelIndex Index(int row) const { return grid->Model()->index(row, 0); }
    int CurrentViewRow() const { return grid->View()->selectionModel()->currentIndex().row(); }
    void TearDown() override {
        grid = nullptr;
        form.reset();
    }

    gui::Recorder recorder;
    std::unique_ptr<TForm> form;
    TdxMemData* table = nullptr;
    TDataSource* source = nullptr;
    TDBGrid* grid = nullptr;
};

}  // namespace

TEST_F(Grid, ShowsTheVisibleRecordsWithTheirHeadings) {
    Make(5);
    QAbstractItemModel* model = grid->Model();
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "The name");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Code");
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(model->data(model->index(row, 0)).toString().toStdString(), Name(row));
        EXPECT_EQ(grid->CellText(row, 1).toStdString(), Code(row));
    }
    EXPECT_EQ(grid->Columns().Find("code"), grid->Columns().Items(1));

    // A filter narrows the rows; taking it away brings every record back.
    table->SetOnFilterRecord([](TDataSet* ds, bool& accept) {
        const std::string code = ds->FieldByName("Code")->AsString();
        accept = code == "C1" || code == "C3";
    });
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(grid->CellText(1, 0).toStdString(), Name(3));
    EXPECT_EQ(grid->SelectedRow(), 0);
    table->SetOnFilterRecord(nullptr);
    table->Refresh();
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(grid->CellText(4, 0).toStdString(), Name(4));

    // Inserts and deletes change the rows.
    table->Last();
    table->Delete();
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(grid->SelectedRow(), 3);
    table->Close();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(grid->SelectedRow(), -1);
}

TEST_F(Grid, TheSelectedRowIsTheCurrentRecordBothWays) {
    Make(50);
    EXPECT_EQ(grid->SelectedRow(), 0);
    EXPECT_EQ(CurrentViewRow(), 0);

    struct Move {
        const char* what;
        std::function<void()> move;
        int row;
    };
    const Move moves[] = {
        {"next", [this] { table->Next(); }, 1},
        {"by ten", [this] { table->MoveBy(10); }, 11},
        {"last", [this] { table->Last(); }, 49},
        {"prior", [this] { table->Prior(); }, 48},
        {"record number", [this] { table->SetRecNo(30); }, 29},
        {"first", [this] { table->First(); }, 0},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        m.move();
        EXPECT_EQ(grid->SelectedRow(), m.row);
        EXPECT_EQ(CurrentViewRow(), m.row);
        // The row is scrolled into view.
        EXPECT_GE(m.row, grid->TopRow());
        EXPECT_LT(m.row, grid->TopRow() + grid->VisibleRowCount());
    }

    // A click on a row, and the arrow keys, move the table.
    grid->View()->scrollTo(Index(7));
    const QRect cell = grid->View()->visualRect(Index(7));
    gui::Click(grid->View()->viewport(), cell.center());
    EXPECT_EQ(table->RecNo(), 8);
    EXPECT_EQ(table->FieldByName("Name")->AsString(), Name(7));
    gui::PressKey(grid->View(), Qt::Key_Down);
    EXPECT_EQ(table->FieldByName("Name")->AsString(), Name(8));
    gui::PressKey(grid->View(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(table->FieldByName("Name")->AsString(), Name(49));
    EXPECT_TRUE(recorder.Boxes.empty());
}

TEST_F(Grid, PaintingReadsOnlyTheRowsOnScreenAndLeavesTheCurrentRecord) {
    Make(100000);
    table->MoveBy(3);
    Paint();
    const int visible = grid->VisibleRowCount();
    ASSERT_GE(visible, 10);
    EXPECT_LE(grid->RowsRead(), 2 * visible);

    struct Scroll {
        int top;
        int mostRead;  // rows a repaint may read afterwards
    };
    const Scroll scrolls[] = {{50000, visible}, {50001, 1}, {50000, 1}, {99990, visible}, {0, visible}};
    for (const Scroll& s : scrolls) {
        SCOPED_TRACE(s.top);
        const int64_t before = grid->RowsRead();
        grid->SetTopRow(s.top);
        Paint();
        EXPECT_LE(grid->RowsRead() - before, s.mostRead);
        const int row = std::min(s.top, 100000 - 1);
        EXPECT_EQ(grid->CellText(row, 0).toStdString(), Name(row));
        // Painting moved nothing that the table's users see.
        EXPECT_EQ(table->RecNo(), 4);
        EXPECT_EQ(table->FieldByName("Name")->AsString(), Name(3));
        EXPECT_FALSE(table->Bof() || table->Eof());
    }
    // At the first record the navigator's ends stay as they were.
    table->First();
    grid->SetTopRow(70000);
    Paint();
    EXPECT_TRUE(table->Bof());
    EXPECT_EQ(table->RecNo(), 1);
}

TEST_F(Grid, TheRecordBeingEditedShowsWhatIsTypedAndScrollingDoesNotPostIt) {
    Make(100);
    auto* edit = new TDBEdit(form.get());
    edit->SetParent(form.get());
    edit->SetDataSource(source);
    edit->SetDataField("Name");
    table->SetRecNo(3);
    Paint();
    table->Edit();
    table->FieldByName("Name")->SetAsString("Changed");
    EXPECT_EQ(grid->CellText(2, 0), "Changed");
    EXPECT_EQ(grid->CellText(3, 0).toStdString(), Name(3));
    grid->SetTopRow(60);
    Paint();
    EXPECT_EQ(table->State(), dsEdit);
    table->Cancel();
    EXPECT_EQ(grid->CellText(2, 0).toStdString(), Name(2));
    EXPECT_EQ(grid->CellText(60, 0).toStdString(), Name(60));

    // A record being inserted has no row; once posted it is selected.
    table->Insert();
    EXPECT_EQ(grid->SelectedRow(), -1);
    table->FieldByName("Name")->SetAsString("Inserted");
    table->Post();
    EXPECT_EQ(grid->RowCount(), 101);
    ASSERT_GE(grid->SelectedRow(), 0);
    EXPECT_EQ(grid->CellText(grid->SelectedRow(), 0), "Inserted");
}

TEST_F(Grid, AHeadingClickReachesTheHandlerAndTheMarkerShowsTheOrder) {
    Make(3);
    std::vector<std::string> clicked;
    grid->SetOnTitleClick([&](TColumn* column) { clicked.push_back(column->FieldName()); });
    QHeaderView* header = grid->View()->horizontalHeader();
    for (int section : {1, 0}) {
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        gui::Click(header->viewport(), QPoint(x, header->height() / 2));
    }
    EXPECT_EQ(clicked, (std::vector<std::string>{"Code", "Name"}));

    // One column at a time shows the order, by an arrow after its caption.
    struct Mark {
        int column;
        TSortMarker marker;
        QString first, second;  // the two headings afterwards
    };
    const Mark marks[] = {
        {1, smUp, "The name", QString::fromUtf8("Code \u25B2")},
        {0, smDown, QString::fromUtf8("The name \u25BC"), "Code"},
        {0, smNone, "The name", "Code"},
    };
    for (const Mark& m : marks) {
        grid->Columns().Items(m.column)->SetSortMarker(m.marker);
        EXPECT_EQ(grid->Model()->headerData(0, Qt::Horizontal).toString(), m.first);
        EXPECT_EQ(grid->Model()->headerData(1, Qt::Horizontal).toString(), m.second);
    }
    grid->Columns().Items(0)->SetSortMarker(smDown);
    EXPECT_EQ(grid->Columns().Items(1)->SortMarker(), smNone);
    EXPECT_EQ(grid->Model()->headerData(0, Qt::Horizontal, Qt::AccessibleDescriptionRole).toString(),
              "Sorted descending");
}
