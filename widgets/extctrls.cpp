/*
 * Wraps a QTimer that TTimer owns. Each change to Enabled or Interval goes through Update, which
 * stops the timer and restarts it, so each interval counts from the last change. Timeouts run
 * OnTimer through TControl::Dispatch, except while the component is being destroyed.
 */
#include "widgets/extctrls.h"

#include <QTimer>
#include <algorithm>

#include "widgets/controls.h"

TTimer::TTimer(TComponent* owner) : TComponent(owner), FTimer(std::make_unique<QTimer>()) {
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] {
        if (FOnTimer && !ComponentState().Contains(csDestroying)) TControl::Dispatch([this] { FOnTimer(this); });
    });
    Update();
}

TTimer::~TTimer() {
    Destroying();
    FTimer->stop();
}

void TTimer::SetEnabled(bool value) {
    FEnabled = value;
    Update();
}

void TTimer::SetInterval(int milliseconds) {
    // A negative interval becomes 0, which leaves the timer stopped.
    FInterval = std::max(milliseconds, 0);
    Update();
}

void TTimer::Update() {
    FTimer->stop();
    if (FEnabled && FInterval > 0) FTimer->start(FInterval);
}
