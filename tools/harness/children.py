"""Emulators and drivers that end with the test that started them.

A test killed outright (a plain kill, a CI runner's time-out) runs no
clean-up, and an emulator it started would run on at full speed. Started
with preexec_fn=die_with_parent, a child gets SIGKILL from Linux when the
thread that started it ends, however it ends."""
import ctypes
import signal

PR_SET_PDEATHSIG = 1  # <linux/prctl.h>
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """For subprocess.Popen(preexec_fn=...): runs in the child before exec."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
