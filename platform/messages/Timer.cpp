#include "platform/messages/Timer.h"

#include "platform/messages/MessageQueue.h"

TTimer::TTimer() : FQueue(Messages::TMessageQueue::Current()), FId(FQueue->AddTimer(this)) {
  FQueue->SetTimerInterval(FId, 1000);
}

TTimer::~TTimer() {
  // A timer whose thread has ended may go with whoever holds it last.
  if (!FQueue->Closed()) FQueue->FOwner.Check("TTimer::~TTimer");
  FQueue->RemoveTimer(FId);
}

std::uint32_t TTimer::Interval() const { return FQueue->TimerInterval(FId); }

void TTimer::SetInterval(std::uint32_t ms) { FQueue->SetTimerInterval(FId, ms); }

bool TTimer::Enabled() const { return FQueue->TimerEnabled(FId); }

void TTimer::SetEnabled(bool on) { FQueue->SetTimerEnabled(FId, on); }
