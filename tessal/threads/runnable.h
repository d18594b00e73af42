// Runnable: a piece of work that a Thread or a ThreadPool worker runs;
// an interface only, one virtual call per run.
#pragma once

namespace tessal {

// A piece of work that a Thread or a ThreadPool worker runs.
class Runnable {
 public:
  virtual ~Runnable() = default;
  virtual void run() = 0;
};

}  // namespace tessal
