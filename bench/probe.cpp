// Loaded into orvane-sim with LD_PRELOAD. With line timing the simulator writes each reply byte
// when the line would have delivered it, so the moment of that write is the moment the byte is
// on the line; the probe notes it, and the moment each request is taken off the line, on the
// same clock as the harness. The records stay in memory until the simulator exits, so that
// noting them costs the simulator no system call.

#include "bench/probe_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using orvane::bench::ProbeRecord;

namespace {

int g_master = -1;

std::vector<ProbeRecord> &records()
{
    // Never destroyed: the dump at exit must find it whatever order destructors run in.
    static auto *all = [] {
        auto *v = new std::vector<ProbeRecord>;
        v->reserve(1 << 20);
        return v;
    }();
    return *all;
}

template<typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::int64_t now()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void note(char kind, std::int64_t called, const void *data, ssize_t n)
{
    ProbeRecord r;
    r.ns = now();
    r.calledNs = called;
    r.kind = kind;
    r.count = std::uint8_t(std::min<ssize_t>(n, 255));
    std::memcpy(r.bytes, data, std::size_t(std::min<ssize_t>(n, sizeof r.bytes)));
    records().push_back(r);
}

__attribute__((destructor)) void dump()
{
    const char *path = std::getenv(orvane::bench::kProbeLogVariable);
    if (!path)
        return;
    static const auto write = real<ssize_t (*)(int, const void *, size_t)>("write");
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const auto *p = reinterpret_cast<const char *>(records().data());
    std::size_t left = records().size() * sizeof(ProbeRecord);
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= std::size_t(n);
    }
    ::close(fd);
}

} // namespace

extern "C" {

int openpty(int *master, int *slave, char *name, const struct termios *termp, const struct winsize *winp)
{
    static const auto next = real<int (*)(int *, int *, char *, const struct termios *, const struct winsize *)>("openpty");
    const int rc = next(master, slave, name, termp, winp);
    if (rc == 0)
        g_master = *master;
    return rc;
}

ssize_t read(int fd, void *buffer, size_t size)
{
    static const auto next = real<ssize_t (*)(int, void *, size_t)>("read");
    const std::int64_t called = now();
    const ssize_t n = next(fd, buffer, size);
    if (fd == g_master && n > 0)
        note('r', called, buffer, n);
    return n;
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    const std::int64_t called = now();
    const ssize_t n = next(fd, buffer, size);
    if (fd == g_master && n > 0)
        note('w', called, buffer, n);
    return n;
}

} // extern "C"
