// The registration window on its store, the data file or a shared one: the store fills the
// table and keeps what is posted; what it tells goes into boxes and the status bar. On a
// shared store a timer brings in the changes of other operators, the title names the store
// and the status bar tells when its connection is lost.
#pragma once

#include <memory>

#include "store/store.h"

class QTimer;
class TForm1;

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

    TForm1& FForm;
    std::unique_ptr<TRegistrationStore> FStore;
    std::unique_ptr<QTimer> FTimer;
    bool FShowsLostConnection = false;
    AnsiString FReadOnlyReason;
};

// The status bar's text while the store cannot be reached: short enough for the bar of the
// window at its design width; the bar's hint says it whole.
inline constexpr const char* LostConnectionMessage = "Connection to the store lost; reconnecting";
inline constexpr const char* LostConnectionDetail =
    "The connection to the store is lost; it is made again as soon as the server answers";
