#include "widgets/dbgrids.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <algorithm>

#include "widgets/codepagetext.h"

// ---------------------------------------------------------------------------------------
// The data link and the model

class TGridDataLink : public TDataLink {
public:
    explicit TGridDataLink(TDBGrid* grid) : FGrid(grid) {}

protected:
    void ActiveChanged() override { FGrid->LinkActiveChanged(); }
    void DataSetChanged() override { FGrid->LinkDataSetChanged(); }
    void DataSetScrolled(int /*distance*/) override { FGrid->LinkScrolled(); }
    void LayoutChanged() override {
        FGrid->BindFields();
        FGrid->LinkDataSetChanged();
    }
    void RecordChanged(TField* field) override { FGrid->LinkRecordChanged(field); }
    void EditingChanged() override { FGrid->LinkEditingChanged(); }

private:
    TDBGrid* FGrid;
};

// The model the view shows: its rows are the grid's rows, its data the grid's texts.
class TDBGridModel : public QAbstractTableModel {
public:
    explicit TDBGridModel(TDBGrid* grid) : FGrid(grid) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FGrid->RowCount(); }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : FGrid->FColumns.Count();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole: return FGrid->DisplayText(index.row(), index.column());
            case Qt::FontRole:
                if (FGrid->EditedRow(index.row())) {
                    QFont font = FGrid->View()->font();
                    font.setItalic(true);
                    return font;
                }
                return {};
            case Qt::AccessibleDescriptionRole:
            case Qt::ToolTipRole:
                if (FGrid->EditedRow(index.row()))
                    return index.row() == FGrid->FInsertRow ? QStringLiteral("New record, not posted yet")
                                                            : QStringLiteral("Being edited, not posted yet");
                return {};
            default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= FGrid->FColumns.Count()) return {};
        const TColumn* column = FGrid->FColumns.Items(section);
        if (role == Qt::DisplayRole) {
            // The arrow points the way the values grow: up for ascending, down for descending.
            const QString caption = TControl::ToQString(column->Title().Caption());
            switch (column->SortMarker()) {
                case smUp: return caption + QString::fromUtf8(" \u25B2");
                case smDown: return caption + QString::fromUtf8(" \u25BC");
                case smNone: break;
            }
            return caption;
        }
        if (role == Qt::AccessibleDescriptionRole || role == Qt::ToolTipRole) {
            switch (column->SortMarker()) {
                case smUp: return QStringLiteral("Sorted ascending");
                case smDown: return QStringLiteral("Sorted descending");
                case smNone: break;
            }
        }
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // The grid's rows and columns are new: the view starts again.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void RowsChanged(int first, int last) {
        if (first > last || columnCount({}) == 0) return;
        emit dataChanged(index(first, 0), index(last, columnCount({}) - 1));
    }
    void TitlesChanged() {
        if (columnCount({}) > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount({}) - 1);
    }

private:
    TDBGrid* FGrid;
};

// ---------------------------------------------------------------------------------------
// Columns

void TColumn::SetWidth(int value) {
    FWidth = std::max(value, 0);
    FGrid->ColumnChanged(this);
}

void TColumn::SetSortMarker(TSortMarker value) {
    FSortMarker = value;
    FGrid->ColumnChanged(this);
}

TColumn* TDBGridColumns::Items(int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FItems[static_cast<size_t>(index)].get();
}

TColumn* TDBGridColumns::Add(const std::string& fieldName) {
    FItems.push_back(std::unique_ptr<TColumn>(new TColumn(FGrid, Count(), fieldName)));
    TColumn* column = FItems.back().get();
    column->Title().SetCaption(fieldName);
    FGrid->ColumnsChanged();
    return column;
}

