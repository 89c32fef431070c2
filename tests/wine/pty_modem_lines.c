/*
 * Preloaded (LD_PRELOAD) into wine by the tests that run a Windows program on a COM port
 * mapped to a pseudo-terminal.
 *
 * A pty has no modem lines: TIOCMGET on it fails with ENOTTY, and wine's WaitCommEvent then
 * ends at once with ERROR_OPERATION_ABORTED. Here TIOCMGET on a pty answers as a cable with
 * CTS, DSR and CD up (DTR and RTS as a port raises them on open). Everything else, TIOCGICOUNT
 * above all, goes to the real ioctl: wine judges received bytes by those counters where they
 * exist, and by the input queue's length where they fail, which is what a pty needs.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <termios.h>

#define DEVPTS_SUPER_MAGIC 0x1cd1

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int is_pty(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
}

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn real;
    va_list args;
    void *arg;
    int saved, result;

    va_start(args, request);
    arg = va_arg(args, void *);
    va_end(args);
    if (!real)
        real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");

    result = real(fd, request, arg);
    if (result == 0 || request != TIOCMGET || !arg)
        return result;
    saved = errno;
    if ((saved != ENOTTY && saved != EINVAL) || !is_pty(fd)) {
        errno = saved;
        return result;
    }
    *(int *)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    return 0;
}
