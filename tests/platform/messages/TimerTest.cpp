/*
 * Pins down when TTimer ticks, on which thread, and how the steady clock scales its periods. The
 * fixture ties a queue on the test's own thread to a fake clock. A typical test arms the timer,
 * advances the clock and then pumps the queue, and the handler runs only during that pump. The
 * steady clock tests at the end need no queue; they set an environment variable before making the
 * clock and unset it afterwards.
 */
#include "platform/messages/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/messages/FakeClock.h"
#include "platform/messages/MessageQueue.h"
#include "tests/support/Environment.h"
#include "tests/support/Throws.h"

using namespace std::chrono_literals;

namespace {

class TimerTest : public ::testing::Test {
protected:
  std::shared_ptr<Messages::TFakeClock> Clock = std::make_shared<Messages::TFakeClock>();
  std::shared_ptr<Messages::TMessageQueue> Queue = Messages::TMessageQueue::MakeCurrent(Clock);
  TTimer Timer;
  int Ticks = 0;

  // A test that assigns its own OnTimer replaces this counter, so Pump tells it nothing unless the
  // new handler adds to Ticks itself.
  void SetUp() override {
    Timer.OnTimer = [this](TObject* sender) {
      EXPECT_EQ(sender, &Timer);
      ++Ticks;
    };
  }
  // A test's failure handler may refer to its local variables, so it is dropped before the next
  // test can reach it.
  void TearDown() override { Messages::SetMessageFailureHandler(nullptr); }

  // Runs what the loop has for now; the count of ticks it ran.
  int Pump() {
    // Returning the difference lets a test pump many times without resetting Ticks.
    const int before = Ticks;
    EXPECT_TRUE(Queue->ProcessMessages());
    return Ticks - before;
  }
};

TEST_F(TimerTest, CreatedDisarmedWithOneSecondPeriod) {
  EXPECT_FALSE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 1000u);
  // Ten default periods pass, so a timer that started out armed would show itself here.
  Clock->Advance(10s);
  EXPECT_EQ(Pump(), 0);
}

