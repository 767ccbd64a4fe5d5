// The registration window on its store, the data file or a shared one: the store fills the
// table and keeps what is posted; what it tells goes into boxes and the status bar. On a
// shared store a timer brings in the changes of other operators, the title names the store
// and the status bar tells when its connection is lost. While the shared store waits for its
// server the window keeps answering: it repaints and moves, typing waits for the first
// second and is refused after it (the status bar says why), and a close ends the wait.
#pragma once

#include <chrono>
#include <memory>

#include "store/store.h"

class QTimer;
class TForm1;
class TPgStore;

class TStoreLink {
public:
    TStoreLink(TForm1& form, std::unique_ptr<TRegistrationStore> store);
    ~TStoreLink();
    TStoreLink(const TStoreLink&) = delete;
    TStoreLink& operator=(const TStoreLink&) = delete;

    // At the window's creation: the registrations from the store, and a shared store in the
    // title.
    void Open();
    // At its close, once a pending edit is posted; raises the store's error when it cannot
    // write what it holds.
    void Close();
    // One look at the store: others' changes into the table, the connection's state into
    // the status bar. The timer calls it; a test may too.
    void Poll();

    TRegistrationStore& Store() { return *FStore; }
    // Why the window only shows the records, once the store said so; empty otherwise.
    const AnsiString& ReadOnlyReason() const { return FReadOnlyReason; }

    // How often the window looks for others' changes.
    static constexpr int kPollMilliseconds = 250;

    // The shared store is waiting for its server right now (the window's events are
    // answered inside that wait).
    bool StoreWaiting() const;
    // A close asked for while the store waits: the wait ends at once (the post under way
    // fails without a word, its values stay in the edit) and the window is closed by the
    // next look at the store.
    void CloseAfterWait();
    // How long the shared store waits for a silent server; a close waits for a shorter while.
    void SetReplyTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds ReplyTimeout() const;
    static constexpr std::chrono::milliseconds kClosingReplyTimeout{2000};

private:
    bool AskAboutConflict(const TStoreConflict& conflict);
    // The window only shows the records from now on; `reason` says why, in a box and in the
    // status bar.
    void ShowReadOnly(const AnsiString& reason);
    void ShowConnection();
    // Open for a shared store: a failed one offers to try again, to quit, or to go on
    // read-only. False when the table holds nothing of the store.
    bool OpenShared();
    // `text` in the status bar, and `whole` (the text itself when empty) as its hint.
    void ShowStatus(const AnsiString& text, const AnsiString& whole = {});
    // The store's wait hook: the window's events, and after a second the waiting text.
    void WhileWaiting(std::chrono::milliseconds waited);

    TForm1& FForm;
    std::unique_ptr<TRegistrationStore> FStore;
    std::unique_ptr<QTimer> FTimer;
    bool FShowsLostConnection = false;
    TPgStore* FShared = nullptr;  // the store, when it is a shared one
    bool FShowsWaiting = false;
    bool FCloseAfterWait = false;
    bool FPollSoon = false;  // the next slice of others' changes is asked for
    AnsiString FReadOnlyReason;
};

// The status bar's text while the store cannot be reached: short enough for the bar of the
// window at its design width; the bar's hint says it whole.
inline constexpr const char* LostConnectionMessage = "Connection to the store lost; reconnecting";
inline constexpr const char* LostConnectionDetail =
    "The connection to the store is lost; it is made again as soon as the server answers";
// What a start on a shared store shows while the server has not answered yet.
inline constexpr const char* StartWaitingMessage = "Connecting to the store; waiting for the server to answer";
// What the start's small window says while the store's registrations are read, and when the
// server has said nothing for a second or more meanwhile.
inline constexpr const char* StartLoadingMessage = "Reading the registrations from the store";
inline constexpr const char* StartLoadingWaitingMessage =
    "Reading the registrations from the store; waiting for the server to answer";
// The status bar's text while the store has waited a second or more for its server.
inline constexpr const char* WaitingMessage = "Waiting for the server; typing waits until it answers";
inline constexpr const char* WaitingDetail =
    "Waiting for the server: the window takes no typing until it answers, and gives up after a while "
    "with the edit kept as typed. Closing the window keeps the edit in a rescue file.";
