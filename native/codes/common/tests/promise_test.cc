#include "promise/promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/waiters.h"
#include "thread_pool.h"

namespace {

using common::Promise;
using common::ThreadPool;
using test_support::AwaitCondition;
using test_support::Counter;
using test_support::Gate;

// Lines from any thread, in the order they were written.
class Journal {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class PromiseTest : public testing::Test {
 protected:
  void SetUp() override { ThreadPool::GetInstance()->Initialize(); }
  void TearDown() override {
    ThreadPool::GetInstance()->Finalize();
    ThreadPool::GetInstance()->Update();
  }

  // The test thread is the main thread: it runs the pool's Update while it
  // waits, so that main-thread steps and keep-alive releases happen.
  static bool PumpUntil(const std::function<bool()>& condition) {
    return AwaitCondition([&] {
      ThreadPool::GetInstance()->Update();
      return condition();
    });
  }

  // Drops the creator's reference and waits until the chain is gone.
  static bool DropAndAwaitDestruction(std::shared_ptr<Promise>& chain) {
    std::weak_ptr<Promise> watch = chain;
    chain.reset();
    return PumpUntil([&] { return watch.expired(); });
  }
};

TEST_F(PromiseTest, ChainsTakeConsecutiveIds) {
  const uint64_t first = common::PromiseID::GetID();
  auto chain = std::make_shared<Promise>();
  EXPECT_EQ(common::PromiseID::GetID(), first + 2);
}

TEST_F(PromiseTest, StepsRunInOrderEachAfterThePreviousResolved) {
  auto chain = std::make_shared<Promise>();
  Journal journal;
  std::atomic<bool> on_creator{false};
  std::atomic<bool> caught{false};
  const auto creator = std::this_thread::get_id();
  for (int i = 1; i <= 3; ++i) {
    chain->Then([&, chain, i] {
      if (std::this_thread::get_id() == creator) on_creator = true;
      journal.Add("begin " + std::to_string(i));
      journal.Add("resolve " + std::to_string(i));
      chain->Resolve();
    });
  }
  chain->Catch([&] { caught = true; });
  ASSERT_TRUE(DropAndAwaitDestruction(chain));

  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{"begin 1", "resolve 1", "begin 2", "resolve 2", "begin 3", "resolve 3"}));
  EXPECT_FALSE(on_creator) << "steps run on the pool, never on the creator's thread";
  EXPECT_FALSE(caught) << "a chain that runs out of steps discards its catch handler";
}

// Four steps, step k rejects: the catch handler runs once, on the rejecting
// thread; no later step runs; the chain is at rest again and takes new steps.
TEST_F(PromiseTest, RejectAtStepKRunsCatchOnceAndNoLaterStep) {
  constexpr int kSteps = 4;
  for (int k = 1; k <= kSteps; ++k) {
    SCOPED_TRACE("rejecting step " + std::to_string(k));
    auto chain = std::make_shared<Promise>();
    Journal journal;
    Gate catch_installed;
    Counter caught;
    std::mutex ids_mutex;
    std::thread::id rejecter;
    std::thread::id catcher;
    for (int i = 1; i <= kSteps; ++i) {
      chain->Then([&, chain, i] {
        if (i == 1) catch_installed.Wait();
        journal.Add("step " + std::to_string(i));
        if (i == k) {
          {
            std::lock_guard<std::mutex> guard(ids_mutex);
            rejecter = std::this_thread::get_id();
          }
          chain->Reject();
        } else {
          chain->Resolve();
        }
      });
    }
    chain->Catch([&] {
      {
        std::lock_guard<std::mutex> guard(ids_mutex);
        catcher = std::this_thread::get_id();
      }
      caught.Increment();
    });
    catch_installed.Open();
    ASSERT_TRUE(caught.WaitFor(1));

    Gate fresh_step_ran;
    chain->Then([&, chain] {
      fresh_step_ran.Open();
      chain->Resolve();
    });
    EXPECT_TRUE(fresh_step_ran.Wait());
    ASSERT_TRUE(DropAndAwaitDestruction(chain));

    std::vector<std::string> expected;
    for (int i = 1; i <= k; ++i) expected.push_back("step " + std::to_string(i));
    EXPECT_EQ(journal.Lines(), expected);
    EXPECT_EQ(caught.Value(), 1u);
    std::lock_guard<std::mutex> guard(ids_mutex);
    EXPECT_EQ(catcher, rejecter);
  }
}