TColumn* TDBGridColumns::Find(const std::string& fieldName) const {
    for (const auto& column : FItems)
        if (SameText(column->FieldName(), fieldName)) return column.get();
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// TDBGrid

TDBGrid::TDBGrid(TComponent* owner) : TWinControl(owner), FDataLink(std::make_unique<TGridDataLink>(this)) {
    auto* view = new QTableView;
    FModel = new TDBGridModel(this);
    FModel->setParent(view);
    view->setModel(FModel);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid for the next control instead of walking its cells.
    view->setTabKeyNavigation(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    // Rows of one height: the view places a million of them without measuring any.
    QHeaderView* rows = view->verticalHeader();
    rows->setVisible(false);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(view->fontMetrics().height() + 6);
    QHeaderView* titles = view->horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setHighlightSections(false);
    titles->setStretchLastSection(true);
    QObject::connect(titles, &QHeaderView::sectionClicked, view, [this](int section) {
        if (Handling()) Dispatch([this, section] { TitleClicked(section); });
    });
    // The heading of the current cell's column, from the keyboard: F4, as a click on it.
    auto* sortKey = new QShortcut(QKeySequence(Qt::Key_F4), view, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(sortKey, &QShortcut::activated, view, [this, view] {
        const int section = std::max(view->currentIndex().column(), 0);
        if (Handling()) Dispatch([this, section] { TitleClicked(section); });
    });
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                     [this](const QModelIndex& current, const QModelIndex&) {
                         if (!Handling() || FSelecting || !current.isValid()) return;
                         const int row = current.row();
                         Dispatch([this, row] { RowSelected(row); });
                     });
    SetWidget(view);
    SetTabStop(true);
}

TDBGrid::~TDBGrid() {
    Destroying();
    FDataLink->SetDataSource(nullptr);
}

TDataSource* TDBGrid::DataSource() const { return FDataLink->DataSource(); }

void TDBGrid::SetDataSource(TDataSource* source) {
    FDataLink->SetDataSource(source);
    LinkActiveChanged();
    SelectCurrentRow();
}

QTableView* TDBGrid::View() const { return qobject_cast<QTableView*>(Widget()); }

QAbstractItemModel* TDBGrid::Model() const { return FModel; }

int TDBGrid::SelectedRow() const { return FInsertRow >= 0 ? -1 : FCurrentRow; }

int TDBGrid::RowCount() const { return FRowCount + (FInsertRow >= 0 ? 1 : 0); }

int TDBGrid::DataRow(int row) const {
    if (FInsertRow < 0 || row < FInsertRow) return row;
    return row == FInsertRow ? -1 : row - 1;
}

bool TDBGrid::EditedRow(int row) const {
    const TDataSet* dataSet = FDataLink->DataSet();
    if (!dataSet || !FDataLink->Active() || row < 0) return false;
    if (FInsertRow >= 0) return row == FInsertRow;
    return dataSet->State() == dsEdit && row == FCurrentRow;
}

int TDBGrid::TopRow() const {
    const QTableView* view = View();
    if (!view || RowCount() == 0) return 0;
    const int row = view->rowAt(0);
    return row < 0 ? 0 : row;
}

int TDBGrid::VisibleRowCount() const {
    const QTableView* view = View();
    if (!view) return 0;
    const int rowHeight = std::max(view->verticalHeader()->defaultSectionSize(), 1);
    // A row cut off at the bottom is on screen too.
    return std::max((view->viewport()->height() + rowHeight - 1) / rowHeight, 1);
}

void TDBGrid::SetTopRow(int row) {
    QTableView* view = View();
    if (!view || RowCount() == 0) return;
    view->scrollTo(FModel->index(std::clamp(row, 0, RowCount() - 1), 0), QAbstractItemView::PositionAtTop);
}

QString TDBGrid::CellText(int row, int column) const {
    if (row < 0 || row >= RowCount() || column < 0 || column >= FColumns.Count()) return {};
    return DisplayText(row, column);
}

void TDBGrid::InvalidateRows() {
    FCache.clear();
    FCacheFirst = 0;
}

void TDBGrid::BindFields() {
    TDataSet* dataSet = FDataLink->Active() ? FDataLink->DataSet() : nullptr;
    for (const auto& column : FColumns.FItems)
        column->FField = dataSet ? dataSet->FindField(column->FieldName()) : nullptr;
}

void TDBGrid::ColumnsChanged() {
    if (!FModel) return;
    BindFields();
    InvalidateRows();
    FModel->Reset();
    for (const auto& column : FColumns.FItems) ColumnChanged(column.get());
    SelectCurrentRow();
}

void TDBGrid::ColumnChanged(TColumn* column) {
    QTableView* view = View();
    if (!view || !FModel) return;
    QHeaderView* titles = view->horizontalHeader();
    if (column->Index() < FColumns.Count() - 1 || !titles->stretchLastSection())
        titles->resizeSection(column->Index(), column->Width());
    // The header shows one column's order: the last one given a marker.
    if (column->SortMarker() != smNone)
        for (const auto& other : FColumns.FItems)
            if (other.get() != column) other->FSortMarker = smNone;
    FModel->TitlesChanged();
}

void TDBGrid::TitleClicked(int section) {
    if (section < 0 || section >= FColumns.Count()) return;
    if (FOnTitleClick) FOnTitleClick(FColumns.Items(section));
}

// --- Following the dataset ---------------------------------------------------------------

void TDBGrid::LinkActiveChanged() {
    if (!Handling()) return;
    BindFields();
    LinkDataSetChanged();
}

void TDBGrid::LinkDataSetChanged() {
    // The grid's own reading moves the dataset; what it hears then is its own doing.
    if (FReading || !Handling() || !FModel) return;
    InvalidateRows();
    Recount();
}

void TDBGrid::LinkScrolled() {
    if (FReading || !Handling() || !FModel) return;
    SelectCurrentRow();
}

void TDBGrid::LinkRecordChanged(TField* /*field*/) {
    if (FReading || !Handling() || !FModel) return;
    // The record being edited shows the values being typed.
    if (FCurrentRow >= 0) FModel->RowsChanged(FCurrentRow, FCurrentRow);
}

void TDBGrid::LinkEditingChanged() {
    if (FReading || !Handling() || !FModel) return;
    // An insert that starts or ends adds or takes away its row.
    const TDataSet* dataSet = FDataLink->DataSet();
    const bool inserting = dataSet && FDataLink->Active() && dataSet->State() == dsInsert;
    if (inserting != (FInsertRow >= 0)) {
        Recount();
        return;
    }
    if (FCurrentRow >= 0 && FCurrentRow < RowCount()) FModel->RowsChanged(FCurrentRow, FCurrentRow);
    SelectCurrentRow();
}

void TDBGrid::Recount() {
    TDataSet* dataSet = FDataLink->DataSet();
    const bool active = FDataLink->Active() && dataSet;
    const int count = active ? std::max(dataSet->RecordCount(), 0) : 0;
    int insertRow = -1;
    if (active && dataSet->State() == dsInsert) {
        // The new record goes in before the record that was current, or after the last.
        if (FInsertRow >= 0) insertRow = std::min(FInsertRow, count);
        else insertRow = dataSet->Eof() || FCurrentRow < 0 ? count : std::min(FCurrentRow, count);
    }
    if (count != FRowCount || insertRow != FInsertRow) {
        FRowCount = count;
        FInsertRow = insertRow;
        FModel->Reset();
    } else if (RowCount() > 0) {
        FModel->RowsChanged(0, RowCount() - 1);
    }
    SelectCurrentRow();
}

void TDBGrid::SelectCurrentRow() {
    TDataSet* dataSet = FDataLink->DataSet();
    int row = -1;
    if (FInsertRow >= 0) {
        row = FInsertRow;
    } else if (FDataLink->Active() && dataSet && !dataSet->IsEmpty() &&
               (dataSet->State() == dsBrowse || dataSet->State() == dsEdit)) {
        row = dataSet->RecNo() - 1;
        if (row >= FRowCount) row = -1;
    }
    FCurrentRow = row;
    QTableView* view = View();
    if (!view || !FModel) return;
    QItemSelectionModel* selection = view->selectionModel();
    FSelecting = true;
    if (row < 0) {
        selection->clear();
    } else {
        const int column = std::max(selection->currentIndex().column(), 0);
        const QModelIndex index = FModel->index(row, std::min(column, std::max(FColumns.Count() - 1, 0)));
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(index, QAbstractItemView::EnsureVisible);
    }
    FSelecting = false;
}

void TDBGrid::RowSelected(int row) {
    TDataSet* dataSet = FDataLink->DataSet();
    if (!FDataLink->Active() || !dataSet || row == FCurrentRow) return;
    try {
        // A new record is posted first; it then stands in its row, and the rows below are
        // the records they showed.
        if (FInsertRow >= 0) dataSet->CheckBrowseMode();
        dataSet->SetRecNo(row + 1);
    } catch (...) {
        // The record stays where it was (a pending edit that cannot be posted): so does the row.
        SelectCurrentRow();
        throw;
    }
    SelectCurrentRow();
}

// --- Reading rows ------------------------------------------------------------------------

QString TDBGrid::DisplayText(int row, int column) const {
    TDataSet* dataSet = FDataLink->DataSet();
    if (!dataSet || !FDataLink->Active()) return {};
    const TColumn* col = FColumns.Items(column);
    if (EditedRow(row)) {
        // The active buffer holds the record as it is being edited or inserted.
        return col->Field() ? CodePageTextToQString(col->Field()->DisplayText(), FieldCodePage(col->Field())) : QString();
    }
    row = DataRow(row);
    if (row < 0 || !EnsureRow(row)) return {};
    const auto& cells = FCache[static_cast<size_t>(row - FCacheFirst)];
    return static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)] : QString();
}

