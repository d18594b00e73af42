// SaveScheduler: decides when the persistent groups that SETs changed are written, per
// SaveMode, and lets concurrent SETs share one save. O(log n) per recorded change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tessal/core/oidx.h"

namespace tessal {

// When a Mib writes what committed SETs changed.
enum class SaveMode {
  // Only save_all(), final_save() and the destruction of the Mib write: a
  // crash loses every change since the last of them.
  at_stop,
  // A SET is answered only after the groups it changed are on disk (or the
  // save failed, which is logged): an acknowledged change survives a crash.
  // SETs that finish while a save runs share the next one.
  write_through,
  // Changed groups are written in the background, at most once per
  // interval: a crash loses at most the changes of the last interval (plus
  // the save under way).
  periodic,
};

// Interval of SaveMode::periodic when none is given.
constexpr unsigned int kDefaultSaveIntervalMs = 1000;

// An entry a committed SET changed: the context's name and the entry's OID.
struct ChangedEntry {
  std::string context;
  Oidx oid;
  bool operator<(const ChangedEntry& other) const {
    return context != other.context ? context < other.context : oid < other.oid;
  }
};

// Collects the entries committed SETs changed and runs the saver for them
// when the mode says: before the answer, in the background, or not at all.
class SaveScheduler {
 public:
  // Writes the groups of the entries given; true when they are on disk.
  using Saver = std::function<bool(const std::set<ChangedEntry>&)>;

  explicit SaveScheduler(Saver saver);
  // Ends the background thread; changes still pending are not written.
  ~SaveScheduler();
  SaveScheduler(const SaveScheduler&) = delete;
  SaveScheduler& operator=(const SaveScheduler&) = delete;

  // `interval` is used by SaveMode::periodic only (at least 1 ms).
  void set_mode(SaveMode mode, std::chrono::milliseconds interval);
  SaveMode get_mode() const;
  std::chrono::milliseconds get_interval() const;

  // Records changed entries. write_through: returns once a save that holds
  // them has ended, true when it succeeded. Otherwise returns at once, true.
  // Entries of a failed save stay pending and go with the next save.
  bool changed(const std::vector<ChangedEntry>& entries);
  // Writes every pending change now, in any mode: true when there was
  // nothing to write or it is on disk.
  bool flush();
  // Ends the background thread (for good); pending changes stay pending.
  void stop();
  // Changed entries not yet on disk.
  std::size_t pending() const;

 private:
  // Waits until a save that started after mark `mark` has ended, running it
  // on this thread when no other save runs. `lock` holds mutex_.
  bool wait_saved(std::unique_lock<std::mutex>& lock, std::uint64_t mark);
  // Runs one save of everything pending (mutex_ held on entry and on return).
  void run_save(std::unique_lock<std::mutex>& lock);
  void run_periodic();
  // Starts or ends the background thread to match the mode (caller does not
  // hold mutex_).
  void match_thread_to_mode();

  Saver saver_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a save ended, a change came, the mode changed
  std::set<ChangedEntry> pending_;
  std::uint64_t marked_ = 0;     // marks handed out, one per changed() / flush()
  std::uint64_t saved_upto_ = 0;  // every mark up to this one went into a save that ended
  std::uint64_t ok_upto_ = 0;     // ... into a save that succeeded
  bool saving_ = false;
  bool stopped_ = false;
  SaveMode mode_ = SaveMode::at_stop;
  std::chrono::milliseconds interval_{1000};
  std::optional<std::chrono::steady_clock::time_point> last_save_end_;  // none before the first save
  std::thread background_;
};

}  // namespace tessal
