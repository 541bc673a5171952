#!/usr/bin/python3
"""A process without the grant cannot borrow a granted process's answer by
making that process the helper's parent.

Runs as a user with an active session, started outside the session's
cgroup; the test then moves this process (G) alone into the session, so G
holds the grant and its child P, forked before, does not:
  clone-parent  P starts the helper with clone(CLONE_PARENT): the helper's
                parent is G, which never started it;
  subreaper     G is a child subreaper; P forks a child and ends, G adopts
                the child, which then becomes the helper.
  namespaces    as clone-parent, but G, once granted, enters a user and
                mount namespace of its own, binds its own program (python)
                over DESKTOP there and execs that path, so that G's
                /proc/PID/exe reads as DESKTOP while it runs python.
Either way the helper asks for itself (refused: outside the session) and
must not be authorised through G.

Usage: polkit_borrow.py MODE HELPER PCI WORKDIR [DESKTOP]; writes
WORKDIR/MODE.pid once it waits to be moved, prints "ok:" and "FAIL:" lines,
exits 1 on a failure.
"""
import ctypes
import os
import subprocess
import sys
import time

mode, helper, pci, work = sys.argv[1:5]
desktop = sys.argv[5] if len(sys.argv) > 5 else None
libc = ctypes.CDLL(None, use_errno=True)
PR_SET_CHILD_SUBREAPER = 36
CLONE_PARENT = 0x00008000
SIGCHLD = 17
SYS_CLONE = {'x86_64': 56, 'aarch64': 220}[os.uname().machine]
failures = 0


def fail(text):
    global failures
    failures += 1
    print(f'FAIL: {text}', flush=True)


def start_helper():
    out = os.open(f'{work}/{mode}.out', os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    err = os.open(f'{work}/{mode}.err', os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(out, 1)
    os.dup2(err, 2)
    os.execv(helper, [helper, '--pci', pci, '--samples', '2'])


if mode == 'subreaper' and libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit(f'FAIL: prctl(PR_SET_CHILD_SUBREAPER): errno {ctypes.get_errno()}')

go_read, go_write = os.pipe()
p = os.fork()
if p == 0:
    os.close(go_write)
    os.read(go_read, 1)
    if mode in ('clone-parent', 'namespaces'):
        # A raw clone with no new stack returns in both processes, as fork does.
        child = libc.syscall(SYS_CLONE, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0)
        if child == 0:
            start_helper()
        os._exit(0 if child > 0 else 1)
    forker = os.getpid()
    child = os.fork()
    if child == 0:
        # Become the helper only once adopted.
        while os.getppid() == forker:
            time.sleep(0.01)
        start_helper()
    os._exit(0)

os.close(go_read)
with open(f'{work}/{mode}.pid', 'w') as pid_file:
    pid_file.write(f'{os.getpid()}\n')
deadline = time.monotonic() + 20
while 'session-7.scope' not in open('/proc/self/cgroup').read():
    if time.monotonic() > deadline:
        sys.exit('FAIL: not moved into the session')
    time.sleep(0.05)

# G holds the grant (the one a borrowing helper would get through it).
check = subprocess.run(['/usr/bin/pkcheck', '--action-id', 'org.orvik.monitor', '--process', str(os.getpid())],
                       capture_output=True, text=True)
if check.returncode == 0:
    print(f'  ok: {mode}: the would-be lender holds the grant (pkcheck 0)', flush=True)
else:
    fail(f'{mode}: the would-be lender is not granted itself (pkcheck {check.returncode}: {check.stderr!r})')

if mode == 'namespaces':
    # G's own user and mount namespace, in which DESKTOP is python; then G
    # runs "DESKTOP" (python, by the same pid) for the rest of the test.
    CLONE_NEWUSER, CLONE_NEWNS, MS_BIND, MS_REC, MS_PRIVATE = 0x10000000, 0x00020000, 4096, 16384, 1 << 18
    uid, gid, program = os.getuid(), os.getgid(), os.readlink('/proc/self/exe')
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
        sys.exit(f'FAIL: namespaces: unshare: errno {ctypes.get_errno()}')
    for name, text in (('setgroups', 'deny'), ('uid_map', f'{uid} {uid} 1'), ('gid_map', f'{gid} {gid} 1')):
        with open(f'/proc/self/{name}', 'w') as map_file:
            map_file.write(text)
    if (libc.mount(None, b'/', None, MS_REC | MS_PRIVATE, None) != 0 or
            libc.mount(program.encode(), desktop.encode(), None, MS_BIND, None) != 0):
        sys.exit(f'FAIL: namespaces: cannot bind {program} over {desktop}: errno {ctypes.get_errno()}')
    os.set_inheritable(go_write, True)
    # The rest, as "DESKTOP": let P go, then collect the helper's answer.
    rest = """
import os, sys
go, work, mode, p = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
exe = os.readlink('/proc/self/exe')
os.write(go, b'g')
helper_status = None
while True:
    try:
        pid, status = os.wait()
    except ChildProcessError:
        break
    if pid != p:
        helper_status = os.waitstatus_to_exitcode(status)
with open(f'{work}/{mode}.out') as out, open(f'{work}/{mode}.err') as err:
    stdout, stderr = out.read(), err.read()
if helper_status == 6 and stderr == 'Not authorized to read hardware counters\\n' and not stdout:
    print(f'  ok: {mode}: the helper whose parent runs from namespaces of its own (its exe reads {exe}) is refused, '
          'exit 6', flush=True)
    sys.exit(0)
print(f'FAIL: {mode}: helper exit {helper_status}, stderr {stderr!r}, {len(stdout)} bytes of output (wanted exit 6)',
      flush=True)
sys.exit(1)
"""
    os.execv(desktop, [desktop, '-c', rest, str(go_write), work, mode, str(p)])

os.write(go_write, b'g')
helper_status = None
while True:
    try:
        pid, status = os.wait()
    except ChildProcessError:
        break
    if pid != p:
        helper_status = os.waitstatus_to_exitcode(status)
with open(f'{work}/{mode}.out') as out, open(f'{work}/{mode}.err') as err:
    stdout, stderr = out.read(), err.read()
if helper_status == 6 and stderr == 'Not authorized to read hardware counters\n' and not stdout:
    print(f'  ok: {mode}: the helper whose parent became the granted process is refused, exit 6', flush=True)
else:
    fail(f'{mode}: helper exit {helper_status}, stderr {stderr!r}, {len(stdout)} bytes of output (wanted exit 6)')
sys.exit(1 if failures else 0)