TEST_F(PromiseTest, RejectBeforeCatchRunsHandlerInCatchOnCreatorThread) {
  auto chain = std::make_shared<Promise>();
  Gate rejected;
  std::atomic<bool> later_step_ran{false};
  chain->Then([&, chain] {
    chain->Reject();
    rejected.Open();
  });
  chain->Then([&, chain] {
    later_step_ran = true;
    chain->Resolve();
  });
  ASSERT_TRUE(rejected.Wait());

  int handler_runs = 0;
  std::thread::id handler_thread;
  chain->Catch([&] {
    ++handler_runs;
    handler_thread = std::this_thread::get_id();
  });
  EXPECT_EQ(handler_runs, 1) << "ran inside Catch";
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  ASSERT_TRUE(DropAndAwaitDestruction(chain));
  EXPECT_FALSE(later_step_ran);
  EXPECT_EQ(handler_runs, 1);
}

// Steps appended while the chain waits rejected (no catch handler yet)
// never run, not even after Catch brought the chain back to rest.
TEST_F(PromiseTest, StepsAppendedWhileRejectedNeverRun) {
  auto chain = std::make_shared<Promise>();
  Gate rejected;
  chain->Then([&, chain] {
    chain->Reject();
    rejected.Open();
  });
  ASSERT_TRUE(rejected.Wait());

  std::atomic<bool> stale_ran{false};
  chain->Then([&, chain] {
    stale_ran = true;
    chain->Resolve();
  });
  bool caught = false;
  chain->Catch([&] { caught = true; });
  EXPECT_TRUE(caught);

  Gate fresh_ran;
  chain->Then([&, chain] {
    fresh_ran.Open();
    chain->Resolve();
  });
  EXPECT_TRUE(fresh_ran.Wait());
  ASSERT_TRUE(DropAndAwaitDestruction(chain));
  EXPECT_FALSE(stale_ran);
}

TEST_F(PromiseTest, ResolveFromCompletionOnAnotherThreadHandsOnTheNextStep) {
  auto chain = std::make_shared<Promise>();
  std::mutex completion_mutex;
  std::thread completion;
  std::atomic<bool> second_on_completion_thread{false};
  Gate second_ran;
  chain->Then([&, chain] {
    // The step begins some work and returns; the work's completion resolves.
    std::lock_guard<std::mutex> guard(completion_mutex);
    completion = std::thread([chain] { chain->Resolve(); });
  });
  chain->Then([&, chain] {
    {
      std::lock_guard<std::mutex> guard(completion_mutex);
      second_on_completion_thread = completion.get_id() == std::this_thread::get_id();
    }
    second_ran.Open();
    chain->Resolve();
  });
  EXPECT_TRUE(second_ran.Wait());
  {
    std::lock_guard<std::mutex> guard(completion_mutex);
    completion.join();
  }
  EXPECT_FALSE(second_on_completion_thread) << "the next step goes to the pool";
  ASSERT_TRUE(DropAndAwaitDestruction(chain));
}

TEST_F(PromiseTest, ThenOnChainAtRestStartsAtOnce) {
  auto chain = std::make_shared<Promise>();
  Gate first_done;
  chain->Then([&, chain] {
    chain->Resolve();  // the queue is empty: the chain comes to rest here
    first_done.Open();
  });
  ASSERT_TRUE(first_done.Wait());
  Gate second_ran;
  chain->Then([&, chain] {
    second_ran.Open();
    chain->Resolve();
  });
  EXPECT_TRUE(second_ran.Wait());
  ASSERT_TRUE(DropAndAwaitDestruction(chain));
}

