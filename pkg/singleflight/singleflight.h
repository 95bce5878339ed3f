#pragma once
// One call per key at a time: callers that arrive while a call for their key runs wait for it and
// share its result, or its exception. A key is free again as soon as its call has returned.
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::singleflight {

template <class T>
class SingleFlightGroup {
 public:
  struct Result {
    T value;
    bool shared = false;  // more than one caller received this result
  };

  // Runs fn unless a call for the key is in flight; rethrows fn's exception to every waiter.
  Result Do(std::string_view key, const std::function<T()>& fn) {
    std::unique_lock lock(mu_);
    if (auto it = calls_.find(key); it != calls_.end()) {
      std::shared_ptr<Call> call = it->second;
      call->dups++;
      cv_.wait(lock, [&] { return call->done; });
      if (call->error) std::rethrow_exception(call->error);
      return Result{*call->value, true};
    }
    auto call = std::make_shared<Call>();
    calls_.emplace(std::string(key), call);
    lock.unlock();
    try {
      call->value.emplace(fn());
    } catch (...) {
      call->error = std::current_exception();
    }
    lock.lock();
    call->done = true;
    calls_.erase(calls_.find(key));
    cv_.notify_all();
    bool shared = call->dups > 0;
    lock.unlock();
    if (call->error) std::rethrow_exception(call->error);
    return Result{*call->value, shared};
  }

  // Callers waiting for the call in flight for the key.
  int Waiters(std::string_view key) {
    std::lock_guard lock(mu_);
    auto it = calls_.find(key);
    return it == calls_.end() ? 0 : it->second->dups;
  }

 private:
  struct Call {
    bool done = false;
    int dups = 0;
    std::optional<T> value;
    std::exception_ptr error;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Call>, std::less<>> calls_;
};

}  // namespace qv::singleflight
