#!/usr/bin/python3
"""An administrator's answer kept by polkit (auth_admin_keep) belongs to the
process that was authorised: the helper that asks for itself gets it only
when the answer was given for the helper's own process, as orvik asks
while the helper waits at its pipe, and never through its parent.

Runs as one process of a user without a session:
  1. the helper it starts is refused (status 6);
  2. pkttyagent, on a pseudo-terminal, registers for this process; pkcheck
     with user interaction asks polkit for this process, the agent
     authenticates the administrator (the test's PAM lets any password
     through, and asks for none), and pkcheck answers 0 with the
     temporary authorization polkit keeps;
  3. the helper it starts now is still refused: the helper asks for its
     own process only and borrows nothing from its parent;
  4. a helper started by another process of the same user (a shell between
     them) is refused too;
  5. as orvik starts it: a helper waiting at its standard input (a pipe),
     for whose own process the administrator authenticates (pkcheck with
     interaction about the helper's pid and start time), then let go with
     one byte: authorised (frames, DONE 2); a second helper waiting beside
     it, let go without that, is refused; and so is the next helper this
     process starts once the authorised one has ended, let go without its
     own question: what the helper of a GPU change meets, which is why
     orvik asks once per helper (the kept answer belonged to the helper
     that ended; pkcheck names a process by pid and start time, so even a
     polkit that shares kept answers between processes of one parent and
     terminal does not share it here);
  6. with DESKTOP: the process becomes the installed orvik after its check
     (exec keeps its id and start time, for which polkit keeps the answer),
     and the helper it started beforehand, which waits for that, is refused
     all the same (WORKDIR/keep-desktop.out and .err). The process's pid
     goes to WORKDIR/desktop.pid, for the caller to end orvik, and its
     count of failures to WORKDIR/failures.

Usage: polkit_keep.py HELPER PCI WORKDIR [DESKTOP]; prints "ok:" and
"FAIL:" lines and exits 1 on a failure (with DESKTOP, runs orvik instead
of exiting; DISPLAY and DBUS_SESSION_BUS_ADDRESS come from the caller).
"""
import os
import pty
import select
import subprocess
import sys
import time

helper, pci, work = sys.argv[1:4]
desktop = sys.argv[4] if len(sys.argv) > 4 else None
failures = 0


def fail(text):
    global failures
    failures += 1
    print(f'FAIL: {text}', flush=True)


def ok(text):
    print(f'  ok: {text}', flush=True)


def subject(pid):
    with open(f'/proc/{pid}/stat') as stat_file:
        stat = stat_file.read()
    fields = stat[stat.rindex(')') + 2:].split(' ')
    return f'{pid},{fields[19]},{os.getuid()}'


def run_helper(name, through_shell=False):
    command = [helper, '--pci', pci, '--samples', '2']
    if through_shell:
        # Not the last command of the shell, which would run it in place.
        command = ['/bin/sh', '-c', '"$@"; exit $?', 'sh'] + command
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    with open(f'{work}/{name}.out', 'w') as out, open(f'{work}/{name}.err', 'w') as err:
        out.write(result.stdout)
        err.write(result.stderr)
    return result


def expect_refused(result, what):
    if result.returncode == 6 and result.stderr == 'Not authorized to read hardware counters\n' and not result.stdout:
        ok(f'{what}: refused, exit 6')
    else:
        fail(f'{what}: exit {result.returncode}, stderr {result.stderr!r}, {len(result.stdout)} bytes of output '
             '(wanted exit 6 and its line)')


