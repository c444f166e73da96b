// Many threads calling the library at once from their very first calls, so
// that the first kernel dispatch, the lazy set-up of the services and the
// first buffer requests race: each thread mixes matrix multiplies of random
// shapes, SAXPBY, the two matrix copies and zeb_free_buffers (which
// releases the idle buffers of every thread), and threads end while others
// compute. Afterwards every result is computed again in one thread and must
// be the same bit for bit. Built with ThreadSanitizer in continuous
// integration, where no report of a data race may appear.
//
//   zeb_concurrent_calls [THREADS_AT_ONCE [THREADS_IN_ALL [OPERATIONS_PER_THREAD]]]
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "zeb.h"

namespace {

enum class kind { sgemm, saxpby, somatcopy, simatcopy };

// One call and what it gave. The inputs are generated again from `seed`
// for the serial run, so only the parameters and the result are kept.
struct operation {
  kind what;
  uint32_t seed;
  char option_a, option_b;  // transpositions, or ordering and transposition
  int64_t m, n, k, lda, ldb, ldc, incx, incy;
  float alpha, beta;
  std::vector<float> result;
};

// Inputs: small integers and halves, with an exact float representation,
// but products whose sums round, so that a change of order shows.
std::vector<float> values(uint32_t seed, size_t count) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> digit(-40, 40);
  std::vector<float> data(count);
  for (float& value : data) value = static_cast<float>(digit(generator)) / 7.0f;
  return data;
}

int64_t pick(std::mt19937& generator, int64_t low, int64_t high) {
  return std::uniform_int_distribution<int64_t>(low, high)(generator);
}

// Matrix dimensions: mostly small, sometimes large enough for the blocked
// multiply and its packing buffers.
int64_t dimension(std::mt19937& generator) {
  return pick(generator, 0, 7) == 0 ? pick(generator, 100, 260) : pick(generator, 0, 70);
}

const float scalars[] = {1.0f, -0.5f, 0.0f, 2.0f, 0.25f};

operation plan(std::mt19937& generator) {
  operation op{};
  op.seed = static_cast<uint32_t>(generator());
  op.alpha = scalars[pick(generator, 0, 4)];
  op.beta = scalars[pick(generator, 0, 4)];
  switch (pick(generator, 0, 3)) {
    case 0: {
      op.what = kind::sgemm;
      op.option_a = "NT"[pick(generator, 0, 1)];
      op.option_b = "NT"[pick(generator, 0, 1)];
      op.m = dimension(generator), op.n = dimension(generator), op.k = dimension(generator);
      op.lda = std::max<int64_t>(1, op.option_a == 'N' ? op.m : op.k) + pick(generator, 0, 3);
      op.ldb = std::max<int64_t>(1, op.option_b == 'N' ? op.k : op.n) + pick(generator, 0, 3);
      op.ldc = std::max<int64_t>(1, op.m) + pick(generator, 0, 3);
      break;
    }
    case 1: {
      op.what = kind::saxpby;
      op.n = pick(generator, 0, 3000);
      const int64_t increments[] = {1, 1, 2, -1, 3};
      op.incx = increments[pick(generator, 0, 4)];
      op.incy = increments[pick(generator, 0, 4)];
      break;
    }
    default: {
      op.what = pick(generator, 0, 1) == 0 ? kind::somatcopy : kind::simatcopy;
      op.option_a = "RC"[pick(generator, 0, 1)];
      op.option_b = "NTRC"[pick(generator, 0, 3)];
      op.m = pick(generator, 1, 90), op.n = pick(generator, 1, 90);
      // A line is a row when row-major, a column when column-major.
      const bool row_major = op.option_a == 'R';
      const bool transposed = op.option_b == 'T' || op.option_b == 'C';
      const int64_t line_a = row_major ? op.n : op.m;
      const int64_t line_b = transposed ? (row_major ? op.m : op.n) : line_a;
      op.lda = line_a + pick(generator, 0, 3);
      op.ldb = line_b + pick(generator, 0, 3);
      break;
    }
  }
  return op;
}

// Number of elements a vector of n elements at increment inc spans.
size_t span(int64_t n, int64_t inc) {
  return n == 0 ? 0 : static_cast<size_t>(1 + (n - 1) * (inc < 0 ? -inc : inc));
}

// Lines of the source and of the result of a matrix copy.
int64_t lines_of_source(const operation& op) { return op.option_a == 'R' ? op.m : op.n; }
int64_t lines_of_result(const operation& op) {
  const bool transposed = op.option_b == 'T' || op.option_b == 'C';
  return transposed ? (op.option_a == 'R' ? op.n : op.m) : lines_of_source(op);
}

