// The form (a top-level window) and the application object with its message loop, its
// title and its error box. How the desktop and the operating system ask the program to end
// is widgets/processend.h's; the application passes those requests on.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/classes.h"
#include "widgets/controls.h"
#include "widgets/dialogs.h"
#include "widgets/processend.h"

class QApplication;

// The smallest outer size a window may be given; 0 sets no limit.
class TSizeConstraints {
public:
    int MinWidth() const { return FMinWidth; }
    int MinHeight() const { return FMinHeight; }

private:
    friend class TForm;
    int FMinWidth = 0, FMinHeight = 0;
};

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    const AnsiString& Caption() const { return FCaption; }
    void SetCaption(const AnsiString& value);
    TFont& Font() { return FFont; }
    // Applies the font after a change made through Font().
    void FontChanged();
    TColor Color() const { return FColor; }
    void SetColor(TColor value) { FColor = value; }

    // Left, Top, Width and Height are the outer frame's; the client area is the inside.
    void SetBounds(int left, int top, int width, int height) override;
    int ClientWidth() const override { return FClientWidth; }
    int ClientHeight() const override { return FClientHeight; }
    void SetClientWidth(int value);
    void SetClientHeight(int value);
    const TSizeConstraints& Constraints() const { return FConstraints; }
    // The window cannot be made smaller than this outer size.
    void SetMinSize(int width, int height);
    // Aligned controls fill this area at the client area's top-left corner instead of the
    // whole client area, so that a grown window leaves them where the design put them.
    // An empty size lets them follow the window's edges again.
    void SetAlignArea(QSize area);
    QSize AlignArea() const override;
    // An aligned control that follows the client area's edges whatever the align area.
    void SetAlignsToClientEdge(TControl* control);
    bool AlignsToClientEdge(const TControl* control) const override;

    const TNotifyEvent& OnCreate() const { return FOnCreate; }
    void SetOnCreate(TNotifyEvent handler) { FOnCreate = std::move(handler); }
    // Runs after the client area changed size.
    const TNotifyEvent& OnResize() const { return FOnResize; }
    void SetOnResize(TNotifyEvent handler) { FOnResize = std::move(handler); }
    const TCloseQueryEvent& OnCloseQuery() const { return FOnCloseQuery; }
    void SetOnCloseQuery(TCloseQueryEvent handler) { FOnCloseQuery = std::move(handler); }

    // Called once the design is restored: runs OnCreate. An error that leaves it is shown
    // in the error box and creation goes on.
    virtual void AfterConstruction();

    void Show();
    void Hide();
    // Asks OnCloseQuery whether the form may close; its errors reach the caller.
    virtual bool CloseQuery();
    // A close request: when CloseQuery agrees the form closes, and the main form's close
    // ends the application. An error in CloseQuery is shown and keeps the form open.
    // True when the form closed.
    bool Close();
    // Whether the form has closed since it was last shown.
    bool Closed() const { return FClosed; }
    // A close request is being answered now.
    bool Closing() const { return FClosing; }

    // The control that has the focus, or gets it when the form is shown.
    TWinControl* ActiveControl() const;
    void SetActiveControl(TWinControl* control);

    // Links the focus chain of the window in the order Tab visits the controls.
    void UpdateTabChain();

protected:
    // The design is complete: its aligned controls take their places.
    void Loaded() override;

private:
    friend class TFormWidget;
    friend class TApplication;
    friend class TProcessEnd;
    void ClientResized(int width, int height);

    AnsiString FCaption;
    TFont FFont;
    TColor FColor = clBtnFace;
    int FClientWidth = 0, FClientHeight = 0;
    TSizeConstraints FConstraints;
    QSize FAlignArea;
    std::vector<const TControl*> FClientEdgeControls;
    TNotifyEvent FOnCreate, FOnResize;
    TCloseQueryEvent FOnCloseQuery;
    TWinControl* FActiveControl = nullptr;
    bool FClosing = false;
    bool FClosed = false;
};

class TApplication : public TComponent {
public:
    // Makes the Qt application when there is none yet. The program's arguments are not
    // read: only the program's own name is passed on.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Readies the application; terminate, hang-up and interrupt signals are close
    // requests from now on.
    void Initialize();
    // Makes a form owned by the application (`args` go to its constructor after the owner);
    // the first one becomes the main form. The form's OnCreate runs once its design is
    // restored.
    template <typename T, typename... Args>
    void CreateForm(T*& reference, Args&&... args) {
        T* form = new T(this, std::forward<Args>(args)...);
        reference = form;
        if (!FMainForm) FMainForm = form;
        form->AfterConstruction();
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and runs the message loop until the main form has closed. A
    // terminate, hang-up or interrupt signal and the desktop session's end are close
    // requests to the main form meanwhile.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    void ProcessMessages();

    // The program file's name up to its first full stop, every letter after the first in
    // lower case.
    const AnsiString& Title() const { return FTitle; }
    void SetTitle(const AnsiString& value) { FTitle = value; }
    static AnsiString TitleFromFileName(const std::string& path);

    // The error box: error icon, one OK button, the title, and the message with a full
    // stop added when its last character's code is greater than that of the full stop.
    void ShowException(const std::exception& error);
    static AnsiString ErrorBoxText(const std::string& message);
    // A box titled with the application's title.
    TModalResult MessageBox(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                            TCodePage codePage = cpWindows1252);

    // The desktop session asks whether the program may end: a close request to the main
    // form. False keeps the program running. With a box open the request is answered as
    // a signal's is, and the session may end.
    bool QueryEndSession() { return FEnd->QueryEndSession(); }
    // Terminate, hang-up and interrupt signals become close requests to the main form
    // while this is on.
    void HandleTerminationSignals(bool on) { FEnd->HandleTerminationSignals(on); }

    // The system asks the program to end (a signal, the session's end, the display gone):
    // open boxes and dialogs are closed and no more are shown (see WithholdMessageBoxes),
    // and once the handlers that showed them have returned, the main form gets a close
    // request. True from the request until that close has been answered: the form's
    // close-query handler asks no one then, for nobody may be there.
    void RequestEnd() { FEnd->RequestEnd(); }
    bool EndRequested() const { return FEnd->EndRequested(); }

    // The connection to the display broke: the main form gets its close request at once,
    // as at a signal, for the program cannot go on. Called by the window system's warning
    // that the connection broke, just before the platform ends the program.
    void DisplayLost() { FEnd->LastChanceClose(); }

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    int FQtArgc = 1;
    char* FQtArgv[2] = {nullptr, nullptr};
    std::string FProgramName;
    std::unique_ptr<QApplication> FQtApplication;
    TForm* FMainForm = nullptr;
    AnsiString FTitle;
    bool FTerminated = false;
    // The requests to end; there as long as the forms are (it goes after the destructor
    // has deleted them).
    std::unique_ptr<TProcessEnd> FEnd;
};

extern TApplication* Application;
