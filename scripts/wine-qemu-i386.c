/* Preloaded into 32-bit Wine when the machine runs i386 programs through qemu-user (scripts/wine-env.sh
 * builds it into the prefix's folder; nothing else uses it). It mends two things in which this qemu-user
 * (7.2) differs from the kernel, both of which Wine depends on.
 *
 * Fixed mappings. Wine lays out a 32-bit Windows address space by asking for ranges with
 * MAP_FIXED_NOREPLACE: map exactly here or fail with EEXIST; it bisects a range that fails. qemu-user does
 * not know that flag and takes the address as a hint: a range that is taken comes back mapped somewhere
 * else. Wine's reservations then land on the wrong pages (among them the one the shared user data must
 * have, so that no program starts: "failed to map the shared user data") and the bisection walks the
 * whole 4 GB in 64 KB steps, for about 50 s. Here a mapping that did not land where it was asked is undone
 * and reported as the kernel reports it.
 *
 * Trap numbers. The kernel tells a fault handler which processor exception raised the signal (the trap
 * number in the signal's context: 14 for a page fault, 3 for a breakpoint); Wine turns it into the Windows
 * exception, and a page fault on a stack's guard page into more stack. qemu-user leaves -1 there, which
 * Wine takes for an illegal instruction. The handlers that Wine installs for the fault signals are
 * called with the number the kernel would have given (from the signal and its code) where qemu left -1.
 *
 * Thread entries. The kernel keeps the thread-local entries of the descriptor table per thread;
 * qemu-user keeps one table for the whole process. Wine gives every thread's TEB such an entry (the same
 * slot, each thread its own base) and loads it again in its signal handlers: there a thread would find
 * the TEB of whichever thread set the slot last, and crash or hang. Each thread's own entry is noted
 * when it sets it, and put back before and after each of Wine's signal handlers runs. Two threads that
 * take a signal at the same instant can still race for the slot (rare: see scripts/wine-env.sh). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

typedef void *(*mmap_call)(void *, size_t, int, int, int, off_t);
typedef void *(*mmap64_call)(void *, size_t, int, int, int, off64_t);

static int only_there(int flags)
{
    return (flags & MAP_FIXED_NOREPLACE) && !(flags & MAP_FIXED);
}

static void *there_or_eexist(void *asked, void *got, size_t length)
{
    if (got == MAP_FAILED || got == asked) return got;
    munmap(got, length);
    errno = EEXIST;
    return MAP_FAILED;
}

void *mmap64(void *address, size_t length, int prot, int flags, int fd, off64_t offset)
{
    static mmap64_call next;
    if (!next) next = (mmap64_call)dlsym(RTLD_NEXT, "mmap64");
    if (!only_there(flags)) return next(address, length, prot, flags, fd, offset);
    return there_or_eexist(address, next(address, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, offset),
                           length);
}

void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    static mmap_call next;
    if (!next) next = (mmap_call)dlsym(RTLD_NEXT, "mmap");
    if (!only_there(flags)) return next(address, length, prot, flags, fd, offset);
    return there_or_eexist(address, next(address, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, offset),
                           length);
}

/* The thread's own entry, as the kernel would have kept it: struct user_desc, four 32-bit words. */
typedef long (*syscall_call)(long, ...);
static syscall_call next_syscall;
static __thread unsigned int own_entry[4];
static __thread int has_own_entry;

static void put_back_own_entry(void)
{
    if (has_own_entry && next_syscall) next_syscall(SYS_set_thread_area, own_entry);
}

long syscall(long number, ...)
{
    long a[6];
    va_list args;
    va_start(args, number);
    for (int i = 0; i < 6; i++) a[i] = va_arg(args, long);
    va_end(args);
    if (!next_syscall) next_syscall = (syscall_call)dlsym(RTLD_NEXT, "syscall");
    long rc = next_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (number == SYS_set_thread_area && rc == 0 && a[0]) {
        const unsigned int *desc = (const unsigned int *)a[0];
        for (int i = 0; i < 4; i++) own_entry[i] = desc[i];
        has_own_entry = 1;
    }
    return rc;
}

typedef void (*info_handler)(int, siginfo_t *, void *);
typedef int (*sigaction_call)(int, const struct sigaction *, struct sigaction *);
static info_handler handlers[_NSIG];

/* The trap number the kernel gives with a signal that a fault of the processor raised; -1 for others. */
static int kernel_trap(int sig, const siginfo_t *info)
{
    switch (sig) {
    case SIGSEGV: return info->si_code == SI_KERNEL ? 13 : 14; /* general protection, page fault */
    case SIGBUS: return 14;
    case SIGILL: return 6;                                     /* invalid opcode */
    case SIGTRAP: return info->si_code == TRAP_TRACE ? 1 : 3;  /* single step, breakpoint */
    case SIGFPE: return info->si_code == FPE_INTDIV ? 0 : info->si_code == FPE_INTOVF ? 4 : 16;
    }
    return -1;
}

static void as_the_kernel_calls(int sig, siginfo_t *info, void *context)
{
    ucontext_t *uc = context;
    int saved_errno = errno;
    put_back_own_entry();
    errno = saved_errno;
    /* si_code > 0: raised by a fault, not sent by a process */
    if (uc && info && info->si_code > 0 && uc->uc_mcontext.gregs[REG_TRAPNO] == -1)
        uc->uc_mcontext.gregs[REG_TRAPNO] = kernel_trap(sig, info);
    handlers[sig](sig, info, context);
    saved_errno = errno;
    put_back_own_entry();
    errno = saved_errno;
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    static sigaction_call next;
    if (!next) next = (sigaction_call)dlsym(RTLD_NEXT, "sigaction");
    if (!next_syscall) next_syscall = (syscall_call)dlsym(RTLD_NEXT, "syscall");
    if (sig <= 0 || sig >= _NSIG) return next(sig, act, old);

    info_handler before = handlers[sig];
    struct sigaction wrapped;
    const struct sigaction *use = act;
    if (act && (act->sa_flags & SA_SIGINFO)) {
        handlers[sig] = act->sa_sigaction; /* before the wrapper can run */
        wrapped = *act;
        wrapped.sa_sigaction = as_the_kernel_calls;
        use = &wrapped;
    }
    int rc = next(sig, use, old);
    if (rc != 0) {
        handlers[sig] = before;
        return rc;
    }
    if (old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == as_the_kernel_calls)
        old->sa_sigaction = before;
    if (act && !(act->sa_flags & SA_SIGINFO)) handlers[sig] = 0;
    return 0;
}