bool TDBGrid::EnsureRow(int row) const {
    const int held = static_cast<int>(FCache.size());
    if (row >= FCacheFirst && row < FCacheFirst + held) return true;
    TDataSet* dataSet = FDataLink->DataSet();
    // Moving would post the record being edited, or run inside someone else's batch: while
    // a record is edited the rows are read in place, if they can be.
    if (FReading || !dataSet || dataSet->ControlsDisabled()) return false;
    const TDataSetState state = dataSet->State();
    const bool inPlace = state == dsEdit || state == dsInsert;
    if (!(state == dsBrowse || (inPlace && FOnReadRow))) return false;

    // The rows on screen when `row` is one of them, else the screenful that starts at it.
    const int top = TopRow(), visible = VisibleRowCount();
    int first = row, count = visible;
    if (row >= top && row < top + visible) first = top;
    count = std::min(count, FRowCount - first);
    if (count <= 0) return false;

    // Rows held already are kept; only the missing ones at either end are read.
    const int last = first + count;
    const int keepFirst = std::max(first, FCacheFirst), keepLast = std::min(last, FCacheFirst + held);
    std::vector<std::vector<QString>> rows(static_cast<size_t>(count));
    if (keepFirst < keepLast) {
        for (int r = keepFirst; r < keepLast; ++r)
            rows[static_cast<size_t>(r - first)] = std::move(FCache[static_cast<size_t>(r - FCacheFirst)]);
    }
    auto read = [&](int from, int to) {
        if (from < to) {
            if (!inPlace) ReadRows(from, to - from);
            else if (!ReadRowsInPlace(from, to - from)) throw EDatabaseError("The rows cannot be read now");
        }
        for (int r = from; r < to && r - from < static_cast<int>(FCache.size()); ++r)
            rows[static_cast<size_t>(r - first)] = std::move(FCache[static_cast<size_t>(r - from)]);
    };
    try {
        if (keepFirst < keepLast) {
            read(first, keepFirst);
            read(keepLast, last);
        } else {
            read(first, last);
        }
    } catch (...) {
        // A handler of the dataset failed while the rows were read: the cells stay empty
        // rather than an error box at every repaint.
        FCache.clear();
        return false;
    }
    FCache = std::move(rows);
    FCacheFirst = first;
    return true;
}

