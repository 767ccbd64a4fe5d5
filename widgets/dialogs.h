// Message boxes: the error box, confirmations and notices. Every box goes through one
// hook, so that a test answers it instead of a person.
#pragma once

#include <functional>

#include "base/ansistring.h"
#include "base/sets.h"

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
    TMsgDlgButtons Buttons;
};

// Answers a box instead of showing it; returns the button pressed.
using TMessageBoxHook = std::function<TModalResult(const TMessageBoxRequest&)>;
void SetMessageBoxHook(TMessageBoxHook hook);

// Shows the box (modal) and returns the button pressed; Escape or the close box give
// Cancel when the box has one, otherwise its only button.
TModalResult ShowMessageBox(const TMessageBoxRequest& request);

// A box titled by its kind ("Confirm", "Error", "Warning", "Information").
TModalResult MessageDlg(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons);