def authenticate(who, what, agent_may_miss=False):
    """The administrator authenticates, through pkttyagent, for the process
    whose subject is `who`; true when pkcheck answered 0 with a kept answer.
    With agent_may_miss, a pkttyagent that never asks (it registers for the
    subject's session, and a helper with file capabilities may not be one
    it can serve) is said and skipped, not failed: the refusals after it
    still hold."""
    ready_read, ready_write = os.pipe()
    agent, terminal = pty.fork()
    if agent == 0:
        os.close(ready_read)
        os.execv('/usr/bin/pkttyagent', ['pkttyagent', '--process', who, '--notify-fd', str(ready_write)])
    os.close(ready_write)
    transcript = b''
    granted = False
    try:
        # The agent closes the descriptor once polkit has registered it.
        readable, _, _ = select.select([ready_read], [], [], 30)
        if not readable or os.read(ready_read, 1) != b'':
            raise RuntimeError('pkttyagent did not register')
        # pkttyagent may close the descriptor a moment before polkitd knows the
        # agent (a known race of its --notify-fd): a "no agent" answer before
        # the agent said anything is asked again, a few times.
        for attempt in range(5):
            check = subprocess.Popen(['/usr/bin/pkcheck', '--action-id', 'org.orvik.monitor', '--process', who,
                                      '--allow-user-interaction'], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
            deadline = time.monotonic() + 30
            answered = False
            while check.poll() is None and time.monotonic() < deadline:
                readable, _, _ = select.select([terminal], [], [], 0.2)
                if readable:
                    try:
                        transcript += os.read(terminal, 4096)
                    except OSError:
                        break
                if not answered and b'Password:' in transcript:
                    os.write(terminal, b'not-checked\n')
                    answered = True
            try:
                out, err = check.communicate(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                check.kill()
                out, err = check.communicate()
            if transcript or 'no agent is available' not in err:
                break
            time.sleep(0.5)
        # The test's PAM asks for no password; an agent asked for one answers.
        if (check.returncode == 0 and b'AUTHENTICATING FOR org.orvik.monitor' in transcript and
                b'AUTHENTICATION COMPLETE' in transcript and 'temporary_authorization_id' in out):
            ok(f'pkcheck with interaction for {what}: the agent authenticated the administrator, polkit keeps '
               'the answer, exit 0')
            granted = True
        elif agent_may_miss and not transcript:
            print(f'  skip: pkcheck with interaction for {what}: pkttyagent never asked (exit {check.returncode})',
                  flush=True)
        else:
            fail(f'pkcheck with interaction for {what}: exit {check.returncode}, stderr {err!r}, agent: '
                 f'{transcript.decode(errors="replace")!r}')
    except Exception as error:  # the test's own failure, reported as such
        fail(f'authentication through pkttyagent for {what}: {error}; agent: {transcript.decode(errors="replace")!r}')
    finally:
        os.kill(agent, 15)
        os.waitpid(agent, 0)
    return granted


def waiting_helper(name):
    """A helper started as orvik starts it: waiting at its standard input."""
    out = open(f'{work}/{name}.out', 'w')
    err = open(f'{work}/{name}.err', 'w')
    process = subprocess.Popen([helper, '--pci', pci, '--samples', '2'], stdin=subprocess.PIPE, stdout=out,
                               stderr=err)
    out.close()
    err.close()
    return process


def let_go(process, name):
    process.stdin.write(b'g')
    process.stdin.close()
    process.wait(timeout=60)
    with open(f'{work}/{name}.out') as out, open(f'{work}/{name}.err') as err:
        return process.returncode, out.read(), err.read()


me = subject(os.getpid())
expect_refused(run_helper('keep-before'), 'bin without a session, before any authentication')
authenticate(me, 'this process')
expect_refused(run_helper('keep-after'), 'the helper started by the process polkit let in')
expect_refused(run_helper('keep-other', through_shell=True), 'the helper started by another process of bin')

# As orvik starts it: the helper waits, polkit is asked about the helper.
own_helper = waiting_helper('keep-own')
beside = waiting_helper('keep-beside')
if authenticate(subject(own_helper.pid), 'the waiting helper', agent_may_miss=True):
    status, out, err = let_go(own_helper, 'keep-own')
    if status == 0 and 'DONE 2\n' in out and '\nENGINE rcs0-busy 1 ' in out and not err:
        ok('the helper authenticated for itself while it waited, then let go: authorised, 2 frames')
    else:
        fail(f'the helper authenticated for itself: exit {status}, stderr {err!r}, {len(out)} bytes of output')
else:
    own_helper.kill()
    own_helper.wait()
status, out, err = let_go(beside, 'keep-beside')
expect_refused(subprocess.CompletedProcess([], status, out, err),
               'a helper waiting beside it, let go without its own authentication')
# The next helper, as a GPU change starts it: the answer kept for the one
# that ended is not its own.
following = waiting_helper('keep-next')
status, out, err = let_go(following, 'keep-next')
expect_refused(subprocess.CompletedProcess([], status, out, err),
               'the next helper after the authorised one ended, let go without its own authentication')
if not desktop:
    sys.exit(1 if failures else 0)

with open(f'{work}/failures', 'w') as count:
    count.write(f'{failures}\n')
own = os.getpid()
if os.fork() == 0:
    # The helper, started by this process; it waits until its parent is orvik,
    # which execs after its own check: that lends nothing.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            if os.readlink(f'/proc/{own}/exe') == desktop:
                break
        except OSError:
            pass
        time.sleep(0.01)
    out = os.open(f'{work}/keep-desktop.out', os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    err = os.open(f'{work}/keep-desktop.err', os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.dup2(out, 1)
    os.dup2(err, 2)
    os.execv(helper, [helper, '--pci', pci, '--samples', '2'])
with open(f'{work}/desktop.pid', 'w') as pid_file:
    pid_file.write(f'{own}\n')
os.makedirs(f'{work}/runtime', mode=0o700, exist_ok=True)
out = os.open(f'{work}/keep-desktop-orvik.out', os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
os.dup2(out, 1)
os.dup2(out, 2)
os.execve(desktop, [desktop], {
    'PATH': '/usr/bin:/bin', 'HOME': work, 'XDG_RUNTIME_DIR': f'{work}/runtime', 'LANG': 'C.UTF-8',
    'LC_ALL': 'C.UTF-8', 'GTK_A11Y': 'none', 'NO_AT_BRIDGE': '1', 'GSK_RENDERER': 'cairo',
    'DISPLAY': os.environ['DISPLAY'], 'DBUS_SESSION_BUS_ADDRESS': os.environ['DBUS_SESSION_BUS_ADDRESS']})
