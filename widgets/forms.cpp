#include "widgets/forms.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QResizeEvent>
#include <QSessionManager>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

TApplication* Application = nullptr;

namespace {

// What the window frame adds around the client area, in the design's pixels: a sizeable
// border on each side and the caption bar.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 27;

}  // namespace

// The form's top-level Qt window: its close box and its resizing go to the form.
class TFormWidget : public QWidget {
public:
    explicit TFormWidget(TForm* form) : FForm(form) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // The form decides and hides the window itself when it may close.
        event->ignore();
        if (FForm->Handling()) FForm->Close();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (FForm->Handling()) FForm->ClientResized(event->size().width(), event->size().height());
    }

private:
    TForm* FForm;
};

// ---------------------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* owner) : TWinControl(owner) {
    auto* widget = new TFormWidget(this);
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    SetWidget(widget);
    TControl::SetVisible(false);
    widget->setFont(FFont.ToQFont());
}

TForm::~TForm() { Destroying(); }

void TForm::SetCaption(const AnsiString& value) {
    FCaption = value;
    if (QWidget* w = Widget()) w->setWindowTitle(ToQString(value));
}

void TForm::FontChanged() {
    if (QWidget* w = Widget()) w->setFont(FFont.ToQFont());
}

void TForm::SetBounds(int left, int top, int width, int height) {
    width = std::max(width, FConstraints.FMinWidth);
    height = std::max(height, FConstraints.FMinHeight);
    const bool resized = width - kFrameWidth != FClientWidth || height - kFrameHeight != FClientHeight;
    FClientWidth = std::max(width - kFrameWidth, 0);
    FClientHeight = std::max(height - kFrameHeight, 0);
    TWinControl::SetBounds(left, top, width, height);
    if (QWidget* w = Widget()) {
        w->move(left, top);
        w->resize(FClientWidth, FClientHeight);
    }
    if (resized && FOnResize && !ComponentState().Contains(csLoading)) FOnResize(this);
}

void TForm::SetMinSize(int width, int height) {
    FConstraints.FMinWidth = std::max(width, 0);
    FConstraints.FMinHeight = std::max(height, 0);
    if (QWidget* w = Widget())
        w->setMinimumSize(std::max(FConstraints.FMinWidth - kFrameWidth, 0),
                          std::max(FConstraints.FMinHeight - kFrameHeight, 0));
    if (Width() < FConstraints.FMinWidth || Height() < FConstraints.FMinHeight)
        SetBounds(Left(), Top(), Width(), Height());
}

void TForm::SetAlignArea(QSize area) {
    FAlignArea = area;
    AlignControls();
}

QSize TForm::AlignArea() const { return FAlignArea.isEmpty() ? TWinControl::AlignArea() : FAlignArea; }

void TForm::SetAlignsToClientEdge(TControl* control) {
    if (!AlignsToClientEdge(control)) FClientEdgeControls.push_back(control);
    AlignControls();
}

bool TForm::AlignsToClientEdge(const TControl* control) const {
    return std::find(FClientEdgeControls.begin(), FClientEdgeControls.end(), control) != FClientEdgeControls.end();
}

void TForm::SetClientWidth(int value) { SetBounds(Left(), Top(), value + kFrameWidth, Height()); }

void TForm::SetClientHeight(int value) { SetBounds(Left(), Top(), Width(), value + kFrameHeight); }

void TForm::ClientResized(int width, int height) {
    if (width == FClientWidth && height == FClientHeight) return;
    FClientWidth = width;
    FClientHeight = height;
    TWinControl::SetBounds(Left(), Top(), width + kFrameWidth, height + kFrameHeight);
    if (FOnResize) Dispatch([this] { FOnResize(this); });
}

void TForm::Loaded() {
    TWinControl::Loaded();
    std::vector<TWinControl*> list{this};
    GetTabOrderList(list);
    for (TWinControl* c : list) c->AlignControls();
}

void TForm::AfterConstruction() {
    Dispatch([this] {
        if (FOnCreate) FOnCreate(this);
    });
}

void TForm::Show() {
    FClosed = false;
    TControl::SetVisible(true);
    QWidget* w = Widget();
    if (!w) return;
    w->show();
    w->activateWindow();
    QWidget* focus = QApplication::focusWidget();
    if (focus && w->isAncestorOf(focus)) return;
    TWinControl* first = FActiveControl;
    if (!first || !first->CanFocus()) {
        first = nullptr;
        std::vector<TWinControl*> list;
        GetTabOrderList(list);
        for (TWinControl* c : list)
            if (c->TabStop() && c->CanFocus()) {
                first = c;
                break;
            }
    }
    if (first) first->SetFocus();
}

void TForm::Hide() {
    TControl::SetVisible(false);
    if (QWidget* w = Widget()) w->hide();
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (FOnCloseQuery) FOnCloseQuery(this, canClose);
    return canClose;
}

bool TForm::Close() {
    // A request that arrives while one is being answered (a signal during its error box)
    // is the same request.
    if (FClosing) return false;
    FClosing = true;
    bool canClose = false;
    Dispatch([&] { canClose = CloseQuery(); });
    FClosing = false;
    if (!canClose) return false;
    FClosed = true;
    Hide();
    if (Application && Application->MainForm() == this) Application->Terminate();
    return true;
}

