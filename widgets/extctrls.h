// The timer: an event at a fixed interval on the GUI thread.
#pragma once

#include <memory>

#include "dataset/dbconsts.h"

class QTimer;

// Runs OnTimer every Interval milliseconds while enabled. Enabling it again starts the
// interval afresh, so that a burst of restarts ends in one event.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    int Interval() const { return FInterval; }
    void SetInterval(int milliseconds);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent handler) { FOnTimer = std::move(handler); }

private:
    void Update();
    std::unique_ptr<QTimer> FTimer;
    bool FEnabled = true;
    int FInterval = 1000;
    TNotifyEvent FOnTimer;
};
