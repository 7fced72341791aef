"""What the shell shows, as the system tests expect it on the screen."""

PROMPT = "A:\\>"
# The file system's progress lines, above the first prompt.
BOOT_LINES = ["Reading FAT Table... ", "Reading Directory Entries... "]
# The ver command's text.
VER_LINES = [
    "OS Version    : Tavrina OS   (1st released. Sept 6th, 2003.) ",
    "Shell Version : Mirabo Shell (1st released. Sept 6th, 2003.) ",
    "Developer     : Tavrina OS developers ",
    "e-Mail        : the project has none ",
    "Homepage      : the project has none ",
]


def missing(name):
    """What the kernel says of a name the directory lists no file of."""
    return f"ERROR: '{name}' is not exist! "
