#include "CRMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <utility>
#include <vector>
#include <mutex>

#include "qt_handover.h"

namespace {

const QEvent::Type kRunBlocks = static_cast<QEvent::Type>(QEvent::registerEventType());

// The blocks waiting for the application's thread, and whether a wake-up
// that will run them is out with it. The Qt event of a wake-up carries
// nothing: the blocks pass between threads under this lock.
// The blocks wait in a vector whose storage serves again (freeing a list's
// pieces as the blocks ran made the allocator sort all the small pieces a
// flood of posts had freed, again and again): `next` is the first waiting.
struct Waiting {
  std::vector<std::function<void()>> blocks;
  std::size_t next = 0;

  bool empty() const { return next == blocks.size(); }
  std::size_t size() const { return blocks.size() - next; }
  void push(std::function<void()> block) { blocks.push_back(std::move(block)); }
  std::function<void()> pop() {
    std::function<void()> block = std::move(blocks[next++]);
    if (next == blocks.size()) {
      blocks.clear();
      next = 0;
    } else if (next >= 1024 && next * 2 >= blocks.size()) {
      // Blocks keep coming while these run: the ones run make room.
      blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(next));
      next = 0;
    }
    return block;
  }
};

struct Line {
  std::mutex mutex;
  Waiting blocks;
  Waiting ahead;  // run before `blocks`
  bool woken = false;
  // The application the line serves and its receiver on that
  // application's thread; both cleared as the application goes.
  QCoreApplication* application = nullptr;
  QObject* receiver = nullptr;
};

Line& TheLine() {
  static Line* line = new Line;  // lives for the process: threads may queue while it ends
  return *line;
}

// Hands the application's thread a wake-up (under the lock).
void WakeLocked(Line& line) {
  line.woken = true;
  orbion_platform::PostHandedOver(line.receiver, new QEvent(kRunBlocks));
}

// Runs the blocks queued before this wake-up, one at a time; those queued
// while they run wait for the next one.
void RunQueued() {
  Line& line = TheLine();
  std::size_t count;
  {
    std::lock_guard lock(line.mutex);
    line.woken = false;
    count = line.blocks.size() + line.ahead.size();
    // A spare wake-up, for a block among them that runs a nested event
    // loop: the blocks behind it then run in that loop. Otherwise it runs
    // next and takes what was queued meanwhile.
    if (count > 1 && line.receiver != nullptr) WakeLocked(line);
  }
  for (; count > 0; --count) {
    std::function<void()> block;
    {
      std::lock_guard lock(line.mutex);
      if (!line.ahead.empty()) {
        block = line.ahead.pop();
      } else if (!line.blocks.empty()) {
        block = line.blocks.pop();
      } else {
        return;  // a nested loop ran them
      }
    }
    block();
  }
}

class Receiver final : public QObject {
 public:
  bool event(QEvent* e) override {
    orbion_platform::TakeHandedOver(e);
    if (e->type() != kRunBlocks) return QObject::event(e);
    RunQueued();
    return true;
  }
};

// Called on the application's thread as the application object begins to
// go: what waits is freed unrun, with the receiver.
void ApplicationGone() {
  Line& line = TheLine();
  Waiting dropped, dropped_ahead;
  QObject* receiver;
  {
    std::lock_guard lock(line.mutex);
    std::swap(dropped, line.blocks);
    std::swap(dropped_ahead, line.ahead);
    receiver = line.receiver;
    line.receiver = nullptr;
    line.application = nullptr;
    line.woken = false;
  }
  delete receiver;
  // What was dropped goes here, outside the lock: a block's captures may
  // queue.
}

// The blocks held by this thread's outermost Together, if one lives.
thread_local std::vector<std::function<void()>>* t_held = nullptr;

// Queues `blocks` in order, `ahead` of the others or not (false without an
// application object).
bool Queue(std::function<void()>* blocks, std::size_t count, bool ahead = false) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return false;
  Line& line = TheLine();
  std::lock_guard lock(line.mutex);
  if (line.application != application) {
    // A line of this application's own: its receiver lives on its thread
    // and goes when it goes.
    auto* receiver = new Receiver;
    receiver->moveToThread(application->thread());
    QObject::connect(application, &QObject::destroyed, receiver, &ApplicationGone, Qt::DirectConnection);
    line.application = application;
    line.receiver = receiver;
    line.woken = false;
  }
  Waiting& lane = ahead ? line.ahead : line.blocks;
  for (std::size_t i = 0; i < count; ++i) lane.push(std::move(blocks[i]));
  if (!line.woken) WakeLocked(line);
  return true;
}

}  // namespace

bool CRMainQueue::async(std::function<void()> block) {
  if (t_held == nullptr) return Queue(&block, 1);
  if (QCoreApplication::instance() == nullptr) return false;
  t_held->push_back(std::move(block));
  return true;
}

bool CRMainQueue::asyncAhead(std::function<void()> block) { return Queue(&block, 1, true); }

// The storage each thread's outermost Together holds its blocks in, kept
// from one to the next (a large allocation for each pump's blocks made the
// allocator sort all the small ones freed since).
thread_local std::vector<std::function<void()>> t_storage;

CRMainQueue::Together::Together() : outer_(t_held == nullptr) {
  if (!outer_) return;
  held_.swap(t_storage);
  t_held = &held_;
}

CRMainQueue::Together::~Together() {
  if (!outer_) return;
  t_held = nullptr;
  if (!held_.empty()) Queue(held_.data(), held_.size());
  held_.clear();
  held_.swap(t_storage);
}