TEST_F(TimerTest, FirstTickComesOneFullPeriodAfterArming) {
  struct TCase {
    std::uint32_t PeriodMs;
  };
  // The longest case is a whole day, which costs nothing on the fake clock.
  for (TCase c : {TCase{1}, TCase{250}, TCase{60'000}, TCase{86'400'000}}) {
    SCOPED_TRACE(c.PeriodMs);
    Timer.SetInterval(c.PeriodMs);
    Timer.SetEnabled(true);
    EXPECT_EQ(Pump(), 0) << "no tick at arming";
    // For the 250 ms case the clock stops at 249.999999 ms after arming, and the last nanosecond
    // then completes the period exactly.
    Clock->Advance(std::chrono::milliseconds(c.PeriodMs) - 1ns);
    EXPECT_EQ(Pump(), 0) << "no tick before the period is over";
    Clock->Advance(1ns);
    EXPECT_EQ(Pump(), 1);
    // Disarming makes the next case start its period from its own arming.
    Timer.SetEnabled(false);
  }
}

TEST_F(TimerTest, TicksPeriodicallyWhileArmed) {
  Timer.SetInterval(100);
  Timer.SetEnabled(true);
  for (int i = 1; i <= 5; ++i) {
    Clock->Advance(100ms);
    EXPECT_EQ(Pump(), 1) << "period " << i;
  }
  Clock->Advance(50ms);
  EXPECT_EQ(Pump(), 0);
  Timer.SetEnabled(false);
  Clock->Advance(1s);
  EXPECT_EQ(Pump(), 0);
}

TEST_F(TimerTest, MissedTicksComeAsOne) {
  Timer.SetInterval(100);
  Timer.SetEnabled(true);
  Clock->Advance(1050ms);  // ten periods fell due while the loop did not run
  EXPECT_EQ(Pump(), 1);
  // The next tick is a full period after the late one, not a burst.
  Clock->Advance(99ms);
  // The clock is at 1149 ms, already past 1100 ms, where a timer keeping to multiples of 100 ms
  // would have ticked. The tick handled at 1150 ms is counted from the late one at 1050 ms.
  EXPECT_EQ(Pump(), 0);
  Clock->Advance(1ms);
  EXPECT_EQ(Pump(), 1);
}

TEST_F(TimerTest, TicksFallingDueDuringALongHandlerComeAsOne) {
  Timer.SetInterval(100);
  int calls = 0;
  Timer.OnTimer = [&](TObject*) {
    // The first call moves the clock from 100 ms to 650 ms, so the period ends at 200, 300, 400,
    // 500 and 600 ms all pass inside it. The same ProcessMessages call then picks up one merged
    // tick, which makes two calls in all.
    if (++calls == 1) Clock->Advance(550ms);  // a handler that takes five periods
  };
  Timer.SetEnabled(true);
  Clock->Advance(100ms);
  ASSERT_TRUE(Queue->ProcessMessages());
  EXPECT_EQ(calls, 2) << "the long handler, then one tick for all the periods it covered";
  ASSERT_TRUE(Queue->ProcessMessages());
  EXPECT_EQ(calls, 2);
}

TEST_F(TimerTest, ArmedWithZeroIntervalDoesNotTick) {
  Timer.SetInterval(0);
  Timer.SetEnabled(true);
  // Being enabled and having a tick scheduled are separate: a zero interval means no tick at all,
  // not a tick at every moment.
  EXPECT_TRUE(Timer.Enabled());
  Clock->Advance(1h);
  EXPECT_EQ(Pump(), 0);
  Timer.SetInterval(10);  // a period makes the armed timer tick
  Clock->Advance(10ms);
  EXPECT_EQ(Pump(), 1);
}

TEST_F(TimerTest, NewIntervalOnArmedTimerStartsAFreshPeriod) {
  Timer.SetInterval(100);
  Timer.SetEnabled(true);
  Clock->Advance(90ms);
  // Set at 90 ms, the new interval makes the tick due at 290 ms. The next advance reaches 280 ms,
  // beyond both the old due time of 100 ms and the 200 ms that counting from the arming would
  // give.
  Timer.SetInterval(200);
  Clock->Advance(190ms);
  EXPECT_EQ(Pump(), 0);
  Clock->Advance(10ms);
  EXPECT_EQ(Pump(), 1);
}

TEST_F(TimerTest, ArmedAndDisarmedFromAnotherThread) {
  Timer.SetInterval(100);
  // Joining at once means the arming is complete before the owner thread checks it.
  std::thread([&] { Timer.SetEnabled(true); }).join();
  EXPECT_TRUE(Timer.Enabled());
  Clock->Advance(100ms);
  EXPECT_EQ(Pump(), 1) << "the tick runs on the owner thread's loop";
  std::thread([&] { Timer.SetEnabled(false); }).join();
  EXPECT_FALSE(Timer.Enabled());
  Clock->Advance(1s);
  EXPECT_EQ(Pump(), 0);
}

TEST_F(TimerTest, TickOnItsWayWhenDisarmedRunsNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TTimer&)> Between;  // what happens after the tick was taken
  };
  const TCase cases[] = {
      {"disarmed", [](TTimer& t) { t.SetEnabled(false); }},
      {"disarmed from another thread", [](TTimer& t) { std::thread([&] { t.SetEnabled(false); }).join(); }},
      {"disarmed and re-armed",
       [](TTimer& t) {
         // After re-arming, Enabled is true again, so that flag alone could not reject the old
         // tick. It has to be told apart from the ticks of the new arming.
         t.SetEnabled(false);
         t.SetEnabled(true);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Timer.SetInterval(100);
    Timer.SetEnabled(true);
    Clock->Advance(100ms);
    TMsg msg;
    // Taking and handling the message are separate steps here, so that each case can act in
    // between, when the tick has left the queue but has not run.
    ASSERT_TRUE(Queue->TakeWaitingMessage(msg));
    ASSERT_EQ(msg.Message, WM_TIMER);
    c.Between(Timer);
    Queue->HandleMessage(msg);
    EXPECT_EQ(Ticks, 0);
    // The re-armed case leaves the timer running, so it is disarmed before the next round.
    Timer.SetEnabled(false);
  }
}

TEST_F(TimerTest, TickOfADestroyedTimerRunsNothing) {
  TMsg msg;
  bool ran = false;
  {
    // The scope destroys the timer while msg still holds its tick, so handling the message must
    // not touch the timer.
    TTimer other;
    other.OnTimer = [&](TObject*) { ran = true; };
    other.SetInterval(10);
    other.SetEnabled(true);
    Clock->Advance(10ms);
    ASSERT_TRUE(Queue->TakeWaitingMessage(msg));
  }
  Queue->HandleMessage(msg);
  EXPECT_FALSE(ran);
}

TEST_F(TimerTest, FailureInHandlerGoesToFailureHandlerAndTicksGoOn) {
  std::vector<std::string> failures;
  Messages::SetMessageFailureHandler([&](const Exception& e) { failures.push_back(e.Message()); });
  Timer.SetInterval(100);
  Timer.OnTimer = [&](TObject*) {
    ++Ticks;
    if (Ticks == 1) throw EOSError("Socket Error # 10061\r\nConnection refused.", 10061);
    // A standard exception does not derive from Exception, yet the handler still receives one with
    // the same text. The third tick then runs normally, so neither failure stopped the timer.
    if (Ticks == 2) throw std::runtime_error("not one of ours");
  };
  Timer.SetEnabled(true);
  for (int i = 0; i < 3; ++i) {
    Clock->Advance(100ms);
    ASSERT_TRUE(Queue->ProcessMessages());
  }
  EXPECT_EQ(Ticks, 3);
  EXPECT_EQ(failures, (std::vector<std::string>{"Socket Error # 10061\r\nConnection refused.", "not one of ours"}));
  EXPECT_TRUE(Timer.Enabled());
}

TEST_F(TimerTest, CannotBeArmedOnceItsThreadHasEnded) {
  std::unique_ptr<TTimer> orphan;
  // A timer belongs to the thread that made it. That thread is over after the join, so there is no
  // loop left to tick on and arming throws.
  std::thread([&] { orphan = std::make_unique<TTimer>(); }).join();
  TestSupport::ExpectThrowsMessage<Exception>([&] { orphan->SetEnabled(true); }, "Not enough timers available");
  EXPECT_FALSE(orphan->Enabled());
}

TEST(SteadyClockTest, TimerScaleDividesEveryPeriod) {
  struct TCase {
    const char* Scale;
    std::uint32_t PeriodMs;
    std::chrono::nanoseconds Expected;
  };
  // Expected is the period divided by the scale: 60'000 ms at 1000 gives 60 ms, and 20 ms at 0.001
  // gives 20 s. For 5 ms at 100000 the quotient is 50 ns, which is raised to 1 ms. Text that is
  // not a number, or a number out of range, leaves the period as it is.
  const TCase cases[] = {
      {"", 60'000, 60s},
      {"1", 1500, 1500ms},
      {"1000", 60'000, 60ms},
      {"60000", 600'000, 10ms},
      {"100000", 5, 1ms},  // never below a millisecond
      {"nonsense", 20, 20ms},
      {"-3", 20, 20ms},
      // The range's ends, and just past each, which count as unset.
      {"0.001", 20, 20s},
      {"0.00099", 20, 20ms},
      {"100000", 600'000, 6ms},
      {"100001", 20, 20ms},
      {"1e-9", 600'000, 600s},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scale);
    TestSupport::SetEnvironment("VEXNOR_TIMER_SCALE", c.Scale);
    Messages::TSteadyClock clock;
    EXPECT_EQ(clock.Period(c.PeriodMs), c.Expected);
  }
  // The environment belongs to the whole process, so a leftover scale would change later tests.
  // The loop uses EXPECT, so a failing case still gets here.
  TestSupport::UnsetEnvironment("VEXNOR_TIMER_SCALE");
}

// At the smallest scale the longest period a timer takes (2^32 - 1 ms, a
// thousand times over) still fits the clock's count, to within the double's
// rounding, instead of wrapping into a period of a millisecond.
TEST(SteadyClockTest, LongestPeriodAtTheSmallestScaleFitsTheClock) {
  // The period comes to 4'294'967'295'000 ms, about 4.29e18 ns, which is below the 9.22e18 that a
  // signed 64-bit count can hold.
  TestSupport::SetEnvironment("VEXNOR_TIMER_SCALE", "0.001");
  Messages::TSteadyClock clock;
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Period(0xFFFFFFFF));
  TestSupport::UnsetEnvironment("VEXNOR_TIMER_SCALE");
  // Doubles of this size are 512 ns apart, and the cast drops any part of a millisecond, so a
  // tolerance of 1 ms covers both.
  EXPECT_NEAR(static_cast<double>(period.count()), 4'294'967'295'000.0, 1.0);
}

}  // namespace