TWinControl* TForm::ActiveControl() const {
    std::vector<TWinControl*> list;
    GetTabOrderList(list);
    for (TWinControl* c : list)
        if (c->Focused()) return c;
    return FActiveControl;
}

void TForm::SetActiveControl(TWinControl* control) {
    FActiveControl = control;
    if (control && Showing() && control->CanFocus()) control->SetFocus();
}

void TForm::UpdateTabChain() {
    std::vector<TWinControl*> list;
    GetTabOrderList(list);
    QWidget* previous = nullptr;
    for (TWinControl* c : list) {
        // Containers are left out: Qt moves a widget together with its children.
        QWidget* w = c->Widget();
        if (!w || c->ControlCount() > 0) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// ---------------------------------------------------------------------------------------
// TApplication

namespace {

// What the window system's plugins said while the Qt application was being made.
std::string gDisplayTrouble;

// While the Qt application is made: the plugins' complaints about the display are kept
// instead of printed, and the fatal end without any display becomes one line and exit
// status 1 (nothing has been loaded yet, so nothing can be lost).
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool platform = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (type != QtFatalMsg) {
        if (platform && gDisplayTrouble.empty()) gDisplayTrouble = message.toStdString();
        if (!platform) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::string reason = gDisplayTrouble.empty() ? message.toStdString() : gDisplayTrouble;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (reason.rfind("could not connect to display", 0) == 0)
        reason = (display && *display) ? "cannot connect to the display \"" + std::string(display) + "\""
                 : (wayland && *wayland) ? "cannot connect to the display \"" + std::string(wayland) + "\""
                                         : "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)";
    const size_t lineEnd = reason.find('\n');
    if (lineEnd != std::string::npos) reason.resize(lineEnd);
    std::fprintf(stderr, "Quillmar needs a graphical display: %s\n", reason.c_str());
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : TComponent(nullptr), FEnd(std::make_unique<TProcessEnd>(*this)) {
    if (argc > 0 && argv && argv[0]) FProgramName = argv[0];
    if (!QApplication::instance()) {
        FQtArgv[0] = FProgramName.data();
        const QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
        FQtApplication = std::make_unique<QApplication>(FQtArgc, FQtArgv);
        qInstallMessageHandler(previous);
        gDisplayTrouble.clear();
        FEnd->WatchDisplay();
    }
    QApplication::setQuitOnLastWindowClosed(false);
    FTitle = TitleFromFileName(QCoreApplication::applicationFilePath().toStdString());
    Application = this;
    SetApplicationExceptionHook([this](const std::exception& error) { ShowException(error); });
}

TApplication::~TApplication() {
    Destroying();
    FEnd->Stop();
    WithholdMessageBoxes(false);
    SetApplicationExceptionHook(nullptr);
    // The forms' windows go before the Qt application does.
    while (ComponentCount() > 0) std::unique_ptr<TComponent> last(Components(ComponentCount() - 1));
    if (Application == this) Application = nullptr;
}

void TApplication::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == FMainForm) FMainForm = nullptr;
}

void TApplication::Initialize() {
    FTerminated = false;
    // From here on a terminate signal is a close request, answered once the loop runs.
    HandleTerminationSignals(true);
}

void TApplication::Run() {
    HandleTerminationSignals(true);
    QObject context;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::commitDataRequest, &context,
                         [this](QSessionManager& manager) {
                             if (!QueryEndSession()) manager.cancel();
                         });
        // The loop ended by other means than the main form's close: write what the
        // form would write at its close, as the last chance to keep the records.
        QObject::connect(gui, &QCoreApplication::aboutToQuit, &context, [this] { FEnd->LastChanceClose(); });
    }
    // An end requested while the form was made (a signal during a box at its creation)
    // is answered before the window is shown.
    FEnd->AnswerEndRequest();
    if (FMainForm && !FTerminated && !FMainForm->Closed()) {
        FMainForm->Show();
        QApplication::exec();
    }
    HandleTerminationSignals(false);
}

void TApplication::Terminate() {
    FTerminated = true;
    QCoreApplication::quit();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

AnsiString TApplication::TitleFromFileName(const std::string& path) {
    QString name = QFileInfo(QString::fromStdString(path)).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    AnsiString title;
    if (!TControl::ToAnsi(name, title)) title = name.toStdString();
    return title;
}

AnsiString TApplication::ErrorBoxText(const std::string& message) {
    // Messages carry Windows-1252 text, or UTF-8 where they quote a file's name.
    AnsiString text;
    if (!Utf8ToCp1252(message, text)) text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

void TApplication::ShowException(const std::exception& error) {
    if (dynamic_cast<const EAbort*>(&error)) return;
    TMessageBoxRequest request;
    request.Type = mtError;
    request.Caption = FTitle;
    request.Text = ErrorBoxText(error.what());
    request.Buttons = {mbOK};
    ShowMessageBox(request);
}

TModalResult TApplication::MessageBox(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                      TCodePage codePage) {
    TMessageBoxRequest request;
    request.Type = type;
    request.Caption = FTitle;
    request.Text = text;
    request.CodePage = codePage;
    request.Buttons = buttons;
    return ShowMessageBox(request);
}
