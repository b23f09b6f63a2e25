// Runs a program in a sandbox that refuses one system call: a seccomp filter
// makes rt_sigtimedwait (what sigwait and sigwaitinfo call) fail with EPERM,
// then the program is executed in this process.
//   deny_syscall --check            exits 0 when the filter can be installed here
//   deny_syscall PROGRAM [ARGS...]  runs PROGRAM under the filter
// Exits 77 with a line on standard error when this system allows no filter.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#endif

// A call of another architecture's numbering is let through: the program
// under test runs in this one.
bool deny_signal_wait() {
  sock_filter rules[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigtimedwait, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{};
  program.len = sizeof rules / sizeof rules[0];
  program.filter = rules;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: deny_syscall --check | PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  if (!deny_signal_wait()) {
    std::fprintf(stderr, "seccomp filter refused: %s\n", std::strerror(errno));
    return 77;
  }
  if (std::strcmp(argv[1], "--check") == 0) return 0;
  execv(argv[1], argv + 1);
  std::fprintf(stderr, "cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
