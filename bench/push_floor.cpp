// The least a process can spend pushing a file as 8192-byte samples in the shape the filter and its
// peers keep, as a floor to hold quorvel's own push against. Everything the shape needs and nothing else,
// each in its cheapest correct form:
//   - a worker thread that does the pushing while the main thread waits for the end, then joins it;
//   - per sample: a poll of the command flag; a buffer from an allocator behind a lock; the fill, which
//     tests the stop and takes the position under the seeking lock, asks the sample its pointer and size,
//     reads once, sets the length, advances the times under the seeking lock again and stamps the sample;
//     the delivery to a sink that asks the sample its times and length and counts it under its own lock;
//     and the release that gives the sample back to the allocator under the allocator's lock;
//   - the calls on the allocator, the sample and the sink through virtual functions, as they cross
//     objects a host and a filter do not share; a lock is one compare-and-swap to take and one exchange
//     to give back, the kernel only for a sleeper; a sample's release needs no atomic read-modify-write
//     when its holder is the only one.
// No module, no graph, no registry, no error checks beyond the read's: every figure quorvel reaches is
// above this one, and the distance between this and the bare pread loop is what the shape itself costs
// on the machine.
//
// With --bare-thread it runs only the bare pread loop, on a worker thread while the main thread waits: what
// a process pays for pushing from a thread of its own before it does anything per sample (the kernel looks
// a descriptor up with an atomic reference on the file once the table is shared by two threads).
//
// Usage: push_floor [--bare-thread] FILE   (prints nothing; exits 0 after the whole file went through)
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void FutexWait(std::atomic<int> *word, int value) {
  syscall(SYS_futex, reinterpret_cast<int *>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<int> *word, int count) {
  syscall(SYS_futex, reinterpret_cast<int *>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// 0 free, 1 held, 2 held with sleepers.
class Lock {
 public:
  void Enter() {
    int expected = 0;
    if (m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    while (m_word.exchange(2, std::memory_order_acquire) != 0) FutexWait(&m_word, 2);
  }
  void Leave() {
    if (m_word.exchange(0, std::memory_order_release) == 2) FutexWake(&m_word, 1);
  }

 private:
  std::atomic<int> m_word{0};
};

class Allocator;

class Sample {
 public:
  virtual ~Sample() = default;
  virtual unsigned char *GetPointer() = 0;
  virtual long GetSize() = 0;
  virtual void SetActualDataLength(long cb) = 0;
  virtual long GetActualDataLength() = 0;
  virtual void SetTime(const std::int64_t *start, const std::int64_t *end) = 0;
  virtual bool GetTime(std::int64_t *start, std::int64_t *end) = 0;
  virtual void Release() = 0;
};

class Allocator {
 public:
  virtual ~Allocator() = default;
  virtual Sample *GetBuffer() = 0;
  virtual void Return(Sample *sample) = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Receive(Sample *sample) = 0;
};

class MemorySample final : public Sample {
 public:
  MemorySample(Allocator *allocator, unsigned char *buffer, long cb)
      : m_allocator(allocator), m_buffer(buffer), m_cbBuffer(cb) {}
  unsigned char *GetPointer() override { return m_buffer; }
  long GetSize() override { return m_cbBuffer; }
  void SetActualDataLength(long cb) override { m_cbActual = cb; }
  long GetActualDataLength() override { return m_cbActual; }
  void SetTime(const std::int64_t *start, const std::int64_t *end) override {
    m_start = *start;
    m_end = *end;
  }
  bool GetTime(std::int64_t *start, std::int64_t *end) override {
    *start = m_start;
    *end = m_end;
    return true;
  }
  void Release() override {
    // The only holder gives the sample back without a read-modify-write.
    if (m_refs.load(std::memory_order_acquire) != 1 && m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    m_refs.store(0, std::memory_order_relaxed);
    m_allocator->Return(this);
  }
  void Issue() { m_refs.store(1, std::memory_order_relaxed); }

  MemorySample *m_next = nullptr;

 private:
  Allocator *m_allocator;
  unsigned char *m_buffer;
  long m_cbBuffer;
  long m_cbActual = 0;
  std::int64_t m_start = 0;
  std::int64_t m_end = 0;
  std::atomic<int> m_refs{0};
};

class MemoryAllocator final : public Allocator {
 public:
  explicit MemoryAllocator(unsigned char *block) {
    for (int i = 0; i < 4; ++i) {
      auto *sample = new MemorySample(this, block + i * 8192, 8192);
      sample->m_next = m_free;
      m_free = sample;
    }
  }
  Sample *GetBuffer() override {
    m_lock.Enter();
    MemorySample *sample = m_free;
    if (sample != nullptr) m_free = sample->m_next;
    m_lock.Leave();
    if (sample != nullptr) sample->Issue();
    return sample;
  }
  void Return(Sample *sample) override {
    auto *mine = static_cast<MemorySample *>(sample);
    m_lock.Enter();
    mine->m_next = m_free;
    m_free = mine;
    m_lock.Leave();
  }

 private:
  Lock m_lock;
  MemorySample *m_free = nullptr;
};

class CountingSink final : public Sink {
 public:
  void Receive(Sample *sample) override {
    std::int64_t start, end;
    const bool timed = sample->GetTime(&start, &end);
    const long cb = sample->GetActualDataLength();
    m_lock.Enter();
    ++m_samples;
    m_bytes += static_cast<std::uint64_t>(cb);
    if (timed) m_lastEnd = end;
    m_lock.Leave();
  }
  std::uint64_t Bytes() const { return m_bytes; }

 private:
  Lock m_lock;
  std::uint64_t m_samples = 0;
  std::uint64_t m_bytes = 0;
  std::int64_t m_lastEnd = 0;
};

class Source {
 public:
  Source(int fd, Allocator *allocator, Sink *sink) : m_fd(fd), m_allocator(allocator), m_sink(sink) {}
  virtual ~Source() = default;

  // The worker: until the end, or a command.
  void Push() {
    for (;;) {
      if (m_command.load(std::memory_order_acquire) != 0) return;
      Sample *sample = m_allocator->GetBuffer();
      if (sample == nullptr) return;
      if (!Fill(sample)) {
        sample->Release();
        return;
      }
      m_sink->Receive(sample);
      sample->Release();
    }
  }
  virtual bool Fill(Sample *sample) {
    std::int64_t position;
    m_seekLock.Enter();
    if (m_position >= m_stop) {
      m_seekLock.Leave();
      return false;
    }
    position = m_position;
    m_seekLock.Leave();
    unsigned char *buffer = sample->GetPointer();
    const long cb = sample->GetSize();
    const ssize_t got = pread(m_fd, buffer, static_cast<size_t>(cb), m_offset);
    if (got <= 0) return false;
    m_offset += got;
    sample->SetActualDataLength(got);
    const std::int64_t length = got * 10;  // a constant bit rate: the time of n bytes is n times a constant
    std::int64_t start, end;
    m_seekLock.Enter();
    start = m_next;
    end = start + length;
    m_next = end;
    m_position = position + length;
    m_seekLock.Leave();
    sample->SetTime(&start, &end);
    return true;
  }

  std::atomic<int> m_command{0};

 private:
  int m_fd;
  Allocator *m_allocator;
  Sink *m_sink;
  Lock m_seekLock;
  std::int64_t m_position = 0;
  std::int64_t m_stop = INT64_MAX;
  std::int64_t m_next = 0;
  off_t m_offset = 0;
};

struct Run {
  Source *source;
  int fd;
  unsigned char *buffer;
  std::atomic<int> done{0};
};

void BarePreadLoop(int fd, unsigned char *buffer) {
  off_t offset = 0;
  ssize_t got;
  while ((got = pread(fd, buffer, 8192, offset)) > 0) offset += got;
}

void *Worker(void *argument) {
  auto *run = static_cast<Run *>(argument);
  if (run->source != nullptr) {
    run->source->Push();
  } else {
    BarePreadLoop(run->fd, run->buffer);
  }
  run->done.store(1, std::memory_order_release);
  FutexWake(&run->done, 1);
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  const bool bBare = argc == 3 && std::string_view(argv[1]) == "--bare-thread";
  if (argc != 2 && !bBare) {
    std::fprintf(stderr, "usage: push_floor [--bare-thread] FILE\n");
    return 2;
  }
  const char *path = argv[argc - 1];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  void *block = nullptr;
  if (posix_memalign(&block, 4096, 4 * 8192) != 0) return 1;
  MemoryAllocator allocator(static_cast<unsigned char *>(block));
  CountingSink sink;
  Source source(fd, &allocator, &sink);
  Run run{bBare ? nullptr : &source, fd, static_cast<unsigned char *>(block)};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, Worker, &run) != 0) return 1;
  while (run.done.load(std::memory_order_acquire) == 0) FutexWait(&run.done, 0);
  pthread_join(thread, nullptr);
  return bBare || sink.Bytes() > 0 ? 0 : 1;
}
