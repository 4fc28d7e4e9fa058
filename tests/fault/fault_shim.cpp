// Loaded with LD_PRELOAD into the program under test: fails chosen calls of
// malloc, mmap or pthread_create, as memory or threads running out would.
//
//   QUORINDEL_FAULT_CALL    malloc, mmap or pthread_create
//   QUORINDEL_FAULT_NTH     the first counted call that fails (1 = the first)
//   QUORINDEL_FAULT_TIMES   how many counted calls fail from there (0: all; 1 by default)
//   QUORINDEL_FAULT_FROM    counts only calls made from the loaded object whose
//                           file name contains this (libjpeg, libQt6Core,
//                           libstdc++), or from the program itself: "program"
//   QUORINDEL_FAULT_THREAD  counts only calls on this thread: 0 the first,
//                           n the one of the nth call of pthread_create
//   QUORINDEL_FAULT_LOG     a file that gets one line per failed call
//
// Nothing here may allocate through malloc (it would call itself) or take a
// lock that a caller of malloc might hold.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);  // glibc's own, for the calls that pass
extern "C" void __libc_free(void* memory);
extern "C" char* program_invocation_name;

namespace {

enum class Call { None, Malloc, Mmap, PthreadCreate };

struct Settings {
    Call call = Call::None;
    long nth = 0;
    long times = 1;
    const char* from = nullptr;
    long thread = -1;
    const char* log = nullptr;
};

Settings settings;
std::atomic<bool> ready{false};
std::atomic<long> counted{0};
std::atomic<long> threadCalls{0};
// Static TLS of the preloaded object: reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local long threadNumber = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool inside = false;

long number(const char* text, long fallback) { return text != nullptr && *text != '\0' ? std::atol(text) : fallback; }

__attribute__((constructor)) void readSettings() {
    const char* call = std::getenv("QUORINDEL_FAULT_CALL");
    if (call == nullptr) {
        return;
    }
    if (std::strcmp(call, "malloc") == 0) {
        settings.call = Call::Malloc;
    } else if (std::strcmp(call, "mmap") == 0) {
        settings.call = Call::Mmap;
    } else if (std::strcmp(call, "pthread_create") == 0) {
        settings.call = Call::PthreadCreate;
    }
    settings.nth = number(std::getenv("QUORINDEL_FAULT_NTH"), 1);
    settings.times = number(std::getenv("QUORINDEL_FAULT_TIMES"), 1);
    settings.from = std::getenv("QUORINDEL_FAULT_FROM");
    settings.thread = number(std::getenv("QUORINDEL_FAULT_THREAD"), -1);
    settings.log = std::getenv("QUORINDEL_FAULT_LOG");
    ready.store(true);
}

bool calledFrom(const void* caller) {
    if (settings.from == nullptr || *settings.from == '\0') {
        return true;
    }
    Dl_info info{};
    if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    if (std::strcmp(settings.from, "program") == 0) {
        return info.dli_fname[0] == '\0' || std::strcmp(info.dli_fname, program_invocation_name) == 0;
    }
    return std::strstr(info.dli_fname, settings.from) != nullptr;
}

void note(const char* what) {
    if (settings.log == nullptr) {
        return;
    }
    const int fd = ::open(settings.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, what, std::strlen(what));
        ::close(fd);
    }
}

// Whether this call of `call`, made from `caller`, is to fail.
bool shouldFail(Call call, const void* caller) {
    if (!ready.load(std::memory_order_relaxed) || settings.call != call || inside) {
        return false;
    }
    if (settings.thread >= 0 && threadNumber != settings.thread) {
        return false;
    }
    inside = true;  // dladdr may come back here
    const bool counts = calledFrom(caller);
    inside = false;
    if (!counts) {
        return false;
    }
    const long n = ++counted;
    const bool fails = n >= settings.nth && (settings.times == 0 || n < settings.nth + settings.times);
    if (fails) {
        note(call == Call::Malloc ? "malloc failed\n" : call == Call::Mmap ? "mmap failed\n" : "pthread_create failed\n");
    }
    return fails;
}

struct Start {
    void* (*routine)(void*);
    void* argument;
    long number;
};

void* startNumbered(void* raw) {
    const Start start = *static_cast<Start*>(raw);
    __libc_free(raw);
    threadNumber = start.number;
    return start.routine(start.argument);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    if (shouldFail(Call::Malloc, __builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    if (shouldFail(Call::Mmap, __builtin_return_address(0))) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

void* mmap64(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
    using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
    const long number = ++threadCalls;
    if (shouldFail(Call::PthreadCreate, __builtin_return_address(0))) {
        return EAGAIN;
    }
    auto* start = static_cast<Start*>(__libc_malloc(sizeof(Start)));
    if (start == nullptr) {
        return EAGAIN;
    }
    *start = {routine, argument, number};
    const int result = real(thread, attributes, startNumbered, start);
    if (result != 0) {
        __libc_free(start);
    }
    return result;
}

}  // extern "C"