// Main-thread steps make the timing of a step's turn exact: a step's turn
// ends with its first Resolve or Reject, and calls while no step is running
// change nothing.
TEST_F(PromiseTest, ResolveAndRejectTakeEffectOncePerStep) {
  auto chain = std::make_shared<Promise>();
  std::vector<std::string> journal;  // main thread only
  bool caught = false;
  chain->Catch([&] { caught = true; });

  chain->next_sync = true;
  chain->Then([&, chain] {
    journal.push_back("step 1");
    chain->Resolve();
    chain->Resolve();
    chain->Reject();
  });
  chain->next_sync = true;
  chain->Then([&, chain] {
    journal.push_back("step 2");
    chain->Reject();
    chain->Resolve();
    chain->Reject();
  });
  chain->next_sync = true;
  chain->Then([&] { journal.push_back("step 3"); });

  // Step 1 waits in the main-thread queue: it has not begun.
  chain->Resolve();
  chain->Reject();
  EXPECT_TRUE(journal.empty());

  ThreadPool::GetInstance()->Update();
  EXPECT_EQ(journal, (std::vector<std::string>{"step 1"}));
  EXPECT_FALSE(caught);
  ThreadPool::GetInstance()->Update();
  EXPECT_EQ(journal, (std::vector<std::string>{"step 1", "step 2"}));
  EXPECT_TRUE(caught);
  ASSERT_TRUE(DropAndAwaitDestruction(chain));
  EXPECT_EQ(journal.size(), 2u);
}

// The launch chain's way: a chain built on another thread (the UI link's
// receive thread) with every step flagged for the main thread; the steps'
// asynchronous work completes on pool workers.
TEST_F(PromiseTest, NextSyncStepsRunOnMainThread) {
  const auto main_id = std::this_thread::get_id();
  std::shared_ptr<Promise> chain;
  std::weak_ptr<Promise> watch;
  Journal journal;
  std::atomic<int> off_main{0};
  std::atomic<bool> unflagged_on_main{false};
  Gate built;
  std::atomic<bool> caught{false};

  std::thread receiver([&] {
    auto launch = std::make_shared<Promise>();
    watch = launch;
    for (int i = 1; i <= 3; ++i) {
      launch->next_sync = true;
      launch->Then([&, launch, i] {
        if (std::this_thread::get_id() != main_id) ++off_main;
        journal.Add("step " + std::to_string(i));
        // A web request: its callback resolves on a worker.
        ThreadPool::GetInstance()->AddTask([launch] { launch->Resolve(); }, nullptr);
      });
      EXPECT_FALSE(launch->next_sync) << "Then clears the flag";
    }
    launch->Then([&, launch] {
      if (std::this_thread::get_id() == main_id) unflagged_on_main = true;
      journal.Add("step 4");
      launch->Resolve();
    });
    launch->Catch([&] { caught = true; });
    built.Open();
  });
  ASSERT_TRUE(built.Wait());
  receiver.join();
  ASSERT_TRUE(PumpUntil([&] { return watch.expired(); }));

  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"step 1", "step 2", "step 3", "step 4"}));
  EXPECT_EQ(off_main, 0);
  EXPECT_FALSE(unflagged_on_main) << "a step appended without the flag runs on a worker";
  EXPECT_FALSE(caught);
}

TEST_F(PromiseTest, ResolveOrRejectBeforeAnyStepHasNoEffect) {
  auto chain = std::make_shared<Promise>();
  bool caught = false;
  chain->Resolve();
  chain->Reject();
  chain->Catch([&] { caught = true; });
  EXPECT_FALSE(caught);
  Gate ran;
  chain->Then([&, chain] {
    ran.Open();
    chain->Resolve();
  });
  EXPECT_TRUE(ran.Wait());
  ASSERT_TRUE(DropAndAwaitDestruction(chain));
  EXPECT_FALSE(caught);
}

