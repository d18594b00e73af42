// MibMethodCall and MibTask: a call of a Mib member function on one request, packaged as the
// Runnable a worker of the pool runs. One virtual call; holds three pointers.
#pragma once

#include <memory>

#include "tessal/threads/runnable.h"

namespace tessal {

class Mib;
class Request;

// The target agent, the member to call and its request argument; owns none of them.
class MibMethodCall {
 public:
  using Method = void (Mib::*)(Request*);

  MibMethodCall(Mib* mib, Method method, Request* req) : mib(mib), method(method), req(req) {}

  // Calls (mib->*method)(req); nothing when the agent or the method is null.
  void call() const;

  Mib* get_mib() const { return mib; }
  Method get_method() const { return method; }
  Request* get_request() const { return req; }

 private:
  Mib* mib;
  Method method;
  Request* req;
};

// Runs one MibMethodCall on a worker; owns the call, not the request (the
// called member answers and deletes it).
class MibTask : public Runnable {
 public:
  // Takes ownership of `call`.
  explicit MibTask(MibMethodCall* call) : call(call) {}
  MibTask(const MibTask&) = delete;
  MibTask& operator=(const MibTask&) = delete;
  ~MibTask() override = default;

  void run() override;

 private:
  std::unique_ptr<MibMethodCall> call;
};

}  // namespace tessal
