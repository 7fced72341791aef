"""What the parts of the harness share: where the tools and the build are,
and the time limits of every wait."""
import os

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPOSITORY = os.path.dirname(TOOLS)

MKIMAGE = os.path.join(TOOLS, "mkimage")
# The start-up context's last act, the task return into the idle thread:
# stopped there, start-up is complete and interrupts are still disabled.
END_OF_START_UP = "HalLeaveStartupContext"
DEFAULT_TIMEOUT = 20.0
POLL_SECONDS = 0.02