// A step that throws, or an empty step, cannot end its turn itself: the
// chain fails through its catch handler instead of hanging.
TEST_F(PromiseTest, ThrowingOrEmptyStepFailsTheChain) {
  const struct {
    const char* name;
    std::function<void()> step;
  } cases[] = {
      {"standard exception", [] { throw std::runtime_error("step fails"); }},
      {"other exception", [] { throw 5; }},
      {"empty step", std::function<void()>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = std::make_shared<Promise>();
    Gate catch_installed;
    std::atomic<bool> third_ran{false};
    Counter caught;
    chain->Then([&, chain] {
      catch_installed.Wait();
      chain->Resolve();
    });
    chain->Then(c.step);
    chain->Then([&, chain] {
      third_ran = true;
      chain->Resolve();
    });
    chain->Catch([&] { caught.Increment(); });
    catch_installed.Open();
    ASSERT_TRUE(DropAndAwaitDestruction(chain));
    EXPECT_EQ(caught.Value(), 1u);
    EXPECT_FALSE(third_ran);
  }
}

TEST_F(PromiseTest, ChainNotHeldBySharedPointerRunsNothing) {
  Promise chain;
  std::atomic<bool> ran{false};
  chain.Then([&] { ran = true; });
  ThreadPool::GetInstance()->Finalize();
  ThreadPool::GetInstance()->Update();
  EXPECT_FALSE(ran);
}

// Many chains at once, built on several threads, with steps on workers and
// on the main thread, ended directly or from another thread, some failing
// part-way: no two steps of one chain ever overlap, each runs at most once
// and in order, each failure is caught exactly once, and every chain goes.
TEST_F(PromiseTest, StressManyConcurrentChains) {
  constexpr int kBuilders = 6;
  constexpr int kChainsPerBuilder = 100;
  constexpr int kSteps = 6;
  struct ChainState {
    int reject_at = 0;  // 0: never
    std::atomic<int> active{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> next_step{1};
    std::atomic<int> out_of_order{0};
    std::atomic<int> catches{0};
    std::weak_ptr<Promise> watch;
  };
  std::vector<std::unique_ptr<ChainState>> states;
  for (int c = 0; c < kBuilders * kChainsPerBuilder; ++c) {
    states.push_back(std::make_unique<ChainState>());
    states.back()->reject_at = c % (kSteps + 1);
  }

  std::atomic<int> builders_done{0};
  std::vector<std::thread> builders;
  for (int b = 0; b < kBuilders; ++b) {
    builders.emplace_back([&, b] {
      for (int n = 0; n < kChainsPerBuilder; ++n) {
        const int c = b * kChainsPerBuilder + n;
        ChainState* state = states[c].get();
        auto chain = std::make_shared<Promise>();
        state->watch = chain;
        for (int i = 1; i <= kSteps; ++i) {
          chain->next_sync = (c + i) % 3 == 0;
          const bool end_elsewhere = (c + i) % 2 == 0;
          chain->Then([chain, state, i, end_elsewhere] {
            if (state->active.fetch_add(1) != 0) ++state->overlaps;
            if (state->next_step.fetch_add(1) != i) ++state->out_of_order;
            const bool reject = i == state->reject_at;
            state->active.fetch_sub(1);
            auto end_turn = [chain, reject] { reject ? chain->Reject() : chain->Resolve(); };
            if (end_elsewhere) {
              ThreadPool::GetInstance()->AddTask(end_turn, nullptr);
            } else {
              end_turn();
            }
          });
        }
        chain->Catch([state] { ++state->catches; });
      }
      ++builders_done;
    });
  }
  // The test thread runs main-thread steps while the builders work.
  const bool all_gone = PumpUntil([&] {
    if (builders_done != kBuilders) return false;
    for (const auto& state : states) {
      if (!state->watch.expired()) return false;
    }
    return true;
  });
  for (auto& builder : builders) builder.join();
  ASSERT_TRUE(all_gone);

  for (std::size_t c = 0; c < states.size(); ++c) {
    const ChainState& state = *states[c];
    SCOPED_TRACE("chain " + std::to_string(c));
    EXPECT_EQ(state.overlaps, 0);
    EXPECT_EQ(state.out_of_order, 0);
    EXPECT_EQ(state.next_step - 1, state.reject_at == 0 ? kSteps : state.reject_at);
    EXPECT_EQ(state.catches, state.reject_at == 0 ? 0 : 1);
  }
}

}  // namespace
