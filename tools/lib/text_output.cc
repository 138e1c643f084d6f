#include "tools/lib/text_output.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "common/platform.h"

namespace tools {
namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Formatting threads beyond these would take memory and leave the writing
// no faster.
constexpr std::size_t MAX_WRITE_THREADS = 16;

// A worker formats numbers into a string: a small stack is plenty, and the
// memory a tight address-space limit leaves goes to the texts.
constexpr std::size_t WORKER_STACK_BYTES = std::size_t{256} << 10;

// Chunks formatted ahead by worker threads into a ring of texts while the
// caller writes them in order: a worker takes the next chunk and waits for
// its slot, which is free once the chunk a ring before it has been written,
// so the lowest chunk not yet written always has a slot.
struct Pipeline {
  const FormatRange& format;
  std::size_t count, chunk_items, chunks;
  std::vector<std::string> texts;
  std::vector<std::size_t> ready;  // the chunk a slot holds, or NONE
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next chunk to take
  std::size_t written = 0;  // chunks written so far
  bool stop = false;
  bool error = false;
  std::vector<platform::Thread> workers;

  Pipeline(const FormatRange& f, std::size_t n, std::size_t items, std::size_t slots)
      : format(f), count(n), chunk_items(items), chunks((n - 1) / items + 1), texts(slots), ready(slots, NONE) {}

  ~Pipeline() { stop_workers(); }

  void stop_workers() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (platform::Thread& t : workers) t.join();
    workers.clear();
  }

  void format_chunk(std::size_t c, std::string& text) const {
    const std::size_t first = c * chunk_items;
    text.clear();
    format(first, std::min(first + chunk_items, count), text);
  }

  void work() {
    std::unique_lock lock(mutex);
    while (!stop && next < chunks) {
      const std::size_t c = next++;
      changed.wait(lock, [&] { return stop || c < written + texts.size(); });
      if (stop) return;
      const std::size_t slot = c % texts.size();
      lock.unlock();
      try {
        format_chunk(c, texts[slot]);
      } catch (...) {
        lock.lock();
        error = true;
        stop = true;
        changed.notify_all();
        return;
      }
      lock.lock();
      ready[slot] = c;
      changed.notify_all();
    }
  }

  void write_alone(OutputText& out) {
    for (std::size_t c = written; c < chunks; ++c) {
      format_chunk(c, out.text);
      out.flush();
    }
  }

  // Starts up to n workers; false when none could be started.
  bool start(std::size_t n) {
    try {
      workers.resize(n);
    } catch (const std::exception&) {
      return false;
    }
    // Threads or their memory may run out; those started do the work.
    std::size_t started = 0;
    while (started < n && workers[started].start([this] { work(); }, WORKER_STACK_BYTES)) ++started;
    workers.resize(started);
    return started > 0;
  }

  // Writes every chunk in order as the workers finish them; after a
  // failure of theirs (memory that their threads took may have run out),
  // the rest is formatted here, in memory their texts no longer hold.
  void write_all(OutputText& out) {
    for (std::size_t c = written; c < chunks; ++c) {
      const std::size_t slot = c % texts.size();
      bool failed = false;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready[slot] == c || error; });
        failed = error;
      }
      if (failed) {
        stop_workers();
        texts = {};
        return write_alone(out);
      }
      std::swap(out.text, texts[slot]);
      out.flush();
      std::swap(out.text, texts[slot]);
      {
        std::lock_guard lock(mutex);
        ready[slot] = NONE;
        written = c + 1;
      }
      changed.notify_all();
    }
  }
};

}  // namespace

void write_in_order(OutputText& out, std::size_t count, int threads, const FormatRange& format,
                    std::size_t chunk_items) {
  out.flush();
  if (count == 0) return;
  chunk_items = std::max<std::size_t>(chunk_items, 1);
  const std::size_t workers = std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1, MAX_WRITE_THREADS);
  Pipeline pipeline(format, count, chunk_items, workers == 1 ? 1 : 2 * workers);
  if (workers > 1 && pipeline.start(std::min(workers, pipeline.chunks))) return pipeline.write_all(out);
  pipeline.write_alone(out);
}

void put_realization_names(OutputText& out, int64_t n) {
  char name[32];
  for (int64_t k = 1; k <= n; ++k) {
    char* p = name;
    if (k > 1) *p++ = ',';
    *p++ = 's';
    *p++ = 'i';
    *p++ = 'm';
    p = std::to_chars(p, name + sizeof name, k).ptr;
    out.put(std::string_view(name, static_cast<std::size_t>(p - name)));
  }
}

}  // namespace tools