// Makes the call of `op` on inputs generated from its seed; returns the
// output array.
std::vector<float> run(const operation& op) {
  const char a_letter[1] = {op.option_a}, b_letter[1] = {op.option_b};
  switch (op.what) {
    case kind::sgemm: {
      const int64_t columns_a = op.option_a == 'N' ? op.k : op.m;
      const int64_t columns_b = op.option_b == 'N' ? op.n : op.k;
      const std::vector<float> a = values(op.seed, static_cast<size_t>(op.lda * columns_a));
      const std::vector<float> b = values(op.seed + 1, static_cast<size_t>(op.ldb * columns_b));
      std::vector<float> c = values(op.seed + 2, static_cast<size_t>(op.ldc * op.n));
      sgemm_(a_letter, b_letter, &op.m, &op.n, &op.k, &op.alpha, a.data(), &op.lda, b.data(),
             &op.ldb, &op.beta, c.data(), &op.ldc, 1, 1);
      return c;
    }
    case kind::saxpby: {
      const std::vector<float> x = values(op.seed, span(op.n, op.incx));
      std::vector<float> y = values(op.seed + 1, span(op.n, op.incy));
      saxpby_(&op.n, &op.alpha, x.data(), &op.incx, &op.beta, y.data(), &op.incy);
      return y;
    }
    case kind::somatcopy: {
      const std::vector<float> a = values(op.seed, static_cast<size_t>(op.lda * lines_of_source(op)));
      std::vector<float> b = values(op.seed + 1, static_cast<size_t>(op.ldb * lines_of_result(op)));
      zeb_somatcopy_(a_letter, b_letter, &op.m, &op.n, &op.alpha, a.data(), &op.lda, b.data(),
                     &op.ldb, 1, 1);
      return b;
    }
    case kind::simatcopy: {
      const size_t size = static_cast<size_t>(
          std::max(op.lda * lines_of_source(op), op.ldb * lines_of_result(op)));
      std::vector<float> ab = values(op.seed, size);
      zeb_simatcopy_(a_letter, b_letter, &op.m, &op.n, &op.alpha, ab.data(), &op.lda, &op.ldb, 1,
                     1);
      return ab;
    }
  }
  return {};
}

struct thread_work {
  uint32_t seed;
  int operations;
  bool in_first_wave;
  std::vector<operation> done;
};

pthread_barrier_t first_wave;

void* work(void* argument) {
  thread_work& mine = *static_cast<thread_work*>(argument);
  if (mine.in_first_wave) pthread_barrier_wait(&first_wave);
  std::mt19937 generator(mine.seed);
  for (int i = 0; i < mine.operations; ++i) {
    operation op = plan(generator);
    op.result = run(op);
    mine.done.push_back(std::move(op));
    // Releases the idle buffers of every thread, while others compute.
    if (pick(generator, 0, 3) == 0) zeb_free_buffers();
  }
  return nullptr;
}

const char* name_of(kind what) {
  switch (what) {
    case kind::sgemm: return "SGEMM";
    case kind::saxpby: return "SAXPBY";
    case kind::somatcopy: return "ZEB_SOMATCOPY";
    case kind::simatcopy: return "ZEB_SIMATCOPY";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const int at_once = argc > 1 ? atoi(argv[1]) : 8;
  const int in_all = argc > 2 ? atoi(argv[2]) : 32;
  const int operations = argc > 3 ? atoi(argv[3]) : 16;
  if (at_once < 1 || in_all < at_once || operations < 1) {
    fprintf(stderr, "usage: zeb_concurrent_calls [AT_ONCE [IN_ALL [OPERATIONS]]]\n");
    return 2;
  }

  // The first wave starts together, before anything else has called the
  // library; each later thread starts when the oldest one has ended, so
  // threads end and begin while others compute.
  std::vector<thread_work> threads(static_cast<size_t>(in_all));
  for (int t = 0; t < in_all; ++t)
    threads[t] = {static_cast<uint32_t>(1000 + t), operations, t < at_once, {}};
  std::vector<pthread_t> ids(static_cast<size_t>(in_all));
  pthread_barrier_init(&first_wave, nullptr, static_cast<unsigned>(at_once));
  for (int t = 0; t < at_once; ++t) pthread_create(&ids[t], nullptr, work, &threads[t]);
  for (int t = 0; t < in_all; ++t) {
    pthread_join(ids[t], nullptr);
    if (t + at_once < in_all)
      pthread_create(&ids[t + at_once], nullptr, work, &threads[t + at_once]);
  }
  pthread_barrier_destroy(&first_wave);

  // The same calls once more, one after the other.
  int checked = 0, differing = 0;
  for (const thread_work& thread : threads) {
    for (const operation& op : thread.done) {
      const std::vector<float> serial = run(op);
      ++checked;
      if (serial.size() != op.result.size() ||
          memcmp(serial.data(), op.result.data(), serial.size() * sizeof(float)) != 0) {
        if (++differing <= 10)
          fprintf(stderr,
                  "%s differs from the serial result: options %c%c, m=%lld n=%lld k=%lld\n",
                  name_of(op.what), op.option_a, op.option_b, static_cast<long long>(op.m),
                  static_cast<long long>(op.n), static_cast<long long>(op.k));
      }
    }
  }
  printf("%d calls in %d threads (%d at once): %d differ from the serial results\n", checked,
         in_all, at_once, differing);
  return differing == 0 ? 0 : 1;
}
