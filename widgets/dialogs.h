// Message boxes: the error box, confirmations and notices. Every box goes through one
// hook, so that a test answers it instead of a person.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "base/ansistring.h"
#include "base/sets.h"
#include "base/unicodetext.h"

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = TSet<TMsgDlgBtn>;

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

// One box as it would be shown: its icon, title, text and buttons.
struct TMessageBoxRequest {
    TMsgDlgType Type = mtInformation;
    AnsiString Caption;
    AnsiString Text;
    // The code page of Text: UTF-8 for a text that names values of a UTF-8 table.
    TCodePage CodePage = cpWindows1252;
    TMsgDlgButtons Buttons;
    // Words for buttons whose standard caption would not say what they do.
    std::vector<std::pair<TMsgDlgBtn, AnsiString>> Captions;
};

// Answers a box instead of showing it; returns the button pressed.
using TMessageBoxHook = std::function<TModalResult(const TMessageBoxRequest&)>;
void SetMessageBoxHook(TMessageBoxHook hook);

// Shows the box (modal) and returns the button pressed; Escape or the close box give
// Cancel when the box has one, otherwise its only button.
TModalResult ShowMessageBox(const TMessageBoxRequest& request);

// While the program is ending (the system asked it to), nobody may be there to answer a
// box: boxes are withheld. A withheld box, or one open when withholding starts and closed
// for it, writes its text to standard error and returns Cancel when it has that button,
// mrNone otherwise, so that no question counts as answered yes.
void WithholdMessageBoxes(bool on);
bool MessageBoxesWithheld();
// The last error box withheld since withholding started, taken away; an empty text when
// there was none.
TMessageBoxRequest TakeWithheldError();
// Boxes and file dialogs being answered now (shown, or with their hook), nested ones
// counted each.
int ModalBoxesOpen();

// Counts a box or dialog as open for its lifetime.
class TModalBoxScope {
public:
    TModalBoxScope();
    ~TModalBoxScope();
    TModalBoxScope(const TModalBoxScope&) = delete;
    TModalBoxScope& operator=(const TModalBoxScope&) = delete;
};

// A box titled by its kind ("Confirm", "Error", "Warning", "Information").
TModalResult MessageDlg(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        TCodePage codePage = cpWindows1252);
