// Thread-count answers, the thread settings of the environment, and the
// number of MPI processes per node.
//
// The library never starts a thread, so every thread-count question gets the
// sequential answer and every request to change the count is accepted and
// ignored. A caller that sizes its own parallelism from these answers can
// rely on one library thread per call, whatever the environment asks for.
#include <stdint.h>

#include "service/topology.h"
#include "service/zeb_service.h"

namespace {

// Buffer for a count read from the environment, with its terminator. A
// 32-bit count needs at most 11 characters; a value that does not fit here
// is not a count and reads as unset.
constexpr int64_t count_buffer_size = 64;

// Buffer for a launcher's pin mapping: the longest value the environment
// service returns, plus the terminator. Only the leading count is used, but
// a mapping lists every rank and is long on a large node.
constexpr int64_t pin_mapping_buffer_size = 4097;

// The sequential answers.
constexpr int one_thread = 1;
constexpr int sequential_layer = 1;

// Parses an optional sign and decimal digits at text and leaves *end after
// them. False when there is no digit or the number does not fit a 32-bit
// signed integer: such a value is rejected, not taken modulo 2^32, which
// would read "4294967300" as 4.
bool parse_decimal(const char* text, const char** end, int64_t* value) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > INT32_MAX + int64_t{1}) return false;  // stops long before overflow
  }
  int64_t number = negative ? -magnitude : magnitude;
  if (number > INT32_MAX) return false;
  *end = p;
  *value = number;
  return true;
}

// A launcher's pin mapping starts with the number of processes on the node
// and a colon ("4:0 0,1 1,2 2,3 3"); that number, or -1.
int pin_mapping_count(const char* name) noexcept {
  char value[pin_mapping_buffer_size];
  if (zeb_serv_getenv(name, value, sizeof value) <= 0) return -1;
  const char* end = nullptr;
  int64_t number = 0;
  if (!parse_decimal(value, &end, &number) || *end != ':' || number < 0) return -1;
  return static_cast<int>(number);
}

// Where the number of MPI processes per node is looked for, in order: the
// library's own setting first, then what the common launchers export.
struct ppn_source {
  const char* name;
  int (*read)(const char* name) noexcept;
};
constexpr ppn_source ppn_sources[] = {
    {"ZEB_MPI_PPN", zeb_get_env_int},
    {"R_MPI_NUMBER_OF_MPI_PROCESSES_PER_NODE", zeb_get_env_int},
    {"R_MPI_PIN_MAPPING", pin_mapping_count},
    {"OMPI_COMM_WORLD_LOCAL_SIZE", zeb_get_env_int},
    {"MPI_LOCALNRANKS", zeb_get_env_int},
};

// 0 until decided, then the count or -1. Every thread that decides it finds
// the same value, so a relaxed store without a lock is enough.
int32_t ppn_answer = 0;

// The thread settings that a threaded build would obey.
const char* const thread_setting_names[] = {"ZEB_NUM_THREADS",        "ZEB_NUM_STRIPES",
                                            "ZEB_DOMAIN_NUM_THREADS", "ZEB_DYNAMIC",
                                            "OMP_NUM_THREADS",        "R_MPI_THREAD_LEVEL"};

}  // namespace

namespace zeb::threads {

// The settings are looked at on the first topology query, like the rest of
// the environment, but a sequential library has no use for their values,
// so they are read and dropped: no answer and no computation depends on them.
void read_thread_environment() noexcept {
  char value[count_buffer_size];
  for (const char* name : thread_setting_names) zeb_serv_getenv(name, value, sizeof value);
}

}  // namespace zeb::threads

extern "C" {

int zeb_get_env_int(const char* name) noexcept {
  char value[count_buffer_size];
  if (zeb_serv_getenv(name, value, sizeof value) <= 0) return -1;
  const char* end = nullptr;
  int64_t number = 0;
  if (!parse_decimal(value, &end, &number) || *end != '\0' || number < 0) return -1;
  return static_cast<int>(number);
}

int zeb_serv_mpi_get_ppn(void) noexcept {
  int answer = __atomic_load_n(&ppn_answer, __ATOMIC_RELAXED);
  if (answer != 0) return answer;
  answer = -1;
  for (const ppn_source& source : ppn_sources) {
    int count = source.read(source.name);
    if (count > 0) {
      answer = count;
      break;
    }
  }
  __atomic_store_n(&ppn_answer, answer, __ATOMIC_RELAXED);
  return answer;
}

int zeb_serv_get_max_threads(void) noexcept { return one_thread; }

int zeb_serv_domain_get_max_threads(int domain) noexcept {
  (void)domain;
  return one_thread;
}

void zeb_serv_set_num_threads(int count) noexcept { (void)count; }

void zeb_serv_set_dynamic(int flag) noexcept { (void)flag; }

void zeb_serv_mpi_safe(void) noexcept {}

void zeb_serv_set_num_stripes(int count) noexcept { (void)count; }

int zeb_serv_domain_set_num_threads(int count, int domain) noexcept {
  (void)count;
  (void)domain;
  return 1;
}

int zeb_serv_set_num_threads_local(int count) noexcept {
  (void)count;
  return 1;
}

int zeb_serv_get_dynamic(void) noexcept { return 1; }

int zeb_serv_get_num_stripes(void) noexcept { return 1; }

int zeb_serv_omp_in_parallel(void) noexcept { return 0; }

int zeb_serv_get_thread_layer(void) noexcept { return sequential_layer; }

}  // extern "C"