bool TDBGrid::ReadRowsInPlace(int first, int count) const {
    FCache.clear();
    std::vector<TField*> fields;
    for (const auto& column : FColumns.FItems) fields.push_back(column->FField);
    std::vector<AnsiString> texts;
    for (int i = 0; i < count; ++i) {
        texts.assign(fields.size(), AnsiString());
        if (!FOnReadRow(first + i, fields, texts)) return i > 0;
        std::vector<QString>& cells = FCache.emplace_back();
        cells.reserve(fields.size());
        for (size_t c = 0; c < fields.size(); ++c)
            cells.push_back(c < texts.size() && fields[c] ? CodePageTextToQString(texts[c], FieldCodePage(fields[c]))
                                                          : QString());
        ++FRowsRead;
    }
    return true;
}

// Reads `count` rows from `first` into FCache (from its start), moving the dataset there
// and back with its controls held, so that nothing bound to it sees the move.
void TDBGrid::ReadRows(int first, int count) const {
    TDataSet* dataSet = FDataLink->DataSet();
    FCache.clear();
    FReading = true;
    dataSet->DisableControls();
    const bool atFirst = dataSet->Bof(), atLast = dataSet->Eof();
    const TBookmark mark = dataSet->GetBookmark();
    auto goBack = [&] {
        // First and Last bring back the ends' marks that the navigator's buttons follow.
        if (atFirst) dataSet->First();
        else if (atLast) dataSet->Last();
        else dataSet->GotoBookmark(mark);
    };
    try {
        dataSet->SetRecNo(first + 1);
        for (int i = 0; i < count; ++i) {
            std::vector<QString>& cells = FCache.emplace_back();
            cells.reserve(FColumns.FItems.size());
            for (const auto& column : FColumns.FItems)
                cells.push_back(column->FField ? CodePageTextToQString(column->FField->DisplayText(), FieldCodePage(column->FField))
                                                : QString());
            ++FRowsRead;
            if (i + 1 < count) {
                dataSet->Next();
                if (dataSet->Eof()) break;
            }
        }
        goBack();
    } catch (...) {
        try {
            goBack();
        } catch (...) {
        }
        dataSet->EnableControls();
        FReading = false;
        throw;
    }
    dataSet->EnableControls();
    FReading = false;
}
