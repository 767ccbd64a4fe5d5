// The process's end of life: the routes by which the operating system and the desktop ask
// the program to end (terminate, hang-up and interrupt signals through a pipe that wakes the
// message loop, the session's end, the loss of the display), and how such a request reaches
// the main form as a close request once nothing is in its way.
//
// An end request goes through these states (EndRequested() is true in "pending" and
// "ending"; boxes are withheld in both, see WithholdMessageBoxes):
//
//              signal, session's end (RequestEnd)
//     idle ----------------------------------------> pending ---+
//      ^                                              |   ^     | a box is open or a close
//      |                                              |   +-----+ is being answered: asked
//      |                                              |           again in 10 ms
//      |                          nothing in the way  |
//      |                          (EndNow)            v
//      +-------------------------------------------- ending: the main form's Close, its
//        the form stayed open: the withheld           close-query handler asks no one;
//        error is shown, the program goes on          the form closed: the program ends
//
//   - A request while "ending" is dropped: the close that answers the earlier one runs.
//   - A request, or a pending one's answer, when the main form is gone or closed ends the
//     message loop at once (TApplication::Terminate), back to "idle".
//   - QueryEndSession with nothing in the way goes through "pending" to "ending" at once and
//     tells the session whether the form closed; with a box open it makes a request as a
//     signal does and lets the session end.
//   - The display's loss and the message loop's end by other means (LastChanceClose) run the
//     main form's close-query handler once, as in "ending", from any state, and leave the
//     state as it was: the program cannot go on, so nothing waits for an answer.
#pragma once

#include <memory>

class QSocketNotifier;
class QTimer;
class TApplication;

class TProcessEnd {
public:
    // The requests go to `application`'s main form.
    explicit TProcessEnd(TApplication& application);
    // Stops, as Stop() does.
    ~TProcessEnd();
    TProcessEnd(const TProcessEnd&) = delete;
    TProcessEnd& operator=(const TProcessEnd&) = delete;

    // From now on the window system's warning that the display connection broke runs
    // TApplication::DisplayLost; every message still goes on to the handler before.
    void WatchDisplay();
    // Signals are handled no more, a pending answer is not asked again, the display is
    // watched no more. The state of a request stays as it is.
    void Stop();

    // Terminate, hang-up and interrupt signals are requests while this is on.
    void HandleTerminationSignals(bool on);
    // The desktop session asks whether the program may end (see the diagram). False keeps
    // the program running.
    bool QueryEndSession();
    // A request to end (see the diagram): open boxes and dialogs are closed first.
    void RequestEnd();
    bool EndRequested() const { return FEndPending || FEnding; }
    // Answers a pending request once no box and no close is in the way.
    void AnswerEndRequest();
    // The main form's close-query handler, once, when the program ends whatever it says.
    void LastChanceClose();

private:
    void SignalReceived();
    void EndNow();

    TApplication& FApplication;
    bool FEndPending = false;
    bool FEnding = false;
    bool FWatchingDisplay = false;
    std::unique_ptr<QSocketNotifier> FSignalNotifier;
    std::unique_ptr<QTimer> FEndTimer;
};
