/*
 * Routes every message box through ShowMessageBox, which answers in one of three ways: while boxes
 * are withheld it prints the text and returns a non-yes answer, when a hook is set the hook
 * answers, and otherwise it builds and runs a modal QMessageBox from the request. A TModalBoxScope
 * counts each box as open for as long as it is being answered. The last error box withheld is kept
 * until TakeWithheldError takes it. MessageDlg fills in a request titled by the box's kind.
 */
#include "widgets/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <utility>

#include "widgets/codepagetext.h"
#include "widgets/controls.h"

namespace {

// A function-local static, so the hook exists on first use whatever order the files are
// initialised in.
TMessageBoxHook& Hook() {
    static TMessageBoxHook hook;
    return hook;
}

struct ButtonMap {
    TMsgDlgBtn button;
    QMessageBox::StandardButton standard;
    TModalResult result;
};
// The order of these entries is the order the buttons are added, and the first requested one
// becomes the default: for Yes and No, Yes is the default.
constexpr ButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
        case mtWarning: return QMessageBox::Warning;
        case mtError: return QMessageBox::Critical;
        case mtInformation: return QMessageBox::Information;
        case mtConfirmation: return QMessageBox::Question;
        default: return QMessageBox::NoIcon;
    }
}

bool gWithheld = false;
int gOpenBoxes = 0;
TMessageBoxRequest gWithheldError;

// What a box that nobody answers gives back.
TModalResult Unanswered(const TMessageBoxRequest& request) {
    const std::string text = request.CodePage == cpUtf8 ? request.Text : Cp1252ToUtf8(request.Text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Only error boxes are kept, and a later one replaces an earlier one.
    if (request.Type == mtError) gWithheldError = request;
    return request.Buttons.Contains(mbCancel) ? mrCancel : mrNone;
}

}  // namespace

void WithholdMessageBoxes(bool on) {
    // Only switching on from off clears the error kept earlier; turning it on again while it is
    // already on keeps that error.
    if (on && !gWithheld) gWithheldError = {};
    gWithheld = on;
}

bool MessageBoxesWithheld() { return gWithheld; }

TMessageBoxRequest TakeWithheldError() { return std::exchange(gWithheldError, {}); }

int ModalBoxesOpen() { return gOpenBoxes; }

TModalBoxScope::TModalBoxScope() { ++gOpenBoxes; }
TModalBoxScope::~TModalBoxScope() { --gOpenBoxes; }

void SetMessageBoxHook(TMessageBoxHook hook) { Hook() = std::move(hook); }

TModalResult ShowMessageBox(const TMessageBoxRequest& request) {
    if (gWithheld) return Unanswered(request);
    const TModalBoxScope open;
    if (Hook()) {
        const TModalResult answer = Hook()(request);
        // Withholding may start while the hook runs; its answer is then discarded.
        return gWithheld ? Unanswered(request) : answer;
    }
    QMessageBox box(IconOf(request.Type), TControl::ToQString(request.Caption),
                    CodePageTextToQString(request.Text, request.CodePage), QMessageBox::NoButton,
                    QApplication::activeWindow());
    TModalResult only = mrNone;
    for (const ButtonMap& b : kButtons) {
        if (!request.Buttons.Contains(b.button)) continue;
        QPushButton* button = box.addButton(b.standard);
        for (const auto& [which, caption] : request.Captions)
            if (which == b.button) button->setText(TControl::ToQString(caption));
        // `only` stays mrNone until the first requested button is added, so that button is the
        // default and `only` holds its result.
        if (only == mrNone) box.setDefaultButton(button);
        only = only == mrNone ? b.result : only;
    }
    // With no buttons requested the box gets a plain OK, which then answers mrOk.
    if (only == mrNone) {
        box.addButton(QMessageBox::Ok);
        only = mrOk;
    }
    box.exec();
    // Closed because the program ends: nobody chose a button.
    if (gWithheld) return Unanswered(request);
    QAbstractButton* clicked = box.clickedButton();
    // The clicked standard button is mapped back to its result; with no match the answer is Cancel
    // when requested, otherwise the first button's result.
    for (const ButtonMap& b : kButtons)
        if (clicked && box.standardButton(clicked) == b.standard) return b.result;
    return request.Buttons.Contains(mbCancel) ? mrCancel : only;
}

TModalResult MessageDlg(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons, TCodePage codePage) {
    // Indexed by TMsgDlgType in enum order, so mtCustom gets an empty title.
    static const char* const kCaptions[] = {"Warning", "Error", "Information", "Confirm", ""};
    TMessageBoxRequest request;
    request.Type = type;
    request.Caption = kCaptions[type];
    request.Text = text;
    request.CodePage = codePage;
    request.Buttons = buttons;
    return ShowMessageBox(request);
}
