// Declarations of the process-information call the macOS backend uses (libproc, in the system's
// C library), written for the Linux compile check (see README.md). Not used on a Mac.
// proc_pidinfo (macOS 10.5) fills `buffer` with information of the kind `flavor` names about the
// process `pid` and returns the bytes written, or 0 or less on failure. PROC_PIDTBSDINFO (3)
// asks for a struct proc_bsdinfo; a complete answer is exactly its size. The layout follows
// public copies of Apple's open-source xnu headers (field order and widths are the ABI).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#define PROC_PIDTBSDINFO 3

struct proc_bsdinfo {
  uint32_t pbi_flags;
  uint32_t pbi_status;
  uint32_t pbi_xstatus;
  uint32_t pbi_pid;
  uint32_t pbi_ppid;
  uid_t pbi_uid;
  gid_t pbi_gid;
  uid_t pbi_ruid;
  gid_t pbi_rgid;
  uid_t pbi_svuid;
  gid_t pbi_svgid;
  uint32_t rfu_1;
  char pbi_comm[16];  // MAXCOMLEN
  char pbi_name[32];  // 2 * MAXCOMLEN
  uint32_t pbi_nfiles;
  uint32_t pbi_pgid;
  uint32_t pbi_pjobc;
  uint32_t e_tdev;
  uint32_t e_tpgid;
  int32_t pbi_nice;
  uint64_t pbi_start_tvsec;   // when the process started: seconds since 1970
  uint64_t pbi_start_tvusec;  // and microseconds
};

#define PROC_PIDTBSDINFO_SIZE (sizeof(struct proc_bsdinfo))

#if defined(__cplusplus)
extern "C" {
#endif
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize)
    __attribute__((availability(macos, introduced = 10.5)));
#if defined(__cplusplus)
}
#endif
