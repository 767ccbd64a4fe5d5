// The data-aware grid: a list of a dataset's records, one row per visible record and one
// column per field, over Qt's model/view. It reads only the rows it shows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/db.h"
#include "widgets/controls.h"

#include <QPointer>

class QAbstractItemModel;
class QTableView;
class TDBGrid;
class TDBGridModel;
class TGridDataLink;

// A column's heading.
class TColumnTitle {
public:
    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& value) { FCaption = value; }

private:
    AnsiString FCaption;
};

// Which way a column's heading says the rows are ordered.
enum TSortMarker : uint8_t { smNone, smUp, smDown };

// One column of the grid: the field it shows, by name, its heading and its width.
class TColumn {
public:
    const std::string& FieldName() const { return FFieldName; }
    // The field of the grid's dataset the column shows; none while the dataset is closed
    // or has no field of that name.
    TField* Field() const { return FField; }
    TColumnTitle& Title() { return FTitle; }
    const TColumnTitle& Title() const { return FTitle; }
    int Width() const { return FWidth; }
    void SetWidth(int value);
    TSortMarker SortMarker() const { return FSortMarker; }
    // The heading's arrow after the caption: up for ascending, down for descending.
    void SetSortMarker(TSortMarker value);
    int Index() const { return FIndex; }

private:
    friend class TDBGrid;
    friend class TDBGridColumns;
    TColumn(TDBGrid* grid, int index, std::string fieldName)
        : FGrid(grid), FFieldName(std::move(fieldName)), FIndex(index) {}
    TDBGrid* FGrid;
    std::string FFieldName;
    TField* FField = nullptr;
    TColumnTitle FTitle;
    int FWidth = 64;
    TSortMarker FSortMarker = smNone;
    int FIndex;
};

class TDBGridColumns {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // EListError outside 0..Count-1.
    TColumn* Items(int index) const;
    // A new last column for the field of that name; its heading is the field's name.
    TColumn* Add(const std::string& fieldName);
    // The column of that field (names match without regard to case), or none.
    TColumn* Find(const std::string& fieldName) const;

private:
    friend class TDBGrid;
    explicit TDBGridColumns(TDBGrid* grid) : FGrid(grid) {}
    TDBGrid* FGrid;
    std::vector<std::unique_ptr<TColumn>> FItems;
};

using TDBGridClickEvent = std::function<void(TColumn* Column)>;
// Reads the texts of the fields of row `Row` (from 0, among the dataset's visible records)
// without moving the dataset, for the rows shown while a record is edited or inserted;
// false when it cannot.
using TDBGridReadRowEvent =
    std::function<bool(int Row, const std::vector<TField*>& Fields, std::vector<AnsiString>& Texts)>;

// The grid. The dataset's current record is the selected row: moving in the dataset
// selects the record's row and scrolls it into view, selecting a row (click or keys) moves
// the dataset to that record. Painting never moves the dataset's current record: the rows
// on screen are read in one batch with the bound controls held, and the dataset returns
// to its record before they are told anything. While a record is edited the row shows the
// values being typed and is marked (in italics, its accessible description and tooltip
// saying so); a record being inserted is shown as a marked row of its own where it goes in.
// The other rows stay on screen meanwhile: they are read through OnReadRow, since the
// dataset cannot move without posting. A click on a column's heading runs OnTitleClick, and
// so does F4 for the column of the current cell.
class TDBGrid : public TWinControl {
public:
    explicit TDBGrid(TComponent* owner);
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TDBGridColumns& Columns() { return FColumns; }
    const TDBGridColumns& Columns() const { return FColumns; }
    const TDBGridClickEvent& OnTitleClick() const { return FOnTitleClick; }
    void SetOnTitleClick(TDBGridClickEvent handler) { FOnTitleClick = std::move(handler); }
    const TDBGridReadRowEvent& OnReadRow() const { return FOnReadRow; }
    void SetOnReadRow(TDBGridReadRowEvent handler) { FOnReadRow = std::move(handler); }
    // The row of the record being inserted; -1 when none is.
    int InsertedRow() const { return FInsertRow; }

    // The row of the dataset's current record, from 0; -1 when no stored record is current
    // (a closed or empty dataset, a record being inserted).
    int SelectedRow() const;
    // Rows the grid holds: the dataset's visible records, and the record being inserted.
    int RowCount() const;
    // The first row on screen and how many fit.
    int TopRow() const;
    int VisibleRowCount() const;
    // Scrolls so that `row` is the first on screen; the current record does not change.
    void SetTopRow(int row);
    // The text of a cell as the grid shows it; reads the row when it is not held yet.
    QString CellText(int row, int column) const;
    // Records the grid has read from the dataset since it was made.
    int64_t RowsRead() const { return FRowsRead; }
    // Forgets the rows read so far; they are read again when next shown.
    void InvalidateRows();

    QTableView* View() const;
    QAbstractItemModel* Model() const;

protected:
    bool TakesClickFocus() const override { return true; }

private:
    friend class TColumn;
    friend class TDBGridColumns;
    friend class TDBGridModel;
    friend class TGridDataLink;

    // From the data link.
    void LinkActiveChanged();
    void LinkDataSetChanged();
    void LinkScrolled();
    void LinkRecordChanged(TField* field);
    void LinkEditingChanged();

    void BindFields();
    void ColumnsChanged();
    void ColumnChanged(TColumn* column);
    // Makes the rows count and the selection follow the dataset.
    void Recount();
    void SelectCurrentRow();
    void RowSelected(int row);
    void TitleClicked(int section);

    // The cell's text for the model: live from the fields for the record being edited,
    // from the rows read otherwise.
    QString DisplayText(int row, int column) const;
    // Reads rows around `row` from the dataset unless they are held; false when the
    // dataset cannot move now (a record is edited or inserted, the controls are held).
    bool EnsureRow(int row) const;
    void ReadRows(int first, int count) const;
    // ReadRows through OnReadRow, the dataset staying where it is; false when it cannot.
    bool ReadRowsInPlace(int first, int count) const;
    // The dataset's row (its record number - 1) shown in `row` of the view; -1 for the
    // record being inserted.
    int DataRow(int row) const;
    // Whether `row` of the view shows the record being edited or inserted.
    bool EditedRow(int row) const;

    std::unique_ptr<TGridDataLink> FDataLink;
    TDBGridColumns FColumns{this};
    // Goes with the view, which may go before the grid when its Qt parent does.
    QPointer<TDBGridModel> FModel;
    TDBGridClickEvent FOnTitleClick;
    TDBGridReadRowEvent FOnReadRow;
    // The dataset's visible records; the view has one row more while one is inserted, at
    // FInsertRow.
    int FRowCount = 0;
    int FInsertRow = -1;
    int FCurrentRow = -1;
    bool FSelecting = false;
    // The rows held: FCacheFirst .. FCacheFirst + size - 1, each one text per column.
    mutable int FCacheFirst = 0;
    mutable std::vector<std::vector<QString>> FCache;
    mutable bool FReading = false;
    mutable int64_t FRowsRead = 0;
};
