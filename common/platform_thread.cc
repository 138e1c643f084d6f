// Threads on stacks the program maps itself.

#include "common/platform.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <new>

namespace platform {

struct Thread::State {
  std::function<void()> body;
  pthread_t id{};
  void* mapping = MAP_FAILED;  // the guard page, then the stack
  std::size_t mapping_bytes = 0;
};

namespace {

std::size_t page_bytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

}  // namespace

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread::~Thread() { join(); }

bool Thread::start(std::function<void()> body, std::size_t stack_bytes) {
  join();
  auto state = std::unique_ptr<State>(new (std::nothrow) State);
  if (!state) return false;
  state->body = std::move(body);
  const std::size_t page = page_bytes();
  stack_bytes = std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN);
  stack_bytes = (stack_bytes + page - 1) / page * page;
  // A stack the program maps itself is never cached by the C library: its
  // address space is back as soon as the thread is joined.
  state->mapping_bytes = page + stack_bytes;
  state->mapping = mmap(nullptr, state->mapping_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (state->mapping == MAP_FAILED) return false;
  char* const stack = static_cast<char*>(state->mapping) + page;
  void* (*const run_body)(void*) = [](void* s) -> void* {
    static_cast<State*>(s)->body();
    return nullptr;
  };
  pthread_attr_t attributes;
  bool started = false;
  if (mprotect(state->mapping, page, PROT_NONE) == 0 && pthread_attr_init(&attributes) == 0) {
    started = pthread_attr_setstack(&attributes, stack, stack_bytes) == 0 &&
              pthread_create(&state->id, &attributes, run_body, state.get()) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    munmap(state->mapping, state->mapping_bytes);
    return false;
  }
  state_ = std::move(state);
  return true;
}

void Thread::join() {
  if (!state_) return;
  pthread_join(state_->id, nullptr);
  munmap(state_->mapping, state_->mapping_bytes);
  state_.reset();
}

}  // namespace platform
