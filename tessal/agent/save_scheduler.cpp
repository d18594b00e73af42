/*
 * Records changed entries and saves them in batches. A recorded change or a flush takes a number
 * from a growing counter, and a save notes the highest number it covered, so callers wait for
 * their number, not for a particular save. One save runs at a time, on the thread of a waiting
 * caller or on the periodic thread. The mutex guards the shared state and is released while the
 * saver runs; one condition variable wakes all waiters.
 */
#include "tessal/agent/save_scheduler.h"

#include <algorithm>
#include <utility>

namespace tessal {

SaveScheduler::SaveScheduler(Saver saver) : saver_(std::move(saver)) {}

SaveScheduler::~SaveScheduler() { stop(); }

void SaveScheduler::set_mode(SaveMode mode, std::chrono::milliseconds interval) {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    mode_ = mode;
    interval_ = std::max(interval, std::chrono::milliseconds(1));
    changed_.notify_all();
  }
  match_thread_to_mode();
}

SaveMode SaveScheduler::get_mode() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return mode_;
}

std::chrono::milliseconds SaveScheduler::get_interval() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return interval_;
}

std::size_t SaveScheduler::pending() const {
  const std::lock_guard<std::mutex> guard(mutex_);
  return pending_.size();
}

bool SaveScheduler::changed(const std::vector<ChangedEntry>& entries) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (mode_ == SaveMode::at_stop || entries.empty()) return true;
  pending_.insert(entries.begin(), entries.end());
  const std::uint64_t mark = ++marked_;
  if (mode_ == SaveMode::periodic) {
    changed_.notify_all();
    return true;
  }
  return wait_saved(lock, mark);
}

bool SaveScheduler::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  return wait_saved(lock, ++marked_);
}

bool SaveScheduler::wait_saved(std::unique_lock<std::mutex>& lock, std::uint64_t mark) {
  // Example: a save covering marks up to 4 is running when marks 5 and 6 arrive. Both callers
  // wait, then one of them runs a save up to 6, which answers both.
  while (saved_upto_ < mark) {
    if (saving_)
      changed_.wait(lock);
    else
      run_save(lock);
  }
  // A later successful save counts too, since it took over the entries a failed one put back.
  return ok_upto_ >= mark;
}

void SaveScheduler::run_save(std::unique_lock<std::mutex>& lock) {
  saving_ = true;
  const std::uint64_t upto = marked_;
  std::set<ChangedEntry> batch;
  batch.swap(pending_);
  lock.unlock();
  const bool ok = batch.empty() || saver_(batch);
  lock.lock();
  if (ok)
    ok_upto_ = upto;
  else
    pending_.merge(batch);  // tried again with the next save
  saved_upto_ = upto;
  saving_ = false;
  // merge() can leave the batch empty after a failure, so ok is tested as well. A save with
  // nothing to write does not push back the next periodic one.
  if (!batch.empty() || !ok) last_save_end_ = std::chrono::steady_clock::now();
  changed_.notify_all();
}

void SaveScheduler::run_periodic() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_ && mode_ == SaveMode::periodic) {
    if (pending_.empty() || saving_) {
      changed_.wait(lock);
      continue;
    }
    // The first change after start is written at once.
    const auto due = last_save_end_ ? *last_save_end_ + interval_ : std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    ++marked_;
    run_save(lock);
  }
}

void SaveScheduler::match_thread_to_mode() {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool wanted = mode_ == SaveMode::periodic && !stopped_;
  if (wanted == background_.joinable()) return;
  if (wanted) {
    background_ = std::thread([this] { run_periodic(); });
    return;
  }
  // The thread sees the new mode (or the stop) and ends.
  std::thread ending = std::move(background_);
  changed_.notify_all();
  // Joining with the mutex held would deadlock, since the thread needs it to leave its wait and
  // end.
  lock.unlock();
  ending.join();
}

void SaveScheduler::stop() {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  match_thread_to_mode();
}

}  // namespace tessal
